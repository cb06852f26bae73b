// The one time line of a conversion: every PTS and DTS read from a recording is put on it here,
// and every output format takes its times from it. A 33-bit timestamp is unwrapped against the
// last one of the conversion; a step forward up to TIME_GAP_LIMIT is time passing (a gap, kept);
// a step back, or forward by more, is a restart: the new take follows on from the one before,
// one frame after the latest end, and both streams are moved by the same offset.
#pragma once

#include <cstdint>

#include "engine/access_unit.h"

constexpr int64_t TIMESTAMP_WRAP = int64_t{1} << 33;  // 33-bit PTS and DTS
// A forward step of up to this much is a gap in the recording and is kept: 10 s.
constexpr int64_t TIME_GAP_LIMIT = 10 * CLOCK_90KHZ;
// A step back of up to this much is reordering or a stream's own offset, not a restart: 1 s
// (B-pictures present before their anchors; audio stored ahead of video).
constexpr int64_t TIME_BACK_LIMIT = CLOCK_90KHZ;

struct TimeLine {
    bool bStarted;
    int64_t llLastRaw;    // the last raw 33-bit timestamp put on the line
    int64_t llLastOut;    // where it went
    int64_t llOffset;     // added to an unwrapped raw timestamp: wraps and restarts
    int64_t llLatestEnd;  // the latest unit end seen on the line, for a restart to follow on
    int64_t llRestarts;   // takes followed on
    int64_t llWraps;      // 2^33 wraps passed
};

void TimeLineInit(TimeLine* pLine);
// The raw 33-bit timestamp on the line. Call it for every PES timestamp, of every stream, in
// the order the recording holds them.
int64_t TimeLinePut(TimeLine* pLine, int64_t llRaw33);
// A unit ending at llEnd (its PTS plus its duration) has been written: a restart follows on
// from the latest such end.
void TimeLineNoteEnd(TimeLine* pLine, int64_t llEnd);
// The timestamp as a field takes it: its low 33 bits.
inline int64_t TimestampField(int64_t llTime) {
    return ((llTime % TIMESTAMP_WRAP) + TIMESTAMP_WRAP) % TIMESTAMP_WRAP;
}
