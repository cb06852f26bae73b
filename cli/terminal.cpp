// The terminal queries of yvlconv.
#include "cli/terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int DEFAULT_COLUMNS = 80;

}  // namespace

bool IsTerminal(int fd) {
#ifdef _WIN32
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

int TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The query fails when stderr is redirected to a file, and the default applies. The window's
    // edges are both inclusive, hence the + 1: columns 0 to 119 make 120.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int nColumns = info.srWindow.Right - info.srWindow.Left + 1;
        if (nColumns > 0) {
            return nColumns;
        }
    }
#else
    struct winsize size = {};
    // A terminal may report a width of 0 when its size was never set; that counts as unknown.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return DEFAULT_COLUMNS;
}
