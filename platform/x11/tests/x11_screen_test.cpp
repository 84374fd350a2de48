// The X11 services under a private Xvfb with openbox: stacking list and
// owners, a window's own picture with another window over it, the screen,
// the cursor at the pointer, monitors, and a window surface's pixels.
#include <gtest/gtest.h>

#include <unistd.h>

#include "x11/x11_screen.h"
#include "xvfb_session.h"

namespace
{
uint32_t PixelAt(const std::vector<uint8_t>& bgra, int width, int x, int y)
{
    const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

class X11ScreenTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        session_ = new XvfbSession();
        ASSERT_TRUE(session_->Start(true));
    }
    static void TearDownTestSuite()
    {
        delete session_;
        session_ = nullptr;
    }
    static XvfbSession* session_;
};
XvfbSession* X11ScreenTest::session_ = nullptr;
} // namespace

TEST_F(X11ScreenTest, ListsWindowsWithTheirOwnersAndMonitors)
{
    auto screen = x11::Screen::Open(session_->name().c_str());
    ASSERT_NE(nullptr, screen);
    const Window a = session_->MakeWindow(50, 60, 200, 100, 0x3366cc, 4242);
    const Window b = session_->MakeWindow(100, 80, 200, 100, 0xcc3333, 0);
    ASSERT_TRUE(WAIT_UNTIL(session_->IsListed(a) && session_->IsTopmost(b)));
    const std::vector<unsigned long> list = screen->StackingList();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(b, list.back());
    EXPECT_EQ(4242, screen->WindowPid(a));
    EXPECT_EQ(0, screen->WindowPid(b));
    x11::Rect r;
    bool viewable = false;
    ASSERT_TRUE(screen->WindowRect(a, r, viewable));
    EXPECT_TRUE(viewable);
    EXPECT_EQ(200, r.width);
    EXPECT_EQ(100, r.height);
    EXPECT_FALSE(screen->WindowRect(0x7fffff0, r, viewable)); // no such window: refused, not fatal
    EXPECT_FALSE(screen->Monitors().empty());
    XDestroyWindow(session_->display(), a);
    XDestroyWindow(session_->display(), b);
    XSync(session_->display(), False);
}

TEST_F(X11ScreenTest, AWindowsPictureLeavesOutTheWindowOverIt)
{
    auto screen = x11::Screen::Open(session_->name().c_str());
    ASSERT_NE(nullptr, screen);
    ASSERT_TRUE(screen->KeepWindowPictures());
    const Window shared = session_->MakeWindow(100, 100, 240, 160, 0x3366cc, 1001);
    const Window other = session_->MakeWindow(150, 130, 120, 80, 0xcc3333, 2002);
    ASSERT_TRUE(WAIT_UNTIL(session_->IsListed(shared) && session_->IsTopmost(other)));
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    // The server paints the background on map: wait for it.
    ASSERT_TRUE(WAIT_UNTIL(screen->GrabWindow(shared, px, w, h) && PixelAt(px, w, 120, 80) == 0x3366cc));
    EXPECT_EQ(240, w);
    EXPECT_EQ(160, h);
    for (auto [x, y] : {std::pair{5, 5}, std::pair{120, 80}, std::pair{230, 150}})
        EXPECT_EQ(0x3366ccu, PixelAt(px, w, x, y)) << x << "," << y;

    // The screen shows the other window on top.
    std::vector<uint8_t> all;
    int sw = 0, sh = 0;
    x11::Rect r;
    bool viewable = false;
    ASSERT_TRUE(screen->WindowRect(other, r, viewable));
    ASSERT_TRUE(WAIT_UNTIL(screen->GrabScreen(all, sw, sh) && PixelAt(all, sw, r.x + 10, r.y + 10) == 0xcc3333));
    EXPECT_EQ(1280, sw);
    EXPECT_EQ(720, sh);
    XDestroyWindow(session_->display(), shared);
    XDestroyWindow(session_->display(), other);
    XSync(session_->display(), False);
}

