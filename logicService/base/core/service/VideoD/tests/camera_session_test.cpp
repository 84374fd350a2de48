// The camera session against the SDK double: which source it chooses
// (closed > muted > shared window > camera), the retry of a camera that
// failed to open on a fake clock, camera lists and capabilities, what it
// reports, and orientation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CameraSession.h"
#include "sdk_double.h"
#include "test_table.h"

namespace
{
VideoCaptureParams cap(uint32_t w, uint32_t h, uint32_t fps, uint32_t orientation = 0)
{
    VideoCaptureParams p;
    p.m_ulWidth = w;
    p.m_ulHeight = h;
    p.m_ulFrameRate = fps;
    p.m_ulOrientation = orientation;
    p.m_ulPixelFormat = 0;
    return p;
}

// The host with a fake clock: the retry timer fires when the test advances
// the clock past its period.
class Host : public cameraSessionHost
{
public:
    std::string configured;
    bool streams = false;
    std::vector<unsigned int> posts;
    double lastRatio = 0;
    bool realSource = false, opened = false;
    int width = 0, height = 0;
    cameraSession* session = nullptr;

    std::string configuredCamera() override { return configured; }
    std::string appRoot() override { return "/app"; }
    bool fileExists(const std::string&) override { return true; }
    IVideoCommunicationApi* engine() override { return sdk_double::engine(); }
    bool mainStreamsRunning() override { return streams; }
    void postMediaGroup(unsigned int message, const void* extra, int size) override
    {
        posts.push_back(message);
        if (message == MEDIA_MSG_CAPTURE_ASPECT && size == sizeof(double))
            std::memcpy(&lastRatio, extra, sizeof lastRatio);
    }
    void setCameraSourceData(bool real, bool open) override
    {
        realSource = real;
        opened = open;
    }
    void setCaptureSize(int w, int h) override
    {
        width = w;
        height = h;
    }
    void startRetryTimer(int periodMs) override
    {
        m_period = periodMs;
        m_due = m_now + periodMs;
    }
    void stopRetryTimer() override { m_period = 0; }
    bool timerRunning() const { return m_period != 0; }
    // Moves the clock on, firing the timer at each due time on the way.
    void advance(int ms)
    {
        const long end = m_now + ms;
        while (m_period != 0 && m_due <= end)
        {
            m_now = m_due;
            m_due += m_period;
            session->onTestHardwareCameraOpened();
        }
        m_now = end;
    }

private:
    long m_now = 0;
    long m_due = 0;
    int m_period = 0;
};

class CameraSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sdk_double::reset();
        sdk_double::script().cameras = {{"USB Camera", "usb-1", {cap(1920, 1080, 30), cap(640, 480, 30, 90)}},
                                        {"Front Camera", "front-2", {cap(1280, 720, 30, 90)}}};
        host.session = &session;
    }
    void TearDown() override
    {
        session.StopSession();
        EXPECT_EQ(0, sdk_double::liveSources());
    }

    Host host;
    cameraSession session{host};
};

