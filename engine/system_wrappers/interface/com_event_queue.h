// Events handed from one thread to another, and the queues that run them in
// arrival order on their owner thread. A queue owns every event given to it
// and disposes of it exactly once (OnDestorySelf): after it ran, when the post
// was refused, or when it is discarded unrun.
#pragma once

#include <atomic>
#include <list>
#include <pthread.h>

#include "com_condition.h"
#include "com_lock.h"
#include "sysbase_export.h"

class SYSBASE_API IEvent
{
public:
    explicit IEvent(unsigned long type = 0);
    virtual long OnEventFire() = 0;
    // By default deletes the event.
    virtual void OnDestorySelf();
    virtual ~IEvent();

    unsigned long GetType() const { return m_Type; }
    pthread_t GetOrigThreadId() const { return m_OrigThread; }

private:
    unsigned long m_Type;
    pthread_t m_OrigThread;
};

class IStopFlagAccess
{
public:
    virtual ~IStopFlagAccess() = default;
    virtual void SetStopFlag() = 0;
};

// Sets the stop flag of a thread when it runs on that thread.
class SYSBASE_API StopThreadEvent : public IEvent
{
public:
    explicit StopThreadEvent(IStopFlagAccess* target);
    long OnEventFire() override;

private:
    IStopFlagAccess* m_pTarget;
};

class IEventQueue
{
public:
    virtual long PostEvent(IEvent* event) = 0;
    virtual long SendEvent(IEvent* event) = 0;
    virtual unsigned long GetPendingEventsCount() = 0;
    virtual ~IEventQueue() = default;
};

// The queue without a lock; the derived queues lock around it.
class SYSBASE_API EventQueueBase : public IEventQueue
{
public:
    EventQueueBase();
    ~EventQueueBase() override;

    long PostEvent(IEvent* aEvent) override;
    // Runs the event on the owner thread and returns its result: at once when
    // called there, else through a carrier the caller waits for.
    long SendEvent(IEvent* aEvent) override;
    unsigned long GetPendingEventsCount() override;

    virtual long PopPendingEvents(std::list<IEvent*>& aEvents, unsigned long aMaxCount,
                                  unsigned long* remaining = nullptr);
    long PopOnePendingEvent(IEvent*& aEvent, unsigned long* remaining = nullptr);
    static long ProcessEvents(const std::list<IEvent*>& events);
    static long ProcessOneEvent(IEvent* aEvent);
    // Disposes of every pending event unrun.
    virtual void DestoryPendingEvents();
    void Reset2CurrentThreadId();
    // From then on posts and sends are refused.
    virtual void Stop();

    bool IsStopped() const { return m_bIsStopped.load() != 0; }
    bool IsOwnerThread() const;

protected:
    long PopPendingEvents_l(std::list<IEvent*>& aEvents, unsigned long aMaxCount, unsigned long* remaining);
    std::list<IEvent*> TakeAll_l();

    std::list<IEvent*> m_Events;
    unsigned long m_dwSize = 0;
    std::atomic<pthread_t> m_Tid{0};
    std::atomic<int> m_bIsStopped{0};
};

// Posting wakes nobody: the owner polls.
class SYSBASE_API ComEventQueueByMutex : public EventQueueBase
{
public:
    ~ComEventQueueByMutex() override;
    long PostEvent(IEvent* aEvent) override;
    unsigned long GetPendingEventsCount() override;
    long PopPendingEvents(std::list<IEvent*>& aEvents, unsigned long aMaxCount,
                          unsigned long* remaining = nullptr) override;
    void DestoryPendingEvents() override;
    void Stop() override;

protected:
    CMyMutex m_Mutex;
};

// The owner sleeps on a condition variable until an event arrives.
class SYSBASE_API EventQueueUsingConditionVariable : public ComEventQueueByMutex
{
public:
    EventQueueUsingConditionVariable();
    long PostEvent(IEvent* aEvent) override;
    // COM_ERROR_FAILURE when nothing is pending.
    long PopPendingEvents(std::list<IEvent*>& aEvents, unsigned long aMaxCount,
                          unsigned long* remaining = nullptr) override;

    // Waits (null: without limit) only while nothing is pending, then takes at
    // most maxCount events. 0 when events were taken.
    long PopOrWaitPendingEvents(std::list<IEvent*>& events, ComTimeValueType* timeout,
                                unsigned long maxCount);

private:
    ComConditionVariable m_Cond;
};

// For the threads that front a queue: once the thread is stopped the event is
// refused and disposed of, else it is posted or sent; failures are logged as
// "<owner>::PostEvent, stopped" and the like.
SYSBASE_API long ComDeliverEvent(IEventQueue& queue, IEvent* aEvent, bool send, bool stopped,
                                 const char* owner, const void* self);

// Carrier of one SendEvent. The sender and the queue each hold a reference;
// whoever finishes last frees it, so neither touches it after it is gone and
// nothing is ever posted again to a queue that may have been destroyed.
class SYSBASE_API ComEventSynchronous : public IEvent
{
public:
    ComEventSynchronous(IEvent* aEvent, EventQueueBase* aQueue);

    long OnEventFire() override;
    // Disposes of the sender's event, releases the sender and drops the
    // queue's reference. Unrun, the sender gets COM_ERROR_FAILURE.
    void OnDestorySelf() override;
    // The sender's side: waits for the result and drops its reference.
    long WaitResultAndDeleteThis();

private:
    ~ComEventSynchronous() override;
    void Release();

    IEvent* m_pEventPost;
    long m_Result = -1;
    EventQueueBase* m_pEventQueue;
    int m_bDone = 0;
    ComEvent m_SendEvent;
    bool m_bFired = false;
    std::atomic<int> m_Refs{2};
};
