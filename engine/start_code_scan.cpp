// The start-code search: finds exactly the offsets an offset-by-offset scan finds, a vector of
// bytes at a time where the processor has the instructions.
#include <cstring>

#include "engine/packet_extractor.h"
#include "engine/start_code_scan.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define YVL_SCAN_X86 1
#include <immintrin.h>
#endif

namespace {

// The 0x01 of 00 00 01 xx is searched with memchr; only its neighbours are then looked at.
// The 0x01 of a code at k lies at k + 2, so it is searched in [nFrom + 2, 8190].
int FindStartCodePlain(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix) {
    const uint8_t* pbyEnd = pbyBlock + LAST_START_CODE_OFFSET + 3;
    const uint8_t* pby = pbyBlock + nFrom + 2;
    while (pby < pbyEnd) {
        const void* pHit = std::memchr(pby, 0x01, static_cast<size_t>(pbyEnd - pby));
        if (pHit == nullptr) {
            return -1;
        }
        const uint8_t* pbyOne = static_cast<const uint8_t*>(pHit);
        if (pbyOne[-1] == 0x00 && pbyOne[-2] == 0x00 &&
            (pbyOne[1] & ID_PREFIX_MASK) == byIdPrefix) {
            return static_cast<int>(pbyOne - 2 - pbyBlock);
        }
        pby = pbyOne + 1;
    }
    return -1;
}

#ifdef YVL_SCAN_X86

// Compares bytes k, k + 1, k + 2 and k + 3 for a whole vector of offsets k at once: a set bit
// of the mask is a start code of the kind. Vectors that would read past the block's last byte
// are left to the plain search. One body for both vector widths, each compiled for its own
// instruction set.
#define YVL_SCAN_VECTORS(Vec, Load, Set1, CmpEq, And, MoveMask)                                 \
    constexpr int WIDTH = static_cast<int>(sizeof(Vec));                                        \
    const Vec vZero = Set1(0);                                                                  \
    const Vec vOne = Set1(1);                                                                   \
    const Vec vMask = Set1(static_cast<char>(ID_PREFIX_MASK));                                  \
    const Vec vPrefix = Set1(static_cast<char>(byIdPrefix));                                    \
    int k = nFrom;                                                                              \
    for (; k + WIDTH + 3 <= BLOCK_SIZE; k += WIDTH) {                                           \
        const uint8_t* pby = pbyBlock + k;                                                      \
        const Vec v0 = CmpEq(Load(reinterpret_cast<const Vec*>(pby)), vZero);                   \
        const Vec v1 = CmpEq(Load(reinterpret_cast<const Vec*>(pby + 1)), vZero);               \
        const Vec v2 = CmpEq(Load(reinterpret_cast<const Vec*>(pby + 2)), vOne);                \
        const Vec v3 = CmpEq(And(Load(reinterpret_cast<const Vec*>(pby + 3)), vMask), vPrefix); \
        const unsigned uHits = static_cast<unsigned>(MoveMask(And(And(v0, v1), And(v2, v3))));  \
        if (uHits != 0) {                                                                       \
            return k + __builtin_ctz(uHits);                                                    \
        }                                                                                       \
    }                                                                                           \
    return k <= LAST_START_CODE_OFFSET ? FindStartCodePlain(pbyBlock, k, byIdPrefix) : -1

__attribute__((target("sse2"))) int FindStartCodeSse2(const uint8_t* pbyBlock, int nFrom,
                                                      uint8_t byIdPrefix) {
    YVL_SCAN_VECTORS(__m128i, _mm_loadu_si128, _mm_set1_epi8, _mm_cmpeq_epi8, _mm_and_si128,
                     _mm_movemask_epi8);
}

__attribute__((target("avx2"))) int FindStartCodeAvx2(const uint8_t* pbyBlock, int nFrom,
                                                      uint8_t byIdPrefix) {
    YVL_SCAN_VECTORS(__m256i, _mm256_loadu_si256, _mm256_set1_epi8, _mm256_cmpeq_epi8,
                     _mm256_and_si256, _mm256_movemask_epi8);
}

#undef YVL_SCAN_VECTORS

bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool HasSse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

#endif  // YVL_SCAN_X86

}  // namespace

int StartCodeFinders(StartCodeFinderInfo* pInfo, int nMax) {
    int n = 0;
    auto add = [&](const char* pszName, StartCodeFinder pfnFind) {
        if (n < nMax) {
            pInfo[n++] = StartCodeFinderInfo{pszName, pfnFind};
        }
    };
    add("plain", FindStartCodePlain);
#ifdef YVL_SCAN_X86
    if (HasSse2()) {
        add("sse2", FindStartCodeSse2);
    }
    if (HasAvx2()) {
        add("avx2", FindStartCodeAvx2);
    }
#endif
    return n;
}

int FindStartCode(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix) {
    static const StartCodeFinder s_pfnFind = [] {
        StartCodeFinderInfo aInfo[3];
        return aInfo[StartCodeFinders(aInfo, 3) - 1].pfnFind;
    }();
    return s_pfnFind(pbyBlock, nFrom, byIdPrefix);
}
