// The multiplexer: takes the access units of both streams (each in decode order, audio possibly
// stored seconds behind the video of the same time), holds them in a bounded look-ahead queue,
// and hands them to a container writer in decode-time order with the clock they arrive by.
//
// The clock: a unit's first byte is due at llArrival (27 MHz), no later than its DTS and no
// earlier than MUX_PRELOAD before it; arrivals never go back, and the bytes of one unit follow
// the last one's at the rate. The rate is what the look-ahead shows is needed for every queued
// unit to be in by its DTS less MUX_DEADLINE_SLACK, with the writer's packet overhead and a small
// margin; it is raised when a later look-ahead needs more, never lowered. Video is also held back
// while the decoder's buffer (the sequence header's vbv_buffer_size) has no room for the unit.
// A time line that begins less than MUX_PRELOAD after 0 would have its first units arrive before
// the clock's 0 (an SCR or PCR from across its wrap, far from the timestamps): then every
// timestamp of both streams is moved on by the same amount, so that the first arrival is at 0.
#pragma once

#include <cstdint>

#include "engine/access_unit.h"
#include "engine/container_writer.h"

struct MuxOptions {
    bool bKeepAll;  // no clean start: audio before the first picture is kept
};

// The look-ahead: units are held until the queue spans this much decode time, so that audio
// stored up to that much behind its video still goes out in order: 3 s.
constexpr int64_t MUX_LOOK_AHEAD = 3 * CLOCK_90KHZ;
// Bytes the queue holds: 3 s at 16 Mbit/s. A fuller queue hands on its earliest unit early.
constexpr int MUX_QUEUE_BYTES = 6 << 20;
constexpr int MUX_QUEUE_ENTRIES = 4096;   // 3 s of 60 fields/s video and 48 kHz layer I audio, 5x
constexpr int MUX_SEQUENCE_MAX = 1024;    // a sequence header, its matrices and extensions
constexpr int MUX_DECODER_ENTRIES = 256;  // video units in the decoder's buffer model
// A unit's first byte arrives this long before its DTS when the link is free: 0.5 s, under the
// 0.7 s a program stream allows between a byte's arrival and its decoding.
constexpr int64_t MUX_PRELOAD = CLOCK_27MHZ / 2;
// Every unit is scheduled in by its DTS less this, room for the writer's clock to lag a little
// behind the schedule (a padded pack): 10 ms.
constexpr int64_t MUX_DEADLINE_SLACK = CLOCK_27MHZ / 100;
// The writer's overhead on a unit, in the schedule: its bytes / 64 (pack and PES headers every
// 2 KiB) and the PES header with PTS and DTS that opens it.
constexpr int MUX_OVERHEAD_SHIFT = 6;
constexpr int MUX_UNIT_OVERHEAD = 32;
constexpr int MUX_RATE_MARGIN_SHIFT = 5;  // the rate is what is needed and 1/32 more
// The rate never goes above 200 Mbit/s (beyond every MPEG-2 level); a unit that would need more
// is counted late.
constexpr int64_t MUX_RATE_LIMIT = 25000000;
// A deadline window never counts as shorter than 20 ms: a unit due at the instant the link
// frees is late, not a reason for an unbounded rate.
constexpr int64_t MUX_MIN_WINDOW = CLOCK_27MHZ / 50;

struct MuxQueued {
    AccessUnit unit;   // pbyData points into the queue's bytes
    int nOffset;       // of the bytes in the queue
    int nNext;         // the next entry of the same kind, in arrival order; -1 for none
    bool bDone;        // handed on or left out; its room is freed once the entries before are
    int64_t llMark;    // handed on: the keeper's mark of its writes (0 without a keeper)
    bool bParameters;  // the stream's pending parameters take effect before this unit
};

constexpr int MULTIPLEXER_MEMORY = MUX_QUEUE_ENTRIES * static_cast<int>(sizeof(MuxQueued)) +
                                   MUX_QUEUE_BYTES + 2 * MUX_SEQUENCE_MAX;

