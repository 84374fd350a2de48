// A channel that answers every operation with 0, for tests of the parts
// that only call channels; tests override what they look at.
#pragma once

#include "IQxsVideoChannel.h"

class FakeChannelBase : public IQxsVideoChannel
{
public:
    int OnDeliveryFrame(const webrtc::I420VideoFrame&) override { return 0; }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return 0; }
    int GetDeliveryPriority() override { return 5; }
    int ConnectToFrameProvider(IVideoFrameProvider*) override { return 0; }
    int DisconnectToFrameProvider(IVideoFrameProvider*) override { return 0; }
    long ConnectToDelivery(IVideoFrameDeliverySink*) override { return 0; }
    long DisconnectToDelivery(IVideoFrameDeliverySink*) override { return 0; }
    long RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN, const void*, unsigned long) override { return 0; }
    int Init(const QxsVideoStreamInfo&, const QxsAddressInfo&, const QxsAddressInfo&, const QxsAddressMultiplexInfo&,
             const QxsCodecParamsWrapper&, const QxsStreamEncryptInfo&, const QxsVideoRtcpParamsInfo&) override
    {
        return 0;
    }
    int SetParam(CHANN_PARAM_TYPE, void*, unsigned long) override { return 0; }
    int GetParam(CHANN_PARAM_TYPE, void*, unsigned long) override { return 0; }
    int Start(QXS_VIDEO_ORIENT_TYPE) override { return 0; }
    int Stop(QXS_VIDEO_ORIENT_TYPE) override { return 0; }
    int Reconstruct(const QxsVideoStreamInfo&, const QxsAddressInfo&, const QxsAddressInfo&,
                    const QxsAddressMultiplexInfo&, const QxsCodecParamsWrapper&, const QxsStreamEncryptInfo&,
                    const QxsVideoRtcpParamsInfo&, QXS_VIDEO_ORIENT_TYPE) override
    {
        return 0;
    }
    QXS_VIDEO_STREAM_PATTERN GetSessType() override { return VSP_CAMERA_VIDEO; }
};
