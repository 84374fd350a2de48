// The flat media API: the Vie* functions through which an application drives
// the video engine (start-up, video handles, the streams of its calls, stream
// commands, devices, capture sources, on-screen displays and the local
// utilities), and the records they exchange. The records cross the library
// boundary: their layout (64-bit, natural alignment) is part of the
// interface and is checked below.
//
// Threads: the caller serialises its calls into the library. Events reach the
// callback given to VieInitialize on the capture's and the codec library's
// threads; recording data reaches its callback on the recording thread.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(MEDIAAPI_BUILDING)
#define VIE_API extern "C" __attribute__((visibility("default")))
#else
#define VIE_API extern "C"
#endif

class MediaCallManager;
class ICaptureSource;
class IOnScreenDisplay;

// ---- enumerations (32-bit) ----

enum tagVIDEO_STREAM_TYPE : uint32_t
{
    VST_CAMERA = 0, // camera video
    VST_SCREEN = 1, // content sharing
};

enum tagVIDEO_STREAM_ORIENTATION : uint32_t
{
    VSO_SEND = 1,
    VSO_RECV = 2,
    VSO_BOTH = 3, // any value other than 1 and 2 means both
};

enum tagVIDEO_INPUT_TYPE : uint32_t
{
    VIT_CAMERA = 0,
    VIT_CONTENT = 1,
};

enum tagVIDEO_QUALITY_POLICY : uint32_t
{
    VQP_0 = 0,
    VQP_ADAPTIVE = 1,
    VQP_STILLED_SIZE = 2,
    VQP_3 = 3,
};

enum tagVIDEO_CODEC_TYPE : uint32_t
{
    VCT_H264 = 0,
    VCT_H263 = 1,
    VCT_H263P = 2,
    VCT_VP8 = 3,
    VCT_UNKNOWN = 4,
};

enum tagVIDEO_ENCODING_PROFILE : uint32_t
{
    VEP_BASELINE = 0,
    VEP_MAIN = 1,
    VEP_EXTENDED = 2,
    VEP_HIGH = 3,
    VEP_UNKNOWN = 4,
};

enum tagKEY_FRAME_REQUEST_METHOD : uint32_t
{
    KFR_NONE = 0,
    KFR_METHOD_1 = 1,
    KFR_METHOD_2 = 2,
    KFR_METHOD_3 = 3,
    KFR_METHOD_4 = 4,
};

enum tagENCRYPT_TYPE : uint32_t
{
    ENCRYPT_NONE = 0,
    ENCRYPT_AES_CM_128_HMAC_SHA1_80 = 1,
    ENCRYPT_AES_CM_128_HMAC_SHA1_32 = 2,
    ENCRYPT_AES_256_CM_HMAC_SHA1_80 = 3,
    ENCRYPT_AES_256_CM_HMAC_SHA1_32 = 4,
    ENCRYPT_H235_AES128_CBC = 5, // an H.323 channel's 16-byte key: AES-128-CBC payloads
};

enum tagRawImageFormat : uint32_t
{
    RAW_IMAGE_FORMAT_0 = 0,
    RAW_IMAGE_FORMAT_1 = 1,
    RAW_IMAGE_FORMAT_2 = 2,
};

enum enuVideoRawDataType : uint32_t
{
    kVideoI420 = 0,
    kVideoYV12 = 1,
    kVideoYUY2 = 2,
    kVideoUYVY = 3,
    kVideoIYUV = 4,
    kVideoARGB = 5,
    kVideoRGB24 = 6,
    kVideoRGB565 = 7,
    kVideoARGB4444 = 8,
    kVideoARGB1555 = 9,
    kVideoMJPEG = 10,
    kVideoNV12 = 11,
    kVideoNV21 = 12,
    kVideoBGRA = 13,
    kVideoUnknown = 99,
};

enum enuVideoCapturedSourceType : uint32_t
{
    kCapturedSourceCamera = 0,
    kCapturedSourceWindow = 1, // a window or the screen
    kCapturedSourceImageFile = 2,
    kCapturedSourceDocument = 3, // an application document
};

enum tagVIDEO_STREAM_CMD : uint32_t
{
    VSC_GET_SEND_STATIS = 10000,
    VSC_GET_RECV_STATIS = 10001,
    VSC_SET_DISPLAY_LAYOUT = 20000,
    VSC_REQUEST_KEY_FRAME = 20001,
    VSC_FLOW_CONTROL = 20002,
    VSC_ACTIVE_HOLD = 20003,
    VSC_PASSIVE_HOLD = 20004,
    VSC_UNHOLD = 20005,
    VSC_UPDATE_CODEC_PARAMS = 20006,
    VSC_UPDATE_ENCODER_SOURCE = 20007,
    VSC_ACTIVE_HOLD_ALL = 20008,
    VSC_ACTIVE_UNHOLD_ALL = 20009,
    VSC_START_CAPTURE = 30000,
    VSC_STOP_CAPTURE = 30001,
    VSC_SET_CAMERA_ORIENTATION = 30002,
    VSC_START_RENDER = 30003,
    VSC_UPDATE_RENDER_COORDINATE = 30004,
    VSC_STOP_RENDER = 30005,
    VSC_BIND_MIX_SOURCE = 30006,
    VSC_UNBIND_MIX_SOURCE = 30007,
};