TEST_F(X11ScreenTest, CursorIsAtThePointer)
{
    auto screen = x11::Screen::Open(session_->name().c_str());
    ASSERT_NE(nullptr, screen);
    ASSERT_TRUE(session_->Xdotool({"mousemove", "321", "234"}));
    x11::CursorImage c;
    ASSERT_TRUE(WAIT_UNTIL(screen->GetCursor(c) && c.x == 321 && c.y == 234));
    EXPECT_GT(c.width, 0);
    EXPECT_EQ(static_cast<size_t>(c.width) * c.height, c.argb.size());
    EXPECT_LT(c.xhot, c.width);
}

TEST_F(X11ScreenTest, WindowSurfaceShowsWhatIsPresented)
{
    auto screen = x11::Screen::Open(session_->name().c_str());
    ASSERT_NE(nullptr, screen);
    ASSERT_TRUE(screen->KeepWindowPictures());
    const Window win = session_->MakeWindow(300, 300, 64, 32, 0x000000, getpid());
    ASSERT_TRUE(WAIT_UNTIL(session_->IsListed(win)));
    auto surface = x11::WindowSurface::Create(win, session_->name().c_str());
    ASSERT_NE(nullptr, surface);
    int w = 0, h = 0;
    surface->GetSize(w, h);
    ASSERT_EQ(64, w);
    ASSERT_EQ(32, h);
    std::vector<uint8_t> pic(64 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
        {
            uint8_t* p = &pic[(y * 64 + x) * 4];
            p[0] = x < 32 ? 0x20 : 0xf0; // blue
            p[1] = 0x40;
            p[2] = y < 16 ? 0x80 : 0x10; // red
            p[3] = 255;
        }
    // Shown once the manager has mapped it; presented again until then.
    std::vector<uint8_t> got;
    int gw = 0, gh = 0;
    ASSERT_TRUE(WAIT_UNTIL((surface->Present(pic.data(), 64 * 4, 64, 32),
                            screen->GrabWindow(win, got, gw, gh) && PixelAt(got, gw, 5, 5) == 0x804020u)));
    ASSERT_TRUE(WAIT_UNTIL(screen->GrabWindow(win, got, gw, gh) && PixelAt(got, gw, 5, 5) == 0x804020u));
    EXPECT_EQ(0x804020u, PixelAt(got, gw, 5, 5));
    EXPECT_EQ(0x8040f0u, PixelAt(got, gw, 60, 5));
    EXPECT_EQ(0x104020u, PixelAt(got, gw, 5, 30));
    EXPECT_EQ(nullptr, x11::WindowSurface::Create(0x7ffff00, session_->name().c_str()));
    surface.reset();
    XDestroyWindow(session_->display(), win);
    XSync(session_->display(), False);
}

TEST_F(X11ScreenTest, NamesLayersMonitorPlacesAndActivation)
{
    auto screen = x11::Screen::Open(session_->name().c_str());
    ASSERT_NE(nullptr, screen);
    Display* d = session_->display();
    const Window a = session_->MakeWindow(40, 40, 160, 90, 0x22aa22, 3131);
    const Window b = session_->MakeWindow(300, 40, 160, 90, 0xaa2222, 3131);
    XStoreName(d, a, "plain title");
    const std::string utf8 = "\xe4\xb8\xbb\xe5\xb1\x8f window";
    XChangeProperty(d, b, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    XSync(d, False);
    ASSERT_TRUE(WAIT_UNTIL(session_->IsListed(a) && session_->IsTopmost(b)));
    EXPECT_EQ("plain title", screen->WindowName(a));
    EXPECT_EQ(utf8, screen->WindowName(b));
    EXPECT_EQ("", screen->WindowName(0x7fffff0)); // gone: empty, not fatal
    EXPECT_EQ(0, screen->WindowLayer(a));

    // The manager raises and focuses the window asked for.
    ASSERT_TRUE(screen->ActivateWindow(a));
    ASSERT_TRUE(WAIT_UNTIL(session_->IsTopmost(a)));
    EXPECT_TRUE(WAIT_UNTIL(screen->ActiveWindow() == a));

    const std::vector<x11::Monitor> monitors = screen->MonitorList();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(0, monitors[0].rect.x);
    EXPECT_EQ(0, monitors[0].rect.y);
    EXPECT_EQ(1280, monitors[0].rect.width);
    EXPECT_EQ(720, monitors[0].rect.height);
    XDestroyWindow(d, a);
    XDestroyWindow(d, b);
    XSync(d, False);
}
