// The one conversion call and the memory of a run.
#include "engine/convert.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// This and ReleaseTo each test their own hook, so an allocator must set both functions or neither:
// with only one set, memory from malloc would reach the caller's release, or the reverse.
void* AllocateFrom(const RunAllocator& allocator, size_t nSize) {
    return allocator.pfnAllocate != nullptr ? allocator.pfnAllocate(allocator.pContext, nSize)
                                            : std::malloc(nSize);
}

void ReleaseTo(const RunAllocator& allocator, void* p) {
    if (allocator.pfnRelease != nullptr) {
        allocator.pfnRelease(allocator.pContext, p);
    } else {
        std::free(p);
    }
}

uint8_t* AllocateBytes(const RunAllocator& allocator, size_t nSize) {
    return static_cast<uint8_t*>(AllocateFrom(allocator, nSize));
}

// The request and the hooks' way back to it during the walk.
struct Walk {
    const ConvertRequest* pRequest;
};

// Turns the answer round: pfnStop says true to stop, while the walk ends on false. Without a stop
// test the walk runs to its end.
bool BeforeBlock(void* pContext) {
    const ConvertRequest& request = *static_cast<const Walk*>(pContext)->pRequest;
    return request.pfnStop == nullptr || !request.pfnStop(request.pContext);
}

// pContext is Convert's Walk, not the caller's context, which is handed on from the request.
void AfterBlock(void* pContext, const ConversionRun* pRun, const uint8_t*, bool) {
    const ConvertRequest& request = *static_cast<const Walk*>(pContext)->pRequest;
    if (request.pfnProgress != nullptr) {
        request.pfnProgress(request.pContext, BlockWalkPosition(&pRun->walk),
                            BlockWalkLength(&pRun->walk));
    }
}

void EndRun(const ConvertRequest& request, const ConvertOutcome& outcome) {
    if (request.pfnEnded != nullptr) {
        request.pfnEnded(request.pContext, outcome);
    }
}

// The first input's counters pass through here too, so a counter without a line here stays 0 in
// the outcome even when nothing is joined.
void AddStats(PacketStats* pSum, const PacketStats& add) {
    pSum->llBlocksFed += add.llBlocksFed;
    pSum->llPacketsWritten += add.llPacketsWritten;
    pSum->llPacketsCut += add.llPacketsCut;
    pSum->llBytesWritten += add.llBytesWritten;
    pSum->llBytesLeftOut += add.llBytesLeftOut;
}

ConvertInputEnd InputEnd(const ConversionRun& run) {
    ConvertInputEnd end{};
    end.bWalked = true;
    end.llLength = BlockWalkLength(&run.walk);
    // The blocks are fed in file order from the first on, each kind's alike.
    const int64_t llBlocks = run.video.stats.llBlocksFed + run.audio.stats.llBlocksFed;
    // Worked out from the blocks fed, not from the length: after 3 blocks it is DATA_FIRST_BYTE +
    // 3 * BLOCK_SIZE. With none fed it is 0, not the start of the data.
    end.llInputEnd = llBlocks > 0 ? DATA_FIRST_BYTE + llBlocks * BLOCK_SIZE : 0;
    end.nReadError = run.walk.nReadError;
    return end;
}

// The counters of an input a join is done with.
void TakeInput(const ConversionRun& run, ConvertOutcome* pOutcome) {
    AddStats(&pOutcome->statsVideo, run.video.stats);
    AddStats(&pOutcome->statsAudio, run.audio.stats);
    // Only the array is guarded; nInputs counts on past it, so whoever reads aInputs must check
    // both bounds, as TakeCounters does.
    if (pOutcome->nInputs < CONTAINER_MAX_INPUTS) {
        pOutcome->aInputs[pOutcome->nInputs] = InputEnd(run);
    }
    ++pOutcome->nInputs;
}

// Called after ConversionRunFinish, so that the byte count and the write error take in the last
// flush.
void TakeCounters(const ConversionRun& run, ConvertOutcome* pOutcome) {
    pOutcome->bRan = true;
    TakeInput(run, pOutcome);
    pOutcome->bWroteContainer = run.pContainer != nullptr;
    if (pOutcome->bWroteContainer) {
        ContainerOutputStats(run.pContainer, &pOutcome->statsContainer);
    }
    pOutcome->llBytesWritten = run.out.llFileBytes;
    // Always filled by now, because TakeInput has run at least once.
    const ConvertInputEnd& first = pOutcome->aInputs[0];
    pOutcome->llLength = first.llLength;
    pOutcome->llInputEnd = first.llInputEnd;
    pOutcome->nReadError = 0;
    // Keeps the first error in input order: read errors of 0, 5 and 0 give 5.
    for (int k = 0; k < pOutcome->nInputs && k < CONTAINER_MAX_INPUTS; ++k) {
        if (pOutcome->nReadError == 0) {
            pOutcome->nReadError = pOutcome->aInputs[k].nReadError;
        }
    }
    pOutcome->nWriteError = OutputBufferWriteError(&run.out);
}

}  // namespace

