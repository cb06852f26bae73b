// The one JSON escaper of yvlconv, for --json and --info --json alike, and the rule that keeps a
// name recoverable when it is not UTF-8.
#pragma once

#include <string>

// The JSON string literal of arbitrary bytes, quotes included: well-formed UTF-8 passes through;
// '"', '\\' and the control characters are escaped; each byte of invalid UTF-8 becomes U+FFFD.
std::string JsonString(const std::string& s);
// "KEY":"NAME" as JsonString gives it, followed by "KEY_hex":"..." with the name's exact bytes
// in lowercase hexadecimal when the name is not valid UTF-8: U+FFFD loses which bytes they were.
std::string JsonNameFields(const char* pszKey, const std::string& strName);
