#include <errno.h>
#include <sched.h>
#include <string.h>

#include "os_clock.h"
#include "os_event.h"
#include "os_thread_posix.h"
#include "os_trace.h"

namespace webrtc
{

namespace
{
constexpr size_t kStackSize = 1024 * 1024;
constexpr unsigned long kStartWaitMs = 10000;
constexpr unsigned long kStopWaitMs = 10000;

// Real-time scheduling usually needs a privilege a desktop user lacks; say so
// once per process rather than for every thread.
std::atomic<bool> g_fifo_refusal_logged{false};
} // namespace

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, void* obj, ThreadPriority prio,
                                           const char* thread_name)
{
    return ThreadPosix::Create(func, obj, prio, thread_name);
}

ThreadPosix* ThreadPosix::Create(ThreadRunFunction func, void* obj, ThreadPriority prio,
                                 const char* thread_name)
{
    ThreadPosix* thread = new ThreadPosix(func, obj, prio, thread_name);
    thread->event_ = EventWrapper::Create();
    if (!thread->event_ || pthread_attr_init(&thread->attr_) != 0 ||
        clock_detail::InitMonotonicCond(&thread->end_cond_) != 0)
    {
        delete thread;
        return nullptr;
    }
    return thread;
}

ThreadPosix::ThreadPosix(ThreadRunFunction func, void* obj, ThreadPriority prio, const char* thread_name)
    : run_function_(func), obj_(obj), prio_(static_cast<int>(prio))
{
    if (thread_name)
    {
        set_thread_name_ = true;
        strncpy(name_, thread_name, kThreadMaxNameLength - 1);
        name_[kThreadMaxNameLength - 1] = '\0';
    }
}

ThreadPosix::~ThreadPosix()
{
    if (joinable_)
    {
        if (pthread_equal(thread_, pthread_self()))
        {
            pthread_detach(thread_); // deleted from its own run function
        }
        else
        {
            alive_ = false;
            pthread_join(thread_, nullptr);
        }
        joinable_ = false;
    }
    pthread_attr_destroy(&attr_);
    pthread_cond_destroy(&end_cond_);
    delete event_;
}

void* ThreadPosix::StartThread(void* arg)
{
    static_cast<ThreadPosix*>(arg)->Run();
    return nullptr;
}

bool ThreadPosix::Start(unsigned int& /*id*/)
{
    if (!run_function_.load())
    {
        return false;
    }
    if (joinable_ && !JoinIfEnded(false))
    {
        return false; // the previous run has not ended yet
    }
    pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_JOINABLE);
    if (pthread_attr_setstacksize(&attr_, kStackSize) != 0)
    {
        return false;
    }
    event_->Reset();
    dead_ = false;
    if (pthread_create(&thread_, &attr_, StartThread, this) != 0)
    {
        dead_ = true;
        return false;
    }
    joinable_ = true;

    if (event_->Wait(kStartWaitMs) != kEventSignaled)
    {
        // A late-starting body ends at its first check.
        run_function_ = nullptr;
        return false;
    }
    if (set_thread_name_)
    {
        char short_name[16];
        strncpy(short_name, name_, sizeof short_name - 1);
        short_name[sizeof short_name - 1] = '\0';
        pthread_setname_np(thread_, short_name);
    }
    return ApplyPriority();
}

bool ThreadPosix::ApplyPriority()
{
    const int min_prio = sched_get_priority_min(SCHED_FIFO);
    const int max_prio = sched_get_priority_max(SCHED_FIFO);
    if (min_prio == -1 || max_prio == -1)
    {
        return false;
    }
    sched_param param{};
    switch (prio_)
    {
    case kLowPriority:
        param.sched_priority = min_prio + 1;
        break;
    case kNormalPriority:
        param.sched_priority = (min_prio + max_prio) / 2;
        break;
    case kHighPriority:
        param.sched_priority = max_prio - 3;
        break;
    case kHighestPriority:
        param.sched_priority = max_prio - 2;
        break;
    case kRealtimePriority:
        param.sched_priority = max_prio - 1;
        break;
    default:
        return false;
    }
    const int rc = pthread_setschedparam(thread_, SCHED_FIFO, &param);
    if (rc == EINVAL)
    {
        return false;
    }
    if (rc != 0 && !g_fifo_refusal_logged.exchange(true))
    {
        // The thread runs on with the normal policy.
        WRTC_UTIL_TRACE(
            ::webrtc::kTraceWarning,
            "Thread priority not applied, SCHED_FIFO refused (err=%d); threads run with the normal policy",
            rc);
    }
    return true;
}

void ThreadPosix::Run()
{
    alive_ = true;
    dead_ = false;
    event_->Set();
    if (set_thread_name_)
    {
        WRTC_UTIL_TRACE(::webrtc::kTraceStateInfo, "Thread with name:%s started ", name_);
    }
    else
    {
        WRTC_UTIL_TRACE(::webrtc::kTraceStateInfo, "Thread without name started");
    }
    do
    {
        ThreadRunFunction func = run_function_.load();
        if (!func || !func(obj_))
        {
            alive_ = false;
        }
    } while (alive_);

    if (set_thread_name_)
    {
        if (strcmp(name_, "Trace") != 0)
        {
            WRTC_UTIL_TRACE(::webrtc::kTraceStateInfo, "Thread with name:%s stopped", name_);
        }
    }
    else
    {
        WRTC_UTIL_TRACE(::webrtc::kTraceStateInfo, "Thread without name stopped");
    }
    pthread_mutex_lock(&end_mutex_);
    dead_ = true;
    pthread_cond_broadcast(&end_cond_);
    pthread_mutex_unlock(&end_mutex_);
}

void ThreadPosix::SetNotAlive()
{
    alive_ = false;
}

bool ThreadPosix::SetAffinity(const int*, unsigned int)
{
    return false;
}

bool ThreadPosix::JoinIfEnded(bool wait_for_it)
{
    if (!joinable_)
    {
        return dead_;
    }
    if (pthread_equal(thread_, pthread_self()))
    {
        return false; // a thread cannot wait for its own end
    }
    pthread_mutex_lock(&end_mutex_);
    if (wait_for_it)
    {
        const timespec deadline = clock_detail::AddMillis(clock_detail::MonotonicNow(), kStopWaitMs);
        while (!dead_)
        {
            if (pthread_cond_timedwait(&end_cond_, &end_mutex_, &deadline) == ETIMEDOUT)
            {
                break;
            }
        }
    }
    const bool ended = dead_;
    pthread_mutex_unlock(&end_mutex_);
    if (ended)
    {
        pthread_join(thread_, nullptr);
        joinable_ = false;
    }
    return ended;
}

bool ThreadPosix::Stop()
{
    alive_ = false;
    return JoinIfEnded(true);
}

bool ThreadPosix::Shutdown()
{
    if (joinable_ && !dead_)
    {
        return pthread_cancel(thread_) == 0;
    }
    return true;
}

} // namespace webrtc
