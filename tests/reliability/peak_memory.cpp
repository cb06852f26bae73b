// peak_memory FILE PROGRAM [ARG...]: runs the program and writes its peak resident memory in KiB
// to FILE. A child's peak includes whatever it held before its exec, so a test that forks from
// its own large image cannot measure a program directly; this small starter forks it afresh.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_memory FILE PROGRAM [ARG...]\n");
        return 125;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int nStatus = 0;
    struct rusage usage = {};
    if (pid < 0 || wait4(pid, &nStatus, 0, &usage) != pid) {
        return 126;
    }
    if (std::FILE* pFile = std::fopen(argv[1], "w")) {
        std::fprintf(pFile, "%ld\n", usage.ru_maxrss);
        std::fclose(pFile);
    }
    if (WIFSIGNALED(nStatus)) {
        signal(WTERMSIG(nStatus), SIG_DFL);
        raise(WTERMSIG(nStatus));  // passes the signal on, so the test sees it
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 126;
}
