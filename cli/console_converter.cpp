// One conversion per input through the engine's call, with the checks that a command line needs
// around it: an output is never the input, never replaced without -f, never a later input or an
// earlier input's output, and replaced only once the run has succeeded.
#include "cli/console_converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "cli/console_messages.h"
#include "cli/edit_ranges.h"
#include "cli/file_status.h"
#include "cli/input_file.h"
#include "cli/output_name.h"
#include "cli/output_space.h"
#include "cli/shown_text.h"
#include "cli/system_reason.h"
#include "engine/block_walk.h"
#include "engine/messages.h"

namespace {

// IsSameFile needs the descriptor itself, because STDIO_PATH stands for standard output and is not
// a path that can be looked up.
constexpr int STDOUT_FD = 1;

// The end of the last whole block of a recording of that length.
int64_t WholeBlocksEnd(int64_t llLength) {
    // A recording too short for even one whole block after the header area has no block end, so
    // the answer is 0 and any walk reaches it.
    if (llLength < DATA_FIRST_BYTE + BLOCK_SIZE) {
        return 0;
    }
    // Drops the partial block at the end. With a first data byte at 100 and blocks of 10, a length
    // of 137 gives 137 - 7 = 130, and a length of 130 stays 130.
    return llLength - (llLength - DATA_FIRST_BYTE) % BLOCK_SIZE;
}

// Both name one file (an output that is the recording itself would take the recording).
bool IsSameFile(int fdInput, const std::string& strOutput) {
    FileId idInput;
    FileId idOutput;
    // An input that cannot be identified counts as a different file, so the caller goes on to its
    // other checks.
    if (!QueryFileIdOfFd(fdInput, &idInput)) {
        return false;
    }
    // Standard output may be redirected onto the recording, so it is compared through its
    // descriptor. An output path that cannot be identified gives false, the same as a different
    // file.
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

// Works through the plan in order and turns the outcomes into one exit status. A failed input does
// not end the batch; a stop request does, before the next input begins.
int CConsoleConverter::RunBatch() {
    bool bAnyFailed = false;
    // The plan is made once, before the first conversion. For a join, Convert itself takes the
    // inputs after the first from m_options.inputs.
    for (const PlannedInput& planned :
         m_options.bJoin ? PlanJoin(m_options) : PlanBatch(m_options)) {
        if (StopRequest().load() != 0) {
            break;
        }
        // Only FILE_FAILED counts here. An interrupted input reaches the exit status through the
        // stop request that is read again below.
        if (ConvertFile(planned) == FILE_FAILED) {
            bAnyFailed = true;
        }
    }
    // One input that failed for its options decides the status of the whole batch, over plain
    // failures and successes alike. A stop takes precedence over both.
    if (m_bUsageFailed && StopRequest().load() == 0) {
        return EXIT_USAGE;
    }
    return BatchExitStatus(bAnyFailed, StopRequest().load());
}

// Builds a plan of one entry and hands it to the other overload. Once that reaches Convert,
// m_written still refuses an output that this converter wrote for an earlier call.
FileOutcome CConsoleConverter::ConvertFile(const std::string& strInput) {
    PlannedInput planned;
    planned.strInput = strInput;
    planned.strOutput = PlannedOutputPath(m_options, strInput);
    return ConvertFile(planned);
}

// Clears what belongs to one input, then converts it or reports why the plan refused it. The JSON
// record is printed for failed, refused and interrupted inputs too. m_written and m_bUsageFailed
// are not cleared, since they speak for the whole batch.
FileOutcome CConsoleConverter::ConvertFile(const PlannedInput& planned) {
    m_strCurrentInput = planned.strInput;
    m_report = FileReport{};
    // No counters of an earlier input may show for one that never ran.
    m_bRan = false;
    m_outcome = ConvertOutcome{};
    m_report.strOutput = planned.strOutput;
    // Starts as failed, so that the refusal cases below need only report their reason.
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
    // Convert and FinishRun return this outcome from several places without naming a result, so it
    // is named once here, before the JSON is printed.
    if (nOutcome == FILE_INTERRUPTED) {
        m_report.pszResult = "interrupted";
    }
    if (m_options.bJson) {
        PrintJson(planned.strInput);
    }
    return nOutcome;
}

// ---- One conversion --------------------------------------------------------------------------

FileOutcome CConsoleConverter::Convert(const std::string& strInput, const std::string& strPlanned) {
    int fdInput = -1;
    int64_t llInputSize = -1;
    std::string strMessage;
    if (!OpenInputFile(m_pIo, strInput, &fdInput, &llInputSize, &strMessage)) {
        Report(strMessage);
        return FILE_FAILED;
    }
    // A negative size marks a stream. It has no length to check against the free space or against
    // its size after the run, and its descriptor is not closed here.
    const bool bStream = llInputSize < 0;
    m_joinedFds.clear();
    m_joinedSizes.clear();
    // Each return after this point has to call this, or the descriptors stay open for the rest of
    // the batch. It empties m_joinedFds, so it must come after the last use of those descriptors.
    auto closeInput = [&]() {
        if (!bStream) {
            m_pIo->Close(fdInput);
        }
        for (int fd : m_joinedFds) {
            m_pIo->Close(fd);
        }
        m_joinedFds.clear();
    };
    m_report.llInputBytes = llInputSize;
    // A split's first part is where the checks of an output apply first; the others get them as
    // they are begun.
    const bool bSplit = m_options.split.nKind != SPLIT_NONE;
    // A split never writes to the planned name itself. The name of part 1 takes its place in the
    // checks below, and m_strPartBase keeps the planned name for deriving the later parts.
    const std::string strOutput = bSplit ? SplitPartName(strPlanned, 1) : strPlanned;
    m_report.strOutput = strOutput;
    m_strPartBase = strPlanned;
    m_committedParts.clear();
    m_strPartFailure.clear();
    // Index 0 is strInput, already open. The joined inputs are opened before the output is
    // touched, so one that cannot be opened leaves an existing output as it was.
    for (size_t i = 1; m_options.bJoin && i < m_options.inputs.size(); ++i) {
        const std::string& strJoined = m_options.inputs[i];
        m_report.joined.push_back(strJoined);
        int fdJoined = -1;
        int64_t llJoinedSize = -1;
        if (!OpenInputFile(m_pIo, strJoined, &fdJoined, &llJoinedSize, &strMessage)) {
            // Report puts the current input's name in front of each message, so the joined file
            // has to be named in the text.
            Report(TerminalName(strJoined) + ": " + strMessage);
            closeInput();
            return FILE_FAILED;
        }
        // Stored before the check below, so that closeInput also closes this descriptor when the
        // check refuses the file.
        m_joinedFds.push_back(fdJoined);
        m_joinedSizes.push_back(llJoinedSize);
        if (IsSameFile(fdJoined, strOutput)) {
            Report(TerminalName(strJoined) + ": " + MSG_SAME_FILE);
            closeInput();
            return FILE_FAILED;
        }
    }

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
    // Standard output is exempt, as it is not a file to be replaced. This comes after the
    // same-file checks, which hold even with -f.
    if (strOutput != STDIO_PATH && StatLink(strOutput.c_str(), &stAt) == 0 && !m_options.bForce) {
        Report(MSG_OUTPUT_EXISTS);
        closeInput();
        return FILE_FAILED;
    }
    // From here on the output is open. Each way out has to end in Abandon or, through FinishRun,
    // in Commit.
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
    // Only a file that replaces its target on success is synced, so other kinds of output keep the
    // plain system I/O even with --sync.
    if (m_options.bSync && m_output.Kind() == OUTPUT_REPLACE) {
        m_writeback.Reset(&system);
        pOutputIo = &m_writeback;
    }
    // OnBeginPart has no arguments for these two, so the run's input and output I/O are left in
    // members before the engine starts.
    m_fdPartInput = fdInput;
    m_pPartIo = pOutputIo;
    const OutputFormatInfo& format = OutputFormatRow(m_options.nFormat);
    ContainerWriter library{};
    // This opens the library writer for the first output only. In a split, OnEndPart closes it and
    // OnBeginPart opens a new one for each later part.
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
        // Must exist before the request below takes its pointer. Afterwards FinishRun and
        // ShowPercent tell a stream from a file by whether this member is set.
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
    SetEditRanges();
    // The engine gets pointers into m_keep, not a copy made here, so m_keep must not change until
    // the run is over. A null pointer with a count of 0 means that everything is kept.
    request.options = {m_options.bFlushLast, m_options.bKeepAll, true,
                       m_keep.empty() ? nullptr : m_keep.data(), static_cast<int>(m_keep.size())};
    std::vector<ConvertInput> joined;
    for (int fd : m_joinedFds) {
        joined.push_back(ConvertInput{fd, m_pIo, nullptr, 0});
    }
    request.pJoined = joined.empty() ? nullptr : joined.data();
    request.nJoined = static_cast<int>(joined.size());
    const SplitSpec& split = m_options.split;
    switch (split.nKind) {
        case SPLIT_SIZE:
            request.split.nKind = CONTAINER_SPLIT_SIZE;
            break;
        case SPLIT_DURATION:
            request.split.nKind = CONTAINER_SPLIT_DURATION;
            break;
        case SPLIT_TIMESTAMPS:
            request.split.nKind = CONTAINER_SPLIT_TIMESTAMPS;
            break;
        case SPLIT_NONE:
            break;
    }
    request.split.llBytes = split.llBytes;
    request.split.llDuration = split.llDuration;
    request.split.pllTimes = split.times.empty() ? nullptr : split.times.data();
    request.split.nTimes = static_cast<int>(split.times.size());
    // The hooks run inside the engine's call below, with this converter as their context. They
    // swap m_output and m_pLibrary from one part to the next, so afterwards both belong to the
    // last part begun.
    request.parts = ContainerPartHooks{&OnEndPart, &OnBeginPart, this};
    // The ranges kept are asked for only where they are reported.
    m_report.bEdited = m_options.bKeep || m_options.bCut || m_options.bEdl;
    if (m_report.bEdited) {
        m_kept.assign(EDIT_MAX_RUNS, EditKeptRun{});
        request.pKept = m_kept.data();
        request.nKeptMax = static_cast<int>(m_kept.size());
    }
    request.pAllocator = m_pAllocator;
    request.pfnStop = &IsStopRequested;
    request.pfnProgress = &OnProgress;
    request.pContext = this;
    m_bar.Begin();
    // Set just before the call, so that the counters of a run that fails or is stopped are
    // reported too.
    m_bRan = true;
    m_outcome = ::Convert(request);
    if (m_report.bEdited) {
        // The count is limited to the buffer's size, so the loop stays inside m_kept whatever
        // number the engine reports.
        const int nKept = std::min(m_outcome.nKept, static_cast<int>(m_kept.size()));
        for (int k = 0; k < nKept; ++k) {
            // Runs 0 to 40 and 40 to 100 of one input, the second marked bSplit, are reported as
            // the single range 0 to 100. Without the mark, or with another input number, they stay
            // two ranges.
            const EditKeptRun& run = m_kept[k];
            // A run that a part began goes on the range before it: no cut lies between.
            if (run.bSplit && !m_report.kept.empty() && m_report.kept.back().nInput == run.nInput) {
                m_report.kept.back().llEnd = run.llEnd;
            } else {
                m_report.kept.push_back(ReportedRange{run.nInput, run.llStart, run.llEnd});
            }
        }
    }
    // FinishRun asks for the size of the open inputs, the stream's byte count and the library's
    // statistics and error. The three releases below therefore have to wait until it returns.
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
    if (!LibraryContainerOpen(m_pLibrary.get(), format.pszMuxer, m_output.Descriptor(), pOutputIo,
                              m_output.Kind() == OUTPUT_REPLACE, pMessage)) {
        // A set m_pLibrary means that a library writer is open. WrittenBytes and FinishRun rely on
        // this, so a failed open must not leave the object behind.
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

// Runs its checks in order, from the run itself to the input's size, the joined inputs, the
// packets and the ranges. Each group is skipped after a failure or a stop, and only a run that
// passes them all is committed. A stop outranks a failure in the returned outcome.
FileOutcome CConsoleConverter::FinishRun(const ConvertOutcome& outcome, int fdInput,
                                         int64_t llInputSize) {
    const bool bStopped = StopRequest().load() != 0;
    // A stream was opened with a negative size, so its real length is known only now, from the
    // bytes that its reader counted.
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
        // The library is asked only when the engine has no error number of its own. Its text is
        // used only when it has no number either.
        if (m_pLibrary && nWriteError == 0) {
            nWriteError = m_pLibrary->nOutputErrno;
            if (nWriteError == 0) {
                strLibraryReason = m_pLibrary->strFailure;
            }
        }
#endif
        // A stop interrupts the blocked write that ended the run (EINTR): that is no failure. A
        // reader gone away (EPIPE, then SIGPIPE's stop) is one, and says so.
        if (!m_strPartFailure.empty()) {
            Report(m_strPartFailure);
        } else if (!(nWriteError == EINTR && bStopped)) {
            Report(nWriteError != 0 ? WithReason(MSG_WRITE_FAILED, ErrnoReason(nWriteError))
                   : !strLibraryReason.empty() ? WithReason(MSG_WRITE_FAILED, strLibraryReason)
                                               : std::string(MSG_WRITE_FAILED));
        }
    }
    if (!bFailed && !bStopped) {
        // Asked before the read error, so that a stream refused for its length is reported as such
        // and not as a failed read.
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
            // For a file opened at 1000 bytes, a size of 900 now fails the run, while 1200 only
            // gives a warning that the first 1000 were converted. A walk that ended before the
            // last whole block fails it at any size.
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
    if (!bFailed && !bStopped && !CheckJoinedInputs(outcome)) {
        bFailed = true;
    }
    if (!bFailed && !bStopped) {
        // With a first data byte at 100 and blocks of 10, a length of 137 leaves a tail of 7
        // bytes. That is only a warning, because WholeBlocksEnd does not count the tail as lost
        // data.
        const int64_t llTail =
            llLength > DATA_FIRST_BYTE ? (llLength - DATA_FIRST_BYTE) % BLOCK_SIZE : 0;
        if (llTail != 0) {
            Warn("the last " + CountText(llTail, "byte", "bytes") +
                 (llTail == 1 ? " is no whole block and was" : " are no whole block and were") +
                 " left out");
        }
        // Two cases are kept apart: a recording in which no packets were found, and one that had
        // packets but from which the engine could make no output.
        if (!ConvertHadPackets(outcome)) {
            Report(MSG_NO_PACKETS);
            bFailed = true;
        } else if (outcome.nFailure == CONVERT_NO_PACKETS) {
            Report(MSG_NO_STREAMS);
            bFailed = true;
        } else if (!CheckRanges(outcome)) {
            bFailed = true;
        }
    }
    // Nothing of a failed or stopped input is kept: the open output is abandoned, and the parts of
    // a split that were already committed are removed.
    if (bFailed || bStopped) {
        m_output.Abandon();
        RemoveCommittedParts();
        return bStopped ? FILE_INTERRUPTED : FILE_FAILED;
    }
    const bool bSplit = m_options.split.nKind != SPLIT_NONE;
    // The last part is committed here and not in OnEndPart. Parts are numbered from 1, so the
    // number of parts is also the last part's number: with 3 parts, this is the name of part 3.
    const std::string strLastName =
        bSplit ? SplitPartName(m_strPartBase, outcome.statsContainer.nParts) : m_report.strOutput;
    const std::string strTarget = m_output.TargetPath();
    const int64_t llLastBytes = WrittenBytes(outcome.statsContainer.lastPart.llBytes);
    if (!m_output.Commit(m_options.bSync)) {
        Report(WithReason(MSG_WRITE_FAILED, m_output.Reason()));
        RemoveCommittedParts();
        return FILE_FAILED;
    }
    if (strTarget != STDIO_PATH) {
        m_written.Remember(strLastName, strTarget);
    }
    if (bSplit) {
        // OnEndPart has already added the earlier parts, so this completes the list before the
        // total is summed from it.
        m_report.parts.push_back(
            ReportedPart{strLastName, outcome.statsContainer.lastPart.llDuration, llLastBytes});
        m_report.llOutputBytes = 0;
        for (const ReportedPart& part : m_report.parts) {
            m_report.llOutputBytes += part.llBytes;
        }
    } else {
        m_report.llOutputBytes = WrittenBytes(outcome.llBytesWritten);
    }
    m_report.pszResult = "converted";
    return FILE_CONVERTED;
}

// Chooses whose count to believe for the output that is open now. It has to be asked before
// CloseLibrary, as the library's count goes with its object.
int64_t CConsoleConverter::WrittenBytes(int64_t llEngineBytes) const {
#ifdef YVL_HAVE_LIBRARY_CONTAINER
    if (m_pLibrary) {
        return m_pLibrary->stats.llBytes;  // the library writes the output, not the engine
    }
#endif
    return llEngineBytes;
}

// Compares each joined input with the size it had when it was opened and stops at the first that
// falls short. One that has grown passes without a warning.
bool CConsoleConverter::CheckJoinedInputs(const ConvertOutcome& outcome) {
    for (size_t i = 0; i < m_joinedFds.size(); ++i) {
        const std::string& strJoined = m_report.joined[i];
        // The engine counts the first input as 0, so joined input i is its input i + 1. Both
        // bounds are tested before aInputs is read, since the command line may name more inputs
        // than the array holds.
        const size_t nInput = i + 1;
        const bool bWalked = nInput < static_cast<size_t>(CONTAINER_MAX_INPUTS) &&
                             static_cast<int>(nInput) < outcome.nInputs &&
                             outcome.aInputs[nInput].bWalked;
        FileStatus st;
        const int64_t llSize = m_joinedSizes[i];
        const bool bSizeNow = StatFd(m_joinedFds[i], &st) == 0;
        const int64_t llEnd = bWalked ? outcome.aInputs[nInput].llInputEnd : 0;
        // Fails on an input that was never reached, that is smaller now, or whose walk ended
        // before its last whole block. If its size cannot be asked for now, only the walk decides.
        if (!bWalked || (bSizeNow && static_cast<int64_t>(st.st_size) < llSize) ||
            llEnd < WholeBlocksEnd(llSize)) {
            Report(TerminalName(strJoined) + ": " +
                   WithReason(MSG_INPUT_SHRANK, "the first " + std::to_string(llEnd) + " of " +
                                                    std::to_string(llSize) +
                                                    " bytes were converted"));
            return false;
        }
    }
    return true;
}

// Rebuilds m_keep for the coming run. --keep is used as given and comes before the cuts; --cut and
// --edl are joined into one list and turned into the ranges that remain.
void CConsoleConverter::SetEditRanges() {
    std::vector<EditRange> ranges;
    if (m_options.bKeep) {
        ranges = m_options.keep;
    } else if (m_options.bCut || m_options.bEdl) {
        std::vector<EditRange> cut = m_options.cut;
        cut.insert(cut.end(), m_options.edlCut.begin(), m_options.edlCut.end());
        // The two lists were only put one after the other, so they are ordered by start here: a
        // --cut of 50 to 60 and an --edl cut of 10 to 20 go on as 10 to 20, then 50 to 60.
        std::sort(cut.begin(), cut.end(),
                  [](const EditRange& a, const EditRange& b) { return a.llStart < b.llStart; });
        ranges = RangesKept(cut, true);
    }
    m_keep.clear();
    for (const EditRange& r : ranges) {
        m_keep.push_back(EditRangeTicks{r.llStart, r.llEnd});
    }
    // Everything cut away: one empty range keeps nothing (no range at all would keep it all).
    if (m_keep.empty() && (m_options.bKeep || m_options.bCut || m_options.bEdl)) {
        m_keep.push_back(EditRangeTicks{0, 0});
    }
}

// The recording's length is known only after the run, which is why bad times are found this late
// and the finished output is then abandoned. Cuts that came from --edl are not checked here.
bool CConsoleConverter::CheckRanges(const ConvertOutcome& outcome) {
    const int64_t llLength = outcome.bWroteContainer ? outcome.statsContainer.allInputLength[0] : 0;
    std::string strError;
    if (m_options.bKeep && !CheckRangesAgainstDuration(m_options.keep, llLength, &strError)) {
        Report("--keep: " + strError);
    } else if (m_options.bCut && !CheckRangesAgainstDuration(m_options.cut, llLength, &strError)) {
        Report("--cut: " + strError);
    } else {
        return true;
    }
    // Stays set for the rest of the batch, so that RunBatch returns EXIT_USAGE even if other
    // inputs are converted.
    m_bUsageFailed = true;
    return false;
}

// ---- The parts of a split ----------------------------------------------------------------------

bool CConsoleConverter::OnEndPart(void* pContext, const ContainerPart& part) {
    CConsoleConverter* pThis = static_cast<CConsoleConverter*>(pContext);
    const std::string strName = SplitPartName(pThis->m_strPartBase, part.nPart);
    // Read before CloseLibrary, which destroys the object that holds the library's byte count.
    const int64_t llBytes = pThis->WrittenBytes(part.llBytes);
    pThis->CloseLibrary();
    const std::string strTarget = pThis->m_output.TargetPath();
    if (!pThis->m_output.Commit(pThis->m_options.bSync)) {
        pThis->m_strPartFailure = WithReason(MSG_WRITE_FAILED, pThis->m_output.Reason());
        return false;
    }
    // The target path is kept for RemoveCommittedParts, in case a later part or a check after the
    // run fails.
    pThis->m_committedParts.push_back(strTarget);
    pThis->m_written.Remember(strName, strTarget);
    pThis->m_report.parts.push_back(ReportedPart{strName, part.llDuration, llBytes});
    return true;
}

// Puts a later part through the checks that Convert made for the first, and in the same order,
// before it opens the output. The part before must have been committed, as m_output is used again.
// A refusal returns false and leaves its text in m_strPartFailure for FinishRun to report.
bool CConsoleConverter::OnBeginPart(void* pContext, int nPart, int* pfdOutput,
                                    ContainerWriter* pLibrary) {
    CConsoleConverter* pThis = static_cast<CConsoleConverter*>(pContext);
    const std::string strName = SplitPartName(pThis->m_strPartBase, nPart);
    const std::string strShown = TerminalName(strName) + ": ";
    FileStatus stAt;
    // -f replaces outputs, never an input: a joined one's name may be a later part's.
    bool bInput = IsSameFile(pThis->m_fdPartInput, strName);
    for (const int fdJoined : pThis->m_joinedFds) {
        bInput = bInput || IsSameFile(fdJoined, strName);
    }
    if (bInput) {
        pThis->m_strPartFailure = strShown + MSG_SAME_FILE;
        return false;
    }
    if (pThis->m_written.Contains(strName)) {
        pThis->m_strPartFailure = WithReason(MSG_WRITTEN_EARLIER, strName);
        return false;
    }
    if (StatLink(strName.c_str(), &stAt) == 0 && !pThis->m_options.bForce) {
        pThis->m_strPartFailure = strShown + MSG_OUTPUT_EXISTS;
        return false;
    }
    if (!pThis->m_output.Open(strName)) {
        pThis->m_strPartFailure =
            strShown + WithReason(MSG_CREATE_FAILED, pThis->m_output.Reason());
        return false;
    }
    FileIo* pOutputIo = pThis->m_pPartIo;
    // Holds only when this run writes through m_writeback. It is then reset, so that nothing it
    // tracked for the last part's file is applied to the new one.
    if (pOutputIo == &pThis->m_writeback) {
        pThis->m_writeback.Reset(&FileIo::Default());
    }
    const OutputFormatInfo& format = OutputFormatRow(pThis->m_options.nFormat);
    if (format.nWriter == WRITER_LIBRARY) {
        std::string strMessage;
        if (!pThis->OpenLibrary(format, pOutputIo, pLibrary, &strMessage)) {
            pThis->m_strPartFailure = strShown + WithReason(MSG_CREATE_FAILED, strMessage);
            return false;
        }
    }
    *pfdOutput = pThis->m_output.Descriptor();
    return true;
}

void CConsoleConverter::RemoveCommittedParts() {
    for (const std::string& strPart : m_committedParts) {
        std::remove(strPart.c_str());
    }
    // Emptied so that a second call does not try to remove the same names again.
    m_committedParts.clear();
}

// ---- The run's hooks -------------------------------------------------------------------------

bool CConsoleConverter::IsStopRequested(void* pContext) {
    return static_cast<CConsoleConverter*>(pContext)->StopRequest().load() != 0;
}

void CConsoleConverter::OnProgress(void* pContext, int64_t llPosition, int64_t llLength) {
    // The engine may report more often than is worth showing, so only positions that are exact
    // multiples of PROGRESS_STEP pass.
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
    // A stream has no known total, so the bytes read so far are shown with the percentage. A file
    // shows its size, which Convert put in the report before the run.
    if (m_pStream) {
        m_bar.ShowStream(dPercent, m_pStream->StreamBytes());
    } else {
        m_bar.ShowFile(dPercent, m_report.llInputBytes);
    }
}

// ---- Messages, summary and JSON ---------------------------------------------------------------

void CConsoleConverter::Report(const std::string& strText) {
    // Kept in the report as well as printed at once, so the JSON record can carry the same
    // messages that went to stderr.
    m_report.messages.push_back(strText);
    m_bar.PrintLine(FormatInputMessage(m_strCurrentInput, strText));
}

// A warning is stored and shown like any other message but does not change the input's outcome.
void CConsoleConverter::Warn(const std::string& strText) {
    Report("warning: " + strText);
}

// Copies the last run's counters with m_bRan beside them, so the formatters can tell a run that
// counted nothing from an input that never ran.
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
    // --stats outweighs -q: with both given, the summary line is printed along with the
    // statistics.
    if (m_options.bQuiet && !m_options.bStats) {
        return;
    }
    std::string strText = FormatSummaryLine(strInput, m_report);
    if (m_options.bStats) {
        strText += FormatStatsLines(Counters(), m_report);
    }
    m_bar.PrintLine(strText);
}

void CConsoleConverter::PrintJson(const std::string& strInput) {
    // The format's name is its extension without the dot.
    const std::string strJson = FormatReportJson(strInput, m_report, Counters(),
                                                 OutputFormatRow(m_options.nFormat).pszName);
    // Written by its length and flushed after each input, so a program reading standard output
    // gets each record when its input is done and not at the end of the batch.
    std::fwrite(strJson.data(), 1, strJson.size(), stdout);
    std::fflush(stdout);
}
