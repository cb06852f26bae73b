// The MPEG-2 program stream writer: takes the extractors' PES packets one at a time and writes
// them in packs, a system header in the first pack and the end code at the end.
//
// Every PES packet written goes in a pack of its own: pack header, (system header,) packet.
// A packet of a declared length that fits is written byte for byte as it came; an unbounded
// video packet (length 0), a packet larger than the options allow, a packet with an MPEG-1
// header and the packet trimmed to the first sequence header are written with a new header.
#pragma once

#include <cstdint>

#include "engine/output_buffer.h"
#include "engine/packet_extractor.h"
#include "engine/packet_sink.h"

constexpr int PS_PES_MAX_SIZE = 6 + 0xFFFF;    // the most PES_packet_length can declare
constexpr int PS_PES_MIN_SIZE = 1024;          // the least nMaxPesSize may ask for
constexpr int PS_AUDIO_QUEUE_SIZE = 0x100000;  // audio held before the first video; ~20 s of MP2
constexpr int PS_AUDIO_QUEUE_ENTRIES = 2048;
// program_mux_rate and rate_bound, in 50 bytes/s: 100 Mbit/s, above MPEG-2 MP@HL's 80 Mbit/s,
// so that the transfer time of a pack never holds the clock behind the timestamps.
constexpr int PS_MUX_RATE = 250000;
constexpr int64_t PS_START_DELAY = 45000;  // SCR = decode time - 0.5 s, in 90 kHz ticks

struct ProgramStreamOptions {
    bool bKeepAll;    // no clean start: every valid packet from the first one on
    int nMaxPesSize;  // largest PES packet written (6 + PES_packet_length); 0 for PS_PES_MAX_SIZE
};

struct PsLeftOut {
    int64_t llPackets;
    int64_t llBytes;
};

// What the writer took, wrote, split and left out. Counted per packet, never per byte.
// llBytesIn == llBytesKept + junk.llBytes + invalid.llBytes + beforeStart.llBytes +
//              incomplete.llBytes, once ProgramStreamWriterFinish has run.
struct ProgramStreamStats {
    int64_t llPacketsIn;  // packets handed to the writer
    int64_t llBytesIn;
    int64_t llPacketsWritten;    // input packets written, whole or from their sequence header
    int64_t llBytesKept;         // their bytes as they came in, headers included
    int64_t llPesWritten;        // PES packets in the output; a split packet counts each piece
    int64_t llPacketsSplit;      // input packets written as more than one PES packet
    int64_t llPacketsJoined;     // audio packets put back together across a false start code
    int64_t llHeadersRewritten;  // a new length (split, unbounded) or a header of ours (MPEG-1,
                                 // trimmed)
    int64_t llPacks;
    int64_t llBytesWritten;  // everything written, pack and system headers and end code included
    PsLeftOut junk;          // bytes after a packet's declared end (packets: those that had some)
    PsLeftOut invalid;       // no valid PES header, or a stream id that has no place here
    PsLeftOut beforeStart;   // before the first video sequence header, audio before its picture
    PsLeftOut incomplete;    // shorter than declared at a cut or at the end of the recording
};

// Memory the writer needs; ProgramStreamWriterInit takes it from the caller.
constexpr int PS_QUEUE_ENTRY_BYTES = 48;
constexpr int PROGRAM_STREAM_WRITER_MEMORY =
    PS_AUDIO_QUEUE_ENTRIES * PS_QUEUE_ENTRY_BYTES + PS_AUDIO_QUEUE_SIZE + 2 * PS_PES_MAX_SIZE;

struct PsQueuedPacket;

struct ProgramStreamWriter {
    OutputBuffer* pOut;
    bool bKeepAll;
    int nMaxPesSize;
    // Per kind, [0] video and [1] audio: the first stream id seen, and the first part of a packet
    // that a start code ended before its declared length (audio only).
    uint8_t abyStreamId[2];
    bool abSeen[2];
    uint8_t* apHold[2];
    int anHold[2];
    int anHoldNeed[2];  // the held packet's declared size; 0 when nothing is held
    // Audio waiting for the clean start, oldest first.
    uint8_t* pQueue;
    int nQueueUsed;
    PsQueuedPacket* pEntries;
    int nEntries;
    bool bStarted;       // the first sequence header is written (or bKeepAll)
    bool bAudioStarted;  // audio is written from here on
    bool bFirstPts;      // llFirstPts holds the first picture's presentation time
    int64_t llFirstPts;
    // Timestamps, unwrapped: each lies within 2^32 of the one before.
    bool bTsRef;
    int64_t llTsRef;
    // The clock: SCR in 27 MHz units, and the offset of the timestamps' line after a jump.
    int64_t llScr;
    int64_t llScrOffset;
    int nLastPackBytes;
    int nVideoBoundKib;  // P-STD bound of the video stream, from the first sequence header
    ProgramStreamStats stats;
};

// pMemory: PROGRAM_STREAM_WRITER_MEMORY bytes aligned as malloc aligns, owned by the caller.
// False when nMemory is smaller; pOptions may be null (the defaults).
bool ProgramStreamWriterInit(ProgramStreamWriter* pWriter, OutputBuffer* pOut,
                             const ProgramStreamOptions* pOptions, uint8_t* pMemory, int nMemory);
// One packet as an extractor delivers it: from its start code to the next start code of its
// kind (byIdPrefix VIDEO_ID_PREFIX or AUDIO_ID_PREFIX).
void ProgramStreamWriterPacket(ProgramStreamWriter* pWriter, uint8_t byIdPrefix,
                               const uint8_t* pHead, int nHead, const uint8_t* pTail, int nTail,
                               PacketEnd nEnd);
// The same with the sink's signature; pContext is the writer.
void ProgramStreamWriterSinkPacket(void* pContext, uint8_t byIdPrefix, const uint8_t* pHead,
                                   int nHead, const uint8_t* pTail, int nTail, PacketEnd nEnd);
inline PacketSink ProgramStreamWriterSink(ProgramStreamWriter* pWriter) {
    return PacketSink{&ProgramStreamWriterSinkPacket, pWriter};
}
// End of the recording: what is still held is counted, the end code written. The caller flushes
// the output buffer.
void ProgramStreamWriterFinish(ProgramStreamWriter* pWriter);
