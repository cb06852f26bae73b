// The recording summary: PES headers, MPEG video sequence headers and MPEG audio frame headers
// read from the packets a run delivers, and the time line they make.
#include "engine/recording_summary.h"

#include <cstring>

#include "engine/convert.h"
#include "engine/mpeg_es_headers.h"
#include "engine/packet_bytes.h"
#include "engine/pes_header.h"

namespace {

constexpr uint8_t FIRST_SUMMARY_ID = 0xC0;
constexpr int QUANT_MATRIX_BYTES = 64;

// Where a packet's payload lies by its header, which is read leniently: every well-formed
// header counts, whatever its stream or length, as long as it ends inside the bytes.
struct PacketPayload {
    int nStart;
    int nEnd;     // the declared end, or the bytes' end when that comes first or is open
    bool bShort;  // the bytes end before the declared length
    PesHeader header;
};

// On false, nStart, nEnd and bShort are not set, so the caller may use the payload only after
// true.
bool ReadPayload(const PacketBytes& bytes, PacketPayload* pPayload) {
    const int nSize = bytes.Size();
    uint8_t abyFirst[PES_HEADER_READ_SIZE];
    const int nFirst = nSize < PES_HEADER_READ_SIZE ? nSize : PES_HEADER_READ_SIZE;
    const uint8_t* pbyFirst = bytes.pHead;
    // PesHeaderParse takes one contiguous run of bytes. The copy is made just when the head is too
    // short to hold the first nFirst bytes; otherwise the head is parsed in place.
    if (bytes.nHead < nFirst) {
        bytes.Copy(0, abyFirst, nFirst);
        pbyFirst = abyFirst;
    }
    PesHeader& h = pPayload->header;
    if (PesHeaderParse(pbyFirst, nFirst, &h) != PES_HEADER_VALID || h.nHeaderSize > nSize) {
        return false;
    }
    pPayload->nStart = h.nHeaderSize;
    // A declared size of 0 means an open length: it can't make the packet short, and the payload
    // then runs to the last byte. A packet declaring 2000 bytes with 1500 present is short and
    // ends at 1500; with 2030 present it ends at 2000, and the 30 bytes behind it are not payload.
    pPayload->bShort = h.nPacketSize > nSize;
    pPayload->nEnd = h.nPacketSize != 0 && h.nPacketSize <= nSize ? h.nPacketSize : nSize;
    return true;
}

// The first 00 00 01 xx in [nFrom, nTo) with all of it inside, as the offset of its 00; or -1.
int FindCode(const PacketBytes& bytes, uint8_t byCode, int nFrom, int nTo) {
    // The search looks for the 01 byte and then checks its neighbours. Starting at nFrom + 2 and
    // stopping before nTo - 1 keeps both zeros and the code byte inside the range: with nFrom 10
    // and nTo 14, offset 12 is the one place tried. A range shorter than four bytes gives -1.
    for (int k = bytes.Find(0x01, nFrom + 2, nTo - 1); k >= 0;
         k = bytes.Find(0x01, k + 1, nTo - 1)) {
        if (bytes.At(k - 1) == 0 && bytes.At(k - 2) == 0 && bytes.At(k + 1) == byCode) {
            return k - 2;
        }
    }
    return -1;
}

// A sequence header 00 00 01 B3 in the payload and, right behind it, an MPEG-2 sequence
// extension 00 00 01 B5 with extension id 1.
bool FindVideoFormat(const PacketBytes& bytes, int nFrom, int nTo, VideoFormat* pFormat) {
    for (int k = FindCode(bytes, MPEG_SEQUENCE_HEADER_CODE, nFrom, nTo); k >= 0;
         k = FindCode(bytes, MPEG_SEQUENCE_HEADER_CODE, k + 1, nTo)) {
        if (k + 12 > nTo) {
            return false;
        }
        uint8_t s[MPEG_SEQUENCE_HEADER_SIZE];
        bytes.Copy(k + 4, s, MPEG_SEQUENCE_HEADER_SIZE);
        MpegSequence sequence;
        if (!MpegSequenceHeaderRead(s, &sequence)) {
            continue;
        }
        // After the fixed bytes: load_intra_quantiser_matrix (the last bit but one of byte 7),
        // [64 bytes], load_non_intra_quantiser_matrix, [64 bytes].
        int nNext = k + 4 + MPEG_SEQUENCE_HEADER_SIZE;
        bool bNonIntra = (s[7] & 1) != 0;
        if ((s[7] & 2) != 0) {
            // The intra matrix starts in the flag's byte, so the next flag is in its last one.
            nNext += QUANT_MATRIX_BYTES;
            bNonIntra = nNext <= nTo && (bytes.At(nNext - 1) & 1) != 0;
        }
        nNext += bNonIntra ? QUANT_MATRIX_BYTES : 0;
        if (nNext + 4 + MPEG_SEQUENCE_EXTENSION_SIZE <= nTo && bytes.At(nNext) == 0 &&
            bytes.At(nNext + 1) == 0 && bytes.At(nNext + 2) == 1 &&
            bytes.At(nNext + 3) == MPEG_EXTENSION_START_CODE) {
            uint8_t x[MPEG_SEQUENCE_EXTENSION_SIZE];
            bytes.Copy(nNext + 4, x, MPEG_SEQUENCE_EXTENSION_SIZE);
            if (MpegIsSequenceExtension(x)) {
                MpegSequenceExtensionRead(x, &sequence);
            }
        }
        const VideoParameters& v = sequence.video;
        VideoFormat format{};
        format.bFound = true;
        format.bMpeg2 = v.bMpeg2;
        format.nWidth = v.nWidth;
        format.nHeight = v.nHeight;
        format.nFrameRateNum = v.nFrameRateNum;
        format.nFrameRateDen = v.nFrameRateDen;
        format.llBitRate = v.llBitRate;
        format.nAspectCode = v.nAspectCode;
        *pFormat = format;
        return true;
    }
    return false;
}

struct AudioHeader {
    AudioFormat format;
    // FindAudioFrame uses the size to look for the next frame's header, so 0 means that this check
    // can't be made.
    int nFrameBytes;  // with the padding slot; 0 in the free format
};

bool DecodeAudioHeader(const uint8_t* h, AudioHeader* pHeader) {
    MpegAudioHeader header;
    if (!MpegAudioHeaderParse(h, &header)) {
        return false;
    }
    AudioFormat& f = pHeader->format;
    f = AudioFormat{};
    f.bFound = true;
    f.nVersion = header.nVersion == 1 ? 10 : header.nVersion == 2 ? 20 : 25;
    f.nLayer = header.nLayer;
    f.nSampleRate = header.nSampleRate;
    f.nBitRate = header.nBitRate;
    f.nChannels = header.nChannels;
    f.nSamplesPerFrame = header.nSamples;
    pHeader->nFrameBytes = header.nFrameBytes;
    return true;
}

// Bit rate and channel count are left out of the comparison, since they may differ between frames
// of one stream. Version, layer and sample rate together fix the duration of a frame.
bool SameAudioKind(const AudioFormat& a, const AudioFormat& b) {
    return a.nVersion == b.nVersion && a.nLayer == b.nLayer && a.nSampleRate == b.nSampleRate;
}

// The first frame header in [nFrom, nTo). With a known format, one of that kind; without one,
// one that the next frame's header confirms or that opens the payload.
int FindAudioFrame(const PacketBytes& bytes, int nFrom, int nTo, const AudioFormat* pKnown,
                   AudioHeader* pHeader) {
    // Stopping before nTo - 3 leaves room for the four header bytes at k. pHeader is filled by
    // candidates that are then turned down too, so it is meaningful only when the result is not
    // -1.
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
        // Without a known format a single header is weak evidence. Where the next header would lie
        // inside the payload it must be there and match, even for a candidate at nFrom. The
        // position at nFrom is trusted by itself only when the next header lies outside the
        // payload or the free format gives no length.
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
    // The division is rounded up, because a frame that starts before nTo counts even when it ends
    // in a later packet. With 576-byte frames (layer II, 192 kbit/s, 48 kHz), 2000 bytes give 3.47
    // and so 4 frames, starting at 0, 576, 1152 and 1728. Using the average length takes padding
    // into account without reading further headers.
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

// C++ division rounds toward zero, which would put -1 and +1 in the same epoch. Rounding down
// gives -1 for any time just below zero. b must be positive.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The value congruent to llRaw modulo 2^33 nearest to llNear.
int64_t Unwrap(int64_t llRaw, int64_t llNear) {
    // The remainder can be negative, so it is first brought into [0, 2^33) and then into [-2^32,
    // 2^32). With llNear at 2^33 - 100 and a raw value of 200, the step becomes 300 and the result
    // 2^33 + 200: time goes on across the wrap instead of falling back by more than 26 hours.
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
    // The first events are kept and later ones are just counted here. The stream's llJumps and
    // llWraps are raised by AddTimestamp before the call, so those totals stay complete when the
    // list is full.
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
    // A stream is unwrapped near its own expected time. For its first PTS, the last time of
    // another stream serves instead, so that all streams lie on one line even when one starts just
    // before a wrap and the other just after it. The very first PTS of a recording is taken as it
    // is.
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
        // The comparison is with the expected time, not with the previous PTS, so a packet holding
        // many frames does not make the next one look like a jump. A difference of exactly
        // PTS_JUMP_LIMIT is no jump.
        const int64_t llStep = llPts - s.llExpected;
        if (llStep > PTS_JUMP_LIMIT || llStep < -PTS_JUMP_LIMIT) {
            s.llJumps += 1;
            // A jump closes the current segment: its span goes into llEarlierSpans and a new one
            // starts at this PTS, so the gap adds nothing to the duration. Resetting llTopEpoch
            // keeps a jump into another epoch from being counted as a wrap as well.
            s.llEarlierSpans += s.llSegmentEnd - s.llSegmentStart;
            s.llSegmentStart = llPts;
            s.llSegmentEnd = llPts + llFrame;
            s.llTopEpoch = llEpoch;
            AddEvent(pSummary, TS_EVENT_JUMP, &s, llPosition, s.llLastPts, llRaw);
        } else {
            // Video comes in decoding order, so a PTS may lie before one already seen. The segment
            // therefore keeps the lowest start and the highest end, not the first and last values.
            // llStartPts follows the lowest PTS up to the first jump and is fixed after that.
            if (llPts < s.llSegmentStart) {
                s.llSegmentStart = llPts;
            }
            if (llPts + llFrame > s.llSegmentEnd) {
                s.llSegmentEnd = llPts + llFrame;
            }
            if (s.llJumps == 0 && llPts < s.llStartPts) {
                s.llStartPts = llPts;
            }
            // Around a wrap, reordered pictures can step back into the old epoch and forward
            // again. Comparing with the highest epoch so far counts that wrap once.
            if (llEpoch > s.llTopEpoch) {
                s.llTopEpoch = llEpoch;
                s.llWraps += 1;
                AddEvent(pSummary, TS_EVENT_WRAP, &s, llPosition, s.llLastPts, llRaw);
            }
        }
    }
    // llExpected stays on the unwrapped line for the next packet of this stream, while llLastPts
    // keeps the raw 33-bit value for the events and the output. llLastUnwrapped is shared by the
    // streams and places the first PTS of the next new one.
    s.llExpected = llPts + llTicks;
    s.llLastPts = llRaw;
    pSummary->bHasTime = true;
    pSummary->llLastUnwrapped = llPts;
}

void PutPacket(void* pContext, uint8_t byIdPrefix, const uint8_t* pHead, int nHead,
               const uint8_t* pTail, int nTail, PacketEnd nEnd) {
    auto* pSummary = static_cast<RecordingSummary*>(pContext);
    int64_t llPosition = -1;
    if (pSummary->pRun != nullptr) {
        // A packet whose bytes lie in the read chunk starts where they lie; one that began in a
        // block read earlier is the one that was open after it.
        const BlockWalk* pWalk = &pSummary->pRun->walk;
        // The addresses are compared as integers, because ordering pointers into different arrays
        // has no defined result. With no run attached, the position stays -1.
        const auto uHead = reinterpret_cast<uintptr_t>(pHead);
        const auto uChunk = reinterpret_cast<uintptr_t>(pWalk->pbyChunk);
        const auto uHeld = static_cast<uintptr_t>(pWalk->nChunkHeld) * BLOCK_SIZE;
        if (nHead > 0 && uHead >= uChunk && uHead < uChunk + uHeld) {
            llPosition = pWalk->llChunkPosition + static_cast<int64_t>(uHead - uChunk);
        } else {
            // llOpenStart has audio at index 0 and video at index 1, the same order as
            // llBadHeaders.
            llPosition = pSummary->llOpenStart[byIdPrefix == VIDEO_ID_PREFIX ? 1 : 0];
        }
    }
    RecordingSummaryAddPacket(pSummary, pHead, nHead, pTail, nTail, nEnd, llPosition);
}

// Both hooks of a run receive the same context pointer, so it must point to this struct for
// AskToContinue and for NoteOpenPacket.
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
    // The start is counted back from the end of the block: with 100 bytes held, the packet began
    // 100 bytes before it. When more than a block is held, the value noted after an earlier block
    // stays, as it still belongs to the same packet.
    if (ex.bStarted && ex.nCount > 0 && ex.nCount <= BLOCK_SIZE) {
        pSummary->llOpenStart[bVideo ? 1 : 0] =
            BlockWalkPosition(&pRun->walk) + BLOCK_SIZE - ex.nCount;
    }
}

