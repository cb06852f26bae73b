// The console front end of yvlconv: the commands and the worker of the window program, with the
// worker's view turned into a progress line and messages on stderr. The console opens each run's
// files itself (see console_io.h) and finishes the output once the run has succeeded (see
// output_file.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_io.h"
#include "cli/output_file.h"
#include "cli/writeback_io.h"
#include "control/converter_commands.h"
#include "engine/stream_input_io.h"

#ifdef YVL_HAVE_REMUX
#include "cli/container_remux.h"
#endif

#ifdef _WIN32
#include "control/win32_platform.h"
using CNativePlatform = CWin32Platform;
#else
#include "control/posix_platform.h"
using CNativePlatform = CPosixPlatform;
#endif

class CConsoleConverter;

// The native platform, with its debug lines also going to the console under -v.
class CConsolePlatform : public CNativePlatform {
public:
    void DebugLine(const char* pszLine) override;

    CConsoleConverter* m_pVerboseConsole = nullptr;
};

// What the console's commands and worker run on: threads, memory and the debug channel of the
// system's platform, and the files of the run as the console prepared them. The commands' and
// the worker's questions about the job's paths are answered from those files.
class CConsoleRunPlatform : public CConverterPlatform {
public:
    explicit CConsoleRunPlatform(CConverterPlatform* pSystem);

    FileIo& Io() override { return m_io; }
    void* Allocate(size_t nSize) override { return m_pSystem->Allocate(nSize); }
    void Release(void* p) override { m_pSystem->Release(p); }
    // While a run is prepared, the bytes its output received.
    bool QueryFileSize(const char* pszPath, int64_t* pllSize) override;
    // While a run is prepared, false: the console compared the full paths before it opened
    // anything, and the input is never the temporary file.
    bool IsSameFile(const char* pszPathA, const char* pszPathB) override;
    void RemoveFile(const char* pszPath) override { m_pSystem->RemoveFile(pszPath); }
    // While a run is prepared, the volume of the output's folder, with the space this user may
    // write as its free space (not the blocks kept for the superuser, nor beyond a quota); for
    // standard output and special files, no space to test.
    bool QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize, uint64_t* pullTotal,
                          uint64_t* pullFree) override;
    void DebugLine(const char* pszLine) override { m_pSystem->DebugLine(pszLine); }
    bool StartWorker(int (*pfnProc)(void*), void* pArg) override {
        return m_pSystem->StartWorker(pfnProc, pArg);
    }
    void AwaitWorker() override { m_pSystem->AwaitWorker(); }

    CConverterPlatform* m_pSystem;
    CConsoleIo m_io;
    const COutputFile* m_pPrepared = nullptr;  // the output of the run prepared, or null
    uint64_t m_ullLastFree = 0;                // what the last space query found
};

enum FileOutcome {
    FILE_CONVERTED,
    FILE_FAILED,       // its message is shown; the batch goes on
    FILE_INTERRUPTED,  // stop requested; the batch ends
};

class CConsoleConverter : public IConversionView {
public:
    // bProgressBar: draw the progress line (stderr is a terminal and -q was not given).
    CConsoleConverter(CConverterPlatform* pPlatform, const CliOptions& options, bool bProgressBar);

    // Every input in turn; the exit status.
    int RunBatch();
    FileOutcome ConvertFile(const std::string& strInput);
    // --info: the summary of every input in turn on stdout, nothing written; the exit status.
    int RunInfoBatch();

    // A debug-channel line on stderr without its line end, from either thread.
    void PrintDebugLine(const char* pszLine);

    // A stop request, from a signal handler among others: 0, or the number of the signal.
    std::atomic<int>& StopRequest() { return m_commands.m_job.m_bStopRequested; }

    // The worker's view.
    void SetProgressRange(int nLower, int nUpper) override;
    void SetProgressPos(int nPos) override;
    void SetPercentText(const char* pszText, double dPercent) override;
    void SetOutputCell(int nColumn, const char* pszText) override;
    // "yvlconv: INPUT: MESSAGE (REASON)" on stderr; the reason of a failed write comes from the
    // console's file access.
    void ShowMessage(const char* pszText) override;

private:
    // What one input came to, for the summary and --json.
    struct FileReport {
        std::string strOutput;
        const char* pszResult = "failed";
        int64_t llInputBytes = -1;  // -1 while unknown
        int64_t llOutputBytes = 0;
        std::vector<std::string> messages;
    };

    FileOutcome Convert(const std::string& strInput, const std::string& strOutput);
    FileOutcome SumUp(const std::string& strInput);
    // The .ts and .mkv outputs: the worker writes the program stream into a pipe whose other end
    // a thread of the remux reads, writing the output. False with its message shown.
    bool StartRemux(int* pfdWorkerOutput);
    // Once the worker has ended: the pipe's write end closed, the remux awaited.
    void FinishRemux();
    // Opens the input for reading, or standard input for "-"; the size of a file, -1 for a
    // stream. False with its message shown.
    bool OpenInput(const std::string& strInput, int* pfd, int64_t* pllSize);
    bool IsWrittenEarlier(const std::string& strOutput) const;
    void RememberWritten(const std::string& strTarget);
    void PrepareJob(const std::string& strInput, const std::string& strOutput, int64_t llSpaceNeed);
    // Once the run has ended: its failures, the warnings about the input, the output finished or
    // abandoned.
    FileOutcome FinishRun(int fdInput, int64_t llInputSize);
    void Report(const std::string& strText);
    void Warn(const std::string& strText);
    void PrintSummary(const std::string& strInput);
    void PrintProgramStreamStats();
    void PrintJson(const std::string& strInput);
    // Under m_console.
    void EraseBarLocked();
    void DrawBarLocked(const std::string& strLine);
    // The progress line goes; with bShowTotal the line of the total, time and rate stays.
    void EndBar(bool bShowTotal, int64_t llBytes);

    CConverterPlatform* m_pSystem;
    CConsoleRunPlatform m_platform;
    CConverterCommands m_commands;
    const CliOptions& m_options;
    const bool m_bProgressBar;
    std::string m_strCurrentInput;
    COutputFile m_output;
    CWritebackIo m_writeback;  // the output's writes when it is a file synced at the end
    std::unique_ptr<StreamInputIo> m_pStream;  // the reader of standard input during its run
    FileReport m_report;
    // The outputs written so far in this batch, so that a second input never replaces one.
    std::vector<std::string> m_writtenPaths;
    std::vector<std::pair<uint64_t, uint64_t>> m_writtenIds;  // device and inode

    // The remux of the run under way, when it writes .ts or .mkv.
    bool m_bRemux = false;
    int m_fdRemuxWrite = -1;  // the pipe's write end, the worker's output
    bool m_bPipeWriteFailed = false;
    std::string m_strRemuxTarget;  // as libavformat opens it
    std::thread m_remuxThread;
#ifdef YVL_HAVE_REMUX
    RemuxResult m_remuxResult{};
#endif

    std::mutex m_console;    // stderr is written from the worker and the main thread
    size_t m_nBarShown = 0;  // characters of the progress line on the screen, cursor behind
    bool m_bBarShown = false;
    std::chrono::steady_clock::time_point m_runStart;
    std::chrono::steady_clock::time_point m_lastDraw;
};
