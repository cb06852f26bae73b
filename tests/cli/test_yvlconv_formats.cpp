// yvlconv's formats on a real recording (ffmpeg's MPEG-2 video and MP2 audio packed by mkyvl):
// what --format and the output's extension write, what ffprobe makes of the .mpg, .ts and .mkv,
// the writer's counters, --info against ffprobe, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/stream/stream_helpers.h"
#include "tests/support/jq.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_stream.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs yvlconv as a child process on one generated recording and checks the bytes it writes, its
// messages, its JSON counters and its exit codes. The suite setup makes the recording, a reference
// .mvp and the source's duration once, and the tests only read them. Each test then works on its
// own copy in its own folder, where Run starts the program, so the relative names in arguments and
// in expected messages mean files there. Tests end by listing that folder where a leftover file
// would matter.
constexpr double FRAME_SECONDS = 1.0 / 25;

// The kind of content expected, kept apart from the file's name because the two may differ:
// "--format mvp -o out.mpg" must give MVP bytes.
enum Written { MVP, MPG, TS, MKV };

// The static members belong to the whole suite and hold what is costly to make; m_dir belongs to
// one test, since gtest builds a new fixture object for each. A test may change anything in m_dir
// but must leave the shared files as they are.
class YvlconvFormats : public testing::Test {
protected:
    // One recording for every test: 4 s of 720x576 MPEG-2 video at 25 fps and MP2 audio.
    static void SetUpTestSuite() {
        // The name is kept so that SetUp can skip each test with it. The early return leaves
        // s_pShared empty, so SetUp has to look at s_missing first, or a missing tool would be
        // reported as a failure.
        s_missing = FirstMissingProgram({"ffmpeg", "ffprobe", "jq"});
        if (!s_missing.empty()) {
            return;
        }
        s_pShared.reset(new TempDir("yvl-formats"));
        s_source = *s_pShared / "source.mpg";
        s_recording = *s_pShared / "rec.yvl";
        std::vector<std::string> ffmpeg = SampleStreamCommand("6M");
        ffmpeg.insert(ffmpeg.end(), {"-f", "vob", s_source});
        ProgramResult r = RunProgram(ffmpeg);
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        r = RunProgram({YVL_MKYVL, "-q", "--from", s_source, s_recording});
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        // The reference is yvlconv's own output with an explicit .mvp name, so the MVP cases check
        // that every other way of asking for the stream gives identical bytes.
        s_mvp = *s_pShared / "reference.mvp";
        r = RunProgram({YVLCONV_PATH, "-q", "-o", s_mvp, s_recording});
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        // Measured with the same tool that later measures the outputs, instead of assuming exactly
        // 4 s.
        s_dSourceDuration = ProbeDuration(s_source);
    }
    // Destroys the shared TempDir after the suite's last test instead of leaving it to the
    // destruction of statics at exit.
    static void TearDownTestSuite() { s_pShared.reset(); }

    void SetUp() override {
        if (!s_missing.empty()) {
            GTEST_SKIP() << s_missing << " is not installed";
        }
        ASSERT_TRUE(s_pShared) << "the recording could not be made";
        // With a copy, default output names derived from rec.yvl land in this test's folder and
        // cannot meet another test's files.
        std::filesystem::copy_file(s_recording, m_dir / "rec.yvl");
    }

    // Takes the arguments without the program's path, which is put in front of the by-value copy.
    // A strDirectory set by the caller is overwritten; the other options pass through.
    ProgramResult Run(std::vector<std::string> args, const RunOptions& options = {}) {
        args.insert(args.begin(), YVLCONV_PATH);
        RunOptions inDir = options;
        inDir.strDirectory = m_dir.Path();
        return RunProgram(args, inDir);
    }

