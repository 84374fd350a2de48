#pragma once
// A peer program and every process it starts end with the test. The peer
// runs as the leader of a process group of its own (POSIX_SPAWN_SETPGROUP,
// or setpgid(0, 0) in a forked child before exec), so that workers it forks
// (kamailio's receivers and timers) are found by the group even after the
// leader is gone. Free of GoogleTest, so that benchmarks starting the same
// peers use it too.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testSupport
{
// True while a process of the group that has not ended yet is left. A member
// that ended but waits to be reaped by whoever adopted it counts as gone.
inline bool processGroupAlive(pid_t group)
{
    if (group <= 0 || kill(-group, 0) != 0)
        return false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return true;
    bool alive = false;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char path[300];
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE* f = fopen(path, "r");
        if (f == nullptr)
            continue;
        char line[512] = {};
        const size_t n = fread(line, 1, sizeof line - 1, f);
        fclose(f);
        line[n] = '\0';
        // "pid (comm) state ppid pgrp ...": the name may hold anything, so
        // the fields are read after its last parenthesis.
        const char* end = strrchr(line, ')');
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (end != nullptr && sscanf(end + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group &&
            state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    closedir(proc);
    return alive;
}

// Ends what is left of a group whose leader has ended: SIGTERM to every
// member, then SIGKILL to those still there after `grace`; returns once they
// are gone (or after a bounded wait for the kill).
inline void endProcessGroup(pid_t group, std::chrono::steady_clock::duration grace = std::chrono::seconds(5))
{
    if (!processGroupAlive(group))
        return;
    kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (processGroupAlive(group) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!processGroupAlive(group))
        return;
    kill(-group, SIGKILL);
    // SIGKILL lands at once but takes a moment to end a process.
    const auto killed = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (processGroupAlive(group) && std::chrono::steady_clock::now() < killed)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Stops a group's leader the way it expects (SIGTERM, so that it ends its own
// workers), reaps it within `grace` or kills the whole group after it, then
// ends any member the leader left behind. The leader's waitpid status, or -1
// when it was not our child.
inline int stopProcessGroup(pid_t leader, std::chrono::steady_clock::duration grace = std::chrono::seconds(5))
{
    if (leader <= 0)
        return -1;
    kill(leader, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    pid_t r = 0;
    while ((r = waitpid(leader, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r == 0) {
        kill(-leader, SIGKILL);
        r = waitpid(leader, &status, 0);
    }
    endProcessGroup(leader, grace);
    return r == leader ? status : -1;
}
} // namespace testSupport
