// One conversion per input, each through Start and the worker, with the checks that a command
// line needs around them: an output is never the input, never replaced without -f, never
// replaced by a second input of the batch, and replaced only once the run has succeeded.
#include "cli/console_converter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "cli/output_name.h"
#include "cli/progress_bar.h"
#include "cli/system_reason.h"
#include "cli/terminal.h"
#include "engine/block_walk.h"
#include "engine/messages.h"
#include "engine/recording_summary.h"

namespace {

constexpr char MSG_OUTPUT_EXISTS[] = "Output file exists!";
constexpr char MSG_NO_WORKER[] = "Failed start conversion!";
constexpr char MSG_WRITTEN_EARLIER[] = "Output file written by an earlier input!";
constexpr char MSG_READ_FAILED[] = "Failed read input file!";
constexpr char MSG_NO_PACKETS[] = "no packets found, not a recording?";
constexpr char MSG_STREAM_TOO_LONG[] =
    "Invalid file! (longer than the block map covers: 4096000 blocks)";
constexpr char REASON_NOT_REGULAR[] = "not a regular file";
constexpr char STDOUT_NAME[] = "standard output";
constexpr std::chrono::milliseconds BAR_REDRAW_INTERVAL{100};
constexpr int STDIN_FD = 0;
constexpr int STDOUT_FD = 1;

#ifdef _WIN32
using FileStatus = struct _stat64;
int StatPath(const char* pszPath, FileStatus* pSt) {
    return _stat64(pszPath, pSt);
}
int StatLink(const char* pszPath, FileStatus* pSt) {
    return _stat64(pszPath, pSt);
}
int StatFd(int fd, FileStatus* pSt) {
    return _fstat64(fd, pSt);
}
bool IsRegular(const FileStatus& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}
bool IsFolder(const FileStatus& st) {
    return (st.st_mode & _S_IFMT) == _S_IFDIR;
}
#else
using FileStatus = struct stat;
int StatPath(const char* pszPath, FileStatus* pSt) {
    return stat(pszPath, pSt);
}
int StatLink(const char* pszPath, FileStatus* pSt) {
    return lstat(pszPath, pSt);
}
int StatFd(int fd, FileStatus* pSt) {
    return fstat(fd, pSt);
}
bool IsRegular(const FileStatus& st) {
    return S_ISREG(st.st_mode);
}
bool IsFolder(const FileStatus& st) {
    return S_ISDIR(st.st_mode);
}
#endif

std::string JsonString(const std::string& s) {
    std::string strOut = "\"";
    for (const char ch : s) {
        const auto by = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            strOut += '\\';
            strOut += ch;
        } else if (by < 0x20) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\u%04x", by);
            strOut += sz;
        } else {
            strOut += ch;
        }
    }
    return strOut + "\"";
}

std::string JsonStats(const PacketStats& stats) {
    char sz[256];
    std::snprintf(
        sz, sizeof sz,
        "{\"blocks_fed\":%lld,\"packets_written\":%lld,\"packets_cut\":%lld,"
        "\"bytes_written\":%lld,\"bytes_left_out\":%lld}",
        static_cast<long long>(stats.llBlocksFed), static_cast<long long>(stats.llPacketsWritten),
        static_cast<long long>(stats.llPacketsCut), static_cast<long long>(stats.llBytesWritten),
        static_cast<long long>(stats.llBytesLeftOut));
    return sz;
}

void PrintStats(const char* pszKind, const PacketStats& stats) {
    std::fprintf(
        stderr,
        "  %s: %lld blocks fed, %lld packets written, %lld packets cut, %lld bytes written, "
        "%lld bytes left out\n",
        pszKind, static_cast<long long>(stats.llBlocksFed),
        static_cast<long long>(stats.llPacketsWritten), static_cast<long long>(stats.llPacketsCut),
        static_cast<long long>(stats.llBytesWritten), static_cast<long long>(stats.llBytesLeftOut));
}

