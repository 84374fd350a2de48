// The codec-independent part of an encoder instance: the attached sender
// endpoints, reference counting and the hand-over of control requests to the
// instance's work thread through its event queue.
#pragma once

#include <list>
#include <memory>

#include "IQxsEncodeInterface.h"
#include "QxsEncodePtrProvider.h"
#include "QxsEncoderEvent.h"
#include "QxsSenderEndpointBase.h"
#include "com_ref_count.h"
#include "os_event.h"

class QxsEncoderBase : public IQxsEncodeInterface, public CRefCountBase<CReferOperatMulti>
{
public:
    QxsEncoderBase();
    ~QxsEncoderBase() override;

    long AddReferCount() override { return CRefCountBase<CReferOperatMulti>::AddReferCount(); }
    long ReleaseReferCount() override { return CRefCountBase<CReferOperatMulti>::ReleaseReferCount(); }
    long GetReferCount() const override { return CRefCountBase<CReferOperatMulti>::GetReferCount(); }
    // Deletes through the whole object, not through the count's base.
    void DestroyThis() override { delete this; }

    int AddCodingSender(IQxsEncodingCallBack* callback, const QxsVideoStreamInfo& stream,
                        const QxsVideoCodecInfo& codec, IQxsCodingSenderInterface*& out,
                        const QxsEncodePtrProvider& encoders, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                        const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                        const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp) override;
    int RemoveCodingSender(IQxsCodingSenderInterface*& sender) override;
    // The caller holds the endpoint mutex.
    bool IsEndptExisted(QxsSenderEndpointBase* endpoint) const override REQUIRES(m_EndptMutex);
    void UpdateTargetFrameRate(unsigned long, bool) override {}
    int UpdateSendEndpt(QxsSenderEndpointBase* endpoint) override;
    int TriggerEncoderSwitch(QXS_VIDEO_ENCODER_LAYER_TYPE layer, QxsSenderEndpointBase* endpoint) override;
    int UpdateBrotherAction(const QxsBrotherActionInfo& action) override;

    virtual QXS_VIDEO_ENCODER_LAYER_TYPE GetEncoderLayer() const { return QXS_VIDEO_ENCODER_LAYER_0; }
    virtual QxsSenderEndpointBase* CreateSenderEndpoint(IQxsEncodingCallBack*) { return nullptr; }
    // Targets of the events; they run on the work thread only.
    virtual void ProcessNewEndptAdded(QxsSenderEndpointBase*) {}
    virtual void ProcessSwitchEncoderReceiver(QxsSenderEndpointBase*) {}
    virtual void ProcessTriggerEncoderSwitch(QxsSenderEndpointBase*, QXS_VIDEO_ENCODER_LAYER_TYPE) {}
    virtual void ProcessUpdateEncoderSource(unsigned long) {}
    virtual void ProcessRecordingEvent(unsigned long) {}
    virtual void ProcessUpdateEncoderParams() {}
    virtual void ProcessUpdateTargetFrameRate(unsigned long, bool) {}
    virtual void ProcessBrotherAction(const QxsBrotherActionInfo&) {}

    // Used on the work thread with the endpoint mutex held.
    int AddEndptWithoutMutex(QxsSenderEndpointBase* endpoint) REQUIRES(m_EndptMutex);
    int RemoveEndptWithoutMutex(IQxsCodingSenderInterface* sender) REQUIRES(m_EndptMutex);
    bool EndptExistedPrivate(QxsSenderEndpointBase* endpoint) const REQUIRES(m_EndptMutex);
    bool HasFecEndptsWithoutMutex() const REQUIRES(m_EndptMutex);
    // De-initialises and deletes every listed endpoint.
    void ClearRecvEnpts();

    unsigned char GetFecPayloadType();
    size_t EndptCount();

protected:
    // Wakes a first AddCodingSender once the work thread listed the endpoint.
    void NotifyEndptAdded();

    std::list<QxsSenderEndpointBase*> m_Endpts GUARDED_BY(m_EndptMutex);
    mutable CMyMutex m_EndptMutex;
    unsigned long long m_ulSourceId = 0;
    unsigned char m_ucFecPayloadType = 0;
    QxsEncoderEventQueue m_EventQueue;
    std::unique_ptr<webrtc::EventWrapper> m_pEndptAdded;
    QxsTraceId m_TraceId;
};
