// Camera modules: the V4L2 path against the fake device, the synthetic
// camera through ffmpeg, and the no-picture alarm.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_v4l2.h"
#include "video_capture_impl.h"
#include "wait_until.h"
#include "webrtc/video_capture.h"

using namespace webrtc;

namespace
{
struct Receiver : VideoCaptureDataCallback, VideoCaptureFeedBack
{
    void OnIncomingCapturedFrame(int32_t, I420VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(m);
        last_w = frame.width();
        last_h = frame.height();
        last_y = frame.buffer(kYPlane)[0];
        last_u = frame.buffer(kUPlane)[0];
        ++frames;
    }
    void OnCaptureDelayChanged(int32_t, int32_t) override {}
    void OnCaptureFrameRate(int32_t, uint32_t) override {}
    void OnNoPictureAlarm(int32_t, VideoCaptureAlarm alarm) override
    {
        (alarm == Raised ? raised : cleared)++;
    }
    std::mutex m;
    std::atomic<int> frames{0}, raised{0}, cleared{0};
    int last_w = 0, last_h = 0, last_y = 0, last_u = 0;
};

class CameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetV4l2Io(&fake);
        VideoCaptureFactory::SetSyntheticCameraEnabled(false);
        info.reset(VideoCaptureFactory::CreateDeviceInfo(0));
    }
    void TearDown() override { SetV4l2Io(nullptr); }
    FakeV4l2 fake;
    std::unique_ptr<VideoCaptureModule::DeviceInfo> info;
};
} // namespace

TEST_F(CameraTest, ListsCaptureNodesOncePerCameraWithTheirCapabilities)
{
    ASSERT_EQ(1u, info->NumberOfDevices());
    char name[256], uid[1024];
    ASSERT_EQ(0, info->GetDeviceName(0, name, sizeof name, uid, sizeof uid));
    EXPECT_STREQ("Fake Cam", name);
    EXPECT_STREQ("v4l2:usb-0000:00:14.0-1", uid);
    EXPECT_EQ(-1, info->GetDeviceName(1, name, sizeof name, uid, sizeof uid));
    char tiny[4];
    EXPECT_EQ(-1, info->GetDeviceName(0, tiny, sizeof tiny, uid, sizeof uid));

    ASSERT_EQ(2, info->NumberOfCapabilities(uid));
    struct Expect
    {
        int w, h, fps;
    };
    const Expect expect[] = {{640, 480, 30}, {320, 240, 30}};
    for (uint32_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        VideoCaptureCapability c;
        ASSERT_EQ(0, info->GetCapability(uid, i, c));
        EXPECT_EQ(expect[i].w, c.width);
        EXPECT_EQ(expect[i].h, c.height);
        EXPECT_EQ(expect[i].fps, c.maxFPS);
        EXPECT_EQ(kVideoYUY2, c.rawType);
        EXPECT_EQ(kVideoCodecUnknown, c.codecType);
    }
    VideoCaptureCapability c;
    EXPECT_EQ(-1, info->GetCapability(uid, 2, c));
    EXPECT_EQ(0, fake.open_count.load());
}

TEST_F(CameraTest, OpensOnlyTheCameraWhoseIdMatchesExactly)
{
    for (const char* id : {"v4l2:usb-0000:00:14.0", "v4l2:usb-0000:00:14.0-10", "", "platform:out"})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(nullptr, VideoCaptureFactory::Create(1, id));
        EXPECT_EQ(-1, info->NumberOfCapabilities(id));
    }
    EXPECT_EQ(nullptr, VideoCaptureFactory::Create(1, nullptr));
    VideoCaptureModule* m = VideoCaptureFactory::Create(1, "v4l2:usb-0000:00:14.0-1");
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("v4l2:usb-0000:00:14.0-1", m->CurrentDeviceName());
    m->Release();
}

