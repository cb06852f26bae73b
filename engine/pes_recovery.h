// PES packet recovery: turns the extractors' packets (start code to start code, found inside
// blocks) back into the PES packets the source wrote, each with a contiguous payload.
//
// A bounded packet's declared length is authoritative. What lies after it and begins a valid PES
// header of the kind is the next packet (its start code straddled two blocks and the extractor
// missed it); anything else up to such a header is junk. A packet that a false start code ended
// before its declared length is continued by the kind's next extractor packets. An unbounded
// video packet (length 0) ends at the next valid video PES header inside it, or where the
// extractor ended it: video elementary data never holds 00 00 01 B9-FF.
//
// After PesRecoveryFinish: llBytesIn == llBytesOut + invalid + junk + incomplete bytes.
#pragma once

#include <cstdint>

#include "engine/access_unit.h"
#include "engine/block_walk.h"
#include "engine/packet_extractor.h"
#include "engine/packet_sink.h"
#include "engine/pes_header.h"

constexpr int PES_MAX_PACKET_SIZE = PES_FIXED_SIZE + 0xFFFF;  // the most PES_packet_length says
// The largest packet an extractor hands over: its carry (strictly below the carry size) and the
// part of one block.
constexpr int PES_VIDEO_PIECE_MAX = VIDEO_CARRY_SIZE + BLOCK_SIZE;
// Video: one area for a held bounded packet or the copy of a payload that arrived in two parts,
// an unbounded one included. Audio: a held bounded packet. The two uses of an area never
// overlap in time: a packet goes out before the next one is copied.
constexpr int PES_RECOVERY_VIDEO_AREA = PES_VIDEO_PIECE_MAX;
constexpr int PES_RECOVERY_AUDIO_AREA = PES_MAX_PACKET_SIZE;
constexpr int PES_RECOVERY_MEMORY = PES_RECOVERY_VIDEO_AREA + PES_RECOVERY_AUDIO_AREA;

struct PesLeftOut {
    int64_t llPackets;  // runs of bytes left out
    int64_t llBytes;
};

// Counted per packet, never per byte.
struct PesRecoveryStats {
    int64_t llPacketsIn;  // extractor packets taken
    int64_t llBytesIn;
    int64_t llPacketsOut;   // PES packets handed on
    int64_t llBytesOut;     // their bytes, headers included
    int64_t llSplit;        // packets whose start lay after another's end in one extractor packet
    int64_t llJoined;       // packets put together from two or more extractor packets
    int64_t llCopied;       // payloads copied because they arrived in two parts
    PesLeftOut invalid;     // an extractor packet that begins no valid PES header of its kind
    PesLeftOut junk;        // after a packet's end, up to the next valid header or the end
    PesLeftOut incomplete;  // a packet whose rest was cut or never came
};

// One kind's state: the packet held while its declared length is not yet reached.
struct PesRecoveryKind {
    StreamKind nKind;
    uint8_t* pArea;
    PesHeader held;  // the held packet's header; valid while nHeld > 0
    int nHeld;       // bytes held, header included; 0 when nothing is held
};

struct PesRecovery {
    PesPacketSink out;
    PesRecoveryKind aKinds[STREAM_KINDS];
    PesRecoveryStats stats;
};

// pMemory: PES_RECOVERY_MEMORY bytes, owned by the caller. False when nMemory is smaller.
bool PesRecoveryInit(PesRecovery* p, const PesPacketSink& out, uint8_t* pMemory, int nMemory);
// One packet as an extractor hands it over: pHead[0, nHead) then pTail[0, nTail), from a start
// code of the kind of byIdPrefix (VIDEO_ID_PREFIX or AUDIO_ID_PREFIX).
void PesRecoveryPacket(PesRecovery* p, uint8_t byIdPrefix, const uint8_t* pHead, int nHead,
                       const uint8_t* pTail, int nTail, PacketEnd nEnd);
// The same with the sink's signature; pContext is the recovery.
void PesRecoverySinkPacket(void* pContext, uint8_t byIdPrefix, const uint8_t* pHead, int nHead,
                           const uint8_t* pTail, int nTail, PacketEnd nEnd);
inline PacketSink PesRecoverySink(PesRecovery* p) {
    return PacketSink{&PesRecoverySinkPacket, p};
}
// End of the run: a packet still held is counted incomplete.
void PesRecoveryFinish(PesRecovery* p);
