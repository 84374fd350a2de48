// The video SDK the application calls for video: process start-up with the
// event callback, the engine with one session per video stream of a call,
// capture sources (cameras, shared windows, pictures) with their previews,
// and the camera list. Results are ints, 0 success. Records are plain and
// byte-exact; pointers inside them belong to the caller, and whatever the SDK
// keeps it copies (key bytes included) during the call that receives them.
//
// Windows are the user interface's render surfaces
// (webrtc::VideoRenderSurface*), carried as integers in the records.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(MEDIASDK_BUILDING)
#define MEDIASDK_API __attribute__((visibility("default")))
#else
#define MEDIASDK_API
#endif

// Results beyond 0.
enum : int
{
    MEDIASDK_OK = 0,
    MEDIASDK_FAILED = -1,
    MEDIASDK_BAD_PARAM = -2,      // a null object, a bad value or a record out of its bounds
    MEDIASDK_NOT_STARTED = -3,    // Startup has not run, or the object is not initialised
    MEDIASDK_ENGINE_FAILED = -4,  // the media libraries refused the operation
};

// Event ids of the callback (event, stream type, stream id, data size, data).
enum : int
{
    MEDIASDK_EVENT_VIDEO_DEAD = 1,
    MEDIASDK_EVENT_VIDEO_ALIVE = 2,
    MEDIASDK_EVENT_RECEIVE_SIZE_CHANGED = 3,
    MEDIASDK_EVENT_CAMERA_DEVICE_LOST = 50000,
    MEDIASDK_EVENT_CAMERA_DEVICE_RESUME = 50001,
};
// Stream types of the callback.
enum : int
{
    MEDIASDK_STREAM_MAIN = 2,
    MEDIASDK_STREAM_CONTENT = 3,
};

using MediaEngineEventCallback = void (*)(int event, int stream_type, int stream_id, int data_size, const void* data);
// Receives every finished trace line of the media libraries: exactly `length`
// bytes at a trace level (3 error, 4 warning, 6 information, 7 debug).
using MediaTraceReceiver = void (*)(int level, const char* text, int length);

// The private video capability offered to peers of the same maker.
struct MediaVideoPrivateCapacity
{
    uint8_t m_ucPayloadType = 0;
    char m_szPayloadName[128] = {};
    uint32_t m_ulClockRate = 9000;
    char m_szCapability[1024] = {};
};
static_assert(sizeof(MediaVideoPrivateCapacity) == 1160);
static_assert(offsetof(MediaVideoPrivateCapacity, m_szPayloadName) == 1);
static_assert(offsetof(MediaVideoPrivateCapacity, m_ulClockRate) == 132);
static_assert(offsetof(MediaVideoPrivateCapacity, m_szCapability) == 136);

struct VideoSessionParams
{
    uint8_t m_bFlag0 = 1;
    uint8_t m_bFlag1 = 1;
    uint8_t m_bFlag2 = 1;
    uint64_t m_ulContext = 0;
    uint32_t m_ulFeatures = 1;
};
static_assert(sizeof(VideoSessionParams) == 24);
static_assert(offsetof(VideoSessionParams, m_ulContext) == 8);
static_assert(offsetof(VideoSessionParams, m_ulFeatures) == 16);

enum : int32_t
{
    MEDIA_VIDEO_CODEC_H264 = 0,
    MEDIA_VIDEO_CODEC_H263 = 1,
};

struct MediaVideoCodecInfo
{
    int32_t m_nCodecType = MEDIA_VIDEO_CODEC_H264;
    uint8_t m_ucPayloadType = 0;
    uint32_t m_ulBitRate = 1048576;
    uint32_t m_ulFrameRate = 30;
    uint32_t m_ulWidth = 0;
    uint32_t m_ulHeight = 0;
    uint32_t m_ulGopLength = 0;   // 0: the encoder's own
    uint32_t m_ulPacketMtu = 1200;
    uint32_t m_ulSingleNal = 1;   // 1: one NAL unit per packet (mode 0)
    uint32_t m_ulProfile = 0;
};
static_assert(sizeof(MediaVideoCodecInfo) == 40);
static_assert(offsetof(MediaVideoCodecInfo, m_ucPayloadType) == 4);
static_assert(offsetof(MediaVideoCodecInfo, m_ulBitRate) == 8);
static_assert(offsetof(MediaVideoCodecInfo, m_ulFrameRate) == 12);
static_assert(offsetof(MediaVideoCodecInfo, m_ulWidth) == 16);
static_assert(offsetof(MediaVideoCodecInfo, m_ulHeight) == 20);
static_assert(offsetof(MediaVideoCodecInfo, m_ulGopLength) == 24);
static_assert(offsetof(MediaVideoCodecInfo, m_ulPacketMtu) == 28);
static_assert(offsetof(MediaVideoCodecInfo, m_ulSingleNal) == 32);
static_assert(offsetof(MediaVideoCodecInfo, m_ulProfile) == 36);

