// Timer queue of one thread: handlers scheduled once, a number of times or
// without end, kept in a list ordered by expiry. No lock: only the owning
// thread schedules, cancels and checks.
#pragma once

#include <list>

#include "com_time_value.h"
#include "sysbase_export.h"

class ITimerHandler
{
public:
    // `now` is when the current check began; `arg` what was scheduled with it.
    virtual void OnTimeout(const ComTimeValueType& now, void* arg) = 0;
    virtual ~ITimerHandler() = default;
};

class ITimerQueue
{
public:
    virtual long ScheduleTimer(ITimerHandler* handler, void* arg, const ComTimeValueType& interval,
                               unsigned long count) = 0;
    virtual long CancelTimer(ITimerHandler* handler) = 0;
    virtual ~ITimerQueue() = default;
};

class IObserver
{
public:
    virtual void OnObserve(const char* topic, void* arg, void* notifier) = 0;
    virtual ~IObserver() = default;
};

// Source of the queue's time; the default is the monotonic clock. Tests give
// a fake one.
class ITimerClock
{
public:
    virtual ComTimeValueType Now() = 0;
    virtual ~ITimerClock() = default;
};

class SYSBASE_API TimerQueueBase : public ITimerQueue
{
public:
    struct CNode
    {
        ITimerHandler* m_pEh = nullptr;
        void* m_pArg = nullptr;
        ComTimeValueType m_tvExpired;
        ComTimeValueType m_tvInterval;
        long long m_dwCount = 0; // expiries still to come, -1 for no limit
    };

    TimerQueueBase(IObserver* observer, ITimerClock* clock);

    // 0 when entered (also when it replaced the handler's earlier timer);
    // COM_ERROR_FAILURE for a null handler, or a non-positive interval with a
    // count other than 1. Count 0 means no limit.
    long ScheduleTimer(ITimerHandler* handler, void* arg, const ComTimeValueType& interval,
                       unsigned long count) override;
    long CancelTimer(ITimerHandler* handler) override;
    ~TimerQueueBase() override = default;

    // Runs the due handlers and returns how many ran. `wait` receives the time
    // to the next expiry, or s_tvMax when no timer is left. A timer scheduled
    // by a handler during the check runs at the next check, never in this one.
    unsigned int CheckExpire(ComTimeValueType* wait = nullptr);
    ComTimeValueType GetEarliestTime();

protected:
    // Inserts in expiry order; 1 when it replaced a node of the same handler.
    virtual int PushNode_l(const CNode& node) = 0;
    // 0 when removed, 1 when absent.
    virtual int EraseNode_l(ITimerHandler* handler) = 0;
    virtual int RePushNode_l(const CNode& node) = 0;
    // 0, or -1 for an empty queue.
    virtual int PopFirstNode_l(CNode& node) = 0;
    virtual int GetEarliestTime_l(ComTimeValueType& time) = 0;

private:
    ComTimeValueType Now();

    IObserver* m_pObserver;
    ITimerClock* m_pClock;
    // While a check runs, timers scheduled by handlers wait here.
    bool m_bInCheck = false;
    std::list<CNode> m_Deferred;
};

class SYSBASE_API TimerQueueOrderedList : public TimerQueueBase
{
public:
    explicit TimerQueueOrderedList(IObserver* observer, ITimerClock* clock = nullptr);
    ~TimerQueueOrderedList() override = default;

protected:
    int PushNode_l(const CNode& node) override;
    int EraseNode_l(ITimerHandler* handler) override;
    int RePushNode_l(const CNode& node) override;
    int PopFirstNode_l(CNode& node) override;
    int GetEarliestTime_l(ComTimeValueType& time) override;

private:
    std::list<CNode> m_Nodes;
};
