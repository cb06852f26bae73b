// Program stream writing: the PES header check, the clean start, the clock, the splits, and the
// pack, system and PES headers in the field order of ISO/IEC 13818-1.
#include "engine/program_stream_writer.h"

#include <cstring>

#include "engine/pes_header.h"

struct PsQueuedPacket {
    int nOffset;  // in pQueue
    int nSize;
    int64_t llPts;  // unwrapped at arrival
    bool bPts;
};
static_assert(sizeof(PsQueuedPacket) <= PS_QUEUE_ENTRY_BYTES, "queue entries outgrew their room");

namespace {

constexpr int VIDEO = 0;
constexpr int AUDIO = 1;

constexpr uint8_t PACK_START_CODE = 0xBA;
constexpr uint8_t SYSTEM_HEADER_START_CODE = 0xBB;
constexpr uint8_t END_CODE = 0xB9;
constexpr uint8_t SEQUENCE_HEADER_CODE = 0xB3;
constexpr uint8_t PICTURE_START_CODE = 0x00;

constexpr int PACK_HEADER_SIZE = 14;
constexpr int SYSTEM_HEADER_MAX_SIZE = 12 + 2 * 3;

constexpr int64_t WRAP = int64_t{1} << 33;
constexpr int64_t SCR_PER_TICK = 300;  // 27 MHz per 90 kHz
// Steps of the SCR: at most 0.5 s, well under the 0.7 s the standard allows between packs; a
// decode time more than 3 s off the clock is a jump in the timestamps, and the clock's line to
// them is moved there instead of following.
constexpr int64_t SCR_MAX_STEP = 13500000;
constexpr int64_t SCR_JUMP = 81000000;
// P-STD bounds: audio in 128-byte units (scale 0), video in KiB (scale 1). A packet of each kind
// must fit beside what its decoder holds.
constexpr int AUDIO_BOUND_UNITS = 512;         // 64 KiB
constexpr int VIDEO_BOUND_DEFAULT_KIB = 1259;  // MP@HL's VBV of 1222656 bytes and one packet
constexpr int BOUND_MAX = 8191;                // 13 bits

// One packet's bytes: pHead[0, nHead) then pTail[0, nTail).
struct View {
    const uint8_t* pHead;
    int nHead;
    const uint8_t* pTail;
    int nTail;
};

inline uint8_t ByteAt(const View& v, int k) {
    return k < v.nHead ? v.pHead[k] : v.pTail[k - v.nHead];
}

void CopyFrom(const View& v, int nFrom, int n, uint8_t* pDst) {
    if (nFrom < v.nHead) {
        int nPart = v.nHead - nFrom < n ? v.nHead - nFrom : n;
        std::memcpy(pDst, v.pHead + nFrom, static_cast<size_t>(nPart));
        pDst += nPart;
        n -= nPart;
        nFrom = v.nHead;
    }
    if (n > 0) {
        std::memcpy(pDst, v.pTail + (nFrom - v.nHead), static_cast<size_t>(n));
    }
}

// The first k in [nFrom, nTo - 4] where bytes k..k+3 are 00 00 01 byCode, or -1. Keys on the 01
// with memchr in each part and reads the neighbours across the parts' seam.
int FindCode(const View& v, int nFrom, int nTo, uint8_t byCode) {
    for (int nPart = 0; nPart < 2; ++nPart) {
        const uint8_t* pBase = nPart == 0 ? v.pHead : v.pTail;
        const int nBase = nPart == 0 ? 0 : v.nHead;
        const int nPartEnd = nPart == 0 ? v.nHead : v.nHead + v.nTail;
        int k = nFrom + 2 > nBase ? nFrom + 2 : nBase;  // where the 01 may lie
        const int kEnd = nTo - 1 < nPartEnd ? nTo - 1 : nPartEnd;
        while (k < kEnd) {
            const void* pHit =
                std::memchr(pBase + (k - nBase), 0x01, static_cast<size_t>(kEnd - k));
            if (pHit == nullptr) {
                break;
            }
            k = nBase + static_cast<int>(static_cast<const uint8_t*>(pHit) - pBase);
            if (ByteAt(v, k - 1) == 0 && ByteAt(v, k - 2) == 0 && ByteAt(v, k + 1) == byCode) {
                return k - 2;
            }
            ++k;
        }
    }
    return -1;
}

// The first k in [nFrom, nTo - 3] where an MPEG audio frame header begins (sync 0xFFF, a layer,
// a bit rate index other than 15, a sampling rate index other than 3), or -1.
int FindAudioFrame(const View& v, int nFrom, int nTo) {
    for (int nPart = 0; nPart < 2; ++nPart) {
        const uint8_t* pBase = nPart == 0 ? v.pHead : v.pTail;
        const int nBase = nPart == 0 ? 0 : v.nHead;
        const int nPartEnd = nPart == 0 ? v.nHead : v.nHead + v.nTail;
        int k = nFrom > nBase ? nFrom : nBase;
        const int kEnd = nTo - 2 < nPartEnd ? nTo - 2 : nPartEnd;
        while (k < kEnd) {
            const void* pHit =
                std::memchr(pBase + (k - nBase), 0xFF, static_cast<size_t>(kEnd - k));
            if (pHit == nullptr) {
                break;
            }
            k = nBase + static_cast<int>(static_cast<const uint8_t*>(pHit) - pBase);
            const uint8_t by1 = ByteAt(v, k + 1);
            const uint8_t by2 = ByteAt(v, k + 2);
            if ((by1 & 0xE0) == 0xE0 && (by1 & 0x06) != 0 && (by2 & 0xF0) != 0xF0 &&
                (by2 & 0x0C) != 0x0C) {
                return k;
            }
            ++k;
        }
    }
    return -1;
}

// MSB first into a byte array, for the headers; fields up to 33 bits wide.
struct BitWriter {
    uint8_t* pby;
    int nBytes;
    uint64_t u;
    int nBits;  // bits held in u, below 8 between calls
};

void BitWriterPut(BitWriter* pBw, uint64_t uValue, int nWidth) {
    pBw->u = (pBw->u << nWidth) | (uValue & ((uint64_t{1} << nWidth) - 1));
    pBw->nBits += nWidth;
    while (pBw->nBits >= 8) {
        pBw->nBits -= 8;
        pBw->pby[pBw->nBytes++] = static_cast<uint8_t>(pBw->u >> pBw->nBits);
    }
}

void PutMarker(BitWriter* pBw) {
    BitWriterPut(pBw, 1, 1);
}

// A PTS or DTS field: the 4-bit prefix, then the 33 bits in three parts between markers.
void PutTimestamp(BitWriter* pBw, uint8_t byPrefix, int64_t llTs) {
    const uint64_t u = static_cast<uint64_t>(llTs) & (WRAP - 1);
    BitWriterPut(pBw, byPrefix, 4);
    BitWriterPut(pBw, u >> 30, 3);  // [32..30]
    PutMarker(pBw);
    BitWriterPut(pBw, u >> 15, 15);  // [29..15]
    PutMarker(pBw);
    BitWriterPut(pBw, u, 15);  // [14..0]
    PutMarker(pBw);
}

// pack_header(), MPEG-2 form, without stuffing: 14 bytes.
int WritePackHeader(uint8_t* pby, int64_t llScr) {
    const uint64_t uBase = static_cast<uint64_t>(llScr / SCR_PER_TICK) & (WRAP - 1);
    const uint64_t uExt = static_cast<uint64_t>(llScr % SCR_PER_TICK);
    BitWriter bw{pby, 0, 0, 0};
    BitWriterPut(&bw, 0x000001, 24);  // packet_start_code_prefix
    BitWriterPut(&bw, PACK_START_CODE, 8);
    BitWriterPut(&bw, 0x1, 2);          // '01'
    BitWriterPut(&bw, uBase >> 30, 3);  // system_clock_reference_base [32..30]
    PutMarker(&bw);
    BitWriterPut(&bw, uBase >> 15, 15);  // system_clock_reference_base [29..15]
    PutMarker(&bw);
    BitWriterPut(&bw, uBase, 15);  // system_clock_reference_base [14..0]
    PutMarker(&bw);
    BitWriterPut(&bw, uExt, 9);  // system_clock_reference_extension
    PutMarker(&bw);
    BitWriterPut(&bw, PS_MUX_RATE, 22);  // program_mux_rate
    PutMarker(&bw);
    PutMarker(&bw);
    BitWriterPut(&bw, 0x1F, 5);  // reserved
    BitWriterPut(&bw, 0, 3);     // pack_stuffing_length
    return bw.nBytes;
}

// system_header(): one entry per kind, the stream id first seen of it (or the kind's first id).
int WriteSystemHeader(uint8_t* pby, const ProgramStreamWriter* pW) {
    const int nStreams = 2;
    BitWriter bw{pby, 0, 0, 0};
    BitWriterPut(&bw, 0x000001, 24);  // packet_start_code_prefix
    BitWriterPut(&bw, SYSTEM_HEADER_START_CODE, 8);
    BitWriterPut(&bw, 6 + 3 * nStreams, 16);  // header_length
    PutMarker(&bw);
    BitWriterPut(&bw, PS_MUX_RATE, 22);  // rate_bound
    PutMarker(&bw);
    BitWriterPut(&bw, 1, 6);  // audio_bound
    BitWriterPut(&bw, 0, 1);  // fixed_flag
    BitWriterPut(&bw, 0, 1);  // CSPS_flag
    BitWriterPut(&bw, 0, 1);  // system_audio_lock_flag
    BitWriterPut(&bw, 0, 1);  // system_video_lock_flag
    PutMarker(&bw);
    BitWriterPut(&bw, 1, 5);     // video_bound
    BitWriterPut(&bw, 0, 1);     // packet_rate_restriction_flag
    BitWriterPut(&bw, 0x7F, 7);  // reserved_bits
    BitWriterPut(&bw, pW->abSeen[VIDEO] ? pW->abyStreamId[VIDEO] : VIDEO_ID_PREFIX, 8);
    BitWriterPut(&bw, 0x3, 2);                  // '11'
    BitWriterPut(&bw, 1, 1);                    // P-STD_buffer_bound_scale: 1024 bytes
    BitWriterPut(&bw, pW->nVideoBoundKib, 13);  // P-STD_buffer_size_bound
    BitWriterPut(&bw, pW->abSeen[AUDIO] ? pW->abyStreamId[AUDIO] : AUDIO_ID_PREFIX, 8);
    BitWriterPut(&bw, 0x3, 2);                 // '11'
    BitWriterPut(&bw, 0, 1);                   // P-STD_buffer_bound_scale: 128 bytes
    BitWriterPut(&bw, AUDIO_BOUND_UNITS, 13);  // P-STD_buffer_size_bound
    return bw.nBytes;
}

// PES_packet() header with no optional field but PTS and DTS: 9, 14 or 19 bytes. byFlags holds
// the scrambling, priority, alignment, copyright and original bits of the first flags byte.
int WritePesHeader(uint8_t* pby, uint8_t byStreamId, int nPacketLength, uint8_t byFlags, bool bPts,
                   int64_t llPts, bool bDts, int64_t llDts) {
    const int nDataLength = bPts ? (bDts ? 10 : 5) : 0;
    BitWriter bw{pby, 0, 0, 0};
    BitWriterPut(&bw, 0x000001, 24);  // packet_start_code_prefix
    BitWriterPut(&bw, byStreamId, 8);
    BitWriterPut(&bw, static_cast<uint64_t>(nPacketLength), 16);  // PES_packet_length
    BitWriterPut(&bw, 0x2, 2);                                    // '10'
    BitWriterPut(&bw, byFlags >> 4, 2);                           // PES_scrambling_control
    BitWriterPut(&bw, byFlags >> 3, 1);                           // PES_priority
    BitWriterPut(&bw, byFlags >> 2, 1);                           // data_alignment_indicator
    BitWriterPut(&bw, byFlags >> 1, 1);                           // copyright
    BitWriterPut(&bw, byFlags, 1);                                // original_or_copy
    BitWriterPut(&bw, bPts ? (bDts ? 0x3 : 0x2) : 0x0, 2);        // PTS_DTS_flags
    BitWriterPut(&bw, 0, 1);                                      // ESCR_flag
    BitWriterPut(&bw, 0, 1);                                      // ES_rate_flag
    BitWriterPut(&bw, 0, 1);                                      // DSM_trick_mode_flag
    BitWriterPut(&bw, 0, 1);                                      // additional_copy_info_flag
    BitWriterPut(&bw, 0, 1);                                      // PES_CRC_flag
    BitWriterPut(&bw, 0, 1);                                      // PES_extension_flag
    BitWriterPut(&bw, static_cast<uint64_t>(nDataLength), 8);     // PES_header_data_length
    if (bPts) {
        PutTimestamp(&bw, bDts ? 0x3 : 0x2, llPts);
    }
    if (bPts && bDts) {
        PutTimestamp(&bw, 0x1, llDts);
    }
    return bw.nBytes;
}

// Reads the header from the packet's first bytes (the first n of them are in pby). True for a
// packet this stream can carry: a valid header of its kind whose optional fields fit their
// room, since a header kept as it came must parse wherever the output goes. Only MPEG-2 video
// may leave its end to the next start code; a packet shorter than an MPEG-2 header's fixed part
// is left out in either form.
bool ParseCarriedHeader(const uint8_t* pby, int n, int nKind, PesHeader* pH) {
    if (n < PES_MPEG2_FIXED_SIZE || PesHeaderParse(pby, n, pH) != PES_HEADER_VALID) {
        return false;
    }
    const uint8_t byPrefix = nKind == VIDEO ? VIDEO_ID_PREFIX : AUDIO_ID_PREFIX;
    if ((pH->byStreamId & ID_PREFIX_MASK) != byPrefix) {
        return false;
    }
    if (nKind == VIDEO && pH->byStreamId > 0xEF) {
        return false;  // 0xF0-0xFF: system streams, not video
    }
    if (pH->nPacketSize == 0 && (nKind != VIDEO || !pH->bMpeg2)) {
        return false;
    }
    return !pH->bFieldsOverrun;
}

// Written with a header of ours: MPEG-1, or a timestamp's prefix is wrong.
bool NeedsOwnHeader(const PesHeader& h) {
    return !h.bMpeg2 || h.bPrefixMismatch;
}

void LeaveOut(PsLeftOut* pLeft, int64_t llBytes) {
    pLeft->llPackets += 1;
    pLeft->llBytes += llBytes;
}

void Put(ProgramStreamWriter* pW, const uint8_t* pby, int n) {
    OutputBufferWrite(pW->pOut, pby, n);
    pW->stats.llBytesWritten += n;
}

void PutView(ProgramStreamWriter* pW, const View& v, int nFrom, int n) {
    if (nFrom < v.nHead) {
        const int nPart = v.nHead - nFrom < n ? v.nHead - nFrom : n;
        Put(pW, v.pHead + nFrom, nPart);
        n -= nPart;
        nFrom = v.nHead;
    }
    if (n > 0) {
        Put(pW, v.pTail + (nFrom - v.nHead), n);
    }
}

// The nearest value to the last timestamp seen whose low 33 bits are llTs.
int64_t Unwrap(ProgramStreamWriter* pW, int64_t llTs) {
    if (!pW->bTsRef) {
        pW->bTsRef = true;
        pW->llTsRef = llTs;
        return llTs;
    }
    int64_t llDelta = (llTs - pW->llTsRef) & (WRAP - 1);
    if (llDelta >= WRAP / 2) {
        llDelta -= WRAP;
    }
    pW->llTsRef += llDelta;
    return pW->llTsRef;
}

// Writes the pack header (and, in the first pack, the system header) for a pack of nPesBytes.
// bDecode: the pack's packet carries a decode time, llDecode (unwrapped, 90 kHz).
void PutPackHeader(ProgramStreamWriter* pW, int nPesBytes, bool bDecode, int64_t llDecode) {
    uint8_t aby[PACK_HEADER_SIZE + SYSTEM_HEADER_MAX_SIZE];
    const bool bFirst = pW->stats.llPacks == 0;
    if (bFirst) {
        const int64_t llTarget = bDecode ? (llDecode - PS_START_DELAY) * SCR_PER_TICK : 0;
        pW->llScr = llTarget > 0 ? llTarget : 0;
        pW->llScrOffset = pW->llScr - llTarget;
    } else {
        // The last pack's bytes arrive at the mux rate before this one begins.
        const int64_t llRate = int64_t{PS_MUX_RATE} * 50;
        const int64_t llNext =
            pW->llScr + (int64_t{pW->nLastPackBytes} * 27000000 + llRate - 1) / llRate;
        int64_t llScr = llNext;
        if (bDecode) {
            int64_t llTarget = (llDecode - PS_START_DELAY) * SCR_PER_TICK + pW->llScrOffset;
            if (llTarget < pW->llScr - SCR_JUMP || llTarget > pW->llScr + SCR_JUMP) {
                pW->llScrOffset += llNext - llTarget;
                llTarget = llNext;
            }
            if (llTarget > pW->llScr + SCR_MAX_STEP) {
                llTarget = pW->llScr + SCR_MAX_STEP;
            }
            llScr = llTarget > llNext ? llTarget : llNext;
        }
        pW->llScr = llScr;
    }
    int n = WritePackHeader(aby, pW->llScr);
    if (bFirst) {
        n += WriteSystemHeader(aby + n, pW);
    }
    Put(pW, aby, n);
    pW->nLastPackBytes = n + nPesBytes;
    pW->stats.llPacks += 1;
}

// How a packet goes out: its header as it came or one of ours, its payload from where.
struct PesOut {
    const PesHeader* pH;
    int nKind;
    int nPayloadFrom;  // offset in the view
    int nEnd;          // the packet's end in the view
    bool bOwnHeader;   // write a header of ours (PTS and DTS only, when bTimestamps)
    bool bTimestamps;
    bool bDecode;  // the unwrapped decode time, for the clock
    int64_t llDecode;
};

void PutPacket(ProgramStreamWriter* pW, const View& v, const PesOut& o) {
    const PesHeader& h = *o.pH;
    pW->stats.llPacketsWritten += 1;
    if (!o.bOwnHeader && h.nPacketSize == o.nEnd && o.nEnd <= pW->nMaxPesSize) {
        PutPackHeader(pW, o.nEnd, o.bDecode, o.llDecode);
        PutView(pW, v, 0, o.nEnd);
        pW->stats.llPesWritten += 1;
        return;
    }
    // The first piece keeps the header's fields; the others carry the bare header.
    uint8_t abyHeader[PES_MAX_HEADER_SIZE];
    int nHeader;
    const bool bOriginal = !o.bOwnHeader;
    if (bOriginal) {
        nHeader = h.nHeaderSize;
        CopyFrom(v, 0, nHeader, abyHeader);
    } else {
        nHeader = WritePesHeader(abyHeader, h.byStreamId, 0, h.byFlags, o.bTimestamps && h.bPts,
                                 h.llPts, h.bDts, h.llDts);
    }
    pW->stats.llHeadersRewritten += 1;
    int nFrom = o.nPayloadFrom;
    int nPieces = 0;
    do {
        int nPayload = o.nEnd - nFrom;
        if (nPayload > pW->nMaxPesSize - nHeader) {
            nPayload = pW->nMaxPesSize - nHeader;
        }
        const int nLength = nHeader - 6 + nPayload;
        abyHeader[4] = static_cast<uint8_t>(nLength >> 8);
        abyHeader[5] = static_cast<uint8_t>(nLength);
        PutPackHeader(pW, nHeader + nPayload, nPieces == 0 && o.bDecode, o.llDecode);
        Put(pW, abyHeader, nHeader);
        PutView(pW, v, nFrom, nPayload);
        nFrom += nPayload;
        ++nPieces;
        if (nFrom < o.nEnd && nPieces == 1) {
            // data_alignment_indicator off: the pieces after the first begin mid-unit.
            const uint8_t byFlags = bOriginal ? static_cast<uint8_t>(abyHeader[6] & 0x3B)
                                              : static_cast<uint8_t>(h.byFlags & 0x3B);
            nHeader = WritePesHeader(abyHeader, h.byStreamId, 0, byFlags, false, 0, false, 0);
        }
    } while (nFrom < o.nEnd);
    pW->stats.llPesWritten += nPieces;
    pW->stats.llPacketsSplit += nPieces > 1;
}

void ParseVbv(ProgramStreamWriter* pW, const View& v, int nSeq, int nEnd) {
    // sequence_header(): 12 bits width, 12 height, 4 aspect, 4 frame rate, 18 bit rate,
    // marker, then vbv_buffer_size_value (10 bits, 16 Kibit units) at bit 51 after the code.
    if (nSeq + 12 > nEnd) {
        return;
    }
    uint8_t aby[8];
    CopyFrom(v, nSeq + 4, 8, aby);
    uint64_t u = 0;
    for (uint8_t by : aby) {
        u = u << 8 | by;
    }
    const int nVbv = static_cast<int>((u >> (64 - 61)) & 0x3FF);
    if (nVbv > 0) {
        int nKib = (nVbv * 2048 + PS_PES_MAX_SIZE + 1023) / 1024;
        pW->nVideoBoundKib = nKib < BOUND_MAX ? nKib : BOUND_MAX;
    }
}

void Enqueue(ProgramStreamWriter* pW, const View& v, int nSize, const PesHeader& h, int64_t llPts) {
    if (nSize > PS_AUDIO_QUEUE_SIZE) {
        LeaveOut(&pW->stats.beforeStart, nSize);
        return;
    }
    if (pW->nEntries == PS_AUDIO_QUEUE_ENTRIES || pW->nQueueUsed + nSize > PS_AUDIO_QUEUE_SIZE) {
        // Full: the older half goes, so the move is paid once per half a queue.
        int nDrop = 0;
        int nBytes = 0;
        while (nDrop < pW->nEntries &&
               (nDrop < pW->nEntries / 2 || nBytes < PS_AUDIO_QUEUE_SIZE / 2 ||
                pW->nQueueUsed - nBytes + nSize > PS_AUDIO_QUEUE_SIZE)) {
            nBytes += pW->pEntries[nDrop].nSize;
            LeaveOut(&pW->stats.beforeStart, pW->pEntries[nDrop].nSize);
            ++nDrop;
        }
        std::memmove(pW->pQueue, pW->pQueue + nBytes, static_cast<size_t>(pW->nQueueUsed - nBytes));
        pW->nQueueUsed -= nBytes;
        for (int i = nDrop; i < pW->nEntries; ++i) {
            pW->pEntries[i - nDrop] = pW->pEntries[i];
            pW->pEntries[i - nDrop].nOffset -= nBytes;
        }
        pW->nEntries -= nDrop;
    }
    PsQueuedPacket& e = pW->pEntries[pW->nEntries++];
    e.nOffset = pW->nQueueUsed;
    e.nSize = nSize;
    e.bPts = h.bPts;
    e.llPts = llPts;
    CopyFrom(v, 0, nSize, pW->pQueue + pW->nQueueUsed);
    pW->nQueueUsed += nSize;
}

// An audio packet once the video has begun: left out until the first whose PTS is not before
// the first picture's, then written, every one.
void PutAudio(ProgramStreamWriter* pW, const View& v, const PesHeader& h, int nSize,
              int64_t llPts) {
    if (!pW->bAudioStarted) {
        if (!h.bPts || (pW->bFirstPts && llPts < pW->llFirstPts)) {
            LeaveOut(&pW->stats.beforeStart, nSize);
            return;
        }
        pW->bAudioStarted = true;
        // The first audio written begins with a frame, as the video begins with a sequence
        // header; the PTS is that frame's, the first to begin in the packet.
        const int nFrame = pW->bKeepAll ? -1 : FindAudioFrame(v, h.nHeaderSize, nSize);
        if (nFrame > h.nHeaderSize) {
            pW->stats.llBytesKept += nSize - (nFrame - h.nHeaderSize);
            pW->stats.beforeStart.llBytes += nFrame - h.nHeaderSize;
            PutPacket(pW, v, PesOut{&h, AUDIO, nFrame, nSize, true, true, true, llPts});
            return;
        }
    }
    pW->stats.llBytesKept += nSize;
    PutPacket(pW, v,
              PesOut{&h, AUDIO, h.nHeaderSize, nSize, NeedsOwnHeader(h), true, h.bPts, llPts});
}

void FlushQueue(ProgramStreamWriter* pW) {
    for (int i = 0; i < pW->nEntries; ++i) {
        const PsQueuedPacket& e = pW->pEntries[i];
        const View v{pW->pQueue + e.nOffset, e.nSize, nullptr, 0};
        PesHeader h;
        ParseCarriedHeader(v.pHead, e.nSize < PES_HEADER_READ_SIZE ? e.nSize : PES_HEADER_READ_SIZE,
                           AUDIO, &h);
        PutAudio(pW, v, h, e.nSize, e.llPts);
    }
    pW->nEntries = 0;
    pW->nQueueUsed = 0;
}

// The first video packet that holds a sequence header opens the stream, from that header on.
void StartAtSequenceHeader(ProgramStreamWriter* pW, const View& v, const PesHeader& h, int nSize,
                           bool bDecode, int64_t llDecode, int64_t llPts) {
    const int nSeq = FindCode(v, h.nHeaderSize, nSize, SEQUENCE_HEADER_CODE);
    if (nSeq < 0) {
        LeaveOut(&pW->stats.beforeStart, nSize);
        return;
    }
    ParseVbv(pW, v, nSeq, nSize);
    pW->bStarted = true;
    pW->stats.llBytesKept += nSize - (nSeq - h.nHeaderSize);
    pW->stats.beforeStart.llBytes += nSeq - h.nHeaderSize;
    if (nSeq == h.nHeaderSize) {
        pW->bFirstPts = h.bPts;
        PutPacket(pW, v,
                  PesOut{&h, VIDEO, nSeq, nSize, NeedsOwnHeader(h), true, bDecode, llDecode});
    } else {
        // The header's timestamps belong to the first picture that begins in the packet: still
        // ours unless a picture begins before the sequence header.
        const bool bOurs = FindCode(v, h.nHeaderSize, nSeq + 3, PICTURE_START_CODE) < 0;
        pW->bFirstPts = h.bPts && bOurs;
        PutPacket(pW, v, PesOut{&h, VIDEO, nSeq, nSize, true, bOurs, bDecode && bOurs, llDecode});
    }
    pW->llFirstPts = llPts;
    pW->bAudioStarted = !pW->bFirstPts;  // with no picture time, no audio can be judged early
    FlushQueue(pW);
}

// A packet whole by its declared length (or an unbounded one), nSize bytes of the view.
void TakePacket(ProgramStreamWriter* pW, int nKind, const View& v, const PesHeader& h, int nSize) {
    int64_t llPts = 0;
    int64_t llDts = 0;
    if (h.bDts) {
        llDts = Unwrap(pW, h.llDts);
    }
    if (h.bPts) {
        llPts = Unwrap(pW, h.llPts);
    }
    const int64_t llDecode = h.bDts ? llDts : llPts;
    if (!pW->abSeen[nKind]) {
        pW->abSeen[nKind] = true;
        pW->abyStreamId[nKind] = h.byStreamId;
    }
    if (nKind == VIDEO) {
        if (!pW->bStarted) {
            StartAtSequenceHeader(pW, v, h, nSize, h.bPts, llDecode, llPts);
            return;
        }
        pW->stats.llBytesKept += nSize;
        PutPacket(
            pW, v,
            PesOut{&h, VIDEO, h.nHeaderSize, nSize, NeedsOwnHeader(h), true, h.bPts, llDecode});
        return;
    }
    if (!pW->bStarted) {
        Enqueue(pW, v, nSize, h, llPts);
        return;
    }
    PutAudio(pW, v, h, nSize, llPts);
}

// A packet from its start code on: checked, cut at its declared end, held when a start code in
// its payload ended it early.
void TakeDelivered(ProgramStreamWriter* pW, int nKind, const View& v, PacketEnd nEnd) {
    const int n = v.nHead + v.nTail;
    uint8_t abyPeek[PES_HEADER_READ_SIZE];
    const uint8_t* pbyPeek = v.pHead;
    const int nPeek = n < PES_HEADER_READ_SIZE ? n : PES_HEADER_READ_SIZE;
    if (v.nHead < nPeek) {
        CopyFrom(v, 0, nPeek, abyPeek);
        pbyPeek = abyPeek;
    }
    PesHeader h;
    if (!ParseCarriedHeader(pbyPeek, nPeek, nKind, &h) ||
        (h.nPacketSize == 0 && n < h.nHeaderSize)) {
        LeaveOut(&pW->stats.invalid, n);
        return;
    }
    if (h.nPacketSize == 0) {
        // Unbounded: its end is the next start code, unknown when the recording ended first.
        if (nEnd == PACKET_LAST) {
            LeaveOut(&pW->stats.incomplete, n);
            return;
        }
        TakePacket(pW, nKind, v, h, n);
        return;
    }
    if (h.nPacketSize <= n) {
        if (h.nPacketSize < n) {
            LeaveOut(&pW->stats.junk, n - h.nPacketSize);
        }
        TakePacket(pW, nKind, v, h, h.nPacketSize);
        return;
    }
    if (nKind == AUDIO && nEnd == PACKET_WHOLE) {
        // Audio payload can hold 00 00 01 Cx: the rest follows as the next packet. Video's
        // cannot, so a short video packet is a damaged one.
        CopyFrom(v, 0, n, pW->apHold[nKind]);
        pW->anHold[nKind] = n;
        pW->anHoldNeed[nKind] = h.nPacketSize;
        return;
    }
    LeaveOut(&pW->stats.incomplete, n);
}

// The next part of a held packet.
void TakeContinuation(ProgramStreamWriter* pW, int nKind, const View& v, PacketEnd nEnd) {
    const int n = v.nHead + v.nTail;
    const int nNeed = pW->anHoldNeed[nKind] - pW->anHold[nKind];
    const int nTake = n < nNeed ? n : nNeed;
    CopyFrom(v, 0, nTake, pW->apHold[nKind] + pW->anHold[nKind]);
    pW->anHold[nKind] += nTake;
    if (nTake < nNeed) {
        if (nEnd != PACKET_WHOLE) {
            LeaveOut(&pW->stats.incomplete, pW->anHold[nKind]);
            pW->anHoldNeed[nKind] = 0;
        }
        return;
    }
    pW->anHoldNeed[nKind] = 0;
    pW->stats.llPacketsJoined += 1;
    if (nTake < n) {
        LeaveOut(&pW->stats.junk, n - nTake);
    }
    const View held{pW->apHold[nKind], pW->anHold[nKind], nullptr, 0};
    PesHeader h;
    const int nPeek = held.nHead < PES_HEADER_READ_SIZE ? held.nHead : PES_HEADER_READ_SIZE;
    if (!ParseCarriedHeader(held.pHead, nPeek, nKind, &h)) {
        LeaveOut(&pW->stats.invalid, held.nHead);  // not reached: checked when it was held
        return;
    }
    TakePacket(pW, nKind, held, h, held.nHead);
}

}  // namespace

