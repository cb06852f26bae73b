// The .mkv and .mp4 outputs of the native build: a ContainerWriter over libavformat's matroska
// and mp4 muxers, fed the multiplexer's access units as they come, written to the output's
// descriptor through the FileIo. libavformat is loaded on the first open, not with the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/access_unit.h"
#include "engine/container_writer.h"
#include "engine/output_buffer.h"
#include "engine/write_behind.h"

class FileIo;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

struct LibraryContainerStats {
    int64_t llUnits[STREAM_KINDS];  // access units written, per kind
    int64_t llParameterChanges;     // changes handed on later: the first parameters stay
    int64_t llBytes;                // bytes the output holds (from where it began)
};

// One output. Open, hand LibraryContainerWriter to the multiplexer; once a call has failed,
// strFailure says what failed and nOutputErrno, when the output's write or seek failed, the
// system's errno. The descriptor stays the caller's.
struct CLibraryContainer {
    CLibraryContainer() = default;
    ~CLibraryContainer();  // LibraryContainerClose
    CLibraryContainer(const CLibraryContainer&) = delete;
    CLibraryContainer& operator=(const CLibraryContainer&) = delete;

    std::string strFailure;
    int nOutputErrno = 0;
    // Set before the open: every write is made in the calling thread, none behind. A failed
    // write then shows at the next unit; behind, it may show only some megabytes later or at
    // the end, with the same errno.
    bool bWriteHere = false;
    LibraryContainerStats stats = {};

    // Kept by the writer.
    FileIo* pIo = nullptr;
    int fdOutput = -1;
    bool bMp4 = false;
    bool bSeekable = false;
    int64_t llBase = 0;      // the descriptor's offset at the open: the output's byte 0
    int64_t llPosition = 0;  // where the next write goes, from llBase
    AVFormatContext* pFormat = nullptr;
    AVIOContext* pOutput = nullptr;
    AVPacket* pPacket = nullptr;
    // The muxer's writes are copied into this buffer's slots and written by the thread, so
    // that the run goes on while they reach the file; without a thread they are written here.
    std::unique_ptr<uint8_t[]> pbyOut;
    OutputBuffer out = {};
    WriteBehind writer;
    int anStream[STREAM_KINDS] = {-1, -1};  // the muxer's stream index of each kind, or -1
    bool bBegun = false;
    bool bEmpty = false;  // begun without a stream: nothing is written, not even a header
    bool bEnded = false;
    bool bFailed = false;
};

// Whether libavformat can be loaded (loads it once for the process); false with the reason
// ("libavformat could not be loaded: ...").
bool LibraryContainerAvailable(std::string* pReason);

// Sets up the output: pszMuxer is "matroska" or "mp4". fdOutput is written through pIo from its
// current offset on. bSeekable: the muxer may go back to finish its headers (a file); otherwise
// (a pipe) Matroska is written straight through and MP4 as fragments after an empty header.
// False with the reason in *pError (also in p->strFailure).
bool LibraryContainerOpen(CLibraryContainer* p, const char* pszMuxer, int fdOutput, FileIo* pIo,
                          bool bSeekable, std::string* pError);

// The writer for the multiplexer. Begin writes the header with the streams present; Unit one
// packet per access unit; End the trailer, after which the output is complete. A recording
// without a whole unit begins with no stream: that is no failure, and the output stays empty
// (neither container holds a file of no track).
ContainerWriter LibraryContainerWriter(CLibraryContainer* p);

// Frees what libavformat holds for the output; the descriptor is left open. Safe to call twice.
void LibraryContainerClose(CLibraryContainer* p);

// libavformat's own messages (warnings and errors) on stderr: off unless bVerbose. The failure
// texts carry the error that ended a call either way.
void LibraryContainerMessages(bool bVerbose);
