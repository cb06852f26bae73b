// The string class, with the few members the program uses. Single-byte text in the system's ANSI
// code page, counted in bytes; portable, so the file-name rules build and run anywhere.
#pragma once

#include <string>

class CString {
public:
    CString() = default;
    CString(const char* psz) : m_str(psz != nullptr ? psz : "") {}  // NOLINT: as the framework's

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    operator const char*() const { return m_str.c_str(); }  // NOLINT: as the framework's

    // Every occurrence of pszOld, left to right without overlaps, case-sensitive; returns how
    // many were replaced. An empty pszOld replaces nothing.
    int Replace(const char* pszOld, const char* pszNew);
    // Lower-cases the ASCII letters, byte by byte. In a double-byte code page a second byte that
    // looks like a capital changes too, so the result serves comparisons with ASCII text, as
    // the extension test makes, rather than display.
    CString& MakeLower();
    // The last nCount characters, or the whole string when it is shorter.
    CString Right(int nCount) const;
    // The first nCount characters, or the whole string when it is shorter.
    CString Left(int nCount) const;

    CString& operator+=(const char* psz);
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }

private:
    std::string m_str;
};
