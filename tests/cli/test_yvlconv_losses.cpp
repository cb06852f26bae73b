// yvlconv where a run could lose a file or report a success over a failure: a batch whose output
// is a later input, an input that shrinks while it is read, and a reader of standard output that
// goes away from every format. Each row names what it arranges, how yvlconv is run, the exit
// status and the message, and what must hold afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/block_walk.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_stream.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int SHRINK_BLOCKS = 2048;     // 16 MiB of blocks
constexpr int SHRUNK_BLOCKS = 1024;     // what is left once the input shrank
constexpr int64_t FIFO_HEAD = 1 << 20;  // read from the output before the input shrinks

int64_t RecordingBytes(int nBlocks) {
    return DATA_FIRST_BYTE + int64_t{nBlocks} * BLOCK_SIZE;
}

// Reads the FIFO that yvlconv writes: FIFO_HEAD bytes, then the input is cut to its first
// SHRUNK_BLOCKS blocks, then the rest to the end. yvlconv is then at most a few chunks past what
// was read, well before the cut.
std::thread ShrinkWhileReading(const std::string& strFifo, const std::string& strInput) {
    return std::thread([strFifo, strInput] {
        // Not blocking: a yvlconv that never opens its output must not hang the test.
        const int fd = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        int64_t llRead = 0;
        bool bCut = false;
        bool bWriter = false;
        for (int nIdle = 0; nIdle < 300;) {
            struct pollfd in = {fd, POLLIN, 0};
            poll(&in, 1, 100);
            char buf[65536];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                bWriter = true;
                llRead += n;
            } else if (n == 0 && bWriter) {
                break;  // the writer closed its end
            } else {
                ++nIdle;
            }
            if (!bCut && llRead >= FIFO_HEAD) {
                bCut = truncate(strInput.c_str(), RecordingBytes(SHRUNK_BLOCKS)) == 0;
            }
        }
        close(fd);
    });
}

struct LossCase {
    const char* pszWhat;
    std::function<void(const fs::path& dir)> arrange;  // the files before the run
    std::vector<std::string> args;
    int64_t llStdoutBytes;  // stdout's reader goes away after these, or -1
    int nExit;
    std::string strMessage;                           // a whole line of stderr
    std::function<void(const fs::path& dir)> expect;  // what holds afterwards
};

class YvlconvLosses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pShared.reset(new TempDir("yvl-losses"));
        const std::string strSource = *s_pShared / "source.mpg";
        std::vector<std::string> ffmpeg = SampleStreamCommand("6M");
        ffmpeg.insert(ffmpeg.end(), {"-f", "vob", strSource});
        if (!HaveProgram("ffmpeg") || RunProgram(ffmpeg).nExit != 0 ||
            RunProgram({YVL_MKYVL, "-q", "--from", strSource, *s_pShared / "real.yvl"}).nExit !=
                0) {
            s_pShared.reset();
        }
    }
    static void TearDownTestSuite() { s_pShared.reset(); }

    void SetUp() override {
        if (!s_pShared) {
            GTEST_SKIP() << "no real recording could be made (ffmpeg, mkyvl)";
        }
    }

    static std::unique_ptr<TempDir> s_pShared;
};

std::unique_ptr<TempDir> YvlconvLosses::s_pShared;

std::string Message(const std::string& strInput, const std::string& strText) {
    return "yvlconv: " + strInput + ": " + strText + "\n";
}

TEST_F(YvlconvLosses, NothingIsLostAndNoFailureEndsAsASuccess) {
    const std::string strReal = *s_pShared / "real.yvl";
    ASSERT_TRUE(PacketRecording(12).Write(*s_pShared / "12.yvl"));
    const std::string strOther = ReadFileText(*s_pShared / "12.yvl");
    const auto realCopy = [strReal](const fs::path& dir) {
        fs::copy_file(strReal, dir / "rec.yvl");
    };
    const auto readerGone = [&](const char* pszFormat) {
        return LossCase{pszFormat,
                        realCopy,
                        {"--format", pszFormat, "-o", "-", "rec.yvl"},
                        1,
                        128 + SIGPIPE,
                        Message("rec.yvl", "Failed write output file! (Broken pipe)"),
                        [](const fs::path&) {}};
    };
    const std::string strBig = std::to_string(RecordingBytes(SHRINK_BLOCKS));
    const std::string strShrunk = std::to_string(RecordingBytes(SHRUNK_BLOCKS));
    const std::vector<LossCase> cases = {
        {"a later input is an earlier input's output",
         [&](const fs::path& dir) {
             PacketRecording(8).Write(dir / "a.yvl");
             WriteFileText(dir / "a.mvp", strOther);  // a recording too, named as an output
         },
         {"-f", "a.yvl", "a.mvp"},
         -1,
         1,
         Message("a.yvl", "Output file is a later input! (a.mvp)"),
         [&](const fs::path& dir) { EXPECT_TRUE(ReadFileText(dir / "a.mvp") == strOther); }},
        {"an output linked to a later input",
         [&](const fs::path& dir) {
             PacketRecording(8).Write(dir / "b.yvl");
             WriteFileText(dir / "later.yvl", strOther);
             fs::create_symlink("later.yvl", dir / "b.mvp");
         },
         {"-f", "b.yvl", "later.yvl"},
         -1,
         1,
         Message("b.yvl", "Output file is a later input! (later.yvl)"),
         [&](const fs::path& dir) {
             EXPECT_TRUE(ReadFileText(dir / "later.yvl") == strOther);
             EXPECT_TRUE(fs::exists(dir / "later.mvp")) << "the rest of the batch runs";
         }},
        {"an input that shrinks during its run",
         [](const fs::path& dir) {
             PacketRecording(SHRINK_BLOCKS).Write(dir / "big.yvl");
             ASSERT_EQ(mkfifo((dir / "out.fifo").c_str(), 0600), 0);
         },
         {"-f", "-o", "out.fifo", "big.yvl"},
         -1,
         1,
         Message("big.yvl", "Input file shrank during the conversion! (from " + strBig + " to " +
                                strShrunk + " bytes; the first " + strShrunk + " were converted)"),
         [](const fs::path&) {}},
        readerGone("mvp"),
        readerGone("mpg"),
        readerGone("ts"),
        readerGone("mkv"),
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        TempDir temp("yvl-loss");
        const fs::path dir = temp.Path();
        c.arrange(dir);
        std::thread reader;
        if (fs::exists(dir / "out.fifo")) {
            reader = ShrinkWhileReading(dir / "out.fifo", dir / "big.yvl");
        }
        std::vector<std::string> argv = {YVLCONV_PATH, "-q"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.strDirectory = dir.string();
        options.llStdoutBytes = c.llStdoutBytes;
        options.nSeconds = 60;
        const ProgramResult r = RunProgram(argv, options);
        if (reader.joinable()) {
            reader.join();
        }
        ASSERT_FALSE(r.bHung);
        EXPECT_EQ(r.nExit, c.nExit) << r.strErr;
        EXPECT_NE(r.strErr.find(c.strMessage), std::string::npos) << r.strErr;
        c.expect(dir);
    }
}

}  // namespace
