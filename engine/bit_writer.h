// Writes fields of a header most significant bit first, as the MPEG tables list them.
#pragma once

#include <cstdint>

// p: the header's first byte; nBit: the bits written so far from it.
struct BitWriter {
    uint8_t* p;
    int nBit;
};

// The low nWidth bits of uValue (up to 64). Every bit is set or cleared, so the bytes need not be
// zeroed first.
inline void BitWriterPut(BitWriter* pBw, uint64_t uValue, int nWidth) {
    for (int i = nWidth - 1; i >= 0; --i) {
        uint8_t* pby = pBw->p + (pBw->nBit >> 3);
        const uint8_t byMask = static_cast<uint8_t>(0x80u >> (pBw->nBit & 7));
        if ((uValue >> i) & 1u) {
            *pby = static_cast<uint8_t>(*pby | byMask);
        } else {
            *pby = static_cast<uint8_t>(*pby & ~byMask);
        }
        ++pBw->nBit;
    }
}
