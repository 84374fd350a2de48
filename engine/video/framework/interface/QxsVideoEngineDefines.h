// The records, enumerations and result codes with which streams are described
// to the video engine. The codec records come from the codec library's
// header, the transport records from the RTP transport's; this header adds
// what the engine and its callers exchange. Pointers inside a record belong
// to the caller; whoever keeps a record copies what they point to.
#pragma once

#include <cstdint>

#include "QxsVideoCodingDefines.h"
#include "rtptrans/QxsTransportRecords.h"

// Result codes of the engine and its channels (0 success).
enum : int
{
    QXS_VENGINE_OK = 0,
    QXS_VENGINE_FAILED = -1,
    QXS_VENGINE_INVALID = 10000,
    QXS_VENGINE_CREATE_FAILED = 10001,
    QXS_VENGINE_DECODER_EXISTS = 10004,
    QXS_VENGINE_BAD_PARAM = 10005,
    QXS_VENGINE_NOT_READY = 10006,
    QXS_VENGINE_COMPONENT_FAILED = 10008,
    QXS_VENGINE_NO_CODER = 10009,
};

enum QXS_VIDEO_ORIENT_TYPE : uint32_t
{
    QXS_VIDEO_ORIENT_SEND = 1,
    QXS_VIDEO_ORIENT_RECV = 2,
    QXS_VIDEO_ORIENT_BOTH = 3,
};

enum QXS_VIDEO_ADJUST_POLICY_PATTERN : uint32_t
{
    QXS_ADJUST_POLICY_0 = 0,
    QXS_ADJUST_POLICY_1 = 1,
    QXS_ADJUST_POLICY_2 = 2,
    QXS_ADJUST_POLICY_3 = 3,
};

// Feature bits of a stream.
enum : uint64_t
{
    QXS_FEATURE_SEND_SIDE_BWE = 1,
    QXS_FEATURE_RECV_BUFFER = 2,
    QXS_FEATURE_TRANSPORT_FLAG = 4,
    QXS_FEATURE_WIDE_SCREEN = 8,
};

struct QxsVideoStreamInfo
{
    QXS_VIDEO_STREAM_PATTERN m_enSessType = VSP_CAMERA_VIDEO;
    uint32_t m_enInputType = 0;
    uint64_t m_ulStreamId = 0;
    uint64_t m_ulContextValue = 0;
    QXS_VIDEO_ADJUST_POLICY_PATTERN m_enAdjustPolicy = QXS_ADJUST_POLICY_1;
    uint64_t m_ulFeatures = 15;
};

struct QxsCodecParamsWrapper
{
    QxsVideoCodecInfo m_stSendDefault;
    QxsVideoCodecInfo m_stRecvDefault;
    QxsVideoCodecInfo* m_pstSendCodec = nullptr;
    uint64_t m_ulSendCodecNum = 0;
    QxsVideoCodecInfo* m_pstRecvCodec = nullptr;
    uint64_t m_ulRecvCodecNum = 0;
};

struct QxsPrivateVideoCapacity
{
    uint8_t m_ucPayloadType = 0;
    char m_arEncodingrName[128] = {};
    uint64_t m_ulClockRate = 90000;
    char m_arVideoCapacityParams[1024] = {};
};

struct QxsRtpRtcpKeepAliveInfo
{
    bool m_bEnabled = false;
    uint8_t m_ucPayloadType = 0;
    uint64_t m_ulInterval = 0;
};

struct QxsVideoRtcpParamsInfo
{
    uint64_t m_ulRtcpCapset = 1;
    uint32_t m_enKeyRequestMethod = 3;
    QxsPrivateVideoCapacity m_stPrivCaps;
    QxsRtpRtcpKeepAliveInfo m_stKeepAlive;
    uint32_t m_enFlowCtrlMode = 0;
};

struct QxsVideoCodecParasUpdater
{
    enum : uint64_t
    {
        kRateSet = 1,
        kSizeSet = 2,
        kFrameRateSet = 4,
    };
    QXS_VIDEO_SIZE_TYPE m_stVideoSize{1920, 1080};
    QXS_VIDEO_FRAMERATE_TYPE m_enFrameRate = FR_30;
    uint64_t m_ulTargetBitRate = 0;
    uint64_t m_ulUpdateMask = 0;

    bool IsTargetBitRateSet() const { return (m_ulUpdateMask & kRateSet) != 0; }
    bool IsSizeSet() const { return (m_ulUpdateMask & kSizeSet) != 0; }
    bool IsFrameRateSet() const { return (m_ulUpdateMask & kFrameRateSet) != 0; }
};

struct QxsSetInterCodecParasInfo
{
    QxsVideoCodecParasUpdater m_stUpdater;
    uint64_t m_ulReserved = 0;
};
static_assert(sizeof(QxsSetInterCodecParasInfo) == 48, "passed with the length 48");

struct QxsMediaCallNetworkStatis
{
    uint64_t m_ulRtt = 0;
    uint64_t m_ulJitter = 0;
    uint64_t m_ulLossRate = 0;
    uint64_t m_ulLostPackets = 0;
    uint64_t m_ulRate = 0;
};

struct QxsPolicyContext
{
    uint32_t m_enSourceKind;
    uint32_t m_enAdjustPolicy;
    bool m_bWideScreen;

    QxsPolicyContext(QXS_VIDEO_STREAM_PATTERN pattern, uint32_t adjustPolicy, bool wideScreen)
        : m_enSourceKind(pattern == VSP_CONTENT_VIDEO ? 1u : 0u), m_enAdjustPolicy(adjustPolicy),
          m_bWideScreen(wideScreen)
    {
    }
};

// A new rate for a sending channel, with the size it registered.
struct QxsUpdateBitRateInfo
{
    unsigned long m_ulBitRate = 0;
    QXS_VIDEO_SIZE_TYPE m_stVideoSize{1920, 1080};
};
static_assert(sizeof(QxsUpdateBitRateInfo) == 24, "passed with the length 24");

// Channel option codes used between the engine's parts.
enum CHANN_PARAM_TYPE : uint32_t
{
    CHANN_PARAM_UPDATE_BITRATE = 10001,
    CHANN_PARAM_MAX_RECV_RATE = 20005, // an 8-byte rate
};
