// yvlconv: converts recordings into packet streams from the command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/cli_options.h"
#include "cli/console_converter.h"
#include "cli/console_info.h"
#include "cli/input_file.h"
#include "cli/stop_signal.h"
#include "cli/system_reason.h"
#include "cli/terminal.h"

namespace {

constexpr int STDOUT_FD = 1;
constexpr int STDERR_FD = 2;

// The standard streams that the options need, or a usage error on stderr.
int CheckStandardStreams(const CliOptions& options) {
    for (const std::string& strInput : options.inputs) {
        if (strInput == STDIO_PATH && IsTerminal(STDIN_FD)) {
            std::fprintf(stderr, "yvlconv: standard input is a terminal; pipe a recording in\n");
            return EXIT_USAGE;
        }
    }
    if (options.bHasOutput && options.strOutput == STDIO_PATH) {
        if (IsTerminal(STDOUT_FD)) {
            std::fprintf(stderr,
                         "yvlconv: standard output is a terminal; redirect it or name a file\n");
            return EXIT_USAGE;
        }
#ifdef _WIN32
        _setmode(STDOUT_FD, _O_BINARY);
#endif
    }
    return -1;
}

// Whatever stdout still holds goes out; a write that failed there, or on stderr, makes the exit
// status 1.
int FinishStandardStreams(int nExit) {
    // A write that failed before now left its errno; the flush may give a newer one.
    int nOutError = errno;
    std::cout.flush();
    errno = 0;
    const bool bFlushFailed = std::fflush(stdout) != 0;
    if (bFlushFailed) {
        nOutError = errno;
    }
    const bool bOutFailed = bFlushFailed || std::ferror(stdout) != 0 || !std::cout;
    if (bOutFailed) {
        std::fprintf(stderr, "yvlconv: write error on standard output%s\n",
                     nOutError != 0 ? (" (" + ErrnoReason(nOutError) + ")").c_str() : "");
    }
    const bool bErrFailed = std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
    if ((bOutFailed || bErrFailed) && nExit == EXIT_CONVERTED) {
        return EXIT_FAILED;
    }
    return nExit;
}

}  // namespace

int main(int argc, char** argv) {
    CliOptions options;
    const int nStatus = ParseCommandLine(argc, argv, &options);
    if (nStatus >= 0) {
        return FinishStandardStreams(nStatus);
    }
    const int nStreams = CheckStandardStreams(options);
    if (nStreams >= 0) {
        return nStreams;
    }
    CConsoleConverter converter(options, !options.bQuiet && IsTerminal(STDERR_FD));
    InstallStopHandlers(&converter.StopRequest());
    const int nExit = options.bInfo
                          ? RunInfoBatch(options, &FileIo::Default(), &converter.StopRequest())
                          : converter.RunBatch();
    ClearStopTarget();
    return FinishStandardStreams(nExit);
}
