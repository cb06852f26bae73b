// The layer's parts that need no window: message-map search and dispatch along the class chain,
// the file dialog's filter form, the control wrappers' guard, and the 64-bit file status.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "ui/afx/app.h"
#include "ui/afx/controls.h"
#include "ui/afx/dialog.h"
#include "ui/afx/file_dialog.h"
#include "ui/afx/file_status.h"

namespace {

std::vector<std::string> g_calls;

class CTestApp : public CWinApp {
public:
    void OnHelpCommand() { g_calls.push_back("app help"); }
    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
    ON_COMMAND(ID_HELP, &CTestApp::OnHelpCommand)
END_MESSAGE_MAP()
// clang-format on

class CBaseDlg : public CDialog {
public:
    CBaseDlg() : CDialog(1) {}
    void OnOK() override { g_calls.push_back("base ok"); }
    void OnFirst() { g_calls.push_back("base first"); }
    void OnSecond() { g_calls.push_back("base second"); }
    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(CBaseDlg, CDialog)
    ON_BN_CLICKED(1001, &CBaseDlg::OnFirst)
    ON_BN_CLICKED(1002, &CBaseDlg::OnSecond)
END_MESSAGE_MAP()
// clang-format on

// Derived twice, with a second base beside the window chain, as the main dialog is.
class CSideBase {
public:
    virtual ~CSideBase() = default;
    virtual void OnCancel() { g_calls.push_back("side cancel"); }
    int m_nSide = 7;
};

class CTestDlg : public CBaseDlg, public CSideBase {
public:
    void OnCancel() override { g_calls.push_back("derived cancel " + std::to_string(m_nSide)); }
    void OnFirst() { g_calls.push_back("derived first"); }
    void OnSysCommand(UINT nId, LPARAM lParam) {
        g_calls.push_back("syscommand " + std::to_string(nId) + " " + std::to_string(lParam));
        if (nId != 0x10) {
            CDialog::OnSysCommand(nId, lParam);  // default processing
        }
    }
    void OnPaint() { CDialog::OnPaint(); }
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(static_cast<INT_PTR>(0x1234)); }
    DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(CTestDlg, CBaseDlg)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(1001, &CTestDlg::OnFirst)
END_MESSAGE_MAP()
// clang-format on

CTestApp g_app;

struct Dispatch {
    BOOL bHandled;
    LRESULT lResult;
};

Dispatch Send(CWnd& wnd, UINT nMessage, WPARAM wParam = 0, LPARAM lParam = 0) {
    Dispatch d{};
    d.bHandled = wnd.OnWndMsg(nMessage, wParam, lParam, &d.lResult);
    return d;
}

class AfxLayer : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
};

TEST_F(AfxLayer, CommandsGoToTheNearestEntryThenUpTheChain) {
    CTestDlg dlg;
    const struct {
        WPARAM wParam;
        BOOL bHandled;
        const char* pszCall;  // null: nothing called
    } cases[] = {
        {MAKEWPARAM(1001, BN_CLICKED), TRUE, "derived first"},  // the derived entry wins
        {MAKEWPARAM(1002, BN_CLICKED), TRUE, "base second"},    // found in the base's map
        {MAKEWPARAM(1002, BN_SETFOCUS), FALSE, nullptr},        // the code must match too
        {MAKEWPARAM(IDOK, 0), TRUE, "base ok"},                 // CDialog's map, virtual call
        {MAKEWPARAM(IDCANCEL, 0), TRUE, "derived cancel 7"},    // reaches both bases' override
        {MAKEWPARAM(ID_HELP, 0), TRUE, "app help"},             // no window takes it: the app
        {MAKEWPARAM(4242, 0), FALSE, nullptr},
    };
    for (const auto& c : cases) {
        g_calls.clear();
        EXPECT_EQ(Send(dlg, WM_COMMAND, c.wParam).bHandled, c.bHandled) << LOWORD(c.wParam);
        const std::vector<std::string> expected =
            c.pszCall != nullptr ? std::vector<std::string>{c.pszCall} : std::vector<std::string>{};
        EXPECT_EQ(g_calls, expected) << LOWORD(c.wParam);
    }
}

TEST_F(AfxLayer, WindowMessagesCarryParametersResultsAndDefaultProcessing) {
    CTestDlg dlg;
    // Handled, with its parameters passed on.
    EXPECT_TRUE(Send(dlg, WM_SYSCOMMAND, 0x10, 99).bHandled);
    EXPECT_EQ(g_calls, std::vector<std::string>{"syscommand 16 99"});
    // A handler that asks for default processing leaves the message unhandled.
    EXPECT_FALSE(Send(dlg, WM_SYSCOMMAND, SC_CLOSE, 0).bHandled);
    EXPECT_FALSE(Send(dlg, WM_PAINT).bHandled);
    // A result comes back as the handler gave it.
    const Dispatch drag = Send(dlg, WM_QUERYDRAGICON);
    EXPECT_TRUE(drag.bHandled);
    EXPECT_EQ(drag.lResult, 0x1234);
    // No entry at all.
    EXPECT_FALSE(Send(dlg, WM_TIMER).bHandled);
    // The base class's map alone has none of these.
    CBaseDlg base;
    EXPECT_FALSE(Send(base, WM_QUERYDRAGICON).bHandled);
}

TEST_F(AfxLayer, DefaultProcessingIsAskedPerMessage) {
    CTestDlg dlg;
    // After a message left to default processing, the next handled one is handled again.
    EXPECT_FALSE(Send(dlg, WM_SYSCOMMAND, SC_MOVE, 0).bHandled);
    EXPECT_TRUE(Send(dlg, WM_SYSCOMMAND, 0x10, 0).bHandled);
}

TEST(FileDialogFilter, BarsBecomeNulsWithAnEmptyItemAtTheEnd) {
    using namespace std::string_literals;
    EXPECT_EQ(CFileDialog::MakeFilterList("Yvel Files (*.yvl)|*.yvl|"),
              "Yvel Files (*.yvl)\0*.yvl\0\0"s);
    EXPECT_EQ(CFileDialog::MakeFilterList("mvp File (*.mvp)|*.mvp|All (*.*)|*.*|"),
              "mvp File (*.mvp)\0*.mvp\0All (*.*)\0*.*\0\0"s);
    EXPECT_EQ(CFileDialog::MakeFilterList(""), "");
    EXPECT_EQ(CFileDialog::MakeFilterList(nullptr), "");
}

TEST(FileDialog, KeepsTheProposedNameWithinItsBuffer) {
    CFileDialog dlg(FALSE, nullptr, "C:\\rec\\show.mvp");
    EXPECT_STREQ(dlg.GetPathName(), "C:\\rec\\show.mvp");
    EXPECT_EQ(dlg.m_ofn.Flags, static_cast<DWORD>(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT));
    EXPECT_EQ(dlg.m_ofn.nMaxFile, static_cast<DWORD>(MAX_PATH));

    const std::string strLong(400, 'x');
    CFileDialog dlgLong(FALSE, nullptr, strLong.c_str());
    EXPECT_EQ(dlgLong.GetPathName().GetLength(), MAX_PATH - 1);
}

TEST(ControlWrappers, SendNothingWithoutAWindow) {
    CListCtrl list;
    EXPECT_EQ(list.InsertColumn(0, "file name", LVCFMT_LEFT, 205), -1);
    EXPECT_EQ(list.InsertItem(0, "x"), -1);
    EXPECT_FALSE(list.SetItemText(0, 1, "x"));
    EXPECT_FALSE(list.DeleteAllItems());
    EXPECT_EQ(list.GetExtendedStyle(), 0u);

    // A handle that no longer names a window, as after the dialog has ended.
    CListCtrl gone;
    gone.Attach(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFF0)));
    EXPECT_FALSE(gone.SetItemText(0, 2, "convert ok"));
    CProgressCtrl progress;
    progress.SetRange32(0, 100);
    EXPECT_EQ(progress.SetPos(50), 0);
}

class FileStatus : public ::testing::Test {
protected:
    void MakeFile(LONGLONG llSize) {
        HANDLE h = CreateFileA(m_strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER li;
        li.QuadPart = llSize;
        ASSERT_TRUE(SetFilePointerEx(h, li, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(h));
        CloseHandle(h);
    }

    TempDir m_dir;
    std::string m_strPath = m_dir / "afx_status";
};

TEST_F(FileStatus, ReportsTheFullSize) {
    for (const LONGLONG llSize : {0LL, 1234LL, 0x100000000LL, 5368709123LL}) {
        MakeFile(llSize);
        CFileStatus status;
        ASSERT_TRUE(CFile::GetStatus(m_strPath.c_str(), status)) << llSize;
        EXPECT_EQ(status.m_size, static_cast<ULONGLONG>(llSize));
    }
}

TEST_F(FileStatus, FailsForAMissingFileAndLeavesTheStatusAlone) {
    CFileStatus status;
    status.m_size = 77;
    EXPECT_FALSE(CFile::GetStatus(m_strPath.c_str(), status));
    EXPECT_FALSE(CFile::GetStatus(nullptr, status));
    EXPECT_EQ(status.m_size, 77u);
}

}  // namespace
