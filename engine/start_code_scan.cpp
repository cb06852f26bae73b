// The start-code search: the plain scan, and the choice of the fastest variant this processor
// runs. The vector variants live in start_code_scan_sse2.cpp and start_code_scan_avx2.cpp, which
// the build compiles for x86 only (YVL_START_CODE_X86).
#include "engine/start_code_scan.h"

#include <cstring>

#include "engine/start_code_scan_body.h"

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

namespace {

struct StartCodeVariant {
    StartCodeFinderInfo info;
    bool (*pfnRuns)();  // whether this processor has the instructions
};

bool AlwaysRuns() {
    return true;
}

#ifdef YVL_START_CODE_X86
bool HasSse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

// From the slowest to the fastest.
const StartCodeVariant VARIANTS[] = {
    {{"plain", FindStartCodePlain}, AlwaysRuns},
#ifdef YVL_START_CODE_X86
    {{"sse2", FindStartCodeSse2}, HasSse2},
    {{"avx2", FindStartCodeAvx2}, HasAvx2},
#endif
};
static_assert(sizeof VARIANTS / sizeof VARIANTS[0] <= START_CODE_FINDERS_MAX,
              "START_CODE_FINDERS_MAX counts every variant");

}  // namespace

int StartCodeFinders(StartCodeFinderInfo* pInfo, int nMax) {
    int n = 0;
    for (const StartCodeVariant& variant : VARIANTS) {
        if (n < nMax && variant.pfnRuns()) {
            pInfo[n++] = variant.info;
        }
    }
    return n;
}

int FindStartCode(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix) {
    static const StartCodeFinder s_pfnFind = [] {
        StartCodeFinderInfo aInfo[START_CODE_FINDERS_MAX];
        return aInfo[StartCodeFinders(aInfo, START_CODE_FINDERS_MAX) - 1].pfnFind;
    }();
    return s_pfnFind(pbyBlock, nFrom, byIdPrefix);
}
