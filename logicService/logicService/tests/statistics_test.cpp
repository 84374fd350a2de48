// The call statistics texts.
#include <gtest/gtest.h>

#include "LogicStatistics.h"

namespace
{
std::string textOf(const bridgeText& text)
{
    return text == nullptr ? "(nil)" : *text;
}

class StatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        streams[STAT_AUDIO_SEND] = {"G.722", 64, 16, 0, 1, 3, 20, ""};
        streams[STAT_AUDIO_RECV] = {"G.722", 63, 16, 0, 2, 7, 25, ""};
        streams[STAT_VIDEO_SEND] = {"H.264", 1024, 30, (1280 << 16) | 720, 0, 0, 12, "BP"};
        streams[STAT_VIDEO_RECV] = {"H.264", 2048, 25, (1920 << 16) | 1080, 4, 40, 30, "HP"};
        streams[STAT_CONTENT] = {"H.264", 512, 5, (1920 << 16) | 1200, 0, 0, 0, "MP"};
        call.iCallID = 9;
        call.strName = "Alice";
        call.strNumber = "1001";
        call.strUserAgent = "Peer 1.0";
        call.nProtocol = 2;
    }
    statisticsStream streams[STAT_STREAM_COUNT];
    statisticsCall call;
};
} // namespace

TEST_F(StatisticsTest, AudioOnlyCallShowsAudioAndItsTotals)
{
    const auto stats = buildCallStatistics(call, streams);
    EXPECT_EQ(stats->m_iCallID(), 9);
    EXPECT_EQ(textOf(stats->m_strName()), "Alice");
    EXPECT_EQ(textOf(stats->m_strNumber()), "1001");
    EXPECT_EQ(textOf(stats->m_strProtocol()), "SIP");
    EXPECT_EQ(textOf(stats->m_strUserAgent()), "Peer 1.0");
    const struct
    {
        bridgeText text;
        const char* lpszExpected;
    } aCases[] = {
        {stats->m_strAudioCodecSend(), "G.722"},        {stats->m_strAudioBandwidthSend(), "64 kb/s"},
        {stats->m_strAudioSampleRateSend(), "16 k"},    {stats->m_strAudioJitterSend(), "20 ms"},
        {stats->m_strAudioTotalLostSend(), "3"},        {stats->m_strAudioLostPercentSend(), "1%"},
        {stats->m_strAudioBandwidthRecv(), "63 kb/s"},  {stats->m_strAudioLostPercentRecv(), "2%"},
        {stats->m_strAudioTotalLostRecv(), "7"},        {stats->m_strAudioJitterRecv(), "25 ms"},
        {stats->m_strTotalBandwidthSend(), "(64 kb/s)"}, {stats->m_strTotalBandwidthRecv(), "(63 kb/s)"},
        {stats->m_strVideoCodecSend(), "(nil)"},        {stats->m_strVideoResolutionRecv(), "(nil)"},
        {stats->m_strShareCodecRecv(), "(nil)"},        {stats->m_strShareCodecSend(), "(nil)"},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(textOf(c.text), c.lpszExpected);
}

TEST_F(StatisticsTest, VideoCallShowsVideoAndContentInItsDirection)
{
    call.bVideoTalking = true;
    call.bShareOpened = true;
    auto stats = buildCallStatistics(call, streams);
    EXPECT_EQ(textOf(stats->m_strVideoResolutionSend()), "1280*720");
    EXPECT_EQ(textOf(stats->m_strVideoCodecSend()), "H.264");
    EXPECT_EQ(textOf(stats->m_strVideoResolutionRecv()), "1920*1080");
    EXPECT_EQ(textOf(stats->m_strVideoCodecRecv()), "H.264 High Profile");
    EXPECT_EQ(textOf(stats->m_strVideoFrameRateRecv()), "25 fps");
    EXPECT_EQ(textOf(stats->m_strVideoLostPercentRecv()), "4%");
    EXPECT_EQ(textOf(stats->m_strTotalBandwidthSend()), "(1088 kb/s)");
    EXPECT_EQ(textOf(stats->m_strShareResolutionRecv()), "1920*1200");
    EXPECT_EQ(textOf(stats->m_strShareCodecRecv()), "H.264");
    EXPECT_EQ(textOf(stats->m_strShareBandwidthRecv()), "512 kb/s");
    EXPECT_EQ(textOf(stats->m_strShareFrameRateRecv()), "5 fps");
    EXPECT_EQ(textOf(stats->m_strTotalBandwidthRecv()), "(2623 kb/s)");
    EXPECT_EQ(textOf(stats->m_strShareCodecSend()), "(nil)");

    call.bShareSender = true;
    stats = buildCallStatistics(call, streams);
    EXPECT_EQ(textOf(stats->m_strShareBandwidthSend()), "512 kb/s");
    EXPECT_EQ(textOf(stats->m_strTotalBandwidthSend()), "(1600 kb/s)");
    EXPECT_EQ(textOf(stats->m_strShareBandwidthRecv()), "(nil)");

    call.bShareOpened = false; // still opening
    stats = buildCallStatistics(call, streams);
    EXPECT_EQ(textOf(stats->m_strShareBandwidthSend()), "(nil)");
    EXPECT_EQ(textOf(stats->m_strTotalBandwidthSend()), "(1088 kb/s)");
}

TEST(StatisticsTexts, CodecProtocolAndResolution)
{
    const struct
    {
        const char* lpszCodec;
        const char* lpszProfile;
        const char* lpszText;
    } aCodecs[] = {{"H.264", "HP", "H.264 High Profile"},
                   {"H.264", "BP", "H.264"},
                   {"H.264", "xHPx", "H.264 High Profile"},
                   {"Unknow", "Unknown", "Unknow"}};
    for (const auto& c : aCodecs)
        EXPECT_EQ(statisticsCodecText(c.lpszCodec, c.lpszProfile), c.lpszText);
    EXPECT_EQ(statisticsResolutionText((1920 << 16) | 1080), "1920*1080");
    EXPECT_EQ(statisticsResolutionText(0), "0*0");
    statisticsStream streams[STAT_STREAM_COUNT];
    for (int nProtocol : {0, 1, 3})
    {
        statisticsCall call;
        call.nProtocol = nProtocol;
        EXPECT_EQ(*buildCallStatistics(call, streams)->m_strProtocol(), "H.323") << nProtocol;
    }
}