    // "csv=p=0" prints the bare number without a section name, so atof can read it. A failed probe
    // gives -1, which is near no real duration and so fails the comparisons that use it.
    static double ProbeDuration(const std::string& path) {
        const ProgramResult r = RunProgram(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
        return r.nExit == 0 ? std::atof(r.strOut.c_str()) : -1;
    }

    // The files of the folder other than the recording, sorted.
    std::vector<std::string> Outputs() const {
        std::vector<std::string> names;
        // Not recursive: a subfolder counts as one name and its contents are not listed.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            const std::string name = entry.path().filename().string();
            if (name != "rec.yvl") {
                names.push_back(name);
            }
        }
        // Directory order is unspecified, and the callers compare with a fixed list. The order is
        // by bytes, so "x.mpg" comes before "x.mvp".
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::unique_ptr<TempDir> s_pShared;
    static std::string s_missing;
    static std::string s_source;
    static std::string s_recording;
    static std::string s_mvp;
    static double s_dSourceDuration;
    // Made before SetUp runs, which copies the recording into it.
    TempDir m_dir{"yvl-formats"};
};

std::unique_ptr<TempDir> YvlconvFormats::s_pShared;
std::string YvlconvFormats::s_missing;
std::string YvlconvFormats::s_source;
std::string YvlconvFormats::s_recording;
std::string YvlconvFormats::s_mvp;
double YvlconvFormats::s_dSourceDuration = 0;

// What the bytes are, by their beginning; the .mvp stream is the reference's bytes.
void ExpectWritten(const std::string& bytes, Written nWritten, const std::string& mvp) {
    // At least 376 bytes, so that the indexes and substr calls below stay in range. A failed
    // ASSERT leaves only this function; the caller goes on with its next case.
    ASSERT_GE(bytes.size(), 2 * 188u);
    switch (nWritten) {
        case MPG:
            // The length is given because the literal starts with a zero byte; without it the
            // string would end there and be empty. These four bytes are the pack start code.
            EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x01\xBA", 4));
            // The program end code must be the last four bytes, which shows that the stream was
            // finished and not merely begun.
            EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x00\x00\x01\xB9", 4));
            break;
        case TS:
            // A transport stream consists of 188-byte packets, each starting with 0x47. The size
            // must be a whole number of packets, and the first two are checked for that byte.
            EXPECT_EQ(bytes.size() % 188, 0u);
            EXPECT_EQ(bytes[0], '\x47');
            EXPECT_EQ(bytes[188], '\x47');
            break;
        case MKV:
            // The EBML header's identifier. It holds no zero byte, so the plain literal is enough.
            EXPECT_EQ(bytes.substr(0, 4), "\x1A\x45\xDF\xA3");
            break;
        case MVP:
            // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both binary streams on
            // a failure.
            EXPECT_TRUE(bytes == mvp) << "not the .mvp stream";
            break;
    }
}

// The cases fix the order of precedence: --format wins over the extension, the extension is
// matched without regard to case, and an unknown or absent one gives the .mvp stream. For example
// "out.bin" alone is MVP, but with "--format mpg" it is MPG.
TEST_F(YvlconvFormats, TheFormatOrTheOutputsExtensionChoosesWhatIsWritten) {
    struct Case {
        std::vector<std::string> args;  // before the recording
        const char* pszOutput;          // the file written; "-" for standard output
        Written nWritten;
    };
    const std::vector<Case> cases = {
        {{}, "rec.mvp", MVP},
        {{"-o", "out.mvp"}, "out.mvp", MVP},
        {{"-o", "out.mpg"}, "out.mpg", MPG},
        {{"-o", "OUT.MPG"}, "OUT.MPG", MPG},
        {{"-o", "out.ts"}, "out.ts", TS},
        {{"-o", "out.Mkv"}, "out.Mkv", MKV},
        {{"-o", "out.bin"}, "out.bin", MVP},
        {{"-o", "out"}, "out", MVP},
        {{"--format", "mpg"}, "rec.mpg", MPG},
        {{"--format", "ts"}, "rec.ts", TS},
        {{"--format", "MKV"}, "rec.mkv", MKV},
        {{"--format", "mpg", "-d", "sub"}, "sub/rec.mpg", MPG},
        {{"--format", "mpg", "-o", "out.bin"}, "out.bin", MPG},
        {{"--format", "mvp", "-o", "out.mpg"}, "out.mpg", MVP},
        {{"-o", "-"}, "-", MVP},
        {{"--format", "mpg", "-o", "-"}, "-", MPG},
        {{"--format", "ts", "-o", "-"}, "-", TS},
        {{"--format", "mkv", "-o", "-"}, "-", MKV},
    };
    const std::string mvp = ReadFileText(s_mvp);
    // The "-d sub" case writes here. The folder stays, so the final listing expects its name and
    // nothing else.
    std::filesystem::create_directory(m_dir / "sub");
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args) {
            trace += arg + " ";
        }
        SCOPED_TRACE(trace);
        std::vector<std::string> args = c.args;
        args.push_back("rec.yvl");
        const ProgramResult r = Run(args);
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        const bool bStdout = std::string(c.pszOutput) == "-";
        const std::string bytes = bStdout ? r.strOut : ReadFileText(m_dir / c.pszOutput);
        ExpectWritten(bytes, c.nWritten, mvp);
        if (!bStdout) {
            // The reported size is compared with the bytes read back, so the message must name the
            // finished file's true length.
            EXPECT_NE(r.strErr.find("rec.yvl -> " + std::string(c.pszOutput) + " (" +
                                    std::to_string(bytes.size()) + " bytes)"),
                      std::string::npos)
                << r.strErr;
            // out.mpg and out.bin are each written by two cases, and no -f is passed. Removing the
            // file keeps a later case from meeting, or passing on, an earlier one's output.
            std::filesystem::remove(m_dir / c.pszOutput);
        }
    }
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"sub"})) << "a temporary file was left";
}

