// A container output: the layers between the extractors' packets and a container's bytes, chained
// for one run.
//   the extractors' packets -> PES packet recovery (pes_recovery.h)
//   -> the elementary streams' access units on the one time line (elementary_stream.h)
//   -> the kept ranges, when some are asked for, a split or a join (edit_filter.h)
//   -> the multiplexer: decode order and the clock (multiplexer.h)
//   -> the part switch of a split: the writer ended and begun again on the next part's output
//   -> the writer: program stream (program_stream_packer.h), transport stream
//      (transport_stream_writer.h), or a library's muxer that the caller provides.
// Its memory comes from the caller as one block, ContainerOutputMemorySize bytes.
//
// A split begins a new part at a GOP border: duration and timestamps at the first GOP whose
// I-picture is shown at or after the split time (on the output's line, the first part's first
// picture being 0), size once the part's units with the writer's overhead reach the size. The
// switch comes where the multiplexer hands on the new run's first picture; audio of the part
// before that comes later still is left out (counted).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/edit_filter.h"
#include "engine/elementary_stream.h"
#include "engine/multiplexer.h"
#include "engine/output_buffer.h"
#include "engine/output_format.h"
#include "engine/packet_sink.h"
#include "engine/pes_recovery.h"
#include "engine/program_stream_packer.h"
#include "engine/transport_stream_writer.h"

enum ContainerSplitKind {
    CONTAINER_SPLIT_NONE,
    CONTAINER_SPLIT_SIZE,        // llBytes a part
    CONTAINER_SPLIT_DURATION,    // llDuration ticks a part
    CONTAINER_SPLIT_TIMESTAMPS,  // at each of pllTimes (ticks on the output's line, increasing)
};

struct ContainerSplit {
    ContainerSplitKind nKind;
    int64_t llBytes;
    int64_t llDuration;
    const int64_t* pllTimes;
    int nTimes;
};

// What a part came to.
struct ContainerPart {
    int nPart;           // from 1
    int64_t llStart;     // the PTS of its first picture (or audio frame) on the output's line
    int64_t llDuration;  // to the end of its last picture (or frame)
    int64_t llBytes;     // program and transport streams: the bytes written; else 0
};

// The caller's side of a split: the end of each part but the last (the writer has ended and the
// output buffer is flushed: the part is complete), and the output of the next. Both false on a
// failure, which fails the output.
struct ContainerPartHooks {
    bool (*pfnEndPart)(void* pContext, const ContainerPart& part);
    // *pfdOutput: the descriptor the next part is written to; *pLibrary: its writer, for a
    // WRITER_LIBRARY output.
    bool (*pfnBeginPart)(void* pContext, int nPart, int* pfdOutput, ContainerWriter* pLibrary);
    void* pContext;
};

// Inputs that one output can join.
constexpr int CONTAINER_MAX_INPUTS = 64;

struct ContainerOptions {
    bool bKeepAll;  // no clean start: the audio before the first picture is kept
    // The ranges to keep, on the recording's own time line; none: everything.
    const EditRangeTicks* pKeep;
    int nKeep;
    // More inputs follow (ContainerOutputNextInput): the edit filter is in the chain.
    bool bJoin;
    ContainerSplit split;
    ContainerPartHooks parts;  // with a split
};

// What every layer counted.
struct ContainerStats {
    PesRecoveryStats recovery;
    ElementaryStreamStats streams;
    MuxStats mux;
    bool bEdited;
    EditFilterStats edit;
    OutputWriter nWriter;
    ProgramStreamPackerStats program;  // WRITER_PROGRAM_STREAM
    TransportStreamStats transport;    // WRITER_TRANSPORT_STREAM
    // Each input's own time line: the end of its last picture (or audio frame, without video),
    // 0 being its first picture. Inputs past CONTAINER_MAX_INPUTS are not kept.
    int nInputs;
    int64_t allInputLength[CONTAINER_MAX_INPUTS];
    // Parts: how many were begun, and the last one (the only one without a split).
    int nParts;
    ContainerPart lastPart;
    int64_t llAudioAfterSwitch;  // audio of a part that came after the next part had begun
};

