// Ctrl-C and termination requests become the conversion job's stop request.
#pragma once

#include <atomic>

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE store the signal's number into *pStopRequested
// (on Windows, Ctrl-C, Ctrl-Break and closing the console store SIGINT's) unless it holds one
// already; the flag must outlive the process's last signal. On POSIX a stop also interrupts the
// calls that block in any thread (they fail with EINTR; FileIo then no longer retries them), and
// SIGXFSZ is ignored, so a file-size limit is a failed write. Call before any thread starts:
// the stop signals are blocked in this thread and every one it starts, and taken by a thread
// of their own.
void InstallStopHandlers(std::atomic<int>* pStopRequested);
// Later signals change nothing; call before the flag goes away, once the batch has cleaned up
// (a console being closed waits for this before the process is ended).
void ClearStopTarget();
