// Runs a program as a child and waits for it: its standard output and error as text, its exit
// status, and a time limit after which it is killed and counts as hung. stdin is empty. On POSIX
// the child can also get resource limits, one more environment variable, a file's bytes on stdin
// through a pipe, stdout or stderr on a pseudo-terminal (stderr's of a given width), stdout into
// a file or to a reader that goes away early, and a caller that watches its stderr as it comes or
// the program as it runs (to send it a signal, say).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "tests/support/temp_dir.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;
#endif

struct ProgramResult {
    bool bHung = false;  // killed at the time limit
    int nExit = -1;      // the exit status when the program exited
    int nSignal = 0;     // the signal that ended it, if one did (POSIX)
    std::string strOut;
    std::string strErr;
};

struct RunOptions {
    std::string strDirectory;  // the child's working folder; empty: the test's own
    int nSeconds = 300;
#ifndef _WIN32
    rlim_t nOpenFiles = 0;                // RLIMIT_NOFILE when not 0
    rlim_t nFileSize = RLIM_INFINITY;     // RLIMIT_FSIZE; a write past it fails (SIGXFSZ ignored)
    std::string strExtraEnv;              // NAME=VALUE, set in the child's environment
    bool bStderrOnTerminal = false;       // stderr on a pseudo-terminal instead of a pipe
    unsigned short nTerminalColumns = 0;  // that terminal's width when not 0 (24 rows)
    bool bStdoutOnTerminal = false;       // stdout on a pseudo-terminal of its own, read as text
    std::string strStdinFile;             // stdin: this file's bytes through a pipe
    std::string strStdoutFile;            // stdout into this file (as a shell's >FILE)
    // When not negative: stdout's reader takes this many bytes and goes away, as `head -c` would.
    int64_t llStdoutBytes = -1;
    // Called with the stderr read so far, until it returns true (it has acted).
    std::function<bool(pid_t pid, const std::string& strErr)> fnOnStderr;
    // Called about every 50 ms while the program runs, until it returns true (it has acted).
    std::function<bool(pid_t pid)> fnWhileRunning;
#endif
};

#ifdef _WIN32

namespace run_program_detail {

// One argument as the C runtime's command-line parser reads it back.
inline std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string out = "\"";
    size_t nBackslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++nBackslashes;
            continue;
        }
        // Backslashes double only before a quote.
        out.append(c == '"' ? 2 * nBackslashes + 1 : nBackslashes, '\\');
        nBackslashes = 0;
        out += c;
    }
    out.append(2 * nBackslashes, '\\');
    return out + "\"";
}

inline HANDLE CreateInheritable(const std::string& path) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace run_program_detail

// args[0] is the program's path, in Windows' spelling.
inline ProgramResult RunProgram(const std::vector<std::string>& args,
                                const RunOptions& options = {}) {
    using namespace run_program_detail;
    ProgramResult result;
    const TempDir capture("yvl-run");
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    HANDLE hIn = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    SetHandleInformation(hIn, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE hOut = CreateInheritable(outPath);
    HANDLE hErr = CreateInheritable(errPath);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hIn;
    si.hStdOutput = hOut;
    si.hStdError = hErr;
    PROCESS_INFORMATION pi = {};
    std::string commandLine;
    for (const std::string& arg : args) {
        commandLine += (commandLine.empty() ? "" : " ") + QuoteArgument(arg);
    }
    std::vector<char> command(commandLine.begin(), commandLine.end());
    command.push_back('\0');
    const BOOL bStarted = CreateProcessA(
        args.empty() ? nullptr : args[0].c_str(), command.data(), nullptr, nullptr, TRUE, 0,
        nullptr, options.strDirectory.empty() ? nullptr : options.strDirectory.c_str(), &si, &pi);
    CloseHandle(hIn);
    CloseHandle(hOut);
    CloseHandle(hErr);
    if (!bStarted) {
        result.strErr = "CreateProcess of " + commandLine + " failed with error " +
                        std::to_string(GetLastError());
        return result;
    }
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(options.nSeconds) * 1000) !=
        WAIT_OBJECT_0) {
        result.bHung = true;
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    } else {
        DWORD dwExit = 0;
        GetExitCodeProcess(pi.hProcess, &dwExit);
        result.nExit = static_cast<int>(dwExit);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    result.strOut = ReadFileText(outPath);
    result.strErr = ReadFileText(errPath);
    return result;
}

