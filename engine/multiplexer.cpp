// The multiplexer's look-ahead queue, its decode-time order, the clean start and the clock.
#include "engine/multiplexer.h"

#include <cstdint>
#include <cstring>

namespace {

int64_t Max(int64_t a, int64_t b) {
    return a > b ? a : b;
}

int64_t Min(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// A unit's bytes as the writer's clock counts them.
int64_t Carried(int nSize) {
    return int64_t{nSize} + (nSize >> MUX_OVERHEAD_SHIFT) + MUX_UNIT_OVERHEAD;
}

void Fail(Multiplexer* p) {
    p->stats.bFailed = true;
}

// The stream's parameters into *pStream, the sequence bytes into pbySequence.
void SetVideo(Multiplexer* p, MuxStream* pStream, uint8_t byStreamId, const VideoParameters& video,
              uint8_t* pbySequence) {
    pStream->byStreamId = byStreamId;
    pStream->video = video;
    if (video.pbySequence != nullptr && video.nSequence > 0 &&
        video.nSequence <= MUX_SEQUENCE_MAX) {
        std::memcpy(pbySequence, video.pbySequence, static_cast<size_t>(video.nSequence));
        pStream->video.pbySequence = pbySequence;
    } else {
        p->stats.llSequenceTooLong += video.nSequence > MUX_SEQUENCE_MAX;
        pStream->video.pbySequence = nullptr;
        pStream->video.nSequence = 0;
    }
}

void Announce(Multiplexer* p, StreamKind nKind) {
    if (p->writer.pfnParameters != nullptr &&
        !p->writer.pfnParameters(p->writer.pContext, nKind, p->aStreams[nKind])) {
        Fail(p);
    }
}

// The parameters become the stream's (its sequence header kept in the stream's own copy), and
// go on to the writer once the stream is announced.
void Adopt(Multiplexer* p, StreamKind nKind, const MuxStream& from) {
    MuxStream& s = p->aStreams[nKind];
    s.byStreamId = from.byStreamId;
    s.audio = from.audio;
    if (nKind == STREAM_VIDEO) {
        SetVideo(p, &s, from.byStreamId, from.video, p->apbySequence[0]);
    }
    if (p->abAnnounced[nKind] && !p->stats.bFailed) {
        Announce(p, nKind);
    }
}

// The pending parameters become the stream's.
void ApplyPending(Multiplexer* p, StreamKind nKind) {
    p->abPending[nKind] = false;
    p->abPendingFlagged[nKind] = false;
    Adopt(p, nKind, p->aPending[nKind]);
}

void Begin(Multiplexer* p) {
    p->stats.bBegun = true;
    for (int k = 0; k < STREAM_KINDS; ++k) {
        p->aStreams[k].bPresent = p->abUnits[k];
        p->abAnnounced[k] = p->abUnits[k];
    }
    if (!p->writer.pfnBegin(p->writer.pContext, p->aStreams)) {
        Fail(p);
    }
}

// The decoder's buffer model: units decoded by llTime leave it.
void DecodeUntil(Multiplexer* p, int64_t llTime) {
    while (p->nDecodeCount > 0 && p->allDecodeDts[p->nDecodeFirst] <= llTime) {
        p->llDecodeBytes -= p->anDecodeSize[p->nDecodeFirst];
        p->nDecodeFirst = (p->nDecodeFirst + 1) % MUX_DECODER_ENTRIES;
        p->nDecodeCount -= 1;
    }
}

void DecodeOldest(Multiplexer* p, int64_t* pllTime) {
    *pllTime = Max(*pllTime, p->allDecodeDts[p->nDecodeFirst]);
    DecodeUntil(p, p->allDecodeDts[p->nDecodeFirst]);
}

void DecoderTake(Multiplexer* p, int64_t llDts27, int nSize) {
    if (p->nDecodeCount == MUX_DECODER_ENTRIES) {
        DecodeUntil(p, p->allDecodeDts[p->nDecodeFirst]);
    }
    const int i = (p->nDecodeFirst + p->nDecodeCount) % MUX_DECODER_ENTRIES;
    p->allDecodeDts[i] = llDts27;
    p->anDecodeSize[i] = nSize;
    p->nDecodeCount += 1;
    p->llDecodeBytes += nSize;
}

// The queued entry with the lowest DTS among two lists' fronts (video first on a tie), or -1.
int Earlier(const MuxQueued* pEntries, int iVideo, int iAudio) {
    if (iVideo < 0) {
        return iAudio;
    }
    if (iAudio < 0) {
        return iVideo;
    }
    return pEntries[iAudio].unit.llDts < pEntries[iVideo].unit.llDts ? iAudio : iVideo;
}

int Earlier(const Multiplexer* p) {
    return Earlier(p->pEntries, p->anFirst[STREAM_VIDEO], p->anFirst[STREAM_AUDIO]);
}

// The rate that gets unit u and the queued units from the lists' fronts iVideo and iAudio on, in
// decode order, each in by its deadline when u's first byte goes at llStart; llFloor when that is
// more. Each unit's need is ceil(bytes / window) at 27 MHz: it is worked out only where it is above
// the highest so far (bytes > highest * window), the one division per unit that would be taken
// otherwise. The product is not formed where it would overflow: there the need is below.
int64_t NeededRate(const MuxQueued* pEntries, int iVideo, int iAudio, const AccessUnit& u,
                   int64_t llStart, int64_t llFloor) {
    int64_t llBytes = 0;
    int64_t llNeed = llFloor > 0 ? llFloor : 0;
    int64_t llWindowMax = llNeed > 0 ? INT64_MAX / llNeed : INT64_MAX;
    const AccessUnit* pU = &u;
    while (pU != nullptr) {
        llBytes += Carried(pU->nSize);
        const int64_t llWindow =
            Max(pU->llDts * SCR_PER_TICK - MUX_DEADLINE_SLACK - llStart, MUX_MIN_WINDOW);
        const int64_t llTicks = llBytes * CLOCK_27MHZ;
        if (llWindow <= llWindowMax && llTicks > llNeed * llWindow) {
            llNeed = (llTicks + llWindow - 1) / llWindow;
            llWindowMax = INT64_MAX / llNeed;
        }
        const int i = Earlier(pEntries, iVideo, iAudio);
        if (i < 0) {
            break;
        }
        (i == iVideo ? iVideo : iAudio) = pEntries[i].nNext;
        pU = &pEntries[i].unit;
    }
    return llNeed;
}

// The rate any run of u and the queued units after it needs, each run's first byte arriving no
// earlier than MUX_PRELOAD before its DTS: what the whole look-ahead shows.
int64_t LookAheadPeak(const Multiplexer* p, const AccessUnit& u) {
    int iVideo = p->anFirst[STREAM_VIDEO];
    int iAudio = p->anFirst[STREAM_AUDIO];
    int64_t llPeak =
        NeededRate(p->pEntries, iVideo, iAudio, u, u.llDts * SCR_PER_TICK - MUX_PRELOAD, 0);
    for (int i = Earlier(p->pEntries, iVideo, iAudio); i >= 0;
         i = Earlier(p->pEntries, iVideo, iAudio)) {
        (i == iVideo ? iVideo : iAudio) = p->pEntries[i].nNext;
        const AccessUnit& first = p->pEntries[i].unit;
        llPeak = NeededRate(p->pEntries, iVideo, iAudio, first,
                            first.llDts * SCR_PER_TICK - MUX_PRELOAD, llPeak);
    }
    return llPeak;
}

// When the unit's first byte arrives, and the rate from there.
MuxTiming Schedule(Multiplexer* p, const AccessUnit& u) {
    const int64_t llDts27 = u.llDts * SCR_PER_TICK;
    int64_t llStart = llDts27 - MUX_PRELOAD;  // below 0 on a line that begins near 0: it wraps
    if (p->bClock) {
        llStart = Max(llStart, p->llLink);
    }
    const int nVbv = p->aStreams[STREAM_VIDEO].video.nVbvBufferBytes;
    if (u.nKind == STREAM_VIDEO && nVbv > 0) {
        DecodeUntil(p, llStart);
        while (p->nDecodeCount > 0 && p->llDecodeBytes + u.nSize > nVbv) {
            DecodeOldest(p, &llStart);
        }
    }
    llStart = Min(llStart, llDts27);
    if (p->bClock) {
        llStart = Max(llStart, p->llLastArrival);
    }
    // Below the peak so far, a need changes neither the peak nor the rate (which is at least the
    // peak and its margin, or the limit): the peak is the floor.
    const int64_t llNeed = NeededRate(p->pEntries, p->anFirst[STREAM_VIDEO],
                                      p->anFirst[STREAM_AUDIO], u, llStart, p->stats.llPeakRate);
    if (!p->bClock) {
        const int64_t llAhead = LookAheadPeak(p, u);
        p->llPeakAhead = Min(llAhead + (llAhead >> MUX_RATE_MARGIN_SHIFT), MUX_RATE_LIMIT);
    }
    p->stats.llPeakRate = Max(p->stats.llPeakRate, llNeed);
    p->llRate = Min(Max(p->llRate, llNeed + (llNeed >> MUX_RATE_MARGIN_SHIFT)), MUX_RATE_LIMIT);
    p->stats.llRate = p->llRate;
    p->llLink = llStart + (Carried(u.nSize) * CLOCK_27MHZ + p->llRate - 1) / p->llRate;
    p->stats.llLate += p->llLink > llDts27;
    p->stats.llOutOfOrder += p->bClock && u.llDts < p->llLastDts;
    p->llLastArrival = llStart;
    p->llLastDts = Max(p->bClock ? p->llLastDts : u.llDts, u.llDts);
    p->bClock = true;
    if (u.nKind == STREAM_VIDEO) {
        DecoderTake(p, llDts27, u.nSize);
    }
    return MuxTiming{llStart, p->llRate, Max(p->llRate, p->llPeakAhead)};
}

void Shift(AccessUnit* pUnit, int64_t llShift) {
    pUnit->llPts += llShift;
    pUnit->llDts += llShift;
}

// At the first unit scheduled: the move that has it arrive no earlier than the clock's 0, applied
// to it, to what is queued and to what the queue knows of the times; later units are moved as
// they come in.
void FixShift(Multiplexer* p, AccessUnit* pUnit) {
    p->bShiftKnown = true;
    const int64_t llEarliest = (MUX_PRELOAD + SCR_PER_TICK - 1) / SCR_PER_TICK;
    p->llShift = pUnit->llDts < llEarliest ? llEarliest - pUnit->llDts : 0;
    p->stats.llTimeShift = p->llShift;
    if (p->llShift == 0) {
        return;
    }
    Shift(pUnit, p->llShift);
    for (int k = 0; k < p->nCount; ++k) {
        MuxQueued& e = p->pEntries[(p->nTail + k) % MUX_QUEUE_ENTRIES];
        if (!e.bDone) {
            Shift(&e.unit, p->llShift);
        }
    }
    p->llMaxDts += p->llShift;
    p->llFirstVideoPts += p->llShift;
}

// Hands one unit on: the writer begun, the stream announced, the clean start, the clock.
void Emit(Multiplexer* p, const AccessUnit& queued, bool bParameters) {
    AccessUnit u = queued;
    const StreamKind nKind = u.nKind;
    if (!p->stats.bBegun) {
        Begin(p);
    }
    if (!p->stats.bFailed && !p->abAnnounced[nKind]) {
        p->abAnnounced[nKind] = true;
        p->aStreams[nKind].bPresent = true;
        Announce(p, nKind);
    }
    if (!p->stats.bFailed && bParameters) {
        ApplyPending(p, nKind);
    }
    if (p->stats.bFailed) {
        return;
    }
    if (nKind == STREAM_AUDIO && !p->bAudioStarted) {
        if (!p->bKeepAll && p->bVideoPts && u.llPts < p->llFirstVideoPts) {
            p->stats.llAudioBeforeStart += 1;
            p->stats.llAudioBytesBeforeStart += u.nSize;
            return;
        }
        p->bAudioStarted = true;
    }
    if (!p->bShiftKnown) {
        FixShift(p, &u);
    }
    const MuxTiming timing = Schedule(p, u);
    if (!p->writer.pfnUnit(p->writer.pContext, u, timing)) {
        Fail(p);
        return;
    }
    p->stats.allUnitsOut[nKind] += 1;
    p->stats.allBytesOut[nKind] += u.nSize;
}

int Queued(const Multiplexer* p) {
    return p->anQueued[STREAM_VIDEO] + p->anQueued[STREAM_AUDIO];
}

// Frees the done entries at the tail whose bytes nothing refers to any more.
void FreeDone(Multiplexer* p) {
    while (p->nCount > 0 && p->pEntries[p->nTail].bDone &&
           p->pEntries[p->nTail].llMark <= p->llReleased) {
        p->nTail = (p->nTail + 1) % MUX_QUEUE_ENTRIES;
        p->nCount -= 1;
    }
}

// Hands on the queued unit of the lowest DTS and frees what room it can.
void EmitHead(Multiplexer* p) {
    const int i = Earlier(p);
    MuxQueued& e = p->pEntries[i];
    const StreamKind nKind = e.unit.nKind;
    p->anFirst[nKind] = e.nNext;
    if (e.nNext < 0) {
        p->anLast[nKind] = -1;
    }
    p->anQueued[nKind] -= 1;
    Emit(p, e.unit, e.bParameters);
    e.bDone = true;
    e.llMark = p->keeper.pfnMark != nullptr ? p->keeper.pfnMark(p->keeper.pContext) : 0;
    FreeDone(p);
}

// Releases the mark of the oldest entry when it is done and its bytes still kept; true when
// room was freed.
bool ReleaseTail(Multiplexer* p) {
    if (p->nCount == 0 || !p->pEntries[p->nTail].bDone) {
        return false;
    }
    const int64_t llMark = p->pEntries[p->nTail].llMark;
    if (llMark > p->llReleased) {
        p->keeper.pfnRelease(p->keeper.pContext, llMark);
        p->llReleased = llMark;
    }
    const int nCount = p->nCount;
    FreeDone(p);
    return p->nCount < nCount;
}

// Where nSize bytes go in the queue's ring, or -1 when they do not fit now.
int FindRoom(Multiplexer* p, int nSize) {
    if (p->nCount == MUX_QUEUE_ENTRIES) {
        return -1;
    }
    if (p->nCount == 0) {
        p->nByteHead = 0;
        return nSize <= MUX_QUEUE_BYTES ? 0 : -1;
    }
    const int nTailOffset = p->pEntries[p->nTail].nOffset;
    if (p->nByteHead > nTailOffset) {
        if (MUX_QUEUE_BYTES - p->nByteHead >= nSize) {
            return p->nByteHead;
        }
        return nTailOffset > nSize ? 0 : -1;
    }
    return nTailOffset - p->nByteHead > nSize ? p->nByteHead : -1;
}

void SetParameters(Multiplexer* p, StreamKind nKind, const MuxStream& stream) {
    p->abSeen[nKind] = true;
    if (p->abPending[nKind] && p->abPendingFlagged[nKind]) {
        // One change at a time waits: the one before takes effect first.
        while (!p->stats.bFailed && p->abPending[nKind]) {
            EmitHead(p);
        }
    }
    if (p->anQueued[nKind] == 0 && !p->abPending[nKind]) {
        Adopt(p, nKind, stream);
        return;
    }
    p->aPending[nKind] = stream;
    if (nKind == STREAM_VIDEO) {
        SetVideo(p, &p->aPending[nKind], stream.byStreamId, stream.video, p->apbySequence[1]);
    }
    p->abPending[nKind] = true;
    p->abPendingFlagged[nKind] = false;
}

void SinkVideoParameters(void* pContext, uint8_t byStreamId, const VideoParameters& video) {
    MultiplexerVideoParameters(static_cast<Multiplexer*>(pContext), byStreamId, video);
}

void SinkAudioParameters(void* pContext, uint8_t byStreamId, const AudioParameters& audio) {
    MultiplexerAudioParameters(static_cast<Multiplexer*>(pContext), byStreamId, audio);
}

void SinkUnit(void* pContext, const AccessUnit& unit) {
    MultiplexerUnit(static_cast<Multiplexer*>(pContext), unit);
}

}  // namespace

bool MultiplexerInit(Multiplexer* p, const ContainerWriter& writer, uint8_t* pMemory, int nMemory,
                     const MuxOptions* pOptions) {
    std::memset(p, 0, sizeof(*p));
    if (pMemory == nullptr || nMemory < MULTIPLEXER_MEMORY) {
        return false;
    }
    p->writer = writer;
    p->bKeepAll = pOptions != nullptr && pOptions->bKeepAll;
    p->pEntries = reinterpret_cast<MuxQueued*>(pMemory);
    p->pbyBytes = pMemory + MUX_QUEUE_ENTRIES * static_cast<int>(sizeof(MuxQueued));
    p->apbySequence[0] = p->pbyBytes + MUX_QUEUE_BYTES;
    p->apbySequence[1] = p->apbySequence[0] + MUX_SEQUENCE_MAX;
    for (int k = 0; k < STREAM_KINDS; ++k) {
        p->anFirst[k] = -1;
        p->anLast[k] = -1;
    }
    p->aStreams[STREAM_VIDEO].byStreamId = 0xE0;
    p->aStreams[STREAM_AUDIO].byStreamId = 0xC0;
    return true;
}

void MultiplexerKeepBytes(Multiplexer* p, const MuxByteKeeper& keeper) {
    p->keeper = keeper;
}

const uint8_t* MultiplexerQueueBytes(const Multiplexer* p) {
    return p->pbyBytes;
}

void MultiplexerVideoParameters(Multiplexer* p, uint8_t byStreamId, const VideoParameters& video) {
    MuxStream s{};
    s.byStreamId = byStreamId;
    s.video = video;
    SetParameters(p, STREAM_VIDEO, s);
}

void MultiplexerAudioParameters(Multiplexer* p, uint8_t byStreamId, const AudioParameters& audio) {
    MuxStream s{};
    s.byStreamId = byStreamId;
    s.audio = audio;
    SetParameters(p, STREAM_AUDIO, s);
}

void MultiplexerUnit(Multiplexer* p, const AccessUnit& in) {
    if (p->stats.bFailed || in.nKind < 0 || in.nKind >= STREAM_KINDS || in.nSize < 0) {
        return;
    }
    AccessUnit unit = in;
    if (p->bShiftKnown) {
        Shift(&unit, p->llShift);
    }
    const StreamKind nKind = unit.nKind;
    p->stats.allUnitsIn[nKind] += 1;
    if (!p->abUnits[nKind]) {
        if (!p->abSeen[nKind]) {
            p->aStreams[nKind].byStreamId = unit.byStreamId;  // no parameters came: the unit's id
        }
        p->abUnits[nKind] = true;
        p->abSeen[nKind] = true;
    }
    if (nKind == STREAM_VIDEO && !p->bVideoPts) {
        p->bVideoPts = true;
        p->llFirstVideoPts = unit.llPts;
    }
    if (unit.nSize >= MUX_QUEUE_BYTES) {
        // Larger than the whole queue: everything before it goes out, then it, from where it is.
        while (!p->stats.bFailed && Queued(p) > 0) {
            EmitHead(p);
        }
        p->stats.llEarlyOut += 1;
        Emit(p, unit, p->abPending[nKind]);
        return;
    }
    int nOffset = FindRoom(p, unit.nSize);
    while (nOffset < 0 && !p->stats.bFailed) {
        // Units handed on whose bytes are still kept for their writes are freed first.
        if (!ReleaseTail(p)) {
            p->stats.llEarlyOut += 1;
            EmitHead(p);
        }
        nOffset = FindRoom(p, unit.nSize);
    }
    if (p->stats.bFailed) {
        return;
    }
    const int i = (p->nTail + p->nCount) % MUX_QUEUE_ENTRIES;
    p->nCount += 1;
    MuxQueued& e = p->pEntries[i];
    e.unit = unit;
    e.nOffset = nOffset;
    e.nNext = -1;
    e.bDone = false;
    e.llMark = 0;
    e.bParameters = p->abPending[nKind] && !p->abPendingFlagged[nKind];
    p->abPendingFlagged[nKind] = p->abPendingFlagged[nKind] || e.bParameters;
    if (unit.nSize > 0) {
        std::memcpy(p->pbyBytes + nOffset, unit.pbyData, static_cast<size_t>(unit.nSize));
    }
    e.unit.pbyData = p->pbyBytes + nOffset;
    p->nByteHead = nOffset + unit.nSize;
    if (p->anLast[nKind] >= 0) {
        p->pEntries[p->anLast[nKind]].nNext = i;
    } else {
        p->anFirst[nKind] = i;
    }
    p->anLast[nKind] = i;
    p->anQueued[nKind] += 1;
    p->llMaxDts = p->bAnyIn ? Max(p->llMaxDts, unit.llDts) : unit.llDts;
    p->bAnyIn = true;
    while (!p->stats.bFailed && Queued(p) > 0) {
        const int iHead = Earlier(p);
        if (p->llMaxDts - p->pEntries[iHead].unit.llDts < MUX_LOOK_AHEAD) {
            break;
        }
        EmitHead(p);
    }
}

AccessUnitSink MultiplexerSink(Multiplexer* p) {
    return AccessUnitSink{&SinkVideoParameters, &SinkAudioParameters, &SinkUnit, p};
}

bool MultiplexerFinish(Multiplexer* p) {
    while (!p->stats.bFailed && Queued(p) > 0) {
        EmitHead(p);
    }
    // A recording without a single unit begins nothing: the writer ends an empty output, and the
    // caller says that nothing was found.
    if (!p->stats.bFailed && !p->writer.pfnEnd(p->writer.pContext)) {
        Fail(p);
    }
    return !p->stats.bFailed;
}
