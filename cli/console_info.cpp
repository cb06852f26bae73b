// --info: each input read through by the recording summary, its text or JSON on stdout.
#include "cli/console_info.h"

#include <cstdio>
#include <memory>
#include <string>

#include "cli/batch_outcome.h"
#include "cli/console_messages.h"
#include "cli/console_report.h"
#include "cli/input_file.h"
#include "cli/system_reason.h"
#include "engine/messages.h"
#include "engine/recording_summary.h"
#include "engine/stream_input_io.h"

namespace {

bool ContinueUnlessStopped(void* pContext) {
    return static_cast<const std::atomic<int>*>(pContext)->load() == 0;
}

void Report(const std::string& strInput, const std::string& strText) {
    const std::string strLine = FormatInputMessage(strInput, strText);
    std::fwrite(strLine.data(), 1, strLine.size(), stderr);
    std::fflush(stderr);
}

FileOutcome SumUp(const CliOptions& options, FileIo* pIo, std::atomic<int>* pStop,
                  const std::string& strInput) {
    int fdInput = -1;
    int64_t llInputSize = -1;
    std::string strMessage;
    if (!OpenInputFile(pIo, strInput, &fdInput, &llInputSize, &strMessage)) {
        Report(strInput, strMessage);
        return FILE_FAILED;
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
        return FILE_INTERRUPTED;
    }
    if (nResult == SUMMARY_RUN_NO_MEMORY) {
        Report(strInput, MSG_ALLOC_FAILED);
        return FILE_FAILED;
    }
    if (bStream && pStream->StreamRefused()) {
        Report(strInput, MSG_STREAM_TOO_LONG);
        return FILE_FAILED;
    }
    if (nReadError != 0) {
        Report(strInput, WithReason(MSG_READ_FAILED, ErrnoReason(nReadError)));
        return FILE_FAILED;
    }
    if (bStream) {
        // The length a stream has is known only now.
        RecordingSummarySetSize(pSummary.get(), pStream->StreamBytes());
    } else if (nResult == SUMMARY_RUN_READ_FAILED) {
        Report(strInput, MSG_READ_FAILED);
        return FILE_FAILED;
    }
    const std::string strText = options.bJson
                                    ? RecordingSummaryJson(pSummary.get(), strInput.c_str()) + "\n"
                                    : RecordingSummaryText(pSummary.get(), strInput.c_str());
    std::fwrite(strText.data(), 1, strText.size(), stdout);
    std::fflush(stdout);
    if (pSummary->llPackets == 0) {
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
        if (SumUp(options, pIo, pStop, strInput) == FILE_FAILED) {
            bAnyFailed = true;
        }
    }
    return BatchExitStatus(bAnyFailed, pStop->load());
}
