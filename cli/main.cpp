// yvlconv: converts recordings into packet streams from the command line.
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/cli_options.h"
#include "cli/console_converter.h"
#include "cli/stop_signal.h"

namespace {

bool IsStderrTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    CliOptions options;
    const int nStatus = ParseCommandLine(argc, argv, &options);
    if (nStatus >= 0) {
        return nStatus;
    }
    CConsolePlatform platform;
    CConsoleConverter converter(&platform, options, !options.bQuiet && IsStderrTerminal());
    if (options.bVerbose) {
        platform.m_pVerboseConsole = &converter;
    }
    InstallStopHandlers(&converter.StopRequest());
    const int nExit = converter.RunBatch();
    ClearStopTarget();
    return nExit;
}
