// The status of a file by its path, with the full 64-bit size.
#pragma once

#include <windows.h>

struct CFileStatus {
    ULONGLONG m_size = 0;   // bytes
    DWORD m_attribute = 0;  // FILE_ATTRIBUTE_* bits
};

class CFile {
public:
    // Nonzero when the status could be read; rStatus is left alone otherwise.
    static BOOL GetStatus(const char* pszFileName, CFileStatus& rStatus);
};
