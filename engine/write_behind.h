// The output's writes on a thread of their own, so that the run reads and scans the next chunk
// while the last one is being written. Batches of gathered writes are written one at a time, in
// the order they were handed over, by the one writer thread; after the first failure nothing
// more is written and every later batch counts as done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/file_io.h"
#include "engine/output_buffer.h"

// Batches handed over and not yet written, at most; a run never has more than its slots.
constexpr int WRITE_BEHIND_QUEUE = OUTPUT_MAX_SLOTS;

class WriteBehind {
public:
    WriteBehind() = default;
    ~WriteBehind();  // Stop
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Starts the thread that writes to fd through pIo, after stopping one still running. False
    // when the system gives no thread; the caller then writes itself.
    bool Start(FileIo* pIo, int fd);
    bool Running() const { return m_thread.joinable(); }

    // Hands over a batch: the parts are copied, the bytes they point to stay untouched until
    // Wait returns for its number. Waits while WRITE_BEHIND_QUEUE batches are outstanding.
    // Returns the batch's number, counted from 1.
    int64_t Submit(const FileRange* pRanges, int nRanges, int nBytes);
    // Returns once batch llBatch and every one before it are written (or skipped after a
    // failure). 0 returns at once.
    void Wait(int64_t llBatch);
    // A write failed or came short; exact once Wait has returned for every batch.
    bool Failed() const;
    // The errno of the failed write (EIO when none was set), 0 for none or a short one.
    int WriteError() const;
    // Bytes that reached the file, once Wait has returned for every batch.
    int64_t BytesWritten() const;
    // Waits for every batch and ends the thread.
    void Stop();

private:
    struct Batch {
        FileRange aRanges[OUTPUT_RANGES];
        int nRanges;
        int nBytes;
    };

    void Loop();

    FileIo* m_pIo = nullptr;
    int m_fd = -1;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;  // a batch handed over, one written, or the end asked for
    Batch m_aQueue[WRITE_BEHIND_QUEUE];
    int64_t m_llSubmitted = 0;  // batches handed over
    int64_t m_llDone = 0;       // batches written or skipped, always the oldest first
    int64_t m_llBytes = 0;
    int m_nError = 0;
    std::atomic<bool> m_bFailed{false};  // set under m_mutex, read without it
    bool m_bEnd = false;
};
