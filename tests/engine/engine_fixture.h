// Helpers for the engine's tests: comparing outputs and counts, whole files in and out, and the
// engine's run over recordings in memory or in files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/block_walk.h"
#include "engine/conversion_run.h"
#include "engine/file_io.h"
#include "engine/output_buffer.h"
#include "engine/packet_extractor.h"
#include "tests/support/engine_run.h"
#include "tests/support/memory_io.h"
#include "tests/support/recording_builder.h"
#include "tests/support/temp_dir.h"

// Empty when equal; otherwise the sizes and the first offset at which they differ.
inline std::string DescribeDifference(const std::vector<uint8_t>& actual,
                                      const std::vector<uint8_t>& expected) {
    if (actual == expected) {
        return "";
    }
    size_t n = 0;
    while (n < actual.size() && n < expected.size() && actual[n] == expected[n]) {
        ++n;
    }
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at " + std::to_string(n);
}

// PacketStats against PacketStats or the reference model's counts.
template <class A, class B>
bool SameCounts(const A& a, const B& b) {
    return a.llBlocksFed == b.llBlocksFed && a.llPacketsWritten == b.llPacketsWritten &&
           a.llPacketsCut == b.llPacketsCut && a.llBytesWritten == b.llBytesWritten &&
           a.llBytesLeftOut == b.llBytesLeftOut;
}

struct EngineRun {
    bool bOk = false;  // every write reached the output
    int64_t llBlocks = 0;
    int64_t llLastPosition = -1;
    PacketStats video{};
    PacketStats audio{};
};

// The engine's run over open descriptors, counting the blocks it walks.
inline EngineRun RunEngine(FileIo& ioIn, int fdIn, FileIo& ioOut, int fdOut, bool bFlushLast,
                           int nOutCapacity = OUTPUT_BUFFER_SIZE) {
    const RunMemory memory(nOutCapacity);
    ConversionRun conversion;
    ConversionRunInit(&conversion, fdIn, fdOut, memory.Buffers(), &ioIn, &ioOut);
    EngineRun run;
    const auto count = [](void* pContext, const ConversionRun* pConversion, const uint8_t*, bool) {
        EngineRun* pRun = static_cast<EngineRun*>(pContext);
        pRun->llBlocks += 1;
        pRun->llLastPosition = BlockWalkPosition(&pConversion->walk);
    };
    ConversionRunWalk(&conversion, RunHooks{nullptr, count, &run});
    run.bOk = ConversionRunFinish(&conversion, bFlushLast);
    run.video = conversion.video.stats;
    run.audio = conversion.audio.stats;
    return run;
}

// A recording in memory, converted into memory.
inline EngineRun ConvertInMemory(const std::vector<uint8_t>& recording, bool bFlushLast,
                                 std::vector<uint8_t>* pOutput,
                                 int nOutCapacity = OUTPUT_BUFFER_SIZE) {
    MemoryIo in, out;
    in.data = recording;
    EngineRun run = RunEngine(in, MemoryIo::FD, out, MemoryIo::FD, bFlushLast, nOutCapacity);
    *pOutput = std::move(out.data);
    return run;
}

// A recording file converted to an output file, both through the platform's file functions.
inline EngineRun ConvertFile(const std::string& input, const std::string& output, bool bFlushLast,
                             int nOutCapacity = OUTPUT_BUFFER_SIZE) {
    FileIo& io = FileIo::Default();
    EngineRun run;
    int fdIn = io.OpenRead(input.c_str());
    int fdOut = io.OpenWrite(output.c_str(), true);
    if (fdIn >= 0 && fdOut >= 0) {
        run = RunEngine(io, fdIn, io, fdOut, bFlushLast, nOutCapacity);
    }
    if (fdIn >= 0) {
        io.Close(fdIn);
    }
    if (fdOut >= 0) {
        run.bOk = io.Close(fdOut) == 0 && run.bOk;
    }
    return run;
}
