// Runs a program as a child with its output in files, a time limit and optional resource limits.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct ChildLimits {
    int nSeconds = 300;                // then the child is killed and counts as hung
    rlim_t nOpenFiles = 0;             // RLIMIT_NOFILE when not 0
    rlim_t nFileSize = RLIM_INFINITY;  // RLIMIT_FSIZE; a write past it fails (SIGXFSZ ignored)
    std::string strExtraEnv;           // NAME=VALUE added to the child's environment when not empty
};

struct ChildResult {
    bool bHung = false;
    int nExit = -1;   // the exit status when it exited
    int nSignal = 0;  // the signal that ended it, if one did
    std::string strOut;
    std::string strErr;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// argv[0] is the program's path. stdin is /dev/null; stdout and stderr go to files in strDir.
inline ChildResult RunChild(const std::string& strDir, const std::vector<std::string>& args,
                            const ChildLimits& limits = {}) {
    const std::string outPath = strDir + "/.child-stdout";
    const std::string errPath = strDir + "/.child-stderr";
    std::vector<std::string> argText = args;
    std::vector<char*> argv;
    for (std::string& s : argText) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::string env = limits.strExtraEnv;

    const pid_t pid = fork();
    if (pid == 0) {
        const int fdIn = open("/dev/null", O_RDONLY);
        const int fdOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fdErr = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0 || chdir(strDir.c_str()) != 0) {
            _exit(120);
        }
        dup2(fdIn, STDIN_FILENO);
        dup2(fdOut, STDOUT_FILENO);
        dup2(fdErr, STDERR_FILENO);
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);  // nothing of the test's own reaches the child
        }
        if (limits.nOpenFiles != 0) {
            const struct rlimit limit = {limits.nOpenFiles, limits.nOpenFiles};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limits.nFileSize != RLIM_INFINITY) {
            const struct rlimit limit = {limits.nFileSize, limits.nFileSize};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        if (!env.empty()) {
            putenv(env.data());
        }
        execv(argv[0], argv.data());
        _exit(127);
    }

    ChildResult result;
    int nStatus = 0;
    const time_t tEnd = time(nullptr) + limits.nSeconds;
    for (;;) {
        const pid_t done = waitpid(pid, &nStatus, WNOHANG);
        if (done == pid || done < 0) {
            break;
        }
        if (time(nullptr) > tEnd) {
            result.bHung = true;
            kill(pid, SIGKILL);
            waitpid(pid, &nStatus, 0);
            break;
        }
        usleep(2000);
    }
    if (WIFEXITED(nStatus)) {
        result.nExit = WEXITSTATUS(nStatus);
    } else if (WIFSIGNALED(nStatus)) {
        result.nSignal = WTERMSIG(nStatus);
    }
    result.strOut = ReadText(outPath);
    result.strErr = ReadText(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}
