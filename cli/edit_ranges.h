// The times, ranges, edit lists and split requests of yvlconv's --keep, --cut, --edl and --split,
// read from their text into 90 kHz ticks, and the names of the parts a split writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// EDIT_OPEN_END, the end of a range written without one ("600-"): to the end of the recording.
#include "engine/edit_filter.h"
// The largest time taken: far beyond any recording, far below where ticks would overflow.
constexpr int64_t EDIT_TIME_MAX_SECONDS = 1000000000;

// [llStart, llEnd) in 90 kHz ticks from the start of the recording.
struct EditRange {
    int64_t llStart;
    int64_t llEnd;  // EDIT_OPEN_END: to the end
};

// Seconds ("90", "90.5") or [[HH:]MM:]SS[.fff] ("1:30", "01:02:03.250"); a field after a colon
// has two digits and is below 60. Decimals are rounded to the nearest tick. On a refusal
// *pError says what is wrong with the text, quoting it.
bool ParseEditTime(const char* pszText, int64_t* pllTicks, std::string* pError);

// Comma-separated START-END ranges in increasing order, END > START, touching allowed and
// overlaps refused; an empty END is EDIT_OPEN_END. *pError names the range at fault (and the one
// before for order and overlap).
bool ParseEditRanges(const char* pszText, std::vector<EditRange>* pRanges, std::string* pError);

// Refuses a range that starts at or past llDuration, or ends past it, with the recording's
// duration in the message.
bool CheckRangesAgainstDuration(const std::vector<EditRange>& ranges, int64_t llDuration,
                                std::string* pError);

// The ranges to keep: ranges itself for --keep; for --cut (bCut) its complement over
// [0, EDIT_OPEN_END). Empty when a cut removes everything from 0 on.
std::vector<EditRange> RangesKept(const std::vector<EditRange>& ranges, bool bCut);

// The ranges cut to [0, llDuration): those starting at or past it go, open ends close there.
std::vector<EditRange> ClipRanges(const std::vector<EditRange>& ranges, int64_t llDuration);

// An edit list's text: one "START END ACTION" line each, seconds, fields apart by spaces or tabs.
// Actions 0 (cut) and 3 (commercial break) come out as cut ranges, sorted and merged; others
// are left alone. A refusal says "EDL line N: ...".
bool ParseEdl(const std::string& strText, std::vector<EditRange>* pCut, std::string* pError);

enum SplitKind {
    SPLIT_NONE,
    SPLIT_SIZE,        // a new part before the bytes would exceed llBytes
    SPLIT_DURATION,    // a new part every llDuration ticks
    SPLIT_TIMESTAMPS,  // a new part at each of times
};

struct SplitSpec {
    SplitKind nKind;
    int64_t llBytes;
    int64_t llDuration;
    std::vector<int64_t> times;  // strictly increasing, all > 0
};

// "size:N[K|M|G]" (K = 1024, either case, N > 0), "duration:TIME" (> 0) or
// "timestamps:T1,T2,...".
bool ParseSplitSpec(const char* pszText, SplitSpec* pSpec, std::string* pError);

// Part nPart (from 1) of output: "/a/b/show.mkv" 2 -> "/a/b/show-002.mkv"; a name without an
// extension gets the number at its end.
std::string SplitPartName(const std::string& strOutput, int nPart);

// False, with the reason, for an output that cannot be split into parts: standard output ("-").
bool CanSplitOutput(const std::string& strOutput, std::string* pError);

// "H:MM:SS.fff" from an hour on, "M:SS.fff" below; "end" for EDIT_OPEN_END.
std::string FormatEditTime(int64_t llTicks);
// Seconds with six decimals as a JSON number; null for EDIT_OPEN_END.
std::string EditTimeJson(int64_t llTicks);