#else

namespace run_program_detail {

inline bool SetCloseOnExec(int fd) {
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// The environment with NAME=VALUE set in it.
inline std::vector<std::string> EnvironmentWith(const std::string& setting) {
    std::vector<std::string> env;
    const std::string prefix = setting.substr(0, setting.find('=') + 1);
    for (char** ppsz = environ; *ppsz != nullptr; ++ppsz) {
        if (std::strncmp(*ppsz, prefix.c_str(), prefix.size()) != 0) {
            env.emplace_back(*ppsz);
        }
    }
    env.push_back(setting);
    return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

inline void CloseAll(std::initializer_list<int*> fds) {
    for (int* pfd : fds) {
        if (*pfd >= 0) {
            close(*pfd);
            *pfd = -1;
        }
    }
}

// A pseudo-terminal, both ends closed on exec; nColumns wide (and 24 rows) when not 0.
inline bool OpenTerminal(int afd[2], unsigned short nColumns) {
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = nColumns;
    return openpty(&afd[0], &afd[1], nullptr, nullptr, nColumns != 0 ? &size : nullptr) == 0 &&
           SetCloseOnExec(afd[0]) && SetCloseOnExec(afd[1]);
}

// A child that copies the file into fdWrite and ends, or dies of SIGPIPE when the reader goes
// first; its pid, or -1.
inline pid_t StartFeeder(const char* pszFile, int fdWrite) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (dup2(fdWrite, STDOUT_FILENO) < 0) {
            _exit(1);
        }
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);  // the program's pipe ends above all, so that their ends are seen
        }
        const int fd = open(pszFile, O_RDONLY);
        char buf[65536];
        ssize_t n = 0;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t nDone = 0; nDone < n;) {
                const ssize_t m = write(STDOUT_FILENO, buf + nDone, static_cast<size_t>(n - nDone));
                if (m <= 0) {
                    _exit(1);
                }
                nDone += m;
            }
        }
        _exit(fd >= 0 && n == 0 ? 0 : 1);
    }
    return pid;
}

}  // namespace run_program_detail

