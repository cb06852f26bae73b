// The run over chunks of blocks and its gathered writes, written in the run's thread and by a
// writer thread: a read that comes short at any offset of a chunk, a stop before any block of a
// chunk, and a gathered write that fails partway through must each leave exactly what the
// reference model gives for the blocks walked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/support/reference_model.h"

namespace {

// Slots of the runs below: 1, the run writes; more, a writer thread does.
constexpr int SLOT_COUNTS[] = {1, RUN_WRITE_BEHIND_SLOTS};

std::string Slots(int nSlots) {
    return nSlots == 1 ? "" : ", writer thread with " + std::to_string(nSlots) + " slots";
}

// Kinds in runs (V V A A A V, over and over), packets of both kinds running over block and chunk
// ends and over runs of the other kind, whole blocks without a code, and codes at offset 0. With
// chunks of 3, a packet runs from a block to one at the next position of the next chunk.
std::vector<uint8_t> MixedRecording(int nBlocks) {
    RecordingBuilder builder;
    for (int n = 0; n < nBlocks; ++n) {
        std::vector<uint8_t> block = FillerBlock(static_cast<uint32_t>(n) + 40);
        const bool bVideo = n % 6 < 2 || n % 6 == 5;
        if (bVideo && n % 8 == 6) {
            PutStartCode(block, 0, 0xE0);
        } else if (bVideo && n % 4 != 3) {
            PutStartCode(block, (n * 1931) % 8000, 0xE0);
            PutStartCode(block, 8100, 0xE3);
        } else if (!bVideo && n % 2 == 0) {
            PutStartCode(block, 700, 0xC0);
        }
        builder.Block(block, bVideo);
    }
    return builder.Bytes();
}

std::vector<uint8_t> FirstBlocksOf(const std::vector<uint8_t>& rec, int64_t llBlocks) {
    const size_t nEnd =
        static_cast<size_t>(DATA_FIRST_BYTE) + static_cast<size_t>(llBlocks) * BLOCK_SIZE;
    return std::vector<uint8_t>(rec.begin(), rec.begin() + static_cast<long>(nEnd));
}

// A recording in memory whose n-th read of data blocks delivers at most nDeliver bytes (-1: the
// read fails), as when the file is cut short just before that read.
class CutIo : public MemoryIo {
public:
    int nCutRead = 0;  // 1-based among the reads of blocks; 0: none
    int nDeliver = 0;
    int nDataReads = 0;

    int ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) override {
        const int n = MemoryIo::ReadAt(fd, llOffset, pBuf, nSize);
        if (nSize < BLOCK_SIZE || ++nDataReads != nCutRead) {
            return n;
        }
        return nDeliver < 0 ? -1 : std::min(n, nDeliver);
    }
};

// Gathered writes into memory, each with the sizes of its parts noted; the n-th stops after
// nFailAfter bytes of it and fails.
class GatherIo : public MemoryIo {
public:
    int nFailGather = 0;  // 1-based; 0: none
    int nFailAfter = 0;
    std::vector<std::vector<int>> gathers;

    int WriteGather(int fd, const FileRange* pRanges, int nRanges) override {
        gathers.emplace_back();
        int nTotal = 0;
        for (int i = 0; i < nRanges; ++i) {
            gathers.back().push_back(pRanges[i].nSize);
            nTotal += pRanges[i].nSize;
        }
        const bool bFail = static_cast<int>(gathers.size()) == nFailGather;
        int nLeft = bFail ? nFailAfter : nTotal;
        for (int i = 0; i < nRanges && nLeft > 0; ++i) {
            const int n = std::min(nLeft, pRanges[i].nSize);
            Write(fd, pRanges[i].pData, n);
            nLeft -= n;
        }
        return bFail ? -1 : nTotal;
    }
};

struct ChunkedRun {
    RunWalkEnd nEnd = RUN_WALK_END;
    bool bWritten = false;
    int64_t llBlocks = 0;  // blocks fed
    PacketStats video{};
    PacketStats audio{};
};

// The run over the memory's chunks; a stop before block llStopBefore when it is >= 0.
ChunkedRun RunChunked(FileIo& ioIn, FileIo& ioOut, const RunMemory& memory, bool bFlushLast,
                      int64_t llStopBefore = -1) {
    ConversionRun conversion;
    ConversionRunInit(&conversion, MemoryIo::FD, MemoryIo::FD, memory.Buffers(), &ioIn, &ioOut);
    struct Stop {
        int64_t llBefore;
        int64_t llTested;
    } stop{llStopBefore, 0};
    const auto before = [](void* pContext) {
        Stop* pStop = static_cast<Stop*>(pContext);
        return pStop->llTested++ != pStop->llBefore;
    };
    ChunkedRun run;
    run.nEnd = ConversionRunWalk(&conversion, RunHooks{before, nullptr, &stop});
    run.bWritten = ConversionRunFinish(&conversion, bFlushLast);
    run.video = conversion.video.stats;
    run.audio = conversion.audio.stats;
    run.llBlocks = run.video.llBlocksFed + run.audio.llBlocksFed;
    return run;
}

