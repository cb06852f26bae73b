// The packet extractors over a recording's blocks held in memory, with the output thrown away,
// against memchr over the same bytes: what the scan and the joins cost beyond reading them.
//
//   bench_extractor --recording=FILE [--max-mib=N] [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/block_walk.h"
#include "engine/file_io.h"
#include "engine/packet_extractor.h"

namespace {

// Output that goes nowhere, so only the engine's own work is measured.
class DiscardIo : public FileIo {
public:
    int Write(int, const void*, int nSize) override { return nSize; }
};

struct Blocks {
    std::vector<uint8_t> abData;  // the blocks one after another
    std::vector<bool> kinds;      // true: video
    size_t Count() const { return kinds.size(); }
    const uint8_t* Block(size_t i) const { return abData.data() + i * BLOCK_SIZE; }
};

Blocks g_blocks;

bool LoadBlocks(const char* pszPath, int64_t llMaxBytes) {
    FileIo& io = FileIo::Default();
    int fd = io.OpenRead(pszPath);
    if (fd < 0) {
        return false;
    }
    BlockWalk walk;
    BlockWalkInit(&walk, fd);
    BlockWalkStart(&walk);
    std::vector<uint8_t> abBlock(BLOCK_SIZE);
    if (BlockWalkLength(&walk) >= DATA_FIRST_SECTOR * SECTOR_SIZE + BLOCK_SIZE) {
        do {
            bool bVideo;
            if (!BlockWalkRead(&walk, abBlock.data(), &bVideo)) {
                break;
            }
            g_blocks.abData.insert(g_blocks.abData.end(), abBlock.begin(), abBlock.end());
            g_blocks.kinds.push_back(bVideo);
        } while (static_cast<int64_t>(g_blocks.abData.size()) < llMaxBytes &&
                 BlockWalkAdvance(&walk));
    }
    io.Close(fd);
    return g_blocks.Count() > 0;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(g_blocks.abData.size()));
}

void BM_PacketExtractorFeed(benchmark::State& state) {
    std::vector<uint8_t> abVideoCarry(VIDEO_CARRY_SIZE);
    std::vector<uint8_t> abAudioCarry(AUDIO_CARRY_SIZE);
    std::vector<uint8_t> abOut(OUTPUT_BUFFER_SIZE);
    DiscardIo io;
    int64_t llPackets = 0;
    for (auto _ : state) {
        PacketExtractor video;
        PacketExtractor audio;
        PacketExtractorInit(&video, VIDEO_ID_PREFIX, abVideoCarry.data(), VIDEO_CARRY_SIZE);
        PacketExtractorInit(&audio, AUDIO_ID_PREFIX, abAudioCarry.data(), AUDIO_CARRY_SIZE);
        OutputBuffer out;
        OutputBufferInit(&out, -1, abOut.data(), OUTPUT_BUFFER_SIZE, &io);
        for (size_t i = 0; i < g_blocks.Count(); ++i) {
            PacketExtractorFeed(g_blocks.kinds[i] ? &video : &audio, g_blocks.Block(i), &out);
        }
        OutputBufferFlush(&out);
        benchmark::DoNotOptimize(out.llFileBytes);
        llPackets = video.stats.llPacketsWritten + audio.stats.llPacketsWritten;
    }
    SetBytes(state);
    state.counters["packets"] = static_cast<double>(llPackets);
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
BENCHMARK(BM_PacketExtractorFeed);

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
