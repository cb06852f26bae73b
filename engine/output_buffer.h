// The one output buffer of a run: the extractors' writes are gathered here and go to the file
// in large gathered writes, in the same order and with the same bytes as if each had been written
// alone. Bytes that lie in the in-place area (the run's read chunks) are written from where they
// lie; others are copied into the buffer.
//
// With a writer thread (OutputBufferUseWriteBehind) the gathered writes are handed to it and the
// buffer is split into slots: while the thread writes what one slot holds, copies go into the
// next, which is taken only once the thread has written what it held before.
#pragma once

#include <cstdint>

#include "engine/file_io.h"
#include "engine/packet_sink.h"

class WriteBehind;

// At least 256 KiB; a write of at least this size goes out at once, from where it lies.
constexpr int OUTPUT_BUFFER_SIZE = 0x40000;
// Parts of one gathered write. The writes of a chunk's blocks join into few parts (each run of
// bytes in the chunk, and each run of copies into the buffer); a program stream has two a packet
// (its pack header, the packet), some 500 a chunk, which still go out in one write: more writes
// a chunk would keep a writer thread's slots from running ahead.
constexpr int OUTPUT_RANGES = 1024;
// The most OutputBufferAppend gives at a time: well under a slot's size.
constexpr int OUTPUT_APPEND_MAX = 4096;
// Slots of a buffer with a writer thread, at most.
constexpr int OUTPUT_MAX_SLOTS = 4;

struct OutputBuffer {
    FileIo* pIo;
    int fdOutput;
    uint8_t* pBuf;  // the slot copies go into; the whole buffer without a writer thread
    int nCapacity;  // of the slot
    int nUsed;
    const uint8_t* pbyArea;  // the in-place area, or null
    int nAreaSize;
    const uint8_t* pbyKeptArea;  // the second one (a queue that keeps what it wrote), or null
    int nKeptAreaSize;
    FileRange aRanges[OUTPUT_RANGES];  // what the next flush writes, in order
    int nRanges;
    int nPending;         // bytes in aRanges
    bool bFailed;         // a write to the file failed or came short; nothing more is written
    int nWriteError;      // errno of the failed write (EIO when none was set); 0 for a short one
    int64_t llFileBytes;  // bytes that reached the file (with a writer thread: at each flush)
    // The writer thread, or null; the buffer's slots and which batch last used each.
    WriteBehind* pWriter;
    uint8_t* pbySlots;
    int nSlots;
    int nSlot;
    int64_t allSlotBatch[OUTPUT_MAX_SLOTS];
    int64_t llLastBatch;  // the last batch handed over, 0 before the first
};

void OutputBufferInit(OutputBuffer* pOut, int fdOutput, uint8_t* pBuf, int nCapacity,
                      FileIo* pIo = &FileIo::Default());
// Hands every gathered write to pWriter, a running writer thread, and splits the buffer into
// nSlots slots (2 to OUTPUT_MAX_SLOTS) of nCapacity / nSlots bytes; call it before the first write.
void OutputBufferUseWriteBehind(OutputBuffer* pOut, WriteBehind* pWriter, int nSlots);
// Writes that lie wholly inside [pbyArea, pbyArea + nSize) are held as references, not copied:
// the caller leaves those bytes unchanged until they are written (OutputBufferFlush, or
// OutputBufferWaitFor the batch that OutputBufferHandOff returned).
void OutputBufferSetInPlaceArea(OutputBuffer* pOut, const uint8_t* pbyArea, int nSize);
// A second such area: a queue whose bytes are written from where they lie. After writing from
// it, the owner takes OutputBufferMark; before it changes those bytes, OutputBufferRelease of
// that mark returns once they are written.
void OutputBufferSetKeptArea(OutputBuffer* pOut, const uint8_t* pbyArea, int nSize);
// The batch that what was written so far goes out with (0: none yet to wait for).
int64_t OutputBufferMark(const OutputBuffer* pOut);
// Returns once everything written up to the mark is (hands what is held over when the mark is
// still held).
void OutputBufferRelease(OutputBuffer* pOut, int64_t llMark);
// Appends nSize bytes to the stream. After a failure it does nothing.
void OutputBufferWrite(OutputBuffer* pOut, const uint8_t* pData, int nSize);
// Appends nSize bytes (1 to OUTPUT_APPEND_MAX) that the caller fills in place: the room in the
// buffer is returned, and its bytes go out as they stand at the next call on the buffer. Null
// after a failure, and when the buffer is smaller than nSize (OutputBufferWrite takes them then).
uint8_t* OutputBufferAppend(OutputBuffer* pOut, int nSize);
// Writes out what is held, in one gathered write, and returns once everything handed over has
// been written. True when every write of the run so far succeeded.
bool OutputBufferFlush(OutputBuffer* pOut);
// Hands what is held to the writer thread and returns at once with the number of the last batch
// handed over so far; without a writer thread it is OutputBufferFlush and returns 0.
int64_t OutputBufferHandOff(OutputBuffer* pOut);
// Returns once the batch numbered llBatch (and every one before it) is written; 0 at once.
void OutputBufferWaitFor(OutputBuffer* pOut, int64_t llBatch);
// A write failed or came short; with a writer thread it may come true some batches later.
bool OutputBufferFailed(const OutputBuffer* pOut);
// The errno of the failed write, 0 when none failed or the write came short without one.
int OutputBufferWriteError(const OutputBuffer* pOut);

// The .mvp stream: every packet handed over is written as it is, parts in order.
PacketSink OutputBufferSink(OutputBuffer* pOut);
