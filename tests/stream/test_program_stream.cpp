// The program stream writer on real streams: ffmpeg makes a program or transport stream, mkyvl
// packs it into a recording (or the test does, with junk between the packets), the writer
// converts it, and ffprobe, mkvmerge and mpv judge the result; the elementary streams in it are
// those of the .mvp conversion of the same recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/block_walk.h"
#include "tests/engine/program_stream_parse.h"
#include "tests/stream/stream_helpers.h"
#include "tools/recording_writer.h"

namespace {

using stream_test::Quote;
using stream_test::ReadText;
using stream_test::RunCommand;

// 2^33 ticks of 90 kHz, in seconds: 95443.7 s.
constexpr double WRAP_SECONDS = 8589934592.0 / 90000.0;

struct Source {
    const char* pszName;
    const char* pszFfmpegOutput;  // muxer options
    double dTsOffset;             // -output_ts_offset, seconds
    bool bJunk;                   // junk and padding packets between the packets
};

const Source SOURCES[] = {
    {"program_stream", "-f vob", 0, false},
    {"transport_stream_unbounded_video", "-f mpegts", 0, false},
    {"transport_stream_across_the_wrap", "-f mpegts", WRAP_SECONDS - 2.0, false},
    {"program_stream_across_the_wrap", "-f vob", WRAP_SECONDS - 1.5, false},
    {"program_stream_junk_between_packets", "-f vob", 0, true},
};

void PrintTo(const Source& source, std::ostream* pOs) {
    *pOs << source.pszName;
}

// Runs the command with its stdout and stderr going to the file; its exit status.
int RunLogged(const std::string& command, const std::string& log) {
    return RunCommand(command + " >" + Quote(log) + " 2>&1");
}

double ProbeDuration(const std::string& path, const std::string& log) {
    if (RunCommand("ffprobe -v quiet -show_entries format=duration -of csv=p=0 " + Quote(path) +
                   " >" + Quote(log) + " 2>/dev/null") != 0) {
        return -1;
    }
    return std::atof(ReadText(log).c_str());
}

// Recording of the source's packets in the order they come, each kind cut into blocks, with
// up to 300 bytes of junk (no start code in it) and now and then a padding packet after each.
bool MakeRecordingWithJunk(const std::string& mpg, const std::string& yvl) {
    stream_test::PacketFile source = stream_test::ReadPackets(mpg);
    if (!source.bOpened) {
        return false;
    }
    std::vector<PesPacket> all = source.video;
    all.insert(all.end(), source.audio.begin(), source.audio.end());
    std::sort(all.begin(), all.end(),
              [](const PesPacket& a, const PesPacket& b) { return a.llOffset < b.llOffset; });
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<bool> kinds;
    std::vector<uint8_t> open[2];  // video, audio
    auto add = [&](bool bVideo, const uint8_t* pby, size_t n) {
        std::vector<uint8_t>& b = open[bVideo ? 0 : 1];
        b.insert(b.end(), pby, pby + n);
        while (b.size() >= static_cast<size_t>(BLOCK_SIZE)) {
            blocks.emplace_back(b.begin(), b.begin() + BLOCK_SIZE);
            kinds.push_back(bVideo);
            b.erase(b.begin(), b.begin() + BLOCK_SIZE);
        }
    };
    for (const PesPacket& p : all) {
        const bool bVideo = p.kind == PesKind::Video;
        add(bVideo, p.abData.data(), p.abData.size());
        std::vector<uint8_t> junk(rng() % 300);
        for (auto& by : junk) {
            by = static_cast<uint8_t>(2 + rng() % 250);
        }
        if (rng() % 4 == 0) {
            const uint8_t abyPadding[] = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x10};
            junk.insert(junk.end(), abyPadding, abyPadding + 6);
            junk.insert(junk.end(), 16, 0xFF);
        }
        add(bVideo, junk.data(), junk.size());
    }
    for (int i = 0; i < 2; ++i) {
        if (!open[i].empty()) {
            open[i].resize(BLOCK_SIZE, 0);
            blocks.push_back(open[i]);
            kinds.push_back(i == 0);
        }
    }
    return WriteRecording(yvl, blocks, kinds);
}

std::string Stat(const std::string& stats, const std::string& name) {
    const size_t n = stats.find(name + " ");
    return n == std::string::npos
               ? ""
               : stats.substr(n + name.size() + 1, stats.find('\n', n) - n - name.size() - 1);
}

