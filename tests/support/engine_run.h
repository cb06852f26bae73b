// What a test needs to drive the engine's run: its buffers, allocated once and sized exactly so
// that the address sanitizer sees a step past any end, and an output that goes nowhere.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/conversion_run.h"

// With nSlots above 1, the run has a writer thread and that many chunks and output buffers of
// the sizes given; its output FileIo is then called from that thread.
struct RunMemory {
    explicit RunMemory(int nOutputCapacity = OUTPUT_BUFFER_SIZE, int nChunkBlocks = CHUNK_BLOCKS,
                       int nSlots = 1)
        : pbyChunk(new uint8_t[static_cast<size_t>(nSlots) * nChunkBlocks * BLOCK_SIZE]),
          nChunkBlocks(nChunkBlocks),
          pbyVideoCarry(new uint8_t[VIDEO_CARRY_SIZE]),
          pbyAudioCarry(new uint8_t[AUDIO_CARRY_SIZE]),
          pbyOutput(new uint8_t[static_cast<size_t>(nSlots) * nOutputCapacity]),
          nOutputCapacity(nOutputCapacity),
          nSlots(nSlots),
          pWriter(nSlots > 1 ? new WriteBehind : nullptr) {}

    RunBuffers Buffers() const {
        RunBuffers buffers{pbyChunk.get(),      nChunkBlocks,    pbyVideoCarry.get(),
                           pbyAudioCarry.get(), pbyOutput.get(), nSlots * nOutputCapacity};
        buffers.pWriter = pWriter.get();
        buffers.nSlots = nSlots;
        return buffers;
    }

    std::unique_ptr<uint8_t[]> pbyChunk;
    int nChunkBlocks;
    std::unique_ptr<uint8_t[]> pbyVideoCarry;
    std::unique_ptr<uint8_t[]> pbyAudioCarry;
    std::unique_ptr<uint8_t[]> pbyOutput;
    int nOutputCapacity;  // of one slot
    int nSlots;
    std::unique_ptr<WriteBehind> pWriter;
};

// Every write succeeds and goes nowhere.
class DiscardIo : public FileIo {
public:
    static constexpr int FD = 9;
    int Write(int, const void*, int nSize) override { return nSize; }
};