// ---- records ----

struct VieVideoHandle
{
    MediaCallManager* _vie_handle = nullptr;
};

// Snapshot settings of VieInitialize.
struct tagVieInitParams
{
    uint32_t m_ulSnapshotEnable = 0;
    uint32_t m_ulSnapshotSize = 0; // width << 16 | height
    uint32_t m_ulSnapshotValue = 102400;
};

struct tagVieVideoCaptureInfo
{
    uint32_t m_ulSourceType = 0; // 0 camera, 1 image file
    uint32_t m_ulSize = 0;       // width << 16 | height
    uint64_t m_ulReserved = 0;
    const char* m_pPath = nullptr; // type 1: NUL-terminated path
};

struct tagVideoCodecInfo
{
    uint32_t m_ulCodec = VCT_H264; // tagVIDEO_CODEC_TYPE
    uint8_t m_ucPayloadType = 0;
    uint32_t m_ulBitRate = 0;
    uint32_t m_ulFrameRate = 0;
    uint32_t m_ulSize = 0; // width << 16 | height
    uint32_t m_ulGopLength = 0;
    uint32_t m_ulPacketMtu = 0;
    uint32_t m_ulSingleNal = 0; // 0: packetization mode 1
    uint32_t m_ulProfile = 0;   // tagVIDEO_ENCODING_PROFILE
};

struct tagVideoPrivateCapset
{
    uint8_t m_ucPayloadType = 0;
    char m_szEncodingName[128] = {};
    uint32_t m_ulClockRate = 0;
    char m_szCapset[1024] = {}; // empty: no private capability offered
};

struct tagTransportParams
{
    const char* m_pLocalAddr = nullptr;
    uint32_t m_ulLocalAddrLen = 0;
    uint16_t m_usLocalRtpPort = 0;
    uint16_t m_usLocalRtcpPort = 0;
    const char* m_pRemoteAddr = nullptr;
    uint32_t m_ulRemoteAddrLen = 0;
    uint16_t m_usRemoteRtpPort = 0;
    uint16_t m_usRemoteRtcpPort = 0;
};

struct tagEncryptParams
{
    uint32_t m_ulEnabled = 0;
    uint32_t m_ulSuite1 = ENCRYPT_NONE; // tagENCRYPT_TYPE
    uint8_t* m_pKey1 = nullptr;
    uint32_t m_ulKey1Len = 0;
    uint32_t m_ulSuite2 = ENCRYPT_NONE;
    uint8_t* m_pKey2 = nullptr;
    uint32_t m_ulKey2Len = 0;
};

constexpr uint32_t kVieMaxCodecs = 32;

struct tagVideoStreamParams
{
    uint32_t m_ulInputType = 0;     // tagVIDEO_INPUT_TYPE
    uint32_t m_ulQualityPolicy = 0; // tagVIDEO_QUALITY_POLICY
    uint64_t m_ulContextValue = 0;
    uint64_t m_ulReserved = 0;
    uint64_t m_ulFeatures = 0;
    tagVideoCodecInfo m_stSendDefault;
    tagVideoCodecInfo m_arSendCodecs[kVieMaxCodecs];
    uint32_t m_ulSendCodecNum = 0;
    tagVideoCodecInfo m_stRecvDefault;
    tagVideoCodecInfo m_arRecvCodecs[kVieMaxCodecs];
    uint32_t m_ulRecvCodecNum = 0;
    tagVideoPrivateCapset m_stPrivCapset;
    tagTransportParams m_stTransport;
    tagEncryptParams m_stEncrypt;
    uint32_t m_ulKeyRequestMethod = 0; // tagKEY_FRAME_REQUEST_METHOD
    uint32_t m_ulMode = 0;
    uint32_t m_ulKeepAliveEnable = 0;
    uint32_t m_ulKeepAliveInterval = 0;
    uint8_t m_ucKeepAlivePayloadType = 0;
};

struct tagVideoStreamStats
{
    uint32_t m_ulCodec = 0;
    uint32_t m_ulProfile = 0;
    uint32_t m_ulSize = 0;
    uint32_t m_ulFrameRate = 0;
    uint32_t m_ulTransportCounter = 0;
    uint32_t m_ulLossPercent = 0;
    uint32_t m_ulLostPackets = 0;
    uint32_t m_ulJitter = 0;
    uint32_t m_ulRtt = 0;
};

// 0xFFFFFFFF in a word leaves that value as it is.
struct tagVideoCodecParamUpdate
{
    uint32_t m_ulBitRate = 0xFFFFFFFFu;
    uint32_t m_ulFrameRate = 0xFFFFFFFFu;
    uint32_t m_ulSize = 0xFFFFFFFFu;
};

struct tagVideoRecordParam
{
    uint32_t m_ulCodec = VCT_H264;
    uint32_t m_ulSize = 0;
    uint32_t m_ulFrameRate = 0;
    uint32_t m_ulBitRate = 0; // 0: the codec library's default for the size
};

struct tagRenderCoordinate
{
    uint64_t m_ulZOrder = 0;
    float m_fLeft = 0.0f;
    float m_fTop = 0.0f;
    float m_fRight = 1.0f;
    float m_fBottom = 1.0f;
};

struct tagRenderWindowWithCoordinate
{
    void* m_pWindow = nullptr;
    tagRenderCoordinate m_stCoordinate;
};

