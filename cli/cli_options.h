// The command line of yvlconv.
#pragma once

#include <string>
#include <vector>

#include "cli/edit_ranges.h"
#include "engine/output_format.h"

struct CliOptions {
    std::vector<std::string> inputs;  // "-" is standard input
    bool bHasOutput = false;
    std::string strOutput;     // -o: the one input's output, "-" for standard output
    std::string strDirectory;  // -d: the folder of every output
    bool bForce = false;
    // --sync: each output file on the disk, its name too, before its success is reported.
    bool bSync = false;
    bool bQuiet = false;
    bool bVerbose = false;
    bool bStats = false;
    bool bFlushLast = false;
    bool bJson = false;  // one JSON object per input on stdout
    // --format, else the extension of -o, else .mvp.
    OutputFormat nFormat = OUTPUT_PACKET_STREAM;
    bool bFormatGiven = false;
    bool bKeepAll = false;  // program-stream outputs: no clean start
    bool bInfo = false;     // the summary of each recording on stdout, no output written
    // Container outputs: the ranges of --keep, or those of --cut and --edl (the cuts of both,
    // in order of their starts, overlaps left to RangesKept).
    bool bKeep = false;
    std::vector<EditRange> keep;
    bool bCut = false;
    std::vector<EditRange> cut;  // --cut's own, checked against the recording's end
    bool bEdl = false;
    std::vector<EditRange> edlCut;  // the edit list's, as read: an end past the recording is open
    SplitSpec split{SPLIT_NONE, 0, 0, {}};
    bool bJoin = false;  // every input into the one output of -o
};

constexpr int EXIT_CONVERTED = 0;
constexpr int EXIT_FAILED = 1;  // also: a write to stdout or stderr failed
constexpr int EXIT_USAGE = 2;
// Stopped by a signal: its number added, as a shell reports a program that it ended (SIGINT 130).
constexpr int EXIT_SIGNAL_BASE = 128;

// "yvlconv 1.3.0": the program's name and the project's version, as the top CMakeLists.txt
// sets it.
std::string VersionText();

// Fills *pOptions from the command line. Returns -1 when the conversion is to go ahead, otherwise
// the exit status: 0 after --help or --version (printed on stdout), EXIT_USAGE after a usage
// error (explained on stderr).
int ParseCommandLine(int argc, const char* const* argv, CliOptions* pOptions);
