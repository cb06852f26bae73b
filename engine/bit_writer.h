// Writes fields of a header most significant bit first, as the MPEG tables list them.
#pragma once

#include <cstdint>

// p: the header's first byte; nBit: the bits written so far from it.
struct BitWriter {
    uint8_t* p;
    int nBit;
};

// The low nWidth bits of uValue (up to 64). Every bit is set or cleared, so the bytes need not be
// zeroed first. A field goes in as many bits at a time as the byte it falls in has room for.
inline void BitWriterPut(BitWriter* pBw, uint64_t uValue, int nWidth) {
    while (nWidth > 0) {
        uint8_t* pby = pBw->p + (pBw->nBit >> 3);
        const int nFree = 8 - (pBw->nBit & 7);
        const int nTake = nWidth < nFree ? nWidth : nFree;
        const int nShift = nFree - nTake;  // below the bits taken, in this byte
        const unsigned uOnes = (1u << nTake) - 1u;
        const unsigned uBits = static_cast<unsigned>(uValue >> (nWidth - nTake)) & uOnes;
        *pby = static_cast<uint8_t>((*pby & ~(uOnes << nShift)) | uBits << nShift);
        pBw->nBit += nTake;
        nWidth -= nTake;
    }
}
