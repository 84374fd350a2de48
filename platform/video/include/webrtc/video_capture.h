// Camera capture modules: the cameras of the machine (V4L2 devices, and a
// synthetic camera fed by ffmpeg's testsrc2 pattern), their capabilities,
// and a module per opened camera that delivers I420 frames to a callback on
// its own thread, reports its frame rate and a no-picture alarm, and does its
// periodic work on a process thread.
#pragma once

#include <cstdint>

#include "process_thread.h"
#include "webrtc/i420_video_frame.h"

namespace webrtc
{

enum RawVideoType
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

// The only codec type the capture records use: none.
constexpr int kVideoCodecUnknown = 7;

struct VideoCaptureCapability
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxFPS = 0;
    int32_t expectedCaptureDelay = 0;
    RawVideoType rawType = kVideoUnknown;
    int codecType = kVideoCodecUnknown;
    bool interlaced = false;
};

enum VideoCaptureRotation
{
    kCameraRotate0 = 0,
    kCameraRotate90 = 5,
    kCameraRotate180 = 10,
    kCameraRotate270 = 15,
};

enum VideoCaptureAlarm
{
    Raised = 0,
    Cleared = 1,
};

class VideoCaptureDataCallback
{
public:
    virtual void OnIncomingCapturedFrame(int32_t id, I420VideoFrame& frame) = 0;
    virtual void OnCaptureDelayChanged(int32_t id, int32_t delay) = 0;

protected:
    virtual ~VideoCaptureDataCallback() = default;
};

class VideoCaptureFeedBack
{
public:
    virtual void OnCaptureFrameRate(int32_t id, uint32_t frame_rate) = 0;
    virtual void OnNoPictureAlarm(int32_t id, VideoCaptureAlarm alarm) = 0;

protected:
    virtual ~VideoCaptureFeedBack() = default;
};

class VideoCaptureModule : public Module
{
public:
    class DeviceInfo
    {
    public:
        virtual ~DeviceInfo() = default;
        virtual uint32_t NumberOfDevices() = 0;
        // Name and unique id of camera `index` into caller buffers (always
        // terminated); 0, or -1 for a bad index or buffers too small.
        virtual int32_t GetDeviceName(uint32_t index, char* name, uint32_t name_size, char* unique_id,
                                      uint32_t unique_id_size, char* product_id = nullptr,
                                      uint32_t product_id_size = 0) = 0;
        // -1 for an unknown camera.
        virtual int32_t NumberOfCapabilities(const char* unique_id) = 0;
        virtual int32_t GetCapability(const char* unique_id, uint32_t index, VideoCaptureCapability& capability) = 0;
        virtual int32_t GetOrientation(const char* unique_id, VideoCaptureRotation& orientation) = 0;
        // There is no settings dialog on this platform: -1.
        virtual int32_t DisplayCaptureSettingsDialogBox(const char* unique_id, const char* title,
                                                        void* parent_window, uint32_t x, uint32_t y) = 0;
    };

    virtual int32_t AddRef() = 0;
    // Deletes the module with its last reference.
    virtual int32_t Release() = 0;

    virtual void RegisterCaptureDataCallback(VideoCaptureDataCallback& callback) = 0;
    virtual void DeRegisterCaptureDataCallback() = 0;
    virtual void RegisterCaptureCallback(VideoCaptureFeedBack& callback) = 0;
    virtual void DeRegisterCaptureCallback() = 0;
    virtual void EnableNoPictureAlarm(bool enable) = 0;

    virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
    virtual int32_t StopCapture() = 0;
    virtual bool CaptureStarted() = 0;
    virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;
    virtual int32_t SetCaptureDelay(int32_t delay_ms) = 0;
    virtual int32_t SetCaptureRotation(VideoCaptureRotation rotation) = 0;
    virtual const char* CurrentDeviceName() const = 0;

protected:
    ~VideoCaptureModule() override = default;
};

class VideoCaptureFactory
{
public:
    // The camera whose unique id is exactly `unique_id`, with one reference
    // held by the caller; null when there is none or it cannot be opened.
    static VideoCaptureModule* Create(int32_t id, const char* unique_id);
    static VideoCaptureModule::DeviceInfo* CreateDeviceInfo(int32_t id);

    // The synthetic camera is listed after the V4L2 cameras while enabled:
    // on by default when CONFCLIENT_SYNTHETIC_CAMERA is "1", else off.
    static void SetSyntheticCameraEnabled(bool enabled);
};

// Unique id and name of the synthetic camera.
inline constexpr const char kSyntheticCameraId[] = "synthetic:testsrc2";
inline constexpr const char kSyntheticCameraName[] = "Synthetic camera";

} // namespace webrtc
