// What crosses between the video engine (libvengine) and the codec library:
// the stream and RTCP records a channel hands to its encoder and decoder, the
// statistics and codec-update records, the policy context, the engine's
// service object and the callbacks through which coded media and feedback
// go back to the channel. One definition, compiled into both libraries: field
// order and widths are part of the interface. Pointers inside a record belong
// to the caller; whoever keeps a record copies it.
#pragma once

#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

namespace webrtc
{
class I420VideoFrame;
}

class ComMessageBlock;
class IQxsDecodersStatusQuery;
class IQxsEncoderCreater;
class IQxsRateEvaluateGroup;
class QxsFrameRateAdpterByDsSwitch;
class QxsIncomingBandWidthManager;
class QxsOutgoingBandWidthManger;

// How a stream's size and rate adapt to the network.
enum QXS_VIDEO_ADJUST_POLICY_PATTERN : unsigned int
{
    QXS_ADJUST_POLICY_0 = 0,
    QXS_ADJUST_POLICY_ADAPTIVE = 1,     // the default
    QXS_ADJUST_POLICY_STILLED_SIZE = 2, // the configured size stays fixed
    QXS_ADJUST_POLICY_3 = 3,
};

// Feature bits of a stream (QxsVideoStreamInfo::m_ulFeatures).
enum : unsigned long long
{
    QXS_FEATURE_SEND_SIDE_BWE = 1, // the sender endpoint runs its own estimator
    QXS_FEATURE_RECV_BUFFER = 2,   // the receive buffer may release incomplete frames
    QXS_FEATURE_TRANSPORT_FLAG = 4,
    QXS_FEATURE_WIDE_SCREEN = 8,
};

// The identity of one stream.
struct QxsVideoStreamInfo
{
    QXS_VIDEO_STREAM_PATTERN m_enSessType = VSP_CAMERA_VIDEO;
    unsigned int m_enInputType = 0;
    unsigned long long m_ulStreamId = 0; // the call id
    unsigned long long m_ulContextValue = 0;
    QXS_VIDEO_ADJUST_POLICY_PATTERN m_enAdjustPolicy = QXS_ADJUST_POLICY_ADAPTIVE;
    unsigned long long m_ulFeatures = 15;
};

// The private video capability exchanged with peers of the same kind.
struct QxsPrivateVideoCapacity
{
    unsigned char m_ucPayloadType = 0;
    char m_arEncodingrName[128] = {};
    unsigned long long m_ulClockRate = 90000;
    char m_arVideoCapacityParams[1024] = {};
};

struct QxsRtpRtcpKeepAliveInfo
{
    bool m_bEnabled = false;
    unsigned char m_ucPayloadType = 0;
    unsigned long long m_ulInterval = 0;
};

// RTCP capability bits (QxsVideoRtcpParamsInfo::m_ulRtcpCapset).
enum : unsigned long long
{
    QXS_RTCP_CAP_NACK_APP = 2,     // NACK lists as the private "RARQ" APP message
    QXS_RTCP_CAP_NACK_GENERIC = 4, // NACK lists as generic RTCP NACK feedback
};

// The RTCP and private-feature options of a stream.
struct QxsVideoRtcpParamsInfo
{
    unsigned long long m_ulRtcpCapset = 1;
    unsigned int m_enKeyRequestMethod = 3;
    QxsPrivateVideoCapacity m_stPrivCaps;
    QxsRtpRtcpKeepAliveInfo m_stKeepAlive;
    unsigned int m_enFlowCtrlMode = 0;

    bool NackEnabled() const { return (m_ulRtcpCapset & (QXS_RTCP_CAP_NACK_APP | QXS_RTCP_CAP_NACK_GENERIC)) != 0; }
};

// A partial codec update: only the fields whose mask bit is set apply.
struct QxsVideoCodecParasUpdater
{
    enum : unsigned long long
    {
        kRateSet = 1,
        kSizeSet = 2,
        kFrameRateSet = 4,
    };
    QXS_VIDEO_SIZE_TYPE m_stVideoSize{1920, 1080};
    QXS_VIDEO_FRAMERATE_TYPE m_enFrameRate = FR_30;
    unsigned long long m_ulTargetBitRate = 0;
    unsigned long long m_ulUpdateMask = 0;

    // Each setter stores its field and flags it: the engine applies only the
    // flagged fields.
    void SetTargetBitRate(unsigned long long rate)
    {
        m_ulTargetBitRate = rate;
        m_ulUpdateMask |= kRateSet;
    }
    void SetSize(const QXS_VIDEO_SIZE_TYPE& size)
    {
        m_stVideoSize = size;
        m_ulUpdateMask |= kSizeSet;
    }
    void SetFrameRate(QXS_VIDEO_FRAMERATE_TYPE rate)
    {
        m_enFrameRate = rate;
        m_ulUpdateMask |= kFrameRateSet;
    }

    bool IsTargetBitRateSet() const { return (m_ulUpdateMask & kRateSet) != 0; }
    bool IsSizeSet() const { return (m_ulUpdateMask & kSizeSet) != 0; }
    bool IsFrameRateSet() const { return (m_ulUpdateMask & kFrameRateSet) != 0; }
};
static_assert(sizeof(QxsVideoCodecParasUpdater) == 40, "passed with the length 40");

