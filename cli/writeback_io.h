// Writes of an output that is synced before it gets its name (--sync), which hand the data to the
// disk as the file grows instead of all of it at the sync: every WRITEBACK_STEP bytes the new
// range goes to the disk, so that the sync at the end finds little left to do. Once the disk
// lags far behind, the oldest ranges are waited for, which bounds the dirty pages one output
// holds; the lag is wide so that the disk always has a queue and the wait seldom blocks. Only a
// hint to the system: the sync at the end is what counts, and where the system has no such call
// nothing changes.
#pragma once

#include <cstdint>

#include "engine/file_io.h"

constexpr int64_t WRITEBACK_STEP = int64_t{8} << 20;
// Steps in flight before the oldest are waited for, and the steps left in flight after the wait.
// Waiting with only a few steps in flight let the disk's queue run dry: the run took longer than
// writing all of it and syncing at the end.
constexpr int64_t WRITEBACK_STEPS_AHEAD = 16;
constexpr int64_t WRITEBACK_STEPS_LEFT = 8;

class CWritebackIo : public FileIo {
public:
    // Writes through pInner to a file written from offset 0 on.
    void Reset(FileIo* pInner);

    int OpenRead(const char* pszPath) override { return m_pInner->OpenRead(pszPath); }
    int OpenWrite(const char* pszPath, bool bTruncate) override {
        return m_pInner->OpenWrite(pszPath, bTruncate);
    }
    int Close(int fd) override { return m_pInner->Close(fd); }
    int64_t Seek(int fd, int64_t llOffset, int nWhence) override {
        return m_pInner->Seek(fd, llOffset, nWhence);
    }
    int64_t Tell(int fd) override { return m_pInner->Tell(fd); }
    int Read(int fd, void* pBuf, int nSize) override { return m_pInner->Read(fd, pBuf, nSize); }
    int ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) override {
        return m_pInner->ReadAt(fd, llOffset, pBuf, nSize);
    }
    int Write(int fd, const void* pBuf, int nSize) override;
    int WriteGather(int fd, const FileRange* pRanges, int nRanges) override;

private:
    // After a write of n bytes (or its failure, which passes through with its errno).
    int Written(int fd, int n);

    FileIo* m_pInner = &FileIo::Default();
    int64_t m_llWritten = 0;  // bytes written, the file's end
    int64_t m_llStarted = 0;  // handed to the disk up to here
    int64_t m_llWaited = 0;   // on the disk up to here
};
