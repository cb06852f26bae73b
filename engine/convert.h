// One conversion of an open recording into an open output, as one call: the request (files,
// format, options, the caller's stop test and progress report), the typed outcome with the
// counters, and the memory of a run, which the call allocates and releases through the caller's
// hook. The window's worker and yvlconv convert through Convert; the recording summary, the
// tests, the fuzzer and the benchmark take their run's memory from ConvertMemoryAllocate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/conversion_run.h"
#include "engine/file_io.h"
#include "engine/output_format.h"
#include "engine/packet_extractor.h"
#include "engine/container_output.h"
#include "engine/write_behind.h"

constexpr int PROGRESS_STEP = 0x100000;  // the front ends report after every whole MiB of position

// Where a run's memory comes from. Null functions: malloc and free.
struct RunAllocator {
    void* (*pfnAllocate)(void* pContext, size_t nSize);  // null when it cannot be had
    void (*pfnRelease)(void* pContext, void* p);
    void* pContext;
};

// What a run's memory holds.
struct ConvertShape {
    int nChunkBlocks = CHUNK_BLOCKS;
    // Chunk and output buffer slots. Above 1 the run has a writer thread (RUN_WRITE_BEHIND_SLOTS).
    int nSlots = 1;
    int nOutputCapacity = OUTPUT_BUFFER_SIZE;  // of one slot
    // Above 0: the container output's memory too (ContainerOutputMemorySize), this many bytes.
    size_t nContainerMemory = 0;
};

// The memory of one run. Allocated in the order the fields stand, released in the same order,
// the writer thread stopped first.
struct ConvertMemory {
    ConvertMemory() = default;
    ~ConvertMemory();  // ConvertMemoryRelease
    ConvertMemory(const ConvertMemory&) = delete;
    ConvertMemory& operator=(const ConvertMemory&) = delete;

    RunAllocator allocator{};
    ConvertShape shape;
    uint8_t* pbyAudioCarry = nullptr;
    uint8_t* pbyVideoCarry = nullptr;
    uint8_t* pbyOutput = nullptr;
    uint8_t* pbyChunk = nullptr;
    uint8_t* pbyContainer = nullptr;  // a container output's only
    WriteBehind writer;               // used with more than one slot
};

// Takes every part the shape asks for; the carries, the output buffer and the chunks are each
// asked for even when an earlier one failed. False when any could not be had: what was had
// stays held until ConvertMemoryRelease. pAllocator may be null (malloc and free).
bool ConvertMemoryAllocate(ConvertMemory* pMemory, const ConvertShape& shape,
                           const RunAllocator* pAllocator = nullptr);
// The buffers for ConversionRunInit, the writer thread among them when the shape has slots.
RunBuffers ConvertMemoryBuffers(ConvertMemory* pMemory);
// Stops the writer thread and releases what is held; may be called again.
void ConvertMemoryRelease(ConvertMemory* pMemory);

struct ConvertOptions {
    bool bFlushLast;    // also write the last open packet of each kind (.mvp)
    bool bKeepAll;      // a container output without the clean start (ContainerOptions)
    bool bWriteBehind;  // the output written by a thread of its own while the run reads on
    // A container output keeps only these ranges (edit_filter.h); none: everything.
    const EditRangeTicks* pKeep;
    int nKeep;
};

// How a conversion ended, the first that applies.
enum ConvertFailure {
    CONVERT_OK,
    CONVERT_ALLOC_FAILED,  // nothing was read or written
    CONVERT_WRITE_FAILED,  // nWriteError says why; nothing more was written
    CONVERT_STOPPED,       // the stop test said yes; the output was finished as at the end
    CONVERT_READ_FAILED,   // nReadError says why; the blocks before it were converted
    CONVERT_NO_PACKETS,    // not a single packet, whole or cut; for a container output, no
                           // picture and no audio frame either
};

// What the walk over one input of a join came to (the first input's figures also stand in the
// outcome's own fields).
struct ConvertInputEnd {
    int64_t llLength;    // as ConvertOutcome's
    int64_t llInputEnd;  //
    int nReadError;      //
    bool bWalked;        // the input was walked: a failure or a stop came before it
};

struct ConvertOutcome {
    ConvertFailure nFailure;
    int nReadError;   // errno of the first failed read, or 0
    int nWriteError;  // errno of the failed write, or 0 (a write that came short has none)
    bool bRan;        // the run was set up: the counters are the run's
    PacketStats statsVideo;
    PacketStats statsAudio;
    bool bWroteContainer;  // a container output: then statsContainer
    ContainerStats statsContainer;
    int64_t llBytesWritten;  // bytes that reached the output
    int64_t llLength;        // the recording's length, measured at set-up
    // The end of the last block fed: where the walk really ended, which is before the length's
    // last whole block when the input shrank or a read failed, or the stop came. 0 for none.
    int64_t llInputEnd;
    // Each input's walk, the first one's too; with a join the extractors' counters above are the
    // sums over the inputs, the other figures the first input's.
    int nInputs;
    ConvertInputEnd aInputs[CONTAINER_MAX_INPUTS];
    // The runs a container output kept (edit_filter.h): how many there are; up to the request's
    // nKeptMax of them are in its pKept.
    int nKept;
};

// An input that a join writes after the one before, on its own time line, with its own ranges.
struct ConvertInput {
    int fdInput;
    FileIo* pIoInput;
    const EditRangeTicks* pKeep;  // none: the whole input
    int nKeep;
};

struct ConvertRequest {
    int fdInput;
    int fdOutput;
    FileIo* pIoInput;   // with a writer thread, pIoOutput is called from that thread
    FileIo* pIoOutput;  //
    OutputFormat nFormat;
    // A WRITER_LIBRARY format's writer, the caller's (a libavformat muxer that writes fdOutput
    // itself); null for the others.
    const ContainerWriter* pLibraryWriter;
    ConvertOptions options;
    const RunAllocator* pAllocator;  // null: malloc and free
    // Each may be null; all get pContext.
    bool (*pfnStop)(void* pContext);  // asked before each block: true ends the walk there
    // After each block: its byte offset and the recording's length, both from the file's start.
    void (*pfnProgress)(void* pContext, int64_t llPosition, int64_t llLength);
    void (*pfnReady)(void* pContext);  // once the run is set up, before the first read
    // Once the run is over, the output flushed, while its memory is still held.
    void (*pfnEnded)(void* pContext, const ConvertOutcome& outcome);
    void* pContext;
    // A container output only. More inputs after fdInput, written into the one output as one time
    // line (at most CONTAINER_MAX_INPUTS - 1); a failure or a stop ends the join there.
    const ConvertInput* pJoined;
    int nJoined;
    // Parts instead of one output: the split and the caller's hooks that end and begin them.
    // A split writes without a writer thread (bWriteBehind is not taken), so that each part's
    // descriptor is in use only between its hooks.
    ContainerSplit split;
    ContainerPartHooks parts;
    // Room for the runs kept, copied when the run is over.
    EditKeptRun* pKept;
    int nKeptMax;
};

// Converts the recording from its first block to its end (or the stop) into the output. Opens
// and closes nothing; the outcome is complete once it returns, its memory released.
ConvertOutcome Convert(const ConvertRequest& request);

// True when the extractors handed over any packet.
bool ConvertHadPackets(const ConvertOutcome& outcome);
