// PES packet recovery over extractor packets made by hand: splits at declared ends, joins across
// false start codes, junk, invalid headers, cuts, unbounded video, the end of the run, both header
// forms; and over a real run whose packets straddle block borders.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "engine/conversion_run.h"
#include "engine/pes_recovery.h"
#include "tests/support/engine_run.h"
#include "tests/support/memory_io.h"
#include "tests/support/pes_builder.h"
#include "tests/support/recording_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pes_builder::BuildPes;
using pes_builder::Spec;

// Filler with 00 00 01 byCode at each offset.
Bytes Payload(int n, uint32_t uSeed, std::initializer_list<int> codes = {}, uint8_t byCode = 0xC0) {
    Bytes b = FillerBytes(static_cast<size_t>(n), uSeed);
    for (int k : codes) {
        PutStartCode(b.data() + k, byCode);
    }
    return b;
}

// A header PesHeaderParse refuses: PTS_DTS_flags 01.
Bytes BadHeader(uint8_t byId, int nSize) {
    Bytes b = {0x00, 0x00, 0x01, byId, 0x00, 0x40, 0x80, 0x40, 0x00};
    const Bytes rest = FillerBytes(static_cast<size_t>(nSize) - b.size(), 99);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

struct OutPacket {
    StreamKind nKind;
    uint8_t byStreamId;
    PesHeader header;
    Bytes payload;
};

class Recovery {
public:
    Recovery() : m_memory(PES_RECOVERY_MEMORY) {
        const PesPacketSink sink{&Recovery::Put, this};
        EXPECT_TRUE(PesRecoveryInit(&m_rec, sink, m_memory.data(), PES_RECOVERY_MEMORY));
    }
    // An extractor packet: bytes[0, nHead) as the head part, the rest as the tail, each in a
    // buffer of its exact size.
    void Feed(uint8_t byPrefix, const Bytes& bytes, int nHead, PacketEnd nEnd) {
        if (nHead < 0 || nHead > static_cast<int>(bytes.size())) {
            nHead = static_cast<int>(bytes.size());
        }
        const Bytes head(bytes.begin(), bytes.begin() + nHead);
        const Bytes tail(bytes.begin() + nHead, bytes.end());
        PesRecoveryPacket(&m_rec, byPrefix, head.data(), nHead, tail.data(),
                          static_cast<int>(tail.size()), nEnd);
    }
    void Finish() { PesRecoveryFinish(&m_rec); }
    const PesRecoveryStats& Stats() const { return m_rec.stats; }
    std::vector<OutPacket> out;
    PesRecovery m_rec;

private:
    static void Put(void* pContext, const PesPacketView& v) {
        Recovery* p = static_cast<Recovery*>(pContext);
        p->out.push_back(OutPacket{v.nKind, v.byStreamId, *v.pHeader,
                                   Bytes(v.pbyPayload, v.pbyPayload + v.nPayload)});
    }
    Bytes m_memory;
};

// The packet's header and payload as they must come out, from its own bytes.
void ExpectPacket(const OutPacket& got, const Bytes& original, const std::string& where) {
    PesHeader h;
    ASSERT_EQ(PesHeaderParse(original.data(), static_cast<int>(original.size()), &h),
              PES_HEADER_VALID)
        << where;
    EXPECT_EQ(got.byStreamId, original[3]) << where;
    EXPECT_EQ(got.header.nHeaderSize, h.nHeaderSize) << where;
    EXPECT_EQ(got.header.bPts, h.bPts) << where;
    EXPECT_EQ(got.header.llPts, h.llPts) << where;
    EXPECT_EQ(got.header.bDts, h.bDts) << where;
    EXPECT_EQ(got.header.llDts, h.llDts) << where;
    EXPECT_EQ(got.header.bMpeg2, h.bMpeg2) << where;
    EXPECT_TRUE(got.payload == Bytes(original.begin() + h.nHeaderSize, original.end()))
        << where << ": payload of " << got.payload.size() << " bytes, expected "
        << original.size() - h.nHeaderSize;
}

void ExpectBalanced(const PesRecoveryStats& s, const std::string& where) {
    EXPECT_EQ(s.llBytesIn, s.llBytesOut + s.invalid.llBytes + s.junk.llBytes + s.incomplete.llBytes)
        << where;
}

// A place in a case's stream: byte nOffset of item nItem; nItem -1 is the stream's end.
struct Pos {
    int nItem;
    int nOffset;
};
constexpr Pos END = {-1, 0};

// One extractor packet: the stream's bytes [from, to), the first nHead in the head part (-1:
// all), ended as nEnd.
struct Piece {
    Pos from;
    Pos to;
    int nHead;
    PacketEnd nEnd;
};

// What a case leaves out, in bytes, and how many packets it splits and joins.
struct Counts {
    int64_t llInvalid = 0;
    int64_t llJunk = 0;
    int64_t llIncomplete = 0;
    int64_t llSplit = 0;
    int64_t llJoined = 0;
    Counts& Invalid(int64_t ll) { return llInvalid = ll, *this; }
    Counts& Junk(int64_t ll) { return llJunk = ll, *this; }
    Counts& Incomplete(int64_t ll) { return llIncomplete = ll, *this; }
    Counts& Split(int64_t ll) { return llSplit = ll, *this; }
    Counts& Joined(int64_t ll) { return llJoined = ll, *this; }
};

int64_t Size(const Bytes& b) {
    return static_cast<int64_t>(b.size());
}

struct Case {
    const char* pszName;
    uint8_t byPrefix;
    std::vector<Bytes> items;  // packets and junk, laid end to end
    std::vector<Piece> pieces;
    std::vector<int> out;  // the items that come out, in order
    Counts counts;
};

int Offset(const Case& c, Pos pos) {
    int n = 0;
    const int nItems = pos.nItem < 0 ? static_cast<int>(c.items.size()) : pos.nItem;
    for (int i = 0; i < nItems; ++i) {
        n += static_cast<int>(c.items[static_cast<size_t>(i)].size());
    }
    return n + pos.nOffset;
}

TEST(PesRecovery, CasesGiveTheSourcePackets) {
    const Bytes v0 = BuildPes(Spec().Pts(9000).Dts(6000), Payload(300, 1, {20}, 0xB3));
    const Bytes v1 = BuildPes(Spec().Id(0xE1).Pts(12000), Payload(200, 2, {0}, 0x00));
    const Bytes v2 = BuildPes(Spec().Stuffing(3), Payload(500, 3));
    const Bytes vm1 = BuildPes(Spec().Mpeg1().Stuffing(2).Std().Pts(3000).Dts(0), Payload(400, 4));
    const Bytes vFalse = BuildPes(Spec().Pts(1), Payload(900, 5, {100, 600}, 0xE0));
    const Bytes a0 = BuildPes(Spec().Id(0xC0).Pts(100), Payload(250, 6));
    const Bytes a1 = BuildPes(Spec().Id(0xC0).Mpeg1().Pts(200), Payload(180, 7));
    const Bytes aFalse = BuildPes(Spec().Id(0xC0).Pts(300), Payload(1000, 8, {200, 700}));
    const Bytes aFalse1 = BuildPes(Spec().Id(0xC3).Mpeg1().Pts(400), Payload(600, 9, {50}));
    const Bytes u0 = BuildPes(Spec().Unbounded().Pts(5), Payload(3000, 10, {0, 40, 900}, 0xB3));
    const Bytes u1 = BuildPes(Spec().Unbounded(), Payload(2000, 11, {500}, 0x00));
    const Bytes aUnbounded = BuildPes(Spec().Id(0xC0).Unbounded(), Payload(100, 12));
    const Bytes junk = FillerBytes(37, 13);
    const Bytes badV = BadHeader(0xE0, 50);
    const Bytes badA = BadHeader(0xC0, 60);
    const Bytes system = BuildPes(Spec().Id(0xF0), Payload(80, 14));
    // Where the false start codes lie in their packets.
    const int nVf0 = 14 + 100;
    const int nVf1 = 14 + 600;
    const int nAf0 = 14 + 200;
    const int nAf1 = 14 + 700;
    const int nAf10 = 11 + 50;
    const int nSeamInThirdHeader = static_cast<int>(v0.size() + vm1.size()) + 4;
    // Each row: the items laid end to end, the extractor packets cut from them (from, to, bytes in
    // the head part, end), the items that come out, and what is left out and counted.
    // clang-format off
    const std::vector<Case> cases = {
        // Start codes straddling blocks: several packets in one extractor packet.
        {"two video packets", 0xE0, {v0, v1},
         {{{0, 0}, END, -1, PACKET_WHOLE}},
         {0, 1}, Counts{}.Split(1)},
        {"three packets, the parts' seam inside the second", 0xE0, {v0, v1, v2},
         {{{0, 0}, END, 400, PACKET_WHOLE}},
         {0, 1, 2}, Counts{}.Split(2)},
        {"MPEG-1 between MPEG-2, the seam inside the third's header", 0xE0, {v0, vm1, v2},
         {{{0, 0}, END, nSeamInThirdHeader, PACKET_WHOLE}},
         {0, 1, 2}, Counts{}.Split(2)},
        {"audio, MPEG-1 after MPEG-2", 0xC0, {a0, a1},
         {{{0, 0}, END, 7, PACKET_WHOLE}},
         {0, 1}, Counts{}.Split(1)},
        // False start codes inside a declared payload.
        {"audio split at one false code", 0xC0, {aFalse},
         {{{0, 0}, {0, nAf0}, -1, PACKET_WHOLE}, {{0, nAf0}, END, -1, PACKET_WHOLE}},
         {0}, Counts{}.Joined(1)},
        {"audio split twice, in parts", 0xC0, {aFalse, a0},
         {{{0, 0}, {0, nAf0}, 5, PACKET_WHOLE}, {{0, nAf0}, {0, nAf1}, 300, PACKET_WHOLE},
          {{0, nAf1}, {1, 0}, 0, PACKET_WHOLE}, {{1, 0}, END, 100, PACKET_WHOLE}},
         {0, 1}, Counts{}.Joined(1)},
        {"video split twice, the last piece holding the next packet", 0xE0, {vFalse, v1},
         {{{0, 0}, {0, nVf0}, -1, PACKET_WHOLE}, {{0, nVf0}, {0, nVf1}, -1, PACKET_WHOLE},
          {{0, nVf1}, END, 10, PACKET_WHOLE}},
         {0, 1}, Counts{}.Split(1).Joined(1)},
        {"MPEG-1 audio split, junk after it", 0xC0, {aFalse1, junk},
         {{{0, 0}, {0, nAf10}, -1, PACKET_WHOLE}, {{0, nAf10}, END, -1, PACKET_WHOLE}},
         {0}, Counts{}.Junk(37).Joined(1)},
        // Cuts: the packet is incomplete, the next one starts clean.
        {"continuation cut", 0xC0, {aFalse, a0},
         {{{0, 0}, {0, nAf0}, -1, PACKET_WHOLE}, {{0, nAf0}, {0, nAf0 + 50}, -1, PACKET_CUT},
          {{1, 0}, END, -1, PACKET_WHOLE}},
         {1}, Counts{}.Incomplete(nAf0 + 50)},
        {"first piece cut", 0xC0, {aFalse, a1},
         {{{0, 0}, {0, nAf0}, -1, PACKET_CUT}, {{1, 0}, END, -1, PACKET_WHOLE}},
         {1}, Counts{}.Incomplete(nAf0)},
        {"cut after a whole packet", 0xE0, {v0, v1},
         {{{0, 0}, {1, 100}, -1, PACKET_CUT}},
         {0}, Counts{}.Incomplete(100).Split(1)},
        // After a declared end: junk, or the next packets.
        {"junk after the end", 0xE0, {v0, junk},
         {{{0, 0}, END, -1, PACKET_WHOLE}},
         {0}, Counts{}.Junk(37)},
        {"junk, then packets in a row", 0xC0, {a0, junk, a1, a0, a1},
         {{{0, 0}, END, 260, PACKET_WHOLE}},
         {0, 2, 3, 4}, Counts{}.Junk(37).Split(3)},
        {"a refused header after the end is junk", 0xC0, {a0, badA, a1},
         {{{0, 0}, END, -1, PACKET_WHOLE}},
         {0, 2}, Counts{}.Junk(60).Split(1)},
        // Invalid at the start.
        {"refused header", 0xE0, {badV},
         {{{0, 0}, END, -1, PACKET_WHOLE}},
         {}, Counts{}.Invalid(50)},
        {"refused header, then a straddled packet", 0xE0, {badV, v2},
         {{{0, 0}, END, 52, PACKET_WHOLE}},
         {1}, Counts{}.Invalid(50).Split(1)},
        {"system id under the video prefix", 0xE0, {system, v0},
         {{{0, 0}, {1, 0}, -1, PACKET_WHOLE}, {{1, 0}, END, -1, PACKET_WHOLE}},
         {1}, Counts{}.Invalid(Size(system))},
        {"unbounded audio", 0xC0, {aUnbounded},
         {{{0, 0}, END, -1, PACKET_WHOLE}},
         {}, Counts{}.Invalid(Size(aUnbounded))},
        {"too short for a header", 0xC0, {Bytes{0, 0, 1, 0xC0, 0}},
         {{{0, 0}, END, -1, PACKET_WHOLE}},
         {}, Counts{}.Invalid(5)},
        // Unbounded video.
        {"unbounded, ended at a straddled header", 0xE0, {u0, v1, u1},
         {{{0, 0}, END, 1500, PACKET_WHOLE}},
         {0, 1, 2}, Counts{}.Split(2)},
        {"unbounded in two parts, ended by the extractor", 0xE0, {u0, u1},
         {{{0, 0}, {1, 0}, 2999, PACKET_WHOLE}, {{1, 0}, END, 1, PACKET_LAST}},
         {0, 1}, Counts{}},
        {"unbounded cut", 0xE0, {u0, v0},
         {{{0, 0}, {0, 2000}, -1, PACKET_CUT}, {{1, 0}, END, -1, PACKET_WHOLE}},
         {1}, Counts{}.Incomplete(2000)},
        // The run's end.
        {"last packet whole", 0xC0, {a0, a1},
         {{{0, 0}, END, -1, PACKET_LAST}},
         {0, 1}, Counts{}.Split(1)},
        {"last packet short", 0xC0, {a0, a1},
         {{{0, 0}, {1, 100}, -1, PACKET_LAST}},
         {0}, Counts{}.Incomplete(100).Split(1)},
        {"held at the finish", 0xC0, {a0, aFalse},
         {{{0, 0}, {1, nAf0}, -1, PACKET_WHOLE}},
         {0}, Counts{}.Incomplete(nAf0).Split(1)},
        {"the continuation ends the run short", 0xC0, {aFalse},
         {{{0, 0}, {0, nAf0}, -1, PACKET_WHOLE}, {{0, nAf0}, {0, nAf1}, -1, PACKET_LAST}},
         {}, Counts{}.Incomplete(nAf1)},
    };
    // clang-format on
    for (const Case& c : cases) {
        Recovery rec;
        Bytes stream;
        for (const Bytes& item : c.items) {
            stream.insert(stream.end(), item.begin(), item.end());
        }
        int64_t llFed = 0;
        for (const Piece& piece : c.pieces) {
            const int nFrom = Offset(c, piece.from);
            const int nTo = Offset(c, piece.to);
            rec.Feed(c.byPrefix, Bytes(stream.begin() + nFrom, stream.begin() + nTo), piece.nHead,
                     piece.nEnd);
            llFed += nTo - nFrom;
        }
        rec.Finish();
        const PesRecoveryStats& s = rec.Stats();
        ASSERT_EQ(rec.out.size(), c.out.size()) << c.pszName;
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(rec.out[i].nKind, c.byPrefix == 0xE0 ? STREAM_VIDEO : STREAM_AUDIO);
            ExpectPacket(rec.out[i], c.items[static_cast<size_t>(c.out[i])],
                         std::string(c.pszName) + ", packet " + std::to_string(i));
        }
        EXPECT_EQ(s.llPacketsIn, static_cast<int64_t>(c.pieces.size())) << c.pszName;
        EXPECT_EQ(s.llBytesIn, llFed) << c.pszName;
        EXPECT_EQ(s.llPacketsOut, static_cast<int64_t>(c.out.size())) << c.pszName;
        EXPECT_EQ(s.invalid.llBytes, c.counts.llInvalid) << c.pszName;
        EXPECT_EQ(s.junk.llBytes, c.counts.llJunk) << c.pszName;
        EXPECT_EQ(s.incomplete.llBytes, c.counts.llIncomplete) << c.pszName;
        EXPECT_EQ(s.llSplit, c.counts.llSplit) << c.pszName;
        EXPECT_EQ(s.llJoined, c.counts.llJoined) << c.pszName;
        ExpectBalanced(s, c.pszName);
    }
}

