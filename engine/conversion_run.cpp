// The loop over a recording's blocks.
#include "engine/conversion_run.h"

void ConversionRunInit(ConversionRun* pRun, int fdInput, int fdOutput, const RunBuffers& buffers,
                       FileIo* pIoInput, FileIo* pIoOutput) {
    BlockWalkInit(&pRun->walk, fdInput, pIoInput);
    PacketExtractorInit(&pRun->audio, AUDIO_ID_PREFIX, buffers.pbyAudioCarry, AUDIO_CARRY_SIZE);
    PacketExtractorInit(&pRun->video, VIDEO_ID_PREFIX, buffers.pbyVideoCarry, VIDEO_CARRY_SIZE);
    OutputBufferInit(&pRun->out, fdOutput, buffers.pbyOutput, buffers.nOutputCapacity, pIoOutput);
    pRun->sink = OutputBufferSink(&pRun->out);
    pRun->pbyBlock = buffers.pbyBlock;
    pRun->nFormat = OUTPUT_PACKET_STREAM;
}

bool ConversionRunUseProgramStream(ConversionRun* pRun, uint8_t* pbyMemory, int nMemory) {
    if (!ProgramStreamWriterInit(&pRun->writer, &pRun->out, nullptr, pbyMemory, nMemory)) {
        return false;
    }
    pRun->sink = ProgramStreamWriterSink(&pRun->writer);
    pRun->nFormat = OUTPUT_PROGRAM_STREAM;
    return true;
}

RunWalkEnd ConversionRunWalk(ConversionRun* pRun, const RunHooks& hooks) {
    BlockWalkStart(&pRun->walk);
    for (;;) {
        if (hooks.pfnBeforeBlock != nullptr && !hooks.pfnBeforeBlock(hooks.pContext)) {
            return RUN_WALK_STOPPED;
        }
        bool bVideo = false;
        if (!BlockWalkRead(&pRun->walk, pRun->pbyBlock, &bVideo)) {
            return RUN_WALK_END;
        }
        PacketExtractorFeed(bVideo ? &pRun->video : &pRun->audio, pRun->pbyBlock, &pRun->sink);
        if (OutputBufferFailed(&pRun->out)) {
            return RUN_WALK_WRITE_FAILED;
        }
        if (hooks.pfnAfterBlock != nullptr) {
            hooks.pfnAfterBlock(hooks.pContext, pRun, pRun->pbyBlock, bVideo);
        }
        if (!BlockWalkAdvance(&pRun->walk)) {
            return RUN_WALK_END;
        }
    }
}

bool ConversionRunFinish(ConversionRun* pRun, bool bFlushLast) {
    const bool bProgramStream = pRun->nFormat == OUTPUT_PROGRAM_STREAM;
    PacketExtractorFinish(&pRun->video, &pRun->sink, bFlushLast || bProgramStream);
    PacketExtractorFinish(&pRun->audio, &pRun->sink, bFlushLast || bProgramStream);
    if (bProgramStream) {
        ProgramStreamWriterFinish(&pRun->writer);
    }
    return OutputBufferFlush(&pRun->out);
}
