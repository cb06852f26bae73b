// Strict readers of program and transport streams for the tests that judge our container
// outputs: each PES packet of the video and audio streams with its timestamps and the clock time
// at which it arrives (the SCR of its pack, or the PCR-interpolated time of its first byte), the
// rate the clock is declared to run at, and every fault of structure found on the way. Then the
// clock's checks over such a reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MuxPes {
    uint8_t byStreamId;
    bool bVideo;
    int64_t llOffset;   // of its start code (PS) or of the transport packet it starts in (TS)
    int64_t llArrival;  // 27 MHz, unwrapped along the clock; -1 when no clock covers it
    int64_t llPayload;  // bytes after its header
    int nLength;        // PES_packet_length as written (0: unbounded, in TS video only)
    bool bPts;
    bool bDts;
    int64_t llPts;  // 90 kHz, as written (33 bits)
    int64_t llDts;
};

struct MuxClockPoint {
    int64_t llOffset;  // the byte the clock value stands for
    int64_t llClock;   // 27 MHz, unwrapped: nearest to the previous value modulo 2^33 * 300
    int64_t llBytes;   // PS: the pack's size; TS: 0
};

struct MuxReading {
    bool bTransport = false;
    std::vector<std::string> errors;  // faults of structure, at most a few of each kind
    std::vector<MuxPes> pes;
    std::vector<MuxClockPoint> clock;  // the SCRs or PCRs in file order
    int64_t llDeclaredRate = 0;        // bytes per second: the highest program_mux_rate, or for
                                       // TS the byte-weighted median rate between the PCRs
    int nVideoStreams = 0;
    int nAudioStreams = 0;
};

// An MPEG-1 or MPEG-2 program stream: packs, system headers, PES packets of any stream id, the
// end code at the end; no byte in between that belongs to none of them.
MuxReading ReadProgramStreamMux(const uint8_t* pby, size_t n);

// A transport stream of 188-byte packets: PAT, PMT, continuity counters, PCRs on the PCR PID,
// the PES packets of the PMT's video and audio streams (bounded lengths must match).
MuxReading ReadTransportStreamMux(const uint8_t* pby, size_t n);

// The clock against the timestamps: it never goes back (and for PS a pack does not begin before
// the previous one is delivered at its rate), clock values come often enough (0.7 s for SCR,
// 0.1 s for PCR), every packet with a timestamp arrives at or before its DTS (PTS without one)
// and no more than 0.7 s before it, one without by the DTS of the unit it goes on with, and the
// declared rate is no more than 1.5 times the real
// peak: the packets' payload bytes by DTS over 1 s windows. One line per kind of fault.
std::vector<std::string> CheckMuxClock(const MuxReading& reading);