// What the model gives for the first 0..nBlocks blocks of a recording.
std::vector<ReferenceResult> ModelByBlocks(const std::vector<uint8_t>& rec, int nBlocks,
                                           bool bFlushLast) {
    std::vector<ReferenceResult> results;
    for (int n = 0; n <= nBlocks; ++n) {
        results.push_back(ReferenceConvert(FirstBlocksOf(rec, n), bFlushLast));
    }
    return results;
}

void ExpectAsModel(const ChunkedRun& run, const std::vector<uint8_t>& output,
                   const ReferenceResult& model) {
    EXPECT_EQ(DescribeDifference(output, model.output), "");
    EXPECT_TRUE(SameCounts(run.video, model.video));
    EXPECT_TRUE(SameCounts(run.audio, model.audio));
}

TEST(ChunkedRun, ReadComingShortAtEveryOffsetOfAChunk) {
    struct Case {
        int nChunkBlocks;
        int nBlocks;
        int nCutRead;  // the chunk that comes short
        int nStep;     // offsets tried: every nStep-th, and each block end and its neighbours
    };
    const std::vector<Case> cases = {
        {2, 7, 2, 1},                                   // every byte of a small chunk
        {3, 8, 3, 1},                                   // the last chunk, which asks for 2 blocks
        {CHUNK_BLOCKS, 2 * CHUNK_BLOCKS + 3, 2, 4099},  // the full chunk
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> rec = MixedRecording(c.nBlocks);
        const std::vector<ReferenceResult> models[2] = {ModelByBlocks(rec, c.nBlocks, false),
                                                        ModelByBlocks(rec, c.nBlocks, true)};
        for (int nSlots : SLOT_COUNTS) {
            const RunMemory memory(OUTPUT_BUFFER_SIZE, c.nChunkBlocks, nSlots);
            CutIo in;
            in.data = rec;
            in.nCutRead = c.nCutRead;
            const int64_t llFirst = int64_t{c.nCutRead - 1} * c.nChunkBlocks;
            const int nAsked =
                static_cast<int>(std::min<int64_t>(c.nChunkBlocks, c.nBlocks - llFirst));
            // The reads are the same with a writer thread, which only needs the block ends and
            // a sample between them.
            const int nStep = nSlots == 1 ? c.nStep : std::max(c.nStep, 509);
            std::vector<int> offsets = {-1};  // the read fails
            for (int n = 0; n < nAsked * BLOCK_SIZE; ++n) {
                const int nInBlock = n % BLOCK_SIZE;
                if (n % nStep == 0 || nInBlock <= 1 || nInBlock == BLOCK_SIZE - 1) {
                    offsets.push_back(n);
                }
            }
            for (int nDeliver : offsets) {
                SCOPED_TRACE("chunk of " + std::to_string(c.nChunkBlocks) + ", read " +
                             std::to_string(c.nCutRead) + " delivers " + std::to_string(nDeliver) +
                             Slots(nSlots));
                const bool bFlushLast = (nDeliver & 1) != 0;
                in.nDeliver = nDeliver;
                in.nDataReads = 0;
                in.reads.clear();
                MemoryIo out;
                const ChunkedRun run = RunChunked(in, out, memory, bFlushLast);
                const int64_t llBlocks = llFirst + (nDeliver < 0 ? 0 : nDeliver / BLOCK_SIZE);
                ASSERT_EQ(run.nEnd, RUN_WALK_END);
                ASSERT_TRUE(run.bWritten);
                ASSERT_EQ(run.llBlocks, llBlocks);
                // Nothing is read after the read that came short.
                EXPECT_EQ(in.nDataReads, c.nCutRead);
                ExpectAsModel(run, out.data, models[bFlushLast][static_cast<size_t>(llBlocks)]);
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

TEST(ChunkedRun, StopBeforeEveryBlockOfAChunk) {
    for (int nChunkBlocks : {1, 3, CHUNK_BLOCKS}) {
        const int nBlocks = nChunkBlocks == CHUNK_BLOCKS ? 2 * CHUNK_BLOCKS + 5 : 10;
        const std::vector<uint8_t> rec = MixedRecording(nBlocks);
        for (int nSlots : SLOT_COUNTS) {
            const RunMemory memory(OUTPUT_BUFFER_SIZE, nChunkBlocks, nSlots);
            CutIo in;
            in.data = rec;
            for (bool bFlushLast : {false, true}) {
                const std::vector<ReferenceResult> model = ModelByBlocks(rec, nBlocks, bFlushLast);
                for (int nStop = 0; nStop <= nBlocks; ++nStop) {
                    SCOPED_TRACE("chunk of " + std::to_string(nChunkBlocks) +
                                 ", stop before block " + std::to_string(nStop) +
                                 (bFlushLast ? ", flush last" : "") + Slots(nSlots));
                    in.nDataReads = 0;
                    in.reads.clear();
                    MemoryIo out;
                    const ChunkedRun run = RunChunked(in, out, memory, bFlushLast, nStop);
                    ASSERT_EQ(run.nEnd, nStop < nBlocks ? RUN_WALK_STOPPED : RUN_WALK_END);
                    ASSERT_TRUE(run.bWritten);
                    ASSERT_EQ(run.llBlocks, nStop);
                    // A stop before a chunk's first block leaves that chunk unread.
                    EXPECT_EQ(in.nDataReads, (nStop + nChunkBlocks - 1) / nChunkBlocks);
                    ExpectAsModel(run, out.data, model[static_cast<size_t>(nStop)]);
                    if (HasFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

TEST(ChunkedRun, GatheredWriteFailingPartway) {
    const int nBlocks = 3 * CHUNK_BLOCKS + 7;
    const std::vector<uint8_t> rec = MixedRecording(nBlocks);
    const std::vector<uint8_t> full = ReferenceConvert(rec, true).output;
    for (int nSlots : SLOT_COUNTS) {
        const bool bThread = nSlots > 1;
        const RunMemory memory(OUTPUT_BUFFER_SIZE, CHUNK_BLOCKS, nSlots);
        MemoryIo in;
        in.data = rec;
        GatherIo clean;
        ASSERT_TRUE(RunChunked(in, clean, memory, true).bWritten);
        ASSERT_EQ(DescribeDifference(clean.data, full), "");
        // One write at the end of each of the 4 chunks and the final flush's; each chunk's write
        // gathers several parts, from the chunk and from the buffer.
        const size_t nWalkWrites = 4;
        ASSERT_EQ(clean.gathers.size(), nWalkWrites + 1);
        ASSERT_GT(clean.gathers[0].size(), 2u);

        size_t nBefore = 0;  // output bytes of the writes before the failing one
        for (size_t w = 0; w < clean.gathers.size(); ++w) {
            const std::vector<int>& parts = clean.gathers[w];
            std::vector<int> cuts = {0};
            int nEdge = 0;
            for (int nPart : parts) {
                cuts.insert(cuts.end(), {nEdge + 1, nEdge + nPart / 2, nEdge + nPart - 1});
                nEdge += nPart;
            }
            for (int nCut : cuts) {
                SCOPED_TRACE("write " + std::to_string(w + 1) + " stops after " +
                             std::to_string(nCut) + " of " + std::to_string(nEdge) + " bytes" +
                             Slots(nSlots));
                GatherIo out;
                out.nFailGather = static_cast<int>(w) + 1;
                out.nFailAfter = nCut;
                const ChunkedRun run = RunChunked(in, out, memory, true);
                EXPECT_FALSE(run.bWritten);
                const int64_t llChunkEnd =
                    std::min<int64_t>(nBlocks, int64_t{CHUNK_BLOCKS} * static_cast<int64_t>(w + 1));
                if (!bThread) {
                    // A write in the walk ends it at the end of that write's chunk.
                    EXPECT_EQ(run.nEnd, w < nWalkWrites ? RUN_WALK_WRITE_FAILED : RUN_WALK_END);
                    EXPECT_EQ(run.llBlocks, llChunkEnd);
                } else {
                    // The walk learns of it while it reads on, at the latest by its end.
                    EXPECT_TRUE(run.nEnd == RUN_WALK_WRITE_FAILED || run.nEnd == RUN_WALK_END);
                    EXPECT_GE(run.llBlocks, llChunkEnd);
                }
                EXPECT_EQ(out.gathers.size(), w + 1) << "a write after the failure";
                ASSERT_EQ(out.data.size(), nBefore + static_cast<size_t>(nCut));
                EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), full.begin()));
            }
            nBefore += static_cast<size_t>(nEdge);
        }
    }
}

}  // namespace
