// Where a string's bytes are well-formed UTF-8: for the JSON escaper and for names on the
// terminal, which must agree on what passes as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or 0 when the bytes there
// are none: a stray continuation byte, a sequence cut short, an overlong form, a surrogate or
// something past U+10FFFF.
inline size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const auto by = static_cast<uint8_t>(s[i]);
    if (by < 0x80) {
        return 1;
    }
    const size_t nMore = by >= 0xC2 && by <= 0xDF   ? 1
                         : by >= 0xE0 && by <= 0xEF ? 2
                         : by >= 0xF0 && by <= 0xF4 ? 3
                                                    : 0;
    if (nMore == 0 || i + nMore >= s.size()) {
        return 0;
    }
    for (size_t k = 1; k <= nMore; ++k) {
        if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    const auto by1 = static_cast<uint8_t>(s[i + 1]);
    if ((by == 0xE0 && by1 < 0xA0) || (by == 0xED && by1 >= 0xA0) || (by == 0xF0 && by1 < 0x90) ||
        (by == 0xF4 && by1 >= 0x90)) {
        return 0;
    }
    return nMore + 1;
}

inline bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8SequenceLength(s, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}
