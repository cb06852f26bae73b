// The fast start-code search must find exactly what the offset-by-offset scan finds, from every
// starting offset, on random blocks and on blocks built to trip a skipping search.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/start_code_scan.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/reference_model.h"

namespace {

void ExpectFinderSameAsPlainScan(const StartCodeFinderInfo& finder,
                                 const std::vector<uint8_t>& block) {
    SCOPED_TRACE(finder.pszName);
    for (uint8_t byPrefix : {VIDEO_ID_PREFIX, AUDIO_ID_PREFIX}) {
        // next[k]: the plain scan's answer from k, computed once backwards.
        std::vector<int> next(LAST_START_CODE_OFFSET + 2, -1);
        for (int k = LAST_START_CODE_OFFSET; k >= 0; --k) {
            next[k] = ReferenceIsStartCode(block.data(), k, byPrefix) ? k : next[k + 1];
        }
        for (int nFrom = 0; nFrom <= LAST_START_CODE_OFFSET + 1; ++nFrom) {
            int nFast = finder.pfnFind(block.data(), nFrom, byPrefix);
            if (nFast != next[nFrom]) {
                ADD_FAILURE() << "prefix " << int{byPrefix} << " from " << nFrom << ": found "
                              << nFast << ", plain scan " << next[nFrom];
                return;
            }
        }
        ASSERT_EQ(ReferenceFindStartCode(block.data(), 0, byPrefix), next[0]);
    }
}

// Checks FindStartCode, and every variant of the search this processor runs, against the plain
// scan for every nFrom the extractor can pass (0 up to one past the last start-code offset) and
// both kinds.
void ExpectSameAsPlainScan(const std::vector<uint8_t>& block, const std::string& what) {
    SCOPED_TRACE(what);
    StartCodeFinderInfo aInfo[START_CODE_FINDERS_MAX + 1];
    const int nFinders = StartCodeFinders(aInfo, START_CODE_FINDERS_MAX);
    aInfo[nFinders] = StartCodeFinderInfo{"FindStartCode", FindStartCode};
    for (int i = 0; i <= nFinders; ++i) {
        ExpectFinderSameAsPlainScan(aInfo[i], block);
    }
}

TEST(FindStartCode, RandomBlocksRichInCodeBytes) {
    std::mt19937 rng(20240611);
    // Bytes drawn mostly from those that make up start codes and their near misses.
    const uint8_t abyPool[] = {0x00, 0x00, 0x00, 0x01, 0xE0, 0xC0, 0xFF, 0xDF, 0xBF, 0x20};
    for (int nBlock = 0; nBlock < 60; ++nBlock) {
        std::vector<uint8_t> block(BLOCK_SIZE);
        const int nDensity = nBlock % 3;  // 0: all from the pool, then more and more plain bytes
        for (auto& by : block) {
            uint32_t u = rng();
            by = (u % 4) < static_cast<uint32_t>(4 - nDensity) ? abyPool[(u >> 8) % sizeof abyPool]
                                                               : static_cast<uint8_t>(u >> 16);
        }
        ExpectSameAsPlainScan(block, "random block " + std::to_string(nBlock));
    }
}

TEST(FindStartCode, AdversarialBlocks) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    auto add = [&](std::string name, std::vector<uint8_t> block) {
        cases.emplace_back(std::move(name), std::move(block));
    };
    add("all zeros", std::vector<uint8_t>(BLOCK_SIZE, 0x00));
    add("all 0x01", std::vector<uint8_t>(BLOCK_SIZE, 0x01));
    {
        std::vector<uint8_t> b(BLOCK_SIZE);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = (i % 4 == 3) ? 0x01 : 0x00;  // 00 00 00 01 repeated: codes never complete
        }
        add("00 00 00 01 repeated", b);
        for (size_t i = 4; i < b.size(); i += 5) {
            b[i] = 0xE0;
        }
        add("00 00 00 01 with ids sprinkled", b);
    }
    {
        std::vector<uint8_t> b(BLOCK_SIZE, 0x00);
        for (size_t i = 0; i + 3 < b.size(); i += 4) {
            b[i + 2] = 0x01;
            b[i + 3] = (i / 4) % 2 ? 0xC5 : 0xEA;  // codes back to back, kinds alternating
        }
        add("codes back to back", b);
    }
    for (int k : {0, 1, 8185, 8186, 8187, 8188}) {
        for (uint8_t byId : {0xE0, 0xFF, 0xC0, 0xDF}) {
            std::vector<uint8_t> b = FillerBlock(static_cast<uint32_t>(k));
            PutStartCode(b, k, byId);
            add("one code at " + std::to_string(k) + " id " + std::to_string(byId), b);
        }
    }
    {
        std::vector<uint8_t> b = FillerBlock(1);
        b[8189] = 0x00;
        b[8190] = 0x00;
        b[8191] = 0x01;  // its id would lie in the next block
        add("00 00 01 in the last three bytes", b);
        b[8188] = 0x00;
        add("00 00 00 01 in the last four bytes", b);
    }
    {
        std::vector<uint8_t> b(BLOCK_SIZE, 0x00);
        b[8190] = 0x01;
        b[8191] = 0xE0;
        add("zeros up to a code at 8188", b);
        b[8191] = 0xC0;
        add("zeros up to an audio code at 8188", b);
    }
    {
        std::vector<uint8_t> b = FillerBlock(2);
        b[0] = 0x01;
        b[1] = 0xE0;  // a 0x01 at the very start with nothing before it
        b[2] = 0x00;
        b[3] = 0x01;
        b[4] = 0xC0;
        add("0x01 at the first bytes", b);
    }
    for (const auto& c : cases) {
        ExpectSameAsPlainScan(c.second, c.first);
    }
}

}  // namespace
