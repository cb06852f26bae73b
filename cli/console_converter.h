// The console front end of yvlconv: the commands and the worker of the window program, with the
// worker's view turned into a progress line and messages on stderr.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "cli/cli_options.h"
#include "control/converter_commands.h"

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

    // A debug-channel line on stderr without its line end, from either thread.
    void PrintDebugLine(const char* pszLine);

    // A stop request, from a signal handler among others.
    std::atomic<int>& StopRequest() { return m_commands.m_job.m_bStopRequested; }

    // The worker's view.
    void SetProgressRange(int nLower, int nUpper) override;
    void SetProgressPos(int nPos) override;
    void SetPercentText(const char* pszText, double dPercent) override;
    void SetOutputCell(int nColumn, const char* pszText) override;
    // "yvlconv: INPUT: MESSAGE" on stderr.
    void ShowMessage(const char* pszText) override;

private:
    void PrepareJob(const std::string& strInput, const std::string& strOutput, int64_t llInputSize);
    void PrintSummary(const std::string& strInput, const std::string& strOutput);
    // Under m_console.
    void EraseBarLocked();
    void DrawBarLocked();
    void EndBarLine();

    CConverterPlatform* m_pPlatform;
    CConverterCommands m_commands;
    const CliOptions& m_options;
    const bool m_bProgressBar;
    std::string m_strCurrentInput;

    std::mutex m_console;      // stderr is written from the worker and the main thread
    std::string m_strBar;      // the progress line last drawn
    bool m_bBarShown = false;  // m_strBar is on the screen, the cursor behind it
    std::chrono::steady_clock::time_point m_runStart;
    std::chrono::steady_clock::time_point m_lastDraw;
};
