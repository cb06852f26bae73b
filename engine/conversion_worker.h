// The conversion worker: one run of the job's recording into its output on a thread of its own,
// with its progress reports, its end report and its messages. It opens the files through its
// platform and converts through Convert (convert.h), whose memory it takes from the platform.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/conversion_job.h"
#include "engine/conversion_view.h"
#include "engine/convert.h"
#include "engine/converter_platform.h"
#include "engine/output_format.h"
#include "engine/packet_extractor.h"

constexpr int WORKER_TEXT_SIZE = 260;

enum RunResult {
    RUN_NONE,          // no run has ended yet
    RUN_OK,            // ended with "convert ok" (also after a stop request)
    RUN_INVALID_FILE,  // the recording could not be opened
    RUN_CREATE_FAILED,
    RUN_ALLOC_FAILED,
    RUN_WRITE_FAILED,
};

class CConversionWorker {
public:
    CConversionWorker(CConversionJob* pJob, CConverterPlatform* pPlatform, IConversionView* pView);

    // The thread's procedure; its argument is the CConversionWorker. Returns 0.
    static int ThreadProc(void* pParam);

    // Raised by Start before the thread exists, cleared by the worker as its last step.
    std::atomic<bool> m_bConverting{false};

    // Options of a front end.
    bool m_bFlushLast = false;  // also write the last open packet of each kind
    // What is written: with m_bFormatFromName the output's name chooses (OutputFormatOfPath: a
    // name ending in ".mpg" gets a program stream), as the window lets it; otherwise m_nFormat.
    bool m_bFormatFromName = false;
    OutputFormat m_nFormat = OUTPUT_PACKET_STREAM;
    bool m_bKeepAll = false;  // a program stream without the clean start (ProgramStreamOptions)
    // The output written by a thread of its own while the run reads on (WriteBehind); the
    // window's runs write in the worker.
    bool m_bWriteBehind = false;

    // Outcome of the last run; read it after the worker has ended.
    RunResult m_nRunResult = RUN_NONE;
    PacketStats m_statsVideo{};
    PacketStats m_statsAudio{};

private:
    struct Run;  // what one run holds

    void RunConversion();
    RunResult OpenFiles(Run* pRun);
    // Convert's hooks; pContext is the Run.
    static void* Allocate(void* pContext, size_t nSize);
    static void Release(void* pContext, void* p);
    static bool IsStopRequested(void* pContext);
    static void OnReady(void* pContext);
    static void OnProgress(void* pContext, int64_t llPosition, int64_t llLength);
    static void OnEnded(void* pContext, const ConvertOutcome& outcome);
    void ReportProgress(Run* pRun, int64_t llPosition, int64_t llLength);
    void ReportEnd(Run* pRun, RunResult nResult);
    void CloseFiles(Run* pRun);

    CConversionJob* m_pJob;
    CConverterPlatform* m_pPlatform;
    IConversionView* m_pView;
};
