// Names and texts made safe for the terminal, and counts with their nouns.
#include "cli/shown_text.h"

#include <cstdio>

#include "cli/utf8.h"

namespace {

#ifdef _WIN32
// Names arrive in the ANSI code page, whose upper half is printable text, and the console acts
// on no 8-bit control.
constexpr bool UTF8_TERMINAL = false;
#else
constexpr bool UTF8_TERMINAL = true;
#endif

// The length of the character at s[i], and in *pbUnsafe whether a terminal would act on it or
// could not show it as text.
size_t CharacterAt(const std::string& s, size_t i, bool* pbUnsafe) {
    const auto by = static_cast<unsigned char>(s[i]);
    *pbUnsafe = by < 0x20 || by == 0x7F;
    if (by < 0x80 || !UTF8_TERMINAL) {
        return 1;
    }
    const size_t nLength = Utf8SequenceLength(s, i);
    if (nLength == 0) {
        *pbUnsafe = true;
        return 1;
    }
    // U+0080-U+009F, the C1 controls: CSI among them starts an escape sequence.
    *pbUnsafe = by == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    return nLength;
}

// A byte as the escape that both $'...' and a message text use.
std::string Escape(unsigned char by) {
    switch (by) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            break;
    }
    char sz[8];
    std::snprintf(sz, sizeof sz, "\\%03o", by);
    return sz;
}

}  // namespace

std::string TerminalName(const std::string& strName) {
    bool bAnyUnsafe = false;
    for (size_t i = 0; i < strName.size() && !bAnyUnsafe;) {
        i += CharacterAt(strName, i, &bAnyUnsafe);
    }
    if (!bAnyUnsafe) {
        return strName;
    }
    std::string strOut;
    bool bInEscapes = false;  // inside $'...'
    bool bInQuotes = false;   // inside '...'
    for (size_t i = 0; i < strName.size();) {
        bool bUnsafe = false;
        const size_t nLength = CharacterAt(strName, i, &bUnsafe);
        if (bUnsafe != bInEscapes || !(bInQuotes || bInEscapes)) {
            if (bInQuotes || bInEscapes) {
                strOut += '\'';
            }
            strOut += bUnsafe ? "$'" : "'";
            bInEscapes = bUnsafe;
            bInQuotes = !bUnsafe;
        }
        for (size_t k = i; k < i + nLength; ++k) {
            if (bUnsafe) {
                strOut += Escape(static_cast<unsigned char>(strName[k]));
            } else if (strName[k] == '\'') {
                strOut += "'\\''";  // out of the quotes, an escaped quote, back in
            } else {
                strOut += strName[k];
            }
        }
        i += nLength;
    }
    return strOut + '\'';
}

std::string TerminalText(const std::string& strText) {
    std::string strOut;
    for (size_t i = 0; i < strText.size();) {
        bool bUnsafe = false;
        const size_t nLength = CharacterAt(strText, i, &bUnsafe);
        for (size_t k = i; k < i + nLength; ++k) {
            strOut +=
                bUnsafe ? Escape(static_cast<unsigned char>(strText[k])) : strText.substr(k, 1);
        }
        i += nLength;
    }
    return strOut;
}

std::string CountText(int64_t llCount, const char* pszOne, const char* pszMany) {
    return std::to_string(llCount) + " " + (llCount == 1 ? pszOne : pszMany);
}
