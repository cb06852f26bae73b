// The string class's operations.
#include "ui/afx/cstring.h"

#include <cstring>

// Edits byte strings over one std::string, treating null arguments as empty text and negative
// counts as zero. Replace builds its result apart and swaps it in last, so its arguments may point
// into the string itself.
int CString::Replace(const char* pszOld, const char* pszNew) {
    const size_t nOld = pszOld != nullptr ? std::strlen(pszOld) : 0;
    if (nOld == 0) {
        return 0;
    }
    const std::string strNew = pszNew != nullptr ? pszNew : "";
    std::string strOut;
    int nCount = 0;
    size_t nFrom = 0;
    for (size_t nAt = m_str.find(pszOld, 0, nOld); nAt != std::string::npos;
         nAt = m_str.find(pszOld, nFrom, nOld)) {
        strOut.append(m_str, nFrom, nAt - nFrom);
        strOut += strNew;
        // The search resumes after the match, never inside it or the new text: replacing aa with b
        // in aaa gives ba and a count of 1.
        nFrom = nAt + nOld;
        ++nCount;
    }
    strOut.append(m_str, nFrom, std::string::npos);
    m_str.swap(strOut);
    return nCount;
}

CString& CString::MakeLower() {
    for (char& ch : m_str) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return *this;
}

CString CString::Right(int nCount) const {
    if (nCount < 0) {
        nCount = 0;
    }
    const size_t n = static_cast<size_t>(nCount);
    return CString(n >= m_str.size() ? m_str.c_str() : m_str.c_str() + (m_str.size() - n));
}

CString CString::Left(int nCount) const {
    if (nCount < 0) {
        nCount = 0;
    }
    CString str;
    // substr stops at the end of the string, so a large count needs no test.
    str.m_str = m_str.substr(0, static_cast<size_t>(nCount));
    return str;
}

CString& CString::operator+=(const char* psz) {
    if (psz != nullptr) {
        m_str += psz;
    }
    return *this;
}
