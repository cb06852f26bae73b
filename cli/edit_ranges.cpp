// Reading --keep, --cut, --edl and --split into ticks, and naming the parts of a split.
#include "cli/edit_ranges.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "cli/output_name.h"
#include "engine/access_unit.h"

namespace {

// Decimals are read to nine places (10^9): the rest cannot move a time to another tick, since
// every half tick that decimals can write at all takes at most five places.
constexpr int64_t TIME_FRACTION_LIMIT = 1000000000;
// Shown for a malformed time wherever colons are accepted; edit lists pass bClock as false and get
// a text that speaks of seconds alone.
constexpr char TIME_FORMS[] = "use seconds (90.5) or [[HH:]MM:]SS[.fff] (1:30, 01:02:03.250)";

// Takes a char of either sign, where std::isdigit is undefined for negative values, and can be
// handed to std::all_of as it is.
bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

// A '\r' goes only at the end, which is what a CRLF line keeps after the split at '\n'. Text of
// nothing but blanks comes out empty, since the second loop stops at nBegin.
std::string Trimmed(const std::string& s) {
    size_t nBegin = 0;
    size_t nEnd = s.size();
    while (nBegin < nEnd && IsBlank(s[nBegin])) {
        ++nBegin;
    }
    while (nEnd > nBegin && (IsBlank(s[nEnd - 1]) || s[nEnd - 1] == '\r')) {
        --nEnd;
    }
    return s.substr(nBegin, nEnd - nBegin);
}

// Empty parts are kept, so n separators give n + 1 parts and empty text gives one empty part:
// "a,,b" is "a", "", "b". The range and timestamp parsers depend on this to number items and to
// refuse an empty one, a trailing comma included.
std::vector<std::string> SplitAt(const std::string& s, char chSeparator) {
    std::vector<std::string> parts;
    size_t nBegin = 0;
    for (;;) {
        const size_t nAt = s.find(chSeparator, nBegin);
        parts.push_back(s.substr(nBegin, nAt == std::string::npos ? nAt : nAt - nBegin));
        if (nAt == std::string::npos) {
            return parts;
        }
        // After a trailing separator nBegin equals s.size(), which find and substr both accept;
        // the last part is then empty.
        nBegin = nAt + 1;
    }
}

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// The time in s, without colons unless bClock; on a refusal *pWhy says why, without the text.
bool TimeFromText(const std::string& s, bool bClock, int64_t* pllTicks, std::string* pWhy) {
    const char* const pszForms = bClock ? TIME_FORMS : "use seconds, such as 90 or 90.5";
    if (s.empty()) {
        *pWhy = "no time given";
        return false;
    }
    if (s[0] == '-') {
        *pWhy = "a time cannot be negative";
        return false;
    }
    // Up to three fields (hours, minutes, seconds); only the last one takes decimals.
    int64_t allFields[3] = {};
    // Digits are counted apart from the values because "1:5" and "1:05" give the same number, yet
    // only the second is accepted.
    int anDigits[3] = {};
    int nFields = 0;
    int64_t llFraction = 0;
    int64_t llFractionScale = 1;
    size_t i = 0;
    for (;;) {
        // After a trailing colon, as in "1:", i equals s.size() and s[i] reads the string's
        // terminating '\0'. That is no digit, so the text is refused here without a length check
        // of its own.
        if (nFields == 3 || !IsDigit(s[i])) {
            *pWhy = pszForms;
            return false;
        }
        int64_t& llField = allFields[nFields];
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            // Tested before each digit is added, so a field is at most ten times the limit plus 9
            // and cannot overflow, however many digits follow. Leading zeros do not count against
            // it. The exact limit is applied to the total further down.
            if (llField > EDIT_TIME_MAX_SECONDS) {
                *pWhy = "the time is too large";
                return false;
            }
            llField = llField * 10 + (s[i] - '0');
            ++anDigits[nFields];
        }
        ++nFields;
        if (i == s.size()) {
            break;
        }
        // Without bClock a colon falls through to the test for '.', and is refused there.
        if (s[i] == ':' && bClock) {
            ++i;
            continue;
        }
        // A point needs at least one digit after it: "90." is refused, "90.0" is not.
        if (s[i] != '.' || i + 1 == s.size()) {
            *pWhy = pszForms;
            return false;
        }
        // The decimals run to the end of the text, so "1.5:30" is refused at its colon. Digits
        // past the ninth are still checked, though they no longer change the value.
        for (++i; i < s.size(); ++i) {
            if (!IsDigit(s[i])) {
                *pWhy = pszForms;
                return false;
            }
            if (llFractionScale < TIME_FRACTION_LIMIT) {
                llFraction = llFraction * 10 + (s[i] - '0');
                llFractionScale *= 10;
            }
        }
        break;
    }

