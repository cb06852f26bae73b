// Start's deletion and tests in their order, the free-space check and its line, and Exit.
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/messages.h"
#include "tests/control/fake_platform.h"

namespace {

using Lines = std::vector<std::string>;

constexpr uint64_t GIB = 1073741824;

// The fixture puts real files in a temporary folder and runs the commands on a FakePlatform, whose
// log shows which steps were taken and in what order. Member order matters: the paths are built
// from m_dir, and m_fe holds a pointer to m_platform, so it must be created after it and destroyed
// before it.
class StartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteBytes(m_input, 4096, 'r'));
        ASSERT_TRUE(WriteBytes(m_output, 100, 'o'));  // left from an earlier run
    }
    // A step's argument IN or OUT stands for the recording's or the output's path.
    std::string Expand(const std::string& step) const {
        // Only the first space splits the step, so "remove OUT" becomes "remove " plus the
        // output's path, while "message Invalid file!" has the argument "Invalid file!" and is
        // returned unchanged. So is "remove ", whose argument is empty.
        const size_t nSpace = step.find(' ');
        const std::string arg = nSpace == std::string::npos ? "" : step.substr(nSpace + 1);
        if (arg == "IN" || arg == "OUT") {
            return step.substr(0, nSpace + 1) + (arg == "IN" ? m_input : m_output);
        }
        return step;
    }
    // Everything but the debug lines, whose text has tests of its own.
    Lines Steps() const {
        return m_platform.m_log.Only(
            {"remove", "open-read", "close", "volume", "message", "worker", "range"});
    }

    TempDir m_dir;
    std::string m_input = m_dir / "show.yvl";
    std::string m_output = m_dir / "show.mvp";
    FakePlatform m_platform;
    RecordingFrontEnd m_fe{&m_platform};
};

