// The program stream writer fed by hand: what it keeps, rejoins, splits and leaves out, the
// clean start, and the clock across wraps and jumps. Every output is read back strictly.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/output_buffer.h"
#include "engine/program_stream_writer.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/pes_builder.h"
#include "tests/support/program_stream_parse.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t WRAP = int64_t{1} << 33;
constexpr int64_t NO_TS = -1;

// Payload bytes without 00 00 01, so that the only codes are those a test puts in.
Bytes Payload(size_t n, uint8_t bySeed) {
    Bytes b(n);
    uint32_t u = bySeed * 2654435761u + 7;
    for (auto& by : b) {
        u = u * 1664525u + 1013904223u;
        by = static_cast<uint8_t>(2 + (u >> 24) % 250);
    }
    return b;
}

const Bytes SEQUENCE_HEADER = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02,
                               0x40, 0x33, 0xFF, 0xFF, 0xE3, 0x80};  // 720x576, 25 fps, vbv 112

using pes_builder::BuildPes;
using pes_builder::PesSpec;

// The packets a muxer hands over: each begins an access unit.
PesSpec Spec() {
    return PesSpec().Aligned();
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One writer over an in-memory output.
class Writer {
public:
    explicit Writer(ProgramStreamOptions options = {}) : m_memory(PROGRAM_STREAM_WRITER_MEMORY) {
        m_buf.resize(OUTPUT_BUFFER_SIZE);
        OutputBufferInit(&m_out, MemoryIo::FD, m_buf.data(), OUTPUT_BUFFER_SIZE, &m_io);
        EXPECT_TRUE(ProgramStreamWriterInit(&w, &m_out, &options, m_memory.data(),
                                            PROGRAM_STREAM_WRITER_MEMORY));
    }
    // nSplit: where the bytes pass from the head part to the tail part (-1: all in the head).
    void Feed(bool bVideo, const Bytes& b, PacketEnd nEnd = PACKET_WHOLE, int nSplit = -1) {
        const int n = static_cast<int>(b.size());
        const int nHead = nSplit < 0 || nSplit > n ? n : nSplit;
        ProgramStreamWriterPacket(&w, bVideo ? VIDEO_ID_PREFIX : AUDIO_ID_PREFIX, b.data(), nHead,
                                  b.data() + nHead, n - nHead, nEnd);
    }
    // Finishes, reads the output back and checks the counters' sum.
    const ParsedProgramStream& Finish() {
        ProgramStreamWriterFinish(&w);
        EXPECT_TRUE(OutputBufferFlush(&m_out));
        const ProgramStreamStats& s = w.stats;
        EXPECT_EQ(s.llBytesIn, s.llBytesKept + s.junk.llBytes + s.invalid.llBytes +
                                   s.beforeStart.llBytes + s.incomplete.llBytes);
        EXPECT_EQ(s.llBytesWritten, static_cast<int64_t>(m_io.data.size()));
        m_parsed = ParseProgramStream(m_io.data.data(), m_io.data.size());
        EXPECT_EQ(m_parsed.error, "");
        for (const ParsedPack& pack : m_parsed.packs) {
            EXPECT_LE(pack.nPes, 1) << "one PES packet per pack";
        }
        EXPECT_EQ(static_cast<int64_t>(m_parsed.pes.size()), s.llPesWritten);
        return m_parsed;
    }
    Bytes Payload(bool bVideo) const { return ParsedPayload(m_parsed, m_io.data.data(), bVideo); }
    // The PES packets of the output as they are, start code to end.
    Bytes PesBytes(size_t i) const {
        const ParsedPes& p = m_parsed.pes[i];
        return Bytes(m_io.data.begin() + static_cast<ptrdiff_t>(p.nOffset),
                     m_io.data.begin() + static_cast<ptrdiff_t>(p.nOffset + 6 + p.nLength));
    }
    const Bytes& Output() const { return m_io.data; }

    ProgramStreamWriter w;

private:
    MemoryIo m_io;
    Bytes m_buf;
    Bytes m_memory;
    OutputBuffer m_out;
    ParsedProgramStream m_parsed;
};

const ProgramStreamOptions KEEP_ALL = {true, 0};

TEST(ProgramStreamWriter, AnEmptyRecordingGivesAPackASystemHeaderAndTheEndCode) {
    Writer writer;
    const ParsedProgramStream& ps = writer.Finish();
    EXPECT_EQ(ps.packs.size(), 1u);
    EXPECT_TRUE(ps.pes.empty());
    EXPECT_EQ(writer.Output().size(), 14u + 18u + 4u);
}

// One delivery each, in keep-all mode: what goes out and what is counted.
TEST(ProgramStreamWriter, EachShapeOfPacketIsKeptOrCountedByItsReason) {
    const Bytes payload = Payload(3000, 1);
    const Bytes audio = BuildPes(Spec().Id(0xC0).Pts(90000), payload);
    struct Case {
        const char* pszName;
        bool bVideo;
        Bytes delivered;
        PacketEnd nEnd;
        int nPesOut;           // PES packets written
        size_t nPayloadOut;    // payload bytes written
        int64_t llJunk;        // bytes
        int64_t llInvalid;     // packets
        int64_t llIncomplete;  // packets
    };
    const Case cases[] = {
        {"whole", false, audio, PACKET_WHOLE, 1, 3000, 0, 0, 0},
        {"junk after its end", false, Cat(audio, Payload(77, 2)), PACKET_WHOLE, 1, 3000, 77, 0, 0},
        {"last, whole", false, audio, PACKET_LAST, 1, 3000, 0, 0, 0},
        {"last, short", false, Bytes(audio.begin(), audio.end() - 1), PACKET_LAST, 0, 0, 0, 0, 1},
        {"cut short", false, Bytes(audio.begin(), audio.end() - 9), PACKET_CUT, 0, 0, 0, 0, 1},
        {"video, short", true, BuildPes(Spec().Pts(0).LengthDelta(5), payload), PACKET_WHOLE, 0, 0,
         0, 0, 1},
        {"unbounded video", true, BuildPes(Spec().Pts(0).Unbounded(), payload), PACKET_WHOLE, 1,
         3000, 0, 0, 0},
        {"unbounded video, cut", true, BuildPes(Spec().Pts(0).Unbounded(), payload), PACKET_CUT, 1,
         3000, 0, 0, 0},
        {"unbounded video, last", true, BuildPes(Spec().Pts(0).Unbounded(), payload), PACKET_LAST,
         0, 0, 0, 0, 1},
        {"unbounded audio", false, BuildPes(Spec().Id(0xC0).Unbounded(), payload), PACKET_WHOLE, 0,
         0, 0, 1, 0},
        {"MPEG-1 header", false, BuildPes(Spec().Id(0xC3).Pts(5).Mpeg1().Stuffing(1), payload),
         PACKET_WHOLE, 1, 3000, 0, 0, 0},
        {"system stream id", true, BuildPes(Spec().Id(0xF2), payload), PACKET_WHOLE, 0, 0, 0, 1, 0},
        {"bad marker byte", false,
         [&] {
             Bytes b = audio;
             b[6] = 0x44;
             return b;
         }(),
         PACKET_WHOLE, 0, 0, 0, 1, 0},
        {"forbidden PTS_DTS_flags", false,
         [&] {
             Bytes b = audio;
             b[7] = 0x40;
             return b;
         }(),
         PACKET_WHOLE, 0, 0, 0, 1, 0},
        {"PTS marker missing", false,
         [&] {
             Bytes b = audio;
             b[13] = 0;
             return b;
         }(),
         PACKET_WHOLE, 0, 0, 0, 1, 0},
        {"header longer than the packet", false,
         [&] {
             Bytes b = BuildPes(Spec().Id(0xC0), Payload(100, 1));
             b[8] = 120;
             return b;
         }(),
         PACKET_WHOLE, 0, 0, 0, 1, 0},
        {"a start code alone", false, Bytes{0, 0, 1, 0xC0}, PACKET_WHOLE, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Writer writer(KEEP_ALL);
        writer.Feed(c.bVideo, c.delivered, c.nEnd, 5);  // the header straddles the parts
        const ParsedProgramStream& ps = writer.Finish();
        EXPECT_EQ(ps.pes.size(), static_cast<size_t>(c.nPesOut));
        EXPECT_EQ(writer.Payload(c.bVideo).size(), c.nPayloadOut);
        if (c.nPayloadOut > 0) {
            EXPECT_EQ(writer.Payload(c.bVideo), payload);
            EXPECT_TRUE(ps.pes[0].bPts);
        }
        EXPECT_EQ(writer.w.stats.junk.llBytes, c.llJunk);
        EXPECT_EQ(writer.w.stats.invalid.llPackets, c.llInvalid);
        EXPECT_EQ(writer.w.stats.incomplete.llPackets, c.llIncomplete);
    }
}

TEST(ProgramStreamWriter, AWholePacketGoesOutByteForByte) {
    const Bytes video =
        BuildPes(Spec().Pts(183000).Dts(179400), Cat(SEQUENCE_HEADER, Payload(9000, 3)));
    for (int nSplit : {0, 3, 4, 11, 19, 20, 9000, -1}) {
        Writer writer;
        writer.Feed(true, video, PACKET_WHOLE, nSplit);
        writer.Finish();
        ASSERT_EQ(writer.w.stats.llPesWritten, 1) << nSplit;
        EXPECT_EQ(writer.PesBytes(0), video) << nSplit;
    }
}

// 00 00 01 C0 inside an audio frame ends the packet early; the next part completes it.
TEST(ProgramStreamWriter, AudioSplitByAStartCodeInItsPayloadIsRejoined) {
    Bytes payload = Payload(4000, 4);
    payload[1500] = 0x00;
    payload[1501] = 0x00;
    payload[1502] = 0x01;
    payload[1503] = 0xC0;
    const Bytes audio = BuildPes(Spec().Id(0xC0).Pts(1000), payload);
    const size_t nFalse = audio.size() - 4000 + 1500;
    Writer writer(KEEP_ALL);
    writer.Feed(false, Bytes(audio.begin(), audio.begin() + static_cast<ptrdiff_t>(nFalse)));
    writer.Feed(
        false,
        Cat(Bytes(audio.begin() + static_cast<ptrdiff_t>(nFalse), audio.end()), Payload(10, 5)),
        PACKET_WHOLE, 7);
    writer.Finish();
    ASSERT_EQ(writer.w.stats.llPesWritten, 1);
    EXPECT_EQ(writer.PesBytes(0), audio);
    EXPECT_EQ(writer.w.stats.llPacketsJoined, 1);
    EXPECT_EQ(writer.w.stats.junk.llBytes, 10);
}

// Large and unbounded packets become bounded ones: the first keeps the header, the rest carry
// the bare header, and the payload is the same bytes in the same order.
TEST(ProgramStreamWriter, LargeAndUnboundedPacketsAreSplit) {
    struct Case {
        const char* pszName;
        int nMaxPesSize;
        bool bUnbounded;
        size_t nPayload;
    };
    const Case cases[] = {
        {"unbounded, 300 KB", 0, true, 300000},
        {"unbounded, one byte over a piece", 0, true, PS_PES_MAX_SIZE - 19 + 1},
        {"declared, over a 2 KiB limit", 2048, false, 40000},
        {"unbounded, 2 KiB limit", 2048, true, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Writer writer({true, c.nMaxPesSize});
        const Bytes payload = Payload(c.nPayload, 6);
        const Bytes video = BuildPes(Spec().Pts(7200).Dts(3600).Unbounded(c.bUnbounded), payload);
        writer.Feed(true, video, PACKET_WHOLE, 100);
        const ParsedProgramStream& ps = writer.Finish();
        const size_t nMax = c.nMaxPesSize > 0 ? static_cast<size_t>(c.nMaxPesSize)
                                              : static_cast<size_t>(PS_PES_MAX_SIZE);
        ASSERT_GE(ps.pes.size(), 2u);
        EXPECT_EQ(writer.w.stats.llPacketsSplit, 1);
        EXPECT_EQ(writer.Payload(true), payload);
        for (size_t i = 0; i < ps.pes.size(); ++i) {
            EXPECT_LE(6u + static_cast<size_t>(ps.pes[i].nLength), nMax);
            EXPECT_EQ(ps.pes[i].bPts, i == 0);
            EXPECT_EQ(ps.pes[i].bDts, i == 0);
            EXPECT_EQ(ps.pes[i].byFlags6 & 0x04, i == 0 ? 0x04 : 0x00) << "data alignment";
        }
        EXPECT_EQ(ps.pes[0].llPts, 7200);
        EXPECT_EQ(ps.pes[0].llDts, 3600);
    }
}

TEST(ProgramStreamWriter, MpegOneHeadersGetTheMpegTwoFormWithTheSameTimestamps) {
    const Bytes payload = Payload(500, 7);
    Writer writer(KEEP_ALL);
    writer.Feed(true, BuildPes(Spec().Pts(WRAP - 3).Dts(WRAP - 3603).Mpeg1().Stuffing(1), payload));
    writer.Feed(false, BuildPes(Spec().Id(0xC0).Mpeg1().Stuffing(1), payload));
    const ParsedProgramStream& ps = writer.Finish();
    ASSERT_EQ(ps.pes.size(), 2u);
    EXPECT_EQ(ps.pes[0].llPts, WRAP - 3);
    EXPECT_EQ(ps.pes[0].llDts, WRAP - 3603);
    EXPECT_FALSE(ps.pes[1].bPts);
    EXPECT_EQ(writer.Payload(true), payload);
    EXPECT_EQ(writer.Payload(false), payload);
    EXPECT_EQ(writer.w.stats.llHeadersRewritten, 2);
}

// Audio first, video without a sequence header, then the sequence header: the stream opens
// with the packet that holds it, and only the audio from its picture on follows.
TEST(ProgramStreamWriter, TheStreamBeginsAtTheFirstSequenceHeader) {
    const int64_t llPicture = 90000 * 10;
    Writer writer;
    writer.Feed(false, BuildPes(Spec().Id(0xC0).Pts(llPicture - 2160), Payload(600, 1)));
    writer.Feed(false, BuildPes(Spec().Id(0xC0), Payload(600, 2)));  // no PTS: before, too
    writer.Feed(true, BuildPes(Spec().Pts(llPicture - 3600), Payload(5000, 3)));
    const Bytes video = BuildPes(Spec().Pts(llPicture).Dts(llPicture - 3600),
                                 Cat(SEQUENCE_HEADER, Payload(8000, 5)));
    writer.Feed(true, video);
    writer.Feed(false, BuildPes(Spec().Id(0xC1).Pts(llPicture - 1000), Payload(600, 6)));
    writer.Feed(false, BuildPes(Spec().Id(0xC0).Pts(llPicture), Payload(600, 4)));
    writer.Feed(false, BuildPes(Spec().Id(0xC0).Pts(llPicture + 2160), Payload(600, 7)));
    writer.Feed(false, BuildPes(Spec().Id(0xC0).Pts(llPicture - 9000), Payload(600, 8)));
    const ParsedProgramStream& ps = writer.Finish();
    ASSERT_EQ(ps.pes.size(), 4u);
    EXPECT_EQ(writer.PesBytes(0), video);
    EXPECT_EQ(ps.pes[1].llPts, llPicture);
    EXPECT_EQ(ps.pes[2].llPts, llPicture + 2160);
    EXPECT_EQ(ps.pes[3].llPts, llPicture - 9000) << "once audio has begun, all of it";
    EXPECT_EQ(writer.w.stats.beforeStart.llPackets, 4);
    ASSERT_EQ(ps.systemStreamIds.size(), 2u);
    EXPECT_EQ(ps.systemStreamIds[0], 0xE0);
    EXPECT_EQ(ps.systemStreamIds[1], 0xC0);
    EXPECT_EQ(ps.systemBounds[0], (112 * 2048 + PS_PES_MAX_SIZE + 1023) / 1024 * 1024);
    // The first pack's clock: the first decode time less the start delay.
    EXPECT_EQ(ps.packs[0].llScr, (llPicture - 3600 - PS_START_DELAY) * 300);

    Writer keepAll(KEEP_ALL);
    keepAll.Feed(false, BuildPes(Spec().Id(0xC0).Pts(llPicture - 2160), Payload(600, 1)));
    keepAll.Feed(true, BuildPes(Spec().Pts(llPicture - 3600), Payload(5000, 3)));
    EXPECT_EQ(keepAll.Finish().pes.size(), 2u);
}

// A sequence header inside the payload: the bytes before it go; the timestamps stay when no
// picture begins before it, since they then belong to the picture after it.
TEST(ProgramStreamWriter, ASequenceHeaderInsideThePayloadTrimsThePacket) {
    const Bytes tail = Cat(SEQUENCE_HEADER, Payload(3000, 9));
    const Bytes picture = {0x00, 0x00, 0x01, 0x00, 0x12, 0x34};
    for (bool bPictureBefore : {false, true}) {
        SCOPED_TRACE(bPictureBefore ? "a picture before it" : "slice data before it");
        Bytes lead = Payload(700, 8);
        if (bPictureBefore) {
            lead = Cat(picture, lead);
        }
        Writer writer;
        writer.Feed(true, BuildPes(Spec().Pts(40000).Dts(36400), Cat(lead, tail)), PACKET_WHOLE,
                    710);
        const ParsedProgramStream& ps = writer.Finish();
        ASSERT_EQ(ps.pes.size(), 1u);
        EXPECT_EQ(writer.Payload(true), tail);
        EXPECT_EQ(ps.pes[0].bPts, !bPictureBefore);
        EXPECT_EQ(writer.w.stats.beforeStart.llBytes, static_cast<int64_t>(lead.size()));
        if (!bPictureBefore) {
            EXPECT_EQ(ps.pes[0].llPts, 40000);
            EXPECT_EQ(ps.pes[0].llDts, 36400);
        }
    }
}

// Far more audio than the queue holds before any video: the oldest goes, nothing breaks.
TEST(ProgramStreamWriter, TheAudioQueueBeforeTheVideoStaysBounded) {
    Writer writer;
    const int nPackets = 3 * PS_AUDIO_QUEUE_SIZE / 1000;
    for (int i = 0; i < nPackets; ++i) {
        writer.Feed(false, BuildPes(Spec().Id(0xC0).Pts(90000 + i * 2160), Payload(980, 1)));
    }
    const int64_t llFirst = 90000 + (nPackets - 5) * 2160;
    writer.Feed(true, BuildPes(Spec().Pts(llFirst), Cat(SEQUENCE_HEADER, Payload(500, 2))));
    const ParsedProgramStream& ps = writer.Finish();
    ASSERT_EQ(ps.pes.size(), 6u);
    EXPECT_EQ(ps.pes[1].llPts, llFirst);
    EXPECT_EQ(writer.w.stats.beforeStart.llPackets, nPackets - 5);
}

// The clock through a wrap of the timestamps, a jump back of an hour, a jump forward, and a
// long stretch of packets without any timestamp: the reader checks that it never goes back
// and never steps 0.7 s or more.
TEST(ProgramStreamWriter, TheClockFollowsTheTimestampsThroughWrapsAndJumps) {
    Writer writer;
    int64_t llPts = WRAP - 90000 * 3;
    auto frame = [&](bool bSeq) {
        writer.Feed(true,
                    BuildPes(Spec().Pts(llPts + 7200).Dts(llPts),
                             bSeq ? Cat(SEQUENCE_HEADER, Payload(4000, 1)) : Payload(4000, 2)));
        writer.Feed(false, BuildPes(Spec().Id(0xC0).Pts(llPts + 1800), Payload(700, 3)));
        llPts += 3600;
    };
    frame(true);
    for (int i = 0; i < 200; ++i) {
        frame(false);  // across the wrap
    }
    llPts -= 90000 * 3600;
    for (int i = 0; i < 50; ++i) {
        frame(false);
    }
    llPts += 90000 * 1000;
    for (int i = 0; i < 50; ++i) {
        frame(false);
    }
    for (int i = 0; i < 300; ++i) {
        writer.Feed(true, BuildPes(Spec(), Payload(60000, 4)));
    }
    llPts += 90000 * 2;  // a gap of two seconds: followed in steps
    for (int i = 0; i < 50; ++i) {
        frame(false);
    }
    const ParsedProgramStream& ps = writer.Finish();
    EXPECT_EQ(ps.error, "");
    // The first two audio packets lie before the first picture.
    EXPECT_EQ(ps.pes.size(), 2u * 351 + 300 - 2);
    // Across the wrap the clock stays within a second of the decode times.
    for (size_t i = 0; i < 400; ++i) {
        if (ps.pes[i].bDts) {
            const int64_t llDts = ps.pes[i].llDts + (ps.pes[i].llDts < WRAP / 2 ? WRAP : 0);
            EXPECT_NEAR(static_cast<double>(ps.packs[i].llScr / 300 - llDts),
                        -static_cast<double>(PS_START_DELAY), 90000.0)
                << i;
        }
    }
}

// Garbage of every kind in every shape must give a well-formed stream.
TEST(ProgramStreamWriter, RandomDeliveriesGiveAWellFormedStream) {
    std::mt19937 rng(99);
    for (int nRound = 0; nRound < 40; ++nRound) {
        Writer writer({nRound % 2 == 0, nRound % 3 == 0 ? 1500 : 0});
        for (int i = 0; i < 60; ++i) {
            PesSpec s = Spec();
            s.byId = static_cast<uint8_t>((rng() % 2 ? 0xE0 : 0xC0) | (rng() % 4));
            s.llPts = rng() % 3 ? static_cast<int64_t>(rng()) << 2 : NO_TS;
            s.llDts = rng() % 3 ? s.llPts - 3600 : NO_TS;
            if (rng() % 5 == 0) {
                s.Mpeg1().Stuffing(1);
            }
            s.bUnbounded = rng() % 4 == 0;
            s.nLengthDelta = static_cast<int>(rng() % 9) - 4;
            Bytes b = BuildPes(s, rng() % 3 == 0 ? Cat(SEQUENCE_HEADER, Payload(rng() % 9000, 1))
                                                 : Payload(rng() % 70000, 2));
            if (rng() % 6 == 0) {
                b[6 + rng() % 12] = static_cast<uint8_t>(rng());
            }
            if (rng() % 5 == 0) {
                b.resize(4 + rng() % b.size());
            }
            const PacketEnd nEnd = static_cast<PacketEnd>(rng() % 3);
            writer.Feed(s.byId >= 0xE0, b, nEnd, static_cast<int>(rng() % (b.size() + 1)));
        }
        writer.Finish();
    }
}

}  // namespace
