// The transport stream writer: tables, PCR and PES packets into 188-byte packets.
#include "engine/transport_stream_writer.h"

#include <algorithm>
#include <cstring>

#include "engine/bit_writer.h"
#include "engine/mpeg_headers.h"
#include "engine/pes_header.h"
#include "engine/timestamps.h"

namespace {

constexpr uint8_t TS_SYNC_BYTE = 0x47;
constexpr int TS_HEADER_SIZE = 4;
constexpr int TS_PAYLOAD_SIZE = TS_PACKET_SIZE - TS_HEADER_SIZE;
constexpr int TS_PCR_FIELD_SIZE = 6;

// The bytes a PES packet's payload is taken from, in order: its header, then its data.
struct PayloadCursor {
    const uint8_t* apby[2];
    int an[2];
    int nPart;
};

int CursorLeft(const PayloadCursor& c) {
    return c.nPart == 0 ? c.an[0] + c.an[1] : c.nPart == 1 ? c.an[1] : 0;
}

void CursorTake(PayloadCursor* pc, uint8_t* pbyTo, int nSize) {
    while (nSize > 0) {
        const int n = pc->an[pc->nPart] < nSize ? pc->an[pc->nPart] : nSize;
        std::memcpy(pbyTo, pc->apby[pc->nPart], static_cast<size_t>(n));
        pbyTo += n;
        nSize -= n;
        pc->apby[pc->nPart] += n;
        pc->an[pc->nPart] -= n;
        if (pc->an[pc->nPart] == 0) {
            ++pc->nPart;
        }
    }
}

uint8_t VideoType(const VideoParameters& video) {
    return video.bMpeg2 ? TS_TYPE_MPEG2_VIDEO : TS_TYPE_MPEG1_VIDEO;
}

uint8_t AudioType(const AudioParameters& audio) {
    return audio.nVersion == 1 ? TS_TYPE_MPEG1_AUDIO : TS_TYPE_MPEG2_AUDIO;
}

// The next packet's bytes: room in the output buffer, filled in place before Emit. After a
// failure (or in a buffer too small for a packet) the writer's own packet, which Emit writes.
uint8_t* NewPacket(TransportStreamWriter* p) {
    uint8_t* pby = OutputBufferAppend(p->pOut, TS_PACKET_SIZE);
    p->pbyPacket = pby != nullptr ? pby : p->abyPacket;
    return p->pbyPacket;
}

void Emit(TransportStreamWriter* p) {
    if (p->pbyPacket == p->abyPacket) {
        OutputBufferWrite(p->pOut, p->abyPacket, TS_PACKET_SIZE);
    }
    p->stats.llPackets += 1;
    p->stats.llBytesWritten += TS_PACKET_SIZE;
    p->nSincePcr += 1;
    // The next packet's first byte arrives 188 bytes later at the transport rate: the whole ticks
    // of one packet's time, and its rest carried (in 1/llRate ticks), which makes a tick when
    // it reaches one. Both rests are under one tick, so their sum makes one tick at most.
    const int64_t llRest = p->llClockRest + p->llStepRest;
    const bool bTick = llRest >= p->llRate;
    p->llClock += p->llStepTicks + (bTick ? 1 : 0);
    p->llClockRest = bTick ? llRest - p->llRate : llRest;
    if (OutputBufferFailed(p->pOut)) {
        p->bFailed = true;
    }
}

// The 4-byte packet header: sync_byte; transport_error_indicator 0, payload_unit_start_indicator,
// transport_priority 0, PID; transport_scrambling_control 0 (not scrambled),
// adaptation_field_control, continuity_counter.
void PutPacketHeader(uint8_t* pby, int nPid, bool bUnitStart, int nAdaptationControl,
                     int nCounter) {
    pby[0] = TS_SYNC_BYTE;
    pby[1] = static_cast<uint8_t>((bUnitStart ? 0x40 : 0x00) | ((nPid >> 8) & 0x1F));
    pby[2] = static_cast<uint8_t>(nPid & 0xFF);
    pby[3] = static_cast<uint8_t>((nAdaptationControl & 0x03) << 4 | (nCounter & 0x0F));
}

// The adaptation field of nSize bytes (its length byte included, at least 2 when a flag is set),
// stuffing after its fields. Its flags: discontinuity_indicator 0 (one time base throughout),
// random_access_indicator, elementary_stream_priority_indicator 0, PCR_flag, and no OPCR,
// splicing point, private data or extension.
void PutAdaptationField(uint8_t* pby, int nSize, bool bRandomAccess, bool bPcr, int64_t llPcr) {
    pby[0] = static_cast<uint8_t>(nSize - 1);  // adaptation_field_length
    if (nSize == 1) {
        return;  // one byte of stuffing: the length alone
    }
    pby[1] = static_cast<uint8_t>((bRandomAccess ? 0x40 : 0x00) | (bPcr ? 0x10 : 0x00));
    int nUsed = 2;
    if (bPcr) {
        // program_clock_reference_base (33 bits), 6 reserved bits, its extension (9 bits).
        const ClockFields pcr = ClockFieldsOf(llPcr);
        pby[2] = static_cast<uint8_t>(pcr.uBase >> 25);
        pby[3] = static_cast<uint8_t>(pcr.uBase >> 17);
        pby[4] = static_cast<uint8_t>(pcr.uBase >> 9);
        pby[5] = static_cast<uint8_t>(pcr.uBase >> 1);
        pby[6] = static_cast<uint8_t>((pcr.uBase & 1) << 7 | 0x7E | (pcr.uExtension >> 8));
        pby[7] = static_cast<uint8_t>(pcr.uExtension & 0xFF);
        nUsed += TS_PCR_FIELD_SIZE;
    }
    std::memset(pby + nUsed, 0xFF, static_cast<size_t>(nSize - nUsed));
}

// A section in packets of its own PID, a pointer_field before it and stuffing after it.
void PutSection(TransportStreamWriter* p, int nPid, uint8_t* pbyCounter, const uint8_t* pbySection,
                int nSection) {
    *pbyCounter = static_cast<uint8_t>((*pbyCounter + 1) & 0x0F);
    uint8_t* pby = NewPacket(p);
    PutPacketHeader(pby, nPid, true, 1, *pbyCounter);
    pby[TS_HEADER_SIZE] = 0;  // pointer_field: the section begins right after it
    std::memcpy(pby + TS_HEADER_SIZE + 1, pbySection, static_cast<size_t>(nSection));
    std::memset(pby + TS_HEADER_SIZE + 1 + nSection, 0xFF,
                static_cast<size_t>(TS_PAYLOAD_SIZE - 1 - nSection));
    Emit(p);
    p->stats.llTablePackets += 1;
}

// The CRC over the section so far, as its last 4 bytes; the section's whole size.
int EndSection(uint8_t* pby, int nBody) {
    const uint32_t uCrc = TsCrc32(pby, nBody);
    BitWriter bw{pby + nBody, 0};
    BitWriterPut(&bw, uCrc, 32);
    return nBody + 4;
}

// The fields every long section opens with; nLength counts from after section_length to the end
// of the CRC.
void PutSectionHead(BitWriter* pBw, int nTableId, int nLength, int nTableIdExtension,
                    int nVersion) {
    BitWriterPut(pBw, static_cast<uint64_t>(nTableId), 8);
    BitWriterPut(pBw, 1, 1);  // section_syntax_indicator
    BitWriterPut(pBw, 0, 1);  // '0'
    BitWriterPut(pBw, 3, 2);  // reserved
    BitWriterPut(pBw, static_cast<uint64_t>(nLength), 12);
    BitWriterPut(pBw, static_cast<uint64_t>(nTableIdExtension), 16);
    BitWriterPut(pBw, 3, 2);  // reserved
    BitWriterPut(pBw, static_cast<uint64_t>(nVersion), 5);
    BitWriterPut(pBw, 1, 1);  // current_next_indicator
    BitWriterPut(pBw, 0, 8);  // section_number
    BitWriterPut(pBw, 0, 8);  // last_section_number
}

void PutPat(TransportStreamWriter* p) {
    uint8_t aby[16];
    BitWriter bw{aby, 0};
    PutSectionHead(&bw, 0x00, 5 + 4 + 4, TS_TRANSPORT_STREAM_ID, 0);
    BitWriterPut(&bw, TS_PROGRAM_NUMBER, 16);
    BitWriterPut(&bw, 7, 3);  // reserved
    BitWriterPut(&bw, TS_PMT_PID, 13);
    PutSection(p, TS_PAT_PID, &p->byPatCounter, aby, EndSection(aby, bw.nBit / 8));
}

void PutPmt(TransportStreamWriter* p) {
    uint8_t aby[32];
    int nStreams = 0;
    for (const TsStream& s : p->aStreams) {
        nStreams += s.bPresent ? 1 : 0;
    }
    BitWriter bw{aby, 0};
    PutSectionHead(&bw, 0x02, 5 + 4 + 5 * nStreams + 4, TS_PROGRAM_NUMBER, p->nPmtVersion);
    BitWriterPut(&bw, 7, 3);  // reserved
    BitWriterPut(&bw, static_cast<uint64_t>(p->nPcrPid), 13);
    BitWriterPut(&bw, 15, 4);  // reserved
    BitWriterPut(&bw, 0, 12);  // program_info_length: no descriptors
    for (const TsStream& s : p->aStreams) {
        if (!s.bPresent) {
            continue;
        }
        BitWriterPut(&bw, s.byStreamType, 8);
        BitWriterPut(&bw, 7, 3);  // reserved
        BitWriterPut(&bw, static_cast<uint64_t>(s.nPid), 13);
        BitWriterPut(&bw, 15, 4);  // reserved
        BitWriterPut(&bw, 0, 12);  // ES_info_length
    }
    PutSection(p, TS_PMT_PID, &p->byPmtCounter, aby, EndSection(aby, bw.nBit / 8));
}

// The PCR was written in the packet about to go out.
void NotePcr(TransportStreamWriter* p) {
    p->bHavePcr = true;
    p->bPcrNow = false;
    p->llLastPcr = p->llClock;
    p->nSincePcr = -1;  // the packet itself: Emit counts it
    p->stats.llPcrs += 1;
}

// A packet of the PCR stream with the PCR alone; no payload, so its counter stays as the stream's
// last packet left it.
void PutPcrOnly(TransportStreamWriter* p) {
    const TsStream& s = p->aStreams[p->nPcrPid == TS_VIDEO_PID ? STREAM_VIDEO : STREAM_AUDIO];
    uint8_t* pby = NewPacket(p);
    PutPacketHeader(pby, p->nPcrPid, false, 2, s.byCounter);
    PutAdaptationField(pby + TS_HEADER_SIZE, TS_PAYLOAD_SIZE, false, true, p->llClock);
    NotePcr(p);
    p->stats.llPcrOnlyPackets += 1;
    Emit(p);
}

// PAT and PMT, now.
void PutTables(TransportStreamWriter* p) {
    p->llLastTables = p->llClock;
    p->bTablesDue = false;
    PutPat(p);
    PutPmt(p);
}

// Before a packet on nPid: the PCR alone where the packet cannot carry one that is needed, then
// PAT and PMT when due. A PCR is needed right after the clock jumped or changed its rate, and when
// the other stream's packets have held the line too long. The stream opens with PAT and PMT: a
// PCR before them is on a PID that no reader knows yet to be the PCR's.
void BeforePacket(TransportStreamWriter* p, int nPid) {
    const bool bTables = p->bTablesDue || p->llClock - p->llLastTables >= TS_TABLE_INTERVAL;
    if (!p->bHavePcr && bTables) {
        PutTables(p);
        if (nPid != p->nPcrPid) {
            PutPcrOnly(p);
        }
        return;
    }
    const bool bPcrDue = !p->bHavePcr || p->bPcrNow;
    if ((bPcrDue && (bTables || nPid != p->nPcrPid)) ||
        (nPid != p->nPcrPid && p->llClock - p->llLastPcr >= TS_PCR_FORCE_INTERVAL)) {
        PutPcrOnly(p);
    }
    if (bTables) {
        PutTables(p);
    }
}

// The transport rate from here on, and one packet's time at it (SetRate comes where no rest is
// carried: before the first packet, or right after a jump).
void SetRate(TransportStreamWriter* p, int64_t llRate) {
    p->llRate = llRate;
    p->llStepTicks = TS_PACKET_SIZE * CLOCK_27MHZ / llRate;
    p->llStepRest = TS_PACKET_SIZE * CLOCK_27MHZ % llRate;
}

// The clock forward to llTo. The packets since the last PCR ran at the rate; a PCR before the jump
// closes that stretch, and one after it opens the next, so that a decoder, which takes the bytes
// between two PCRs to run at one rate, times every packet as it was sent.
void JumpTo(TransportStreamWriter* p, int64_t llTo) {
    if (p->nSincePcr > 0) {
        PutPcrOnly(p);
    }
    p->llClock = llTo;
    p->llClockRest = 0;
    p->bPcrNow = true;
}

// The clock at a unit's arrival: forward to it when it is ahead, the rate from here on. Where the
// tables or a PCR fall due in the time jumped over, they go out when due: they keep their
// intervals however far apart the units are.
void TakeTiming(TransportStreamWriter* p, const MuxTiming& timing) {
    const bool bBoth = p->aStreams[STREAM_VIDEO].bPresent && p->aStreams[STREAM_AUDIO].bPresent;
    const int64_t llRate = timing.llRate > 0 ? TsTransportRate(timing.llRate, bBoth) : p->llRate;
    if (!p->bHaveClock) {
        p->bHaveClock = true;
        p->llClock = timing.llArrival;
        SetRate(p, llRate);
        return;
    }
    if (llRate != p->llRate) {
        JumpTo(p, p->llClock);
        SetRate(p, llRate);
    }
    if (timing.llArrival <= p->llClock) {
        p->stats.llMostBehind = std::max(p->stats.llMostBehind, p->llClock - timing.llArrival);
        return;
    }
    p->stats.llClockJumps += 1;
    // The jump ends early enough for a PCR, PAT and PMT that fall due there to go out before the
    // unit: its first byte then arrives at its time, not after the writer's own packets.
    const int64_t llJumpEnd = timing.llArrival - 3 * TS_PACKET_SIZE * CLOCK_27MHZ / p->llRate;
    while (!p->bFailed) {
        const int64_t llDue =
            std::min(p->llLastTables + TS_TABLE_INTERVAL, p->llLastPcr + TS_PCR_FORCE_INTERVAL);
        if (llDue >= llJumpEnd) {
            break;
        }
        if (llDue > p->llClock) {
            JumpTo(p, llDue);
        }
        BeforePacket(p, -1);  // a PCR of its own, the tables if due
        p->stats.llGapPackets += 1;
    }
    if (llJumpEnd > p->llClock) {
        JumpTo(p, llJumpEnd);
    }
}

// One PES packet: its header and data in as many packets as it takes, the last one filled out
// with adaptation-field stuffing.
void PutPes(TransportStreamWriter* p, StreamKind nKind, int64_t llPts, int64_t llDts,
            bool bRandomAccess, const uint8_t* pbyData, int nData) {
    TsStream& s = p->aStreams[nKind];
    // Aligned: a unit begins the payload. The DTS only where it differs from the PTS; a video
    // packet too long for PES_packet_length has 0 there.
    uint8_t abyHeader[PES_HEADER_BASE_SIZE + 2 * PES_TIMESTAMP_SIZE];
    const bool bDts = llDts != llPts;
    const int nHeader =
        MpegPesHeaderWrite(abyHeader, s.byStreamId, nData, true, true, llPts, bDts, llDts, 0);
    p->stats.llPesPackets += 1;
    p->stats.llUnboundedPes += nHeader - PES_FIXED_SIZE + nData > PES_MAX_LENGTH ? 1 : 0;
    PayloadCursor cursor{{abyHeader, pbyData}, {nHeader, nData}, 0};
    bool bFirst = true;
    while (CursorLeft(cursor) > 0 && !p->bFailed) {
        BeforePacket(p, s.nPid);
        if (bFirst && p->llClock > llDts * SCR_PER_TICK) {
            p->stats.llLatePes += 1;
        }
        // The PCR stream's packets carry a PCR when due, and the last of a PES where its
        // stuffing has room: the stretch ends there when the clock jumps after it.
        const int nLeft = CursorLeft(cursor);
        const bool bPcr =
            s.nPid == p->nPcrPid &&
            (!p->bHavePcr || p->bPcrNow || p->llClock - p->llLastPcr >= TS_PCR_INTERVAL ||
             nLeft <= TS_PAYLOAD_SIZE - 2 - TS_PCR_FIELD_SIZE);
        const bool bAccess = bFirst && bRandomAccess;
        int nField = bPcr || bAccess ? 2 + (bPcr ? TS_PCR_FIELD_SIZE : 0) : 0;
        if (nLeft < TS_PAYLOAD_SIZE - nField) {
            nField = TS_PAYLOAD_SIZE - nLeft;  // stuffing fills the rest
        }
        s.byCounter = static_cast<uint8_t>((s.byCounter + 1) & 0x0F);
        uint8_t* pby = NewPacket(p);
        PutPacketHeader(pby, s.nPid, bFirst, nField > 0 ? 3 : 1, s.byCounter);
        if (nField > 0) {
            PutAdaptationField(pby + TS_HEADER_SIZE, nField, bAccess, bPcr, p->llClock);
        }
        CursorTake(&cursor, pby + TS_HEADER_SIZE + nField, TS_PAYLOAD_SIZE - nField);
        if (bPcr) {
            NotePcr(p);
        }
        bFirst = false;
        Emit(p);
    }
}

void FlushAudio(TransportStreamWriter* p) {
    if (p->nAudioFrames == 0) {
        return;
    }
    TakeTiming(p, p->audioTiming);
    // Without video, every audio PES is where a player may start.
    PutPes(p, STREAM_AUDIO, p->llAudioPts, p->llAudioPts, !p->aStreams[STREAM_VIDEO].bPresent,
           p->pbyAudio, p->nAudioBytes);
    p->nAudioBytes = 0;
    p->nAudioFrames = 0;
}

void PutAudio(TransportStreamWriter* p, const AccessUnit& unit, const MuxTiming& timing) {
    const bool bJoins = p->nAudioFrames > 0 && unit.llPts == p->llAudioEnd &&
                        p->nAudioBytes + unit.nSize <= TS_AUDIO_PES_PAYLOAD &&
                        unit.llPts + unit.llDuration - p->llAudioPts <= TS_AUDIO_PES_DURATION;
    if (!bJoins) {
        FlushAudio(p);
    }
    if (unit.nSize > TS_AUDIO_PES_PAYLOAD) {
        // A frame larger than the gathering room goes alone, from where it lies.
        TakeTiming(p, timing);
        PutPes(p, STREAM_AUDIO, unit.llPts, unit.llPts, !p->aStreams[STREAM_VIDEO].bPresent,
               unit.pbyData, unit.nSize);
        return;
    }
    if (p->nAudioFrames == 0) {
        p->llAudioPts = unit.llPts;
        p->audioTiming = timing;
    }
    std::memcpy(p->pbyAudio + p->nAudioBytes, unit.pbyData, static_cast<size_t>(unit.nSize));
    p->nAudioBytes += unit.nSize;
    p->nAudioFrames += 1;
    p->llAudioEnd = unit.llPts + unit.llDuration;
}

// The stream's place in the PMT from its parameters; true when the PMT changes.
bool TakeStream(TransportStreamWriter* p, StreamKind nKind, const MuxStream& stream) {
    TsStream& s = p->aStreams[nKind];
    const uint8_t byType =
        nKind == STREAM_VIDEO ? VideoType(stream.video) : AudioType(stream.audio);
    const bool bChange = s.bPresent != stream.bPresent || s.byStreamType != byType;
    s.bPresent = stream.bPresent;
    s.byStreamId = stream.byStreamId;
    s.byStreamType = byType;
    return bChange;
}

bool CallBegin(void* pContext, const MuxStream aStreams[STREAM_KINDS]) {
    return TransportStreamWriterBegin(static_cast<TransportStreamWriter*>(pContext), aStreams);
}

bool CallParameters(void* pContext, StreamKind nKind, const MuxStream& stream) {
    return TransportStreamWriterParameters(static_cast<TransportStreamWriter*>(pContext), nKind,
                                           stream);
}

bool CallUnit(void* pContext, const AccessUnit& unit, const MuxTiming& timing) {
    return TransportStreamWriterUnit(static_cast<TransportStreamWriter*>(pContext), unit, timing);
}

bool CallEnd(void* pContext) {
    return TransportStreamWriterEnd(static_cast<TransportStreamWriter*>(pContext));
}

}  // namespace

