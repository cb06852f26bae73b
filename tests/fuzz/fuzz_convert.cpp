// libFuzzer target: every input becomes a short recording that the engine and the reference model
// must convert to the same bytes with the same counters.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static FuzzCase fuzzCase;
    DecodeFuzzInput(pData, nSize, &fuzzCase);
    const std::string diff = CheckFuzzCase(fuzzCase);
    if (!diff.empty()) {
        std::fprintf(stderr, "engine and model differ on a recording of %zu bytes%s:\n%s",
                     fuzzCase.recording.size(), fuzzCase.bFlushLast ? " (flush last)" : "",
                     diff.c_str());
        std::abort();
    }
    return 0;
}