    // Chosen by the number of fields, then by position: in "1:30" the second field is the seconds,
    // in "1:30:00" it is the minutes. With n below nFields, the null entries of the shorter rows
    // are not reached.
    static const char* const apszNames[3][3] = {
        {"seconds"}, {"minutes", "seconds"}, {"hours", "minutes", "seconds"}};
    int64_t llSeconds = 0;
    // The first field has no limit of two digits or of 60, so "90:00" is 90 * 60 + 0 = 5400
    // seconds.
    for (int n = 0; n < nFields; ++n) {
        if (n > 0 && anDigits[n] != 2) {
            *pWhy =
                std::string("the ") + apszNames[nFields - 1][n] + " after a colon take two digits";
            return false;
        }
        if (n > 0 && allFields[n] >= 60) {
            *pWhy = std::string("the ") + apszNames[nFields - 1][n] + " must be below 60";
            return false;
        }
        llSeconds = llSeconds * 60 + allFields[n];
    }
    // Needed besides the test on each field, since minutes and hours multiply: 1000000 hours pass
    // the field test but make 3600000000 seconds.
    if (llSeconds > EDIT_TIME_MAX_SECONDS) {
        *pWhy = "the time is too large";
        return false;
    }
    // Nearest tick, a half tick rounding up.
    const int64_t llFractionTicks =
        (llFraction * CLOCK_90KHZ * 2 + llFractionScale) / (llFractionScale * 2);
    *pllTicks = llSeconds * CLOCK_90KHZ + llFractionTicks;
    // With "0.00005", which is 4.5 ticks, llFraction is 5 and the scale 100000: (5 * 90000 * 2 +
    // 100000) / 200000 = 5. A fraction just under 1 can round to 90000 ticks, which simply carries
    // into the next second.
    return true;
}

// An open end is left empty instead of taking FormatEditTime's "end", so that the message shows
// the range in the form the options accept, such as "10:00.000-".
std::string RangeText(const EditRange& r) {
    return FormatEditTime(r.llStart) + "-" +
           (r.llEnd == EDIT_OPEN_END ? "" : FormatEditTime(r.llEnd));
}

// Ticks (>= 0) to whole units of 1/llScale s, rounded to the nearest; the whole seconds apart so
// that no product overflows.
int64_t TicksIn(int64_t llTicks, int64_t llScale) {
    // Adding half a second's ticks before the division rounds to the nearest: 45 ticks at a scale
    // of 1000 are half a millisecond, and (45000 + 45000) / 90000 gives 1.
    return llTicks / CLOCK_90KHZ * llScale +
           (llTicks % CLOCK_90KHZ * llScale + CLOCK_90KHZ / 2) / CLOCK_90KHZ;
}

}  // namespace

// Adds the quoted text to the reason from TimeFromText; empty text is answered first, as there is
// nothing to quote. *pllTicks is written only on success.
bool ParseEditTime(const char* pszText, int64_t* pllTicks, std::string* pError) {
    std::string strWhy;
    if (*pszText == '\0') {
        *pError = "no time given";
        return false;
    }
    if (!TimeFromText(pszText, true, pllTicks, &strWhy)) {
        *pError = Quoted(pszText) + " is no time: " + strWhy;
        return false;
    }
    return true;
}

