// The conversion worker: its reports, its end steps, what it releases, and how each failure ends.
#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "engine/messages.h"
#include "tests/control/fake_platform.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_stream.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int64_t MIB = 0x100000;

// Every block but the last is written whole; the last stays out.
constexpr int64_t PacketBytes(int64_t llLength) {
    // For 2 MiB this is (2097152 - 524288) / 8192 - 1 = 191 blocks, or 1564672 bytes. The division
    // drops a partial block at the end. A length without one whole block of data gives a negative
    // result, so callers must treat that case themselves.
    return ((llLength - DATA_FIRST_BYTE) / BLOCK_SIZE - 1) * BLOCK_SIZE;
}

// A file that cannot be opened and an empty file both give an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* pFile = std::fopen(path.c_str(), "rb")) {
        uint8_t aby[65536];
        size_t n;
        while ((n = std::fread(aby, 1, sizeof aby, pFile)) > 0) {
            bytes.insert(bytes.end(), aby, aby + n);
        }
        std::fclose(pFile);
    }
    return bytes;
}

// There is no time limit: another thread must be certain to set the flag, or the test hangs.
void SpinUntil(const std::atomic<bool>& bFlag) {
    while (!bFlag.load()) {
        std::this_thread::yield();
    }
}

class WorkerTest : public ::testing::Test {
protected:
    // Writes the recording, runs Start, and waits for the worker without raising a stop.
    StartResult Convert(int64_t llLength) {
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(WriteVideoRecording(m_input, llLength));
        return StartOnly(llLength);
    }
    // Converts the recording already at m_input. The result is only Start's answer; how the run
    // itself ended is in m_worker.m_nRunResult, which can be a failure even after START_OK.
    StartResult StartOnly(int64_t llInputSize) {
        // Set again for each run, since some tests change m_output between runs.
        m_fe.SetPaths(m_input, m_output);
        m_fe.m_job.m_llInputSize = llInputSize;
        const StartResult nResult = m_fe.Start();
        m_platform.AwaitWorker();
        return nResult;
    }
    // Leaves out files, memory and debug lines, so a test can state exactly what the window was
    // told.
    Lines DialogOps() const {
        return m_platform.m_log.Only({"range", "pos", "text", "cell", "message"});
    }
    // Nothing of the run is left held, whatever way it ended.
    void ExpectAllReleased() const {
        EXPECT_EQ(m_platform.m_io.OpenCount(), 0);
        EXPECT_EQ(m_platform.Outstanding(), 0u);
        EXPECT_FALSE(m_fe.IsConverting());
    }

    // The order matters: the paths are built from m_dir, and m_fe takes pointers to the platform
    // and its log. Destruction runs backwards, so the front end goes first, while both still
    // exist.
    TempDir m_dir;
    std::string m_input = m_dir / "show.yvl";
    std::string m_output = m_dir / "show.mvp";
    FakePlatform m_platform;
    LoggingFrontEnd m_fe{&m_platform, &m_platform.m_log};
};

struct ProgressCase {
    const char* pszName;
    int64_t llLength;
    Lines reports;  // text and pos operations, in order
};

