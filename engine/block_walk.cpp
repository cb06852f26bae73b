// The walk over a recording's data blocks and their kinds.
#include "engine/block_walk.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

int ReadNoted(BlockWalk* pWalk, int64_t llOffset, void* pBuf, int nSize) {
    errno = 0;
    const int n = pWalk->pIo->ReadAt(pWalk->fdInput, llOffset, pBuf, nSize);
    if (n < 0 && pWalk->nReadError == 0) {
        pWalk->nReadError = errno != 0 ? errno : EIO;
    }
    return n;
}

void ReadMapSector(BlockWalk* pWalk) {
    // A short map read is not examined: a recording too short for its map has no block either.
    ReadNoted(pWalk, pWalk->llMapSector * SECTOR_SIZE, pWalk->abMap, SECTOR_SIZE);
}

}  // namespace

void BlockWalkInit(BlockWalk* pWalk, int fdInput, uint8_t* pbySlots, int nChunkBlocks, FileIo* pIo,
                   int nChunkSlots) {
    pWalk->pIo = pIo;
    pWalk->pbySlots = pbySlots;
    pWalk->nChunkSlots = nChunkSlots < 1 ? 1 : nChunkSlots;
    // The first read goes into slot 0.
    pWalk->nChunkSlot = pWalk->nChunkSlots - 1;
    pWalk->pbyChunk = pbySlots;
    pWalk->nChunkBlocks = nChunkBlocks;
    pWalk->llChunkPosition = DATA_FIRST_BYTE;
    pWalk->nChunkHeld = 0;
    pWalk->bChunkShort = false;
    pWalk->nReadError = 0;
    pWalk->fdInput = fdInput;
    pIo->Seek(fdInput, 0, SEEK_END);
    pWalk->llLength = pIo->Tell(fdInput);
    pWalk->llSector = DATA_FIRST_SECTOR;
    pWalk->llPosition = DATA_FIRST_BYTE;
    pWalk->llBitIndex = 0;
    pWalk->llMapSector = MAP_FIRST_SECTOR;
    std::memset(pWalk->abMap, 0, sizeof pWalk->abMap);
}

void BlockWalkStart(BlockWalk* pWalk) {
    ReadMapSector(pWalk);
}

bool BlockWalkRead(BlockWalk* pWalk, const uint8_t** ppbyBlock, bool* pbVideo) {
    // The most significant bit of a map byte belongs to the lowest block number of its eight.
    const uint8_t byMask = static_cast<uint8_t>(0x80 >> (pWalk->llBitIndex % 8));
    *pbVideo = (pWalk->abMap[pWalk->llBitIndex / 8] & byMask) != 0;
    const int64_t llHeldEnd = pWalk->llChunkPosition + int64_t{pWalk->nChunkHeld} * BLOCK_SIZE;
    if (pWalk->llPosition >= llHeldEnd) {
        if (pWalk->bChunkShort) {
            return false;  // the block after the last whole one of a short read
        }
        // Up to the length measured at set-up, a trailing partial block asked for whole so that
        // it comes short, as a block read alone would; the first block is asked for even when
        // the recording is too short for it.
        const int64_t llLeft = (pWalk->llLength - pWalk->llPosition + BLOCK_SIZE - 1) / BLOCK_SIZE;
        const int nAsk = llLeft < 1                     ? 1
                         : llLeft < pWalk->nChunkBlocks ? static_cast<int>(llLeft)
                                                        : pWalk->nChunkBlocks;
        pWalk->nChunkSlot = (pWalk->nChunkSlot + 1) % pWalk->nChunkSlots;
        pWalk->pbyChunk = pWalk->pbySlots + static_cast<ptrdiff_t>(pWalk->nChunkSlot) *
                                                pWalk->nChunkBlocks * BLOCK_SIZE;
        const int n =
            ReadNoted(pWalk, pWalk->llSector * SECTOR_SIZE, pWalk->pbyChunk, nAsk * BLOCK_SIZE);
        pWalk->llChunkPosition = pWalk->llPosition;
        pWalk->nChunkHeld = n > 0 ? n / BLOCK_SIZE : 0;
        pWalk->bChunkShort = pWalk->nChunkHeld < nAsk;
        if (pWalk->nChunkHeld == 0) {
            return false;
        }
    }
    *ppbyBlock = pWalk->pbyChunk + (pWalk->llPosition - pWalk->llChunkPosition);
    return true;
}

bool BlockWalkLastHeld(const BlockWalk* pWalk) {
    return pWalk->llPosition + BLOCK_SIZE >=
           pWalk->llChunkPosition + int64_t{pWalk->nChunkHeld} * BLOCK_SIZE;
}

int64_t BlockWalkPosition(const BlockWalk* pWalk) {
    return pWalk->llPosition;
}

int64_t BlockWalkLength(const BlockWalk* pWalk) {
    return pWalk->llLength;
}

bool BlockWalkAdvance(BlockWalk* pWalk) {
    pWalk->llSector += SECTORS_PER_BLOCK;
    pWalk->llPosition += BLOCK_SIZE;
    if (pWalk->llPosition >= pWalk->llLength) {
        return false;
    }
    if (++pWalk->llBitIndex >= BLOCKS_PER_MAP_SECTOR) {
        // Past block 4,095,999 the map sector lies in the data area; it is taken all the same.
        pWalk->llMapSector += 1;
        pWalk->llBitIndex = 0;
        ReadMapSector(pWalk);
    }
    return true;
}
