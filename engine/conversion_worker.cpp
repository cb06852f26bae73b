// The conversion worker: set-up, the walk through the run's loop, the reports, the release.
#include "engine/conversion_worker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/conversion_run.h"
#include "engine/messages.h"
#include "engine/write_behind.h"

namespace {

// The worker's one text buffer: every text it shows or emits is formatted here, on a buffer
// filled with zeros before each use.
class WorkerText {
public:
    const char* Format(const char* pszFormat, ...) {
        std::memset(m_sz, 0, sizeof m_sz);
        va_list args;
        va_start(args, pszFormat);
        std::vsnprintf(m_sz, sizeof m_sz, pszFormat, args);
        va_end(args);
        return m_sz;
    }
    const char* Append(const char* pszTail) {
        const size_t nUsed = std::strlen(m_sz);
        std::snprintf(m_sz + nUsed, sizeof m_sz - nUsed, "%s", pszTail);
        return m_sz;
    }

private:
    char m_sz[WORKER_TEXT_SIZE] = {};
};

const char* FailureMessage(RunResult nResult) {
    switch (nResult) {
        case RUN_INVALID_FILE:
            return MSG_INVALID_FILE;
        case RUN_CREATE_FAILED:
            return MSG_CREATE_FAILED;
        case RUN_ALLOC_FAILED:
            return MSG_ALLOC_FAILED;
        case RUN_WRITE_FAILED:
            return MSG_WRITE_FAILED;
        case RUN_NONE:
        case RUN_OK:
            break;
    }
    return nullptr;
}

}  // namespace

// Everything one run acquires, so that every way out releases the same things.
struct CConversionWorker::Run {
    CConversionWorker* pWorker;
    // The worker's own copies: the user-interface thread may rewrite the job's paths.
    char szInputPath[JOB_TEXT_SIZE];
    char szOutputPath[JOB_TEXT_SIZE];
    FileIo* pIo;
    int fdInput = -1;
    int fdOutput = -1;
    uint8_t* pbyAudioCarry = nullptr;
    uint8_t* pbyVideoCarry = nullptr;
    uint8_t* pbyOutputBuffer = nullptr;
    uint8_t* pbyChunk = nullptr;
    uint8_t* pbyWriterMemory = nullptr;  // the program stream's only
    bool bSetUp = false;                 // the conversion run is ready
    WriteBehind writer;                  // used with m_bWriteBehind; ends before the files close
    ConversionRun conversion{};
    WorkerText text;
};

CConversionWorker::CConversionWorker(CConversionJob* pJob, CConverterPlatform* pPlatform,
                                     IConversionView* pView)
    : m_pJob(pJob), m_pPlatform(pPlatform), m_pView(pView) {}

int CConversionWorker::ThreadProc(void* pParam) {
    static_cast<CConversionWorker*>(pParam)->RunConversion();
    return 0;
}

void CConversionWorker::RunConversion() {
    Run run;
    run.pWorker = this;
    std::memcpy(run.szInputPath, m_pJob->m_szInputPath, sizeof run.szInputPath);
    std::memcpy(run.szOutputPath, m_pJob->m_szOutputPath, sizeof run.szOutputPath);
    run.szInputPath[JOB_TEXT_SIZE - 1] = '\0';
    run.szOutputPath[JOB_TEXT_SIZE - 1] = '\0';
    run.pIo = &m_pPlatform->Io();

    m_pJob->m_bConvertOk = 1;
    RunResult nResult = SetUpRun(&run);
    if (nResult == RUN_OK) {
        nResult = WalkBlocks(&run);
    }
    if (run.bSetUp) {
        const bool bWritten = ConversionRunFinish(&run.conversion, m_bFlushLast);
        if (nResult == RUN_OK && !bWritten) {
            nResult = RUN_WRITE_FAILED;
        }
    }
    if (nResult != RUN_OK) {
        m_pJob->m_bConvertOk = 0;
    }
    // The end report, message boxes included, sees the files open and the memory held.
    ReportEnd(&run, nResult);
    ReleaseRun(&run);

    m_statsVideo = run.conversion.video.stats;
    m_statsAudio = run.conversion.audio.stats;
    m_bWroteProgramStream = run.bSetUp && run.conversion.nFormat == OUTPUT_PROGRAM_STREAM;
    m_statsProgram = m_bWroteProgramStream ? run.conversion.writer.stats : ProgramStreamStats{};
    m_nRunResult = nResult;
    // The last touch of this object: once it is clear, the owner may end.
    m_bConverting.store(false);
}

