// Finds the PES packets of one stream kind in that kind's data blocks, joins packets that run
// across blocks, and hands each packet to a sink as soon as its end is known.
//
// A packet runs from one start code of its kind (start_code_scan.h) to the next one of the same
// kind.
#pragma once

#include <cstdint>

#include "engine/block_walk.h"
#include "engine/packet_sink.h"
#include "engine/start_code_scan.h"

constexpr int VIDEO_CARRY_SIZE = 0x100000;  // 128 blocks
constexpr int AUDIO_CARRY_SIZE = 0x40000;   // 32 blocks

// Counters of one extractor; kept per block and per packet, never per byte.
// After PacketExtractorFinish: llBlocksFed * 8192 == llBytesWritten + llBytesLeftOut.
struct PacketStats {
    int64_t llBlocksFed;
    int64_t llPacketsWritten;  // packets written whole
    int64_t llPacketsCut;      // packets cut at the carry limit (their first part written)
    int64_t llBytesWritten;
    int64_t llBytesLeftOut;  // before the first start code, cut tails, the carry at the end
};

struct PacketExtractor {
    uint8_t byIdPrefix;
    uint8_t* pCarry;  // the open packet's bytes from earlier blocks of this kind
    int nCarrySize;   // capacity of pCarry, and the limit of both capacity tests
    int nCount;       // bytes held in pCarry
    bool bStarted;    // a packet is open
    // Where the carried bytes also lie as one run in the blocks fed, or null: a packet that ends
    // in the block right behind that run goes out from there, in one part and without the carry.
    const uint8_t* pbyCarrySource;
    PacketStats stats;
};

void PacketExtractorInit(PacketExtractor* pEx, uint8_t byIdPrefix, uint8_t* pCarry, int nCarrySize);
// Scans one 8192-byte block of the extractor's kind and hands what it completes to the sink.
// The blocks fed must stay unchanged until PacketExtractorForgetBlocks: a packet may be handed
// over from the earlier block it began in, when that block lies right before this one.
void PacketExtractorFeed(PacketExtractor* pEx, const uint8_t* pbyBlock, const PacketSink* pSink);
// The memory of the blocks fed so far is about to be reused: the open packet's earlier bytes now
// come from the carry area only.
void PacketExtractorForgetBlocks(PacketExtractor* pEx);
// End of the run: the open packet is left out (counted) or, with bFlushLast, handed over.
void PacketExtractorFinish(PacketExtractor* pEx, const PacketSink* pSink, bool bFlushLast);
