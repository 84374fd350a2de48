// Pre-processing of raw frames before an encoder: scaling to a target size
// (libswscale) and temporal decimation to a target frame rate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "webrtc/i420_video_frame.h"

struct SwsContext;

namespace webrtc
{

class VideoProcessingModule
{
public:
    // Results of PreprocessFrame.
    enum
    {
        VPM_OK = 0,
        // The frame is dropped to hold the target frame rate.
        VPM_FRAME_DROPPED = 1,
        VPM_GENERAL_ERROR = -1,
        VPM_PARAMETER_ERROR = -2,
    };

    // Clock the decimator falls back to for frames without a render time.
    using ClockFn = int64_t (*)();

    // Luma statistics of one frame, for deflickering and brightness detection.
    struct FrameStats
    {
        uint32_t hist[256] = {};
        uint32_t mean = 0;
        uint32_t sum = 0;
        uint32_t num_pixels = 0;
        uint32_t sub_sampling_factor = 0;
    };
    // Results of BrightnessDetection.
    enum BrightnessWarning
    {
        kNoWarning = 0,
        kDarkWarning = 1,
        kBrightWarning = 2,
    };

    static VideoProcessingModule* Create(int32_t id);
    // 0 with the statistics of the frame's luma; -1 without a picture.
    static int32_t GetFrameStats(FrameStats* stats, const I420VideoFrame& frame);
    static bool ValidFrameStats(const FrameStats& stats) { return stats.num_pixels > 0; }

    // Evens out the frame's mean luma against the recent frames' mean; 0, or
    // -1 without a picture or valid statistics.
    int32_t Deflickering(I420VideoFrame* frame, FrameStats* stats);
    // Temporal smoothing of small luma changes against the previous frame;
    // the number of pixels smoothed, or -1 without a picture.
    int32_t Denoising(I420VideoFrame* frame);
    // kNoWarning, kDarkWarning or kBrightWarning; -1 for invalid input.
    int32_t BrightnessDetection(const I420VideoFrame& frame, const FrameStats& stats);

    static void Destroy(VideoProcessingModule* module);

    ~VideoProcessingModule();
    VideoProcessingModule(const VideoProcessingModule&) = delete;
    VideoProcessingModule& operator=(const VideoProcessingModule&) = delete;

    void EnableTemporalDecimation(bool enable);
    // Content analysis is not offered; the switch is accepted and must stay off.
    void EnableContentAnalysis(bool enable);
    // 0 keeps frames of another size as they are; any other value scales them
    // to the target size.
    void SetInputFrameResampleMode(int mode);
    // Frame rates the target may take; a target outside is clamped into it.
    void SetFrameRateBounds(uint32_t min_fps, uint32_t max_fps);

    // Size and frame rate the frames are scaled and thinned to. -1 for a size
    // of 0 or an odd size (I420 needs whole chroma samples).
    int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate);

    // VPM_OK with *processed set to a scaled copy (valid until the next call)
    // or left null when the input can be used as it is; VPM_FRAME_DROPPED;
    // a negative value on failure.
    int32_t PreprocessFrame(const I420VideoFrame& frame, I420VideoFrame** processed);

    void SetClock(ClockFn clock) { clock_ = clock; }

    uint32_t target_width() const { return target_width_; }
    uint32_t target_height() const { return target_height_; }
    uint32_t target_frame_rate() const { return target_fps_; }

private:
    VideoProcessingModule() = default;

    bool DropForFrameRate(int64_t now_ms);
    int Scale(const I420VideoFrame& in);

    bool decimation_ = false;
    bool resample_ = true;
    uint32_t min_fps_ = 1;
    uint32_t max_fps_ = 0;
    uint32_t target_width_ = 0;
    uint32_t target_height_ = 0;
    uint32_t target_fps_ = 0;

    // Decimation: frames kept since the window start.
    bool window_started_ = false;
    int64_t window_start_ms_ = 0;
    uint64_t kept_ = 0;

    // Deflickering: mean luma of the recent frames (16.16 fixed point).
    uint32_t flicker_mean_q16_ = 0;
    // Denoising: the previous frame's luma.
    std::vector<uint8_t> previous_luma_;
    int previous_width_ = 0;
    int previous_height_ = 0;

    SwsContext* sws_ = nullptr;
    int sws_src_w_ = 0;
    int sws_src_h_ = 0;
    I420VideoFrame scaled_;
    ClockFn clock_ = nullptr;
};

} // namespace webrtc
