// Runs the built yvlconv as a child, the way a user's shell would: in a folder, with its stdin
// from a file or a pipe, stdout into a file or a terminal, stderr read as it comes (from a pipe
// or a pseudo-terminal of a given width), and a hook that may signal it on the way.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace yvlconv_test {

namespace fs = std::filesystem;

struct RunOptions {
    rlim_t nFileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE of the child, SIGXFSZ ignored
    bool bStderrOnTerminal = false;         // stderr on a pseudo-terminal
    unsigned short nTerminalColumns = 0;    // its width, when not 0
    bool bStdoutOnTerminal = false;         // stdout on a pseudo-terminal too (then not kept)
    std::string strStdinFile;               // stdin from this file, through a pipe
    // Called with the stderr read so far until it returns true (it has acted: sent a signal).
    bool (*pfnOnStderr)(pid_t pid, const std::string& strErr, void* pArg) = nullptr;
    void* pArg = nullptr;
};

struct ProgramResult {
    int nExit = -1;  // the exit status, or 128 + the signal that ended the program
    std::string strOut;
    std::string strErr;
};

inline std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A child that copies the file into the pipe's write end, then ends; its pid.
inline pid_t StartFeeder(const std::string& strFile, int fdWrite, int fdOtherEnd) {
    const pid_t pid = fork();
    if (pid == 0) {
        close(fdOtherEnd);
        signal(SIGPIPE, SIG_DFL);
        const int fd = open(strFile.c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) {
            for (ssize_t nDone = 0; nDone < n;) {
                const ssize_t m = write(fdWrite, buf + nDone, static_cast<size_t>(n - nDone));
                if (m <= 0) {
                    _exit(1);
                }
                nDone += m;
            }
        }
        _exit(0);
    }
    return pid;
}

// Runs yvlconv in dir with the arguments.
inline ProgramResult RunYvlconv(const fs::path& dir, const std::vector<std::string>& args,
                                const RunOptions& options = {}) {
    const fs::path outPath = dir / ".stdout";
    int fdErrRead = -1;
    int fdErrWrite = -1;
    if (options.bStderrOnTerminal) {
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = options.nTerminalColumns != 0 ? options.nTerminalColumns : 80;
        EXPECT_EQ(openpty(&fdErrRead, &fdErrWrite, nullptr, nullptr, &size), 0);
    } else {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        fdErrRead = fds[0];
        fdErrWrite = fds[1];
    }
    int fdOutTerminal = -1;
    int fdOutTerminalChild = -1;
    if (options.bStdoutOnTerminal) {
        EXPECT_EQ(openpty(&fdOutTerminal, &fdOutTerminalChild, nullptr, nullptr, nullptr), 0);
    }
    int fdsIn[2] = {-1, -1};
    pid_t pidFeeder = -1;
    if (!options.strStdinFile.empty()) {
        EXPECT_EQ(pipe(fdsIn), 0);
        pidFeeder = StartFeeder(options.strStdinFile, fdsIn[1], fdsIn[0]);
        close(fdsIn[1]);
    }

    std::vector<std::string> argvText = {YVLCONV_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argvText) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(120);
        }
        const int fdOut = fdOutTerminalChild >= 0
                              ? fdOutTerminalChild
                              : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fdOut, STDOUT_FILENO);
        dup2(fdErrWrite, STDERR_FILENO);
        if (fdsIn[0] >= 0) {
            dup2(fdsIn[0], STDIN_FILENO);
        }
        if (options.nFileSizeLimit != RLIM_INFINITY) {
            const struct rlimit limit = {options.nFileSizeLimit, options.nFileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        }
        // Nothing else of the test's stays open in the child.
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fdErrWrite);
    if (fdsIn[0] >= 0) {
        close(fdsIn[0]);
    }
    if (fdOutTerminalChild >= 0) {
        close(fdOutTerminalChild);
    }

    ProgramResult result;
    bool bActed = options.pfnOnStderr == nullptr;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fdErrRead, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // end of the pipe; EIO on a terminal whose other side is gone
        }
        result.strErr.append(buf, static_cast<size_t>(n));
        if (!bActed) {
            bActed = options.pfnOnStderr(pid, result.strErr, options.pArg);
        }
    }
    close(fdErrRead);

    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    result.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    if (pidFeeder > 0) {
        kill(pidFeeder, SIGKILL);
        while (waitpid(pidFeeder, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (fdOutTerminal >= 0) {
        close(fdOutTerminal);
    } else {
        result.strOut = ReadWhole(outPath);
        fs::remove(outPath);
    }
    return result;
}

}  // namespace yvlconv_test
