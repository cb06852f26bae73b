// The stop handlers of yvlconv. A stop is a flag that the run tests before every block; the
// signal's number goes into it, for the exit status. A read, write or open that blocks (a stalled
// pipe, a FIFO without a reader) must not hold the stop up: on POSIX every thread of the process
// gets a wake-up signal whose handler has no SA_RESTART, so the blocked call returns with EINTR,
// and FileIo retries such a call only while no stop is asked for.
#include "cli/stop_signal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#include <csignal>
#include <initializer_list>

#include "engine/file_io.h"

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

bool IsStopRequested() {
    std::atomic<int>* pFlag = g_pStopRequested.load();
    return pFlag != nullptr && pFlag->load() != 0;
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
// Ignored unless a handler is installed, so nothing else sends it to us; only its handler's
// interruption of a blocked call matters.
constexpr int WAKE_SIGNAL = SIGURG;
// A wake-up that lands between a thread's test of the flag and its blocking call is lost, so
// the wake-ups repeat until the batch is over.
constexpr long WAKE_AGAIN_NS = 100L * 1000 * 1000;

std::thread g_watcher;
std::atomic<bool> g_bBatchOver{false};

void StopSignalHandler(int nSignal) {
    RaiseStop(nSignal);
}

void WakeSignalHandler(int) {}

void StopSignalSet(sigset_t* pSet) {
    sigemptyset(pSet);
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(pSet, nSignal);
    }
}

// Interrupts whatever each other thread of the process is blocked in.
void WakeThreads() {
    DIR* pTasks = opendir("/proc/self/task");
    if (pTasks == nullptr) {
        return;
    }
    const pid_t nProcess = getpid();
    const long nSelf = syscall(SYS_gettid);
    while (const dirent* pEntry = readdir(pTasks)) {
        const long nThread = std::strtol(pEntry->d_name, nullptr, 10);
        if (nThread > 0 && nThread != nSelf) {
            syscall(SYS_tgkill, nProcess, nThread, WAKE_SIGNAL);  // a thread gone is no matter
        }
    }
    closedir(pTasks);
}

// The stop signals are blocked in every thread but taken here, where a thread may do more than
// a handler: look the other threads up and wake them.
void WatchStopSignals() {
    sigset_t stops;
    StopSignalSet(&stops);
    bool bStopping = false;
    for (;;) {
        int nSignal = 0;
        if (!bStopping) {
            if (sigwait(&stops, &nSignal) != 0) {
                nSignal = 0;
            }
        } else {
            const timespec again = {0, WAKE_AGAIN_NS};
            const int n = sigtimedwait(&stops, nullptr, &again);
            nSignal = n > 0 ? n : 0;
        }
        if (g_bBatchOver.load()) {
            return;
        }
        if (nSignal != 0) {
            RaiseStop(nSignal);
        }
        bStopping = IsStopRequested();
        if (bStopping) {
            WakeThreads();
        }
    }
}
#endif

}  // namespace

void InstallStopHandlers(std::atomic<int>* pStopRequested) {
    g_pStopRequested.store(pStopRequested);
    FileIoSetStopTest(&IsStopRequested);
#ifdef _WIN32
    g_hBatchOver = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&ConsoleCtrlHandler, TRUE);
#else
    // A file-size limit makes the write fail with EFBIG ("File too large"), which the run
    // reports, removing its temporary file, instead of ending the process without a word.
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART anywhere: a call that a signal interrupts returns, and the caller decides.
    action.sa_flags = 0;
    action.sa_handler = &WakeSignalHandler;
    sigaction(WAKE_SIGNAL, &action, nullptr);
    // SIGPIPE goes to the thread whose write found no reader; that write fails with EPIPE, and
    // the run ends with its message instead of the process without a word. The stop signals
    // are blocked below; their handler serves only a thread that was started unblocked.
    action.sa_handler = &StopSignalHandler;
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaction(nSignal, &action, nullptr);
    }
    sigset_t stops;
    StopSignalSet(&stops);
    // Every thread started from now on inherits the mask.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    g_bBatchOver.store(false);
    try {
        g_watcher = std::thread(&WatchStopSignals);
    } catch (const std::system_error&) {
        // No watcher: the stop signals go to their handler, and a blocked call waits.
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    }
#endif
}

void ClearStopTarget() {
    g_pStopRequested.store(nullptr);
#ifdef _WIN32
    if (g_hBatchOver != nullptr) {
        SetEvent(g_hBatchOver);
    }
#else
    if (g_watcher.joinable()) {
        g_bBatchOver.store(true);
        pthread_kill(g_watcher.native_handle(), SIGTERM);
        g_watcher.join();
    }
#endif
}