uint32_t TsCrc32(const uint8_t* pby, int nSize) {
    uint32_t uCrc = 0xFFFFFFFFu;
    for (int i = 0; i < nSize; ++i) {
        uCrc ^= static_cast<uint32_t>(pby[i]) << 24;
        for (int nBit = 0; nBit < 8; ++nBit) {
            uCrc = (uCrc & 0x80000000u) != 0 ? (uCrc << 1) ^ 0x04C11DB7u : uCrc << 1;
        }
    }
    return uCrc;
}

int64_t TsTransportRate(int64_t llMuxRate, bool bBothStreams) {
    return llMuxRate * TS_RATE_NUM / TS_RATE_DEN + TS_TABLE_RATE +
           (bBothStreams ? TS_FORCED_PCR_RATE : 0);
}

bool TransportStreamWriterInit(TransportStreamWriter* p, OutputBuffer* pOut, uint8_t* pMemory,
                               int nMemory) {
    std::memset(p, 0, sizeof *p);
    p->pOut = pOut;
    p->pbyAudio = pMemory;
    p->aStreams[STREAM_VIDEO].nPid = TS_VIDEO_PID;
    p->aStreams[STREAM_AUDIO].nPid = TS_AUDIO_PID;
    for (TsStream& s : p->aStreams) {
        s.byCounter = 0x0F;  // so that the first packet counts 0
    }
    p->byPatCounter = 0x0F;
    p->byPmtCounter = 0x0F;
    SetRate(p, TS_FALLBACK_RATE);
    p->bTablesDue = true;
    return pMemory != nullptr && nMemory >= TRANSPORT_STREAM_WRITER_MEMORY;
}

