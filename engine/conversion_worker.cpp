// The conversion worker: its files, the one conversion call, the reports.
#include "engine/conversion_worker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/messages.h"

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

// Everything one run holds, so that every way out releases the same things.
struct CConversionWorker::Run {
    CConversionWorker* pWorker;
    // The worker's own copies: the user-interface thread may rewrite the job's paths.
    char szInputPath[JOB_TEXT_SIZE];
    char szOutputPath[JOB_TEXT_SIZE];
    FileIo* pIo;
    int fdInput = -1;
    int fdOutput = -1;
    RunResult nResult = RUN_OK;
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
    ConvertOutcome outcome{};
    run.nResult = OpenFiles(&run);
    if (run.nResult == RUN_OK) {
        const RunAllocator allocator = {&CConversionWorker::Allocate, &CConversionWorker::Release,
                                        &run};
        ConvertRequest request{};
        request.fdInput = run.fdInput;
        request.fdOutput = run.fdOutput;
        request.pIoInput = run.pIo;
        request.pIoOutput = run.pIo;
        request.nFormat = m_bFormatFromName ? OutputFormatOfPath(run.szOutputPath) : m_nFormat;
        request.options = {m_bFlushLast, m_bKeepAll, m_bWriteBehind, nullptr, 0};
        request.pAllocator = &allocator;
        request.pfnStop = &CConversionWorker::IsStopRequested;
        request.pfnProgress = &CConversionWorker::OnProgress;
        request.pfnReady = &CConversionWorker::OnReady;
        // The end report, message boxes included, sees the files open and the memory held.
        request.pfnEnded = &CConversionWorker::OnEnded;
        request.pContext = &run;
        outcome = Convert(request);
    } else {
        m_pJob->m_bConvertOk = 0;
        ReportEnd(&run, run.nResult);
    }
    CloseFiles(&run);

    m_statsVideo = outcome.statsVideo;
    m_statsAudio = outcome.statsAudio;
    m_nRunResult = run.nResult;
    // The last touch of this object: once it is clear, the owner may end.
    m_bConverting.store(false);
}

RunResult CConversionWorker::OpenFiles(Run* pRun) {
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
    return RUN_OK;
}

void* CConversionWorker::Allocate(void* pContext, size_t nSize) {
    return static_cast<Run*>(pContext)->pWorker->m_pPlatform->Allocate(nSize);
}

void CConversionWorker::Release(void* pContext, void* p) {
    static_cast<Run*>(pContext)->pWorker->m_pPlatform->Release(p);
}

bool CConversionWorker::IsStopRequested(void* pContext) {
    return static_cast<const Run*>(pContext)->pWorker->m_pJob->m_bStopRequested.load() != 0;
}

void CConversionWorker::OnReady(void* pContext) {
    // Position and text stay as the previous run left them until the first report.
    static_cast<Run*>(pContext)->pWorker->m_pView->SetProgressRange(0, 100);
}

void CConversionWorker::OnProgress(void* pContext, int64_t llPosition, int64_t llLength) {
    if (llPosition % PROGRESS_STEP == 0) {
        Run* pRun = static_cast<Run*>(pContext);
        pRun->pWorker->ReportProgress(pRun, llPosition, llLength);
    }
}

void CConversionWorker::OnEnded(void* pContext, const ConvertOutcome& outcome) {
    Run* pRun = static_cast<Run*>(pContext);
    // A stop, a failed read and a recording without packets end the run as its end does.
    switch (outcome.nFailure) {
        case CONVERT_ALLOC_FAILED:
            pRun->nResult = RUN_ALLOC_FAILED;
            break;
        case CONVERT_WRITE_FAILED:
            pRun->nResult = RUN_WRITE_FAILED;
            break;
        case CONVERT_OK:
        case CONVERT_STOPPED:
        case CONVERT_READ_FAILED:
        case CONVERT_NO_PACKETS:
            pRun->nResult = RUN_OK;
            break;
    }
    CConversionWorker* pWorker = pRun->pWorker;
    if (pRun->nResult != RUN_OK) {
        pWorker->m_pJob->m_bConvertOk = 0;
    }
    pWorker->ReportEnd(pRun, pRun->nResult);
}

void CConversionWorker::ReportProgress(Run* pRun, int64_t llPosition, int64_t llLength) {
    // Both counted from the start of the file, header area included, so a report stays below 100.
    const double dPercent = static_cast<double>(llPosition) * 100.0 / static_cast<double>(llLength);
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

void CConversionWorker::CloseFiles(Run* pRun) {
    if (pRun->fdInput >= 0) {
        pRun->pIo->Close(pRun->fdInput);
        pRun->fdInput = -1;
    }
    if (pRun->fdOutput >= 0) {
        pRun->pIo->Close(pRun->fdOutput);
        pRun->fdOutput = -1;
    }
}
