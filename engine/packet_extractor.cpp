// PES packet extraction for one stream kind; the start-code search is in start_code_scan.cpp.
#include "engine/packet_extractor.h"

#include <cstring>

namespace {

void Emit(PacketExtractor* pEx, OutputBuffer* pOut, const uint8_t* pData, int nSize) {
    OutputBufferWrite(pOut, pData, nSize);
    pEx->stats.llBytesWritten += nSize;
}

}  // namespace

void PacketExtractorInit(PacketExtractor* pEx, uint8_t byIdPrefix, uint8_t* pCarry,
                         int nCarrySize) {
    pEx->byIdPrefix = byIdPrefix;
    pEx->pCarry = pCarry;
    pEx->nCarrySize = nCarrySize;
    pEx->nCount = 0;
    pEx->bStarted = false;
    pEx->stats = PacketStats{};
}

void PacketExtractorFeed(PacketExtractor* pEx, const uint8_t* pbyBlock, OutputBuffer* pOut) {
    pEx->stats.llBlocksFed += 1;
    int nSegStart = 0;  // where the open packet's bytes in this block begin
    int k = FindStartCode(pbyBlock, 0, pEx->byIdPrefix);
    if (!pEx->bStarted) {
        // No packet open: everything before the block's first start code is dropped.
        pEx->stats.llBytesLeftOut += k < 0 ? BLOCK_SIZE : k;
    }
    for (; k >= 0; k = FindStartCode(pbyBlock, k + 1, pEx->byIdPrefix)) {
        if (pEx->bStarted) {
            // The open packet ends at k. A carried packet goes out as the carry area followed
            // by block[0, k): the same bytes in the same order whether the block's part would
            // fit behind the carry (one write) or not (two writes), so no copy is needed.
            if (pEx->nCount > 0) {
                Emit(pEx, pOut, pEx->pCarry, pEx->nCount);
                Emit(pEx, pOut, pbyBlock, k);
            } else {
                Emit(pEx, pOut, pbyBlock + nSegStart, k - nSegStart);
            }
            pEx->stats.llPacketsWritten += 1;
            pEx->nCount = 0;
        }
        nSegStart = k;
        pEx->bStarted = true;
    }
    if (!pEx->bStarted) {
        return;
    }
    const int nTail = BLOCK_SIZE - nSegStart;
    // Strict: a sum equal to the capacity does not fit.
    if (pEx->nCount + nTail < pEx->nCarrySize) {
        std::memcpy(pEx->pCarry + pEx->nCount, pbyBlock + nSegStart, static_cast<size_t>(nTail));
        pEx->nCount += nTail;
        return;
    }
    // Cut: the first part stands; the rest is dropped up to the next start code of this kind.
    Emit(pEx, pOut, pEx->pCarry, pEx->nCount);
    pEx->stats.llPacketsCut += 1;
    pEx->stats.llBytesLeftOut += nTail;
    pEx->bStarted = false;
    pEx->nCount = 0;
}

void PacketExtractorFinish(PacketExtractor* pEx, OutputBuffer* pOut, bool bFlushLast) {
    if (pEx->bStarted && bFlushLast) {
        Emit(pEx, pOut, pEx->pCarry, pEx->nCount);
        pEx->stats.llPacketsWritten += 1;
    } else {
        pEx->stats.llBytesLeftOut += pEx->nCount;
    }
    pEx->bStarted = false;
    pEx->nCount = 0;
}
