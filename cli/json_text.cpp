// JSON strings and the fields of a file name.
#include "cli/json_text.h"

#include <cstdio>

#include "cli/utf8.h"

// Turns byte strings into JSON text in one left-to-right pass, where each branch appends its
// output and advances the index by what it consumed. JsonNameFields builds on JsonString and adds
// the hex field only when IsUtf8 rejects the name.
std::string JsonString(const std::string& s) {
    std::string strOut = "\"";
    for (size_t i = 0; i < s.size();) {
        // Unsigned, since bytes from 0x80 up could be negative as char and pass the
        // control-character test.
        const auto by = static_cast<unsigned char>(s[i]);
        if (by == '"' || by == '\\') {
            strOut += '\\';
            strOut += static_cast<char>(by);
            ++i;
            continue;
        }
        if (by < 0x20 || by == 0x7F) {
            static const char SHORT_FORMS[] = "btn\0fr";  // \b \t \n, then \f \r
            if (by >= 0x08 && by <= 0x0D && SHORT_FORMS[by - 0x08] != 0) {
                strOut += '\\';
                strOut += SHORT_FORMS[by - 0x08];
            } else {
                char sz[8];
                std::snprintf(sz, sizeof sz, "\\u%04x", by);
                strOut += sz;
            }
            ++i;
            continue;
        }
        const size_t nLength = Utf8SequenceLength(s, i);
        if (nLength == 0) {
            strOut += "\\ufffd";
            // Skips one byte only, so decoding resumes at the next.
            ++i;
            continue;
        }
        strOut.append(s, i, nLength);
        i += nLength;
    }
    return strOut + "\"";
}

// pszKey is copied unescaped, so it must need no escaping.
std::string JsonNameFields(const char* pszKey, const std::string& strName) {
    std::string strOut = "\"" + std::string(pszKey) + "\":" + JsonString(strName);
    if (!IsUtf8(strName)) {
        static const char HEX[] = "0123456789abcdef";
        strOut += ",\"" + std::string(pszKey) + "_hex\":\"";
        for (const char ch : strName) {
            const auto by = static_cast<unsigned char>(ch);
            // High nibble first: 0xE9 gives "e9".
            strOut += HEX[by >> 4];
            strOut += HEX[by & 0x0F];
        }
        strOut += '"';
    }
    return strOut;
}
