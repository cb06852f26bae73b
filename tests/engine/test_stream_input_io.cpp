// The stream reader under the block walk: the map sectors come from the kept header area, blocks
// are read on in order, and a walk that needs a map sector behind the stream is refused there.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/block_walk.h"
#include "engine/stream_input_io.h"

namespace {

constexpr int FD = 7;

// An endless stream whose byte at offset n is n * 7 + (n >> 13), handed out in pieces of at
// most 1000 bytes, as a pipe would. Any seek fails.
class EndlessStream : public FileIo {
public:
    static uint8_t ByteAt(int64_t n) { return static_cast<uint8_t>(n * 7 + (n >> 13)); }
    int Read(int, void* pBuf, int nSize) override {
        auto* pby = static_cast<uint8_t*>(pBuf);
        for (int i = 0; i < nSize; ++i) {
            pby[i] = ByteAt(m_llAt++);
        }
        return nSize;
    }
    int64_t Seek(int, int64_t, int) override { return -1; }
    int ReadAt(int, int64_t, void*, int) override { return -1; }

    int64_t m_llAt = 0;
};

bool Holds(const std::vector<uint8_t>& bytes, int64_t llOffset) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != EndlessStream::ByteAt(llOffset + static_cast<int64_t>(i))) {
            return false;
        }
    }
    return true;
}

TEST(StreamInputIo, ServesTheMapFromTheHeaderAndBlocksInOrder) {
    EndlessStream stream;
    StreamInputIo io(FD, &stream);
    EXPECT_EQ(io.Seek(FD, 0, SEEK_END), STREAM_LENGTH_UNKNOWN);
    std::vector<uint8_t> sector(SECTOR_SIZE);
    ASSERT_EQ(io.ReadAt(FD, MAP_FIRST_BYTE, sector.data(), SECTOR_SIZE), SECTOR_SIZE);
    EXPECT_TRUE(Holds(sector, MAP_FIRST_BYTE));
    std::vector<uint8_t> block(BLOCK_SIZE);
    ASSERT_EQ(io.ReadAt(FD, DATA_FIRST_BYTE + 3 * BLOCK_SIZE, block.data(), BLOCK_SIZE),
              BLOCK_SIZE);
    EXPECT_TRUE(Holds(block, DATA_FIRST_BYTE + 3 * BLOCK_SIZE)) << "blocks 0-2 skipped";
    // The last map sector, long after the stream passed it.
    const int64_t llLastMap = (DATA_FIRST_SECTOR - 1) * SECTOR_SIZE;
    ASSERT_EQ(io.ReadAt(FD, llLastMap, sector.data(), SECTOR_SIZE), SECTOR_SIZE);
    EXPECT_TRUE(Holds(sector, llLastMap));
    EXPECT_FALSE(io.StreamRefused());
    EXPECT_EQ(io.StreamBytes(), DATA_FIRST_BYTE + 4 * BLOCK_SIZE);
}

TEST(StreamInputIo, RefusesWhatLiesBehindTheStreamOutsideTheHeader) {
    EndlessStream stream;
    StreamInputIo io(FD, &stream);
    std::vector<uint8_t> block(BLOCK_SIZE);
    ASSERT_EQ(io.ReadAt(FD, DATA_FIRST_BYTE, block.data(), BLOCK_SIZE), BLOCK_SIZE);
    ASSERT_EQ(io.ReadAt(FD, DATA_FIRST_BYTE + BLOCK_SIZE, block.data(), BLOCK_SIZE), BLOCK_SIZE);
    // Block 4,096,000's map sector would be sector 1024: the first data block, gone by now.
    EXPECT_EQ(io.ReadAt(FD, DATA_FIRST_SECTOR * SECTOR_SIZE, block.data(), SECTOR_SIZE), -1);
    EXPECT_TRUE(io.StreamRefused());
    EXPECT_EQ(io.ReadAt(FD, DATA_FIRST_BYTE + 2 * BLOCK_SIZE, block.data(), BLOCK_SIZE), -1)
        << "nothing after a refusal";
}

}  // namespace
