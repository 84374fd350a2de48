#include "webrtc/i420_video_frame.h"

#include <gtest/gtest.h>

#include <vector>

using webrtc::I420VideoFrame;

TEST(I420VideoFrameTest, RefusesSizesAndStridesThatCannotHoldThePicture)
{
    struct Case
    {
        const char* name;
        int w, h, sy, su, sv;
    };
    const Case cases[] = {
        {"zero width", 0, 16, 16, 8, 8},
        {"zero height", 16, 0, 16, 8, 8},
        {"narrow luma stride", 16, 16, 15, 8, 8},
        {"narrow chroma stride of an odd width", 17, 16, 17, 8, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        I420VideoFrame f;
        EXPECT_EQ(-1, f.CreateEmptyFrame(c.w, c.h, c.sy, c.su, c.sv));
        EXPECT_TRUE(f.IsZeroSize());
        EXPECT_EQ(nullptr, f.buffer(webrtc::kYPlane));
    }
}

TEST(I420VideoFrameTest, CopiesPlanesWithTheirStridesAndRefusesShortSources)
{
    // 5x3 picture: chroma is 3x2 (rounded up); strides wider than the rows.
    std::vector<uint8_t> y(8 * 3), u(4 * 2), v(4 * 2);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < u.size(); ++i)
    {
        u[i] = static_cast<uint8_t>(100 + i);
        v[i] = static_cast<uint8_t>(200 + i);
    }
    I420VideoFrame f;
    ASSERT_EQ(0, f.CreateFrame(int(y.size()), y.data(), int(u.size()), u.data(), int(v.size()), v.data(), 5,
                               3, 8, 4, 4));
    EXPECT_EQ(5, f.width());
    EXPECT_EQ(3, f.height());
    EXPECT_EQ(8, f.stride(webrtc::kYPlane));
    EXPECT_EQ(24, f.allocated_size(webrtc::kYPlane));
    EXPECT_EQ(8 * 2 + 4, f.buffer(webrtc::kYPlane)[8 * 2 + 4]);
    EXPECT_EQ(100 + 4 + 2, f.buffer(webrtc::kUPlane)[4 + 2]);
    EXPECT_EQ(200 + 7, f.buffer(webrtc::kVPlane)[7]);

    I420VideoFrame g;
    EXPECT_EQ(-1, g.CreateFrame(int(y.size()) - 1, y.data(), int(u.size()), u.data(), int(v.size()), v.data(),
                                5, 3, 8, 4, 4));
    EXPECT_TRUE(g.IsZeroSize());
}

TEST(I420VideoFrameTest, FrameMadeAgainHoldsOnlyTheNewPicture)
{
    // Frames are made again over their old planes (no clearing when every byte
    // is copied): nothing of the older, larger picture may stay behind.
    std::vector<uint8_t> big(16 * 8, 0xEE);
    std::vector<uint8_t> y(6 * 4), uv(3 * 2);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<uint8_t>(i + 1);
    for (size_t i = 0; i < uv.size(); ++i)
        uv[i] = static_cast<uint8_t>(50 + i);
    I420VideoFrame f;
    ASSERT_EQ(0, f.CreateFrame(16 * 8, big.data(), 8 * 4, big.data(), 8 * 4, big.data(), 16, 8, 16, 8, 8));
    ASSERT_EQ(0, f.CreateFrame(int(y.size()), y.data(), int(uv.size()), uv.data(), int(uv.size()), uv.data(),
                               6, 4, 6, 3, 3));
    EXPECT_EQ(int(y.size()), f.allocated_size(webrtc::kYPlane));
    EXPECT_EQ(y, std::vector<uint8_t>(f.buffer(webrtc::kYPlane), f.buffer(webrtc::kYPlane) + y.size()));
    EXPECT_EQ(uv, std::vector<uint8_t>(f.buffer(webrtc::kVPlane), f.buffer(webrtc::kVPlane) + uv.size()));

    // An empty frame made over a picture is zero throughout.
    ASSERT_EQ(0, f.CreateEmptyFrame(6, 4, 6, 3, 3));
    for (webrtc::PlaneType p : {webrtc::kYPlane, webrtc::kUPlane, webrtc::kVPlane})
    {
        SCOPED_TRACE(p);
        const std::vector<uint8_t> plane(f.buffer(p), f.buffer(p) + f.allocated_size(p));
        EXPECT_EQ(std::vector<uint8_t>(plane.size(), 0), plane);
    }
}
