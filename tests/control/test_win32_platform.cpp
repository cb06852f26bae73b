// The Win32 side of the platform, on real files and a real message queue, and one whole run
// through it.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/converter_commands.h"
#include "control/win32_platform.h"
#include "tools/recording_writer.h"

namespace {

using Lines = std::vector<std::string>;

// The process id in the name keeps two test processes running at once off each other's files.
// GetTempPathA ends its result with a backslash, so the name can follow directly.
std::string TempPath(const char* pszName) {
    char szDir[MAX_PATH] = {};
    GetTempPathA(sizeof szDir, szDir);
    return std::string(szDir) + "yvl-ctl-" + std::to_string(GetCurrentProcessId()) + "-" + pszName;
}

// CREATE_ALWAYS empties a file that is already there, so the size is exactly dwSize. A short write
// counts as failure, and the handle is closed before returning, so the code under test meets no
// open handle from here.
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
    // HWND_MESSAGE makes a message-only window, which is not shown and still receives sent
    // messages. It belongs to the constructing thread, so that thread must be the one that waits.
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
    // Static because Proc is a plain callback with no object to reach. The count therefore
    // outlives a window, and a test sets it to zero before use.
    static LONG s_nReceived;

private:
    // Runs on the thread that owns the window, even when another thread sends the message. The
    // sender stays blocked until this returns.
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
    // Posted before the worker starts, so the quit request is already pending throughout the wait.
    // The code 7 lets the check below recognise this request.
    PostQuitMessage(7);
    ASSERT_TRUE(platform.StartWorker(proc, window.m_hWnd));
    platform.AwaitWorker();
    EXPECT_EQ(CountingWindow::s_nReceived, 3);

    // A quit request seen during the wait is left for the loop that owns it.
    MSG msg;
    // PM_REMOVE also takes the request off the thread's queue, so it cannot end a message loop run
    // later on the same thread.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
    platform.AwaitWorker();  // nothing running: returns at once
}

TEST(Win32PlatformTest, VolumeOfAPathOnADrive) {
    CWin32Platform platform;
    char szRoot[VOLUME_ROOT_SIZE] = {};
    uint64_t ullTotal = 0;
    uint64_t ullFree = 0;
    // The path names a file the test does not create; the expected root is its drive part alone.
    ASSERT_TRUE(platform.QueryVolumeSpace("C:\\windows\\show.mvp", szRoot, sizeof szRoot, &ullTotal,
                                          &ullFree));
    EXPECT_STREQ(szRoot, "C:\\");
    EXPECT_GT(ullTotal, 0u);
    EXPECT_LE(ullFree, ullTotal);
}

TEST(Win32PlatformTest, FilesByIdentitySizeAndRemoval) {
    CWin32Platform platform;
    const std::string a = TempPath("a.yvl");
    const std::string b = TempPath("b.yvl");
    ASSERT_TRUE(WriteBytes(a, 1234));
    ASSERT_TRUE(WriteBytes(b, 1234));
    // Windows file names ignore case by default, so this spelling reaches the same file although a
    // comparison of the strings would call them different.
    std::string upper = a;
    CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));  // another spelling
    // Both files hold 1234 bytes of the same content, so only their identity can tell them apart.
    // A path with no file behind it counts as not the same.
    EXPECT_TRUE(platform.IsSameFile(a.c_str(), upper.c_str()));
    EXPECT_FALSE(platform.IsSameFile(a.c_str(), b.c_str()));
    EXPECT_FALSE(platform.IsSameFile(a.c_str(), TempPath("missing").c_str()));

    int64_t llSize = -1;
    ASSERT_TRUE(platform.QueryFileSize(a.c_str(), &llSize));
    EXPECT_EQ(llSize, 1234);
    platform.RemoveFile(a.c_str());
    platform.RemoveFile(b.c_str());
    // The failing query is the evidence that the removal worked.
    EXPECT_FALSE(platform.QueryFileSize(a.c_str(), &llSize));
}

// Writes down the worker's dialog operations.
class LoggingFrontEnd : public IConversionView, public CConverterCommands {
public:
    // The log and its mutex are built after the base class, so the base constructor must not
    // report anything through the view it is given.
    explicit LoggingFrontEnd(CConverterPlatform* pPlatform)
        : CConverterCommands(pPlatform, this), m_pPlatform(pPlatform) {}
    // The worker calls the overrides of this object, so it has to end before the members go. The
    // platform must outlive the front end, which is why the test declares it first.
    ~LoggingFrontEnd() override { m_pPlatform->AwaitWorker(); }

    void SetProgressRange(int nLower, int nUpper) override {
        Add("range " + std::to_string(nLower) + " " + std::to_string(nUpper));
    }
    void SetProgressPos(int nPos) override { Add("pos " + std::to_string(nPos)); }
    void SetPercentText(const char* pszText, double) override {
        Add(std::string("text ") + pszText);
    }
    void SetOutputCell(int nColumn, const char* pszText) override {
        Add("cell " + std::to_string(nColumn) + " " + pszText);
    }
    void ShowMessage(const char* pszText) override { Add(std::string("message ") + pszText); }

    // Returns a copy, so the caller can compare it after the lock is gone.
    Lines Ops() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ops;
    }

private:
    void Add(const std::string& op) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ops.push_back(op);
    }

    CConverterPlatform* m_pPlatform;
    std::mutex m_mutex;
    Lines m_ops;
};

TEST(Win32PlatformTest, WholeRunTruncatesTheOldOutput) {
    const std::string input = TempPath("run.yvl");
    const std::string output = TempPath("run.mvp");
    // 192 blocks of 8192 bytes, behind the 524288 bytes that precede the first block, make the 2
    // MiB given as the input size below.
    std::vector<std::vector<uint8_t>> blocks(192, std::vector<uint8_t>(BLOCK_SIZE, 0));
    for (auto& block : blocks) {
        // With the zeros before them these bytes form 00 00 01 E0, a video packet's start code, at
        // the head of each block. A new packet thus begins with every block, and the last one is
        // still open at the end.
        block[2] = 0x01;
        block[3] = 0xE0;
    }
    ASSERT_TRUE(WriteRecording(input, blocks, std::vector<bool>(blocks.size(), true)));
    // Longer than the new output: without truncation the size cell would show 3145728 instead of
    // 1564672.
    ASSERT_TRUE(WriteBytes(output, 3 * 1048576));

    CWin32Platform platform;
    LoggingFrontEnd fe(&platform);
    fe.m_bDeleteOldOutput = false;  // the old file survives, as one held open elsewhere would
    std::snprintf(fe.m_job.m_szInputPath, sizeof fe.m_job.m_szInputPath, "%s", input.c_str());
    std::snprintf(fe.m_job.m_szOutputPath, sizeof fe.m_job.m_szOutputPath, "%s", output.c_str());
    fe.m_job.m_llInputSize = 2 * 1048576;
    ASSERT_EQ(fe.Start(), START_OK);
    platform.AwaitWorker();

    // The report at 1 MiB of 2 gives 50%, then the end step gives 100%. The size is 191 * 8192 =
    // 1564672, because the packet in the last of the 192 blocks is left out.
    const Lines expected = {"range 0 100", "text 50.0% ",    "pos 50",           "text 100% ",
                            "pos 100",     "cell 1 1564672", "cell 2 convert ok"};
    EXPECT_EQ(fe.Ops(), expected);
    EXPECT_EQ(fe.m_job.m_llOutputSize, 191 * BLOCK_SIZE);
    platform.RemoveFile(input.c_str());
    platform.RemoveFile(output.c_str());
}

}  // namespace