RunResult CConversionWorker::SetUpRun(Run* pRun) {
    FileIo& io = *pRun->pIo;
    pRun->fdInput = io.OpenRead(pRun->szInputPath);
    if (pRun->fdInput < 0) {
        return RUN_INVALID_FILE;
    }
    // Truncated: a file that survived Start's deletion must not keep its old tail.
    pRun->fdOutput = io.OpenWrite(pRun->szOutputPath, true);
    if (pRun->fdOutput < 0) {
        return RUN_CREATE_FAILED;
    }
    const int nSlots = m_bWriteBehind ? RUN_WRITE_BEHIND_SLOTS : 1;
    pRun->pbyAudioCarry = static_cast<uint8_t*>(m_pPlatform->Allocate(AUDIO_CARRY_SIZE));
    pRun->pbyVideoCarry = static_cast<uint8_t*>(m_pPlatform->Allocate(VIDEO_CARRY_SIZE));
    pRun->pbyOutputBuffer = static_cast<uint8_t*>(
        m_pPlatform->Allocate(static_cast<size_t>(nSlots) * OUTPUT_BUFFER_SIZE));
    pRun->pbyChunk =
        static_cast<uint8_t*>(m_pPlatform->Allocate(static_cast<size_t>(nSlots) * CHUNK_SIZE));
    if (pRun->pbyAudioCarry == nullptr || pRun->pbyVideoCarry == nullptr ||
        pRun->pbyOutputBuffer == nullptr || pRun->pbyChunk == nullptr) {
        return RUN_ALLOC_FAILED;
    }
    const OutputFormat nFormat =
        m_bFormatFromName ? OutputFormatOfPath(pRun->szOutputPath) : m_nFormat;
    const bool bProgramStream = nFormat == OUTPUT_PROGRAM_STREAM;
    if (bProgramStream) {
        pRun->pbyWriterMemory =
            static_cast<uint8_t*>(m_pPlatform->Allocate(PROGRAM_STREAM_WRITER_MEMORY));
        if (pRun->pbyWriterMemory == nullptr) {
            return RUN_ALLOC_FAILED;
        }
    }
    RunBuffers buffers = {pRun->pbyChunk,      CHUNK_BLOCKS,          pRun->pbyVideoCarry,
                          pRun->pbyAudioCarry, pRun->pbyOutputBuffer, nSlots * OUTPUT_BUFFER_SIZE};
    if (m_bWriteBehind) {
        buffers.pWriter = &pRun->writer;
        buffers.nSlots = nSlots;
    }
    ConversionRunInit(&pRun->conversion, pRun->fdInput, pRun->fdOutput, buffers, &io, &io);
    ProgramStreamOptions options{};
    options.bKeepAll = m_bKeepAll;
    if (bProgramStream && !ConversionRunUseProgramStream(&pRun->conversion, pRun->pbyWriterMemory,
                                                         PROGRAM_STREAM_WRITER_MEMORY, &options)) {
        return RUN_ALLOC_FAILED;
    }
    pRun->bSetUp = true;

    // Position and text stay as the previous run left them until the first report.
    m_pView->SetProgressRange(0, 100);
    return RUN_OK;
}

RunResult CConversionWorker::WalkBlocks(Run* pRun) {
    const RunHooks hooks = {&CConversionWorker::BeforeBlock, &CConversionWorker::AfterBlock, pRun};
    // A stop ends the run as the end of the recording does.
    return ConversionRunWalk(&pRun->conversion, hooks) == RUN_WALK_WRITE_FAILED ? RUN_WRITE_FAILED
                                                                                : RUN_OK;
}

bool CConversionWorker::BeforeBlock(void* pContext) {
    const Run* pRun = static_cast<const Run*>(pContext);
    return pRun->pWorker->m_pJob->m_bStopRequested.load() == 0;
}

void CConversionWorker::AfterBlock(void* pContext, const ConversionRun* pConversion, const uint8_t*,
                                   bool) {
    Run* pRun = static_cast<Run*>(pContext);
    const int64_t llPosition = BlockWalkPosition(&pConversion->walk);
    if (llPosition % PROGRESS_STEP == 0) {
        pRun->pWorker->ReportProgress(pRun, llPosition);
    }
}

void CConversionWorker::ReportProgress(Run* pRun, int64_t llPosition) {
    // Both counted from the start of the file, header area included, so a report stays below 100.
    const double dPercent = static_cast<double>(llPosition) * 100.0 /
                            static_cast<double>(BlockWalkLength(&pRun->conversion.walk));
    m_pView->SetPercentText(pRun->text.Format(TEXT_PERCENT_FORMAT, dPercent), dPercent);
    m_pView->SetProgressPos(static_cast<int>(dPercent));
    m_pPlatform->DebugLine(pRun->text.Append(TEXT_LINE_END));
}

void CConversionWorker::ReportEnd(Run* pRun, RunResult nResult) {
    if (nResult != RUN_OK) {
        m_pView->ShowMessage(FailureMessage(nResult));
        return;
    }
    m_pView->SetPercentText(TEXT_DONE_PERCENT, 100.0);
    m_pView->SetProgressPos(100);
    int64_t llSize = 0;
    if (m_pPlatform->QueryFileSize(pRun->szOutputPath, &llSize)) {
        m_pJob->m_llOutputSize = llSize;
    } else {
        m_pView->ShowMessage(MSG_SIZE_FAILED);
    }
    m_pView->SetOutputCell(1, pRun->text.Format(TEXT_SIZE_FORMAT, static_cast<unsigned long long>(
                                                                      m_pJob->m_llOutputSize)));
    m_pView->SetOutputCell(2, TEXT_CONVERT_OK);
}

void CConversionWorker::ReleaseRun(Run* pRun) {
    pRun->writer.Stop();  // when the run ended before its finish
    for (uint8_t** ppby : {&pRun->pbyAudioCarry, &pRun->pbyVideoCarry, &pRun->pbyOutputBuffer,
                           &pRun->pbyChunk, &pRun->pbyWriterMemory}) {
        if (*ppby != nullptr) {
            m_pPlatform->Release(*ppby);
            *ppby = nullptr;
        }
    }
    if (pRun->fdInput >= 0) {
        pRun->pIo->Close(pRun->fdInput);
        pRun->fdInput = -1;
    }
    if (pRun->fdOutput >= 0) {
        pRun->pIo->Close(pRun->fdOutput);
        pRun->fdOutput = -1;
    }
}
