// The runtime's low-level file functions behind FileIo.
#include "engine/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <climits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
int RawOpen(const char* pszPath, int nFlags) {
    // The permission bits matter only when the call creates the file.
    return _open(pszPath, nFlags, _S_IREAD | _S_IWRITE);
}
int64_t RawSeek(int fd, int64_t llOffset, int nWhence) {
    return _lseeki64(fd, llOffset, nWhence);
}
int64_t RawTell(int fd) {
    return _telli64(fd);
}
int RawRead(int fd, void* pBuf, int nSize) {
    return _read(fd, pBuf, static_cast<unsigned>(nSize));
}
int RawWrite(int fd, const void* pBuf, int nSize) {
    return _write(fd, pBuf, static_cast<unsigned>(nSize));
}
int RawClose(int fd) {
    return _close(fd);
}
// Binary mode stops the runtime from translating line ends, so byte counts and offsets match what
// is in the file.
constexpr int READ_FLAGS = _O_BINARY | _O_RDONLY;
constexpr int WRITE_FLAGS = _O_BINARY | _O_CREAT | _O_RDWR;
constexpr int TRUNCATE_FLAG = _O_TRUNC;
#else
int RawOpen(const char* pszPath, int nFlags) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec; 0666 applies only to a newly
    // created file and is narrowed by the umask.
    return open(pszPath, nFlags | O_CLOEXEC, 0666);
}
int64_t RawSeek(int fd, int64_t llOffset, int nWhence) {
    return lseek(fd, llOffset, nWhence);
}
int64_t RawTell(int fd) {
    return lseek(fd, 0, SEEK_CUR);
}
int RawRead(int fd, void* pBuf, int nSize) {
    // The cast loses nothing: the count returned is at most nSize, which is an int.
    return static_cast<int>(read(fd, pBuf, static_cast<size_t>(nSize)));
}
int RawWrite(int fd, const void* pBuf, int nSize) {
    return static_cast<int>(write(fd, pBuf, static_cast<size_t>(nSize)));
}
int RawClose(int fd) {
    return close(fd);
}
constexpr int READ_FLAGS = O_RDONLY;
constexpr int WRITE_FLAGS = O_CREAT | O_RDWR;
constexpr int TRUNCATE_FLAG = O_TRUNC;
#endif

// Atomic, so one thread can set the test while another is inside a retry loop.
std::atomic<bool (*)()> g_pfnStopRequested{nullptr};

}  // namespace

void FileIoSetStopTest(bool (*pfnStopRequested)()) {
    g_pfnStopRequested.store(pfnStopRequested);
}

bool FileIoShouldRetry(int nError) {
    if (nError != EINTR) {
        return false;
    }
    // Loaded once into a local, so the null check and the call use the same pointer even if
    // another thread replaces it in between.
    bool (*pfnStopRequested)() = g_pfnStopRequested.load();
    return pfnStopRequested == nullptr || !pfnStopRequested();
}

int FileIo::OpenRead(const char* pszPath) {
    int fd = RawOpen(pszPath, READ_FLAGS);
    while (fd < 0 && FileIoShouldRetry(errno)) {
        fd = RawOpen(pszPath, READ_FLAGS);
    }
    return fd;
}

// Without bTruncate the old contents stay, so writing less than the old length leaves the old tail
// in place.
int FileIo::OpenWrite(const char* pszPath, bool bTruncate) {
    const int nFlags = WRITE_FLAGS | (bTruncate ? TRUNCATE_FLAG : 0);
    int fd = RawOpen(pszPath, nFlags);
    while (fd < 0 && FileIoShouldRetry(errno)) {
        fd = RawOpen(pszPath, nFlags);
    }
    return fd;
}

int FileIo::Close(int fd) {
    // Not retried on EINTR, unlike the other calls: on Linux the descriptor is already released by
    // then, and a second close could hit one that another thread has just been given.
    return RawClose(fd);
}

int64_t FileIo::Seek(int fd, int64_t llOffset, int nWhence) {
    return RawSeek(fd, llOffset, nWhence);
}

int64_t FileIo::Tell(int fd) {
    return RawTell(fd);
}

// With 100 bytes asked for, reads of 60 and 40 give 100, while 60 and then 0 give 60. An error
// after the 60 gives -1, though those bytes are already in the buffer and the file position has
// moved. A size of zero or less returns 0 without a system call.
int FileIo::Read(int fd, void* pBuf, int nSize) {
    auto* pby = static_cast<char*>(pBuf);
    int nDone = 0;
    while (nDone < nSize) {
        int n = RawRead(fd, pby + nDone, nSize - nDone);
        if (n < 0 && FileIoShouldRetry(errno)) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;  // end of file
        }
        nDone += n;
    }
    return nDone;
}