// ---- Memory ----------------------------------------------------------------------------------

ConvertMemory::~ConvertMemory() {
    ConvertMemoryRelease(this);
}

bool ConvertMemoryAllocate(ConvertMemory* pMemory, const ConvertShape& shape,
                           const RunAllocator* pAllocator) {
    // Must come before the allocator is replaced: blocks still held go back through the allocator
    // they came from.
    ConvertMemoryRelease(pMemory);
    pMemory->allocator = pAllocator != nullptr ? *pAllocator : RunAllocator{};
    pMemory->shape = shape;
    const RunAllocator& allocator = pMemory->allocator;
    // The same lower limit as in ConvertMemoryBuffers. The two must agree, or the run would be
    // told of more slots than were allocated.
    const size_t nSlots = static_cast<size_t>(shape.nSlots < 1 ? 1 : shape.nSlots);
    pMemory->pbyAudioCarry = AllocateBytes(allocator, AUDIO_CARRY_SIZE);
    pMemory->pbyVideoCarry = AllocateBytes(allocator, VIDEO_CARRY_SIZE);
    pMemory->pbyOutput =
        AllocateBytes(allocator, nSlots * static_cast<size_t>(shape.nOutputCapacity));
    pMemory->pbyChunk =
        AllocateBytes(allocator, nSlots * static_cast<size_t>(shape.nChunkBlocks) * BLOCK_SIZE);
    if (pMemory->pbyAudioCarry == nullptr || pMemory->pbyVideoCarry == nullptr ||
        pMemory->pbyOutput == nullptr || pMemory->pbyChunk == nullptr) {
        return false;
    }
    // Asked for only once the four parts above are held.
    if (shape.nContainerMemory > 0) {
        pMemory->pbyContainer = AllocateBytes(allocator, shape.nContainerMemory);
        if (pMemory->pbyContainer == nullptr) {
            return false;
        }
    }
    return true;
}

// The buffers point into pMemory, which must therefore outlive the run. Calling it again allocates
// nothing and gives the same buffers, which is how a join uses it for each further input.
RunBuffers ConvertMemoryBuffers(ConvertMemory* pMemory) {
    const ConvertShape& shape = pMemory->shape;
    const int nSlots = shape.nSlots < 1 ? 1 : shape.nSlots;
    RunBuffers buffers = {pMemory->pbyChunk,      shape.nChunkBlocks,
                          pMemory->pbyVideoCarry, pMemory->pbyAudioCarry,
                          pMemory->pbyOutput,     nSlots * shape.nOutputCapacity};
    if (nSlots > 1) {
        buffers.pWriter = &pMemory->writer;
        buffers.nSlots = nSlots;
    }
    return buffers;
}

void ConvertMemoryRelease(ConvertMemory* pMemory) {
    // Comes before any release, since the thread may still be writing from the chunk and output
    // slots.
    pMemory->writer.Stop();  // when the run ended before its finish
    for (uint8_t** ppby : {&pMemory->pbyAudioCarry, &pMemory->pbyVideoCarry, &pMemory->pbyOutput,
                           &pMemory->pbyChunk, &pMemory->pbyContainer}) {
        if (*ppby != nullptr) {
            ReleaseTo(pMemory->allocator, *ppby);
            *ppby = nullptr;
        }
    }
}

// ---- The call --------------------------------------------------------------------------------

