// The block walk: which blocks a recording delivers, the kind each one takes from the map, and
// exactly which bytes of the recording are read, in which order and in which chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

struct Walked {
    std::vector<bool> kinds;
    std::vector<int64_t> positions;
};

// The blocks the engine's run walks, each with its kind and position.
Walked Walk(FileIo& io, int fd) {
    Walked w;
    const auto keep = [](void* pContext, const ConversionRun* pRun, const uint8_t*, bool bVideo) {
        Walked* pWalked = static_cast<Walked*>(pContext);
        pWalked->kinds.push_back(bVideo);
        pWalked->positions.push_back(BlockWalkPosition(&pRun->walk));
    };
    DiscardIo discard;
    RunMemory memory;
    ConversionRun run;
    ConversionRunInit(&run, fd, DiscardIo::FD, memory.Buffers(), &io, &discard);
    ConversionRunWalk(&run, RunHooks{nullptr, keep, &w});
    return w;
}

// A recording of nBlocks whole blocks and nTail more bytes, every map bit clear.
std::vector<uint8_t> Blank(size_t nBlocks, size_t nTail = 0) {
    return std::vector<uint8_t>(DATA_FIRST_BYTE + BLOCK_SIZE * nBlocks + nTail, 0x5A);
}

void ClearMap(std::vector<uint8_t>& rec, size_t nSectors) {
    std::fill(rec.begin() + MAP_FIRST_BYTE, rec.begin() + MAP_FIRST_BYTE + SECTOR_SIZE * nSectors,
              0x00);
}

TEST(BlockWalk, LengthDecidesTheBlocksDelivered) {
    struct Case {
        size_t nLength;
        size_t nBlocks;
    };
    const size_t D = DATA_FIRST_BYTE;
    const std::vector<Case> cases = {
        {0, 0},
        {100, 0},
        {MAP_FIRST_BYTE + 511, 0},
        {D, 0},
        {D + 1, 0},
        {D + 8191, 0},
        {D + 8192, 1},
        {D + 8193, 1},
        {D + 3 * 8192, 3},
        {D + 3 * 8192 + 1, 3},
        {D + 3 * 8192 + 4096, 3},
        {D + 3 * 8192 + 8191, 3},
        {D + 4 * 8192, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.nLength));
        MemoryIo io;
        io.data.assign(c.nLength, 0x00);
        Walked w = Walk(io, MemoryIo::FD);
        ASSERT_EQ(w.kinds.size(), c.nBlocks);
        for (size_t n = 0; n < c.nBlocks; ++n) {
            EXPECT_EQ(w.positions[n], static_cast<int64_t>(D + BLOCK_SIZE * n));
        }
        // The map sector first, then one chunk up to the length: a tail is asked for as a
        // whole block and not delivered, and a recording too short for a block is asked for one.
        size_t nAsked = c.nBlocks + (c.nLength > D + BLOCK_SIZE * c.nBlocks || c.nBlocks == 0);
        const std::vector<MemoryIo::ReadCall> expected = {
            {MAP_FIRST_BYTE, SECTOR_SIZE},
            {static_cast<int64_t>(D), static_cast<int>(nAsked) * BLOCK_SIZE}};
        ASSERT_EQ(io.reads.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(io.reads[i].llOffset, expected[i].llOffset) << "read " << i;
            EXPECT_EQ(io.reads[i].nSize, expected[i].nSize) << "read " << i;
        }
    }
}

TEST(BlockWalk, EachBlockTakesItsOwnMapBit) {
    struct Case {
        size_t nBlock;
        size_t nMapByte;  // counted from the map's first byte
        uint8_t byMask;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {0,    0x000, 0x80},
        {1,    0x000, 0x40},
        {7,    0x000, 0x01},
        {8,    0x001, 0x80},
        {9,    0x001, 0x40},
        {4095, 0x1FF, 0x01},
        {4096, 0x200, 0x80},  // the second map sector
        {4097, 0x200, 0x40},
    };
    // clang-format on
    std::vector<uint8_t> rec = Blank(4098);
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.nBlock));
        ClearMap(rec, 2);
        rec[MAP_FIRST_BYTE + c.nMapByte] = c.byMask;
        MemoryIo io;
        io.data = rec;
        Walked w = Walk(io, MemoryIo::FD);
        ASSERT_EQ(w.kinds.size(), 4098u);
        for (size_t n = 0; n < w.kinds.size(); ++n) {
            EXPECT_EQ(w.kinds[n], n == c.nBlock) << "block " << n;
        }
    }
}

