// Runs a program (found on PATH) with the process's environment and waits
// for it: its exit code, or -1 when it could not run or did not exit.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

inline int spawn_wait(const char* const* argv) {
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ))
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
