// One conversion per input through the engine's call, with the checks that a command line needs
// around it: an output is never the input, never replaced without -f, never a later input or an
// earlier input's output, and replaced only once the run has succeeded.
#include "cli/console_converter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>


#include "cli/console_messages.h"
#include "cli/file_status.h"
#include "cli/input_file.h"
#include "cli/output_name.h"
#include "cli/output_space.h"
#include "cli/shown_text.h"
#include "cli/system_reason.h"
#include "engine/block_walk.h"
#include "engine/messages.h"


namespace {

constexpr int STDOUT_FD = 1;

// The end of the last whole block of a recording of that length.
int64_t WholeBlocksEnd(int64_t llLength) {
    if (llLength < DATA_FIRST_BYTE + BLOCK_SIZE) {
        return 0;
    }
    return llLength - (llLength - DATA_FIRST_BYTE) % BLOCK_SIZE;
}

// Both name one file (an output that is the recording itself would take the recording).
bool IsSameFile(int fdInput, const std::string& strOutput) {
    FileId idInput;
    FileId idOutput;
    if (!QueryFileIdOfFd(fdInput, &idInput)) {
        return false;
    }
    const bool bOutput = strOutput == STDIO_PATH ? QueryFileIdOfFd(STDOUT_FD, &idOutput)
                                                 : QueryFileId(strOutput.c_str(), &idOutput);
    return bOutput && idInput == idOutput;
}

}  // namespace

// ---- The batch -------------------------------------------------------------------------------

CConsoleConverter::CConsoleConverter(const CliOptions& options, bool bProgressBar, FileIo* pIo,
                                     const RunAllocator* pAllocator)
    : m_options(options), m_bProgressBar(bProgressBar), m_pIo(pIo), m_pAllocator(pAllocator) {
#ifdef YVL_HAVE_LIBRARY_CONTAINER
    LibraryContainerMessages(options.bVerbose);
#endif
}

int CConsoleConverter::RunBatch() {
    bool bAnyFailed = false;
    for (const PlannedInput& planned : PlanBatch(m_options)) {
        if (StopRequest().load() != 0) {
            break;
        }
        if (ConvertFile(planned) == FILE_FAILED) {
            bAnyFailed = true;
        }
    }
    return BatchExitStatus(bAnyFailed, StopRequest().load());
}

FileOutcome CConsoleConverter::ConvertFile(const std::string& strInput) {
    PlannedInput planned;
    planned.strInput = strInput;
    planned.strOutput = PlannedOutputPath(m_options, strInput);
    return ConvertFile(planned);
}

FileOutcome CConsoleConverter::ConvertFile(const PlannedInput& planned) {
    m_strCurrentInput = planned.strInput;
    m_report = FileReport{};
    // No counters of an earlier input may show for one that never ran.
    m_bRan = false;
    m_outcome = ConvertOutcome{};
    m_report.strOutput = planned.strOutput;
    FileOutcome nOutcome = FILE_FAILED;
    switch (planned.nRefusal) {
        case PLAN_LATER_INPUT:
            Report(WithReason(MSG_LATER_INPUT, planned.strOther));
            break;
        case PLAN_EARLIER_OUTPUT:
            Report(WithReason(MSG_WRITTEN_EARLIER, planned.strOutput));
            break;
        case PLAN_OK:
            nOutcome = Convert(planned.strInput, planned.strOutput);
            break;
    }
    if (nOutcome == FILE_INTERRUPTED) {
        m_report.pszResult = "interrupted";
    }
    if (m_options.bJson) {
        PrintJson(planned.strInput);
    }
    return nOutcome;
}

// ---- One conversion --------------------------------------------------------------------------