ConvertOutcome Convert(const ConvertRequest& request) {
    // All zero, which makes nFailure CONVERT_OK and bRan false until something below sets them.
    ConvertOutcome outcome{};
    const OutputFormatInfo& format = OutputFormatRow(request.nFormat);
    ContainerOptions container{};
    container.bKeepAll = request.options.bKeepAll;
    container.pKeep = request.options.pKeep;
    container.nKeep = request.options.nKeep;
    container.bJoin = request.nJoined > 0;
    container.split = request.split;
    container.parts = request.parts;
    const bool bSplit = request.split.nKind != CONTAINER_SPLIT_NONE;
    ConvertShape shape;
    // Write-behind alone gives RUN_WRITE_BEHIND_SLOTS; write-behind with a split gives 1, and so
    // no writer thread.
    shape.nSlots = request.options.bWriteBehind && !bSplit ? RUN_WRITE_BEHIND_SLOTS : 1;
    if (OutputIsContainer(format)) {
        // Sized from the same options that ContainerOutputInit gets below, so they must be
        // complete by here. A size of 0 later stands for no container output.
        shape.nContainerMemory = ContainerOutputMemorySize(format.nWriter, container);
    }
    // Its destructor releases the memory on both ways out, after the end hook has run.
    ConvertMemory memory;
    ConversionRun run{};
    bool bSetUp = ConvertMemoryAllocate(&memory, shape, request.pAllocator);
    if (bSetUp) {
        ConversionRunInit(&run, request.fdInput, request.fdOutput, ConvertMemoryBuffers(&memory),
                          request.pIoInput, request.pIoOutput);
        if (shape.nContainerMemory > 0) {
            ContainerOutput* pContainer =
                ContainerOutputInit(format.nWriter, &run.out, request.pLibraryWriter, container,
                                    memory.pbyContainer, shape.nContainerMemory);
            bSetUp = pContainer != nullptr;
            if (bSetUp) {
                ConversionRunUseContainer(&run, pContainer);
            }
        }
    }
    // The first input takes a place too, so nJoined may be at most CONTAINER_MAX_INPUTS - 1. A
    // join without a container output is refused here as well, with the same failure as missing
    // memory.
    if (!bSetUp || request.nJoined >= CONTAINER_MAX_INPUTS ||
        (request.nJoined > 0 && shape.nContainerMemory == 0)) {
        outcome.nFailure = CONVERT_ALLOC_FAILED;
        EndRun(request, outcome);
        return outcome;  // the memory goes with its holder
    }
    if (request.pfnReady != nullptr) {
        request.pfnReady(request.pContext);
    }
    Walk walk = {&request};
    RunWalkEnd nEnd = ConversionRunWalk(&run, RunHooks{&BeforeBlock, &AfterBlock, &walk});
    bool bJoined = true;
    // RUN_WALK_END does not rule out a failed read, so nReadError is tested as well before the
    // next input is begun.
    for (int k = 0; k < request.nJoined && nEnd == RUN_WALK_END && run.walk.nReadError == 0; ++k) {
        const ConvertInput& next = request.pJoined[k];
        // Taken before ConversionRunNextInput readies the walk and the extractors for another
        // input.
        TakeInput(run, &outcome);
        bJoined = ConversionRunNextInput(&run, next.fdInput, ConvertMemoryBuffers(&memory),
                                         next.pIoInput, next.pKeep, next.nKeep);
        if (!bJoined) {
            break;
        }
        nEnd = ConversionRunWalk(&run, RunHooks{&BeforeBlock, &AfterBlock, &walk});
    }
    // The finish stands first in the condition so that it runs even when a join failed; the other
    // way round, && would skip it.
    const bool bWritten = ConversionRunFinish(&run, request.options.bFlushLast) && bJoined;
    TakeCounters(run, &outcome);
    if (run.pContainer != nullptr) {
        outcome.nKept = ContainerOutputKeptRanges(run.pContainer, request.pKept,
                                                  request.pKept != nullptr ? request.nKeptMax : 0);
    }
    // The order decides what is reported: a stopped run whose last flush fails counts as a write
    // failure, and one stopped before any packet as stopped.
    if (!bWritten || nEnd == RUN_WALK_WRITE_FAILED) {
        outcome.nFailure = CONVERT_WRITE_FAILED;
    } else if (nEnd == RUN_WALK_STOPPED) {
        outcome.nFailure = CONVERT_STOPPED;
    } else if (outcome.nReadError != 0) {
        outcome.nFailure = CONVERT_READ_FAILED;
    } else if (!ConvertHadPackets(outcome) ||
               (run.pContainer != nullptr && !ContainerOutputBegun(run.pContainer))) {
        // For a container output packets are not enough: with 5 packets written but the container
        // never begun, the run still ends here.
        outcome.nFailure = CONVERT_NO_PACKETS;
    }
    EndRun(request, outcome);
    return outcome;
}

// Cut packets count as well: none written and 1 cut gives true.
bool ConvertHadPackets(const ConvertOutcome& outcome) {
    return outcome.statsVideo.llPacketsWritten + outcome.statsVideo.llPacketsCut +
               outcome.statsAudio.llPacketsWritten + outcome.statsAudio.llPacketsCut >
           0;
}
