// What the multiplexer hands a container's writer: the streams, once, before the first unit;
// every stream's access units in decode order, each with the clock it arrives by; the end.
#pragma once

#include <cstdint>

#include "engine/access_unit.h"

// One stream of the output, as its first parameters described it. The video's pbySequence
// points into the multiplexer's memory, valid until the writer's end.
struct MuxStream {
    bool bPresent;
    uint8_t byStreamId;
    VideoParameters video;  // STREAM_VIDEO
    AudioParameters audio;  // STREAM_AUDIO
};

struct MuxTiming {
    int64_t llArrival;  // 27 MHz: the SCR or PCR at which the unit's first byte is due to arrive
    int64_t llRate;     // bytes per second the clock runs at from here on (the mux rate)
    // The highest rate the schedule is known to need, margin included: at the first unit, what
    // any run of units in the whole look-ahead needs; later, the highest llRate so far. A writer
    // that declares a bound before the stream (rate_bound) takes it from here.
    int64_t llPeakRate;
};

// Every function returns false on a failed write; the multiplexer then calls nothing more and
// reports the failure.
struct ContainerWriter {
    // Once, before the first unit; aStreams is indexed by StreamKind.
    bool (*pfnBegin)(void* pContext, const MuxStream aStreams[STREAM_KINDS]);
    // A stream's parameters changed later on (a picture-size change); may be null.
    bool (*pfnParameters)(void* pContext, StreamKind nKind, const MuxStream& stream);
    bool (*pfnUnit)(void* pContext, const AccessUnit& unit, const MuxTiming& timing);
    bool (*pfnEnd)(void* pContext);
    void* pContext;
};
