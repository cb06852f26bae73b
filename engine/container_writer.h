// What the multiplexer hands a container writer: the streams, then every access unit in decode
// order with the clock it arrives by.
#pragma once

#include <cstdint>

#include "engine/access_unit.h"

struct MuxStream {
    bool bPresent;
    uint8_t byStreamId;
    VideoParameters video;  // for STREAM_VIDEO; pbySequence points into the multiplexer's memory
    AudioParameters audio;  // for STREAM_AUDIO
};

struct MuxTiming {
    int64_t llArrival;  // 27 MHz: the SCR/PCR at which the unit's first byte is due to arrive
    int64_t llRate;     // bytes per second the clock runs at from here on (the mux rate)
};

// Every call returns false on a failed write; the multiplexer then calls nothing more.
struct ContainerWriter {
    // Once, before the first unit.
    bool (*pfnBegin)(void* pContext, const MuxStream aStreams[STREAM_KINDS]);
    // A stream's parameters changed later on; may be null.
    bool (*pfnParameters)(void* pContext, StreamKind nKind, const MuxStream& stream);
    bool (*pfnUnit)(void* pContext, const AccessUnit& unit, const MuxTiming& timing);
    bool (*pfnEnd)(void* pContext);
    void* pContext;
};