// Each case lets one more test pass than the case before, except that an unknown volume and too
// little space fail at the same point with the same message. Even with no output chosen the log
// opens with "remove " and an empty path, which shows that the deletion comes before the first
// test.
TEST_F(StartTest, DeletesFirstThenStopsAtTheFirstFailingTest) {
    struct Case {
        const char* pszName;
        bool bInput;        // the input path is set
        bool bInputExists;  // the recording is still there
        bool bOutput;
        bool bVolumeFails;
        // Free bytes the fake volume reports, judged against the job's input size of 4096: 4095 is
        // refused and 4096 is enough.
        uint64_t ullFree;
        StartResult nResult;
        Lines steps;  // with IN and OUT for the paths
    };
    const std::vector<Case> cases = {
        {"nothing chosen",
         false,
         true,
         false,
         false,
         GIB,
         START_EMPTY_INPUT,
         {"remove ", "message Empty input file name!"}},
        {"no output chosen",
         true,
         true,
         false,
         false,
         GIB,
         START_EMPTY_OUTPUT,
         {"remove ", "message Empty output file name!"}},
        {"recording gone",
         true,
         false,
         true,
         false,
         GIB,
         START_INVALID_FILE,
         {"remove OUT", "message Invalid file!"}},
        {"volume unknown",
         true,
         true,
         true,
         true,
         GIB,
         START_NO_SPACE,
         {"remove OUT", "open-read IN", "close IN", "volume OUT", "message HDD space overflows!"}},
        {"too little space",
         true,
         true,
         true,
         false,
         4095,
         START_NO_SPACE,
         {"remove OUT", "open-read IN", "close IN", "volume OUT", "message HDD space overflows!"}},
        {"all pass",
         true,
         true,
         true,
         false,
         4096,
         START_OK,
         {"remove OUT", "open-read IN", "close IN", "volume OUT", "worker"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // An earlier case's Start may have deleted the old output, so it is put back for each
        // case; otherwise the check that it is gone would prove nothing.
        ASSERT_TRUE(WriteBytes(m_output, 100, 'o'));
        if (!c.bInputExists) {
            // The fake logs an open only when it succeeds, so this case expects no "open-read"
            // line although the recording is missing. The file is written again at the end of the
            // case for those that follow.
            unlink(m_input.c_str());
        }
        m_platform.m_log.Clear();
        m_platform.m_bFailVolume = c.bVolumeFails;
        m_platform.m_ullVolumeFree = c.ullFree;
        m_fe.SetPaths(c.bInput ? m_input : "", c.bOutput ? m_output : "");
        // The space check takes the size from the job, not from the file, so it has to be set by
        // hand here.
        m_fe.m_job.m_llInputSize = 4096;

        EXPECT_EQ(m_fe.Start(), c.nResult);
        // The worker writes into the same log and uses the same job, so it must have ended before
        // the steps are read and the next case changes either.
        m_platform.AwaitWorker();
        Lines expected;
        for (const std::string& step : c.steps) {
            expected.push_back(Expand(step));
        }
        Lines steps = Steps();
        if (c.nResult == START_OK) {
            // Taking the smaller size keeps a log that is too short as it is; a plain resize would
            // pad it with empty lines. The comparison below then reports the missing step.
            steps.resize(std::min(steps.size(), expected.size()));  // the run's own steps follow
        }
        EXPECT_EQ(steps, expected);
        // The old output is gone whenever its path was given, also when a test then failed.
        if (c.bOutput && c.nResult != START_OK) {
            EXPECT_EQ(FileSize(m_output), -1);
        }
        EXPECT_FALSE(m_fe.IsConverting());
        if (!c.bInputExists) {
            ASSERT_TRUE(WriteBytes(m_input, 4096, 'r'));
        }
    }
}

// The sizes exist only in the job and in the fake volume's figures, so recordings of 5 GiB are
// tested without writing one. The recording on disk stays at 4096 bytes.
TEST_F(StartTest, FreeSpaceIsMeasuredAgainstTheWholeSize) {
    struct Case {
        int64_t llInputSize;
        uint64_t ullFree;
        int nExpected;
    };
    const std::vector<Case> cases = {
        {4096, 4096, 1},  // equality passes
        {4096, 4095, 0},
        {5 * int64_t{GIB}, 5 * GIB, 1},
        {5 * int64_t{GIB}, 5 * GIB - 1, 0},
        // Judged by its low 32 bits, 1 GiB, this recording would pass.
        {5 * int64_t{GIB}, 2 * GIB, 0},
        {0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.llInputSize);
        SCOPED_TRACE(c.ullFree);
        m_fe.SetPaths(m_input, m_output);
        m_fe.m_job.m_llInputSize = c.llInputSize;
        m_platform.m_ullVolumeFree = c.ullFree;
        EXPECT_EQ(m_fe.HasEnoughDiskSpace(), c.nExpected);
    }
}

// A GB in the line is 2^30 bytes. In the second case the total is 10.06, printed as 10.1, and the
// free space is 5.04, printed as 5.0. The used space is subtracted before rounding: 10.06 - 5.04 =
// 5.02, printed as 5.0. The bracketed root is the text the volume query filled in, not a part of
// the output path.
TEST_F(StartTest, FreeSpaceLineUsesUnroundedFigures) {
    struct Case {
        const char* pszRoot;
        uint64_t ullTotal;
        uint64_t ullFree;
        const char* pszLine;
    };
    const std::vector<Case> cases = {
        {"D:\\", 68719476736, 34359738368, "[D:\\] Total 64.0 GB, Free 32.0 GB, Used 32.0 GB\r\n"},
        // Used is 5.02, not the 5.1 that the printed figures would give.
        {"E:\\", 10801807360, 5411658752, "[E:\\] Total 10.1 GB, Free 5.0 GB, Used 5.0 GB\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszRoot);
        m_platform.m_log.Clear();
        m_platform.m_volumeRoot = c.pszRoot;
        m_platform.m_ullVolumeTotal = c.ullTotal;
        m_platform.m_ullVolumeFree = c.ullFree;
        m_fe.SetPaths(m_input, "\\\\server\\share\\show.mvp");
        EXPECT_EQ(m_fe.HasEnoughDiskSpace(), 1);
        // The platform resolves the volume from the whole path, so a share is measured too.
        EXPECT_EQ(m_platform.m_log.Lines(),
                  (Lines{"volume \\\\server\\share\\show.mvp", std::string("debug ") + c.pszLine}));
    }
}

TEST_F(StartTest, FailedVolumeQueryWritesNoLine) {
    m_platform.m_bFailVolume = true;
    m_fe.SetPaths(m_input, m_output);
    // The fake's free figure is still its large default, so the 0 comes from the failed query
    // alone.
    EXPECT_EQ(m_fe.HasEnoughDiskSpace(), 0);
    EXPECT_EQ(m_platform.m_log.Only({"debug"}), Lines{});
}

TEST_F(StartTest, OutputThatIsTheRecordingIsRefusedBeforeAnyDeletion) {
    const std::string link = m_dir / "link.mvp";
    ASSERT_EQ(symlink(m_input.c_str(), link.c_str()), 0);
    const std::string hard = m_dir / "hard.mvp";
    // A hard link is a second name for the same file and has no target to resolve, so comparing
    // resolved paths would miss it.
    ASSERT_EQ(::link(m_input.c_str(), hard.c_str()), 0);
    for (const std::string& output : {m_input, m_dir / "./show.yvl", link, hard}) {
        SCOPED_TRACE(output);
        m_platform.m_log.Clear();
        m_fe.SetPaths(m_input, output);
        m_fe.m_job.m_llInputSize = 4096;
        EXPECT_EQ(m_fe.Start(), START_SAME_FILE);
        // The log must hold the message and nothing else. Removing the symbolic or the hard link
        // would leave the recording's size as it was, so for those two only the absent "remove"
        // line shows that no deletion was tried.
        EXPECT_EQ(m_platform.m_log.Lines(), (Lines{"message Output file is the input file!"}));
        EXPECT_EQ(FileSize(m_input), 4096);
    }
}

TEST_F(StartTest, ReadabilityTestHoldsNothing) {
    m_fe.SetPaths(m_input, m_output);
    // Repeated so that a descriptor left open by each call would add up in OpenCount at the end.
    // Failed opens count neither as opens nor as closes, so the unreadable paths below do not
    // disturb the balance.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_fe.IsInputReadable(), 1);
    }
    m_fe.SetPaths(m_dir / "absent.yvl", m_output);
    EXPECT_EQ(m_fe.IsInputReadable(), 0);
    m_fe.SetPaths("", m_output);
    EXPECT_EQ(m_fe.IsInputReadable(), 0);
    EXPECT_EQ(m_platform.m_io.OpenCount(), 0);
}

TEST_F(StartTest, ExitWithoutARunRaisesTheStopRequest) {
    m_fe.StopAndAwaitWorker();
    EXPECT_EQ(m_fe.m_job.m_bStopRequested.load(), 1);
    // An empty log shows that with no run in progress the call neither starts a worker nor reports
    // anything to the user.
    EXPECT_EQ(m_platform.m_log.Lines(), Lines{});
}

// The window ends right after Exit; a Start that got through its tests meanwhile (from the
// messages handled while the last worker is awaited) must not begin a run on an ending job.
TEST_F(StartTest, NoRunStartsOnceTheStopIsRequested) {
    m_fe.SetPaths(m_input, m_output);
    m_fe.m_job.m_llInputSize = 4096;
    // The request has to be raised before Start, and Start must not clear it; a reset there would
    // let the run begin.
    m_fe.StopAndAwaitWorker();
    EXPECT_EQ(m_fe.Start(), START_NO_THREAD);
    EXPECT_FALSE(m_fe.IsConverting());
    // The fake logs "worker" on entry to StartWorker, before any thread exists, so its absence
    // means that the platform was not even asked for one.
    const Lines steps = m_platform.m_log.Only({"worker", "open-write"});
    EXPECT_EQ(steps, Lines{});
}

TEST_F(StartTest, KeepingTheOldOutputSkipsOnlyTheDeletion) {
    m_fe.m_bDeleteOldOutput = false;
    m_fe.SetPaths(m_input, "");
    // With the deletion on, the same paths log "remove " before this message, as in the "no output
    // chosen" case above. The result is the same, so the tests themselves still run.
    EXPECT_EQ(m_fe.Start(), START_EMPTY_OUTPUT);
    EXPECT_EQ(m_platform.m_log.Lines(), (Lines{"message Empty output file name!"}));
}

TEST(ConversionJobTest, ResetEmptiesEveryField) {
    FakePlatform platform;
    RecordingFrontEnd fe(&platform);
    // The arrays are filled to the last byte, with no terminator, so that any byte the reset
    // leaves behind is visible.
    std::memset(fe.m_job.m_szInputPath, 'a', sizeof fe.m_job.m_szInputPath);
    std::memset(fe.m_job.m_szInputName, 'b', sizeof fe.m_job.m_szInputName);
    std::memset(fe.m_job.m_szOutputPath, 'c', sizeof fe.m_job.m_szOutputPath);
    std::memset(fe.m_job.m_szOutputName, 'd', sizeof fe.m_job.m_szOutputName);
    fe.m_job.m_llInputSize = 1;
    fe.m_job.m_llOutputSize = 2;
    fe.m_job.m_bStopRequested = 1;
    fe.m_job.m_bConvertOk = 1;
    fe.m_job.ResetJob();
    // The strings are built with an explicit length so that every byte is compared. A comparison
    // as C strings would stop at the first zero and pass even if only the first character had been
    // cleared.
    const std::string zeros(JOB_TEXT_SIZE, '\0');
    EXPECT_EQ(std::string(fe.m_job.m_szInputPath, JOB_TEXT_SIZE), zeros);
    EXPECT_EQ(std::string(fe.m_job.m_szInputName, JOB_TEXT_SIZE), zeros);
    EXPECT_EQ(std::string(fe.m_job.m_szOutputPath, JOB_TEXT_SIZE), zeros);
    EXPECT_EQ(std::string(fe.m_job.m_szOutputName, JOB_TEXT_SIZE), zeros);
    EXPECT_EQ(fe.m_job.m_llInputSize, 0);
    EXPECT_EQ(fe.m_job.m_llOutputSize, 0);
    EXPECT_EQ(fe.m_job.m_bStopRequested.load(), 0);
    EXPECT_EQ(fe.m_job.m_bConvertOk, 0);
}

}  // namespace
