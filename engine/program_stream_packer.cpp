// The program stream packer: the packs, their clock, and the PES packets of the units.
#include "engine/program_stream_packer.h"

#include <cstring>

#include "engine/mpeg_headers.h"

namespace {

int64_t Max(int64_t a, int64_t b) {
    return a > b ? a : b;
}

// Rounds up to whole MUX_RATE_UNIT steps and caps at MUX_RATE_FIELD_MAX. With the unit of 50
// bytes/s, 10240 bytes/s becomes 205, which reads back as 10250.
int RateField(int64_t llRate) {
    const int64_t llField = (llRate + MUX_RATE_UNIT - 1) / MUX_RATE_UNIT;
    return static_cast<int>(llField < MUX_RATE_FIELD_MAX ? llField : MUX_RATE_FIELD_MAX);
}

// Counts llBytesWritten but leaves nUsed alone; the callers keep the open pack's fill level
// themselves.
void Put(ProgramStreamPacker* p, const uint8_t* pby, int n) {
    OutputBufferWrite(p->pOut, pby, n);
    p->stats.llBytesWritten += n;
}

// A vbv buffer of 229376 bytes gives 229376 + 14336 + 4096 = 247808.
int VideoBoundBytes(const VideoParameters& video) {
    const int nVbv = video.nVbvBufferBytes;
    return nVbv > 0 ? nVbv + nVbv / 16 + 2 * PS_PACK_SIZE : PS_VIDEO_BOUND_DEFAULT;
}

// rate_bound, from the peak the multiplexer foresees and what the streams declare.
int RateBound(const ProgramStreamPacker* p, int64_t llRate) {
    int64_t llDeclared = 0;
    if (p->aStreams[STREAM_VIDEO].bPresent) {
        llDeclared += p->aStreams[STREAM_VIDEO].video.llBitRate / 8;
    }
    if (p->aStreams[STREAM_AUDIO].bPresent) {
        llDeclared += p->aStreams[STREAM_AUDIO].audio.nBitRate / 8;
    }
    return RateField(PS_RATE_BOUND_HEADROOM * Max(llRate, llDeclared));
}

// Returns the bytes written. It reads stats.nRateBound, so OpenPackAt must set that first.
int WriteSystemHeader(ProgramStreamPacker* p, uint8_t* pby) {
    SystemHeaderStream aEntries[STREAM_KINDS];
    int nEntries = 0;
    const MuxStream& video = p->aStreams[STREAM_VIDEO];
    const MuxStream& audio = p->aStreams[STREAM_AUDIO];
    if (video.bPresent) {
        aEntries[nEntries++] = SystemHeaderStream{video.byStreamId, VideoBoundBytes(video.video)};
    }
    if (audio.bPresent) {
        aEntries[nEntries++] = SystemHeaderStream{audio.byStreamId, PS_AUDIO_BOUND_BYTES};
    }
    return MpegSystemHeaderWrite(pby, p->stats.nRateBound, audio.bPresent ? 1 : 0,
                                 video.bPresent ? 1 : 0, aEntries, nEntries);
}

// Expects no open pack, since nUsed is overwritten. The rates are in bytes/s.
void OpenPackAt(ProgramStreamPacker* p, int64_t llScr, int64_t llRate, int64_t llPeak) {
    const bool bFirst = p->stats.llPacks == 0;
    if (bFirst) {
        p->stats.nRateBound = RateBound(p, Max(llRate, llPeak));
    }
    const int64_t llBound = int64_t{p->stats.nRateBound} * MUX_RATE_UNIT;
    if (llRate > llBound) {
        // The held rate is also the one kept in llPackRate, so the clock in ClosePack slows down
        // with the written field.
        llRate = llBound;
        p->stats.llRateHeld += 1;
    }
    p->llPackScr = llScr;
    p->llPackRate = llRate;
    p->stats.llMaxRate = Max(p->stats.llMaxRate, int64_t{RateField(llRate)} * MUX_RATE_UNIT);
    uint8_t
        aby[PACK_HEADER_SIZE + SYSTEM_HEADER_FIXED_SIZE + SYSTEM_HEADER_STREAM_SIZE * STREAM_KINDS];
    int nHeader = MpegPackHeaderWrite(aby, llScr, RateField(llRate));
    if (bFirst) {
        nHeader += WriteSystemHeader(p, aby + nHeader);
    }
    Put(p, aby, nHeader);
    p->nUsed = nHeader;
    p->stats.llPacks += 1;
}

// The open pack is filled out with a padding packet.
void ClosePack(ProgramStreamPacker* p) {
    // Zero when PackerUnit filled the pack exactly; then no padding is written and only the clock
    // moves on.
    const int nRoom = PS_PACK_SIZE - p->nUsed;
    if (nRoom > 0) {
        uint8_t aby[PADDING_MIN_SIZE];
        MpegPaddingHeaderWrite(aby, nRoom);  // nRoom >= PS_MIN_ROOM: see PackerUnit
        Put(p, aby, PADDING_MIN_SIZE);
        Put(p, p->abyFill, nRoom - PADDING_MIN_SIZE);
        p->stats.llPaddingBytes += nRoom;
    }
    p->nUsed = 0;
    p->bClock = true;
    p->llLastScr = p->llPackScr;
    // The time the whole pack takes at its rate, rounded up so that the next SCR is not early:
    // 2048 bytes at 10240 bytes/s are 5400000 ticks, 0.2 s.
    p->llClock = p->llPackScr + (PS_PACK_SIZE * CLOCK_27MHZ + p->llPackRate - 1) / p->llPackRate;
}

// A new pack for bytes due at llArrival, after padding packs across a gap.
void OpenPack(ProgramStreamPacker* p, int64_t llArrival, int64_t llRate, int64_t llPeak) {
    if (!p->bClock) {
        OpenPackAt(p, llArrival, llRate, llPeak);
        return;
    }
    // ClosePack moves llLastScr forward, which ends the loop. With the last SCR at 0 and an
    // arrival at 1.2 s, padding packs go out at 0.5 s and 1.0 s, and the unit's pack opens at 1.2
    // s.
    while (llArrival > p->llLastScr + PS_MAX_SCR_STEP) {
        OpenPackAt(p, Max(p->llClock, p->llLastScr + PS_MAX_SCR_STEP), llRate, llPeak);
        p->stats.llGapPacks += 1;
        ClosePack(p);
    }
    OpenPackAt(p, Max(p->llClock, llArrival), llRate, llPeak);
}

// Writes nothing: the first pack waits for the first unit, whose timing supplies its SCR and
// rates.
bool PackerBegin(void* pContext, const MuxStream aStreams[STREAM_KINDS]) {
    ProgramStreamPacker* p = static_cast<ProgramStreamPacker*>(pContext);
    for (int k = 0; k < STREAM_KINDS; ++k) {
        p->aStreams[k] = aStreams[k];
        p->aStreams[k].video.pbySequence = nullptr;
    }
    return true;
}

// Once the first pack is out, new parameters no longer reach the system header or rate_bound,
// which are written only there.
bool PackerParameters(void* pContext, StreamKind nKind, const MuxStream& stream) {
    ProgramStreamPacker* p = static_cast<ProgramStreamPacker*>(pContext);
    p->aStreams[nKind] = stream;  // the sequence headers travel in the video itself
    p->aStreams[nKind].video.pbySequence = nullptr;
    return true;
}

bool PackerUnit(void* pContext, const AccessUnit& unit, const MuxTiming& timing) {
    ProgramStreamPacker* p = static_cast<ProgramStreamPacker*>(pContext);
    // The floor also keeps llPackRate above zero for the divisions by it.
    const int64_t llRate = Max(timing.llRate, PS_MIN_RATE);
    if (p->nUsed > 0) {
        // The open pack's next byte goes before this unit is due: the link idles, the pack ends.
        const int64_t llNext = p->llPackScr + int64_t{p->nUsed} * CLOCK_27MHZ / p->llPackRate;
        // Half a pack sent at 10240 bytes/s puts llNext 0.1 s after the pack's SCR; a unit due
        // exactly then still joins the pack.
        if (timing.llArrival > llNext) {
            ClosePack(p);
        }
    }
    const bool bDts = unit.llDts != unit.llPts;
    int nFrom = 0;
    bool bFirst = true;
    // The body runs at least once, so an empty unit still gets a PES packet with its timestamps.
    do {
        if (p->nUsed == 0) {
            OpenPack(p, timing.llArrival, llRate, timing.llPeakRate);
        }
        // llPackScr may belong to a pack that earlier units opened. Only the unit's first packet
        // is checked, so a unit counts once.
        if (bFirst && p->llPackScr > unit.llDts * SCR_PER_TICK) {
            p->stats.llLateUnits += 1;
        }
        const int nRoom = PS_PACK_SIZE - p->nUsed;
        const int nHeader = MpegPesHeaderSize(bFirst, bDts, 0);
        const int nPayload =
            unit.nSize - nFrom < nRoom - nHeader ? unit.nSize - nFrom : nRoom - nHeader;
        const int nLeft = nRoom - nHeader - nPayload;
        // A remainder of 1 to 19 bytes becomes stuffing, so a pack is left either full or with at
        // least PS_MIN_ROOM free. ClosePack's padding packet and the next unit's first header both
        // rely on that. With 100 bytes of room, a 19-byte header and 70 bytes of payload, 11 are
        // left and the stuffing takes them.
        const int nStuffing = nLeft > 0 && nLeft < PS_MIN_ROOM ? nLeft : 0;
        uint8_t aby[PES_HEADER_BASE_SIZE + 2 * PES_TIMESTAMP_SIZE + PS_MIN_ROOM];
        const int nWritten = MpegPesHeaderWrite(aby, unit.byStreamId, nPayload, bFirst, bFirst,
                                                unit.llPts, bDts, unit.llDts, nStuffing);
        Put(p, aby, nWritten);
        Put(p, unit.pbyData + nFrom, nPayload);
        p->nUsed += nWritten + nPayload;
        p->stats.llStuffingBytes += nStuffing;
        p->stats.llPes += 1;
        nFrom += nPayload;
        bFirst = false;
        // Closing at once resets nUsed to 0, which makes the next pass, or the next unit, open a
        // new pack.
        if (p->nUsed == PS_PACK_SIZE) {
            ClosePack(p);
        }
    } while (nFrom < unit.nSize);
    p->stats.llUnits += 1;
    p->stats.llPayloadBytes += unit.nSize;
    // Put returns no result, so a failed write is reported here, after the whole unit has been
    // handed over.
    return !OutputBufferFailed(p->pOut);
}

bool PackerEnd(void* pContext) {
    ProgramStreamPacker* p = static_cast<ProgramStreamPacker*>(pContext);
    if (p->nUsed == 0 && p->stats.llPacks == 0) {
        OpenPack(p, 0, PS_MIN_RATE, PS_MIN_RATE);  // a stream with no unit still opens with a pack
    }
    if (p->nUsed > 0) {
        ClosePack(p);
    }
    const uint8_t abyEnd[4] = {0x00, 0x00, 0x01, PROGRAM_END_CODE};
    // The end code follows the last full pack and belongs to none: a stream without units is 2048
    // + 4 = 2052 bytes.
    Put(p, abyEnd, 4);
    return !OutputBufferFailed(p->pOut);
}

}  // namespace

void ProgramStreamPackerInit(ProgramStreamPacker* p, OutputBuffer* pOut) {
    // Zero is the starting state: no open pack, no clock, no packs counted. The clearing must come
    // before abyFill is set, or it would wipe the fill bytes.
    std::memset(p, 0, sizeof(*p));
    std::memset(p->abyFill, 0xFF, sizeof p->abyFill);
    p->pOut = pOut;
}

// The writer holds p itself, so the packer must stay in place for as long as the writer is used.
ContainerWriter ProgramStreamPackerWriter(ProgramStreamPacker* p) {
    return ContainerWriter{&PackerBegin, &PackerParameters, &PackerUnit, &PackerEnd, p};
}
