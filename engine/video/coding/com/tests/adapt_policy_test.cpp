// The size and frame-rate adaptation policy: sizes for a rate with their
// hysteresis, the trade-off for a configuration, frame rates for content, and
// the frame rate under a content/camera switch.
#include <gtest/gtest.h>

#include "QxsNetAdpterPolicy.h"
#include "QxsThresholdRateGetter.h"
#include "test_table.h"

namespace
{

using S = QXS_VIDEO_SIZE_TYPE;

QxsVideoCodecInfo Camera720p()
{
    QxsVideoCodecInfo info;
    info.m_stVideoSize = {1280, 720};
    info.m_enFrameRate = FR_30;
    info.m_enCodecType = QXS_VIDEO_CODEC_H264;
    return info;
}

// Brings a policy to `last` as its last effected rate at `size`.
void Prime(QxsNetAdpterPolicyWrapper& p, unsigned long long last, S size)
{
    S cur = size;
    QxsVideoCodecInfo info = Camera720p();
    p.ResetLastEffectedRate();
    p.BitRateMatchSizePolicy(last, info, FR_30, false, cur, 0);
    ASSERT_EQ(p.GetLastEffectedRate(), last);
}

TEST(AdaptPolicyTest, SizeFollowsTheRateWithHysteresis)
{
    const struct
    {
        const char* name;
        unsigned long long last; // 0: none yet
        S cursz;
        unsigned long long rate;
        bool bad;
        S result;
        unsigned long long last_after;
    } cases[] = {
        {"first: 720p fits (threshold 384000 at 10 fps)", 0, {1280, 720}, 600000, false, {1280, 720}, 600000},
        {"first: 768x448", 0, {1280, 720}, 300000, false, {768, 448}, 300000},
        {"first: nothing fits, the last candidate", 0, {1280, 720}, 100000, false, {352, 288}, 100000},
        {"same size: applied without the band test", 600000, {1280, 720}, 573440, false, {1280, 720}, 573440},
        {"step up far from the current minimum", 573440, {768, 448}, 600000, false, {1280, 720}, 600000},
        {"step down far from the last rate", 1000000, {1280, 720}, 300000, false, {768, 448}, 300000},
        {"step down near the last rate is held", 320000, {1280, 720}, 300000, false, {1280, 720}, 320000},
        {"no step up while the rate falls", 900000, {352, 288}, 450000, false, {352, 288}, 900000},
        {"no step down while the rate rises", 100000, {1280, 720}, 150000, false, {1280, 720}, 100000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsNetAdpterPolicyWrapper p;
        if (c.last != 0)
            Prime(p, c.last, c.cursz);
        S cur = c.cursz;
        p.BitRateMatchSizePolicy(c.rate, Camera720p(), FR_30, c.bad, cur, 0);
        EXPECT_EQ(cur, c.result);
        EXPECT_EQ(p.GetLastEffectedRate(), c.last_after);
    }
}

TEST(AdaptPolicyTest, BadNetworkAndStilledSizeChangeTheCandidates)
{
    // A bad network keeps the full frame rate in the thresholds: 600000 no
    // longer carries 720p at 30 fps (921600) but does 768x448 at 30 (573440).
    QxsNetAdpterPolicyWrapper p;
    S cur{1280, 720};
    p.BitRateMatchSizePolicy(600000, Camera720p(), FR_30, true, cur, 0);
    EXPECT_EQ(cur, S(768, 448));

    // FEC level 4 or more counts like a bad network.
    QxsNetAdpterPolicyWrapper f;
    cur = {1280, 720};
    f.BitRateMatchSizePolicy(600000, Camera720p(), FR_30, false, cur, 4);
    EXPECT_EQ(cur, S(768, 448));

    QxsNetAdpterPolicyWrapper still;
    still.SetNetAdpterPolicy(QXS_ADJUST_POLICY_STILLED_SIZE);
    cur = {1280, 720};
    still.BitRateMatchSizePolicy(100000, Camera720p(), FR_30, false, cur, 0);
    EXPECT_EQ(cur, S(1280, 720));

    // A configured size between the net-adjust sizes is itself a candidate.
    QxsVideoCodecInfo info = Camera720p();
    info.m_stVideoSize = {960, 540};
    QxsNetAdpterPolicyWrapper mid;
    cur = {960, 540};
    mid.BitRateMatchSizePolicy(5000000, info, FR_30, false, cur, 0);
    EXPECT_EQ(cur, S(960, 540));
}

TEST(AdaptPolicyTest, TradeOffForAConfiguration)
{
    S size;
    unsigned long long rate = 0;
    QXS_VIDEO_FRAMERATE_TYPE type = FR_30;

    // Stilled size: a too-low rate is raised to the size's minimum.
    QxsNetAdpterPolicyWrapper still;
    still.SetNetAdpterPolicy(QXS_ADJUST_POLICY_STILLED_SIZE);
    QxsVideoCodecInfo info = Camera720p();
    info.m_ulBitRate = 100000;
    still.SizeBitRateTradeOff(info, rate, size, type);
    EXPECT_EQ(size, S(1280, 720));
    EXPECT_EQ(rate, 921600u);

    // Content at 1080p: the size stays and the frame rate drops.
    QxsNetAdpterPolicyWrapper content;
    content.SetSourceType(QXS_INPUT_CONTENT);
    info.m_stVideoSize = {1920, 1080};
    const struct
    {
        unsigned long long rate;
        QXS_VIDEO_FRAMERATE_TYPE type;
    } content_cases[] = {
        {1200000, FR_15}, // 720p at 15 fps (576000) beats 1080p at 5 fps
        {500000, FR_5},   // only 720p at 5 fps (409600)
        {50000, FR_5},    // nothing fits: the lowest rate
    };
    for (const auto& c : content_cases)
    {
        TABLE_ROW_TRACE(content_cases, c);
        info.m_ulBitRate = c.rate;
        content.SizeBitRateTradeOff(info, rate, size, type);
        EXPECT_EQ(size, S(1920, 1080));
        EXPECT_EQ(type, c.type);
    }

    // Classic sizes: 1000 x 700 snaps to 960 x 720's area class.
    QxsNetAdpterPolicyWrapper classic;
    classic.SetWideScreenEncode(false);
    info = Camera720p();
    info.m_stVideoSize = {1000, 700};
    info.m_ulBitRate = 1000000;
    classic.SizeBitRateTradeOff(info, rate, size, type);
    EXPECT_EQ(size, S(960, 720));
}

TEST(AdaptPolicyTest, SnapsAndFrameRates)
{
    QxsNetAdpterPolicyWrapper p;
    const struct
    {
        S in;
        QXS_VIDEO_CODEC_TYPE codec;
        S out;
    } casts[] = {
        {{1024, 600}, QXS_VIDEO_CODEC_H264, {960, 540}},
        {{320, 240}, QXS_VIDEO_CODEC_H264, {320, 240}},
        {{0, 720}, QXS_VIDEO_CODEC_H264, {0, 720}},
        {{2560, 1440}, QXS_VIDEO_CODEC_H264, {1920, 1080}},
        {{1280, 720}, QXS_VIDEO_CODEC_H263, {704, 576}},
    };
    for (const auto& c : casts)
    {
        TABLE_ROW_TRACE(casts, c);
        S s = c.in;
        p.ResolutionCast(s, c.codec);
        EXPECT_EQ(s, c.out);
    }

    const struct
    {
        unsigned long long rate, base;
        unsigned long fps, result;
    } computes[] = {
        {500000, 1000000, 30, 15}, {100000, 1000000, 30, 5}, {10000, 1000000, 30, 2},
        {2000000, 1000000, 30, 30}, {500000, 0, 25, 25},
    };
    for (const auto& c : computes)
    {
        TABLE_ROW_TRACE(computes, c);
        EXPECT_EQ(QxsNetAdpterPolicyWrapper::ComputeFrameRate(c.rate, c.base, c.fps), c.result);
    }

    EXPECT_EQ(p.GetFrameRateByBandWidth({1280, 720}, 2000000, FR_25), 25u);
    EXPECT_EQ(p.GetFrameRateByBandWidth({1280, 720}, 460800, FR_30), 15u); // half the 30 fps minimum
    EXPECT_EQ(p.GetFrameRateByBandWidth({1280, 720}, 460800, FR_25), 15u); // on the 30 fps base
    EXPECT_EQ(p.GetFrameRateByBandWidth({1280, 720}, 100, FR_MAX), 30u);

    const struct
    {
        unsigned long fps;
        QXS_VIDEO_FRAMERATE_TYPE type;
    } casts2[] = {{0, FR_5}, {7, FR_5}, {8, FR_10}, {12, FR_10}, {17, FR_15}, {22, FR_20},
                  {27, FR_25}, {32, FR_30}, {33, FR_60}};
    for (const auto& c : casts2)
    {
        TABLE_ROW_TRACE(casts2, c);
        EXPECT_EQ(QxsFrameRateCast::FrameRateType(c.fps), c.type);
    }
}

TEST(AdaptPolicyTest, EncodingFrameRateUnderAContentCameraSwitch)
{
    QxsFrameRateAdpterByDsSwitch sw;
    EXPECT_EQ(sw.QueryDataShareSwitchFrameRate(30), 30u); // mode off
    sw.SetDataShareSwitchMode(true);
    EXPECT_EQ(sw.QueryDataShareSwitchFrameRate(30), 30u); // nothing received yet
    sw.UpdateRecvFrameRate(15);
    EXPECT_EQ(sw.QueryDataShareSwitchFrameRate(30), 30u);
    sw.UpdateRecvFrameRate(60);
    EXPECT_EQ(sw.QueryDataShareSwitchFrameRate(30), 15u);
    EXPECT_EQ(sw.QueryDataShareSwitchFrameRate(30), 15u); // the stored result
    EXPECT_EQ(sw.QueryDataShareSwitchFrameRate(10), 5u);
    EXPECT_EQ(sw.QueryDataShareSwitchFrameRate(0), 1u);   // taken as 1: (30 + 30) / 60 = 1
    sw.SetDataShareSwitchMode(false);
    EXPECT_EQ(sw.QueryDataShareSwitchFrameRate(12), 12u);
}

} // namespace
