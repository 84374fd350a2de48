// Time helpers of the WebRTC-style layer. TickTime is the layer's public clock
// (time of day, follows changes of the system time); the monotonic helpers are
// used internally for deadlines of waits and timers.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

namespace webrtc
{

class TickTime
{
public:
    // Microseconds of the time of day.
    static int64_t Now()
    {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    }
    static int64_t MillisecondTimestamp() { return Now() / 1000; }
};

namespace clock_detail
{
inline timespec MonotonicNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

// Adds milliseconds to a time, carrying whole seconds.
inline timespec AddMillis(timespec base, uint64_t ms)
{
    base.tv_sec += static_cast<time_t>(ms / 1000);
    base.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (base.tv_nsec >= 1000000000)
    {
        base.tv_sec += 1;
        base.tv_nsec -= 1000000000;
    }
    return base;
}

inline int64_t MonotonicMillis()
{
    timespec ts = MonotonicNow();
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A condition variable whose timed waits use the monotonic clock.
inline int InitMonotonicCond(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0)
    {
        return rc;
    }
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}
} // namespace clock_detail

} // namespace webrtc
