// The console front end of yvlconv: the batch planned first, then each input opened, checked and
// converted through the engine's one call (engine/convert.h), with a progress line and messages
// on stderr. The output is finished once the run has succeeded (see output_file.h).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch_outcome.h"
#include "cli/batch_plan.h"
#include "cli/cli_options.h"
#include "cli/console_report.h"
#include "cli/output_file.h"
#include "cli/progress_bar.h"
#include "cli/writeback_io.h"
#include "cli/written_outputs.h"
#include "engine/convert.h"
#include "engine/stream_input_io.h"

#ifdef YVL_HAVE_LIBRARY_CONTAINER
#include "cli/library_container.h"
#endif

class CConsoleConverter {
public:
    // bProgressBar: draw the progress line (stderr is a terminal and -q was not given). The
    // inputs are opened through pIo, the runs' memory taken through pAllocator (null: malloc).
    CConsoleConverter(const CliOptions& options, bool bProgressBar,
                      FileIo* pIo = &FileIo::Default(), const RunAllocator* pAllocator = nullptr);

    // Every input in turn, as planned (PlanBatch); the exit status.
    int RunBatch();
    // One input of the plan; an input alone is planned as if it were the whole batch.
    FileOutcome ConvertFile(const PlannedInput& planned);
    FileOutcome ConvertFile(const std::string& strInput);

    // A stop request, from a signal handler among others: 0, or the number of the signal.
    std::atomic<int>& StopRequest() { return m_nStopRequest; }

private:
    FileOutcome Convert(const std::string& strInput, const std::string& strOutput);
    // The ranges a container output keeps, from --keep, --cut and --edl; none: everything.
    void SetEditRanges();
    // After the run: a time of --keep or --cut past the recording's end fails the input. True
    // when the ranges fit.
    bool CheckRanges(const ConvertOutcome& outcome);
    // The split's hooks: the part just written committed, the next one opened.
    static bool OnEndPart(void* pContext, const ContainerPart& part);
    static bool OnBeginPart(void* pContext, int nPart, int* pfdOutput, ContainerWriter* pLibrary);
    // A run that failed: the parts committed before it go too.
    void RemoveCommittedParts();
    // Room for llNeed bytes where the output is made; the free-space line under -v.
    bool HasRoomFor(int64_t llNeed);
    // Once the run has ended: its failures, the warnings about the input, the output finished or
    // abandoned.
    FileOutcome FinishRun(const ConvertOutcome& outcome, int fdInput, int64_t llInputSize);
    // A join's inputs after the first: each walked to its last whole block.
    bool CheckJoinedInputs(const ConvertOutcome& outcome);
    // The output's bytes: the engine's count, or the library writer's where it wrote them.
    int64_t WrittenBytes(int64_t llEngineBytes) const;
    void Report(const std::string& strText);
    void Warn(const std::string& strText);
    RunCounters Counters() const;
    void PrintSummary(const std::string& strInput);
    void PrintJson(const std::string& strInput);

    // Convert's hooks; pContext is the converter.
    static bool IsStopRequested(void* pContext);
    static void OnProgress(void* pContext, int64_t llPosition, int64_t llLength);
    // The bar at dPercent, unless a stop came: the run then ends short of its total.
    void ShowPercent(double dPercent);
    // A .mkv or .mp4 output: libavformat's muxer over the open output, its writer in *pWriter.
    bool OpenLibrary(const OutputFormatInfo& format, FileIo* pOutputIo, ContainerWriter* pWriter,
                     std::string* pMessage);
    void CloseLibrary();

    const CliOptions& m_options;
    const bool m_bProgressBar;
    FileIo* m_pIo;
    const RunAllocator* m_pAllocator;
    std::atomic<int> m_nStopRequest{0};
    std::string m_strCurrentInput;
    COutputFile m_output;
    CWritebackIo m_writeback;  // the output's writes when it is a file synced at the end (--sync)
    std::unique_ptr<StreamInputIo> m_pStream;  // the reader of standard input during its run
    FileReport m_report;
    CWrittenOutputs m_written;
    bool m_bRan = false;  // the input's run began: m_outcome holds its counters
    ConvertOutcome m_outcome{};
    bool m_bUsageFailed = false;  // an input failed for its options (a time past the end)

    // Editing: the ranges kept, the split's times, the runs kept as the engine reports them.
    std::vector<EditRangeTicks> m_keep;
    std::vector<EditKeptRun> m_kept;
    // A split: the output the parts are named after, the run's input and output I/O, the parts
    // committed so far, why a part could not be begun or ended.
    std::string m_strPartBase;
    int m_fdPartInput = -1;
    FileIo* m_pPartIo = nullptr;
    std::vector<std::string> m_committedParts;
    std::string m_strPartFailure;
    // A join: the inputs after the first, open, and their sizes.
    std::vector<int> m_joinedFds;
    std::vector<int64_t> m_joinedSizes;

#ifdef YVL_HAVE_LIBRARY_CONTAINER
    // The run under way writes .mkv or .mp4 through libavformat's muxer.
    std::unique_ptr<CLibraryContainer> m_pLibrary;
#endif

    CProgressBar m_bar;  // every line on stderr goes through it
};