// Data starts at 0x80000, so the block at 1 MiB is block 64. A 3 MiB recording has blocks at 1 and
// 2 MiB, giving 33.3% and 66.7%. No block starts at 3 MiB itself; the 100% comes from the end
// step, which is also why inputs without a whole block still report it.
TEST_F(WorkerTest, ReportsEveryWholeMibThenTheEnd) {
    // clang-format off
    const std::vector<ProgressCase> cases = {
        {"2 MiB",          2 * MIB,                          {"text 50.0% ", "pos 50", "text 100% ", "pos 100"}},
        // The text rounds to the nearest tenth, the bar truncates.
        {"3 MiB",          3 * MIB,                          {"text 33.3% ", "pos 33", "text 66.7% ", "pos 66", "text 100% ", "pos 100"}},
        {"header only",    DATA_FIRST_BYTE,                  {"text 100% ", "pos 100"}},
        {"no whole block", DATA_FIRST_BYTE + BLOCK_SIZE - 1, {"text 100% ", "pos 100"}},
    };
    // clang-format on
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The cases share one fixture, so without this the operations of earlier cases would be
        // compared too.
        m_platform.m_log.Clear();
        ASSERT_EQ(Convert(c.llLength), START_OK);

        EXPECT_EQ(m_platform.m_log.Only({"text", "pos"}), c.reports);
        // PacketBytes would give -8192 for the header alone. Such a recording still ends as a
        // success, with an output of zero bytes.
        const int64_t llExpected =
            c.llLength >= DATA_FIRST_BYTE + BLOCK_SIZE ? PacketBytes(c.llLength) : 0;
        const Lines ends = {"cell 1 " + std::to_string(llExpected), "cell 2 convert ok"};
        EXPECT_EQ(m_platform.m_log.Only({"cell", "message"}), ends);
        EXPECT_EQ(FileSize(m_output), llExpected);
        EXPECT_EQ(m_fe.m_job.m_llOutputSize, llExpected);
        EXPECT_EQ(m_fe.m_worker.m_nRunResult, RUN_OK);
        ExpectAllReleased();
    }
}

TEST_F(WorkerTest, PercentageLineGoesToTheDebugChannel) {
    ASSERT_EQ(Convert(3 * MIB), START_OK);
    // The 100% of the end step does not go to this channel, so three lines are expected and not
    // four.
    const Lines debug = m_platform.m_log.Only({"debug"});
    ASSERT_EQ(debug.size(), 3u);  // Start's free-space line, then the two reports
    EXPECT_EQ(debug[1], "debug 33.3% \r\n");
    EXPECT_EQ(debug[2], "debug 66.7% \r\n");
}

TEST_F(WorkerTest, EndsWithItsRowShownAndEverythingItTookGivenBack) {
    for (const char* pszOutput : {"show.mvp", "show.mpg"}) {
        SCOPED_TRACE(pszOutput);
        m_output = m_dir / pszOutput;
        m_fe.m_worker.m_bFormatFromName = true;
        m_platform.m_log.Clear();
        ASSERT_EQ(Convert(2 * MIB), START_OK);
        const int64_t llSize = FileSize(m_output);
        EXPECT_GT(llSize, 0);
        // The row shows what reached the disk; nothing is shown after it.
        const Lines ends = m_platform.m_log.Only({"cell", "message"});
        EXPECT_EQ(ends, (Lines{"cell 1 " + std::to_string(llSize), "cell 2 convert ok"}));
        // Every block of memory given back, each exactly once, and both files closed.
        EXPECT_EQ(m_platform.m_log.Only({"alloc"}).size(), m_platform.m_log.Only({"free"}).size());
        EXPECT_GE(m_platform.m_log.Only({"alloc"}).size(), 4u);
        EXPECT_EQ(m_fe.m_worker.m_statsVideo.llBlocksFed, 192);
        ExpectAllReleased();
    }
}

#ifdef YVLCONV_PATH
// The window's worker and yvlconv convert through the same call: the same bytes for both formats.
TEST_F(WorkerTest, GivesTheBytesThatYvlconvGives) {
    // A real recording, so that the program stream has its packs to write.
    const std::string source = m_dir / "source.mpg";
    std::vector<std::string> ffmpeg = SampleStreamCommand("6M");
    ffmpeg.insert(ffmpeg.end(), {"-f", "vob", source});
    if (!HaveProgram("ffmpeg") || RunProgram(ffmpeg).nExit != 0) {
        GTEST_SKIP() << "ffmpeg makes no sample stream here";
    }
    ASSERT_EQ(RunProgram({YVL_MKYVL, "-q", "--from", source, m_input}).nExit, 0);
    for (const char* pszFormat : {"mvp", "mpg"}) {
        SCOPED_TRACE(pszFormat);
        m_output = m_dir / (std::string("window.") + pszFormat);
        m_fe.m_worker.m_bFormatFromName = true;
        ASSERT_EQ(StartOnly(FileSize(m_input)), START_OK);
        ASSERT_EQ(m_fe.m_worker.m_nRunResult, RUN_OK);
        const std::string console = m_dir / (std::string("console.") + pszFormat);
        const ProgramResult r = RunProgram({YVLCONV_PATH, "-q", "-o", console, m_input});
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        const std::vector<uint8_t> bytes = ReadFile(m_output);
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == ReadFile(console));
    }
}
#endif

