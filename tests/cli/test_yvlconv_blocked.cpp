// yvlconv stopped while a call blocks: a stdin that sends nothing, a stdout nobody reads, a FIFO
// without a reader. The signal is sent once a thread of the program is seen waiting in that call;
// the run must end on its own with 128+N, say nothing, and leave no temporary file. A file-size
// limit is a failed write with its reason, not a signal that ends the program.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_stream.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Whether a thread of the process waits in one of the system calls, on descriptor nFd (-1: any).
// /proc/PID/task/TID/syscall starts with the call's number and its first argument.
bool WaitsIn(pid_t pid, const std::vector<long>& calls, long nFd) {
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "syscall");
        long nCall = -1;
        std::string strFirst;
        if (!(in >> nCall >> strFirst)) {
            continue;  // "running", or the thread is gone
        }
        for (long nWanted : calls) {
            if (nCall == nWanted &&
                (nFd < 0 || std::strtol(strFirst.c_str(), nullptr, 16) == nFd)) {
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> Leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".yvlconv-partial-") != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

enum Stall {
    NO_STALL,
    STALLED_STDIN,   // stdin is a pipe whose writer never writes
    STALLED_STDOUT,  // stdout is a FIFO whose reader never reads
};

struct BlockedCase {
    const char* pszWhat;
    std::vector<std::string> args;
    Stall nStall;
    std::vector<long> waitsIn;  // the calls to see a thread wait in before the signal
    long nFd;                   // on this descriptor (-1: any)
    int nSignal;                // 0: none is sent
    bool bFileSizeLimit;        // run under prlimit --fsize, SIGXFSZ left at its default
    int nExit;
    const char* pszStderr;  // a part of stderr; "" for none at all
};

constexpr char FIFO[] = "fifo";
constexpr char FILE_SIZE_LIMIT[] = "--fsize=200000";

TEST(YvlconvBlocked, AStopEndsABlockedCallAndAFileSizeLimitIsAFailedWrite) {
    const TempDir temp("yvlconv-blocked");
    const fs::path dir = temp.Path();
    ASSERT_TRUE(PacketRecording(6000).Write(dir / "long.yvl"));
    // The containers and the program stream want real video and audio in their recording.
    if (!HaveProgram("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    std::vector<std::string> ffmpeg = SampleStreamCommand();
    ffmpeg.insert(ffmpeg.end(), {"-f", "vob", (dir / "source.mpg").string()});
    ProgramResult made = RunProgram(ffmpeg);
    ASSERT_EQ(made.nExit, 0) << made.strErr;
    made = RunProgram({YVL_MKYVL, "-q", "--from", dir / "source.mpg", dir / "real.yvl"});
    ASSERT_EQ(made.nExit, 0) << made.strErr;
    ASSERT_EQ(mkfifo((dir / FIFO).c_str(), 0600), 0);
    const std::vector<long> READS = {SYS_read};
    const std::vector<long> WRITES = {SYS_write, SYS_writev};
    const std::vector<long> OPENS = {SYS_open, SYS_openat};
    const std::vector<BlockedCase> cases = {
        {"stdin that sends nothing",
         {"-o", "out.mvp", "-"},
         STALLED_STDIN,
         READS,
         0,
         SIGINT,
         false,
         130,
         ""},
        {"stdin that sends nothing, mkv",
         {"-o", "out.mkv", "-"},
         STALLED_STDIN,
         READS,
         0,
         SIGHUP,
         false,
         129,
         ""},
        {"stdout nobody reads",
         {"-o", "-", "long.yvl"},
         STALLED_STDOUT,
         WRITES,
         1,
         SIGTERM,
         false,
         143,
         ""},
        {"stdout nobody reads, ts",
         {"--format", "ts", "-o", "-", "real.yvl"},
         STALLED_STDOUT,
         WRITES,
         1,
         SIGINT,
         false,
         130,
         ""},
        {"FIFO without a reader",
         {"-f", "-o", FIFO, "long.yvl"},
         NO_STALL,
         OPENS,
         -1,
         SIGHUP,
         false,
         129,
         ""},
        {"file-size limit",
         {"-o", "out.mvp", "long.yvl"},
         NO_STALL,
         {},
         -1,
         0,
         true,
         1,
         "Failed write output file! (File too large)"},
        {"file-size limit, mkv",
         {"-o", "out.mkv", "real.yvl"},
         NO_STALL,
         {},
         -1,
         0,
         true,
         1,
         "File too large)"},
        {"file-size limit, mpg",
         {"-o", "out.mpg", "real.yvl"},
         NO_STALL,
         {},
         -1,
         0,
         true,
         1,
         "File too large)"},
    };
    for (const BlockedCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::vector<std::string> argv = {YVLCONV_PATH, "-q"};
        if (c.bFileSizeLimit) {
            argv.insert(argv.begin(), {"prlimit", FILE_SIZE_LIMIT});
        }
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.strDirectory = dir.string();
        options.nSeconds = 30;
        int fdStalledReader = -1;
        if (c.nStall == STALLED_STDIN) {
            options.strStdinFile = (dir / FIFO).string();  // its feeder waits for a writer
        } else if (c.nStall == STALLED_STDOUT) {
            fdStalledReader = open((dir / FIFO).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fdStalledReader, 0);
            options.strStdoutFile = (dir / FIFO).string();
        }
        if (c.nSignal != 0) {
            options.fnWhileRunning = [&c](pid_t pid) {
                if (!WaitsIn(pid, c.waitsIn, c.nFd)) {
                    return false;
                }
                kill(pid, c.nSignal);
                return true;
            };
        }
        const ProgramResult r = RunProgram(argv, options);
        if (fdStalledReader >= 0) {
            close(fdStalledReader);
        }
        EXPECT_FALSE(r.bHung) << "still waiting at the time limit";
        EXPECT_EQ(r.nSignal, 0) << "ended by signal " << r.nSignal << ", not on its own";
        EXPECT_EQ(r.nExit, c.nExit) << r.strErr;
        if (*c.pszStderr == '\0') {
            EXPECT_EQ(r.strErr, "");
        } else {
            EXPECT_NE(r.strErr.find(c.pszStderr), std::string::npos) << r.strErr;
        }
        EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
        for (const char* pszOutput : {"out.mvp", "out.mpg", "out.mkv"}) {
            EXPECT_FALSE(fs::exists(dir / pszOutput)) << pszOutput;
        }
    }
}

}  // namespace
