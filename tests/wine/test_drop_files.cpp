// Files dropped on the main window. A drop handle belongs to the process that made it, so this
// program runs the dialog itself, on a thread of its own, and posts it WM_DROPFILES with a
// handle made here, as the shell does with the one it makes in the program's process.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/window_driver.h"
#include "ui/afx/app.h"
#include "ui/converter_dlg.h"

namespace {

// Just beyond 5 GiB of blocks that hold nothing: a run long enough to drop a file into.
constexpr int64_t LONG_RECORDING = (int64_t{5} << 30) + 8192;
constexpr int64_t RECORDING_2MIB = 2097152;
constexpr int BLOCKS_2MIB = 192;
constexpr int FILE_NAME_COMBO = 0x47c;  // of the explorer-style file dialog
constexpr int FILE_NAME_EDIT = 0x480;   // of the old-style one

// As the program's own application object does: the main window owns the message boxes.
CWinApp g_app;

BOOL CALLBACK CollectVisible(HWND hwnd, LPARAM lParam) {
    if (IsWindowVisible(hwnd)) {
        reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
    }
    return TRUE;
}

// The visible top-level windows of one thread.
std::vector<HWND> ThreadWindows(DWORD dwThread) {
    std::vector<HWND> windows;
    EnumThreadWindows(dwThread, CollectVisible, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool IsFileDialog(HWND hwnd) {
    return GetDlgItem(hwnd, FILE_NAME_COMBO) != nullptr ||
           GetDlgItem(hwnd, FILE_NAME_EDIT) != nullptr;
}

// A drop handle as the shell makes it: DROPFILES, then the names, each ended by a zero, and a
// zero after the last. DragFinish in the receiver frees it.
HGLOBAL MakeDrop(const std::vector<std::string>& files) {
    size_t nBytes = sizeof(DROPFILES) + 1;
    for (const std::string& file : files) {
        nBytes += file.size() + 1;
    }
    HGLOBAL hDrop = GlobalAlloc(GHND, nBytes);
    if (hDrop == nullptr) {
        return nullptr;
    }
    auto* pDrop = static_cast<DROPFILES*>(GlobalLock(hDrop));
    pDrop->pFiles = sizeof(DROPFILES);
    pDrop->pt = POINT{200, 80};  // over the input list, in client coordinates
    pDrop->fNC = FALSE;
    pDrop->fWide = FALSE;
    char* pszName = reinterpret_cast<char*>(pDrop) + sizeof(DROPFILES);
    for (const std::string& file : files) {
        std::memcpy(pszName, file.c_str(), file.size() + 1);
        pszName += file.size() + 1;
    }
    GlobalUnlock(hDrop);
    return hDrop;
}

class DroppedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char szEmpty[] = "";
        AfxWinInit(GetModuleHandleA(nullptr), nullptr, szEmpty, SW_SHOWNORMAL);
    }

    void SetUp() override {
        const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = WorkPath(std::string(pInfo->test_suite_name()) + "." + pInfo->name());
        ASSERT_TRUE(CreateDirectoryA(m_folder.c_str(), nullptr)) << m_folder;
        m_hThread = CreateThread(nullptr, 0, &DroppedFiles::UiThread, this, 0, &m_dwThread);
        ASSERT_NE(m_hThread, nullptr);
        ASSERT_TRUE(WaitUntil([&] {
            for (HWND h : ThreadWindows(m_dwThread)) {
                if (GetDlgItem(h, ID_START) != nullptr) {
                    m_hDlg = h;
                    return true;
                }
            }
            return false;
        })) << "the dialog did not appear";
    }

    // Closing the window stops a run and waits for it, as Exit does.
    void TearDown() override {
        if (m_hThread == nullptr) {
            return;
        }
        for (HWND h : ThreadWindows(m_dwThread)) {
            if (h != m_hDlg) {
                PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
        }
        PostMessageA(m_hDlg, WM_CLOSE, 0, 0);
        EXPECT_EQ(WaitForSingleObject(m_hThread, 30000), WAIT_OBJECT_0) << "the dialog stays";
        CloseHandle(m_hThread);
    }

    static DWORD WINAPI UiThread(void*) {
        CConverterDlg dlg;
        g_app.m_pMainWnd = &dlg;
        dlg.DoModal();
        g_app.m_pMainWnd = nullptr;
        return 0;
    }

    std::string In(const std::string& name) const { return m_folder + "\\" + name; }

    void Drop(const std::vector<std::string>& files) {
        HGLOBAL hDrop = MakeDrop(files);
        ASSERT_NE(hDrop, nullptr);
        if (!PostMessageA(m_hDlg, WM_DROPFILES, reinterpret_cast<WPARAM>(hDrop), 0)) {
            GlobalFree(hDrop);
            FAIL() << "WM_DROPFILES could not be posted";
        }
    }

    HWND Item(int nId) const { return GetDlgItem(m_hDlg, nId); }
    std::string Text(int nId) const { return WindowText(Item(nId)); }
    int Rows(int nList) const { return ListView_GetItemCount(Item(nList)); }
    std::string Cell(int nList, int nColumn) const {
        char sz[1024] = {};
        ListView_GetItemText(Item(nList), 0, nColumn, sz, sizeof sz);
        return sz;
    }
    // Waits for the input row to name the file; a drop is posted, so it is taken a little later.
    bool AwaitInputRow(const std::string& name) {
        return WaitUntil(
            [&] { return Rows(ID_INPUT_LIST) == 1 && Cell(ID_INPUT_LIST, 0) == name; });
    }
    void Click(int nId) const {
        PostMessageA(m_hDlg, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(Item(nId)));
    }
    // Save with the name the dialog proposes.
    void SaveProposed() {
        Click(ID_SAVE);
        HWND hSave = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            for (HWND h : ThreadWindows(m_dwThread)) {
                if (IsFileDialog(h)) {
                    hSave = h;
                    return true;
                }
            }
            return false;
        })) << "no save dialog";
        PostMessageA(hSave, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hSave, IDOK)));
        ASSERT_TRUE(WaitUntil([&] { return Rows(ID_OUTPUT_LIST) == 1; })) << "no output row";
    }
    // Waits for a message box of the dialog's thread, reads its text and closes it.
    std::string CloseMessageBox() {
        HWND hBox = nullptr;
        WaitUntil([&] {
            for (HWND h : ThreadWindows(m_dwThread)) {
                if (h != m_hDlg && !IsFileDialog(h) && GetDlgItem(h, IDOK) != nullptr) {
                    hBox = h;
                    return true;
                }
            }
            return false;
        });
        if (hBox == nullptr) {
            return "";
        }
        std::string text;
        for (HWND hChild : ChildrenOf(hBox)) {
            if (ClassOf(hChild) == "Static") {
                text += WindowText(hChild);
            }
        }
        PostMessageA(hBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hBox, IDOK)));
        WaitUntil([&] { return !IsWindow(hBox); });
        return text;
    }

    std::string m_folder;
    HANDLE m_hThread = nullptr;
    DWORD m_dwThread = 0;
    HWND m_hDlg = nullptr;
};

