// Starting the disk's work on an output as it is written.
#include "cli/writeback_io.h"

#include <cerrno>

#ifdef __linux__
#include <fcntl.h>
#endif

void CWritebackIo::Reset(FileIo* pInner) {
    m_pInner = pInner;
    m_llWritten = 0;
    m_llStarted = 0;
    m_llWaited = 0;
}

int CWritebackIo::Write(int fd, const void* pBuf, int nSize) {
    return Written(fd, m_pInner->Write(fd, pBuf, nSize));
}

int CWritebackIo::WriteGather(int fd, const FileRange* pRanges, int nRanges) {
    return Written(fd, m_pInner->WriteGather(fd, pRanges, nRanges));
}

int CWritebackIo::Written(int fd, int n) {
    if (n <= 0) {
        return n;
    }
    m_llWritten += n;
    if (m_llWritten - m_llStarted < WRITEBACK_STEP) {
        return n;
    }
#ifdef __linux__
    // Failures are not looked at: the sync at the end reports what did not reach the disk.
    const int nErrno = errno;
    sync_file_range(fd, m_llStarted, m_llWritten - m_llStarted, SYNC_FILE_RANGE_WRITE);
    if (m_llWritten - m_llWaited > WRITEBACK_STEPS_AHEAD * WRITEBACK_STEP) {
        const int64_t llTo = m_llWritten - WRITEBACK_STEPS_LEFT * WRITEBACK_STEP;
        sync_file_range(
            fd, m_llWaited, llTo - m_llWaited,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        m_llWaited = llTo;
    }
    errno = nErrno;
#else
    (void)fd;
#endif
    m_llStarted = m_llWritten;
    return n;
}
