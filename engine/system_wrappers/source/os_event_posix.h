// The pthread implementation of EventWrapper.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "os_event.h"

namespace webrtc
{

class ThreadWrapper;

class EventPosix final : public EventWrapper
{
public:
    static EventPosix* Create();
    ~EventPosix() override;

    bool Set() override;
    bool Reset() override;
    EventTypeWrapper Wait(unsigned long max_time_ms) override;
    // Waits until an absolute monotonic deadline.
    EventTypeWrapper Wait(const timespec& deadline);
    bool StartTimer(bool periodic, unsigned long time_ms) override;
    bool StopTimer() override;

private:
    EventPosix() = default;
    int Construct();
    static bool Run(void* obj);
    bool Process();
    EventTypeWrapper WaitLocked(const timespec* deadline);

    pthread_cond_t cond_{};
    pthread_mutex_t mutex_{};
    bool cond_ready_ = false;
    bool mutex_ready_ = false;
    ThreadWrapper* timer_thread_ = nullptr;
    EventPosix* timer_event_ = nullptr;
    // Base of the timer's ticks; tv_sec 0 means "not set". Guarded by mutex_.
    timespec created_at_{};
    bool periodic_ = false;
    unsigned long time_ = 0;
    uint64_t count_ = 0;
    enum State
    {
        kUp = 1,
        kDown = 2
    } state_ = kDown;
};

} // namespace webrtc
