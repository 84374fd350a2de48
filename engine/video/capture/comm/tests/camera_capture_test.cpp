// The station's cameras over the fake V4L2 device: sharing by exact unique
// id, reference counts and last-user stop, restart on another format, the
// no-picture alarm through the event callback, the camera limit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "ICaptureEngineStation.h"
#include "QxsContentCapture.h"
#include "QxsVideoCaptureImpl.h"
#include "QxsVideoInputManger.h"
#include "fake_v4l2.h"
#include "wait_until.h"

namespace
{
const char kCam[] = "v4l2:usb-0000:00:14.0-1";

struct Sink : IVideoFrameDeliverySink
{
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        width = frame.width();
        ++frames;
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return -1; }
    int GetDeliveryPriority() override { return 5; }
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
};

std::atomic<int> g_raised{0}, g_cleared{0};
void OnEvent(int event, int, int, int, const void*)
{
    (event == EVENT_CAMERA_NO_PICTURE_RAISED ? g_raised : g_cleared)++;
}

class CameraCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        webrtc::SetV4l2Io(&fake);
        webrtc::VideoCaptureFactory::SetSyntheticCameraEnabled(false);
    }
    void TearDown() override
    {
        ICaptureEngineStation::DeinitDevice();
        webrtc::SetV4l2Io(nullptr);
    }
    FakeV4l2 fake;
};
} // namespace

TEST_F(CameraCaptureTest, EnumeratesCamerasAndCapabilities)
{
    ASSERT_EQ(1, ICaptureEngineStation::NumberOfCaptureDevices());
    char name[256], uid[1024];
    ASSERT_EQ(0, ICaptureEngineStation::GetCaptureDevice(0, name, sizeof name, uid, sizeof uid));
    EXPECT_STREQ(kCam, uid);
    ASSERT_EQ(2, ICaptureEngineStation::NumberOfCapabilities(uid, static_cast<unsigned>(strlen(uid))));
    EXPECT_EQ(0, ICaptureEngineStation::NumberOfCapabilities(nullptr, 4));
    EXPECT_EQ(0, ICaptureEngineStation::NumberOfCapabilities(uid, 0));
    QxsVideoCaptureCapability cap;
    ASSERT_EQ(0, ICaptureEngineStation::GetCaptureCapability(uid, static_cast<unsigned>(strlen(uid)), 1, cap));
    EXPECT_EQ(320u, cap.width);
    EXPECT_EQ(240u, cap.height);
    EXPECT_EQ(30u, cap.maxFPS);
    EXPECT_EQ(QXS_VIDEOCON_YUY2, cap.rawType);
    EXPECT_EQ(0u, cap.orientation);
    EXPECT_EQ(-1, ICaptureEngineStation::GetCaptureCapability(nullptr, 3, 0, cap));
    EXPECT_EQ(-1, ICaptureEngineStation::DisplayCaptureSettingsDialogBox(uid, nullptr, &cap, 0, 0));
}

TEST_F(CameraCaptureTest, TypeConversionsRoundTrip)
{
    struct Case
    {
        int custom, webrtc;
    };
    const Case cases[] = {{0, 0}, {4, 4}, {6, 5}, {11, 10}, {14, 13}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.custom);
        EXPECT_EQ(c.webrtc, CaptureCommonHelper::VideoRawCustomTypeToWebrtc(c.custom));
        EXPECT_EQ(c.custom, CaptureCommonHelper::VideoRawWebrtcTypeToCustom(c.webrtc));
    }
    for (int odd : {5, 15, 99, -1})
        EXPECT_EQ(webrtc::kVideoUnknown, CaptureCommonHelper::VideoRawCustomTypeToWebrtc(odd)) << odd;
    for (int odd : {14, 99, -1})
        EXPECT_EQ(QXS_VIDEOCON_UNKNOWN, CaptureCommonHelper::VideoRawWebrtcTypeToCustom(odd)) << odd;
}

TEST_F(CameraCaptureTest, OnlyAnExactIdOpensACamera)
{
    QxsVideoInputManger& m = QxsVideoInputManger::GetInstance();
    for (const char* id : {"v4l2:usb-0000:00:14.0", "v4l2:usb", "v4l2:usb-0000:00:14.0-1X"})
    {
        SCOPED_TRACE(id);
        const int before = m.LastCaptureId();
        IVideoCapture* cap = nullptr;
        EXPECT_EQ(-1, ICaptureEngineStation::CreateCapture(id, static_cast<unsigned>(strlen(id)), cap));
        EXPECT_EQ(nullptr, cap);
        EXPECT_EQ(before + 1, m.LastCaptureId()); // the number is spent anyway
    }
    EXPECT_EQ(0u, m.CameraCount());
    EXPECT_EQ(0, fake.open_count.load());
}

