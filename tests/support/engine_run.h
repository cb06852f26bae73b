// What a test needs to drive the engine's run: its buffers, allocated once and sized exactly so
// that the address sanitizer sees a step past any end, and an output that goes nowhere.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/conversion_run.h"
#include "engine/convert.h"

// With nSlots above 1, the run has a writer thread and that many chunks and output buffers of
// the sizes given; its output FileIo is then called from that thread. The memory is the engine's
// own (ConvertMemoryAllocate), each part malloc'd at its exact size.
struct RunMemory {
    explicit RunMemory(int nOutputCapacity = OUTPUT_BUFFER_SIZE, int nChunkBlocks = CHUNK_BLOCKS,
                       int nSlots = 1)
        : pMemory(new ConvertMemory) {
        ConvertShape shape;
        shape.nChunkBlocks = nChunkBlocks;
        shape.nSlots = nSlots;
        shape.nOutputCapacity = nOutputCapacity;
        if (!ConvertMemoryAllocate(pMemory.get(), shape)) {
            std::abort();  // a test without its memory has nothing to show
        }
    }

    RunBuffers Buffers() const { return ConvertMemoryBuffers(pMemory.get()); }

    std::unique_ptr<ConvertMemory> pMemory;  // held apart, so that a const RunMemory runs too
};

// Every write succeeds and goes nowhere.
class DiscardIo : public FileIo {
public:
    static constexpr int FD = 9;
    int Write(int, const void*, int nSize) override { return nSize; }
};
