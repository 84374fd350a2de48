#include "QxsSwitcher.h"

#include <cstring>

#include "QxsRtpPacket.h"
#include "com_task_thread.h"
#include "com_thread_manager.h"

class QxsSwitcher::DeliveryEvent : public IEvent
{
public:
    DeliveryEvent(const unsigned char* data, unsigned long length, QXS_SWITCH_DATA_TYPE kind, QxsSwitcher* owner)
        : IEvent(2), m_uiLength(static_cast<unsigned int>(length)), m_enKind(kind), m_pSwitcher(owner)
    {
        std::memcpy(m_Data, data, length);
    }
    long OnEventFire() override
    {
        m_pSwitcher->DoSwitch(m_Data, m_uiLength, m_enKind);
        return 0;
    }

private:
    unsigned char m_Data[kMaxPacketLen];
    unsigned int m_uiLength;
    QXS_SWITCH_DATA_TYPE m_enKind;
    QxsSwitcher* m_pSwitcher;
};

QxsSwitcher::QxsSwitcher()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "SWITCH:QxsSwitcher::QxsSwitcher");
}

QxsSwitcher::~QxsSwitcher()
{
    DeInit();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "SWITCH:QxsSwitcher::~QxsSwitcher");
}

QxsSenderEndpointBase* QxsSwitcher::CreateSenderEndpoint(IQxsEncodingCallBack*)
{
    ComAssertFailed(__FILE__, __LINE__, "false");
    return nullptr;
}

int QxsSwitcher::Init(QXS_VIDEO_STREAM_PATTERN)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "SWITCH:Init");
    m_ulSourceId = 0;
    return 0;
}

int QxsSwitcher::InitSwitcher(IQxsSwitchNotificationInterface* notify)
{
    if (m_bInited)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "SWITCH:InitSwitcher, has inited");
        return -1;
    }
    if (notify == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "SWITCH:InitSwitcher, cbptr=null");
        return -1;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "SWITCH:InitSwitcher, notify=set");
    {
        PattAutoLock<CMyMutex> lock(m_NotifyMutex);
        m_pNotify = notify;
    }
    ComThreadManger* manager = ComThreadManger::GetInstance();
    if (manager == nullptr || manager->CreateTaskThread(m_pTaskThread) != 0 || m_pTaskThread == nullptr)
    {
        m_pTaskThread = nullptr;
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "SWITCH:InitSwitcher, create thread failed");
        return -1;
    }
    m_bInited = true;
    return 0;
}

int QxsSwitcher::Switch(const unsigned char* data, unsigned long length, QXS_SWITCH_DATA_TYPE kind)
{
    if (!m_bInited || m_pTaskThread == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "SWITCH:Switch, inited=" << (m_bInited ? 1 : 0));
        return -1;
    }
    if (data == nullptr || length >= kMaxPacketLen)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "SWITCH:Switch, datalen=" << length);
        return -1;
    }
    auto* event = new DeliveryEvent(data, length, kind, this);
    if (m_pTaskThread->PostEvent(event) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "SWITCH:Switch, post failed");
        delete event;
        return -1;
    }
    return 0;
}

void QxsSwitcher::DoSwitch(unsigned char* data, unsigned long length, QXS_SWITCH_DATA_TYPE)
{
    COM_ASSERTE_RETURN(length > 12, ); // "dataLen > 12"
    QxsWriteBe32(data + 8, static_cast<unsigned int>(m_ulSourceId));
    PattAutoLock<CMyMutex> lock(m_EndptMutex);
    for (QxsSenderEndpointBase* endpoint : m_Endpts)
        endpoint->SendEncodedData(data, length);
}

int QxsSwitcher::RequestKeyFrame()
{
    if (!m_bInited)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "SWITCH:RequestKeyFrame, not inited");
        return -1;
    }
    PattAutoLock<CMyMutex> lock(m_NotifyMutex);
    if (m_pNotify == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "SWITCH:RequestKeyFrame, notification=null");
        return -1;
    }
    m_pNotify->OnEventNotify(0);
    return 0;
}

void QxsSwitcher::DeInit()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "SWITCH:DeInit");
    if (m_pTaskThread != nullptr)
    {
        ComThreadManger* manager = ComThreadManger::GetInstance();
        if (manager == nullptr || manager->DestroyThread(m_pTaskThread) != 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "SWITCH:DeInit, destroy thread failed");
        m_pTaskThread = nullptr;
    }
    {
        PattAutoLock<CMyMutex> lock(m_NotifyMutex);
        m_pNotify = nullptr;
    }
    ClearRecvEnpts();
    m_bInited = false;
}