struct tagVideoDisplayCoordinate
{
    uint32_t m_ulValues[4] = {0, 0, 0, 0};
};

struct tagVideoDisplayParam
{
    uint32_t m_ulMode = 0; // 1: the local preview layout
    uint32_t m_ulTotalWindows = 0;
    uint32_t m_ulWindowIndex = 0;
    uint32_t m_ulOlc = 0;
    uint32_t m_ulDisplayDevice = 0;
    tagVideoDisplayCoordinate m_stCoordinate;
};

struct tagVideoImageData
{
    void* m_pData = nullptr;
    uint32_t m_ulValue1 = 0;
    uint32_t m_ulValue2 = 0;
    uint32_t m_ulValue3 = 0;
    uint32_t m_ulFormat = 0; // tagRawImageFormat
};

struct tagVideoOsdParam
{
    uint32_t m_ulShow = 0;
    uint32_t m_ulValue1 = 0;
    uint32_t m_ulValue2 = 0;
    uint32_t m_ulFlag = 0;
    uint32_t m_ulValue3 = 0;
    tagVideoDisplayCoordinate m_stCoordinate;
    uint32_t m_ulValue4 = 0;
    uint32_t m_ulImageCount = 0;
    tagVideoImageData* m_pImages = nullptr;
};

struct tagVideoLoopBackParam
{
    uint32_t m_ulPattern = 0; // 0 raw loop-back, else encode-decode
    uint32_t m_ulSourceFlag = 0;
    uint32_t m_ulSecondFlag = 0;
    uint32_t m_ulSize = 0;
    uint32_t m_ulFrameRate = 0;
};

struct tagVideoDeviceInfo
{
    char m_szDeviceName[512]; // not terminated when it fills the field
    uint32_t m_ulDeviceNameLen;
    char m_szUniqueId[2048];
    uint32_t m_ulUniqueIdLen;
    uint32_t m_ulCapabilityNum;
};

struct tagVideoDeviceCaptureCapability
{
    uint32_t m_ulWidth = 0;
    uint32_t m_ulHeight = 0;
    uint32_t m_ulMaxFps = 0;
    uint32_t m_ulRawType = kVideoI420; // enuVideoRawDataType
    uint32_t m_ulExpectedDelay = 0;
    uint32_t m_ulOrientation = 0;
    bool m_bInterlaced = false;
};

constexpr int32_t kVieCaptureSourceTextSize = 2048;

struct tagVieCaptureSourceInfo
{
    tagVideoDeviceCaptureCapability m_stFormat;
    uint32_t m_ulSourceType = kCapturedSourceCamera; // enuVideoCapturedSourceType
    void* m_pHandle = nullptr; // window or screen (type 1), document provider (type 3)
    char m_szText[kVieCaptureSourceTextSize] = {};
    int32_t m_iTextLength = 0;
};

#ifndef QXS_OSD_BITMAP_DATA_DEFINED
#define QXS_OSD_BITMAP_DATA_DEFINED
#pragma pack(push, 1)
// Handed unchanged to the on-screen display of the render module.
struct OSDBitmapData
{
    uint64_t word[5] = {0, 0, 0, 0, 0};
    uint16_t value = 0;
};
#pragma pack(pop)
#endif

struct VideoLayoutCoordinate
{
    uint64_t m_ulValues[4] = {0, 0, 0, 0};
};

struct VideoMixLayoutInfo
{
    uint64_t m_ulValues[3] = {0, 0, 0};
    VideoLayoutCoordinate m_stCoordinate;
};


