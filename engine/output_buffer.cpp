// Gathers the extractors' writes into large gathered writes, checking every one of them.
#include "engine/output_buffer.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "engine/write_behind.h"

namespace {

bool InArea(const uint8_t* pbyArea, int nAreaSize, const uint8_t* pData, int nSize) {
    // As integers: comparing pointers into different objects is not defined otherwise.
    const auto uData = reinterpret_cast<uintptr_t>(pData);
    const auto uArea = reinterpret_cast<uintptr_t>(pbyArea);
    return pbyArea != nullptr && nSize <= nAreaSize && uData >= uArea &&
           uData - uArea <= static_cast<uintptr_t>(nAreaSize - nSize);
}

bool InPlace(const OutputBuffer* pOut, const uint8_t* pData, int nSize) {
    return InArea(pOut->pbyArea, pOut->nAreaSize, pData, nSize) ||
           InArea(pOut->pbyKeptArea, pOut->nKeptAreaSize, pData, nSize);
}

// Joins the part to the last one when it follows it in memory.
void AddRange(OutputBuffer* pOut, const uint8_t* pData, int nSize) {
    pOut->nPending += nSize;
    if (pOut->nRanges > 0) {
        FileRange& last = pOut->aRanges[pOut->nRanges - 1];
        if (static_cast<const uint8_t*>(last.pData) + last.nSize == pData) {
            last.nSize += nSize;
            return;
        }
    }
    pOut->aRanges[pOut->nRanges++] = FileRange{pData, nSize};
}

void PutPacket(void* pContext, uint8_t, const uint8_t* pHead, int nHead, const uint8_t* pTail,
               int nTail, PacketEnd) {
    auto* pOut = static_cast<OutputBuffer*>(pContext);
    OutputBufferWrite(pOut, pHead, nHead);
    OutputBufferWrite(pOut, pTail, nTail);
}

// nSize bytes (under the capacity) taken at the end of the buffer, for the stream's next bytes;
// what is held is handed off first where they do not fit. Null after a failure.
uint8_t* TakeRoom(OutputBuffer* pOut, int nSize) {
    if (nSize > pOut->nCapacity - pOut->nUsed) {
        OutputBufferHandOff(pOut);
        if (OutputBufferFailed(pOut)) {
            return nullptr;
        }
    }
    uint8_t* pby = pOut->pBuf + pOut->nUsed;
    AddRange(pOut, pby, nSize);
    pOut->nUsed += nSize;
    return pby;
}

// Room for one more part, which may not join the last; false after a failure.
bool RoomForPart(OutputBuffer* pOut) {
    if (pOut->nRanges == OUTPUT_RANGES) {
        OutputBufferHandOff(pOut);
    }
    return !OutputBufferFailed(pOut);
}

}  // namespace

void OutputBufferInit(OutputBuffer* pOut, int fdOutput, uint8_t* pBuf, int nCapacity, FileIo* pIo) {
    pOut->pIo = pIo;
    pOut->fdOutput = fdOutput;
    pOut->pBuf = pBuf;
    pOut->nCapacity = nCapacity;
    pOut->nUsed = 0;
    pOut->pbyArea = nullptr;
    pOut->nAreaSize = 0;
    pOut->pbyKeptArea = nullptr;
    pOut->nKeptAreaSize = 0;
    pOut->nRanges = 0;
    pOut->nPending = 0;
    pOut->bFailed = false;
    pOut->nWriteError = 0;
    pOut->llFileBytes = 0;
    pOut->pWriter = nullptr;
    pOut->pbySlots = pBuf;
    pOut->nSlots = 1;
    pOut->nSlot = 0;
    std::memset(pOut->allSlotBatch, 0, sizeof pOut->allSlotBatch);
    pOut->llLastBatch = 0;
}

void OutputBufferUseWriteBehind(OutputBuffer* pOut, WriteBehind* pWriter, int nSlots) {
    pOut->pWriter = pWriter;
    pOut->nSlots = nSlots;
    pOut->nCapacity = pOut->nCapacity / nSlots;
}

void OutputBufferSetInPlaceArea(OutputBuffer* pOut, const uint8_t* pbyArea, int nSize) {
    pOut->pbyArea = pbyArea;
    pOut->nAreaSize = nSize;
}

void OutputBufferSetKeptArea(OutputBuffer* pOut, const uint8_t* pbyArea, int nSize) {
    pOut->pbyKeptArea = pbyArea;
    pOut->nKeptAreaSize = nSize;
}

