// The MPEG-2 transport stream writer: a container writer that puts the multiplexer's access units
// into 188-byte packets of one program, with its PAT and PMT, the PCR and the PES packets.
//
// The clock: each packet's PCR is the time its first byte arrives. A unit's first packet goes at
// its arrival from the timing, or later when the writer's own packets before it are still going
// out; every packet moves the clock on by its 188 bytes at the transport rate, which is the mux
// rate with the room the packet headers take added, and that of the tables and PCRs that come at
// their intervals. The clock never goes back, and where the timing is ahead of it, it jumps
// forward with no unit bytes in between: only the PCR and the tables that fall due there, at their
// intervals. A PCR comes right before and right after every jump and rate change, and at the end,
// so that between two PCRs the bytes run at one rate, as a decoder reckons. The stream opens with
// PAT and PMT, then the first PCR.
//
// Video: one PES packet per unit (unbounded when its length does not fit). Audio: consecutive
// frames are gathered into PES packets of up to TS_AUDIO_PES_PAYLOAD bytes and
// TS_AUDIO_PES_DURATION, the PTS of the first one on the packet.
#pragma once

#include <cstdint>

#include "engine/access_unit.h"
#include "engine/container_writer.h"
#include "engine/output_buffer.h"

constexpr int TS_PACKET_SIZE = 188;
constexpr int TS_PAT_PID = 0x0000;
constexpr int TS_PMT_PID = 0x1000;
constexpr int TS_VIDEO_PID = 0x0100;
constexpr int TS_AUDIO_PID = 0x0101;
constexpr int TS_NO_PCR_PID = 0x1FFF;  // the PMT's PCR_PID of a program without one
constexpr int TS_PROGRAM_NUMBER = 1;
constexpr int TS_TRANSPORT_STREAM_ID = 1;

constexpr uint8_t TS_TYPE_MPEG1_VIDEO = 0x01;
constexpr uint8_t TS_TYPE_MPEG2_VIDEO = 0x02;
constexpr uint8_t TS_TYPE_MPEG1_AUDIO = 0x03;
constexpr uint8_t TS_TYPE_MPEG2_AUDIO = 0x04;

// PAT and PMT go out again once this much PCR time has passed: under the 0.1 s a receiver may
// wait for them, with room for the packet that is going out when they fall due.
constexpr int64_t TS_TABLE_INTERVAL = CLOCK_27MHZ * 9 / 100;
// A packet of the PCR stream carries a PCR once this much time has passed since the last one.
constexpr int64_t TS_PCR_INTERVAL = CLOCK_27MHZ * 4 / 100;
// When the other stream's packets hold the line this long, a PCR goes in a packet of its own
// (adaptation field only) on the PCR stream: well within the 0.1 s allowed between two PCRs.
constexpr int64_t TS_PCR_FORCE_INTERVAL = CLOCK_27MHZ * 7 / 100;
// The transport rate is the mux rate times 188/176: each packet's 4 header bytes and up to 8
// bytes of adaptation field or PES header over the 176 unit bytes the mux schedule counted.
constexpr int64_t TS_RATE_NUM = 188;
constexpr int64_t TS_RATE_DEN = 176;
// On top of that, the packets that come whatever the units' bytes: PAT and PMT at every table
// interval, and where two streams share the line, a PCR of its own at every forced interval
// (without them a low-rate stream, audio alone say, has its clock fall ever further behind).
constexpr int64_t TS_TABLE_RATE = 2 * TS_PACKET_SIZE * CLOCK_27MHZ / TS_TABLE_INTERVAL;
constexpr int64_t TS_FORCED_PCR_RATE = TS_PACKET_SIZE * CLOCK_27MHZ / TS_PCR_FORCE_INTERVAL;
// Used until a unit's timing gives a rate (a timing without one is not expected): 10 Mbit/s.
constexpr int64_t TS_FALLBACK_RATE = 1250000;
// Audio PES packets: 16 packets' payload at most, and 0.1 s, so that the frames gathered arrive
// little ahead of the schedule and the small audio buffer of a decoder holds them.
constexpr int TS_AUDIO_PES_PAYLOAD = 16 * 184;
constexpr int64_t TS_AUDIO_PES_DURATION = CLOCK_90KHZ / 10;

