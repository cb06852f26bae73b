// The files of one yvlconv conversion as the worker sees them. The console opens the input and
// the output itself, with their full paths and the system's reasons when that fails; the worker's
// opens, given the job's texts (which hold 519 characters at most), get these descriptors, and
// its closes leave them to the console. Every failed read or write keeps its errno for the
// message.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/file_io.h"

class CConsoleIo : public FileIo {
public:
    // The descriptors of the next run; pInput serves the input (a stream reader for "-"), pOutput
    // the output.
    void Prepare(int fdInput, int fdOutput, FileIo* pInput, FileIo* pOutput);
    void Clear() { Prepare(-1, -1, &FileIo::Default(), &FileIo::Default()); }

    int OpenRead(const char* pszPath) override;
    int OpenWrite(const char* pszPath, bool bTruncate) override;
    int Close(int fd) override;
    int64_t Seek(int fd, int64_t llOffset, int nWhence) override;
    int64_t Tell(int fd) override;
    int Read(int fd, void* pBuf, int nSize) override;
    int ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) override;
    int Write(int fd, const void* pBuf, int nSize) override;
    // To the output's own gathered write (writev on POSIX), not one write per part.
    int WriteGather(int fd, const FileRange* pRanges, int nRanges) override;

    // Reads come from the worker, writes from its writer thread; both are read once the run is
    // over.
    int m_nReadError = 0;   // errno of the first failed read of the run
    int m_nWriteError = 0;  // errno of the first failed write of the run
    int64_t m_llWritten = 0;

private:
    // Keep the first failure's errno; a write's bytes are counted.
    int NoteRead(int n);
    int NoteWrite(int n);

    int m_fdInput = -1;
    int m_fdOutput = -1;
    FileIo* m_pInput = &FileIo::Default();
    FileIo* m_pOutput = &FileIo::Default();
};
