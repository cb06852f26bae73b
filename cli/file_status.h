// What yvlconv asks the system about a path or an open descriptor: the same calls on POSIX and
// on Windows, where there are no links and the 64-bit sizes need their own calls.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#ifdef _WIN32
using FileStatus = struct _stat64;
#else
using FileStatus = struct stat;
#endif

// 0, or -1 with errno set, as the system calls return.
int StatPath(const char* pszPath, FileStatus* pSt);
// A symbolic link itself, not what it leads to (on Windows the same as StatPath).
int StatLink(const char* pszPath, FileStatus* pSt);
int StatFd(int fd, FileStatus* pSt);

bool IsRegular(const FileStatus& st);
bool IsFolder(const FileStatus& st);

// Which file a path names, links followed: device and inode on POSIX, volume serial number and
// file index on Windows.
struct FileId {
    uint64_t ullVolume;
    uint64_t ullFile;
    bool operator==(const FileId& other) const {
        return ullVolume == other.ullVolume && ullFile == other.ullFile;
    }
};

// False when the path names nothing that can be looked at.
bool QueryFileId(const char* pszPath, FileId* pId);
// The file an open descriptor holds.
bool QueryFileIdOfFd(int fd, FileId* pId);
