#include "thread_priority.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

bool takeRealtime(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return ::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

// RealtimeKit grants real time only to a process that limits the CPU time
// its real-time threads may take at once; a tighter limit already set is
// kept.
bool limitRealtimeCpu()
{
    rlimit now{};
    if (::getrlimit(RLIMIT_RTTIME, &now) != 0)
        return false;
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max <= static_cast<rlim_t>(kRealtimeCpuLimitUs))
        return true;
    const rlimit limit{static_cast<rlim_t>(kRealtimeCpuLimitUs), static_cast<rlim_t>(kRealtimeCpuLimitUs)};
    return ::setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

// Asks RealtimeKit on the system bus to make the thread real-time. False at
// once where there is no system bus; a bus without the service answers
// with an error.
bool askRealtimeKit(id_t tid, int priority)
{
    if (!dbus_threads_init_default())
        return false;
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (bus == nullptr)
    {
        dbus_error_free(&err);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    bool granted = false;
    if (limitRealtimeCpu())
    {
        DBusMessage* call =
            dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                         "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
        dbus_uint64_t thread = tid;
        dbus_uint32_t prio = static_cast<dbus_uint32_t>(priority);
        if (call != nullptr && dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32,
                                                        &prio, DBUS_TYPE_INVALID))
        {
            // A short wait: this runs on the sound thread itself, once.
            DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 1000, &err);
            granted = reply != nullptr && !dbus_error_is_set(&err);
            if (reply != nullptr)
                dbus_message_unref(reply);
        }
        if (call != nullptr)
            dbus_message_unref(call);
    }
    dbus_error_free(&err);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return granted;
}

// The real-time priority RLIMIT_RTPRIO allows an unprivileged thread, when
// it allows one below the one asked for (0: none).
int allowedRealtimePriority()
{
    rlimit now{};
    if (::getrlimit(RLIMIT_RTPRIO, &now) != 0 || now.rlim_cur == 0 || now.rlim_cur == RLIM_INFINITY ||
        now.rlim_cur >= static_cast<rlim_t>(kAudioRealtimePriority))
        return 0;
    return static_cast<int>(now.rlim_cur);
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
} // namespace

level raiseForAudio()
{
    if (t_audioDone)
        return t_audioLevel;
    t_audioDone = true;
    const id_t tid = threadId();
    const int lower = allowedRealtimePriority();
    if (takeRealtime(kAudioRealtimePriority) || askRealtimeKit(tid, kAudioRealtimePriority) ||
        (lower > 0 && takeRealtime(lower)))
        t_audioLevel = level::realtime;
    else if (takeNice(tid))
        t_audioLevel = level::raised;
    else
        t_audioLevel = level::unchanged;
    return t_audioLevel;
}

level raiseForAudioInput()
{
    if (t_audioDone)
        return t_audioLevel;
    t_audioDone = true;
    t_audioLevel = takeNice(threadId()) ? level::raised : level::unchanged;
    return t_audioLevel;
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
