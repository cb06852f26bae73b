// Recording layout and the walk over its data blocks in file order.
//
// Layout (byte offsets from the start of the recording):
//   0x00000  sectors 0-23      not interpreted
//   0x03000  sectors 24-1023   block-kind map: one 512-byte sector per 4096 data blocks,
//                              bit 0x80 >> (n % 8) of byte (n % 4096) / 8, set = video
//   0x80000  sector 1024 on    8192-byte data blocks; a trailing partial block is never delivered
//
// The blocks are read a chunk of them at a time and handed out from the chunk; with several
// chunk slots each read goes into the next slot, so that the blocks of the last few reads stay
// where they are while they are being written.
#pragma once

#include <cstdint>

#include "engine/file_io.h"

constexpr int SECTOR_SIZE = 512;
constexpr int BLOCK_SIZE = 8192;  // 16 sectors
constexpr int64_t MAP_FIRST_SECTOR = 24;
constexpr int64_t DATA_FIRST_SECTOR = 1024;
constexpr int BLOCKS_PER_MAP_SECTOR = 4096;  // 512 bytes of 8 bits
constexpr int SECTORS_PER_BLOCK = BLOCK_SIZE / SECTOR_SIZE;
constexpr int64_t MAP_FIRST_BYTE = MAP_FIRST_SECTOR * SECTOR_SIZE;    // 0x3000
constexpr int64_t DATA_FIRST_BYTE = DATA_FIRST_SECTOR * SECTOR_SIZE;  // 0x80000
// 64 blocks per read: large enough that the per-call cost of a read no longer shows, small enough
// to stay in the processor's caches; a divisor of 4096, so no chunk spans two map sectors.
constexpr int CHUNK_BLOCKS = 64;
constexpr int CHUNK_SIZE = CHUNK_BLOCKS * BLOCK_SIZE;

struct BlockWalk {
    FileIo* pIo;
    int fdInput;          // the recording; the walk neither opens nor closes it
    int64_t llLength;     // measured once, at set-up
    int64_t llSector;     // sector of the current block
    int64_t llPosition;   // byte offset of the current block, always llSector * 512
    int64_t llBitIndex;   // the current block's bit in the map sector held, 0..4095
    int64_t llMapSector;  // sector number of the map sector held
    uint8_t abMap[SECTOR_SIZE];
    uint8_t* pbySlots;        // nChunkSlots * nChunkBlocks * 8192 bytes, owned by the caller
    int nChunkSlots;          // at least 1
    int nChunkSlot;           // the slot of the chunk held
    uint8_t* pbyChunk;        // the chunk held: that slot
    int nChunkBlocks;         // capacity of a slot in blocks
    int64_t llChunkPosition;  // byte offset of the chunk's first block
    int nChunkHeld;           // whole blocks that arrived in the chunk's last read
    bool bChunkShort;         // that read brought fewer blocks than it asked for
    int nReadError;           // errno of the walk's first failed read (EIO when none was set), or 0
};

// Stores the descriptor and the chunk slots and measures the length (seek to the end, tell).
// Reads nothing.
void BlockWalkInit(BlockWalk* pWalk, int fdInput, uint8_t* pbySlots, int nChunkBlocks,
                   FileIo* pIo = &FileIo::Default(), int nChunkSlots = 1);
// Reads map sector 24.
void BlockWalkStart(BlockWalk* pWalk);
// Sets *pbVideo to the current block's kind and *ppbyBlock to the block in the chunk. A block
// that the chunk does not hold is read with the blocks after it, up to a full chunk or the
// length (absolute seek, one read). False when the current block did not arrive whole: the read
// came short or failed before its end.
bool BlockWalkRead(BlockWalk* pWalk, const uint8_t** ppbyBlock, bool* pbVideo);
// True when the current block is the last one the chunk holds: the next read goes into the next
// slot (with one slot, over this chunk).
bool BlockWalkLastHeld(const BlockWalk* pWalk);
inline int BlockWalkChunkSlot(const BlockWalk* pWalk) {
    return pWalk->nChunkSlot;
}
int64_t BlockWalkPosition(const BlockWalk* pWalk);
int64_t BlockWalkLength(const BlockWalk* pWalk);
// Moves to the next block, reading the next map sector every 4096 blocks; false when the next
// block would start at or beyond the length.
bool BlockWalkAdvance(BlockWalk* pWalk);
