#include "com_task_thread.h"

#include <new>

#include "com_defines.h"
#include "com_trace.h"

ComTaskThread::ComTaskThread() : BaseThread(0) {}

ComTaskThread::~ComTaskThread()
{
    delete m_pTimerQueue;
}

void ComTaskThread::OnThreadInit()
{
    COM_ASSERTE(!m_pTimerQueue);
    if (m_pTimerQueue == nullptr)
        m_pTimerQueue = new (std::nothrow) TimerQueueOrderedList(nullptr);
    m_EventQueue.Reset2CurrentThreadId();
}

void ComTaskThread::OnThreadRun()
{
    COM_INFO_TRACE_THIS("ComTaskThread::OnThreadRun, Begin.");
    while (m_bStopFlag.load() == 0)
    {
        ComTimeValueType wait = ComTimeValueType::s_tvMax;
        if (m_pTimerQueue != nullptr)
            m_pTimerQueue->CheckExpire(&wait);
        ComTimeValueType* timeout = wait == ComTimeValueType::s_tvMax ? nullptr : &wait;
        std::list<IEvent*> batch;
        if (m_EventQueue.PopOrWaitPendingEvents(batch, timeout, kMaxEventsPerPass) == COM_OK)
            EventQueueBase::ProcessEvents(batch);
    }
    // Nothing enters the queue from now on, so no sender waits for an event
    // that will never run.
    m_EventQueue.Stop();
    m_EventQueue.DestoryPendingEvents();
    COM_INFO_TRACE_THIS("ComTaskThread::OnThreadRun, End.");
}

long ComTaskThread::Stop(ComTimeValueType*)
{
    COM_INFO_TRACE_THIS("ComTaskThread::Stop");
    StopThreadEvent* pEvent = new (std::nothrow) StopThreadEvent(this);
    COM_ASSERTE_RETURN(pEvent, -1);
    if (m_EventQueue.PostEvent(pEvent) != COM_OK)
        COM_ERROR_TRACE_THIS("ComTaskThread::Stop, PostEvent Failed");
    m_EventQueue.Stop();
    return COM_OK;
}

void ComTaskThread::SetStopFlag()
{
    m_bStopFlag.store(1);
}

long ComTaskThread::PostEvent(IEvent* aEvent)
{
    return ComDeliverEvent(m_EventQueue, aEvent, false, m_bStopFlag.load() != 0, "ComTaskThread", this);
}

long ComTaskThread::SendEvent(IEvent* aEvent)
{
    return ComDeliverEvent(m_EventQueue, aEvent, true, m_bStopFlag.load() != 0, "ComTaskThread", this);
}

long ComTaskThread::ScheduleTimer(ITimerHandler* handler, void* arg, const ComTimeValueType& interval,
                                  unsigned long count)
{
    if (m_bStopFlag.load() != 0 || m_EventQueue.IsStopped() || m_pTimerQueue == nullptr)
    {
        COM_ERROR_TRACE_THIS("ComTaskThread::ScheduleTimer, stopped or timequeue=null");
        return COM_ERROR_FAILURE;
    }
    // The timer queue is the task thread's own.
    COM_ASSERTE_RETURN(m_EventQueue.IsOwnerThread(), COM_ERROR_FAILURE);
    const long rv = m_pTimerQueue->ScheduleTimer(handler, arg, interval, count);
    if (rv != COM_OK)
        COM_ERROR_TRACE_THIS("ComTaskThread::ScheduleTimer, failed");
    return rv;
}

long ComTaskThread::CancelTimer(ITimerHandler* handler)
{
    if (m_pTimerQueue == nullptr)
    {
        COM_ERROR_TRACE_THIS("ComTaskThread::CancelTimer, timequeue=null");
        return COM_ERROR_FAILURE;
    }
    COM_ASSERTE_RETURN(m_EventQueue.IsOwnerThread(), COM_ERROR_FAILURE);
    const long rv = m_pTimerQueue->CancelTimer(handler);
    if (rv != COM_OK)
        COM_ERROR_TRACE_THIS("ComTaskThread::CancelTimer, failed");
    return rv;
}