TEST_F(CameraSessionTest, ChoiceOfSource)
{
    ASSERT_TRUE(session.StartSession());
    // Nothing configured: the first listed camera, with its first capability
    // that fits 1280x720 at 20 fps or more.
    EXPECT_EQ("usb-1", session.currentSourceName());
    std::string name;
    EXPECT_TRUE(session.vmdGetCurrentCamera(name));
    EXPECT_EQ("USB Camera", name);
    EXPECT_EQ(640, host.width);
    EXPECT_EQ(480, host.height);
    EXPECT_TRUE(host.realSource);
    EXPECT_TRUE(host.opened);
    EXPECT_EQ(MEDIA_MSG_CAMERA_SOURCE, host.posts.at(0));
    EXPECT_EQ(MEDIA_MSG_CAPTURE_ASPECT, host.posts.at(1));
    EXPECT_DOUBLE_EQ(640.0 / 480.0, host.lastRatio);

    struct Step
    {
        const char* what;
        int action; // 0 mute, 1 unmute, 2 close, 3 open, 4 share, 5 stop share
        const char* source;
        int state;
    };
    const Step steps[] = {
        {"mute", 0, "/app/phone/resource/camera-mute.jpg", CAMERA_STATE_MUTED},
        {"close while muted", 2, "/app/phone/resource/camera-not-exist.jpg", CAMERA_STATE_CLOSED},
        {"open again: still muted", 3, "/app/phone/resource/camera-mute.jpg", CAMERA_STATE_MUTED},
        {"share a window while muted", 4, "/app/phone/resource/camera-mute.jpg", CAMERA_STATE_MUTED},
        {"unmute: the window", 1, kShareAsCameraName, CAMERA_STATE_NORMAL},
        {"close while sharing", 2, "/app/phone/resource/camera-not-exist.jpg", CAMERA_STATE_CLOSED},
        {"open: the window again", 3, kShareAsCameraName, CAMERA_STATE_NORMAL},
        {"stop sharing: the camera", 5, "usb-1", CAMERA_STATE_NORMAL},
    };
    for (const Step& s : steps)
    {
        TABLE_ROW_TRACE(steps, s);
        SCOPED_TRACE(s.what);
        switch (s.action)
        {
        case 0:
            session.MuteVideoInput(true);
            break;
        case 1:
            session.MuteVideoInput(false);
            break;
        case 2:
            session.SetCameraClose(true);
            break;
        case 3:
            session.SetCameraClose(false);
            break;
        case 4:
            session.StartShareAsSource(0x4200007, 1920, 1080);
            break;
        case 5:
            session.StopShareAsSource();
            break;
        }
        EXPECT_EQ(s.source, session.currentSourceName());
        EXPECT_EQ(s.state, session.GetCameraState());
        ASSERT_NE(nullptr, session.cameraSource());
        EXPECT_EQ(1, sdk_double::liveSources()); // the old source is always released
    }
    EXPECT_EQ(MEDIA_MSG_CAMERA_SOURCE, host.posts[host.posts.size() - 2]);
}

TEST_F(CameraSessionTest, CamerasByNameAndMissingCameras)
{
    host.configured = "Front Camera";
    session.StartSession();
    EXPECT_EQ("front-2", session.currentSourceName());
    // Switching to the camera in use does nothing.
    const size_t before = sdk_double::log().size();
    session.SwitchCamera("Front Camera");
    EXPECT_EQ(before, sdk_double::log().size());
    // An unknown camera: the no-camera picture, the name kept.
    session.SwitchCamera("Gone Camera");
    EXPECT_EQ("/app/phone/resource/camera-not-exist.jpg", session.currentSourceName());
    EXPECT_EQ(CAMERA_STATE_CLOSED, session.GetCameraState());
    std::string name;
    EXPECT_TRUE(session.vmdGetCurrentCamera(name));
    EXPECT_EQ("Gone Camera", name);
    EXPECT_FALSE(host.realSource);
    EXPECT_EQ(MEDIA_MSG_PICTURE_SOURCE, host.posts[host.posts.size() - 2]);
    // A camera with no fitting capability is no camera either.
    sdk_double::script().cameras.push_back({"Big", "big-3", {cap(1920, 1080, 30), cap(1280, 720, 15)}});
    session.SwitchCamera("Big");
    EXPECT_EQ("/app/phone/resource/camera-not-exist.jpg", session.currentSourceName());
    // No cameras at all.
    sdk_double::script().cameras.clear();
    session.SwitchCamera("");
    EXPECT_EQ("/app/phone/resource/camera-not-exist.jpg", session.currentSourceName());
    // A unique id longer than a record carries is refused, not fatal.
    tagVieCaptureSourceInfo record;
    EXPECT_FALSE(session.fetchVieCaptureSourceInfoByUuid(std::string(5000, 'u'), record));
}