TEST_F(WorkerTest, FlushLastWritesTheOpenPacketToo) {
    // With the last packet flushed, all 192 blocks go out: 1572864 bytes, the recording without
    // what precedes its data.
    m_fe.m_worker.m_bFlushLast = true;
    ASSERT_EQ(Convert(2 * MIB), START_OK);
    EXPECT_EQ(FileSize(m_output), 2 * MIB - DATA_FIRST_BYTE);
}

TEST_F(WorkerTest, AnMpgNameWritesAProgramStreamWhenTheFrontEndLetsTheNameChoose) {
    constexpr uint8_t END_CODE[] = {0x00, 0x00, 0x01, 0xB9};
    struct Case {
        const char* pszOutput;
        bool bFormatFromName;
        bool bProgramStream;
    };
    // The choice goes by a final .mpg in any case. An .mpg in the middle of the name does not
    // count, nor does a name that is just mpg without the dot.
    const Case cases[] = {
        {"out.mpg", true, true},   {"OUT.MPG", true, true},      {"out.Mpg", true, true},
        {"out.mvp", true, false},  {"out.mpg.mvp", true, false}, {"mpg", true, false},
        {"out.mpg", false, false},  // yvlconv's worker: every output is the .mvp stream
    };
    ASSERT_TRUE(WriteVideoRecording(m_input, 2 * MIB));
    Lines packetStreamOps;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszOutput) + (c.bFormatFromName ? " by name" : ""));
        m_output = m_dir / c.pszOutput;
        m_fe.m_worker.m_bFormatFromName = c.bFormatFromName;
        m_platform.m_log.Clear();
        ASSERT_EQ(StartOnly(2 * MIB), START_OK);
        EXPECT_EQ(m_fe.m_worker.m_nRunResult, RUN_OK);
        const std::vector<uint8_t> bytes = ReadFile(m_output);
        // The size is tested first, since end() - 4 is not valid on a shorter output.
        const bool bEndCode =
            bytes.size() >= 4 && std::equal(END_CODE, END_CODE + 4, bytes.end() - 4);
        EXPECT_EQ(bEndCode, c.bProgramStream);
        // The program stream adds headers of its own, so its size is not pinned here.
        if (!c.bProgramStream) {
            EXPECT_EQ(static_cast<int64_t>(bytes.size()), PacketBytes(2 * MIB));
        }
        // The window sees the same steps for both; only the size in the cell differs.
        const std::string sizeCell = "cell 1 " + std::to_string(bytes.size());
        Lines ops = DialogOps();
        const auto itSize = std::find(ops.begin(), ops.end(), sizeCell);
        ASSERT_NE(itSize, ops.end()) << sizeCell;
        *itSize = "cell 1 SIZE";
        // The first case supplies the sequence, with its size blanked out, and the later ones are
        // held against it. That first case is itself a program stream.
        if (packetStreamOps.empty()) {
            packetStreamOps = ops;
        }
        EXPECT_EQ(ops, packetStreamOps);
        ExpectAllReleased();
        // Where file names ignore case, out.mpg and OUT.MPG are one file; removing it keeps a case
        // from finding the output of the one before.
        std::filesystem::remove(m_output);
    }
}

