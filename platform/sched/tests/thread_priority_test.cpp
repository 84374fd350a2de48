// Each case runs in a child process of its own, with the limits and the
// rights an ordinary user or a privileged one has, since a thread's
// scheduling cannot be taken back once raised.
#include "thread_priority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

namespace
{
int threadNice()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// Runs `body` in a child; its exit status is the number of failed checks
// (gtest's own assertions do not cross the fork).
int inChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// An ordinary user: no capability, real time refused, nice down to
// 20 - niceLimit. False when this machine's hard limit is below niceLimit
// (raising it needs a capability a container may not grant).
bool becomeOrdinary(rlim_t niceLimit, rlim_t rtLimit = 0)
{
    // No system bus either: the real-time service is not asked.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    const rlimit nice{niceLimit, niceLimit};
    const rlimit rt{rtLimit, rtLimit};
    if (::setrlimit(RLIMIT_NICE, &nice) != 0 || ::setrlimit(RLIMIT_RTPRIO, &rt) != 0)
        return false;
    return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
}

bool limitAllowed(int resource, rlim_t limit)
{
    rlimit now{};
    return ::getrlimit(resource, &now) == 0 && (now.rlim_max == RLIM_INFINITY || now.rlim_max >= limit);
}
} // namespace

TEST(ThreadPriority, TheSoundPathTakesTheBestLevelItsRightsAllow)
{
    struct Case
    {
        const char* what;
        bool privileged;
        rlim_t niceLimit;
        threadPriority::level expected;
        int expectedNice;
        rlim_t rtLimit = 0;
        int expectedRtPriority = 0;
    };
    const Case cases[] = {
        {"a user whose limits allow the sound server's nice value", false, 31, threadPriority::level::raised,
         -11},
        {"a user whose limits allow only part of it", false, 25, threadPriority::level::raised, -5},
        {"a user without any right to raise", false, 0, threadPriority::level::unchanged, 0},
        {"a process allowed real time", true, 0, threadPriority::level::realtime, 0, 0,
         threadPriority::kAudioRealtimePriority},
        {"a user whose RLIMIT_RTPRIO allows the priority asked", false, 0, threadPriority::level::realtime, 0,
         10, threadPriority::kAudioRealtimePriority},
        {"a user whose RLIMIT_RTPRIO allows only a lower one", false, 31, threadPriority::level::realtime, 0,
         2, 2},
    };
    // The test may itself run at a nice value (the cases' "0" is that one).
    const int base = threadNice();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.privileged && ::geteuid() != 0)
            continue; // only root (or CAP_SYS_NICE) is allowed real time here
        if (!c.privileged &&
            (!limitAllowed(RLIMIT_NICE, c.niceLimit) || !limitAllowed(RLIMIT_RTPRIO, c.rtLimit)))
        {
            // The limit itself cannot be given here (raising a hard limit
            // takes a capability a container may not grant): the case
            // cannot be set up.
            std::printf("skipped (a hard limit is below nice %lu, real-time priority %lu): %s\n",
                        static_cast<unsigned long>(c.niceLimit), static_cast<unsigned long>(c.rtLimit),
                        c.what);
            continue;
        }
        const int failed = inChild([&] {
            if (!c.privileged && !becomeOrdinary(c.niceLimit, c.rtLimit))
                return 100;
            int bad = 0;
            // Another thread than the process's first, as the sound
            // server's loop is.
            std::thread t([&] {
                bad += threadPriority::raiseForAudio() != c.expected;
                bad += threadPriority::current() != c.expected;
                if (c.expected == threadPriority::level::raised)
                    bad += threadNice() != c.expectedNice;
                else if (c.expected == threadPriority::level::unchanged)
                    bad += threadNice() != base;
                // Repeated, it changes nothing.
                bad += threadPriority::raiseForAudio() != c.expected;
                if (c.expected == threadPriority::level::realtime)
                {
                    sched_param param{};
                    bad += ::sched_getparam(0, &param) != 0 || param.sched_priority != c.expectedRtPriority;
                    // A child started from the raised thread is no real-time
                    // process.
                    const pid_t pid = ::fork();
                    if (pid == 0)
                        ::_exit(::sched_getscheduler(0) == SCHED_OTHER ? 0 : 1);
                    int status = 1;
                    ::waitpid(pid, &status, 0);
                    bad += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                }
            });
            t.join();
            // The process's other threads keep their scheduling.
            bad += threadNice() != base;
            bad += (::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER;
            return bad;
        });
        EXPECT_EQ(failed, 0);
    }
}
