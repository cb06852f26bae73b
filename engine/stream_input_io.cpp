// Sequential reading of a recording from a stream, with its header area kept.
#include "engine/stream_input_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/block_walk.h"

namespace {

// Lets code that reads by offset work on a descriptor that only reads forward. ReadAt does the
// work: it serves the header area from memory, moves the stream on with ConsumeTo, then reads the
// wanted bytes straight into the caller's buffer. Read is ReadAt at a private offset, and Seek
// moves only that offset. m_llConsumed is the stream's real position and never goes back; an ended
// stream, a refusal and a read error each stay in force.
constexpr int SKIP_CHUNK = 0x10000;  // bytes a skip reads at a time

}  // namespace

StreamInputIo::StreamInputIo(int fdStream, FileIo* pBase)
    : m_pBase(pBase),
      m_fdStream(fdStream),
      m_pbyHeader(new uint8_t[static_cast<size_t>(DATA_FIRST_BYTE)]) {}

int StreamInputIo::OpenRead(const char* pszPath) {
    return m_pBase->OpenRead(pszPath);
}

int StreamInputIo::OpenWrite(const char* pszPath, bool bTruncate) {
    return m_pBase->OpenWrite(pszPath, bTruncate);
}

int StreamInputIo::Close(int fd) {
    return fd == m_fdStream ? 0 : m_pBase->Close(fd);
}

int64_t StreamInputIo::Seek(int fd, int64_t llOffset, int nWhence) {
    if (fd != m_fdStream) {
        return m_pBase->Seek(fd, llOffset, nWhence);
    }
    switch (nWhence) {
        case SEEK_SET:
            m_llOffset = llOffset;
            break;
        case SEEK_CUR:
            m_llOffset += llOffset;
            break;
        default:
            m_llOffset = STREAM_LENGTH_UNKNOWN;
            break;
    }
    return m_llOffset;
}

int64_t StreamInputIo::Tell(int fd) {
    return fd == m_fdStream ? m_llOffset : m_pBase->Tell(fd);
}

int StreamInputIo::Read(int fd, void* pBuf, int nSize) {
    if (fd != m_fdStream) {
        return m_pBase->Read(fd, pBuf, nSize);
    }
    // The offset moves by the bytes delivered, so a failed read or one at the end leaves it where
    // it was.
    const int n = ReadAt(fd, m_llOffset, pBuf, nSize);
    if (n > 0) {
        m_llOffset += n;
    }
    return n;
}

int StreamInputIo::ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) {
    if (fd != m_fdStream) {
        return m_pBase->ReadAt(fd, llOffset, pBuf, nSize);
    }
    if (m_bRefused || m_nError != 0 || llOffset < 0 || nSize < 0) {
        errno = m_nError != 0 ? m_nError : ESPIPE;
        return -1;
    }
    auto* pby = static_cast<uint8_t*>(pBuf);
    const int64_t llEnd = llOffset + nSize;
    int64_t llAt = llOffset;
    int nDone = 0;

    if (llAt < DATA_FIRST_BYTE) {
        const int64_t llHeaderEnd = std::min(llEnd, DATA_FIRST_BYTE);
        if (!ConsumeTo(llHeaderEnd)) {
            return -1;
        }
        // Negative when the stream ended before llAt: with 100 bytes taken and llAt at 300 it is
        // -200, nothing is copied and the return below gives 0. Bytes past m_llConsumed were never
        // filled in, so they must not be copied.
        const int64_t llHave = std::min(llHeaderEnd, m_llConsumed) - llAt;
        if (llHave > 0) {
            std::memcpy(pby, m_pbyHeader.get() + llAt, static_cast<size_t>(llHave));
            nDone += static_cast<int>(llHave);
            llAt += llHave;
        }
        if (llAt < llHeaderEnd) {
            return nDone;  // the stream ended inside the header area
        }
    }
    // Reached by a request that lies wholly in the header area, and by one for zero bytes, which
    // is therefore never refused for its position.
    if (llAt >= llEnd) {
        return nDone;
    }
    // A request that begins in the header area and runs past it is refused here too once the
    // stream stands beyond that area, although its first bytes were already copied.
    if (llAt < m_llConsumed) {
        m_bRefused = true;
        errno = ESPIPE;
        return -1;
    }
    if (!ConsumeTo(llAt)) {
        return -1;
    }
    if (m_llConsumed < llAt) {
        return nDone;
    }
    const int nWant = static_cast<int>(llEnd - llAt);
    const int n = m_bEnded ? 0 : m_pBase->Read(fd, pby + nDone, nWant);
    if (n < 0) {
        // m_nError must not stay 0 after a failure, because ReadAt tests it to turn down later
        // reads.
        m_nError = errno != 0 ? errno : EIO;
        return -1;
    }
    m_llConsumed += n;
    // A short count is taken as the end of the stream, so m_pBase->Read must return fewer bytes
    // than asked only there.
    if (n < nWant) {
        m_bEnded = true;
    }
    return nDone + n;
}

int StreamInputIo::Write(int fd, const void* pBuf, int nSize) {
    return m_pBase->Write(fd, pBuf, nSize);
}

bool StreamInputIo::ConsumeTo(int64_t llEnd) {
    uint8_t abySkip[SKIP_CHUNK];
    while (m_llConsumed < llEnd && !m_bEnded) {
        uint8_t* pbyInto = abySkip;
        int nWant = static_cast<int>(std::min<int64_t>(llEnd - m_llConsumed, SKIP_CHUNK));
        if (m_llConsumed < DATA_FIRST_BYTE) {
            pbyInto = m_pbyHeader.get() + m_llConsumed;
            // Stops at the end of the header area, so that a longer skip goes on in the next round
            // with abySkip and never writes past m_pbyHeader.
            nWant = static_cast<int>(std::min(llEnd, DATA_FIRST_BYTE) - m_llConsumed);
        }
        const int n = m_pBase->Read(m_fdStream, pbyInto, nWant);
        if (n < 0) {
            m_nError = errno != 0 ? errno : EIO;
            return false;
        }
        m_llConsumed += n;
        if (n < nWant) {
            m_bEnded = true;
        }
    }
    return true;
}
