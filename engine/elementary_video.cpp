// MPEG-1/2 video cut into coded pictures: the sequence header (and its extension), the GOP
// header, the picture header and the picture coding extension are read; a unit runs from the
// sequence, GOP or picture header before a picture to the next such header, and the two field
// pictures of one frame make one unit. Pictures wait until the next I- or P-picture: only then
// is known how long the reordering holds an I- or P-picture back, for the times derived.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/elementary_stream_parts.h"
#include "engine/mpeg_es_headers.h"

namespace {

constexpr int EXTENSION_PICTURE_CODING = 8;
// The bytes after a start code that must be there before its header is read: two more than any
// header here reads, the sequence header's MPEG_SEQUENCE_HEADER_SIZE (the sequence extension
// reads MPEG_SEQUENCE_EXTENSION_SIZE, the picture coding extension four).
constexpr int HEADER_BYTES = 10;
constexpr int FRAME_STRUCTURE = 3;

char PictureType(int nCode) {
    static const char TYPES[8] = {'?', 'I', 'P', 'B', 'D', '?', '?', '?'};
    return TYPES[nCode & 7];
}

// Puts the timestamps of the packet at the front of the queue on the line (in the recording's
// order of packets) and takes it off; into *pPicture when it is the one they belong to.
void PutFrontTimes(ElementaryStreams* p, EsPicture* pPicture) {
    EsPacketTimes* pT = EsQueueFront(&p->video.queue);
    int64_t llPts = TIMESTAMP_NONE;
    int64_t llDts = TIMESTAMP_NONE;
    // The DTS first: a restart that comes with this packet places the new take by its earliest
    // time, the decoding of its first picture.
    if (pT->bDts) {
        llDts = TimeLinePut(&p->line, STREAM_VIDEO, pT->llDts);
    }
    if (pT->bPts) {
        llPts = TimeLinePut(&p->line, STREAM_VIDEO, pT->llPts);
    }
    if (pPicture != nullptr) {
        pPicture->bPts = pT->bPts;
        pPicture->llPts = llPts;
        pPicture->bDts = pT->bDts;
        pPicture->llDts = llDts;
    }
    EsQueuePop(&p->video.queue);
}

// The packets that ended before llAt: no unit starts in them any more.
void PutTimesBefore(ElementaryStreams* p, int64_t llAt) {
    for (EsPacketTimes* pT = EsQueueFront(&p->video.queue); pT != nullptr && pT->llEnd <= llAt;
         pT = EsQueueFront(&p->video.queue)) {
        PutFrontTimes(p, nullptr);
    }
}

// The timestamps of the packet in whose payload the unit at llAt starts, when it is the first
// unit starting there.
void TakeTimes(ElementaryStreams* p, int64_t llAt, EsPicture* pPicture) {
    PutTimesBefore(p, llAt);
    const EsPacketTimes* pT = EsQueueFront(&p->video.queue);
    if (pT != nullptr && pT->llStart <= llAt) {
        PutFrontTimes(p, pPicture);
    }
}

void HandParameters(ElementaryStreams* p) {
    EsVideo* v = &p->video;
    std::memcpy(v->pbySeq, v->pbySeqPending, static_cast<size_t>(v->nSeqPending));
    v->nSeq = v->nSeqPending;
    VideoParameters params = v->seq.video;
    params.pbySequence = v->pbySeq;
    params.nSequence = v->nSeq;
    ++p->stats.llVideoParameters;
    if (p->out.pfnVideoParameters != nullptr) {
        p->out.pfnVideoParameters(p->out.pContext, v->byId, params);
    }
}

// The waiting pictures get their times and go on: the first one an I- or P-picture (shown after
// the B-pictures behind it when the stream has them), the rest B-pictures, shown as decoded.
void HandOnGroup(ElementaryStreams* p) {
    EsVideo* v = &p->video;
    int nReorderFields = 0;
    if (v->bReorder) {
        for (int k = 0; k < v->nGroup; ++k) {
            nReorderFields += v->aGroup[k].nFields;
        }
    }
    for (int k = 0; k < v->nGroup; ++k) {
        const EsPicture& pic = v->aGroup[k];
        const bool bAnchor = k == 0 && pic.cType != 'B';
        if (!v->clock.bSet && !pic.bDts && !pic.bPts) {
            EsClockReset(&v->clock, EsFallbackTime(p));
        }
        const int64_t llReorder =
            bAnchor && v->clock.llDen != 0 ? nReorderFields * v->clock.llNum / v->clock.llDen : 0;
        bool bDerived = false;
        int64_t llDts;
        if (pic.bDts) {
            llDts = pic.llDts;
        } else if (pic.bPts) {
            llDts = pic.llPts - llReorder;
            bDerived = llReorder != 0;
        } else {
            llDts = EsClockNow(v->clock);
            bDerived = true;
        }
        if (p->stats.llVideoUnits > 0 && llDts <= v->llLastDts) {
            // A read time that goes back: the stream goes on as decoded instead.
            ++p->stats.llTimesReplaced;
            llDts = EsClockNow(v->clock);
            bDerived = true;
        }
        int64_t llPts;
        if (pic.bPts) {
            llPts = pic.llPts < llDts ? llDts : pic.llPts;
        } else {
            llPts = llDts + llReorder;
            bDerived = true;
        }
        EsClockReset(&v->clock, llDts);
        const int64_t llDuration = EsClockAdvance(&v->clock, pic.nFields);
        v->llLastDts = llDts;
        if (pic.bNewParameters) {
            HandParameters(p);
        }
        AccessUnit unit{};
        unit.nKind = STREAM_VIDEO;
        unit.byStreamId = v->byId;
        unit.llPts = llPts;
        unit.llDts = llDts;
        unit.llDuration = llDuration;
        unit.pbyData = v->pbyBuf + pic.nOffset;
        unit.nSize = pic.nSize;
        unit.cPictureType = pic.cType;
        unit.bSequenceHeader = pic.bSequenceHeader;
        unit.bGopHeader = pic.bGopHeader;
        unit.nTemporalReference = pic.nTemporalReference;
        unit.bDerivedTimes = bDerived;
        ++p->stats.llVideoUnits;
        p->stats.llDerivedTimes += bDerived ? 1 : 0;
        TimeLineNoteEnd(&p->line, llPts + llDuration);
        p->out.pfnUnit(p->out.pContext, unit);
    }
    v->nGroup = 0;
}

// The picture being gathered ends at nEnd.
void FinishPicture(ElementaryStreams* p, int nEnd) {
    EsVideo* v = &p->video;
    EsPicture* pCur = &v->cur;
    pCur->nSize = nEnd - pCur->nOffset;
    v->bInUnit = false;
    v->bHavePicture = false;
    v->nJunkFrom = nEnd;
    if (!v->bStarted) {
        if (!(pCur->bSequenceHeader && pCur->cType == 'I')) {
            p->stats.llVideoBytesSkipped += pCur->nSize;
            return;
        }
        v->bStarted = true;
    }
    if (v->nGroup == ES_VIDEO_GROUP_MAX) {
        HandOnGroup(p);
    }
    v->aGroup[v->nGroup++] = *pCur;
}

void StartUnit(ElementaryStreams* p, int i, bool bAnchor, int nTemporalReference) {
    EsVideo* v = &p->video;
    if (v->bInUnit) {
        FinishPicture(p, i);
    } else {
        p->stats.llVideoBytesSkipped += i - v->nJunkFrom;
    }
    if (bAnchor && v->nGroup > 0) {
        // The next picture shown after this I- or P-picture is missing in decode order: the
        // B-pictures that fill the gap come after the next anchor.
        const EsPicture& first = v->aGroup[0];
        if (nTemporalReference >= 0 && first.cType != 'B' &&
            nTemporalReference > first.nTemporalReference + 1) {
            v->bReorder = true;
        }
        HandOnGroup(p);
    }
    v->nJunkFrom = i;
    std::memset(&v->cur, 0, sizeof(v->cur));
    v->cur.nOffset = i;
    v->cur.nStructure = FRAME_STRUCTURE;
    v->cur.nFields = 2;
    v->cur.cType = '?';
    v->bInUnit = true;
    v->bHavePicture = false;
    TakeTimes(p, v->llBase + i, &v->cur);
}

// The sequence header's bytes (with its extensions) end at nEnd.
void CloseSequence(ElementaryStreams* p, int nEnd) {
    EsVideo* v = &p->video;
    int nSize = nEnd - v->nSeqStart;
    if (nSize > ES_SEQUENCE_MAX) {
        nSize = ES_SEQUENCE_MAX;
    }
    const uint8_t* pby = v->pbyBuf + v->nSeqStart;
    v->nSeqStart = -1;
    // One field period: 1/2 frame.
    EsClockSetRate(&v->clock, 45000 * int64_t{v->seq.video.nFrameRateDen},
                   v->seq.video.nFrameRateNum);
    if (nSize == v->nSeq && std::memcmp(pby, v->pbySeq, static_cast<size_t>(nSize)) == 0) {
        return;
    }
    std::memcpy(v->pbySeqPending, pby, static_cast<size_t>(nSize));
    v->nSeqPending = nSize;
    v->cur.bNewParameters = true;
}

void ReadSequenceHeader(EsVideo* v, const uint8_t* pby) {
    // pby: the bytes after the start code. Read leniently: a header that could not be real still
    // opens a unit, and a reserved frame rate is taken as 25 frames/s.
    MpegSequenceHeaderRead(pby, &v->seq);
    if (v->seq.video.nFrameRateNum == 0) {
        v->seq.video.nFrameRateNum = 25;
        v->seq.video.nFrameRateDen = 1;
    }
}

void ReadPictureCodingExtension(EsVideo* v, const uint8_t* pby) {
    // 0: identifier (4), f_code[0][0]; 1: f_code[0][1], f_code[1][0]; 2: f_code[1][1],
    // intra_dc_precision (2), picture_structure (2); 3: top_field_first,
    // frame_pred_frame_dct, concealment_motion_vectors, q_scale_type, intra_vlc_format,
    // alternate_scan, repeat_first_field, chroma_420_type; 4: progressive_frame ...
    EsPicture* pCur = &v->cur;
    if (pCur->nFieldPictures == 2) {
        return;  // the second field's: the unit is the pair
    }
    const int nStructure = pby[2] & 3;
    const bool bTopFirst = (pby[3] & 0x80) != 0;
    const bool bRepeat = (pby[3] & 0x02) != 0;
    pCur->nStructure = nStructure;
    if (nStructure != FRAME_STRUCTURE) {
        pCur->nFieldPictures = 1;
        pCur->nFields = 1;
    } else if (!bRepeat) {
        pCur->nFields = 2;
    } else if (v->seq.video.bProgressive) {
        pCur->nFields = bTopFirst ? 6 : 4;  // the frame shown three or two times
    } else {
        pCur->nFields = 3;
    }
}

void HandleStartCode(ElementaryStreams* p, int i, bool bWhole) {
    EsVideo* v = &p->video;
    const uint8_t* pby = v->pbyBuf + i + 4;
    const uint8_t byCode = v->pbyBuf[i + 3];
    if (byCode == MPEG_SEQUENCE_HEADER_CODE || byCode == MPEG_GOP_START_CODE) {
        if (!v->bInUnit || v->bHavePicture) {
            StartUnit(p, i, true, -1);
        }
        if (byCode == MPEG_SEQUENCE_HEADER_CODE) {
            v->cur.bSequenceHeader = true;
            if (bWhole) {
                ReadSequenceHeader(v, pby);
                v->nSeqStart = i;
            }
        } else {
            v->cur.bGopHeader = true;
            if (v->nSeqStart >= 0) {
                CloseSequence(p, i);
            }
        }
    } else if (byCode == MPEG_PICTURE_START_CODE) {
        const int nTemporalReference = pby[0] << 2 | pby[1] >> 6;
        const char cType = PictureType(pby[1] >> 3);
        if (v->bInUnit && v->bHavePicture && v->cur.nStructure != FRAME_STRUCTURE &&
            v->cur.nFieldPictures == 1) {
            v->cur.nFieldPictures = 2;  // the second field of the frame
            v->cur.nFields = 2;
            return;
        }
        if (!v->bInUnit || v->bHavePicture) {
            StartUnit(p, i, cType != 'B', nTemporalReference);
        }
        if (v->nSeqStart >= 0) {
            CloseSequence(p, i);
        }
        v->bHavePicture = true;
        v->cur.cType = cType;
        v->cur.nTemporalReference = nTemporalReference;
        if (cType == 'B') {
            v->bReorder = true;
        }
    } else if (byCode == MPEG_EXTENSION_START_CODE && bWhole && v->bInUnit) {
        const int nId = pby[0] >> 4;
        if (MpegIsSequenceExtension(pby) && v->nSeqStart >= 0) {
            MpegSequenceExtensionRead(pby, &v->seq);
        } else if (nId == EXTENSION_PICTURE_CODING && v->bHavePicture) {
            ReadPictureCodingExtension(v, pby);
        }
    }
}

#if defined(__SSE2__)
// A bit for each k of the 16 from pby on where 00 00 01 begins; reads 18 bytes.
unsigned StartCodeMask(const uint8_t* pby) {
    const __m128i vZero = _mm_setzero_si128();
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pby));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pby + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pby + 2));
    const __m128i vHits =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v0, vZero), _mm_cmpeq_epi8(v1, vZero)),
                      _mm_cmpeq_epi8(v2, _mm_set1_epi8(1)));
    return static_cast<unsigned>(_mm_movemask_epi8(vHits));
}
#endif