bool HasPackets(const PacketStats& stats) {
    return stats.llPacketsWritten + stats.llPacketsCut > 0;
}

std::string JsonProgramStreamStats(const ProgramStreamStats& stats) {
    const std::pair<const char*, int64_t> fields[] = {
        {"packets_in", stats.llPacketsIn},
        {"bytes_in", stats.llBytesIn},
        {"packets_written", stats.llPacketsWritten},
        {"bytes_kept", stats.llBytesKept},
        {"pes_written", stats.llPesWritten},
        {"packets_split", stats.llPacketsSplit},
        {"packets_joined", stats.llPacketsJoined},
        {"headers_rewritten", stats.llHeadersRewritten},
        {"packs", stats.llPacks},
        {"bytes_written", stats.llBytesWritten},
        {"junk_packets", stats.junk.llPackets},
        {"junk_bytes", stats.junk.llBytes},
        {"invalid_packets", stats.invalid.llPackets},
        {"invalid_bytes", stats.invalid.llBytes},
        {"before_start_packets", stats.beforeStart.llPackets},
        {"before_start_bytes", stats.beforeStart.llBytes},
        {"incomplete_packets", stats.incomplete.llPackets},
        {"incomplete_bytes", stats.incomplete.llBytes},
    };
    std::string strJson;
    for (const auto& field : fields) {
        strJson += std::string(strJson.empty() ? "{" : ",") + "\"" + field.first +
                   "\":" + std::to_string(field.second);
    }
    return strJson + "}";
}

const char* FormatName(CliFormat nFormat) {
    return FormatExtension(nFormat) + 1;
}

bool IsStopRequested(void* pContext) {
    return static_cast<CConsoleConverter*>(pContext)->StopRequest().load() != 0;
}

bool ContinueUnlessStopped(void* pContext) {
    return !IsStopRequested(pContext);
}

#ifdef YVL_HAVE_REMUX
void ReplaceAll(std::string* pText, const std::string& strFrom, const std::string& strTo) {
    for (size_t n = pText->find(strFrom); !strFrom.empty() && n != std::string::npos;
         n = pText->find(strFrom, n + strTo.size())) {
        pText->replace(n, strFrom.size(), strTo);
    }
}
#endif

}  // namespace

// ---- Platforms -------------------------------------------------------------------------------

void CConsolePlatform::DebugLine(const char* pszLine) {
    CNativePlatform::DebugLine(pszLine);
    if (m_pVerboseConsole != nullptr) {
        m_pVerboseConsole->PrintDebugLine(pszLine);
    }
}

CConsoleRunPlatform::CConsoleRunPlatform(CConverterPlatform* pSystem) : m_pSystem(pSystem) {}

bool CConsoleRunPlatform::QueryFileSize(const char* pszPath, int64_t* pllSize) {
    if (m_pPrepared == nullptr) {
        return m_pSystem->QueryFileSize(pszPath, pllSize);
    }
    *pllSize = m_io.m_llWritten;
    return true;
}

bool CConsoleRunPlatform::IsSameFile(const char* pszPathA, const char* pszPathB) {
    return m_pPrepared == nullptr && m_pSystem->IsSameFile(pszPathA, pszPathB);
}

