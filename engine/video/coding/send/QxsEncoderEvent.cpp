#include "QxsEncoderEvent.h"

#include <algorithm>

#include "QxsEncoderBase.h"

bool IQxsEncoderEvent::IsSameSendEndpt(IQxsCodingSenderInterface* sender) const
{
    IQxsCodingSenderInterface* mine = m_pEndpoint;
    return mine == sender;
}

bool IQxsEncoderEvent::HasEncoder() const
{
    COM_ASSERTE_RETURN(m_EncoderPtr != NULL, false);
    return true;
}

void QxsAddNewEndptEvent::OnEventFire()
{
    if (HasEncoder())
        m_EncoderPtr->ProcessNewEndptAdded(m_pEndpoint);
}

void QxsUpdateEncoderSourceEvent::OnEventFire()
{
    if (HasEncoder())
        m_EncoderPtr->ProcessUpdateEncoderSource(static_cast<unsigned long>(m_ulSource));
}

void QxsTriggerSwitchEncoderEvent::OnEventFire()
{
    if (HasEncoder())
        m_EncoderPtr->ProcessTriggerEncoderSwitch(m_pEndpoint, m_enLayer);
}

void QxsEndptSwitchRecvEvent::OnEventFire()
{
    if (HasEncoder())
        m_EncoderPtr->ProcessSwitchEncoderReceiver(m_pEndpoint);
}

void QxsUpdateEncodeParamsEvent::OnEventFire()
{
    if (HasEncoder())
        m_EncoderPtr->ProcessUpdateEncoderParams();
}

void QxsRecordingOptEvent::OnEventFire()
{
    if (HasEncoder())
        m_EncoderPtr->ProcessRecordingEvent(static_cast<unsigned long>(m_ulOption));
}

void QxsUpdateFrameRateEvent::OnEventFire()
{
    if (m_EncoderPtr != nullptr)
    {
        m_EncoderPtr->UpdateTargetFrameRate(static_cast<unsigned long>(m_ulFrameRate), m_bFlag);
    }
    else if (m_pEndpoint != nullptr)
    {
        m_pEndpoint->UpdateFrameRateByWorkThread(static_cast<unsigned long>(m_ulFrameRate));
    }
    else
    {
        COM_ASSERTE(false);
    }
}

void QxsBrotherActionEvent::OnEventFire()
{
    if (HasEncoder())
        m_EncoderPtr->ProcessBrotherAction(m_Info);
}

QxsEncoderEventQueue::QxsEncoderEventQueue() : m_Signal(m_Lock) {}

QxsEncoderEventQueue::~QxsEncoderEventQueue()
{
    RemoveAllEvents();
}

int QxsEncoderEventQueue::PostEvent(IQxsEncoderEvent* event)
{
    COM_ASSERTE_RETURN(event != NULL, -1);
    {
        PattAutoLock<CMyMutex> lock(m_Lock);
        if (!m_bStopped)
        {
            m_Events.push_back(event);
            event = nullptr;
        }
    }
    if (event != nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:PostEvent, has stopped");
        event->OnDestroyItself();
        return -1;
    }
    m_Signal.Signal();
    return 0;
}

int QxsEncoderEventQueue::WaitEvents(unsigned long ms)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    if (m_bStopped)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[EEVT]:WaitEvents, stopped");
        return 0;
    }
    if (!m_Events.empty())
    {
        return 0;
    }
    if (ms == kWaitForever)
    {
        return static_cast<int>(m_Signal.Wait(nullptr));
    }
    ComTimeValueType tv(0, static_cast<long long>(ms) * 1000);
    return static_cast<int>(m_Signal.Wait(&tv));
}

void QxsEncoderEventQueue::GetEvents(std::list<IQxsEncoderEvent*>& out)
{
    out.clear();
    PattAutoLock<CMyMutex> lock(m_Lock);
    out.swap(m_Events);
}

void QxsEncoderEventQueue::Stop()
{
    {
        PattAutoLock<CMyMutex> lock(m_Lock);
        m_bStopped = true;
    }
    m_Signal.Signal();
}

bool QxsEncoderEventQueue::IsStopped() const
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    return m_bStopped;
}

int QxsEncoderEventQueue::RemoveEndptInEvents(IQxsCodingSenderInterface* sender)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    bool removed = false;
    for (auto it = m_Events.begin(); it != m_Events.end();)
    {
        if ((*it)->IsSameSendEndpt(sender))
        {
            (*it)->OnDestroyItself();
            it = m_Events.erase(it);
            removed = true;
        }
        else
        {
            ++it;
        }
    }
    return removed ? 0 : -1;
}

void QxsEncoderEventQueue::RemoveAllEvents()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    for (IQxsEncoderEvent* e : m_Events)
    {
        e->OnDestroyItself();
    }
    m_Events.clear();
}
