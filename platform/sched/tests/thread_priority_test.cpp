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
bool becomeOrdinary(rlim_t niceLimit)
{
    const rlimit nice{niceLimit, niceLimit};
    const rlimit rt{0, 0};
    if (::setrlimit(RLIMIT_NICE, &nice) != 0 || ::setrlimit(RLIMIT_RTPRIO, &rt) != 0)
        return false;
    return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
}

bool niceLimitAllowed(rlim_t niceLimit)
{
    rlimit now{};
    return ::getrlimit(RLIMIT_NICE, &now) == 0 &&
           (now.rlim_max == RLIM_INFINITY || now.rlim_max >= niceLimit);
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
    };
    const Case cases[] = {
        {"a user whose limits allow the sound server's nice value", false, 31, threadPriority::level::raised,
         -11},
        {"a user whose limits allow only part of it", false, 25, threadPriority::level::raised, -5},
        {"a user without any right to raise", false, 0, threadPriority::level::unchanged, 0},
        {"a process allowed real time", true, 0, threadPriority::level::realtime, 0},
    };
    // The test may itself run at a nice value (the cases' "0" is that one).
    const int base = threadNice();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.privileged && ::geteuid() != 0)
            continue; // only root (or CAP_SYS_NICE) is allowed real time here
        if (!c.privileged && !niceLimitAllowed(c.niceLimit))
        {
            // The limit itself cannot be given here: the case cannot be set up.
            std::printf("skipped (the hard nice limit is below %lu): %s\n",
                        static_cast<unsigned long>(c.niceLimit), c.what);
            continue;
        }
        const int failed = inChild([&] {
            if (!c.privileged && !becomeOrdinary(c.niceLimit))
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
            return bad;
        });
        EXPECT_EQ(failed, 0);
    }
}

TEST(ThreadPriority, VideoWorkIsLoweredAndWhatItStartsInheritsIt)
{
    const int base = threadNice();
    const int failed = inChild([base] {
        if (!becomeOrdinary(0))
            return 100;
        int bad = 0;
        const int lowered = std::max(base, threadPriority::kVideoNice);
        std::thread t([&] {
            bad += !threadPriority::lowerForVideo();
            bad += threadNice() != lowered;
            // An encoder's own worker threads, started from it.
            std::thread worker([&] { bad += threadNice() != lowered; });
            worker.join();
        });
        t.join();
        // A thread already lower stays where it is.
        std::thread low([&] {
            const int lower = std::max(base, threadPriority::kVideoNice) + 5;
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), lower);
            bad += !threadPriority::lowerForVideo();
            bad += threadNice() != lower;
        });
        low.join();
        bad += threadNice() != base;
        return bad;
    });
    EXPECT_EQ(failed, 0);
}
