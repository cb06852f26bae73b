// The vector start-code search, written once: start_code_scan_sse2.cpp and
// start_code_scan_avx2.cpp each compile it with their instruction set's flags, and
// start_code_scan.cpp calls a variant only where the processor has that set.
#pragma once

#include <cstdint>

#include "engine/start_code_scan.h"

// The variants behind FindStartCode; same contract. The plain one also finishes the vector
// searches' tails.
int FindStartCodePlain(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix);
int FindStartCodeSse2(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix);
int FindStartCodeAvx2(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix);

// Compares bytes k, k + 1, k + 2 and k + 3 for a whole vector of offsets k at once: a set bit
// of the mask is a start code of the kind. Vectors that would read past the block's last byte
// are left to the plain search.
//
// Isa names the vector type and wraps the set's intrinsics (Load, Set1, CmpEq, And, MoveMask).
// Each file declares its Isa in an unnamed namespace, so this template's instances have internal
// linkage: the linker can never merge code compiled for one set into another set's file.
template <class Isa>
int FindStartCodeVectors(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix) {
    using Vec = typename Isa::Vec;
    constexpr int WIDTH = static_cast<int>(sizeof(Vec));
    const Vec vZero = Isa::Set1(0x00);
    const Vec vOne = Isa::Set1(0x01);
    const Vec vMask = Isa::Set1(ID_PREFIX_MASK);
    const Vec vPrefix = Isa::Set1(byIdPrefix);
    int k = nFrom;
    for (; k + WIDTH + 3 <= BLOCK_SIZE; k += WIDTH) {
        const uint8_t* pby = pbyBlock + k;
        const Vec v0 = Isa::CmpEq(Isa::Load(pby), vZero);
        const Vec v1 = Isa::CmpEq(Isa::Load(pby + 1), vZero);
        const Vec v2 = Isa::CmpEq(Isa::Load(pby + 2), vOne);
        const Vec v3 = Isa::CmpEq(Isa::And(Isa::Load(pby + 3), vMask), vPrefix);
        const unsigned uHits = Isa::MoveMask(Isa::And(Isa::And(v0, v1), Isa::And(v2, v3)));
        if (uHits != 0) {
            return k + __builtin_ctz(uHits);
        }
    }
    return k <= LAST_START_CODE_OFFSET ? FindStartCodePlain(pbyBlock, k, byIdPrefix) : -1;
}
