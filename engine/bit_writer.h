// MSB-first bit writing into a byte array, for the containers' headers: each field is put in the
// order and width its table gives. The bytes written need not be cleared first.
#pragma once

#include <cstdint>

struct BitWriter {
    uint8_t* p;  // the first byte of what is written
    int nBit;    // bits written so far
};

// The low nWidth bits of uValue (1 to 64), most significant first.
inline void BitWriterPut(BitWriter* pBw, uint64_t uValue, int nWidth) {
    for (int i = nWidth - 1; i >= 0; --i) {
        uint8_t* pby = pBw->p + (pBw->nBit >> 3);
        const uint8_t byMask = static_cast<uint8_t>(0x80u >> (pBw->nBit & 7));
        if ((uValue >> i) & 1) {
            *pby = static_cast<uint8_t>(*pby | byMask);
        } else {
            *pby = static_cast<uint8_t>(*pby & ~byMask);
        }
        ++pBw->nBit;
    }
}
