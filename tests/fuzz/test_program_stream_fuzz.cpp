// Replays generated inputs through the program stream writer's fuzz check, so that every build
// runs it, not only the fuzzing one.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/fuzz/program_stream_fuzz.h"

namespace {

TEST(ProgramStreamFuzz, GeneratedInputsGiveTheModelsStream) {
    std::mt19937 rng(20240917);
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> bytes(5 + rng() % 600);
        for (auto& by : bytes) {
            by = static_cast<uint8_t>(rng());
        }
        ASSERT_EQ(CheckProgramStreamWriter(bytes.data(), bytes.size()), "") << "input " << i;
    }
}

// Inputs of one record shape each, so that every shape meets every neighbour.
TEST(ProgramStreamFuzz, EveryRecordShapeGivesTheModelsStream) {
    std::mt19937 rng(7);
    for (int nShape = 0; nShape < 256; ++nShape) {
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(nShape), 0xFF, 0xFF, 0xF0, 0x00};
        for (int nRecord = 0; nRecord < 30; ++nRecord) {
            bytes.push_back(static_cast<uint8_t>(nRecord % 3 == 0 ? nShape : rng()));
            for (int i = 0; i < 5; ++i) {
                bytes.push_back(static_cast<uint8_t>(rng()));
            }
        }
        ASSERT_EQ(CheckProgramStreamWriter(bytes.data(), bytes.size()), "") << "shape " << nShape;
    }
}

}  // namespace
