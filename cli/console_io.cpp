// The prepared descriptors of a console conversion, with the errno of each failure kept.
#include "cli/console_io.h"

#include <cerrno>

// Hands the worker descriptors that were opened beforehand and forwards its reads and writes to
// two separate FileIo objects. Prepare must come before each run, because the error numbers and
// the byte count otherwise carry over from the last one. Closing does nothing, so the descriptors
// stay open for their owner.
void CConsoleIo::Prepare(int fdInput, int fdOutput, FileIo* pInput, FileIo* pOutput) {
    m_fdInput = fdInput;
    m_fdOutput = fdOutput;
    m_pInput = pInput;
    m_pOutput = pOutput;
    m_nReadError = 0;
    m_nWriteError = 0;
    m_llWritten = 0;
}

int CConsoleIo::OpenRead(const char*) {
    // No system call fails here, so errno has to be set by hand.
    if (m_fdInput < 0) {
        errno = EBADF;
    }
    return m_fdInput;
}

int CConsoleIo::OpenWrite(const char*, bool) {
    if (m_fdOutput < 0) {
        errno = EBADF;
    }
    return m_fdOutput;
}

int CConsoleIo::Close(int) {
    return 0;
}

int64_t CConsoleIo::Seek(int fd, int64_t llOffset, int nWhence) {
    return m_pInput->Seek(fd, llOffset, nWhence);
}

int64_t CConsoleIo::Tell(int fd) {
    return m_pInput->Tell(fd);
}

int CConsoleIo::Read(int fd, void* pBuf, int nSize) {
    return NoteRead(m_pInput->Read(fd, pBuf, nSize));
}

int CConsoleIo::ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) {
    return NoteRead(m_pInput->ReadAt(fd, llOffset, pBuf, nSize));
}

int CConsoleIo::Write(int fd, const void* pBuf, int nSize) {
    // Cleared first, so a failure that sets no errno is kept as EIO and not as some older error.
    errno = 0;
    return NoteWrite(m_pOutput->Write(fd, pBuf, nSize));
}

int CConsoleIo::WriteGather(int fd, const FileRange* pRanges, int nRanges) {
    errno = 0;
    return NoteWrite(m_pOutput->WriteGather(fd, pRanges, nRanges));
}

int CConsoleIo::NoteRead(int n) {
    if (n < 0 && m_nReadError == 0) {
        m_nReadError = errno != 0 ? errno : EIO;
    }
    return n;
}

int CConsoleIo::NoteWrite(int n) {
    if (n < 0) {
        if (m_nWriteError == 0) {
            m_nWriteError = errno != 0 ? errno : EIO;
        }
        return n;
    }
    // Counts what was taken, not what was asked: 1000 of 4096 bytes adds 1000.
    m_llWritten += n;
    return n;
}
