#pragma once
// How many threads this process runs right now, read from /proc: the tests
// that shut something down compare it before and after, so a thread left
// behind fails at its own line.
#include <dirent.h>

#include <cstddef>
#include <thread>

namespace testSupport
{
inline size_t threadCount()
{
    // ThreadSanitizer starts a helper thread of its own when the program
    // makes its first thread: it runs before anything is counted.
    static const bool s_bHelpersStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)s_bHelpersStarted;
    size_t n = 0;
    if (DIR* pDir = opendir("/proc/self/task"))
    {
        while (dirent* p = readdir(pDir))
            n += p->d_name[0] != '.';
        closedir(pDir);
    }
    return n;
}
} // namespace testSupport