bool ProgramStreamWriterInit(ProgramStreamWriter* pW, OutputBuffer* pOut,
                             const ProgramStreamOptions* pOptions, uint8_t* pMemory, int nMemory) {
    std::memset(pW, 0, sizeof(*pW));
    if (pMemory == nullptr || nMemory < PROGRAM_STREAM_WRITER_MEMORY) {
        return false;
    }
    pW->pOut = pOut;
    const ProgramStreamOptions options = pOptions != nullptr ? *pOptions : ProgramStreamOptions{};
    pW->bKeepAll = options.bKeepAll;
    pW->nMaxPesSize = options.nMaxPesSize <= 0 || options.nMaxPesSize > PS_PES_MAX_SIZE
                          ? PS_PES_MAX_SIZE
                      : options.nMaxPesSize < PS_PES_MIN_SIZE ? PS_PES_MIN_SIZE
                                                              : options.nMaxPesSize;
    pW->pEntries = reinterpret_cast<PsQueuedPacket*>(pMemory);
    pW->pQueue = pMemory + PS_AUDIO_QUEUE_ENTRIES * PS_QUEUE_ENTRY_BYTES;
    pW->apHold[VIDEO] = pW->pQueue + PS_AUDIO_QUEUE_SIZE;
    pW->apHold[AUDIO] = pW->apHold[VIDEO] + PS_PES_MAX_SIZE;
    pW->bStarted = pW->bKeepAll;
    pW->bAudioStarted = pW->bKeepAll;
    pW->nVideoBoundKib = VIDEO_BOUND_DEFAULT_KIB;
    return true;
}