bool CConsoleRunPlatform::QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize,
                                           uint64_t* pullTotal, uint64_t* pullFree) {
    if (m_pPrepared == nullptr) {
        return m_pSystem->QueryVolumeSpace(pszPath, pszRoot, nRootSize, pullTotal, pullFree);
    }
    const bool bFile = m_pPrepared->Kind() == OUTPUT_REPLACE;
    const std::string strFolder =
        bFile ? FolderOfPath(m_pPrepared->TargetPath()) : m_pPrepared->TargetPath();
    if (nRootSize > 0) {
        std::snprintf(pszRoot, static_cast<size_t>(nRootSize), "%s", strFolder.c_str());
    }
    *pullTotal = 0;
    *pullFree = 0;
    if (!bFile) {
        return true;  // nothing to test: the space asked for is 0
    }
#ifdef _WIN32
    ULARGE_INTEGER ullAvailable;
    ULARGE_INTEGER ullTotal;
    // The folder itself, not its volume's root: the caller's share is what a quota leaves.
    if (!GetDiskFreeSpaceExA(strFolder.c_str(), &ullAvailable, &ullTotal, nullptr)) {
        return false;
    }
    *pullTotal = ullTotal.QuadPart;
    *pullFree = ullAvailable.QuadPart;
#else
    struct statvfs vfs;
    if (fstatvfs(m_pPrepared->Descriptor(), &vfs) != 0) {
        return false;
    }
    const uint64_t ullUnit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    *pullTotal = static_cast<uint64_t>(vfs.f_blocks) * ullUnit;
    *pullFree = static_cast<uint64_t>(vfs.f_bavail) * ullUnit;
#endif
    m_ullLastFree = *pullFree;
    return true;
}

// ---- The batch -------------------------------------------------------------------------------

CConsoleConverter::CConsoleConverter(CConverterPlatform* pPlatform, const CliOptions& options,
                                     bool bProgressBar)
    : m_pSystem(pPlatform),
      m_platform(pPlatform),
      m_commands(&m_platform, this),
      m_options(options),
      m_bProgressBar(bProgressBar) {
    m_commands.m_worker.m_bFlushLast = options.bFlushLast;
    // .ts and .mkv are remuxed from the program stream.
    m_commands.m_worker.m_nFormat =
        options.nFormat == FORMAT_MVP ? OUTPUT_PACKET_STREAM : OUTPUT_PROGRAM_STREAM;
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
    const int nSignal = StopRequest().load();
    if (nSignal != 0) {
        return EXIT_SIGNAL_BASE + nSignal;
    }
    return bAnyFailed ? EXIT_FAILED : EXIT_CONVERTED;
}

