// The Win32 side of the platform, on real files and a real message queue, and one whole run
// through it.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/converter_commands.h"
#include "control/win32_platform.h"
#include "tests/control/logging_front_end.h"
#include "tests/support/recording_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

bool WriteBytes(const std::string& path, DWORD dwSize) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::string bytes(dwSize, 'x');
    DWORD dwDone = 0;
    const BOOL bOk = WriteFile(h, bytes.data(), dwSize, &dwDone, nullptr);
    CloseHandle(h);
    return bOk && dwDone == dwSize;
}

// A window of the test's thread that counts what the worker sends it.
class CountingWindow {
public:
    CountingWindow() {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = &CountingWindow::Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "YvlCountingWindow";
        RegisterClassA(&wc);
        m_hWnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
    }
    ~CountingWindow() { DestroyWindow(m_hWnd); }

    HWND m_hWnd;
    static LONG s_nReceived;

private:
    static LRESULT CALLBACK Proc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
        if (nMsg == WM_APP) {
            InterlockedIncrement(&s_nReceived);
            return 1;
        }
        return DefWindowProcA(hWnd, nMsg, wParam, lParam);
    }
};
LONG CountingWindow::s_nReceived = 0;

TEST(Win32PlatformTest, AwaitHandlesWhatTheWorkerSends) {
    CountingWindow window;
    ASSERT_NE(window.m_hWnd, nullptr);
    CountingWindow::s_nReceived = 0;
    CWin32Platform platform;
    // Each send blocks the worker until this thread has handled it; a plain wait would hang.
    auto proc = [](void* p) {
        for (int i = 0; i < 3; ++i) {
            SendMessageA(static_cast<HWND>(p), WM_APP, 0, 0);
        }
        return 0;
    };
    PostQuitMessage(7);
    ASSERT_TRUE(platform.StartWorker(proc, window.m_hWnd));
    platform.AwaitWorker();
    EXPECT_EQ(CountingWindow::s_nReceived, 3);

    // A quit request seen during the wait is left for the loop that owns it.
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
    platform.AwaitWorker();  // nothing running: returns at once
}

TEST(Win32PlatformTest, VolumeOfAPathOnADrive) {
    CWin32Platform platform;
    char szRoot[VOLUME_ROOT_SIZE] = {};
    uint64_t ullTotal = 0;
    uint64_t ullFree = 0;
    ASSERT_TRUE(platform.QueryVolumeSpace("C:\\windows\\show.mvp", szRoot, sizeof szRoot, &ullTotal,
                                          &ullFree));
    EXPECT_STREQ(szRoot, "C:\\");
    EXPECT_GT(ullTotal, 0u);
    EXPECT_LE(ullFree, ullTotal);
}

TEST(Win32PlatformTest, FilesByIdentitySizeAndRemoval) {
    TempDir dir;
    CWin32Platform platform;
    const std::string a = dir / "a.yvl";
    const std::string b = dir / "b.yvl";
    ASSERT_TRUE(WriteBytes(a, 1234));
    ASSERT_TRUE(WriteBytes(b, 1234));
    std::string upper = a;
    CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));  // another spelling
    EXPECT_TRUE(platform.IsSameFile(a.c_str(), upper.c_str()));
    EXPECT_FALSE(platform.IsSameFile(a.c_str(), b.c_str()));
    EXPECT_FALSE(platform.IsSameFile(a.c_str(), (dir / "missing").c_str()));

    int64_t llSize = -1;
    ASSERT_TRUE(platform.QueryFileSize(a.c_str(), &llSize));
    EXPECT_EQ(llSize, 1234);
    platform.RemoveFile(a.c_str());
    platform.RemoveFile(b.c_str());
    EXPECT_FALSE(platform.QueryFileSize(a.c_str(), &llSize));
}

TEST(Win32PlatformTest, WholeRunTruncatesTheOldOutput) {
    TempDir dir;
    const std::string input = dir / "run.yvl";
    const std::string output = dir / "run.mvp";
    RecordingBuilder recording;
    for (int n = 0; n < 192; ++n) {
        recording.Video(CodeBlock(0x00, VIDEO_ID, {0}));
    }
    ASSERT_TRUE(recording.Write(input));
    ASSERT_TRUE(WriteBytes(output, 3 * 1048576));

    CWin32Platform platform;
    EventLog log;
    LoggingFrontEnd fe(&platform, &log);
    fe.m_bDeleteOldOutput = false;  // the old file survives, as one held open elsewhere would
    fe.SetPaths(input, output);
    fe.m_job.m_llInputSize = 2 * 1048576;
    ASSERT_EQ(fe.Start(), START_OK);
    platform.AwaitWorker();

    const Lines expected = {
        "range 0 100",    "text 50.0% ",       "pos 50", "text 100% ", "pos 100",
        "cell 1 1564672", "cell 2 convert ok",
    };
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_EQ(fe.m_job.m_llOutputSize, 191 * BLOCK_SIZE);
}

}  // namespace
