// yvlconv run on recordings that are broken, odd or no recording at all. None may crash or hang;
// each ends with its message and exit status, and every conversion that succeeds writes exactly
// what the reference model writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/block_walk.h"
#include "tests/support/reference_model.h"
#include "tests/reliability/fault_recording.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr char INVALID_FILE[] = "Invalid file!";

class HostileRecordings : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_dir / "out"); }

    // yvlconv -q -d out [extra] INPUT, in the test's folder.
    ProgramResult Convert(const std::string& input, const std::vector<std::string>& extra = {},
                          int nSeconds = 120, rlim_t nFileSize = RLIM_INFINITY) {
        std::vector<std::string> args = {YVLCONV_PATH, "-q", "-d", "out"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(input);
        RunOptions limits;
        limits.strDirectory = m_dir.string();
        limits.nSeconds = nSeconds;
        limits.nFileSize = nFileSize;
        const ProgramResult r = RunProgram(args, limits);
        EXPECT_FALSE(r.bHung) << input << " hung";
        EXPECT_EQ(r.nSignal, 0) << input << " ended by a signal\n" << r.strErr;
        return r;
    }
    // A conversion that must end as the model says: its output, a warning for a partial block
    // at the end, and a failure with nothing written when no packet came out.
    void ExpectConverted(const std::string& input, const std::vector<uint8_t>& recording,
                         bool bFlushLast) {
        const ProgramResult r = Convert(input, bFlushLast ? std::vector<std::string>{"--flush-last"}
                                                          : std::vector<std::string>{});
        const std::vector<uint8_t> expected = ReferenceConvert(recording, bFlushLast).output;
        const fs::path output = m_dir / "out" / (fs::path(input).stem().string() + ".mvp");
        const int64_t llLength = static_cast<int64_t>(recording.size());
        const int64_t llTail =
            llLength > DATA_FIRST_BYTE ? (llLength - DATA_FIRST_BYTE) % BLOCK_SIZE : 0;
        std::string strMessages;
        if (llTail != 0) {
            const std::string strTail =
                llTail == 1 ? "1 byte is no whole block and was"
                            : std::to_string(llTail) + " bytes are no whole block and were";
            strMessages = Message(input, ("warning: the last " + strTail + " left out").c_str());
        }
        if (expected.empty()) {
            EXPECT_EQ(r.nExit, 1);
            EXPECT_EQ(r.strErr, strMessages + Message(input, "no packets found, not a recording?"));
            EXPECT_FALSE(fs::exists(output));
            return;
        }
        EXPECT_EQ(r.nExit, 0) << r.strErr;
        EXPECT_EQ(r.strErr, strMessages);
        ASSERT_TRUE(fs::is_regular_file(output)) << output;
        EXPECT_TRUE(ReadFileBytes(output.string()) == expected)
            << input << ": the output differs from the model's";
    }
    bool NothingWritten() const { return fs::is_empty(m_dir / "out"); }
    static std::string Message(const std::string& input, const char* pszText) {
        return "yvlconv: " + input + ": " + pszText + "\n";
    }

    TempDir m_temp{"yvl-hostile"};  // removed with links in it, never what they lead to
    fs::path m_dir = m_temp.Path();
};

TEST_F(HostileRecordings, RandomBytesOfEveryLengthAroundTheBoundaries) {
    const int64_t B = BLOCK_SIZE;
    const std::vector<int64_t> lengths = {
        0,
        1,
        511,
        512,
        513,  // the first sector
        MAP_FIRST_BYTE - 1,
        MAP_FIRST_BYTE,
        MAP_FIRST_BYTE + 1,
        MAP_FIRST_BYTE + 511,
        MAP_FIRST_BYTE + 512,
        MAP_FIRST_BYTE + 512 + 1,  // the map sector
        DATA_FIRST_BYTE - 1,
        DATA_FIRST_BYTE,
        DATA_FIRST_BYTE + 1,  // the data area
        DATA_FIRST_BYTE + B - 1,
        DATA_FIRST_BYTE + B,
        DATA_FIRST_BYTE + B + 1,  // the first block
        DATA_FIRST_BYTE + 2 * B - 1,
        DATA_FIRST_BYTE + 2 * B,
        DATA_FIRST_BYTE + 2 * B + 1,
        0x100000 - 1,
        0x100000,
        0x100000 + B,
        0x100000 + B + 1,  // the first report
    };
    int nCase = 0;
    for (int64_t llLength : lengths) {
        for (bool bCodeRich : {true, false}) {
            const std::string name =
                "rand-" + std::to_string(llLength) + (bCodeRich ? "-codes" : "-plain") + ".yvl";
            SCOPED_TRACE(name);
            const auto bytes = HostileBytes(static_cast<size_t>(llLength), 1000 + nCase, bCodeRich);
            ASSERT_TRUE(WriteFileBytes((m_dir / name).string(), bytes));
            ExpectConverted(name, bytes, nCase % 3 == 1);
            ++nCase;
        }
    }
}

