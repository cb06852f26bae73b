// A recording read front to back from a descriptor that cannot seek (a pipe, standard input).
// The walk asks for the map sectors and the blocks by offset; the map sectors lie in the header
// area, which comes first in the stream and is kept, so every map sector up to block 4,095,999
// is served from memory. Past that the walk would need a map sector from the data area behind
// it: the stream is refused there.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/file_io.h"

// The length a stream reports to a seek to its end: it is known only once the stream has ended.
constexpr int64_t STREAM_LENGTH_UNKNOWN = INT64_MAX;

class StreamInputIo : public FileIo {
public:
    // fdStream is read by this object and never closed by it; every other descriptor goes to
    // pBase untouched.
    explicit StreamInputIo(int fdStream, FileIo* pBase = &FileIo::Default());

    int OpenRead(const char* pszPath) override;
    int OpenWrite(const char* pszPath, bool bTruncate) override;
    int Close(int fd) override;  // nothing for the stream: it belongs to whoever gave it
    // On the stream: SEEK_END gives STREAM_LENGTH_UNKNOWN; other seeks only move the offset that
    // Read and Tell use.
    int64_t Seek(int fd, int64_t llOffset, int nWhence) override;
    int64_t Tell(int fd) override;
    int Read(int fd, void* pBuf, int nSize) override;
    // On the stream: served from the kept header area, or by reading on (bytes skipped over are
    // dropped). An offset behind what was read and outside the header area is refused (-1), and
    // so is every read after that or after a read error.
    int ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) override;
    int Write(int fd, const void* pBuf, int nSize) override;

    // Bytes taken from the stream so far; once it has ended, its length.
    int64_t StreamBytes() const { return m_llConsumed; }
    bool StreamEnded() const { return m_bEnded; }
    // A read asked for data behind the stream's position that the header area does not hold.
    bool StreamRefused() const { return m_bRefused; }
    // The errno of a failed read of the stream, or 0.
    int StreamError() const { return m_nError; }

private:
    // Reads on until llEnd bytes were taken (or the stream ended), keeping what falls into the
    // header area. False after an error.
    bool ConsumeTo(int64_t llEnd);

    FileIo* m_pBase;
    int m_fdStream;
    std::unique_ptr<uint8_t[]> m_pbyHeader;  // the stream's first DATA_FIRST_BYTE bytes
    int64_t m_llConsumed = 0;
    int64_t m_llOffset = 0;  // for Read and Tell
    bool m_bEnded = false;
    bool m_bRefused = false;
    int m_nError = 0;
};
