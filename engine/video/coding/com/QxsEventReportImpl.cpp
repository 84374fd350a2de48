#include "QxsEventReport.h"

#include "com_trace.h"

QxsEventReportImpl& QxsEventReportImpl::GetInstance()
{
    static QxsEventReportImpl sInstance;
    return sInstance;
}

void QxsEventReportImpl::SetCallBackPointer(QxsEngineEventCallBack callback)
{
    const QxsEngineEventCallBack old = m_pCallBack.load();
    if (callback == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_INFO, "[EVTRP]:SetCallBackPointer, cbptr=null");
    }
    else if (old != nullptr && old != callback)
    {
        COM_TRACE(MTRACE_LEVEL_INFO, "[EVTRP]:SetCallBackPointer, update previous cbptr");
    }
    // Whether one is set, not where it lives.
    COM_TRACE(MTRACE_LEVEL_INFO, "[EVTRP]:SetCallBackPointer, cbptr=" << (callback != nullptr ? "set" : "none"));
    m_pCallBack.store(callback);
}

void QxsEventReportImpl::NotifyEvent(QXS_ENGINE_EVENTS_TYPE event, QXS_EVENT_REPORTED_STREAM_TYPR streamKind,
                                     int streamId, int dataLength, const void* data)
{
    const QxsEngineEventCallBack cb = m_pCallBack.load();
    if (cb != nullptr)
    {
        cb(static_cast<int>(event), static_cast<int>(streamKind), streamId, dataLength, data);
    }
}

QXS_EVENT_REPORTED_STREAM_TYPR QxsEventReportImpl::StreamKindOf(unsigned long long pattern)
{
    return pattern == 1 ? QXS_EVENT_STREAM_CONTENT : QXS_EVENT_STREAM_CAMERA;
}
