// The chain of a container output.
#include "engine/container_output.h"

#include <new>

namespace {

constexpr size_t ALIGNMENT = 16;

size_t Aligned(size_t n) {
    return (n + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
}

bool HasEdits(const ContainerOptions& options) {
    return options.pKeep != nullptr && options.nKeep > 0;
}


}  // namespace

size_t ContainerOutputMemorySize(OutputWriter nWriter, const ContainerOptions& options) {
    size_t nSize = Aligned(sizeof(ContainerOutput)) + Aligned(PES_RECOVERY_MEMORY) +
                   Aligned(ELEMENTARY_STREAM_MEMORY) + Aligned(MULTIPLEXER_MEMORY);
    if (HasEdits(options)) {
        nSize += Aligned(EDIT_FILTER_MEMORY);
    }
    if (nWriter == WRITER_TRANSPORT_STREAM) {
        nSize += Aligned(TRANSPORT_STREAM_WRITER_MEMORY);
    }
    return nSize;
}

ContainerOutput* ContainerOutputInit(OutputWriter nWriter, OutputBuffer* pOut,
                                     const ContainerWriter* pLibrary,
                                     const ContainerOptions& options, uint8_t* pMemory,
                                     size_t nMemory) {
    if (nMemory < ContainerOutputMemorySize(nWriter, options) ||
        (nWriter == WRITER_LIBRARY && pLibrary == nullptr) || nWriter == WRITER_PACKET_STREAM) {
        return nullptr;
    }
    ContainerOutput* pOutput = new (pMemory) ContainerOutput();
    uint8_t* pby = pMemory + Aligned(sizeof(ContainerOutput));
    auto take = [&pby](size_t nSize) {
        uint8_t* pbyPart = pby;
        pby += Aligned(nSize);
        return pbyPart;
    };
    pOutput->nWriter = nWriter;
    pOutput->pOut = pOut;

    // From the writer back to the packets, each layer's sink the next one's input.
    ContainerWriter writer{};
    if (nWriter == WRITER_PROGRAM_STREAM) {
        ProgramStreamPackerInit(&pOutput->packer, pOut);
        writer = ProgramStreamPackerWriter(&pOutput->packer);
    } else if (nWriter == WRITER_TRANSPORT_STREAM) {
        if (!TransportStreamWriterInit(&pOutput->transport, pOut,
                                       take(TRANSPORT_STREAM_WRITER_MEMORY),
                                       TRANSPORT_STREAM_WRITER_MEMORY)) {
            return nullptr;
        }
        writer = TransportStreamWriterAsWriter(&pOutput->transport);
    } else {
        writer = *pLibrary;
    }
    MuxOptions mux{};
    mux.bKeepAll = options.bKeepAll;
    if (!MultiplexerInit(&pOutput->mux, writer, take(MULTIPLEXER_MEMORY), MULTIPLEXER_MEMORY,
                         &mux)) {
        return nullptr;
    }
    AccessUnitSink units = MultiplexerSink(&pOutput->mux);
    pOutput->bEdited = HasEdits(options);
    if (pOutput->bEdited) {
        if (!EditFilterInit(&pOutput->edit, units, options.pKeep, options.nKeep,
                            take(EDIT_FILTER_MEMORY), EDIT_FILTER_MEMORY)) {
            return nullptr;
        }
        units = EditFilterSink(&pOutput->edit);
    }
    if (!ElementaryStreamsInit(&pOutput->streams, units, take(ELEMENTARY_STREAM_MEMORY),
                               ELEMENTARY_STREAM_MEMORY) ||
        !PesRecoveryInit(&pOutput->recovery, ElementaryStreamsSink(&pOutput->streams),
                         take(PES_RECOVERY_MEMORY), PES_RECOVERY_MEMORY)) {
        return nullptr;
    }
    return pOutput;
}

PacketSink ContainerOutputSink(ContainerOutput* pOutput) {
    return PesRecoverySink(&pOutput->recovery);
}

bool ContainerOutputFinish(ContainerOutput* pOutput) {
    if (!pOutput->bFinished) {
        pOutput->bFinished = true;
        PesRecoveryFinish(&pOutput->recovery);
        ElementaryStreamsFinish(&pOutput->streams);
        if (pOutput->bEdited) {
            EditFilterFinish(&pOutput->edit);
        }
        MultiplexerFinish(&pOutput->mux);
    }
    return !ContainerOutputFailed(pOutput);
}

bool ContainerOutputFailed(const ContainerOutput* pOutput) {
    return pOutput->mux.stats.bFailed;
}

void ContainerOutputStats(const ContainerOutput* pOutput, ContainerStats* pStats) {
    *pStats = ContainerStats{};
    pStats->recovery = pOutput->recovery.stats;
    pStats->streams = pOutput->streams.stats;
    pStats->mux = pOutput->mux.stats;
    pStats->bEdited = pOutput->bEdited;
    if (pOutput->bEdited) {
        pStats->edit = pOutput->edit.stats;
    }
    pStats->nWriter = pOutput->nWriter;
    if (pOutput->nWriter == WRITER_PROGRAM_STREAM) {
        pStats->program = pOutput->packer.stats;
    } else if (pOutput->nWriter == WRITER_TRANSPORT_STREAM) {
        pStats->transport = pOutput->transport.stats;
    }
}

bool ContainerOutputBegun(const ContainerOutput* pOutput) {
    return pOutput->mux.stats.bBegun;
}