// Sender option 8: a codec update and the group's target bit rate.
struct QxsSetInterCodecParasInfo
{
    QxsVideoCodecParasUpdater m_stUpdater;
    unsigned long long m_ulGroupTargetBitRate = 0;
};
static_assert(sizeof(QxsSetInterCodecParasInfo) == 48, "passed with the length 48");

// A new target rate and the largest size it may use (sender option 3, and
// the outgoing bandwidth manager's update of a channel).
struct QxsUpdateBitRateInfo
{
    unsigned long long m_ulBitRate = 0;
    QXS_VIDEO_SIZE_TYPE m_stVideoSize{1920, 1080};
};
static_assert(sizeof(QxsUpdateBitRateInfo) == 24, "passed with the length 24");

// The statistics of one stream as the engine's channel reports them.
struct QxsStreamStatisInfo
{
    unsigned long long m_ulFrameRate = 0; // the rate figure
    QXS_VIDEO_SIZE_TYPE m_stVideoSize;
    QXS_VIDEO_CODEC_TYPE m_enCodecType = QXS_VIDEO_CODEC_H264;
    unsigned int m_enProfile = 0;
};
static_assert(sizeof(QxsStreamStatisInfo) == 32, "passed with the length 32");

// Input of the size and rate policy.
struct QxsPolicyContext
{
    int m_enSourceKind;    // 1 for a content stream, else 0
    int m_enAdjustPolicy;  // QXS_VIDEO_ADJUST_POLICY_PATTERN
    bool m_bWideScreen;

    QxsPolicyContext(QXS_VIDEO_STREAM_PATTERN pattern, unsigned int adjust_policy, bool wide_screen)
        : m_enSourceKind(pattern == VSP_CONTENT_VIDEO ? 1 : 0), m_enAdjustPolicy(static_cast<int>(adjust_policy)),
          m_bWideScreen(wide_screen)
    {
    }
};

class VCODEC_API CMReferenceCountInterface
{
public:
    virtual ~CMReferenceCountInterface() = default;
    virtual long AddReferCount() = 0;
    virtual long ReleaseReferCount() = 0;
    virtual long GetReferCount() const = 0;
};

// The engine's service object, implemented by the engine and held by every
// encoder manager, encoder instance, sender endpoint and decoding channel.
class VCODEC_API QxsEngineHoster : public CMReferenceCountInterface
{
public:
    virtual QxsIncomingBandWidthManager* GetIncomingBandwidthManger() = 0;
    virtual QxsOutgoingBandWidthManger* GetOutgoingBandwidthManger() = 0;
    virtual IQxsEncoderCreater* GetEncodeCreater() = 0;
    virtual IQxsDecodersStatusQuery* GetDecodeStatusQuery() = 0;
    // Non-null while encoders live.
    virtual QxsFrameRateAdpterByDsSwitch* GetDsAdapter() = 0;
    // Non-null while the engine lives; not reference counted.
    virtual IQxsRateEvaluateGroup* GetRateEvaluateGroup() = 0;
};

// A channel's transport callback: every outgoing RTP packet of its sender
// endpoint. Runs on the encoder's work thread and never calls back into the
// endpoint. 0 when the packet was handed to the transport; 10000 while the
// channel does not send; otherwise the transport's own non-zero result.
class VCODEC_API IQxsEncodingCallBack
{
public:
    virtual ~IQxsEncodingCallBack() = default;
    virtual int SendData(const unsigned char* data, unsigned long long length, long long now) = 0;
};

// A decoding channel's feedback to the sending peer, through its engine
// channel's transport.
class VCODEC_API QxsDecodedCallback
{
public:
    virtual ~QxsDecodedCallback() = default;
    virtual void RequestKeyFrame() = 0;
    virtual void SendRtcpAppData(unsigned char subtype, unsigned long name, const ComMessageBlock& data) = 0;
    virtual void SendNackFb(const unsigned short* seqs, int count) = 0;
    virtual void OnUnDecodedVideo(unsigned char*, unsigned long, unsigned long, long long) {}
};

// What a frame provider delivers raw frames to, on its own thread.
class VCODEC_API IVideoFrameDeliverySink
{
public:
    virtual ~IVideoFrameDeliverySink() = default;
    virtual int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) = 0;
    virtual int GetDesiredVideoFormat(unsigned long& width, unsigned long& height, unsigned long& frame_rate) = 0;
    virtual int GetDeliveryPriority() = 0;
    // True for a sink that keeps the last frame and shows it again itself (a
    // window's render): a source whose picture stands still sends it once.
    virtual bool KeepsLastFrame() { return false; }
};

class IVideoFrameProvider;

// A sink that also binds itself to a provider.
class VCODEC_API IVideoFrameDelivery : public IVideoFrameDeliverySink
{
public:
    virtual int ConnectToFrameProvider(IVideoFrameProvider* provider) = 0;
    virtual int DisconnectToFrameProvider(IVideoFrameProvider* provider) = 0;
};

// A source of raw or decoded frames (capture, decoding channel).
class VCODEC_API IVideoFrameProvider
{
public:
    enum REQUEST_PATTERN
    {
        REQUEST_KEY_FRAME = 1, // a content source may refresh its picture
    };
    virtual ~IVideoFrameProvider() = default;
    virtual long ConnectToDelivery(IVideoFrameDeliverySink* sink) = 0;
    virtual long DisconnectToDelivery(IVideoFrameDeliverySink* sink) = 0;
    virtual long RequestByDelivery(IVideoFrameDelivery* delivery, REQUEST_PATTERN pattern, const void* data,
                                   unsigned long length) = 0;
};
