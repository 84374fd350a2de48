// Window renders into memory surfaces: one module per window, the stream-id
// counter, failed starts, pixels of placed and mirrored streams, on-screen
// display bitmaps and the dummy render.
#include <gtest/gtest.h>

#include <vector>

#include "QxsVideoRenderImpl.h"
#include "webrtc/video_conversion.h"

namespace
{
// A frame whose left half is red and right half blue.
webrtc::I420VideoFrame TwoColourFrame()
{
    std::vector<uint8_t> bgra(64 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
        {
            uint8_t* p = &bgra[(y * 64 + x) * 4];
            p[0] = x < 32 ? 0 : 255;
            p[1] = 0;
            p[2] = x < 32 ? 255 : 0;
            p[3] = 255;
        }
    webrtc::I420VideoFrame f;
    f.CreateEmptyFrame(64, 32, 64, 32, 32);
    webrtc::ConvertToI420(webrtc::kARGB, bgra.data(), 0, 0, 64, 32, bgra.size(), webrtc::kRotateNone, &f);
    return f;
}

bool IsRed(uint32_t px)
{
    return ((px >> 16) & 0xff) > 200 && (px & 0xff) < 60;
}
bool IsBlue(uint32_t px)
{
    return (px & 0xff) > 200 && ((px >> 16) & 0xff) < 60;
}

QxsVideoRenderManger& Manager()
{
    return QxsVideoRenderManger::GetInstance();
}
} // namespace

TEST(RenderTest, OneModulePerWindowAndStreamIdsNeverReused)
{
    webrtc::MemoryRenderSurface win1(64, 32), win2(64, 32);
    IVideoRender *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(0, IRenderEngineStation::Create(a));
    ASSERT_EQ(0, IRenderEngineStation::Create(b));
    ASSERT_EQ(0, IRenderEngineStation::Create(c));
    auto* ra = static_cast<QxsVideoRenderImpl*>(a);
    auto* rb = static_cast<QxsVideoRenderImpl*>(b);
    auto* rc = static_cast<QxsVideoRenderImpl*>(c);
    const unsigned long base = Manager().LastStreamId();
    ASSERT_EQ(0, a->StartRender(&win1, RenderImageCoordinateInfo()));
    ASSERT_EQ(0, b->StartRender(&win1, RenderImageCoordinateInfo()));
    ASSERT_EQ(0, c->StartRender(&win2, RenderImageCoordinateInfo()));
    EXPECT_EQ(-1, a->StartRender(&win1, RenderImageCoordinateInfo()));
    EXPECT_EQ(ra->Module(), rb->Module());
    EXPECT_NE(ra->Module(), rc->Module());
    EXPECT_EQ(base + 1, ra->StreamId());
    EXPECT_EQ(base + 2, rb->StreamId());
    EXPECT_EQ(base + 3, rc->StreamId());
    EXPECT_EQ(2u, Manager().ModuleCount());
    // A null window takes no id.
    IVideoRender* d = nullptr;
    ASSERT_EQ(0, IRenderEngineStation::Create(d));
    EXPECT_EQ(-1, d->StartRender(nullptr, RenderImageCoordinateInfo()));
    EXPECT_EQ(base + 3, Manager().LastStreamId());

    EXPECT_EQ(0, a->StopRender());
    EXPECT_EQ(-1, a->StopRender());
    EXPECT_EQ(2u, Manager().ModuleCount());
    EXPECT_EQ(0, b->StopRender());
    EXPECT_EQ(1u, Manager().ModuleCount());
    EXPECT_EQ(0, c->StopRender());
    EXPECT_EQ(0u, Manager().ModuleCount());
    for (IVideoRender** r : {&a, &b, &c, &d})
        EXPECT_EQ(0, IRenderEngineStation::Destroy(*r));
    EXPECT_EQ(-1, IRenderEngineStation::Destroy(a));
}

TEST(RenderTest, AFailedStartLeavesNoStreamBehind)
{
    webrtc::MemoryRenderSurface win(64, 32);
    IVideoRender *good = nullptr, *bad = nullptr;
    IRenderEngineStation::Create(good);
    IRenderEngineStation::Create(bad);
    RenderImageCoordinateInfo inverted;
    inverted.left = 0.8f;
    inverted.right = 0.2f;
    // In a new module: the module goes again; the id is spent.
    const unsigned long before = Manager().LastStreamId();
    EXPECT_EQ(-1, bad->StartRender(&win, inverted));
    EXPECT_EQ(0u, Manager().ModuleCount());
    EXPECT_EQ(before + 1, Manager().LastStreamId());
    // In an existing module: the module and its other stream stay.
    ASSERT_EQ(0, good->StartRender(&win, RenderImageCoordinateInfo()));
    webrtc::VideoRender* module = static_cast<QxsVideoRenderImpl*>(good)->Module();
    EXPECT_EQ(-1, bad->StartRender(&win, inverted));
    EXPECT_EQ(1u, module->GetNumIncomingRenderStreams());
    EXPECT_EQ(-1, bad->UpdateRenderCoordinte(RenderImageCoordinateInfo()));
    EXPECT_EQ(-1, bad->MirrorRenderStream(true, false, true));
    // A stopped render drops frames.
    webrtc::I420VideoFrame f = TwoColourFrame();
    EXPECT_EQ(-1, bad->OnDeliveryFrame(f));
    EXPECT_EQ(0, good->StopRender());
    EXPECT_EQ(0u, Manager().ModuleCount());
    IRenderEngineStation::Destroy(good);
    IRenderEngineStation::Destroy(bad);
}

namespace
{
void DrawPlacedAndMirroredStreams(bool lend)
{
    webrtc::MemoryRenderSurface win(128, 64, lend);
    IVideoRender* r = nullptr;
    IRenderEngineStation::Create(r);
    RenderImageCoordinateInfo right_half;
    right_half.left = 0.5f;
    ASSERT_EQ(0, r->StartRender(&win, right_half));
    const webrtc::I420VideoFrame f = TwoColourFrame();
    ASSERT_EQ(0, r->OnDeliveryFrame(f));
    struct Probe
    {
        const char* what;
        int x, y;
        bool (*check)(uint32_t);
    };
    auto black = [](uint32_t px) { return (px & 0xffffff) == 0; };
    const Probe plain[] = {{"left half empty", 20, 32, black}, {"red first", 70, 32, IsRed},
                           {"blue second", 120, 32, IsBlue}};
    for (const Probe& p : plain)
        EXPECT_TRUE(p.check(win.Pixel(p.x, p.y))) << p.what << std::hex << " " << win.Pixel(p.x, p.y);
    ASSERT_EQ(0, r->MirrorRenderStream(true, false, true));
    ASSERT_EQ(0, r->OnDeliveryFrame(f));
    EXPECT_TRUE(IsBlue(win.Pixel(70, 32)));
    EXPECT_TRUE(IsRed(win.Pixel(120, 32)));
    ASSERT_EQ(0, r->UpdateRenderCoordinte(RenderImageCoordinateInfo()));
    EXPECT_TRUE(IsBlue(win.Pixel(5, 32)));
    EXPECT_EQ(0xffu, win.Pixel(5, 32) >> 24) << "a picture is drawn opaque";
    // Back to the right half: the window keeps its canvas between frames, and
    // what the wider picture left on the left half is cleared again.
    ASSERT_EQ(0, r->UpdateRenderCoordinte(right_half));
    ASSERT_EQ(0, r->OnDeliveryFrame(f));
    EXPECT_EQ(0xff000000u, win.Pixel(5, 32)) << std::hex << win.Pixel(5, 32);
    EXPECT_EQ(0xff000000u, win.Pixel(60, 60)) << std::hex << win.Pixel(60, 60);
    EXPECT_TRUE(IsBlue(win.Pixel(70, 32)));
    EXPECT_EQ(lend ? win.Presents() : 0, win.LentPresents());
    EXPECT_EQ(0, r->StopRender());
    IRenderEngineStation::Destroy(r);
}
} // namespace

TEST(RenderTest, DrawsPlacedAndMirroredStreams)
{
    // Into the module's own canvas, and into the picture a surface lends.
    for (const bool lend : {false, true})
    {
        SCOPED_TRACE(lend ? "lent picture" : "own canvas");
        DrawPlacedAndMirroredStreams(lend);
    }
}

TEST(RenderTest, OnScreenDisplaySharesTheWindowModuleAndDrawsItsBitmap)
{
    webrtc::MemoryRenderSurface win(64, 32);
    IVideoRender* r = nullptr;
    IRenderEngineStation::Create(r);
    ASSERT_EQ(0, r->StartRender(&win, RenderImageCoordinateInfo()));
    IOnScreenDisplay* osd = nullptr;
    ASSERT_EQ(0, IRenderEngineStation::CreateOnScreenDisplay(&win, osd));
    auto* impl = static_cast<QxsOnScreenDisplayImpl*>(osd);
    EXPECT_EQ(static_cast<QxsVideoRenderImpl*>(r)->Module(), impl->Module());
    const webrtc::I420VideoFrame f = TwoColourFrame();
    r->OnDeliveryFrame(f);
    // A green opaque 2 x 2 bitmap over the top-left quarter.
    std::vector<uint8_t> green(2 * 2 * 4, 0);
    for (int i = 0; i < 4; ++i)
    {
        green[i * 4 + 1] = 255;
        green[i * 4 + 3] = 255;
    }
    OSDBitmapData bmp;
    bmp.word[0] = reinterpret_cast<uintptr_t>(green.data());
    bmp.word[1] = 2;
    bmp.word[2] = 2;
    bmp.word[3] = 8;
    bmp.value = 255;
    RenderImageCoordinateInfo quarter;
    quarter.right = 0.5f;
    quarter.bottom = 0.5f;
    ASSERT_EQ(0, osd->SetDisplayBitmap(&bmp, quarter));
    EXPECT_EQ(0xff00ff00u, win.Pixel(5, 5));
    EXPECT_TRUE(IsRed(win.Pixel(5, 25)));
    // The render stops; the display keeps the module alive.
    EXPECT_EQ(0, r->StopRender());
    EXPECT_EQ(1u, Manager().ModuleCount());
    EXPECT_EQ(0, impl->DeinitModule());
    EXPECT_EQ(-1, impl->DeinitModule());
    EXPECT_EQ(-1, osd->SetDisplayBitmap(&bmp, quarter));
    EXPECT_EQ(0u, Manager().ModuleCount());
    EXPECT_EQ(0, IRenderEngineStation::DestroyOnScreenDisplay(osd));
    EXPECT_EQ(nullptr, osd);
    IOnScreenDisplay* none = nullptr;
    EXPECT_EQ(-1, IRenderEngineStation::CreateOnScreenDisplay(nullptr, none));
    EXPECT_EQ(nullptr, none);
    IRenderEngineStation::Destroy(r);
}

TEST(RenderTest, DummyRenderKeepsTheLatestFrameForAMixer)
{
    IVideoRender* d = nullptr;
    ASSERT_EQ(0, IRenderEngineStation::CreateDummyRender(d));
    webrtc::I420VideoFrame out;
    EXPECT_EQ(-1, d->DequeueImage(out));
    webrtc::I420VideoFrame in = TwoColourFrame();
    d->OnDeliveryFrame(in);
    EXPECT_FALSE(in.HasPicture());
    ASSERT_EQ(0, d->DequeueImage(out));
    EXPECT_EQ(64, out.width());
    webrtc::I420VideoFrame empty;
    EXPECT_EQ(-1, d->QueueImage(empty));
    EXPECT_EQ(0, d->StartRender(nullptr, RenderImageCoordinateInfo()));
    EXPECT_EQ(0, IRenderEngineStation::DestroyDummyRender(d));
    EXPECT_EQ(-1, IRenderEngineStation::DestroyDummyRender(d));
}
