// The stat calls of both platforms.
#include "cli/file_status.h"

#ifdef _WIN32

// Thin wrappers over the stat family pass the result and errno through untouched, and the two
// predicates read only st_mode, so their answer means something only after a call that returned 0.
int StatPath(const char* pszPath, FileStatus* pSt) {
    return _stat64(pszPath, pSt);
}

int StatLink(const char* pszPath, FileStatus* pSt) {
    return _stat64(pszPath, pSt);
}

int StatFd(int fd, FileStatus* pSt) {
    return _fstat64(fd, pSt);
}

bool IsRegular(const FileStatus& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool IsFolder(const FileStatus& st) {
    return (st.st_mode & _S_IFMT) == _S_IFDIR;
}

#else

int StatPath(const char* pszPath, FileStatus* pSt) {
    return stat(pszPath, pSt);
}

int StatLink(const char* pszPath, FileStatus* pSt) {
    return lstat(pszPath, pSt);
}

int StatFd(int fd, FileStatus* pSt) {
    return fstat(fd, pSt);
}

// A link to a regular file passes after StatPath but not after StatLink.
bool IsRegular(const FileStatus& st) {
    return S_ISREG(st.st_mode);
}

bool IsFolder(const FileStatus& st) {
    return S_ISDIR(st.st_mode);
}

#endif
