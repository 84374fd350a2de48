// What the encoder base asks of a sender endpoint: set-up with the stream's
// records, tear-down, whether it protects with FEC, and a frame-rate change on
// the work thread. The sender endpoint itself implements these.
#pragma once

#include "IQxsEncodeInterface.h"

class QxsSenderEndpointBase : public IQxsCodingSenderInterface
{
public:
    virtual int Init(const QxsVideoCodecInfo& codec, const QxsVideoStreamInfo& stream,
                     const QxsEncodePtrProvider& encoders, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                     const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                     const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp) = 0;
    virtual int DeInit() = 0;
    virtual bool FecEnabled() const = 0;
    virtual void UpdateFrameRateByWorkThread(unsigned long frame_rate) = 0;
};