TEST_F(YvlconvFormats, FfprobeFindsBothStreamsAndTheSourcesDurationInEveryContainer) {
    for (const char* pszName : {"rec.mpg", "rec.ts", "rec.mkv"}) {
        SCOPED_TRACE(pszName);
        const ProgramResult r = Run({"-q", "-o", pszName, "rec.yvl"});
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        // At level "warning" ffprobe reports doubtful timestamps or headers on stderr while still
        // exiting with 0, hence the separate check that stderr is empty.
        const ProgramResult probe = RunProgram({"ffprobe", "-v", "warning", "-show_entries",
                                                "format=duration:stream=codec_type,codec_name",
                                                "-of", "json", m_dir / pszName});
        ASSERT_EQ(probe.nExit, 0) << probe.strErr;
        EXPECT_EQ(probe.strErr, "") << "ffprobe warned";
        const std::string scratch = m_dir / "probe.json";
        EXPECT_EQ(Jq("[.streams[] | .codec_type + \" \" + .codec_name] | join(\", \")",
                     probe.strOut, scratch),
                  "video mpeg2video, audio mp2");
        const double dDuration = std::atof(Jq(".format.duration", probe.strOut, scratch).c_str());
        // One frame of 0.04 s plus 1 ms: for a source of 4.000 s, 3.959 to 4.041 is accepted.
        EXPECT_NEAR(dDuration, s_dSourceDuration, FRAME_SECONDS + 0.001)
            << "the source lasts " << s_dSourceDuration;
    }
}

TEST_F(YvlconvFormats, StatsAndJsonShowWhatTheWriterLeftOutAndKeepAllKeepsIt) {
    const std::string scratch = m_dir / "out.json";
    ProgramResult r = Run({"--stats", "-o", "clean.mpg", "rec.yvl"});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_NE(r.strErr.find("  container: "), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("  left out: no valid PES header "), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("audio before the first picture "), std::string::npos) << r.strErr;

    // The same counters in --json; ffmpeg's program stream opens with audio before the first
    // picture, which the clean start leaves out and --keep-all keeps.
    r = Run({"--json", "-q", "-f", "-o", "clean.mpg", "rec.yvl"});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(Jq(".format", r.strOut, scratch), "mpg");
    // Kept because r is overwritten by the --keep-all run, whose audio frame count is compared
    // with this one.
    const std::string clean = r.strOut;
    // atoll turns "null" or other non-numeric text into 0, so an absent counter fails here too.
    EXPECT_GT(std::atoll(Jq(".container.audio_frames_before_start", clean, scratch).c_str()), 0);
    EXPECT_EQ(Jq(".output_bytes", clean, scratch),
              std::to_string(std::filesystem::file_size(m_dir / "clean.mpg")));
    // Every packet the extractors found is recovered or counted.
    EXPECT_EQ(Jq(".container.pes_packets == .video.packets_written + .audio.packets_written + "
                 ".container.pes_split - .container.pes_joined",
                 clean, scratch),
              "true");
    r = Run({"--json", "-q", "--keep-all", "-o", "all.ts", "rec.yvl"});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(Jq(".format", r.strOut, scratch), "ts");
    EXPECT_EQ(Jq(".container.audio_frames_before_start", r.strOut, scratch), "0");
    EXPECT_GT(std::atoll(Jq(".container.audio_frames", r.strOut, scratch).c_str()),
              std::atoll(Jq(".container.audio_frames", clean, scratch).c_str()));
    EXPECT_EQ(Jq(".output_bytes", r.strOut, scratch),
              std::to_string(std::filesystem::file_size(m_dir / "all.ts")));

    // The .mvp stream has no writer.
    r = Run({"--stats", "--json", "-o", "plain.mvp", "rec.yvl"});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(r.strErr.find("container:"), std::string::npos) << r.strErr;
    // jq cannot add a boolean to a string, hence tostring. The comparison with null is also true
    // when the key is absent.
    EXPECT_EQ(Jq(".format + \" \" + (.container == null | tostring)", r.strOut, scratch),
              "mvp true");
}

