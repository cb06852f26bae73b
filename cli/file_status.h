// What yvlconv asks the system about a path or an open descriptor: the same calls on POSIX and
// on Windows, where there are no links and the 64-bit sizes need their own calls.
#pragma once

#include <sys/stat.h>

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
