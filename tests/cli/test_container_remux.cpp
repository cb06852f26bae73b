// The container outputs: a program stream made by ffmpeg goes through a pipe, as the converter
// will write it, into the remux; ffprobe judges the .ts and .mkv that come out. Garbage, an
// output that cannot be made and a stop end in a message, and the pipe's writer always ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/container_remux.h"
#include "tests/stream/stream_helpers.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes the bytes into a pipe from its own thread, over and over with bRepeat, until they are
// out or the reader has gone; Remux reads the other end.
class PipeFeed {
public:
    PipeFeed(const std::vector<uint8_t>& bytes, bool bRepeat) {
        std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early shows as EPIPE
        int afd[2];
        if (pipe(afd) != 0) {
            return;
        }
        m_fdRead = afd[0];
        m_thread = std::thread([bytes, bRepeat, fd = afd[1], this] {
            do {
                size_t nDone = 0;
                while (nDone < bytes.size()) {
                    const ssize_t n = write(fd, bytes.data() + nDone, bytes.size() - nDone);
                    if (n <= 0) {
                        m_bReaderGone = true;
                        close(fd);
                        return;
                    }
                    nDone += static_cast<size_t>(n);
                }
            } while (bRepeat);
            close(fd);
        });
    }
    ~PipeFeed() { Join(); }

    int ReadEnd() const { return m_fdRead; }
    // True once the writer has ended; a writer that never ends hangs the test here.
    bool Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return true;
    }
    bool ReaderGone() {
        Join();
        return m_bReaderGone;
    }

private:
    int m_fdRead = -1;
    bool m_bReaderGone = false;
    std::thread m_thread;
};

struct Probe {
    std::string codecs;    // codec names in stream order, separated by spaces
    double dDuration = 0;  // from the earliest packet's PTS to the latest packet's end
};

// jq's answer about ffprobe's JSON, without its newline.
std::string Jq(const std::string& filter, const std::string& json) {
    const ProgramResult r = RunProgram({"jq", "-e", "-r", filter, json});
    if (r.nExit != 0) {
        return "jq failed: " + r.strOut + r.strErr;
    }
    std::string text = r.strOut;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// The same measure for every container: Matroska counts its duration from zero, a program
// stream from its first timestamp.
Probe ProbeFile(const std::string& path, const std::string& scratch) {
    Probe probe;
    const std::string json = scratch + ".json";
    const ProgramResult r =
        RunProgram({"ffprobe", "-v", "error", "-show_entries",
                    "stream=codec_name:packet=pts_time,duration_time", "-of", "json", path});
    if (r.nExit != 0) {
        probe.codecs = "ffprobe failed: " + r.strErr;
        return probe;
    }
    WriteFileText(json, r.strOut);
    probe.codecs = Jq("[.streams[].codec_name] | join(\" \")", json);
    probe.dDuration = std::atof(
        Jq("[.packets[] | select(.pts_time != null)] |"
           " (map((.pts_time | tonumber) + ((.duration_time // \"0\") | tonumber)) | max) -"
           " (map(.pts_time | tonumber) | min)",
           json)
            .c_str());
    return probe;
}

class ContainerRemux : public testing::Test {
protected:
    void SetUp() override {
        for (const char* pszProgram : {"ffmpeg", "ffprobe", "jq"}) {
            if (!HaveProgram(pszProgram)) {
                GTEST_SKIP() << pszProgram << " is not installed";
            }
        }
        RemuxLibraryMessages(false);
    }

    // A program stream of MPEG-2 video and MP2 audio; the audio begins nAudioDelay seconds in.
    std::vector<uint8_t> MakeProgramStream(const std::string& name, int nDuration,
                                           int nAudioDelay) {
        const std::string path = m_dir / name;
        const ProgramResult r =
            RunProgram({"ffmpeg",
                        "-nostdin",
                        "-hide_banner",
                        "-loglevel",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc2=size=720x576:rate=25:duration=" + std::to_string(nDuration),
                        "-itsoffset",
                        std::to_string(nAudioDelay),
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=48000:duration=" +
                            std::to_string(nDuration - nAudioDelay),
                        "-c:v",
                        "mpeg2video",
                        "-b:v",
                        "8M",
                        "-c:a",
                        "mp2",
                        "-b:a",
                        "192k",
                        "-f",
                        "mpeg",
                        path});
        EXPECT_EQ(r.nExit, 0) << r.strErr;
        m_sourceDuration = ProbeFile(path, m_dir / name).dDuration;
        return ReadFileBytes(path);
    }

    TempDir m_dir;
    double m_sourceDuration = 0;
};

TEST_F(ContainerRemux, WritesTransportStreamsAndMatroskaWithBothStreamsAndTheirDuration) {
    struct Case {
        const char* pszName;
        OutputFormat nFormat;
        int nDuration;    // seconds
        int nAudioDelay;  // seconds of video before the audio begins
    };
    // 7 s of video at 8 Mbit/s come before the late audio: more than libavformat looks at
    // unless told otherwise.
    const Case CASES[] = {
        {"ts", OUTPUT_TRANSPORT_STREAM, 6, 0},
        {"mkv", OUTPUT_MATROSKA, 6, 0},
        {"ts_audio_late", OUTPUT_TRANSPORT_STREAM, 10, 7},
        {"mkv_audio_late", OUTPUT_MATROSKA, 10, 7},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const std::vector<uint8_t> source =
            MakeProgramStream(std::string(c.pszName) + ".mpg", c.nDuration, c.nAudioDelay);
        ASSERT_FALSE(source.empty());
        ASSERT_GT(m_sourceDuration, c.nDuration - 0.5);
        const std::string out =
            m_dir / (std::string(c.pszName) + OutputFormatRow(c.nFormat).pszExtension);
        PipeFeed feed(source, false);
        const RemuxResult result = RemuxProgramStream(feed.ReadEnd(), out.c_str(), c.nFormat);
        EXPECT_TRUE(feed.Join());
        ASSERT_TRUE(result.bOk) << result.message;
        EXPECT_EQ(result.nStreams, 2);
        EXPECT_GT(result.llPackets, 150);
        EXPECT_EQ(result.llLate, 0);
        const Probe probe = ProbeFile(out, out);
        EXPECT_EQ(probe.codecs, "mpeg2video mp2");
        EXPECT_NEAR(probe.dDuration, m_sourceDuration, 0.05);
    }
}

// A recording whose timestamps start again, three takes one after another: the containers
// refuse timestamps that go back, so each take follows on from the one before, both streams by
// the same amount.
TEST_F(ContainerRemux, TimestampsThatStartAgainFollowOn) {
    const std::vector<uint8_t> take = MakeProgramStream("take.mpg", 4, 0);
    ASSERT_FALSE(take.empty());
    std::vector<uint8_t> takes;
    for (int i = 0; i < 3; ++i) {
        takes.insert(takes.end(), take.begin(), take.end());
    }
    for (OutputFormat nFormat : {OUTPUT_TRANSPORT_STREAM, OUTPUT_MATROSKA}) {
        const std::string out =
            m_dir / (std::string("takes") + OutputFormatRow(nFormat).pszExtension);
        SCOPED_TRACE(out);
        PipeFeed feed(takes, false);
        const RemuxResult result = RemuxProgramStream(feed.ReadEnd(), out.c_str(), nFormat);
        EXPECT_TRUE(feed.Join());
        ASSERT_TRUE(result.bOk) << result.message;
        EXPECT_EQ(result.nStreams, 2);
        EXPECT_EQ(result.llJumps, 2);
        const Probe probe = ProbeFile(out, out);
        EXPECT_EQ(probe.codecs, "mpeg2video mp2");
        EXPECT_NEAR(probe.dDuration, 3 * m_sourceDuration, 0.2);
        // Each stream's decode times only go forward.
        const ProgramResult r = RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                            "packet=stream_index,dts", "-of", "json", out});
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        const std::string json = out + ".dts.json";
        WriteFileText(json, r.strOut);
        EXPECT_EQ(Jq("[.packets[] | select(.dts != null)] | group_by(.stream_index) |"
                     " map([.[].dts] as $d | [range(1; $d | length) | $d[.] > $d[. - 1]] | all) |"
                     " all",
                     json),
                  "true");
    }
}

