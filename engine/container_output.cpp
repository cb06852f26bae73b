// The chain of a container output, and the part switch of a split.
#include "engine/container_output.h"

#include <new>

namespace {

constexpr size_t ALIGNMENT = 16;

// A part's bytes are estimated from its units' before the writer has written them (the
// multiplexer's look-ahead holds seconds of them): the units' bytes and the writer's packets
// around them. The program and transport streams' overhead is measured on what they wrote once
// a MiB has gone through, 1 % added; before that, and for a library's muxer, it is taken on the
// safe side of what the writers were measured to add. Per thousand.
// A program stream's padding packs, where the schedule leaves the link idle, fall unevenly on
// the parts: a part's own overhead was measured up to 10 %.
constexpr int64_t PROGRAM_STREAM_OVERHEAD = 1080;    // measured 3 to 5 %: pack and PES headers
constexpr int64_t TRANSPORT_STREAM_OVERHEAD = 1080;  // measured 3 to 5 %: 188/184, PES, PSI
constexpr int64_t LIBRARY_OVERHEAD = 1020;           // measured under 1 %: clusters, indexes
constexpr int64_t OVERHEAD_MEASURED_FROM = 1 << 20;
constexpr int64_t OVERHEAD_MARGIN = 10;

size_t Aligned(size_t n) {
    return (n + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
}

bool HasEdits(const ContainerOptions& options) {
    return options.pKeep != nullptr && options.nKeep > 0;
}

bool HasSplit(const ContainerOptions& options) {
    return options.split.nKind != CONTAINER_SPLIT_NONE;
}

bool NeedsFilter(const ContainerOptions& options) {
    return HasEdits(options) || HasSplit(options) || options.bJoin;
}

ContainerOutput* Self(void* pContext) {
    return static_cast<ContainerOutput*>(pContext);
}

// Counters summed over the inputs of a join: every field of these is an int64_t count.
template <typename Stats>
void AddCounters(Stats* pSum, const Stats& add) {
    static_assert(sizeof(Stats) % sizeof(int64_t) == 0, "counters only");
    int64_t* pll = reinterpret_cast<int64_t*>(pSum);
    const int64_t* pllAdd = reinterpret_cast<const int64_t*>(&add);
    for (size_t k = 0; k < sizeof(Stats) / sizeof(int64_t); ++k) {
        pll[k] += pllAdd[k];
    }
}

// ---- When a part ends ---------------------------------------------------------------------

int64_t OverheadPerMille(const ContainerOutput* p) {
    if (p->nWriter != WRITER_LIBRARY && p->llWriterUnitBytes >= OVERHEAD_MEASURED_FROM) {
        const int64_t llWritten = p->pOut->llFileBytes + p->pOut->nPending;
        return llWritten * 1000 / p->llWriterUnitBytes + OVERHEAD_MARGIN;
    }
    switch (p->nWriter) {
        case WRITER_PROGRAM_STREAM:
            return PROGRAM_STREAM_OVERHEAD;
        case WRITER_TRANSPORT_STREAM:
            return TRANSPORT_STREAM_OVERHEAD;
        default:
            return LIBRARY_OVERHEAD;
    }
}

// The part's units so far: its pictures, and the audio of the time they are shown at the
// audio's rate so far. A recording stores audio late, so the audio that has come would fall
// short of the part's.
int64_t PartUnitBytes(const ContainerOutput* p) {
    if (!p->bPartVideo || p->llAudioTicks <= 0) {
        return p->llPartUnitBytes;
    }
    const int64_t llShown = p->llPartVideoEnd - p->llSplitFrom;
    const int64_t llAudio =
        static_cast<int64_t>(static_cast<double>(p->llAudioBytes) * static_cast<double>(llShown) /
                             static_cast<double>(p->llAudioTicks));
    return p->llPartVideoBytes + (llAudio > 0 ? llAudio : 0);
}

// Whether a part that would begin at llOutPts (output line) is due.
bool SplitDue(const ContainerOutput* p, int64_t llOutPts) {
    const ContainerSplit& split = p->split;
    switch (split.nKind) {
        case CONTAINER_SPLIT_SIZE:
            return PartUnitBytes(p) / 1000 * OverheadPerMille(p) >= split.llBytes;
        case CONTAINER_SPLIT_DURATION:
            return llOutPts - p->llSplitFrom >= split.llDuration;
        case CONTAINER_SPLIT_TIMESTAMPS:
            return p->nNextTime < split.nTimes &&
                   llOutPts - p->llLineOrigin >= split.pllTimes[p->nNextTime];
        case CONTAINER_SPLIT_NONE:
            break;
    }
    return false;
}

// A new part's first picture is at llStart: the split times it has passed are used up.
void PassSplitTimes(ContainerOutput* p, int64_t llStart) {
    while (p->nNextTime < p->split.nTimes &&
           llStart - p->llLineOrigin >= p->split.pllTimes[p->nNextTime]) {
        ++p->nNextTime;
    }
}

// The proxies below look at the units only: the parameters go on to the layer's sink as they came.
template <AccessUnitSink ContainerOutput::*pmSink>
void PassVideoParameters(void* pContext, uint8_t byStreamId, const VideoParameters& video) {
    const AccessUnitSink& out = Self(pContext)->*pmSink;
    out.pfnVideoParameters(out.pContext, byStreamId, video);
}

template <AccessUnitSink ContainerOutput::*pmSink>
void PassAudioParameters(void* pContext, uint8_t byStreamId, const AudioParameters& audio) {
    const AccessUnitSink& out = Self(pContext)->*pmSink;
    out.pfnAudioParameters(out.pContext, byStreamId, audio);
}

// Before the edit filter: a GOP that would go on the part under way, when a new part is due,
// ends the run there instead.

void SplitUnit(void* pContext, const AccessUnit& unit) {
    ContainerOutput* p = Self(pContext);
    const EditFilter& edit = p->edit;
    if (unit.nKind == STREAM_VIDEO && IsGopStart(unit) && edit.nState == EDIT_RUN &&
        edit.stats.llRuns > 0 && p->bLineOrigin) {
        if (SplitDue(p, unit.llPts - EditFilterCurrentRun(&edit).llShift)) {
            EditFilterSplitAtNextGop(&p->edit);
        }
    }
    p->toFilter.pfnUnit(p->toFilter.pContext, unit);
}

// The edit filter's border: the first picture of a run is about to come, llPartStart its PTS in
// the output. A part begins there when one is due.
void OnBorder(void* pContext, int64_t llPartStart) {
    ContainerOutput* p = Self(pContext);
    if (!p->bLineOrigin) {
        p->bLineOrigin = true;
        p->llLineOrigin = llPartStart;
        p->llSplitFrom = llPartStart;
        PassSplitTimes(p, llPartStart);
        return;
    }
    if (!EditFilterCurrentRun(&p->edit).bSplit && !SplitDue(p, llPartStart)) {
        return;
    }
    constexpr int MAX_BORDERS = static_cast<int>(sizeof(p->allBorders) / sizeof(int64_t));
    if (p->nBorders < MAX_BORDERS) {
        p->allBorders[p->nBorders++] = llPartStart;
    }
    p->llPartUnitBytes = 0;
    p->llPartVideoBytes = 0;
    p->llPartVideoEnd = llPartStart;
    // The next part is measured from this one's start.
    PassSplitTimes(p, llPartStart);
    p->llSplitFrom = llPartStart;
}

// Between the edit filter and the multiplexer: the part's bytes, for a split by size.

void CountUnit(void* pContext, const AccessUnit& unit) {
    ContainerOutput* p = Self(pContext);
    p->llPartUnitBytes += unit.nSize;
    if (unit.nKind == STREAM_VIDEO) {
        p->bPartVideo = true;
        p->llPartVideoBytes += unit.nSize;
        if (unit.llPts + unit.llDuration > p->llPartVideoEnd) {
            p->llPartVideoEnd = unit.llPts + unit.llDuration;
        }
    } else {
        p->llAudioBytes += unit.nSize;
        p->llAudioTicks += unit.llDuration;
    }
    p->toMux.pfnUnit(p->toMux.pContext, unit);
}

// ---- The part switch, between the multiplexer and the writer --------------------------------

void InitWriter(ContainerOutput* p, const ContainerWriter* pLibrary) {
    if (p->nWriter == WRITER_PROGRAM_STREAM) {
        ProgramStreamPackerInit(&p->packer, p->pOut);
        p->writer = ProgramStreamPackerWriter(&p->packer);
    } else if (p->nWriter == WRITER_TRANSPORT_STREAM) {
        // The memory was measured at the first init, which succeeded.
        TransportStreamWriterInit(&p->transport, p->pOut, p->pbyTransport,
                                  TRANSPORT_STREAM_WRITER_MEMORY);
        p->writer = TransportStreamWriterAsWriter(&p->transport);
    } else {
        p->writer = *pLibrary;
    }
}

int64_t MarkWrites(void* pContext) {
    return OutputBufferMark(static_cast<const OutputBuffer*>(pContext));
}

void ReleaseWrites(void* pContext, int64_t llMark) {
    OutputBufferRelease(static_cast<OutputBuffer*>(pContext), llMark);
}

int64_t PartFileBytes(const ContainerOutput* p) {
    return p->nWriter == WRITER_LIBRARY ? 0 : p->pOut->llFileBytes - p->llPartFileBytes;
}

bool SwitchPart(ContainerOutput* p, int64_t llStart) {
    if (!p->writer.pfnEnd(p->writer.pContext) || !OutputBufferFlush(p->pOut)) {
        return false;
    }
    p->part.llBytes = PartFileBytes(p);
    if (!p->parts.pfnEndPart(p->parts.pContext, p->part)) {
        return false;
    }
    const int nPart = p->part.nPart + 1;
    int fdOutput = -1;
    ContainerWriter library{};
    if (!p->parts.pfnBeginPart(p->parts.pContext, nPart, &fdOutput, &library)) {
        return false;
    }
    p->pOut->fdOutput = fdOutput;
    p->llPartFileBytes = p->pOut->llFileBytes;
    InitWriter(p, &library);
    p->part = ContainerPart{};
    p->part.nPart = nPart;
    p->part.llStart = llStart;
    p->bPartBegun = false;
    return p->writer.pfnBegin(p->writer.pContext, p->aStreams);
}

bool PartBegin(void* pContext, const MuxStream aStreams[STREAM_KINDS]) {
    ContainerOutput* p = Self(pContext);
    for (int k = 0; k < STREAM_KINDS; ++k) {
        p->aStreams[k] = aStreams[k];
    }
    return p->writer.pfnBegin(p->writer.pContext, aStreams);
}

bool PartParameters(void* pContext, StreamKind nKind, const MuxStream& stream) {
    ContainerOutput* p = Self(pContext);
    p->aStreams[nKind] = stream;
    return p->writer.pfnParameters == nullptr ||
           p->writer.pfnParameters(p->writer.pContext, nKind, stream);
}

bool PartUnit(void* pContext, const AccessUnit& unit, const MuxTiming& timing) {
    ContainerOutput* p = Self(pContext);
    // The borders and the parts' starts are on the line before the multiplexer, which may have
    // moved every timestamp on (a line that began near 0): the unit's PTS back on that line.
    const int64_t llPts = unit.llPts - p->mux.stats.llTimeShift;
    if (unit.nKind == STREAM_VIDEO && p->nBorders > 0 && llPts >= p->allBorders[0]) {
        const int64_t llStart = p->allBorders[0];
        // Borders the multiplexer passed without a picture between them are one.
        int nPassed = 1;
        while (nPassed < p->nBorders && llPts >= p->allBorders[nPassed]) {
            ++nPassed;
        }
        for (int k = nPassed; k < p->nBorders; ++k) {
            p->allBorders[k - nPassed] = p->allBorders[k];
        }
        p->nBorders -= nPassed;
        if (!SwitchPart(p, llStart)) {
            return false;
        }
    }
    const bool bVideoStream = p->aStreams[STREAM_VIDEO].bPresent;
    if (unit.nKind == STREAM_AUDIO && p->part.nPart > 1 && llPts < p->part.llStart) {
        ++p->llAudioAfterSwitch;
        return true;
    }
    if (unit.nKind == STREAM_VIDEO || !bVideoStream) {
        if (!p->bPartBegun) {
            p->bPartBegun = true;
            if (p->part.nPart == 1 || llPts < p->part.llStart) {
                p->part.llStart = llPts;
            }
        }
        const int64_t llEnd = llPts + unit.llDuration - p->part.llStart;
        if (llEnd > p->part.llDuration) {
            p->part.llDuration = llEnd;
        }
    }
    p->llWriterUnitBytes += unit.nSize;
    return p->writer.pfnUnit(p->writer.pContext, unit, timing);
}

bool PartEnd(void* pContext) {
    ContainerOutput* p = Self(pContext);
    return p->writer.pfnEnd(p->writer.pContext);
}

void NoteInputLength(ContainerOutput* p) {
    if (p->bEdited && p->nInput < CONTAINER_MAX_INPUTS) {
        p->allInputLength[p->nInput] = EditFilterInputLength(&p->edit);
    }
}

// The layers from the elementary streams' sink back to the packets, for an input.
bool InitInputLayers(ContainerOutput* p) {
    const AccessUnitSink units =
        p->split.nKind != CONTAINER_SPLIT_NONE
            ? AccessUnitSink{&PassVideoParameters<&ContainerOutput::toFilter>,
                             &PassAudioParameters<&ContainerOutput::toFilter>, &SplitUnit, p}
            : p->toFilter;
    return ElementaryStreamsInit(&p->streams, units, p->pbyStreams, ELEMENTARY_STREAM_MEMORY) &&
           PesRecoveryInit(&p->recovery, ElementaryStreamsSink(&p->streams), p->pbyRecovery,
                           PES_RECOVERY_MEMORY);
}

}  // namespace

size_t ContainerOutputMemorySize(OutputWriter nWriter, const ContainerOptions& options) {
    size_t nSize = Aligned(sizeof(ContainerOutput)) + Aligned(PES_RECOVERY_MEMORY) +
                   Aligned(ELEMENTARY_STREAM_MEMORY) + Aligned(MULTIPLEXER_MEMORY);
    if (NeedsFilter(options)) {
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
        (nWriter == WRITER_LIBRARY && pLibrary == nullptr) || nWriter == WRITER_PACKET_STREAM ||
        (HasSplit(options) &&
         (options.parts.pfnEndPart == nullptr || options.parts.pfnBeginPart == nullptr))) {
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
    pOutput->split = options.split;
    pOutput->parts = options.parts;
    pOutput->part.nPart = 1;

    // From the writer back to the packets, each layer's sink the next one's input.
    if (nWriter == WRITER_TRANSPORT_STREAM) {
        pOutput->pbyTransport = take(TRANSPORT_STREAM_WRITER_MEMORY);
        if (!TransportStreamWriterInit(&pOutput->transport, pOut, pOutput->pbyTransport,
                                       TRANSPORT_STREAM_WRITER_MEMORY)) {
            return nullptr;
        }
    }
    InitWriter(pOutput, pLibrary);
    const bool bSplit = HasSplit(options);
    const ContainerWriter writer =
        bSplit ? ContainerWriter{&PartBegin, &PartParameters, &PartUnit, &PartEnd, pOutput}
               : pOutput->writer;
    MuxOptions mux{};
    mux.bKeepAll = options.bKeepAll;
    if (!MultiplexerInit(&pOutput->mux, writer, take(MULTIPLEXER_MEMORY), MULTIPLEXER_MEMORY,
                         &mux)) {
        return nullptr;
    }
    if (nWriter == WRITER_PROGRAM_STREAM) {
        // The packs' payloads are written from the queue, not copied: the queue keeps a unit's
        // bytes until the writes of its batch are done.
        OutputBufferSetKeptArea(pOut, MultiplexerQueueBytes(&pOutput->mux), MUX_QUEUE_BYTES);
        MultiplexerKeepBytes(&pOutput->mux, MuxByteKeeper{&MarkWrites, &ReleaseWrites, pOut});
    }
    pOutput->toMux = MultiplexerSink(&pOutput->mux);
    pOutput->toFilter = pOutput->toMux;
    pOutput->bEdited = NeedsFilter(options);
    if (pOutput->bEdited) {
        const AccessUnitSink toMux =
            options.split.nKind == CONTAINER_SPLIT_SIZE
                ? AccessUnitSink{&PassVideoParameters<&ContainerOutput::toMux>,
                                 &PassAudioParameters<&ContainerOutput::toMux>, &CountUnit, pOutput}
                : pOutput->toMux;
        if (!EditFilterInit(&pOutput->edit, toMux, options.pKeep, options.nKeep,
                            take(EDIT_FILTER_MEMORY), EDIT_FILTER_MEMORY)) {
            return nullptr;
        }
        if (bSplit) {
            EditFilterSetBorderHook(&pOutput->edit, &OnBorder, pOutput);
        }
        pOutput->toFilter = EditFilterSink(&pOutput->edit);
    }
    pOutput->pbyStreams = take(ELEMENTARY_STREAM_MEMORY);
    pOutput->pbyRecovery = take(PES_RECOVERY_MEMORY);
    if (!InitInputLayers(pOutput)) {
        return nullptr;
    }
    return pOutput;
}

PacketSink ContainerOutputSink(ContainerOutput* pOutput) {
    return PesRecoverySink(&pOutput->recovery);
}

bool ContainerOutputNextInput(ContainerOutput* pOutput, const EditRangeTicks* pKeep, int nKeep) {
    if (!pOutput->bEdited || pOutput->bFinished) {
        return false;
    }
    PesRecoveryFinish(&pOutput->recovery);
    ElementaryStreamsFinish(&pOutput->streams);
    NoteInputLength(pOutput);
    AddCounters(&pOutput->recoveryDone, pOutput->recovery.stats);
    AddCounters(&pOutput->streamsDone, pOutput->streams.stats);
    ++pOutput->nInput;
    return EditFilterContinue(&pOutput->edit, pKeep, nKeep) && InitInputLayers(pOutput);
}

bool ContainerOutputFinish(ContainerOutput* pOutput) {
    if (!pOutput->bFinished) {
        pOutput->bFinished = true;
        PesRecoveryFinish(&pOutput->recovery);
        ElementaryStreamsFinish(&pOutput->streams);
        NoteInputLength(pOutput);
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
    pStats->recovery = pOutput->recoveryDone;
    AddCounters(&pStats->recovery, pOutput->recovery.stats);
    pStats->streams = pOutput->streamsDone;
    AddCounters(&pStats->streams, pOutput->streams.stats);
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
    pStats->nInputs = pOutput->nInput + 1;
    for (int k = 0; k < pStats->nInputs && k < CONTAINER_MAX_INPUTS; ++k) {
        pStats->allInputLength[k] = pOutput->allInputLength[k];
    }
    pStats->nParts = pOutput->part.nPart;
    pStats->lastPart = pOutput->part;
    pStats->lastPart.llBytes = PartFileBytes(pOutput);  // the caller flushed what it held
    pStats->llAudioAfterSwitch = pOutput->llAudioAfterSwitch;
}

int ContainerOutputKeptRanges(const ContainerOutput* pOutput, EditKeptRun* pRuns, int nMax) {
    return pOutput->bEdited ? EditFilterKeptRanges(&pOutput->edit, pRuns, nMax) : 0;
}

bool ContainerOutputBegun(const ContainerOutput* pOutput) {
    return pOutput->mux.stats.bBegun;
}
