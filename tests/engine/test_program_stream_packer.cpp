// The program stream packer fed by hand with units and their timing: 2048-byte packs and their
// headers, the clock against the arrivals (back to back, idle, across a gap), stuffing where a
// padding packet does not fit, fields past the 2^33 wrap, rate_bound, an empty stream and a
// failed write. Every output is read back strictly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/output_buffer.h"
#include "engine/program_stream_packer.h"
#include "engine/timestamps.h"
#include "tests/support/memory_io.h"
#include "tests/support/program_stream_parse.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t SECOND = CLOCK_27MHZ;
constexpr int64_t RATE = 1000000;  // bytes/s: a pack every 55296 ticks
constexpr int64_t PACK_TICKS = PS_PACK_SIZE * CLOCK_27MHZ / RATE;
// The first pack's room after its pack header and a system header of one stream.
constexpr int FIRST_ROOM = PS_PACK_SIZE - 14 - 15;

struct Packer : Buffered {
    ProgramStreamPacker packer{};
    ContainerWriter w{};
    std::vector<Bytes> held;  // the units' bytes, alive until the end

    explicit Packer(bool bVideo = true, bool bAudio = true, int64_t llVideoBitRate = 0) {
        ProgramStreamPackerInit(&packer, &out);
        w = ProgramStreamPackerWriter(&packer);
        MuxStream aStreams[STREAM_KINDS] = {};
        aStreams[STREAM_VIDEO].bPresent = bVideo;
        aStreams[STREAM_VIDEO].byStreamId = 0xE2;
        aStreams[STREAM_VIDEO].video.nVbvBufferBytes = 112 * 2048;
        aStreams[STREAM_VIDEO].video.llBitRate = llVideoBitRate;
        aStreams[STREAM_AUDIO].bPresent = bAudio;
        aStreams[STREAM_AUDIO].byStreamId = 0xC3;
        EXPECT_TRUE(w.pfnBegin(w.pContext, aStreams));
    }
    // A unit of nSize bytes due at llArrival; DTS 0.2 s after it, PTS a frame later for video.
    bool Unit(StreamKind nKind, int nSize, int64_t llArrival, int64_t llRate = RATE,
              int64_t llDts = TIMESTAMP_NONE) {
        held.emplace_back(static_cast<size_t>(nSize), static_cast<uint8_t>(held.size() + 1));
        AccessUnit u{};
        u.nKind = nKind;
        u.byStreamId = nKind == STREAM_VIDEO ? 0xE2 : 0xC3;
        u.llDts = llDts != TIMESTAMP_NONE ? llDts : (llArrival + SECOND / 5) / 300;
        u.llPts = nKind == STREAM_VIDEO ? u.llDts + 3600 : u.llDts;
        u.pbyData = held.back().data();
        u.nSize = nSize;
        return w.pfnUnit(w.pContext, u, MuxTiming{llArrival, llRate, llRate});
    }
    ParsedProgramStream End() {
        EXPECT_TRUE(w.pfnEnd(w.pContext));
        EXPECT_TRUE(OutputBufferFlush(&out));
        ParsedProgramStream ps = ParseProgramStream(io.data.data(), io.data.size());
        EXPECT_EQ(ps.error, "");
        EXPECT_EQ(io.data.size() % PS_PACK_SIZE, 4u);  // whole packs and the end code
        for (size_t i = 0; i < ps.packs.size(); ++i) {
            EXPECT_EQ(ps.packs[i].nOffset, i * PS_PACK_SIZE);
        }
        return ps;
    }
};

TEST(ProgramStreamPacker, HeadersNameTheStreamsAndMarkWhereUnitsBegin) {
    Packer p(true, true, 8000000);
    ASSERT_TRUE(p.Unit(STREAM_VIDEO, 5000, SECOND));
    ASSERT_TRUE(p.Unit(STREAM_AUDIO, 576, SECOND));
    const ParsedProgramStream ps = p.End();
    EXPECT_EQ(ps.systemStreamIds, Bytes({0xE2, 0xC3}));
    // vbv_buffer_size, 1/16 more and two packs, in KiB; audio 64 KiB.
    EXPECT_EQ(ps.systemBounds, std::vector<int>({(229376 + 14336 + 4096 + 1023) / 1024 * 1024,
                                                 PS_AUDIO_BOUND_BYTES}));
    EXPECT_EQ(ps.nRateBound, 2 * 1000000 / 50);  // twice the declared 8 Mbit/s
    ASSERT_EQ(ps.pes.size(), 4u);                // the picture in three packs, then the audio frame
    const int aFlags[] = {0x84, 0x80, 0x80, 0x84};  // data_alignment_indicator on unit starts
    for (size_t i = 0; i < ps.pes.size(); ++i) {
        EXPECT_EQ(ps.pes[i].byFlags6, aFlags[i]) << i;
        EXPECT_EQ(ps.pes[i].bPts, i == 0 || i == 3) << i;
    }
    EXPECT_TRUE(ps.pes[0].bDts);
    EXPECT_EQ(ps.pes[0].llPts - ps.pes[0].llDts, 3600);
    EXPECT_FALSE(ps.pes[3].bDts);  // PTS = DTS: no DTS field
    EXPECT_EQ(ps.pes[3].nPack, 2u);
    for (const ParsedPack& pack : ps.packs) {
        EXPECT_EQ(pack.nMuxRate, RATE / 50);
    }
}

