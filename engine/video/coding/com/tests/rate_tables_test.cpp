// The rate and size tables: nearest reference size, the bit rates a size
// needs at each frame rate, frame-rate rescaling and the codec size rules.
#include <gtest/gtest.h>

#include "QxsHdmComFuns.h"
#include "QxsThresholdRateGetter.h"
#include "test_table.h"

namespace
{

using G = QxsThresholdRateGetter;
using S = QXS_VIDEO_SIZE_TYPE;

TEST(RateTablesTest, SizesSnapToTheNearestReferenceRow)
{
    const struct
    {
        S size;
        int row;
    } cases[] = {
        {{1280, 720}, 1}, {{1024, 576}, 1}, {{800, 450}, 2}, {{2560, 1440}, 0}, {{176, 144}, 3},
        {{960, 540}, 1},  {{1920, 1080}, 0}, {{352, 288}, 3}, {{768, 448}, 2},
        // Between 352 x 288 and 768 x 448 a size snaps down only while its
        // distance above the smaller is under an eighth of its distance below
        // the larger: 128000 does (26624 < 27008), 128400 does not.
        {{400, 320}, 3},  {{400, 321}, 2},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(G::QxsFindSimilarSize(c.size), c.row);
    }
}

TEST(RateTablesTest, RatesBySizeAndFrameRate)
{
    enum Which
    {
        kMin,
        kDefault,
        kMax
    };
    const struct
    {
        Which which;
        S size;
        QXS_VIDEO_FRAMERATE_TYPE type;
        unsigned long long rate;
    } cases[] = {
        {kDefault, {1280, 720}, FR_30, 1843200},
        {kDefault, {1280, 720}, FR_15, 1152000}, // 0.625 of the 30 fps value
        {kDefault, {1280, 720}, FR_60, 1843200 / 4 * 5},
        {kDefault, {1280, 720}, FR_5, 716800},
        {kDefault, {1920, 1080}, FR_60, 3200000},
        {kMax, {1920, 1080}, FR_25, 6291456},
        {kMax, {352, 288}, FR_20, 1024000},
        {kMin, {352, 288}, FR_10, 153600},
        {kMin, {768, 448}, FR_5, 245760},
        {kMin, {0, 720}, FR_30, 2097152},
        {kDefault, {1280, 0}, FR_5, 2097152},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const unsigned long long got = c.which == kMin       ? G::GetMinBandWidthBySize(c.size, c.type)
                                       : c.which == kDefault ? G::GetDefaultBandWidthBySize(c.size, c.type)
                                                             : G::GetMaxBandWidthBySize(c.size, c.type);
        EXPECT_EQ(got, c.rate);
    }
}

TEST(RateTablesTest, MinimumAtAnyNumberOfFramesPerSecond)
{
    const struct
    {
        S size;
        unsigned long fps;
        unsigned long long rate;
    } cases[] = {
        {{352, 288}, 10, 153600},   {{352, 288}, 1, 23040},      {{352, 288}, 0, 0},
        {{352, 288}, 5, 92160},     {{1920, 1080}, 30, 1638400}, {{1920, 1080}, 26, 1638400},
        {{1920, 1080}, 34, 1638400}, {{1920, 1080}, 60, 2048000}, {{1920, 1080}, 46, 2048000},
        {{1920, 1080}, 40, 1638400 * 4 / 3}, // 35 to 45: rescaled from 30 (ratio 1.333)
        {{0, 0}, 30, 2097152},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_NEAR(static_cast<double>(G::GetMinBandWidth(c.size, c.fps)), static_cast<double>(c.rate), 1.0);
    }
}

TEST(RateTablesTest, FrameRateRescaling)
{
    const unsigned long long r = 1000000;
    const struct
    {
        unsigned long cfg;
        unsigned long target;
        unsigned long long rate;
    } cases[] = {
        {30, 60, 1500000}, {30, 31, 1100000}, {30, 40, 1333333}, {30, 30, 1000000},
        {30, 25, 1000000}, {30, 20, 833333},  {30, 15, 625000},  {30, 0, 0},
        {0, 15, 1000000}, // no configured rate: unchanged
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_NEAR(static_cast<double>(G::GetBitRateByFrameRate(r, c.cfg, c.target)), static_cast<double>(c.rate),
                    1.0);
    }
    EXPECT_EQ(G::GetDefaultRateByParas({640, 480}, 512000, FR_15), 512000u);
    EXPECT_EQ(G::GetDefaultRateByParas({1920, 1080}, 0, FR_30), 2097152u);
    EXPECT_EQ(G::GetDefaultRateByParas({352, 288}, 0, FR_30), 778240u);
}

TEST(RateTablesTest, CodecSizesLayersAndFrameRateForASmallerSize)
{
    EXPECT_EQ(QxsHdmComFuns::ResolutionMatchCodec(QXS_VIDEO_CODEC_H263, {1280, 720}), S(704, 576));
    EXPECT_EQ(QxsHdmComFuns::ResolutionMatchCodec(QXS_VIDEO_CODEC_H263P, {640, 480}), S(352, 288));
    EXPECT_EQ(QxsHdmComFuns::ResolutionMatchCodec(QXS_VIDEO_CODEC_H263, {704, 576}), S(704, 576));
    EXPECT_EQ(QxsHdmComFuns::ResolutionMatchCodec(QXS_VIDEO_CODEC_H264, {640, 480}), S(640, 480));
    EXPECT_FALSE(QxsHdmComFuns::IsVideoSizeSupportedByCodec({640, 480}, QXS_VIDEO_CODEC_H263));
    EXPECT_TRUE(QxsHdmComFuns::IsVideoSizeSupportedByCodec({352, 288}, QXS_VIDEO_CODEC_H263P));
    EXPECT_TRUE(QxsHdmComFuns::IsVideoSizeSupportedByCodec({123, 45}, QXS_VIDEO_CODEC_VP8));

    for (const S& s : {S(1920, 1080), S(352, 288), S()})
    {
        EXPECT_EQ(QxsHdmComFuns::VideoSizeToEncoderLayer(s, VSP_CAMERA_VIDEO), QXS_VIDEO_ENCODER_LAYER_0);
        EXPECT_EQ(QxsHdmComFuns::VideoSizeToEncoderLayer(s, VSP_CONTENT_VIDEO), QXS_VIDEO_ENCODER_LAYER_0);
    }
    EXPECT_EQ(QxsHdmComFuns::GetMaxSizeByEncodeLayer(QXS_VIDEO_ENCODER_LAYER_0), S(1920, 1080));

    const struct
    {
        S cfg;
        QXS_VIDEO_FRAMERATE_TYPE type;
        S cur;
        QXS_VIDEO_FRAMERATE_TYPE result;
    } cases[] = {
        {{1280, 720}, FR_30, {640, 360}, FR_30},
        {{1280, 720}, FR_60, {640, 360}, FR_60},
        {{1280, 720}, FR_15, {1280, 720}, FR_15},
        {{1280, 720}, FR_15, {905, 510}, FR_30}, // twice the pixels' worth: 29.99 fps
        {{1280, 720}, FR_10, {1280, 720}, FR_10},
        {{1280, 720}, FR_MAX, {640, 360}, FR_30}, // invalid configured rate
        {{1280, 720}, FR_20, {0, 0}, FR_20},      // empty current size
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(QxsHdmComFuns::GetCurrentMaxFrameRate(c.cfg, c.type, c.cur), c.result);
    }
}

TEST(RateTablesTest, TradeOffAtStreamStart)
{
    QxsPolicyContext camera(VSP_CAMERA_VIDEO, QXS_ADJUST_POLICY_ADAPTIVE, true);
    QxsVideoCodecInfo info;
    S size;
    unsigned long long rate = 0;
    QXS_VIDEO_FRAMERATE_TYPE type = FR_30;

    // No configured rate but an outgoing one: the size's default.
    info.m_stVideoSize = {1280, 720};
    info.m_ulBitRate = 0;
    EXPECT_EQ(QxsHdmComFuns::EncodeSizeBitRateTradeOff(2000000, info, camera, size, rate, type), 0);
    EXPECT_EQ(size, S(1280, 720));
    EXPECT_EQ(rate, 1843200u);

    // An H.263 stream at an unsupported size starts at a supported one.
    info.m_enCodecType = QXS_VIDEO_CODEC_H263;
    EXPECT_EQ(QxsHdmComFuns::EncodeSizeBitRateTradeOff(2000000, info, camera, size, rate, type), 0);
    EXPECT_EQ(size, S(704, 576));

    // A configured rate above the size's maximum is cut to it; 60 fps is not
    // used at the start.
    info.m_enCodecType = QXS_VIDEO_CODEC_H264;
    info.m_ulBitRate = 8000000;
    info.m_enFrameRate = FR_60;
    QxsHdmComFuns::EncodeSizeBitRateTradeOff(0, info, camera, size, rate, type);
    EXPECT_EQ(size, S(1280, 720));
    EXPECT_EQ(rate, 3145728u);
    EXPECT_EQ(type, FR_30);

    // Too low for the size: a smaller size that the rate carries.
    info.m_ulBitRate = 600000;
    info.m_enFrameRate = FR_30;
    QxsHdmComFuns::UpdateByTargetBitRate(info, camera, size, type);
    EXPECT_EQ(size, S(768, 448));
    EXPECT_EQ(type, FR_30);
}

} // namespace