// The first i >= nFrom with 00 00 01 at pby[i..i+2], i + 2 < nTo, or -1. Where the processor has
// SSE2, 32 offsets are compared at once; the rest one by one, skipping three where the third
// byte cannot end a start code.
int FindStartCode(const uint8_t* pby, int nFrom, int nTo) {
    int i = nFrom;
#if defined(__SSE2__)
    for (; i + 34 <= nTo; i += 32) {
        const unsigned uHits = StartCodeMask(pby + i) | StartCodeMask(pby + i + 16) << 16;
        if (uHits != 0) {
            return i + __builtin_ctz(uHits);
        }
    }
#endif
    while (i + 2 < nTo) {
        if (pby[i + 2] > 1) {
            i += 3;
        } else if (pby[i + 2] == 1 && pby[i + 1] == 0 && pby[i] == 0) {
            return i;
        } else {
            ++i;
        }
    }
    return -1;
}

void Scan(ElementaryStreams* p, bool bFinal) {
    EsVideo* v = &p->video;
    for (;;) {
        const int i = FindStartCode(v->pbyBuf, v->nScan, v->nBuf);
        if (i < 0) {
            if (v->nBuf - 2 > v->nScan) {
                v->nScan = v->nBuf - 2;
            }
            return;
        }
        const bool bWhole = i + 4 + HEADER_BYTES <= v->nBuf;
        if (!bWhole && (!bFinal || i + 4 + 2 > v->nBuf)) {
            v->nScan = bFinal ? v->nBuf : i;
            return;
        }
        HandleStartCode(p, i, bWhole);
        v->nScan = i + 4;
    }
}

