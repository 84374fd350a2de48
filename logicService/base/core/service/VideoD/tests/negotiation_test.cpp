// Sizes and frame rates from H.264 levels (with custom limits) and H.263
// picture intervals, the video and content choices, and what a failed
// negotiation sends.
#include <gtest/gtest.h>

#include <vector>

#include "VideoNegotiation.h"
#include "test_table.h"

namespace
{
constexpr unsigned P(unsigned w, unsigned h)
{
    return packVideoSize(w, h);
}

VideoResolutionNegotiatedParam h264(int level, int64_t maxFs = 0, int64_t maxMbps = 0)
{
    VideoResolutionNegotiatedParam r;
    r.m_strCodecName = "H264";
    r.m_profileIdc = 66;
    r.m_levelIdc = level;
    r.m_maxFs = maxFs;
    r.m_maxMbps = maxMbps;
    return r;
}

VideoResolutionNegotiatedParam h263(int cif4, int cif, int qcif, int sqcif)
{
    VideoResolutionNegotiatedParam r;
    r.m_strCodecName = "h263";
    r.m_cif4 = cif4;
    r.m_cif = cif;
    r.m_qcif = qcif;
    r.m_sqcif = sqcif;
    return r;
}

struct Pair
{
    unsigned size, rate;
};

struct LevelCase
{
    VideoResolutionNegotiatedParam request;
    std::vector<Pair> candidates;
    Pair video, content;
};

TEST(VideoNegotiation, CandidatesAndChoicesByLevelAndInterval)
{
    const LevelCase cases[] = {
        {h264(11), {{P(352, 288), 5}, {P(400, 240), 5}}, {P(352, 288), 5}, {P(352, 288), 5}},
        {h264(22),
         {{P(704, 576), 10}, {P(768, 448), 15}, {P(640, 480), 15}, {P(352, 288), 30}, {P(400, 240), 30}},
         {P(352, 288), 30},
         {P(704, 576), 10}},
        {h264(30),
         {{P(704, 576), 25}, {P(768, 448), 30}, {P(640, 480), 30}, {P(352, 288), 60}, {P(400, 240), 60}},
         {P(768, 448), 30},
         {P(704, 576), 25}},
        {h264(31),
         {{P(1280, 720), 30}, {P(1024, 768), 30}, {P(1024, 576), 30}, {P(800, 600), 30}, {P(704, 576), 60},
          {P(768, 448), 60}},
         {P(1280, 720), 30},
         {P(1280, 720), 30}},
        {h264(32),
         {{P(1280, 1024), 30}, {P(1280, 768), 30}, {P(1280, 720), 60}, {P(1024, 768), 60}, {P(1024, 576), 60},
          {P(800, 600), 60}},
         {P(1280, 1024), 30},
         {P(1280, 1024), 30}},
        {h264(40),
         {{P(1920, 1080), 30}, {P(1280, 1024), 30}, {P(1280, 768), 60}, {P(1280, 720), 60}, {P(1024, 768), 60},
          {P(1024, 576), 60}},
         {P(1920, 1080), 30},
         {P(1920, 1080), 30}},
        {h264(52),
         {{P(1920, 1080), 60}, {P(1280, 1024), 60}, {P(1280, 768), 60}, {P(1280, 720), 60}, {P(1024, 768), 60},
          {P(1024, 576), 60}},
         {P(1920, 1080), 60},
         {P(1920, 1080), 60}},
        // A custom max-mbps lifts level 3.1 to 60 frames per second.
        {h264(31, 0, 216000),
         {{P(1280, 720), 60}, {P(1024, 768), 60}, {P(1024, 576), 60}, {P(800, 600), 60}, {P(704, 576), 60},
          {P(768, 448), 60}},
         {P(1280, 720), 60},
         {P(1280, 720), 60}},
        {h263(1, 2, 0, 0), {{P(704, 576), 30}, {P(352, 288), 15}}, {P(704, 576), 30}, {P(704, 576), 30}},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        VideoResolutionResultParam pairs[6];
        unsigned long count = 0;
        ASSERT_TRUE(VideoParamParse(c.request, pairs, 6, count));
        ASSERT_EQ(c.candidates.size(), count);
        for (unsigned long i = 0; i < count; ++i)
        {
            EXPECT_EQ(c.candidates[i].size, pairs[i].m_videoSize) << "pair " << i;
            EXPECT_EQ(c.candidates[i].rate, pairs[i].m_frameRate) << "pair " << i;
        }
        VideoResolutionResultParam video, content;
        EXPECT_TRUE(VideoParamParse(c.request, video));
        EXPECT_TRUE(DataParamParse(c.request, content));
        EXPECT_EQ(c.video.size, video.m_videoSize);
        EXPECT_EQ(c.video.rate, video.m_frameRate);
        EXPECT_EQ(c.content.size, content.m_videoSize);
        EXPECT_EQ(c.content.rate, content.m_frameRate);
        // The choices appended to a list the caller keeps.
        std::vector<VideoResolutionResultParam> list(1);
        EXPECT_TRUE(fetchVideoResolution(c.request, list, true));
        EXPECT_TRUE(fetchVideoResolution(c.request, list, false));
        ASSERT_EQ(3u, list.size());
        EXPECT_EQ(c.video.size, list[1].m_videoSize);
        EXPECT_EQ(c.content.size, list[2].m_videoSize);
        EXPECT_EQ(c.content.rate, list[2].m_frameRate);
    }
}

// A failed negotiation stays within what the peer declared; it never falls
// back to 1280x720 at 30 for a peer that cannot take it.
TEST(VideoNegotiation, FailureSendsWithinThePeersLimits)
{
    VideoResolutionNegotiatedParam vp8;
    vp8.m_strCodecName = "VP8";
    const struct
    {
        VideoResolutionNegotiatedParam request;
        Pair expected;
    } cases[] = {
        {h263(0, 0, 2, 1), {P(176, 144), 15}}, // QCIF-only peer
        {h263(0, 0, 0, 1), {P(128, 96), 30}},
        {h264(10), {P(176, 144), 15}},          // level 1: 99 macroblocks, 1485 per second
        {h264(99), {P(176, 144), 15}},          // unknown level
        {vp8, {P(176, 144), 15}},               // unknown codec
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        VideoResolutionResultParam video, content;
        EXPECT_FALSE(VideoParamParse(c.request, video));
        EXPECT_FALSE(DataParamParse(c.request, content));
        EXPECT_EQ(c.expected.size, video.m_videoSize);
        EXPECT_EQ(c.expected.rate, video.m_frameRate);
        EXPECT_EQ(c.expected.size, content.m_videoSize);
        EXPECT_EQ(c.expected.rate, content.m_frameRate);
        std::vector<VideoResolutionResultParam> list;
        EXPECT_FALSE(fetchVideoResolution(c.request, list, true));
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(c.expected.size, list[0].m_videoSize);
    }
}

TEST(VideoNegotiation, HelpersByTheirTables)
{
    const struct
    {
        unsigned long rate;
        int fixed;
        QXS_NEGO_FRAMERATE_TYPE type;
    } rates[] = {{75, 60, NEGO_FR_60}, {59, 30, NEGO_FR_30}, {29, 25, NEGO_FR_25}, {24, 20, NEGO_FR_20},
                 {19, 15, NEGO_FR_15}, {10, 10, NEGO_FR_10}, {9, 5, NEGO_FR_5},     {4, -1, NEGO_FR_NONE}};
    for (const auto& r : rates)
    {
        TABLE_ROW_TRACE(rates, r);
        QXS_NEGO_FRAMERATE_TYPE t;
        EXPECT_EQ(r.fixed, FindFrameRate(r.rate, t));
        EXPECT_EQ(r.type, t);
    }
    const struct
    {
        int idc, iop, profile;
    } profiles[] = {{100, 0, 2}, {100, 1, 0}, {77, 0, 1}, {77, 0x10000000, 0}, {66, 0, 0}, {88, 0x10000000, 0}};
    for (const auto& p : profiles)
    {
        TABLE_ROW_TRACE(profiles, p);
        int profile = -1;
        EXPECT_TRUE(ProfileAnalysis(p.idc, p.iop, profile));
        EXPECT_EQ(p.profile, profile);
    }
    int row = 0;
    EXPECT_TRUE(FindH264LevelNum(31, row));
    EXPECT_EQ(8, row);
    EXPECT_TRUE(FindH264LevelNum(0, row));
    EXPECT_EQ(16, row);
    EXPECT_FALSE(FindH264LevelNum(9, row));
    EXPECT_EQ(QXS_H264_LEVEL_NOT_FOUND, row);
    QXS_NEGO_CODEC_TYPE type;
    EXPECT_FALSE(TransformCodeNameToType("H.264", type));
    EXPECT_EQ(NEGO_CODEC_OTHER, type);
    int values[] = {3, 9, 1, 9, 4};
    SwapBig2LittleSort(values, 5);
    EXPECT_EQ((std::vector<int>{9, 9, 4, 3, 1}), std::vector<int>(values, values + 5));
    EXPECT_EQ(11, findIndexByFrameSize(375));
    EXPECT_EQ(-1, findIndexByFrameSize(99));
}
} // namespace

