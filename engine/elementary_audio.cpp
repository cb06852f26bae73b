// MPEG-1/2 audio (layers I-III, MPEG-2.5 too) cut into frames: a frame is taken when the next
// frame's header follows right at its end and agrees with it, so that a sync pattern inside a
// frame's data is never taken for a frame; the last one at the end when it is whole.
#include <cstring>

#include "engine/elementary_stream_parts.h"
#include "engine/mpeg_es_headers.h"

namespace {

// A frame header as the audio layer takes it. Free format (bitrate_index 0) is not taken: its
// frames have no size of their own to confirm.
bool ParseFrameHeader(const uint8_t* pby, MpegAudioHeader* pH) {
    return MpegAudioHeaderParse(pby, pH) && pH->nFrameBytes > 0;
}

void EmitFrame(ElementaryStreams* p, const MpegAudioHeader& h) {
    EsAudio* a = &p->audio;
    const int64_t llAt = a->llBase + a->nPos;
    bool bRead = false;
    int64_t llPts = 0;
    // The timestamp of a packet goes to the first frame that starts in its payload.
    for (EsPacketTimes* pT = EsQueueFront(&a->queue); pT != nullptr; pT = EsQueueFront(&a->queue)) {
        if (pT->llEnd <= llAt) {
            EsQueuePop(&a->queue);
            continue;
        }
        if (pT->llStart <= llAt && pT->bPts) {
            bRead = true;
            llPts = pT->llPts;
            EsQueuePop(&a->queue);
        }
        break;
    }
    EsClockSetRate(&a->clock, CLOCK_90KHZ, h.nSampleRate);
    if (!a->clock.bSet && !bRead) {
        EsClockReset(&a->clock, EsFallbackTime(p));
    }
    if (bRead && p->stats.llAudioUnits > 0 && llPts <= a->llLastPts) {
        ++p->stats.llTimesReplaced;
        bRead = false;
    }
    if (bRead) {
        EsClockReset(&a->clock, llPts);
    } else {
        llPts = EsClockNow(a->clock);
        ++p->stats.llDerivedTimes;
    }
    const int64_t llDuration = EsClockAdvance(&a->clock, h.nSamples);
    if (!a->bHaveParameters || a->uHeaderKey != h.uKindKey) {
        a->bHaveParameters = true;
        a->uHeaderKey = h.uKindKey;
        const AudioParameters params{h.nVersion,  h.nLayer,   h.nSampleRate,
                                     h.nChannels, h.nBitRate, h.nSamples};
        ++p->stats.llAudioParameters;
        if (p->out.pfnAudioParameters != nullptr) {
            p->out.pfnAudioParameters(p->out.pContext, a->byId, params);
        }
    }
    AccessUnit unit{};
    unit.nKind = STREAM_AUDIO;
    unit.byStreamId = a->byId;
    unit.llPts = llPts;
    unit.llDts = llPts;
    unit.llDuration = llDuration;
    unit.pbyData = a->pbyBuf + a->nPos;
    unit.nSize = h.nFrameBytes;
    unit.bDerivedTimes = !bRead;
    a->llLastPts = llPts;
    ++p->stats.llAudioUnits;
    TimeLineNoteEnd(&p->line, llPts + llDuration);
    p->out.pfnUnit(p->out.pContext, unit);
}

void ScanFrames(ElementaryStreams* p, bool bFinal) {
    EsAudio* a = &p->audio;
    const uint8_t* pby = a->pbyBuf;
    while (a->nPos + MPEG_AUDIO_HEADER_SIZE <= a->nBuf) {
        MpegAudioHeader h;
        if (!ParseFrameHeader(pby + a->nPos, &h)) {
            const void* pNext = std::memchr(pby + a->nPos + 1, 0xFF, a->nBuf - a->nPos - 1);
            const int nNext = pNext != nullptr
                                  ? static_cast<int>(static_cast<const uint8_t*>(pNext) - pby)
                                  : a->nBuf - 3;
            const int nTo = nNext > a->nPos ? nNext : a->nPos + 1;
            p->stats.llAudioBytesSkipped += nTo - a->nPos;
            a->nPos = nTo;
            continue;
        }
        const int nEnd = a->nPos + h.nFrameBytes;
        MpegAudioHeader next;
        if (nEnd + MPEG_AUDIO_HEADER_SIZE <= a->nBuf) {
            if (ParseFrameHeader(pby + nEnd, &next) && next.uKindKey == h.uKindKey) {
                EmitFrame(p, h);
                a->nPos = nEnd;
            } else {
                ++p->stats.llAudioBytesSkipped;  // a false sync, or a frame cut short
                ++a->nPos;
            }
            continue;
        }
        if (bFinal && nEnd <= a->nBuf && a->bHaveParameters && h.uKindKey == a->uHeaderKey) {
            EmitFrame(p, h);  // the last frame: nothing follows to confirm it
            a->nPos = nEnd;
            continue;
        }
        if (!bFinal) {
            return;
        }
        ++p->stats.llAudioBytesSkipped;
        ++a->nPos;
    }
    if (bFinal) {
        p->stats.llAudioBytesSkipped += a->nBuf - a->nPos;
        a->nPos = a->nBuf;
    }
}

// Moves the bytes still needed to the front of the buffer.
void Compact(EsAudio* a) {
    std::memmove(a->pbyBuf, a->pbyBuf + a->nPos, static_cast<size_t>(a->nBuf - a->nPos));
    a->nBuf -= a->nPos;
    a->llBase += a->nPos;
    a->nPos = 0;
}

}  // namespace

