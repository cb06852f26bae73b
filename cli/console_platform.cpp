// The platforms of yvlconv: the debug lines under -v, and a run's questions about its output.
#include "cli/console_platform.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

#include "cli/console_converter.h"

// Sends debug lines to the native channel and, if a console is set, to that as well; the rest
// answers questions about paths. Until m_pPrepared is set, those questions pass to the system's
// platform. Once it is set, the answers come from the prepared output and the byte count in m_io,
// and the paths given are ignored.
void CConsolePlatform::DebugLine(const char* pszLine) {
    CNativePlatform::DebugLine(pszLine);
    if (m_pVerboseConsole != nullptr) {
        m_pVerboseConsole->PrintDebugLine(pszLine);
    }
}

CConsoleRunPlatform::CConsoleRunPlatform(CConverterPlatform* pSystem) : m_pSystem(pSystem) {}

bool CConsoleRunPlatform::QueryFileSize(const char* pszPath, int64_t* pllSize) {
    if (m_pPrepared == nullptr) {
        return m_pSystem->QueryFileSize(pszPath, pllSize);
    }
    *pllSize = m_io.m_llWritten;
    return true;
}

bool CConsoleRunPlatform::IsSameFile(const char* pszPathA, const char* pszPathB) {
    return m_pPrepared == nullptr && m_pSystem->IsSameFile(pszPathA, pszPathB);
}

bool CConsoleRunPlatform::QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize,
                                           uint64_t* pullTotal, uint64_t* pullFree) {
    if (m_pPrepared == nullptr) {
        return m_pSystem->QueryVolumeSpace(pszPath, pszRoot, nRootSize, pullTotal, pullFree);
    }
    // Only an OUTPUT_REPLACE target is reported by its folder; for the other kinds the target path
    // itself goes into pszRoot.
    const bool bFile = m_pPrepared->Kind() == OUTPUT_REPLACE;
    const std::string strFolder =
        bFile ? FolderOfPath(m_pPrepared->TargetPath()) : m_pPrepared->TargetPath();
    // A longer path is cut to fit and still terminated; a buffer of size 0 is left untouched.
    if (nRootSize > 0) {
        std::snprintf(pszRoot, static_cast<size_t>(nRootSize), "%s", strFolder.c_str());
    }
    *pullTotal = 0;
    *pullFree = 0;
    if (!bFile) {
        return true;  // nothing to test: the space asked for is 0
    }
#ifdef _WIN32
    ULARGE_INTEGER ullAvailable;
    ULARGE_INTEGER ullTotal;
    // The folder itself, not its volume's root: the caller's share is what a quota leaves.
    if (!GetDiskFreeSpaceExA(strFolder.c_str(), &ullAvailable, &ullTotal, nullptr)) {
        return false;
    }
    *pullTotal = ullTotal.QuadPart;
    *pullFree = ullAvailable.QuadPart;
#else
    struct statvfs vfs;
    // Asks through the open descriptor, so no path has to be resolved again.
    if (fstatvfs(m_pPrepared->Descriptor(), &vfs) != 0) {
        return false;
    }
    // Block counts are in units of f_frsize, with f_bsize standing in when that is 0. With a unit
    // of 4096, 1000 available blocks give 4096000 bytes.
    const uint64_t ullUnit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    *pullTotal = static_cast<uint64_t>(vfs.f_blocks) * ullUnit;
    *pullFree = static_cast<uint64_t>(vfs.f_bavail) * ullUnit;
#endif
    // Reached only after a successful query for a file; otherwise the earlier value stays.
    m_ullLastFree = *pullFree;
    return true;
}
