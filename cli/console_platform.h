// What yvlconv runs on: the system's platform, and the platform of one conversion, which answers
// the commands' and the worker's questions about the job's paths from the files the console
// opened itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/console_io.h"
#include "cli/output_file.h"
#include "engine/converter_platform.h"

#ifdef _WIN32
#include "control/win32_platform.h"
using CNativePlatform = CWin32Platform;
#else
#include "control/posix_platform.h"
using CNativePlatform = CPosixPlatform;
#endif

class CConsoleConverter;

// The native platform, with its debug lines also going to the console under -v.
class CConsolePlatform : public CNativePlatform {
public:
    void DebugLine(const char* pszLine) override;

    CConsoleConverter* m_pVerboseConsole = nullptr;
};

// What the console's commands and worker run on: threads, memory and the debug channel of the
// system's platform, and the files of the run as the console prepared them. The commands' and
// the worker's questions about the job's paths are answered from those files.
class CConsoleRunPlatform : public CConverterPlatform {
public:
    explicit CConsoleRunPlatform(CConverterPlatform* pSystem);

    FileIo& Io() override { return m_io; }
    void* Allocate(size_t nSize) override { return m_pSystem->Allocate(nSize); }
    void Release(void* p) override { m_pSystem->Release(p); }
    // While a run is prepared, the bytes its output received.
    bool QueryFileSize(const char* pszPath, int64_t* pllSize) override;
    // While a run is prepared, false: the console compared the full paths before it opened
    // anything, and the input is never the temporary file.
    bool IsSameFile(const char* pszPathA, const char* pszPathB) override;
    void RemoveFile(const char* pszPath) override { m_pSystem->RemoveFile(pszPath); }
    // While a run is prepared, the volume of the output's folder, with the space this user may
    // write as its free space (not the blocks kept for the superuser, nor beyond a quota); for
    // standard output and special files, no space to test.
    bool QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize, uint64_t* pullTotal,
                          uint64_t* pullFree) override;
    void DebugLine(const char* pszLine) override { m_pSystem->DebugLine(pszLine); }
    bool StartWorker(int (*pfnProc)(void*), void* pArg) override {
        return m_pSystem->StartWorker(pfnProc, pArg);
    }
    void AwaitWorker() override { m_pSystem->AwaitWorker(); }

    CConverterPlatform* m_pSystem;
    CConsoleIo m_io;
    const COutputFile* m_pPrepared = nullptr;  // the output of the run prepared, or null
    uint64_t m_ullLastFree = 0;                // what the last space query found
};