// Memory TransportStreamWriterInit takes: the audio frames being gathered.
constexpr int TRANSPORT_STREAM_WRITER_MEMORY = TS_AUDIO_PES_PAYLOAD;

struct TransportStreamStats {
    int64_t llPackets;  // every packet written
    int64_t llBytesWritten;
    int64_t llTablePackets;    // PAT and PMT packets
    int64_t llPcrs;            // packets with a PCR
    int64_t llPcrOnlyPackets;  // of them, packets with no payload
    int64_t llPesPackets;
    int64_t llUnboundedPes;  // video PES packets too long for PES_packet_length (written as 0)
    int64_t allUnits[STREAM_KINDS];
    int64_t llUnitsIgnored;  // units of a stream that Begin did not announce
    int64_t llClockJumps;    // units whose arrival was ahead of the clock
    int64_t llGapPackets;    // PCR-and-tables steps in the time the clock jumped over
    // PES packets whose first packet went out after their DTS: the mux rate left too little
    // room for the transport's own bytes. Zero with a sound schedule.
    int64_t llLatePes;
    int64_t llMostBehind;     // 27 MHz: how far the clock was behind a unit's arrival, at most
    int64_t llTableVersions;  // PMT versions written after the first
};

struct TsStream {
    bool bPresent;
    uint8_t byStreamId;
    uint8_t byStreamType;
    int nPid;
    uint8_t byCounter;  // continuity_counter of the last packet with payload
};

struct TransportStreamWriter {
    OutputBuffer* pOut;
    uint8_t* pbyAudio;  // the audio frames being gathered
    bool bBegun;
    bool bFailed;
    TsStream aStreams[STREAM_KINDS];
    int nPcrPid;
    uint8_t byPatCounter;
    uint8_t byPmtCounter;
    int nPmtVersion;
    bool bTablesDue;  // before the next packet: first, or the PMT changed
    int64_t llLastTables;
    // The clock: 27 MHz, unwrapped; llClockRest the part of a tick carried, in 1/llRate ticks.
    bool bHaveClock;
    int64_t llClock;
    int64_t llClockRest;
    int64_t llRate;  // the transport rate, bytes per second
    int64_t llStepTicks;
    int64_t llStepRest;
    bool bHavePcr;
    int64_t llLastPcr;
    bool bPcrNow;   // the clock jumped: the next packet of the PCR stream carries a PCR
    int nSincePcr;  // packets written after the last one with a PCR
    // The audio PES being gathered: its frames' bytes, the first frame's PTS and timing, and
    // where the last one ends.
    int nAudioBytes;
    int nAudioFrames;
    int64_t llAudioPts;
    int64_t llAudioEnd;
    MuxTiming audioTiming;
    uint8_t* pbyPacket;  // the packet being filled: in the output buffer, or abyPacket
    uint8_t abyPacket[TS_PACKET_SIZE];
    TransportStreamStats stats;
};

// False when nMemory is less than TRANSPORT_STREAM_WRITER_MEMORY.
bool TransportStreamWriterInit(TransportStreamWriter* p, OutputBuffer* pOut, uint8_t* pMemory,
                               int nMemory);
// The writer as the multiplexer calls it.
ContainerWriter TransportStreamWriterAsWriter(TransportStreamWriter* p);

// The calls behind it, for a caller that feeds the writer itself.
bool TransportStreamWriterBegin(TransportStreamWriter* p, const MuxStream aStreams[STREAM_KINDS]);
bool TransportStreamWriterParameters(TransportStreamWriter* p, StreamKind nKind,
                                     const MuxStream& stream);
bool TransportStreamWriterUnit(TransportStreamWriter* p, const AccessUnit& unit,
                               const MuxTiming& timing);
// Writes the audio still gathered (or, when nothing came, PAT and PMT alone); the caller flushes
// the output buffer.
bool TransportStreamWriterEnd(TransportStreamWriter* p);

// The rate the transport's clock runs at, bytes per second, for the mux rate llMuxRate.
int64_t TsTransportRate(int64_t llMuxRate, bool bBothStreams);

// CRC-32 of MPEG sections: polynomial 0x04C11DB7, initial value all ones, no reflection.
uint32_t TsCrc32(const uint8_t* pby, int nSize);
