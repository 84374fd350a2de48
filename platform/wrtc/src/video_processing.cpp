#include "webrtc/video_processing.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <time.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace webrtc
{

namespace
{
int64_t MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
} // namespace

VideoProcessingModule* VideoProcessingModule::Create(int32_t /*id*/)
{
    return new VideoProcessingModule();
}

int32_t VideoProcessingModule::GetFrameStats(FrameStats* stats, const I420VideoFrame& frame)
{
    if (stats == nullptr || !frame.HasPicture())
    {
        return -1;
    }
    *stats = FrameStats();
    // Every second pixel of every second row is enough for a histogram.
    const int step = frame.width() * frame.height() > 640 * 480 ? 2 : 1;
    stats->sub_sampling_factor = static_cast<uint32_t>(step);
    const uint8_t* y = frame.buffer(kYPlane);
    uint64_t sum = 0;
    for (int r = 0; r < frame.height(); r += step)
    {
        const uint8_t* row = y + static_cast<ptrdiff_t>(frame.stride(kYPlane)) * r;
        for (int c = 0; c < frame.width(); c += step)
        {
            ++stats->hist[row[c]];
            sum += row[c];
            ++stats->num_pixels;
        }
    }
    stats->sum = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    stats->mean = static_cast<uint32_t>(sum / stats->num_pixels);
    return 0;
}

int32_t VideoProcessingModule::Deflickering(I420VideoFrame* frame, FrameStats* stats)
{
    if (frame == nullptr || !frame->HasPicture() || stats == nullptr || !ValidFrameStats(*stats))
    {
        return -1;
    }
    const uint32_t mean_q16 = stats->mean << 16;
    if (flicker_mean_q16_ == 0)
    {
        flicker_mean_q16_ = mean_q16;
        return 0;
    }
    // Running mean over about eight frames; the frame is pulled toward it.
    flicker_mean_q16_ = flicker_mean_q16_ - (flicker_mean_q16_ >> 3) + (mean_q16 >> 3);
    const int target = static_cast<int>(flicker_mean_q16_ >> 16);
    const int delta = target - static_cast<int>(stats->mean);
    if (delta == 0)
    {
        return 0;
    }
    uint8_t* y = frame->buffer(kYPlane);
    for (int r = 0; r < frame->height(); ++r)
    {
        uint8_t* row = y + static_cast<ptrdiff_t>(frame->stride(kYPlane)) * r;
        for (int c = 0; c < frame->width(); ++c)
        {
            row[c] = static_cast<uint8_t>(std::clamp(row[c] + delta, 0, 255));
        }
    }
    return GetFrameStats(stats, *frame);
}

int32_t VideoProcessingModule::Denoising(I420VideoFrame* frame)
{
    if (frame == nullptr || !frame->HasPicture())
    {
        return -1;
    }
    const int w = frame->width();
    const int h = frame->height();
    uint8_t* y = frame->buffer(kYPlane);
    const int stride = frame->stride(kYPlane);
    int32_t smoothed = 0;
    const bool have_previous = previous_width_ == w && previous_height_ == h;
    previous_luma_.resize(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
    {
        uint8_t* row = y + static_cast<ptrdiff_t>(stride) * r;
        uint8_t* prev = previous_luma_.data() + static_cast<size_t>(w) * r;
        for (int c = 0; c < w; ++c)
        {
            // Small changes are noise: average them with the previous frame;
            // larger ones are motion and stay.
            if (have_previous && std::abs(row[c] - prev[c]) <= 6)
            {
                row[c] = static_cast<uint8_t>((row[c] + prev[c] + 1) / 2);
                ++smoothed;
            }
            prev[c] = row[c];
        }
    }
    previous_width_ = w;
    previous_height_ = h;
    return smoothed;
}

int32_t VideoProcessingModule::BrightnessDetection(const I420VideoFrame& frame, const FrameStats& stats)
{
    if (!frame.HasPicture() || !ValidFrameStats(stats))
    {
        return -1;
    }
    // Share of pixels in the darkest and brightest tenth of the range.
    uint64_t dark = 0;
    uint64_t bright = 0;
    for (int i = 0; i < 26; ++i)
    {
        dark += stats.hist[i];
        bright += stats.hist[255 - i];
    }
    if (stats.mean < 60 && dark * 2 > stats.num_pixels)
    {
        return kDarkWarning;
    }
    if (stats.mean > 200 && bright * 2 > stats.num_pixels)
    {
        return kBrightWarning;
    }
    return kNoWarning;
}

void VideoProcessingModule::Destroy(VideoProcessingModule* module)
{
    delete module;
}

VideoProcessingModule::~VideoProcessingModule()
{
    sws_freeContext(sws_);
}

void VideoProcessingModule::EnableTemporalDecimation(bool enable)
{
    decimation_ = enable;
    window_started_ = false;
}

void VideoProcessingModule::EnableContentAnalysis(bool /*enable*/) {}

void VideoProcessingModule::SetInputFrameResampleMode(int mode)
{
    resample_ = mode != 0;
}

void VideoProcessingModule::SetFrameRateBounds(uint32_t min_fps, uint32_t max_fps)
{
    min_fps_ = min_fps;
    max_fps_ = max_fps;
}

int32_t VideoProcessingModule::SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate)
{
    if (width == 0 || height == 0 || (width & 1) != 0 || (height & 1) != 0)
    {
        return VPM_PARAMETER_ERROR;
    }
    uint32_t fps = std::max(frame_rate, min_fps_);
    if (max_fps_ != 0)
    {
        fps = std::min(fps, max_fps_);
    }
    if (fps != target_fps_)
    {
        window_started_ = false;
    }
    target_width_ = width;
    target_height_ = height;
    target_fps_ = fps;
    return VPM_OK;
}

// Keeps a frame while fewer frames were kept since the window began than the
// target rate allows up to now (with a quarter frame of slack for capture
// jitter). A source that stalls for more than a second starts a new window
// instead of being let through in a burst.
bool VideoProcessingModule::DropForFrameRate(int64_t now_ms)
{
    if (!decimation_ || target_fps_ == 0)
    {
        return false;
    }
    if (!window_started_ || now_ms < window_start_ms_)
    {
        window_started_ = true;
        window_start_ms_ = now_ms;
        kept_ = 0;
    }
    const uint64_t elapsed = static_cast<uint64_t>(now_ms - window_start_ms_);
    uint64_t allowed = (elapsed * target_fps_ * 4 + 1000) / 4000 + 1;
    if (allowed > kept_ + target_fps_)
    {
        window_start_ms_ = now_ms;
        kept_ = 0;
        allowed = 1;
    }
    if (kept_ >= allowed)
    {
        return true;
    }
    ++kept_;
    return false;
}

int VideoProcessingModule::Scale(const I420VideoFrame& in)
{
    const int dst_w = static_cast<int>(target_width_);
    const int dst_h = static_cast<int>(target_height_);
    if (sws_ == nullptr || sws_src_w_ != in.width() || sws_src_h_ != in.height() ||
        scaled_.width() != dst_w || scaled_.height() != dst_h)
    {
        sws_freeContext(sws_);
        sws_ = sws_getContext(in.width(), in.height(), AV_PIX_FMT_YUV420P, dst_w, dst_h, AV_PIX_FMT_YUV420P,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (sws_ == nullptr)
        {
            return VPM_GENERAL_ERROR;
        }
        sws_src_w_ = in.width();
        sws_src_h_ = in.height();
        if (scaled_.CreateEmptyFrame(dst_w, dst_h, dst_w, I420VideoFrame::ChromaWidth(dst_w),
                                     I420VideoFrame::ChromaWidth(dst_w)) != 0)
        {
            return VPM_GENERAL_ERROR;
        }
    }
    const uint8_t* src[4] = {in.buffer(kYPlane), in.buffer(kUPlane), in.buffer(kVPlane), nullptr};
    const int src_stride[4] = {in.stride(kYPlane), in.stride(kUPlane), in.stride(kVPlane), 0};
    uint8_t* dst[4] = {scaled_.buffer(kYPlane), scaled_.buffer(kUPlane), scaled_.buffer(kVPlane), nullptr};
    const int dst_stride[4] = {scaled_.stride(kYPlane), scaled_.stride(kUPlane), scaled_.stride(kVPlane), 0};
    if (sws_scale(sws_, src, src_stride, 0, in.height(), dst, dst_stride) != dst_h)
    {
        return VPM_GENERAL_ERROR;
    }
    scaled_.set_render_time_ms(in.render_time_ms());
    scaled_.set_timestamp(in.timestamp());
    return VPM_OK;
}

int32_t VideoProcessingModule::PreprocessFrame(const I420VideoFrame& frame, I420VideoFrame** processed)
{
    if (processed == nullptr || frame.IsZeroSize() || frame.buffer(kYPlane) == nullptr ||
        frame.buffer(kUPlane) == nullptr || frame.buffer(kVPlane) == nullptr)
    {
        return VPM_PARAMETER_ERROR;
    }
    *processed = nullptr;
    int64_t now = frame.render_time_ms();
    if (now == 0)
    {
        now = clock_ != nullptr ? clock_() : MonotonicMs();
    }
    if (DropForFrameRate(now))
    {
        return VPM_FRAME_DROPPED;
    }
    if (!resample_ || target_width_ == 0 ||
        (static_cast<uint32_t>(frame.width()) == target_width_ &&
         static_cast<uint32_t>(frame.height()) == target_height_))
    {
        return VPM_OK;
    }
    const int rc = Scale(frame);
    if (rc != VPM_OK)
    {
        return rc;
    }
    *processed = &scaled_;
    return VPM_OK;
}

} // namespace webrtc
