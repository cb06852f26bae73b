// Test program: converts a recording into an MPEG-2 program stream through the engine's run with
// the program stream writer as its sink, and prints the writer's counters, one "name value" a
// line. Until yvlconv has the format, the real-stream tests drive the writer through this.
//
//   yvl_to_mpg [--keep-all] [--max-pes BYTES] IN.yvl OUT.mpg
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/conversion_run.h"
#include "engine/program_stream_writer.h"

namespace {

// One run over the recording with the writer as the sink of both extractors. The last packet
// of each kind reaches the writer, which keeps it when it is whole by its declared length.
bool ConvertToProgramStream(const char* pszIn, const char* pszOut,
                            const ProgramStreamOptions& options, ProgramStreamStats* pStats) {
    FileIo& io = FileIo::Default();
    const int fdIn = io.OpenRead(pszIn);
    if (fdIn < 0) {
        return false;
    }
    const int fdOut = io.OpenWrite(pszOut, true);
    if (fdOut < 0) {
        io.Close(fdIn);
        return false;
    }
    std::vector<uint8_t> chunk(CHUNK_SIZE), videoCarry(VIDEO_CARRY_SIZE),
        audioCarry(AUDIO_CARRY_SIZE), output(OUTPUT_BUFFER_SIZE),
        writerMemory(PROGRAM_STREAM_WRITER_MEMORY);
    const RunBuffers buffers{chunk.data(),      CHUNK_BLOCKS,  videoCarry.data(),
                             audioCarry.data(), output.data(), OUTPUT_BUFFER_SIZE};
    ConversionRun run;
    ConversionRunInit(&run, fdIn, fdOut, buffers);
    bool bOk = ConversionRunUseProgramStream(&run, writerMemory.data(),
                                             PROGRAM_STREAM_WRITER_MEMORY, &options);
    bOk = bOk && ConversionRunWalk(&run, RunHooks{}) == RUN_WALK_END;
    bOk = ConversionRunFinish(&run, true) && bOk;
    *pStats = run.writer.stats;
    io.Close(fdIn);
    return io.Close(fdOut) == 0 && bOk;
}

void Print(const char* pszName, int64_t llValue) {
    std::printf("%s %" PRId64 "\n", pszName, llValue);
}

}  // namespace

int main(int argc, char** argv) {
    ProgramStreamOptions options{};
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-all") == 0) {
            options.bKeepAll = true;
        } else if (std::strcmp(argv[i], "--max-pes") == 0 && i + 1 < argc) {
            options.nMaxPesSize = std::atoi(argv[++i]);
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: yvl_to_mpg [--keep-all] [--max-pes BYTES] IN.yvl OUT.mpg\n");
        return 2;
    }
    ProgramStreamStats stats{};
    if (!ConvertToProgramStream(paths[0], paths[1], options, &stats)) {
        std::fprintf(stderr, "yvl_to_mpg: %s: the conversion failed\n", paths[0]);
        return 1;
    }
    Print("packets_in", stats.llPacketsIn);
    Print("bytes_in", stats.llBytesIn);
    Print("packets_written", stats.llPacketsWritten);
    Print("bytes_kept", stats.llBytesKept);
    Print("pes_written", stats.llPesWritten);
    Print("packets_split", stats.llPacketsSplit);
    Print("packets_joined", stats.llPacketsJoined);
    Print("headers_rewritten", stats.llHeadersRewritten);
    Print("packs", stats.llPacks);
    Print("bytes_written", stats.llBytesWritten);
    Print("junk_packets", stats.junk.llPackets);
    Print("junk_bytes", stats.junk.llBytes);
    Print("invalid_packets", stats.invalid.llPackets);
    Print("invalid_bytes", stats.invalid.llBytes);
    Print("before_start_packets", stats.beforeStart.llPackets);
    Print("before_start_bytes", stats.beforeStart.llBytes);
    Print("incomplete_packets", stats.incomplete.llPackets);
    Print("incomplete_bytes", stats.incomplete.llBytes);
    return 0;
}