// Moves the bytes still needed to the front of the buffer.
// The first byte still needed: of the first waiting picture, else of the one being gathered,
// else where the scan is.
int KeepFrom(const EsVideo* v) {
    int nKeep = v->nScan;
    if (v->bInUnit && v->cur.nOffset < nKeep) {
        nKeep = v->cur.nOffset;
    }
    return v->nGroup > 0 ? v->aGroup[0].nOffset : nKeep;
}

void Compact(ElementaryStreams* p) {
    EsVideo* v = &p->video;
    const int nKeep = KeepFrom(v);
    if (v->nGroup == 0 && !v->bInUnit && v->nJunkFrom < nKeep) {
        p->stats.llVideoBytesSkipped += nKeep - v->nJunkFrom;
        v->nJunkFrom = nKeep;
    }
    if (nKeep == 0) {
        return;
    }
    std::memmove(v->pbyBuf, v->pbyBuf + nKeep, static_cast<size_t>(v->nBuf - nKeep));
    v->nBuf -= nKeep;
    v->nScan -= nKeep;
    v->nJunkFrom = v->nJunkFrom > nKeep ? v->nJunkFrom - nKeep : 0;
    v->cur.nOffset -= nKeep;
    if (v->nSeqStart >= 0) {
        v->nSeqStart -= nKeep;
    }
    for (int k = 0; k < v->nGroup; ++k) {
        v->aGroup[k].nOffset -= nKeep;
    }
    v->llBase += nKeep;
}

