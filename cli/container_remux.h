// The container outputs of the native build: an MPEG program stream read from a descriptor (the
// read end of a pipe that the converter writes into) is remuxed by libavformat into an MPEG
// transport stream or a Matroska file, each packet with its own timestamps, nothing decoded.
#pragma once

#include <cstdint>
#include <string>

#include "engine/output_format.h"

struct RemuxResult {
    bool bOk;
    std::string message;  // on failure: what failed and libavformat's reason
    int nOutputErrno;     // on a failed write of the output: the system's errno, else 0
    int nStreams;         // streams written
    int64_t llPackets;    // packets written
    int64_t llLate;       // packets of streams that appeared after the output had begun
    int64_t llBytes;      // the output's size once it is finished
    int64_t llJumps;      // times the timestamps started again, each moved to follow on
};

// Reads the program stream from fdInput to its end and writes pszOutput, as nFormat (a container
// row of the format table). fdInput is closed before the call returns, however it ends, so that a
// writer on the pipe's other end sees EPIPE instead of blocking when the remux stops early. A
// partial output is left for the caller to remove. pfnStop (may be null) is asked while libavformat
// waits or works; true ends the remux with a failure.
RemuxResult RemuxProgramStream(int fdInput, const char* pszOutput, OutputFormat nFormat,
                               bool (*pfnStop)(void* pContext) = nullptr, void* pContext = nullptr);

// libavformat's own messages on stderr: off unless bVerbose (the results say what failed).
void RemuxLibraryMessages(bool bVerbose);
