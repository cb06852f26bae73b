// Start and Exit, and the checks before a run.
#include "control/converter_commands.h"

#include <cstdio>
#include <cstring>

#include "engine/messages.h"

namespace {

constexpr double BYTES_PER_GB = 1073741824.0;  // 2^30
// The root may be a whole folder on POSIX; the numbers never take more than this.
constexpr int SPACE_LINE_SIZE = VOLUME_ROOT_SIZE + 80;

}  // namespace

CConverterCommands::CConverterCommands(CConverterPlatform* pPlatform, IConversionView* pView)
    : m_worker(&m_job, pPlatform, pView), m_pPlatform(pPlatform), m_pView(pView) {
    m_job.ResetJob();
}

// ---- Commands ------------------------------------------------------------------------------

StartResult CConverterCommands::Start() {
    if (RefuseWhileConverting()) {
        return START_CONVERTING;
    }
    // Before the deletion: an output that is the recording itself would take the recording.
    if (m_job.m_szInputPath[0] != '\0' && m_job.m_szOutputPath[0] != '\0' &&
        m_pPlatform->IsSameFile(m_job.m_szInputPath, m_job.m_szOutputPath)) {
        m_pView->ShowMessage(MSG_SAME_FILE);
        return START_SAME_FILE;
    }
    // The old output goes before the tests, so its space counts as free.
    if (m_bDeleteOldOutput) {
        m_pPlatform->RemoveFile(m_job.m_szOutputPath);
    }
    if (m_job.m_szInputPath[0] == '\0') {
        m_pView->ShowMessage(MSG_EMPTY_INPUT);
        return START_EMPTY_INPUT;
    }
    if (m_job.m_szOutputPath[0] == '\0') {
        m_pView->ShowMessage(MSG_EMPTY_OUTPUT);
        return START_EMPTY_OUTPUT;
    }
    if (!IsInputReadable()) {
        m_pView->ShowMessage(MSG_INVALID_FILE);
        return START_INVALID_FILE;
    }
    if (!HasEnoughDiskSpace()) {
        m_pView->ShowMessage(MSG_NO_SPACE);
        return START_NO_SPACE;
    }
    // Set before the thread exists, so that a Start right behind this one is refused.
    m_worker.m_bConverting.store(true);
    // The one wait for the last worker, which has cleared its flag but may not have returned.
    // On Windows the wait dispatches messages, so commands run inside it: a Start there is
    // refused by the flag just set; an Exit raises the stop and waits too, its wait returning at
    // once since this one is under way; the stop then keeps a new run from beginning. Either way
    // no worker is left un-awaited when StartWorker is called.
    m_pPlatform->AwaitWorker();
    if (m_job.m_bStopRequested.load() != 0 ||
        !m_pPlatform->StartWorker(&CConversionWorker::ThreadProc, &m_worker)) {
        m_worker.m_bConverting.store(false);
        return START_NO_THREAD;
    }
    return START_OK;
}

void CConverterCommands::StopAndAwaitWorker() {
    m_job.m_bStopRequested.store(1);
    m_pPlatform->AwaitWorker();
}

bool CConverterCommands::RefuseWhileConverting() {
    if (!IsConverting()) {
        return false;
    }
    m_pView->ShowMessage(MSG_CONVERTING);
    return true;
}

int CConverterCommands::IsInputReadable() {
    FileIo& io = m_pPlatform->Io();
    const int fd = io.OpenRead(m_job.m_szInputPath);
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
    if (!m_pPlatform->QueryVolumeSpace(m_job.m_szOutputPath, szRoot, sizeof szRoot, &ullTotal,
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
    return static_cast<double>(m_job.m_llInputSize) <= dFree ? 1 : 0;
}
