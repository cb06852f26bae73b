// yvlconv at its edges, run as a program: what each case leaves at the output path, whether an
// earlier output survived, its message and its exit status; pipes both ways, signals, links,
// full file systems and the progress line on a narrow terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

// <sys/mount.h> defines BLOCK_SIZE, the kernel's 1024; the recording's is the engine's.
#undef BLOCK_SIZE

#include "engine/block_walk.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Placed at an output path before a run and compared afterwards: reading back just this text
// proves that the earlier file was neither replaced nor partly overwritten.
constexpr char EARLIER[] = "an earlier output";

// The names in a folder that a killed or failed run may have left.
std::vector<std::string> Leftovers(const fs::path& dir) {
    // Looks in the one folder given, not below it. A partial file is written next to the final
    // one, so the caller has to pass the folder where the output really lies, which for a link is
    // that of its target. The folder must exist, or the iterator throws.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".yvlconv-partial-") != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

// Sends the signal once the first percentage line is on stderr.
std::function<bool(pid_t, const std::string&)> SignalAfterFirstPercentage(int nSignal) {
    // The signal number is captured by value because the lambda outlives this call: it is stored
    // in the options and runs later, while the program is writing to stderr.
    return [nSignal](pid_t pid, const std::string& strErr) {
        if (strErr.find("% \n") == std::string::npos) {
            return false;
        }
        kill(pid, nSignal);
        return true;
    };
}

// Gives each test a fresh folder with two recordings: show.yvl with 8 blocks for cases where the
// size does not matter, and long.yvl with 6000 blocks, about 47 MiB, for output that has to pass a
// limit or take some time.
class YvlconvEdges : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PacketRecording(8).Write(m_dir / "show.yvl"));
        ASSERT_TRUE(PacketRecording(6000).Write(m_dir / "long.yvl"));  // map sectors 24 and 25
    }
    // yvlconv in the test's folder with the arguments.
    ProgramResult Run(const std::vector<std::string>& args, RunOptions options = {}) {
        // The program comes first and the arguments follow. The folder is set on a private copy of
        // the options, so the caller's other settings, such as limits or a terminal, are kept and
        // its own object is unchanged.
        std::vector<std::string> argv = {YVLCONV_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        options.strDirectory = m_dir.string();
        return RunProgram(argv, options);
    }
    // What yvlconv writes for the input, converted once into a side folder.
    std::string Converted(const std::string& strInput) {
        // A folder of its own keeps the reference away from the output path under test, so it can
        // neither trip the check for an existing file nor be mistaken for the result. long.yvl
        // becomes reference/long.mvp.
        fs::create_directories(m_dir / "reference");
        const std::string strOut = "reference/" + fs::path(strInput).stem().string() + ".mvp";
        // Each call converts again, and -f lets it replace the reference of an earlier call in the
        // same test.
        const ProgramResult r = Run({"-q", "-f", "-o", strOut, strInput});
        // EXPECT and not ASSERT: the fatal form returns without a value and so cannot be used in a
        // function that returns a string.
        EXPECT_EQ(r.nExit, 0) << r.strErr;
        return ReadFileText(m_dir / strOut);
    }
    static std::string Message(const std::string& strInput, const std::string& strText) {
        return "yvlconv: " + strInput + ": " + strText + "\n";
    }

    TempDir m_temp{"yvlconv-edges"};  // removed with links in it, never what they point to
    // Declared after m_temp because it is initialised from it, and members are initialised in
    // declaration order.
    fs::path m_dir = m_temp.Path();
};

// ---- The table -------------------------------------------------------------------------------

enum Earlier { NO_EARLIER, EARLIER_OUTPUT };
// The three states the output path may be in after a run. A partial output is deliberately not
// among them, so a file that is neither the earlier text nor the full conversion fails the case.
enum After {
    NOTHING,       // nothing at the output path
    EARLIER_KEPT,  // the earlier output, byte for byte
    NEW_OUTPUT,    // the conversion of the input
};

