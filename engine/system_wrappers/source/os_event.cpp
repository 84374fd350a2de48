#include <errno.h>

#include "os_clock.h"
#include "os_event_posix.h"
#include "os_thread.h"

namespace webrtc
{

EventWrapper* EventWrapper::Create()
{
    return EventPosix::Create();
}

int EventWrapper::KeyPressed()
{
    return -1;
}

EventPosix* EventPosix::Create()
{
    EventPosix* event = new EventPosix();
    if (event->Construct() != 0)
    {
        delete event;
        return nullptr;
    }
    return event;
}

int EventPosix::Construct()
{
    if (pthread_mutex_init(&mutex_, nullptr) != 0)
    {
        return -1;
    }
    mutex_ready_ = true;
    if (clock_detail::InitMonotonicCond(&cond_) != 0)
    {
        return -1;
    }
    cond_ready_ = true;
    return 0;
}

EventPosix::~EventPosix()
{
    if (!StopTimer() && timer_thread_)
    {
        // The timer thread did not end in time: deleting it joins it, so that it
        // never touches this event after its storage is gone.
        delete timer_thread_;
        timer_thread_ = nullptr;
        delete timer_event_;
        timer_event_ = nullptr;
    }
    if (cond_ready_)
    {
        pthread_cond_destroy(&cond_);
    }
    if (mutex_ready_)
    {
        pthread_mutex_destroy(&mutex_);
    }
}

bool EventPosix::Set()
{
    if (pthread_mutex_lock(&mutex_) != 0)
    {
        return false;
    }
    state_ = kUp;
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
    return true;
}

bool EventPosix::Reset()
{
    if (pthread_mutex_lock(&mutex_) != 0)
    {
        return false;
    }
    state_ = kDown;
    pthread_mutex_unlock(&mutex_);
    return true;
}

EventTypeWrapper EventPosix::WaitLocked(const timespec* deadline)
{
    int rc = 0;
    // Spurious wake-ups are absorbed: only Set, the deadline or an error end the wait.
    while (state_ == kDown && rc == 0)
    {
        rc =
            deadline ? pthread_cond_timedwait(&cond_, &mutex_, deadline) : pthread_cond_wait(&cond_, &mutex_);
    }
    const bool signalled = state_ == kUp;
    state_ = kDown;
    if (signalled)
    {
        return kEventSignaled;
    }
    return rc == ETIMEDOUT ? kEventTimeout : kEventError;
}

EventTypeWrapper EventPosix::Wait(unsigned long max_time_ms)
{
    if (pthread_mutex_lock(&mutex_) != 0)
    {
        return kEventError;
    }
    EventTypeWrapper result;
    if (max_time_ms == WEBRTC_EVENT_INFINITE)
    {
        result = WaitLocked(nullptr);
    }
    else
    {
        const timespec deadline = clock_detail::AddMillis(clock_detail::MonotonicNow(), max_time_ms);
        result = WaitLocked(&deadline);
    }
    pthread_mutex_unlock(&mutex_);
    return result;
}

EventTypeWrapper EventPosix::Wait(const timespec& deadline)
{
    if (pthread_mutex_lock(&mutex_) != 0)
    {
        return kEventError;
    }
    const EventTypeWrapper result = WaitLocked(&deadline);
    pthread_mutex_unlock(&mutex_);
    return result;
}

bool EventPosix::StartTimer(bool periodic, unsigned long time_ms)
{
    if (timer_thread_)
    {
        if (periodic_)
        {
            return false; // a periodic timer already runs
        }
        // Re-arm the one-shot timer: a new interval starts now.
        pthread_mutex_lock(&mutex_);
        time_ = time_ms;
        created_at_.tv_sec = 0;
        pthread_mutex_unlock(&mutex_);
        timer_event_->Set();
        return true;
    }

    timer_event_ = EventPosix::Create();
    if (!timer_event_)
    {
        return false;
    }
    timer_thread_ = ThreadWrapper::CreateThread(Run, this, kRealtimePriority, "WebRtc_event_timer_thread");
    if (!timer_thread_)
    {
        delete timer_event_;
        timer_event_ = nullptr;
        return false;
    }
    pthread_mutex_lock(&mutex_);
    periodic_ = periodic;
    time_ = time_ms;
    pthread_mutex_unlock(&mutex_);
    unsigned int id = 0;
    return timer_thread_->Start(id);
}

bool EventPosix::Run(void* obj)
{
    return static_cast<EventPosix*>(obj)->Process();
}

bool EventPosix::Process()
{
    pthread_mutex_lock(&mutex_);
    if (created_at_.tv_sec == 0)
    {
        created_at_ = clock_detail::MonotonicNow();
        count_ = 0;
    }
    ++count_;
    // Ticks are counted from the base, so a periodic timer does not drift.
    const timespec deadline = clock_detail::AddMillis(created_at_, static_cast<uint64_t>(time_) * count_);
    const bool fire = periodic_ || count_ == 1;
    pthread_mutex_unlock(&mutex_);

    switch (timer_event_->Wait(deadline))
    {
    case kEventSignaled:
        return true; // re-armed or being stopped
    case kEventError:
        return false;
    case kEventTimeout:
        break;
    }
    if (fire)
    {
        Set();
    }
    return true;
}

bool EventPosix::StopTimer()
{
    if (timer_thread_)
    {
        timer_thread_->SetNotAlive();
    }
    if (timer_event_)
    {
        timer_event_->Set();
    }
    if (timer_thread_)
    {
        if (!timer_thread_->Stop())
        {
            return false;
        }
        delete timer_thread_;
        timer_thread_ = nullptr;
    }
    delete timer_event_;
    timer_event_ = nullptr;
    pthread_mutex_lock(&mutex_);
    created_at_.tv_sec = 0;
    count_ = 0;
    pthread_mutex_unlock(&mutex_);
    return true;
}

} // namespace webrtc
