// The writer thread and its queue of batches.
#include "engine/write_behind.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

// One writer thread and its callers share a ring of batches, guarded by m_mutex. Both counters
// only grow during a run: their difference is the number outstanding, and each modulo the queue
// size gives the slot to fill or to write next. One condition variable serves the waits for a free
// slot, for a finished batch and for new work, so every change wakes all waiters and each tests
// its own condition again.
WriteBehind::~WriteBehind() {
    Stop();
}

bool WriteBehind::Start(FileIo* pIo, int fd) {
    Stop();  // a thread left from an earlier run writes its batches to its own file first
    m_pIo = pIo;
    m_fd = fd;
    // No lock is needed for these resets: Stop has joined the old thread and the new one does not
    // exist yet.
    m_llSubmitted = 0;
    m_llDone = 0;
    m_llBytes = 0;
    m_nError = 0;
    m_bFailed.store(false);
    m_bEnd = false;
    try {
        m_thread = std::thread(&WriteBehind::Loop, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

int64_t WriteBehind::Submit(const FileRange* pRanges, int nRanges, int nBytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_llSubmitted - m_llDone < WRITE_BEHIND_QUEUE; });
    Batch& batch = m_aQueue[m_llSubmitted % WRITE_BEHIND_QUEUE];
    const int n = std::min(nRanges, OUTPUT_RANGES);
    std::copy(pRanges, pRanges + n, batch.aRanges);
    batch.nRanges = n;
    batch.nBytes = nBytes;
    ++m_llSubmitted;
    m_changed.notify_all();
    return m_llSubmitted;
}

void WriteBehind::Wait(int64_t llBatch) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this, llBatch] { return m_llDone >= llBatch; });
}

bool WriteBehind::Failed() const {
    return m_bFailed.load();
}

int WriteBehind::WriteError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nError;
}

int64_t WriteBehind::BytesWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_llBytes;
}

void WriteBehind::Stop() {
    if (!Running()) {
        return;
    }
    {
        // Setting the flag under the lock keeps it from slipping in between Loop's test and its
        // sleep, which would lose the wakeup and hang the join.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnd = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WriteBehind::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_llDone < m_llSubmitted || m_bEnd; });
        if (m_llDone == m_llSubmitted) {
            return;  // the end was asked for and everything handed over is done
        }
        const Batch& batch = m_aQueue[m_llDone % WRITE_BEHIND_QUEUE];
        const bool bSkip = m_bFailed.load();
        lock.unlock();
        // The batch's slot is not reused before m_llDone passes it, so it is read unlocked.
        int n = batch.nBytes;
        if (!bSkip) {
            // A failure that sets no errno must not report a stale one.
            errno = 0;
            n = m_pIo->WriteGather(m_fd, batch.aRanges, batch.nRanges);
        }
        const int nError = n < 0 ? (errno != 0 ? errno : EIO) : 0;
        lock.lock();
        // A short write fails too, with error 0: of batches of 100 bytes, if the second writes 60,
        // m_llBytes stays 100 and the third is skipped yet counted. A skipped batch has n equal to
        // nBytes, so it leaves the first error in place.
        if (n != batch.nBytes) {
            m_nError = nError;
            m_bFailed.store(true);
        } else if (!bSkip) {
            m_llBytes += batch.nBytes;
        }
        ++m_llDone;
        m_changed.notify_all();
    }
}