// ---- layouts ----
// clang-format off
static_assert(sizeof(VieVideoHandle) == 8, "VieVideoHandle is 8 bytes");
static_assert(offsetof(VieVideoHandle, _vie_handle) == 0, "VieVideoHandle::_vie_handle at 0");
static_assert(sizeof(tagVieInitParams) == 12, "tagVieInitParams is 12 bytes");
static_assert(offsetof(tagVieInitParams, m_ulSnapshotEnable) == 0, "tagVieInitParams::m_ulSnapshotEnable at 0");
static_assert(offsetof(tagVieInitParams, m_ulSnapshotSize) == 4, "tagVieInitParams::m_ulSnapshotSize at 4");
static_assert(offsetof(tagVieInitParams, m_ulSnapshotValue) == 8, "tagVieInitParams::m_ulSnapshotValue at 8");
static_assert(sizeof(tagVieVideoCaptureInfo) == 24, "tagVieVideoCaptureInfo is 24 bytes");
static_assert(offsetof(tagVieVideoCaptureInfo, m_ulSourceType) == 0, "tagVieVideoCaptureInfo::m_ulSourceType at 0");
static_assert(offsetof(tagVieVideoCaptureInfo, m_ulSize) == 4, "tagVieVideoCaptureInfo::m_ulSize at 4");
static_assert(offsetof(tagVieVideoCaptureInfo, m_ulReserved) == 8, "tagVieVideoCaptureInfo::m_ulReserved at 8");
static_assert(offsetof(tagVieVideoCaptureInfo, m_pPath) == 16, "tagVieVideoCaptureInfo::m_pPath at 16");
static_assert(sizeof(tagVideoCodecInfo) == 36, "tagVideoCodecInfo is 36 bytes");
static_assert(offsetof(tagVideoCodecInfo, m_ulCodec) == 0, "tagVideoCodecInfo::m_ulCodec at 0");
static_assert(offsetof(tagVideoCodecInfo, m_ucPayloadType) == 4, "tagVideoCodecInfo::m_ucPayloadType at 4");
static_assert(offsetof(tagVideoCodecInfo, m_ulBitRate) == 8, "tagVideoCodecInfo::m_ulBitRate at 8");
static_assert(offsetof(tagVideoCodecInfo, m_ulFrameRate) == 12, "tagVideoCodecInfo::m_ulFrameRate at 12");
static_assert(offsetof(tagVideoCodecInfo, m_ulSize) == 16, "tagVideoCodecInfo::m_ulSize at 16");
static_assert(offsetof(tagVideoCodecInfo, m_ulGopLength) == 20, "tagVideoCodecInfo::m_ulGopLength at 20");
static_assert(offsetof(tagVideoCodecInfo, m_ulPacketMtu) == 24, "tagVideoCodecInfo::m_ulPacketMtu at 24");
static_assert(offsetof(tagVideoCodecInfo, m_ulSingleNal) == 28, "tagVideoCodecInfo::m_ulSingleNal at 28");
static_assert(offsetof(tagVideoCodecInfo, m_ulProfile) == 32, "tagVideoCodecInfo::m_ulProfile at 32");
static_assert(sizeof(tagVideoPrivateCapset) == 1160, "tagVideoPrivateCapset is 1160 bytes");
static_assert(offsetof(tagVideoPrivateCapset, m_ucPayloadType) == 0, "tagVideoPrivateCapset::m_ucPayloadType at 0");
static_assert(offsetof(tagVideoPrivateCapset, m_szEncodingName) == 1, "tagVideoPrivateCapset::m_szEncodingName at 1");
static_assert(offsetof(tagVideoPrivateCapset, m_ulClockRate) == 132, "tagVideoPrivateCapset::m_ulClockRate at 132");
static_assert(offsetof(tagVideoPrivateCapset, m_szCapset) == 136, "tagVideoPrivateCapset::m_szCapset at 136");
static_assert(sizeof(tagTransportParams) == 32, "tagTransportParams is 32 bytes");
static_assert(offsetof(tagTransportParams, m_pLocalAddr) == 0, "tagTransportParams::m_pLocalAddr at 0");
static_assert(offsetof(tagTransportParams, m_ulLocalAddrLen) == 8, "tagTransportParams::m_ulLocalAddrLen at 8");
static_assert(offsetof(tagTransportParams, m_usLocalRtpPort) == 12, "tagTransportParams::m_usLocalRtpPort at 12");
static_assert(offsetof(tagTransportParams, m_usLocalRtcpPort) == 14, "tagTransportParams::m_usLocalRtcpPort at 14");
static_assert(offsetof(tagTransportParams, m_pRemoteAddr) == 16, "tagTransportParams::m_pRemoteAddr at 16");
static_assert(offsetof(tagTransportParams, m_ulRemoteAddrLen) == 24, "tagTransportParams::m_ulRemoteAddrLen at 24");
static_assert(offsetof(tagTransportParams, m_usRemoteRtpPort) == 28, "tagTransportParams::m_usRemoteRtpPort at 28");
static_assert(offsetof(tagTransportParams, m_usRemoteRtcpPort) == 30, "tagTransportParams::m_usRemoteRtcpPort at 30");
static_assert(sizeof(tagEncryptParams) == 40, "tagEncryptParams is 40 bytes");
static_assert(offsetof(tagEncryptParams, m_ulEnabled) == 0, "tagEncryptParams::m_ulEnabled at 0");
static_assert(offsetof(tagEncryptParams, m_ulSuite1) == 4, "tagEncryptParams::m_ulSuite1 at 4");
static_assert(offsetof(tagEncryptParams, m_pKey1) == 8, "tagEncryptParams::m_pKey1 at 8");
static_assert(offsetof(tagEncryptParams, m_ulKey1Len) == 16, "tagEncryptParams::m_ulKey1Len at 16");
static_assert(offsetof(tagEncryptParams, m_ulSuite2) == 20, "tagEncryptParams::m_ulSuite2 at 20");
static_assert(offsetof(tagEncryptParams, m_pKey2) == 24, "tagEncryptParams::m_pKey2 at 24");
static_assert(offsetof(tagEncryptParams, m_ulKey2Len) == 32, "tagEncryptParams::m_ulKey2Len at 32");
static_assert(sizeof(tagVideoStreamParams) == 3672, "tagVideoStreamParams is 3672 bytes");
static_assert(offsetof(tagVideoStreamParams, m_ulInputType) == 0, "tagVideoStreamParams::m_ulInputType at 0");
static_assert(offsetof(tagVideoStreamParams, m_ulQualityPolicy) == 4, "tagVideoStreamParams::m_ulQualityPolicy at 4");
static_assert(offsetof(tagVideoStreamParams, m_ulContextValue) == 8, "tagVideoStreamParams::m_ulContextValue at 8");
static_assert(offsetof(tagVideoStreamParams, m_ulReserved) == 16, "tagVideoStreamParams::m_ulReserved at 16");
static_assert(offsetof(tagVideoStreamParams, m_ulFeatures) == 24, "tagVideoStreamParams::m_ulFeatures at 24");
static_assert(offsetof(tagVideoStreamParams, m_stSendDefault) == 32, "tagVideoStreamParams::m_stSendDefault at 32");
static_assert(offsetof(tagVideoStreamParams, m_arSendCodecs) == 68, "tagVideoStreamParams::m_arSendCodecs at 68");
static_assert(offsetof(tagVideoStreamParams, m_ulSendCodecNum) == 1220, "tagVideoStreamParams::m_ulSendCodecNum at 1220");
static_assert(offsetof(tagVideoStreamParams, m_stRecvDefault) == 1224, "tagVideoStreamParams::m_stRecvDefault at 1224");
static_assert(offsetof(tagVideoStreamParams, m_arRecvCodecs) == 1260, "tagVideoStreamParams::m_arRecvCodecs at 1260");
static_assert(offsetof(tagVideoStreamParams, m_ulRecvCodecNum) == 2412, "tagVideoStreamParams::m_ulRecvCodecNum at 2412");
static_assert(offsetof(tagVideoStreamParams, m_stPrivCapset) == 2416, "tagVideoStreamParams::m_stPrivCapset at 2416");
static_assert(offsetof(tagVideoStreamParams, m_stTransport) == 3576, "tagVideoStreamParams::m_stTransport at 3576");
static_assert(offsetof(tagVideoStreamParams, m_stEncrypt) == 3608, "tagVideoStreamParams::m_stEncrypt at 3608");
static_assert(offsetof(tagVideoStreamParams, m_ulKeyRequestMethod) == 3648, "tagVideoStreamParams::m_ulKeyRequestMethod at 3648");
static_assert(offsetof(tagVideoStreamParams, m_ulMode) == 3652, "tagVideoStreamParams::m_ulMode at 3652");
static_assert(offsetof(tagVideoStreamParams, m_ulKeepAliveEnable) == 3656, "tagVideoStreamParams::m_ulKeepAliveEnable at 3656");
static_assert(offsetof(tagVideoStreamParams, m_ulKeepAliveInterval) == 3660, "tagVideoStreamParams::m_ulKeepAliveInterval at 3660");
static_assert(offsetof(tagVideoStreamParams, m_ucKeepAlivePayloadType) == 3664, "tagVideoStreamParams::m_ucKeepAlivePayloadType at 3664");
static_assert(sizeof(tagVideoStreamStats) == 36, "tagVideoStreamStats is 36 bytes");
static_assert(offsetof(tagVideoStreamStats, m_ulCodec) == 0, "tagVideoStreamStats::m_ulCodec at 0");
static_assert(offsetof(tagVideoStreamStats, m_ulProfile) == 4, "tagVideoStreamStats::m_ulProfile at 4");
static_assert(offsetof(tagVideoStreamStats, m_ulSize) == 8, "tagVideoStreamStats::m_ulSize at 8");
static_assert(offsetof(tagVideoStreamStats, m_ulFrameRate) == 12, "tagVideoStreamStats::m_ulFrameRate at 12");
static_assert(offsetof(tagVideoStreamStats, m_ulTransportCounter) == 16, "tagVideoStreamStats::m_ulTransportCounter at 16");
static_assert(offsetof(tagVideoStreamStats, m_ulLossPercent) == 20, "tagVideoStreamStats::m_ulLossPercent at 20");
static_assert(offsetof(tagVideoStreamStats, m_ulLostPackets) == 24, "tagVideoStreamStats::m_ulLostPackets at 24");
static_assert(offsetof(tagVideoStreamStats, m_ulJitter) == 28, "tagVideoStreamStats::m_ulJitter at 28");
static_assert(offsetof(tagVideoStreamStats, m_ulRtt) == 32, "tagVideoStreamStats::m_ulRtt at 32");
static_assert(sizeof(tagVideoCodecParamUpdate) == 12, "tagVideoCodecParamUpdate is 12 bytes");
static_assert(offsetof(tagVideoCodecParamUpdate, m_ulBitRate) == 0, "tagVideoCodecParamUpdate::m_ulBitRate at 0");
static_assert(offsetof(tagVideoCodecParamUpdate, m_ulFrameRate) == 4, "tagVideoCodecParamUpdate::m_ulFrameRate at 4");
static_assert(offsetof(tagVideoCodecParamUpdate, m_ulSize) == 8, "tagVideoCodecParamUpdate::m_ulSize at 8");
static_assert(sizeof(tagVideoRecordParam) == 16, "tagVideoRecordParam is 16 bytes");
static_assert(offsetof(tagVideoRecordParam, m_ulCodec) == 0, "tagVideoRecordParam::m_ulCodec at 0");
static_assert(offsetof(tagVideoRecordParam, m_ulSize) == 4, "tagVideoRecordParam::m_ulSize at 4");
static_assert(offsetof(tagVideoRecordParam, m_ulFrameRate) == 8, "tagVideoRecordParam::m_ulFrameRate at 8");
static_assert(offsetof(tagVideoRecordParam, m_ulBitRate) == 12, "tagVideoRecordParam::m_ulBitRate at 12");
static_assert(sizeof(tagRenderCoordinate) == 24, "tagRenderCoordinate is 24 bytes");
static_assert(offsetof(tagRenderCoordinate, m_ulZOrder) == 0, "tagRenderCoordinate::m_ulZOrder at 0");
static_assert(offsetof(tagRenderCoordinate, m_fLeft) == 8, "tagRenderCoordinate::m_fLeft at 8");
static_assert(offsetof(tagRenderCoordinate, m_fTop) == 12, "tagRenderCoordinate::m_fTop at 12");
static_assert(offsetof(tagRenderCoordinate, m_fRight) == 16, "tagRenderCoordinate::m_fRight at 16");
static_assert(offsetof(tagRenderCoordinate, m_fBottom) == 20, "tagRenderCoordinate::m_fBottom at 20");
static_assert(sizeof(tagRenderWindowWithCoordinate) == 32, "tagRenderWindowWithCoordinate is 32 bytes");
static_assert(offsetof(tagRenderWindowWithCoordinate, m_pWindow) == 0, "tagRenderWindowWithCoordinate::m_pWindow at 0");
static_assert(offsetof(tagRenderWindowWithCoordinate, m_stCoordinate) == 8, "tagRenderWindowWithCoordinate::m_stCoordinate at 8");
static_assert(sizeof(tagVideoDisplayCoordinate) == 16, "tagVideoDisplayCoordinate is 16 bytes");
static_assert(offsetof(tagVideoDisplayCoordinate, m_ulValues) == 0, "tagVideoDisplayCoordinate::m_ulValues at 0");
static_assert(sizeof(tagVideoDisplayParam) == 36, "tagVideoDisplayParam is 36 bytes");
static_assert(offsetof(tagVideoDisplayParam, m_ulMode) == 0, "tagVideoDisplayParam::m_ulMode at 0");
static_assert(offsetof(tagVideoDisplayParam, m_ulTotalWindows) == 4, "tagVideoDisplayParam::m_ulTotalWindows at 4");
static_assert(offsetof(tagVideoDisplayParam, m_ulWindowIndex) == 8, "tagVideoDisplayParam::m_ulWindowIndex at 8");
static_assert(offsetof(tagVideoDisplayParam, m_ulOlc) == 12, "tagVideoDisplayParam::m_ulOlc at 12");
static_assert(offsetof(tagVideoDisplayParam, m_ulDisplayDevice) == 16, "tagVideoDisplayParam::m_ulDisplayDevice at 16");
static_assert(offsetof(tagVideoDisplayParam, m_stCoordinate) == 20, "tagVideoDisplayParam::m_stCoordinate at 20");
static_assert(sizeof(tagVideoImageData) == 24, "tagVideoImageData is 24 bytes");
static_assert(offsetof(tagVideoImageData, m_pData) == 0, "tagVideoImageData::m_pData at 0");
static_assert(offsetof(tagVideoImageData, m_ulValue1) == 8, "tagVideoImageData::m_ulValue1 at 8");
static_assert(offsetof(tagVideoImageData, m_ulValue2) == 12, "tagVideoImageData::m_ulValue2 at 12");
static_assert(offsetof(tagVideoImageData, m_ulValue3) == 16, "tagVideoImageData::m_ulValue3 at 16");
static_assert(offsetof(tagVideoImageData, m_ulFormat) == 20, "tagVideoImageData::m_ulFormat at 20");
static_assert(sizeof(tagVideoOsdParam) == 56, "tagVideoOsdParam is 56 bytes");
static_assert(offsetof(tagVideoOsdParam, m_ulShow) == 0, "tagVideoOsdParam::m_ulShow at 0");
static_assert(offsetof(tagVideoOsdParam, m_ulValue1) == 4, "tagVideoOsdParam::m_ulValue1 at 4");
static_assert(offsetof(tagVideoOsdParam, m_ulValue2) == 8, "tagVideoOsdParam::m_ulValue2 at 8");
static_assert(offsetof(tagVideoOsdParam, m_ulFlag) == 12, "tagVideoOsdParam::m_ulFlag at 12");
static_assert(offsetof(tagVideoOsdParam, m_ulValue3) == 16, "tagVideoOsdParam::m_ulValue3 at 16");
static_assert(offsetof(tagVideoOsdParam, m_stCoordinate) == 20, "tagVideoOsdParam::m_stCoordinate at 20");
static_assert(offsetof(tagVideoOsdParam, m_ulValue4) == 36, "tagVideoOsdParam::m_ulValue4 at 36");
static_assert(offsetof(tagVideoOsdParam, m_ulImageCount) == 40, "tagVideoOsdParam::m_ulImageCount at 40");
static_assert(offsetof(tagVideoOsdParam, m_pImages) == 48, "tagVideoOsdParam::m_pImages at 48");
static_assert(sizeof(tagVideoLoopBackParam) == 20, "tagVideoLoopBackParam is 20 bytes");
static_assert(offsetof(tagVideoLoopBackParam, m_ulPattern) == 0, "tagVideoLoopBackParam::m_ulPattern at 0");
static_assert(offsetof(tagVideoLoopBackParam, m_ulSourceFlag) == 4, "tagVideoLoopBackParam::m_ulSourceFlag at 4");
static_assert(offsetof(tagVideoLoopBackParam, m_ulSecondFlag) == 8, "tagVideoLoopBackParam::m_ulSecondFlag at 8");
static_assert(offsetof(tagVideoLoopBackParam, m_ulSize) == 12, "tagVideoLoopBackParam::m_ulSize at 12");
static_assert(offsetof(tagVideoLoopBackParam, m_ulFrameRate) == 16, "tagVideoLoopBackParam::m_ulFrameRate at 16");
static_assert(sizeof(tagVideoDeviceInfo) == 2572, "tagVideoDeviceInfo is 2572 bytes");
static_assert(offsetof(tagVideoDeviceInfo, m_szDeviceName) == 0, "tagVideoDeviceInfo::m_szDeviceName at 0");
static_assert(offsetof(tagVideoDeviceInfo, m_ulDeviceNameLen) == 512, "tagVideoDeviceInfo::m_ulDeviceNameLen at 512");
static_assert(offsetof(tagVideoDeviceInfo, m_szUniqueId) == 516, "tagVideoDeviceInfo::m_szUniqueId at 516");
static_assert(offsetof(tagVideoDeviceInfo, m_ulUniqueIdLen) == 2564, "tagVideoDeviceInfo::m_ulUniqueIdLen at 2564");
static_assert(offsetof(tagVideoDeviceInfo, m_ulCapabilityNum) == 2568, "tagVideoDeviceInfo::m_ulCapabilityNum at 2568");
static_assert(sizeof(tagVideoDeviceCaptureCapability) == 28, "tagVideoDeviceCaptureCapability is 28 bytes");
static_assert(offsetof(tagVideoDeviceCaptureCapability, m_ulWidth) == 0, "tagVideoDeviceCaptureCapability::m_ulWidth at 0");
static_assert(offsetof(tagVideoDeviceCaptureCapability, m_ulHeight) == 4, "tagVideoDeviceCaptureCapability::m_ulHeight at 4");
static_assert(offsetof(tagVideoDeviceCaptureCapability, m_ulMaxFps) == 8, "tagVideoDeviceCaptureCapability::m_ulMaxFps at 8");
static_assert(offsetof(tagVideoDeviceCaptureCapability, m_ulRawType) == 12, "tagVideoDeviceCaptureCapability::m_ulRawType at 12");
static_assert(offsetof(tagVideoDeviceCaptureCapability, m_ulExpectedDelay) == 16, "tagVideoDeviceCaptureCapability::m_ulExpectedDelay at 16");
static_assert(offsetof(tagVideoDeviceCaptureCapability, m_ulOrientation) == 20, "tagVideoDeviceCaptureCapability::m_ulOrientation at 20");
static_assert(offsetof(tagVideoDeviceCaptureCapability, m_bInterlaced) == 24, "tagVideoDeviceCaptureCapability::m_bInterlaced at 24");
static_assert(sizeof(tagVieCaptureSourceInfo) == 2096, "tagVieCaptureSourceInfo is 2096 bytes");
static_assert(offsetof(tagVieCaptureSourceInfo, m_stFormat) == 0, "tagVieCaptureSourceInfo::m_stFormat at 0");
static_assert(offsetof(tagVieCaptureSourceInfo, m_ulSourceType) == 28, "tagVieCaptureSourceInfo::m_ulSourceType at 28");
static_assert(offsetof(tagVieCaptureSourceInfo, m_pHandle) == 32, "tagVieCaptureSourceInfo::m_pHandle at 32");
static_assert(offsetof(tagVieCaptureSourceInfo, m_szText) == 40, "tagVieCaptureSourceInfo::m_szText at 40");
static_assert(offsetof(tagVieCaptureSourceInfo, m_iTextLength) == 2088, "tagVieCaptureSourceInfo::m_iTextLength at 2088");
static_assert(sizeof(OSDBitmapData) == 42, "OSDBitmapData is 42 bytes");
static_assert(offsetof(OSDBitmapData, word) == 0, "OSDBitmapData::word at 0");
static_assert(offsetof(OSDBitmapData, value) == 40, "OSDBitmapData::value at 40");
static_assert(sizeof(VideoMixLayoutInfo) == 56, "VideoMixLayoutInfo is 56 bytes");
static_assert(offsetof(VideoMixLayoutInfo, m_ulValues) == 0, "VideoMixLayoutInfo::m_ulValues at 0");
static_assert(offsetof(VideoMixLayoutInfo, m_stCoordinate) == 24, "VideoMixLayoutInfo::m_stCoordinate at 24");
// clang-format on

