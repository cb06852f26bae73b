// The MPEG-2 program stream writer behind the multiplexer: a ContainerWriter that puts the access
// units it is handed into 2048-byte packs, in the order and by the clock the multiplexer gives.
//
// A pack is a pack header (the SCR, program_mux_rate), the system header in the first, then PES
// packets, each carrying bytes of one unit; the packet where a unit begins carries its PTS (and
// its DTS where that differs) and data_alignment_indicator. A pack is filled while the units come
// faster than it goes out; when the schedule leaves the link idle the open pack is closed with a
// padding packet, and a pack left too little room for another packet ends in PES header stuffing
// instead. Each pack's SCR is the previous pack's plus its bytes at the rate, or the arrival of
// the unit that opens it when that is later: it never goes back. Gaps in the schedule are crossed
// by padding packs, so that no two SCRs lie more than PS_MAX_SCR_STEP apart.
#pragma once

#include <cstdint>

#include "engine/multiplexer.h"
#include "engine/output_buffer.h"

constexpr int PS_PACK_SIZE = 2048;
// The least rate a pack goes out at, bytes/s: a pack in 0.2 s at most, so that a unit beginning
// late in a pack still arrives well within 0.7 s of its decoding.
constexpr int64_t PS_MIN_RATE = PS_PACK_SIZE * 5;
constexpr int64_t PS_MAX_SCR_STEP = CLOCK_27MHZ / 2;  // between two packs' SCRs: 0.5 s
// A pack with less room than a unit's first PES packet needs (header with PTS and DTS, one byte)
// is not left open.
constexpr int PS_MIN_ROOM = 20;
// rate_bound is written in the first pack, before the later peaks are known: twice the larger of
// the peak the multiplexer's first look-ahead shows and the rate the streams' headers declare. A
// later rate above it is held to it (and counted).
constexpr int PS_RATE_BOUND_HEADROOM = 2;
// P-STD bounds: audio 64 KiB (0.7 s of 448 kbit/s and room to spare); video its vbv_buffer_size
// and 1/16 more with two packs for the headers, or MP@HL's buffer when the header gives none.
constexpr int PS_AUDIO_BOUND_BYTES = 0x10000;
constexpr int PS_VIDEO_BOUND_DEFAULT = 1222656;

struct ProgramStreamPackerStats {
    int64_t llPacks;
    int64_t llGapPacks;  // padding only, across a gap in the schedule
    int64_t llPaddingBytes;
    int64_t llStuffingBytes;
    int64_t llPes;
    int64_t llUnits;
    int64_t llPayloadBytes;
    int64_t llBytesWritten;
    int64_t llRateHeld;   // units whose rate was above rate_bound, held to it
    int64_t llLateUnits;  // the pack where the unit begins has an SCR after its DTS
    int nRateBound;       // as written, 50 bytes/s
    int64_t llMaxRate;    // the highest program_mux_rate written, bytes/s
};

struct ProgramStreamPacker {
    OutputBuffer* pOut;
    MuxStream aStreams[STREAM_KINDS];  // pbySequence is not kept
    // 0xFF bytes, the padding packets' data: a pack's bytes go to the output as they are made,
    // the units' straight from where the multiplexer holds them.
    uint8_t abyFill[PS_PACK_SIZE];
    int nUsed;  // bytes of the open pack written; 0 when none is open
    int64_t llPackScr;
    int64_t llPackRate;  // bytes/s
    bool bClock;         // a pack has been written
    int64_t llLastScr;
    int64_t llClock;  // the earliest SCR of the next pack
    ProgramStreamPackerStats stats;
};

void ProgramStreamPackerInit(ProgramStreamPacker* p, OutputBuffer* pOut);
// The writer for MultiplexerInit; pContext is the packer. The caller flushes the output buffer
// after MultiplexerFinish.
ContainerWriter ProgramStreamPackerWriter(ProgramStreamPacker* p);
