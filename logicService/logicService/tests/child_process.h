#pragma once
// Runs a piece of the test in a forked child, for what must not touch the
// test process itself (its descriptors, its signal handlers, a crash). The
// child ends with status 0 when the piece returns; the result is waitpid's
// status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

inline int runInChild(const std::function<void()>& piece, pid_t* pPid = nullptr)
{
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        piece();
        _exit(0);
    }
    if (pPid != nullptr)
        *pPid = pid;
    int nStatus = -1;
    if (pid > 0)
        waitpid(pid, &nStatus, 0);
    return nStatus;
}