// One row of the table: what is at the output path before, how the program is run, and what must
// be true afterwards. A row that needs a new input file also needs it created at the top of the
// test.
struct EdgeCase {
    const char* pszWhat;
    std::vector<std::string> args;  // the output path is OUT_PATH below
    Earlier nEarlier;
    // The largest file the run may write, in bytes; NO_LIMIT leaves it unlimited. With 64 * 1024
    // the conversion of long.yvl fails after its first 64 KiB.
    rlim_t nFileSizeLimit;
    int nExit;
    const char* pszMessage;  // a line of stderr, "" for none
    After nAfter;
};

constexpr char OUT_PATH[] = "out.mvp";
constexpr rlim_t NO_LIMIT = RLIM_INFINITY;

// Runs the rows in one folder, one after another. Each row sets up the output path afresh, so
// their order does not matter and a row can be added anywhere.
TEST_F(YvlconvEdges, EachCaseLeavesTheRightThingAtTheOutput) {
    WriteFileText(m_dir / "empty.yvl", "");
    {
        // Random bytes with whole blocks: no start code in them for this seed.
        std::mt19937 random(7);
        // Large enough to hold the area before the data and 64 full blocks, so the refusal comes
        // from finding no packets in blocks that were there to be read, not from a file that is
        // too short.
        std::string s(static_cast<size_t>(DATA_FIRST_BYTE + 64 * BLOCK_SIZE), '\0');
        for (char& ch : s) {
            // Keeps the low 8 bits of each 32-bit value. The C++ standard fixes the sequence of
            // mt19937, so seed 7 gives the same bytes with any library.
            ch = static_cast<char>(random());
        }
        WriteFileText(m_dir / "random.yvl", s);
    }
    // Made before the table runs and without a file-size limit, as the yardstick for NEW_OUTPUT.
    const std::string strConverted = Converted("long.yvl");
    const std::vector<EdgeCase> cases = {
        {"replaced when done",
         {"-f", "-o", OUT_PATH, "long.yvl"},
         EARLIER_OUTPUT,
         NO_LIMIT,
         0,
         "",
         NEW_OUTPUT},
        {"exists without -f",
         {"-o", OUT_PATH, "long.yvl"},
         EARLIER_OUTPUT,
         NO_LIMIT,
         1,
         "yvlconv: long.yvl: Output file exists!",
         EARLIER_KEPT},
        {"failed write keeps the earlier",
         {"-f", "-o", OUT_PATH, "long.yvl"},
         EARLIER_OUTPUT,
         64 * 1024,
         1,
         "yvlconv: long.yvl: Failed write output file! (File too large)",
         EARLIER_KEPT},
        {"failed write, nothing before",
         {"-o", OUT_PATH, "long.yvl"},
         NO_EARLIER,
         64 * 1024,
         1,
         "yvlconv: long.yvl: Failed write output file! (File too large)",
         NOTHING},
        {"empty input",
         {"-f", "-o", OUT_PATH, "empty.yvl"},
         EARLIER_OUTPUT,
         NO_LIMIT,
         1,
         "yvlconv: empty.yvl: no packets found, not a recording?",
         EARLIER_KEPT},
        {"random input",
         {"-o", OUT_PATH, "random.yvl"},
         NO_EARLIER,
         NO_LIMIT,
         1,
         "yvlconv: random.yvl: no packets found, not a recording?",
         NOTHING},
        {"missing input",
         {"-f", "-o", OUT_PATH, "missing.yvl"},
         EARLIER_OUTPUT,
         NO_LIMIT,
         1,
         "yvlconv: missing.yvl: Invalid file! (No such file or directory)",
         EARLIER_KEPT},
        {"missing folder",
         {"-o", "nodir/x.mvp", "long.yvl"},
         NO_EARLIER,
         NO_LIMIT,
         1,
         "yvlconv: long.yvl: Failed create output file! (No such file or directory)",
         NOTHING},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Clears what the row before left. Removing a file that is not there is no error, so this
        // also works in the first round and after a NOTHING row.
        fs::remove(m_dir / OUT_PATH);
        if (c.nEarlier == EARLIER_OUTPUT) {
            WriteFileText(m_dir / OUT_PATH, EARLIER);
        }
        RunOptions options;
        options.nFileSize = c.nFileSizeLimit;
        const ProgramResult r = Run(c.args, options);
        EXPECT_EQ(r.nExit, c.nExit) << r.strErr;
        if (*c.pszMessage != '\0') {
            // The newline is added so that the message has to end its line: a longer reason in its
            // place would not match. Other lines may stand around it.
            EXPECT_NE(r.strErr.find(std::string(c.pszMessage) + "\n"), std::string::npos)
                << r.strErr;
        } else {
            // An empty message means a clean run, so a line with the error prefix fails the row
            // even if the status is right.
            EXPECT_EQ(r.strErr.find("yvlconv: "), std::string::npos) << r.strErr;
        }
        switch (c.nAfter) {
            case NOTHING:
                EXPECT_FALSE(fs::exists(m_dir / OUT_PATH));
                break;
            case EARLIER_KEPT:
                EXPECT_EQ(ReadFileText(m_dir / OUT_PATH), EARLIER);
                break;
            case NEW_OUTPUT:
                // Compared inside EXPECT_TRUE: a failing EXPECT_EQ would print both strings, tens
                // of megabytes each.
                EXPECT_TRUE(ReadFileText(m_dir / OUT_PATH) == strConverted);
                break;
        }
        // Checked in each row, successes included: after a success the partial file must have
        // taken its final name, after a failure it must have been removed.
        EXPECT_TRUE(Leftovers(m_dir).empty());
        EXPECT_EQ(r.strOut, "");
    }
}

