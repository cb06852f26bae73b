// Ctrl-C and termination requests become the conversion job's stop request.
#pragma once

#include <atomic>

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE store the signal's number into *pStopRequested
// (on Windows, Ctrl-C, Ctrl-Break and closing the console store SIGINT's) unless it holds one
// already, and do nothing else; the flag must outlive the process's last signal.
void InstallStopHandlers(std::atomic<int>* pStopRequested);
// Later signals change nothing; call before the flag goes away, once the batch has cleaned up
// (a console being closed waits for this before the process is ended).
void ClearStopTarget();
