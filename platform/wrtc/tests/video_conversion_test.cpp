// Conversions against ffmpeg's own: the same raw picture converted by ffmpeg
// (-pix_fmt yuv420p, bicubic with accurate rounding, which keeps libswscale
// off its fast special paths) and by ConvertToI420 must agree
// within 2 in every sample.
#include "webrtc/video_conversion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_folder.h"

using namespace webrtc;

namespace
{
constexpr int kW = 320;
constexpr int kH = 240;

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a fixed ffmpeg command line made by the test (no outside text in it).
bool Ffmpeg(const std::string& args)
{
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y " + args;
    return std::system(cmd.c_str()) == 0;
}

int MaxDiff(const I420VideoFrame& f, const std::vector<uint8_t>& ref)
{
    int worst = 0;
    size_t off = 0;
    for (int p = 0; p < kNumOfPlanes; ++p)
    {
        const PlaneType pt = static_cast<PlaneType>(p);
        const int w = p == 0 ? f.width() : I420VideoFrame::ChromaWidth(f.width());
        const int h = p == 0 ? f.height() : I420VideoFrame::ChromaHeight(f.height());
        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const int d = std::abs(f.buffer(pt)[y * f.stride(pt) + x] - ref[off + y * w + x]);
                worst = std::max(worst, d);
            }
        }
        off += static_cast<size_t>(w) * h;
    }
    return worst;
}
} // namespace

TEST(VideoConversionTest, BufferSizes)
{
    struct Case
    {
        VideoType type;
        int w, h;
        size_t size;
    };
    const Case cases[] = {
        {kI420, 640, 480, 460800}, {kI420, 5, 3, 15 + 2 * 3 * 2}, {kARGB, 640, 480, 1228800},
        {kRGB24, 2, 2, 12},        {kYUY2, 4, 2, 16},             {kUnknown, 4, 4, 0},
        {kARGB, 0, 4, 0},          {kMJPG, 4, 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.size, CalcBufferSize(c.type, c.w, c.h));
    }
}

TEST(VideoConversionTest, MatchesFfmpegWithinTwo)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    struct Case
    {
        VideoType type;
        const char* ffmpeg_fmt;
        bool flip;
    };
    const Case cases[] = {
        {kARGB, "bgra", false},  {kABGR, "rgba", false},       {kBGRA, "argb", false},
        {kRGB24, "bgr24", false}, {kYUY2, "yuyv422", false},    {kUYVY, "uyvy422", false},
        {kNV12, "nv12", false},  {kNV21, "nv21", false},       {kYV12, "yuv420p", false},
        {kI420, "yuv420p", false}, {kRGB565, "rgb565le", false}, {kARGB, "bgra", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.ffmpeg_fmt) + (c.flip ? " bottom up" : ""));
        const std::string raw = dir / "in.raw";
        const std::string ref = dir / "ref.yuv";
        const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=" + size + " -frames:v 1 -pix_fmt " + c.ffmpeg_fmt +
                           " -f rawvideo " + raw));
        std::vector<uint8_t> in = ReadFile(raw);
        if (c.type == kYV12)
        {
            // ffmpeg has no YV12 output: swap the chroma planes of its I420.
            const size_t ysz = kW * kH;
            const size_t csz = ysz / 4;
            std::swap_ranges(in.begin() + ysz, in.begin() + ysz + csz, in.begin() + ysz + csz);
        }
        ASSERT_TRUE(Ffmpeg(std::string("-f rawvideo -pix_fmt ") + c.ffmpeg_fmt + " -s " + size + " -i " + raw +
                           (c.flip ? " -vf vflip" : "") + " -sws_flags bicubic+accurate_rnd -pix_fmt yuv420p -f rawvideo " + ref));
        const std::vector<uint8_t> expect = ReadFile(ref);
        ASSERT_EQ(CalcBufferSize(kI420, kW, kH), expect.size());
        ASSERT_EQ(CalcBufferSize(c.type, kW, kH), in.size());

        I420VideoFrame frame;
        ASSERT_EQ(0, frame.CreateEmptyFrame(kW, kH, kW, (kW + 1) / 2, (kW + 1) / 2));
        ASSERT_EQ(0, ConvertToI420(c.type, in.data(), 0, 0, kW, c.flip ? -kH : kH, in.size(), kRotateNone, &frame));
        EXPECT_LE(MaxDiff(frame, expect), 2);

        // A sample one byte short is refused.
        EXPECT_EQ(-1, ConvertToI420(c.type, in.data(), 0, 0, kW, kH, in.size() - 1, kRotateNone, &frame));
    }
}