TEST_F(HostileRecordings, MapOfAllOnesOrAllZeros) {
    struct Case {
        const char* pszName;
        uint8_t byMap;
        size_t nMapBytes;  // from the map's first byte
        const char* pszStats;
    };
    // 40 blocks: with the map all ones every block is video, with all zeros every block audio;
    // the whole header area of 0xFF also leaves nothing to chance outside the map.
    const std::vector<Case> cases = {
        {"ones", 0xFF, 512, "  video: 40 blocks fed"},
        {"zeros", 0x00, 512, "  audio: 40 blocks fed"},
        {"header-all-ones", 0xFF, DATA_FIRST_BYTE - MAP_FIRST_BYTE, "  video: 40 blocks fed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto rec = HostileBytes(DATA_FIRST_BYTE + 40 * BLOCK_SIZE, 77, true);
        std::fill(rec.begin(), rec.begin() + MAP_FIRST_BYTE, 0);
        std::fill(rec.begin() + MAP_FIRST_BYTE,
                  rec.begin() + MAP_FIRST_BYTE + static_cast<long>(c.nMapBytes), c.byMap);
        const std::string name = std::string("map-") + c.pszName + ".yvl";
        ASSERT_TRUE(WriteFileBytes((m_dir / name).string(), rec));
        const ProgramResult r = Convert(name, {"--stats"});
        EXPECT_EQ(r.nExit, 0) << r.strErr;
        EXPECT_NE(r.strErr.find(c.pszStats), std::string::npos) << r.strErr;
        const std::string output = (m_dir / "out" / (std::string("map-") + c.pszName + ".mvp"));
        EXPECT_TRUE(ReadFileBytes(output) == ReferenceConvert(rec).output);
    }
}

TEST_F(HostileRecordings, InputsThatAreNoRegularFile) {
    fs::create_directory(m_dir / "folder.yvl");
    fs::create_symlink("/dev/zero", m_dir / "zero-link.yvl");
    fs::create_symlink(m_dir / "folder.yvl", m_dir / "folder-link.yvl");
    fs::create_symlink(m_dir / "nowhere.yvl", m_dir / "dangling.yvl");
    ASSERT_EQ(mkfifo((m_dir / "fifo.yvl").c_str(), 0644), 0);  // opening it would block
    const std::string strFolder = std::string(INVALID_FILE) + " (Is a directory)";
    const std::string strSpecial = std::string(INVALID_FILE) + " (not a regular file)";
    const std::string strMissing = std::string(INVALID_FILE) + " (No such file or directory)";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"folder.yvl", strFolder},     {"/dev/zero", strSpecial},      {"/dev/null", strSpecial},
        {"zero-link.yvl", strSpecial}, {"folder-link.yvl", strFolder}, {"dangling.yvl", strMissing},
        {"fifo.yvl", strSpecial},      {"missing.yvl", strMissing},
    };
    for (const auto& [pszInput, strMessage] : cases) {
        SCOPED_TRACE(pszInput);
        const ProgramResult r = Convert(pszInput, {}, 30);
        EXPECT_EQ(r.nExit, 1);
        EXPECT_EQ(r.strErr, Message(pszInput, strMessage.c_str()));
        EXPECT_TRUE(NothingWritten());
    }
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(HostileRecordings, LinkToARecordingAndUnusualNames) {
    const auto rec = MakeFaultRecording(70);
    for (const char* pszName : {"with spaces  in it.yvl", u8"ünï cödé.yvl", u8"녹화 文.yvl",
                                "tab\tand\nnewline.yvl", "no-extension", ".yvl"}) {
        SCOPED_TRACE(pszName);
        ASSERT_TRUE(WriteFileBytes((m_dir / pszName).string(), rec));
        ExpectConverted(pszName, rec, false);
        fs::remove(m_dir / pszName);
    }
    ASSERT_TRUE(WriteFileBytes((m_dir / "real recording.yvl").string(), rec));
    fs::create_symlink(m_dir / "real recording.yvl", m_dir / "link.yvl");
    ExpectConverted("link.yvl", rec, true);
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.yvl"));
}