TEST_F(WorkerTest, TheContainerOutputsMemoryIsAllocatedAndReleasedWithTheRest) {
    m_fe.m_worker.m_bFormatFromName = true;
    m_output = m_dir / "show.mpg";
    ASSERT_EQ(Convert(2 * MIB), START_OK);
    const Lines allocs = m_platform.m_log.Only({"alloc"});
    ASSERT_EQ(allocs.size(), 5u);
    EXPECT_EQ(allocs[4], "alloc " + std::to_string(ContainerOutputMemorySize(
                                                      WRITER_PROGRAM_STREAM, ContainerOptions{})));
    EXPECT_EQ(m_platform.m_log.Only({"free"}).size(), 5u);

    // Its failure is the run's allocation failure, with no block read.
    m_platform.m_log.Clear();
    m_platform.m_nAllocateCalls = 0;
    m_platform.m_nFailAllocateAt = 5;
    const int nReadsBefore = m_platform.m_io.m_nChunkReads.load();
    ASSERT_EQ(StartOnly(2 * MIB), START_OK);
    EXPECT_EQ(DialogOps(), (Lines{"message Failed allocate memory!"}));
    EXPECT_EQ(m_platform.m_log.Only({"free"}).size(), 4u);
    EXPECT_EQ(m_platform.m_io.m_nChunkReads.load(), nReadsBefore);
    EXPECT_EQ(m_fe.m_worker.m_nRunResult, RUN_ALLOC_FAILED);
    ExpectAllReleased();
}

TEST_F(WorkerTest, StopRequestEndsTheRunAfterTheBlockUnderWay) {
    // Exit is given while the worker waits inside its first report, as the window would see it.
    std::atomic<bool> bInReport{false};
    m_fe.m_fnOnOperation = [&](const std::string& op) {
        if (op == "pos 33") {
            bInReport.store(true);
            while (m_fe.m_job.m_bStopRequested.load() == 0) {
                std::this_thread::yield();
            }
        }
    };
    ASSERT_TRUE(WriteVideoRecording(m_input, 3 * MIB));
    m_fe.SetPaths(m_input, m_output);
    m_fe.m_job.m_llInputSize = 3 * MIB;
    ASSERT_EQ(m_fe.Start(), START_OK);
    SpinUntil(bInReport);
    m_fe.StopAndAwaitWorker();  // returns once the worker has ended

    // Blocks 0..64: the report came after the block at 0x100000, and no block followed it,
    // though the chunk read for block 64 holds the blocks up to 127.
    EXPECT_EQ(m_fe.m_worker.m_statsVideo.llBlocksFed, 65);
    EXPECT_EQ(m_platform.m_io.m_nChunkReads.load(), 2);
    const Lines expected = {
        "range 0 100",       "text 33.3% ", "pos 33",
        "text 100% ",        "pos 100",     "cell 1 " + std::to_string(64 * BLOCK_SIZE),
        "cell 2 convert ok",
    };
    EXPECT_EQ(DialogOps(), expected);
    EXPECT_EQ(FileSize(m_output), 64 * BLOCK_SIZE);
    EXPECT_EQ(m_fe.m_worker.m_nRunResult, RUN_OK);
    ExpectAllReleased();
}

