#include "com_user_thread.h"

#include "com_defines.h"
#include "com_trace.h"

ComUserThread::ComUserThread(void* data, ComUserThreadFun fn)
    : BaseThread(1), m_pUserData(data), m_ThreadPtr(fn), m_Cond(m_Mutex)
{
}

ComUserThread::~ComUserThread() = default;

void ComUserThread::OnThreadInit()
{
    m_bStop.store(false);
}

void ComUserThread::OnThreadRun()
{
    COM_INFO_TRACE_THIS("ComUserThread::OnThreadRun, begin");
    if (m_ThreadPtr == nullptr)
    {
        COM_ERROR_TRACE_THIS("ComUserThread::OnThreadRun, threadPtr=null");
        return;
    }
    while (!IsStopped())
    {
        if (!m_ThreadPtr(m_pUserData))
        {
            COM_WARNING_TRACE_THIS("ComUserThread::OnThreadRun, break by user");
            break;
        }
    }
    ProcessBeforeExit();
    COM_INFO_TRACE_THIS("ComUserThread::OnThreadRun, end, stoped=" << (IsStopped() ? 1 : 0));
}

void ComUserThread::ProcessBeforeExit()
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    if (IsStopped())
        return;
    COM_INFO_TRACE_THIS("ComUserThread::ProcessBeforeExit, wait");
    while (!IsStopped())
    {
        const long rv = m_Cond.Wait(nullptr);
        if (rv != COM_OK)
        {
            COM_WARNING_TRACE_THIS("ComUserThread::ProcessBeforeExit, res=" << rv
                                                                            << ", stop=" << IsStopped());
            break;
        }
    }
}

long ComUserThread::Stop(ComTimeValueType*)
{
    COM_INFO_TRACE_THIS("ComUserThread::Stop");
    PattAutoLock<CMyMutex> lock(m_Mutex);
    m_bStop.store(true);
    m_Cond.Signal();
    return COM_OK;
}

long ComUserThread::WaitMills(unsigned long milliseconds)
{
    const ComTimeValueType timeout(0, static_cast<long long>(milliseconds) * 1000);
    PattAutoLock<CMyMutex> lock(m_Mutex);
    if (IsStopped())
    {
        COM_WARNING_TRACE_THIS("ComUserThread::WaitMills, thread has stopped");
        return COM_OK;
    }
    const timespec deadline = ComConditionVariable::MakeDeadline(timeout);
    for (;;)
    {
        const long rv = m_Cond.WaitUntil(deadline);
        if (IsStopped())
            return COM_OK;
        if (rv != COM_OK)
            return rv;
    }
}

ComUserThreadWidthEventQueue::ComUserThreadWidthEventQueue(void* data, ComUserThreadFun fn)
    : ComUserThread(data, fn)
{
}

ComUserThreadWidthEventQueue::~ComUserThreadWidthEventQueue() = default;

void ComUserThreadWidthEventQueue::OnThreadInit()
{
    ComUserThread::OnThreadInit();
    m_EventQueue.Reset2CurrentThreadId();
}

void ComUserThreadWidthEventQueue::OnThreadRun()
{
    COM_INFO_TRACE_THIS("ComUserThreadWidthEventQueue::OnThreadRun, begin");
    if (m_ThreadPtr == nullptr)
    {
        COM_ASSERTE(m_ThreadPtr != NULL);
        return;
    }
    while (!IsStopped())
    {
        if (!m_ThreadPtr(m_pUserData))
        {
            COM_WARNING_TRACE_THIS("ComUserThread::OnThreadRun, break by user");
            break;
        }
        std::list<IEvent*> batch;
        if (m_EventQueue.PopPendingEvents(batch, kMaxEventsPerCall) == COM_OK)
            EventQueueBase::ProcessEvents(batch);
    }
    m_EventQueue.Stop();
    m_EventQueue.DestoryPendingEvents();
    ProcessBeforeExit();
    COM_INFO_TRACE_THIS("ComUserThreadWidthEventQueue::OnThreadRun, end");
}

long ComUserThreadWidthEventQueue::Stop(ComTimeValueType* timeout)
{
    m_EventQueue.Stop();
    return ComUserThread::Stop(timeout);
}

long ComUserThreadWidthEventQueue::PostEvent(IEvent* aEvent)
{
    if (IsStopped())
    {
        COM_ERROR_TRACE_THIS("ComUserThreadWidthEventQueue::PostEvent, stopped");
        if (aEvent != nullptr)
            aEvent->OnDestorySelf();
        return COM_ERROR_FAILURE;
    }
    const long rv = m_EventQueue.PostEvent(aEvent);
    if (rv != COM_OK)
        COM_ERROR_TRACE_THIS("ComUserThreadWidthEventQueue::PostEvent, failed");
    return rv;
}

long ComUserThreadWidthEventQueue::SendEvent(IEvent* aEvent)
{
    if (IsStopped())
    {
        COM_ERROR_TRACE_THIS("ComUserThreadWidthEventQueue::SendEvent, stopped");
        if (aEvent != nullptr)
            aEvent->OnDestorySelf();
        return COM_ERROR_FAILURE;
    }
    const long rv = m_EventQueue.SendEvent(aEvent);
    if (rv != COM_OK)
        COM_ERROR_TRACE_THIS("ComUserThreadWidthEventQueue::SendEvent, failed");
    return rv;
}