TEST_F(DroppedFiles, OneFileIsTakenAsReadTakesItAndConverts) {
    const std::string recording = In("show.yvl");
    ASSERT_TRUE(MakeContentRecording(recording, BLOCKS_2MIB));
    Drop({recording});
    ASSERT_TRUE(AwaitInputRow("show.yvl"));
    EXPECT_EQ(Cell(ID_INPUT_LIST, 1), std::to_string(RECORDING_2MIB));
    EXPECT_EQ(Cell(ID_INPUT_LIST, 2), "valid file");
    EXPECT_EQ(Text(ID_INPUT_FOLDER), m_folder);

    // The job holds it: Save proposes its name, and Start converts it.
    SaveProposed();
    EXPECT_EQ(Cell(ID_OUTPUT_LIST, 0), "show.mvp");
    Click(ID_START);
    ASSERT_TRUE(WaitUntil([&] { return Cell(ID_OUTPUT_LIST, 2) == "convert ok"; }, 30000))
        << Cell(ID_OUTPUT_LIST, 1) << " " << Cell(ID_OUTPUT_LIST, 2);
    EXPECT_EQ(Cell(ID_OUTPUT_LIST, 1), std::to_string(FileSize(In("show.mvp"))));
    EXPECT_GT(FileSize(In("show.mvp")), 0);
}