struct ClockCase {
    const char* pszName;
    std::vector<int> sizes;         // of the units, audio
    std::vector<int64_t> arrivals;  // ms
    std::vector<int64_t> scrs;      // ms or, as -N, N packs after the one before
};

const ClockCase CLOCK_CASES[] = {
    // Back to back: each pack follows the one before at the rate.
    {"BackToBack", {10000}, {1000}, {1000, -1, -1, -1, -1}},
    // Due before the open pack would be out: it goes on in the same pack.
    {"ArrivesWhileBusy", {3000, 100}, {1000, 1001}, {1000, -1}},
    // The link idles: the open pack is padded, the next one begins at the arrival.
    {"LinkIdles", {100, 100}, {1000, 1100}, {1000, 1100}},
    // A 2 s gap: padding packs at most 0.5 s apart lead up to the arrival.
    {"GapOfTwoSeconds", {100, 100}, {1000, 3000}, {1000, 1500, 2000, 2500, 3000}},
    // Due before the last (full) pack is out: the next follows it at the rate.
    {"ArrivalBeforeTheClock", {4000, 100}, {1000, 1003}, {1000, -1, -1}},
};

class PackerClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(PackerClock, ScrIsTheLaterOfTheClockAndTheArrival) {
    const ClockCase& c = GetParam();
    Packer p(false, true);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        ASSERT_TRUE(p.Unit(STREAM_AUDIO, c.sizes[i], c.arrivals[i] * SECOND / 1000));
    }
    const ParsedProgramStream ps = p.End();
    ASSERT_EQ(ps.packs.size(), c.scrs.size());
    for (size_t i = 0; i < ps.packs.size(); ++i) {
        const int64_t llWant = c.scrs[i] >= 0 ? c.scrs[i] * SECOND / 1000
                                              : ps.packs[i - 1].llScr - c.scrs[i] * PACK_TICKS;
        EXPECT_EQ(ps.packs[i].llScr, llWant) << "pack " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PackerClock, ::testing::ValuesIn(CLOCK_CASES),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             return std::string(info.param.pszName);
                         });

TEST(ProgramStreamPacker, StuffingFillsRoomTooSmallForPadding) {
    Packer p(false, true);
    // Leaves 10 bytes of the first pack: the audio PES header takes them as stuffing.
    ASSERT_TRUE(p.Unit(STREAM_AUDIO, FIRST_ROOM - 14 - 10, SECOND));
    ASSERT_TRUE(p.Unit(STREAM_AUDIO, 100, SECOND));
    const ParsedProgramStream ps = p.End();
    ASSERT_EQ(ps.pes.size(), 2u);
    EXPECT_EQ(ps.pes[0].nPayloadOffset - ps.pes[0].nOffset, 9u + 5 + 10);
    EXPECT_EQ(Bytes(p.io.data.begin() + static_cast<long>(ps.pes[0].nPayloadOffset) - 10,
                    p.io.data.begin() + static_cast<long>(ps.pes[0].nPayloadOffset)),
              Bytes(10, 0xFF));
    EXPECT_EQ(ps.pes[1].nPack, 1u);
    EXPECT_EQ(p.packer.stats.llStuffingBytes, 10);
    EXPECT_EQ(ps.llPaddingBytes, PS_PACK_SIZE - 14 - 14 - 100);  // only the last pack's
}

TEST(ProgramStreamPacker, TimesPastTheWrapAreWrittenAsTheirLowBits) {
    Packer p(true, false);
    const int64_t llDts = TIMESTAMP_WRAP + 90000;
    const int64_t llArrival = (TIMESTAMP_WRAP + 45000) * 300 + 7;
    ASSERT_TRUE(p.Unit(STREAM_VIDEO, 3000, llArrival, RATE, llDts));
    const ParsedProgramStream ps = p.End();
    EXPECT_EQ(ps.packs[0].llScr, 45000 * 300 + 7);
    EXPECT_EQ(ps.pes[0].llDts, 90000);
    EXPECT_EQ(ps.pes[0].llPts, 93600);
}

TEST(ProgramStreamPacker, RateAboveTheBoundIsHeldToIt) {
    Packer p(false, true);
    ASSERT_TRUE(p.Unit(STREAM_AUDIO, 100, SECOND, 100000));
    ASSERT_TRUE(p.Unit(STREAM_AUDIO, 100, SECOND * 14 / 10, 1000000));
    const ParsedProgramStream ps = p.End();
    EXPECT_EQ(ps.nRateBound, 2 * 100000 / 50);
    EXPECT_EQ(ps.packs.back().nMuxRate, ps.nRateBound);
    EXPECT_EQ(p.packer.stats.llRateHeld, 1);
}

TEST(ProgramStreamPacker, EmptyStreamIsOnePackAndTheEndCode) {
    Packer p(false, false);
    const ParsedProgramStream ps = p.End();
    EXPECT_EQ(p.io.data.size(), size_t{PS_PACK_SIZE} + 4);
    EXPECT_TRUE(ps.pes.empty());
    EXPECT_TRUE(ps.systemStreamIds.empty());
}

TEST(ProgramStreamPacker, FailedWriteIsReported) {
    Packer p(true, false);
    p.io.nFailWriteCall = 1;
    EXPECT_FALSE(p.Unit(STREAM_VIDEO, OUTPUT_BUFFER_SIZE + 4096, SECOND));
    EXPECT_FALSE(p.w.pfnEnd(p.w.pContext));
}

}  // namespace
