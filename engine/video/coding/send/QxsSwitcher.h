// An encoder-instance variant that encodes nothing: packets handed to Switch
// get the switcher's source identifier as their SSRC and go, on the
// switcher's own task thread and in posting order, to every attached sender
// endpoint. Abstract: a derived class fills in the encoder operations it
// needs and attaches the endpoints.
#pragma once

#include "IQxsStreamSwitch.h"
#include "QxsEncoderBase.h"
#include "com_lock.h"
#include "vcodec_export.h"

class ComTaskThread;

class VCODEC_API QxsSwitcher : public QxsEncoderBase, public IQxsStreamSwitchInterface
{
public:
    static constexpr unsigned long kMaxPacketLen = 1600;

    QxsSwitcher();
    ~QxsSwitcher() override;

    long AddReferCount() override { return QxsEncoderBase::AddReferCount(); }
    long ReleaseReferCount() override { return QxsEncoderBase::ReleaseReferCount(); }
    long GetReferCount() const override { return QxsEncoderBase::GetReferCount(); }
    void DeInit() override;
    QXS_ENCODER_IMPL_TYPE GetEncoderType() const override { return QXS_ENCODER_IMPL_SWITCHER; }
    void GetStreamStatis(QxsStreamStatisInfo&) override {}
    // A switcher makes no endpoints of its own.
    QxsSenderEndpointBase* CreateSenderEndpoint(IQxsEncodingCallBack*) override;

    int InitSwitcher(IQxsSwitchNotificationInterface* notify) override;
    virtual int Init(QXS_VIDEO_STREAM_PATTERN pattern);
    using QxsEncoderBase::Init;
    virtual int RequestKeyFrame();
    virtual IQxsStreamSwitchInterface* GetSwitchInterfacePtr() { return this; }
    int Switch(const unsigned char* data, unsigned long length, QXS_SWITCH_DATA_TYPE kind) override;
    void DestroyThis() override { delete this; }

    // On the task thread: stamps the source identifier and forwards.
    void DoSwitch(unsigned char* data, unsigned long length, QXS_SWITCH_DATA_TYPE kind);

private:
    class DeliveryEvent;

    IQxsSwitchNotificationInterface* m_pNotify = nullptr;
    CMyMutex m_NotifyMutex;
    ComTaskThread* m_pTaskThread = nullptr;
    bool m_bInited = false;
};