FileOutcome CConsoleConverter::Convert(const std::string& strInput, const std::string& strOutput) {
    int fdInput = -1;
    int64_t llInputSize = -1;
    std::string strMessage;
    if (!OpenInputFile(m_pIo, strInput, &fdInput, &llInputSize, &strMessage)) {
        Report(strMessage);
        return FILE_FAILED;
    }
    const bool bStream = llInputSize < 0;
    auto closeInput = [&]() {
        if (!bStream) {
            m_pIo->Close(fdInput);
        }
    };
    m_report.llInputBytes = llInputSize;

    // Before anything else looks at the output: -f must not make the recording go.
    if (IsSameFile(fdInput, strOutput)) {
        Report(MSG_SAME_FILE);
        closeInput();
        return FILE_FAILED;
    }
    // A link or a second name that the plan could not see through.
    if (m_written.Contains(strOutput)) {
        Report(WithReason(MSG_WRITTEN_EARLIER, strOutput));
        closeInput();
        return FILE_FAILED;
    }
    FileStatus stAt;
    if (strOutput != STDIO_PATH && StatLink(strOutput.c_str(), &stAt) == 0 && !m_options.bForce) {
        Report(MSG_OUTPUT_EXISTS);
        closeInput();
        return FILE_FAILED;
    }
    if (!m_output.Open(strOutput)) {
        closeInput();
        // A stop interrupts the open of a FIFO that waits for its reader: no failure of its own.
        if (StopRequest().load() != 0) {
            return FILE_INTERRUPTED;
        }
        Report(WithReason(MSG_CREATE_FAILED, m_output.Reason()));
        return FILE_FAILED;
    }
    // Room for the whole recording where a file is made of it.
    if (!HasRoomFor(!bStream && m_output.Kind() == OUTPUT_REPLACE ? llInputSize : 0)) {
        m_output.Abandon();
        closeInput();
        return StopRequest().load() != 0 ? FILE_INTERRUPTED : FILE_FAILED;
    }

    FileIo& system = FileIo::Default();
    // A file that is synced at the end goes to the disk as it grows, so that the sync finds
    // little left; without --sync the system writes it back when it likes, as for cp.
    FileIo* pOutputIo = &system;
    if (m_options.bSync && m_output.Kind() == OUTPUT_REPLACE) {
        m_writeback.Reset(&system);
        pOutputIo = &m_writeback;
    }
    const OutputFormatInfo& format = OutputFormatRow(m_options.nFormat);
    ContainerWriter library{};
    if (format.nWriter == WRITER_LIBRARY) {
        std::string strMessage;
        if (!OpenLibrary(format, pOutputIo, &library, &strMessage)) {
            Report(WithReason(MSG_CREATE_FAILED, strMessage));
            m_output.Abandon();
            closeInput();
            return FILE_FAILED;
        }
    }
    if (bStream) {
        m_pStream.reset(new StreamInputIo(fdInput, m_pIo));
    }

    ConvertRequest request{};
    request.fdInput = fdInput;
    request.fdOutput = m_output.Descriptor();
    request.pIoInput = bStream ? m_pStream.get() : m_pIo;
    request.pIoOutput = pOutputIo;
    request.nFormat = m_options.nFormat;
    request.pLibraryWriter = format.nWriter == WRITER_LIBRARY ? &library : nullptr;
    // The output is written while the next chunk is read and scanned.
    request.options = {m_options.bFlushLast, m_options.bKeepAll, true, nullptr, 0};
    request.pAllocator = m_pAllocator;
    request.pfnStop = &IsStopRequested;
    request.pfnProgress = &OnProgress;
    request.pContext = this;
    m_bar.Begin();
    m_bRan = true;
    m_outcome = ::Convert(request);
    const FileOutcome nOutcome = FinishRun(m_outcome, fdInput, llInputSize);
    CloseLibrary();
    m_pStream.reset();
    closeInput();
    if (nOutcome == FILE_CONVERTED) {
        PrintSummary(strInput);
    }
    return nOutcome;
}

bool CConsoleConverter::OpenLibrary(const OutputFormatInfo& format, FileIo* pOutputIo,
                                    ContainerWriter* pWriter, std::string* pMessage) {
#ifdef YVL_HAVE_LIBRARY_CONTAINER
    m_pLibrary.reset(new CLibraryContainer());
    // A file of our own can be gone back over to finish the headers; a device, FIFO or standard
    // output is written straight through.
    if (!LibraryContainerOpen(m_pLibrary.get(), format.pszMuxer, m_output.Descriptor(),
                              pOutputIo, m_output.Kind() == OUTPUT_REPLACE, pMessage)) {
        m_pLibrary.reset();
        return false;
    }
    *pWriter = LibraryContainerWriter(m_pLibrary.get());
    return true;
#else
    (void)pOutputIo;
    (void)pWriter;
    *pMessage = std::string("this build cannot write ") + format.pszExtension;
    return false;
#endif
}

