// What the elementary-stream layer's files share inside the engine: the clocks, the timestamp
// queue and each kind's entry points.
#pragma once

#include <cstdint>

#include "engine/elementary_stream.h"

int64_t EsClockNow(const EsClock& clock);
// A new period: the clock goes on from where it is.
void EsClockSetRate(EsClock* pClock, int64_t llNum, int64_t llDen);
void EsClockReset(EsClock* pClock, int64_t llBase);
// Moves the clock on by that many periods; the ticks it moved.
int64_t EsClockAdvance(EsClock* pClock, int64_t llSteps);
// Where a stream without any timestamp yet begins: the line's last time, or 0.
int64_t EsFallbackTime(const ElementaryStreams* p);
// The first stream id of a kind is the one taken: true for its packets; the payload of a packet of
// another id is counted in llOtherStreamBytes.
bool EsTakeStreamId(ElementaryStreams* p, bool* pbHaveId, uint8_t* pbyId,
                    const PesPacketView& packet);

bool EsQueuePush(EsPacketQueue* pQueue, const EsPacketTimes& times);
EsPacketTimes* EsQueueFront(EsPacketQueue* pQueue);
void EsQueuePop(EsPacketQueue* pQueue);

void EsVideoPacket(ElementaryStreams* p, const PesPacketView& packet);
void EsVideoFinish(ElementaryStreams* p);
void EsAudioPacket(ElementaryStreams* p, const PesPacketView& packet);
void EsAudioFinish(ElementaryStreams* p);
