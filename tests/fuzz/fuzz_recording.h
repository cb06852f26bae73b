// The differential check behind the fuzzer: a short byte string becomes a recording, which the
// engine converts through an in-memory FileIo and the reference model converts on its own; the
// two outputs and their counters must agree.
//
// Input layout (every byte optional; what is missing reads as zero):
//   0      block count: below 192 it is the value mod 24, else 24 + 2 * (value - 192), so 0..150
//   1      flags: bit 0 flush the last packets; bits 1-2 the background (FuzzBackground);
//          bits 3-5 the output buffer's capacity (index into FUZZ_BUFFER_CAPACITIES);
//          bit 6 a trailing partial block (with no block: a recording cut short in its header);
//          bit 7 a read chunk of 1 + (seed mod 7) blocks instead of the full one
//   2      background seed; its bit 7 also has the output written by a writer thread
//   3, 4   tail length, high byte first: 1 + value mod 8191; with no block the whole
//          recording's length instead, short of the data area's first whole block
//   5...   the block-kind map, one bit per block as the recording holds it
//   then   RAW: the data area's bytes from its start; otherwise 4-byte commands
//          [block][offset high][offset low][stream id], each putting 00 00 01 id at that offset
//          of the data area (offsets 8189-8191 make the code straddle into the next block)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum FuzzBackground {
    FUZZ_ZEROS = 0,      // no start code but the commands'
    FUZZ_CODE_RICH = 1,  // a small alphabet of 00, 01 and stream ids: start codes everywhere
    FUZZ_RANDOM = 2,     // uniform bytes
    FUZZ_RAW = 3,        // the input's own bytes
};

constexpr int FUZZ_MAX_BLOCKS = 150;
constexpr int FUZZ_BUFFER_CAPACITIES[8] = {0x40000, 1, 3, 4096, 8191, 8192, 8193, 65536};

struct FuzzCase {
    std::vector<uint8_t> recording;  // the whole file, header area included
    bool bFlushLast = false;
    int nBufferCapacity = 0;
    int nChunkBlocks = 0;
    int nSlots = 1;  // above 1: the output is written by a writer thread
};

FuzzCase DecodeFuzzInput(const uint8_t* pData, size_t nSize);
// The same into a case whose buffer is kept from one input to the next.
void DecodeFuzzInput(const uint8_t* pData, size_t nSize, FuzzCase* pCase);

// Runs both conversions. Empty when they agree, else what differed.
std::string CheckFuzzCase(const FuzzCase& fuzzCase);

// Builds inputs in the layout above, for the seed corpus and the replay test.
class FuzzInputBuilder {
public:
    FuzzInputBuilder(int nBlocks, FuzzBackground background);
    FuzzInputBuilder& FlushLast();
    FuzzInputBuilder& BufferCapacityIndex(int nIndex);
    FuzzInputBuilder& SmallChunk();  // the chunk's size then follows from the seed
    FuzzInputBuilder& Seed(uint8_t bySeed);
    // 1..8191 bytes after the last block; with no block, a total length short of the data
    // area's first whole block.
    FuzzInputBuilder& Tail(int nValue);
    FuzzInputBuilder& Video(int nBlock);
    FuzzInputBuilder& AllVideo();
    FuzzInputBuilder& StartCode(int nBlock, int nOffset, uint8_t byStreamId);
    FuzzInputBuilder& Raw(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Bytes() const;

private:
    int m_nBlocks;
    uint8_t m_byFlags;
    uint8_t m_bySeed = 0;
    int m_nTail = 0;
    std::vector<uint8_t> m_abMap;
    std::vector<uint8_t> m_abRest;
};

struct FuzzSeed {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The seed corpus: the extractor's edge cases (packets within a block and across blocks, cuts at
// both capacities, codes at the last offset and across a boundary, codes of the other kind,
// recordings without a whole block) and a few dense and random recordings.
std::vector<FuzzSeed> MakeFuzzSeeds();