void CConsoleConverter::CloseLibrary() {
#ifdef YVL_HAVE_LIBRARY_CONTAINER
    m_pLibrary.reset();
#endif
}

bool CConsoleConverter::HasRoomFor(int64_t llNeed) {
    OutputSpace space;
    const bool bKnown = QueryOutputSpace(m_output, &space);
    if (bKnown && m_options.bVerbose) {
        m_bar.PrintLine(FormatSpaceLine(space) + '\n');
    }
    if (bKnown && static_cast<double>(llNeed) <= static_cast<double>(space.ullFree)) {
        return true;
    }
    Report(WithReason(MSG_NO_SPACE, FormatByteSize(llNeed) + " needed, " +
                                        FormatByteSize(static_cast<int64_t>(space.ullFree)) +
                                        " free"));
    return false;
}

FileOutcome CConsoleConverter::FinishRun(const ConvertOutcome& outcome, int fdInput,
                                         int64_t llInputSize) {
    const bool bStopped = StopRequest().load() != 0;
    const int64_t llLength = m_pStream ? m_pStream->StreamBytes() : llInputSize;
    const bool bRunFailed =
        outcome.nFailure == CONVERT_ALLOC_FAILED || outcome.nFailure == CONVERT_WRITE_FAILED;
    bool bFailed = bRunFailed;
    if (!bFailed && !bStopped) {
        ShowPercent(100.0);
    }
    m_bar.End(!bFailed && !bStopped, llLength);
    if (outcome.nFailure == CONVERT_ALLOC_FAILED) {
        Report(MSG_ALLOC_FAILED);
    } else if (outcome.nFailure == CONVERT_WRITE_FAILED) {
        // A muxer of the library writes the output itself and keeps why it failed.
        int nWriteError = outcome.nWriteError;
        std::string strLibraryReason;
#ifdef YVL_HAVE_LIBRARY_CONTAINER
        if (m_pLibrary && nWriteError == 0) {
            nWriteError = m_pLibrary->nOutputErrno;
            if (nWriteError == 0) {
                strLibraryReason = m_pLibrary->strFailure;
            }
        }
#endif
        // A stop interrupts the blocked write that ended the run (EINTR): that is no failure. A
        // reader gone away (EPIPE, then SIGPIPE's stop) is one, and says so.
        if (!(nWriteError == EINTR && bStopped)) {
            Report(nWriteError != 0        ? WithReason(MSG_WRITE_FAILED, ErrnoReason(nWriteError))
                   : !strLibraryReason.empty() ? WithReason(MSG_WRITE_FAILED, strLibraryReason)
                                               : std::string(MSG_WRITE_FAILED));
        }
    }
    if (!bFailed && !bStopped) {
        if (m_pStream && m_pStream->StreamRefused()) {
            Report(MSG_STREAM_TOO_LONG);
            bFailed = true;
        } else if (outcome.nReadError != 0) {
            Report(WithReason(MSG_READ_FAILED, ErrnoReason(outcome.nReadError)));
            bFailed = true;
        }
    }
    if (!bFailed && !bStopped) {
        m_report.llInputBytes = llLength;
        FileStatus st;
        if (!m_pStream && StatFd(fdInput, &st) == 0) {
            const int64_t llNow = static_cast<int64_t>(st.st_size);
            // What the walk did not reach is lost from the output: the run fails.
            if (llNow < llInputSize || outcome.llInputEnd < WholeBlocksEnd(llInputSize)) {
                Report(WithReason(MSG_INPUT_SHRANK,
                                  "from " + std::to_string(llInputSize) + " to " +
                                      std::to_string(llNow) + " bytes; the first " +
                                      std::to_string(outcome.llInputEnd) + " were converted"));
                bFailed = true;
            } else if (llNow != llInputSize) {
                Warn("the input changed size during the conversion, from " +
                     std::to_string(llInputSize) + " to " + std::to_string(llNow) +
                     " bytes; the first " + std::to_string(llInputSize) + " were converted");
            }
        }
    }
    if (!bFailed && !bStopped) {
        const int64_t llTail =
            llLength > DATA_FIRST_BYTE ? (llLength - DATA_FIRST_BYTE) % BLOCK_SIZE : 0;
        if (llTail != 0) {
            Warn("the last " + CountText(llTail, "byte", "bytes") +
                 (llTail == 1 ? " is no whole block and was" : " are no whole block and were") +
                 " left out");
        }
        if (!ConvertHadPackets(outcome)) {
            Report(MSG_NO_PACKETS);
            bFailed = true;
        } else if (outcome.nFailure == CONVERT_NO_PACKETS) {
            Report(MSG_NO_STREAMS);
            bFailed = true;
        }
    }
    if (bFailed || bStopped) {
        m_output.Abandon();
        return bStopped ? FILE_INTERRUPTED : FILE_FAILED;
    }
    const std::string strTarget = m_output.TargetPath();
    if (!m_output.Commit(m_options.bSync)) {
        Report(WithReason(MSG_WRITE_FAILED, m_output.Reason()));
        return FILE_FAILED;
    }
    if (strTarget != STDIO_PATH) {
        m_written.Remember(m_report.strOutput, strTarget);
    }
    m_report.llOutputBytes = outcome.llBytesWritten;
#ifdef YVL_HAVE_LIBRARY_CONTAINER
    if (m_pLibrary) {
        m_report.llOutputBytes = m_pLibrary->stats.llBytes;
    }
#endif
    m_report.pszResult = "converted";
    return FILE_CONVERTED;
}

