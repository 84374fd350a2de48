// A window render drawing known frames into a real X window (the user
// interface's surface) under a private Xvfb, checked by reading the window's
// pixels back.
#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

#include "IRenderEngineStation.h"
#include "webrtc/video_conversion.h"
#include "x11/x11_screen.h"
#include "xvfb_session.h"

namespace
{
uint32_t PixelAt(const std::vector<uint8_t>& bgra, int width, int x, int y)
{
    const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

bool Near(uint32_t a, uint32_t b)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)) > 8)
            return false;
    return true;
}

webrtc::I420VideoFrame Flat(uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> bgra(32 * 32 * 4);
    for (size_t i = 0; i < bgra.size(); i += 4)
    {
        bgra[i] = b;
        bgra[i + 1] = g;
        bgra[i + 2] = r;
        bgra[i + 3] = 255;
    }
    webrtc::I420VideoFrame f;
    f.CreateEmptyFrame(32, 32, 32, 16, 16);
    webrtc::ConvertToI420(webrtc::kARGB, bgra.data(), 0, 0, 32, 32, bgra.size(), webrtc::kRotateNone, &f);
    return f;
}
} // namespace

TEST(RenderWindowTest, TwoStreamsAndABitmapInOneWindow)
{
    XvfbSession session;
    ASSERT_TRUE(session.Start(true));
    const Window win = session.MakeWindow(200, 200, 320, 180, 0x000000, getpid());
    ASSERT_TRUE(WAIT_UNTIL(session.IsListed(win)));
    auto screen = x11::Screen::Open(session.name().c_str());
    ASSERT_NE(nullptr, screen);
    screen->KeepWindowPictures();
    auto surface = x11::WindowSurface::Create(win, session.name().c_str());
    ASSERT_NE(nullptr, surface);

    IVideoRender *main = nullptr, *pip = nullptr;
    IRenderEngineStation::Create(main);
    IRenderEngineStation::Create(pip);
    ASSERT_EQ(0, main->StartRender(surface.get(), RenderImageCoordinateInfo()));
    RenderImageCoordinateInfo corner;
    corner.zOrder = 1;
    corner.left = 0.75f;
    corner.top = 0.75f;
    ASSERT_EQ(0, pip->StartRender(surface.get(), corner));
    const webrtc::I420VideoFrame red = Flat(0xcc, 0x33, 0x33), blue = Flat(0x33, 0x33, 0xcc);
    std::vector<uint8_t> got;
    int w = 0, h = 0;
    // Drawn again until the window manager has shown the window.
    ASSERT_TRUE(WAIT_UNTIL((main->OnDeliveryFrame(red), pip->OnDeliveryFrame(blue),
                            screen->GrabWindow(win, got, w, h) && Near(PixelAt(got, w, 300, 170), 0x3333cc))));
    EXPECT_TRUE(Near(PixelAt(got, w, 20, 20), 0xcc3333));
    EXPECT_TRUE(Near(PixelAt(got, w, 230, 125), 0xcc3333)); // just outside the corner

    IOnScreenDisplay* osd = nullptr;
    ASSERT_EQ(0, IRenderEngineStation::CreateOnScreenDisplay(surface.get(), osd));
    std::vector<uint8_t> green(4 * 4 * 4, 0);
    for (size_t i = 0; i < green.size(); i += 4)
    {
        green[i + 1] = 0xcc;
        green[i + 3] = 255;
    }
    OSDBitmapData bmp;
    bmp.word[0] = reinterpret_cast<uintptr_t>(green.data());
    bmp.word[1] = 4;
    bmp.word[2] = 4;
    bmp.word[3] = 16;
    bmp.value = 255;
    RenderImageCoordinateInfo band;
    band.bottom = 0.25f;
    ASSERT_EQ(0, osd->SetDisplayBitmap(&bmp, band));
    ASSERT_TRUE(screen->GrabWindow(win, got, w, h));
    EXPECT_TRUE(Near(PixelAt(got, w, 20, 20), 0x00cc00));
    EXPECT_TRUE(Near(PixelAt(got, w, 20, 100), 0xcc3333));

    EXPECT_EQ(0, IRenderEngineStation::DestroyOnScreenDisplay(osd));
    EXPECT_EQ(0, pip->StopRender());
    EXPECT_EQ(0, main->StopRender());
    IRenderEngineStation::Destroy(main);
    IRenderEngineStation::Destroy(pip);
    surface.reset();
}
