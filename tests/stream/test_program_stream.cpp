// The program stream writer on real streams: ffmpeg makes a program or transport stream, mkyvl
// packs it into a recording (or the test does, with junk between the packets), yvlconv
// --format mpg converts it, and ffprobe, mkvmerge and mpv judge the result; the elementary streams
// in it are those of the .mvp conversion of the same recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/block_walk.h"
#include "tests/support/program_stream_parse.h"
#include "tests/stream/stream_helpers.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_stream.h"
#include "tests/support/temp_dir.h"

namespace {

// 2^33 ticks of 90 kHz, in seconds: 95443.7 s.
constexpr double WRAP_SECONDS = 8589934592.0 / 90000.0;

struct Source {
    const char* pszName;
    const char* pszFormat;  // ffmpeg's muxer
    double dTsOffset;       // -output_ts_offset, seconds
    bool bJunk;             // junk and padding packets between the packets
    bool bTimestamped;      // 192-byte transport packets, each after its arrival timestamp
};

const Source SOURCES[] = {
    {"program_stream", "vob", 0, false, false},
    {"transport_stream_unbounded_video", "mpegts", 0, false, false},
    {"transport_stream_timestamped_packets", "mpegts", 0, false, true},
    {"transport_stream_across_the_wrap", "mpegts", WRAP_SECONDS - 2.0, false, false},
    {"program_stream_across_the_wrap", "vob", WRAP_SECONDS - 1.5, false, false},
    {"program_stream_junk_between_packets", "vob", 0, true, false},
};

void PrintTo(const Source& source, std::ostream* pOs) {
    *pOs << source.pszName;
}

// Runs the program; its exit status, with what it wrote to stdout and stderr in *pText.
int RunForText(const std::vector<std::string>& args, std::string* pText) {
    const ProgramResult r = RunProgram(args);
    *pText = r.strOut + r.strErr;
    return r.nExit;
}

double ProbeDuration(const std::string& path) {
    const ProgramResult r = RunProgram(
        {"ffprobe", "-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    return r.nExit == 0 ? std::atof(r.strOut.c_str()) : -1;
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
    RecordingBuilder recording;
    std::vector<uint8_t> open[2];  // video, audio
    auto add = [&](bool bVideo, const uint8_t* pby, size_t n) {
        std::vector<uint8_t>& b = open[bVideo ? 0 : 1];
        b.insert(b.end(), pby, pby + n);
        while (b.size() >= static_cast<size_t>(BLOCK_SIZE)) {
            recording.Block(std::vector<uint8_t>(b.begin(), b.begin() + BLOCK_SIZE), bVideo);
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
            recording.Block(open[i], i == 0);
        }
    }
    return recording.Write(yvl);
}

// A counter of the writer from yvlconv's --json object: "name":VALUE.
std::string Stat(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t n = json.find(key);
    return n == std::string::npos
               ? ""
               : json.substr(n + key.size(), json.find_first_of(",}", n) - n - key.size());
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
    const std::string missing = FirstMissingProgram({"ffmpeg", "ffprobe", "mkvmerge", "mpv"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " is not installed";
    }
    const Source& s = GetParam();
    TempDir dir;
    const std::string src = dir / "source";
    const std::string yvl = dir / "rec.yvl";
    const std::string mpg = dir / "rec.mpg";
    const std::string mvp = dir / "rec.mvp";
    std::string log;
    const double dSeconds = 4.0;

    std::vector<std::string> ffmpeg = SampleStreamCommand("6M");
    ffmpeg.insert(ffmpeg.end(), {"-f", s.pszFormat});
    if (s.bTimestamped) {
        ffmpeg.insert(ffmpeg.end(), {"-mpegts_m2ts_mode", "1"});
    }
    if (s.dTsOffset > 0) {
        ffmpeg.insert(ffmpeg.end(), {"-output_ts_offset", std::to_string(s.dTsOffset)});
    }
    ffmpeg.push_back(src);
    ASSERT_EQ(RunForText(ffmpeg, &log), 0) << log;
    if (s.bJunk) {
        ASSERT_TRUE(MakeRecordingWithJunk(src, yvl));
    } else {
        ASSERT_EQ(RunForText({YVL_MKYVL, "-q", "--from", src, yvl}, &log), 0) << log;
    }
    std::string stats;
    ASSERT_EQ(RunForText({YVL_YVLCONV, "-q", "--json", "--format", "mpg", "-o", mpg, yvl}, &stats),
              0)
        << stats;
    ASSERT_NE(Stat(stats, "pes_packets"), "") << stats;
    ASSERT_EQ(RunForText({YVL_YVLCONV, "-q", "-o", mvp, yvl}, &log), 0) << log;

    // Our own strict reading: markers, lengths, the clock never going back.
    const std::vector<uint8_t> bytes = ReadFileBytes(mpg);
    const ParsedProgramStream ps = ParseProgramStream(bytes.data(), bytes.size());
    ASSERT_EQ(ps.error, "") << stats;
    EXPECT_EQ(Stat(stats, "invalid_bytes"), "0");
    if (s.dTsOffset > 0) {
        EXPECT_GT(ps.packs.back().llScr, (int64_t{1} << 33) * 300)
            << "the clock went over the wrap";
    }
    if (s.bJunk) {
        EXPECT_NE(Stat(stats, "junk_bytes"), "0") << stats;
    }

    // ffprobe: no misdetection, both streams, the source's duration.
    std::string probed;
    ASSERT_EQ(RunForText({"ffprobe", "-v", "warning", "-show_entries", "stream=codec_name", "-of",
                          "csv=p=0", mpg},
                         &probed),
              0)
        << probed;
    EXPECT_EQ(probed.find("misdetection"), std::string::npos) << probed;
    EXPECT_NE(probed.find("mpeg2video"), std::string::npos) << probed;
    EXPECT_NE(probed.find("mp2"), std::string::npos) << probed;
    const double dSource = ProbeDuration(src);
    const double dOutput = ProbeDuration(mpg);
    EXPECT_NEAR(dSource, dSeconds, 0.2);
    EXPECT_NEAR(dOutput, dSource, 0.15) << "the source lasts " << dSource;

    // mkvmerge: a program stream with a video and an audio track, kept in the .mkv.
    const std::string mkv = dir / "rec.mkv";
    std::string identified;
    ASSERT_EQ(RunForText({"mkvmerge", "-J", mpg}, &identified), 0) << identified;
    EXPECT_NE(identified.find("\"MPEG program stream\""), std::string::npos) << identified;
    EXPECT_NE(identified.find("\"type\": \"video\""), std::string::npos) << identified;
    EXPECT_NE(identified.find("\"type\": \"audio\""), std::string::npos) << identified;
    std::string muxed;
    EXPECT_LE(RunForText({"mkvmerge", "-q", "-o", mkv, mpg}, &muxed), 1) << muxed;
    ASSERT_EQ(RunForText({"mkvmerge", "-J", mkv}, &muxed), 0) << muxed;
    EXPECT_NE(muxed.find("\"type\": \"video\""), std::string::npos) << muxed;
    EXPECT_NE(muxed.find("\"type\": \"audio\""), std::string::npos) << muxed;

    // mpv plays it to its end.
    std::string played;
    ASSERT_EQ(RunForText({"mpv", "--no-config", "--really-quiet=no", "--vo=null", "--ao=null",
                          "--msg-level=all=warn", mpg},
                         &played),
              0)
        << played;
    EXPECT_EQ(played.find("rror"), std::string::npos) << played;

    // The elementary streams: the .mvp's, less what comes before the first sequence header and
    // the audio before its picture, plus at most the last packet of each kind. ffmpeg reads no
    // unbounded packet in a bare packet stream, so from a transport stream the .mvp's packets
    // (the source's but the last of each kind) are read in the source itself.
    const bool bFromTs = std::string(s.pszFormat) == "mpegts";
    for (const bool bVideo : {true, false}) {
        const std::string esMpg = dir / (bVideo ? "mpg.m2v" : "mpg.mp2");
        const std::string esMvp = dir / (bVideo ? "mvp.m2v" : "mvp.mp2");
        const std::vector<std::string> args =
            bVideo ? std::vector<std::string>{"-map", "0:v:0", "-c", "copy", "-f", "mpeg2video"}
                   : std::vector<std::string>{"-map", "0:a:0", "-c", "copy", "-f", "mp2"};
        std::vector<std::string> fromMpg = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                            "error",  "-y",       "-i",           mpg};
        fromMpg.insert(fromMpg.end(), args.begin(), args.end());
        fromMpg.push_back(esMpg);
        ASSERT_EQ(RunForText(fromMpg, &log), 0) << log;
        std::vector<std::string> fromMvp = {"ffmpeg",    "-nostdin", "-hide_banner",
                                            "-loglevel", "error",    "-y"};
        if (bFromTs) {
            fromMvp.insert(fromMvp.end(), {"-i", src});
        } else {
            fromMvp.insert(fromMvp.end(), {"-f", "mpeg", "-i", mvp});
        }
        fromMvp.insert(fromMvp.end(), args.begin(), args.end());
        fromMvp.push_back(esMvp);
        ASSERT_EQ(RunForText(fromMvp, &log), 0) << log;
        const std::vector<uint8_t> a = ReadFileBytes(esMvp);
        const std::vector<uint8_t> b = ReadFileBytes(esMpg);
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
