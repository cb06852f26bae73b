// Recordings for the reliability tests, held in memory beside their files so that every outcome
// can be checked against the reference model: a small one of mixed kinds whose conversion takes
// several output writes, one packet written straight past the output buffer and one audio cut;
// and hostile bytes of any length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/block_walk.h"
#include "tests/support/reference_model.h"
#include "tests/support/recording_builder.h"
#include "tests/support/temp_dir.h"

constexpr int FAULT_BLOCKS = 200;

inline bool FaultBlockIsVideo(int n) {
    return n % 3 != 2;
}

inline std::vector<uint8_t> MakeFaultRecording(int nBlocks = FAULT_BLOCKS) {
    RecordingBuilder builder;
    uint32_t u = 12345;
    for (int n = 0; n < nBlocks; ++n) {
        std::vector<uint8_t> block(BLOCK_SIZE);
        for (auto& by : block) {
            u = u * 1664525u + 1013904223u;
            by = static_cast<uint8_t>(2 + (u >> 24) % 254);  // no 00 or 01: no stray start code
        }
        if (FaultBlockIsVideo(n)) {
            // Video blocks 100 to 160 carry one packet of about 330 KiB, more than the buffer.
            if (n < 100 || n > 160) {
                PutStartCode(block, (n * 977) % 8000, VIDEO_ID);
            }
        } else if (n < 20 || n > 130) {
            // Audio blocks 20 to 130 hold 37 audio blocks without a code: a cut after 32.
            PutStartCode(block, 50, AUDIO_ID);
        }
        builder.Block(std::move(block), FaultBlockIsVideo(n));
    }
    return builder.Bytes();
}

// Uniform bytes, or bytes from a small alphabet in which start codes of both kinds are common.
inline std::vector<uint8_t> HostileBytes(size_t nSize, uint32_t uSeed, bool bCodeRich) {
    static const uint8_t s_abAlphabet[] = {0x00, 0x00, 0x00, 0x01, 0xE0, 0xC0, 0xFF, 0x5A};
    std::vector<uint8_t> bytes(nSize);
    uint32_t u = uSeed * 2654435761u + 7;
    for (auto& by : bytes) {
        u ^= u << 13;
        u ^= u >> 17;
        u ^= u << 5;
        by = bCodeRich ? s_abAlphabet[u % sizeof s_abAlphabet] : static_cast<uint8_t>(u >> 24);
    }
    return bytes;
}

// The first nBlocks whole blocks of a recording, as a recording of its own: what a run that
// stops or loses its input after those blocks must have written.
inline std::vector<uint8_t> FirstBlocks(const std::vector<uint8_t>& rec, int64_t llBlocks) {
    const size_t nEnd = static_cast<size_t>(DATA_FIRST_BYTE + llBlocks * BLOCK_SIZE);
    return std::vector<uint8_t>(rec.begin(),
                                rec.begin() + static_cast<long>(std::min(nEnd, rec.size())));
}