TEST_F(YvlconvFormats, InfoPrintsEachRecordingsSummaryAndWritesNothing) {
    const std::string scratch = m_dir / "info.json";
    std::filesystem::copy_file(m_dir / "rec.yvl", m_dir / "copy.yvl");
    ProgramResult r = Run({"--info", "--json", "rec.yvl", "copy.yvl"});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(r.strErr, "");
    ASSERT_TRUE(WriteFileText(scratch, r.strOut));
    // -s gathers all JSON values of the output into one array, so its length is the number of
    // summaries; -e turns a false result into a non-zero exit.
    EXPECT_EQ(RunProgram({"jq", "-s", "-e", "length == 2", scratch}).nExit, 0) << r.strOut;
    // One summary per line; the first must belong to the first argument.
    const std::string first = r.strOut.substr(0, r.strOut.find('\n'));
    EXPECT_EQ(Jq(".file", first, scratch), "rec.yvl");
    EXPECT_EQ(Jq(".size", first, scratch),
              std::to_string(std::filesystem::file_size(m_dir / "rec.yvl")));
    EXPECT_EQ(Jq("[.streams[] | .kind + \" \" + .codec] | join(\", \")", first, scratch),
              "video mpeg2video, audio mp2");
    const double dDuration = std::atof(Jq(".duration", first, scratch).c_str());
    EXPECT_NEAR(dDuration, s_dSourceDuration, FRAME_SECONDS) << first;
    // copy.yvl and info.json are the test's own, so any further name would be something --info
    // wrote.
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"copy.yvl", "info.json"}));

    // As text, and from standard input, where the size is known only at the end.
    r = Run({"--info", "rec.yvl"});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the name.
    EXPECT_EQ(r.strOut.rfind("rec.yvl: ", 0), 0u) << r.strOut;
    EXPECT_NE(r.strOut.find("stream 0xe0: MPEG-2 video, 720x576, 25 fps"), std::string::npos)
        << r.strOut;
    RunOptions inDir;
    inDir.strDirectory = m_dir.Path();
    // The argument after the script becomes $0, which spares quoting the path inside the script.
    // The pipeline's exit status is that of its last command, yvlconv. Run cannot be used, since
    // it puts yvlconv first.
    r = RunProgram({"sh", "-c", "cat rec.yvl | \"$0\" --info --json -", YVLCONV_PATH}, inDir);
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    // Compares everything before "blocks", which fixes the order of the first two keys as well as
    // their values.
    EXPECT_EQ(r.strOut.substr(0, r.strOut.find(",\"blocks\"")),
              "{\"file\":\"-\",\"size\":" +
                  std::to_string(std::filesystem::file_size(m_dir / "rec.yvl")));

    // Something that is no recording: its summary, and the failure.
    ASSERT_TRUE(WriteFileText(m_dir / "notes.txt", "no recording here\n"));
    r = Run({"--info", "notes.txt"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.strErr.find("yvlconv: notes.txt: no packets found"), std::string::npos) << r.strErr;
}

