// The output buffer must leave the same bytes in the file as unbuffered writes would, in few
// large writes, and must stop at the first write that fails or comes short.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/write_behind.h"
#include "tests/engine/engine_fixture.h"

namespace {

// A fixed seed gives the same bytes on every run, so a failing case can be repeated. With n of 0
// the vector is empty and the generator is never called.
std::vector<uint8_t> Pattern(size_t n, uint32_t uSeed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(uSeed);
    for (auto& by : v) {
        by = static_cast<uint8_t>(rng());
    }
    return v;
}

TEST(OutputBuffer, WritesOfEverySizeGiveTheSameBytes) {
    const int C = OUTPUT_BUFFER_SIZE;
    // Sizes sit on both sides of each limit. After 100 bytes, C - 100 fills the buffer exactly and
    // C - 99 is one byte too many. In "large after small", 9 + (C - 16) leaves 7 bytes free, so
    // the closing 16 goes over by 9.
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"nothing", {}},
        {"empty writes", {0, 0, 0}},
        {"one byte", {1}},
        {"around the capacity from empty", {C - 1, 1, C, C + 1, 0, C}},
        {"fills exactly, then one more", {100, C - 100, 1}},
        {"just over what is left", {100, C - 99, 5}},
        {"large after small", {7, 3 * C + 5, 9, C - 16, 16}},
        {"many small", std::vector<int>(5000, 183)},
    };
    // The seed moves on with every write, so a piece that is lost, repeated or out of place shows
    // up as a difference.
    uint32_t uSeed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Buffered b(C);
        std::vector<uint8_t> expected;
        for (int nSize : c.second) {
            std::vector<uint8_t> data = Pattern(static_cast<size_t>(nSize), uSeed++);
            // data dies at the end of this pass, so the buffer must have copied or written the
            // bytes by the time the call returns.
            OutputBufferWrite(&b.out, data.data(), nSize);
            expected.insert(expected.end(), data.begin(), data.end());
        }
        // The tail may still sit in the buffer, so io.data is complete only after this flush.
        ASSERT_TRUE(OutputBufferFlush(&b.out));
        EXPECT_FALSE(OutputBufferFailed(&b.out));
        EXPECT_EQ(DescribeDifference(b.io.data, expected), "");
        EXPECT_EQ(b.out.llFileBytes, static_cast<int64_t>(expected.size()));
    }
}

TEST(OutputBuffer, SmallWritesGoOutInFewLargeOnes) {
    Buffered b(OUTPUT_BUFFER_SIZE);
    std::vector<uint8_t> data = Pattern(100, 5);
    const int nWrites = 20000;  // 2,000,000 bytes
    for (int i = 0; i < nWrites; ++i) {
        OutputBufferWrite(&b.out, data.data(), 100);
    }
    ASSERT_TRUE(OutputBufferFlush(&b.out));
    EXPECT_EQ(b.io.data.size(), 2000000u);
    // The division counts the full buffers and the 1 allows for a last partial one at the flush.
    // Passing each write straight on would take 20,000 calls.
    EXPECT_LE(b.io.nWriteCalls, 2000000 / OUTPUT_BUFFER_SIZE + 1);
}

TEST(OutputBuffer, KeptAreaIsWrittenFromWhereItLiesAndReleasedOnceWritten) {
    for (const bool bThread : {false, true}) {
        SCOPED_TRACE(bThread ? "writer thread" : "no thread");
        Buffered b(4 * OUTPUT_BUFFER_SIZE);
        WriteBehind writer;
        if (bThread) {
            ASSERT_TRUE(writer.Start(&b.io, MemoryIo::FD));
            OutputBufferUseWriteBehind(&b.out, &writer, 2);
        }
        std::vector<uint8_t> queue = Pattern(1 << 20, 9);
        const std::vector<uint8_t> header = Pattern(14, 10);
        OutputBufferSetKeptArea(&b.out, queue.data(), static_cast<int>(queue.size()));
        EXPECT_EQ(OutputBufferMark(&b.out), 0);
        std::vector<uint8_t> expected;
        // Headers copied, payloads referred to, as the packer writes its packs.
        for (int i = 0; i < 200; ++i) {
            OutputBufferWrite(&b.out, header.data(), static_cast<int>(header.size()));
            OutputBufferWrite(&b.out, queue.data() + i * 2034, 2034);
            expected.insert(expected.end(), header.begin(), header.end());
            expected.insert(expected.end(), queue.begin() + i * 2034,
                            queue.begin() + (i + 1) * 2034);
        }
        const int64_t llMark = OutputBufferMark(&b.out);
        EXPECT_GT(llMark, 0);
        OutputBufferRelease(&b.out, llMark);
        // Released: everything up to the mark is in the file, and the queue may change.
        EXPECT_EQ(DescribeDifference(b.io.data, expected), "");
        std::fill(queue.begin(), queue.end(), 0);
        ASSERT_TRUE(OutputBufferFlush(&b.out));
        EXPECT_EQ(DescribeDifference(b.io.data, expected), "");
        writer.Stop();
    }
}

