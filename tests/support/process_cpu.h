#pragma once
// CPU time of this process (or its finished children) and of its running
// child processes, for benchmarks that charge a helper process to the work.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace processCpu
{
// User plus system seconds of getrusage's `who` (RUSAGE_SELF, RUSAGE_CHILDREN).
inline double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the running processes whose parent is this one.
inline double runningChildrenCpuSeconds()
{
    double seconds = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    const pid_t self = getpid();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* e = readdir(proc))
    {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        // The name is in parentheses and may hold spaces: fields follow the last ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0, skip = 0;
        unsigned long long utime = 0, stime = 0;
        rest >> state >> ppid;
        if (ppid != self)
            continue;
        for (int i = 0; i < 9; ++i)
            rest >> skip;
        rest >> utime >> stime;
        seconds += static_cast<double>(utime + stime) / tick;
    }
    closedir(proc);
    return seconds;
}
} // namespace processCpu