// The .mpg's stream is the reference's from no further in than nLeadMax on, to its end less
// at most nLackMax bytes or followed by at most nExtraMax bytes the reference lacks.
void ExpectSameStreamApartFromTheEnds(const char* pszKind, const std::vector<uint8_t>& ref,
                                      const std::vector<uint8_t>& mpg, size_t nLeadMax,
                                      size_t nExtraMax, size_t nLackMax) {
    SCOPED_TRACE(pszKind);
    ASSERT_GE(mpg.size(), 1024u);
    ASSERT_GE(ref.size(), 1024u);
    auto it = std::search(ref.begin(), ref.end(), mpg.begin(), mpg.begin() + 256);
    ASSERT_NE(it, ref.end()) << "the .mpg's stream does not occur in the reference";
    const size_t nLead = static_cast<size_t>(it - ref.begin());
    EXPECT_LE(nLead, nLeadMax) << "the clean start left out more than expected";
    const size_t nRest = ref.size() - nLead;
    const size_t nCommon = std::min(nRest, mpg.size());
    EXPECT_TRUE(std::equal(mpg.begin(), mpg.begin() + static_cast<ptrdiff_t>(nCommon), it))
        << "the streams differ";
    EXPECT_LE(mpg.size() - nCommon, nExtraMax) << "more added at the end than a last packet";
    EXPECT_LE(nRest - nCommon, nLackMax) << "more missing at the end than a last packet";
}

class ProgramStream : public testing::TestWithParam<Source> {};

