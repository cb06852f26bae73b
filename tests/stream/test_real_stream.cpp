// A real stream end to end: ffmpeg makes a program stream, mkyvl packs it into a recording,
// yvlconv converts that, and the packets that come out are the source's, byte for byte.
#include <gtest/gtest.h>

#include "engine/block_walk.h"
#include "tests/stream/stream_helpers.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_stream.h"
#include "tests/support/temp_dir.h"

namespace {

using stream_test::ReadPackets;

struct Muxing {
    const char* pszName;
    std::vector<std::string> muxArgs;  // ffmpeg's output options
    bool bVideoPacketsOverBlocks;      // video packets long enough to run through whole blocks
};

// The DVD muxer gives MPEG-2 pack headers and 2 KiB packs, so packets cross block boundaries;
// the plain one gives MPEG-1 pack headers, and with large packets each spans several blocks.
const Muxing MUXINGS[] = {
    {"mpeg2_packs", {"-f", "vob"}, false},
    {"mpeg1_packs_large_packets", {"-f", "mpeg", "-packetsize", "40000"}, true},
};

void PrintTo(const Muxing& muxing, std::ostream* pOs) {
    *pOs << muxing.pszName;
}

class RealStream : public testing::TestWithParam<Muxing> {};

void ExpectSamePackets(const char* pszKind, const std::vector<PesPacket>& source,
                       const std::vector<PesPacket>& output) {
    SCOPED_TRACE(pszKind);
    ASSERT_GE(source.size(), 3u) << "the source is too short to show anything";
    // The last packet of each kind is left out: nothing follows it to mark its end.
    ASSERT_EQ(output.size(), source.size() - 1);
    for (size_t i = 0; i < output.size(); ++i) {
        ASSERT_EQ(output[i].byStreamId, source[i].byStreamId) << "packet " << i;
        ASSERT_EQ(output[i].abData.size(), source[i].abData.size()) << "packet " << i;
        ASSERT_TRUE(output[i].abData == source[i].abData) << "packet " << i << " differs";
    }
}

TEST_P(RealStream, EveryPacketButTheLastOfEachKindComesOutUnchanged) {
    if (!HaveProgram("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const Muxing& muxing = GetParam();
    TempDir dir;
    const std::string mpg = dir / "source.mpg";
    const std::string yvl = dir / "source.yvl";
    const std::string mvp = dir / "source.mvp";

    std::vector<std::string> ffmpeg = SampleStreamCommand("8M");
    ffmpeg.insert(ffmpeg.end(), muxing.muxArgs.begin(), muxing.muxArgs.end());
    ffmpeg.push_back(mpg);
    ProgramResult r = RunProgram(ffmpeg);
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    r = RunProgram({YVL_MKYVL, "-q", "--from", mpg, yvl});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    r = RunProgram({YVL_YVLCONV, "-q", "-o", mvp, yvl});
    ASSERT_EQ(r.nExit, 0) << r.strErr;

    stream_test::PacketFile source = ReadPackets(mpg);
    stream_test::PacketFile output = ReadPackets(mvp);
    ASSERT_TRUE(source.bOpened);
    ASSERT_TRUE(output.bOpened);
    EXPECT_EQ(source.llSkipped, 0);
    if (muxing.bVideoPacketsOverBlocks) {
        size_t nLongest = 0;
        for (const PesPacket& p : source.video) {
            nLongest = std::max(nLongest, p.abData.size());
        }
        EXPECT_GT(nLongest, 2u * BLOCK_SIZE);
    }

    ExpectSamePackets("video", source.video, output.video);
    ExpectSamePackets("audio", source.audio, output.audio);
    // Nothing but those packets: no stray bytes, no padding or private packets.
    EXPECT_EQ(output.llSkipped, 0);
    EXPECT_EQ(output.llTruncatedAt, -1);
    EXPECT_TRUE(output.other.empty());

    r = RunProgram({"ffprobe", "-v", "error", "-f", "mpeg", "-show_entries", "stream=codec_name",
                    "-of", "csv=p=0", mvp});
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    const std::string streams = r.strOut + r.strErr;
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("mp2"), std::string::npos) << streams;
}

INSTANTIATE_TEST_SUITE_P(Muxings, RealStream, testing::ValuesIn(MUXINGS),
                         [](const testing::TestParamInfo<Muxing>& info) {
                             return std::string(info.param.pszName);
                         });

}  // namespace