constexpr int kMediaVideoCodecArrayCapacity = 32;

struct MediaVideoCodecSide
{
    MediaVideoCodecInfo m_stNegotiated;
    MediaVideoCodecInfo m_arAvailable[kMediaVideoCodecArrayCapacity];
    uint32_t m_ulCount = 0;
};
static_assert(sizeof(MediaVideoCodecSide) == 1324);

struct MediaVideoCodecArray
{
    MediaVideoCodecSide m_stSend;
    MediaVideoCodecSide m_stRecv;
};
static_assert(sizeof(MediaVideoCodecArray) == 2648);
static_assert(offsetof(MediaVideoCodecArray, m_stSend.m_arAvailable) == 40);
static_assert(offsetof(MediaVideoCodecArray, m_stSend.m_ulCount) == 1320);
static_assert(offsetof(MediaVideoCodecArray, m_stRecv) == 1324);
static_assert(offsetof(MediaVideoCodecArray, m_stRecv.m_arAvailable) == 1364);
static_assert(offsetof(MediaVideoCodecArray, m_stRecv.m_ulCount) == 2644);

struct MediaTransportAddrInfo
{
    const char* m_pLocalIp = nullptr;
    uint16_t m_usLocalRtpPort = 0;
    uint16_t m_usLocalRtcpPort = 0;
    const char* m_pRemoteIp = nullptr;
    uint16_t m_usRemoteRtpPort = 0;
    uint16_t m_usRemoteRtcpPort = 0;
};
static_assert(sizeof(MediaTransportAddrInfo) == 32);
static_assert(offsetof(MediaTransportAddrInfo, m_usLocalRtpPort) == 8);
static_assert(offsetof(MediaTransportAddrInfo, m_usLocalRtcpPort) == 10);
static_assert(offsetof(MediaTransportAddrInfo, m_pRemoteIp) == 16);
static_assert(offsetof(MediaTransportAddrInfo, m_usRemoteRtpPort) == 24);
static_assert(offsetof(MediaTransportAddrInfo, m_usRemoteRtcpPort) == 26);

enum : uint32_t
{
    MEDIA_KEYFRAME_REQUEST_NONE = 0,
    MEDIA_KEYFRAME_REQUEST_PLI = 1,
    MEDIA_KEYFRAME_REQUEST_FIR = 2,
    MEDIA_KEYFRAME_REQUEST_EXTERNAL = 3,
};

struct MediaVideoRtcpParams
{
    uint32_t m_ulKeyFrameRequest = MEDIA_KEYFRAME_REQUEST_PLI;
    uint32_t m_bExternal = 0;
    uint8_t m_bKeepAlive = 0;
    uint8_t m_ucKeepAlivePayload = 0;
    uint32_t m_ulKeepAliveInterval = 0; // milliseconds
};
static_assert(sizeof(MediaVideoRtcpParams) == 16);
static_assert(offsetof(MediaVideoRtcpParams, m_bKeepAlive) == 8);
static_assert(offsetof(MediaVideoRtcpParams, m_ucKeepAlivePayload) == 9);
static_assert(offsetof(MediaVideoRtcpParams, m_ulKeepAliveInterval) == 12);

enum : uint32_t
{
    MEDIA_ENCRYPT_NONE = 0,
    MEDIA_ENCRYPT_H235_AES128 = 2,
    MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80 = 3,
    MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_32 = 4,
};
enum : uint32_t
{
    MEDIA_KEY_PATTERN_SRTP = 0,
    MEDIA_KEY_PATTERN_H235 = 1,
};

struct MediaEncryptKeyInfo
{
    uint32_t m_ulSuite = MEDIA_ENCRYPT_NONE;
    const uint8_t* m_pKey = nullptr;
    uint32_t m_ulKeyLength = 0;
};
static_assert(sizeof(MediaEncryptKeyInfo) == 24);
static_assert(offsetof(MediaEncryptKeyInfo, m_pKey) == 8);
static_assert(offsetof(MediaEncryptKeyInfo, m_ulKeyLength) == 16);