struct ContainerOutput {
    OutputWriter nWriter;
    OutputBuffer* pOut;
    PesRecovery recovery;
    uint8_t* pbyRecovery;
    ElementaryStreams streams;
    uint8_t* pbyStreams;
    // The counters of the inputs before the current one (a join).
    PesRecoveryStats recoveryDone;
    ElementaryStreamStats streamsDone;
    bool bEdited;
    EditFilter edit;
    Multiplexer mux;
    ProgramStreamPacker packer;
    TransportStreamWriter transport;
    uint8_t* pbyTransport;
    ContainerWriter writer;  // the writer of the part under way
    bool bFinished;
    // The inputs' time lines.
    int nInput;
    int64_t allInputLength[CONTAINER_MAX_INPUTS];
    // The split: the request, and the next time a part begins at (output line).
    ContainerSplit split;
    ContainerPartHooks parts;
    int nNextTime;
    bool bLineOrigin;
    int64_t llLineOrigin;       // the output's first picture's PTS: the split times' 0
    int64_t llSplitFrom;        // where the part being filled before the multiplexer begins
    int64_t llPartUnitBytes;    // of the units handed to the multiplexer since the part's border
    int64_t llWriterUnitBytes;  // of the units handed to the writer, every part's
    bool bPartVideo;            // the output has pictures: a part's audio is counted by its time
    int64_t llPartVideoBytes;
    int64_t llPartVideoEnd;  // the end of the part's last picture handed on
    int64_t llAudioBytes;    // every audio unit's so far, and their durations
    int64_t llAudioTicks;
    // Part starts the multiplexer has yet to reach: their first pictures' PTS, in order.
    int64_t allBorders[8];
    int nBorders;
    // The part the writer is at.
    ContainerPart part;
    bool bPartBegun;                   // its first unit was written
    int64_t llPartFileBytes;           // the output buffer's bytes where the part began
    MuxStream aStreams[STREAM_KINDS];  // as the writer was begun with, for the next part
    int64_t llAudioAfterSwitch;
    // The layers' sinks the proxies hand on to.
    AccessUnitSink toFilter;
    AccessUnitSink toMux;
};

// The bytes ContainerOutputInit takes for nWriter and these options, the state included.
size_t ContainerOutputMemorySize(OutputWriter nWriter, const ContainerOptions& options);

// Lays the output out in pMemory (ContainerOutputMemorySize bytes, aligned as malloc aligns)
// and returns it. The program and transport streams are written into pOut; a WRITER_LIBRARY
// output goes to pLibrary, the caller's writer, whose failure ContainerOutputFailed reports. Null
// when the memory is too small or the options cannot be taken (too many ranges).
ContainerOutput* ContainerOutputInit(OutputWriter nWriter, OutputBuffer* pOut,
                                     const ContainerWriter* pLibrary,
                                     const ContainerOptions& options, uint8_t* pMemory,
                                     size_t nMemory);
PacketSink ContainerOutputSink(ContainerOutput* pOutput);
// The current input has ended; the next one (pKeep/nKeep its ranges) follows on from it, on its
// own time line. Only with bJoin. False when the ranges cannot be taken. The caller flushes pOut
// before the next input's blocks are read.
bool ContainerOutputNextInput(ContainerOutput* pOutput, const EditRangeTicks* pKeep, int nKeep);
// The end of the recording: every layer hands on what it holds, the writer ends its output.
// False when a write failed. The caller flushes pOut.
bool ContainerOutputFinish(ContainerOutput* pOutput);
void ContainerOutputStats(const ContainerOutput* pOutput, ContainerStats* pStats);
// The runs kept (edit_filter.h): up to nMax copied, how many there are returned; 0 when the
// edit filter was not in the chain.
int ContainerOutputKeptRanges(const ContainerOutput* pOutput, EditKeptRun* pRuns, int nMax);
// True once the multiplexer has handed its writer a stream: the output holds something.
bool ContainerOutputBegun(const ContainerOutput* pOutput);
// A write of the output failed (the library's writer, or the output buffer under the others).
bool ContainerOutputFailed(const ContainerOutput* pOutput);
