// The recording summary: PES headers, MPEG video sequence headers and MPEG audio frame headers
// read from the packets a run delivers, the time line they make, and its text and JSON forms.
#include "engine/recording_summary.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/convert.h"
#include "engine/pes_header.h"

namespace {

constexpr uint8_t FIRST_SUMMARY_ID = 0xC0;
constexpr uint8_t SEQUENCE_HEADER_CODE = 0xB3;
constexpr uint8_t EXTENSION_CODE = 0xB5;
constexpr int SEQUENCE_EXTENSION_ID = 1;
constexpr int QUANT_MATRIX_BYTES = 64;
constexpr int64_t BIT_RATE_UNIT = 400;  // bit_rate_value counts 400 bit/s
// All ones: variable in MPEG-1; in MPEG-2, with no extension bits, what encoders write when
// they state no maximum.
constexpr int BIT_RATE_NOT_STATED = 0x3FFFF;

// The bytes of one packet as the extractors hand them over: two parts, read as one.
struct PacketBytes {
    const uint8_t* pHead;
    int nHead;
    const uint8_t* pTail;
    int nTail;

    int Size() const { return nHead + nTail; }
    uint8_t At(int i) const { return i < nHead ? pHead[i] : pTail[i - nHead]; }
    // The first i in [nFrom, nTo) where the byte is by, or -1.
    int Find(uint8_t by, int nFrom, int nTo) const {
        if (nFrom < nHead) {
            const int nEnd = nTo < nHead ? nTo : nHead;
            if (nFrom < nEnd) {
                const void* p = std::memchr(pHead + nFrom, by, static_cast<size_t>(nEnd - nFrom));
                if (p != nullptr) {
                    return static_cast<int>(static_cast<const uint8_t*>(p) - pHead);
                }
            }
            nFrom = nHead;
        }
        if (nFrom < nTo) {
            const uint8_t* pFrom = pTail + (nFrom - nHead);
            const void* p = std::memchr(pFrom, by, static_cast<size_t>(nTo - nFrom));
            if (p != nullptr) {
                return nFrom + static_cast<int>(static_cast<const uint8_t*>(p) - pFrom);
            }
        }
        return -1;
    }
    void Copy(int nFrom, uint8_t* pby, int n) const {
        for (int i = 0; i < n; ++i) {
            pby[i] = At(nFrom + i);
        }
    }
};

// Where a packet's payload lies by its header, which is read leniently: every well-formed
// header counts, whatever its stream or length, as long as it ends inside the bytes.
struct PacketPayload {
    int nStart;
    int nEnd;     // the declared end, or the bytes' end when that comes first or is open
    bool bShort;  // the bytes end before the declared length
    PesHeader header;
};

bool ReadPayload(const PacketBytes& bytes, PacketPayload* pPayload) {
    const int nSize = bytes.Size();
    uint8_t abyFirst[PES_HEADER_READ_SIZE];
    const int nFirst = nSize < PES_HEADER_READ_SIZE ? nSize : PES_HEADER_READ_SIZE;
    const uint8_t* pbyFirst = bytes.pHead;
    if (bytes.nHead < nFirst) {
        bytes.Copy(0, abyFirst, nFirst);
        pbyFirst = abyFirst;
    }
    PesHeader& h = pPayload->header;
    if (PesHeaderParse(pbyFirst, nFirst, &h) != PES_HEADER_VALID || h.nHeaderSize > nSize) {
        return false;
    }
    pPayload->nStart = h.nHeaderSize;
    pPayload->bShort = h.nPacketSize > nSize;
    pPayload->nEnd = h.nPacketSize != 0 && h.nPacketSize <= nSize ? h.nPacketSize : nSize;
    return true;
}

// The first 00 00 01 xx in [nFrom, nTo) with all of it inside, as the offset of its 00; or -1.
int FindCode(const PacketBytes& bytes, uint8_t byCode, int nFrom, int nTo) {
    for (int k = bytes.Find(0x01, nFrom + 2, nTo - 1); k >= 0;
         k = bytes.Find(0x01, k + 1, nTo - 1)) {
        if (bytes.At(k - 1) == 0 && bytes.At(k - 2) == 0 && bytes.At(k + 1) == byCode) {
            return k - 2;
        }
    }
    return -1;
}

// frame_rate_code 1-8 as a fraction; 0 and 9-15 are reserved.
const int FRAME_RATES[9][2] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                               {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// A sequence header 00 00 01 B3 in the payload and, right behind it, an MPEG-2 sequence
// extension 00 00 01 B5 with extension id 1.
bool FindVideoFormat(const PacketBytes& bytes, int nFrom, int nTo, VideoFormat* pFormat) {
    for (int k = FindCode(bytes, SEQUENCE_HEADER_CODE, nFrom, nTo); k >= 0;
         k = FindCode(bytes, SEQUENCE_HEADER_CODE, k + 1, nTo)) {
        if (k + 12 > nTo) {
            return false;
        }
        uint8_t s[8];
        bytes.Copy(k + 4, s, 8);
        // horizontal_size 12, vertical_size 12, aspect_ratio_information 4, frame_rate_code 4,
        // bit_rate_value 18, marker 1, vbv_buffer_size_value 10, constrained_parameters_flag 1,
        // load_intra_quantiser_matrix 1, [64 bytes], load_non_intra_quantiser_matrix 1, [64].
        VideoFormat format{};
        format.nWidth = s[0] << 4 | s[1] >> 4;
        format.nHeight = (s[1] & 0x0F) << 8 | s[2];
        format.nAspectCode = s[3] >> 4;
        const int nRateCode = s[3] & 0x0F;
        const int nBitRate = s[4] << 10 | s[5] << 2 | s[6] >> 6;
        const bool bMarker = (s[6] & 0x20) != 0;
        if (format.nWidth == 0 || format.nHeight == 0 || format.nAspectCode == 0 || nRateCode < 1 ||
            nRateCode > 8 || !bMarker) {
            continue;
        }
        format.bFound = true;
        format.nFrameRateNum = FRAME_RATES[nRateCode][0];
        format.nFrameRateDen = FRAME_RATES[nRateCode][1];
        format.llBitRate = nBitRate == BIT_RATE_NOT_STATED ? 0 : nBitRate * BIT_RATE_UNIT;
        int nNext = k + 12;
        bool bNonIntra = (s[7] & 1) != 0;
        if ((s[7] & 2) != 0) {
            // The intra matrix starts in the flag's byte, so the next flag is in its last one.
            nNext += QUANT_MATRIX_BYTES;
            bNonIntra = nNext <= nTo && (bytes.At(nNext - 1) & 1) != 0;
        }
        nNext += bNonIntra ? QUANT_MATRIX_BYTES : 0;
        if (nNext + 10 <= nTo && bytes.At(nNext) == 0 && bytes.At(nNext + 1) == 0 &&
            bytes.At(nNext + 2) == 1 && bytes.At(nNext + 3) == EXTENSION_CODE &&
            bytes.At(nNext + 4) >> 4 == SEQUENCE_EXTENSION_ID) {
            uint8_t x[6];
            bytes.Copy(nNext + 4, x, 6);
            // extension id 4, profile_and_level 8, progressive_sequence 1, chroma_format 2,
            // horizontal_size_extension 2, vertical_size_extension 2, bit_rate_extension 12,
            // marker 1, vbv_buffer_size_extension 8, low_delay 1, frame_rate_extension_n 2,
            // frame_rate_extension_d 5.
            const int nWidthExt = (x[1] & 1) << 1 | x[2] >> 7;
            const int nHeightExt = x[2] >> 5 & 3;
            const int nBitRateExt = (x[2] & 0x1F) << 7 | x[3] >> 1;
            const int nRateN = x[5] >> 5 & 3;
            const int nRateD = x[5] & 0x1F;
            format.bMpeg2 = true;
            format.nWidth |= nWidthExt << 12;
            format.nHeight |= nHeightExt << 12;
            if (nBitRateExt != 0 || nBitRate != BIT_RATE_NOT_STATED) {
                format.llBitRate = (int64_t{nBitRateExt} << 18 | nBitRate) * BIT_RATE_UNIT;
            }
            format.nFrameRateNum *= nRateN + 1;
            format.nFrameRateDen *= nRateD + 1;
        }
        *pFormat = format;
        return true;
    }
    return false;
}

// Kilobits per second by bitrate_index 1-14, for MPEG-1 layers I, II, III and for the
// MPEG-2 and 2.5 layers I and II/III.
const int BIT_RATES_KBPS[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
const int SAMPLE_RATES_MPEG1[3] = {44100, 48000, 32000};

struct AudioHeader {
    AudioFormat format;
    int nFrameBytes;  // with the padding slot; 0 in the free format
};

// syncword 11, version 2 (00 MPEG-2.5, 10 MPEG-2, 11 MPEG-1), layer 2 (01 III, 10 II, 11 I),
// protection 1, bitrate_index 4, sampling_frequency 2, padding 1, private 1, mode 2 (11 single
// channel), mode_extension 2, copyright 1, original 1, emphasis 2.
bool DecodeAudioHeader(const uint8_t* h, AudioHeader* pHeader) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) {
        return false;
    }
    const int nVersionBits = h[1] >> 3 & 3;
    const int nLayerBits = h[1] >> 1 & 3;
    const int nRateIndex = h[2] >> 4;
    const int nSampleIndex = h[2] >> 2 & 3;
    if (nVersionBits == 1 || nLayerBits == 0 || nRateIndex == 15 || nSampleIndex == 3 ||
        (h[3] & 3) == 2) {
        return false;
    }
    AudioFormat& f = pHeader->format;
    f = AudioFormat{};
    f.bFound = true;
    f.nVersion = nVersionBits == 3 ? 10 : nVersionBits == 2 ? 20 : 25;
    f.nLayer = 4 - nLayerBits;
    const int nDivisor = f.nVersion == 10 ? 1 : f.nVersion == 20 ? 2 : 4;
    f.nSampleRate = SAMPLE_RATES_MPEG1[nSampleIndex] / nDivisor;
    const int nTable = f.nVersion == 10 ? f.nLayer - 1 : f.nLayer == 1 ? 3 : 4;
    f.nBitRate = BIT_RATES_KBPS[nTable][nRateIndex] * 1000;
    f.nChannels = h[3] >> 6 == 3 ? 1 : 2;
    f.nSamplesPerFrame = f.nLayer == 1 ? 384 : f.nLayer == 3 && f.nVersion != 10 ? 576 : 1152;
    const int nPadding = h[2] >> 1 & 1;
    if (f.nBitRate == 0) {
        pHeader->nFrameBytes = 0;
    } else if (f.nLayer == 1) {
        pHeader->nFrameBytes = (12 * f.nBitRate / f.nSampleRate + nPadding) * 4;
    } else {
        pHeader->nFrameBytes = f.nSamplesPerFrame / 8 * f.nBitRate / f.nSampleRate + nPadding;
    }
    return true;
}

bool SameAudioKind(const AudioFormat& a, const AudioFormat& b) {
    return a.nVersion == b.nVersion && a.nLayer == b.nLayer && a.nSampleRate == b.nSampleRate;
}

// The first frame header in [nFrom, nTo). With a known format, one of that kind; without one,
// one that the next frame's header confirms or that opens the payload.
int FindAudioFrame(const PacketBytes& bytes, int nFrom, int nTo, const AudioFormat* pKnown,
                   AudioHeader* pHeader) {
    for (int k = bytes.Find(0xFF, nFrom, nTo - 3); k >= 0; k = bytes.Find(0xFF, k + 1, nTo - 3)) {
        uint8_t h[4];
        bytes.Copy(k, h, 4);
        if (!DecodeAudioHeader(h, pHeader)) {
            continue;
        }
        if (pKnown != nullptr) {
            if (SameAudioKind(*pKnown, pHeader->format)) {
                return k;
            }
            continue;
        }
        const int nNext = k + pHeader->nFrameBytes;
        if (pHeader->nFrameBytes > 0 && nNext + 4 <= nTo) {
            AudioHeader next;
            bytes.Copy(nNext, h, 4);
            if (DecodeAudioHeader(h, &next) && SameAudioKind(next.format, pHeader->format)) {
                return k;
            }
        } else if (k == nFrom) {
            return k;
        }
    }
    return -1;
}

// How many audio frames start in [nFrame, nTo) when the first one starts at nFrame (-1: none).
int64_t AudioFrames(const AudioFormat& f, int nFrame, int nTo) {
    if (nFrame < 0) {
        return 0;
    }
    if (f.nBitRate == 0) {
        return 1;  // the free format gives no length to count by
    }
    // A frame averages samples / 8 * bit rate / sample rate bytes.
    const int64_t llNum = int64_t{nTo - nFrame} * 8 * f.nSampleRate;
    const int64_t llDen = int64_t{f.nSamplesPerFrame} * f.nBitRate;
    return (llNum + llDen - 1) / llDen;
}

// How many pictures start in [nFrom, nTo): picture_start_code 00 00 01 00.
int64_t Pictures(const PacketBytes& bytes, int nFrom, int nTo) {
    int64_t llCount = 0;
    for (int k = FindCode(bytes, 0x00, nFrom, nTo); k >= 0; k = FindCode(bytes, 0x00, k + 1, nTo)) {
        llCount += 1;
    }
    return llCount;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The value congruent to llRaw modulo 2^33 nearest to llNear.
int64_t Unwrap(int64_t llRaw, int64_t llNear) {
    int64_t llStep = (llRaw - llNear) % PTS_WRAP;
    if (llStep < 0) {
        llStep += PTS_WRAP;
    }
    if (llStep >= PTS_WRAP / 2) {
        llStep -= PTS_WRAP;
    }
    return llNear + llStep;
}

void AddEvent(RecordingSummary* pSummary, TimestampEventKind nKind, const SummaryStream* pStream,
              int64_t llPosition, int64_t llFrom, int64_t llTo) {
    if (pSummary->nEvents == SUMMARY_EVENTS_KEPT) {
        pSummary->llEventsLeftOut += 1;
        return;
    }
    pSummary->aEvents[pSummary->nEvents++] =
        TimestampEvent{nKind, pStream->byStreamId, llPosition, llFrom, llTo};
}

// A packet with a PTS, carrying llTicks of pictures or audio frames. A jump is a PTS more than
// a second away from where the stream's earlier packets let it expect the next one. The stream
// ends one frame after its latest PTS, as players and probes take it.
void AddTimestamp(RecordingSummary* pSummary, SummaryStream* pStream, int64_t llRaw,
                  int64_t llTicks, int64_t llFrame, int64_t llPosition) {
    SummaryStream& s = *pStream;
    int64_t llPts = llRaw;
    if (s.bHasPts) {
        llPts = Unwrap(llRaw, s.llExpected);
    } else if (pSummary->bHasTime) {
        llPts = Unwrap(llRaw, pSummary->llLastUnwrapped);
    }
    const int64_t llEpoch = FloorDiv(llPts, PTS_WRAP);
    if (!s.bHasPts) {
        s.bHasPts = true;
        s.llFirstPts = llRaw;
        s.llStartPts = llPts;
        s.llSegmentStart = llPts;
        s.llSegmentEnd = llPts + llFrame;
        s.llTopEpoch = llEpoch;
    } else {
        const int64_t llStep = llPts - s.llExpected;
        if (llStep > PTS_JUMP_LIMIT || llStep < -PTS_JUMP_LIMIT) {
            s.llJumps += 1;
            s.llEarlierSpans += s.llSegmentEnd - s.llSegmentStart;
            s.llSegmentStart = llPts;
            s.llSegmentEnd = llPts + llFrame;
            s.llTopEpoch = llEpoch;
            AddEvent(pSummary, TS_EVENT_JUMP, &s, llPosition, s.llLastPts, llRaw);
        } else {
            if (llPts < s.llSegmentStart) {
                s.llSegmentStart = llPts;
            }
            if (llPts + llFrame > s.llSegmentEnd) {
                s.llSegmentEnd = llPts + llFrame;
            }
            if (s.llJumps == 0 && llPts < s.llStartPts) {
                s.llStartPts = llPts;
            }
            if (llEpoch > s.llTopEpoch) {
                s.llTopEpoch = llEpoch;
                s.llWraps += 1;
                AddEvent(pSummary, TS_EVENT_WRAP, &s, llPosition, s.llLastPts, llRaw);
            }
        }
    }
    s.llExpected = llPts + llTicks;
    s.llLastPts = llRaw;
    pSummary->bHasTime = true;
    pSummary->llLastUnwrapped = llPts;
}

bool IsVideo(const SummaryStream* pStream) {
    return (pStream->byStreamId & 0xE0) == 0xE0;
}

void PutPacket(void* pContext, uint8_t byIdPrefix, const uint8_t* pHead, int nHead,
               const uint8_t* pTail, int nTail, PacketEnd nEnd) {
    auto* pSummary = static_cast<RecordingSummary*>(pContext);
    int64_t llPosition = -1;
    if (pSummary->pRun != nullptr) {
        // A packet whose bytes lie in the read chunk starts where they lie; one that began in a
        // block read earlier is the one that was open after it.
        const BlockWalk* pWalk = &pSummary->pRun->walk;
        const auto uHead = reinterpret_cast<uintptr_t>(pHead);
        const auto uChunk = reinterpret_cast<uintptr_t>(pWalk->pbyChunk);
        const auto uHeld = static_cast<uintptr_t>(pWalk->nChunkHeld) * BLOCK_SIZE;
        if (nHead > 0 && uHead >= uChunk && uHead < uChunk + uHeld) {
            llPosition = pWalk->llChunkPosition + static_cast<int64_t>(uHead - uChunk);
        } else {
            llPosition = pSummary->llOpenStart[byIdPrefix == VIDEO_ID_PREFIX ? 1 : 0];
        }
    }
    RecordingSummaryAddPacket(pSummary, pHead, nHead, pTail, nTail, nEnd, llPosition);
}

struct SummaryRunHooks {
    RecordingSummary* pSummary;
    bool (*pfnContinue)(void*);
    void* pContext;
};

bool AskToContinue(void* pContext) {
    const auto* pHooks = static_cast<const SummaryRunHooks*>(pContext);
    return pHooks->pfnContinue == nullptr || pHooks->pfnContinue(pHooks->pContext);
}

// Each kind's packet left open by the block just fed starts in that block when it holds no
// more than the block's bytes: one begun earlier holds a byte of an earlier block as well.
void NoteOpenPacket(void* pContext, const ConversionRun* pRun, const uint8_t*, bool bVideo) {
    RecordingSummary* pSummary = static_cast<const SummaryRunHooks*>(pContext)->pSummary;
    const PacketExtractor& ex = bVideo ? pRun->video : pRun->audio;
    if (ex.bStarted && ex.nCount > 0 && ex.nCount <= BLOCK_SIZE) {
        pSummary->llOpenStart[bVideo ? 1 : 0] =
            BlockWalkPosition(&pRun->walk) + BLOCK_SIZE - ex.nCount;
    }
}

// The output of a summary's run: every write succeeds and goes nowhere.
class DiscardIo : public FileIo {
public:
    int Write(int, const void*, int nSize) override { return nSize; }
};

// Text helpers.

void Append(std::string* pOut, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

void Append(std::string* pOut, const char* pszFormat, ...) {
    char sz[512];
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vsnprintf(sz, sizeof sz, pszFormat, args);
    va_end(args);
    if (n > 0) {
        pOut->append(sz,
                     static_cast<size_t>(n) < sizeof sz ? static_cast<size_t>(n) : sizeof sz - 1);
    }
}

// Ticks as decimal seconds with nDigits (3 or 6) decimals, without the C library's locale.
std::string Seconds(int64_t llTicks, int nDigits) {
    const int64_t llScale = nDigits == 3 ? 1000 : 1000000;
    const bool bNegative = llTicks < 0;
    const int64_t llAbs = bNegative ? -llTicks : llTicks;
    const int64_t llUnits = (llAbs * llScale + PTS_CLOCK / 2) / PTS_CLOCK;
    char sz[48];
    std::snprintf(sz, sizeof sz, "%s%" PRId64 ".%0*" PRId64, bNegative ? "-" : "",
                  llUnits / llScale, nDigits, llUnits % llScale);
    return sz;
}

// A 33-bit PTS as H:MM:SS.mmm.
std::string Clock(int64_t llPts) {
    const int64_t llMs = (llPts * 1000 + PTS_CLOCK / 2) / PTS_CLOCK;
    char sz[48];
    std::snprintf(sz, sizeof sz, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64,
                  llMs / 3600000, llMs / 60000 % 60, llMs / 1000 % 60, llMs % 1000);
    return sz;
}

std::string FrameRate(const VideoFormat& f) {
    const int64_t llMilli =
        (int64_t{f.nFrameRateNum} * 1000 + f.nFrameRateDen / 2) / f.nFrameRateDen;
    char sz[32];
    if (llMilli % 1000 == 0) {
        std::snprintf(sz, sizeof sz, "%" PRId64, llMilli / 1000);
    } else {
        std::snprintf(sz, sizeof sz, "%" PRId64 ".%03" PRId64, llMilli / 1000, llMilli % 1000);
    }
    return sz;
}

const char* VideoCodec(const VideoFormat& f) {
    return f.bMpeg2 ? "mpeg2video" : "mpeg1video";
}

const char* AudioCodec(const AudioFormat& f) {
    static const char* const NAMES[3] = {"mp1", "mp2", "mp3"};
    return NAMES[f.nLayer - 1];
}

const char* AudioVersion(const AudioFormat& f) {
    return f.nVersion == 10 ? "MPEG-1" : f.nVersion == 20 ? "MPEG-2" : "MPEG-2.5";
}

const char* Plural(int64_t n, const char* pszOne, const char* pszMany) {
    return n == 1 ? pszOne : pszMany;
}

}  // namespace

void RecordingSummaryInit(RecordingSummary* pSummary) {
    std::memset(static_cast<void*>(pSummary), 0, sizeof *pSummary);
    pSummary->pRun = nullptr;
    pSummary->llOpenStart[0] = -1;
    pSummary->llOpenStart[1] = -1;
}

PacketSink RecordingSummarySink(RecordingSummary* pSummary) {
    return PacketSink{&PutPacket, pSummary};
}

void RecordingSummaryAddPacket(RecordingSummary* pSummary, const uint8_t* pHead, int nHead,
                               const uint8_t* pTail, int nTail, PacketEnd, int64_t llPosition) {
    const PacketBytes bytes{pHead, nHead, pTail, nTail};
    if (bytes.Size() < 4 || bytes.At(3) < FIRST_SUMMARY_ID) {
        return;  // the extractors hand over nothing else; a caller's stray bytes are not a stream
    }
    pSummary->llPackets += 1;
    const uint8_t byId = bytes.At(3);
    PacketPayload payload;
    if (!ReadPayload(bytes, &payload)) {
        // Most often a start code inside another packet's payload, which the extractors cannot
        // tell from a real one; it makes no stream.
        pSummary->llBadHeaders[(byId & ID_PREFIX_MASK) == VIDEO_ID_PREFIX ? 1 : 0] += 1;
        return;
    }
    SummaryStream& s = pSummary->aStreams[byId - FIRST_SUMMARY_ID];
    if (!s.bSeen) {
        s.bSeen = true;
        s.byStreamId = byId;
        s.nOrder = pSummary->nStreams++;
    }
    s.llPackets += 1;
    s.llShort += payload.bShort;
    s.llPayloadBytes += payload.nEnd - payload.nStart;
    int64_t llTicks = 0;
    if (IsVideo(&s)) {
        if (!s.video.bFound) {
            FindVideoFormat(bytes, payload.nStart, payload.nEnd, &s.video);
        }
        llTicks = Pictures(bytes, payload.nStart, payload.nEnd) * SummaryStreamFrameTicks(&s);
    } else {
        // A PTS belongs to the first frame that starts in the packet.
        AudioHeader frame;
        const int nFrame = FindAudioFrame(bytes, payload.nStart, payload.nEnd,
                                          s.audio.bFound ? &s.audio : nullptr, &frame);
        if (!s.audio.bFound && nFrame >= 0) {
            s.audio = frame.format;
        }
        if (s.audio.bFound) {
            llTicks = AudioFrames(s.audio, nFrame, payload.nEnd) * SummaryStreamFrameTicks(&s);
        }
    }
    if (!payload.header.bPts) {
        s.llNoPts += 1;
        s.llExpected += llTicks;
        return;
    }
    // A PTS says that something starts here: at least one frame.
    const int64_t llFrame = SummaryStreamFrameTicks(&s);
    AddTimestamp(pSummary, &s, payload.header.llPts, llTicks > llFrame ? llTicks : llFrame, llFrame,
                 llPosition);
}

void RecordingSummarySetSize(RecordingSummary* pSummary, int64_t llSize) {
    pSummary->llSize = llSize;
    const int64_t llData = llSize - DATA_FIRST_BYTE;
    const int64_t llBlockBytes = (pSummary->llVideoBlocks + pSummary->llAudioBlocks) * BLOCK_SIZE;
    pSummary->llTrailingBytes = llData > llBlockBytes ? llData - llBlockBytes : 0;
}

void RecordingSummaryTakeRun(RecordingSummary* pSummary, const ConversionRun* pRun) {
    pSummary->llVideoBlocks = pRun->video.stats.llBlocksFed;
    pSummary->llAudioBlocks = pRun->audio.stats.llBlocksFed;
    RecordingSummarySetSize(pSummary, BlockWalkLength(&pRun->walk));
    pSummary->llVideoCut = pRun->video.stats.llPacketsCut;
    pSummary->llAudioCut = pRun->audio.stats.llPacketsCut;
    pSummary->nReadError = pRun->walk.nReadError;
}

SummaryRunResult RecordingSummaryRun(RecordingSummary* pSummary, int fdInput, FileIo* pIo,
                                     bool (*pfnContinue)(void*), void* pContext) {
    RecordingSummaryInit(pSummary);
    // Nothing is written through the output buffer, so a token one does.
    ConvertShape shape;
    shape.nOutputCapacity = 16;
    ConvertMemory memory;
    if (!ConvertMemoryAllocate(&memory, shape)) {
        return SUMMARY_RUN_NO_MEMORY;
    }
    const RunBuffers buffers = ConvertMemoryBuffers(&memory);
    DiscardIo discard;
    ConversionRun run;
    ConversionRunInit(&run, fdInput, -1, buffers, pIo, &discard);
    run.sink = RecordingSummarySink(pSummary);
    pSummary->pRun = &run;
    SummaryRunHooks context{pSummary, pfnContinue, pContext};
    const RunHooks hooks{&AskToContinue, &NoteOpenPacket, &context};
    const RunWalkEnd nEnd = ConversionRunWalk(&run, hooks);
    ConversionRunFinish(&run, true);
    RecordingSummaryTakeRun(pSummary, &run);
    pSummary->pRun = nullptr;
    if (nEnd == RUN_WALK_STOPPED) {
        return SUMMARY_RUN_STOPPED;
    }
    return pSummary->llTrailingBytes >= BLOCK_SIZE ? SUMMARY_RUN_READ_FAILED : SUMMARY_RUN_OK;
}

int64_t SummaryStreamFrameTicks(const SummaryStream* pStream) {
    if (IsVideo(pStream)) {
        const VideoFormat& f = pStream->video;
        return f.bFound ? PTS_CLOCK * f.nFrameRateDen / f.nFrameRateNum : 0;
    }
    const AudioFormat& f = pStream->audio;
    return f.bFound ? f.nSamplesPerFrame * PTS_CLOCK / f.nSampleRate : 0;
}

int64_t SummaryStreamDuration(const SummaryStream* pStream) {
    if (!pStream->bHasPts) {
        return 0;
    }
    return pStream->llEarlierSpans + pStream->llSegmentEnd - pStream->llSegmentStart;
}

SummaryTimes RecordingSummaryTimes(const RecordingSummary* pSummary) {
    SummaryTimes times{};
    const SummaryStream* pFirstVideo = nullptr;
    const SummaryStream* pFirstAudio = nullptr;
    bool bJumps = false;
    int64_t llEnd = 0;
    int64_t llLongest = 0;
    for (int n = 0; n < pSummary->nStreams; ++n) {
        const SummaryStream* p = RecordingSummaryStream(pSummary, n);
        if (!p->bHasPts) {
            continue;
        }
        const SummaryStream** ppFirst = IsVideo(p) ? &pFirstVideo : &pFirstAudio;
        if (*ppFirst == nullptr) {
            *ppFirst = p;
        }
        if (!times.bValid || p->llStartPts < times.llStart) {
            times.llStart = p->llStartPts;
        }
        if (!times.bValid || p->llSegmentEnd > llEnd) {
            llEnd = p->llSegmentEnd;
        }
        times.bValid = true;
        bJumps = bJumps || p->llJumps > 0;
        const int64_t llDuration = SummaryStreamDuration(p);
        llLongest = llDuration > llLongest ? llDuration : llLongest;
    }
    if (times.bValid) {
        times.llDuration = bJumps ? llLongest : llEnd - times.llStart;
    }
    if (pFirstVideo != nullptr && pFirstAudio != nullptr) {
        times.bAudioVideoOffset = true;
        times.llAudioVideoOffset = pFirstAudio->llStartPts - pFirstVideo->llStartPts;
    }
    return times;
}

const SummaryStream* RecordingSummaryStream(const RecordingSummary* pSummary, int nOrder) {
    for (const SummaryStream& s : pSummary->aStreams) {
        if (s.bSeen && s.nOrder == nOrder) {
            return &s;
        }
    }
    return nullptr;
}

std::string RecordingSummaryText(const RecordingSummary* pSummary, const char* pszName) {
    std::string out;
    const RecordingSummary& r = *pSummary;
    Append(&out, "%s: %" PRId64 " bytes, %" PRId64 " video and %" PRId64 " audio blocks", pszName,
           r.llSize, r.llVideoBlocks, r.llAudioBlocks);
    if (r.llTrailingBytes > 0) {
        Append(&out, ", %" PRId64 " bytes after the last whole block", r.llTrailingBytes);
    }
    out += "\n";
    const SummaryTimes times = RecordingSummaryTimes(pSummary);
    if (times.bValid) {
        Append(&out, "  duration %s s from PTS %s\n", Seconds(times.llDuration, 3).c_str(),
               Clock(((times.llStart % PTS_WRAP) + PTS_WRAP) % PTS_WRAP).c_str());
    } else {
        out += "  no timestamps\n";
    }
    if (r.nStreams == 0) {
        out += "  no video or audio packets\n";
    }
    for (int n = 0; n < r.nStreams; ++n) {
        const SummaryStream& s = *RecordingSummaryStream(pSummary, n);
        Append(&out, "  stream 0x%02x: ", s.byStreamId);
        if (IsVideo(&s) && s.video.bFound) {
            const VideoFormat& f = s.video;
            Append(&out, "%s video, %dx%d, %s fps", f.bMpeg2 ? "MPEG-2" : "MPEG-1", f.nWidth,
                   f.nHeight, FrameRate(f).c_str());
            if (f.llBitRate > 0) {
                Append(&out, ", %" PRId64 " kbit/s", f.llBitRate / 1000);
            }
        } else if (!IsVideo(&s) && s.audio.bFound) {
            const AudioFormat& f = s.audio;
            Append(&out, "%s audio layer %s, %d Hz, ", AudioVersion(f),
                   f.nLayer == 1   ? "I"
                   : f.nLayer == 2 ? "II"
                                   : "III",
                   f.nSampleRate);
            if (f.nBitRate > 0) {
                Append(&out, "%d kbit/s, ", f.nBitRate / 1000);
            } else {
                out += "free format, ";
            }
            out += f.nChannels == 1 ? "mono" : "stereo";
        } else {
            Append(&out, "%s, no header found", IsVideo(&s) ? "video" : "audio");
        }
        Append(&out, "; %" PRId64 " %s", s.llPackets, Plural(s.llPackets, "packet", "packets"));
        if (s.bHasPts) {
            Append(&out, "; PTS %s to %s, %s s", Clock(s.llFirstPts).c_str(),
                   Clock(s.llLastPts).c_str(), Seconds(SummaryStreamDuration(&s), 3).c_str());
        } else {
            out += "; no PTS";
        }
        out += "\n";
        if (s.llShort > 0) {
            Append(&out, "    %" PRId64 " %s shorter than declared\n", s.llShort,
                   Plural(s.llShort, "packet", "packets"));
        }
    }
    if (r.llBadHeaders[0] + r.llBadHeaders[1] > 0) {
        Append(&out,
               "  start codes without a valid PES header (inside a payload, or damage): %" PRId64
               " video, %" PRId64 " audio\n",
               r.llBadHeaders[1], r.llBadHeaders[0]);
    }
    if (times.bAudioVideoOffset) {
        const int64_t llOffset = times.llAudioVideoOffset;
        if (llOffset == 0) {
            out += "  audio and video start together\n";
        } else {
            Append(&out, "  audio starts %s s %s the video\n",
                   Seconds(llOffset < 0 ? -llOffset : llOffset, 3).c_str(),
                   llOffset < 0 ? "before" : "after");
        }
    }
    int64_t llJumps = 0;
    int64_t llWraps = 0;
    for (const SummaryStream& s : r.aStreams) {
        llJumps += s.llJumps;
        llWraps += s.llWraps;
    }
    Append(&out, "  timestamps: %" PRId64 " %s over 1 s, %" PRId64 " %s\n", llJumps,
           Plural(llJumps, "jump", "jumps"), llWraps, Plural(llWraps, "wrap", "wraps"));
    for (int n = 0; n < r.nEvents; ++n) {
        const TimestampEvent& e = r.aEvents[n];
        Append(&out, "    %s in 0x%02x at byte %" PRId64 ": PTS %s to %s\n",
               e.nKind == TS_EVENT_JUMP ? "jump" : "wrap", e.byStreamId, e.llPosition,
               Clock(e.llFromPts).c_str(), Clock(e.llToPts).c_str());
    }
    if (r.llEventsLeftOut > 0) {
        Append(&out, "    and %" PRId64 " more\n", r.llEventsLeftOut);
    }
    Append(&out, "  packets cut at the carry limit: %" PRId64 " video, %" PRId64 " audio\n",
           r.llVideoCut, r.llAudioCut);
    return out;
}

std::string RecordingSummaryJson(const RecordingSummary* pSummary, const char* pszName) {
    const RecordingSummary& r = *pSummary;
    std::string out = "{\"file\":" + JsonString(pszName);
    Append(&out,
           ",\"size\":%" PRId64 ",\"blocks\":{\"video\":%" PRId64 ",\"audio\":%" PRId64
           "},\"trailing_bytes\":%" PRId64 ",\"packets\":%" PRId64,
           r.llSize, r.llVideoBlocks, r.llAudioBlocks, r.llTrailingBytes, r.llPackets);
    const SummaryTimes times = RecordingSummaryTimes(pSummary);
    if (times.bValid) {
        Append(&out, ",\"start\":%s,\"duration\":%s", Seconds(times.llStart, 6).c_str(),
               Seconds(times.llDuration, 6).c_str());
    } else {
        out += ",\"start\":null,\"duration\":null";
    }
    if (times.bAudioVideoOffset) {
        Append(&out, ",\"audio_video_offset\":%s", Seconds(times.llAudioVideoOffset, 6).c_str());
    } else {
        out += ",\"audio_video_offset\":null";
    }
    out += ",\"streams\":[";
    int64_t llJumps = 0;
    int64_t llWraps = 0;
    for (int n = 0; n < r.nStreams; ++n) {
        const SummaryStream& s = *RecordingSummaryStream(pSummary, n);
        llJumps += s.llJumps;
        llWraps += s.llWraps;
        Append(&out, "%s{\"id\":\"0x%02x\",\"kind\":\"%s\"", n == 0 ? "" : ",", s.byStreamId,
               IsVideo(&s) ? "video" : "audio");
        if (IsVideo(&s) && s.video.bFound) {
            const VideoFormat& f = s.video;
            Append(&out,
                   ",\"codec\":\"%s\",\"width\":%d,\"height\":%d,\"frame_rate\":\"%d/%d\","
                   "\"fps\":%s,\"bit_rate\":%" PRId64,
                   VideoCodec(f), f.nWidth, f.nHeight, f.nFrameRateNum, f.nFrameRateDen,
                   FrameRate(f).c_str(), f.llBitRate);
        } else if (!IsVideo(&s) && s.audio.bFound) {
            const AudioFormat& f = s.audio;
            Append(&out,
                   ",\"codec\":\"%s\",\"version\":\"%s\",\"layer\":%d,\"sample_rate\":%d,"
                   "\"bit_rate\":%d,\"channels\":%d",
                   AudioCodec(f), AudioVersion(f), f.nLayer, f.nSampleRate, f.nBitRate,
                   f.nChannels);
        } else {
            out += ",\"codec\":null";
        }
        Append(&out,
               ",\"packets\":%" PRId64 ",\"short_packets\":%" PRId64 ",\"without_pts\":%" PRId64
               ",\"payload_bytes\":%" PRId64,
               s.llPackets, s.llShort, s.llNoPts, s.llPayloadBytes);
        if (s.bHasPts) {
            Append(&out,
                   ",\"first_pts\":%" PRId64 ",\"last_pts\":%" PRId64
                   ",\"start\":%s,\"duration\":%s",
                   s.llFirstPts, s.llLastPts, Seconds(s.llStartPts, 6).c_str(),
                   Seconds(SummaryStreamDuration(&s), 6).c_str());
        } else {
            out += ",\"first_pts\":null,\"last_pts\":null,\"start\":null,\"duration\":null";
        }
        Append(&out, ",\"jumps\":%" PRId64 ",\"wraps\":%" PRId64 "}", s.llJumps, s.llWraps);
    }
    Append(&out, "],\"jumps\":%" PRId64 ",\"wraps\":%" PRId64 ",\"timestamp_events\":[", llJumps,
           llWraps);
    for (int n = 0; n < r.nEvents; ++n) {
        const TimestampEvent& e = r.aEvents[n];
        Append(&out,
               "%s{\"kind\":\"%s\",\"stream\":\"0x%02x\",\"position\":%" PRId64
               ",\"from_pts\":%" PRId64 ",\"to_pts\":%" PRId64 "}",
               n == 0 ? "" : ",", e.nKind == TS_EVENT_JUMP ? "jump" : "wrap", e.byStreamId,
               e.llPosition, e.llFromPts, e.llToPts);
    }
    Append(&out,
           "],\"timestamp_events_left_out\":%" PRId64 ",\"packets_cut\":{\"video\":%" PRId64
           ",\"audio\":%" PRId64 "},\"bad_headers\":{\"video\":%" PRId64 ",\"audio\":%" PRId64 "}}",
           r.llEventsLeftOut, r.llVideoCut, r.llAudioCut, r.llBadHeaders[1], r.llBadHeaders[0]);
    return out;
}

std::string JsonString(const char* psz) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const uint8_t*>(psz);
    while (*p != 0) {
        const uint8_t by = *p;
        if (by == '"' || by == '\\') {
            out += '\\';
            out += static_cast<char>(by);
            ++p;
            continue;
        }
        if (by < 0x20 || by == 0x7F) {
            static const char SHORT_FORMS[] = "btn\0fr";  // \b \t \n, then \f \r
            if (by >= 0x08 && by <= 0x0D && SHORT_FORMS[by - 0x08] != 0) {
                out += '\\';
                out += SHORT_FORMS[by - 0x08];
            } else {
                Append(&out, "\\u%04x", by);
            }
            ++p;
            continue;
        }
        if (by < 0x80) {
            out += static_cast<char>(by);
            ++p;
            continue;
        }
        // A UTF-8 sequence passes whole when it is well formed: the right number of
        // continuation bytes, no overlong form, no surrogate, nothing past U+10FFFF.
        const int nMore = by >= 0xC2 && by <= 0xDF   ? 1
                          : by >= 0xE0 && by <= 0xEF ? 2
                          : by >= 0xF0 && by <= 0xF4 ? 3
                                                     : -1;
        bool bValid = nMore > 0;
        for (int i = 1; bValid && i <= nMore; ++i) {
            bValid = (p[i] & 0xC0) == 0x80;
        }
        if (bValid && nMore >= 2) {
            const uint8_t by1 = p[1];
            bValid = !(by == 0xE0 && by1 < 0xA0) && !(by == 0xED && by1 >= 0xA0) &&
                     !(by == 0xF0 && by1 < 0x90) && !(by == 0xF4 && by1 >= 0x90);
        }
        if (!bValid) {
            out += "\\ufffd";
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(nMore + 1));
        p += nMore + 1;
    }
    return out + "\"";
}
