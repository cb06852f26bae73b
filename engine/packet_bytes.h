// The bytes of one packet as the extractors hand them over: pHead[0, nHead) then pTail[0, nTail),
// read as one.
#pragma once

#include <cstdint>
#include <cstring>

struct PacketBytes {
    const uint8_t* pHead;
    int nHead;
    const uint8_t* pTail;
    int nTail;

    int Size() const { return nHead + nTail; }
    uint8_t At(int i) const { return i < nHead ? pHead[i] : pTail[i - nHead]; }
    // The first i in [nFrom, nTo) where the byte is by, or -1.
    int Find(uint8_t by, int nFrom, int nTo) const {
        if (nFrom < nHead) {
            const int nEnd = nTo < nHead ? nTo : nHead;
            if (nFrom < nEnd) {
                const void* p = std::memchr(pHead + nFrom, by, static_cast<size_t>(nEnd - nFrom));
                if (p != nullptr) {
                    return static_cast<int>(static_cast<const uint8_t*>(p) - pHead);
                }
            }
            nFrom = nHead;
        }
        if (nFrom < nTo) {
            const uint8_t* pFrom = pTail + (nFrom - nHead);
            const void* p = std::memchr(pFrom, by, static_cast<size_t>(nTo - nFrom));
            if (p != nullptr) {
                return nFrom + static_cast<int>(static_cast<const uint8_t*>(p) - pFrom);
            }
        }
        return -1;
    }
    // The n bytes from nFrom on into pby.
    void Copy(int nFrom, uint8_t* pby, int n) const {
        if (nFrom < nHead) {
            const int nPart = nHead - nFrom < n ? nHead - nFrom : n;
            std::memcpy(pby, pHead + nFrom, static_cast<size_t>(nPart));
            pby += nPart;
            n -= nPart;
            nFrom = nHead;
        }
        if (n > 0) {
            std::memcpy(pby, pTail + (nFrom - nHead), static_cast<size_t>(n));
        }
    }
};
