// Binary file access with 64-bit offsets over the C runtime's low-level descriptors
// (_open/_lseeki64/_telli64/_read/_write/_close on Windows, their POSIX equivalents elsewhere).
// Everything the engine reads or writes goes through a FileIo, so tests can put faults in.
#pragma once

#include <cstdint>

// One part of a gathered write.
struct FileRange {
    const void* pData;
    int nSize;
};

class FileIo {
public:
    virtual ~FileIo() = default;

    // A descriptor, or -1. Reading opens binary read-only.
    virtual int OpenRead(const char* pszPath);
    // Creates when absent, opens binary read-write; bTruncate empties an existing file.
    virtual int OpenWrite(const char* pszPath, bool bTruncate);
    virtual int Close(int fd);

    // nWhence is SEEK_SET, SEEK_CUR or SEEK_END. Results as the runtime gives them (-1 on error).
    virtual int64_t Seek(int fd, int64_t llOffset, int nWhence);
    virtual int64_t Tell(int fd);
    // Reads up to nSize bytes, retrying until all arrived, the file ended or an error came:
    // the count delivered (a short count only at the end of the file), or -1.
    virtual int Read(int fd, void* pBuf, int nSize);
    // Absolute seek followed by Read; one call where the platform has one.
    virtual int ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize);
    // Writes all nSize bytes, retrying short writes: nSize, or -1 once nothing more goes out.
    virtual int Write(int fd, const void* pBuf, int nSize);
    // Writes the parts one after another as if they were one buffer, retrying short writes: the
    // sum of their sizes (at most INT_MAX), or -1 once nothing more goes out; what went out before
    // a failure stays in the file. This one writes each part with Write; Default() gathers them
    // into as few system calls as the platform allows.
    virtual int WriteGather(int fd, const FileRange* pRanges, int nRanges);

    // The plain runtime implementation, shared by every caller that injects nothing.
    static FileIo& Default();
};

// A call that a signal interrupted (EINTR) is made again, unless the test set here says that a
// stop was asked for: then it fails with EINTR, and the run gets to look at its stop request
// instead of waiting on in a blocked read, write or open. Null (the default) always retries.
void FileIoSetStopTest(bool (*pfnStopRequested)());
// Whether a call that failed with nError is to be made again: EINTR while no stop is asked for.
bool FileIoShouldRetry(int nError);
