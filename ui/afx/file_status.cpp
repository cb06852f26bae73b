// The file status query.
#include "ui/afx/file_status.h"

// Queries size and attributes by path, without opening the file.
BOOL CFile::GetStatus(const char* pszFileName, CFileStatus& rStatus) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (pszFileName == nullptr ||
        !::GetFileAttributesExA(pszFileName, GetFileExInfoStandard, &data)) {
        return FALSE;
    }
    // Widened before the shift: high 1 and low 5 give 4294967301 bytes.
    rStatus.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    rStatus.m_attribute = data.dwFileAttributes;
    return TRUE;
}