TEST(BlockWalk, WholeMapSectorsSetOrClear) {
    for (uint8_t byFill : {0xFF, 0x00}) {
        std::vector<uint8_t> rec = Blank(4097);
        std::fill(rec.begin() + MAP_FIRST_BYTE, rec.begin() + MAP_FIRST_BYTE + SECTOR_SIZE, byFill);
        rec[MAP_FIRST_BYTE + SECTOR_SIZE] =
            static_cast<uint8_t>(~byFill & 0x80);  // block 4096 the other way
        MemoryIo io;
        io.data = rec;
        Walked w = Walk(io, MemoryIo::FD);
        ASSERT_EQ(w.kinds.size(), 4097u);
        for (size_t n = 0; n < 4096; ++n) {
            ASSERT_EQ(w.kinds[n], byFill == 0xFF) << "block " << n;
        }
        EXPECT_EQ(w.kinds[4096], byFill != 0xFF);
    }
}

TEST(BlockWalk, NextMapSectorIsReadBeforeBlock4096Only) {
    const int64_t D = DATA_FIRST_BYTE;
    enum NextSector { NEXT_SECTOR_UNREAD, NEXT_SECTOR_READ };
    struct Case {
        std::string name;
        size_t nBlocks;
        size_t nTail;
        NextSector next;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"exactly 4096 blocks",    4096, 0,   NEXT_SECTOR_UNREAD},
        {"4096 blocks and a tail", 4096, 100, NEXT_SECTOR_READ},
        {"4097 blocks",            4097, 0,   NEXT_SECTOR_READ},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryIo io;
        io.data = Blank(c.nBlocks, c.nTail);
        Walked w = Walk(io, MemoryIo::FD);
        EXPECT_EQ(w.kinds.size(), c.nBlocks);
        std::vector<size_t> mapReads;
        for (size_t i = 0; i < io.reads.size(); ++i) {
            if (io.reads[i].nSize == SECTOR_SIZE) {
                mapReads.push_back(i);
            }
        }
        ASSERT_EQ(mapReads.size(), c.next == NEXT_SECTOR_READ ? 2u : 1u);
        EXPECT_EQ(io.reads[mapReads[0]].llOffset, MAP_FIRST_BYTE);
        if (c.next == NEXT_SECTOR_READ) {
            // Right after the chunk that ends with block 4095 and before the one from block 4096.
            const size_t i = mapReads[1];
            EXPECT_EQ(io.reads[i].llOffset, MAP_FIRST_BYTE + SECTOR_SIZE);
            EXPECT_EQ(io.reads[i - 1].llOffset, D + (4096 - CHUNK_BLOCKS) * BLOCK_SIZE);
            EXPECT_EQ(io.reads[i - 1].nSize, CHUNK_SIZE);
            ASSERT_LT(i + 1, io.reads.size());
            EXPECT_EQ(io.reads[i + 1].llOffset, D + 4096 * BLOCK_SIZE);
        }
    }
}

// A recording of any length without the bytes: blocks read as nothing in particular, and only the
// bytes a test sets are there (zero elsewhere), so the walk can go past the map's reach. Reads
// are logged as MemoryIo logs them.
class SparseIo : public FileIo {
public:
    static constexpr int FD = 8;
    int64_t llLength = 0;
    std::vector<std::pair<int64_t, uint8_t>> bytes;  // offset, value
    std::vector<MemoryIo::ReadCall> reads;