struct MediaEncryptParams
{
    uint32_t m_ulKeyPattern = MEDIA_KEY_PATTERN_SRTP;
    MediaEncryptKeyInfo m_stSend;
    MediaEncryptKeyInfo m_stRecv;
};
static_assert(sizeof(MediaEncryptParams) == 56);
static_assert(offsetof(MediaEncryptParams, m_stSend) == 8);
static_assert(offsetof(MediaEncryptParams, m_stRecv) == 32);

// Where a video goes in a window: fractions of the window's size.
struct VideoRenderParams
{
    uint64_t m_ulWindow = 0; // 0: not placed
    int64_t m_lZOrder = 0;
    float m_fLeft = 0.0f;
    float m_fTop = 0.0f;
    float m_fRight = 0.0f;
    float m_fBottom = 0.0f;
};
static_assert(sizeof(VideoRenderParams) == 32);
static_assert(offsetof(VideoRenderParams, m_lZOrder) == 8);
static_assert(offsetof(VideoRenderParams, m_fLeft) == 16);
static_assert(offsetof(VideoRenderParams, m_fBottom) == 28);

struct VideoStatistics
{
    uint32_t m_ulCodec = 0;   // 0 H.264, 1 H.263
    uint32_t m_ulProfile = 0; // 0 to 3
    uint32_t m_ulWidth = 0;
    uint32_t m_ulHeight = 0;
    uint32_t m_ulFrameRate = 0;
    uint32_t m_ulBitRate = 0; // bit/s
    uint32_t m_ulLossPercent = 0;
    uint32_t m_ulTotalLost = 0;
    uint32_t m_ulJitter = 0;  // ms
    uint32_t m_ulRtt = 0;     // ms
};
static_assert(sizeof(VideoStatistics) == 40);

// A receiver report of the same call's sound, as the far end sent it: the
// send rate control's second view of the uplink.
struct MediaVoiceReport
{
    uint32_t m_ulRtt = 0;          // ms from its LSR and DLSR, 0: none
    uint32_t m_ulJitter = 0;       // ms
    uint32_t m_ulFractionLost = 0; // of 256
    uint32_t m_ulHighestSeq = 0;   // the extended highest sequence number received
    uint32_t m_ulCumulativeLost = 0;
    uint32_t m_ulSendRate = 0; // what the sound sends, bit/s; 0: not known
    // Our own interarrival jitter of the far end's sound, ms (0 before any
    // of it arrived): the same path's jitter the other way.
    uint32_t m_ulRxJitter = 0;
};
static_assert(sizeof(MediaVoiceReport) == 28);

enum : uint32_t
{
    VIE_SOURCE_CAMERA = 0,
    VIE_SOURCE_WINDOW = 1,
    VIE_SOURCE_PICTURE = 2,
};

constexpr uint32_t kVieCaptureSourceTextSize = 2048;

struct tagVieCaptureSourceInfo
{
    uint32_t m_ulWidth = 0;
    uint32_t m_ulHeight = 0;
    uint32_t m_ulFrameRate = 0;
    uint32_t m_ulPixelFormat = 0;
    uint32_t m_ulCaptureDelay = 0;
    uint32_t m_ulOrientation = 0; // degrees
    uint8_t m_bInterlaced = 0;
    uint32_t m_ulSourceType = VIE_SOURCE_CAMERA;
    uint64_t m_ulWindow = 0;
    char m_szText[kVieCaptureSourceTextSize] = {}; // camera unique id or picture path
    uint32_t m_ulTextLength = 0;
};
static_assert(sizeof(tagVieCaptureSourceInfo) == 2096);
static_assert(offsetof(tagVieCaptureSourceInfo, m_bInterlaced) == 24);
static_assert(offsetof(tagVieCaptureSourceInfo, m_ulSourceType) == 28);
static_assert(offsetof(tagVieCaptureSourceInfo, m_ulWindow) == 32);
static_assert(offsetof(tagVieCaptureSourceInfo, m_szText) == 40);
static_assert(offsetof(tagVieCaptureSourceInfo, m_ulTextLength) == 2088);

struct VideoCaptureParams
{
    uint32_t m_ulWidth = 0;
    uint32_t m_ulHeight = 0;
    uint32_t m_ulFrameRate = 0;
    uint32_t m_ulOrientation = 0;
    uint32_t m_ulPixelFormat = 99;
    uint32_t m_ulCaptureDelay = 0;
};
static_assert(sizeof(VideoCaptureParams) == 24);