// ---- The run's hooks -------------------------------------------------------------------------

bool CConsoleConverter::IsStopRequested(void* pContext) {
    return static_cast<CConsoleConverter*>(pContext)->StopRequest().load() != 0;
}

void CConsoleConverter::OnProgress(void* pContext, int64_t llPosition, int64_t llLength) {
    if (llPosition % PROGRESS_STEP != 0) {
        return;
    }
    CConsoleConverter* pThis = static_cast<CConsoleConverter*>(pContext);
    // Both counted from the start of the file, header area included, so a report stays below 100.
    const double dPercent = static_cast<double>(llPosition) * 100.0 / static_cast<double>(llLength);
    pThis->ShowPercent(dPercent);
    if (pThis->m_options.bVerbose) {
        char szLine[32];
        std::snprintf(szLine, sizeof szLine, TEXT_PERCENT_FORMAT, dPercent);
        pThis->m_bar.PrintLine(std::string(szLine) + '\n');
    }
}

void CConsoleConverter::ShowPercent(double dPercent) {
    if (!m_bProgressBar || StopRequest().load() != 0) {
        return;
    }
    if (m_pStream) {
        m_bar.ShowStream(dPercent, m_pStream->StreamBytes());
    } else {
        m_bar.ShowFile(dPercent, m_report.llInputBytes);
    }
}

// ---- Messages, summary and JSON ---------------------------------------------------------------

void CConsoleConverter::Report(const std::string& strText) {
    m_report.messages.push_back(strText);
    m_bar.PrintLine(FormatInputMessage(m_strCurrentInput, strText));
}

void CConsoleConverter::Warn(const std::string& strText) {
    Report("warning: " + strText);
}

RunCounters CConsoleConverter::Counters() const {
    RunCounters counters;
    counters.bRan = m_bRan;
    counters.statsVideo = m_outcome.statsVideo;
    counters.statsAudio = m_outcome.statsAudio;
    counters.bWroteContainer = m_outcome.bWroteContainer;
    counters.statsContainer = m_outcome.statsContainer;
    return counters;
}

void CConsoleConverter::PrintSummary(const std::string& strInput) {
    if (m_options.bQuiet && !m_options.bStats) {
        return;
    }
    std::string strText = FormatSummaryLine(strInput, m_report);
    if (m_options.bStats) {
        strText += FormatStatsLines(Counters());
    }
    m_bar.PrintLine(strText);
}

void CConsoleConverter::PrintJson(const std::string& strInput) {
    // The format's name is its extension without the dot.
    const std::string strJson = FormatReportJson(strInput, m_report, Counters(),
                                                 OutputFormatRow(m_options.nFormat).pszName);
    std::fwrite(strJson.data(), 1, strJson.size(), stdout);
    std::fflush(stdout);
}
