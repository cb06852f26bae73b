// One conversion per input, each through Start and the worker, with the checks that a command
// line needs before them: an output is never the input, and never replaced without -f.
#include "cli/console_converter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "cli/output_name.h"
#include "cli/progress_bar.h"
#include "engine/messages.h"

namespace {

constexpr char MSG_OUTPUT_EXISTS[] = "Output file exists!";
constexpr char MSG_NO_WORKER[] = "Failed start conversion!";
constexpr std::chrono::milliseconds BAR_REDRAW_INTERVAL{100};

struct PathStatus {
    bool bExists = false;   // something is at the path, a dangling link included
    bool bRegular = false;  // it is, or leads to, a regular file
    bool bOther = false;    // it leads to a folder, a device or the like
    int64_t llSize = 0;
};

PathStatus QueryPath(const char* pszPath) {
    PathStatus status;
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(pszPath, &st) != 0) {
        return status;
    }
    status.bExists = true;
    status.bRegular = (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    if (lstat(pszPath, &st) != 0) {
        return status;
    }
    status.bExists = true;
    if (S_ISLNK(st.st_mode) && stat(pszPath, &st) != 0) {
        return status;  // a link to nothing
    }
    status.bRegular = S_ISREG(st.st_mode);
#endif
    status.bOther = !status.bRegular;
    status.llSize = static_cast<int64_t>(st.st_size);
    return status;
}

void PrintStats(const char* pszKind, const PacketStats& stats) {
    std::printf(
        "  %s: %lld blocks fed, %lld packets written, %lld packets cut, %lld bytes written, "
        "%lld bytes left out\n",
        pszKind, static_cast<long long>(stats.llBlocksFed),
        static_cast<long long>(stats.llPacketsWritten), static_cast<long long>(stats.llPacketsCut),
        static_cast<long long>(stats.llBytesWritten), static_cast<long long>(stats.llBytesLeftOut));
}

}  // namespace

void CConsolePlatform::DebugLine(const char* pszLine) {
    CNativePlatform::DebugLine(pszLine);
    if (m_pVerboseConsole != nullptr) {
        m_pVerboseConsole->PrintDebugLine(pszLine);
    }
}

CConsoleConverter::CConsoleConverter(CConverterPlatform* pPlatform, const CliOptions& options,
                                     bool bProgressBar)
    : m_pPlatform(pPlatform),
      m_commands(pPlatform, this),
      m_options(options),
      m_bProgressBar(bProgressBar) {
    m_commands.m_worker.m_bFlushLast = options.bFlushLast;
}

int CConsoleConverter::RunBatch() {
    bool bAnyFailed = false;
    for (const std::string& strInput : m_options.inputs) {
        if (StopRequest().load() != 0) {
            return EXIT_INTERRUPTED;
        }
        switch (ConvertFile(strInput)) {
            case FILE_CONVERTED:
                break;
            case FILE_FAILED:
                bAnyFailed = true;
                break;
            case FILE_INTERRUPTED:
                return EXIT_INTERRUPTED;
        }
    }
    return bAnyFailed ? EXIT_FAILED : EXIT_CONVERTED;
}

FileOutcome CConsoleConverter::ConvertFile(const std::string& strInput) {
    m_strCurrentInput = strInput;
    const std::string strOutput = m_options.bHasOutput
                                      ? m_options.strOutput
                                      : DefaultOutputPath(strInput, m_options.strDirectory);
    // The job holds paths of at most 519 characters; a longer one is refused, never cut.
    if (strInput.size() >= static_cast<size_t>(JOB_TEXT_SIZE)) {
        ShowMessage(MSG_INVALID_FILE);
        return FILE_FAILED;
    }
    if (strOutput.size() >= static_cast<size_t>(JOB_TEXT_SIZE)) {
        ShowMessage(MSG_CREATE_FAILED);
        return FILE_FAILED;
    }
    // Before anything else looks at the output: -f must not make the recording go.
    if (m_pPlatform->IsSameFile(strInput.c_str(), strOutput.c_str())) {
        ShowMessage(MSG_SAME_FILE);
        return FILE_FAILED;
    }
    const PathStatus output = QueryPath(strOutput.c_str());
    if (output.bExists && !m_options.bForce) {
        ShowMessage(MSG_OUTPUT_EXISTS);
        return FILE_FAILED;
    }
    const PathStatus input = QueryPath(strInput.c_str());
    if (!input.bRegular) {
        ShowMessage(MSG_INVALID_FILE);
        return FILE_FAILED;
    }

    // A file at the output path is replaced; a device or a folder there is written to or
    // refused by the worker, but never removed, not even after a failure.
    const bool bOwnsOutput = !output.bOther;
    PrepareJob(strInput, strOutput, input.llSize);
    m_commands.m_bDeleteOldOutput = output.bExists && bOwnsOutput;

    m_runStart = std::chrono::steady_clock::now();
    const StartResult nStart = m_commands.Start();
    if (nStart == START_NO_THREAD) {
        ShowMessage(MSG_NO_WORKER);
    }
    if (nStart != START_OK) {
        return FILE_FAILED;
    }
    m_pPlatform->AwaitWorker();
    EndBarLine();

    const bool bStopped = StopRequest().load() != 0;
    if (bStopped || m_commands.m_worker.m_nRunResult != RUN_OK) {
        // Whatever the run wrote is incomplete; it goes unless it was there before us.
        const bool bCreated = m_commands.m_worker.m_nRunResult != RUN_INVALID_FILE &&
                              m_commands.m_worker.m_nRunResult != RUN_CREATE_FAILED;
        if (bOwnsOutput && bCreated) {
            m_pPlatform->RemoveFile(strOutput.c_str());
        }
        return bStopped ? FILE_INTERRUPTED : FILE_FAILED;
    }
    PrintSummary(strInput, strOutput);
    return FILE_CONVERTED;
}

