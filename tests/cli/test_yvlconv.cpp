// yvlconv run as a program: its outputs, its messages on stderr and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "engine/block_walk.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "yvl_version.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Recordings ----------------------------------------------------------------------------

// One video block with codes at 0, 100 and 200, then one audio block with codes at 0 and 50:
// without --flush-last the stream is video 0..200 then audio 0..50; the open packets stay out.
struct SmallRecording {
    // The block's last code, at 200, opens a packet that no later video code closes.
    Bytes video = CodeBlock(0x11, VIDEO_ID, {0, 100, 200});
    Bytes audio = CodeBlock(0x22, AUDIO_ID, {0, 50});

    bool Write(const fs::path& path) const {
        return RecordingBuilder().Video(video).Audio(audio).Write(path.string());
    }
    // What the program must write for this recording. Without the flush it is 200 + 50 = 250
    // bytes, the figure in the expected messages. With it the open video packet and then the open
    // audio packet follow, which brings the total to two full blocks, 16384 bytes.
    Bytes Expected(bool bFlushLast) const {
        Bytes out;
        Append(&out, video, 0, 200);
        Append(&out, audio, 0, 50);
        if (bFlushLast) {
            Append(&out, video, 200, BLOCK_SIZE);
            Append(&out, audio, 50, BLOCK_SIZE);
        }
        return out;
    }
    // Copies the half-open range from nBegin up to but not including nEnd, so neighbouring ranges
    // such as 0..200 and 200..BLOCK_SIZE neither overlap nor leave a gap.
    static void Append(Bytes* pOut, const Bytes& from, size_t nBegin, size_t nEnd) {
        for (size_t i = nBegin; i < nEnd; ++i) {
            pOut->push_back(from[i]);
        }
    }
};

// A recording of llBytes in all whose blocks read as zeros, made as a sparse file, but for two
// audio start codes in its first block: a packet of 100 bytes, then one that runs through the
// zeros until the audio carry limit cuts it, 256 KiB in all.
bool WriteSparseRecording(const fs::path& path, int64_t llBytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const uint8_t abCode[4] = {0x00, 0x00, 0x01, 0xC0};
    // ftruncate sets the size first and the codes are then written inside it, so the file's length
    // stays exactly llBytes. Each step runs only if the one before it succeeded.
    const bool bOk = ftruncate(fd, static_cast<off_t>(llBytes)) == 0 &&
                     pwrite(fd, abCode, 4, DATA_FIRST_BYTE) == 4 &&
                     pwrite(fd, abCode, 4, DATA_FIRST_BYTE + 100) == 4;
    // close comes first in the condition so that the descriptor is released even when an earlier
    // step failed.
    return close(fd) == 0 && bOk;
}

// ---- Fixture -------------------------------------------------------------------------------

class Yvlconv : public ::testing::Test {
protected:
    // Each test starts with a fresh folder that holds show.yvl. If that cannot be written, the
    // assertion ends the test before its body runs.
    void SetUp() override { ASSERT_TRUE(m_small.Write(m_dir / "show.yvl")); }

