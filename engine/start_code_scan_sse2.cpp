// The start-code search over 16-byte SSE2 vectors. Compiled with -msse2.
#include <immintrin.h>

#include "engine/start_code_scan_body.h"

namespace {

// Wraps the SSE2 intrinsics for FindStartCodeVectors, which tests 16 offsets a step while k + 19
// <= BLOCK_SIZE and leaves the rest to the plain search.
struct Sse2 {
    using Vec = __m128i;
    static Vec Load(const uint8_t* pby) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pby));
    }
    static Vec Set1(uint8_t by) { return _mm_set1_epi8(static_cast<char>(by)); }
    static Vec CmpEq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
    static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
    // Bit i stands for byte i, so the lowest set bit is the earliest offset.
    static unsigned MoveMask(Vec v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
};

}  // namespace

int FindStartCodeSse2(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix) {
    return FindStartCodeVectors<Sse2>(pbyBlock, nFrom, byIdPrefix);
}