struct CameraDeviceName
{
    char m_szName[512] = {};
    char m_szUniqueId[2048] = {};
};
static_assert(sizeof(CameraDeviceName) == 2560);

class MEDIASDK_API MediaEngineGlobal
{
public:
    // First of all; the callback runs on SDK threads. A second Startup
    // without Shutdown fails.
    static int Startup(MediaEngineEventCallback callback);
    // Last of all; every engine and source must be gone.
    static int Shutdown();
    static int GetPrivateCapset(MediaVideoPrivateCapacity& capacity);
    // Sends the media libraries' trace lines to `receiver` from now on, on
    // whichever thread writes them; null sends them back to standard error.
    // Independent of Startup.
    static void SetTraceReceiver(MediaTraceReceiver receiver);
};

class IVideoCaptureSource
{
public:
    // The record is copied. Cameras by unique id, windows by handle (a
    // render surface of the user interface is not a window: use the X
    // window id), pictures by path.
    static MEDIASDK_API int CreateInstance(IVideoCaptureSource*& source, const tagVieCaptureSourceInfo& info);
    static MEDIASDK_API int DestroyInstance(IVideoCaptureSource*& source);

    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int AddPreview(const VideoRenderParams& preview) = 0;
    virtual int UpdatePreview(const VideoRenderParams& preview) = 0;
    virtual int RemovePreview(void* window) = 0;
    virtual int UpdateCapturedOrientation(int degrees) = 0;
    virtual const tagVieCaptureSourceInfo* CaptureSourceInfo() const = 0;

protected:
    virtual ~IVideoCaptureSource() = default;
};

enum : int
{
    VSESS_DIRECTION_SEND = 1,
    VSESS_DIRECTION_RECV = 2,
    VSESS_DIRECTION_BOTH = 3,
};

class IVideoSessionApi
{
public:
    virtual int Init(const VideoSessionParams& params, const MediaVideoCodecArray& codecs,
                     const MediaVideoPrivateCapacity& capacity, const MediaTransportAddrInfo& address,
                     const MediaVideoRtcpParams& rtcp, const MediaEncryptParams& encrypt) = 0;
    virtual int Start(int direction) = 0;
    // The received video into the record's window; one render per session.
    virtual int AddRender(const VideoRenderParams& render) = 0;
    virtual int UpdateRender(const VideoRenderParams& render) = 0;
    virtual int StopRender() = 0;
    virtual int ResetBitrate(int bit_rate) = 0;
    virtual int ResetEncodeParams(int reserved, int frame_rate, int width, int height) = 0;
    virtual int SendKeyFrame() = 0;
    virtual int Stop() = 0;
    virtual int SessionType() = 0; // 1 content, 0 main
    virtual int GetSendStatistics(VideoStatistics& statistics) = 0;
    virtual int GetRecvStatistics(VideoStatistics& statistics) = 0;
    // A receiver report of the call's sound, for the video's send rate.
    virtual int UpdateVoiceReport(const MediaVoiceReport& report) = 0;

protected:
    virtual ~IVideoSessionApi() = default;
};

enum : int
{
    VSESS_CAMERA = 0,
    VSESS_CONTENT = 1,
};

class IVideoCommunicationApi
{
public:
    static MEDIASDK_API int CreateInstance(IVideoCommunicationApi*& engine);
    static MEDIASDK_API int DestroyInstance(IVideoCommunicationApi*& engine);

    virtual int CreateSession(IVideoSessionApi*& session, int call_id, int content) = 0;
    virtual int DestroySession(IVideoSessionApi*& session) = 0;
    // The source feeds every session of its type (0 camera, 1 content).
    virtual int BindCaptureSource(IVideoCaptureSource* source, int type) = 0;
    virtual int UnBindCaptureSource(int type) = 0;
    virtual int SetGlobalOutgoingBandwidth(uint64_t bit_rate) = 0;
    virtual int SetGlobalIncomingBandwidth(uint64_t bit_rate) = 0;

protected:
    virtual ~IVideoCommunicationApi() = default;
};

class MEDIASDK_API IVideoDeviceAccess
{
public:
    static int EnumCameraDevices(CameraDeviceName* devices, int capacity, int& count);
    static int GetCameraCapabilityByUniqueId(const char* unique_id, int length, VideoCaptureParams* params,
                                             int capacity, int& count);
};
