// Timer handler that calls a sink back on the thread that scheduled it. The
// thread must be a worker with a timer queue (task or reactor thread).
#pragma once

#include "com_time_value.h"
#include "com_timer_queue.h"
#include "sysbase_export.h"

class ComTimerWrapper;

class ComTimerWrapperSink
{
public:
    virtual void OnTimer(ComTimerWrapper* timer) = 0;

protected:
    virtual ~ComTimerWrapperSink() = default;
};

class SYSBASE_API ComTimerWrapper : public ITimerHandler
{
public:
    ComTimerWrapper();
    void OnTimeout(const ComTimeValueType& now, void* arg) override;
    // Cancels the timer.
    ~ComTimerWrapper() override;

    // First expiry one interval from now; count 0 for no limit; a non-positive
    // interval only with count 1. Schedule, Cancel and the destructor run on
    // the thread whose timer queue the wrapper uses.
    long Schedule(ComTimerWrapperSink* aSink, const ComTimeValueType& interval, unsigned long count);
    long Cancel();
    long GetTimerQueue(ITimerQueue*& queue);

private:
    bool m_bScheduled = false;
    ITimerQueue* _queue = nullptr;
};