TEST_F(CameraTest, StreamsYuyvAsI420AndRotates)
{
    VideoCaptureModule* m = VideoCaptureFactory::Create(1, "v4l2:usb-0000:00:14.0-1");
    ASSERT_NE(nullptr, m);
    Receiver r;
    m->RegisterCaptureDataCallback(r);
    VideoCaptureCapability want;
    want.width = 320;
    want.height = 240;
    want.maxFPS = 30;
    want.rawType = kVideoYUY2;
    ASSERT_EQ(0, m->StartCapture(want));
    EXPECT_TRUE(m->CaptureStarted());
    VideoCaptureCapability now;
    ASSERT_EQ(0, m->CaptureSettings(now));
    EXPECT_EQ(320, now.width);
    ASSERT_TRUE(fake.ProduceFrame(81, 90, 240));
    ASSERT_TRUE(WAIT_UNTIL(r.frames.load() == 1));
    {
        std::lock_guard<std::mutex> lock(r.m);
        EXPECT_EQ(320, r.last_w);
        EXPECT_EQ(240, r.last_h);
        EXPECT_NEAR(81, r.last_y, 1);
        EXPECT_NEAR(90, r.last_u, 1);
    }
    ASSERT_EQ(0, m->SetCaptureRotation(kCameraRotate90));
    ASSERT_TRUE(WAIT_UNTIL(fake.ProduceFrame(81, 90, 240)));
    ASSERT_TRUE(WAIT_UNTIL(r.frames.load() == 2));
    {
        std::lock_guard<std::mutex> lock(r.m);
        EXPECT_EQ(240, r.last_w);
        EXPECT_EQ(320, r.last_h);
    }
    ASSERT_EQ(0, m->StopCapture());
    EXPECT_FALSE(m->CaptureStarted());
    EXPECT_FALSE(fake.streaming.load());
    EXPECT_EQ(0, fake.open_count.load());
    m->Release();
}

TEST_F(CameraTest, NoPictureAlarmIsRaisedOnceAndClearedByTheNextFrame)
{
    VideoCaptureModule* m = VideoCaptureFactory::Create(1, "v4l2:usb-0000:00:14.0-1");
    ASSERT_NE(nullptr, m);
    Receiver r;
    m->RegisterCaptureCallback(r);
    m->EnableNoPictureAlarm(true);
    VideoCaptureCapability want;
    want.width = 640;
    want.height = 480;
    ASSERT_EQ(0, m->StartCapture(want));
    ASSERT_TRUE(WAIT_UNTIL((m->RunOnce(), r.raised.load() == 1)));
    m->RunOnce();
    EXPECT_EQ(1, r.raised.load());
    ASSERT_TRUE(fake.ProduceFrame(16, 128, 128));
    ASSERT_TRUE(WAIT_UNTIL((m->RunOnce(), r.cleared.load() == 1)));
    m->StopCapture();
    m->Release();
}

TEST_F(CameraTest, SyntheticCameraDeliversTheNegotiatedFormat)
{
    VideoCaptureFactory::SetSyntheticCameraEnabled(true);
    ASSERT_EQ(2u, info->NumberOfDevices());
    char name[256], uid[1024];
    ASSERT_EQ(0, info->GetDeviceName(1, name, sizeof name, uid, sizeof uid));
    EXPECT_STREQ(kSyntheticCameraId, uid);
    // Negotiation as a caller does it: pick the listed capability nearest 640 wide.
    const int n = info->NumberOfCapabilities(uid);
    ASSERT_GT(n, 0);
    VideoCaptureCapability pick;
    for (int i = 0; i < n; ++i)
    {
        VideoCaptureCapability c;
        ASSERT_EQ(0, info->GetCapability(uid, static_cast<uint32_t>(i), c));
        if (c.width == 640)
            pick = c;
    }
    ASSERT_EQ(640, pick.width);
    VideoCaptureModule* m = VideoCaptureFactory::Create(3, uid);
    ASSERT_NE(nullptr, m);
    Receiver r;
    m->RegisterCaptureDataCallback(r);
    ASSERT_EQ(0, m->StartCapture(pick));
    ASSERT_TRUE(WAIT_UNTIL(r.frames.load() >= 3));
    {
        std::lock_guard<std::mutex> lock(r.m);
        EXPECT_EQ(640, r.last_w);
        EXPECT_EQ(360, r.last_h);
    }
    ASSERT_EQ(0, m->StopCapture());
    const int after = r.frames.load();
    EXPECT_FALSE(m->CaptureStarted());
    m->Release();
    EXPECT_EQ(after, r.frames.load());
    VideoCaptureFactory::SetSyntheticCameraEnabled(false);
}