ContainerWriter TransportStreamWriterAsWriter(TransportStreamWriter* p) {
    return ContainerWriter{CallBegin, CallParameters, CallUnit, CallEnd, p};
}

bool TransportStreamWriterBegin(TransportStreamWriter* p, const MuxStream aStreams[STREAM_KINDS]) {
    for (int i = 0; i < STREAM_KINDS; ++i) {
        TakeStream(p, static_cast<StreamKind>(i), aStreams[i]);
    }
    // Without a stream (a recording with no whole unit) the program has no PCR either.
    p->nPcrPid = p->aStreams[STREAM_VIDEO].bPresent   ? TS_VIDEO_PID
                 : p->aStreams[STREAM_AUDIO].bPresent ? TS_AUDIO_PID
                                                      : TS_NO_PCR_PID;
    p->bBegun = true;
    return true;
}

bool TransportStreamWriterParameters(TransportStreamWriter* p, StreamKind nKind,
                                     const MuxStream& stream) {
    if (!p->bBegun || p->bFailed) {
        return false;
    }
    if (nKind == STREAM_AUDIO) {
        FlushAudio(p);  // the frames gathered go under the table they came with
    }
    // The PCR stays where it is: a stream that goes away in the PMT keeps its PID's PCR.
    MuxStream kept = stream;
    kept.bPresent = stream.bPresent || p->aStreams[nKind].nPid == p->nPcrPid;
    if (TakeStream(p, nKind, kept)) {
        p->nPmtVersion = (p->nPmtVersion + 1) & 0x1F;
        p->stats.llTableVersions += 1;
        p->bTablesDue = true;
    }
    return true;
}