// (event, stream type, stream id, data size, data)
typedef void (*VideoEngineEventCallback)(int event, int stream_type, int stream_id, int size, const void* data);
// (encoded bytes, length, key frame 0 or 1, user)
typedef void (*VieRecordDataCallback)(const unsigned char* data, unsigned long length, int key_frame, void* user);

// ---- life cycle, handles and streams ----
VIE_API int VieStartUp();
VIE_API int VieShutDown();
VIE_API int VieInitialize(VideoEngineEventCallback callback, const tagVieInitParams* params);
VIE_API int VieUninitialize();
VIE_API int VieStartVideo(const tagVieVideoCaptureInfo* info, void* window, VieVideoHandle* handle);
VIE_API int VieStopVideo(VieVideoHandle* handle);
VIE_API int VieUpdateVideoCapSource(VieVideoHandle* handle, const tagVieVideoCaptureInfo* info);
VIE_API int VieUpdateDisplayWindow(VieVideoHandle* handle, void* window);
VIE_API int VieSetOutgoingBandwidth(VieVideoHandle* handle, unsigned int bandwidth);
VIE_API int VieSetIncomingBandwidth(VieVideoHandle* handle, unsigned int bandwidth);
VIE_API int VieCreateStream(VieVideoHandle* handle, int call_id, tagVIDEO_STREAM_TYPE type,
                            const tagVideoStreamParams* params);