// Each item either adds one range or ends the call, so items[n - 1] is the text behind
// pRanges->back(). On a refusal pRanges still holds the ranges before the one at fault.
bool ParseEditRanges(const char* pszText, std::vector<EditRange>* pRanges, std::string* pError) {
    pRanges->clear();
    if (Trimmed(pszText).empty()) {
        *pError = "no ranges given: write START-END, such as 0:30-1:00, or 10:00- to the end";
        return false;
    }
    const std::vector<std::string> items = SplitAt(pszText, ',');
    for (size_t n = 0; n < items.size(); ++n) {
        const std::string strItem = Trimmed(items[n]);
        const std::string strName = "range " + std::to_string(n + 1) + " (" + strItem + ")";
        if (strItem.empty()) {
            *pError = "range " + std::to_string(n + 1) + " is empty";
            return false;
        }
        // The first dash separates the two times. "-5-10" therefore has an empty START, and "5--3"
        // has the END "-3", which TimeFromText refuses as negative.
        const size_t nDash = strItem.find('-');
        if (nDash == std::string::npos) {
            *pError = strName + ": write START-END, such as 0:30-1:00, or 10:00- to the end";
            return false;
        }
        const std::string strStart = Trimmed(strItem.substr(0, nDash));
        const std::string strEnd = Trimmed(strItem.substr(nDash + 1));
        if (strStart.empty()) {
            *pError = strName + ": no START; a range from the beginning starts at 0";
            return false;
        }
        EditRange r;
        // Stays in place when END is empty. The comparisons here and in the functions below rely
        // on EDIT_OPEN_END being greater than any time that can be parsed.
        r.llEnd = EDIT_OPEN_END;
        if (!ParseEditTime(strStart.c_str(), &r.llStart, pError) ||
            (!strEnd.empty() && !ParseEditTime(strEnd.c_str(), &r.llEnd, pError))) {
            *pError = strName + ": " + *pError;
            return false;
        }
        // Compared in ticks, so two different texts that round to the same tick are refused too.
        if (r.llEnd <= r.llStart) {
            *pError = strName + ": END must be after START";
            return false;
        }
        if (!pRanges->empty()) {
            const EditRange& prev = pRanges->back();
            const std::string strBoth =
                "range " + std::to_string(n) + " (" + Trimmed(items[n - 1]) + ") and " + strName;
            // Order is tested before overlap: a range that starts before the previous one also
            // starts before its end, and would otherwise be reported as an overlap.
            if (r.llStart < prev.llStart) {
                *pError = strBoth + " are out of order: give ranges from the earliest on";
                return false;
            }
            // A start equal to the previous end passes, so "0-10,10-20" is fine. After an open end
            // any further range is refused here, unless the order test has already refused it.
            if (r.llStart < prev.llEnd) {
                *pError = strBoth + " overlap";
                return false;
            }
        }
        pRanges->push_back(r);
    }
    return true;
}

// Ranges are numbered by their place in the vector and printed from their ticks, so "0:30-1:00"
// appears as "0:30.000-1:00.000". An end exactly at llDuration is accepted.
bool CheckRangesAgainstDuration(const std::vector<EditRange>& ranges, int64_t llDuration,
                                std::string* pError) {
    const std::string strRecording =
        "the end of the recording (" + FormatEditTime(llDuration) + ")";
    for (size_t n = 0; n < ranges.size(); ++n) {
        const EditRange& r = ranges[n];
        const std::string strName = "range " + std::to_string(n + 1) + " (" + RangeText(r) + ")";
        if (r.llStart >= llDuration) {
            *pError = strName + " starts at or past " + strRecording;
            return false;
        }
        if (r.llEnd != EDIT_OPEN_END && r.llEnd > llDuration) {
            *pError = strName + " ends past " + strRecording +
                      "; an empty END runs to the end, such as " + FormatEditTime(r.llStart) + "-";
            return false;
        }
    }
    return true;
}

