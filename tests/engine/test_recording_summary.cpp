// The recording summary: PES headers of both forms, the video and audio headers, the time line
// with reordered pictures, wraps and jumps, positions from a whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/recording_summary.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/pes_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t FRAME_25 = 3600;   // one picture at 25 fps, in 90 kHz ticks
constexpr int64_t MP2_FRAME = 2160;  // 1152 samples at 48 kHz
constexpr int64_t NO_TS = -1;

using pes_builder::BuildPes;
using pes_builder::Spec;

// The values are packed into the header's bit fields unchecked, so they have to fit: 12 bits for
// width and height, 4 for the rate code, 18 for the bit rate value. The last three reach the
// stream with bExtension set, and are ignored without it.
struct Sequence {
    int nWidth;
    int nHeight;
    int nRateCode;
    int nBitRateValue;  // in 400 bit/s
    bool bExtension;
    bool bIntraMatrix;
    int nWidthExt = 0;
    int nRateExtN = 0;
    int nRateExtD = 0;
};

Bytes SequenceHeader(const Sequence& q) {
    Bytes b = {0, 0, 1, 0xB3};
    // Two 12-bit sizes share three bytes: 720 x 576 is 0x2D0 and 0x240, which gives 2D 02 40.
    b.push_back(static_cast<uint8_t>(q.nWidth >> 4));
    b.push_back(static_cast<uint8_t>((q.nWidth & 0x0F) << 4 | q.nHeight >> 8));
    b.push_back(static_cast<uint8_t>(q.nHeight));
    b.push_back(static_cast<uint8_t>(0x20 | q.nRateCode));  // aspect 2 (4:3)
    // The 18-bit value is spread as 8, 8 and 2 bits: 20000 gives 0x13, 0x88 and two zero bits at
    // the top of the third byte, which becomes 0x2A.
    b.push_back(static_cast<uint8_t>(q.nBitRateValue >> 10));
    b.push_back(static_cast<uint8_t>(q.nBitRateValue >> 2));
    b.push_back(static_cast<uint8_t>((q.nBitRateValue & 3) << 6 | 0x20 | 0x0A));  // marker, vbv
    // With a matrix, bit 0 of this byte is already the first matrix bit, so the 64 matrix bytes
    // lie one bit off the byte grid: 1 bit here, 63 full bytes, then 7 bits of the last one, 512
    // in total. A reader that skips 64 whole bytes lands on the right spot, but the next flag sits
    // in bit 0 of the last byte.
    b.push_back(static_cast<uint8_t>(q.bIntraMatrix ? 0x02 | 0x01 : 0x00));  // flags; matrix bit
    if (q.bIntraMatrix) {
        b.insert(b.end(), 63, 0x10);
        b.push_back(0x10);  // the last matrix bits, and load_non_intra_quantiser_matrix clear
    }
    // The extension's presence is what makes the sequence MPEG-2; the cases without it expect
    // bMpeg2 to be false.
    if (q.bExtension) {
        b.insert(b.end(), {0, 0, 1, 0xB5});
        b.push_back(0x14);  // extension id 1, profile and level high nibble
        // The two high bits of the width are split between this byte and the next. With nWidthExt
        // = 2 this byte ends in 1 and the next begins with 0, which adds 2 * 4096 to the 12-bit
        // width.
        b.push_back(static_cast<uint8_t>(0x8A | (q.nWidthExt >> 1)));
        b.push_back(static_cast<uint8_t>((q.nWidthExt & 1) << 7));
        b.push_back(0x01);  // marker
        b.push_back(0x00);
        // The frame rate is multiplied by (N + 1) / (D + 1), so zeros leave the rate of the code
        // unchanged.
        b.push_back(static_cast<uint8_t>(q.nRateExtN << 5 | q.nRateExtD));
    }
    b.insert(b.end(), {0, 0, 1, 0xB8, 0, 8, 0, 0});  // a group of pictures follows
    return b;
}

// One MPEG audio frame: its header, then zeros up to its length.
Bytes AudioFrame(int nVersionBits, int nLayerBits, int nRateIndex, int nSampleIndex, bool bMono,
                 int nBytes) {
    // nBytes must be at least 4 for the header, and must equal the length that the header implies
    // if a following frame is to confirm this one. Nothing here checks either.
    Bytes b(static_cast<size_t>(nBytes), 0);
    b[0] = 0xFF;
    b[1] = static_cast<uint8_t>(0xE0 | nVersionBits << 3 | nLayerBits << 1 | 1);
    // The padding bit stays clear, so a frame has exactly its computed length, rounded down: 144 *
    // 128000 / 44100 gives 417 bytes for layer III.
    b[2] = static_cast<uint8_t>(nRateIndex << 4 | nSampleIndex << 2);
    b[3] = static_cast<uint8_t>(bMono ? 0xC0 : 0x00);
    return b;
}

