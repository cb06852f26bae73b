// Whole runs over recording files: random recordings against the plain reference model, and a
// sparse recording larger than 4 GiB walked to its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/support/reference_model.h"

namespace {

// Blocks whose start codes are dense, sparse or absent for long stretches, so that a few hundred
// blocks reach every path: packets within a block, joins, joins at the capacity and cuts.
RecordingBuilder MakeRandomRecording(uint32_t uSeed) {
    std::mt19937 rng(uSeed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    RecordingBuilder r;
    const int nProfile = static_cast<int>(uSeed % 4);
    const int nBlocks = 200 + below(250);
    double pVideoBlock = nProfile == 2 ? 0.85 : 0.5;
    double pCodes[2] = {0.6, 0.6};  // [audio, video]: chance that a block of that kind has codes
    if (nProfile == 1) {
        pCodes[0] = pCodes[1] = 0.03;
    }
    // A stretch of one kind's blocks without codes, long enough to pass its carry capacity.
    const int nDroughtKind = nProfile == 2 ? 1 : below(2);
    const int nDroughtStart = 1 + below(nBlocks / 3);
    const int nDroughtLength = nDroughtKind ? 150 + below(60) : 33 + below(40);
    int nKindCount[2] = {0, 0};
    bool bRunKind = chance(pVideoBlock);
    for (int n = 0; n < nBlocks; ++n) {
        bool bVideo;
        if (nProfile == 3) {
            if (chance(1.0 / 20)) {
                bRunKind = !bRunKind;  // long runs of one kind
            }
            bVideo = bRunKind;
        } else {
            bVideo = chance(pVideoBlock);
        }
        const int nKind = bVideo ? 1 : 0;
        const int nIndexOfKind = nKindCount[nKind]++;
        const bool bDrought = nKind == nDroughtKind && nIndexOfKind >= nDroughtStart &&
                              nIndexOfKind < nDroughtStart + nDroughtLength;
        std::vector<uint8_t> block(BLOCK_SIZE);
        const bool bZeroRich = chance(0.3);
        for (auto& by : block) {
            uint32_t u = rng();
            by = bZeroRich && (u & 3) == 0 ? static_cast<uint8_t>((u >> 8) % 2)
                                           : static_cast<uint8_t>(u >> 16);
        }
        if (!bDrought && chance(pCodes[nKind])) {
            const int nCodes = 1 + below(8);
            for (int i = 0; i < nCodes; ++i) {
                const int nWhere = below(10);
                int k = nWhere == 0   ? 0
                        : nWhere == 1 ? LAST_START_CODE_OFFSET - below(3)
                                      : below(LAST_START_CODE_OFFSET + 1);
                const uint8_t byBase = bVideo ? VIDEO_ID_PREFIX : AUDIO_ID_PREFIX;
                PutStartCode(block, k, static_cast<uint8_t>(byBase | below(32)));
            }
        }
        if (chance(0.2)) {
            // Near misses: a code of the other kind, one cut by the block's end, 00 00 00 01.
            const uint8_t byOther = bVideo ? 0xC3 : 0xE7;
            PutStartCode(block, below(LAST_START_CODE_OFFSET + 1), byOther);
            block[8189] = 0x00;
            block[8190] = 0x00;
            block[8191] = 0x01;
            const size_t k = static_cast<size_t>(below(8000));
            block[k] = block[k + 1] = block[k + 2] = 0x00;
            block[k + 3] = 0x01;
        }
        // In some recordings the packet that meets the drought begins at offset 0 of the block
        // before it, so that its carry reaches the capacity exactly.
        const bool bFromZero =
            uSeed % 3 == 0 && nKind == nDroughtKind && nIndexOfKind == nDroughtStart - 1;
        if (bDrought || bFromZero) {
            // Scrub what random bytes and near misses might have made into a code of this kind.
            const uint8_t byPrefix = bVideo ? VIDEO_ID_PREFIX : AUDIO_ID_PREFIX;
            for (int k = 0; k <= LAST_START_CODE_OFFSET; ++k) {
                if (ReferenceIsStartCode(block.data(), k, byPrefix)) {
                    block[static_cast<size_t>(k) + 2] = 0x02;
                }
            }
            if (bFromZero) {
                PutStartCode(block, 0, byPrefix);
            }
        }
        r.Block(std::move(block), bVideo);
    }
    if (chance(0.5)) {
        r.Tail(std::vector<uint8_t>(static_cast<size_t>(1 + below(BLOCK_SIZE - 1)), 0x00));
    }
    return r;
}

TEST(Conversion, RandomRecordingsMatchTheReferenceModel) {
    TempDir dir;
    const std::string input = dir / "random.yvl";
    const std::string output = dir / "random.mvp";
    int64_t llCuts[2] = {0, 0};
    int64_t llPackets = 0;
    for (uint32_t uSeed = 1; uSeed <= 24; ++uSeed) {
        SCOPED_TRACE("seed " + std::to_string(uSeed));
        const RecordingBuilder r = MakeRandomRecording(uSeed);
        const std::vector<uint8_t> recording = r.Bytes();
        ASSERT_TRUE(r.Write(input));
        for (bool bFlushLast : {false, true}) {
            SCOPED_TRACE(bFlushLast ? "flush last" : "no flush");
            // The run's own buffer, and a small one that makes most writes pass through.
            const int nCapacity =
                (uSeed % 2) ? OUTPUT_BUFFER_SIZE : 1 + static_cast<int>(uSeed * 997);
            EngineRun run = ConvertFile(input, output, bFlushLast, nCapacity);
            ASSERT_TRUE(run.bOk);
            ReferenceResult ref = ReferenceConvert(recording, bFlushLast);
            EXPECT_EQ(DescribeDifference(ReadFileBytes(output), ref.output), "");
            EXPECT_EQ(run.llBlocks, static_cast<int64_t>(r.Blocks()));
            EXPECT_TRUE(SameCounts(run.video, ref.video));
            EXPECT_TRUE(SameCounts(run.audio, ref.audio));
            for (const PacketStats* p : {&run.video, &run.audio}) {
                EXPECT_EQ(p->llBlocksFed * BLOCK_SIZE, p->llBytesWritten + p->llBytesLeftOut);
            }
            llCuts[0] += run.audio.llPacketsCut;
            llCuts[1] += run.video.llPacketsCut;
            llPackets += run.video.llPacketsWritten + run.audio.llPacketsWritten;
        }
    }
    // The recordings must have reached the paths they were made for.
    EXPECT_GT(llCuts[0], 0);
    EXPECT_GT(llCuts[1], 0);
    EXPECT_GT(llPackets, 1000);
}

// Writes nSize bytes at llOffset, leaving a hole before them when that lies past the end.
bool WriteAt(int fd, int64_t llOffset, const uint8_t* pData, int nSize) {
    FileIo& io = FileIo::Default();
    return io.Seek(fd, llOffset, SEEK_SET) == llOffset && io.Write(fd, pData, nSize) == nSize;
}

TEST(Conversion, SparseRecordingPast4GiBIsWalkedToItsEnd) {
    // 524,288 blocks end at 4 GiB past the data area's start; 64 more put the last ones well past
    // 4 GiB. The file is sparse (only the planted blocks and their map bits are written), which
    // the recording writer, writing every block, cannot make in a test's time.
    const int64_t llBlocks = 524288 + 64;
    const int64_t llFirstPast4GiB = (0x100000000LL - DATA_FIRST_BYTE + BLOCK_SIZE - 1) / BLOCK_SIZE;
    const int64_t llLast = llBlocks - 1;
    // Video blocks on both sides of 4 GiB, and an audio block with codes past it, followed by
    // zero-filled audio blocks (the holes) that its last packet carries.
    struct Planted {
        int64_t llBlock;
        bool bVideo;
        std::vector<int> codes;
    };
    const std::vector<Planted> planted = {
        {10, true, {100, 5000}},
        {20, true, {}},
        {llFirstPast4GiB + 1, true, {7000}},
        {llFirstPast4GiB + 10, false, {100, 5000}},
        {llFirstPast4GiB + 20, true, {}},
        {llFirstPast4GiB + 30, true, {300, 8188}},
        {llLast, true, {50}},
    };
    TempDir dir;
    const std::string input = dir / "big.yvl";
    const std::string output = dir / "big.mvp";
    FileIo& io = FileIo::Default();
    int fd = io.OpenWrite(input.c_str(), true);
    ASSERT_GE(fd, 0);
    RecordingBuilder small;  // the same blocks in a small recording
    const int64_t llFirstAudio = llFirstPast4GiB + 10;
    size_t nPlanted = 0;
    for (int64_t n = 0; n < llBlocks; ++n) {
        const bool bPlanted = nPlanted < planted.size() && planted[nPlanted].llBlock == n;
        if (!bPlanted && n < llFirstAudio) {
            continue;  // a hole: an audio block of zeros while audio has nothing open
        }
        std::vector<uint8_t> block(BLOCK_SIZE, 0x00);
        bool bVideo = false;
        if (bPlanted) {
            const Planted& p = planted[nPlanted++];
            block = FillerBlock(static_cast<uint32_t>(n));
            bVideo = p.bVideo;
            for (int k : p.codes) {
                PutStartCode(block, k, bVideo ? 0xE0 : 0xC0);
            }
            const int64_t llData = DATA_FIRST_BYTE + BLOCK_SIZE * n;
            ASSERT_TRUE(WriteAt(fd, llData, block.data(), BLOCK_SIZE));
            if (bVideo) {
                // Map sector 24 + n / 4096, byte (n % 4096) / 8, mask 0x80 >> (n % 8).
                const int64_t llMapByte = MAP_FIRST_BYTE +
                                          SECTOR_SIZE * (n / BLOCKS_PER_MAP_SECTOR) +
                                          (n % BLOCKS_PER_MAP_SECTOR) / 8;
                const uint8_t byBit = static_cast<uint8_t>(0x80 >> (n % 8));
                ASSERT_TRUE(WriteAt(fd, llMapByte, &byBit, 1));
            }
        }
        small.Block(std::move(block), bVideo);
    }
    const uint8_t abyTail[100] = {0x00, 0x00, 0x01, 0xE0};
    ASSERT_TRUE(WriteAt(fd, DATA_FIRST_BYTE + BLOCK_SIZE * llBlocks, abyTail, sizeof abyTail));
    ASSERT_EQ(io.Close(fd), 0);

    EngineRun run = ConvertFile(input, output, false);
    ASSERT_TRUE(run.bOk);
    EXPECT_EQ(run.llBlocks, llBlocks);
    EXPECT_EQ(run.llLastPosition, DATA_FIRST_BYTE + BLOCK_SIZE * llLast);
    EXPECT_EQ(run.video.llBlocksFed, 6);
    EXPECT_EQ(run.audio.llBlocksFed, llBlocks - 6);
    EXPECT_EQ(run.video.llPacketsWritten, 5);
    EXPECT_EQ(run.audio.llPacketsWritten, 1);

    // Audio blocks of zeros before the first audio code add nothing, so the small recording of
    // the planted blocks and all that follows the first audio one gives the same stream.
    ReferenceResult ref = ReferenceConvert(small.Bytes(), false);
    EXPECT_EQ(DescribeDifference(ReadFileBytes(output), ref.output), "");
}

}  // namespace
