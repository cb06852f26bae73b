// PES packet recovery: the search for valid headers across an extractor packet's two parts, the
// split at declared ends, the join across false start codes, and the counts of what is left out.
#include "engine/pes_recovery.h"

#include "engine/packet_bytes.h"
#include "engine/start_code_scan.h"

namespace {

constexpr uint8_t VIDEO_LAST_ID = 0xEF;  // 0xF0-0xFF share the video prefix but are system ids

void LeaveOut(PesLeftOut* pLeft, int64_t llBytes) {
    if (llBytes > 0) {
        pLeft->llPackets += 1;
        pLeft->llBytes += llBytes;
    }
}

// True when a valid PES header of the kind begins at k: a stream id of the kind, and for an
// unbounded packet, video. The header is read from as many bytes as the view has there.
bool HeaderAt(const PacketBytes& v, int k, StreamKind nKind, PesHeader* pH) {
    const int nLeft = v.Size() - k;
    const int nPeek = nLeft < PES_HEADER_READ_SIZE ? nLeft : PES_HEADER_READ_SIZE;
    if (nPeek < PES_FIXED_SIZE) {
        return false;
    }
    uint8_t abyPeek[PES_HEADER_READ_SIZE];
    const uint8_t* pby;
    if (k + nPeek <= v.nHead) {
        pby = v.pHead + k;
    } else if (k >= v.nHead) {
        pby = v.pTail + (k - v.nHead);
    } else {
        v.Copy(k, abyPeek, nPeek);
        pby = abyPeek;
    }
    if (PesHeaderParse(pby, nPeek, pH) != PES_HEADER_VALID) {
        return false;
    }
    if (nKind == STREAM_VIDEO) {
        return (pH->byStreamId & ID_PREFIX_MASK) == VIDEO_ID_PREFIX &&
               pH->byStreamId <= VIDEO_LAST_ID;
    }
    return (pH->byStreamId & ID_PREFIX_MASK) == AUDIO_ID_PREFIX && pH->nPacketSize != 0;
}

// The first k >= nFrom where a valid header of the kind begins (HeaderAt), or the view's end.
// Keys on the 01 of 00 00 01 with memchr and reads its neighbours across the seam.
int FindHeader(const PacketBytes& v, int nFrom, StreamKind nKind, PesHeader* pH) {
    const int n = v.Size();
    const uint8_t byPrefix = nKind == STREAM_VIDEO ? VIDEO_ID_PREFIX : AUDIO_ID_PREFIX;
    // The 01 lies two bytes after k at the least, and the id byte must follow it.
    for (int k = v.Find(0x01, nFrom + 2, n - 1); k >= 0; k = v.Find(0x01, k + 1, n - 1)) {
        if (v.At(k - 1) == 0 && v.At(k - 2) == 0 && (v.At(k + 1) & ID_PREFIX_MASK) == byPrefix &&
            HeaderAt(v, k - 2, nKind, pH)) {
            return k - 2;
        }
    }
    return n;
}

void Emit(PesRecovery* p, PesRecoveryKind* pK, const PesHeader& h, const uint8_t* pbyPayload,
          int nPayload) {
    const PesPacketView view{pK->nKind, h.byStreamId, &h, pbyPayload, nPayload};
    p->stats.llPacketsOut += 1;
    p->stats.llBytesOut += h.nHeaderSize + nPayload;
    p->out.pfnPacket(p->out.pContext, view);
}

// The packet of header h at [nAt, nEnd) of the view goes out; its payload is copied into the
// kind's area only when it runs across the parts' seam.
void EmitFromView(PesRecovery* p, PesRecoveryKind* pK, const PacketBytes& v, int nAt, int nEnd,
                  const PesHeader& h) {
    const int nFrom = nAt + h.nHeaderSize;
    const int nPayload = nEnd - nFrom;
    const uint8_t* pby;
    if (nPayload == 0) {
        pby = pK->pArea;  // never null, for a consumer that copies nothing from it
    } else if (nEnd <= v.nHead) {
        pby = v.pHead + nFrom;
    } else if (nFrom >= v.nHead) {
        pby = v.pTail + (nFrom - v.nHead);
    } else {
        v.Copy(nFrom, pK->pArea, nPayload);
        pby = pK->pArea;
        p->stats.llCopied += 1;
    }
    Emit(p, pK, h, pby, nPayload);
}

// The view from nAt on: packet after packet. bAfterEnd: nAt is a packet's declared end, so that
// bytes there that begin no valid header are junk rather than invalid.
void Parse(PesRecovery* p, PesRecoveryKind* pK, const PacketBytes& v, int nAt, bool bAfterEnd,
           PacketEnd nEnd) {
    const int n = v.Size();
    PesHeader h;
    bool bHeader = nAt < n && HeaderAt(v, nAt, pK->nKind, &h);
    while (nAt < n) {
        if (!bHeader) {
            const int nNext = FindHeader(v, nAt + 1, pK->nKind, &h);
            LeaveOut(bAfterEnd ? &p->stats.junk : &p->stats.invalid, nNext - nAt);
            nAt = nNext;
            bAfterEnd = true;
            bHeader = nAt < n;
            continue;
        }
        if (nAt > 0) {
            p->stats.llSplit += 1;  // its start code straddled two blocks
        }
        if (h.nPacketSize == 0) {
            // Unbounded video: up to the next valid video header, or to the extractor's end.
            const int nHeaderEnd = nAt + h.nHeaderSize;
            PesHeader next;
            const int nStop = FindHeader(v, nHeaderEnd < n ? nHeaderEnd : n, pK->nKind, &next);
            if (nStop < nHeaderEnd) {
                LeaveOut(&p->stats.invalid, nStop - nAt);  // its header runs past its bytes
            } else if (nStop == n && nEnd == PACKET_CUT) {
                LeaveOut(&p->stats.incomplete, n - nAt);
            } else {
                EmitFromView(p, pK, v, nAt, nStop, h);
            }
            nAt = nStop;
            bAfterEnd = true;
            h = next;
            bHeader = nAt < n;
            continue;
        }
        if (nAt + h.nPacketSize <= n) {
            EmitFromView(p, pK, v, nAt, nAt + h.nPacketSize, h);
            nAt += h.nPacketSize;
            bAfterEnd = true;
            bHeader = nAt < n && HeaderAt(v, nAt, pK->nKind, &h);
            continue;
        }
        // Its declared end lies beyond these bytes.
        if (nEnd == PACKET_WHOLE) {
            // A false start code ended it early: the kind's next packets continue it.
            v.Copy(nAt, pK->pArea, n - nAt);
            pK->held = h;
            pK->nHeld = n - nAt;
        } else {
            LeaveOut(&p->stats.incomplete, n - nAt);
        }
        return;
    }
}

// The next extractor packet of a kind that holds a packet short of its declared end.
void Continue(PesRecovery* p, PesRecoveryKind* pK, const PacketBytes& v, PacketEnd nEnd) {
    const int n = v.Size();
    const int nNeed = pK->held.nPacketSize - pK->nHeld;
    const int nTake = n < nNeed ? n : nNeed;
    v.Copy(0, pK->pArea + pK->nHeld, nTake);
    pK->nHeld += nTake;
    if (nTake < nNeed) {
        if (nEnd != PACKET_WHOLE) {
            LeaveOut(&p->stats.incomplete, pK->nHeld);
            pK->nHeld = 0;
        }
        return;
    }
    pK->nHeld = 0;
    p->stats.llJoined += 1;
    const PesHeader h = pK->held;
    Emit(p, pK, h, pK->pArea + h.nHeaderSize, h.nPacketSize - h.nHeaderSize);
    Parse(p, pK, v, nTake, true, nEnd);
}

}  // namespace

