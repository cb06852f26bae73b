// The command line of yvlconv.
#pragma once

#include <string>
#include <vector>

struct CliOptions {
    std::vector<std::string> inputs;
    bool bHasOutput = false;
    std::string strOutput;     // -o: the one input's output
    std::string strDirectory;  // -d: the folder of every output
    bool bForce = false;
    bool bQuiet = false;
    bool bVerbose = false;
    bool bStats = false;
    bool bFlushLast = false;
};

constexpr int EXIT_CONVERTED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;  // as a shell reports a program ended by SIGINT

// "yvlconv 1.03": the project's major version and its minor as two digits.
std::string VersionText();

// Fills *pOptions from the command line. Returns -1 when the conversion is to go ahead, otherwise
// the exit status: 0 after --help or --version (printed on stdout), EXIT_USAGE after a usage
// error (explained on stderr).
int ParseCommandLine(int argc, const char* const* argv, CliOptions* pOptions);