#include "VideoCodecNames.h"
#include "TalkRecords.h"

namespace
{
TEST(VideoCodecEntries, NamesSizesAndTheEncoderToRestore)
{
    const struct
    {
        int type;
        const char* name;
        unsigned size;
    } video[] = {{1, "H.263", 0},           {2, "H.263", P(176, 144)},  {7, "H.264", 0},
                 {9, "H.264", P(352, 288)}, {15, "H.264", P(1280, 720)}, {17, "H.264", P(1920, 1080)},
                 {0, "UnKnow", 0},          {19, "UnKnow", 0}};
    for (const auto& v : video)
    {
        TABLE_ROW_TRACE(video, v);
        const VideoCodecE2NameArg arg = GetVideoNameByCodecE(v.type);
        EXPECT_STREQ(v.name, arg.name.c_str());
        EXPECT_EQ(v.size, arg.size);
    }
    QxsAudioCodec g7221;
    g7221.codecType = VOIP_AC_G722_1;
    g7221.sampleRate = 16000;
    media::CodecInfo info;
    toMediaAudioCodecInfo(g7221, info);
    EXPECT_STREQ("G.722.1", info.m_strName.c_str());
    g7221.sampleRate = 32000;
    toMediaAudioCodecInfo(g7221, info);
    EXPECT_STREQ("G.722.1C", info.m_strName.c_str());
    EXPECT_STREQ("UnKnow", GetAudioNameByCodecE(6));

    QxsVideoCodec h264;
    h264.codecType = VOIP_VC_H264;
    h264.payload = 97;
    h264.extVideoParam[5] = 100; // profile_idc
    h264.extVideoParam[6] = 32;  // level 3.2
    h264.extVideoParam[15] = 1;
    media::CodecInfo video264;
    toMediaVideoCodecInfo(h264, video264);
    EXPECT_STREQ("H.264", video264.m_strName.c_str());
    EXPECT_EQ(2, video264.m_nProfile);
    EXPECT_EQ(1, video264.m_nPacketMode);
    EXPECT_EQ(97, video264.m_nPayload);
    // Level 3.2 chooses 1280x1024, above 1280x720: the encoder restores 720p30.
    EXPECT_EQ((uint64_t{30} << 32) | P(1280, 720), encNegoResolutionOf(h264));
    h264.extVideoParam[6] = 22;
    EXPECT_EQ((uint64_t{30} << 32) | P(352, 288), encNegoResolutionOf(h264));
    // A QCIF-only H.263 peer.
    QxsVideoCodec h263;
    h263.codecType = 2;
    h263.extVideoParam[2] = 2; // QCIF at 15
    EXPECT_EQ((uint64_t{15} << 32) | P(176, 144), encNegoResolutionOf(h263));
}
} // namespace
