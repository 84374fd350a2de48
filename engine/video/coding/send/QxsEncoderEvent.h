// Control requests for an encoder's work thread (or a sender endpoint's
// heartbeat): events posted from any thread to a queue and run in posting
// order by the one thread that drains it.
#pragma once

#include <list>

#include "IQxsEncodeInterface.h"
#include "QxsCodingTrace.h"
#include "com_condition.h"
#include "com_lock.h"

class QxsEncoderBase;

// The notice to a paired encoder: an encoder of the named codec was created
// or joined (m_bCreate), or that codec lost its last endpoint.
struct QxsBrotherActionInfo
{
    bool m_bCreate = false;
    QXS_VIDEO_SIZE_TYPE m_stVideoSize{0, 0};
    QXS_VIDEO_CODEC_TYPE m_enCodecType = QXS_VIDEO_CODEC_H264;
};

class IQxsEncoderEvent
{
public:
    IQxsEncoderEvent(unsigned long long type, QxsEncoderBase* encoder, QxsSenderEndpointBase* endpoint)
        : m_ulType(type), m_EncoderPtr(encoder), m_pEndpoint(endpoint)
    {
    }
    virtual ~IQxsEncoderEvent() = default;
    virtual void OnEventFire() = 0;
    virtual void OnDestroyItself() { delete this; }

    // True when `sender` is this event's endpoint (null matches an event
    // without one).
    bool IsSameSendEndpt(IQxsCodingSenderInterface* sender) const;
    unsigned long long GetType() const { return m_ulType; }

protected:
    // False (with the assertion logged) when no encoder is set.
    bool HasEncoder() const;

    unsigned long long m_ulType;
    QxsEncoderBase* m_EncoderPtr;
    QxsSenderEndpointBase* m_pEndpoint;
};

class QxsAddNewEndptEvent : public IQxsEncoderEvent
{
public:
    QxsAddNewEndptEvent(QxsEncoderBase* e, QxsSenderEndpointBase* ep, bool others)
        : IQxsEncoderEvent(1, e, ep), m_bOthers(others)
    {
    }
    void OnEventFire() override;
    bool HadOthers() const { return m_bOthers; }

private:
    bool m_bOthers;
};

class QxsUpdateEncoderSourceEvent : public IQxsEncoderEvent
{
public:
    QxsUpdateEncoderSourceEvent(QxsEncoderBase* e, unsigned long long source)
        : IQxsEncoderEvent(2, e, nullptr), m_ulSource(source)
    {
    }
    void OnEventFire() override;

private:
    unsigned long long m_ulSource;
};

class QxsTriggerSwitchEncoderEvent : public IQxsEncoderEvent
{
public:
    QxsTriggerSwitchEncoderEvent(QxsEncoderBase* e, QxsSenderEndpointBase* ep, QXS_VIDEO_ENCODER_LAYER_TYPE layer)
        : IQxsEncoderEvent(3, e, ep), m_enLayer(layer)
    {
    }
    void OnEventFire() override;

private:
    QXS_VIDEO_ENCODER_LAYER_TYPE m_enLayer;
};

class QxsEndptSwitchRecvEvent : public IQxsEncoderEvent
{
public:
    QxsEndptSwitchRecvEvent(QxsEncoderBase* e, QxsSenderEndpointBase* ep) : IQxsEncoderEvent(4, e, ep) {}
    void OnEventFire() override;
};

class QxsUpdateEncodeParamsEvent : public IQxsEncoderEvent
{
public:
    explicit QxsUpdateEncodeParamsEvent(QxsEncoderBase* e) : IQxsEncoderEvent(5, e, nullptr) {}
    void OnEventFire() override;
};

class QxsRecordingOptEvent : public IQxsEncoderEvent
{
public:
    QxsRecordingOptEvent(QxsEncoderBase* e, unsigned long long option)
        : IQxsEncoderEvent(6, e, nullptr), m_ulOption(option)
    {
    }
    void OnEventFire() override;

private:
    unsigned long long m_ulOption;
};

class QxsUpdateFrameRateEvent : public IQxsEncoderEvent
{
public:
    QxsUpdateFrameRateEvent(QxsEncoderBase* e, QxsSenderEndpointBase* ep, unsigned long long frame_rate, bool flag)
        : IQxsEncoderEvent(12, e, ep), m_ulFrameRate(frame_rate), m_bFlag(flag)
    {
    }
    void OnEventFire() override;

private:
    unsigned long long m_ulFrameRate;
    bool m_bFlag;
};

class QxsBrotherActionEvent : public IQxsEncoderEvent
{
public:
    QxsBrotherActionEvent(QxsEncoderBase* e, const QxsBrotherActionInfo& info)
        : IQxsEncoderEvent(20, e, nullptr), m_Info(info)
    {
    }
    void OnEventFire() override;

private:
    QxsBrotherActionInfo m_Info;
};

class QxsEncoderEventQueue
{
public:
    static constexpr unsigned long kWaitForever = 4294967295UL;

    QxsEncoderEventQueue();
    ~QxsEncoderEventQueue();
    QxsEncoderEventQueue(const QxsEncoderEventQueue&) = delete;
    QxsEncoderEventQueue& operator=(const QxsEncoderEventQueue&) = delete;

    // The queue owns the event from here on, whatever the result.
    int PostEvent(IQxsEncoderEvent* event);
    int WaitEvents(unsigned long ms);
    void GetEvents(std::list<IQxsEncoderEvent*>& out);
    void Stop();
    bool IsStopped() const;
    int RemoveEndptInEvents(IQxsCodingSenderInterface* sender);
    void RemoveAllEvents();

private:
    std::list<IQxsEncoderEvent*> m_Events;
    mutable CMyMutex m_Lock;
    ComConditionVariable m_Signal;
    bool m_bStopped = false;
    QxsTraceId m_TraceId;
};