// The complement needs ranges sorted by start, as ParseEditRanges and ParseEdl deliver them.
// Cutting 10-20 and 30-40 seconds keeps 0-10, 20-30 and 40 to the end.
std::vector<EditRange> RangesKept(const std::vector<EditRange>& ranges, bool bCut) {
    if (!bCut) {
        return ranges;
    }
    std::vector<EditRange> kept;
    int64_t llFrom = 0;
    for (const EditRange& r : ranges) {
        // No empty range is kept when a cut starts at 0 or touches the one before it.
        if (r.llStart > llFrom) {
            kept.push_back({llFrom, r.llStart});
        }
        llFrom = std::max(llFrom, r.llEnd);
    }
    // A last cut with an open end has moved llFrom to EDIT_OPEN_END, and nothing is left to keep
    // after it.
    if (llFrom != EDIT_OPEN_END) {
        kept.push_back({llFrom, EDIT_OPEN_END});
    }
    return kept;
}

std::vector<EditRange> ClipRanges(const std::vector<EditRange>& ranges, int64_t llDuration) {
    std::vector<EditRange> clipped;
    for (const EditRange& r : ranges) {
        // An open end needs no case of its own: std::min replaces it with llDuration. A range
        // starting exactly at llDuration would be empty and is dropped.
        if (r.llStart < llDuration) {
            clipped.push_back({r.llStart, std::min(r.llEnd, llDuration)});
        }
    }
    return clipped;
}

bool ParseEdl(const std::string& strText, std::vector<EditRange>* pCut, std::string* pError) {
    pCut->clear();
    static const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
    // compare shortens the count for text of fewer than three bytes, which then just differs from
    // the mark. Left in place, the mark would become part of the first START and make it no time.
    const bool bMark = strText.compare(0, 3, BYTE_ORDER_MARK) == 0;
    const std::vector<std::string> lines = SplitAt(bMark ? strText.substr(3) : strText, '\n');
    // Blank lines are skipped but counted, so the number in a message matches the line in the
    // file.
    for (size_t nLine = 0; nLine < lines.size(); ++nLine) {
        const std::string strLine = "EDL line " + std::to_string(nLine + 1) + ": ";
        std::vector<std::string> fields;
        for (const std::string& s : SplitAt(Trimmed(lines[nLine]), ' ')) {
            for (const std::string& strField : SplitAt(s, '\t')) {
                // Runs of spaces and tabs leave empty pieces between the fields; dropping them
                // makes a run count as one separator.
                if (!strField.empty()) {
                    fields.push_back(strField);
                }
            }
        }
        if (fields.empty()) {
            continue;
        }
        if (fields.size() != 3) {
            *pError = strLine + "expected START END ACTION, found " +
                      std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields");
            return false;
        }
        int64_t allTimes[2] = {};
        for (int n = 0; n < 2; ++n) {
            std::string strWhy;
            if (!TimeFromText(fields[n], false, &allTimes[n], &strWhy)) {
                *pError = strLine + (n == 0 ? "START " : "END ") + Quoted(fields[n]) +
                          " is no time: " + strWhy;
                return false;
            }
        }
        const EditRange r = {allTimes[0], allTimes[1]};
        // Times and order are checked whatever the ACTION is, so a malformed mute line also
        // refuses the list. END equal to START is allowed but adds no cut.
        if (r.llEnd < r.llStart) {
            *pError = strLine + "END " + fields[1] + " is before START " + fields[0];
            return false;
        }
        const std::string& strAction = fields[2];
        // Nine digits at most keep std::stoi within a 32-bit int, so it cannot throw. strAction is
        // not empty, because empty fields were dropped above.
        const bool bWhole =
            strAction.size() <= 9 && std::all_of(strAction.begin(), strAction.end(), IsDigit);
        if (!bWhole) {
            *pError = strLine + "ACTION " + Quoted(strAction) +
                      " is no whole number (0 cut, 1 mute, 2 scene marker, 3 commercial break)";
            return false;
        }
        const int nAction = std::stoi(strAction);
        // Mutes and scene markers leave the pictures as they are: nothing to cut.
        if ((nAction == 0 || nAction == 3) && r.llEnd > r.llStart) {
            pCut->push_back(r);
        }
    }
    // Commercial detectors write breaks that overlap or touch, and not always in order: they are
    // one cut each, where a user's own --cut ranges that overlap are refused.
    std::sort(pCut->begin(), pCut->end(),
              [](const EditRange& a, const EditRange& b) { return a.llStart < b.llStart; });
    std::vector<EditRange> merged;
    for (const EditRange& r : *pCut) {
        // Sorted by start, a range can only meet the last merged one. Touching counts as meeting:
        // 30-40, 10-20, 15-25 and 25-28 become 10-28 and 30-40. The max keeps the longer end when
        // one break lies inside another.
        if (!merged.empty() && r.llStart <= merged.back().llEnd) {
            merged.back().llEnd = std::max(merged.back().llEnd, r.llEnd);
        } else {
            merged.push_back(r);
        }
    }
    *pCut = merged;
    return true;
}

