// The open and save dialogs.
#include "ui/afx/file_dialog.h"

#include <cstdio>
#include <cstring>

#include "ui/afx/app.h"

// Wraps the system's file dialogs around one OPENFILENAMEA whose pointers lead into the object's
// own strings and path buffer. The constructor fills these in, DoModal shows the dialog, and the
// getters read what it left in the same structure and buffer.
std::string CFileDialog::MakeFilterList(const char* pszFilter) {
    std::string strList = pszFilter != nullptr ? pszFilter : "";
    if (strList.empty()) {
        return strList;
    }
    // Text|*.txt| becomes two items, each ended by a NUL; the NUL added afterwards closes the
    // list.
    for (char& ch : strList) {
        if (ch == '|') {
            ch = '\0';
        }
    }
    strList += '\0';  // the list ends with an empty item
    return strList;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* pszDefExt, const char* pszFileName,
                         DWORD dwFlags, const char* pszFilter, CWnd* pParentWnd)
    : m_ofn(),
      m_bOpenFileDialog(bOpenFileDialog),
      m_pParentWnd(pParentWnd),
      m_strFilter(MakeFilterList(pszFilter)),
      m_strDefExt(pszDefExt != nullptr ? pszDefExt : ""),
      m_szFileName() {
    if (pszFileName != nullptr) {
        std::snprintf(m_szFileName, sizeof m_szFileName, "%s", pszFileName);
    }
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hInstance = AfxGetInstanceHandle();
    // The members must stay unchanged while m_ofn points to them.
    m_ofn.lpstrFilter = m_strFilter.empty() ? nullptr : m_strFilter.c_str();
    m_ofn.nFilterIndex = 1;
    // One buffer serves both ways: the suggested name goes in and the chosen path comes out.
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = sizeof m_szFileName;
    m_ofn.lpstrDefExt = m_strDefExt.empty() ? nullptr : m_strDefExt.c_str();
    m_ofn.Flags = dwFlags;
}

INT_PTR CFileDialog::DoModal() {
    // The owner is looked up at each showing, since the main window may not exist at construction.
    m_ofn.hwndOwner = m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : AfxGetOwnerWindow();
    const BOOL bOk = m_bOpenFileDialog ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
    return bOk ? IDOK : IDCANCEL;
}

CString CFileDialog::GetPathName() const {
    return CString(m_szFileName);
}

CString CFileDialog::GetFileName() const {
    // The dialog says where the name begins; a search for the last backslash could stop on the
    // second byte of a double-byte character.
    const size_t nOffset = m_ofn.nFileOffset;
    return CString(nOffset < std::strlen(m_szFileName) ? m_szFileName + nOffset : "");
}
