// The texts that tell what a conversion came to: its messages, the summary line and the counters
// of --stats on stderr, the object of --json on stdout. Pure functions of the run's results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet_extractor.h"
#include "engine/container_output.h"

// A part of a split output as it was written.
struct ReportedPart {
    std::string strOutput;
    int64_t llDuration;  // 90 kHz ticks
    int64_t llBytes;
};

// A range kept, after it grew to GOP borders: on its input's own line.
struct ReportedRange {
    int nInput;  // 0 for the first input of a join
    int64_t llStart;
    int64_t llEnd;
};

// What one input came to, for the summary and --json.
struct FileReport {
    std::string strOutput;  // as named on the command line or by default; "-" for standard output
    const char* pszResult = "failed";  // or "converted", "interrupted"
    int64_t llInputBytes = -1;         // -1 while unknown
    int64_t llOutputBytes = 0;
    std::vector<std::string> messages;  // every message shown for the input, in order
    std::vector<std::string> joined;    // the inputs after the first of a join
    bool bEdited = false;               // ranges were asked for: kept says what was kept
    std::vector<ReportedRange> kept;
    std::vector<ReportedPart> parts;  // a split's, in order
};

// The worker's counters after a run.
struct RunCounters {
    bool bRan = false;  // false: the run never began, and the counters mean nothing
    PacketStats statsVideo{};
    PacketStats statsAudio{};
    bool bWroteContainer = false;  // a container output: then statsContainer
    ContainerStats statsContainer{};
};

// "yvlconv: INPUT: TEXT\n", a message about one input, its name and text made safe to show
// (shown_text.h).
std::string FormatInputMessage(const std::string& strInput, const std::string& strText);
// "INPUT -> OUTPUT (N bytes)\n", with standard output named so and the names made safe to show;
// a split's parts "INPUT -> FIRST ... LAST (N parts, B bytes)", a join's inputs "A + B".
std::string FormatSummaryLine(const std::string& strInput, const FileReport& report);
// The lines of --stats: each extractor's counters, then the container output's if one ran, the
// ranges kept and the parts of the report.
std::string FormatStatsLines(const RunCounters& counters, const FileReport& report = FileReport{});
// The object of --json, one line with its line end. pszFormat: "mvp", "mpg", "ts" or "mkv". A
// name that is not UTF-8 brings "input_hex" or "output_hex" (json_text.h).
std::string FormatReportJson(const std::string& strInput, const FileReport& report,
                             const RunCounters& counters, const char* pszFormat);
