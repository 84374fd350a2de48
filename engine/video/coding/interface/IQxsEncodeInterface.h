// The encoder instance as the engine and the sender endpoints see it: a
// reference-counted frame sink shared by the sender endpoints of one stream
// pattern, codec group and encoder layer.
#pragma once

#include "QxsEngineRecords.h"
#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

class IQxsLocalCodingDelivery;
class QxsEncodePtrProvider;
class QxsSenderEndpointBase;
struct QxsBrotherActionInfo;

// The sender endpoint as the engine holds it between CreateEncoder and
// DestroyEncoder.
class VCODEC_API IQxsCodingSenderInterface
{
public:
    virtual ~IQxsCodingSenderInterface() = default;
};

class VCODEC_API IQxsEncodeInterface : public CMReferenceCountInterface, public IVideoFrameDelivery
{
public:
    virtual int Init(QXS_VIDEO_STREAM_PATTERN pattern, QXS_VIDEO_CODEC_TYPE codec) = 0;
    virtual int AddCodingSender(IQxsEncodingCallBack* callback, const QxsVideoStreamInfo& stream,
                                const QxsVideoCodecInfo& codec, IQxsCodingSenderInterface*& out,
                                const QxsEncodePtrProvider& encoders, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                                const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                                const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp) = 0;
    virtual int RemoveCodingSender(IQxsCodingSenderInterface*& sender) = 0;
    virtual void DeInit() = 0;
    virtual QXS_ENCODER_IMPL_TYPE GetEncoderType() const = 0;
    virtual QxsVideoCodecInfo GetConfiguredCodecInfo() const = 0;
    virtual unsigned long GetBandwidthExcludeFec(unsigned long bit_rate, int fec_status) = 0;
    virtual QXS_VIDEO_SIZE_TYPE GetCurrentVideoSize() const = 0;
    virtual void GetStreamStatis(QxsStreamStatisInfo& statis) = 0;
    virtual bool IsEndptExisted(QxsSenderEndpointBase* endpoint) const = 0;
    virtual int UpdateLocalCodingDataDelivery(IQxsLocalCodingDelivery* sink) = 0;
    virtual IQxsLocalCodingDelivery* GetCodingDeliveryPtr() const = 0;
    virtual int UpdateEncoderSource(unsigned long source) = 0;
    virtual void UpdateEstimatedBandWidth() = 0;
    virtual void OnRequestKeyFrame() = 0;
    virtual void UpdateCodecParas(bool& changed) = 0;
    virtual void UpdateTargetFrameRate(unsigned long frame_rate_type, bool flag) = 0;
    virtual int UpdateSendEndpt(QxsSenderEndpointBase* endpoint) = 0;
    virtual int TriggerEncoderSwitch(QXS_VIDEO_ENCODER_LAYER_TYPE layer, QxsSenderEndpointBase* endpoint) = 0;
    virtual void OnFecStatusChanged() = 0;
    virtual int UpdateBrotherAction(const QxsBrotherActionInfo& action) = 0;
};
