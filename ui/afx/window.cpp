// The window wrapper's forwarders and its message dispatch.
#include "ui/afx/window.h"

#include "ui/afx/app.h"

// Keeps a borrowed window handle, forwards calls to it and dispatches its messages. A message
// enters at OnWndMsg: a command goes by id and code to the window's map, then to the
// application's, while other messages run the matching map entry. A handler calls Default to have
// the dispatch report its message as not taken, through a record both reach by pointer. Attach
// refuses a null handle, and a second one until Detach clears the first.
BOOL CWnd::Attach(HWND hWnd) {
    if (m_hWnd != nullptr || hWnd == nullptr) {
        return FALSE;
    }
    m_hWnd = hWnd;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    m_hWnd = nullptr;
    return hWnd;
}

void CWnd::SetWindowText(const char* pszText) {
    ::SetWindowTextA(m_hWnd, pszText);
}

void CWnd::GetClientRect(RECT* pRect) const {
    ::GetClientRect(m_hWnd, pRect);
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}

CWnd CWnd::GetDlgItem(int nId) const {
    return CWnd(m_hWnd != nullptr ? ::GetDlgItem(m_hWnd, nId) : nullptr);
}

void CWnd::SetDlgItemText(int nId, const char* pszText) {
    ::SetDlgItemTextA(m_hWnd, nId, pszText);
}

LRESULT CWnd::SendMessage(UINT nMessage, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageA(m_hWnd, nMessage, wParam, lParam);
}

HMENU CWnd::GetSystemMenu(BOOL bRevert) const {
    return ::GetSystemMenu(m_hWnd, bRevert);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

BOOL CWnd::IsIconic() const {
    return ::IsIconic(m_hWnd);
}

void CWnd::DragAcceptFiles(BOOL bAccept) {
    ::DragAcceptFiles(m_hWnd, bAccept);
}

// Only marks the innermost message being handled; with none in progress the pointer is null and
// nothing happens.
LRESULT CWnd::Default() {
    if (m_pCurrentMessage != nullptr) {
        m_pCurrentMessage->bDefault = true;
    }
    return 0;
}

void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}

void CWnd::OnPaint() {
    Default();
}

HCURSOR CWnd::OnQueryDragIcon() {
    Default();
    return nullptr;
}

// A handler of a map of its own releases the handle with DragFinish.
void CWnd::OnDropFiles(HDROP) {
    Default();
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    // A click on button 1005 arrives with wParam 1005: id 1005, code 0 (BN_CLICKED).
    const UINT nId = LOWORD(wParam);
    const UINT nCode = HIWORD(wParam);
    if (OnCmdMsg(nId, nCode)) {
        return TRUE;
    }
    // What no window takes goes on to the application, as the help command does.
    CWinApp* pApp = AfxGetApp();
    return pApp != nullptr && pApp->OnCmdMsg(nId, nCode);
}

BOOL CWnd::OnWndMsg(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    *pResult = 0;
    if (nMessage == WM_COMMAND) {
        return OnCommand(wParam, lParam);
    }
    // Entries for window messages carry zero code and id, so the message number alone selects one.
    const AfxMessageEntry* pEntry = FindMessageEntry(nMessage, 0, 0);
    if (pEntry == nullptr) {
        return FALSE;
    }
    // Handlers may run modal loops, so messages nest; each level keeps its own answer.
    struct Nesting {
        CurrentMessage** ppCurrent;
        CurrentMessage* pOuter;
        ~Nesting() { *ppCurrent = pOuter; }
    };
    CurrentMessage current{false};
    // Restores the outer record however the handler leaves; otherwise the pointer would outlive
    // the record on this stack frame.
    Nesting nesting{&m_pCurrentMessage, m_pCurrentMessage};
    m_pCurrentMessage = &current;
    *pResult = pEntry->pfnCall(this, wParam, lParam);
    // FALSE after a call to Default, even though the handler's result is already stored.
    return current.bDefault ? FALSE : TRUE;
}