// The kinds keep their own state: an audio packet held across a false code does not take the
// video packets that arrive in between.
TEST(PesRecovery, KindsAreHeldApart) {
    const Bytes a = BuildPes(Spec().Id(0xC0).Pts(1), Payload(500, 1, {100}));
    const Bytes v = BuildPes(Spec().Pts(2), Payload(700, 2));
    const int nFalse = 14 + 100;
    Recovery rec;
    rec.Feed(0xC0, Bytes(a.begin(), a.begin() + nFalse), -1, PACKET_WHOLE);
    rec.Feed(0xE0, v, 300, PACKET_WHOLE);
    rec.Feed(0xC0, Bytes(a.begin() + nFalse, a.end()), 10, PACKET_WHOLE);
    rec.Finish();
    ASSERT_EQ(rec.out.size(), 2u);
    EXPECT_EQ(rec.out[0].nKind, STREAM_VIDEO);
    ExpectPacket(rec.out[0], v, "video");
    EXPECT_EQ(rec.out[1].nKind, STREAM_AUDIO);
    ExpectPacket(rec.out[1], a, "audio");
    ExpectBalanced(rec.Stats(), "kinds");
}

// The largest packets: a bounded one of 65541 bytes joined from pieces, and an unbounded video
// packet as long as the extractor hands over, in two parts.
TEST(PesRecovery, LargestPacketsFitTheMemory) {
    const Bytes big = BuildPes(Spec().Id(0xC0), Payload(PES_MAX_PACKET_SIZE - 9, 3, {30000}));
    ASSERT_EQ(static_cast<int>(big.size()), PES_MAX_PACKET_SIZE);
    const Bytes huge = BuildPes(Spec().Unbounded(), Payload(PES_VIDEO_PIECE_MAX - 9 - 5, 4));
    Recovery rec;
    rec.Feed(0xC0, Bytes(big.begin(), big.begin() + 9 + 30000), 5000, PACKET_WHOLE);
    rec.Feed(0xC0, Bytes(big.begin() + 9 + 30000, big.end()), 20000, PACKET_WHOLE);
    rec.Feed(0xE0, huge, VIDEO_CARRY_SIZE - 1, PACKET_WHOLE);
    rec.Finish();
    ASSERT_EQ(rec.out.size(), 2u);
    ExpectPacket(rec.out[0], big, "bounded");
    ExpectPacket(rec.out[1], huge, "unbounded");
    EXPECT_EQ(rec.Stats().llCopied, 1);
    ExpectBalanced(rec.Stats(), "largest");
}