VIE_API int VieStartStream(VieVideoHandle* handle, int call_id, tagVIDEO_STREAM_TYPE type,
                           tagVIDEO_STREAM_ORIENTATION direction);
VIE_API int VieReconstructStream(VieVideoHandle* handle, int call_id, tagVIDEO_STREAM_TYPE type,
                                 const tagVideoStreamParams* params, tagVIDEO_STREAM_ORIENTATION direction);
VIE_API int VieStopStream(VieVideoHandle* handle, int call_id, tagVIDEO_STREAM_TYPE type);
VIE_API int VieDestroyStream(VieVideoHandle* handle, int call_id, tagVIDEO_STREAM_TYPE type);
VIE_API int VieStreamCommand(VieVideoHandle* handle, int call_id, tagVIDEO_STREAM_TYPE type,
                             tagVIDEO_STREAM_CMD command, void* data, unsigned int length);

// ---- devices, capture sources, on-screen displays, mixers ----
VIE_API unsigned long GetNumberOfVideoCaptureDevices();
VIE_API int EnumCaptureDevicesUniqueName(unsigned long capacity, tagVideoDeviceInfo* devices, unsigned long* count);
VIE_API int EnumCaptureCapbilityByUniqueName(const char* unique_id, unsigned int id_length, unsigned long capacity,
                                             tagVideoDeviceCaptureCapability* capabilities, unsigned long* count);
