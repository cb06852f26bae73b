// Packet extraction over whole runs: each case is a sequence of blocks with start codes at
// chosen offsets, and the output it must give as pieces of those blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/support/reference_model.h"

namespace {

// Bytes that overwrite a block's filler from offset k on. They are copied without a bounds check,
// so k plus their count must not exceed BLOCK_SIZE; four bytes at 8188 just fit.
struct Placement {
    int k;
    std::vector<uint8_t> bytes;
};

struct BlockSpec {
    bool bVideo;
    std::vector<Placement> placements;
};

// A start code with the given stream id at k.
Placement Code(int k, uint8_t byId) {
    return Placement{k, {0x00, 0x00, 0x01, byId}};
}
// For bytes that must not open a packet where they lie: part of a start code, or a code that
// belongs to the other kind of block.
Placement Raw(int k, std::vector<uint8_t> bytes) {
    return Placement{k, std::move(bytes)};
}
BlockSpec V(std::vector<Placement> p = {}) {
    return BlockSpec{true, std::move(p)};
}
BlockSpec A(std::vector<Placement> p = {}) {
    return BlockSpec{false, std::move(p)};
}

// The half-open range from nFrom up to but not including nTo, so {0, 3000, 6000} is 3000 bytes.
// nBlock counts video and audio blocks together, in the order of the run.
struct Piece {
    int nBlock;
    int nFrom;
    int nTo;
};

// The packets the run must count as written and as cut, each kind by name:
// Counts().VideoPackets(2).AudioCut(1). What is not named is 0.
struct Counts {
    Counts& VideoPackets(int64_t n) { return Set(&llVideoPackets, n); }
    Counts& VideoCut(int64_t n) { return Set(&llVideoCut, n); }
    Counts& AudioPackets(int64_t n) { return Set(&llAudioPackets, n); }
    Counts& AudioCut(int64_t n) { return Set(&llAudioCut, n); }

