// libFuzzer target: every input becomes packet sequences of both kinds laid into blocks, run
// through the extractors into the PES recovery, which must give exactly the model's packets.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/pes_recovery_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string diff = CheckPesRecovery(pData, nSize);
    if (!diff.empty()) {
        std::fprintf(stderr, "PES recovery and model differ, input of %zu bytes:\n%s", nSize,
                     diff.c_str());
        std::abort();
    }
    return 0;
}
