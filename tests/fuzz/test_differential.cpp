// Replays the fuzzer's seeds and a fixed set of generated inputs through the differential check,
// so every build compares the engine with the reference model, not only the fuzzing build.
#include <gtest/gtest.h>

#include <random>

#include "engine/block_walk.h"
#include "engine/conversion_run.h"
#include "tests/support/reference_model.h"
#include "tests/fuzz/fuzz_recording.h"

namespace {

TEST(Differential, DecoderPlacesMapBitsCodesAndTail) {
    const auto bytes = FuzzInputBuilder(3, FUZZ_ZEROS)
                           .Video(1)
                           .StartCode(1, 8190, 0xE7)
                           .Tail(10)
                           .FlushLast()
                           .BufferCapacityIndex(2)
                           .Bytes();
    const FuzzCase c = DecodeFuzzInput(bytes.data(), bytes.size());
    ASSERT_EQ(c.recording.size(), static_cast<size_t>(DATA_FIRST_BYTE + 3 * BLOCK_SIZE + 10));
    EXPECT_EQ(c.recording[MAP_FIRST_BYTE], 0x40);
    EXPECT_TRUE(c.bFlushLast);
    EXPECT_EQ(c.nBufferCapacity, 3);
    // The code at 8190 runs over into block 2.
    const size_t nAt = static_cast<size_t>(DATA_FIRST_BYTE + BLOCK_SIZE + 8190);
    EXPECT_EQ(c.recording[nAt + 1], 0x00);
    EXPECT_EQ(c.recording[nAt + 2], 0x01);
    EXPECT_EQ(c.recording[nAt + 3], 0xE7);
}

TEST(Differential, RecordingsWithoutABlockKeepTheirLength) {
    const int M = static_cast<int>(MAP_FIRST_BYTE);
    const int D = static_cast<int>(DATA_FIRST_BYTE);
    for (int nLength : {0, 1, M, M + 511, M + 512, D - 1, D + BLOCK_SIZE - 1}) {
        const auto bytes = FuzzInputBuilder(0, FUZZ_ZEROS).Tail(nLength).Bytes();
        EXPECT_EQ(DecodeFuzzInput(bytes.data(), bytes.size()).recording.size(),
                  static_cast<size_t>(nLength));
    }
}

// Each seed must reach the case it is named for, or the corpus starts the fuzzer off nowhere.
TEST(Differential, SeedsReachTheirCases) {
    auto model = [](const char* pszName) {
        for (const FuzzSeed& seed : MakeFuzzSeeds()) {
            if (seed.name == pszName) {
                const FuzzCase c = DecodeFuzzInput(seed.bytes.data(), seed.bytes.size());
                return ReferenceConvert(c.recording, c.bFlushLast);
            }
        }
        ADD_FAILURE() << "no seed " << pszName;
        return ReferenceResult{};
    };
    EXPECT_EQ(model("three-packets-in-a-block").video.llPacketsWritten, 3);
    EXPECT_EQ(model("packet-over-three-blocks").video.llBytesWritten, 2192 + 8192 + 100);
    EXPECT_EQ(model("audio-cut").audio.llPacketsCut, 1);
    EXPECT_EQ(model("audio-join-at-capacity").audio.llBytesWritten, 262244 + 8292);
    EXPECT_EQ(model("video-cut").video.llPacketsCut, 1);
    EXPECT_EQ(model("video-join-at-capacity").video.llPacketsCut, 0);
    EXPECT_GT(model("dense-small-buffer").writes.size(), 100u);
}

TEST(Differential, SeedsAgreeWithTheModel) {
    for (const FuzzSeed& seed : MakeFuzzSeeds()) {
        // Written by the run's thread and by a writer thread.
        for (int nSlots : {1, RUN_WRITE_BEHIND_SLOTS}) {
            FuzzCase c = DecodeFuzzInput(seed.bytes.data(), seed.bytes.size());
            c.nSlots = nSlots;
            EXPECT_EQ(CheckFuzzCase(c), "") << seed.name << ", " << nSlots << " slots";
        }
    }
}

// Random headers over every background, capacity and flag, with a few random start codes.
TEST(Differential, GeneratedInputsAgreeWithTheModel) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes(5 + rng() % 400);
        for (auto& by : bytes) {
            by = static_cast<uint8_t>(rng());
        }
        bytes[0] = static_cast<uint8_t>(i % 3 == 0 ? rng() : rng() % 24);  // mostly short
        const FuzzCase c = DecodeFuzzInput(bytes.data(), bytes.size());
        const std::string diff = CheckFuzzCase(c);
        ASSERT_EQ(diff, "") << "input " << i;
    }
}

}  // namespace
