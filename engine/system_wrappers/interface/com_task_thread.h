// Worker thread with an event queue and a timer queue: each pass runs the due
// timers, sleeps until an event arrives or the next timer is due, and runs at
// most five events.
#pragma once

#include <atomic>

#include "com_base_thread.h"
#include "com_event_queue.h"
#include "com_timer_queue.h"
#include "sysbase_export.h"

class SYSBASE_API ComTaskThread : public BaseThread, public IStopFlagAccess
{
public:
    enum
    {
        kMaxEventsPerPass = 5
    };

    ComTaskThread();

    IEventQueue* GetEventQueue() override { return &m_EventQueue; }
    ITimerQueue* GetTimerQueue() override { return m_pTimerQueue; }
    ~ComTaskThread() override;
    void OnThreadInit() override;
    void OnThreadRun() override;
    // Queues a stop event behind everything already queued and refuses later
    // events; returns at once.
    long Stop(ComTimeValueType* timeout) override;
    void SetStopFlag() override;

    long PostEvent(IEvent* aEvent);
    long SendEvent(IEvent* aEvent);
    // On the task thread itself only (checked: COM_ERROR_FAILURE elsewhere).
    long ScheduleTimer(ITimerHandler* handler, void* arg, const ComTimeValueType& interval,
                       unsigned long count);
    long CancelTimer(ITimerHandler* handler);

private:
    TimerQueueOrderedList* m_pTimerQueue = nullptr;
    EventQueueUsingConditionVariable m_EventQueue;
    std::atomic<int> m_bStopFlag{0};
};
