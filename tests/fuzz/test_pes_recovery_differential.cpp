// Replays generated inputs through the PES recovery's differential check, so that every build
// runs it, not only the fuzzing one.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/fuzz/pes_recovery_fuzz.h"

namespace {

std::vector<uint8_t> RandomInput(std::mt19937* pRng, uint8_t byFlags) {
    std::vector<uint8_t> bytes(64 + (*pRng)() % 700);
    for (auto& by : bytes) {
        by = static_cast<uint8_t>((*pRng)());
    }
    bytes[2] = byFlags;
    return bytes;
}

// Every straddle frequency, with and without forgotten blocks.
TEST(PesRecoveryDifferential, GeneratedSequencesGiveTheModelsPackets) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 320; ++i) {
        const std::vector<uint8_t> bytes = RandomInput(&rng, static_cast<uint8_t>(i & 0x0E));
        ASSERT_EQ(CheckPesRecovery(bytes.data(), bytes.size()), "") << "input " << i;
    }
}

// Unbounded video packets beyond the carry: the extractor cuts them, and the packets after each
// cut come out.
TEST(PesRecoveryDifferential, CutUnboundedVideoLeavesTheRestWhole) {
    std::mt19937 rng(77);
    for (int i = 0; i < 12; ++i) {
        const std::vector<uint8_t> bytes = RandomInput(&rng, static_cast<uint8_t>(1 | (i & 0x0E)));
        ASSERT_EQ(CheckPesRecovery(bytes.data(), bytes.size()), "") << "input " << i;
    }
}

}  // namespace