void EsAudioPacket(ElementaryStreams* p, const PesPacketView& packet) {
    EsAudio* a = &p->audio;
    if (!EsTakeStreamId(p, &a->bHaveId, &a->byId, packet)) {
        return;
    }
    EsPacketTimes times{};
    if (packet.pHeader->bPts) {
        times.bPts = true;
        times.llPts = TimeLinePut(&p->line, STREAM_AUDIO, packet.pHeader->llPts);
    }
    if (packet.pHeader->bDts) {
        TimeLinePut(&p->line, STREAM_AUDIO, packet.pHeader->llDts);  // audio is shown as decoded
    }
    const uint8_t* pby = packet.pbyPayload;
    int n = packet.nPayload;
    if (a->nBuf + n > ES_AUDIO_BUFFER) {
        Compact(a);
    }
    if (n > ES_AUDIO_BUFFER - a->nBuf) {
        // No frame is this long: what is held and the front of the payload are no frames.
        const int nDrop = n - (ES_AUDIO_BUFFER - a->nBuf);
        const int nFromBuffer = nDrop < a->nBuf ? nDrop : a->nBuf;
        a->nPos = nFromBuffer;
        p->stats.llAudioBytesSkipped += nFromBuffer;
        Compact(a);
        const int nFromPayload = n - (ES_AUDIO_BUFFER - a->nBuf);
        if (nFromPayload > 0) {
            p->stats.llAudioBytesSkipped += nFromPayload;
            a->llBase += nFromPayload;  // those bytes stay counted in the stream's positions
            pby += nFromPayload;
            n -= nFromPayload;
        }
    }
    times.llStart = a->llBase + a->nBuf;
    std::memcpy(a->pbyBuf + a->nBuf, pby, static_cast<size_t>(n));
    a->nBuf += n;
    times.llEnd = a->llBase + a->nBuf;
    if (!EsQueuePush(&a->queue, times)) {
        EsQueuePop(&a->queue);
        EsQueuePush(&a->queue, times);
    }
    ScanFrames(p, false);
}

void EsAudioFinish(ElementaryStreams* p) {
    ScanFrames(p, true);
    p->audio.queue.nCount = 0;
}
