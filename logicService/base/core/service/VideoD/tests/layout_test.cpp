// Video layout: ratios from the shared sizes and the fitting arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "LogicLayout.h"
#include "_chNamedObject.h"

namespace
{
double s_screenWidth = 1920;
double s_screenHeight = 1080;

bool testScreen(double* pWidth, double* pHeight)
{
    *pWidth = s_screenWidth;
    *pHeight = s_screenHeight;
    return true;
}

class LayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setMainScreenSizeReader(&testScreen);
        landscape();
        videoData& data = videoData::getVideoData();
        uCSystemNamedObjectHelper::getInstance()->Lock();
        data = videoData();
        uCSystemNamedObjectHelper::getInstance()->Unlock();
    }
    void TearDown() override { setMainScreenSizeReader(nullptr); }
    static void landscape() { s_screenWidth = 1920, s_screenHeight = 1080; }
    static void portrait() { s_screenWidth = 1080, s_screenHeight = 1920; }
    static void setCamera(int width, int height)
    {
        videoData::getVideoData().cameraData.width = width;
        videoData::getVideoData().cameraData.height = height;
    }
    static void setStream(int callId, int width, int height, int shareWidth = 0, int shareHeight = 0)
    {
        videoData::getVideoData().streamData = {callId, width, height};
        videoData::getVideoData().shareData = {shareWidth, shareHeight};
    }
};

struct fitCase
{
    chRect bounds;
    int videoWidth;
    int videoHeight;
    chRect expected;
};
} // namespace

TEST_F(LayoutTest, FitsTheVideoIntoTheViewAsTheWorkedExamplesSay)
{
    const fitCase aCases[] = {
        // 400x300 view, 16:9 video: the float ratio gives 224, not 225; 38 down.
        {{0, 0, 400, 300}, 1280, 720, {0, 38, 400, 262}},
        // 401x300: 225 high, dH = 75, the odd pixel goes to the top margin.
        {{0, 0, 401, 300}, 1280, 720, {0, 38, 401, 263}},
        // 500x200 view, 4:3 video: 266 wide, 117 to the right.
        {{0, 0, 500, 200}, 640, 480, {117, 0, 383, 200}},
        // A view not at the origin is fitted inside its own bounds.
        {{10, 20, 410, 320}, 1280, 720, {10, 58, 410, 282}},
        // Equal ratios take the width branch; the float ratio makes it 719
        // high, and the odd pixel goes on top.
        {{0, 0, 1280, 720}, 1280, 720, {0, 1, 1280, 720}},
        // A zero-height picture: infinite ratio, the width branch, height 0.
        {{0, 0, 400, 300}, 640, 0, {0, 150, 400, 150}},
        // A zero-width picture: ratio 0, no fitting.
        {{0, 0, 400, 300}, 0, 480, {0, 0, 400, 300}},
    };
    for (const fitCase& c : aCases)
    {
        SCOPED_TRACE(::testing::Message() << c.bounds.Width() << "x" << c.bounds.Height() << " for " << c.videoWidth
                                          << "x" << c.videoHeight);
        setStream(7, c.videoWidth, c.videoHeight);
        const chRect rect = fitVideoRect(c.bounds, (float)getRatio(7, VIDEO_TYPE_REMOTE));
        EXPECT_EQ(rect.left, c.expected.left);
        EXPECT_EQ(rect.top, c.expected.top);
        EXPECT_EQ(rect.right, c.expected.right);
        EXPECT_EQ(rect.bottom, c.expected.bottom);
    }
}

TEST_F(LayoutTest, ViewJustWiderThanTheVideoStillTakesTheWidthBranch)
{
    // Window ratio 1.33340 is within 0.0001 above 4:3: the height follows the width.
    const chRect bounds(0, 0, 40002, 30000);
    const chRect rect = fitVideoRect(bounds, 4.0f / 3.0f);
    EXPECT_EQ(rect.Width(), 40002);
    EXPECT_EQ(rect.Height(), (int)(40002 / (double)(4.0f / 3.0f)));
}

TEST_F(LayoutTest, CameraIsTurnedToTheScreenAndStaysTurned)
{
    setCamera(1280, 720);
    EXPECT_NEAR(getRatio(-1, VIDEO_TYPE_CAMERA), 1280.0 / 720.0, 1e-9) << "no call is needed for the camera";
    EXPECT_EQ(videoData::getVideoData().cameraData.width, 1280);
    portrait();
    EXPECT_NEAR(getRatio(-1, VIDEO_TYPE_CAMERA), 0.5625, 1e-9);
    EXPECT_EQ(videoData::getVideoData().cameraData.width, 720);
    EXPECT_EQ(videoData::getVideoData().cameraData.height, 1280);
    EXPECT_NEAR(getRatio(-1, VIDEO_TYPE_CAMERA), 0.5625, 1e-9) << "the turn persists";
    landscape();
    setCamera(480, 480);
    EXPECT_EQ(getRatio(-1, VIDEO_TYPE_CAMERA), 1.0);
}

TEST_F(LayoutTest, ReceivedSizesCountOnlyForTheirCall)
{
    setStream(5, 1920, 1080, 1024, 768);
    const struct
    {
        int callId;
        int layoutType;
        double ratio;
    } aCases[] = {
        {5, VIDEO_TYPE_REMOTE, 1920.0 / 1080.0}, {5, VIDEO_TYPE_SHARE_RECEIVE, 1024.0 / 768.0},
        {5, VIDEO_TYPE_SHARE_SEND, -1},          {6, VIDEO_TYPE_REMOTE, -1},
        {6, VIDEO_TYPE_SHARE_RECEIVE, -1},       {-1, VIDEO_TYPE_REMOTE, -1},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(::testing::Message() << "call " << c.callId << " type " << c.layoutType);
        EXPECT_NEAR(getRatio(c.callId, c.layoutType), c.ratio, 1e-9);
    }
    // No size stored yet for any call: no ratio even for "no call".
    setStream(-1, 0, 0);
    EXPECT_EQ(getRatio(-1, VIDEO_TYPE_REMOTE), -1);
    const chRect bounds(0, 0, 300, 200);
    const chRect rect = fitVideoRect(bounds, (float)getRatio(-1, VIDEO_TYPE_SHARE_RECEIVE));
    EXPECT_EQ(rect.Width(), 300);
    EXPECT_EQ(rect.Height(), 200);
}

TEST_F(LayoutTest, GravityCentresBothWays)
{
    const struct
    {
        chRect outer;
        chRect inner;
        chRect expected;
    } aCases[] = {
        {{0, 0, 100, 100}, {0, 0, 50, 51}, {25, 25, 75, 76}},    // odd dH: extra pixel on top
        {{0, 0, 100, 100}, {0, 0, 101, 103}, {-1, -2, 100, 101}}, // larger inner moves outward
        {{-10, -10, 10, 10}, {5, 5, 15, 15}, {-5, -5, 5, 5}},
    };
    for (const auto& c : aCases)
    {
        chRect inner = c.inner;
        adjustRectByGravity(c.outer, inner);
        EXPECT_EQ(inner.left, c.expected.left);
        EXPECT_EQ(inner.top, c.expected.top);
        EXPECT_EQ(inner.right, c.expected.right);
        EXPECT_EQ(inner.bottom, c.expected.bottom);
    }
}