TEST_F(YvlconvFormats, RefusalsAndFailuresSayWhy) {
    struct Case {
        std::vector<std::string> args;
        int nExit;
        const char* pszMessage;
    };
    // Exit code 2 stands for a refused command line; the failures further down, met while
    // converting, give 1.
    const std::vector<Case> cases = {
        {{"--format", "avi", "rec.yvl"}, 2, "--format: 'avi' is no format; choose mvp, mpg"},
        {{"--format", "rec.yvl"}, 2, ""},
        {{"--keep-all", "rec.yvl"}, 2, "--keep-all is for the container outputs"},
        {{"--keep-all", "-o", "x.mvp", "rec.yvl"}, 2, "--keep-all is for"},
        {{"--info", "-o", "x.mpg", "rec.yvl"}, 2, "--info writes no output"},
        {{"--info", "--format", "ts", "rec.yvl"}, 2, "--info writes no output"},
        {{"--info", "--sync", "rec.yvl"}, 2, "--info writes no output"},
    };
    for (const Case& c : cases) {
        // Each case needs at least two arguments for this.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ProgramResult r = Run(c.args);
        EXPECT_EQ(r.nExit, c.nExit) << r.strErr;
        EXPECT_NE(r.strErr.find(c.pszMessage), std::string::npos) << r.strErr;
    }
    EXPECT_EQ(Outputs(), std::vector<std::string>{});

    // An output that cannot grow, packets that are no video or audio.
    RunOptions limited;
    // A limit in bytes that the .ts of this recording must exceed; a much shorter recording would
    // fit and the run would succeed.
    limited.nFileSize = 200000;
    ProgramResult r = Run({"-o", "small.ts", "rec.yvl"}, limited);
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.strErr.find("yvlconv: rec.yvl: Failed write output file! (File too large)"),
              std::string::npos)
        << r.strErr;
    ASSERT_TRUE(RecordingBuilder()
                    .Video(CodeBlock(0x11, VIDEO_ID, {0, 100, 200}))
                    .Audio(CodeBlock(0x22, AUDIO_ID, {0, 50}))
                    .Write(m_dir / "codes.yvl"));
    // Once to a file and once to standard output, which has no extension and so needs --format.
    for (const char* pszOutput : {"codes.mkv", "-"}) {
        r = Run({"--format", "mkv", "-o", pszOutput, "codes.yvl"});
        EXPECT_EQ(r.nExit, 1);
        EXPECT_NE(r.strErr.find("yvlconv: codes.yvl: no video picture or audio frame found"),
                  std::string::npos)
            << r.strErr;
    }
    // Neither small.ts nor codes.mkv may remain, even in part.
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"codes.yvl"}));
}

// On a machine without libavformat the formats it writes fail with the reason and leave no file;
// the built-in ones are written as ever, since the library is loaded only for an output of its.
TEST_F(YvlconvFormats, WithoutLibavformatItsFormatsFailAndTheOthersAreWritten) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "a preloaded library would come before the address sanitizer's runtime";
#endif
    RunOptions without;
    // The preloaded library makes the loading fail although this machine may have libavformat. It
    // is set for these runs only.
    without.strExtraEnv = std::string("LD_PRELOAD=") + YVL_WITHOUT_LIBAV;
    for (const char* pszOutput : {"x.mkv", "x.mp4"}) {
        SCOPED_TRACE(pszOutput);
        const ProgramResult r = Run({"-o", pszOutput, "rec.yvl"}, without);
        EXPECT_EQ(r.nExit, 1) << r.strErr;
        EXPECT_NE(r.strErr.find("(libavformat could not be loaded: libav"), std::string::npos)
            << r.strErr;
    }
    const ProgramResult r = Run({"--format", "mkv", "-o", "-", "rec.yvl"}, without);
    EXPECT_EQ(r.nExit, 1);
    // A reader of the pipe must not receive the beginning of a file that cannot be completed.
    EXPECT_EQ(r.strOut, "");
    EXPECT_EQ(Outputs(), std::vector<std::string>{});
    // Same environment as above, so a success shows that these formats do not need the library.
    for (const char* pszOutput : {"x.mvp", "x.mpg", "x.ts"}) {
        SCOPED_TRACE(pszOutput);
        const ProgramResult ok = Run({"-q", "-o", pszOutput, "rec.yvl"}, without);
        EXPECT_EQ(ok.nExit, 0) << ok.strErr;
    }
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"x.mpg", "x.mvp", "x.ts"}));
}

}  // namespace
