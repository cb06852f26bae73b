// A plain model of the whole conversion, for tests only: the recording is held in memory, the
// start codes are found offset by offset and every write is appended to a byte vector as it is
// made. It shares nothing with the engine but its constants, so the two can be compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/block_walk.h"
#include "engine/packet_extractor.h"

struct ReferenceWrite {
    size_t nOffset;  // into the output
    size_t nSize;
};

// What one kind's extractor did over the run, counted the same way as PacketStats.
struct ReferenceCounts {
    int64_t llBlocksFed = 0;
    int64_t llPacketsWritten = 0;
    int64_t llPacketsCut = 0;
    int64_t llBytesWritten = 0;
    int64_t llBytesLeftOut = 0;
};

struct ReferenceResult {
    std::vector<uint8_t> output;
    std::vector<ReferenceWrite> writes;
    ReferenceCounts video;
    ReferenceCounts audio;
};

// Offset-by-offset start-code search, same contract as FindStartCode: the first k >= nFrom,
// k <= 8188, with 00 00 01 xx at k and (xx & 0xE0) == byIdPrefix, or -1.
inline bool ReferenceIsStartCode(const uint8_t* pbyBlock, int k, uint8_t byIdPrefix) {
    return pbyBlock[k] == 0x00 && pbyBlock[k + 1] == 0x00 && pbyBlock[k + 2] == 0x01 &&
           (pbyBlock[k + 3] & 0xE0) == byIdPrefix;
}

inline int ReferenceFindStartCode(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix) {
    for (int k = nFrom < 0 ? 0 : nFrom; k <= BLOCK_SIZE - 4; ++k) {
        if (ReferenceIsStartCode(pbyBlock, k, byIdPrefix)) {
            return k;
        }
    }
    return -1;
}

namespace reference_detail {

struct Sink {
    ReferenceResult* pResult;
    void Write(const uint8_t* pData, size_t nSize) {
        pResult->writes.push_back(ReferenceWrite{pResult->output.size(), nSize});
        pResult->output.insert(pResult->output.end(), pData, pData + nSize);
    }
};

struct Extractor {
    uint8_t byIdPrefix;
    int nCarrySize;
    std::vector<uint8_t> carry;  // nCarrySize bytes
    int nCount = 0;
    bool bStarted = false;
    ReferenceCounts counts;

    Extractor(uint8_t byPrefix, int nSize)
        : byIdPrefix(byPrefix), nCarrySize(nSize), carry(static_cast<size_t>(nSize)) {}

    void Emit(Sink& sink, const uint8_t* pData, int nSize) {
        sink.Write(pData, static_cast<size_t>(nSize));
        counts.llBytesWritten += nSize;
    }

    void Feed(const uint8_t* block, Sink& sink) {
        counts.llBlocksFed += 1;
        int nSegStart = 0;
        bool bSeenCode = false;
        for (int k = 0; k <= BLOCK_SIZE - 4; ++k) {
            if (!ReferenceIsStartCode(block, k, byIdPrefix)) {
                continue;
            }
            if (!bSeenCode && !bStarted) {
                counts.llBytesLeftOut +=
                    k;  // nothing open: the bytes before it belong to no packet
            }
            bSeenCode = true;
            if (bStarted) {
                if (nCount > 0) {
                    if (nCount + k < nCarrySize) {
                        for (int i = 0; i < k; ++i) {
                            carry[static_cast<size_t>(nCount + i)] = block[i];
                        }
                        Emit(sink, carry.data(), nCount + k);
                    } else {
                        Emit(sink, carry.data(), nCount);
                        Emit(sink, block, k);
                    }
                } else {
                    Emit(sink, block + nSegStart, k - nSegStart);
                }
                counts.llPacketsWritten += 1;
                nCount = 0;
            }
            nSegStart = k;
            bStarted = true;
        }
        if (!bSeenCode && !bStarted) {
            counts.llBytesLeftOut += BLOCK_SIZE;
        }
        if (!bStarted) {
            return;
        }
        const int nTail = BLOCK_SIZE - nSegStart;
        if (nCount + nTail < nCarrySize) {
            for (int i = 0; i < nTail; ++i) {
                carry[static_cast<size_t>(nCount + i)] = block[nSegStart + i];
            }
            nCount += nTail;
        } else {
            Emit(sink, carry.data(), nCount);
            counts.llPacketsCut += 1;
            counts.llBytesLeftOut += nTail;
            bStarted = false;
            nCount = 0;
        }
    }

    void Finish(Sink& sink, bool bFlushLast) {
        if (bStarted && bFlushLast) {
            Emit(sink, carry.data(), nCount);
            counts.llPacketsWritten += 1;
        } else {
            counts.llBytesLeftOut += nCount;
        }
        bStarted = false;
        nCount = 0;
    }
};

}  // namespace reference_detail

// The output stream for a whole recording given as its bytes; bFlushLast also writes each kind's
// last open packet (video first, then audio) at the end.
inline ReferenceResult ReferenceConvert(const std::vector<uint8_t>& recording,
                                        bool bFlushLast = false) {
    ReferenceResult result;
    reference_detail::Sink sink{&result};
    reference_detail::Extractor video(VIDEO_ID_PREFIX, VIDEO_CARRY_SIZE);
    reference_detail::Extractor audio(AUDIO_ID_PREFIX, AUDIO_CARRY_SIZE);

    const size_t nLength = recording.size();
    const size_t nDataStart = static_cast<size_t>(DATA_FIRST_BYTE);
    for (size_t n = 0;; ++n) {
        const size_t nBlockStart = nDataStart + BLOCK_SIZE * n;
        if (nBlockStart + BLOCK_SIZE > nLength) {
            break;  // a partial block is never delivered
        }
        // Block n's kind: sector 24 + n / 4096 (in the data area past block 4,095,999),
        // byte (n % 4096) / 8 in it, mask 0x80 >> (n % 8).
        const size_t nMapByte = SECTOR_SIZE * (MAP_FIRST_SECTOR + n / 4096) + (n % 4096) / 8;
        const bool bVideo = (recording[nMapByte] & (0x80 >> (n % 8))) != 0;
        const uint8_t* block = recording.data() + nBlockStart;
        (bVideo ? video : audio).Feed(block, sink);
    }
    video.Finish(sink, bFlushLast);
    audio.Finish(sink, bFlushLast);
    result.video = video.counts;
    result.audio = audio.counts;
    return result;
}
