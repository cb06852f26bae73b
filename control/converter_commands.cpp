// Start and Exit, the checks before a run, and the conversion worker.
#include "control/converter_commands.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "control/messages.h"
#include "engine/block_walk.h"
#include "engine/output_buffer.h"

namespace {

constexpr double BYTES_PER_GB = 1073741824.0;  // 2^30
// The root may be a whole folder on POSIX; the numbers never take more than this.
constexpr int SPACE_LINE_SIZE = VOLUME_ROOT_SIZE + 80;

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
struct CConverterCommands::Run {
    // The worker's own copies: the user-interface thread may rewrite the job's paths.
    char szInputPath[JOB_TEXT_SIZE];
    char szOutputPath[JOB_TEXT_SIZE];
    FileIo* pIo;
    int fdInput = -1;
    int fdOutput = -1;
    uint8_t* pbyAudioCarry = nullptr;
    uint8_t* pbyVideoCarry = nullptr;
    uint8_t* pbyOutputBuffer = nullptr;
    bool bSetUp = false;  // extractors and output buffer are ready
    BlockWalk walk;
    PacketExtractor video{};
    PacketExtractor audio{};
    OutputBuffer out{};
    WorkerText text;
    uint8_t abyBlock[BLOCK_SIZE];
};

CConverterCommands::CConverterCommands(CConverterPlatform* pPlatform) : m_pPlatform(pPlatform) {
    ResetJob();
}

CConverterCommands::~CConverterCommands() = default;

// ---- Commands ------------------------------------------------------------------------------

void CConverterCommands::OnStart() {
    Start();
}

StartResult CConverterCommands::Start() {
    if (RefuseWhileConverting()) {
        return START_CONVERTING;
    }
    // Before the deletion: an output that is the recording itself would take the recording.
    if (m_szInputPath[0] != '\0' && m_szOutputPath[0] != '\0' &&
        m_pPlatform->IsSameFile(m_szInputPath, m_szOutputPath)) {
        ShowMessage(MSG_SAME_FILE);
        return START_SAME_FILE;
    }
    // The old output goes before the tests, so its space counts as free.
    if (m_bDeleteOldOutput) {
        m_pPlatform->RemoveFile(m_szOutputPath);
    }
    if (m_szInputPath[0] == '\0') {
        ShowMessage(MSG_EMPTY_INPUT);
        return START_EMPTY_INPUT;
    }
    if (m_szOutputPath[0] == '\0') {
        ShowMessage(MSG_EMPTY_OUTPUT);
        return START_EMPTY_OUTPUT;
    }
    if (!IsInputReadable()) {
        ShowMessage(MSG_INVALID_FILE);
        return START_INVALID_FILE;
    }
    if (!HasEnoughDiskSpace()) {
        ShowMessage(MSG_NO_SPACE);
        return START_NO_SPACE;
    }
    // Set before the thread exists, so that a Start right behind this one is refused.
    m_bConverting.store(true);
    // The last worker has cleared its flag but its thread may not have returned yet. Waiting for
    // it handles messages on Windows; an Exit among them must not be followed by a new run.
    m_pPlatform->AwaitWorker();
    if (m_bStopRequested.load() != 0 ||
        !m_pPlatform->StartWorker(&CConverterCommands::ConvertThreadProc, this)) {
        m_bConverting.store(false);
        return START_NO_THREAD;
    }
    return START_OK;
}

void CConverterCommands::OnCancel() {
    StopAndAwaitWorker();
}

void CConverterCommands::StopAndAwaitWorker() {
    m_bStopRequested.store(1);
    m_pPlatform->AwaitWorker();
}

bool CConverterCommands::RefuseWhileConverting() {
    if (!IsConverting()) {
        return false;
    }
    ShowMessage(MSG_CONVERTING);
    return true;
}

int CConverterCommands::IsInputReadable() {
    FileIo& io = m_pPlatform->Io();
    const int fd = io.OpenRead(m_szInputPath);
    if (fd < 0) {
        return 0;
    }
    io.Close(fd);
    return 1;
}

int CConverterCommands::HasEnoughDiskSpace() {
    char szRoot[VOLUME_ROOT_SIZE] = {};
    uint64_t ullTotal = 0;
    uint64_t ullFree = 0;
    if (!m_pPlatform->QueryVolumeSpace(m_szOutputPath, szRoot, sizeof szRoot, &ullTotal,
                                       &ullFree)) {
        return 0;
    }
    const double dTotal = static_cast<double>(ullTotal);
    const double dFree = static_cast<double>(ullFree);
    const double dTotalGB = dTotal / BYTES_PER_GB;
    const double dFreeGB = dFree / BYTES_PER_GB;
    // From the unrounded figures, so the printed three need not add up.
    const double dUsedGB = dTotalGB - dFreeGB;

    char szLine[SPACE_LINE_SIZE] = {};
    std::snprintf(szLine, sizeof szLine, TEXT_SPACE_FORMAT, szRoot, dTotalGB, dFreeGB, dUsedGB);
    m_pPlatform->DebugLine(szLine);
    return static_cast<double>(m_llInputSize) <= dFree ? 1 : 0;
}

// ---- The worker ----------------------------------------------------------------------------

int CConverterCommands::ConvertThreadProc(void* pParam) {
    static_cast<CConverterCommands*>(pParam)->RunConversion();
    return 0;
}

void CConverterCommands::RunConversion() {
    Run run;
    std::memcpy(run.szInputPath, m_szInputPath, sizeof run.szInputPath);
    std::memcpy(run.szOutputPath, m_szOutputPath, sizeof run.szOutputPath);
    run.szInputPath[JOB_TEXT_SIZE - 1] = '\0';
    run.szOutputPath[JOB_TEXT_SIZE - 1] = '\0';
    run.pIo = &m_pPlatform->Io();

    m_bConvertOk = 1;
    RunResult nResult = SetUpRun(&run);
    if (nResult == RUN_OK) {
        nResult = WalkBlocks(&run);
    }
    if (run.bSetUp) {
        const RunResult nFinish = FinishOutput(&run);
        if (nResult == RUN_OK) {
            nResult = nFinish;
        }
    }
    if (nResult != RUN_OK) {
        m_bConvertOk = 0;
    }
    // The end report, message boxes included, sees the files open and the memory held.
    ReportEnd(&run, nResult);
    ReleaseRun(&run);

    m_statsVideo = run.video.stats;
    m_statsAudio = run.audio.stats;
    m_nRunResult = nResult;
    // The last touch of this object: once it is clear, the owner may end.
    m_bConverting.store(false);
}

RunResult CConverterCommands::SetUpRun(Run* pRun) {
    FileIo& io = *pRun->pIo;
    pRun->fdInput = io.OpenRead(pRun->szInputPath);
    if (pRun->fdInput < 0) {
        return RUN_INVALID_FILE;
    }
    BlockWalkInit(&pRun->walk, pRun->fdInput, &io);
    // Truncated: a file that survived Start's deletion must not keep its old tail.
    pRun->fdOutput = io.OpenWrite(pRun->szOutputPath, true);
    if (pRun->fdOutput < 0) {
        return RUN_CREATE_FAILED;
    }
    pRun->pbyAudioCarry = static_cast<uint8_t*>(m_pPlatform->Allocate(AUDIO_CARRY_SIZE));
    pRun->pbyVideoCarry = static_cast<uint8_t*>(m_pPlatform->Allocate(VIDEO_CARRY_SIZE));
    pRun->pbyOutputBuffer = static_cast<uint8_t*>(m_pPlatform->Allocate(OUTPUT_BUFFER_SIZE));
    if (pRun->pbyAudioCarry == nullptr || pRun->pbyVideoCarry == nullptr ||
        pRun->pbyOutputBuffer == nullptr) {
        return RUN_ALLOC_FAILED;
    }
    PacketExtractorInit(&pRun->audio, AUDIO_ID_PREFIX, pRun->pbyAudioCarry, AUDIO_CARRY_SIZE);
    PacketExtractorInit(&pRun->video, VIDEO_ID_PREFIX, pRun->pbyVideoCarry, VIDEO_CARRY_SIZE);
    OutputBufferInit(&pRun->out, pRun->fdOutput, pRun->pbyOutputBuffer, OUTPUT_BUFFER_SIZE, &io);
    pRun->bSetUp = true;

    // Position and text stay as the previous run left them until the first report.
    SetProgressRange(0, 100);
    BlockWalkStart(&pRun->walk);
    return RUN_OK;
}

RunResult CConverterCommands::WalkBlocks(Run* pRun) {
    for (;;) {
        if (m_bStopRequested.load() != 0) {
            return RUN_OK;  // a stop ends the run as the end of the recording does
        }
        bool bVideo = false;
        if (!BlockWalkRead(&pRun->walk, pRun->abyBlock, &bVideo)) {
            return RUN_OK;
        }
        PacketExtractorFeed(bVideo ? &pRun->video : &pRun->audio, pRun->abyBlock, &pRun->out);
        if (OutputBufferFailed(&pRun->out)) {
            return RUN_WRITE_FAILED;
        }
        const int64_t llPosition = BlockWalkPosition(&pRun->walk);
        if (llPosition % PROGRESS_STEP == 0) {
            ReportProgress(pRun, llPosition);
        }
        if (!BlockWalkAdvance(&pRun->walk)) {
            return RUN_OK;
        }
    }
}

RunResult CConverterCommands::FinishOutput(Run* pRun) {
    PacketExtractorFinish(&pRun->video, &pRun->out, m_bFlushLast);
    PacketExtractorFinish(&pRun->audio, &pRun->out, m_bFlushLast);
    return OutputBufferFlush(&pRun->out) ? RUN_OK : RUN_WRITE_FAILED;
}

void CConverterCommands::ReportProgress(Run* pRun, int64_t llPosition) {
    // Both counted from the start of the file, header area included, so a report stays below 100.
    const double dPercent =
        static_cast<double>(llPosition) * 100.0 / static_cast<double>(BlockWalkLength(&pRun->walk));
    SetPercentText(pRun->text.Format(TEXT_PERCENT_FORMAT, dPercent));
    SetProgressPos(static_cast<int>(dPercent));
    m_pPlatform->DebugLine(pRun->text.Append(TEXT_LINE_END));
}

void CConverterCommands::ReportEnd(Run* pRun, RunResult nResult) {
    if (m_bConvertOk == 0) {
        ShowMessage(FailureMessage(nResult));
        return;
    }
    SetPercentText(TEXT_DONE_PERCENT);
    SetProgressPos(100);
    int64_t llSize = 0;
    if (m_pPlatform->QueryFileSize(pRun->szOutputPath, &llSize)) {
        m_llOutputSize = llSize;
    } else {
        ShowMessage(MSG_SIZE_FAILED);
    }
    SetOutputCell(
        1, pRun->text.Format(TEXT_SIZE_FORMAT, static_cast<unsigned long long>(m_llOutputSize)));
    SetOutputCell(2, TEXT_CONVERT_OK);
}

void CConverterCommands::ReleaseRun(Run* pRun) {
    for (uint8_t** ppby : {&pRun->pbyAudioCarry, &pRun->pbyVideoCarry, &pRun->pbyOutputBuffer}) {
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
