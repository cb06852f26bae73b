// What the commands and the worker need of the system, behind one interface: the Win32 build
// of the window program and the POSIX build of yvlconv each provide it (control/), and tests
// fake it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file_io.h"

constexpr int VOLUME_ROOT_SIZE = 260;

class CConverterPlatform {
public:
    virtual ~CConverterPlatform() = default;

    // Files and memory of a run.
    virtual FileIo& Io() { return FileIo::Default(); }
    virtual void* Allocate(size_t nSize);  // malloc; null when it cannot be had
    virtual void Release(void* p);         // free

    // The full 64-bit size of a file, as the platform's file-status query reports it.
    virtual bool QueryFileSize(const char* pszPath, int64_t* pllSize) = 0;
    // True when both paths name one existing file (by identity, not spelling).
    virtual bool IsSameFile(const char* pszPathA, const char* pszPathB) = 0;
    // Removes the file when it can; the result is not used.
    virtual void RemoveFile(const char* pszPath) = 0;
    // Total and free bytes of the volume that holds pszPath as the platform resolves it;
    // pszRoot receives the volume's name (the root on Windows, the folder on POSIX).
    virtual bool QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize,
                                  uint64_t* pullTotal, uint64_t* pullFree) = 0;
    // One line on the platform's debug-output channel.
    virtual void DebugLine(const char* pszLine) = 0;

    // The worker thread, at most one at a time. StartWorker expects that no worker started
    // earlier is left un-awaited (Start waits for the last one just before). AwaitWorker returns
    // when the last worker started has ended; on Windows it goes on handling the messages the
    // worker sends meanwhile, and a call made from inside that handling returns at once.
    virtual bool StartWorker(int (*pfnProc)(void*), void* pArg) = 0;
    virtual void AwaitWorker() = 0;
};