// args[0] is the program: a path, or a name looked up in PATH.
inline ProgramResult RunProgram(const std::vector<std::string>& args,
                                const RunOptions& options = {}) {
    using namespace run_program_detail;
    ProgramResult result;
    int afdIn[2] = {-1, -1};
    int afdOut[2] = {-1, -1};
    int afdErr[2] = {-1, -1};
    bool bReady = !args.empty();
    if (bReady && options.bStdoutOnTerminal) {
        bReady = OpenTerminal(afdOut, 0);
    } else if (bReady && !options.strStdoutFile.empty()) {
        afdOut[1] =
            open(options.strStdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bReady = afdOut[1] >= 0;
    } else if (bReady) {
        bReady = pipe2(afdOut, O_CLOEXEC) == 0;
    }
    if (bReady && options.bStderrOnTerminal) {
        bReady = OpenTerminal(afdErr, options.nTerminalColumns);
    } else if (bReady) {
        bReady = pipe2(afdErr, O_CLOEXEC) == 0;
    }
    pid_t pidFeeder = -1;
    if (bReady && !options.strStdinFile.empty()) {
        bReady = pipe2(afdIn, O_CLOEXEC) == 0 &&
                 (pidFeeder = StartFeeder(options.strStdinFile.c_str(), afdIn[1])) > 0;
        CloseAll({&afdIn[1]});
    }
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<std::string> argText = args;
    std::vector<char*> argv = Pointers(argText);
    std::vector<std::string> envText = options.strExtraEnv.empty()
                                           ? std::vector<std::string>{}
                                           : EnvironmentWith(options.strExtraEnv);
    std::vector<char*> envp = Pointers(envText);
    const bool bSearchPath = !args.empty() && args[0].find('/') == std::string::npos;

    const pid_t pid = bReady ? fork() : -1;
    if (pid == 0) {
        const int fdIn = afdIn[0] >= 0 ? afdIn[0] : open("/dev/null", O_RDONLY);
        if (fdIn < 0 || dup2(fdIn, STDIN_FILENO) < 0 || dup2(afdOut[1], STDOUT_FILENO) < 0 ||
            dup2(afdErr[1], STDERR_FILENO) < 0 ||
            (!options.strDirectory.empty() && chdir(options.strDirectory.c_str()) != 0)) {
            _exit(120);
        }
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);  // nothing of the test's own reaches the child
        }
        if (options.nOpenFiles != 0) {
            const struct rlimit limit = {options.nOpenFiles, options.nOpenFiles};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.nFileSize != RLIM_INFINITY) {
            const struct rlimit limit = {options.nFileSize, options.nFileSize};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        }
        char** ppEnv = envText.empty() ? environ : envp.data();
        if (bSearchPath) {
            execvpe(argv[0], argv.data(), ppEnv);
        } else {
            execve(argv[0], argv.data(), ppEnv);
        }
        _exit(127);
    }
    CloseAll({&afdIn[0], &afdOut[1], &afdErr[1]});
    const auto endFeeder = [&] {
        if (pidFeeder > 0) {
            kill(pidFeeder, SIGKILL);  // still a zombie at worst: the pid is not reused yet
            while (waitpid(pidFeeder, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    };
    if (pid < 0) {
        CloseAll({&afdOut[0], &afdErr[0]});
        endFeeder();
        result.strErr = "the program could not be started";
        return result;
    }

    const time_t tEnd = time(nullptr) + options.nSeconds;
    const auto killIfLate = [&] {
        if (!result.bHung && time(nullptr) > tEnd) {
            result.bHung = true;
            kill(pid, SIGKILL);
        }
    };
    bool bActed = !options.fnOnStderr;
    bool bTicked = !options.fnWhileRunning;
    int64_t llStdoutLeft = options.llStdoutBytes;
    if (llStdoutLeft == 0) {
        CloseAll({&afdOut[0]});
    }
    struct pollfd afd[2] = {{afdOut[0], POLLIN, 0}, {afdErr[0], POLLIN, 0}};
    std::string* apText[2] = {&result.strOut, &result.strErr};
    while (afd[0].fd >= 0 || afd[1].fd >= 0) {
        const int nReady = poll(afd, 2, 50);
        killIfLate();
        if (!bTicked) {
            bTicked = options.fnWhileRunning(pid);
        }
        if (nReady < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2 && nReady > 0; ++i) {
            if (afd[i].fd < 0 || afd[i].revents == 0) {
                continue;
            }
            char buf[65536];
            size_t nWant = sizeof buf;
            if (i == 0 && llStdoutLeft >= 0 && static_cast<uint64_t>(llStdoutLeft) < nWant) {
                nWant = static_cast<size_t>(llStdoutLeft);
            }
            const ssize_t n = read(afd[i].fd, buf, nWant);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // The end of the pipe; EIO on a terminal whose other side is gone.
                close(afd[i].fd);
                afd[i].fd = -1;
                continue;
            }
            apText[i]->append(buf, static_cast<size_t>(n));
            if (i == 0 && llStdoutLeft > 0 && (llStdoutLeft -= n) == 0) {
                close(afd[0].fd);  // the reader goes away
                afd[0].fd = -1;
            }
            if (i == 1 && !bActed) {
                bActed = options.fnOnStderr(pid, result.strErr);
            }
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (afd[i].fd >= 0) {
            close(afd[i].fd);
        }
    }
    int nStatus = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &nStatus, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        killIfLate();
        usleep(2000);
    }
    endFeeder();
    if (WIFEXITED(nStatus)) {
        result.nExit = WEXITSTATUS(nStatus);
    } else if (WIFSIGNALED(nStatus)) {
        result.nSignal = WTERMSIG(nStatus);
    }
    return result;
}

// Whether a program of that name is found in PATH.
inline bool HaveProgram(const std::string& name) {
    const char* pszPath = std::getenv("PATH");
    std::string path = pszPath != nullptr ? pszPath : "";
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = path.find(':', nStart);
        const std::string folder = path.substr(nStart, nEnd - nStart);
        if (access(((folder.empty() ? "." : folder) + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        if (nEnd == std::string::npos) {
            return false;
        }
        nStart = nEnd + 1;
    }
}

// The first of the programs not found in PATH; "" when every one is.
inline std::string FirstMissingProgram(std::initializer_list<const char*> programs) {
    for (const char* pszProgram : programs) {
        if (!HaveProgram(pszProgram)) {
            return pszProgram;
        }
    }
    return "";
}

#endif
