// PES packet extraction for one stream kind; the start-code search is in start_code_scan.cpp.
#include "engine/packet_extractor.h"

#include <cstring>

namespace {

void Emit(PacketExtractor* pEx, const PacketSink* pSink, const uint8_t* pHead, int nHead,
          const uint8_t* pTail, int nTail, PacketEnd nEnd) {
    PacketSinkPut(pSink, pEx->byIdPrefix, pHead, nHead, pTail, nTail, nEnd);
    pEx->stats.llBytesWritten += nHead + nTail;
}

}  // namespace

void PacketExtractorInit(PacketExtractor* pEx, uint8_t byIdPrefix, uint8_t* pCarry,
                         int nCarrySize) {
    pEx->byIdPrefix = byIdPrefix;
    pEx->pCarry = pCarry;
    pEx->nCarrySize = nCarrySize;
    pEx->nCount = 0;
    pEx->bStarted = false;
    pEx->pbyCarrySource = nullptr;
    pEx->stats = PacketStats{};
}

void PacketExtractorForgetBlocks(PacketExtractor* pEx) {
    pEx->pbyCarrySource = nullptr;
}

void PacketExtractorFeed(PacketExtractor* pEx, const uint8_t* pbyBlock, const PacketSink* pSink) {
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
            // by block[0, k), in two parts, so the block's part is never copied behind the carry;
            // or in one part from the blocks it came from, when they run on into this one.
            if (pEx->nCount > 0 && pEx->pbyCarrySource != nullptr &&
                pEx->pbyCarrySource + pEx->nCount == pbyBlock) {
                Emit(pEx, pSink, pEx->pbyCarrySource, pEx->nCount + k, nullptr, 0, PACKET_WHOLE);
            } else if (pEx->nCount > 0) {
                Emit(pEx, pSink, pEx->pCarry, pEx->nCount, pbyBlock, k, PACKET_WHOLE);
            } else {
                Emit(pEx, pSink, pbyBlock + nSegStart, k - nSegStart, nullptr, 0, PACKET_WHOLE);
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
        if (pEx->nCount == 0) {
            pEx->pbyCarrySource = pbyBlock + nSegStart;
        } else if (pEx->pbyCarrySource != nullptr &&
                   pEx->pbyCarrySource + pEx->nCount != pbyBlock) {
            pEx->pbyCarrySource = nullptr;  // a block of the other kind lies between
        }
        std::memcpy(pEx->pCarry + pEx->nCount, pbyBlock + nSegStart, static_cast<size_t>(nTail));
        pEx->nCount += nTail;
        return;
    }
    // Cut: the first part stands; the rest is dropped up to the next start code of this kind.
    Emit(pEx, pSink, pEx->pCarry, pEx->nCount, nullptr, 0, PACKET_CUT);
    pEx->stats.llPacketsCut += 1;
    pEx->stats.llBytesLeftOut += nTail;
    pEx->bStarted = false;
    pEx->nCount = 0;
}

void PacketExtractorFinish(PacketExtractor* pEx, const PacketSink* pSink, bool bFlushLast) {
    if (pEx->bStarted && bFlushLast) {
        Emit(pEx, pSink, pEx->pCarry, pEx->nCount, nullptr, 0, PACKET_LAST);
        pEx->stats.llPacketsWritten += 1;
    } else {
        pEx->stats.llBytesLeftOut += pEx->nCount;
    }
    pEx->bStarted = false;
    pEx->nCount = 0;
}