// The output of a summary's run: every write succeeds and goes nowhere.
class DiscardIo : public FileIo {
public:
    // Reporting the full size makes the write look complete to the caller.
    int Write(int, const void*, int nSize) override { return nSize; }
};

}  // namespace

void RecordingSummaryInit(RecordingSummary* pSummary) {
    // Zero is the right start for the counters and flags. The two open starts take -1 afterwards,
    // because 0 would read as a real position in the file.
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
    if (SummaryStreamIsVideo(&s)) {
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
    // The block counts must be set before this call, as RecordingSummaryTakeRun does; otherwise
    // the data counts as trailing bytes. A file shorter than its header area gives 0, not a
    // negative count.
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
    if (SummaryStreamIsVideo(pStream)) {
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
    // Segments that jumps closed are added to the open one. If one segment lasts 10 s and the
    // next, after a jump of an hour, lasts 5 s, the result is 15 s.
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
        const SummaryStream** ppFirst = SummaryStreamIsVideo(p) ? &pFirstVideo : &pFirstAudio;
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

bool SummaryStreamIsVideo(const SummaryStream* pStream) {
    return (pStream->byStreamId & 0xE0) == 0xE0;
}

// Null means that no stream has this order number. The callers in this file stay below nStreams
// and so use the result without a test.
const SummaryStream* RecordingSummaryStream(const RecordingSummary* pSummary, int nOrder) {
    for (const SummaryStream& s : pSummary->aStreams) {
        if (s.bSeen && s.nOrder == nOrder) {
            return &s;
        }
    }
    return nullptr;
}
