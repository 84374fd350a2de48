#include "com_event_queue.h"

#include <new>

#include "com_defines.h"
#include "com_trace.h"

IEvent::IEvent(unsigned long type) : m_Type(type), m_OrigThread(pthread_self()) {}

IEvent::~IEvent() = default;

void IEvent::OnDestorySelf()
{
    delete this;
}

StopThreadEvent::StopThreadEvent(IStopFlagAccess* target) : IEvent(0), m_pTarget(target) {}

long StopThreadEvent::OnEventFire()
{
    if (m_pTarget != nullptr)
        m_pTarget->SetStopFlag();
    return COM_OK;
}

EventQueueBase::EventQueueBase() = default;

EventQueueBase::~EventQueueBase()
{
    for (IEvent* event : TakeAll_l())
        event->OnDestorySelf();
}

bool EventQueueBase::IsOwnerThread() const
{
    const pthread_t owner = m_Tid.load();
    return owner != 0 && pthread_equal(owner, pthread_self());
}

long EventQueueBase::PostEvent(IEvent* aEvent)
{
    COM_ASSERTE_RETURN(aEvent, COM_ERROR_FAILURE);
    if (IsStopped())
    {
        COM_ERROR_TRACE_THIS("EventQueueBase::PostEvent, has been stopped.");
        aEvent->OnDestorySelf();
        return COM_ERROR_FAILURE;
    }
    m_Events.push_back(aEvent);
    ++m_dwSize;
    return COM_OK;
}

long EventQueueBase::SendEvent(IEvent* aEvent)
{
    COM_ASSERTE_RETURN(aEvent, COM_ERROR_FAILURE);
    if (IsStopped())
    {
        COM_ERROR_TRACE_THIS("EventQueueBase::SendEvent, has been stopped.");
        aEvent->OnDestorySelf();
        return COM_ERROR_FAILURE;
    }
    if (IsOwnerThread())
    {
        const long rv = aEvent->OnEventFire();
        aEvent->OnDestorySelf();
        return rv;
    }
    ComEventSynchronous* carrier = new (std::nothrow) ComEventSynchronous(aEvent, this);
    if (carrier == nullptr)
    {
        aEvent->OnDestorySelf();
        return COM_ERROR_FAILURE;
    }
    // A refused post disposes of the carrier on the queue's side; the wait
    // below then returns at once with the refusal.
    const long rv = PostEvent(carrier);
    const long result = carrier->WaitResultAndDeleteThis();
    if (rv != COM_OK)
    {
        COM_ERROR_TRACE_THIS("EventQueueBase::SendEvent, post event failed.");
        return rv;
    }
    return result;
}

unsigned long EventQueueBase::GetPendingEventsCount()
{
    return m_dwSize;
}

long EventQueueBase::PopPendingEvents(std::list<IEvent*>& aEvents, unsigned long aMaxCount,
                                      unsigned long* remaining)
{
    return PopPendingEvents_l(aEvents, aMaxCount, remaining);
}

long EventQueueBase::PopPendingEvents_l(std::list<IEvent*>& aEvents, unsigned long aMaxCount,
                                        unsigned long* remaining)
{
    COM_ASSERTE_RETURN(aEvents.empty(), COM_ERROR_FAILURE);
    COM_ASSERTE_RETURN(aMaxCount > 0, COM_ERROR_FAILURE);
    if (m_dwSize == 0)
        return COM_ERROR_FAILURE;
    if (aMaxCount < m_dwSize)
    {
        auto last = m_Events.begin();
        std::advance(last, static_cast<long>(aMaxCount));
        aEvents.splice(aEvents.end(), m_Events, m_Events.begin(), last);
        m_dwSize -= aMaxCount;
    }
    else
    {
        aEvents.swap(m_Events);
        m_dwSize = 0;
        COM_ASSERTE(m_Events.empty());
    }
    if (remaining != nullptr)
        *remaining = m_dwSize;
    return COM_OK;
}

long EventQueueBase::PopOnePendingEvent(IEvent*& aEvent, unsigned long* remaining)
{
    COM_ASSERTE_RETURN(!aEvent, COM_ERROR_FAILURE);
    std::list<IEvent*> one;
    const long rv = PopPendingEvents(one, 1, remaining);
    if (rv == COM_OK)
        aEvent = one.front();
    return rv;
}

long EventQueueBase::ProcessEvents(const std::list<IEvent*>& events)
{
    for (IEvent* event : events)
        ProcessOneEvent(event);
    return COM_OK;
}

long EventQueueBase::ProcessOneEvent(IEvent* aEvent)
{
    COM_ASSERTE_RETURN(aEvent, COM_ERROR_FAILURE);
    aEvent->OnEventFire();
    aEvent->OnDestorySelf();
    return COM_OK;
}

std::list<IEvent*> EventQueueBase::TakeAll_l()
{
    std::list<IEvent*> all;
    all.swap(m_Events);
    m_dwSize = 0;
    return all;
}

void EventQueueBase::DestoryPendingEvents()
{
    for (IEvent* event : TakeAll_l())
        event->OnDestorySelf();
}

