// The elementary-stream layer's shared parts: the packets' way in, the timestamps waiting for
// their units, the clocks that derive times, and the end of a run. The video and the audio
// parsers are in elementary_video.cpp and elementary_audio.cpp.
#include "engine/elementary_stream.h"

#include <cstring>

#include "engine/elementary_stream_parts.h"

// The division rounds down on the total step count, never per step, so no rounding error builds
// up. With llNum 45045000 and llDen 24000 a period is 1876.875 ticks: 2 steps give 3753, 4 give
// 7507. llDen is 0 after Init, so a rate must be set first.
int64_t EsClockNow(const EsClock& clock) {
    return clock.llBase + clock.llSteps * clock.llNum / clock.llDen;
}

void EsClockSetRate(EsClock* pClock, int64_t llNum, int64_t llDen) {
    if (pClock->llNum == llNum && pClock->llDen == llDen) {
        return;
    }
    // Time already counted at the old rate is folded into the base before the steps are cleared;
    // this drops a fraction of a tick, which the early return above avoids when the rate is
    // unchanged.
    if (pClock->bSet) {
        pClock->llBase = EsClockNow(*pClock);
    }
    pClock->llSteps = 0;
    pClock->llNum = llNum;
    pClock->llDen = llDen;
}

void EsClockReset(EsClock* pClock, int64_t llBase) {
    pClock->bSet = true;
    pClock->llBase = llBase;
    pClock->llSteps = 0;
}

int64_t EsClockAdvance(EsClock* pClock, int64_t llSteps) {
    // Taking the difference of two rounded times makes successive durations add up exactly: in
    // steps of 2 at 1876.875 ticks they are 3753, then 3754.
    const int64_t llFrom = EsClockNow(*pClock);
    pClock->llSteps += llSteps;
    return EsClockNow(*pClock) - llFrom;
}

int64_t EsFallbackTime(const ElementaryStreams* p) {
    return p->line.bStarted ? p->line.llLastOut : 0;
}

bool EsTakeStreamId(ElementaryStreams* p, bool* pbHaveId, uint8_t* pbyId,
                    const PesPacketView& packet) {
    if (!*pbHaveId) {
        *pbHaveId = true;
        *pbyId = packet.byStreamId;
    } else if (packet.byStreamId != *pbyId) {
        // The callers return on false before queueing the packet or putting its timestamps on the
        // line.
        p->stats.llOtherStreamBytes += packet.nPayload;
        return false;
    }
    return true;
}

bool EsQueuePush(EsPacketQueue* pQueue, const EsPacketTimes& times) {
    if (pQueue->nCount == ES_PACKET_QUEUE) {
        return false;
    }
    // The slot wraps round: nFirst 62 with nCount 3 writes slot 1.
    pQueue->aPackets[(pQueue->nFirst + pQueue->nCount) % ES_PACKET_QUEUE] = times;
    ++pQueue->nCount;
    return true;
}

EsPacketTimes* EsQueueFront(EsPacketQueue* pQueue) {
    return pQueue->nCount > 0 ? &pQueue->aPackets[pQueue->nFirst] : nullptr;
}

// The queue must not be empty, or nCount goes negative.
void EsQueuePop(EsPacketQueue* pQueue) {
    pQueue->nFirst = (pQueue->nFirst + 1) % ES_PACKET_QUEUE;
    --pQueue->nCount;
}

// Copies running totals rather than adding, so repeated calls do no harm.
void EsNoteLine(ElementaryStreams* p) {
    p->stats.llRestarts = p->line.llRestarts;
    p->stats.llWraps = p->line.llWraps;
}

namespace {

void EsPacket(void* pContext, const PesPacketView& packet) {
    ElementaryStreamsPacket(static_cast<ElementaryStreams*>(pContext), packet);
}

}  // namespace

bool ElementaryStreamsInit(ElementaryStreams* p, const AccessUnitSink& out, uint8_t* pMemory,
                           int nMemory) {
    if (pMemory == nullptr || nMemory < ELEMENTARY_STREAM_MEMORY) {
        return false;
    }
    std::memset(p, 0, sizeof(*p));
    p->out = out;
    TimeLineInit(&p->line);
    p->video.pbyBuf = pMemory;
    p->video.pbySeq = pMemory + ES_VIDEO_BUFFER;
    p->video.pbySeqPending = p->video.pbySeq + ES_SEQUENCE_MAX;
    // 0 is a valid buffer offset, so the cleared value would mean an open sequence header.
    p->video.nSeqStart = -1;
    p->audio.pbyBuf = p->video.pbySeqPending + ES_SEQUENCE_MAX;
    return true;
}

void ElementaryStreamsPacket(ElementaryStreams* p, const PesPacketView& packet) {
    if (packet.nKind == STREAM_VIDEO) {
        EsVideoPacket(p, packet);
    } else if (packet.nKind == STREAM_AUDIO) {
        EsAudioPacket(p, packet);
    }
    EsNoteLine(p);
}

PesPacketSink ElementaryStreamsSink(ElementaryStreams* p) {
    return PesPacketSink{EsPacket, p};
}

void ElementaryStreamsFinish(ElementaryStreams* p) {
    EsVideoFinish(p);
    EsAudioFinish(p);
    // Finishing the video puts its queued timestamps on the line, which can still change these
    // counts.
    EsNoteLine(p);
}
