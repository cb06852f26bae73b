// The one dialog procedure of every dialog, and the framework's default dialog behaviour.
#include "ui/afx/dialog.h"

#include "ui/afx/app.h"

void DDX_Control(CDataExchange* pDX, int nIdc, CWnd& rControl) {
    if (rControl.GetSafeHwnd() != nullptr) {
        return;
    }
    rControl.Attach(::GetDlgItem(pDX->m_pDlgWnd->GetSafeHwnd(), nIdc));
}

// clang-format off
BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()
// clang-format on

CDialog::CDialog(UINT nIdTemplate, CWnd* pParentWnd)
    : m_nIdTemplate(nIdTemplate), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal() {
    const char* pszTemplate = MAKEINTRESOURCEA(m_nIdTemplate);
    HINSTANCE hInstance = AfxFindResourceHandle(pszTemplate, RT_DIALOG);
    HWND hOwner = m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : AfxGetOwnerWindow();
    const INT_PTR nResult = ::DialogBoxParamA(hInstance, pszTemplate, hOwner, &CDialog::DialogProc,
                                              reinterpret_cast<LPARAM>(this));
    m_hWnd = nullptr;
    return nResult;
}

void CDialog::EndDialog(int nResult) {
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

// A dialog procedure returns FALSE to leave a message to the dialog manager's default
// processing. A handled message's result goes to DWLP_MSGRESULT, except for the few messages
// whose result is the procedure's return value itself.
INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    CDialog* pDlg;
    if (nMessage == WM_INITDIALOG) {
        pDlg = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrA(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(pDlg));
        pDlg->m_hWnd = hWnd;
    } else {
        pDlg = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hWnd, DWLP_USER));
    }
    if (pDlg == nullptr) {
        return FALSE;  // the messages before WM_INITDIALOG
    }
    // No exception may unwind into the system's frames.
    try {
        return pDlg->HandleMessage(nMessage, wParam, lParam);
    } catch (...) {
        return FALSE;
    }
}

INT_PTR CDialog::HandleMessage(UINT nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == WM_INITDIALOG) {
        return OnInitDialog();
    }
    LRESULT lResult = 0;
    const BOOL bHandled = OnWndMsg(nMessage, wParam, lParam, &lResult);
    if (nMessage == WM_NCDESTROY) {
        m_hWnd = nullptr;
    }
    if (!bHandled) {
        return FALSE;
    }
    switch (nMessage) {
        case WM_CHARTOITEM:
        case WM_COMPAREITEM:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_QUERYDRAGICON:
        case WM_VKEYTOITEM:
            return static_cast<INT_PTR>(lResult);
        default:
            ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, lResult);
            return TRUE;
    }
}