TEST_F(WorkerTest, StartDuringARunIsRefusedAndTouchesNothing) {
    std::atomic<bool> bInRun{false};
    std::atomic<bool> bGoOn{false};
    // Holds the worker at its first dialog operation, so the run is certain to be under way during
    // the checks below.
    m_fe.m_fnOnOperation = [&](const std::string& op) {
        if (op == "range 0 100") {
            bInRun.store(true);
            SpinUntil(bGoOn);
        }
    };
    ASSERT_TRUE(WriteVideoRecording(m_input, 2 * MIB));
    m_fe.SetPaths(m_input, m_output);
    m_fe.m_job.m_llInputSize = 2 * MIB;
    ASSERT_EQ(m_fe.Start(), START_OK);
    SpinUntil(bInRun);

    // These checks must not leave the test early: the worker would go on spinning on bGoOn, a
    // local that would be gone.
    EXPECT_TRUE(m_fe.IsConverting());
    EXPECT_EQ(m_fe.Start(), START_CONVERTING);
    EXPECT_TRUE(m_fe.RefuseWhileConverting());
    bGoOn.store(true);
    m_platform.AwaitWorker();

    // The one remove and the one worker belong to the first Start. The refused Start and
    // RefuseWhileConverting add a message each and nothing else.
    const Lines refusals = m_platform.m_log.Only({"message", "remove", "worker"});
    const Lines expected = {
        "remove " + m_output,
        "worker",
        "message Conversion in progress!",
        "message Conversion in progress!",
    };
    EXPECT_EQ(refusals, expected);
    EXPECT_EQ(m_fe.m_worker.m_nRunResult, RUN_OK);
    EXPECT_EQ(FileSize(m_output), PacketBytes(2 * MIB));

    // Once the run has ended, Start converts the same files anew.
    m_fe.m_fnOnOperation = nullptr;
    m_platform.m_log.Clear();
    EXPECT_FALSE(m_fe.RefuseWhileConverting());
    ASSERT_EQ(StartOnly(2 * MIB), START_OK);
    const Lines again = {
        "remove " + m_output,
        "worker",
        "cell 1 " + std::to_string(PacketBytes(2 * MIB)),
        "cell 2 convert ok",
    };
    EXPECT_EQ(m_platform.m_log.Only({"remove", "worker", "cell"}), again);
    ExpectAllReleased();
}

TEST_F(WorkerTest, SurvivingLongerOutputIsTruncated) {
    // The deletion fails and the old file stays, as one held open elsewhere would.
    ASSERT_TRUE(WriteBytes(m_output, 3 * MIB, 'x'));
    m_platform.m_bRemoveFails = true;
    ASSERT_EQ(Convert(2 * MIB), START_OK);
    // A tail left over from the old file would make this 3 MiB.
    EXPECT_EQ(FileSize(m_output), PacketBytes(2 * MIB));
    EXPECT_EQ(m_fe.m_job.m_llOutputSize, PacketBytes(2 * MIB));
}

TEST_F(WorkerTest, UnopenableRecordingFailsWithoutOutput) {
    // The recording passes Start's test and is gone when the worker opens it.
    m_platform.m_io.m_nFailOpenReadAt = 2;
    ASSERT_EQ(Convert(2 * MIB), START_OK);
    EXPECT_EQ(DialogOps(), (Lines{"message Invalid file!"}));
    // No output file exists, so the recording must be opened before the output is created.
    EXPECT_EQ(FileSize(m_output), -1);
    EXPECT_EQ(m_fe.m_worker.m_nRunResult, RUN_INVALID_FILE);
    EXPECT_EQ(m_fe.m_job.m_bConvertOk, 0);
    ExpectAllReleased();
}

TEST_F(WorkerTest, UncreatableOutputLeavesTheDialogAlone) {
    // The directory does not exist, so the output cannot be created in it.
    m_output = m_dir / "missing/show.mvp";
    ASSERT_EQ(Convert(2 * MIB), START_OK);
    EXPECT_EQ(DialogOps(), (Lines{"message Failed create output file!"}));
    // The output is opened before memory is taken or a chunk is read, so a failure here leaves
    // only the recording to close.
    EXPECT_EQ(m_platform.m_log.Only({"alloc"}), Lines{});
    EXPECT_EQ(m_platform.m_io.m_nChunkReads.load(), 0);
    EXPECT_EQ(m_fe.m_worker.m_nRunResult, RUN_CREATE_FAILED);
    ExpectAllReleased();
}