TEST_F(CameraCaptureTest, SharedCaptureStopsOnlyForItsLastUser)
{
    ASSERT_EQ(0, ICaptureEngineStation::InitDevice(&OnEvent));
    IVideoCapture* first = nullptr;
    IVideoCapture* second = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateCapture(kCam, sizeof kCam - 1, first));
    // A longer length ending in the terminator names the same camera.
    ASSERT_EQ(0, ICaptureEngineStation::CreateCapture(kCam, sizeof kCam + 5, second));
    ASSERT_EQ(first, second);
    Sink a, b;
    QxsVideoCaptureCapability want;
    want.width = 320;
    want.height = 240;
    want.maxFPS = 30;
    want.rawType = QXS_VIDEOCON_YUY2;
    ASSERT_EQ(0, first->StartCapture(want, &a, IMAGE_PROCESS_NONE));
    EXPECT_EQ(-1, first->ConnectToDelivery(&a));
    ASSERT_EQ(0, second->ConnectToDelivery(&b));
    ASSERT_TRUE(fake.ProduceFrame(100, 128, 128));
    ASSERT_TRUE(WAIT_UNTIL(a.frames.load() >= 1 && b.frames.load() >= 1));
    EXPECT_EQ(320, a.width.load());

    // Another size restarts the camera; both sinks get the new format.
    want.width = 640;
    want.height = 480;
    ASSERT_EQ(0, second->StartCapture(want, nullptr, IMAGE_PROCESS_DENOISE));
    ASSERT_TRUE(WAIT_UNTIL(fake.ProduceFrame(100, 128, 128)));
    ASSERT_TRUE(WAIT_UNTIL(a.width.load() == 640 && b.width.load() == 640));

    // Two users: a stop does nothing, even forced.
    EXPECT_EQ(0, first->StopCapture(true));
    EXPECT_TRUE(fake.streaming.load());
    EXPECT_EQ(0, ICaptureEngineStation::DestroyCapture(second));
    EXPECT_NE(nullptr, second); // references remain: the pointer stays
    second = nullptr;
    // The last user with a sink connected: not stopped unless forced.
    EXPECT_EQ(0, first->StopCapture(false));
    EXPECT_TRUE(fake.streaming.load());
    EXPECT_EQ(0, first->StopCapture(true));
    EXPECT_FALSE(fake.streaming.load());
    EXPECT_EQ(0, first->DisconnectToDelivery(&a));
    EXPECT_EQ(-1, first->DisconnectToDelivery(&a));
    EXPECT_EQ(0, first->DisconnectToDelivery(&b));
    EXPECT_EQ(0, ICaptureEngineStation::DestroyCapture(first));
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(0u, QxsVideoInputManger::GetInstance().CameraCount());
    EXPECT_FALSE(QxsVideoInputManger::GetInstance().HasDeviceInfo());
    EXPECT_EQ(0, fake.open_count.load());
    EXPECT_EQ(-1, ICaptureEngineStation::DestroyCapture(first));
}

TEST_F(CameraCaptureTest, NoPictureAlarmReachesTheEventCallback)
{
    g_raised = 0;
    g_cleared = 0;
    ASSERT_EQ(0, ICaptureEngineStation::InitDevice(&OnEvent));
    IVideoCapture* cap = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateCapture(kCam, sizeof kCam - 1, cap));
    QxsVideoCaptureCapability want; // 0 x 0 at 0: 352 x 288 at 30 is asked for
    ASSERT_EQ(0, cap->StartCapture(want, nullptr, IMAGE_PROCESS_NONE));
    EXPECT_EQ(320u, fake.width); // the fake's nearest size to 352
    ASSERT_TRUE(WAIT_UNTIL(g_raised.load() == 1));
    ASSERT_TRUE(fake.ProduceFrame(50, 128, 128));
    ASSERT_TRUE(WAIT_UNTIL(g_cleared.load() == 1));
    EXPECT_EQ(0, ICaptureEngineStation::DestroyCapture(cap));
}