TEST(PesRecovery, InitRefusesTooLittleMemory) {
    Bytes memory(PES_RECOVERY_MEMORY - 1);
    PesRecovery rec;
    EXPECT_FALSE(PesRecoveryInit(&rec, PesPacketSink{}, memory.data(), PES_RECOVERY_MEMORY - 1));
    EXPECT_FALSE(PesRecoveryInit(&rec, PesPacketSink{}, nullptr, PES_RECOVERY_MEMORY));
}

// A real run: packets laid into video and audio blocks so that their start codes begin at bytes
// 8189, 8190 and 8191 of a block, through the engine's extractors into the recovery. Every packet
// comes out as it went in.
TEST(PesRecovery, RunWithStraddlingStartCodesGivesEveryPacket) {
    struct Kind {
        uint8_t byId;
        std::vector<Bytes> packets;
        Bytes stream;
    } kinds[2] = {{VIDEO_ID, {}, {}}, {AUDIO_ID, {}, {}}};
    // Each packet's size puts the next start code at 8189, 8190, 8191, then at a block's front.
    const int anStarts[] = {8189, 8190 + BLOCK_SIZE, 8191 + 3 * BLOCK_SIZE, 5 * BLOCK_SIZE,
                            5 * BLOCK_SIZE + 8189};
    for (Kind& k : kinds) {
        int nAt = 0;
        for (size_t i = 0; i <= std::size(anStarts); ++i) {
            const int nEnd = i < std::size(anStarts) ? anStarts[i] : 7 * BLOCK_SIZE;
            const int nPayload = nEnd - nAt - 14;
            // Audio payloads also hold false start codes (inside blocks, where the extractor
            // finds them).
            Bytes payload = k.byId == AUDIO_ID ? Payload(nPayload, nAt, {1000, 4000})
                                               : Payload(nPayload, nAt, {10, 3000}, 0xB3);
            k.packets.push_back(
                BuildPes(Spec().Id(k.byId).Pts(3000 * static_cast<int64_t>(i)), payload));
            k.stream.insert(k.stream.end(), k.packets.back().begin(), k.packets.back().end());
            nAt = nEnd;
        }
    }
    RecordingBuilder builder;
    for (int b = 0; b < 7; ++b) {
        for (int nKind = 0; nKind < 2; ++nKind) {
            const Bytes& s = kinds[nKind].stream;
            builder.Block(Bytes(s.begin() + b * BLOCK_SIZE, s.begin() + (b + 1) * BLOCK_SIZE),
                          nKind == 0);
        }
    }
    MemoryIo in;
    in.data = builder.Bytes();
    DiscardIo out;
    const RunMemory memory;
    ConversionRun run;
    ConversionRunInit(&run, MemoryIo::FD, DiscardIo::FD, memory.Buffers(), &in, &out);
    Recovery rec;
    run.sink = PesRecoverySink(&rec.m_rec);
    ASSERT_EQ(ConversionRunWalk(&run, RunHooks{}), RUN_WALK_END);
    ASSERT_TRUE(ConversionRunFinish(&run, true));
    rec.Finish();
    std::vector<const OutPacket*> byKind[2];
    for (const OutPacket& p : rec.out) {
        byKind[p.nKind].push_back(&p);
    }
    for (int nKind = 0; nKind < 2; ++nKind) {
        const Kind& k = kinds[nKind];
        ASSERT_EQ(byKind[nKind].size(), k.packets.size()) << "kind " << nKind;
        for (size_t i = 0; i < k.packets.size(); ++i) {
            ExpectPacket(*byKind[nKind][i], k.packets[i],
                         "kind " + std::to_string(nKind) + ", packet " + std::to_string(i));
        }
    }
    const PesRecoveryStats& s = rec.Stats();
    EXPECT_EQ(s.llBytesIn, run.video.stats.llBytesWritten + run.audio.stats.llBytesWritten);
    EXPECT_EQ(s.llBytesOut, s.llBytesIn);
    EXPECT_EQ(s.llSplit, 8);   // four straddles of each kind
    EXPECT_EQ(s.llJoined, 6);  // the audio packets holding false codes in their blocks
}

}  // namespace