FileOutcome CConsoleConverter::ConvertFile(const std::string& strInput) {
    m_strCurrentInput = strInput;
    m_report = FileReport{};
    // No counters of an earlier input may show for one that never ran.
    m_commands.m_worker.m_nRunResult = RUN_NONE;
    const std::string strOutput = m_options.bHasOutput
                                      ? m_options.strOutput
                                      : DefaultOutputPath(strInput, m_options.strDirectory,
                                                          FormatExtension(m_options.nFormat));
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

FileOutcome CConsoleConverter::Convert(const std::string& strInput, const std::string& strOutput) {
    int fdInput = -1;
    int64_t llInputSize = -1;
    if (!OpenInput(strInput, &fdInput, &llInputSize)) {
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
    if (IsWrittenEarlier(strOutput)) {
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
        Report(WithReason(MSG_CREATE_FAILED, m_output.Reason()));
        closeInput();
        return FILE_FAILED;
    }

    // The free-space test wants room for the whole recording where a file is made of it.
    const int64_t llSpaceNeed = !bStream && m_output.Kind() == OUTPUT_REPLACE ? llInputSize : 0;
    PrepareJob(strInput, strOutput, llSpaceNeed);
    int fdWorkerOutput = m_output.Descriptor();
    m_bRemux = m_options.nFormat == FORMAT_TS || m_options.nFormat == FORMAT_MKV;
    m_bPipeWriteFailed = false;
    if (m_bRemux && !StartRemux(&fdWorkerOutput)) {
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

    m_runStart = std::chrono::steady_clock::now();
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
        FinishRemux();
        nOutcome = FinishRun(fdInput, llInputSize);
    } else {
        FinishRemux();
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

bool CConsoleConverter::StartRemux(int* pfdWorkerOutput) {
#ifdef YVL_HAVE_REMUX
    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0) {
        Report(WithReason(MSG_CREATE_FAILED, ErrnoReason(errno)));
        return false;
    }
    const RemuxFormat nFormat = m_options.nFormat == FORMAT_TS ? REMUX_TS : REMUX_MKV;
    // A file is opened again by its temporary name, so that the muxer can go back in it (the
    // Matroska header gets the duration and the index last); standard output and a special file
    // are written through the descriptor the console opened.
    m_strRemuxTarget = m_output.Kind() == OUTPUT_REPLACE
                           ? "file:" + m_output.TemporaryPath()
                           : "pipe:" + std::to_string(m_output.Descriptor());
    m_remuxResult = RemuxResult{};
    const int fdRead = afd[0];
    try {
        m_remuxThread = std::thread([this, fdRead, nFormat]() {
            m_remuxResult = RemuxProgramStream(fdRead, m_strRemuxTarget.c_str(), nFormat,
                                               &IsStopRequested, this);
        });
    } catch (const std::system_error&) {
        close(afd[0]);
        close(afd[1]);
        Report(MSG_NO_WORKER);
        return false;
    }
    m_fdRemuxWrite = afd[1];
    *pfdWorkerOutput = afd[1];
    return true;
#else
    (void)pfdWorkerOutput;
    return false;
#endif
}

void CConsoleConverter::FinishRemux() {
    if (!m_bRemux) {
        return;
    }
    // The end of the stream for the remux, which then finishes the output.
    if (m_fdRemuxWrite >= 0) {
        m_pSystem->Io().Close(m_fdRemuxWrite);
        m_fdRemuxWrite = -1;
    }
    if (m_remuxThread.joinable()) {
        m_remuxThread.join();
    }
}

// ---- --info ------------------------------------------------------------------------------------

int CConsoleConverter::RunInfoBatch() {
    bool bAnyFailed = false;
    for (const std::string& strInput : m_options.inputs) {
        if (StopRequest().load() != 0) {
            break;
        }
        m_strCurrentInput = strInput;
        m_report = FileReport{};
        if (SumUp(strInput) == FILE_FAILED) {
            bAnyFailed = true;
        }
    }
    const int nSignal = StopRequest().load();
    if (nSignal != 0) {
        return EXIT_SIGNAL_BASE + nSignal;
    }
    return bAnyFailed ? EXIT_FAILED : EXIT_CONVERTED;
}

FileOutcome CConsoleConverter::SumUp(const std::string& strInput) {
    int fdInput = -1;
    int64_t llInputSize = -1;
    if (!OpenInput(strInput, &fdInput, &llInputSize)) {
        return FILE_FAILED;
    }
    const bool bStream = llInputSize < 0;
    FileIo& system = m_pSystem->Io();
    std::unique_ptr<StreamInputIo> pStream(bStream ? new StreamInputIo(fdInput, &system) : nullptr);
    m_platform.m_io.Prepare(fdInput, -1, bStream ? pStream.get() : &system, &system);
    std::unique_ptr<RecordingSummary> pSummary(new RecordingSummary);
    const SummaryRunResult nResult = RecordingSummaryRun(pSummary.get(), fdInput, &m_platform.m_io,
                                                         &ContinueUnlessStopped, this);
    const int nReadError = m_platform.m_io.m_nReadError;
    m_platform.m_io.Clear();
    if (!bStream) {
        system.Close(fdInput);
    }
    if (nResult == SUMMARY_RUN_STOPPED || StopRequest().load() != 0) {
        return FILE_INTERRUPTED;
    }
    if (nResult == SUMMARY_RUN_NO_MEMORY) {
        Report(MSG_ALLOC_FAILED);
        return FILE_FAILED;
    }
    if (bStream && pStream->StreamRefused()) {
        Report(MSG_STREAM_TOO_LONG);
        return FILE_FAILED;
    }
    if (nReadError != 0) {
        Report(WithReason(MSG_READ_FAILED, ErrnoReason(nReadError)));
        return FILE_FAILED;
    }
    if (bStream) {
        // The length a stream has is known only now.
        RecordingSummarySetSize(pSummary.get(), pStream->StreamBytes());
    } else if (nResult == SUMMARY_RUN_READ_FAILED) {
        Report(MSG_READ_FAILED);
        return FILE_FAILED;
    }
    const std::string strText = m_options.bJson
                                    ? RecordingSummaryJson(pSummary.get(), strInput.c_str()) + "\n"
                                    : RecordingSummaryText(pSummary.get(), strInput.c_str());
    std::fwrite(strText.data(), 1, strText.size(), stdout);
    std::fflush(stdout);
    if (pSummary->llPackets == 0) {
        Report(MSG_NO_PACKETS);
        return FILE_FAILED;
    }
    return FILE_CONVERTED;
}

bool CConsoleConverter::OpenInput(const std::string& strInput, int* pfd, int64_t* pllSize) {
    if (strInput == STDIO_PATH) {
#ifdef _WIN32
        _setmode(STDIN_FD, _O_BINARY);
#endif
        *pfd = STDIN_FD;
        *pllSize = -1;
        return true;
    }
    // The kind from the path first: opening a FIFO to look would wait for its writer.
    FileStatus st;
    if (StatPath(strInput.c_str(), &st) != 0) {
        Report(WithReason(MSG_INVALID_FILE, ErrnoReason(errno)));
        return false;
    }
    if (!IsRegular(st)) {
        Report(WithReason(MSG_INVALID_FILE,
                          IsFolder(st) ? ErrnoReason(EISDIR) : std::string(REASON_NOT_REGULAR)));
        return false;
    }
    const int fd = m_pSystem->Io().OpenRead(strInput.c_str());
    if (fd < 0) {
        Report(WithReason(MSG_INVALID_FILE, ErrnoReason(errno)));
        return false;
    }
    // What was opened may have been swapped for something else since the look.
    if (StatFd(fd, &st) != 0 || !IsRegular(st)) {
        m_pSystem->Io().Close(fd);
        Report(WithReason(MSG_INVALID_FILE, REASON_NOT_REGULAR));
        return false;
    }
    *pfd = fd;
    *pllSize = static_cast<int64_t>(st.st_size);
    return true;
}

bool CConsoleConverter::IsWrittenEarlier(const std::string& strOutput) const {
    if (strOutput == STDIO_PATH) {
        return false;
    }
    for (const std::string& s : m_writtenPaths) {
        if (s == strOutput) {
            return true;
        }
    }
#ifndef _WIN32
    FileStatus st;
    if (StatPath(strOutput.c_str(), &st) == 0 && IsRegular(st)) {
        for (const auto& id : m_writtenIds) {
            if (id.first == static_cast<uint64_t>(st.st_dev) &&
                id.second == static_cast<uint64_t>(st.st_ino)) {
                return true;
            }
        }
    }
#endif
    return false;
}

void CConsoleConverter::RememberWritten(const std::string& strTarget) {
    m_writtenPaths.push_back(m_report.strOutput);
    m_writtenPaths.push_back(strTarget);
#ifndef _WIN32
    FileStatus st;
    if (StatPath(strTarget.c_str(), &st) == 0) {
        m_writtenIds.emplace_back(static_cast<uint64_t>(st.st_dev),
                                  static_cast<uint64_t>(st.st_ino));
    }
#endif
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
    EndBar(!bFailed && !bStopped, llLength);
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
#ifdef YVL_HAVE_REMUX
    // A write into the pipe fails only when the remux gave up: its reason is the one to show.
    if (m_bRemux && !bStopped && (!bFailed || m_bPipeWriteFailed)) {
        if (!m_remuxResult.bOk) {
            std::string strReason = m_remuxResult.message;
            ReplaceAll(&strReason, m_strRemuxTarget,
                       m_report.strOutput == STDIO_PATH ? STDOUT_NAME : m_report.strOutput);
            Report(WithReason(MSG_WRITE_FAILED, strReason));
        } else if (m_bPipeWriteFailed) {
            Report(WithReason(MSG_WRITE_FAILED, ErrnoReason(m_platform.m_io.m_nWriteError)));
        }
        bFailed = bFailed || !m_remuxResult.bOk;
    }
#endif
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
        RememberWritten(strTarget);
    }
    m_report.llOutputBytes = m_platform.m_io.m_llWritten;
#ifdef YVL_HAVE_REMUX
    if (m_bRemux) {
        m_report.llOutputBytes = m_remuxResult.llBytes;
    }
#endif
    m_report.pszResult = "converted";
    return FILE_CONVERTED;
}

// ---- Messages, summary and JSON ---------------------------------------------------------------

void CConsoleConverter::Report(const std::string& strText) {
    m_report.messages.push_back(strText);
    std::lock_guard<std::mutex> lock(m_console);
    EraseBarLocked();
    std::fprintf(stderr, "yvlconv: %s: %s\n", m_strCurrentInput.c_str(), strText.c_str());
    std::fflush(stderr);
}

void CConsoleConverter::Warn(const std::string& strText) {
    Report("warning: " + strText);
}

void CConsoleConverter::ShowMessage(const char* pszText) {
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

void CConsoleConverter::PrintSummary(const std::string& strInput) {
    if (m_options.bQuiet && !m_options.bStats) {
        return;
    }
    const std::string strOutput =
        m_report.strOutput == STDIO_PATH ? std::string(STDOUT_NAME) : m_report.strOutput;
    std::fprintf(stderr, "%s -> %s (%lld bytes)\n", strInput.c_str(), strOutput.c_str(),
                 static_cast<long long>(m_report.llOutputBytes));
    if (m_options.bStats) {
        PrintStats("video", m_commands.m_worker.m_statsVideo);
        PrintStats("audio", m_commands.m_worker.m_statsAudio);
        if (m_commands.m_worker.m_bWroteProgramStream) {
            PrintProgramStreamStats();
        }
    }
    std::fflush(stderr);
}

void CConsoleConverter::PrintProgramStreamStats() {
    const ProgramStreamStats& s = m_commands.m_worker.m_statsProgram;
    std::fprintf(
        stderr,
        "  program stream: %lld of %lld packets written as %lld PES packets in %lld "
        "packs, %lld split, %lld joined, %lld with a new header, %lld bytes\n",
        static_cast<long long>(s.llPacketsWritten), static_cast<long long>(s.llPacketsIn),
        static_cast<long long>(s.llPesWritten), static_cast<long long>(s.llPacks),
        static_cast<long long>(s.llPacketsSplit), static_cast<long long>(s.llPacketsJoined),
        static_cast<long long>(s.llHeadersRewritten), static_cast<long long>(s.llBytesWritten));
    const std::pair<const char*, PsLeftOut> leftOut[] = {
        {"before the clean start", s.beforeStart},
        {"no valid PES header", s.invalid},
        {"junk after the declared end", s.junk},
        {"incomplete", s.incomplete},
    };
    std::string strLine = "  left out:";
    for (size_t n = 0; n < sizeof leftOut / sizeof leftOut[0]; ++n) {
        strLine += std::string(n == 0 ? " " : ", ") + leftOut[n].first + " " +
                   std::to_string(leftOut[n].second.llPackets) + " packets (" +
                   std::to_string(leftOut[n].second.llBytes) + " bytes)";
    }
    strLine += "\n";
    std::fwrite(strLine.data(), 1, strLine.size(), stderr);
}

void CConsoleConverter::PrintJson(const std::string& strInput) {
    const CConversionWorker& worker = m_commands.m_worker;
    const bool bRan = worker.m_nRunResult != RUN_NONE;
    std::string strJson = "{\"input\":" + JsonString(strInput) +
                          ",\"output\":" + JsonString(m_report.strOutput) +
                          ",\"result\":" + JsonString(m_report.pszResult);
    strJson += ",\"input_bytes\":" +
               (m_report.llInputBytes >= 0 ? std::to_string(m_report.llInputBytes) : "null");
    strJson += ",\"output_bytes\":" + std::to_string(m_report.llOutputBytes);
    strJson += ",\"video\":" + (bRan ? JsonStats(worker.m_statsVideo) : std::string("null"));
    strJson += ",\"audio\":" + (bRan ? JsonStats(worker.m_statsAudio) : std::string("null"));
    strJson += ",\"format\":" + JsonString(FormatName(m_options.nFormat));
    strJson += ",\"program_stream\":" + (bRan && worker.m_bWroteProgramStream
                                             ? JsonProgramStreamStats(worker.m_statsProgram)
                                             : std::string("null"));
    strJson += ",\"messages\":[";
    for (size_t i = 0; i < m_report.messages.size(); ++i) {
        strJson += (i > 0 ? "," : "") + JsonString(m_report.messages[i]);
    }
    strJson += "]}\n";
    std::fwrite(strJson.data(), 1, strJson.size(), stdout);
    std::fflush(stdout);
}

// ---- The progress line -----------------------------------------------------------------------

void CConsoleConverter::PrintDebugLine(const char* pszLine) {
    size_t nLength = std::strlen(pszLine);
    while (nLength > 0 && (pszLine[nLength - 1] == '\n' || pszLine[nLength - 1] == '\r')) {
        --nLength;
    }
    std::lock_guard<std::mutex> lock(m_console);
    EraseBarLocked();
    std::string strLine(pszLine, nLength);
    strLine += '\n';
    std::fwrite(strLine.data(), 1, strLine.size(), stderr);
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
    const int nColumns = TerminalColumns();
    DrawBarLocked(m_pStream
                      ? FormatStreamProgressLine(m_pStream->StreamBytes(), dElapsed, nColumns)
                      : FormatProgressLine(dPercent, m_report.llInputBytes, dElapsed, nColumns));
}

void CConsoleConverter::SetOutputCell(int, const char*) {}

void CConsoleConverter::EraseBarLocked() {
    if (!m_bBarShown) {
        return;
    }
#ifdef _WIN32
    // Spaces rather than an escape sequence: every Windows console understands them.
    std::string strBlank = "\r";
    strBlank.append(m_nBarShown, ' ');
    strBlank += '\r';
#else
    const std::string strBlank = "\r\x1b[K";
#endif
    std::fwrite(strBlank.data(), 1, strBlank.size(), stderr);
    m_bBarShown = false;
    m_nBarShown = 0;
}

void CConsoleConverter::DrawBarLocked(const std::string& strLine) {
    std::string strDraw = "\r" + strLine;
#ifdef _WIN32
    if (m_bBarShown && m_nBarShown > strLine.size()) {
        strDraw.append(m_nBarShown - strLine.size(), ' ');
    }
#else
    strDraw += "\x1b[K";  // whatever a longer line before left behind
#endif
    std::fwrite(strDraw.data(), 1, strDraw.size(), stderr);
    std::fflush(stderr);
    m_bBarShown = true;
    m_nBarShown = strLine.size();
}

void CConsoleConverter::EndBar(bool bShowTotal, int64_t llBytes) {
    std::lock_guard<std::mutex> lock(m_console);
    if (!m_bBarShown) {
        return;
    }
    if (!bShowTotal) {
        EraseBarLocked();
        std::fflush(stderr);
        return;
    }
    const double dElapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_runStart).count();
    DrawBarLocked(FormatProgressEnd(llBytes, dElapsed, TerminalColumns()));
    std::fputc('\n', stderr);
    std::fflush(stderr);
    m_bBarShown = false;
    m_nBarShown = 0;
}
