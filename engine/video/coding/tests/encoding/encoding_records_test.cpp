#include <gtest/gtest.h>

#include "IQxsEncoder.h"
#include "QxsVideoCodingDefines.h"

TEST(EncodingRecordsTest, DefaultsDescribeA1080pH264StreamAt30Fps)
{
    const QxsVideoCodecInfo info;
    EXPECT_EQ(QXS_VIDEO_CODEC_H264, info.m_enCodecType);
    EXPECT_EQ(VS_VAL_1080P, info.m_stVideoSize);
    EXPECT_EQ(30u, m_sFrameRateArray[info.m_enFrameRate]);
    EXPECT_EQ(1200u, info.m_ulPacketMtuSize);
    EXPECT_EQ(QXS_PROFILE_BASELINE, info.m_enProfile);
    EXPECT_EQ(QXS_PACKETIZED_SINGLE_NAL, info.m_enPacketizedMode);
    EXPECT_EQ(0u, info.m_ulGopLen);

    const QxsEncodingParam param;
    EXPECT_EQ(2097152u, param.m_uiBitRate);
    EXPECT_EQ(30u, param.m_uiFrameRate);
    EXPECT_EQ(1200u, param.m_uiMaxSliceLen);

    EXPECT_EQ(0u, QxsPayloadInfoWrapper().m_ulSetNums);
    EXPECT_FALSE(QxsVideoSendStatusRestore().m_bValid);
}

TEST(EncodingRecordsTest, PackedSizeKeepsTheLow16BitsOfTheHeight)
{
    EXPECT_EQ((1920ull << 16) | 1080ull, VS_VAL_1080P.Packed());
    EXPECT_EQ((2ull << 16) | 0x2345ull, QXS_VIDEO_SIZE_TYPE(2, 0x12345).Packed());
    EXPECT_NE(VS_VAL_CIF, QXS_VIDEO_SIZE_TYPE(352, 289));
}
