// What every camera module shares: reference count, callbacks, conversion
// of the device's raw pictures into I420 (with the rotation asked for),
// frame-rate reports and the no-picture alarm, run on the process thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "webrtc/video_capture.h"

namespace webrtc
{

class VideoCaptureImpl : public VideoCaptureModule
{
public:
    VideoCaptureImpl(int32_t id, std::string unique_id);

    int32_t AddRef() override;
    int32_t Release() override;

    void RegisterCaptureDataCallback(VideoCaptureDataCallback& callback) override;
    void DeRegisterCaptureDataCallback() override;
    void RegisterCaptureCallback(VideoCaptureFeedBack& callback) override;
    void DeRegisterCaptureCallback() override;
    void EnableNoPictureAlarm(bool enable) override;
    int32_t SetCaptureDelay(int32_t delay_ms) override;
    int32_t SetCaptureRotation(VideoCaptureRotation rotation) override;
    const char* CurrentDeviceName() const override { return unique_id_.c_str(); }

    int32_t TimeUntilNextRun() override;
    int32_t RunOnce() override;

    // One raw picture from the device thread: converted, rotated and handed
    // to the data callback. 0, or -1 when it could not be converted.
    int32_t IncomingFrame(const uint8_t* data, size_t length, int width, int height, RawVideoType type,
                          int64_t capture_time_ms);
    // A picture the device thread already holds as I420 (read straight into
    // the frame's planes): rotated if asked for and handed to the data
    // callback without a copy. The callback may take the frame's buffers in
    // exchange for others, so the caller shapes it again before its next
    // fill. 0, or -1 for a frame without a picture.
    int32_t IncomingI420Frame(I420VideoFrame& frame, int64_t capture_time_ms);

    static int64_t NowMs();

protected:
    ~VideoCaptureImpl() override = default;

    const int32_t id_;
    const std::string unique_id_;

private:
    std::atomic<int32_t> refs_{0};
    std::mutex callback_lock_; // callbacks and the frame below
    VideoCaptureDataCallback* data_callback_ = nullptr;
    VideoCaptureFeedBack* feedback_ = nullptr;
    I420VideoFrame frame_;
    I420VideoFrame rotated_;
    // Hands `frame` on (rotated when asked for); callback_lock_ held.
    void DeliverLocked(I420VideoFrame& frame, int64_t capture_time_ms);
    void NoteFrameTime();
    std::atomic<int> rotation_{kCameraRotate0};
    std::atomic<int32_t> delay_ms_{0};

    std::mutex stats_lock_; // the fields below
    std::deque<int64_t> frame_times_;
    bool alarm_enabled_ = false;
    bool alarm_raised_ = false;
    int64_t last_run_ms_ = 0;
    int64_t alarm_armed_ms_ = 0;
};

// libv4l2's pixel format of a raw type and back; 0 / kVideoUnknown when none.
uint32_t V4l2FormatOf(RawVideoType type);
RawVideoType RawTypeOfV4l2(uint32_t fourcc);

// The camera lists of each source.
struct CameraEntry
{
    std::string name;
    std::string unique_id;
    std::string path; // V4L2 device node; empty for the synthetic camera
};
void ListV4l2Cameras(std::deque<CameraEntry>& out);
int32_t V4l2Capabilities(const std::string& path, std::deque<VideoCaptureCapability>& out);
VideoCaptureModule* CreateV4l2Capture(int32_t id, const CameraEntry& camera);
void SyntheticCapabilities(std::deque<VideoCaptureCapability>& out);
VideoCaptureModule* CreateSyntheticCapture(int32_t id);
bool SyntheticCameraEnabled();
// Whether a synthetic camera started later draws its pattern in the program
// (the default) or has the ffmpeg program draw it on a pipe, as it does where
// libavfilter cannot be opened.
void SetSyntheticPatternInProcess(bool in_process);

} // namespace webrtc