struct MuxStats {
    int64_t allUnitsIn[STREAM_KINDS];
    int64_t allUnitsOut[STREAM_KINDS];
    int64_t allBytesOut[STREAM_KINDS];
    int64_t llAudioBeforeStart;  // audio units before the first picture, left out
    int64_t llAudioBytesBeforeStart;
    int64_t llEarlyOut;         // handed on before the look-ahead was spanned: the queue was full
    int64_t llOutOfOrder;       // came after a unit of a later DTS had gone out; handed on at once
    int64_t llLate;             // scheduled to end after its DTS (the rate could not be enough)
    int64_t llSequenceTooLong;  // sequence bytes over MUX_SEQUENCE_MAX: handed on without them
    int64_t llTimeShift;  // 90 kHz: every timestamp moved on by this (a line that began near 0)
    int64_t llPeakRate;   // the highest rate the schedule needed, bytes/s, margin left out
    int64_t llRate;       // the rate the clock runs at, bytes/s
    bool bBegun;
    bool bFailed;  // a write failed
};

// Keeps the queue's bytes of units handed on until the writes that refer to them are done: the
// mark is taken after each unit goes out, and the queue releases a mark before it reuses those
// bytes.
struct MuxByteKeeper {
    int64_t (*pfnMark)(void* pContext);
    void (*pfnRelease)(void* pContext, int64_t llMark);
    void* pContext;
};

struct Multiplexer {
    ContainerWriter writer;
    MuxByteKeeper keeper;  // pfnMark null: the bytes are free once handed on
    int64_t llReleased;    // the latest mark released
    bool bKeepAll;
    MuxQueued* pEntries;
    uint8_t* pbyBytes;
    uint8_t* apbySequence[2];  // the video stream's current and pending sequence bytes
    // The queue: entries in arrival order from nTail, nCount of them, and per kind a list.
    int nTail;
    int nCount;
    int nByteHead;  // where the next unit's bytes go
    int anFirst[STREAM_KINDS];
    int anLast[STREAM_KINDS];
    int anQueued[STREAM_KINDS];
    int64_t llMaxDts;  // the latest DTS that came in
    bool bAnyIn;
    // The streams as the writer knows them, the parameters waiting for their unit.
    MuxStream aStreams[STREAM_KINDS];
    bool abSeen[STREAM_KINDS];   // parameters or a unit came
    bool abUnits[STREAM_KINDS];  // a unit came
    bool abAnnounced[STREAM_KINDS];
    MuxStream aPending[STREAM_KINDS];
    bool abPending[STREAM_KINDS];  // aPending waits for the next unit of its kind
    bool abPendingFlagged[STREAM_KINDS];
    // The clean start.
    bool bVideoPts;
    int64_t llFirstVideoPts;
    bool bAudioStarted;
    // The move of every timestamp, fixed at the first unit scheduled.
    bool bShiftKnown;
    int64_t llShift;
    // The clock, 27 MHz.
    bool bClock;
    int64_t llLink;  // when the link is free: the last unit's arrival and its bytes at the rate
    int64_t llLastArrival;
    int64_t llLastDts;  // 90 kHz, of the last unit handed on
    int64_t llRate;
    int64_t llPeakAhead;  // what the look-ahead at the first unit showed, margin included
    // The video decoder's buffer: units handed on and not yet decoded, oldest first.
    int64_t allDecodeDts[MUX_DECODER_ENTRIES];  // 27 MHz
    int anDecodeSize[MUX_DECODER_ENTRIES];
    int nDecodeFirst;
    int nDecodeCount;
    int64_t llDecodeBytes;
    MuxStats stats;
};

// pMemory: MULTIPLEXER_MEMORY bytes aligned as malloc aligns, owned by the caller. False when
// it is smaller; pOptions may be null (clean start).
bool MultiplexerInit(Multiplexer* p, const ContainerWriter& writer, uint8_t* pMemory, int nMemory,
                     const MuxOptions* pOptions);
// From here on the writer may leave queued bytes referred to (MultiplexerQueueBytes) until
// the keeper releases them.
void MultiplexerKeepBytes(Multiplexer* p, const MuxByteKeeper& keeper);
// The queue's bytes, MUX_QUEUE_BYTES of them, where the units' bytes lie while queued.
const uint8_t* MultiplexerQueueBytes(const Multiplexer* p);
void MultiplexerVideoParameters(Multiplexer* p, uint8_t byStreamId, const VideoParameters& video);
void MultiplexerAudioParameters(Multiplexer* p, uint8_t byStreamId, const AudioParameters& audio);
void MultiplexerUnit(Multiplexer* p, const AccessUnit& unit);
AccessUnitSink MultiplexerSink(Multiplexer* p);
// Hands on everything queued and calls pfnEnd; false when a write failed.
bool MultiplexerFinish(Multiplexer* p);
