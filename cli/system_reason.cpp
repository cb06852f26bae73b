// Reasons from errno and, on Windows, from GetLastError.
#include "cli/system_reason.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// MAX_PATH counts the terminating null, so 259 characters remain.
constexpr int PATH_LIMIT = MAX_PATH - 1;
constexpr int NAME_LIMIT = 255;
#else
// PATH_MAX counts the terminating null and NAME_MAX does not, so only the path limit loses one.
constexpr int PATH_LIMIT = PATH_MAX - 1;
constexpr int NAME_LIMIT = NAME_MAX;
#endif

}  // namespace

std::string ErrnoReason(int nErrno) {
    std::string strReason = std::strerror(nErrno);
    if (nErrno == ENAMETOOLONG) {
        char sz[96];
        std::snprintf(sz, sizeof sz, ": at most %d bytes a path and %d a name", PATH_LIMIT,
                      NAME_LIMIT);
        strReason += sz;
    }
    return strReason;
}

#ifdef _WIN32
std::string Win32Reason(unsigned long dwError) {
    char sz[512] = {};
    // No arguments are passed for the inserts, so placeholders in the system's text must be left
    // as they stand. A failed lookup returns 0, which makes strReason empty.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, dwError, 0, sz, sizeof sz, nullptr);
    std::string strReason(sz, n);
    // System messages usually end in a full stop and a line break, which would look wrong inside
    // WithReason's parentheses.
    while (!strReason.empty() && (strReason.back() == '\n' || strReason.back() == '\r' ||
                                  strReason.back() == ' ' || strReason.back() == '.')) {
        strReason.pop_back();
    }
    // An unknown code still yields something to search for, such as "error 12345".
    if (strReason.empty()) {
        std::snprintf(sz, sizeof sz, "error %lu", dwError);
        strReason = sz;
    }
    return strReason;
}
#endif

std::string WithReason(const char* pszText, const std::string& strReason) {
    // Keeps an empty "()" from following the message.
    if (strReason.empty()) {
        return pszText;
    }
    return std::string(pszText) + " (" + strReason + ")";
}
