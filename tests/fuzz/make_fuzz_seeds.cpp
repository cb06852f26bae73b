// Writes the fuzzer's seed corpus into the folder given: one file per seed.
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_recording.h"

// Builds the seeds in memory and writes each to a file of its name, stopping at the first failure;
// the folder must already exist, and files of the same names are overwritten.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    int nWritten = 0;
    for (const FuzzSeed& seed : MakeFuzzSeeds()) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        std::FILE* pFile = std::fopen(path.c_str(), "wb");
        // The close is checked as well, since buffered bytes may fail to reach the disk only then.
        if (pFile == nullptr ||
            std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), pFile) != seed.bytes.size() ||
            std::fclose(pFile) != 0) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
        ++nWritten;
    }
    std::printf("%d seeds in %s\n", nWritten, argv[1]);
    return 0;
}