TEST_F(ContainerRemux, GarbageEndsInAMessageAndTheWriterIsLetGo) {
    std::vector<uint8_t> garbage(1 << 20);
    std::mt19937 rng(7);
    for (uint8_t& by : garbage) {
        by = static_cast<uint8_t>(rng());
    }
    struct Case {
        const char* pszName;
        bool bEndless;  // only the remux giving up stops the writer
        const char* pszMessage;
    };
    const Case CASES[] = {
        {"ends", false, "no video or audio stream in the program stream"},
        {"endless", true, "no video or audio stream in the first 64 MiB of the program stream"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const std::string out = m_dir / (std::string(c.pszName) + ".ts");
        PipeFeed feed(garbage, c.bEndless);
        const RemuxResult result =
            RemuxProgramStream(feed.ReadEnd(), out.c_str(), OUTPUT_TRANSPORT_STREAM);
        EXPECT_FALSE(result.bOk);
        EXPECT_EQ(result.message, c.pszMessage);
        EXPECT_EQ(feed.ReaderGone(), c.bEndless);
    }
}

TEST_F(ContainerRemux, AnOutputThatCannotBeMadeGivesLibavformatsReason) {
    const std::vector<uint8_t> source = MakeProgramStream("source.mpg", 6, 0);
    const std::string out = m_dir / "missing/out.mkv";
    PipeFeed feed(source, true);
    const RemuxResult result = RemuxProgramStream(feed.ReadEnd(), out.c_str(), OUTPUT_MATROSKA);
    EXPECT_FALSE(result.bOk);
    EXPECT_EQ(result.message, "cannot create " + out + ": No such file or directory");
    EXPECT_TRUE(feed.ReaderGone());
}

TEST_F(ContainerRemux, AStopEndsTheRemuxAndTheWriter) {
    const std::vector<uint8_t> source = MakeProgramStream("source.mpg", 6, 0);
    const std::string out = m_dir / "stopped.ts";
    PipeFeed feed(source, true);
    int nAsked = 0;
    const auto stopLater = [](void* pContext) { return ++*static_cast<int*>(pContext) > 200; };
    const RemuxResult result = RemuxProgramStream(feed.ReadEnd(), out.c_str(),
                                                  OUTPUT_TRANSPORT_STREAM, stopLater, &nAsked);
    EXPECT_FALSE(result.bOk);
    EXPECT_NE(result.message.find("Immediate exit requested"), std::string::npos) << result.message;
    EXPECT_TRUE(feed.ReaderGone());
}

}  // namespace
