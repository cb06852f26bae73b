// Opening a recording: a regular file by its path, or standard input.
#include "cli/input_file.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/console_messages.h"
#include "cli/file_status.h"
#include "cli/output_file.h"
#include "cli/system_reason.h"
#include "engine/messages.h"

// The path's status is taken first and the open descriptor's second, and the size reported for a
// file comes from the second; *pfd and *pllSize are written only on success, so a failure leaves
// both as they were.
bool OpenInputFile(FileIo* pIo, const std::string& strInput, int* pfd, int64_t* pllSize,
                   std::string* pstrMessage) {
    if (strInput == STDIO_PATH) {
#ifdef _WIN32
        // In text mode the runtime would turn CR LF into LF and take a 0x1A byte for the end of
        // the input.
        _setmode(STDIN_FD, _O_BINARY);
#endif
        *pfd = STDIN_FD;
        *pllSize = -1;
        return true;
    }
    FileStatus st;
    if (StatPath(strInput.c_str(), &st) != 0) {
        *pstrMessage = WithReason(MSG_INVALID_FILE, ErrnoReason(errno));
        return false;
    }
    if (!IsRegular(st)) {
        *pstrMessage = WithReason(
            MSG_INVALID_FILE, IsFolder(st) ? ErrnoReason(EISDIR) : std::string(REASON_NOT_REGULAR));
        return false;
    }
    const int fd = pIo->OpenRead(strInput.c_str());
    if (fd < 0) {
        *pstrMessage = WithReason(MSG_INVALID_FILE, ErrnoReason(errno));
        return false;
    }
    // What was opened may have been swapped for something else since the look.
    if (StatFd(fd, &st) != 0 || !IsRegular(st)) {
        // The caller is not given fd on this path, so it would leak if it were not closed here.
        pIo->Close(fd);
        *pstrMessage = WithReason(MSG_INVALID_FILE, REASON_NOT_REGULAR);
        return false;
    }
    *pfd = fd;
    *pllSize = static_cast<int64_t>(st.st_size);
    return true;
}