// A file-size limit makes the write that passes it fail, wherever it falls among the output's
// writes: the message, exit 1, and no partial output left; a limit the output fits in is no
// failure.
TEST_F(HostileRecordings, WriteFailingAtEveryPointLeavesNoPartialOutput) {
    const auto rec = MakeFaultRecording();
    const std::vector<uint8_t> full = ReferenceConvert(rec).output;
    ASSERT_TRUE(WriteFileBytes((m_dir / "show.yvl").string(), rec));
    const rlim_t nFull = full.size();
    const rlim_t nBuffer = 0x40000;
    // From 4096 on: the limits around the first writes of the output buffer and the last one.
    for (rlim_t nLimit : {rlim_t{4096}, nBuffer - 1, nBuffer, nBuffer + 1, 2 * nBuffer + 7,
                          nFull / 2, nFull - 1, nFull, nFull + 1}) {
        SCOPED_TRACE("limit " + std::to_string(nLimit) + " of " + std::to_string(nFull));
        const ProgramResult r = Convert("show.yvl", {}, 120, nLimit);
        if (nLimit < nFull) {
            EXPECT_EQ(r.nExit, 1);
            EXPECT_EQ(r.strErr, Message("show.yvl", "Failed write output file! (File too large)"));
            EXPECT_TRUE(NothingWritten());
        } else {
            EXPECT_EQ(r.nExit, 0) << r.strErr;
            EXPECT_TRUE(ReadFileBytes((m_dir / "out" / "show.mvp").string()) == full);
            fs::remove(m_dir / "out" / "show.mvp");
        }
    }
}

// Zeros hold no start code: a sparse recording of 6 GiB converts to its end and writes only
// what the two audio start codes placed beyond 4 GiB imply.
TEST_F(HostileRecordings, SparseRecordingOf6GiB) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "one thread reading 6 GiB: minutes under the thread sanitizer, and nothing "
                    "for it to find that the other builds miss";
#endif
    const int64_t llLength = int64_t{6} << 30;
    const int64_t llBlocks = (llLength - DATA_FIRST_BYTE) / BLOCK_SIZE;  // 786,368, all audio
    const int64_t llPacketBlock = 600000;                                // at 4.9 GB
    const std::string path = (m_dir / "sparse.yvl").string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const uint8_t abCode[4] = {0x00, 0x00, 0x01, 0xC0};
    const int64_t llFirst = DATA_FIRST_BYTE + llPacketBlock * BLOCK_SIZE + 100;
    const int64_t llSecond = DATA_FIRST_BYTE + (llPacketBlock + 1) * BLOCK_SIZE + 200;
    const bool bMade = ftruncate(fd, llLength) == 0 && pwrite(fd, abCode, 4, llFirst) == 4 &&
                       pwrite(fd, abCode, 4, llSecond) == 4;
    close(fd);
    if (!bMade) {
        GTEST_SKIP() << "no sparse file of 6 GiB here";
    }
    struct statvfs vfs = {};
    ASSERT_EQ(statvfs((m_dir / "out").c_str(), &vfs), 0);
    const bool bRoom =
        static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize) >= llLength;

    const ProgramResult r = Convert("sparse.yvl", {"--stats"}, 900);
    if (!bRoom) {
        // The free-space check wants room for the whole recording.
        EXPECT_EQ(r.nExit, 1);
        EXPECT_EQ(r.strErr.rfind("yvlconv: sparse.yvl: HDD space overflows! (", 0), 0u) << r.strErr;
        return;
    }
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    // The first code's packet ends at the second; the second's runs through zeros until the
    // carry area is full after its 31 whole blocks, and is cut there.
    const int64_t llPacket = llSecond - llFirst;
    const int64_t llCutPart = (BLOCK_SIZE - 200) + 31 * BLOCK_SIZE;
    const std::string stats = "  audio: " + std::to_string(llBlocks) + " blocks fed, 1 packet " +
                              "written, 1 packet cut, " + std::to_string(llPacket + llCutPart) +
                              " bytes written";
    EXPECT_NE(r.strErr.find(stats), std::string::npos) << r.strErr;
    std::vector<uint8_t> expected(static_cast<size_t>(llPacket + llCutPart), 0);
    std::copy(abCode, abCode + 4, expected.begin());
    std::copy(abCode, abCode + 4, expected.begin() + llPacket);
    EXPECT_TRUE(ReadFileBytes((m_dir / "out" / "sparse.mvp").string()) == expected);
}

}  // namespace
