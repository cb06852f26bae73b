// One conversion per input, each through Start and the worker, with the checks that a command
// line needs around them: an output is never the input, never replaced without -f, never
// replaced by a second input of the batch, and replaced only once the run has succeeded.
#include "cli/console_converter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "cli/console_messages.h"
#include "cli/file_status.h"
#include "cli/input_file.h"
#include "cli/output_name.h"
#include "cli/system_reason.h"
#include "engine/block_walk.h"
#include "engine/messages.h"

#ifdef YVL_HAVE_REMUX
#include "cli/container_remux.h"
#endif

namespace {

#ifndef _WIN32
constexpr int STDOUT_FD = 1;
#endif

bool IsStopRequested(void* pContext) {
    return static_cast<CConsoleConverter*>(pContext)->StopRequest().load() != 0;
}

bool HasPackets(const PacketStats& stats) {
    return stats.llPacketsWritten + stats.llPacketsCut > 0;
}

}  // namespace

// ---- The batch -------------------------------------------------------------------------------

CConsoleConverter::CConsoleConverter(CConverterPlatform* pPlatform, const CliOptions& options,
                                     bool bProgressBar)
    : m_pSystem(pPlatform),
      m_platform(pPlatform),
      m_commands(&m_platform, this),
      m_options(options),
      m_bProgressBar(bProgressBar) {
    m_commands.m_worker.m_bFlushLast = options.bFlushLast;
    // The containers are remuxed from the program stream.
    m_commands.m_worker.m_nFormat = OutputFormatRow(options.nFormat).nWriter == WRITER_PACKET_STREAM
                                        ? OUTPUT_PACKET_STREAM
                                        : OUTPUT_PROGRAM_STREAM;
    m_commands.m_worker.m_bKeepAll = options.bKeepAll;
    // The output is written while the next chunk is read and scanned.
    m_commands.m_worker.m_bWriteBehind = true;
#ifdef YVL_HAVE_REMUX
    RemuxLibraryMessages(options.bVerbose);
#endif
    // -f replaces the old output once the new one is complete; nothing is deleted first.
    m_commands.m_bDeleteOldOutput = false;
}

int CConsoleConverter::RunBatch() {
    bool bAnyFailed = false;
    for (const std::string& strInput : m_options.inputs) {
        if (StopRequest().load() != 0) {
            break;
        }
        if (ConvertFile(strInput) == FILE_FAILED) {
            bAnyFailed = true;
        }
    }
    return BatchExitStatus(bAnyFailed, StopRequest().load());
}

FileOutcome CConsoleConverter::ConvertFile(const std::string& strInput) {
    m_strCurrentInput = strInput;
    m_report = FileReport{};
    // No counters of an earlier input may show for one that never ran.
    m_commands.m_worker.m_nRunResult = RUN_NONE;
    const std::string strOutput =
        m_options.bHasOutput ? m_options.strOutput
                             : DefaultOutputPath(strInput, m_options.strDirectory,
                                                 OutputFormatRow(m_options.nFormat).pszExtension);
    m_report.strOutput = strOutput;
    const FileOutcome nOutcome = Convert(strInput, strOutput);
    if (nOutcome == FILE_INTERRUPTED) {
        m_report.pszResult = "interrupted";
    }
    if (m_options.bJson) {
        PrintJson(strInput);
    }
    return nOutcome;
}

// ---- One conversion --------------------------------------------------------------------------

