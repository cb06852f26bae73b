// The one time line of a conversion: every PTS and DTS read from a recording is put on it here,
// and every output format takes its times from it. A 33-bit timestamp is unwrapped against the
// last one of its stream; a step forward up to TIME_GAP_LIMIT is time passing (a gap, kept); a
// step back beyond TIME_BACK_LIMIT, or forward by more than the gap limit, is a restart: the new
// take follows on from the one before, one frame after the latest end, and both streams are
// moved by the same offset (the stream that meets the new take second joins it).
#pragma once

#include <cstdint>

#include "engine/access_unit.h"

constexpr int64_t TIMESTAMP_WRAP = int64_t{1} << 33;  // 33-bit PTS and DTS
// A forward step of up to this much is a gap in the recording and is kept: 10 s.
constexpr int64_t TIME_GAP_LIMIT = 10 * CLOCK_90KHZ;
// A step back of up to this much within one stream is reordering, not a restart: 1 s
// (B-pictures present before their anchors; a PTS put before its smaller DTS).
constexpr int64_t TIME_BACK_LIMIT = CLOCK_90KHZ;
// How far a stream's timestamps may lie behind the other stream's and still belong to the same
// take: audio is stored up to seconds away from the video it goes with.
constexpr int64_t TIME_JOIN_LIMIT = 10 * CLOCK_90KHZ;
// The frame a new take is placed after the latest end by, and the most a unit put last may
// reach past its timestamp (its end is not known yet when the restart comes): 40 ms.
constexpr int64_t TIME_FOLLOW_ON = CLOCK_90KHZ / 25;

// Where one stream's timestamps are on the line.
struct TimeLineStream {
    bool bStarted;
    int nTake;          // the take its last timestamp belonged to
    int64_t llLastRaw;  // its last raw 33-bit timestamp
    int64_t llLastOut;  // where that went
    int64_t llWraps;    // 2^33 wraps its timestamps passed (net)
};

struct TimeLine {
    bool bStarted;
    TimeLineStream aStreams[STREAM_KINDS];
    int nTake;            // the newest take, counted from 1
    int64_t llTakeRaw;    // the last raw timestamp put in the newest take, of either stream
    int64_t llTakeOut;    // where it went
    int64_t llLastOut;    // where it went
    int64_t llMaxOut;     // the latest timestamp put on the line
    int64_t llLatestEnd;  // the latest unit end seen on the line, for a restart to follow on
    int64_t llRestarts;   // takes followed on
    int64_t llWraps;      // 2^33 wraps passed (the most of either stream)
};

void TimeLineInit(TimeLine* pLine);
// The raw 33-bit timestamp of the stream on the line. Call it for every PES timestamp, of every
// stream, in the order the recording holds them.
int64_t TimeLinePut(TimeLine* pLine, StreamKind nKind, int64_t llRaw33);
// A unit ending at llEnd (its PTS plus its duration) has been written: a restart follows on
// from the latest such end.
void TimeLineNoteEnd(TimeLine* pLine, int64_t llEnd);
// The timestamp as a field takes it: its low 33 bits.
inline int64_t TimestampField(int64_t llTime) {
    return ((llTime % TIMESTAMP_WRAP) + TIMESTAMP_WRAP) % TIMESTAMP_WRAP;
}
// A 27 MHz clock (SCR, PCR) as its fields take it: the 33-bit base in 90 kHz ticks and the
// extension, the 27 MHz ticks beyond it (0 to 299).
struct ClockFields {
    uint64_t uBase;
    unsigned uExtension;
};
inline ClockFields ClockFieldsOf(int64_t llClock) {
    constexpr int64_t WRAP = TIMESTAMP_WRAP * SCR_PER_TICK;
    const int64_t llField = ((llClock % WRAP) + WRAP) % WRAP;
    return ClockFields{static_cast<uint64_t>(llField / SCR_PER_TICK),
                       static_cast<unsigned>(llField % SCR_PER_TICK)};
}