VIE_API int DisplayCaptureSettingsDialogBox(const char* unique_id, const char* title, void* parent, unsigned long x,
                                            unsigned long y);
VIE_API int VieCreateCaptureSource(ICaptureSource** handle, const tagVieCaptureSourceInfo* info);
VIE_API int VieDestroyCaptureSource(ICaptureSource** handle);
VIE_API int VieCapSourceStart(ICaptureSource* source);
VIE_API int VieCapSourceStop(ICaptureSource* source);
VIE_API int VieCapSourceAddPreview(ICaptureSource* source, void* window, const tagRenderCoordinate* coordinate,
                                   int mirror_x, int mirror_y);
VIE_API int VieCapSourceUpdatePreviewCoordinate(ICaptureSource* source, void* window,
                                                const tagRenderCoordinate* coordinate);
VIE_API int VieCapSourceRemovePreview(ICaptureSource* source, void* window);
VIE_API int VieCapSourceUpdateImageOrientation(ICaptureSource* source, int degrees);
VIE_API const tagVieCaptureSourceInfo* VieGetCaptureSourceInfo(ICaptureSource* source);
VIE_API int VieCreateOnScreenDisplay(IOnScreenDisplay** handle, void* window);
VIE_API int VieDestroyOnScreenDisplay(IOnScreenDisplay** handle);
VIE_API int VieOnScreenDisplaySetBitmap(IOnScreenDisplay* display, const OSDBitmapData* bitmap,
                                        const tagRenderCoordinate* coordinate);