    int64_t llVideoPackets = 0;
    int64_t llVideoCut = 0;
    int64_t llAudioPackets = 0;
    int64_t llAudioCut = 0;

private:
    // Returns the object itself so that the named setters can be chained in one expression.
    Counts& Set(int64_t* pll, int64_t n) {
        *pll = n;
        return *this;
    }
};

// Decides what happens to a packet that no later start code has closed when the run ends: left out
// and not counted, or written and counted as a packet.
enum Ending { KEEP_OPEN_PACKETS, FLUSH_LAST };

struct Example {
    std::string name;
    std::vector<BlockSpec> blocks;
    std::vector<Piece> output;       // what the output must hold, in order
    // Compared with the reference model's writes, not with the engine's, for which the test checks
    // bytes and counts.
    std::vector<size_t> writeSizes;  // the writes as the plain definition makes them
    Counts counts;
    Ending ending = KEEP_OPEN_PACKETS;
};

void Repeat(std::vector<BlockSpec>* pBlocks, const BlockSpec& spec, int n) {
    pBlocks->insert(pBlocks->end(), static_cast<size_t>(n), spec);
}

// nLast is included: Whole(&e.output, 0, 30) adds 31 blocks.
void Whole(std::vector<Piece>* pPieces, int nFirst, int nLast) {
    for (int n = nFirst; n <= nLast; ++n) {
        pPieces->push_back(Piece{n, 0, BLOCK_SIZE});
    }
}

std::vector<Example> Examples() {
    std::vector<Example> v;
    {
        // A start code closes the packet before it and opens the next. Four codes therefore give
        // three packets, and the one opened at 500 in the second block stays open and uncounted.
        Example e{"several packets in one block",
                  {V({Code(0, 0xE0), Code(3000, 0xE0), Code(6000, 0xE0)}), V({Code(500, 0xE0)})},
                  {{0, 0, 3000}, {0, 3000, 6000}, {0, 6000, 8192}, {1, 0, 500}},
                  {3000, 3000, 2192 + 500},
                  Counts().VideoPackets(3)};
        v.push_back(e);
    }
    {
        Example e{"a packet over three blocks, audio in between",
                  {V({Code(6000, 0xE0)}), A(), A(), V(), A(), V({Code(100, 0xE0)})},
                  {{0, 6000, 8192}, {3, 0, 8192}, {5, 0, 100}},
                  {10484},
                  Counts().VideoPackets(1)};
        v.push_back(e);
    }
    {
        Example e{"bytes before the first start code at 1000 are left out",
                  {V(), A(), V({Code(1000, 0xE0), Code(5000, 0xE0)})},
                  {{2, 1000, 5000}},
                  {4000},
                  Counts().VideoPackets(1)};
        v.push_back(e);
    }
    {
        // A carried packet must stay below 262144 bytes, which is 32 blocks. Blocks 0 to 30 make
        // 253952, and one more would reach the limit, so the packet is written as it stands and
        // counted as cut. Blocks 31 to 40 and the first 500 bytes of block 41 are dropped, until
        // the code at 500 opens a new packet.
        Example e{"audio cut after 31 blocks",
                  {A({Code(0, 0xC0)})},
                  {},
                  {253952, 7692 + 100},
                  Counts().AudioPackets(1).AudioCut(1)};
        Repeat(&e.blocks, A(), 40);
        e.blocks.push_back(A({Code(500, 0xC0)}));
        e.blocks.push_back(A({Code(100, 0xC0)}));
        Whole(&e.output, 0, 30);
        e.output.push_back({41, 500, 8192});
        e.output.push_back({42, 0, 100});
        v.push_back(e);
    }
    {
        // The carry is 8092 + 31 * 8192 = 262044 bytes, and the closing 200 would pass 262144.
        // Carry and tail go out as two writes, yet nothing is lost, so this counts as one whole
        // packet and not as a cut.
        Example e{"an audio join that reaches the capacity",
                  {A({Code(100, 0xC0)})},
                  {},
                  {262044, 200},
                  Counts().AudioPackets(1)};
        Repeat(&e.blocks, A(), 31);
        e.blocks.push_back(A({Code(200, 0xC0)}));
        e.output.push_back({0, 100, 8192});
        Whole(&e.output, 1, 31);
        e.output.push_back({32, 0, 200});
        v.push_back(e);
    }
    {
        // The same split at the video limit of 1048576 bytes: 8092 + 127 * 8192 = 1048476 are
        // carried, and the last 200 follow in their own write.
        Example e{"a video join that reaches the capacity",
                  {V({Code(100, 0xE0)})},
                  {},
                  {1048476, 200},
                  Counts().VideoPackets(1)};
        Repeat(&e.blocks, V(), 127);
        e.blocks.push_back(V({Code(200, 0xE0)}));
        e.output.push_back({0, 100, 8192});
        Whole(&e.output, 1, 127);
        e.output.push_back({128, 0, 200});
        v.push_back(e);
    }
    {
        Example e{"audio from offset 0 with 30 whole blocks in between is whole",
                  {A({Code(0, 0xC0)})},
                  {},
                  {31 * 8192 + 10},
                  Counts().AudioPackets(1)};
        Repeat(&e.blocks, A(), 30);
        e.blocks.push_back(A({Code(10, 0xC0)}));
        Whole(&e.output, 0, 30);
        e.output.push_back({31, 0, 10});
        v.push_back(e);
    }
    {
        // The largest audio carry that still fits: 8191 + 31 * 8192 = 262143. The closing code
        // lies at offset 0, so the join adds no bytes.
        Example e{"audio from offset 1 with 31 whole blocks fills all but one byte",
                  {A({Code(1, 0xC0)})},
                  {},
                  {262143},
                  Counts().AudioPackets(1)};
        Repeat(&e.blocks, A(), 31);
        e.blocks.push_back(A({Code(0, 0xC0)}));
        e.output.push_back({0, 1, 8192});
        Whole(&e.output, 1, 31);
        v.push_back(e);
    }
    {
        // One whole block more than the case before. Block 32 no longer fits, so the 262143 bytes
        // held are written as a cut packet and that block is left out. The code in block 33 opens
        // a packet that is never closed.
        Example e{"audio from offset 1 with 32 whole blocks is cut",
                  {A({Code(1, 0xC0)})},
                  {},
                  {262143},
                  Counts().AudioCut(1)};
        Repeat(&e.blocks, A(), 32);
        e.blocks.push_back(A({Code(0, 0xC0)}));
        e.output.push_back({0, 1, 8192});
        Whole(&e.output, 1, 31);
        v.push_back(e);
    }
    {
        Example e{"video from offset 0 with 126 whole blocks in between is whole",
                  {V({Code(0, 0xE0)})},
                  {},
                  {127 * 8192 + 10},
                  Counts().VideoPackets(1)};
        Repeat(&e.blocks, V(), 126);
        e.blocks.push_back(V({Code(10, 0xE0)}));
        Whole(&e.output, 0, 126);
        e.output.push_back({127, 0, 10});
        v.push_back(e);
    }
    {
        // Block 127 would bring the carry to 128 * 8192 = 1048576, exactly the limit, and reaching
        // it is already too much. The 127 blocks held are written and counted as cut.
        Example e{"video from offset 0 with 127 whole blocks is cut",
                  {V({Code(0, 0xE0)})},
                  {},
                  {127 * 8192},
                  Counts().VideoCut(1)};
        Repeat(&e.blocks, V(), 127);
        e.blocks.push_back(V({Code(10, 0xE0)}));
        Whole(&e.output, 0, 126);
        v.push_back(e);
    }
    {
        // Offset 8188 is the last at which a four-byte code fits in a block. The 00 00 01 that
        // ends block 1 and the E0 that begins block 2 are searched separately, so the packet from
        // 8188 runs on to the code at 50.
        Example e{"a code at 8188 is found, one across the block boundary is not",
                  {V({Code(100, 0xE0), Code(8188, 0xE0)}), V({Raw(8189, {0x00, 0x00, 0x01})}),
                   V({Raw(0, {0xE0}), Code(50, 0xE0)})},
                  {{0, 100, 8188}, {0, 8188, 8192}, {1, 0, 8192}, {2, 0, 50}},
                  {8088, 4 + 8192 + 50},
                  Counts().VideoPackets(2)};
        v.push_back(e);
    }
    {
        // Tries the edges of the id ranges: 0xFF still closes a video packet and 0xDF an audio
        // packet, while 0xBF and 0xE0 in an audio block are payload. The video packet comes first
        // in the output because it is closed first, in block 2.
        Example e{"codes of the other kind are data",
                  {V({Code(10, 0xE0), Raw(3000, {0x00, 0x00, 0x01, 0xC0})}),
                   A({Code(20, 0xC0), Raw(4000, {0x00, 0x00, 0x01, 0xE0}),
                      Raw(5000, {0x00, 0x00, 0x01, 0xBF})}),
                   V({Code(100, 0xFF)}), A({Code(200, 0xDF)})},
                  {{0, 10, 8192}, {2, 0, 100}, {1, 20, 8192}, {3, 0, 200}},
                  {8182 + 100, 8172 + 200},
                  Counts().VideoPackets(1).AudioPackets(1)};
        v.push_back(e);
    }
    {
        Example e{"one start code in the whole run writes nothing",
                  {V({Code(500, 0xE0)}), A(), V(), A()},
                  {},
                  {},
                  Counts()};
        v.push_back(e);
    }
    {
        Example e{"a start code at offset 0 while carried writes the carry alone",
                  {V({Code(6000, 0xE0)}), A(), V({Code(0, 0xE0)})},
                  {{0, 6000, 8192}},
                  {2192},
                  Counts().VideoPackets(1)};
        v.push_back(e);
    }
    {
        // The order at the end is fixed by kind, not by age: the audio packet was opened first but
        // is written last.
        Example e{"flush-last writes the open video packet, then the open audio packet",
                  {A({Code(10, 0xC0)}), V({Code(20, 0xE0)}), A()},
                  {{1, 20, 8192}, {0, 10, 8192}, {2, 0, 8192}},
                  {8172, 8182 + 8192},
                  Counts().VideoPackets(1).AudioPackets(1),
                  FLUSH_LAST};
        v.push_back(e);
    }
    {
        // The cut has already written audio blocks 1 to 31 and ended that packet, so the flush
        // adds only the four video bytes. Block 32 is left out, as no start code follows the cut.
        Example e{"flush-last has nothing to write for a kind just cut",
                  {V({Code(8188, 0xE0)}), A({Code(0, 0xC0)})},
                  {},
                  {253952, 4},
                  Counts().VideoPackets(1).AudioCut(1),
                  FLUSH_LAST};
        Repeat(&e.blocks, A(), 31);
        Whole(&e.output, 1, 31);
        e.output.push_back({0, 8188, 8192});
        v.push_back(e);
    }
    return v;
}

// Builds each recording from its blocks, then holds both the engine and the reference model to the
// same hand-made bytes and counts.
TEST(PacketExtractor, ExamplesGiveTheirOutputAndCounts) {
    for (const Example& e : Examples()) {
        SCOPED_TRACE(e.name);
        RecordingBuilder builder;
        for (size_t n = 0; n < e.blocks.size(); ++n) {
            // The filler is seeded with the block's index. The examples hold only if the filler
            // contains no start code of its own.
            std::vector<uint8_t> block = FillerBlock(static_cast<uint32_t>(n));
            for (const Placement& p : e.blocks[n].placements) {
                std::copy(p.bytes.begin(), p.bytes.end(), block.begin() + p.k);
            }
            builder.Block(std::move(block), e.blocks[n].bVideo);
        }
        // Pieces are taken from the blocks after the codes were placed, so the start codes
        // themselves are part of the expected output.
        std::vector<uint8_t> expected;
        for (const Piece& p : e.output) {
            const std::vector<uint8_t>& block = builder.BlockAt(static_cast<size_t>(p.nBlock));
            expected.insert(expected.end(), block.begin() + p.nFrom, block.begin() + p.nTo);
        }
        const std::vector<uint8_t> recording = builder.Bytes();

        std::vector<uint8_t> output;
        EngineRun run = ConvertInMemory(recording, e.ending == FLUSH_LAST, &output);
        ASSERT_TRUE(run.bOk);
        EXPECT_EQ(DescribeDifference(output, expected), "");
        EXPECT_EQ(run.llBlocks, static_cast<int64_t>(builder.Blocks()));
        EXPECT_EQ(run.video.llPacketsWritten, e.counts.llVideoPackets);
        EXPECT_EQ(run.video.llPacketsCut, e.counts.llVideoCut);
        EXPECT_EQ(run.audio.llPacketsWritten, e.counts.llAudioPackets);
        EXPECT_EQ(run.audio.llPacketsCut, e.counts.llAudioCut);
        EXPECT_EQ(run.video.llBytesWritten + run.audio.llBytesWritten,
                  static_cast<int64_t>(expected.size()));
        // Every byte fed to a kind is either written or left out. In the case with the first code
        // at 1000, two video blocks are fed: 16384 = 4000 written + 12384 left out.
        for (const PacketStats* p : {&run.video, &run.audio}) {
            EXPECT_EQ(p->llBlocksFed * BLOCK_SIZE, p->llBytesWritten + p->llBytesLeftOut);
        }

        // The model the differential tests trust must agree with the same hand-made cases.
        ReferenceResult ref = ReferenceConvert(recording, e.ending == FLUSH_LAST);
        EXPECT_EQ(DescribeDifference(ref.output, expected), "");
        std::vector<size_t> writeSizes;
        for (const ReferenceWrite& w : ref.writes) {
            writeSizes.push_back(w.nSize);
        }
        EXPECT_EQ(writeSizes, e.writeSizes);
        EXPECT_TRUE(SameCounts(run.video, ref.video));
        EXPECT_TRUE(SameCounts(run.audio, ref.audio));
    }
}

}  // namespace