TEST(VideoConversionTest, DecodesMjpegAsFfmpegDoes)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string jpg = dir / "in.jpg";
    const std::string ref = dir / "ref.yuv";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=320x240 -frames:v 1 -c:v mjpeg -q:v 3 -f image2 " + jpg));
    ASSERT_TRUE(Ffmpeg("-i " + jpg + " -pix_fmt yuv420p -f rawvideo " + ref));
    const std::vector<uint8_t> in = ReadFile(jpg);
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2));
    ASSERT_EQ(0, ConvertToI420(kMJPG, in.data(), 0, 0, kW, kH, in.size(), kRotateNone, &frame));
    EXPECT_LE(MaxDiff(frame, ReadFile(ref)), 2);
    // Garbage and a picture of another size are refused.
    std::vector<uint8_t> junk(in.size() / 2, 0x55);
    EXPECT_EQ(-1, ConvertToI420(kMJPG, junk.data(), 0, 0, kW, kH, junk.size(), kRotateNone, &frame));
    I420VideoFrame other;
    ASSERT_EQ(0, other.CreateEmptyFrame(160, 120, 160, 80, 80));
    EXPECT_EQ(-1, ConvertToI420(kMJPG, in.data(), 0, 0, 160, 120, in.size(), kRotateNone, &other));
}

TEST(VideoConversionTest, DrawsScaledAndMirroredBgra)
{
    // Left half red, right half blue, made from BGRA.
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
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(64, 32, 64, 32, 32));
    ASSERT_EQ(0, ConvertToI420(kARGB, bgra.data(), 0, 0, 64, 32, bgra.size(), kRotateNone, &frame));
    for (bool mirror : {false, true})
    {
        SCOPED_TRACE(mirror ? "mirrored" : "plain");
        std::vector<uint8_t> out(128 * 64 * 4);
        ASSERT_EQ(0, ConvertI420ToBGRA(frame, out.data(), 128 * 4, 128, 64, mirror, false));
        const uint8_t* left = &out[(32 * 128 + 10) * 4];
        const uint8_t* right = &out[(32 * 128 + 118) * 4];
        EXPECT_GT(mirror ? left[0] : left[2], 200);  // red (or blue mirrored) on the left
        EXPECT_GT(mirror ? right[2] : right[0], 200);
        EXPECT_EQ(255, left[3]);
    }
    I420VideoFrame empty;
    std::vector<uint8_t> out(16);
    EXPECT_EQ(-1, ConvertI420ToBGRA(empty, out.data(), 8, 2, 2));
}

TEST(VideoConversionTest, DrawsEveryRowOfItsPlaceAndNothingAround)
{
    // Quadrants red, green / blue, white of a 320x180 picture, drawn into a
    // place of a wider canvas as the renderer does; the canvas is filled with
    // a mark that must stay outside the place. An odd height has a last row
    // of its own (its chroma row alone).
    constexpr int kW = 320, kH = 180;
    const uint8_t colours[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}}; // B, G, R
    std::vector<uint8_t> bgra(kW * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
        {
            const uint8_t* c = colours[(y < kH / 2 ? 0 : 2) + (x < kW / 2 ? 0 : 1)];
            uint8_t* p = &bgra[(y * kW + x) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2));
    ASSERT_EQ(0, ConvertToI420(kARGB, bgra.data(), 0, 0, kW, kH, bgra.size(), kRotateNone, &frame));
    // A scaled drawing's rows at the drawn size are kept for the next picture
    // when pictures follow each other closely, and made anew after a pause.
    struct Case
    {
        const char* name;
        int w, h;
        bool flip;
        bool pause = false;
    };
    const Case cases[] = {{"downscaled, odd height", 281, 157, false},
                          {"downscaled, even height", 280, 158, false},
                          {"upscaled, odd height", 401, 225, false},
                          {"same size", kW, kH, false},
                          {"downscaled, odd height, upside down", 281, 157, true},
                          {"upscaled after a pause", 401, 225, false, true},
                          {"downscaled right after", 280, 158, false},
                          {"downscaled after a pause", 280, 158, false, true}};
    constexpr int kCanvasW = 420, kCanvasH = 240, kX = 7, kY = 5;
    constexpr uint8_t kMark = 0x5A;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> canvas(kCanvasW * kCanvasH * 4, kMark);
        uint8_t* place = &canvas[(kY * kCanvasW + kX) * 4];
        if (c.pause)
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_EQ(0, ConvertI420ToBGRA(frame, place, kCanvasW * 4, c.w, c.h, false, c.flip));
        const auto px = [&](int x, int y) { return &canvas[((kY + y) * kCanvasW + kX + x) * 4]; };
        // Well inside each quadrant, including the first and last rows.
        for (int row : {0, c.h / 4, c.h * 3 / 4, c.h - 1})
            for (int col : {2, c.w - 3})
            {
                SCOPED_TRACE(testing::Message() << "row " << row << " column " << col);
                const bool top = (row < c.h / 2) != c.flip;
                const uint8_t* want = colours[(top ? 0 : 2) + (col < c.w / 2 ? 0 : 1)];
                const uint8_t* got = px(col, row);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(want[k], got[k], 24) << "channel " << k;
                EXPECT_EQ(255, got[3]);
            }
        // Untouched: the row below the place and the column right of it.
        for (int x = -kX; x < kCanvasW - kX; ++x)
            EXPECT_EQ(kMark, px(x, c.h)[0]) << "below the place at " << x;
        for (int y = -kY; y < kCanvasH - kY; ++y)
            EXPECT_EQ(kMark, px(c.w, y)[0]) << "right of the place at " << y;
    }
}
