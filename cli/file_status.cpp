// The stat calls of both platforms.
#include "cli/file_status.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#endif

namespace {

#ifdef _WIN32
// The file index is unique only within its volume, so both are needed to tell whether two handles
// are the same file. *pId is left alone on failure.
bool FileIdOfHandle(HANDLE h, FileId* pId) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return false;
    }
    pId->ullVolume = info.dwVolumeSerialNumber;
    // The high half is widened first; shifting a 32-bit value by 32 is undefined.
    pId->ullFile = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}
#else
// Inode numbers repeat across devices, hence the device beside them.
void FileIdOfStatus(const FileStatus& st, FileId* pId) {
    pId->ullVolume = static_cast<uint64_t>(st.st_dev);
    pId->ullFile = static_cast<uint64_t>(st.st_ino);
}
#endif

}  // namespace

#ifdef _WIN32

bool QueryFileId(const char* pszPath, FileId* pId) {
    // Opened for its identity only: no access asked, nothing shared refused, folders allowed.
    HANDLE h = CreateFileA(pszPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool bOk = FileIdOfHandle(h, pId);
    CloseHandle(h);
    return bOk;
}

// The handle still belongs to fd, so it is not closed here.
bool QueryFileIdOfFd(int fd, FileId* pId) {
    const intptr_t h = _get_osfhandle(fd);
    return h != -1 && FileIdOfHandle(reinterpret_cast<HANDLE>(h), pId);
}

int StatPath(const char* pszPath, FileStatus* pSt) {
    return _stat64(pszPath, pSt);
}

// The same call as StatPath, so both give the same answer on this platform.
int StatLink(const char* pszPath, FileStatus* pSt) {
    return _stat64(pszPath, pSt);
}

int StatFd(int fd, FileStatus* pSt) {
    return _fstat64(fd, pSt);
}

// The type is a value within the _S_IFMT bits, not a flag, so it is masked and compared.
bool IsRegular(const FileStatus& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool IsFolder(const FileStatus& st) {
    return (st.st_mode & _S_IFMT) == _S_IFDIR;
}

#else

// stat follows symbolic links, so a link and its target get the same id.
bool QueryFileId(const char* pszPath, FileId* pId) {
    FileStatus st;
    if (stat(pszPath, &st) != 0) {
        return false;
    }
    FileIdOfStatus(st, pId);
    return true;
}

bool QueryFileIdOfFd(int fd, FileId* pId) {
    FileStatus st;
    if (fstat(fd, &st) != 0) {
        return false;
    }
    FileIdOfStatus(st, pId);
    return true;
}

int StatPath(const char* pszPath, FileStatus* pSt) {
    return stat(pszPath, pSt);
}

// Describes a symbolic link itself; neither IsRegular nor IsFolder holds for one.
int StatLink(const char* pszPath, FileStatus* pSt) {
    return lstat(pszPath, pSt);
}

int StatFd(int fd, FileStatus* pSt) {
    return fstat(fd, pSt);
}

bool IsRegular(const FileStatus& st) {
    return S_ISREG(st.st_mode);
}

bool IsFolder(const FileStatus& st) {
    return S_ISDIR(st.st_mode);
}

#endif
