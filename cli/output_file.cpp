// Opening, finishing and abandoning one output of yvlconv.
#include "cli/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

#include "cli/output_name.h"
#include "cli/system_reason.h"
#include "engine/file_io.h"

namespace {

constexpr int NAME_LIMIT = 255;          // bytes of one path component
constexpr int RANDOM_SUFFIX_LENGTH = 6;  // the XXXXXX of the temporary name
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
#ifndef _WIN32
constexpr int LINK_LIMIT = 40;  // as the kernel's own limit on links in one lookup
#endif

#ifdef _WIN32
int OpenWriteOnly(const char* pszPath, int nFlags) {
    return _open(pszPath, nFlags | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int CloseFd(int fd) {
    return _close(fd);
}
int SyncFd(int fd) {
    return _commit(fd);
}
int RemovePath(const char* pszPath) {
    return _unlink(pszPath);
}
constexpr int CREATE_NEW_FLAGS = _O_CREAT | _O_EXCL;
#else
// Opening a FIFO waits for its reader; a stop ends the wait (FileIoShouldRetry).
int OpenWriteOnly(const char* pszPath, int nFlags) {
    int fd = open(pszPath, nFlags | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0600);
    while (fd < 0 && FileIoShouldRetry(errno)) {
        fd = open(pszPath, nFlags | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0600);
    }
    return fd;
}
int CloseFd(int fd) {
    return close(fd);
}
int SyncFd(int fd) {
    const int n = fsync(fd);
    // A file system that cannot sync has nothing to sync.
    return n != 0 && (errno == EINVAL || errno == ENOTSUP) ? 0 : n;
}
int RemovePath(const char* pszPath) {
    return unlink(pszPath);
}
constexpr int CREATE_NEW_FLAGS = O_CREAT | O_EXCL;

// The path a chain of symbolic links at strPath ends in; a link to nothing gives the path it
// names. False with errno set (ELOOP for a chain too long).
bool ResolveLinks(const std::string& strPath, std::string* pstrTarget) {
    std::string strAt = strPath;
    for (int i = 0; i < LINK_LIMIT; ++i) {
        struct stat st;
        if (lstat(strAt.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *pstrTarget = strAt;
            return true;
        }
        char sz[PATH_MAX];
        const ssize_t n = readlink(strAt.c_str(), sz, sizeof sz - 1);
        if (n < 0) {
            return false;
        }
        const std::string strLink(sz, static_cast<size_t>(n));
        if (!strLink.empty() && strLink[0] == '/') {
            strAt = strLink;
        } else {
            const std::string strFolder = FolderOfPath(strAt);
            strAt = (strFolder == "." ? std::string() : strFolder + "/") + strLink;
        }
    }
    errno = ELOOP;
    return false;
}

int CurrentUmask() {
    const mode_t nMask = umask(0);
    umask(nMask);
    return static_cast<int>(nMask);
}
#endif

std::string RandomSuffix(std::mt19937* pRandom) {
    static const char s_szChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof s_szChars) - 2);
    std::string strSuffix;
    for (int i = 0; i < RANDOM_SUFFIX_LENGTH; ++i) {
        strSuffix += s_szChars[pick(*pRandom)];
    }
    return strSuffix;
}

}  // namespace

std::string FolderOfPath(const std::string& strPath) {
    const std::string strName = FileNameOf(strPath);
    if (strName.size() == strPath.size()) {
        return ".";
    }
    std::string strFolder = strPath.substr(0, strPath.size() - strName.size());
    // "a/b/" → "a/b", but "/" stays the root (and "C:\" its drive's).
    while (strFolder.size() > 1 && IsPathSeparator(strFolder.back()) &&
           !(strFolder.size() >= 2 && strFolder[strFolder.size() - 2] == ':')) {
        strFolder.pop_back();
    }
    return strFolder;
}

COutputFile::~COutputFile() {
    Abandon();
}

bool COutputFile::Open(const std::string& strPath) {
    Abandon();
    m_strReason.clear();
    m_strTemporary.clear();
    if (strPath == STDIO_PATH) {
        m_nKind = OUTPUT_STDOUT;
        m_strTarget = strPath;
        m_fd = 1;
        return true;
    }
#ifdef _WIN32
    m_strTarget = strPath;
    m_nMode = _S_IREAD | _S_IWRITE;
    struct _stat64 st;
    const bool bExists = _stat64(m_strTarget.c_str(), &st) == 0;
    const bool bFolder = bExists && (st.st_mode & _S_IFMT) == _S_IFDIR;
    const bool bRegular = bExists && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    // stat follows every link, the kernel's own as well (/dev/stdout leads to a pipe that has
    // no path); what it finds decides how the output is written.
    struct stat st;
    const bool bExists = stat(strPath.c_str(), &st) == 0;
    if (!bExists && errno != ENOENT) {
        m_strReason = ErrnoReason(errno);
        return false;
    }
    const bool bFolder = bExists && S_ISDIR(st.st_mode);
    const bool bRegular = bExists && S_ISREG(st.st_mode);
    m_strTarget = strPath;
    if (bRegular) {
        char* pszReal = realpath(strPath.c_str(), nullptr);
        if (pszReal == nullptr) {
            m_strReason = ErrnoReason(errno);
            return false;
        }
        m_strTarget = pszReal;
        std::free(pszReal);
    } else if (!bExists && !ResolveLinks(strPath, &m_strTarget)) {
        m_strReason = ErrnoReason(errno);  // a link to nothing: its target is made
        return false;
    }
    // A replaced file keeps its permissions; a new one gets what the umask leaves.
    m_nMode = bRegular ? static_cast<int>(st.st_mode & 0777) : 0666 & ~CurrentUmask();
#endif
    if (bFolder) {
        m_strReason = ErrnoReason(EISDIR);
        return false;
    }
    if (bExists && !bRegular) {
        m_fd = OpenWriteOnly(m_strTarget.c_str(), 0);
        if (m_fd < 0) {
            m_strReason = ErrnoReason(errno);
            return false;
        }
        m_nKind = OUTPUT_IN_PLACE;
        return true;
    }
    return OpenTemporary();
}

bool COutputFile::OpenTemporary() {
    const std::string strName = FileNameOf(m_strTarget);
    const std::string strFolderPart = m_strTarget.substr(0, m_strTarget.size() - strName.size());
    // A name near the limit is shortened inside the temporary name, never the final one.
    const size_t nRoom = NAME_LIMIT - 1 - (sizeof PARTIAL_TAG - 1) - RANDOM_SUFFIX_LENGTH;
    const std::string strStem = "." + strName.substr(0, std::min(strName.size(), nRoom));
    std::random_device device;
    std::mt19937 random(device());
    for (int i = 0; i < TEMPORARY_NAME_ATTEMPTS; ++i) {
        m_strTemporary = strFolderPart + strStem + PARTIAL_TAG + RandomSuffix(&random);
        m_fd = OpenWriteOnly(m_strTemporary.c_str(), CREATE_NEW_FLAGS);
        if (m_fd >= 0) {
            m_nKind = OUTPUT_REPLACE;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    m_strReason = ErrnoReason(errno);
    m_strTemporary.clear();
    return false;
}

bool COutputFile::Commit(bool bSync) {
    const OutputKind nKind = m_nKind;
    if (nKind == OUTPUT_STDOUT || nKind == OUTPUT_NONE) {
        m_nKind = OUTPUT_NONE;
        m_fd = -1;
        return true;
    }
    bool bOk = true;
    if (nKind == OUTPUT_REPLACE) {
#ifndef _WIN32
        fchmod(m_fd, static_cast<mode_t>(m_nMode));
#endif
        if (bSync && SyncFd(m_fd) != 0) {
            m_strReason = ErrnoReason(errno);
            bOk = false;
        }
    }
    const int fd = m_fd;
    m_fd = -1;
    if (CloseFd(fd) != 0 && bOk) {
        m_strReason = ErrnoReason(errno);
        bOk = false;
    }
    if (nKind == OUTPUT_IN_PLACE) {
        m_nKind = OUTPUT_NONE;
        return bOk;
    }
    bool bRenamed = false;
    if (bOk) {
#ifdef _WIN32
        const DWORD dwFlags = MOVEFILE_REPLACE_EXISTING | (bSync ? MOVEFILE_WRITE_THROUGH : 0);
        bRenamed = MoveFileExA(m_strTemporary.c_str(), m_strTarget.c_str(), dwFlags) != 0;
        if (!bRenamed) {
            m_strReason = Win32Reason(GetLastError());
        }
#else
        bRenamed = rename(m_strTemporary.c_str(), m_strTarget.c_str()) == 0;
        if (!bRenamed) {
            m_strReason = ErrnoReason(errno);
        }
#endif
        bOk = bRenamed;
    }
    if (!bRenamed) {
        RemovePath(m_strTemporary.c_str());
    }
#ifndef _WIN32
    if (bRenamed && bSync) {
        // The rename itself is on disk once the folder is.
        const int fdFolder = open(FolderOfPath(m_strTarget).c_str(), O_RDONLY | O_CLOEXEC);
        if (fdFolder < 0 || SyncFd(fdFolder) != 0) {
            m_strReason = "the output is in place, its folder not synced: " + ErrnoReason(errno);
            bOk = false;
        }
        if (fdFolder >= 0) {
            close(fdFolder);
        }
    }
#endif
    m_strTemporary.clear();
    m_nKind = OUTPUT_NONE;
    return bOk;
}

void COutputFile::Abandon() {
    if (m_nKind == OUTPUT_IN_PLACE || m_nKind == OUTPUT_REPLACE) {
        CloseDescriptor();
    }
    if (m_nKind == OUTPUT_REPLACE && !m_strTemporary.empty()) {
        RemovePath(m_strTemporary.c_str());
    }
    m_strTemporary.clear();
    m_nKind = OUTPUT_NONE;
    m_fd = -1;
}

void COutputFile::CloseDescriptor() {
    if (m_fd >= 0) {
        CloseFd(m_fd);
        m_fd = -1;
    }
}