bool TransportStreamWriterUnit(TransportStreamWriter* p, const AccessUnit& unit,
                               const MuxTiming& timing) {
    if (!p->bBegun || p->bFailed) {
        return false;
    }
    if (unit.nKind < 0 || unit.nKind >= STREAM_KINDS || !p->aStreams[unit.nKind].bPresent) {
        p->stats.llUnitsIgnored += 1;
        return true;
    }
    p->stats.allUnits[unit.nKind] += 1;
    if (unit.nKind == STREAM_AUDIO) {
        PutAudio(p, unit, timing);
        return !p->bFailed;
    }
    FlushAudio(p);
    TakeTiming(p, timing);
    const bool bRandomAccess = unit.cPictureType == 'I' && unit.bSequenceHeader;
    PutPes(p, STREAM_VIDEO, unit.llPts, unit.llDts, bRandomAccess, unit.pbyData, unit.nSize);
    return !p->bFailed;
}

bool TransportStreamWriterEnd(TransportStreamWriter* p) {
    if (p->bFailed) {
        return false;
    }
    if (!p->bBegun) {
        return !OutputBufferFailed(p->pOut);  // nothing was written: an empty stream
    }
    FlushAudio(p);
    if (p->stats.llPackets == 0) {
        // Nothing came: the tables alone, a stream that readers take as empty.
        PutPat(p);
        PutPmt(p);
    }
    // A last PCR closes the last stretch: every packet lies between two, each timed by a reader
    // as it was sent.
    if (p->bHavePcr && p->nSincePcr > 0 && !p->bFailed) {
        PutPcrOnly(p);
    }
    return !p->bFailed && !OutputBufferFailed(p->pOut);
}
