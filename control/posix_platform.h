// The platform of yvlconv and of the tests: files through the POSIX calls, the worker on a thread
// of the standard library, debug lines to a hook.
#pragma once

#include <functional>
#include <thread>

#include "engine/converter_platform.h"

class CPosixPlatform : public CConverterPlatform {
public:
    CPosixPlatform() = default;
    ~CPosixPlatform() override;  // waits for a worker still running
    CPosixPlatform(const CPosixPlatform&) = delete;
    CPosixPlatform& operator=(const CPosixPlatform&) = delete;

    bool QueryFileSize(const char* pszPath, int64_t* pllSize) override;
    bool IsSameFile(const char* pszPathA, const char* pszPathB) override;
    void RemoveFile(const char* pszPath) override;
    // The volume of the output's folder; pszRoot receives that folder.
    bool QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize, uint64_t* pullTotal,
                          uint64_t* pullFree) override;
    // To m_fnDebugLine when set; otherwise dropped, as nobody listens by default.
    void DebugLine(const char* pszLine) override;

    bool StartWorker(int (*pfnProc)(void*), void* pArg) override;
    void AwaitWorker() override;

    // Called from whichever thread emits the line (the worker's percentage lines among them).
    std::function<void(const char* pszLine)> m_fnDebugLine;

private:
    std::thread m_worker;
};