int64_t OutputBufferMark(const OutputBuffer* pOut) {
    return pOut->llLastBatch + (pOut->nRanges > 0 ? 1 : 0);
}

void OutputBufferRelease(OutputBuffer* pOut, int64_t llMark) {
    // Without a writer thread every hand-off is a flush and no batch is numbered: a mark of 1
    // is what is held.
    if (llMark > pOut->llLastBatch) {
        OutputBufferHandOff(pOut);
    }
    OutputBufferWaitFor(pOut, llMark);
}

void OutputBufferWrite(OutputBuffer* pOut, const uint8_t* pData, int nSize) {
    if (nSize <= 0 || !RoomForPart(pOut)) {
        return;
    }
    if (InPlace(pOut, pData, nSize)) {
        AddRange(pOut, pData, nSize);
        return;
    }
    if (nSize > pOut->nCapacity - pOut->nUsed && nSize >= pOut->nCapacity) {
        // A joined packet as large as the buffer goes out now, behind what is held, from where it
        // lies: its memory (a carry area) is reused once the call returns.
        AddRange(pOut, pData, nSize);
        OutputBufferFlush(pOut);
        return;
    }
    if (uint8_t* pby = TakeRoom(pOut, nSize)) {
        std::memcpy(pby, pData, static_cast<size_t>(nSize));
    }
}

uint8_t* OutputBufferAppend(OutputBuffer* pOut, int nSize) {
    if (nSize <= 0 || nSize > OUTPUT_APPEND_MAX || nSize > pOut->nCapacity || !RoomForPart(pOut)) {
        return nullptr;
    }
    return TakeRoom(pOut, nSize);
}

bool OutputBufferFlush(OutputBuffer* pOut) {
    if (pOut->pWriter != nullptr) {
        pOut->pWriter->Wait(OutputBufferHandOff(pOut));
        pOut->llFileBytes = pOut->pWriter->BytesWritten();
        pOut->bFailed = pOut->pWriter->Failed();
        pOut->nWriteError = pOut->pWriter->WriteError();
        return !pOut->bFailed;
    }
    if (!pOut->bFailed && pOut->nRanges > 0) {
        errno = 0;
        const int n = pOut->pIo->WriteGather(pOut->fdOutput, pOut->aRanges, pOut->nRanges);
        if (n != pOut->nPending) {
            pOut->bFailed = true;
            pOut->nWriteError = n < 0 ? (errno != 0 ? errno : EIO) : 0;
        } else {
            pOut->llFileBytes += pOut->nPending;
        }
    }
    pOut->nRanges = 0;
    pOut->nPending = 0;
    pOut->nUsed = 0;
    return !pOut->bFailed;
}

int64_t OutputBufferHandOff(OutputBuffer* pOut) {
    if (pOut->pWriter == nullptr) {
        OutputBufferFlush(pOut);
        return 0;
    }
    if (pOut->nRanges > 0 && !OutputBufferFailed(pOut)) {
        pOut->llLastBatch = pOut->pWriter->Submit(pOut->aRanges, pOut->nRanges, pOut->nPending);
        pOut->allSlotBatch[pOut->nSlot] = pOut->llLastBatch;
        // The next slot takes copies once the thread is done with what it held.
        pOut->nSlot = (pOut->nSlot + 1) % pOut->nSlots;
        pOut->pBuf = pOut->pbySlots + static_cast<ptrdiff_t>(pOut->nSlot) * pOut->nCapacity;
        pOut->pWriter->Wait(pOut->allSlotBatch[pOut->nSlot]);
    }
    pOut->nRanges = 0;
    pOut->nPending = 0;
    pOut->nUsed = 0;
    return pOut->llLastBatch;
}

void OutputBufferWaitFor(OutputBuffer* pOut, int64_t llBatch) {
    if (pOut->pWriter != nullptr) {
        pOut->pWriter->Wait(llBatch);
    }
}

bool OutputBufferFailed(const OutputBuffer* pOut) {
    return pOut->bFailed || (pOut->pWriter != nullptr && pOut->pWriter->Failed());
}

int OutputBufferWriteError(const OutputBuffer* pOut) {
    if (pOut->nWriteError != 0 || pOut->pWriter == nullptr) {
        return pOut->nWriteError;
    }
    return pOut->pWriter->WriteError();
}

PacketSink OutputBufferSink(OutputBuffer* pOut) {
    return PacketSink{&PutPacket, pOut};
}
