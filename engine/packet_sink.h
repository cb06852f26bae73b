// Where the extractors' packets go: the .mvp stream writes them as they are, other writers
// frame them. A sink is called once per packet, never per byte.
#pragma once

#include <cstdint>

// How a packet handed to a sink ended.
enum PacketEnd {
    PACKET_WHOLE,  // ended at the next start code of its kind
    PACKET_CUT,    // its first part only: the carry limit cut it, the rest is dropped
    PACKET_LAST,   // still open when the recording ended
};

// The bytes of one packet, in order, are pHead[0, nHead) followed by pTail[0, nTail); either
// part may be empty. The pointers are valid only during the call.
struct PacketSink {
    void (*pfnPacket)(void* pContext, uint8_t byIdPrefix, const uint8_t* pHead, int nHead,
                      const uint8_t* pTail, int nTail, PacketEnd nEnd);
    void* pContext;
};

inline void PacketSinkPut(const PacketSink* pSink, uint8_t byIdPrefix, const uint8_t* pHead,
                          int nHead, const uint8_t* pTail, int nTail, PacketEnd nEnd) {
    pSink->pfnPacket(pSink->pContext, byIdPrefix, pHead, nHead, pTail, nTail, nEnd);
}
