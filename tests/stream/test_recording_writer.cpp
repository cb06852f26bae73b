// The recording writer's layout, byte for byte, and its refusals.
#include <gtest/gtest.h>

#include "engine/block_walk.h"
#include "tests/stream/stream_helpers.h"
#include "tests/support/temp_dir.h"
#include "tools/recording_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The layout the bytes below are checked against, as its documentation gives it.
static_assert(MAP_FIRST_BYTE == 0x3000 && DATA_FIRST_BYTE == 0x80000, "the recording's layout");
constexpr size_t M = MAP_FIRST_BYTE;
constexpr size_t D = DATA_FIRST_BYTE;

TEST(RecordingWriter, PutsMapBitsAndBlocksWhereTheLayoutSays) {
    TempDir dir;
    const std::string path = dir / "r.yvl";
    // Kinds of blocks 0-7 are V A V V A A A V (0xB1); 4095 and 4096 are video.
    const int nBlocks = 4097;
    std::vector<Bytes> blocks(nBlocks);
    std::vector<bool> kinds(nBlocks, false);
    for (int i = 0; i < nBlocks; ++i) {
        blocks[i].assign(BLOCK_SIZE, static_cast<uint8_t>(i * 3 + 1));
    }
    for (int i : {0, 2, 3, 7, 4095, 4096}) {
        kinds[i] = true;
    }
    const Bytes tail = {9, 8, 7};
    ASSERT_TRUE(WriteRecording(path, blocks, kinds, tail));

    Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), D + nBlocks * BLOCK_SIZE + 3u);
    EXPECT_EQ(file[M], 0xB1);
    EXPECT_EQ(file[M + 1], 0x00);
    EXPECT_EQ(file[M + 511], 0x01);  // block 4095
    EXPECT_EQ(file[M + 512], 0x80);  // block 4096, map sector 25
    size_t nNonZeroOutsideMap = 0;
    for (size_t i = 0; i < D; ++i) {
        bool bMapByte = i == M || i == M + 511 || i == M + 512;
        nNonZeroOutsideMap += !bMapByte && file[i] != 0;
    }
    EXPECT_EQ(nNonZeroOutsideMap, 0u);
    for (int i : {0, 1, 4095, 4096}) {
        EXPECT_TRUE(std::equal(blocks[i].begin(), blocks[i].end(),
                               file.begin() + D + static_cast<long>(i) * BLOCK_SIZE))
            << "block " << i;
    }
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), file.end() - 3));
}

TEST(RecordingWriter, AnEmptyRecordingIsTheHeaderArea) {
    TempDir dir;
    ASSERT_TRUE(WriteRecording(dir / "e.yvl", {}, {}));
    Bytes file = ReadFileBytes(dir / "e.yvl");
    EXPECT_EQ(file, Bytes(D, 0));
}

TEST(RecordingWriter, RefusesWhatTheLayoutCannotHold) {
    TempDir dir;
    const Bytes block(BLOCK_SIZE, 0x55);
    RecordingWriter writer;
    ASSERT_TRUE(writer.Open((dir / "r.yvl").c_str()));
    ASSERT_TRUE(writer.AddBlock(block.data(), true));
    EXPECT_FALSE(writer.AddTail(block.data(), 0));
    EXPECT_FALSE(writer.AddTail(block.data(), BLOCK_SIZE));
    ASSERT_TRUE(writer.AddTail(block.data(), 10));
    EXPECT_FALSE(writer.AddTail(block.data(), 10)) << "only one tail";
    EXPECT_FALSE(writer.AddBlock(block.data(), true)) << "no block after the tail";
    EXPECT_EQ(writer.Blocks(), 1);
    EXPECT_TRUE(writer.Close());

    // Blocks that are not 8192 bytes, and kinds that do not match the blocks.
    EXPECT_FALSE(WriteRecording(dir / "a.yvl", {Bytes(100)}, {true}));
    EXPECT_FALSE(WriteRecording(dir / "b.yvl", {block, block}, {true}));
}

TEST(RecordingWriter, ReportsAFailedWrite) {
    if (!stream_test::FileExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    RecordingWriter writer;
    bool bOpened = writer.Open("/dev/full");
    // The header area alone is more than any device buffer takes, so Open already fails;
    // should it not, Close must.
    EXPECT_FALSE(bOpened && writer.Close());
}

}  // namespace
