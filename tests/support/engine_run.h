// What a test needs to drive the engine's run: its buffers, allocated once and sized exactly so
// that the address sanitizer sees a step past any end, and an output that goes nowhere.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/conversion_run.h"

struct RunMemory {
    explicit RunMemory(int nOutputCapacity = OUTPUT_BUFFER_SIZE, int nChunkBlocks = CHUNK_BLOCKS)
        : pbyChunk(new uint8_t[static_cast<size_t>(nChunkBlocks) * BLOCK_SIZE]),
          nChunkBlocks(nChunkBlocks),
          pbyVideoCarry(new uint8_t[VIDEO_CARRY_SIZE]),
          pbyAudioCarry(new uint8_t[AUDIO_CARRY_SIZE]),
          pbyOutput(new uint8_t[static_cast<size_t>(nOutputCapacity)]),
          nOutputCapacity(nOutputCapacity) {}

    RunBuffers Buffers() const {
        return RunBuffers{pbyChunk.get(),      nChunkBlocks,    pbyVideoCarry.get(),
                          pbyAudioCarry.get(), pbyOutput.get(), nOutputCapacity};
    }

    std::unique_ptr<uint8_t[]> pbyChunk;
    int nChunkBlocks;
    std::unique_ptr<uint8_t[]> pbyVideoCarry;
    std::unique_ptr<uint8_t[]> pbyAudioCarry;
    std::unique_ptr<uint8_t[]> pbyOutput;
    int nOutputCapacity;
};

// Every write succeeds and goes nowhere.
class DiscardIo : public FileIo {
public:
    static constexpr int FD = 9;
    int Write(int, const void*, int nSize) override { return nSize; }
};