TEST_P(ProgramStream, PlayersAndMuxersTakeItAndItHoldsTheRecordingsStreams) {
    for (const char* pszProgram : {"ffmpeg", "ffprobe", "mkvmerge", "mpv"}) {
        if (!stream_test::HaveProgram(pszProgram)) {
            GTEST_SKIP() << pszProgram << " is not installed";
        }
    }
    const Source& s = GetParam();
    stream_test::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string src = dir / "source";
    const std::string yvl = dir / "rec.yvl";
    const std::string mpg = dir / "rec.mpg";
    const std::string mvp = dir / "rec.mvp";
    const std::string log = dir / "log.txt";
    const double dSeconds = 4.0;

    std::string offset;
    if (s.dTsOffset > 0) {
        offset = " -output_ts_offset " + std::to_string(s.dTsOffset);
    }
    ASSERT_EQ(RunLogged("ffmpeg -nostdin -hide_banner -loglevel error -y"
                        " -f lavfi -i testsrc2=size=720x576:rate=25:duration=4"
                        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4"
                        " -c:v mpeg2video -b:v 6M -c:a mp2 -b:a 192k " +
                            std::string(s.pszFfmpegOutput) + offset + " " + Quote(src),
                        log),
              0)
        << ReadText(log);
    if (s.bJunk) {
        ASSERT_TRUE(MakeRecordingWithJunk(src, yvl));
    } else {
        ASSERT_EQ(RunLogged(Quote(YVL_MKYVL) + " -q --from " + Quote(src) + " " + Quote(yvl), log),
                  0)
            << ReadText(log);
    }
    ASSERT_EQ(RunLogged(Quote(YVL_TO_MPG) + " " + Quote(yvl) + " " + Quote(mpg), log), 0)
        << ReadText(log);
    const std::string stats = ReadText(log);
    ASSERT_EQ(RunLogged(Quote(YVL_YVLCONV) + " -q -o " + Quote(mvp) + " " + Quote(yvl), log), 0)
        << ReadText(log);

    // Our own strict reading: markers, lengths, the clock never going back.
    const std::vector<uint8_t> bytes = stream_test::ReadBytes(mpg);
    const ParsedProgramStream ps = ParseProgramStream(bytes.data(), bytes.size());
    ASSERT_EQ(ps.error, "") << stats;
    EXPECT_EQ(Stat(stats, "invalid_packets"), "0");
    if (s.dTsOffset > 0) {
        EXPECT_GT(ps.packs.back().llScr, (int64_t{1} << 33) * 300)
            << "the clock went over the wrap";
    }
    if (s.bJunk) {
        EXPECT_NE(Stat(stats, "junk_bytes"), "0") << stats;
    }
    if (std::string(s.pszFfmpegOutput) == "-f mpegts") {
        EXPECT_NE(Stat(stats, "headers_rewritten"), "0") << "unbounded packets got a length";
    }

    // ffprobe: no misdetection, both streams, the source's duration.
    const std::string probe = dir / "probe.txt";
    ASSERT_EQ(
        RunLogged("ffprobe -v warning -show_entries stream=codec_name -of csv=p=0 " + Quote(mpg),
                  probe),
        0)
        << ReadText(probe);
    const std::string probed = ReadText(probe);
    EXPECT_EQ(probed.find("misdetection"), std::string::npos) << probed;
    EXPECT_NE(probed.find("mpeg2video"), std::string::npos) << probed;
    EXPECT_NE(probed.find("mp2"), std::string::npos) << probed;
    const double dSource = ProbeDuration(src, log);
    const double dOutput = ProbeDuration(mpg, log);
    EXPECT_NEAR(dSource, dSeconds, 0.2);
    EXPECT_NEAR(dOutput, dSource, 0.15) << "the source lasts " << dSource;

    // mkvmerge: a program stream with a video and an audio track, kept in the .mkv.
    const std::string mkv = dir / "rec.mkv";
    ASSERT_EQ(RunLogged("mkvmerge -J " + Quote(mpg), probe), 0) << ReadText(probe);
    const std::string identified = ReadText(probe);
    EXPECT_NE(identified.find("\"MPEG program stream\""), std::string::npos) << identified;
    EXPECT_NE(identified.find("\"type\": \"video\""), std::string::npos) << identified;
    EXPECT_NE(identified.find("\"type\": \"audio\""), std::string::npos) << identified;
    EXPECT_LE(RunLogged("mkvmerge -q -o " + Quote(mkv) + " " + Quote(mpg), probe), 1)
        << ReadText(probe);
    ASSERT_EQ(RunLogged("mkvmerge -J " + Quote(mkv), probe), 0) << ReadText(probe);
    const std::string muxed = ReadText(probe);
    EXPECT_NE(muxed.find("\"type\": \"video\""), std::string::npos) << muxed;
    EXPECT_NE(muxed.find("\"type\": \"audio\""), std::string::npos) << muxed;

    // mpv plays it to its end.
    ASSERT_EQ(
        RunLogged("mpv --no-config --really-quiet=no --vo=null --ao=null --msg-level=all=warn " +
                      Quote(mpg),
                  probe),
        0)
        << ReadText(probe);
    const std::string played = ReadText(probe);
    EXPECT_EQ(played.find("rror"), std::string::npos) << played;

    // The elementary streams: the .mvp's, less what comes before the first sequence header and
    // the audio before its picture, plus at most the last packet of each kind. ffmpeg reads no
    // unbounded packet in a bare packet stream, so from a transport stream the .mvp's packets
    // (the source's but the last of each kind) are read in the source itself.
    const bool bFromTs = std::string(s.pszFfmpegOutput) == "-f mpegts";
    for (const bool bVideo : {true, false}) {
        const std::string esMpg = dir / (bVideo ? "mpg.m2v" : "mpg.mp2");
        const std::string esMvp = dir / (bVideo ? "mvp.m2v" : "mvp.mp2");
        const std::string args =
            bVideo ? " -map 0:v:0 -c copy -f mpeg2video " : " -map 0:a:0 -c copy -f mp2 ";
        ASSERT_EQ(RunLogged("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Quote(mpg) +
                                args + Quote(esMpg),
                            log),
                  0)
            << ReadText(log);
        ASSERT_EQ(RunLogged("ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                (bFromTs ? "-i " + Quote(src) : "-f mpeg -i " + Quote(mvp)) + args +
                                Quote(esMvp),
                            log),
                  0)
            << ReadText(log);
        const std::vector<uint8_t> a = stream_test::ReadBytes(esMvp);
        const std::vector<uint8_t> b = stream_test::ReadBytes(esMpg);
        if (bVideo) {
            ASSERT_GE(b.size(), 4u);
            EXPECT_EQ(b[3], 0xB3) << "the video begins with a sequence header";
        }
        // From a transport stream the last video packet is unbounded: with nothing after it, it
        // cannot be known whole, and is left out.
        ExpectSameStreamApartFromTheEnds(bVideo ? "video" : "audio", a, b, bVideo ? 300000 : 40000,
                                         bVideo ? 300000 : 20000, bFromTs && bVideo ? 100000 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ProgramStream, testing::ValuesIn(SOURCES),
                         [](const testing::TestParamInfo<Source>& info) {
                             return std::string(info.param.pszName);
                         });

}  // namespace