TEST_F(DroppedFiles, OfSeveralFilesOnlyTheFirstIsTaken) {
    ASSERT_TRUE(MakeContentRecording(In("first.yvl"), 2));
    ASSERT_TRUE(MakeContentRecording(In("second.yvl"), 4));
    Drop({In("first.yvl"), In("second.yvl")});
    ASSERT_TRUE(AwaitInputRow("first.yvl"));
    EXPECT_EQ(Cell(ID_INPUT_LIST, 1), std::to_string(0x80000 + 2 * 8192));

    // A later drop replaces the row, as a second Read does.
    Drop({In("second.yvl"), In("first.yvl")});
    ASSERT_TRUE(AwaitInputRow("second.yvl"));
    EXPECT_EQ(Cell(ID_INPUT_LIST, 1), std::to_string(0x80000 + 4 * 8192));
    EXPECT_EQ(Rows(ID_INPUT_LIST), 1);
}

TEST_F(DroppedFiles, UnreadableAndMissingFilesAreTakenAsReadTakesThem) {
    // Held without sharing: its status is there but it cannot be opened.
    const std::string held = In("held.yvl");
    ASSERT_TRUE(MakeContentRecording(held, 1));
    HANDLE hHeld = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    Drop({held});
    const bool bRow = AwaitInputRow("held.yvl");
    CloseHandle(hHeld);
    ASSERT_TRUE(bRow);
    EXPECT_EQ(Cell(ID_INPUT_LIST, 2), "invalid file");
    EXPECT_EQ(Text(ID_INPUT_FOLDER), m_folder);

    // A name whose status cannot be read: the row goes, the folder text stays, and the job
    // names the missing file, which Start then refuses.
    ASSERT_TRUE(CreateDirectoryA(In("other").c_str(), nullptr));
    Drop({In("other\\missing.yvl")});
    ASSERT_TRUE(WaitUntil([&] { return Rows(ID_INPUT_LIST) == 0; }));
    EXPECT_EQ(Text(ID_INPUT_FOLDER), m_folder);
    SaveProposed();
    EXPECT_EQ(Cell(ID_OUTPUT_LIST, 0), "missing.mvp");
    Click(ID_START);
    EXPECT_EQ(CloseMessageBox(), "Invalid file!");
}

TEST_F(DroppedFiles, DuringARunADropIsRefused) {
    uint64_t ullTotal = 0, ullFree = 0;
    ASSERT_TRUE(QueryVolume("Y:\\", &ullTotal, &ullFree));
    ASSERT_GT(ullFree, static_cast<uint64_t>(LONG_RECORDING) + (uint64_t{1} << 30))
        << "the test volume needs 6 GiB free";
    ASSERT_TRUE(MakeSparseRecording(In("long.yvl"), LONG_RECORDING));
    ASSERT_TRUE(MakeContentRecording(In("other.yvl"), 2));
    Drop({In("long.yvl")});
    ASSERT_TRUE(AwaitInputRow("long.yvl"));
    SaveProposed();
    Click(ID_START);
    ASSERT_TRUE(WaitUntil([&] { return Text(ID_PERCENT) != "0 % "; })) << "the run did not begin";

    Drop({In("other.yvl")});
    EXPECT_EQ(CloseMessageBox(), "Conversion in progress!");
    EXPECT_EQ(Rows(ID_INPUT_LIST), 1);
    EXPECT_EQ(Cell(ID_INPUT_LIST, 0), "long.yvl");
    EXPECT_NE(Cell(ID_OUTPUT_LIST, 2), "convert ok") << "the run ended before the drop";
}

}  // namespace
