// The output's writes that hand the data to the disk as the file grows: every byte reaches the
// file in order however the writes fall against the steps, and a failed write passes through
// with its errno, counting nothing.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/writeback_io.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<uint8_t> Pattern(size_t nSize) {
    std::vector<uint8_t> bytes(nSize);
    for (size_t i = 0; i < nSize; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    }
    return bytes;
}

TEST(WritebackIo, EveryByteReachesTheFileInOrder) {
    // Past several steps, so that ranges are started and waited for; writes that straddle a
    // step's end, gathered and single ones.
    const std::vector<uint8_t> bytes =
        Pattern(static_cast<size_t>((WRITEBACK_STEPS_AHEAD + 3) * WRITEBACK_STEP + 12345));
    TempDir dir;
    const std::string path = dir / "out.mvp";
    FileIo& system = FileIo::Default();
    const int fd = system.OpenWrite(path.c_str(), true);
    ASSERT_GE(fd, 0);
    CWritebackIo io;
    io.Reset(&system);
    size_t nAt = 0;
    for (int k = 0; nAt < bytes.size(); ++k) {
        const size_t nPart = std::min<size_t>(bytes.size() - nAt, 700001 + 3 * k);
        if (k % 2 == 0) {
            ASSERT_EQ(io.Write(fd, bytes.data() + nAt, static_cast<int>(nPart)),
                      static_cast<int>(nPart));
        } else {
            const int nHalf = static_cast<int>(nPart / 2);
            const FileRange parts[2] = {
                {bytes.data() + nAt, nHalf},
                {bytes.data() + nAt + nHalf, static_cast<int>(nPart) - nHalf}};
            ASSERT_EQ(io.WriteGather(fd, parts, 2), static_cast<int>(nPart));
        }
        nAt += nPart;
    }
    ASSERT_EQ(system.Close(fd), 0);
    EXPECT_TRUE(ReadFileText(path) == std::string(bytes.begin(), bytes.end()));
}

TEST(WritebackIo, AFailedWriteKeepsItsErrno) {
    struct FullIo : FileIo {
        int Write(int, const void*, int) override {
            errno = ENOSPC;
            return -1;
        }
    } full;
    CWritebackIo io;
    io.Reset(&full);
    const std::vector<uint8_t> bytes = Pattern(4096);
    errno = 0;
    EXPECT_EQ(io.Write(5, bytes.data(), 4096), -1);
    EXPECT_EQ(errno, ENOSPC);
    const FileRange part = {bytes.data(), 4096};
    errno = 0;
    EXPECT_EQ(io.WriteGather(5, &part, 1), -1);
    EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
