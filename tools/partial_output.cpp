// Making, committing and abandoning mkyvl's temporary output.
#include "tools/partial_output.h"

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
#include <unistd.h>
#endif

namespace {

// Stages an output file so that its final name changes in one step at the end. Begin resolves the
// target, picks the permission bits and creates an empty, uniquely named file beside it; the
// caller writes there and closes it before Commit renames it. m_bTemporary is true just while such
// a file is owned, and it decides whether Commit and Abandon do anything. Failures leave their
// cause in errno for the caller's message.
constexpr char PARTIAL_TAG[] = ".mkyvl-partial-";
constexpr int RANDOM_SUFFIX_LENGTH = 6;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

#ifdef _WIN32
int CreateNew(const char* pszPath) {
    return _open(pszPath, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#else
int CreateNew(const char* pszPath) {
    return open(pszPath, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0600);
}
#endif

std::string RandomSuffix(std::mt19937* pRandom) {
    static const char s_szChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The bounds are inclusive and sizeof counts the terminating NUL: 62 characters give 63, so
    // the last index is 61.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof s_szChars) - 2);
    std::string strSuffix;
    for (int i = 0; i < RANDOM_SUFFIX_LENGTH; ++i) {
        strSuffix += s_szChars[pick(*pRandom)];
    }
    return strSuffix;
}

}  // namespace

PartialOutput::~PartialOutput() {
    Abandon();
}

bool PartialOutput::Begin(const std::string& path) {
    // A second Begin on the same object first removes the temporary file still held from the
    // earlier one.
    Abandon();
    m_strTarget = path;
    m_strWrite = path;
#ifdef _WIN32
    struct _stat64 st;
    const bool bExists = _stat64(path.c_str(), &st) == 0;
    const bool bRegular = bExists && (st.st_mode & _S_IFMT) == _S_IFREG;
    const bool bFolder = bExists && (st.st_mode & _S_IFMT) == _S_IFDIR;
    m_nMode = _S_IREAD | _S_IWRITE;
#else
    struct stat st;
    const bool bExists = stat(path.c_str(), &st) == 0;
    // A missing path just means a new file; any other stat failure, such as an unsearchable
    // folder, ends here with its errno.
    if (!bExists && errno != ENOENT) {
        return false;
    }
    const bool bRegular = bExists && S_ISREG(st.st_mode);
    const bool bFolder = bExists && S_ISDIR(st.st_mode);
    if (bRegular) {
        // Through a symbolic link the file it leads to is replaced, and the link stays.
        char* pszReal = realpath(path.c_str(), nullptr);
        if (pszReal == nullptr) {
            return false;
        }
        m_strTarget = pszReal;
        std::free(pszReal);
    }
    // A replaced file keeps its permissions; a new one gets what the umask leaves.
    const mode_t nMask = umask(0);
    // umask can be read only by setting it, so the old mask goes straight back.
    umask(nMask);
    // With a umask of 022 a new file gets 0666 & ~022 = 0644.
    m_nMode = static_cast<int>(bRegular ? st.st_mode & 0777 : 0666 & ~nMask);
#endif
    if (bFolder) {
        errno = EISDIR;
        return false;
    }
    if (bExists && !bRegular) {
        return true;  // a device or a FIFO has no folder entry to replace
    }
    // Finds where the last path component starts: for "dir/a.yvl" nName stops at 4 and the stem is
    // "dir/.a.yvl". Staying in the target's folder lets the rename work within one file system.
    size_t nName = m_strTarget.size();
    while (nName > 0 && !IsSeparator(m_strTarget[nName - 1])) {
        --nName;
    }
    const std::string strStem = m_strTarget.substr(0, nName) + "." + m_strTarget.substr(nName);
    std::random_device device;
    std::mt19937 random(device());
    for (int i = 0; i < TEMPORARY_NAME_ATTEMPTS; ++i) {
        const std::string strTemporary = strStem + PARTIAL_TAG + RandomSuffix(&random);
        const int fd = CreateNew(strTemporary.c_str());
        if (fd >= 0) {
#ifdef _WIN32
            _close(fd);
#else
            close(fd);
#endif
            m_strWrite = strTemporary;
            m_bTemporary = true;
            return true;
        }
        // Only a name collision is worth another random suffix; other errors would recur.
        if (errno != EEXIST) {
            break;
        }
    }
    m_strWrite.clear();
    return false;
}

bool PartialOutput::Commit() {
    if (!m_bTemporary) {
        return true;
    }
#ifdef _WIN32
    const bool bOk =
        MoveFileExA(m_strWrite.c_str(), m_strTarget.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!bOk) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    }
#else
    // The file was created with mode 0600, so its final bits are set before it appears under the
    // target name.
    chmod(m_strWrite.c_str(), static_cast<mode_t>(m_nMode));
    const bool bOk = rename(m_strWrite.c_str(), m_strTarget.c_str()) == 0;
#endif
    if (!bOk) {
        // Removing the file may overwrite errno, so the rename's error is kept across it.
        const int nErrno = errno;
        Abandon();
        errno = nErrno;
        return false;
    }
    m_bTemporary = false;
    return true;
}

void PartialOutput::Abandon() {
    if (m_bTemporary) {
        std::remove(m_strWrite.c_str());
        m_bTemporary = false;
    }
}
