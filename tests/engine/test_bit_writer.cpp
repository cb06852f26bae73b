// The header bit writer against a model that writes one bit at a time.
#include "engine/bit_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

void PutBitByBit(std::vector<uint8_t>* pBytes, int* pnBit, uint64_t uValue, int nWidth) {
    for (int i = nWidth - 1; i >= 0; --i) {
        const uint8_t byMask = static_cast<uint8_t>(0x80u >> (*pnBit & 7));
        uint8_t& by = (*pBytes)[static_cast<size_t>(*pnBit >> 3)];
        by = ((uValue >> i) & 1u) != 0 ? static_cast<uint8_t>(by | byMask)
                                       : static_cast<uint8_t>(by & ~byMask);
        ++*pnBit;
    }
}

TEST(BitWriter, FieldsOfEveryWidthAtEveryBitPositionOverwriteWhatWasThere) {
    std::mt19937_64 random(7);
    for (int nRound = 0; nRound < 200; ++nRound) {
        // The bytes hold junk first: every bit of a field is set or cleared.
        std::vector<uint8_t> bytes(64);
        for (uint8_t& by : bytes) {
            by = static_cast<uint8_t>(random());
        }
        std::vector<uint8_t> model = bytes;
        BitWriter bw{bytes.data(), 0};
        int nModelBit = 0;
        while (true) {
            const int nWidth = 1 + static_cast<int>(random() % 64);
            if (bw.nBit + nWidth > 64 * 8) {
                break;
            }
            const uint64_t uValue = random();  // bits above the width are not written
            BitWriterPut(&bw, uValue, nWidth);
            PutBitByBit(&model, &nModelBit, uValue, nWidth);
            ASSERT_EQ(bw.nBit, nModelBit);
        }
        ASSERT_EQ(0, std::memcmp(bytes.data(), model.data(), bytes.size())) << "round " << nRound;
    }
}

}  // namespace
