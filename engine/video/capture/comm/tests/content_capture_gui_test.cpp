// Window and screen content captures under a private Xvfb with openbox:
// only the shared window and its application's windows show, the cursor is
// drawn at the pointer with its hot spot, the screen shows a known pattern.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "ICaptureEngineStation.h"
#include "QxsVideoInputManger.h"
#include "data_capture_module.h"
#include "wait_until.h"
#include "webrtc/video_conversion.h"
#include "x11/x11_screen.h"
#include "xvfb_session.h"

namespace
{
struct Sink : IVideoFrameDeliverySink
{
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(m);
        w = frame.width();
        h = frame.height();
        bgra.assign(static_cast<size_t>(w) * h * 4, 0);
        webrtc::ConvertI420ToBGRA(frame, bgra.data(), w * 4, w, h);
        ++frames;
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return -1; }
    int GetDeliveryPriority() override { return 5; }
    int Width()
    {
        std::lock_guard<std::mutex> lock(m);
        return w;
    }
    int Height()
    {
        std::lock_guard<std::mutex> lock(m);
        return h;
    }
    uint32_t Pixel(int x, int y)
    {
        std::lock_guard<std::mutex> lock(m);
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0xdeadbeef;
        const uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    // Waits for a frame delivered after this call.
    bool NextFrame()
    {
        const int seen = frames.load();
        return static_cast<bool>(WAIT_UNTIL(frames.load() > seen + 1));
    }
    std::mutex m;
    std::atomic<int> frames{0};
    int w = 0, h = 0;
    std::vector<uint8_t> bgra;
};

bool Near(uint32_t a, uint32_t b, int tolerance = 8)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)) > tolerance)
            return false;
    return true;
}

QxsContentCapInfo WindowInfo(unsigned long window)
{
    QxsContentCapInfo info;
    info.handle = reinterpret_cast<void*>(window);
    info.handleSize = 8;
    info.type = 1;
    return info;
}

DataCaptureCapability Format(unsigned w, unsigned h)
{
    DataCaptureCapability f;
    f.width = w;
    f.height = h;
    f.frameRate = 30;
    f.rawType = QXS_VIDEOCON_I420;
    return f;
}

class WindowCaptureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        session_ = new XvfbSession();
        ASSERT_TRUE(session_->Start(true));
        setenv("DISPLAY", session_->name().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete session_;
        session_ = nullptr;
    }
    static XvfbSession* session_;
};
XvfbSession* WindowCaptureTest::session_ = nullptr;
} // namespace

