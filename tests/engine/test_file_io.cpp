// The runtime's gathered write: the parts land in the file in order as one stream of bytes,
// however many there are and whatever their sizes, and a write that the system cuts off fails
// with what went out before it left in the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "tests/engine/engine_fixture.h"

namespace {

struct Parts {
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<FileRange> ranges;
    std::vector<uint8_t> joined;
};

// nCount parts of sizes cycling through the list (zeros included), each of its own bytes.
Parts MakeParts(int nCount, const std::vector<int>& sizes) {
    Parts p;
    for (int i = 0; i < nCount; ++i) {
        const size_t nSize = static_cast<size_t>(sizes[static_cast<size_t>(i) % sizes.size()]);
        std::vector<uint8_t> block(nSize);
        for (size_t k = 0; k < nSize; ++k) {
            block[k] = static_cast<uint8_t>(i * 31 + static_cast<int>(k) * 7);
        }
        p.joined.insert(p.joined.end(), block.begin(), block.end());
        p.blocks.push_back(std::move(block));
    }
    for (const auto& block : p.blocks) {
        p.ranges.push_back(FileRange{block.data(), static_cast<int>(block.size())});
    }
    return p;
}

TEST(FileIo, GatheredWriteJoinsThePartsInOrder) {
    struct Case {
        const char* pszName;
        int nParts;
        std::vector<int> sizes;
    };
    const std::vector<Case> cases = {
        {"no part", 0, {1}},
        {"empty parts only", 5, {0}},
        {"one part", 1, {70000}},
        {"small and empty parts, more than one system call takes", 2500, {1, 0, 13, 4096, 0, 7}},
        {"large parts", 9, {1 << 20, 3, 300000}},
    };
    TempDir dir;
    const std::string path = dir / "gather.bin";
    FileIo& io = FileIo::Default();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Parts p = MakeParts(c.nParts, c.sizes);
        const int fd = io.OpenWrite(path.c_str(), true);
        ASSERT_GE(fd, 0);
        // Behind what the file already holds.
        ASSERT_EQ(io.Write(fd, "head", 4), 4);
        EXPECT_EQ(io.WriteGather(fd, p.ranges.data(), static_cast<int>(p.ranges.size())),
                  static_cast<int>(p.joined.size()));
        ASSERT_EQ(io.Close(fd), 0);
        std::vector<uint8_t> expected = {'h', 'e', 'a', 'd'};
        expected.insert(expected.end(), p.joined.begin(), p.joined.end());
        EXPECT_EQ(DescribeDifference(ReadFileBytes(path), expected), "");
    }
}

#ifndef _WIN32
TEST(FileIo, GatheredWriteCutOffByTheSystemFails) {
    const Parts p = MakeParts(40, {5000, 1, 20000});
    TempDir dir;
    const std::string path = dir / "limited.bin";
    FileIo& io = FileIo::Default();
    // The file size limit stops the write inside a part: first a short write, then an error.
    const rlim_t LIMIT = 100003;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const int fd = io.OpenWrite(path.c_str(), true);
    ASSERT_GE(fd, 0);
    rlimit limited = old;
    limited.rlim_cur = LIMIT;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int n = io.WriteGather(fd, p.ranges.data(), static_cast<int>(p.ranges.size()));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    io.Close(fd);
    EXPECT_EQ(n, -1);
    const std::vector<uint8_t> expected(p.joined.begin(), p.joined.begin() + LIMIT);
    EXPECT_EQ(DescribeDifference(ReadFileBytes(path), expected), "");

    const int fdFull = io.OpenWrite("/dev/full", false);
    if (fdFull >= 0) {
        EXPECT_EQ(io.WriteGather(fdFull, p.ranges.data(), 3), -1);
        io.Close(fdFull);
    }
}
#endif

// A FileIo that overrides only Write gets each part through it.
TEST(FileIo, GatheredWriteByDefaultGoesThroughWrite) {
    const Parts p = MakeParts(6, {10, 0, 3000});
    MemoryIo io;
    EXPECT_EQ(io.WriteGather(MemoryIo::FD, p.ranges.data(), 6), static_cast<int>(p.joined.size()));
    EXPECT_EQ(io.data, p.joined);
    EXPECT_EQ(io.nWriteCalls, 4);  // the empty parts make no call

    MemoryIo failing;
    failing.nFailWriteCall = 2;
    failing.nShortBy = 1;
    EXPECT_EQ(failing.WriteGather(MemoryIo::FD, p.ranges.data(), 6), -1);
    EXPECT_EQ(failing.nWriteCalls, 2) << "nothing after the short write";
}

}  // namespace