TEST_F(WorkerTest, AllocationFailureEndsTheRunAndFreesWhatWasHad) {
    for (int nFailAt : {1, 2, 3, 4}) {
        SCOPED_TRACE(nFailAt);
        m_platform.m_log.Clear();
        m_platform.m_nAllocateCalls = 0;
        m_platform.m_nFailAllocateAt = nFailAt;
        ASSERT_EQ(Convert(2 * MIB), START_OK);
        EXPECT_EQ(DialogOps(), (Lines{"message Failed allocate memory!"}));
        // Three frees whichever allocation fails: even after the first fails the other three are
        // still made, and they are released at the end. A change that stops at the first failure
        // would alter this count.
        EXPECT_EQ(m_platform.m_log.Only({"free"}).size(), 3u);
        EXPECT_EQ(m_platform.m_io.m_nChunkReads.load(), 0);
        EXPECT_EQ(m_fe.m_worker.m_nRunResult, RUN_ALLOC_FAILED);
        ExpectAllReleased();
    }
}

TEST_F(WorkerTest, FailedWriteEndsTheRun) {
    struct Case {
        const char* pszName;
        int64_t llLength;
        int64_t llBlocksFed;
    };
    const std::vector<Case> cases = {
        // Each packet runs on from one block into the next and goes out from the chunk; the
        // chunk's 64 blocks make the first write. The loop stops there instead of going on to
        // the report at block 64.
        {"in the loop", 2 * MIB, CHUNK_BLOCKS},
        // Everything fits the buffer: the final flush is the only write.
        {"in the final flush", DATA_FIRST_BYTE + 20 * BLOCK_SIZE, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_platform.m_log.Clear();
        // The write count carries over between cases; from zero, the failure hits the first write
        // of each.
        m_platform.m_io.m_nWrites = 0;
        m_platform.m_io.m_nFailWriteAt = 1;
        ASSERT_EQ(Convert(c.llLength), START_OK);
        // After a failed write there is no 100%, no size and no convert ok.
        EXPECT_EQ(DialogOps(), (Lines{"range 0 100", "message Failed write output file!"}));
        // One write in total: the failed one is not repeated, and no final flush is tried after
        // it.
        EXPECT_EQ(m_platform.m_io.m_nWrites.load(), 1);
        EXPECT_EQ(m_fe.m_worker.m_statsVideo.llBlocksFed, c.llBlocksFed);
        EXPECT_EQ(m_fe.m_worker.m_nRunResult, RUN_WRITE_FAILED);
        ExpectAllReleased();
    }
}

TEST_F(WorkerTest, FailedSizeQueryKeepsTheOldSizeBeforeReleasing) {
    m_platform.m_bFailFileSize = true;
    // A value left from before the run, so the cell can show that a failed query does not
    // overwrite it.
    m_fe.m_job.m_llOutputSize = 77;
    ASSERT_EQ(Convert(2 * MIB), START_OK);
    const Lines expected = {
        "text 100% ", "pos 100",           "message Failed get file size!",
        "cell 1 77",  "cell 2 convert ok", "free 262144",
    };
    const Lines end = m_platform.m_log.Only({"text", "pos", "message", "cell", "free"});
    // Skips the two operations of the 50% report. The size is asserted first because the slice
    // below needs eight entries to be valid.
    ASSERT_GE(end.size(), 8u);
    EXPECT_EQ(Lines(end.begin() + 2, end.begin() + 8), expected);
    EXPECT_EQ(m_fe.m_job.m_llOutputSize, 77);
}

TEST_F(WorkerTest, OutputSizeBeyond4GibIsShownWhole) {
    // 5 GiB does not fit in 32 bits; kept to its low 32 bits it would show as 1073741824. The
    // platform only claims this size, and the file written stays small.
    m_platform.m_llFakeFileSize = 5368709120;
    ASSERT_EQ(Convert(2 * MIB), START_OK);
    EXPECT_EQ(m_platform.m_log.Only({"cell"}), (Lines{"cell 1 5368709120", "cell 2 convert ok"}));
    EXPECT_EQ(m_fe.m_job.m_llOutputSize, 5368709120);
}

}  // namespace
