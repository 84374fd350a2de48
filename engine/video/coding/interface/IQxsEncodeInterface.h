// The encoder instance as the engine and the sender endpoints see it: a
// reference-counted frame sink shared by the sender endpoints of one stream
// pattern, codec group and encoder layer.
#pragma once

#include "QxsEngineRecords.h"
#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

class ComMessageBlock;

// The local recording's sink: every encoded frame of the instance it is
// attached to, starting with a key frame. Called on the encoder's work thread.
class VCODEC_API IQxsLocalCodingDelivery
{
public:
    virtual ~IQxsLocalCodingDelivery() = default;
    virtual void OnDataDelivery(const ComMessageBlock& frame, bool keyFrame) = 0;
};
class QxsEncodePtrProvider;
class QxsSenderEndpointBase;
struct QxsBrotherActionInfo;

// The sender endpoint as the engine holds it between CreateEncoder and
// DestroyEncoder.
class VCODEC_API IQxsCodingSenderInterface
{
public:
    virtual ~IQxsCodingSenderInterface() = default;
    virtual void DeInit() = 0;
    // The measured send rate, bit/s.
    virtual unsigned long long GetBitRate() = 0;
    virtual void GetStreamStatis(QxsStreamStatisInfo& statis) = 0;
    virtual int RequestKeyFrame() = 0;
    // The send state a successor endpoint of the stream continues from.
    virtual int RestoreStatus(QxsVideoSendStatusRestore& out) const = 0;
    // Options of the engine (QXS_SENDER_OPT_TYPE); 0, -1 or 10005.
    virtual int UpdateInfo(unsigned long opttype, void* data, unsigned long len) = 0;
};

class VCODEC_API IQxsEncodeInterface : public CMReferenceCountInterface, public IVideoFrameDelivery
{
public:
    // A new encoder instance (implementation type 0 only), or null.
    static IQxsEncodeInterface* CreateInstace(QXS_ENCODER_IMPL_TYPE type, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                                              QxsEngineHoster* hoster);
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