// ---- Signals ---------------------------------------------------------------------------------

TEST_F(YvlconvEdges, StopSignalsKeepTheEarlierOutputAndExitWithTheirNumber) {
    ASSERT_TRUE(PacketRecording(60000).Write(m_dir / "huge.yvl"));  // 480 MiB, some seconds
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(nSignal));
        // Written anew for each signal, so that damage in one round does not carry over into the
        // next.
        WriteFileText(m_dir / "huge.mvp", EARLIER);
        RunOptions options;
        options.fnOnStderr = SignalAfterFirstPercentage(nSignal);
        // Two inputs, with the signal arriving during the first: show.mvp must then be missing. -f
        // is needed because huge.mvp is there, and its survival shows that -f alone does not touch
        // it until the new output is complete.
        const ProgramResult r = Run({"-v", "-f", "huge.yvl", "show.yvl"}, options);
        EXPECT_EQ(r.nExit, 128 + nSignal) << r.strErr;
        EXPECT_EQ(r.nSignal, 0) << "the program ends on its own, not by the signal";
        EXPECT_EQ(ReadFileText(m_dir / "huge.mvp"), EARLIER);
        EXPECT_FALSE(fs::exists(m_dir / "show.mvp")) << "the batch went on";
        EXPECT_TRUE(Leftovers(m_dir).empty());
    }
}

