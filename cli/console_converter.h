// The console front end of yvlconv: the commands and the worker of the window program, with the
// worker's view turned into a progress line and messages on stderr. The console opens each run's
// files itself (see console_io.h) and finishes the output once the run has succeeded (see
// output_file.h).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "cli/batch_outcome.h"
#include "cli/cli_options.h"
#include "cli/console_platform.h"
#include "cli/console_report.h"
#include "cli/output_file.h"
#include "cli/progress_bar.h"
#include "cli/remux_pipe.h"
#include "cli/writeback_io.h"
#include "cli/written_outputs.h"
#include "control/converter_commands.h"
#include "engine/stream_input_io.h"

class CConsoleConverter : public IConversionView {
public:
    // bProgressBar: draw the progress line (stderr is a terminal and -q was not given).
    CConsoleConverter(CConverterPlatform* pPlatform, const CliOptions& options, bool bProgressBar);

    // Every input in turn; the exit status.
    int RunBatch();
    FileOutcome ConvertFile(const std::string& strInput);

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
    FileOutcome Convert(const std::string& strInput, const std::string& strOutput);
    void PrepareJob(const std::string& strInput, const std::string& strOutput, int64_t llSpaceNeed);
    // Once the run has ended: its failures, the warnings about the input, the output finished or
    // abandoned.
    FileOutcome FinishRun(int fdInput, int64_t llInputSize);
    void Report(const std::string& strText);
    void Warn(const std::string& strText);
    RunCounters Counters() const;
    void PrintSummary(const std::string& strInput);
    void PrintJson(const std::string& strInput);

    CConverterPlatform* m_pSystem;
    CConsoleRunPlatform m_platform;
    CConverterCommands m_commands;
    const CliOptions& m_options;
    const bool m_bProgressBar;
    std::string m_strCurrentInput;
    COutputFile m_output;
    CWritebackIo m_writeback;  // the output's writes when it is a file synced at the end (--sync)
    std::unique_ptr<StreamInputIo> m_pStream;  // the reader of standard input during its run
    FileReport m_report;
    CWrittenOutputs m_written;

    // The run under way writes .ts or .mkv through m_remux.
    bool m_bRemux = false;
    bool m_bPipeWriteFailed = false;
    CRemuxPipe m_remux;

    CProgressBar m_bar;  // every line on stderr goes through it
};
