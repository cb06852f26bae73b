// The main dialog: start-up, layout, About box, minimised painting, Read and Save, and the
// worker's operations on the window.
#include "ui/converter_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/messages.h"
#include "ui/about_dlg.h"
#include "ui/afx/app.h"
#include "ui/afx/file_dialog.h"
#include "ui/afx/file_status.h"
#include "ui/afx/paint_dc.h"
#include "ui/file_rules.h"
#include "ui/resource.h"

namespace {

constexpr char TEXT_TITLE[] = "YVL Converter 1.03";
constexpr char TEXT_VALID_FILE[] = "valid file";
constexpr char TEXT_INVALID_FILE[] = "invalid file";
constexpr char TEXT_NO_VALUE[] = "-";
constexpr char READ_FILTER[] = "Yvel Files (*.yvl)|*.yvl|";
// The overwrite prompt has an effect only in a save dialog, so Read and Save can share one set of
// flags.
constexpr DWORD FILE_DIALOG_FLAGS = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;  // 6

constexpr LCID LOCALE_KOREAN = 1042;

// The window's pixel rectangles, the same under every locale, in the order they are applied.
struct ControlRect {
    int nId;
    int x;
    int y;
    int cx;
    int cy;
};
// Client-area pixels. Neighbours are spaced by hand: the folder text ends at 20 + 350 = 370 and
// its button starts at 375, so widening one entry means moving the next.
constexpr ControlRect LAYOUT[] = {
    {IDC_INPUT_GROUP, 10, 10, 440, 105},   {IDC_INPUT_FOLDER, 20, 35, 350, 20},
    {IDC_READ, 375, 35, 65, 20},           {IDC_INPUT_LIST, 20, 65, 420, 35},
    {IDC_OUTPUT_GROUP, 10, 130, 440, 160}, {IDC_OUTPUT_FOLDER, 20, 155, 350, 20},
    {IDC_SAVE, 375, 155, 65, 20},          {IDC_OUTPUT_LIST, 20, 185, 420, 35},
    {IDC_PROGRESS, 20, 240, 350, 10},      {IDC_PERCENT, 375, 235, 65, 20},
    {IDC_START, 125, 300, 100, 20},        {IDCANCEL, 235, 300, 100, 20},
};

// The list columns: two parallel tables, each ended by an empty entry.
const char* const COLUMN_HEADINGS[] = {"file name", "file size (bytes)", "status", ""};
// Each width belongs to the heading at the same index, so a new column needs an entry in both
// tables, before the empty one. The widths add up to 205 + 110 + 100 = 415, just inside the lists'
// 420 pixels.
const char* const COLUMN_WIDTHS[] = {"205", "110", "100", ""};

}  // namespace

// clang-format off
BEGIN_MESSAGE_MAP(CConverterDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_DROPFILES()
    ON_BN_CLICKED(IDC_READ, &CConverterDlg::OnRead)
    ON_BN_CLICKED(IDC_SAVE, &CConverterDlg::OnSave)
    ON_BN_CLICKED(IDC_START, &CConverterDlg::OnStart)
END_MESSAGE_MAP()
// clang-format on

// ---- Construction ----------------------------------------------------------------------------

// The commands only keep the platform's address; it is built before anything uses it.
CConverterDlg::CConverterDlg(CWnd* pParent)
    : CDialog(IDD_CONVERTER_DIALOG, pParent), m_commands(&m_platform, this) {
    // What the save dialog's second type promises: an output named .mpg is a program stream.
    m_commands.m_worker.m_bFormatFromName = true;
    // The numeric id travels inside the pointer value; it is not a readable string and may only be
    // handed to resource calls.
    const char* pszIcon = MAKEINTRESOURCEA(IDR_MAINFRAME);
    m_hIcon = ::LoadIconA(AfxFindResourceHandle(pszIcon, RT_GROUP_ICON), pszIcon);
}

CConverterDlg::~CConverterDlg() = default;

// Only stores the path, because the controls and the reset job it has to fill are not ready until
// OnInitDialog, which opens it as its last step.
void CConverterDlg::OpenOnStart(const char* pszPath) {
    m_strStartInput = pszPath;
}

// Ties the three control members to their windows. The base OnInitDialog triggers this exchange,
// so the members cannot be used before that call.
void CConverterDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_OUTPUT_LIST, m_listOutput);
    DDX_Control(pDX, IDC_INPUT_LIST, m_listInput);
}

// ---- Start-up --------------------------------------------------------------------------------

BOOL CConverterDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // FALSE asks for this window's own copy of the system menu, which can be changed without
    // touching other windows.
    HMENU hSysMenu = GetSystemMenu(FALSE);
    if (hSysMenu != nullptr) {
        const CString strAbout = AfxLoadString(IDS_ABOUTBOX);
        if (!strAbout.IsEmpty()) {
            ::AppendMenuA(hSysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuA(hSysMenu, MF_STRING, IDM_ABOUTBOX, strAbout);
        }
    }

    // TRUE sets the large icon and FALSE the small one; both come from the same handle.
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    ApplyLayout();
    InitTitleAndLists();
    // The reset has to come before the start-up file is opened, since opening it writes the
    // input's path, name and size into this job.
    m_commands.m_job.ResetJob();

    DragAcceptFiles(TRUE);
    if (!m_strStartInput.IsEmpty()) {
        OpenInputFile(m_strStartInput);
    }
    return TRUE;  // the focus goes to the first tab stop, "&Exit"
}

