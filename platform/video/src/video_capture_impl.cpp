#include "video_capture_impl.h"

#include <algorithm>
#include <linux/videodev2.h>
#include <time.h>

#include "webrtc/video_conversion.h"

namespace webrtc
{

namespace
{
constexpr int32_t kProcessIntervalMs = 300;
// No frame for this long while started raises the alarm.
constexpr int64_t kNoPictureMs = 1000;

VideoType ConversionTypeOf(RawVideoType type)
{
    switch (type)
    {
    case kVideoI420: return kI420;
    case kVideoYV12: return kYV12;
    case kVideoYUY2: return kYUY2;
    case kVideoUYVY: return kUYVY;
    case kVideoIYUV: return kIYUV;
    case kVideoARGB: return kARGB;
    case kVideoRGB24: return kRGB24;
    case kVideoRGB565: return kRGB565;
    case kVideoARGB4444: return kARGB4444;
    case kVideoARGB1555: return kARGB1555;
    case kVideoMJPEG: return kMJPG;
    case kVideoNV12: return kNV12;
    case kVideoNV21: return kNV21;
    case kVideoBGRA: return kBGRA;
    default: return kUnknown;
    }
}

// Turns `src` by 90, 180 or 270 degrees clockwise into `dst`.
void Rotate(const I420VideoFrame& src, I420VideoFrame& dst, int degrees)
{
    const bool swap = degrees != 180;
    const int w = swap ? src.height() : src.width();
    const int h = swap ? src.width() : src.height();
    dst.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
    for (int p = 0; p < kNumOfPlanes; ++p)
    {
        const PlaneType pt = static_cast<PlaneType>(p);
        const int sw = p == 0 ? src.width() : I420VideoFrame::ChromaWidth(src.width());
        const int sh = p == 0 ? src.height() : I420VideoFrame::ChromaHeight(src.height());
        const uint8_t* s = src.buffer(pt);
        uint8_t* d = dst.buffer(pt);
        const int ss = src.stride(pt);
        const int ds = dst.stride(pt);
        for (int y = 0; y < sh; ++y)
        {
            for (int x = 0; x < sw; ++x)
            {
                int dx = 0, dy = 0;
                if (degrees == 90)
                {
                    dx = sh - 1 - y;
                    dy = x;
                }
                else if (degrees == 180)
                {
                    dx = sw - 1 - x;
                    dy = sh - 1 - y;
                }
                else
                {
                    dx = y;
                    dy = sw - 1 - x;
                }
                d[dy * ds + dx] = s[y * ss + x];
            }
        }
    }
    dst.set_render_time_ms(src.render_time_ms());
}
} // namespace

int64_t VideoCaptureImpl::NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

VideoCaptureImpl::VideoCaptureImpl(int32_t id, std::string unique_id) : id_(id), unique_id_(std::move(unique_id))
{
}

int32_t VideoCaptureImpl::AddRef()
{
    return ++refs_;
}

int32_t VideoCaptureImpl::Release()
{
    const int32_t left = --refs_;
    if (left == 0)
    {
        delete this;
    }
    return left;
}

void VideoCaptureImpl::RegisterCaptureDataCallback(VideoCaptureDataCallback& callback)
{
    std::lock_guard<std::mutex> lock(callback_lock_);
    data_callback_ = &callback;
}

void VideoCaptureImpl::DeRegisterCaptureDataCallback()
{
    std::lock_guard<std::mutex> lock(callback_lock_);
    data_callback_ = nullptr;
}

void VideoCaptureImpl::RegisterCaptureCallback(VideoCaptureFeedBack& callback)
{
    std::lock_guard<std::mutex> lock(stats_lock_);
    feedback_ = &callback;
}

void VideoCaptureImpl::DeRegisterCaptureCallback()
{
    std::lock_guard<std::mutex> lock(stats_lock_);
    feedback_ = nullptr;
}

void VideoCaptureImpl::EnableNoPictureAlarm(bool enable)
{
    std::lock_guard<std::mutex> lock(stats_lock_);
    alarm_enabled_ = enable;
}

int32_t VideoCaptureImpl::SetCaptureDelay(int32_t delay_ms)
{
    delay_ms_ = delay_ms;
    return 0;
}

int32_t VideoCaptureImpl::SetCaptureRotation(VideoCaptureRotation rotation)
{
    switch (rotation)
    {
    case kCameraRotate0:
    case kCameraRotate90:
    case kCameraRotate180:
    case kCameraRotate270: rotation_ = rotation; return 0;
    default: return -1;
    }
}

int32_t VideoCaptureImpl::TimeUntilNextRun()
{
    std::lock_guard<std::mutex> lock(stats_lock_);
    return static_cast<int32_t>(std::max<int64_t>(0, last_run_ms_ + kProcessIntervalMs - NowMs()));
}

int32_t VideoCaptureImpl::RunOnce()
{
    const int64_t now = NowMs();
    // Asked before the lock: a stop holds the module's own lock while its
    // reader thread, which takes this one, ends.
    const bool started = CaptureStarted();
    std::lock_guard<std::mutex> lock(stats_lock_);
    if (last_run_ms_ == 0)
    {
        alarm_armed_ms_ = now;
    }
    last_run_ms_ = now;
    while (!frame_times_.empty() && frame_times_.front() < now - 1000)
    {
        frame_times_.pop_front();
    }
    if (feedback_ != nullptr && started)
    {
        feedback_->OnCaptureFrameRate(id_, static_cast<uint32_t>(frame_times_.size()));
    }
    if (!alarm_enabled_ || feedback_ == nullptr)
    {
        return 0;
    }
    const bool silent = started && frame_times_.empty() && now - alarm_armed_ms_ >= kNoPictureMs;
    if (silent && !alarm_raised_)
    {
        alarm_raised_ = true;
        feedback_->OnNoPictureAlarm(id_, Raised);
    }
    else if (!frame_times_.empty() && alarm_raised_)
    {
        alarm_raised_ = false;
        feedback_->OnNoPictureAlarm(id_, Cleared);
    }
    return 0;
}

void VideoCaptureImpl::NoteFrameTime()
{
    std::lock_guard<std::mutex> lock(stats_lock_);
    frame_times_.push_back(NowMs());
}

void VideoCaptureImpl::DeliverLocked(I420VideoFrame& frame, int64_t capture_time_ms)
{
    frame.set_render_time_ms(capture_time_ms != 0 ? capture_time_ms : NowMs());
    I420VideoFrame* out = &frame;
    const int rotation = rotation_;
    if (rotation != kCameraRotate0)
    {
        Rotate(frame, rotated_, rotation == kCameraRotate90 ? 90 : rotation == kCameraRotate180 ? 180 : 270);
        out = &rotated_;
    }
    if (data_callback_ != nullptr)
    {
        data_callback_->OnIncomingCapturedFrame(id_, *out);
    }
}

int32_t VideoCaptureImpl::IncomingFrame(const uint8_t* data, size_t length, int width, int height,
                                        RawVideoType type, int64_t capture_time_ms)
{
    const VideoType vt = ConversionTypeOf(type);
    if (data == nullptr || vt == kUnknown || width <= 0 || height == 0)
    {
        return -1;
    }
    NoteFrameTime();
    std::lock_guard<std::mutex> lock(callback_lock_);
    const int h = height < 0 ? -height : height;
    // The conversion writes every byte of the planes, so they are not
    // cleared first.
    if (frame_.Shape(width, h, width, (width + 1) / 2, (width + 1) / 2) != 0 ||
        ConvertToI420(vt, data, 0, 0, width, height, length, kRotateNone, &frame_) != 0)
    {
        return -1;
    }
    DeliverLocked(frame_, capture_time_ms);
    return 0;
}

int32_t VideoCaptureImpl::IncomingI420Frame(I420VideoFrame& frame, int64_t capture_time_ms)
{
    if (!frame.HasPicture())
    {
        return -1;
    }
    NoteFrameTime();
    std::lock_guard<std::mutex> lock(callback_lock_);
    DeliverLocked(frame, capture_time_ms);
    return 0;
}

uint32_t V4l2FormatOf(RawVideoType type)
{
    switch (type)
    {
    case kVideoI420: return V4L2_PIX_FMT_YUV420;
    case kVideoYV12: return V4L2_PIX_FMT_YVU420;
    case kVideoYUY2: return V4L2_PIX_FMT_YUYV;
    case kVideoUYVY: return V4L2_PIX_FMT_UYVY;
    case kVideoRGB24: return V4L2_PIX_FMT_BGR24;
    case kVideoMJPEG: return V4L2_PIX_FMT_MJPEG;
    case kVideoNV12: return V4L2_PIX_FMT_NV12;
    case kVideoNV21: return V4L2_PIX_FMT_NV21;
    case kVideoARGB: return V4L2_PIX_FMT_ABGR32; // bytes B, G, R, A
    default: return 0;
    }
}

RawVideoType RawTypeOfV4l2(uint32_t fourcc)
{
    for (RawVideoType t : {kVideoI420, kVideoYV12, kVideoYUY2, kVideoUYVY, kVideoRGB24, kVideoMJPEG, kVideoNV12,
                           kVideoNV21, kVideoARGB})
    {
        if (V4l2FormatOf(t) == fourcc)
        {
            return t;
        }
    }
    if (fourcc == V4L2_PIX_FMT_JPEG)
    {
        return kVideoMJPEG;
    }
    return kVideoUnknown;
}

} // namespace webrtc