// nKind is set only once a request has passed its checks, so after a refusal it is still
// SPLIT_NONE, even if times has already taken some entries.
bool ParseSplitSpec(const char* pszText, SplitSpec* pSpec, std::string* pError) {
    const std::string s = pszText;
    *pSpec = SplitSpec{SPLIT_NONE, 0, 0, {}};
    const auto begins = [&s](const char* pszPrefix) {
        return s.compare(0, std::char_traits<char>::length(pszPrefix), pszPrefix) == 0;
    };
    if (begins("size:")) {
        const std::string strValue = s.substr(5);
        size_t nDigits = 0;
        int64_t llCount = 0;
        bool bTooLarge = false;
        for (; nDigits < strValue.size() && IsDigit(strValue[nDigits]); ++nDigits) {
            // Stays true once set, while the loop goes on to the end of the digits. A bad unit
            // after a huge number is thus reported as a bad form first. Up to (INT64_MAX - 9) / 10
            // another digit cannot overflow.
            bTooLarge = bTooLarge || llCount > (INT64_MAX - 9) / 10;
            llCount = bTooLarge ? 0 : llCount * 10 + (strValue[nDigits] - '0');
        }
        int64_t llUnit = 1;
        // Exactly one character after the digits is looked up as a unit; 0 marks an unknown one,
        // as it does for longer endings such as "10MB".
        if (nDigits + 1 == strValue.size()) {
            const char ch = strValue[nDigits];
            llUnit = ch == 'k' || ch == 'K'   ? int64_t{1} << 10
                     : ch == 'm' || ch == 'M' ? int64_t{1} << 20
                     : ch == 'g' || ch == 'G' ? int64_t{1} << 30
                                              : 0;
        } else if (nDigits != strValue.size()) {
            llUnit = 0;
        }
        if (nDigits == 0 || llUnit == 0) {
            *pError = "size " + Quoted(strValue) +
                      ": give whole bytes, or K, M or G after the number (1024, 1024^2, 1024^3)";
            return false;
        }
        // The test above has ruled out a unit of 0, so the division is defined. It must precede
        // the test for 0, because a count that is too large was reset to 0.
        if (bTooLarge || llCount > INT64_MAX / llUnit) {
            *pError = "size " + Quoted(strValue) + " is too large";
            return false;
        }
        if (llCount == 0) {
            *pError = "the size of a part must be above 0";
            return false;
        }
        pSpec->nKind = SPLIT_SIZE;
        // "64M" gives 64 * 1048576 = 67108864 bytes.
        pSpec->llBytes = llCount * llUnit;
        return true;
    }
    if (begins("duration:")) {
        if (!ParseEditTime(s.c_str() + 9, &pSpec->llDuration, pError)) {
            *pError = "duration: " + *pError;
            return false;
        }
        // Catches small values as well as "0": "0.000001" is 0.09 of a tick and rounds to 0, which
        // would never move on to a next part.
        if (pSpec->llDuration <= 0) {
            *pError = "the duration of a part must be above 0";
            return false;
        }
        pSpec->nKind = SPLIT_DURATION;
        return true;
    }
    if (begins("timestamps:")) {
        const std::vector<std::string> items = SplitAt(s.substr(11), ',');
        for (size_t n = 0; n < items.size(); ++n) {
            const std::string strItem = Trimmed(items[n]);
            const std::string strName = "timestamp " + std::to_string(n + 1);
            int64_t llTime = 0;
            if (!ParseEditTime(strItem.c_str(), &llTime, pError)) {
                *pError = strName + ": " + *pError;
                return false;
            }
            if (llTime <= 0) {
                *pError = strName + " (" + strItem + ") must be after the start";
                return false;
            }
            // Compared after rounding, so two timestamps on the same tick are refused. Equal times
            // would ask for a part with nothing in it.
            if (!pSpec->times.empty() && llTime <= pSpec->times.back()) {
                *pError = strName + " (" + strItem + ") is not after timestamp " +
                          std::to_string(n) + " (" + Trimmed(items[n - 1]) + ")";
                return false;
            }
            pSpec->times.push_back(llTime);
        }
        pSpec->nKind = SPLIT_TIMESTAMPS;
        return true;
    }
    *pError = Quoted(s) + " is no way to split: use size:N[K|M|G], duration:TIME or " +
              "timestamps:T1,T2,...";
    return false;
}

