// The loop over a recording's blocks.
#include "engine/conversion_run.h"

#include <algorithm>

namespace {

int SlotsOf(const RunBuffers& buffers) {
    return buffers.pWriter == nullptr ? 1 : std::min(std::max(buffers.nSlots, 1), OUTPUT_MAX_SLOTS);
}

void InitInput(ConversionRun* pRun, int fdInput, const RunBuffers& buffers, FileIo* pIoInput) {
    BlockWalkInit(&pRun->walk, fdInput, buffers.pbyChunk, buffers.nChunkBlocks, pIoInput,
                  SlotsOf(buffers));
    PacketExtractorInit(&pRun->audio, AUDIO_ID_PREFIX, buffers.pbyAudioCarry, AUDIO_CARRY_SIZE);
    PacketExtractorInit(&pRun->video, VIDEO_ID_PREFIX, buffers.pbyVideoCarry, VIDEO_CARRY_SIZE);
    for (int64_t& llBatch : pRun->allChunkBatch) {
        llBatch = 0;
    }
}

}  // namespace

void ConversionRunInit(ConversionRun* pRun, int fdInput, int fdOutput, const RunBuffers& buffers,
                       FileIo* pIoInput, FileIo* pIoOutput) {
    const int nSlots = SlotsOf(buffers);
    InitInput(pRun, fdInput, buffers, pIoInput);
    OutputBufferInit(&pRun->out, fdOutput, buffers.pbyOutput, buffers.nOutputCapacity, pIoOutput);
    OutputBufferSetInPlaceArea(&pRun->out, buffers.pbyChunk,
                               nSlots * buffers.nChunkBlocks * BLOCK_SIZE);
    // Without a thread the slots are still taken in turn, and every write is done in this one.
    if (buffers.pWriter != nullptr && buffers.pWriter->Start(pIoOutput, fdOutput)) {
        OutputBufferUseWriteBehind(&pRun->out, buffers.pWriter, nSlots);
    }
    pRun->sink = OutputBufferSink(&pRun->out);
    pRun->pContainer = nullptr;
}

void ConversionRunUseContainer(ConversionRun* pRun, ContainerOutput* pContainer) {
    pRun->pContainer = pContainer;
    pRun->sink = ContainerOutputSink(pContainer);
}

bool ConversionRunNextInput(ConversionRun* pRun, int fdInput, const RunBuffers& buffers,
                            FileIo* pIoInput, const EditRangeTicks* pKeep, int nKeep) {
    if (pRun->pContainer == nullptr) {
        return false;
    }
    PacketExtractorFinish(&pRun->video, &pRun->sink, true);
    PacketExtractorFinish(&pRun->audio, &pRun->sink, true);
    const bool bTaken = ContainerOutputNextInput(pRun->pContainer, pKeep, nKeep);
    // Nothing written may still point into the chunk that the next input is read into.
    const bool bWritten = OutputBufferFlush(&pRun->out) && !ContainerOutputFailed(pRun->pContainer);
    InitInput(pRun, fdInput, buffers, pIoInput);
    return bTaken && bWritten;
}

RunWalkEnd ConversionRunWalk(ConversionRun* pRun, const RunHooks& hooks) {
    BlockWalkStart(&pRun->walk);
    for (;;) {
        if (hooks.pfnBeforeBlock != nullptr && !hooks.pfnBeforeBlock(hooks.pContext)) {
            return RUN_WALK_STOPPED;
        }
        bool bVideo = false;
        const uint8_t* pbyBlock = nullptr;
        if (!BlockWalkRead(&pRun->walk, &pbyBlock, &bVideo)) {
            return RUN_WALK_END;
        }
        PacketExtractorFeed(bVideo ? &pRun->video : &pRun->audio, pbyBlock, &pRun->sink);
        if (BlockWalkLastHeld(&pRun->walk)) {
            // What was written from the chunk goes out (or to the writer thread); the extractors
            // keep nothing in it. The next read goes into the next slot once what was written
            // from that slot is out.
            const int nSlot = BlockWalkChunkSlot(&pRun->walk);
            pRun->allChunkBatch[nSlot] = OutputBufferHandOff(&pRun->out);
            PacketExtractorForgetBlocks(&pRun->video);
            PacketExtractorForgetBlocks(&pRun->audio);
            OutputBufferWaitFor(&pRun->out,
                                pRun->allChunkBatch[(nSlot + 1) % pRun->walk.nChunkSlots]);
        }
        if (OutputBufferFailed(&pRun->out) ||
            (pRun->pContainer != nullptr && ContainerOutputFailed(pRun->pContainer))) {
            return RUN_WALK_WRITE_FAILED;
        }
        if (hooks.pfnAfterBlock != nullptr) {
            hooks.pfnAfterBlock(hooks.pContext, pRun, pbyBlock, bVideo);
        }
        if (!BlockWalkAdvance(&pRun->walk)) {
            return RUN_WALK_END;
        }
    }
}

bool ConversionRunFinish(ConversionRun* pRun, bool bFlushLast) {
    const bool bContainer = pRun->pContainer != nullptr;
    PacketExtractorFinish(&pRun->video, &pRun->sink, bFlushLast || bContainer);
    PacketExtractorFinish(&pRun->audio, &pRun->sink, bFlushLast || bContainer);
    const bool bEnded = !bContainer || ContainerOutputFinish(pRun->pContainer);
    const bool bWritten = OutputBufferFlush(&pRun->out) && bEnded;
    if (pRun->out.pWriter != nullptr) {
        // Anything written to the run after this goes out from this thread.
        pRun->out.pWriter->Stop();
        pRun->out.pWriter = nullptr;
    }
    return bWritten;
}
