// --info: each input read through by the recording summary, its text or JSON on stdout.
#include "cli/console_info.h"

#include <cstdio>
#include <memory>
#include <string>

#include "cli/batch_outcome.h"
#include "cli/console_messages.h"
#include "cli/console_report.h"
#include "cli/input_file.h"
#include "cli/summary_text.h"
#include "cli/system_reason.h"
#include "engine/messages.h"
#include "engine/stream_input_io.h"

namespace {

// The "error" of an input whose reading a stop signal ended.
constexpr char INFO_INTERRUPTED[] = "interrupted";

// Sums up the inputs one after another: each is opened, read through by the recording summary,
// judged, and printed on stdout, with its failures going to stderr. One stop flag serves the batch
// loop, the callback handed to the read and the test after it, so a request counts between inputs
// as well as within one. Text is printed only once a stop, lack of memory and read failures have
// been ruled out.
bool ContinueUnlessStopped(void* pContext) {
    return static_cast<const std::atomic<int>*>(pContext)->load() == 0;
}

void Report(const std::string& strInput, const std::string& strText) {
    const std::string strLine = FormatInputMessage(strInput, strText);
    std::fwrite(strLine.data(), 1, strLine.size(), stderr);
    std::fflush(stderr);
}

void Print(const std::string& strText) {
    std::fwrite(strText.data(), 1, strText.size(), stdout);
    std::fflush(stdout);
}

// An input that could not be summed up: its message, and with --json its object, so that a
// script gets one object for every input it named.
FileOutcome Fail(const CliOptions& options, const std::string& strInput,
                 const std::string& strMessage) {
    Report(strInput, strMessage);
    if (options.bJson) {
        Print(FormatSummaryFailureJson(strInput, strMessage));
    }
    return FILE_FAILED;
}

FileOutcome SumUp(const CliOptions& options, FileIo* pIo, std::atomic<int>* pStop,
                  const std::string& strInput) {
    int fdInput = -1;
    int64_t llInputSize = -1;
    std::string strMessage;
    if (!OpenInputFile(pIo, strInput, &fdInput, &llInputSize, &strMessage)) {
        return Fail(options, strInput, strMessage);
    }
    const bool bStream = llInputSize < 0;
    std::unique_ptr<StreamInputIo> pStream(bStream ? new StreamInputIo(fdInput, pIo) : nullptr);
    std::unique_ptr<RecordingSummary> pSummary(new RecordingSummary);
    const SummaryRunResult nResult = RecordingSummaryRun(
        pSummary.get(), fdInput, bStream ? pStream.get() : pIo, &ContinueUnlessStopped, pStop);
    const int nReadError = pSummary->nReadError;
    if (!bStream) {
        pIo->Close(fdInput);
    }
    if (nResult == SUMMARY_RUN_STOPPED || pStop->load() != 0) {
        if (options.bJson) {
            Print(FormatSummaryFailureJson(strInput, INFO_INTERRUPTED));
        }
        return FILE_INTERRUPTED;
    }
    if (nResult == SUMMARY_RUN_NO_MEMORY) {
        return Fail(options, strInput, MSG_ALLOC_FAILED);
    }
    if (bStream && pStream->StreamRefused()) {
        return Fail(options, strInput, MSG_STREAM_TOO_LONG);
    }
    if (nReadError != 0) {
        return Fail(options, strInput, WithReason(MSG_READ_FAILED, ErrnoReason(nReadError)));
    }
    if (bStream) {
        // The length a stream has is known only now.
        RecordingSummarySetSize(pSummary.get(), pStream->StreamBytes());
    } else if (nResult == SUMMARY_RUN_READ_FAILED) {
        return Fail(options, strInput, MSG_READ_FAILED);
    }
    // Without packets the summary still says what was read: the size and the blocks.
    const bool bNoPackets = pSummary->llPackets == 0;
    Print(options.bJson
              ? FormatSummaryJson(pSummary.get(), strInput, bNoPackets ? MSG_NO_PACKETS : nullptr)
              : FormatSummaryText(pSummary.get(), strInput));
    if (bNoPackets) {
        Report(strInput, MSG_NO_PACKETS);
        return FILE_FAILED;
    }
    return FILE_CONVERTED;
}

}  // namespace

int RunInfoBatch(const CliOptions& options, FileIo* pIo, std::atomic<int>* pStop) {
    bool bAnyFailed = false;
    for (const std::string& strInput : options.inputs) {
        if (pStop->load() != 0) {
            break;
        }
        // A failed input does not end the batch. An interrupted one is not counted as failed,
        // since the flag passed to BatchExitStatus tells of it.
        if (SumUp(options, pIo, pStop, strInput) == FILE_FAILED) {
            bAnyFailed = true;
        }
    }
    return BatchExitStatus(bAnyFailed, pStop->load());
}