Bytes Mp2Frames(int nFrames) {  // MPEG-1 layer II, 192 kbit/s, 48 kHz, mono: 576 bytes each
    Bytes b;
    for (int n = 0; n < nFrames; ++n) {
        // 144 * 192000 / 48000 = 576, so each header lies exactly where the one before it says the
        // next frame starts.
        Bytes f = AudioFrame(3, 2, 10, 1, true, 576);
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

// Holds the summary on the heap, so a Summary can be returned by value while the RecordingSummary
// keeps its address. Packets come in through Feed, which goes by the sink, or through FeedAt,
// which also sets the position that events will report.
struct Summary {
    Summary() : p(new RecordingSummary) { RecordingSummaryInit(p.get()); }
    // Through the sink, in two parts split at nSplit (clamped to the packet).
    void Feed(const Bytes& packet, size_t nSplit = SIZE_MAX) {
        // The packet needs at least four bytes, since its stream id is read from byte 3. Masking
        // with 0xE0 turns the id into its kind: 0xE4 becomes 0xE0 for video, 0xC3 becomes 0xC0 for
        // audio.
        const PacketSink sink = RecordingSummarySink(p.get());
        // The default SIZE_MAX lies past the end of the packet, so the whole packet goes into the
        // first part and the second is empty.
        const size_t nHead = nSplit < packet.size() ? nSplit : packet.size();
        PacketSinkPut(&sink, packet[3] & 0xE0, packet.data(), static_cast<int>(nHead),
                      packet.data() + nHead, static_cast<int>(packet.size() - nHead), PACKET_WHOLE);
    }
    // The whole packet is the first part and there is no second one, hence the null pointer with
    // length 0.
    void FeedAt(const Bytes& packet, int64_t llPosition) {
        RecordingSummaryAddPacket(p.get(), packet.data(), static_cast<int>(packet.size()), nullptr,
                                  0, PACKET_WHOLE, llPosition);
    }
    // Looks a stream up by its id, counted from 0xC0, so 0xE0 is entry 32 and an id below 0xC0
    // would index before the array. RecordingSummaryStream instead takes an ordinal, in the order
    // in which the streams first appeared.
    const SummaryStream& Stream(uint8_t byId) const { return p->aStreams[byId - 0xC0]; }
    RecordingSummary* operator->() const { return p.get(); }
    std::unique_ptr<RecordingSummary> p;
};

// Five bytes without a start code or an audio sync, so a packet carrying them adds to the payload
// count and the time line but yields no format.
const Bytes PAYLOAD = {0x11, 0x22, 0x33, 0x44, 0x55};

struct HeaderCase {
    const char* pszName;
    Bytes packet;
    bool bValid;
    int64_t llPts;  // NO_TS: none
    int64_t llPayloadBytes;
};

TEST(RecordingSummary, ReadsBothPesHeaderFormsAndCountsBrokenOnes) {
    // Needs all 33 bits of a PTS: a reader that kept 32 would return 0x12345.
    const int64_t llHigh = (int64_t{1} << 32) + 0x12345;  // bit 32 set
    Bytes flags01 = BuildPes(Spec().Id(0xE0).Pts(1000), PAYLOAD);
    // Sets PTS_DTS_flags to 01, the value that the standard forbids.
    flags01[7] = 0x40;
    Bytes marker = BuildPes(Spec().Id(0xE0).Pts(1000), PAYLOAD);
    // Byte 11 is the third of the five PTS bytes, which start at byte 9; its lowest bit is a
    // marker that has to be 1.
    marker[11] &= 0xFE;
    Bytes longHeader = BuildPes(Spec().Id(0xE0).Pts(1000), PAYLOAD);
    // A header of 40 bytes would end at byte 49, while the packet ends at 19: 9 fixed bytes, 5 of
    // PTS and 5 of payload.
    longHeader[8] = 40;  // past the declared end
    Bytes pesShortOfDts = BuildPes(Spec().Id(0xE0).Pts(1000), PAYLOAD);
    pesShortOfDts[7] = 0xC0;  // claims a DTS that five header bytes cannot hold
    Bytes junkAfterEnd = BuildPes(Spec().Id(0xC0).Pts(500), PAYLOAD);
    junkAfterEnd.insert(junkAfterEnd.end(), 100, 0xAA);
    // The two MPEG-1 stuffing cases lie on either side of the limit: the format allows at most 16
    // stuffing bytes, so 3 are skipped and 17 make the header invalid.
    const HeaderCase CASES[] = {
        {"mpeg2_pts", BuildPes(Spec().Id(0xE0).Pts(llHigh), PAYLOAD), true, llHigh, 5},
        {"mpeg2_pts_dts", BuildPes(Spec().Id(0xE1).Pts(9000).Dts(5400), PAYLOAD), true, 9000, 5},
        {"mpeg2_none", BuildPes(Spec().Id(0xE2), PAYLOAD), true, NO_TS, 5},
        {"mpeg2_stuffing", BuildPes(Spec().Id(0xE3).Pts(77).Stuffing(7), PAYLOAD), true, 77, 5},
        {"mpeg2_unbounded", BuildPes(Spec().Id(0xE4).Pts(88).Unbounded(), PAYLOAD), true, 88, 5},
        {"mpeg1_stuffing_std_pts",
         BuildPes(Spec().Id(0xC1).Mpeg1().Pts(llHigh).Stuffing(3).Std(), PAYLOAD), true, llHigh, 5},
        {"mpeg1_no_pts", BuildPes(Spec().Id(0xC2).Mpeg1(), PAYLOAD), true, NO_TS, 5},
        {"junk_after_declared_end", junkAfterEnd, true, 500, 5},
        {"flags_01", flags01, false, NO_TS, 0},
        {"marker_clear", marker, false, NO_TS, 0},
        {"header_past_end", longHeader, false, NO_TS, 0},
        {"dts_without_room", pesShortOfDts, false, NO_TS, 0},
        {"mpeg1_17_stuffing", BuildPes(Spec().Id(0xC3).Mpeg1().Pts(5).Stuffing(17), PAYLOAD), false,
         NO_TS, 0},
        {"cut_in_header", Bytes{0, 0, 1, 0xE5, 0, 20}, false, NO_TS, 0},
    };
    for (const HeaderCase& c : CASES) {
        SCOPED_TRACE(c.pszName);
        Summary s;
        s.Feed(c.packet);
        const SummaryStream& st = s.Stream(c.packet[3]);
        // A start code without a valid header makes no stream.
        EXPECT_EQ(st.bSeen, c.bValid);
        EXPECT_EQ(st.llPackets, c.bValid ? 1 : 0);
        // Index 0 counts broken audio headers and index 1 broken video headers; the kind comes
        // from the stream id, which can be read even when the rest of the header cannot.
        EXPECT_EQ(s->llBadHeaders[c.packet[3] >= 0xE0 ? 1 : 0], c.bValid ? 0 : 1);
        EXPECT_EQ(s->nStreams, c.bValid ? 1 : 0);
        EXPECT_EQ(st.bHasPts, c.llPts != NO_TS);
        if (c.llPts != NO_TS) {
            EXPECT_EQ(st.llFirstPts, c.llPts);
            EXPECT_EQ(st.llLastPts, c.llPts);
        }
        // A broken header is not counted as a packet without a PTS, though both leave bHasPts
        // false.
        EXPECT_EQ(st.llNoPts, c.bValid && c.llPts == NO_TS ? 1 : 0);
        EXPECT_EQ(st.llPayloadBytes, c.llPayloadBytes);
    }
}

// The packet declares 500 bytes and carries far fewer. Its header is complete, so the PTS counts,
// and the payload count is what really arrived, 5 bytes, not what was declared.
TEST(RecordingSummary, ShortPacketsAreCountedAndStillRead) {
    const Bytes p = BuildPes(Spec().Id(0xE0).Pts(1234).Length(500), PAYLOAD);
    Summary s;
    s.Feed(p);
    EXPECT_EQ(s.Stream(0xE0).llShort, 1);
    EXPECT_EQ(s.Stream(0xE0).llFirstPts, 1234);
    EXPECT_EQ(s.Stream(0xE0).llPayloadBytes, 5);
}

// Holds what the reader should report for a sequence. A bit rate of 0 stands for a variable one,
// and the height is compared with seq.nHeight directly because no case extends it.
struct VideoCase {
    const char* pszName;
    Sequence seq;
    bool bMpeg2;
    int nWidth;
    int nRateNum;
    int nRateDen;
    int64_t llBitRate;
};

TEST(RecordingSummary, ReadsTheSequenceHeaderAndItsExtension) {
    // Bit rates come out as the value times 400: 20000 gives 8000000 and 2875 gives 1150000, while
    // 0x3FFFF, all 18 bits set, marks a variable rate. The wide case gives 1 + 2 * 4096 = 8193,
    // and the rate extension doubles the 30 fps of code 5 to 60.
    const VideoCase CASES[] = {
        {"mpeg2_pal", {720, 576, 3, 20000, true, false}, true, 720, 25, 1, 8000000},
        {"mpeg2_intra_matrix", {720, 480, 4, 15000, true, true}, true, 720, 30000, 1001, 6000000},
        {"mpeg1_variable", {352, 288, 3, 0x3FFFF, false, false}, false, 352, 25, 1, 0},
        {"mpeg1_film", {352, 240, 1, 2875, false, false}, false, 352, 24000, 1001, 1150000},
        {"mpeg2_wide_via_extension",
         {1, 2160, 8, 10000, true, false, 2},
         true,
         8193,
         60,
         1,
         4000000},
        {"mpeg2_rate_extension",
         {640, 360, 5, 2500, true, false, 0, 1, 0},
         true,
         640,
         60,
         1,
         1000000},
    };
    for (const VideoCase& c : CASES) {
        SCOPED_TRACE(c.pszName);
        // The two zeros in front run into the start code's own, making 00 00 00 00 01 B3. A search
        // that drops its state after a third zero would miss the header.
        const Bytes packet =
            BuildPes(Spec().Id(0xE0).Pts(3600), Concat({{0x00, 0x00}, SequenceHeader(c.seq)}));
        // Every split of the packet between its two parts reads the same.
        for (size_t nSplit = 0; nSplit <= packet.size(); ++nSplit) {
            // A fresh summary for each split, so a header found at an earlier split cannot hide a
            // miss at this one. The splits include both ends, where one part is empty, and cuts
            // inside the start codes.
            Summary s;
            s.Feed(packet, nSplit);
            const VideoFormat& f = s.Stream(0xE0).video;
            ASSERT_TRUE(f.bFound) << "split at " << nSplit;
            EXPECT_EQ(f.bMpeg2, c.bMpeg2);
            EXPECT_EQ(f.nWidth, c.nWidth);
            EXPECT_EQ(f.nHeight, c.seq.nHeight);
            EXPECT_EQ(f.nFrameRateNum, c.nRateNum);
            EXPECT_EQ(f.nFrameRateDen, c.nRateDen);
            EXPECT_EQ(f.llBitRate, c.llBitRate);
            ASSERT_EQ(s.Stream(0xE0).llFirstPts, 3600);
        }
    }
}

TEST(RecordingSummary, IgnoresSequenceHeadersThatCannotBeRealOrLieOutsideThePayload) {
    // A width of zero and the rate code 9, just past the defined codes 1 to 8, each rule a header
    // out.
    Bytes zeroSize = SequenceHeader({0, 576, 3, 20000, false, false});
    Bytes badRate = SequenceHeader({720, 576, 9, 20000, false, false});
    Summary s;
    s.Feed(BuildPes(Spec().Id(0xE0).Pts(100), Concat({zeroSize, badRate})));
    // Junk after the declared end is not payload.
    Bytes junk = BuildPes(Spec().Id(0xE0).Pts(200), PAYLOAD);
    // The same bytes come twice: after a packet's declared end, where they must be ignored, and
    // then as payload, where they must be found. The second feed also shows that refused headers
    // do not end the search in that stream.
    const Bytes good = SequenceHeader({720, 576, 3, 20000, false, false});
    junk.insert(junk.end(), good.begin(), good.end());
    s.Feed(junk);
    EXPECT_FALSE(s.Stream(0xE0).video.bFound);
    s.Feed(BuildPes(Spec().Id(0xE0).Pts(300), good));
    EXPECT_TRUE(s.Stream(0xE0).video.bFound);
    EXPECT_EQ(s.Stream(0xE0).video.nWidth, 720);
}

// nVersion is ten times the MPEG version, so 10 is MPEG-1 and 20 is MPEG-2.
struct AudioCase {
    const char* pszName;
    Bytes payload;
    int nVersion;
    int nLayer;
    int nSampleRate;
    int nBitRate;
    int nChannels;
};

TEST(RecordingSummary, ReadsTheAudioFrameHeaderThatTheNextOneConfirms) {
    // 0xFF 0xFB ... looks like a header but its successor is not where its length says.
    const Bytes falseSync = {0x12, 0xFF, 0xFD, 0x94, 0x00, 0x33};
    // The false sync reads as a 480-byte layer II frame at offset 1, but at offset 481 there are
    // only zeros from inside a real frame, so the search moves on to offset 6. The last case has
    // no second frame at all: a header at the very start of the payload is accepted without one.
    const AudioCase CASES[] = {
        {"mpeg1_layer2", Mp2Frames(2), 10, 2, 48000, 192000, 1},
        {"mpeg1_layer3_stereo",
         Concat({AudioFrame(3, 1, 9, 0, false, 417), AudioFrame(3, 1, 9, 0, false, 417)}), 10, 3,
         44100, 128000, 2},
        {"mpeg2_layer3",
         Concat({AudioFrame(2, 1, 8, 1, true, 192), AudioFrame(2, 1, 8, 1, true, 192)}), 20, 3,
         24000, 64000, 1},
        {"mpeg1_layer1",
         Concat({AudioFrame(3, 3, 12, 1, false, 384), AudioFrame(3, 3, 12, 1, false, 384)}), 10, 1,
         48000, 384000, 2},
        {"after_a_false_sync", Concat({falseSync, Mp2Frames(2)}), 10, 2, 48000, 192000, 1},
        {"one_frame_opening_the_payload", Mp2Frames(1), 10, 2, 48000, 192000, 1},
    };
    for (const AudioCase& c : CASES) {
        SCOPED_TRACE(c.pszName);
        Summary s;
        // The PES header takes 14 bytes, so the cut falls 6 bytes into the payload and confirming
        // a frame means looking across both parts. In the false sync case the second part begins
        // exactly at the first real frame.
        s.Feed(BuildPes(Spec().Id(0xC0).Pts(1000), c.payload), 20);
        const AudioFormat& f = s.Stream(0xC0).audio;
        ASSERT_TRUE(f.bFound);
        EXPECT_EQ(f.nVersion, c.nVersion);
        EXPECT_EQ(f.nLayer, c.nLayer);
        EXPECT_EQ(f.nSampleRate, c.nSampleRate);
        EXPECT_EQ(f.nBitRate, c.nBitRate);
        EXPECT_EQ(f.nChannels, c.nChannels);
    }
    // A lone candidate inside the payload, with nothing behind it to confirm it, is not taken.
    Summary s;
    s.Feed(BuildPes(Spec().Id(0xC0).Pts(1000),
                    Concat({{1, 2, 3}, AudioFrame(3, 2, 10, 1, true, 40)})));
    EXPECT_FALSE(s.Stream(0xC0).audio.bFound);
}

// Pictures in decode order I P B B P B B: presentation times go back and forth.
TEST(RecordingSummary, VideoDurationRunsFromTheEarliestToTheLatestPictureAndOneFrame) {
    const int64_t llBase = 45000;
    // The numbers are places in display order, listed in decode order. The first packet is shown
    // second and the last one is shown seventh, so neither end of the time line is the first or
    // last packet fed.
    const int ORDER[] = {1, 0, 4, 2, 3, 7, 5, 6};
    Summary s;
    bool bFirst = true;
    for (int n : ORDER) {
        const Bytes payload = bFirst ? SequenceHeader({720, 576, 3, 20000, true, false}) : PAYLOAD;
        s.Feed(BuildPes(
            Spec().Id(0xE0).Pts(llBase + n * FRAME_25).Dts(llBase - FRAME_25 + n * FRAME_25),
            payload));
        bFirst = false;
    }
    const SummaryStream& v = s.Stream(0xE0);
    // First and last PTS follow the order of arrival, places 1 and 6. The duration uses the
    // extremes, 0 and 7, plus one frame: 8 frames.
    EXPECT_EQ(v.llFirstPts, llBase + FRAME_25);
    EXPECT_EQ(v.llLastPts, llBase + 6 * FRAME_25);
    EXPECT_EQ(SummaryStreamDuration(&v), 8 * FRAME_25);
    EXPECT_EQ(v.llJumps, 0);
    const SummaryTimes t = RecordingSummaryTimes(s.p.get());
    // The start is the earliest picture, not the first to arrive. Without an audio stream there is
    // no offset to report.
    EXPECT_EQ(t.llStart, llBase);
    EXPECT_EQ(t.llDuration, 8 * FRAME_25);
    EXPECT_FALSE(t.bAudioVideoOffset);
}

// Large packets: their PTS lie seconds apart, but so much plays between them.
TEST(RecordingSummary, AJumpIsMeasuredAgainstWhatThePacketsBeforeCarry) {
    Summary s;
    int64_t llAudio = 1000;
    // The later packets open with 100 bytes that are no frame, as the tail of a frame cut by the
    // packet boundary would be, so the frames have to be found and counted from inside the
    // payload.
    const Bytes tailAndFrames = Concat({Bytes(100, 0), Mp2Frames(60)});
    for (int n = 0; n < 4; ++n) {
        s.Feed(BuildPes(Spec().Id(0xC0).Pts(llAudio), n == 0 ? Mp2Frames(60) : tailAndFrames));
        llAudio += 60 * MP2_FRAME;  // 1.3 s
    }
    // 40 pictures a packet, every other packet without a PTS.
    Bytes pictures = SequenceHeader({720, 576, 3, 20000, true, false});
    // A picture here is its start code, 00 00 01 00, and four bytes; such codes are what tells how
    // much playing time a video packet carries.
    for (int n = 0; n < 40; ++n) {
        pictures.insert(pictures.end(), {0, 0, 1, 0, 0x12, 0x34, 0x56, 0x78});
    }
    for (int n = 0; n < 6; ++n) {
        // The PTS values stand 80 pictures apart, 288000 ticks or 3.2 s. That is no jump only if
        // the 40 pictures of the packet without a PTS are added to those of the packet before it.
        s.Feed(BuildPes(Spec().Id(0xE0).Pts(n % 2 == 0 ? n * 40 * FRAME_25 : NO_TS), pictures));
    }
    EXPECT_EQ(s.Stream(0xC0).llJumps, 0);
    EXPECT_EQ(s.Stream(0xE0).llJumps, 0);
    // The last packet adds one frame and not its 60: the duration runs to the last PTS plus a
    // single frame. The same holds for the video, whose last PTS is at picture 160.
    EXPECT_EQ(SummaryStreamDuration(&s.Stream(0xC0)), 3 * 60 * MP2_FRAME + MP2_FRAME);
    EXPECT_EQ(SummaryStreamDuration(&s.Stream(0xE0)), 4 * 40 * FRAME_25 + FRAME_25);
    EXPECT_EQ(SummaryStreamFrameTicks(&s.Stream(0xC0)), MP2_FRAME);
    // Two seconds of pictures more than the packets carried is a jump.
    s.Feed(BuildPes(Spec().Id(0xE0).Pts(6 * 40 * FRAME_25 + 2 * PTS_CLOCK), pictures));
    EXPECT_EQ(s.Stream(0xE0).llJumps, 1);
}

TEST(RecordingSummary, CrossesTheWrapOnOneTimeLineForEveryStream) {
    // Picture 50 falls exactly on PTS 0, and picture 99, the last, on 49 frames after the wrap.
    const int64_t llStart = PTS_WRAP - 50 * FRAME_25;
    Summary s;
    s.Feed(
        BuildPes(Spec().Id(0xE0).Pts(llStart), SequenceHeader({720, 576, 3, 20000, true, false})));
    for (int n = 1; n < 100; ++n) {
        s.Feed(BuildPes(Spec().Id(0xE0).Pts((llStart + n * FRAME_25) % PTS_WRAP), PAYLOAD));
        if (n == 60) {
            // Audio joins after the wrap: 60 frames after the video began, not 26 hours before.
            s.Feed(
                BuildPes(Spec().Id(0xC0).Pts((llStart + 60 * FRAME_25) % PTS_WRAP), Mp2Frames(1)));
        }
    }
    const SummaryStream& v = s.Stream(0xE0);
    EXPECT_EQ(v.llWraps, 1);
    EXPECT_EQ(v.llJumps, 0);
    // The audio's first PTS already lies past the wrap, so the stream crosses none itself; it is
    // placed on the time line that the video has unrolled.
    EXPECT_EQ(s.Stream(0xC0).llWraps, 0);
    // The first and last PTS stay as they stood in the stream, so the last is smaller than the
    // first; the difference of these two fields is not the duration.
    EXPECT_EQ(v.llFirstPts, llStart);
    EXPECT_EQ(v.llLastPts, 49 * FRAME_25);
    EXPECT_EQ(SummaryStreamDuration(&v), 100 * FRAME_25);
    const SummaryTimes t = RecordingSummaryTimes(s.p.get());
    EXPECT_EQ(t.llDuration, 100 * FRAME_25);
    EXPECT_TRUE(t.bAudioVideoOffset);
    // The offset is audio start less video start, so it is positive when the audio begins later.
    EXPECT_EQ(t.llAudioVideoOffset, 60 * FRAME_25);
    ASSERT_EQ(s->nEvents, 1);
    EXPECT_EQ(s->aEvents[0].nKind, TS_EVENT_WRAP);
    EXPECT_EQ(s->aEvents[0].llFromPts, PTS_WRAP - FRAME_25);
    EXPECT_EQ(s->aEvents[0].llToPts, 0);
}

TEST(RecordingSummary, ReorderedPicturesAroundTheWrapCountOneWrap) {
    // Decode order I P B B with the I and P past the wrap and the Bs before it.
    const int64_t PTS[] = {PTS_WRAP - 3 * FRAME_25,
                           0,
                           PTS_WRAP - 2 * FRAME_25,
                           PTS_WRAP - FRAME_25,
                           3 * FRAME_25,
                           FRAME_25,
                           2 * FRAME_25};
    Summary s;
    s.Feed(BuildPes(Spec().Id(0xE0).Pts(PTS_WRAP - 4 * FRAME_25),
                    SequenceHeader({720, 576, 3, 20000, true, false})));
    for (int64_t llPts : PTS) {
        s.Feed(BuildPes(Spec().Id(0xE0).Pts(llPts), PAYLOAD));
    }
    // The raw values cross the wrap three times: forward to 0, back for two pictures, then forward
    // again. Going back must undo the crossing instead of counting as a jump or a second wrap. The
    // pictures take places 0 to 7, hence 8 frames.
    EXPECT_EQ(s.Stream(0xE0).llWraps, 1);
    EXPECT_EQ(SummaryStreamDuration(&s.Stream(0xE0)), 8 * FRAME_25);
}

TEST(RecordingSummary, JumpsSplitTheTimeLineAndKeepTheirPositions) {
    Summary s;
    const int64_t llHour = 3600 * PTS_CLOCK;
    int64_t llPosition = 0;
    // Gives packet n the position n * 1000, so an event's position names the packet that caused
    // it: 50 packets precede the first jump and 75 the second.
    auto feed = [&](int64_t llPts, const Bytes& payload) {
        s.FeedAt(BuildPes(Spec().Id(0xE0).Pts(llPts), payload), llPosition);
        llPosition += 1000;
    };
    feed(0, SequenceHeader({720, 576, 3, 20000, true, false}));
    for (int n = 1; n < 50; ++n) {
        feed(n * FRAME_25, PAYLOAD);  // 2 s
    }
    feed(llHour, PAYLOAD);  // at position 50000
    for (int n = 1; n < 25; ++n) {
        feed(llHour + n * FRAME_25, PAYLOAD);  // 1 s
    }
    // Measured from where the last packet leads the stream to expect the next one.
    const int64_t llOverASecond = llHour + 25 * FRAME_25 + PTS_CLOCK + 1;
    feed(llOverASecond, PAYLOAD);
    feed(llOverASecond + FRAME_25 + PTS_CLOCK, PAYLOAD);  // exactly one second: no jump
    const SummaryStream& v = s.Stream(0xE0);
    EXPECT_EQ(v.llJumps, 2);
    // Each stretch between jumps runs from its first picture to its last plus one frame: 50
    // frames, 25 frames, and then a step of one frame and one second plus the closing frame. The
    // gaps at the jumps are left out.
    EXPECT_EQ(SummaryStreamDuration(&v), 50 * FRAME_25 + 25 * FRAME_25 + 2 * FRAME_25 + PTS_CLOCK);
    ASSERT_EQ(s->nEvents, 2);
    EXPECT_EQ(s->aEvents[0].nKind, TS_EVENT_JUMP);
    EXPECT_EQ(s->aEvents[0].llPosition, 50000);
    EXPECT_EQ(s->aEvents[0].llFromPts, 49 * FRAME_25);
    EXPECT_EQ(s->aEvents[0].llToPts, llHour);
    EXPECT_EQ(s->aEvents[1].llPosition, 75000);
    // With jumps, the recording lasts as long as its longest stream plays.
    EXPECT_EQ(RecordingSummaryTimes(s.p.get()).llDuration, SummaryStreamDuration(&v));
}

TEST(RecordingSummary, KeepsTheFirstEventsAndCountsTheRest) {
    Summary s;
    // The packets hold one frame and stand two seconds apart, so each one after the first is a
    // jump: SUMMARY_EVENTS_KEPT + 8 of them. Event i comes from packet i + 1, which is why the
    // last one kept has position SUMMARY_EVENTS_KEPT.
    for (int n = 0; n < SUMMARY_EVENTS_KEPT + 9; ++n) {
        s.FeedAt(BuildPes(Spec().Id(0xC0).Pts(n * 2 * PTS_CLOCK), Mp2Frames(1)), n);
    }
    EXPECT_EQ(s.Stream(0xC0).llJumps, SUMMARY_EVENTS_KEPT + 8);
    EXPECT_EQ(s->nEvents, SUMMARY_EVENTS_KEPT);
    EXPECT_EQ(s->llEventsLeftOut, 8);
    EXPECT_EQ(s->aEvents[SUMMARY_EVENTS_KEPT - 1].llPosition, SUMMARY_EVENTS_KEPT);
}

// A recording laid out as the video stream's blocks, then the audio stream's, each stream
// padded with zeros to whole blocks.
struct LaidOut {
    Bytes recording;
    std::vector<int64_t> positions;  // of each packet's start code
};

LaidOut LayOut(const std::vector<Bytes>& video, const std::vector<Bytes>& audio, size_t nTail) {
    LaidOut out;
    RecordingBuilder builder;
    // The positions hold only while the builder places the blocks one after another from
    // DATA_FIRST_BYTE, in the order of the calls below.
    int64_t llBase = DATA_FIRST_BYTE;
    for (const auto* pList : {&video, &audio}) {
        Bytes stream;
        for (const Bytes& p : *pList) {
            // Taken before the packet is appended, when the stream's length is the offset of the
            // packet's first byte.
            out.positions.push_back(llBase + static_cast<int64_t>(stream.size()));
            stream.insert(stream.end(), p.begin(), p.end());
        }
        // Rounds up to whole blocks: one byte over a block takes two, an exact multiple stays as
        // it is, and an empty stream gives no block.
        stream.resize((stream.size() + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE, 0);
        for (size_t n = 0; n < stream.size(); n += BLOCK_SIZE) {
            builder.Block(Bytes(stream.begin() + static_cast<long>(n),
                                stream.begin() + static_cast<long>(n) + BLOCK_SIZE),
                          pList == &video);
        }
        // The padding is already in the size, so the audio positions start at the first audio
        // block and not right behind the last video packet.
        llBase += static_cast<int64_t>(stream.size());
    }
    out.recording = builder.Tail(Bytes(nTail, 0x5A)).Bytes();
    return out;
}

TEST(RecordingSummary, TheRunGivesBlocksPositionsCutsAndTheLastPackets) {
    std::vector<Bytes> video;
    video.push_back(
        BuildPes(Spec().Id(0xE0).Pts(0), SequenceHeader({720, 576, 3, 20000, true, false})));
    for (int n = 1; n < 6; ++n) {
        video.push_back(
            BuildPes(Spec().Id(0xE0).Pts(n * FRAME_25), Bytes(5000, 0x33)));  // over blocks
    }
    // This is packet 6 of the video list, which the check of the event's position below relies on.
    // Adding a packet before it means changing that index.
    video.push_back(
        BuildPes(Spec().Id(0xE0).Pts(10 * PTS_CLOCK), Bytes(100, 0x33)));  // a jump, in one block
    // The last video packet has no start code behind it to end it, only padding, and must still be
    // counted when the run finishes.
    video.push_back(BuildPes(Spec().Id(0xE0).Pts(10 * PTS_CLOCK + FRAME_25), Bytes(20000, 0x33)));
    std::vector<Bytes> audio;
    for (int n = 0; n < 8; ++n) {
        audio.push_back(BuildPes(Spec().Id(0xC0).Pts(500 + n * 3 * MP2_FRAME), Mp2Frames(3)));
    }
    // Entry 8 of the audio list, five seconds later than the 24 frames before it lead to expect.
    // Its position is found at video.size() + 8, as the video packets come first in the list.
    audio.push_back(
        BuildPes(Spec().Id(0xC0).Pts(500 + 8 * 3 * MP2_FRAME + 5 * PTS_CLOCK), Mp2Frames(3)));
    const LaidOut laid = LayOut(video, audio, 1234);

    MemoryIo io;
    io.data = laid.recording;
    Summary s;
    ASSERT_EQ(RecordingSummaryRun(s.p.get(), MemoryIo::FD, &io), SUMMARY_RUN_OK);
    EXPECT_EQ(s->llSize, static_cast<int64_t>(laid.recording.size()));
    EXPECT_EQ(s->llVideoBlocks, 6);  // 46 KiB of video
    EXPECT_EQ(s->llAudioBlocks, 2);  // 9 packets of 1742 bytes
    EXPECT_EQ(s->llTrailingBytes, 1234);
    EXPECT_EQ(s->nStreams, 2);
    EXPECT_EQ(RecordingSummaryStream(s.p.get(), 0)->byStreamId, 0xE0);
    // The last packet of each kind counts too.
    EXPECT_EQ(s.Stream(0xE0).llPackets, 8);
    EXPECT_EQ(s.Stream(0xE0).llLastPts, 10 * PTS_CLOCK + FRAME_25);
    EXPECT_EQ(s.Stream(0xC0).llPackets, 9);
    ASSERT_EQ(s->nEvents, 2);
    EXPECT_EQ(s->aEvents[0].byStreamId, 0xE0);
    EXPECT_EQ(s->aEvents[0].llPosition, laid.positions[6]);
    EXPECT_EQ(s->aEvents[1].byStreamId, 0xC0);
    EXPECT_EQ(s->aEvents[1].llPosition, laid.positions[video.size() + 8]);
    EXPECT_EQ(s->llVideoCut, 0);
    EXPECT_EQ(s.Stream(0xC0).audio.nSampleRate, 48000);
    // Packet 7 starts 21 frames after packet 0. Each of the two stretches adds one closing frame,
    // and the second stretch is a single packet.
    EXPECT_EQ(SummaryStreamDuration(&s.Stream(0xC0)), 7 * 3 * MP2_FRAME + 2 * MP2_FRAME);
}

TEST(RecordingSummary, TheRunCountsCutsAndStopsWhenAsked) {
    // An audio packet longer than the audio carry is cut; its PTS still counts.
    std::vector<Bytes> audio = {
        BuildPes(Spec().Id(0xC0).Pts(900).Unbounded(), Bytes(AUDIO_CARRY_SIZE + 100, 0x44)),
        BuildPes(Spec().Id(0xC0).Pts(900 + MP2_FRAME), Mp2Frames(1))};
    const LaidOut laid = LayOut({}, audio, 0);
    MemoryIo io;
    io.data = laid.recording;
    Summary s;
    ASSERT_EQ(RecordingSummaryRun(s.p.get(), MemoryIo::FD, &io), SUMMARY_RUN_OK);
    EXPECT_EQ(s->llAudioCut, 1);
    // A cut packet counts as a packet as well as a cut, and its PTS opens the stream.
    EXPECT_EQ(s.Stream(0xC0).llPackets, 2);
    EXPECT_EQ(s.Stream(0xC0).llFirstPts, 900);

    int nAsked = 0;
    // Returning true lets the run go on. The callback agrees twice and refuses on the third call,
    // so two blocks are counted.
    const auto stopAtThird = [](void* pContext) { return ++*static_cast<int*>(pContext) < 3; };
    ASSERT_EQ(RecordingSummaryRun(s.p.get(), MemoryIo::FD, &io, stopAtThird, &nAsked),
              SUMMARY_RUN_STOPPED);
    // The same summary has been through a full run before this one, so a count of 2 also shows
    // that a run starts its counters afresh.
    EXPECT_EQ(s->llAudioBlocks, 2);
}

TEST(RecordingSummary, ARecordingThatReadsShortOfItsLengthSaysSo) {
    class ShortReads : public MemoryIo {
        // Nothing arrives from block 2 on, whatever a read asks for.
        int ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) override {
            // Blocks 0 and 1 can be read and nothing after them, while io.data keeps its full
            // length, so the recording promises more than the reads deliver.
            const int64_t llEnd = DATA_FIRST_BYTE + 2 * BLOCK_SIZE;
            if (llOffset >= llEnd) {
                return -1;
            }
            // A read that starts before the limit is shortened and not refused, so the failure
            // shows up at the following read.
            const int64_t llWanted = std::min<int64_t>(nSize, llEnd - llOffset);
            return MemoryIo::ReadAt(fd, llOffset, pBuf, static_cast<int>(llWanted));
        }
    };
    ShortReads io;
    io.data = LayOut({BuildPes(Spec().Id(0xE0).Pts(0), Bytes(30000, 0x33))}, {}, 0).recording;
    Summary s;
    EXPECT_EQ(RecordingSummaryRun(s.p.get(), MemoryIo::FD, &io), SUMMARY_RUN_READ_FAILED);
}

// A recording of one video and one audio stream with a jump.
Summary TwoStreams() {
    Summary s;
    // These totals are set by hand because FeedAt hands over packets alone; it is a run that
    // counts blocks, trailing bytes and cuts.
    s->llSize = 1000000;
    s->llVideoBlocks = 50;
    s->llAudioBlocks = 10;
    s->llTrailingBytes = 7;
    s->llVideoCut = 1;
    // The audio goes in first, though its position is the highest, and this makes it stream 0. Its
    // PTS lies 900 ticks before the video's.
    s.FeedAt(BuildPes(Spec().Id(0xC0).Pts(44100), Mp2Frames(2)), 600000);
    s.FeedAt(
        BuildPes(Spec().Id(0xE0).Pts(45000), SequenceHeader({720, 576, 3, 20000, true, false})),
        524288);
    s.FeedAt(BuildPes(Spec().Id(0xE0).Pts(45000 + FRAME_25), PAYLOAD), 530000);
    s.FeedAt(BuildPes(Spec().Id(0xE0).Pts(45000 + 20 * PTS_CLOCK), PAYLOAD), 540000);
    // Declares a length of 1, too little for a PES header. It raises the summary's packet count
    // and the broken video headers but not the video stream's own packets: 5 in all, 3 of them
    // video.
    s.FeedAt(Bytes{0, 0, 1, 0xE0, 0, 1, 0x33}, 550000);
    return s;
}

TEST(RecordingSummary, TwoStreamsWithAJumpGiveTheirFormatsAndTimeLine) {
    const Summary s = TwoStreams();
    ASSERT_EQ(s->nStreams, 2);
    EXPECT_EQ(s->llPackets, 5);
    EXPECT_EQ(s->llBadHeaders[1], 1);
    const SummaryStream& audio = *RecordingSummaryStream(s.p.get(), 0);
    const SummaryStream& video = *RecordingSummaryStream(s.p.get(), 1);
    EXPECT_EQ(audio.byStreamId, 0xC0);
    EXPECT_FALSE(SummaryStreamIsVideo(&audio));
    EXPECT_EQ(audio.audio.nBitRate, 192000);
    // Two frames of 576 bytes. The duration is still that of one frame, since a single PTS gives a
    // stretch of no length plus the closing frame.
    EXPECT_EQ(audio.llPayloadBytes, 1152);
    EXPECT_EQ(SummaryStreamDuration(&audio), MP2_FRAME);
    EXPECT_TRUE(SummaryStreamIsVideo(&video));
    EXPECT_TRUE(video.video.bMpeg2);
    EXPECT_EQ(video.video.llBitRate, 8000000);
    EXPECT_EQ(video.llPackets, 3);
    EXPECT_EQ(video.llJumps, 1);
    // Two pictures before the jump and one after it.
    EXPECT_EQ(SummaryStreamDuration(&video), 3 * FRAME_25);
    const SummaryTimes times = RecordingSummaryTimes(s.p.get());
    EXPECT_EQ(times.llStart, 44100);
    EXPECT_EQ(times.llDuration, 3 * FRAME_25);  // with a jump: the longest stream's
    // Audio start less video start, 44100 - 45000: negative when the audio leads.
    EXPECT_EQ(times.llAudioVideoOffset, -900);
    ASSERT_EQ(s->nEvents, 1);
    EXPECT_EQ(s->aEvents[0].nKind, TS_EVENT_JUMP);
    EXPECT_EQ(s->aEvents[0].llPosition, 540000);
    EXPECT_EQ(s->aEvents[0].llFromPts, 45000 + FRAME_25);
    EXPECT_EQ(s->aEvents[0].llToPts, 45000 + 20 * PTS_CLOCK);
}

}  // namespace
