// The conversion run over a recording held in memory, with the output thrown away, against the
// start-code search alone and memchr over the same bytes: what the scan and the joins cost
// beyond reading them.
//
//   bench_extractor --recording=FILE [--max-mib=N] [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/conversion_run.h"
#include "engine/convert.h"

namespace {

// The recording's first bytes held in memory as the input, and an output that goes nowhere, so
// only the engine's own work is measured.
class MemoryIo : public FileIo {
public:
    std::vector<uint8_t> abFile;

    int64_t Seek(int, int64_t llOffset, int nWhence) override {
        m_llPos = (nWhence == SEEK_END ? static_cast<int64_t>(abFile.size()) : 0) + llOffset;
        return m_llPos;
    }
    int64_t Tell(int) override { return m_llPos; }
    int ReadAt(int, int64_t llOffset, void* pBuf, int nSize) override {
        const int64_t llAvail = static_cast<int64_t>(abFile.size()) - llOffset;
        const int n = llAvail <= 0 ? 0 : llAvail < nSize ? static_cast<int>(llAvail) : nSize;
        std::memcpy(pBuf, abFile.data() + llOffset, static_cast<size_t>(n));
        return n;
    }
    int Write(int, const void*, int nSize) override { return nSize; }

private:
    int64_t m_llPos = 0;
};

struct Blocks {
    std::vector<uint8_t> abData;  // the blocks one after another
    std::vector<bool> kinds;      // true: video
    size_t Count() const { return kinds.size(); }
    const uint8_t* Block(size_t i) const { return abData.data() + i * BLOCK_SIZE; }
};

MemoryIo g_recording;
Blocks g_blocks;

void KeepBlock(void*, const ConversionRun*, const uint8_t* pbyBlock, bool bVideo) {
    g_blocks.abData.insert(g_blocks.abData.end(), pbyBlock, pbyBlock + BLOCK_SIZE);
    g_blocks.kinds.push_back(bVideo);
}

// Reads the first llMaxBytes of data blocks into memory, then walks them once to keep each
// block with its kind for the scan-only benchmarks.
bool LoadBlocks(const char* pszPath, int64_t llMaxBytes) {
    std::FILE* pFile = std::fopen(pszPath, "rb");
    if (pFile == nullptr) {
        return false;
    }
    g_recording.abFile.resize(static_cast<size_t>(DATA_FIRST_BYTE + llMaxBytes));
    g_recording.abFile.resize(
        std::fread(g_recording.abFile.data(), 1, g_recording.abFile.size(), pFile));
    std::fclose(pFile);
    ConvertMemory memory;
    if (!ConvertMemoryAllocate(&memory, ConvertShape{})) {
        return false;
    }
    ConversionRun run;
    ConversionRunInit(&run, 0, 0, ConvertMemoryBuffers(&memory), &g_recording, &g_recording);
    ConversionRunWalk(&run, RunHooks{nullptr, &KeepBlock, nullptr});
    return g_blocks.Count() > 0;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(g_blocks.abData.size()));
}

// The whole conversion call over the recording in memory: the run's memory, the reads into the
// chunk, the scan, the joins and the gathered writes, which go nowhere.
ConvertOutcome ConvertInMemory(OutputFormat nFormat) {
    ConvertRequest request{};
    request.pIoInput = &g_recording;
    request.pIoOutput = &g_recording;
    request.nFormat = nFormat;
    return Convert(request);
}

void BM_ConversionRun(benchmark::State& state) {
    int64_t llPackets = 0;
    for (auto _ : state) {
        const ConvertOutcome outcome = ConvertInMemory(OUTPUT_PACKET_STREAM);
        benchmark::DoNotOptimize(outcome.llBytesWritten);
        llPackets = outcome.statsVideo.llPacketsWritten + outcome.statsAudio.llPacketsWritten;
    }
    SetBytes(state);
    state.counters["packets"] = static_cast<double>(llPackets);
}

// The same into a program stream: what the packet recovery, the access units, the multiplexer and
// the packs cost beyond the .mvp stream.
void BM_ConversionRunProgramStream(benchmark::State& state) {
    int64_t llPes = 0;
    for (auto _ : state) {
        const ConvertOutcome outcome = ConvertInMemory(OUTPUT_PROGRAM_STREAM);
        benchmark::DoNotOptimize(outcome.llBytesWritten);
        llPes = outcome.statsContainer.program.llPes;
    }
    SetBytes(state);
    state.counters["packets"] = static_cast<double>(llPes);
}

// The scan alone: every start code of the block's kind, no joins and no output.
void BM_FindStartCode(benchmark::State& state) {
    for (auto _ : state) {
        int64_t llCodes = 0;
        for (size_t i = 0; i < g_blocks.Count(); ++i) {
            const uint8_t byPrefix = g_blocks.kinds[i] ? VIDEO_ID_PREFIX : AUDIO_ID_PREFIX;
            for (int k = FindStartCode(g_blocks.Block(i), 0, byPrefix); k >= 0;
                 k = FindStartCode(g_blocks.Block(i), k + 1, byPrefix)) {
                ++llCodes;
            }
        }
        benchmark::DoNotOptimize(llCodes);
    }
    SetBytes(state);
}

// The floor: memchr through every 0x01 of each block, the byte a start code's search keys on.
void BM_Memchr(benchmark::State& state) {
    for (auto _ : state) {
        int64_t llHits = 0;
        for (size_t i = 0; i < g_blocks.Count(); ++i) {
            const uint8_t* pby = g_blocks.Block(i);
            const uint8_t* pbyEnd = pby + BLOCK_SIZE;
            while (pby < pbyEnd) {
                const void* pHit = std::memchr(pby, 0x01, static_cast<size_t>(pbyEnd - pby));
                if (pHit == nullptr) {
                    break;
                }
                ++llHits;
                pby = static_cast<const uint8_t*>(pHit) + 1;
            }
        }
        benchmark::DoNotOptimize(llHits);
    }
    SetBytes(state);
}

BENCHMARK(BM_Memchr);
BENCHMARK(BM_FindStartCode);
BENCHMARK(BM_ConversionRun);
BENCHMARK(BM_ConversionRunProgramStream);

}  // namespace

int main(int argc, char** argv) {
    std::string recording;
    int64_t llMaxMib = 256;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--recording=", 12) == 0) {
            recording = argv[i] + 12;
        } else if (std::strncmp(argv[i], "--max-mib=", 10) == 0) {
            llMaxMib = std::atoll(argv[i] + 10);
        } else {
            args.push_back(argv[i]);
        }
    }
    if (recording.empty() || llMaxMib <= 0) {
        std::fprintf(stderr,
                     "usage: bench_extractor --recording=FILE [--max-mib=N] "
                     "[benchmark options]\n");
        return 2;
    }
    if (!LoadBlocks(recording.c_str(), llMaxMib << 20)) {
        std::fprintf(stderr, "bench_extractor: %s: no data block could be read\n",
                     recording.c_str());
        return 1;
    }
    std::fprintf(stderr, "bench_extractor: %zu blocks (%zu MiB) of %s in memory\n",
                 g_blocks.Count(), g_blocks.abData.size() >> 20, recording.c_str());
    int nArgs = static_cast<int>(args.size());
    benchmark::Initialize(&nArgs, args.data());
    if (benchmark::ReportUnrecognizedArguments(nArgs, args.data())) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