void ProgramStreamWriterPacket(ProgramStreamWriter* pW, uint8_t byIdPrefix, const uint8_t* pHead,
                               int nHead, const uint8_t* pTail, int nTail, PacketEnd nEnd) {
    const int nKind = byIdPrefix == VIDEO_ID_PREFIX ? VIDEO : AUDIO;
    const View v{pHead, nHead > 0 ? nHead : 0, pTail, nTail > 0 ? nTail : 0};
    const int n = v.nHead + v.nTail;
    pW->stats.llPacketsIn += 1;
    pW->stats.llBytesIn += n;
    if (pW->anHoldNeed[nKind] > 0) {
        TakeContinuation(pW, nKind, v, nEnd);
        return;
    }
    TakeDelivered(pW, nKind, v, nEnd);
}

void ProgramStreamWriterSinkPacket(void* pContext, uint8_t byIdPrefix, const uint8_t* pHead,
                                   int nHead, const uint8_t* pTail, int nTail, PacketEnd nEnd) {
    ProgramStreamWriterPacket(static_cast<ProgramStreamWriter*>(pContext), byIdPrefix, pHead, nHead,
                              pTail, nTail, nEnd);
}

void ProgramStreamWriterFinish(ProgramStreamWriter* pW) {
    for (int nKind = 0; nKind < 2; ++nKind) {
        if (pW->anHoldNeed[nKind] > 0) {
            LeaveOut(&pW->stats.incomplete, pW->anHold[nKind]);
            pW->anHoldNeed[nKind] = 0;
        }
    }
    for (int i = 0; i < pW->nEntries; ++i) {
        LeaveOut(&pW->stats.beforeStart, pW->pEntries[i].nSize);
    }
    pW->nEntries = 0;
    pW->nQueueUsed = 0;
    if (pW->stats.llPacks == 0) {
        PutPackHeader(pW, 0, false, 0);  // a stream with no packet still opens with a pack
    }
    const uint8_t abyEnd[4] = {0x00, 0x00, 0x01, END_CODE};
    Put(pW, abyEnd, 4);
}