void CConsoleConverter::PrepareJob(const std::string& strInput, const std::string& strOutput,
                                   int64_t llInputSize) {
    CConversionJob& job = m_commands.m_job;
    // Not ResetJob: a stop request raised meanwhile must stay raised.
    CopyJobText(job.m_szInputPath, strInput.c_str());
    CopyJobText(job.m_szInputName, FileNameOf(strInput).c_str());
    CopyJobText(job.m_szOutputPath, strOutput.c_str());
    CopyJobText(job.m_szOutputName, FileNameOf(strOutput).c_str());
    job.m_llInputSize = llInputSize;
    job.m_llOutputSize = 0;
    job.m_bConvertOk = 0;
    m_commands.m_worker.m_nRunResult = RUN_NONE;
}

void CConsoleConverter::PrintSummary(const std::string& strInput, const std::string& strOutput) {
    if (m_options.bQuiet && !m_options.bStats) {
        return;
    }
    std::printf("%s -> %s (%lld bytes)\n", strInput.c_str(), strOutput.c_str(),
                static_cast<long long>(m_commands.m_job.m_llOutputSize));
    if (m_options.bStats) {
        PrintStats("video", m_commands.m_worker.m_statsVideo);
        PrintStats("audio", m_commands.m_worker.m_statsAudio);
    }
    std::fflush(stdout);
}

void CConsoleConverter::PrintDebugLine(const char* pszLine) {
    size_t nLength = std::strlen(pszLine);
    while (nLength > 0 && (pszLine[nLength - 1] == '\n' || pszLine[nLength - 1] == '\r')) {
        --nLength;
    }
    std::lock_guard<std::mutex> lock(m_console);
    const bool bBarWasShown = m_bBarShown;
    EraseBarLocked();
    std::string strLine(pszLine, nLength);
    strLine += '\n';
    std::fwrite(strLine.data(), 1, strLine.size(), stderr);
    if (bBarWasShown) {
        DrawBarLocked();
    }
    std::fflush(stderr);
}

void CConsoleConverter::SetProgressRange(int, int) {}

// The percentage comes with its text, to one decimal, which is all the line shows.
void CConsoleConverter::SetProgressPos(int) {}

void CConsoleConverter::SetPercentText(const char*, double dPercent) {
    if (!m_bProgressBar || StopRequest().load() != 0) {
        return;  // after a stop the worker still reports 100%, which would be a lie here
    }
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_console);
    // A report comes every MiB, far more often than anyone reads; the terminal must not slow
    // the run down. The last one is always drawn.
    if (dPercent < 100.0 && m_bBarShown && now - m_lastDraw < BAR_REDRAW_INTERVAL) {
        return;
    }
    m_lastDraw = now;
    const double dElapsed = std::chrono::duration<double>(now - m_runStart).count();
    m_strBar = FormatProgressLine(dPercent, m_commands.m_job.m_llInputSize, dElapsed);
    DrawBarLocked();
}

void CConsoleConverter::SetOutputCell(int, const char*) {}

void CConsoleConverter::ShowMessage(const char* pszText) {
    std::lock_guard<std::mutex> lock(m_console);
    EraseBarLocked();
    std::fprintf(stderr, "yvlconv: %s: %s\n", m_strCurrentInput.c_str(), pszText);
    std::fflush(stderr);
}

void CConsoleConverter::EraseBarLocked() {
    if (!m_bBarShown) {
        return;
    }
    // Spaces rather than an escape sequence: every console understands them.
    std::string strBlank = "\r";
    strBlank.append(m_strBar.size(), ' ');
    strBlank += '\r';
    std::fwrite(strBlank.data(), 1, strBlank.size(), stderr);
    m_bBarShown = false;
}

void CConsoleConverter::DrawBarLocked() {
    const std::string strLine = "\r" + m_strBar;
    std::fwrite(strLine.data(), 1, strLine.size(), stderr);
    std::fflush(stderr);
    m_bBarShown = true;
}

void CConsoleConverter::EndBarLine() {
    std::lock_guard<std::mutex> lock(m_console);
    if (m_bBarShown) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        m_bBarShown = false;
    }
}
