// The capturer's parts that need no display: the cycle interval of a frame
// rate, raw-frame conversion and its length check, and the reference
// ARGB-to-I420 formula against the library conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "DataCaptureLinux.h"
#include "webrtc/video_conversion.h"

namespace
{
struct Callback : DataCaptureDataCallback
{
    void OnIncomingCapturedFrame(webrtc::I420VideoFrame& frame) override
    {
        ++frames;
        width = frame.width();
        time = frame.render_time_ms();
    }
    std::atomic<int> frames{0};
    int width = 0;
    int64_t time = 0;
};

DataCaptureCapability Argb(unsigned w, unsigned h)
{
    DataCaptureCapability f;
    f.width = w;
    f.height = h;
    f.rawType = QXS_VIDEOCON_ARGB;
    return f;
}
} // namespace

TEST(DataCaptureTest, IntervalFollowsTheFrameRate)
{
    struct Case
    {
        unsigned long long fps, interval;
    };
    const Case cases[] = {{0, 66}, {15, 66}, {30, 33}, {1000, 1}, {1001, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fps);
        DataCaptureLinux cap; // not initialised: its cycles capture nothing
        DataCaptureCapability f = Argb(64, 32);
        f.frameRate = c.fps;
        ASSERT_EQ(0, cap.StartCapture(f));
        EXPECT_EQ(c.interval, cap.IntervalMs());
        EXPECT_EQ(0, cap.StopCapture());
        EXPECT_EQ(0, cap.StopCapture());
    }
}

TEST(DataCaptureTest, IncomingFrameChecksTheLengthAndStampsTheTime)
{
    DataCaptureLinux cap;
    Callback cb;
    cap.RegisterCaptureDataCallback(&cb);
    std::vector<uint8_t> argb(64 * 32 * 4, 0x80);
    EXPECT_EQ(-1, cap.IncomingFrame(argb.data(), static_cast<long>(argb.size() - 4), Argb(64, 32), 0));
    DataCaptureCapability unknown = Argb(64, 32);
    unknown.rawType = QXS_VIDEOCON_NV21; // no conversion type in this capturer's map
    EXPECT_EQ(-1, cap.IncomingFrame(argb.data(), static_cast<long>(argb.size()), unknown, 0));
    EXPECT_EQ(0, cb.frames.load());
    EXPECT_EQ(0, cap.IncomingFrame(argb.data(), static_cast<long>(argb.size()), Argb(64, 32), 1234));
    EXPECT_EQ(1, cb.frames.load());
    EXPECT_EQ(64, cb.width);
    EXPECT_EQ(1234, cb.time);
    EXPECT_EQ(0, cap.IncomingFrame(argb.data(), static_cast<long>(argb.size()), Argb(64, 32), 0));
    EXPECT_GT(cb.time, 1600000000000); // wall-clock milliseconds
    cap.DeRegisterCaptureDataCallback();
    EXPECT_EQ(0, cap.IncomingFrame(argb.data(), static_cast<long>(argb.size()), Argb(64, 32), 0));
    EXPECT_EQ(2, cb.frames.load());
}

TEST(DataCaptureTest, ReferenceFormulaAgreesWithTheLibraryOnASmoothPicture)
{
    constexpr int w = 64, h = 32;
    std::vector<uint8_t> argb(w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = &argb[(y * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 8);
            p[2] = static_cast<uint8_t>(255 - x * 2);
            p[3] = 255;
        }
    std::vector<uint8_t> ours(w * h * 3 / 2);
    EXPECT_EQ(w * h * 3 / 2, DataCaptureImpl::ARGBToI420(w, h, argb.data(), ours.data()));
    webrtc::I420VideoFrame lib;
    lib.CreateEmptyFrame(w, h, w, w / 2, w / 2);
    ASSERT_EQ(0, webrtc::ConvertToI420(webrtc::kARGB, argb.data(), 0, 0, w, h, argb.size(), webrtc::kRotateNone, &lib));
    int worst = 0;
    // Inner samples (the library's bicubic chroma filter differs at edges).
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
            worst = std::max(worst, std::abs(ours[y * w + x] - lib.buffer(webrtc::kYPlane)[y * w + x]));
    for (int y = 1; y < h / 2 - 1; ++y)
        for (int x = 1; x < w / 2 - 1; ++x)
        {
            worst = std::max(worst, std::abs(ours[w * h + y * w / 2 + x] - lib.buffer(webrtc::kUPlane)[y * w / 2 + x]));
            worst = std::max(worst, std::abs(ours[w * h * 5 / 4 + y * w / 2 + x] -
                                             lib.buffer(webrtc::kVPlane)[y * w / 2 + x]));
        }
    EXPECT_LE(worst, 3);
}
