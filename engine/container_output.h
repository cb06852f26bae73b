// A container output: the layers between the extractors' packets and a container's bytes, chained
// for one run.
//   the extractors' packets -> PES packet recovery (pes_recovery.h)
//   -> the elementary streams' access units on the one time line (elementary_stream.h)
//   -> the kept ranges, when some are asked for (edit_filter.h)
//   -> the multiplexer: decode order and the clock (multiplexer.h)
//   -> the writer: program stream (program_stream_packer.h), transport stream
//      (transport_stream_writer.h), or a library's muxer that the caller provides.
// Its memory comes from the caller as one block, ContainerOutputMemorySize bytes.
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

struct ContainerOptions {
    bool bKeepAll;  // no clean start: the audio before the first picture is kept
    // The ranges to keep, on the recording's own time line; none: everything.
    const EditRangeTicks* pKeep;
    int nKeep;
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
};

struct ContainerOutput {
    OutputWriter nWriter;
    OutputBuffer* pOut;
    PesRecovery recovery;
    ElementaryStreams streams;
    bool bEdited;
    EditFilter edit;
    Multiplexer mux;
    ProgramStreamPacker packer;
    TransportStreamWriter transport;
    bool bFinished;
};

// The bytes ContainerOutputInit takes for nWriter and these options, the state included.
size_t ContainerOutputMemorySize(OutputWriter nWriter, const ContainerOptions& options);

// Lays the output out in pMemory (ContainerOutputMemorySize bytes, aligned as malloc aligns)
// and returns it. The program and transport streams are written into pOut; a WRITER_LIBRARY
// output goes to pLibrary, the caller's writer, and a failure there marks pOut failed. Null when
// the memory is too small or the options cannot be taken (too many ranges).
ContainerOutput* ContainerOutputInit(OutputWriter nWriter, OutputBuffer* pOut,
                                     const ContainerWriter* pLibrary,
                                     const ContainerOptions& options, uint8_t* pMemory,
                                     size_t nMemory);
PacketSink ContainerOutputSink(ContainerOutput* pOutput);
// The end of the recording: every layer hands on what it holds, the writer ends its output.
// False when a write failed. The caller flushes pOut.
bool ContainerOutputFinish(ContainerOutput* pOutput);
void ContainerOutputStats(const ContainerOutput* pOutput, ContainerStats* pStats);
// True once the multiplexer has handed its writer a stream: the output holds something.
bool ContainerOutputBegun(const ContainerOutput* pOutput);
// A write of the output failed (the library's writer, or the output buffer under the others).
bool ContainerOutputFailed(const ContainerOutput* pOutput);
