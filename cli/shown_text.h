// What a person reads on the terminal: names that cannot recolour a line or forge another, texts
// with no raw control characters, and counts with their nouns in the right number.
#pragma once

#include <cstdint>
#include <string>

// A name as it is shown in a message, a summary or --info's text: unchanged when it holds
// nothing a terminal would act on; otherwise quoted for a POSIX shell, each run of such bytes as
// $'...' between single-quoted runs of the rest ('a'$'\n''b'), so that it can be pasted back.
// Such bytes are the C0 controls, DEL and the C1 controls, and (where the terminal reads UTF-8)
// every byte that is not part of well-formed UTF-8.
std::string TerminalName(const std::string& strName);
// A text that may carry a name inside it: the same bytes as backslash escapes (\n, \033), the
// rest as it is.
std::string TerminalText(const std::string& strText);

// "1 packet", "2 packets", "0 packets".
std::string CountText(int64_t llCount, const char* pszOne, const char* pszMany);