VIE_API int VieCreateMixer(void** mixer);
VIE_API int VieDestroyMixer(void** mixer);
VIE_API int VieUpdateMixerLayout(void* mixer, const VideoMixLayoutInfo* entries, int number);

// ---- local test and media utilities ----
VIE_API int VieSetOutputSysLogLevel(int level);
VIE_API int VieGetDisplayConfiguration(int device, int* width, int* height, int* frame_rate);
VIE_API int VieSetDisplayConfiguration(int device, int width, int height, int frame_rate);
VIE_API int VieGetCaptureConfiguration(int input, int* width, int* height);
VIE_API int VieSetLoopBackResolution(int input, int width, int height);
VIE_API int VieStartLoopBackTest(const tagVideoLoopBackParam* param);
VIE_API int VieStopLoopBackTest();
VIE_API int VieMuteVideo(int stream_id, const tagVideoImageData* image);
VIE_API int VieUnmuteVideo(int stream_id);
VIE_API int VieOsdOperation(const tagVideoOsdParam* param);
VIE_API int VieLocalVideoDisplay(int input, const tagVideoDisplayParam* param);
VIE_API int VieGetPrivateCapset(tagVideoPrivateCapset* out);
VIE_API int VieSnapShotToBuffer(VieVideoHandle* handle, unsigned char* buffer, unsigned long capacity,
                                unsigned long* length);
VIE_API int VieSnapShotToFile(VieVideoHandle* handle, const char* path);
VIE_API int VieStartRecord(VieVideoHandle* handle, VieRecordDataCallback callback, const tagVideoRecordParam* param);
VIE_API int VieStopRecord(VieVideoHandle* handle);
VIE_API int VieStartPlayback(VieVideoHandle* handle);
VIE_API int VieDataToPlayback(VieVideoHandle* handle, const unsigned char* data, unsigned int length,
                              unsigned long value);
VIE_API int VieStopPlayback(VieVideoHandle* handle);
