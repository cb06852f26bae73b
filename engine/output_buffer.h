// The one output buffer of a run: the extractors' writes are gathered here and go to the file
// in large gathered writes, in the same order and with the same bytes as if each had been written
// alone. Bytes that lie in the in-place area (the run's read chunk) are written from where they
// lie; others are copied into the buffer.
#pragma once

#include <cstdint>

#include "engine/file_io.h"
#include "engine/packet_sink.h"

// At least 256 KiB; a write of at least this size goes out at once, from where it lies.
constexpr int OUTPUT_BUFFER_SIZE = 0x40000;
// Parts of one gathered write. The writes of a chunk's blocks join into few parts (each run of
// bytes in the chunk, and each run of copies into the buffer), so a chunk rarely needs more.
constexpr int OUTPUT_RANGES = 256;

struct OutputBuffer {
    FileIo* pIo;
    int fdOutput;
    uint8_t* pBuf;  // OUTPUT_BUFFER_SIZE bytes, owned by the caller
    int nCapacity;
    int nUsed;
    const uint8_t* pbyArea;  // the in-place area, or null
    int nAreaSize;
    FileRange aRanges[OUTPUT_RANGES];  // what the next flush writes, in order
    int nRanges;
    int nPending;         // bytes in aRanges
    bool bFailed;         // a write to the file failed or came short; nothing more is written
    int64_t llFileBytes;  // bytes that reached the file
};

void OutputBufferInit(OutputBuffer* pOut, int fdOutput, uint8_t* pBuf, int nCapacity,
                      FileIo* pIo = &FileIo::Default());
// Writes that lie wholly inside [pbyArea, pbyArea + nSize) are held as references, not copied:
// the caller leaves those bytes unchanged until the next OutputBufferFlush.
void OutputBufferSetInPlaceArea(OutputBuffer* pOut, const uint8_t* pbyArea, int nSize);
// Appends nSize bytes to the stream. After a failure it does nothing.
void OutputBufferWrite(OutputBuffer* pOut, const uint8_t* pData, int nSize);
// Writes out what is held, in one gathered write. True when every write of the run so far
// succeeded.
bool OutputBufferFlush(OutputBuffer* pOut);
inline bool OutputBufferFailed(const OutputBuffer* pOut) {
    return pOut->bFailed;
}

// The .mvp stream: every packet handed over is written as it is, parts in order.
PacketSink OutputBufferSink(OutputBuffer* pOut);