TEST_F(CameraSessionTest, CameraThatFailsToOpenIsRetriedEveryThreeSeconds)
{
    sdk_double::script().failingStarts = {"usb-1"};
    host.streams = true;
    session.StartSession();
    EXPECT_EQ("usb-1", session.currentSourceName()); // the id stays while the failure picture shows
    EXPECT_EQ(CAMERA_STATE_NORMAL, session.GetCameraState());
    ASSERT_NE(nullptr, session.cameraSource());
    EXPECT_EQ("/app/phone/resource/camera-open-fail.jpg",
              std::string(session.cameraSource()->CaptureSourceInfo()->m_szText));
    EXPECT_TRUE(host.timerRunning());
    EXPECT_TRUE(host.realSource);
    EXPECT_FALSE(host.opened);
    EXPECT_EQ(2, sdk_double::liveSources()); // the failure picture and the camera kept for retrying

    size_t mark = sdk_double::log().size();
    host.advance(2999);
    EXPECT_EQ("", sdk_double::logSince(mark));
    host.advance(1);
    EXPECT_EQ("start usb-1 failed", sdk_double::logSince(mark));
    mark = sdk_double::log().size();
    sdk_double::script().failingStarts.clear();
    host.advance(3000);
    // The camera starts: the retry source goes, and the camera is chosen anew.
    EXPECT_FALSE(host.timerRunning());
    EXPECT_EQ("usb-1", session.currentSourceName());
    EXPECT_TRUE(host.opened);
    EXPECT_EQ(1, sdk_double::liveSources());
    const std::string log = sdk_double::logSince(mark);
    EXPECT_NE(std::string::npos, log.find("unbind 0; capabilities usb-1; create camera usb-1; start usb-1; "
                                          "destroy /app/phone/resource/camera-open-fail.jpg; bind 0 usb-1"))
        << log;
}

TEST_F(CameraSessionTest, AResetEndsTheRetry)
{
    sdk_double::script().failingStarts = {"usb-1"};
    session.StartSession();
    ASSERT_TRUE(host.timerRunning());
    session.MuteVideoInput(true);
    EXPECT_FALSE(host.timerRunning());
    EXPECT_EQ(1, sdk_double::liveSources());
}

TEST_F(CameraSessionTest, SdkRefusingASourceShowsTheFailurePicture)
{
    sdk_double::script().refusedCreates = {"usb-1"};
    session.StartSession();
    ASSERT_NE(nullptr, session.cameraSource());
    EXPECT_EQ("/app/phone/resource/camera-open-fail.jpg",
              std::string(session.cameraSource()->CaptureSourceInfo()->m_szText));
    EXPECT_FALSE(host.realSource);
    // Nothing at all can be made: no source, and no crash on later calls.
    sdk_double::script().refusedCreates = {"/app/phone/resource/camera-mute.jpg"};
    session.MuteVideoInput(true);
    EXPECT_EQ(nullptr, session.cameraSource());
    EXPECT_TRUE(session.UpdateCapturedOrientation(90));
    EXPECT_FALSE(session.SetRender(nullptr, chRect(), 0));
}

TEST_F(CameraSessionTest, OrientationOfCamerasOnly)
{
    const struct
    {
        const char* camera;
        int angle;
        const char* expected;
    } cases[] = {{"Front Camera", 90, "orientation 180"}, {"USB Camera", 90, "orientation 0"},
                 {"USB Camera", 270, "orientation 180"}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        session.SwitchCamera(c.camera);
        const size_t mark = sdk_double::log().size();
        session.UpdateCapturedOrientation(c.angle);
        EXPECT_NE(std::string::npos, sdk_double::logSince(mark).find(c.expected)) << sdk_double::logSince(mark);
    }
    // A picture is not a camera: no capability look-up with its path, no turn.
    session.MuteVideoInput(true);
    const size_t mark = sdk_double::log().size();
    session.UpdateCapturedOrientation(90);
    EXPECT_EQ("", sdk_double::logSince(mark));
}
} // namespace
