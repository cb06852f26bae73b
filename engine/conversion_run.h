// One conversion of one recording: the walk over its blocks, the extractor of each kind and the
// output buffer, and the one loop that takes a block from the read chunk, feeds it to its kind's
// extractor and moves on; what the extractors write from a chunk is written before the chunk's
// slot is read over. The window's worker, yvlconv, the tests, the fuzzer and the benchmark all
// run this loop.
#pragma once

#include <cstdint>

#include "engine/block_walk.h"
#include "engine/container_output.h"
#include "engine/file_io.h"
#include "engine/output_buffer.h"
#include "engine/output_format.h"
#include "engine/packet_extractor.h"
#include "engine/packet_sink.h"
#include "engine/write_behind.h"

// Chunk slots and output buffer slots of a run with a writer thread: one being written, one
// being read and scanned, one to spare for the moments when either side is slow.
constexpr int RUN_WRITE_BEHIND_SLOTS = 3;

// The memory of a run, owned by the caller so that each front end allocates it its own way.
struct RunBuffers {
    uint8_t* pbyChunk;       // nSlots * nChunkBlocks * BLOCK_SIZE bytes: the blocks of reads
    int nChunkBlocks;        // CHUNK_BLOCKS, or fewer (at least 1)
    uint8_t* pbyVideoCarry;  // VIDEO_CARRY_SIZE bytes
    uint8_t* pbyAudioCarry;  // AUDIO_CARRY_SIZE bytes
    uint8_t* pbyOutput;      // nOutputCapacity bytes, nSlots * OUTPUT_BUFFER_SIZE with a writer
    int nOutputCapacity;
    // A writer thread, not yet started, or null: the run then writes in its own thread. With
    // one, nSlots is 2 to OUTPUT_MAX_SLOTS (RUN_WRITE_BEHIND_SLOTS); without, 1.
    WriteBehind* pWriter = nullptr;
    int nSlots = 1;
};

struct ConversionRun {
    BlockWalk walk;
    PacketExtractor video;
    PacketExtractor audio;
    OutputBuffer out;
    PacketSink sink;              // where both extractors' packets go: the .mvp stream into out
    ContainerOutput* pContainer;  // the sink of a container output, or null for the .mvp stream
    int64_t allChunkBatch[OUTPUT_MAX_SLOTS];  // per chunk slot, the batch that wrote from it last
};

// What a caller does around each block. Either function may be null.
struct RunHooks {
    // Before each block is read or taken from the chunk: false ends the walk there, as the end
    // of the recording does.
    bool (*pfnBeforeBlock)(void* pContext);
    // After each block has been fed and its packets written. pbyBlock lies in the chunk.
    void (*pfnAfterBlock)(void* pContext, const ConversionRun* pRun, const uint8_t* pbyBlock,
                          bool bVideo);
    void* pContext;
};

enum RunWalkEnd {
    RUN_WALK_END,           // the recording's last whole block was fed, or none was there
    RUN_WALK_STOPPED,       // pfnBeforeBlock said no
    RUN_WALK_WRITE_FAILED,  // a write of the output failed; nothing more was written
};

// Measures the recording (see BlockWalkInit) and readies the extractors and the output buffer;
// starts the writer thread, if there is one. Reads nothing and writes nothing. pIoOutput may
// differ from pIoInput; with a writer thread it is called from that thread, while the run reads
// through pIoInput.
void ConversionRunInit(ConversionRun* pRun, int fdInput, int fdOutput, const RunBuffers& buffers,
                       FileIo* pIoInput = &FileIo::Default(),
                       FileIo* pIoOutput = &FileIo::Default());
// Makes the run write a container output (container_output.h) instead of the .mvp stream; call
// it after ConversionRunInit. The output stays the caller's, laid out in the caller's memory.
void ConversionRunUseContainer(ConversionRun* pRun, ContainerOutput* pContainer);
// A container output that joins inputs: ends the extractors of the input walked (as
// ConversionRunFinish would, the container output told the input ended, its next ranges pKeep and
// nKeep), flushes the output, and readies the walk and the extractors for fdInput; the output,
// the container output and the writer thread go on. False when the container output refused the
// ranges or a write failed.
bool ConversionRunNextInput(ConversionRun* pRun, int fdInput, const RunBuffers& buffers,
                            FileIo* pIoInput, const EditRangeTicks* pKeep, int nKeep);
// Reads the first map sector and walks every block in file order.
RunWalkEnd ConversionRunWalk(ConversionRun* pRun, const RunHooks& hooks);
// Ends both extractors, video first (bFlushLast writes the last open packet of each kind), and
// flushes the output; ends the writer thread. True when every write of the run succeeded. A
// container output gets every last packet, which it keeps when it is whole, and then its end.
bool ConversionRunFinish(ConversionRun* pRun, bool bFlushLast);
