#pragma once
// How many threads this process runs right now, read from /proc: the tests
// that shut something down compare it before and after, so a thread left
// behind fails at its own line.
#include <dirent.h>

#include <cstddef>

namespace testSupport
{
inline size_t threadCount()
{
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