TEST_F(YvlconvEdges, KilledRunLeavesTheEarlierOutputAndAPlainlyNamedLeftover) {
    ASSERT_TRUE(PacketRecording(60000).Write(m_dir / "huge.yvl"));
    WriteFileText(m_dir / "huge.mvp", EARLIER);
    RunOptions options;
    // SIGKILL cannot be caught, so no cleanup runs. What is then on disk shows how the output is
    // built: under a name of its own beside the final one, with the earlier file in place until
    // the end.
    options.fnOnStderr = SignalAfterFirstPercentage(SIGKILL);
    const ProgramResult r = Run({"-v", "-f", "huge.yvl"}, options);
    EXPECT_EQ(r.nSignal, SIGKILL) << r.strErr;
    EXPECT_EQ(ReadFileText(m_dir / "huge.mvp"), EARLIER);
    const std::vector<std::string> leftovers = Leftovers(m_dir);
    // Exactly one: none would mean that the signal came before the output was begun, and the
    // checks on the name below would have nothing to look at.
    ASSERT_EQ(leftovers.size(), 1u);
    // A dot, the output's full name, the marker and six characters, for example
    // .huge.mvp.yvlconv-partial-aB3x9Z. The leading dot hides it from a plain listing, and its
    // extension is what follows the last dot, .yvlconv-partial-aB3x9Z.
    EXPECT_TRUE(std::regex_match(leftovers[0],
                                 std::regex("\\.huge\\.mvp\\.yvlconv-partial-[A-Za-z0-9]{6}")))
        << leftovers[0];
    // Never taken for an output or a recording.
    EXPECT_NE(fs::path(leftovers[0]).extension(), ".mvp");
    EXPECT_NE(fs::path(leftovers[0]).extension(), ".yvl");
}

// ---- Pipes -----------------------------------------------------------------------------------

TEST_F(YvlconvEdges, StdinGivesTheSameBytesAsTheFile) {
    const std::string strFromFile = Converted("long.yvl");
    RunOptions options;
    // The same recording through standard input, selected by the argument "-". With no name to
    // derive an output from, -o is required; RefusalsOfTheStandardStreams checks the call without
    // it.
    options.strStdinFile = (m_dir / "long.yvl").string();
    const ProgramResult r = Run({"--stats", "-o", "piped.mvp", "-"}, options);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_TRUE(ReadFileText(m_dir / "piped.mvp") == strFromFile);
    EXPECT_NE(r.strErr.find("- -> piped.mvp ("), std::string::npos) << r.strErr;
    // 6000 is the number of blocks given to PacketRecording in SetUp, so no block was lost on the
    // way in.
    EXPECT_NE(r.strErr.find("video: 6000 blocks fed"), std::string::npos) << r.strErr;
}

