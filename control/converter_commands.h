// The Start and Exit commands, their checks, and the conversion worker, over a conversion job.
// The main dialog and yvlconv derive from CConverterCommands and provide the worker's dialog
// operations; everything else about a run lives here once.
#pragma once

#include <atomic>
#include <cstdint>

#include "control/conversion_job.h"
#include "control/converter_platform.h"
#include "engine/packet_extractor.h"

constexpr int PROGRESS_STEP = 0x100000;  // a progress report after every whole MiB of position
constexpr int WORKER_TEXT_SIZE = 260;

enum StartResult {
    START_OK,
    START_CONVERTING,  // a run is under way
    START_SAME_FILE,
    START_EMPTY_INPUT,
    START_EMPTY_OUTPUT,
    START_INVALID_FILE,
    START_NO_SPACE,
    START_NO_THREAD,  // the worker thread could not be created (not reported)
};

enum RunResult {
    RUN_NONE,          // no run has ended yet
    RUN_OK,            // ended with "convert ok" (also after a stop request)
    RUN_INVALID_FILE,  // the recording could not be opened
    RUN_CREATE_FAILED,
    RUN_ALLOC_FAILED,
    RUN_WRITE_FAILED,
};

class CConverterCommands : public CConversionJob {
public:
    explicit CConverterCommands(CConverterPlatform* pPlatform);
    virtual ~CConverterCommands();

    // Commands, on the user-interface thread.
    void OnStart();  // Start() with its messages; the result is not used
    // Shows the message of the first check that fails and tells which it was.
    StartResult Start();
    // Raises the stop request and waits for a running worker to end.
    virtual void OnCancel();
    int IsInputReadable();
    int HasEnoughDiskSpace();

    // One conversion at a time.
    bool IsConverting() const { return m_bConverting.load(); }
    // During a run: shows "Conversion in progress!" and returns true.
    bool RefuseWhileConverting();
    // For every way the owner ends while a worker may run; call before destruction.
    void StopAndAwaitWorker();

    // The worker thread's procedure; its argument is the CConverterCommands. Returns 0.
    static int ConvertThreadProc(void* pParam);

    // The worker's dialog operations, made from the worker thread, each waited for.
    virtual void SetProgressRange(int nLower, int nUpper) = 0;
    virtual void SetProgressPos(int nPos) = 0;
    virtual void SetPercentText(const char* pszText) = 0;
    // Row 0 of the output list; nothing happens when the list has no row.
    virtual void SetOutputCell(int nColumn, const char* pszText) = 0;
    // A modal message with an OK button; from Start (user-interface thread) and the worker.
    virtual void ShowMessage(const char* pszText) = 0;

    // Options of a front end.
    bool m_bDeleteOldOutput = true;  // Start removes the file at the output path first
    bool m_bFlushLast = false;       // also write the last open packet of each kind

    // Outcome of the last run; read it after the worker has ended.
    RunResult m_nRunResult = RUN_NONE;
    PacketStats m_statsVideo{};
    PacketStats m_statsAudio{};

protected:
    CConverterPlatform* m_pPlatform;

private:
    struct Run;  // what one run holds, inside the worker

    void RunConversion();
    RunResult SetUpRun(Run* pRun);
    RunResult WalkBlocks(Run* pRun);
    RunResult FinishOutput(Run* pRun);
    void ReportProgress(Run* pRun, int64_t llPosition);
    void ReportEnd(Run* pRun, RunResult nResult);
    void ReleaseRun(Run* pRun);

    std::atomic<bool> m_bConverting{false};
};
