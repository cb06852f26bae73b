// The POSIX side of the platform seam.
#include "control/posix_platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The folder that will hold the file: what precedes the last slash, "/" for a file at the top,
// "." for a bare name.
std::string FolderOf(const char* pszPath) {
    const char* pszSlash = std::strrchr(pszPath, '/');
    if (pszSlash == nullptr) {
        return ".";
    }
    if (pszSlash == pszPath) {
        return "/";
    }
    return std::string(pszPath, static_cast<size_t>(pszSlash - pszPath));
}

}  // namespace

CPosixPlatform::~CPosixPlatform() {
    AwaitWorker();
}

bool CPosixPlatform::QueryFileSize(const char* pszPath, int64_t* pllSize) {
    struct stat st;
    if (stat(pszPath, &st) != 0) {
        return false;
    }
    *pllSize = static_cast<int64_t>(st.st_size);
    return true;
}

bool CPosixPlatform::IsSameFile(const char* pszPathA, const char* pszPathB) {
    struct stat stA;
    struct stat stB;
    if (stat(pszPathA, &stA) != 0 || stat(pszPathB, &stB) != 0) {
        return false;
    }
    return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

void CPosixPlatform::RemoveFile(const char* pszPath) {
    unlink(pszPath);
}

bool CPosixPlatform::QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize,
                                      uint64_t* pullTotal, uint64_t* pullFree) {
    const std::string folder = FolderOf(pszPath);
    struct statvfs vfs;
    if (statvfs(folder.c_str(), &vfs) != 0) {
        return false;
    }
    if (nRootSize > 0) {
        std::snprintf(pszRoot, static_cast<size_t>(nRootSize), "%s", folder.c_str());
    }
    const uint64_t ullUnit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    *pullTotal = static_cast<uint64_t>(vfs.f_blocks) * ullUnit;
    // All free blocks, as the Windows query's total free bytes: a quota or the blocks kept for
    // the superuser do not make the volume look fuller.
    *pullFree = static_cast<uint64_t>(vfs.f_bfree) * ullUnit;
    return true;
}

void CPosixPlatform::DebugLine(const char* pszLine) {
    if (m_fnDebugLine) {
        m_fnDebugLine(pszLine);
    }
}

bool CPosixPlatform::StartWorker(int (*pfnProc)(void*), void* pArg) {
    if (m_worker.joinable()) {
        return false;  // the last worker was not awaited: replacing its thread would end the
                       // program
    }
    try {
        m_worker = std::thread(pfnProc, pArg);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CPosixPlatform::AwaitWorker() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}