// Three digits are a minimum: part 1000 becomes "-1000". The buffer holds the dash and any 32-bit
// int.
std::string SplitPartName(const std::string& strOutput, int nPart) {
    char szNumber[16];
    std::snprintf(szNumber, sizeof szNumber, "-%03d", nPart);
    const size_t nDot = ExtensionStart(strOutput);
    if (nDot != std::string::npos) {
        return strOutput.substr(0, nDot) + szNumber + strOutput.substr(nDot);
    }
    return strOutput + szNumber;
}

bool CanSplitOutput(const std::string& strOutput, std::string* pError) {
    if (strOutput == "-") {
        *pError = "standard output cannot be split into parts: name an output file with -o";
        return false;
    }
    return true;
}

std::string FormatEditTime(int64_t llTicks) {
    if (llTicks == EDIT_OPEN_END) {
        return "end";
    }
    const bool bNegative = llTicks < 0;
    // Rounded to milliseconds before the fields are split, so a carry reaches all of them: 5399991
    // ticks, 59.9999 s, become 60000 ms and print as "1:00.000", not as 60 seconds.
    const int64_t llMs = TicksIn(bNegative ? -llTicks : llTicks, 1000);
    char sz[48];
    if (llMs >= 3600000) {
        std::snprintf(sz, sizeof sz, "%s%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64,
                      bNegative ? "-" : "", llMs / 3600000, llMs / 60000 % 60, llMs / 1000 % 60,
                      llMs % 1000);
    } else {
        std::snprintf(sz, sizeof sz, "%s%" PRId64 ":%02" PRId64 ".%03" PRId64, bNegative ? "-" : "",
                      llMs / 60000, llMs / 1000 % 60, llMs % 1000);
    }
    return sz;
}

std::string EditTimeJson(int64_t llTicks) {
    if (llTicks == EDIT_OPEN_END) {
        return "null";
    }
    // The sign is written apart because the whole seconds of a time between -1 and 0 are 0 and
    // would lose it: -9000 ticks print as "-0.100000".
    const bool bNegative = llTicks < 0;
    const int64_t llUs = TicksIn(bNegative ? -llTicks : llTicks, 1000000);
    char sz[48];
    std::snprintf(sz, sizeof sz, "%s%" PRId64 ".%06" PRId64, bNegative ? "-" : "", llUs / 1000000,
                  llUs % 1000000);
    return sz;
}
