// Gathers the extractors' writes into large writes, checking every one of them.
#include "engine/output_buffer.h"

#include <cstring>

namespace {

void WriteThrough(OutputBuffer* pOut, const uint8_t* pData, int nSize) {
    if (pOut->pIo->Write(pOut->fdOutput, pData, nSize) != nSize) {
        pOut->bFailed = true;
        return;
    }
    pOut->llFileBytes += nSize;
}

void PutPacket(void* pContext, uint8_t, const uint8_t* pHead, int nHead, const uint8_t* pTail,
               int nTail, PacketEnd) {
    auto* pOut = static_cast<OutputBuffer*>(pContext);
    OutputBufferWrite(pOut, pHead, nHead);
    OutputBufferWrite(pOut, pTail, nTail);
}

}  // namespace

void OutputBufferInit(OutputBuffer* pOut, int fdOutput, uint8_t* pBuf, int nCapacity, FileIo* pIo) {
    pOut->pIo = pIo;
    pOut->fdOutput = fdOutput;
    pOut->pBuf = pBuf;
    pOut->nCapacity = nCapacity;
    pOut->nUsed = 0;
    pOut->bFailed = false;
    pOut->llFileBytes = 0;
}

void OutputBufferWrite(OutputBuffer* pOut, const uint8_t* pData, int nSize) {
    if (pOut->bFailed || nSize <= 0) {
        return;
    }
    if (nSize <= pOut->nCapacity - pOut->nUsed) {
        std::memcpy(pOut->pBuf + pOut->nUsed, pData, static_cast<size_t>(nSize));
        pOut->nUsed += nSize;
        return;
    }
    if (!OutputBufferFlush(pOut)) {
        return;
    }
    if (nSize >= pOut->nCapacity) {
        // A joined packet as large as the buffer goes out from where it lies, without a copy.
        WriteThrough(pOut, pData, nSize);
        return;
    }
    std::memcpy(pOut->pBuf, pData, static_cast<size_t>(nSize));
    pOut->nUsed = nSize;
}

bool OutputBufferFlush(OutputBuffer* pOut) {
    if (!pOut->bFailed && pOut->nUsed > 0) {
        WriteThrough(pOut, pOut->pBuf, pOut->nUsed);
        pOut->nUsed = 0;
    }
    return !pOut->bFailed;
}

PacketSink OutputBufferSink(OutputBuffer* pOut) {
    return PacketSink{&PutPacket, pOut};
}