TEST_F(WindowCaptureTest, OnlyTheSharedWindowAndItsOwnDialogShow)
{
    ASSERT_TRUE(session_->Xdotool({"mousemove", "1270", "710"})); // the cursor out of the way
    const Window shared = session_->MakeWindow(100, 100, 240, 160, 0x3366cc, 1001);
    const Window other = session_->MakeWindow(120, 120, 80, 60, 0xcc3333, 2002);
    const Window dialog = session_->MakeWindow(260, 200, 60, 40, 0x33cc33, 1001);
    ASSERT_TRUE(WAIT_UNTIL(session_->IsListed(shared) && session_->IsListed(other) && session_->IsTopmost(dialog)));
    auto screen = x11::Screen::Open();
    x11::Rect base, under, dlg;
    bool viewable = false;
    ASSERT_TRUE(WAIT_UNTIL(screen->WindowRect(shared, base, viewable) && viewable));
    ASSERT_TRUE(screen->WindowRect(other, under, viewable));
    ASSERT_TRUE(screen->WindowRect(dialog, dlg, viewable));

    IVideoContentCapture *cap = nullptr, *again = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(WindowInfo(shared), cap));
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(WindowInfo(shared), again));
    EXPECT_EQ(cap, again);
    Sink sink;
    ASSERT_EQ(0, cap->ConnectToDelivery(&sink));
    ASSERT_EQ(0, cap->Start(Format(240, 160)));
    // Frames of the window's size, blue where the other application's
    // window lies over it, green where the same application's dialog does.
    const int ox = under.x - base.x + 10, oy = under.y - base.y + 10;
    const int dx = dlg.x - base.x + 10, dy = dlg.y - base.y + 10;
    ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() > 0 && Near(sink.Pixel(ox, oy), 0x3366cc) &&
                           Near(sink.Pixel(dx, dy), 0x33cc33)))
        << std::hex << sink.Pixel(ox, oy) << " " << sink.Pixel(dx, dy);
    EXPECT_EQ(240, sink.Width());
    EXPECT_EQ(160, sink.Height());
    EXPECT_TRUE(Near(sink.Pixel(5, 5), 0x3366cc));

    // The cursor: its picture's top left is the pointer less the hot spot,
    // in the window's coordinates.
    ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(base.x + 60), std::to_string(base.y + 50)}));
    x11::CursorImage cur;
    ASSERT_TRUE(WAIT_UNTIL(screen->GetCursor(cur) && cur.x == base.x + 60 && cur.y == base.y + 50));
    ASSERT_TRUE(sink.NextFrame());
    int opaque = 0, matched = 0;
    for (int y = 0; y < cur.height; ++y)
        for (int x = 0; x < cur.width; ++x)
        {
            const uint32_t px = cur.argb[static_cast<size_t>(y) * cur.width + x];
            if ((px >> 24) != 0xff)
                continue;
            ++opaque;
            const int fx = cur.x - base.x - cur.xhot + x, fy = cur.y - base.y - cur.yhot + y;
            matched += Near(sink.Pixel(fx, fy), px & 0xffffff, 24) ? 1 : 0;
        }
    ASSERT_GT(opaque, 0);
    EXPECT_GE(matched * 10, opaque * 9) << matched << " of " << opaque;

    EXPECT_EQ(0, cap->Stop()); // two users: nothing
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(again));
    EXPECT_EQ(0, cap->Stop()); // a sink is still connected: keeps running
    ASSERT_TRUE(sink.NextFrame());
    EXPECT_EQ(0, cap->DisconnectToDelivery(&sink));
    EXPECT_EQ(0, cap->Stop());
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(cap));
    for (Window w : {shared, other, dialog})
        XDestroyWindow(session_->display(), w);
    XSync(session_->display(), False);
}

TEST_F(WindowCaptureTest, ScreenCaptureOfAMonitorShowsAKnownPattern)
{
    ASSERT_TRUE(session_->Xdotool({"mousemove", "1270", "710"}));
    const Window left = session_->MakeWindow(0, 0, 640, 720, 0xcc3333, 3003);
    const Window right = session_->MakeWindow(640, 0, 640, 720, 0x3333cc, 3003);
    ASSERT_TRUE(WAIT_UNTIL(session_->IsListed(left) && session_->IsListed(right)));
    auto screen = x11::Screen::Open();
    const std::vector<unsigned long> monitors = screen->Monitors();
    ASSERT_FALSE(monitors.empty());
    IVideoContentCapture* cap = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(WindowInfo(monitors[0]), cap));
    Sink sink;
    cap->ConnectToDelivery(&sink);
    ASSERT_EQ(0, cap->Start(Format(640, 360))); // half size: the picture is stretched
    x11::Rect l, r;
    bool viewable = false;
    ASSERT_TRUE(WAIT_UNTIL(screen->WindowRect(left, l, viewable) && viewable));
    ASSERT_TRUE(screen->WindowRect(right, r, viewable));
    ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() > 0 && Near(sink.Pixel((l.x + 100) / 2, (l.y + 100) / 2), 0xcc3333) &&
                           Near(sink.Pixel((r.x + 100) / 2, (r.y + 100) / 2), 0x3333cc)));
    EXPECT_EQ(640, sink.Width());
    EXPECT_EQ(360, sink.Height());
    cap->DisconnectToDelivery(&sink);
    EXPECT_EQ(0, cap->Stop());
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(cap));
    XDestroyWindow(session_->display(), left);
    XDestroyWindow(session_->display(), right);
    XSync(session_->display(), False);
}

TEST_F(WindowCaptureTest, AHandleThatIsNoWindowFailsToStart)
{
    IVideoContentCapture* cap = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(WindowInfo(0x7abcdef), cap));
    EXPECT_EQ(-1, cap->Start(Format(320, 240)));
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(cap));
    EXPECT_EQ(nullptr, DataCaptureModule::CreateDataCaptureModule(reinterpret_cast<void*>(0x7abcdef), nullptr, 0));
    DataCaptureModule* none = nullptr;
    DataCaptureModule::DestroyDataCaptureModule(none);
}
