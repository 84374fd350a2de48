#include "com_timer.h"

#include "com_base_thread.h"
#include "com_defines.h"
#include "com_thread_manager.h"
#include "com_trace.h"

ComTimerWrapper::ComTimerWrapper() = default;

ComTimerWrapper::~ComTimerWrapper()
{
    Cancel();
}

long ComTimerWrapper::Schedule(ComTimerWrapperSink* aSink, const ComTimeValueType& interval,
                               unsigned long count)
{
    COM_ASSERTE_RETURN(aSink != NULL, COM_ERROR_FAILURE);
    if (_queue == nullptr)
    {
        ITimerQueue* queue = nullptr;
        const long rv = GetTimerQueue(queue);
        if (rv != COM_OK)
        {
            COM_ERROR_TRACE_THIS("[COM]:"
                                 << "Schedule"
                                 << ", get queue failed");
            return rv;
        }
        _queue = queue;
    }
    const long rv = _queue->ScheduleTimer(this, aSink, interval, count);
    if (rv != COM_OK)
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "Schedule"
                             << ", failed");
        return rv;
    }
    m_bScheduled = true;
    return COM_OK;
}

long ComTimerWrapper::Cancel()
{
    if (!m_bScheduled)
        return COM_OK;
    COM_ASSERTE_RETURN(_queue != NULL, COM_ERROR_FAILURE);
    const long rv = _queue->CancelTimer(this);
    if (rv != COM_OK)
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "Cancel"
                             << ", failed");
    _queue = nullptr;
    m_bScheduled = false;
    return rv;
}

long ComTimerWrapper::GetTimerQueue(ITimerQueue*& queue)
{
    queue = nullptr;
    ComThreadManger* manager = ComThreadManger::GetInstance();
    if (manager == nullptr)
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "GetTimerQueue"
                             << ", manger=null");
        return COM_ERROR_FAILURE;
    }
    BaseThread* thread = manager->GetCurrentThreadPtr();
    if (thread == nullptr)
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "GetTimerQueue"
                             << ", threadptr=null");
        return COM_ERROR_FAILURE;
    }
    ITimerQueue* timers = thread->GetTimerQueue();
    if (timers == nullptr)
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "GetTimerQueue"
                             << ", timerque=null");
        return COM_ERROR_FAILURE;
    }
    queue = timers;
    return COM_OK;
}

void ComTimerWrapper::OnTimeout(const ComTimeValueType&, void* arg)
{
    ComTimerWrapperSink* pSink = static_cast<ComTimerWrapperSink*>(arg);
    COM_ASSERTE_RETURN(pSink != NULL, );
    pSink->OnTimer(this);
}