int FileIo::ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) {
#ifdef _WIN32
    // This moves the descriptor's position, whereas pread in the other branch leaves it alone, so
    // callers can't count on the position after ReadAt.
    if (Seek(fd, llOffset, SEEK_SET) < 0) {
        return -1;
    }
    return Read(fd, pBuf, nSize);
#else
    // pread is the seek and the read in one call.
    auto* pby = static_cast<char*>(pBuf);
    int nDone = 0;
    while (nDone < nSize) {
        // The offset advances by nDone along with the buffer, because pread doesn't move the file
        // position between rounds.
        ssize_t n = pread(fd, pby + nDone, static_cast<size_t>(nSize - nDone), llOffset + nDone);
        if (n < 0 && FileIoShouldRetry(errno)) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        nDone += static_cast<int>(n);
    }
    return nDone;
#endif
}

int FileIo::Write(int fd, const void* pBuf, int nSize) {
    const auto* pby = static_cast<const char*>(pBuf);
    int nDone = 0;
    while (nDone < nSize) {
        int n = RawWrite(fd, pby + nDone, nSize - nDone);
        if (n < 0 && FileIoShouldRetry(errno)) {
            continue;
        }
        // Zero counts as failure here, since retrying a write that makes no progress could loop
        // forever.
        if (n <= 0) {
            return -1;  // a full disk shows as a short write, then an error
        }
        nDone += n;
    }
    return nDone;
}

int FileIo::WriteGather(int fd, const FileRange* pRanges, int nRanges) {
    int nDone = 0;
    for (int i = 0; i < nRanges; ++i) {
        // Parts of zero or negative size are skipped; Write returns 0 for a negative size, which
        // would look like a mismatch. Write is virtual, so a derived class that overrides it sees
        // each part.
        if (pRanges[i].nSize > 0 &&
            Write(fd, pRanges[i].pData, pRanges[i].nSize) != pRanges[i].nSize) {
            return -1;
        }
        nDone += pRanges[i].nSize > 0 ? pRanges[i].nSize : 0;
    }
    return nDone;
}

namespace {

// The runtime's functions, with a gathered write where the system has one. On Windows the
// runtime has none (WriteFileGather wants unbuffered, page-aligned pages), so the parts go out
// one _write each; the callers keep them few and large.
class RuntimeFileIo final : public FileIo {
public:
#ifndef _WIN32
    int WriteGather(int fd, const FileRange* pRanges, int nRanges) override;
#endif
};

#ifndef _WIN32
// IOV_MAX parts per writev; a short write resumes inside the part it stopped in.
int RuntimeFileIo::WriteGather(int fd, const FileRange* pRanges, int nRanges) {
    // The cap of 512 bounds the array on the stack where IOV_MAX is larger.
    constexpr int BATCH = IOV_MAX < 512 ? IOV_MAX : 512;
    iovec aVec[BATCH];
    int nDone = 0;
    int iNext = 0;     // the first part not yet in aVec
    size_t nSkip = 0;  // bytes of that part already written
    while (iNext < nRanges) {
        int nVec = 0;
        for (int i = iNext; i < nRanges && nVec < BATCH; ++i) {
            // Only the first part can be partly written; the later ones start at their beginning.
            const size_t nFrom = i == iNext ? nSkip : 0;
            if (pRanges[i].nSize > 0 && static_cast<size_t>(pRanges[i].nSize) > nFrom) {
                aVec[nVec].iov_base =
                    const_cast<char*>(static_cast<const char*>(pRanges[i].pData)) + nFrom;
                aVec[nVec].iov_len = static_cast<size_t>(pRanges[i].nSize) - nFrom;
                ++nVec;
            }
        }
        // Only empty parts remain, so there is nothing left to send.
        if (nVec == 0) {
            break;
        }
        ssize_t n = writev(fd, aVec, nVec);
        if (n < 0 && FileIoShouldRetry(errno)) {
            // iNext and nSkip haven't changed, so the next round builds the same vector again.
            continue;
        }
        if (n <= 0) {
            return -1;  // a full disk shows as a short write, then an error
        }
        nDone += static_cast<int>(n);
        // Step past what went out: whole parts, then into the part it stopped in.
        size_t nLeft = static_cast<size_t>(n);
        // For parts of 10, 0 and 20 bytes and n = 15, the first part takes 10 and leaves 5, the
        // empty one is passed, and 20 > 5 sets nSkip to 5. The next writev then starts at byte 5
        // of the third part with 15 bytes to go. nSkip stays below the size of part iNext or is 0,
        // so the unsigned subtraction can't wrap.
        while (iNext < nRanges) {
            const size_t nPart =
                pRanges[iNext].nSize > 0 ? static_cast<size_t>(pRanges[iNext].nSize) : 0;
            if (nPart - nSkip > nLeft) {
                nSkip += nLeft;
                break;
            }
            nLeft -= nPart - nSkip;
            nSkip = 0;
            ++iNext;
        }
    }
    return nDone;
}
#endif

}  // namespace

FileIo& FileIo::Default() {
    // Built on the first call, which C++ makes thread-safe, and shared from then on; it holds no
    // data of its own.
    static RuntimeFileIo s_io;
    return s_io;
}
