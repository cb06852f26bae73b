// The system's words for why a call failed, for the parentheses behind a message.
#pragma once

#include <string>

// strerror's text for an errno value; for ENAMETOOLONG it also names the limits.
std::string ErrnoReason(int nErrno);
#ifdef _WIN32
// FormatMessage's text for a GetLastError value, without its line end.
std::string Win32Reason(unsigned long dwError);
#endif
// "TEXT (REASON)", or TEXT alone when there is no reason.
std::string WithReason(const char* pszText, const std::string& strReason);
