// libFuzzer target: every input becomes a series of delivered packets that the program stream
// writer must turn into a well-formed stream carrying exactly the payload the model expects.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/program_stream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string diff = CheckProgramStreamWriter(pData, nSize);
    if (!diff.empty()) {
        std::fprintf(stderr, "program stream writer, input of %zu bytes: %s", nSize, diff.c_str());
        std::abort();
    }
    return 0;
}