namespace
{
// Keeps the first frames' pixels, each plane's rows packed one after the
// other as ffmpeg's raw I420 has them.
struct PixelRecorder : VideoCaptureDataCallback
{
    explicit PixelRecorder(size_t keep) : keep(keep) {}
    void OnIncomingCapturedFrame(int32_t, I420VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(m);
        if (frames.size() >= keep)
            return;
        std::vector<uint8_t> bytes;
        for (int p = 0; p < kNumOfPlanes; ++p)
        {
            const int w = p == 0 ? frame.width() : I420VideoFrame::ChromaWidth(frame.width());
            const int h = p == 0 ? frame.height() : I420VideoFrame::ChromaHeight(frame.height());
            const uint8_t* row = frame.buffer(static_cast<PlaneType>(p));
            for (int y = 0; y < h; ++y, row += frame.stride(static_cast<PlaneType>(p)))
                bytes.insert(bytes.end(), row, row + w);
        }
        frames.push_back(std::move(bytes));
        sizes.emplace_back(frame.width(), frame.height());
    }
    void OnCaptureDelayChanged(int32_t, int32_t) override {}
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m);
        return frames.size();
    }
    const size_t keep;
    std::mutex m;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::pair<int, int>> sizes;
};

// The first `count` pictures of ffmpeg's own testsrc2 at that size, as raw I420.
std::vector<uint8_t> FfmpegPattern(int w, int h, int count)
{
    const std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(w) +
                            "x" + std::to_string(h) + ":rate=30 -frames:v " + std::to_string(count) +
                            " -pix_fmt yuv420p -f rawvideo pipe:1";
    std::vector<uint8_t> out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    pclose(f);
    return out;
}
} // namespace

// The synthetic camera hands its frames on without the copy through a staging
// buffer and a conversion: drawn in the program or read from ffmpeg's pipe
// straight into the frame, a frame's pixels must still be the pattern's, in
// order, at sizes whose rows and chroma planes are not a multiple of any
// alignment (178 rows: chroma 161 x 89).
TEST_F(CameraTest, SyntheticCameraFramesAreTheFfmpegPatternPixelForPixel)
{
    VideoCaptureFactory::SetSyntheticCameraEnabled(true);
    struct Case
    {
        bool in_process;
        int w, h;
    };
    for (const Case c : {Case{true, 320, 240}, Case{true, 322, 178}, Case{false, 322, 178}})
    {
        SCOPED_TRACE(std::string(c.in_process ? "drawn in the program " : "ffmpeg's pipe ") +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        constexpr int kFrames = 3;
        const std::vector<uint8_t> want = FfmpegPattern(c.w, c.h, kFrames);
        const size_t frame_bytes =
            static_cast<size_t>(c.w) * c.h + 2 * static_cast<size_t>(c.w / 2) * (c.h / 2);
        ASSERT_EQ(frame_bytes * kFrames, want.size());
        SetSyntheticPatternInProcess(c.in_process);
        VideoCaptureModule* m = VideoCaptureFactory::Create(3, kSyntheticCameraId);
        ASSERT_NE(nullptr, m);
        PixelRecorder r(kFrames);
        m->RegisterCaptureDataCallback(r);
        VideoCaptureCapability want_format;
        want_format.width = c.w;
        want_format.height = c.h;
        want_format.maxFPS = 30;
        ASSERT_EQ(0, m->StartCapture(want_format));
        EXPECT_TRUE(WAIT_UNTIL(r.Count() >= kFrames));
        m->StopCapture();
        m->Release();
        std::lock_guard<std::mutex> lock(r.m);
        ASSERT_EQ(size_t(kFrames), r.frames.size());
        for (int i = 0; i < kFrames; ++i)
        {
            EXPECT_EQ(std::make_pair(c.w, c.h), r.sizes[static_cast<size_t>(i)]);
            const std::vector<uint8_t> expected(want.begin() + static_cast<ptrdiff_t>(frame_bytes) * i,
                                                want.begin() + static_cast<ptrdiff_t>(frame_bytes) * (i + 1));
            EXPECT_TRUE(r.frames[static_cast<size_t>(i)] == expected) << "frame " << i << " differs";
        }
    }
    SetSyntheticPatternInProcess(true);
    VideoCaptureFactory::SetSyntheticCameraEnabled(false);
}