namespace
{
// Keeps the size of the last picture and which of its quadrants is bright.
struct QuadrantSink : IVideoFrameDeliverySink
{
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(m);
        w = frame.width();
        h = frame.height();
        const uint8_t* y = frame.buffer(webrtc::kYPlane);
        const int stride = frame.stride(webrtc::kYPlane);
        const int xs[2] = {w / 4, 3 * w / 4};
        const int ys[2] = {h / 4, 3 * h / 4};
        bright.clear();
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                if (y[ys[row] * stride + xs[col]] > 128)
                    bright += std::string(row == 0 ? "top" : "bottom") + (col == 0 ? "-left" : "-right");
        ++frames;
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return -1; }
    int GetDeliveryPriority() override { return 5; }
    std::mutex m;
    std::atomic<int> frames{0};
    int w = 0, h = 0;
    std::string bright;
};
} // namespace

// Each rotation the camera takes turns the picture by that many degrees
// clockwise (a quarter turn swaps width and height); any other value leaves
// it upright. The camera's bright top-left corner shows where it went.
TEST_F(CameraCaptureTest, RotationTurnsThePictureByItsDegrees)
{
    IVideoCapture* cap = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateCapture(kCam, sizeof kCam - 1, cap));
    QuadrantSink sink;
    QxsVideoCaptureCapability want;
    want.width = 320;
    want.height = 240;
    want.maxFPS = 30;
    want.rawType = QXS_VIDEOCON_YUY2;
    ASSERT_EQ(0, cap->StartCapture(want, &sink, IMAGE_PROCESS_NONE));
    const struct
    {
        ROTATE_IMAGE_TYPE degrees;
        int w, h;
        const char* bright;
    } rows[] = {
        {0, 320, 240, "top-left"},    {180, 320, 240, "bottom-right"}, {90, 240, 320, "top-right"},
        {270, 240, 320, "bottom-left"}, {45, 320, 240, "top-left"},    {180, 320, 240, "bottom-right"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.degrees);
        ASSERT_EQ(0, cap->SetRotateCapturedFrames(row.degrees));
        const int seen = sink.frames.load();
        ASSERT_TRUE(WAIT_UNTIL(fake.ProduceCornerFrame(220, 30)));
        ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() > seen));
        std::lock_guard<std::mutex> lock(sink.m);
        EXPECT_EQ(row.w, sink.w);
        EXPECT_EQ(row.h, sink.h);
        EXPECT_EQ(row.bright, sink.bright);
    }
    EXPECT_EQ(0, cap->DisconnectToDelivery(&sink));
    EXPECT_EQ(0, cap->StopCapture(true));
    EXPECT_EQ(0, ICaptureEngineStation::DestroyCapture(cap));
}

TEST_F(CameraCaptureTest, SyntheticCameraThroughTheStation)
{
    webrtc::VideoCaptureFactory::SetSyntheticCameraEnabled(true);
    const unsigned len = sizeof webrtc::kSyntheticCameraId - 1;
    const int n = ICaptureEngineStation::NumberOfCapabilities(webrtc::kSyntheticCameraId, len);
    ASSERT_GT(n, 0);
    // The caller picks the smallest listed format.
    QxsVideoCaptureCapability pick;
    for (int i = 0; i < n; ++i)
    {
        QxsVideoCaptureCapability c;
        ASSERT_EQ(0, ICaptureEngineStation::GetCaptureCapability(webrtc::kSyntheticCameraId, len,
                                                                 static_cast<unsigned>(i), c));
        EXPECT_EQ(QXS_VIDEOCON_I420, c.rawType);
        if (pick.width == 0 || c.width < pick.width)
            pick = c;
    }
    ASSERT_EQ(320u, pick.width);
    IVideoCapture* cap = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateCapture(webrtc::kSyntheticCameraId, len, cap));
    Sink sink;
    ASSERT_EQ(0, cap->StartCapture(pick, &sink, IMAGE_PROCESS_NONE));
    ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() >= 2));
    EXPECT_EQ(320, sink.width.load());
    // Any rotation but 90, 180 and 270 means none.
    EXPECT_EQ(0, cap->SetRotateCapturedFrames(45));
    const int seen = sink.frames.load();
    ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() > seen + 1));
    EXPECT_EQ(320, sink.width.load());
    EXPECT_EQ(0, cap->SetRotateCapturedFrames(90));
    ASSERT_TRUE(WAIT_UNTIL(sink.width.load() == 240));
    EXPECT_EQ(0, cap->SetCaptureDelay(100));
    EXPECT_EQ(0, cap->DisconnectToDelivery(&sink));
    EXPECT_EQ(0, cap->StopCapture(false));
    EXPECT_EQ(0, ICaptureEngineStation::DestroyCapture(cap));
    webrtc::VideoCaptureFactory::SetSyntheticCameraEnabled(false);
}
