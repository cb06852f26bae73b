// The platform of the window program: KERNEL32's file, volume and thread calls, the debugger's
// output channel, and a wait for the worker that keeps handling the messages it sends.
#pragma once

#include "engine/converter_platform.h"

class CWin32Platform : public CConverterPlatform {
public:
    CWin32Platform() = default;
    ~CWin32Platform() override;  // waits for a worker still running
    CWin32Platform(const CWin32Platform&) = delete;
    CWin32Platform& operator=(const CWin32Platform&) = delete;

    bool QueryFileSize(const char* pszPath, int64_t* pllSize) override;
    bool IsSameFile(const char* pszPathA, const char* pszPathB) override;
    void RemoveFile(const char* pszPath) override;
    // The volume that holds the path as Windows resolves it: a drive, a mounted folder or a
    // network share; pszRoot receives its root.
    bool QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize, uint64_t* pullTotal,
                          uint64_t* pullFree) override;
    void DebugLine(const char* pszLine) override;

    bool StartWorker(int (*pfnProc)(void*), void* pArg) override;
    // Must be called on the thread that owns the windows the worker updates.
    void AwaitWorker() override;

private:
    static unsigned long __stdcall WorkerEntry(void* pSelf);

    void* m_hWorker = nullptr;  // HANDLE of the last worker started, until awaited
    int (*m_pfnProc)(void*) = nullptr;
    void* m_pArg = nullptr;
    bool m_bAwaiting = false;  // AwaitWorker is dispatching messages further up the stack
};