FileOutcome CConsoleConverter::Convert(const std::string& strInput, const std::string& strOutput) {
    int fdInput = -1;
    int64_t llInputSize = -1;
    std::string strMessage;
    if (!OpenInputFile(&m_pSystem->Io(), strInput, &fdInput, &llInputSize, &strMessage)) {
        Report(strMessage);
        return FILE_FAILED;
    }
    const bool bStream = llInputSize < 0;
    auto closeInput = [&]() {
        if (!bStream) {
            m_pSystem->Io().Close(fdInput);
        }
    };
    m_report.llInputBytes = llInputSize;

    // Before anything else looks at the output: -f must not make the recording go.
    bool bSame = false;
#ifdef _WIN32
    bSame = !bStream && strOutput != STDIO_PATH &&
            m_pSystem->IsSameFile(strInput.c_str(), strOutput.c_str());
#else
    FileStatus stIn;
    FileStatus stOut;
    if (StatFd(fdInput, &stIn) == 0 &&
        (strOutput == STDIO_PATH ? StatFd(STDOUT_FD, &stOut)
                                 : StatPath(strOutput.c_str(), &stOut)) == 0) {
        bSame = stIn.st_dev == stOut.st_dev && stIn.st_ino == stOut.st_ino;
    }
#endif
    if (bSame) {
        Report(MSG_SAME_FILE);
        closeInput();
        return FILE_FAILED;
    }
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

    // The free-space test wants room for the whole recording where a file is made of it.
    const int64_t llSpaceNeed = !bStream && m_output.Kind() == OUTPUT_REPLACE ? llInputSize : 0;
    PrepareJob(strInput, strOutput, llSpaceNeed);
    int fdWorkerOutput = m_output.Descriptor();
    m_bRemux = OutputFormatRow(m_options.nFormat).nWriter == WRITER_CONTAINER;
    m_bPipeWriteFailed = false;
    std::string strRemuxMessage;
    if (m_bRemux && !m_remux.Start(m_output, m_options.nFormat, &IsStopRequested, this,
                                   &fdWorkerOutput, &strRemuxMessage)) {
        if (!strRemuxMessage.empty()) {
            Report(strRemuxMessage);
        }
        m_bRemux = false;
        m_output.Abandon();
        closeInput();
        return FILE_FAILED;
    }
    FileIo& system = m_pSystem->Io();
    // A file that is synced at the end goes to the disk as it grows.
    FileIo* pOutputIo = &system;
    if (!m_bRemux && m_output.Kind() == OUTPUT_REPLACE) {
        m_writeback.Reset(&system);
        pOutputIo = &m_writeback;
    }
    if (bStream) {
        m_pStream.reset(new StreamInputIo(fdInput, &system));
        m_platform.m_io.Prepare(fdInput, fdWorkerOutput, m_pStream.get(), pOutputIo);
    } else {
        m_platform.m_io.Prepare(fdInput, fdWorkerOutput, &system, pOutputIo);
    }
    m_platform.m_pPrepared = &m_output;

    m_bar.Begin();
#ifndef _WIN32
    // The worker inherits this mask. Its writes into the remux's pipe fail with EPIPE when the
    // remux has given up, which says why itself: no SIGPIPE then, which would read as a reader
    // of standard output gone away.
    sigset_t pipeSignal;
    sigset_t oldMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (m_bRemux) {
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
    }
#endif
    const StartResult nStart = m_commands.Start();
#ifndef _WIN32
    if (m_bRemux) {
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    }
#endif
    if (nStart == START_NO_THREAD && StopRequest().load() == 0) {
        Report(MSG_NO_WORKER);
    }
    FileOutcome nOutcome = FILE_FAILED;
    if (nStart == START_OK) {
        m_pSystem->AwaitWorker();
        m_remux.Finish(&m_pSystem->Io());
        nOutcome = FinishRun(fdInput, llInputSize);
    } else {
        m_remux.Finish(&m_pSystem->Io());
        m_output.Abandon();
        if (StopRequest().load() != 0) {
            nOutcome = FILE_INTERRUPTED;
        }
    }
    m_platform.m_pPrepared = nullptr;
    m_platform.m_io.Clear();
    m_pStream.reset();
    closeInput();
    if (nOutcome == FILE_CONVERTED) {
        PrintSummary(strInput);
    }
    m_bRemux = false;
    return nOutcome;
}

void CConsoleConverter::PrepareJob(const std::string& strInput, const std::string& strOutput,
                                   int64_t llSpaceNeed) {
    CConversionJob& job = m_commands.m_job;
    // Not ResetJob: a stop request raised meanwhile must stay raised. The texts are for show
    // only (a long path is cut there): the files are open already.
    CopyJobText(job.m_szInputPath, strInput.c_str());
    CopyJobText(job.m_szInputName, FileNameOf(strInput).c_str());
    CopyJobText(job.m_szOutputPath, strOutput.c_str());
    CopyJobText(job.m_szOutputName, FileNameOf(strOutput).c_str());
    job.m_llInputSize = llSpaceNeed;
    job.m_llOutputSize = 0;
    job.m_bConvertOk = 0;
    m_commands.m_worker.m_nRunResult = RUN_NONE;
}