void EventQueueBase::Reset2CurrentThreadId()
{
    m_Tid.store(pthread_self());
}

void EventQueueBase::Stop()
{
    m_bIsStopped.store(1);
}

// The mutex queue.

ComEventQueueByMutex::~ComEventQueueByMutex()
{
    DestoryPendingEvents();
}

long ComEventQueueByMutex::PostEvent(IEvent* aEvent)
{
    long rv;
    {
        PattAutoLock<CMyMutex> lock(m_Mutex);
        rv = EventQueueBase::PostEvent(aEvent);
    }
    if (rv != COM_OK)
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "PostEvent"
                             << ", failed");
    return rv;
}

unsigned long ComEventQueueByMutex::GetPendingEventsCount()
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    return m_dwSize;
}

long ComEventQueueByMutex::PopPendingEvents(std::list<IEvent*>& aEvents, unsigned long aMaxCount,
                                            unsigned long* remaining)
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    if (m_dwSize == 0)
    {
        if (remaining != nullptr)
            *remaining = 0;
        return COM_OK;
    }
    return PopPendingEvents_l(aEvents, aMaxCount, remaining);
}

void ComEventQueueByMutex::DestoryPendingEvents()
{
    std::list<IEvent*> all;
    {
        PattAutoLock<CMyMutex> lock(m_Mutex);
        all = TakeAll_l();
    }
    for (IEvent* event : all)
        event->OnDestorySelf();
}

void ComEventQueueByMutex::Stop()
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    EventQueueBase::Stop();
}

// The condition-variable queue.

EventQueueUsingConditionVariable::EventQueueUsingConditionVariable() : m_Cond(m_Mutex) {}

EventQueueUsingConditionVariable::~EventQueueUsingConditionVariable()
{
    DestoryPendingEvents();
}

long EventQueueUsingConditionVariable::PostEvent(IEvent* aEvent)
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    const bool wasEmpty = m_dwSize == 0;
    const long rv = EventQueueBase::PostEvent(aEvent);
    if (rv == COM_OK && wasEmpty)
        m_Cond.Signal();
    return rv;
}

unsigned long EventQueueUsingConditionVariable::GetPendingEventsCount()
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    return m_dwSize;
}

long EventQueueUsingConditionVariable::PopPendingEvents(std::list<IEvent*>& aEvents, unsigned long aMaxCount,
                                                        unsigned long* remaining)
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    return PopPendingEvents_l(aEvents, aMaxCount, remaining);
}

void EventQueueUsingConditionVariable::DestoryPendingEvents()
{
    std::list<IEvent*> all;
    {
        PattAutoLock<CMyMutex> lock(m_Mutex);
        all = TakeAll_l();
    }
    for (IEvent* event : all)
        event->OnDestorySelf();
}

void EventQueueUsingConditionVariable::Stop()
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    EventQueueBase::Stop();
}

long EventQueueUsingConditionVariable::PopOrWaitPendingEvents(std::list<IEvent*>& events,
                                                              ComTimeValueType* timeout,
                                                              unsigned long maxCount)
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    if (m_dwSize == 0)
    {
        const long rv = m_Cond.Wait(timeout);
        if (rv != COM_OK && rv != COM_ERROR_TIMEOUT)
            COM_ERROR_TRACE_THIS(
                "EventQueueUsingConditionVariable::PopOrWaitPendingEvents, m_Events is not empty. nSize="
                << m_dwSize << " rv=" << rv);
    }
    if (m_dwSize == 0)
        return COM_ERROR_FAILURE;
    return PopPendingEvents_l(events, maxCount, nullptr);
}

// The carrier of SendEvent.

ComEventSynchronous::ComEventSynchronous(IEvent* aEvent, EventQueueBase* aQueue)
    : IEvent(0), m_pEventPost(aEvent), m_pEventQueue(aQueue)
{
    COM_ASSERTE(m_pEventPost);
    COM_ASSERTE(m_pEventQueue);
}

ComEventSynchronous::~ComEventSynchronous() = default;

long ComEventSynchronous::OnEventFire()
{
    if (m_bDone)
        return COM_OK;
    m_Result = m_pEventPost != nullptr ? m_pEventPost->OnEventFire() : COM_ERROR_FAILURE;
    m_bFired = true;
    return m_Result;
}

void ComEventSynchronous::OnDestorySelf()
{
    if (m_pEventPost != nullptr)
    {
        m_pEventPost->OnDestorySelf();
        m_pEventPost = nullptr;
    }
    if (!m_bFired)
        m_Result = COM_ERROR_FAILURE;
    m_bDone = 1;
    m_SendEvent.Signal();
    Release();
}

long ComEventSynchronous::WaitResultAndDeleteThis()
{
    long result = m_SendEvent.Wait(nullptr);
    if (result != COM_OK)
        COM_ERROR_TRACE_THIS("ComEventSynchronous::WaitResultAndDeleteThis, m_SendEvent.Wait() failed!");
    else
        result = m_Result;
    Release();
    return result;
}

void ComEventSynchronous::Release()
{
    if (m_Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}