// The picture being gathered is too large: its bytes go, and those that follow until the next
// unit begins.
void DropPicture(ElementaryStreams* p) {
    EsVideo* v = &p->video;
    const int nFrom = v->bInUnit ? v->cur.nOffset : v->nJunkFrom;
    p->stats.llVideoBytesSkipped += v->nBuf - nFrom;
    ++p->stats.llVideoPicturesDropped;
    v->nBuf = nFrom;
    v->nScan = nFrom;
    v->nJunkFrom = nFrom;
    v->bInUnit = false;
    v->bHavePicture = false;
    v->nSeqStart = -1;
    v->bDropping = true;
    v->nCarry = 0;
    const int64_t llCut = v->llBase + nFrom;
    for (int k = 0; k < v->queue.nCount; ++k) {
        EsPacketTimes* pT = &v->queue.aPackets[(v->queue.nFirst + k) % ES_PACKET_QUEUE];
        pT->llStart = pT->llStart < llCut ? pT->llStart : llCut;
        pT->llEnd = pT->llEnd < llCut ? pT->llEnd : llCut;
    }
}

bool IsUnitStart(uint8_t byCode) {
    return byCode == MPEG_SEQUENCE_HEADER_CODE || byCode == MPEG_GOP_START_CODE ||
           byCode == MPEG_PICTURE_START_CODE;
}

void Append(EsVideo* v, const uint8_t* pby, int n) {
    std::memcpy(v->pbyBuf + v->nBuf, pby, static_cast<size_t>(n));
    v->nBuf += n;
}

