#include "thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace threadPriority
{
namespace
{
// Linux's nice value is per thread: PRIO_PROCESS with a thread id sets the
// calling thread alone.
id_t threadId()
{
    return static_cast<id_t>(::syscall(SYS_gettid));
}

int niceOf(id_t tid)
{
    errno = 0;
    const int v = ::getpriority(PRIO_PROCESS, tid);
    return errno == 0 ? v : 0;
}

bool takeRealtime()
{
    sched_param param{};
    param.sched_priority = kAudioRealtimePriority;
    return ::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

// The lowest nice value from kAudioNice up to the current one the thread
// may take (RLIMIT_NICE allows down to 20 - its soft limit).
bool takeNice(id_t tid)
{
    const int now = niceOf(tid);
    for (int v = kAudioNice; v < now; ++v)
        if (::setpriority(PRIO_PROCESS, tid, v) == 0)
            return true;
    return false;
}

thread_local bool t_audioDone = false;
thread_local level t_audioLevel = level::unchanged;
thread_local bool t_videoDone = false;
thread_local bool t_videoLowered = false;
} // namespace

level raiseForAudio()
{
    if (t_audioDone)
        return t_audioLevel;
    t_audioDone = true;
    if (takeRealtime())
        t_audioLevel = level::realtime;
    else if (takeNice(threadId()))
        t_audioLevel = level::raised;
    else
        t_audioLevel = level::unchanged;
    return t_audioLevel;
}

bool lowerForVideo()
{
    if (t_videoDone)
        return t_videoLowered;
    t_videoDone = true;
    const id_t tid = threadId();
    // A real-time thread is not the video's; leave it alone.
    if (::sched_getscheduler(0) != SCHED_OTHER && ::sched_getscheduler(0) != SCHED_BATCH)
        return t_videoLowered = false;
    if (niceOf(tid) >= kVideoNice)
        return t_videoLowered = true;
    t_videoLowered = ::setpriority(PRIO_PROCESS, tid, kVideoNice) == 0;
    return t_videoLowered;
}

level current()
{
    const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_RR || policy == SCHED_FIFO)
        return level::realtime;
    return niceOf(threadId()) < 0 ? level::raised : level::unchanged;
}

const char* name(level l)
{
    switch (l)
    {
    case level::realtime:
        return "realtime";
    case level::raised:
        return "raised";
    case level::unchanged:
        break;
    }
    return "unchanged";
}
} // namespace threadPriority