bool PesRecoveryInit(PesRecovery* p, const PesPacketSink& out, uint8_t* pMemory, int nMemory) {
    *p = PesRecovery{};
    if (pMemory == nullptr || nMemory < PES_RECOVERY_MEMORY) {
        return false;
    }
    p->out = out;
    p->aKinds[STREAM_VIDEO].nKind = STREAM_VIDEO;
    p->aKinds[STREAM_VIDEO].pArea = pMemory;
    p->aKinds[STREAM_AUDIO].nKind = STREAM_AUDIO;
    p->aKinds[STREAM_AUDIO].pArea = pMemory + PES_RECOVERY_VIDEO_AREA;
    return true;
}

void PesRecoveryPacket(PesRecovery* p, uint8_t byIdPrefix, const uint8_t* pHead, int nHead,
                       const uint8_t* pTail, int nTail, PacketEnd nEnd) {
    PesRecoveryKind* pK = &p->aKinds[byIdPrefix == VIDEO_ID_PREFIX ? STREAM_VIDEO : STREAM_AUDIO];
    const PacketBytes v{pHead, nHead > 0 ? nHead : 0, pTail, nTail > 0 ? nTail : 0};
    p->stats.llPacketsIn += 1;
    p->stats.llBytesIn += v.Size();
    if (pK->nHeld > 0) {
        Continue(p, pK, v, nEnd);
        return;
    }
    Parse(p, pK, v, 0, false, nEnd);
}

void PesRecoverySinkPacket(void* pContext, uint8_t byIdPrefix, const uint8_t* pHead, int nHead,
                           const uint8_t* pTail, int nTail, PacketEnd nEnd) {
    PesRecoveryPacket(static_cast<PesRecovery*>(pContext), byIdPrefix, pHead, nHead, pTail, nTail,
                      nEnd);
}

void PesRecoveryFinish(PesRecovery* p) {
    for (PesRecoveryKind& k : p->aKinds) {
        if (k.nHeld > 0) {
            LeaveOut(&p->stats.incomplete, k.nHeld);
            k.nHeld = 0;
        }
    }
}