TEST_F(YvlconvEdges, StdoutCarriesOnlyTheStream) {
    const ProgramResult r = Run({"-o", "-", "long.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    // The summary goes to stderr here as in other runs. One line of it on stdout would end up
    // inside the stream and break this comparison.
    EXPECT_TRUE(r.strOut == Converted("long.yvl"));
    EXPECT_NE(r.strErr.find("long.yvl -> standard output ("), std::string::npos) << r.strErr;
}

TEST_F(YvlconvEdges, ReaderThatGoesAwayEndsTheRun) {
    ASSERT_TRUE(PacketRecording(60000).Write(m_dir / "huge.yvl"));
    // The reader takes one byte and goes; a run that hangs is killed after a minute.
    RunOptions options;
    // The recording is far larger than a pipe's buffer, so the program cannot finish before the
    // reader has gone and has to meet the closed pipe in one of its writes.
    options.llStdoutBytes = 1;
    options.nSeconds = 60;
    const ProgramResult r = Run({"-o", "-", "huge.yvl"}, options);
    ASSERT_FALSE(r.bHung);
    // 128 + 13 = 141, the status a SIGPIPE sent from outside gives too. The difference is the
    // message below: here a write failed with EPIPE, so the reason is reported.
    EXPECT_EQ(r.nExit, 128 + SIGPIPE);
    EXPECT_EQ(r.nSignal, 0) << "the program ends on its own, not by the signal";
    EXPECT_EQ(r.strErr, Message("huge.yvl", "Failed write output file! (Broken pipe)"));
}

// ---- Where the output goes -------------------------------------------------------------------

TEST_F(YvlconvEdges, LinkAtTheOutputReplacesItsTarget) {
    const std::string strConverted = Converted("show.yvl");
    fs::create_directory(m_dir / "elsewhere");
    WriteFileText(m_dir / "elsewhere" / "real.mvp", EARLIER);
    // A relative target is resolved from the link's own folder, so this leads to
    // elsewhere/real.mvp under m_dir. The second link points to a file that does not exist yet,
    // which the run has to create there.
    fs::create_symlink("elsewhere/real.mvp", m_dir / "link.mvp");
    fs::create_symlink("elsewhere/new.mvp", m_dir / "dangling.mvp");
    for (const char* pszLink : {"link.mvp", "dangling.mvp"}) {
        SCOPED_TRACE(pszLink);
        const ProgramResult r = Run({"-f", "-o", pszLink, "show.yvl"});
        EXPECT_EQ(r.nExit, 0) << r.strErr;
        // Putting a finished file in place by renaming it onto the link would destroy the link. It
        // has to survive, with the new bytes behind it.
        ASSERT_TRUE(fs::is_symlink(m_dir / pszLink));
        EXPECT_TRUE(ReadFileText(m_dir / pszLink) == strConverted);
        // The partial file belongs in the target's folder and not in the link's, so that is where
        // a leftover would be.
        EXPECT_TRUE(Leftovers(m_dir / "elsewhere").empty());
    }
    EXPECT_TRUE(ReadFileText(m_dir / "elsewhere" / "real.mvp") == strConverted);
    EXPECT_TRUE(ReadFileText(m_dir / "elsewhere" / "new.mvp") == strConverted);
}

TEST_F(YvlconvEdges, SecondInputWritingTheSameOutputIsRefused) {
    fs::create_directories(m_dir / "d1");
    fs::create_directories(m_dir / "d2");
    fs::create_directories(m_dir / "out");
    fs::copy_file(m_dir / "show.yvl", m_dir / "d1" / "s.yvl");
    fs::copy_file(m_dir / "long.yvl", m_dir / "d2" / "s.yvl");
    // Both inputs map to out/s.mvp. -f permits replacing files from before the run, but not an
    // output that this same run has just written, which would lose the first conversion silently.
    const ProgramResult r = Run({"-f", "-d", "out", "d1/s.yvl", "d2/s.yvl"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(
        r.strErr.find(Message("d2/s.yvl", "Output file written by an earlier input! (out/s.mvp)")),
        std::string::npos)
        << r.strErr;
    // The inputs differ in size, 8 blocks against 6000, so the content tells which of them is in
    // the file: the first.
    EXPECT_TRUE(ReadFileText(m_dir / "out" / "s.mvp") == Converted("show.yvl"));
}

TEST_F(YvlconvEdges, PathsLongerThanTheWindowsFieldWork) {
    // 600 characters of folders: past the window's 519, well inside the system's 4095.
    fs::path deep = m_dir;
    std::string strRelative;
    for (int i = 0; i < 12; ++i) {
        // Each part is 48 letters and a slash, 12 * 49 = 588 characters in all. A single name
        // stays below the usual limit of 255, so it is the length of the whole path that is
        // tested.
        const std::string strPart = std::string(48, static_cast<char>('a' + i)) + "/";
        strRelative += strPart;
    }
    fs::create_directories(m_dir / strRelative);
    fs::copy_file(m_dir / "show.yvl", m_dir / strRelative / "show.yvl");
    ProgramResult r = Run({"-q", strRelative + "show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_TRUE(ReadFileText(m_dir / strRelative / "show.mvp") == Converted("show.yvl"));

    // Past the system's limit the message names it.
    std::string strTooLong;
    // Parts of 201 characters: 20 of them give 4020, so a 21st is added and the loop ends at 4221,
    // past 4095. The folders are not created, as the system would refuse the path; the message has
    // to name the length as the reason.
    while (strTooLong.size() < 4200) {
        strTooLong += std::string(200, 'x') + "/";
    }
    r = Run({strTooLong + "show.yvl"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.strErr.find("Invalid file! (File name too long: at most 4095 bytes a path"),
              std::string::npos)
        << r.strErr.substr(r.strErr.size() > 200 ? r.strErr.size() - 200 : 0);
}

// A small file system, where mounting one is allowed (root): the recording does not fit, the
// earlier output stays. A write that fails because the disk filled up meanwhile cannot be staged
// (the space test wants room for the whole recording, more than its output): the file-size limit
// of the table and /dev/full in test_yvlconv stand in for it.
TEST_F(YvlconvEdges, FullFileSystemKeepsTheEarlierOutput) {
    const fs::path mount = m_dir / "small";
    fs::create_directory(mount);
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    // The global scope is spelled out because the local variable mount hides the function. One MiB
    // is far too little for long.yvl, yet leaves room for the short earlier output.
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    }
    // Unmounted however the test ends, before the folder is removed.
    struct Unmount {
        // A destructor runs on each way out of the test, a failed ASSERT included, and before the
        // fixture's folder is removed. It is created after the mount succeeded, so a skipped test
        // unmounts nothing; the path it refers to is declared earlier and outlives it.
        const fs::path& path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{mount};
    // Written after mounting: a file put there before would be hidden under the new file system.
    WriteFileText(mount / "long.mvp", EARLIER);
    const ProgramResult r = Run({"-f", "-d", "small", "long.yvl"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.strErr.rfind("yvlconv: long.yvl: ", 0), 0u) << r.strErr;
    // Either the free-space test or the write itself finds the disk full.
    EXPECT_TRUE(r.strErr.find("HDD space overflows!") != std::string::npos ||
                r.strErr.find("(No space left on device)") != std::string::npos)
        << r.strErr;
    EXPECT_EQ(ReadFileText(mount / "long.mvp"), EARLIER);
    EXPECT_TRUE(Leftovers(mount).empty());
}

// ---- The terminal ----------------------------------------------------------------------------

TEST_F(YvlconvEdges, ProgressLineFitsFortyColumnsAndEndsWithTheTotal) {
    RunOptions terminal;
    terminal.bStderrOnTerminal = true;
    terminal.nTerminalColumns = 40;
    const ProgramResult r = Run({"long.yvl"}, terminal);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    // The terminal turned each line end into "\r\n".
    std::vector<std::string> lines;
    // Splits at "\r\n" and not at "\r", which also starts each redraw. All the redraws therefore
    // stay together in the first line, and the second is the closing summary.
    size_t nStart = 0;
    for (size_t nEnd; (nEnd = r.strErr.find("\r\n", nStart)) != std::string::npos;) {
        lines.push_back(r.strErr.substr(nStart, nEnd - nStart));
        nStart = nEnd + 2;
    }
    EXPECT_EQ(nStart, r.strErr.size()) << "the output ends with a line end";
    ASSERT_EQ(lines.size(), 2u) << r.strErr;
    // Each redraw: a carriage return, the line, the erase to its end; none wraps.
    std::string strLast;
    size_t nDraws = 0;
    // i advances in the body: a redraw of 30 characters starting at 0 has its erase sequence at
    // 31, the text is substr(1, 30), and the next redraw begins at 34, past the three bytes of the
    // sequence.
    for (size_t i = 0; i < lines[0].size();) {
        ASSERT_EQ(lines[0][i], '\r') << lines[0];
        const size_t nEnd = lines[0].find("\x1b[K", i);
        ASSERT_NE(nEnd, std::string::npos) << lines[0];
        strLast = lines[0].substr(i + 1, nEnd - i - 1);
        // 39 and not 40: a character in the last column can make a terminal wrap, and the carriage
        // return would then go back to the start of the wrong row.
        EXPECT_LE(strLast.size(), 39u) << strLast;
        ++nDraws;
        i = nEnd + 3;
    }
    EXPECT_GE(nDraws, 2u);
    // The last redraw gives totals, in a form such as "46.9 MiB in 0:01, 50.0 MiB/s", and no
    // longer a percentage.
    EXPECT_TRUE(std::regex_match(strLast, std::regex("[0-9.]+ MiB in [0-9]+:[0-9]{2}, .*MiB/s")))
        << strLast;
    EXPECT_EQ(lines[1].rfind("long.yvl -> long.mvp (", 0), 0u) << lines[1];
}

// ---- Scripts ---------------------------------------------------------------------------------

TEST_F(YvlconvEdges, JsonGivesOneObjectPerInput) {
    const ProgramResult r = Run({"-q", "--json", "show.yvl", "missing.yvl"});
    EXPECT_EQ(r.nExit, 1);
    // The sizes come from the 8 blocks of show.yvl: 7 closed packets of 8192 bytes are 57344,
    // while the last stays open. A dot does not match a newline in this grammar, so each ".*"
    // stays inside its own object and the two lines cannot be confused.
    const std::regex converted(
        "\\{\"input\":\"show.yvl\",\"output\":\"show.mvp\",\"result\":\"converted\","
        "\"input_bytes\":589824,\"output_bytes\":57344,\"video\":\\{\"blocks_fed\":8,"
        "\"packets_written\":7,.*\"messages\":\\[\\]\\}\n"
        "\\{\"input\":\"missing.yvl\",.*\"result\":\"failed\",.*\"video\":null,.*"
        "\"messages\":\\[\"Invalid file! \\(No such file or directory\\)\"\\]\\}\n");
    // regex_match has to cover the whole of stdout, so text before, between or after the two
    // objects fails the test. The failed input still gets its object, with its message inside and
    // null in place of counters.
    EXPECT_TRUE(std::regex_match(r.strOut, converted)) << r.strOut;
}

TEST_F(YvlconvEdges, RefusalsOfTheStandardStreams) {
    struct Case {
        const char* pszWhat;
        std::vector<std::string> args;
        bool bStdoutOnTerminal;
        int nExit;
        const char* pszMessage;
    };
    // Each is a usage error, status 2, found before a conversion starts. The second is refused
    // because the JSON and the stream would share standard output. The texts are fragments to
    // search for, so the rest of the wording may change.
    const std::vector<Case> cases = {
        {"-o - to a terminal", {"-o", "-", "show.yvl"}, true, 2, "standard output is a terminal"},
        {"--json with -o -", {"--json", "-o", "-", "show.yvl"}, false, 2, "--json"},
        {"- without -o", {"-"}, false, 2, "use --output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        RunOptions options;
        options.bStdoutOnTerminal = c.bStdoutOnTerminal;
        const ProgramResult r = Run(c.args, options);
        EXPECT_EQ(r.nExit, c.nExit);
        EXPECT_NE(r.strErr.find(c.pszMessage), std::string::npos) << r.strErr;
        EXPECT_FALSE(fs::exists(m_dir / "show.mvp"));
    }
}

TEST_F(YvlconvEdges, HelpSaysHowOutputsAreNamedAndAFailedWriteIsAnError) {
    ProgramResult r = Run({"--help"});
    EXPECT_EQ(r.nExit, 0);
    for (const char* pszText : {"yvlconv-partial", "-f replaces", "Exit status", "143 SIGTERM"}) {
        EXPECT_NE(r.strOut.find(pszText), std::string::npos) << pszText;
    }
    RunOptions full;
    // Help text is short enough to sit in an output buffer, so the error may not appear until the
    // buffer is flushed. Status 1 shows that the program checks for this and does not report
    // success for help that went nowhere.
    full.strStdoutFile = "/dev/full";
    r = Run({"--help"}, full);
    EXPECT_EQ(r.nExit, 1) << r.nSignal;
    // The system's reason follows where the runtime kept it.
    EXPECT_EQ(r.strErr.rfind("yvlconv: write error on standard output", 0), 0u) << r.strErr;
}

}  // namespace
