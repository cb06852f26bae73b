// The stop handlers of yvlconv. A handler may do nothing but store into a lock-free atomic: the
// worker tests the job's flag before every block, so the run ends after the block under way. The
// flag holds the number of the signal, for the exit status.
#include "cli/stop_signal.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <csignal>
#include <initializer_list>

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs a lock-free flag");

std::atomic<std::atomic<int>*> g_pStopRequested{nullptr};
static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free,
              "a signal handler needs a lock-free pointer");

void RaiseStop(int nSignal) {
    std::atomic<int>* pFlag = g_pStopRequested.load();
    if (pFlag != nullptr) {
        int nNone = 0;
        // The first signal names the stop.
        pFlag->compare_exchange_strong(nNone, nSignal);
    }
}

#ifdef _WIN32
// Signalled once the batch is over and its partial output removed.
HANDLE g_hBatchOver = nullptr;
// Windows ends the process as soon as the handler of a closing console returns, and gives it
// about five seconds before that.
constexpr DWORD CLOSE_GRACE_MS = 4500;

// Runs on a thread of its own that the system starts, so it may wait.
BOOL WINAPI ConsoleCtrlHandler(DWORD dwCtrlType) {
    switch (dwCtrlType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            RaiseStop(SIGINT);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            RaiseStop(SIGINT);
            if (g_hBatchOver != nullptr) {
                WaitForSingleObject(g_hBatchOver, CLOSE_GRACE_MS);
            }
            return TRUE;
        default:
            return FALSE;
    }
}
#else
void StopSignalHandler(int nSignal) {
    RaiseStop(nSignal);
}
#endif

}  // namespace

void InstallStopHandlers(std::atomic<int>* pStopRequested) {
    g_pStopRequested.store(pStopRequested);
#ifdef _WIN32
    g_hBatchOver = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&ConsoleCtrlHandler, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = &StopSignalHandler;
    sigemptyset(&action.sa_mask);
    // Reads and writes under way go on; the worker looks at the flag between blocks.
    action.sa_flags = SA_RESTART;
    // SIGPIPE as well: a reader of the output that went away makes the write fail with EPIPE,
    // and the run ends with its message instead of the process without a word.
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaction(nSignal, &action, nullptr);
    }
#endif
}

void ClearStopTarget() {
    g_pStopRequested.store(nullptr);
#ifdef _WIN32
    if (g_hBatchOver != nullptr) {
        SetEvent(g_hBatchOver);
    }
#endif
}
