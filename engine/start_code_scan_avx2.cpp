// The start-code search over 32-byte AVX2 vectors. Compiled with -mavx2.
#include <immintrin.h>

#include "engine/start_code_scan_body.h"

namespace {

// Wraps the AVX2 intrinsics for FindStartCodeVectors, which tests 32 offsets a step while k + 35
// <= BLOCK_SIZE and leaves the rest to the plain search.
struct Avx2 {
    using Vec = __m256i;
    static Vec Load(const uint8_t* pby) {
        // Unaligned, since the search also loads from k + 1, k + 2 and k + 3.
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pby));
    }
    static Vec Set1(uint8_t by) { return _mm256_set1_epi8(static_cast<char>(by)); }
    static Vec CmpEq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
    static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static unsigned MoveMask(Vec v) { return static_cast<unsigned>(_mm256_movemask_epi8(v)); }
};

}  // namespace

int FindStartCodeAvx2(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix) {
    return FindStartCodeVectors<Avx2>(pbyBlock, nFrom, byIdPrefix);
}