// Sizes the window from its current client area plus a margin that depends on the system locale,
// then puts the controls at their fixed places. A client rectangle starts at 0,0, so the move also
// takes the window to the origin.
void CConverterDlg::ApplyLayout() {
    RECT rect;
    GetClientRect(&rect);
    // The whole identifier is compared, and it is the system's default locale that counts, not the
    // user's.
    if (::GetSystemDefaultLCID() == LOCALE_KOREAN) {
        rect.right += 7;
        rect.bottom += 25;
    } else {
        rect.right += 70;
    }
    MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);

    for (const ControlRect& r : LAYOUT) {
        CWnd control = GetDlgItem(r.nId);
        // An id without a control in the dialog is skipped, and the rest of the table is still
        // applied.
        if (control.GetSafeHwnd() != nullptr) {
            control.MoveWindow(r.x, r.y, r.cx, r.cy, TRUE);
        }
    }
}

void CConverterDlg::InitTitleAndLists() {
    SetWindowText(TEXT_TITLE);
    for (CListCtrl* pList : {&m_listInput, &m_listOutput}) {
        // The new styles are added to those already set, which a plain assignment would drop.
        pList->SetExtendedStyle(pList->GetExtendedStyle() | LVS_EX_GRIDLINES |
                                LVS_EX_FULLROWSELECT);
        for (int i = 0; COLUMN_HEADINGS[i][0] != '\0'; ++i) {
            pList->InsertColumn(i, COLUMN_HEADINGS[i], LVCFMT_LEFT, std::atoi(COLUMN_WIDTHS[i]));
        }
    }
}

// ---- Window messages -------------------------------------------------------------------------

void CConverterDlg::OnSysCommand(UINT nId, LPARAM lParam) {
    // The system uses the low four bits of a WM_SYSCOMMAND id itself, so they are masked off
    // first: 0x0013 becomes 0x0010 and still matches the About entry.
    if ((nId & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nId, lParam);
    }
}

void CConverterDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    // Needed even for the icon alone: constructing the paint context begins the paint and marks
    // the area as drawn, without which WM_PAINT would keep arriving.
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

    const int cxIcon = ::GetSystemMetrics(SM_CXICON);
    const int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    // Centres the icon, with the + 1 rounding an odd remainder up: a client width of 37 and an
    // icon of 32 give (37 - 32 + 1) / 2 = 3.
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

// The cursor shown while the minimised window is dragged.
HCURSOR CConverterDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

// ---- Commands --------------------------------------------------------------------------------

void CConverterDlg::OnRead() {
    // The running worker uses the job whose input fields would be replaced here, so a new input
    // has to wait.
    if (m_commands.RefuseWhileConverting()) {
        return;
    }
    // The row is cleared before the dialog opens, so cancelling leaves the list empty while the
    // job's fields keep their values.
    m_listInput.DeleteAllItems();

    CFileDialog dlg(TRUE, nullptr, nullptr, FILE_DIALOG_FLAGS, READ_FILTER);
    if (dlg.DoModal() != IDOK) {
        return;
    }
    TakeInputFile(dlg.GetPathName(), dlg.GetFileName());
}

// Explorer's drop: the first file is taken as Read takes a chosen one, the others are ignored.
void CConverterDlg::OnDropFiles(HDROP hDropInfo) {
    CString strPath;
    const UINT nFiles = ::DragQueryFileA(hDropInfo, 0xFFFFFFFF, nullptr, 0);
    if (nFiles > 0) {
        // With no buffer the call returns the length without the terminating null, hence the + 1
        // for the buffer. The path must be copied out before DragFinish, which frees the drop's
        // memory.
        const UINT nLength = ::DragQueryFileA(hDropInfo, 0, nullptr, 0);
        std::vector<char> szPath(nLength + 1);
        if (::DragQueryFileA(hDropInfo, 0, szPath.data(), nLength + 1) == nLength) {
            strPath = szPath.data();
        }
    }
    ::DragFinish(hDropInfo);
    // Tested after DragFinish, so a refused drop is released too. The count comes first, so an
    // empty drop does not reach the refusal.
    if (nFiles == 0 || m_commands.RefuseWhileConverting()) {
        return;
    }
    OpenInputFile(strPath);
}

void CConverterDlg::OpenInputFile(const char* pszPath) {
    m_listInput.DeleteAllItems();
    // What Read's dialog would have given: a full path, its name, within the dialog's buffer.
    // A path that cannot be made one changes nothing more, as a dialog that failed.
    char szFullPath[FILE_DIALOG_PATH_SIZE] = {};
    char* pszName = nullptr;
    const DWORD nLength = ::GetFullPathNameA(pszPath, sizeof szFullPath, szFullPath, &pszName);
    // On success the result excludes the null, so it is below the buffer size; a larger value is
    // the size that would have been needed. A path ending in a separator, such as C:\rec\, has no
    // name part and is turned away.
    if (nLength == 0 || nLength >= sizeof szFullPath || pszName == nullptr || *pszName == '\0') {
        return;
    }
    TakeInputFile(szFullPath, pszName);
}

