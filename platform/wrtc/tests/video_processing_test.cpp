#include "webrtc/video_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using webrtc::I420VideoFrame;
using webrtc::VideoProcessingModule;

namespace
{
struct ModuleDeleter
{
    void operator()(VideoProcessingModule* m) const { VideoProcessingModule::Destroy(m); }
};
using ModulePtr = std::unique_ptr<VideoProcessingModule, ModuleDeleter>;

ModulePtr MakeModule()
{
    ModulePtr m(VideoProcessingModule::Create(0));
    m->EnableTemporalDecimation(true);
    m->EnableContentAnalysis(false);
    m->SetInputFrameResampleMode(1);
    m->SetFrameRateBounds(1, 180);
    return m;
}

// Left half of the luma white, right half black; chroma grey.
I420VideoFrame SplitFrame(int w, int h)
{
    I420VideoFrame f;
    f.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
    for (int r = 0; r < h; ++r)
        std::memset(f.buffer(webrtc::kYPlane) + r * w, 235, w / 2);
    std::memset(f.buffer(webrtc::kUPlane), 128, f.allocated_size(webrtc::kUPlane));
    std::memset(f.buffer(webrtc::kVPlane), 128, f.allocated_size(webrtc::kVPlane));
    return f;
}
} // namespace

TEST(VideoProcessingTest, ScalesToTheTargetSizeKeepingThePicture)
{
    ModulePtr m = MakeModule();
    ASSERT_EQ(0, m->SetTargetResolution(320, 240, 30));
    I420VideoFrame in = SplitFrame(640, 480);
    in.set_render_time_ms(1000);
    I420VideoFrame* out = nullptr;
    ASSERT_EQ(VideoProcessingModule::VPM_OK, m->PreprocessFrame(in, &out));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(320, out->width());
    EXPECT_EQ(240, out->height());
    const uint8_t* row = out->buffer(webrtc::kYPlane) + 120 * out->stride(webrtc::kYPlane);
    EXPECT_NEAR(235, row[10], 2);
    EXPECT_NEAR(0, row[310], 2);
    EXPECT_NEAR(128, out->buffer(webrtc::kUPlane)[50], 2);
}

TEST(VideoProcessingTest, FrameOfTheTargetSizePassesWithoutACopy)
{
    ModulePtr m = MakeModule();
    ASSERT_EQ(0, m->SetTargetResolution(64, 48, 30));
    I420VideoFrame in = SplitFrame(64, 48);
    in.set_render_time_ms(5);
    I420VideoFrame* out = reinterpret_cast<I420VideoFrame*>(&in);
    ASSERT_EQ(VideoProcessingModule::VPM_OK, m->PreprocessFrame(in, &out));
    EXPECT_EQ(nullptr, out);
}

TEST(VideoProcessingTest, RefusesOddOrEmptyTargetsAndEmptyFrames)
{
    ModulePtr m = MakeModule();
    EXPECT_NE(0, m->SetTargetResolution(321, 240, 30));
    EXPECT_NE(0, m->SetTargetResolution(0, 240, 30));
    I420VideoFrame empty;
    I420VideoFrame* out = nullptr;
    EXPECT_LT(m->PreprocessFrame(empty, &out), 0);
}