FileOutcome CConsoleConverter::FinishRun(int fdInput, int64_t llInputSize) {
    const CConversionWorker& worker = m_commands.m_worker;
    const bool bStopped = StopRequest().load() != 0;
    // The worker showed its own failure already.
    bool bFailed = worker.m_nRunResult != RUN_OK;
    const int64_t llLength = m_pStream ? m_pStream->StreamBytes() : llInputSize;
    m_bar.End(!bFailed && !bStopped, llLength);
    if (!bFailed && !bStopped) {
        if (m_pStream && m_pStream->StreamRefused()) {
            Report(MSG_STREAM_TOO_LONG);
            bFailed = true;
        } else if (m_platform.m_io.m_nReadError != 0) {
            Report(WithReason(MSG_READ_FAILED, ErrnoReason(m_platform.m_io.m_nReadError)));
            bFailed = true;
        }
    }
    if (!bFailed && !bStopped) {
        m_report.llInputBytes = llLength;
        FileStatus st;
        if (!m_pStream && StatFd(fdInput, &st) == 0 &&
            static_cast<int64_t>(st.st_size) != llInputSize) {
            Warn("the input changed size during the conversion, from " +
                 std::to_string(llInputSize) + " to " + std::to_string(st.st_size) +
                 " bytes; the first " + std::to_string(llInputSize) + " were converted");
        }
        const int64_t llTail =
            llLength > DATA_FIRST_BYTE ? (llLength - DATA_FIRST_BYTE) % BLOCK_SIZE : 0;
        if (llTail != 0) {
            Warn("the last " + std::to_string(llTail) +
                 " bytes are no whole block and were left out");
        }
        if (!HasPackets(worker.m_statsVideo) && !HasPackets(worker.m_statsAudio)) {
            Report(MSG_NO_PACKETS);
            bFailed = true;
        }
    }
    // A write into the pipe fails only when the remux gave up: its reason is the one to show.
    if (m_bRemux && !bStopped && (!bFailed || m_bPipeWriteFailed)) {
        if (!m_remux.Succeeded()) {
            Report(WithReason(
                MSG_WRITE_FAILED,
                m_remux.FailureReason(m_report.strOutput == STDIO_PATH ? STDOUT_NAME
                                                                       : m_report.strOutput)));
        } else if (m_bPipeWriteFailed) {
            Report(WithReason(MSG_WRITE_FAILED, ErrnoReason(m_platform.m_io.m_nWriteError)));
        }
        bFailed = bFailed || !m_remux.Succeeded();
    }
    if (bFailed || bStopped) {
        m_output.Abandon();
        return bStopped ? FILE_INTERRUPTED : FILE_FAILED;
    }
    const std::string strTarget = m_output.TargetPath();
    if (!m_output.Commit()) {
        Report(WithReason(MSG_WRITE_FAILED, m_output.Reason()));
        return FILE_FAILED;
    }
    if (strTarget != STDIO_PATH) {
        m_written.Remember(m_report.strOutput, strTarget);
    }
    m_report.llOutputBytes = m_bRemux ? m_remux.OutputBytes() : m_platform.m_io.m_llWritten;
    m_report.pszResult = "converted";
    return FILE_CONVERTED;
}

// ---- Messages, summary and JSON ---------------------------------------------------------------

void CConsoleConverter::Report(const std::string& strText) {
    m_report.messages.push_back(strText);
    m_bar.PrintLine(FormatInputMessage(m_strCurrentInput, strText));
}

void CConsoleConverter::Warn(const std::string& strText) {
    Report("warning: " + strText);
}

void CConsoleConverter::ShowMessage(const char* pszText) {
    // A stop interrupts the blocked write that ended the run (EINTR): that is no failure. A
    // reader gone away (EPIPE, then SIGPIPE's stop) is one, and says so.
    if (std::strcmp(pszText, MSG_WRITE_FAILED) == 0 && m_platform.m_io.m_nWriteError == EINTR &&
        StopRequest().load() != 0) {
        return;
    }
    if (m_bRemux && std::strcmp(pszText, MSG_WRITE_FAILED) == 0) {
        m_bPipeWriteFailed = true;  // shown with the remux's outcome (FinishRun)
        return;
    }
    std::string strText = pszText;
    if (std::strcmp(pszText, MSG_WRITE_FAILED) == 0 && m_platform.m_io.m_nWriteError != 0) {
        strText = WithReason(pszText, ErrnoReason(m_platform.m_io.m_nWriteError));
    } else if (std::strcmp(pszText, MSG_NO_SPACE) == 0) {
        strText = WithReason(
            pszText, FormatByteSize(m_commands.m_job.m_llInputSize) + " needed, " +
                         FormatByteSize(static_cast<int64_t>(m_platform.m_ullLastFree)) + " free");
    }
    Report(strText);
}

RunCounters CConsoleConverter::Counters() const {
    const CConversionWorker& worker = m_commands.m_worker;
    RunCounters counters;
    counters.bRan = worker.m_nRunResult != RUN_NONE;
    counters.statsVideo = worker.m_statsVideo;
    counters.statsAudio = worker.m_statsAudio;
    counters.bWroteProgramStream = worker.m_bWroteProgramStream;
    counters.statsProgram = worker.m_statsProgram;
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

// ---- The worker's view -----------------------------------------------------------------------

void CConsoleConverter::PrintDebugLine(const char* pszLine) {
    size_t nLength = std::strlen(pszLine);
    while (nLength > 0 && (pszLine[nLength - 1] == '\n' || pszLine[nLength - 1] == '\r')) {
        --nLength;
    }
    m_bar.PrintLine(std::string(pszLine, nLength) + '\n');
}

void CConsoleConverter::SetProgressRange(int, int) {}

// The percentage comes with its text, to one decimal, which is all the line shows.
void CConsoleConverter::SetProgressPos(int) {}

void CConsoleConverter::SetPercentText(const char*, double dPercent) {
    if (!m_bProgressBar || StopRequest().load() != 0) {
        return;  // after a stop the worker still reports 100%, which would be a lie here
    }
    if (m_pStream) {
        m_bar.ShowStream(dPercent, m_pStream->StreamBytes());
    } else {
        m_bar.ShowFile(dPercent, m_report.llInputBytes);
    }
}

void CConsoleConverter::SetOutputCell(int, const char*) {}