    // yvlconv in the test's folder with the arguments.
    ProgramResult Run(const std::vector<std::string>& args, RunOptions options = {}) {
        std::vector<std::string> argv = {YVLCONV_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // Replaces any directory the caller put in the options. Running inside the test's folder
        // lets the tests pass bare names, and the messages they expect then hold those same short
        // names instead of a temporary path.
        options.strDirectory = m_dir.string();
        return RunProgram(argv, options);
    }
    // The form of an error about one input: program name, the input as given on the command line,
    // then the text.
    static std::string Message(const std::string& strInput, const std::string& strText) {
        return "yvlconv: " + strInput + ": " + strText + "\n";
    }

    TempDir m_temp{"yvlconv-test"};  // removed with links in it, never what they point to
    // Must stay declared after m_temp: members are initialised in declaration order, and this one
    // reads m_temp.
    fs::path m_dir = m_temp.Path();
    SmallRecording m_small;
};

TEST_F(Yvlconv, ConvertsBesideTheInputAndSaysWhere) {
    const ProgramResult r = Run({"show.yvl"});
    EXPECT_EQ(r.nExit, 0);
    // The report goes to stderr and stdout stays empty, also on success.
    EXPECT_EQ(r.strErr, "show.yvl -> show.mvp (250 bytes)\n");
    EXPECT_EQ(r.strOut, "");
    EXPECT_EQ(ReadFileBytes(m_dir / "show.mvp"), m_small.Expected(false));
}

TEST_F(Yvlconv, OutputOptionsNameTheFile) {
    fs::create_directory(m_dir / "out");
    ProgramResult r = Run({"-o", "named.bin", "show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(ReadFileBytes(m_dir / "named.bin"), m_small.Expected(false));

    r = Run({"-d", "out", "show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(r.strErr, "show.yvl -> out/show.mvp (250 bytes)\n");
    EXPECT_EQ(ReadFileBytes(m_dir / "out" / "show.mvp"), m_small.Expected(false));
    // Neither of the two runs may also leave a file at the default place beside the input.
    EXPECT_FALSE(fs::exists(m_dir / "show.mvp"));
}

TEST_F(Yvlconv, FlushLastWritesTheOpenPackets) {
    const ProgramResult r = Run({"--flush-last", "show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(ReadFileBytes(m_dir / "show.mvp"), m_small.Expected(true));
}

TEST_F(Yvlconv, StatsGiveTheCountersOfEachKind) {
    ProgramResult r = Run({"--stats", "show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    // Written and left out add up to the block fed: 200 + 7992 and 50 + 8142 are both 8192. The
    // open packet at the end of each kind is counted as left out, not as cut.
    EXPECT_EQ(r.strErr,
              "show.yvl -> show.mvp (250 bytes)\n"
              "  video: 1 block fed, 2 packets written, 0 packets cut, 200 bytes written, "
              "7992 bytes left out\n"
              "  audio: 1 block fed, 1 packet written, 0 packets cut, 50 bytes written, "
              "8142 bytes left out\n");

    // With --flush-last nothing is left out; --stats also speaks under -q.
    r = Run({"-q", "-f", "--stats", "--flush-last", "show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    // The -f in this run is needed because the first one left show.mvp behind. The third video
    // packet is the open one, 200..8192, so the whole block is now written.
    EXPECT_NE(r.strErr.find("video: 1 block fed, 3 packets written, 0 packets cut, "
                            "8192 bytes written, 0 bytes left out"),
              std::string::npos)
        << r.strErr;
}

TEST_F(Yvlconv, QuietPrintsNothing) {
    const ProgramResult r = Run({"-q", "show.yvl"});
    EXPECT_EQ(r.nExit, 0);
    EXPECT_EQ(r.strOut, "");
    EXPECT_EQ(r.strErr, "");
    EXPECT_TRUE(fs::exists(m_dir / "show.mvp"));
}

TEST_F(Yvlconv, ExistingOutputNeedsForce) {
    WriteFileText(m_dir / "show.mvp", "an older output, longer than nothing");
    ProgramResult r = Run({"show.yvl"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.strErr, Message("show.yvl", "Output file exists!"));
    EXPECT_EQ(r.strOut, "");
    // The refusal has to come before the old output is opened for writing, or its text would
    // already be lost.
    EXPECT_EQ(ReadFileText(m_dir / "show.mvp"), "an older output, longer than nothing");

    r = Run({"-f", "show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(ReadFileBytes(m_dir / "show.mvp"), m_small.Expected(false));
}

TEST_F(Yvlconv, OutputThatIsTheInputIsRefusedEvenWithForce) {
    fs::create_directory(m_dir / "a");
    fs::create_symlink("show.yvl", m_dir / "link.mvp");
    fs::create_hard_link(m_dir / "show.yvl", m_dir / "hard.mvp");
    fs::copy_file(m_dir / "show.yvl", m_dir / "own.mvp");  // a recording named like its output
    // Different ways to reach the same file: the same name, a detour through a folder, an absolute
    // path, a symbolic link, a hard link, and a default output name equal to the input's.
    // Comparing path strings would miss several of them.
    const std::vector<std::vector<std::string>> cases = {
        {"-f", "-o", "show.yvl", "show.yvl"},
        {"-f", "-o", "./show.yvl", "show.yvl"},
        {"-f", "-o", "a/../show.yvl", "show.yvl"},
        {"-f", "-o", (m_dir / "show.yvl").string(), "show.yvl"},
        {"-f", "-o", "link.mvp", "show.yvl"},
        {"-f", "-o", "hard.mvp", "show.yvl"},
        {"-f", "own.mvp"},
    };
    const Bytes original = ReadFileBytes(m_dir / "show.yvl");
    for (const auto& args : cases) {
        const ProgramResult r = Run(args);
        EXPECT_EQ(r.nExit, 1) << args[args.size() - 2];
        // The input is the last argument in each case. The label takes the one before it, which is
        // the output path except in the last case, where it is -f.
        EXPECT_EQ(r.strErr, Message(args.back(), "Output file is the input file!"))
            << args[args.size() - 2];
        // Checked after each run, since a truncated input would make the later cases meaningless.
        EXPECT_EQ(ReadFileBytes(m_dir / "show.yvl"), original) << args[args.size() - 2];
    }
    EXPECT_EQ(ReadFileBytes(m_dir / "own.mvp"), original);
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.mvp"));
}

TEST_F(Yvlconv, InputThatIsNoReadableFileIsInvalid) {
    fs::create_directory(m_dir / "folder");
    fs::create_directory(m_dir / "out");
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"folder", "Invalid file! (Is a directory)"},
        {"/dev/null", "Invalid file! (not a regular file)"},
        {"missing.yvl", "Invalid file! (No such file or directory)"},
    };
    for (const auto& [pszInput, pszMessage] : cases) {
        // With -d the output would go to the test's own folder even for /dev/null, and the empty
        // folder afterwards shows that nothing was created before the input was refused.
        const ProgramResult r = Run({"-d", "out", pszInput});
        EXPECT_EQ(r.nExit, 1) << pszInput;
        EXPECT_EQ(r.strErr, Message(pszInput, pszMessage));
        EXPECT_TRUE(fs::is_empty(m_dir / "out")) << pszInput;
    }
}

TEST_F(Yvlconv, FolderAtTheOutputPathIsNeverRemoved) {
    fs::create_directory(m_dir / "show.mvp");
    const ProgramResult r = Run({"-f", "show.yvl"});
    EXPECT_EQ(r.nExit, 1);
    // Force lets the run get past the existing name, and opening the folder for writing then fails
    // with the system's own reason.
    EXPECT_EQ(r.strErr, Message("show.yvl", "Failed create output file! (Is a directory)"));
    EXPECT_TRUE(fs::is_directory(m_dir / "show.mvp"));
}

TEST_F(Yvlconv, UsageErrorsExitWithTwo) {
    fs::copy_file(m_dir / "show.yvl", m_dir / "other.yvl");
    // In order: one -o for two inputs, no input, an unknown option, -q against -v, a -d folder
    // that does not exist, and -o together with -d.
    const std::vector<std::vector<std::string>> cases = {
        {"-o", "x.mvp", "show.yvl", "other.yvl"}, {},
        {"--no-such-option", "show.yvl"},         {"-q", "-v", "show.yvl"},
        {"-d", "missing-folder", "show.yvl"},     {"-o", "x.mvp", "-d", ".", "show.yvl"},
    };
    for (const auto& args : cases) {
        const ProgramResult r = Run(args);
        std::string strArgs;
        for (const std::string& s : args) {
            strArgs += s + " ";
        }
        // Status 2 sets a wrong command line apart from a conversion that failed, which gives 1.
        EXPECT_EQ(r.nExit, 2) << strArgs;
        EXPECT_NE(r.strErr, "") << strArgs;
        EXPECT_EQ(r.strOut, "") << strArgs;
    }
    // One look after the loop is enough: none of the cases may convert anything, so none of the
    // possible outputs may exist.
    EXPECT_FALSE(fs::exists(m_dir / "x.mvp"));
    EXPECT_FALSE(fs::exists(m_dir / "show.mvp"));
    EXPECT_FALSE(fs::exists(m_dir / "other.mvp"));
}

TEST_F(Yvlconv, HelpAndVersionExitWithZero) {
    ProgramResult r = Run({"--help"});
    EXPECT_EQ(r.nExit, 0);
    // Help that was asked for goes to stdout, unlike the usage errors, which leave stdout empty.
    EXPECT_NE(r.strOut.find("--flush-last"), std::string::npos);
    EXPECT_NE(r.strOut.find("--directory"), std::string::npos);

    r = Run({"--version"});
    EXPECT_EQ(r.nExit, 0);
    EXPECT_EQ(r.strOut, "yvlconv " YVL_VERSION "\n");
}

TEST_F(Yvlconv, FailedWriteLeavesNoOutput) {
    ASSERT_TRUE(PacketRecording(40).Write(m_dir / "long.yvl"));  // 39 packets of 8192 bytes
    RunOptions limited;
    // Room for 8 packets of 8192 bytes, while the 39 packets need 319488, so the write fails
    // partway with a partial file already on disk. That file must be gone afterwards.
    limited.nFileSize = 64 * 1024;
    const ProgramResult r = Run({"long.yvl"}, limited);
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.strErr, Message("long.yvl", "Failed write output file! (File too large)"));
    EXPECT_EQ(r.strOut, "");
    EXPECT_FALSE(fs::exists(m_dir / "long.mvp"));
}

TEST_F(Yvlconv, FullDeviceAsOutputFailsAndStays) {
    // Linux's /dev/full accepts being opened but fails each write with ENOSPC, which stands in for
    // a full disk without filling one.
    fs::create_symlink("/dev/full", m_dir / "full.mvp");
    ProgramResult r = Run({"-o", "full.mvp", "show.yvl"});
    // Without -f the link counts as an existing output.
    EXPECT_EQ(r.strErr, Message("show.yvl", "Output file exists!"));

    r = Run({"-f", "-o", "full.mvp", "show.yvl"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.strErr, Message("show.yvl", "Failed write output file! (No space left on device)"));
    // A failed run removes its partial output, but here the output path is a link to a device and
    // has to survive. ASSERT guards the next line, since read_symlink throws if the link is gone.
    ASSERT_TRUE(fs::is_symlink(m_dir / "full.mvp"));
    EXPECT_EQ(fs::read_symlink(m_dir / "full.mvp"), "/dev/full");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(Yvlconv, NotEnoughSpaceForTheFullSize) {
    struct statvfs vfs;
    ASSERT_EQ(statvfs(m_dir.c_str(), &vfs), 0);
    // Space open to ordinary users, in bytes. Both factors are widened before multiplying so that
    // the product is computed in 64 bits.
    const int64_t llFree = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    // Past 4 GiB as well: only the full 64-bit size is too large; its low 32 bits would fit.
    const int64_t llSize = std::max<int64_t>(llFree, int64_t{1} << 32) + (int64_t{1} << 30);
    // With 10 GiB free the size is 11 GiB, whose low 32 bits amount to 3 GiB and would seem to
    // fit. Some file systems refuse a file this large, and the test is then skipped, not failed.
    if (!WriteSparseRecording(m_dir / "huge.yvl", llSize)) {
        GTEST_SKIP() << "no sparse file of " << llSize << " bytes here";
    }
    const ProgramResult r = Run({"-v", "huge.yvl"});
    EXPECT_EQ(r.nExit, 1);
    // Compares the start of the message up to the bracket, because the figures after it depend on
    // the machine.
    EXPECT_NE(r.strErr.find("yvlconv: huge.yvl: HDD space overflows! ("), std::string::npos)
        << r.strErr;
    EXPECT_FALSE(fs::exists(m_dir / "huge.mvp"));
}

TEST_F(Yvlconv, BatchGoesOnAfterAFailure) {
    fs::copy_file(m_dir / "show.yvl", m_dir / "second.yvl");
    const ProgramResult r = Run({"show.yvl", "missing.yvl", "second.yvl"});
    // One failed input decides the exit status even though the last one succeeds.
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.strErr, "show.yvl -> show.mvp (250 bytes)\n" +
                            Message("missing.yvl", "Invalid file! (No such file or directory)") +
                            "second.yvl -> second.mvp (250 bytes)\n");
    EXPECT_EQ(r.strOut, "");
    EXPECT_EQ(ReadFileBytes(m_dir / "second.mvp"), m_small.Expected(false));
}

TEST_F(Yvlconv, VerbosePrintsTheSpaceLineAndEveryPercentageLine) {
    ASSERT_TRUE(WriteSparseRecording(m_dir / "three.yvl", 3 * 1048576));
    const ProgramResult r = Run({"-v", "three.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    std::vector<std::string> lines;
    size_t nStart = 0;
    // Takes one line per turn and moves nStart past its line end. Text after the last line end is
    // not collected, so the check below compares nStart with the full size to catch it.
    for (size_t nEnd; (nEnd = r.strErr.find('\n', nStart)) != std::string::npos;) {
        lines.push_back(r.strErr.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    EXPECT_EQ(nStart, r.strErr.size()) << "a line without its end";
    ASSERT_EQ(lines.size(), 4u) << r.strErr;
    EXPECT_EQ(lines[0].rfind("[.] Total ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" GB, Free "), std::string::npos) << lines[0];
    // One line for each MiB of the three, except the last: 1/3 and 2/3 are reported, and the
    // closing message takes the place of 100%.
    EXPECT_EQ(lines[1], "33.3% ");
    EXPECT_EQ(lines[2], "66.7% ");
    EXPECT_EQ(lines[3], "three.yvl -> three.mvp (262144 bytes)");
    // stderr is not a terminal here, so no line may be redrawn with a carriage return.
    EXPECT_EQ(r.strErr.find('\r'), std::string::npos);
    EXPECT_EQ(r.strOut, "");
}

TEST_F(Yvlconv, ProgressBarOnATerminal) {
    ASSERT_TRUE(WriteSparseRecording(m_dir / "three.yvl", 3 * 1048576));
    RunOptions terminal;
    // The switch from percentage lines to the bar depends on stderr being a terminal, so this run
    // needs one without any option given.
    terminal.bStderrOnTerminal = true;
    ProgramResult r = Run({"three.yvl"}, terminal);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_NE(r.strErr.find("\r["), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find(" 33.3%"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("MiB/s"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("100.0%"), std::string::npos) << r.strErr;
    EXPECT_EQ(r.strErr.back(), '\n') << "the line is finished";

    // Quiet wins over the terminal. The -f is needed because the first run left three.mvp in
    // place.
    r = Run({"-q", "-f", "three.yvl"}, terminal);
    EXPECT_EQ(r.nExit, 0);
    EXPECT_EQ(r.strErr, "");
}

// ---- Stop requests -------------------------------------------------------------------------

TEST_F(Yvlconv, StopSignalRemovesThePartialOutputAndSkipsTheRest) {
    // Long enough that the run is still going when the signal comes after the first report.
    ASSERT_TRUE(WriteSparseRecording(m_dir / "long.yvl", int64_t{512} << 20));
    // The four runs share one folder and go without -f, so each also relies on the one before
    // having removed long.mvp.
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        RunOptions options;
        // Once the first percentage line is there.
        options.fnOnStderr = [nSignal](pid_t pid, const std::string& strErr) {
            // Percentage lines end in a blank before the line end. Waiting for one makes sure that
            // the conversion is under way and its handlers had their chance to be set before the
            // signal is sent.
            if (strErr.find("% \n") == std::string::npos) {
                return false;
            }
            kill(pid, nSignal);
            return true;
        };
        const ProgramResult r = Run({"-v", "long.yvl", "show.yvl"}, options);
        // The shell's convention for a death by signal, here returned as an ordinary status:
        // SIGINT, 2, gives 130 and SIGTERM, 15, gives 143.
        EXPECT_EQ(r.nExit, 128 + nSignal) << strsignal(nSignal) << "\n" << r.strErr;
        EXPECT_EQ(r.nSignal, 0) << "the program ends on its own, not by the signal";
        EXPECT_FALSE(fs::exists(m_dir / "long.mvp")) << strsignal(nSignal);
        // show.yvl would convert without trouble, so a missing show.mvp means that the stop also
        // ended the batch.
        EXPECT_FALSE(fs::exists(m_dir / "show.mvp")) << strsignal(nSignal);
        EXPECT_EQ(r.strOut, "");
        // A requested stop is not reported as an error of the input, so no line with the program's
        // prefix may appear.
        EXPECT_EQ(r.strErr.find("yvlconv: "), std::string::npos) << r.strErr;
    }
}

}  // namespace
