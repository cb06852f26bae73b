// The system's open and save dialogs, over one OPENFILENAMEA and a path buffer of its own.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <string>

#include "ui/afx/cstring.h"
#include "ui/afx/window.h"

constexpr int FILE_DIALOG_PATH_SIZE = MAX_PATH;  // 259 characters and the terminator

class CFileDialog {
public:
    // pszFilter: description and pattern pairs, every item ended by '|'.
    explicit CFileDialog(BOOL bOpenFileDialog, const char* pszDefExt = nullptr,
                         const char* pszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         const char* pszFilter = nullptr, CWnd* pParentWnd = nullptr);
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK when the user accepted a name; IDCANCEL when the dialog was cancelled or failed
    // (a path too long for the buffer among them).
    INT_PTR DoModal();
    CString GetPathName() const;  // the full path
    CString GetFileName() const;  // its last component: name and extension
    // The file type the user left chosen, counted from 1 in the order of the filter's pairs.
    DWORD GetFilterIndex() const { return m_ofn.nFilterIndex; }

    // The '|'-separated filter in the NUL-separated form the system reads, doubly terminated.
    static std::string MakeFilterList(const char* pszFilter);

    OPENFILENAMEA m_ofn;

private:
    BOOL m_bOpenFileDialog;
    CWnd* m_pParentWnd;
    std::string m_strFilter;
    std::string m_strDefExt;
    char m_szFileName[FILE_DIALOG_PATH_SIZE];
};