// While dropping: the payload from the next unit start on goes into the buffer. The start code
// may begin in the last bytes of the packet before.
void AppendAfterDrop(ElementaryStreams* p, const uint8_t* pby, int n) {
    EsVideo* v = &p->video;
    uint8_t aby[6];
    const int nHead = n < 3 ? n : 3;
    std::memcpy(aby, v->abyCarry, static_cast<size_t>(v->nCarry));
    std::memcpy(aby + v->nCarry, pby, static_cast<size_t>(nHead));
    for (int k = 0; k < v->nCarry && k + 3 < v->nCarry + nHead; ++k) {
        if (aby[k] == 0 && aby[k + 1] == 0 && aby[k + 2] == 1 && IsUnitStart(aby[k + 3])) {
            v->bDropping = false;
            p->stats.llVideoBytesSkipped -= v->nCarry - k;
            Append(v, aby + k, v->nCarry - k);
            Append(v, pby, n);
            return;
        }
    }
    for (int j = FindStartCode(pby, 0, n); j >= 0; j = FindStartCode(pby, j + 1, n)) {
        if (j + 3 < n && IsUnitStart(pby[j + 3])) {
            v->bDropping = false;
            p->stats.llVideoBytesSkipped += j;
            Append(v, pby + j, n - j);
            return;
        }
    }
    p->stats.llVideoBytesSkipped += n;
    const int nKeep = v->nCarry + n < 3 ? v->nCarry + n : 3;
    uint8_t abyAll[3];
    for (int k = 0; k < nKeep; ++k) {
        const int nFromEnd = nKeep - k;  // 1 = the last byte
        abyAll[k] = nFromEnd <= n ? pby[n - nFromEnd] : v->abyCarry[v->nCarry - (nFromEnd - n)];
    }
    std::memcpy(v->abyCarry, abyAll, static_cast<size_t>(nKeep));
    v->nCarry = nKeep;
}

}  // namespace

void EsVideoPacket(ElementaryStreams* p, const PesPacketView& packet) {
    EsVideo* v = &p->video;
    if (!EsTakeStreamId(p, &v->bHaveId, &v->byId, packet)) {
        return;
    }
    const int n = packet.nPayload;
    if (!v->bDropping) {
        // Past the working part, the bytes still needed go to the front when they are few: the
        // buffer's memory then stays in the processor's cache, and untouched beyond it, unless
        // the pictures need it.
        if (v->nBuf + n > ES_VIDEO_WORKING && v->nBuf - KeepFrom(v) <= ES_VIDEO_WORKING / 4) {
            Compact(p);
        }
        if (v->nBuf + n > ES_VIDEO_BUFFER) {
            Compact(p);
        }
        if (v->nBuf + n > ES_VIDEO_BUFFER && v->nGroup > 0) {
            HandOnGroup(p);
            Compact(p);
        }
        if (v->nBuf + n > ES_VIDEO_BUFFER ||
            (v->bInUnit && v->nBuf + n - v->cur.nOffset > ES_MAX_PICTURE)) {
            DropPicture(p);
        }
    }
    EsPacketTimes times{};
    times.bPts = packet.pHeader->bPts;
    times.llPts = packet.pHeader->llPts;
    times.bDts = packet.pHeader->bPts && packet.pHeader->bDts;
    times.llDts = packet.pHeader->llDts;
    times.llStart = v->llBase + v->nBuf;
    if (v->bDropping) {
        AppendAfterDrop(p, packet.pbyPayload, n);
    } else {
        Append(v, packet.pbyPayload, n);
    }
    times.llEnd = v->llBase + v->nBuf;
    if (v->queue.nCount == ES_PACKET_QUEUE) {
        PutFrontTimes(p, nullptr);
    }
    EsQueuePush(&v->queue, times);
    Scan(p, false);
    PutTimesBefore(p, v->llBase + v->nScan);
}

void EsVideoFinish(ElementaryStreams* p) {
    EsVideo* v = &p->video;
    Scan(p, true);
    if (v->bInUnit && v->bHavePicture) {
        // The last picture ends with the last packet: recovery has handed on whole packets only.
        FinishPicture(p, v->nBuf);
    } else if (v->bInUnit) {
        p->stats.llVideoBytesSkipped += v->nBuf - v->cur.nOffset;
    } else {
        p->stats.llVideoBytesSkipped += v->nBuf - v->nJunkFrom;
    }
    v->bInUnit = false;
    HandOnGroup(p);
    while (v->queue.nCount > 0) {
        PutFrontTimes(p, nullptr);
    }
    v->nBuf = 0;
    v->nScan = 0;
    v->nJunkFrom = 0;
}
