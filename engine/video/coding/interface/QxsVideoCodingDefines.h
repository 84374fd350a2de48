// Plain records and enumerations that describe what one outgoing video stream
// is encoded as and how it may be sent. They cross from the video engine into
// libvcodec by const reference and are copied whole: field order and widths
// are part of the interface between the two libraries.
#pragma once

#include "vcodec_export.h"

// Codec numbers of the media libraries.
// Of a fixed type, so that a value outside the list (one a peer, a file or a
// caller gives) is still a value of it and is reported as unknown.
enum QXS_VIDEO_CODEC_TYPE : int
{
    QXS_VIDEO_CODEC_H264 = 0,
    QXS_VIDEO_CODEC_H263 = 1,
    QXS_VIDEO_CODEC_H263P = 2,
    QXS_VIDEO_CODEC_MJPEG = 5,
    CODEC_MJPEG = QXS_VIDEO_CODEC_MJPEG, // the still-image path's name for it
    QXS_VIDEO_CODEC_VP8 = 6,
    QXS_VIDEO_CODEC_OTHER = 7,
};

struct QXS_VIDEO_SIZE_TYPE
{
    unsigned long long m_ulWidth = 0;
    unsigned long long m_ulHeight = 0;

    QXS_VIDEO_SIZE_TYPE() = default;
    QXS_VIDEO_SIZE_TYPE(unsigned long long width, unsigned long long height) : m_ulWidth(width), m_ulHeight(height)
    {
    }

    bool operator==(const QXS_VIDEO_SIZE_TYPE& o) const { return m_ulWidth == o.m_ulWidth && m_ulHeight == o.m_ulHeight; }
    bool operator!=(const QXS_VIDEO_SIZE_TYPE& o) const { return !(*this == o); }

    // The one-number form of traces and the flat media API.
    unsigned long long Packed() const { return (m_ulWidth << 16) | (m_ulHeight & 0xffff); }
};

extern VCODEC_API const QXS_VIDEO_SIZE_TYPE VS_VAL_CIF;
extern VCODEC_API const QXS_VIDEO_SIZE_TYPE VS_VAL_4CIF;
extern VCODEC_API const QXS_VIDEO_SIZE_TYPE VS_VAL_720P;
extern VCODEC_API const QXS_VIDEO_SIZE_TYPE VS_VAL_1080P;
extern VCODEC_API const QXS_VIDEO_SIZE_TYPE VS_VAL_W448P;
extern VCODEC_API const QXS_VIDEO_SIZE_TYPE QXS_DEFAULT_MIN_VIDEO_SIZE;
extern VCODEC_API const QXS_VIDEO_SIZE_TYPE QXS_DEFAULT_MAX_VIDEO_SIZE;

enum QXS_VIDEO_STREAM_PATTERN : int
{
    VSP_CAMERA_VIDEO = 0,
    VSP_CONTENT_VIDEO = 1,
};

// Layer 0 is the top (largest) layer; a larger value is a lower layer.
enum QXS_VIDEO_ENCODER_LAYER_TYPE : int
{
    QXS_VIDEO_ENCODER_LAYER_0 = 0,
};

enum QXS_ENCODER_IMPL_TYPE
{
    QXS_ENCODER_IMPL_DEFAULT = 0,
    QXS_ENCODER_IMPL_SWITCHER = 1, // forwards ready-made packets, encodes nothing
};

enum QXS_VIDEO_FRAMERATE_TYPE
{
    FR_5 = 0,
    FR_10 = 1,
    FR_15 = 2,
    FR_20 = 3,
    FR_25 = 4,
    FR_30 = 5,
    FR_60 = 6,
    FR_MAX = 7,
};

// Frames per second of each frame-rate step.
extern VCODEC_API const unsigned int m_sFrameRateArray[FR_MAX];

// Numeric order is capability order.
enum QXS_VIDEO_ENCODING_PROFILE
{
    QXS_PROFILE_BASELINE = 0,
    QXS_PROFILE_MAIN = 1,
    QXS_PROFILE_EXTENDED = 2,
    QXS_PROFILE_HIGH = 3,
    QXS_PROFILE_UNKNOWN = 4, // no profile read from the frame
};

// H.264 packetization mode (RFC 6184).
enum QXS_VIDEO_ENC_PACKETIZED_MODE
{
    QXS_PACKETIZED_SINGLE_NAL = 0,
    QXS_PACKETIZED_NON_INTERLEAVED = 1,
};

enum QXS_VIDEO_INPUT_CHANNEL_TYPE
{
    QXS_INPUT_CAMERA = 0,
    QXS_INPUT_CONTENT = 1,
    QXS_INPUT_MCU = 2,
};

struct QxsVideoCodecInfo
{
    QXS_VIDEO_CODEC_TYPE m_enCodecType = QXS_VIDEO_CODEC_H264;
    unsigned char m_ucPayloadType = 0;
    unsigned char m_ucFecPayloadType = 0;
    unsigned long long m_ulBitRate = 0;
    QXS_VIDEO_SIZE_TYPE m_stVideoSize{1920, 1080};
    QXS_VIDEO_FRAMERATE_TYPE m_enFrameRate = FR_30;
    unsigned long long m_ulGopLen = 0;
    QXS_VIDEO_ENC_PACKETIZED_MODE m_enPacketizedMode = QXS_PACKETIZED_SINGLE_NAL;
    unsigned long long m_ulPacketMtuSize = 1200;
    QXS_VIDEO_ENCODING_PROFILE m_enProfile = QXS_PROFILE_BASELINE;
};

struct QxsPayloadBySliceModeProfileId
{
    unsigned char m_ucSingleSlicePt = 0;
    unsigned char m_ucMultiSlicePt = 0;
    // Bit 0: mode 0 offered; bit 1: mode 1 offered.
    unsigned short m_usPtModeMask = 0;
    QXS_VIDEO_ENCODING_PROFILE m_enProfileId = QXS_PROFILE_BASELINE;
};

struct QxsPayloadInfoWrapper
{
    QxsPayloadBySliceModeProfileId m_stPayloadSets[4];
    unsigned long long m_ulSetNums = 0;
};

struct QxsVideoPrivParamsInfo
{
    unsigned long long m_ulCapset = 0;
    unsigned long long m_ulPeerVersion = 0;
};

struct QxsVideoSendStatusRestore
{
    unsigned short m_usNextSequ = 0;
    bool m_bValid = false;
};