    int64_t Seek(int, int64_t llOffset, int nWhence) override {
        m_llPos = (nWhence == SEEK_SET ? 0 : nWhence == SEEK_END ? llLength : m_llPos) + llOffset;
        return m_llPos;
    }
    int64_t Tell(int) override { return m_llPos; }
    int ReadAt(int, int64_t llOffset, void* pBuf, int nSize) override {
        reads.push_back(MemoryIo::ReadCall{llOffset, nSize});
        const int64_t llAvail = llLength - llOffset;
        const int n = llAvail <= 0 ? 0 : llAvail < nSize ? static_cast<int>(llAvail) : nSize;
        if (n == SECTOR_SIZE) {  // a map sector; the walk does not look into a block
            auto* pby = static_cast<uint8_t*>(pBuf);
            std::memset(pby, 0, static_cast<size_t>(n));
            for (const auto& b : bytes) {
                if (b.first >= llOffset && b.first < llOffset + n) {
                    pby[b.first - llOffset] = b.second;
                }
            }
        }
        return n;
    }

private:
    int64_t m_llPos = 0;
};

TEST(BlockWalk, PastTheMapAreaTheMapComesFromTheDataArea) {
    // 1000 map sectors cover 4,096,000 blocks; the two after them take sector 1024, which is the
    // first sector of block 0.
    const int64_t nBlocks = 4096000 + 2;
    SparseIo io;
    io.llLength = DATA_FIRST_BYTE + BLOCK_SIZE * nBlocks;
    io.bytes = {{DATA_FIRST_BYTE, 0x40},
                {MAP_FIRST_BYTE + 511, 0x01},
                {MAP_FIRST_BYTE + SECTOR_SIZE * 999 + 511, 0x01}};
    Walked w = Walk(io, SparseIo::FD);
    ASSERT_EQ(static_cast<int64_t>(w.kinds.size()), nBlocks);
    EXPECT_TRUE(w.kinds[4095]);
    EXPECT_TRUE(w.kinds[4095999]);
    EXPECT_FALSE(w.kinds[4096000]);
    EXPECT_TRUE(w.kinds[4096001]);
    EXPECT_EQ(w.positions.back(), DATA_FIRST_BYTE + BLOCK_SIZE * (nBlocks - 1));
    int64_t llMapReads = 0;
    int64_t llLastMap = -1;
    for (const auto& r : io.reads) {
        if (r.nSize == SECTOR_SIZE) {
            EXPECT_EQ(r.llOffset, MAP_FIRST_BYTE + SECTOR_SIZE * llMapReads)
                << "map read " << llMapReads;
            ++llMapReads;
            llLastMap = r.llOffset;
        }
    }
    EXPECT_EQ(llMapReads, 1001);
    EXPECT_EQ(llLastMap, DATA_FIRST_BYTE);
}

TEST(BlockWalk, RealFilesOfEdgeLengths) {
    TempDir dir;
    const size_t D = DATA_FIRST_BYTE;
    for (size_t nLength : {size_t{0}, D + 8191, D + 2 * 8192, D + 2 * 8192 + 8191}) {
        SCOPED_TRACE("length " + std::to_string(nLength));
        std::vector<uint8_t> rec(nLength, 0x00);
        if (nLength > D) {
            rec[MAP_FIRST_BYTE] = 0x40;  // block 1 video
        }
        std::string path = dir / "walk.yvl";
        ASSERT_TRUE(WriteFileBytes(path, rec));
        FileIo& io = FileIo::Default();
        int fd = io.OpenRead(path.c_str());
        ASSERT_GE(fd, 0);
        BlockWalk walk;
        uint8_t abyChunk[BLOCK_SIZE];
        BlockWalkInit(&walk, fd, abyChunk, 1, &io);
        EXPECT_EQ(BlockWalkLength(&walk), static_cast<int64_t>(nLength));
        io.Close(fd);
        fd = io.OpenRead(path.c_str());
        Walked w = Walk(io, fd);
        io.Close(fd);
        const size_t nBlocks = nLength >= D + 8192 ? (nLength - D) / 8192 : 0;
        ASSERT_EQ(w.kinds.size(), nBlocks);
        if (nBlocks == 2) {
            EXPECT_FALSE(w.kinds[0]);
            EXPECT_TRUE(w.kinds[1]);
        }
    }
}

}  // namespace