// Room appended and filled in place lands where a write of the same bytes would, among copied
// writes and across slot changes; a buffer too small for the room gives none.
TEST(OutputBuffer, AppendedRoomFilledInPlaceLandsInOrder) {
    for (const bool bThread : {false, true}) {
        SCOPED_TRACE(bThread ? "writer thread" : "no thread");
        Buffered b(OUTPUT_BUFFER_SIZE);
        WriteBehind writer;
        if (bThread) {
            ASSERT_TRUE(writer.Start(&b.io, MemoryIo::FD));
            OutputBufferUseWriteBehind(&b.out, &writer, 4);
        }
        std::vector<uint8_t> expected;
        uint32_t uSeed = 20;
        for (int i = 0; i < 3000; ++i) {  // some 560 KiB: every slot taken more than once
            const std::vector<uint8_t> packet = Pattern(188, uSeed++);
            uint8_t* pby = OutputBufferAppend(&b.out, 188);
            ASSERT_NE(pby, nullptr);
            std::copy(packet.begin(), packet.end(), pby);
            expected.insert(expected.end(), packet.begin(), packet.end());
            if (i % 7 == 0) {
                const std::vector<uint8_t> data = Pattern(static_cast<size_t>(i % 300), uSeed++);
                OutputBufferWrite(&b.out, data.data(), static_cast<int>(data.size()));
                expected.insert(expected.end(), data.begin(), data.end());
            }
        }
        EXPECT_EQ(OutputBufferAppend(&b.out, 0), nullptr);
        EXPECT_EQ(OutputBufferAppend(&b.out, OUTPUT_APPEND_MAX + 1), nullptr);
        ASSERT_TRUE(OutputBufferFlush(&b.out));
        EXPECT_EQ(DescribeDifference(b.io.data, expected), "");
        writer.Stop();
    }
    Buffered small(100);
    EXPECT_EQ(OutputBufferAppend(&small.out, 188), nullptr);
    EXPECT_FALSE(OutputBufferFailed(&small.out));
}

TEST(OutputBuffer, FirstFailedOrShortWriteStopsEverything) {
    const int C = 1000;       // small, so that a few writes reach the file
    constexpr int FAILS = 0;  // the call writes nothing and reports the failure
    struct Case {
        std::string name;
        int nFailCall;           // the write call, from 1, that fails
        int nShortBy;            // FAILS, or the bytes that call leaves out
        std::vector<int> sizes;  // of the buffer's writes, in order
        size_t nBytesBefore;     // what reached the file before the failing call
    };
    // clang-format off
    const std::vector<Case> cases = {
        //  name                               call  short by  writes                 bytes in the file
        {"first flush fails",                  1,    FAILS,    {600, 600, 10},        0},
        {"second flush fails",                 2,    FAILS,    {600, 600, 600, 600},  600},
        {"a write through fails",              2,    FAILS,    {600, 5000, 10},       600},
        {"a write through is short by one",    2,    1,        {600, 5000, 10},       600 + 4999},
        {"the final flush is short",           1,    10,       {300},                 290},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffered b(C);
        b.io.nFailWriteCall = c.nFailCall;
        b.io.nShortBy = c.nShortBy;
        std::vector<uint8_t> expected;
        for (int nSize : c.sizes) {
            // skip
            std::vector<uint8_t> data = Pattern(static_cast<size_t>(nSize), 9);
            OutputBufferWrite(&b.out, data.data(), nSize);
            expected.insert(expected.end(), data.begin(), data.end());
        }
        // OutputBufferWrite's result is not looked at, so a failure inside an earlier write has to
        // be remembered and reported here. With {600, 600, 10} and room for 1000, the second write
        // pushes out the first 600, and that is the call that fails.
        EXPECT_FALSE(OutputBufferFlush(&b.out));
        EXPECT_TRUE(OutputBufferFailed(&b.out));
        const int nCallsAtFailure = b.io.nWriteCalls;
        // Equal counts mean that the failing call was also the last one, even when more writes and
        // the flush came after it.
        EXPECT_EQ(nCallsAtFailure, c.nFailCall);

        // Ten bytes would fit in an empty buffer and 3 * C would not, so both ways through a write
        // are tried after the failure.
        std::vector<uint8_t> more = Pattern(3 * C, 10);
        OutputBufferWrite(&b.out, more.data(), 10);
        OutputBufferWrite(&b.out, more.data(), 3 * C);
        EXPECT_FALSE(OutputBufferFlush(&b.out));
        EXPECT_EQ(b.io.nWriteCalls, nCallsAtFailure) << "wrote after the failure";
        // Cuts expected down to the prefix that reached the file. A short call's own part belongs
        // to it: 600 + 4999 keeps 5599 of the 5610 bytes.
        expected.resize(c.nBytesBefore);
        EXPECT_EQ(DescribeDifference(b.io.data, expected), "");
    }
}

#ifndef _WIN32
// On Linux, /dev/full opens normally and refuses each write for lack of space, so the error comes
// from the system and not from MemoryIo.
TEST(OutputBuffer, FullDeviceFailsTheFlush) {
    FileIo& io = FileIo::Default();
    int fd = io.OpenWrite("/dev/full", false);
    if (fd < 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::vector<uint8_t> buf(OUTPUT_BUFFER_SIZE);
    OutputBuffer out;
    OutputBufferInit(&out, fd, buf.data(), OUTPUT_BUFFER_SIZE);
    std::vector<uint8_t> data = Pattern(1000, 3);
    OutputBufferWrite(&out, data.data(), 1000);
    EXPECT_FALSE(OutputBufferFlush(&out));
    EXPECT_TRUE(OutputBufferFailed(&out));
    io.Close(fd);
}
#endif

}  // namespace
