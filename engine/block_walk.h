// Recording layout and the walk over its data blocks in file order.
//
// Layout (byte offsets from the start of the recording):
//   0x00000  sectors 0-23      not interpreted
//   0x03000  sectors 24-1023   block-kind map: one 512-byte sector per 4096 data blocks,
//                              bit 0x80 >> (n % 8) of byte (n % 4096) / 8, set = video
//   0x80000  sector 1024 on    8192-byte data blocks; a trailing partial block is never delivered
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

struct BlockWalk {
    FileIo* pIo;
    int fdInput;          // the recording; the walk neither opens nor closes it
    int64_t llLength;     // measured once, at set-up
    int64_t llSector;     // sector of the current block
    int64_t llPosition;   // byte offset of the current block, always llSector * 512
    int64_t llBitIndex;   // the current block's bit in the map sector held, 0..4095
    int64_t llMapSector;  // sector number of the map sector held
    uint8_t abMap[SECTOR_SIZE];
};

// Stores the descriptor and measures the length (seek to the end, tell). Reads nothing.
void BlockWalkInit(BlockWalk* pWalk, int fdInput, FileIo* pIo = &FileIo::Default());
// Reads map sector 24.
void BlockWalkStart(BlockWalk* pWalk);
// Sets *pbVideo to the current block's kind, then reads the block (absolute seek, 8192 bytes).
// False when fewer than 8192 bytes arrived.
bool BlockWalkRead(BlockWalk* pWalk, uint8_t* pbyBlock, bool* pbVideo);
int64_t BlockWalkPosition(const BlockWalk* pWalk);
int64_t BlockWalkLength(const BlockWalk* pWalk);
// Moves to the next block, reading the next map sector every 4096 blocks; false when the next
// block would start at or beyond the length.
bool BlockWalkAdvance(BlockWalk* pWalk);