void CConverterDlg::TakeInputFile(const CString& strPath, const CString& strName) {
    CConversionJob& job = m_commands.m_job;
    CopyJobText(job.m_szInputPath, strPath);
    CopyJobText(job.m_szInputName, strName);

    CFileStatus status;
    // The query uses the job's copy of the path, the same text later steps will read.
    if (!CFile::GetStatus(job.m_szInputPath, status)) {
        return;
    }
    job.m_llInputSize = static_cast<int64_t>(status.m_size);

    // For C:\rec\show.yvl the lengths are 15 and 8, so the folder is the first 15 - 8 - 1 = 6
    // characters, C:\rec.
    SetDlgItemText(IDC_INPUT_FOLDER, FolderText(strPath, strPath.GetLength(), strName.GetLength()));
    m_listInput.InsertItem(0, job.m_szInputName);
    char szSize[32];
    std::snprintf(szSize, sizeof szSize, TEXT_SIZE_FORMAT,
                  static_cast<unsigned long long>(job.m_llInputSize));
    m_listInput.SetItemText(0, 1, szSize);
    // The row starts as invalid and changes only once IsInputReadable has accepted the input, for
    // which the job's fields are filled above.
    m_listInput.SetItemText(0, 2, TEXT_INVALID_FILE);
    if (m_commands.IsInputReadable()) {
        m_listInput.SetItemText(0, 2, TEXT_VALID_FILE);
    }
}

void CConverterDlg::OnSave() {
    CConversionJob& job = m_commands.m_job;
    if (m_commands.RefuseWhileConverting()) {
        return;
    }
    m_listOutput.DeleteAllItems();

    const CString strProposal = ProposeOutputPath(job.m_szInputPath);
    CFileDialog dlg(FALSE, nullptr, strProposal, FILE_DIALOG_FLAGS, SaveDialogFilter());
    if (dlg.DoModal() != IDOK) {
        return;
    }
    CString strPath = dlg.GetPathName();
    CString strName = dlg.GetFileName();
    // The folder is measured on the names as the dialog gave them, before any extension.
    const int nPathLen = strPath.GetLength();
    // C:\rec\show and show give 11 - 4 - 1 = 6. An extension added below goes on the end, so the
    // folder part of strPath stays the same.
    const int nNameLen = strName.GetLength();
    // The chosen type decides which extension the name must end in.
    const char* pszExtension = OutputExtensionOf(dlg.GetFilterIndex());
    // The comparison ignores the name's case, so show.MPG is kept for the .mpg type. With the .mvp
    // type, show.mpg becomes show.mpg.mvp. Path and name are extended together to stay in step.
    if (!HasOutputExtension(strName, pszExtension)) {
        strPath += pszExtension;
        strName += pszExtension;
    }
    CopyJobText(job.m_szOutputPath, strPath);
    CopyJobText(job.m_szOutputName, strName);
    job.m_llOutputSize = 0;

    SetDlgItemText(IDC_OUTPUT_FOLDER, FolderText(strPath, nPathLen, nNameLen));
    m_listOutput.InsertItem(0, job.m_szOutputName);
    // Placeholders until SetOutputCell writes real values into this row.
    m_listOutput.SetItemText(0, 1, TEXT_NO_VALUE);
    m_listOutput.SetItemText(0, 2, TEXT_NO_VALUE);
}

void CConverterDlg::OnStart() {
    m_commands.Start();
}

// The worker must have ended before the base call closes the dialog, because its operations send
// messages to this window's controls.
void CConverterDlg::OnCancel() {
    m_commands.StopAndAwaitWorker();
    CDialog::OnCancel();
}

void CConverterDlg::OnOK() {
    m_commands.StopAndAwaitWorker();
    CDialog::OnOK();
}

// ---- The worker's operations -----------------------------------------------------------------

void CConverterDlg::SetProgressRange(int nLower, int nUpper) {
    // The worker stays blocked until the user-interface thread handles this message, so that
    // thread must keep letting sent messages through while it waits for the worker.
    m_progress.SetRange32(nLower, nUpper);
}

void CConverterDlg::SetProgressPos(int nPos) {
    m_progress.SetPos(nPos);
}

// Only the ready-made text is shown; the numeric value is ignored by this window.
void CConverterDlg::SetPercentText(const char* pszText, double) {
    SetDlgItemText(IDC_PERCENT, pszText);
}

void CConverterDlg::SetOutputCell(int nColumn, const char* pszText) {
    // Row 0 is the one OnSave inserted, the output list's only row.
    m_listOutput.SetItemText(0, nColumn, pszText);
}

void CConverterDlg::ShowMessage(const char* pszText) {
    AfxMessageBox(pszText, MB_OK, 0);
}