TEST(VideoProcessingTest, DecimationHoldsTheTargetRate)
{
    struct Case
    {
        const char* name;
        double source_fps;
        uint32_t target_fps;
        int jitter_ms; // alternating +/- on the capture time
        int expected_per_second;
    };
    const Case cases[] = {
        {"60 to 30", 60, 30, 0, 30},
        {"30 to 30 with capture jitter", 30, 30, 3, 30},
        {"30 to 15", 30, 15, 0, 15},
        {"25 to 10", 25, 10, 1, 10},
        {"15 to 30 keeps every frame", 15, 30, 0, 15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModulePtr m = MakeModule();
        ASSERT_EQ(0, m->SetTargetResolution(64, 48, c.target_fps));
        I420VideoFrame in = SplitFrame(64, 48);
        int kept = 0;
        const int frames = static_cast<int>(c.source_fps * 10);
        for (int i = 0; i < frames; ++i)
        {
            const int jitter = (i % 2 == 0) ? c.jitter_ms : -c.jitter_ms;
            in.set_render_time_ms(10000 + static_cast<int64_t>(i * 1000.0 / c.source_fps) + jitter);
            I420VideoFrame* out = nullptr;
            const int rc = m->PreprocessFrame(in, &out);
            ASSERT_TRUE(rc == VideoProcessingModule::VPM_OK || rc == VideoProcessingModule::VPM_FRAME_DROPPED);
            kept += rc == VideoProcessingModule::VPM_OK;
        }
        EXPECT_NEAR(c.expected_per_second * 10, kept, 2);
    }
}

TEST(VideoProcessingTest, SourceThatStallsDoesNotBurstAfterwards)
{
    ModulePtr m = MakeModule();
    ASSERT_EQ(0, m->SetTargetResolution(64, 48, 10));
    I420VideoFrame in = SplitFrame(64, 48);
    I420VideoFrame* out = nullptr;
    in.set_render_time_ms(1000);
    ASSERT_EQ(VideoProcessingModule::VPM_OK, m->PreprocessFrame(in, &out));
    // Five seconds without frames, then a 60 fps burst for 200 ms: about two
    // frames fit the 10 fps target, not the fifty the long gap would allow.
    int kept = 0;
    for (int i = 0; i < 12; ++i)
    {
        in.set_render_time_ms(6000 + i * 1000 / 60);
        kept += m->PreprocessFrame(in, &out) == VideoProcessingModule::VPM_OK;
    }
    EXPECT_LE(kept, 3);
    EXPECT_GE(kept, 1);
}

namespace
{
webrtc::I420VideoFrame FlatLuma(int w, int h, uint8_t y)
{
    webrtc::I420VideoFrame f;
    f.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
    std::fill_n(f.buffer(webrtc::kYPlane), f.allocated_size(webrtc::kYPlane), y);
    return f;
}
} // namespace

TEST(ImageProcessingTest, StatisticsAndBrightnessVerdicts)
{
    struct Case
    {
        uint8_t luma;
        int32_t verdict;
    };
    const Case cases[] = {{10, webrtc::VideoProcessingModule::kDarkWarning},
                          {128, webrtc::VideoProcessingModule::kNoWarning},
                          {250, webrtc::VideoProcessingModule::kBrightWarning}};
    webrtc::VideoProcessingModule* vpm = webrtc::VideoProcessingModule::Create(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.luma));
        const webrtc::I420VideoFrame f = FlatLuma(64, 48, c.luma);
        webrtc::VideoProcessingModule::FrameStats stats;
        ASSERT_EQ(0, webrtc::VideoProcessingModule::GetFrameStats(&stats, f));
        EXPECT_EQ(c.luma, stats.mean);
        EXPECT_EQ(64u * 48u, stats.num_pixels);
        EXPECT_EQ(c.verdict, vpm->BrightnessDetection(f, stats));
    }
    webrtc::VideoProcessingModule::FrameStats stats;
    const webrtc::I420VideoFrame empty;
    EXPECT_EQ(-1, webrtc::VideoProcessingModule::GetFrameStats(&stats, empty));
    EXPECT_EQ(-1, vpm->BrightnessDetection(empty, stats));
    webrtc::VideoProcessingModule::Destroy(vpm);
}

TEST(ImageProcessingTest, DeflickeringPullsTowardTheRecentMeanAndDenoisingSmoothsSmallChanges)
{
    webrtc::VideoProcessingModule* vpm = webrtc::VideoProcessingModule::Create(0);
    webrtc::VideoProcessingModule::FrameStats stats;
    for (int i = 0; i < 20; ++i)
    {
        webrtc::I420VideoFrame f = FlatLuma(32, 32, 100);
        webrtc::VideoProcessingModule::GetFrameStats(&stats, f);
        ASSERT_EQ(0, vpm->Deflickering(&f, &stats));
    }
    webrtc::I420VideoFrame flash = FlatLuma(32, 32, 180);
    webrtc::VideoProcessingModule::GetFrameStats(&stats, flash);
    ASSERT_EQ(0, vpm->Deflickering(&flash, &stats));
    EXPECT_LT(flash.buffer(webrtc::kYPlane)[0], 120); // the flash is evened out
    EXPECT_EQ(flash.buffer(webrtc::kYPlane)[0], stats.mean);

    webrtc::I420VideoFrame first = FlatLuma(32, 32, 100);
    EXPECT_EQ(0, vpm->Denoising(&first)); // nothing to compare with yet
    webrtc::I420VideoFrame noisy = FlatLuma(32, 32, 104);
    EXPECT_EQ(32 * 32, vpm->Denoising(&noisy));
    EXPECT_EQ(102, noisy.buffer(webrtc::kYPlane)[0]);
    webrtc::I420VideoFrame motion = FlatLuma(32, 32, 200);
    EXPECT_EQ(0, vpm->Denoising(&motion));
    EXPECT_EQ(200, motion.buffer(webrtc::kYPlane)[0]);
    webrtc::VideoProcessingModule::Destroy(vpm);
}
