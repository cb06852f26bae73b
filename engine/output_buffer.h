// The one output buffer of a run: the extractors' writes are gathered here and go to the file
// in large writes, in the same order and with the same bytes as if each had been written alone.
#pragma once

#include <cstdint>

#include "engine/file_io.h"
#include "engine/packet_sink.h"

// At least 256 KiB; writes of at least this size go straight to the file.
constexpr int OUTPUT_BUFFER_SIZE = 0x40000;

struct OutputBuffer {
    FileIo* pIo;
    int fdOutput;
    uint8_t* pBuf;  // OUTPUT_BUFFER_SIZE bytes, owned by the caller
    int nCapacity;
    int nUsed;
    bool bFailed;         // a write to the file failed or came short; nothing more is written
    int64_t llFileBytes;  // bytes that reached the file
};

void OutputBufferInit(OutputBuffer* pOut, int fdOutput, uint8_t* pBuf, int nCapacity,
                      FileIo* pIo = &FileIo::Default());
// Appends nSize bytes to the stream. After a failure it does nothing.
void OutputBufferWrite(OutputBuffer* pOut, const uint8_t* pData, int nSize);
// Writes out what is held. True when every write of the run so far succeeded.
bool OutputBufferFlush(OutputBuffer* pOut);
inline bool OutputBufferFailed(const OutputBuffer* pOut) {
    return pOut->bFailed;
}

// The .mvp stream: every packet handed over is written as it is, parts in order.
PacketSink OutputBufferSink(OutputBuffer* pOut);
