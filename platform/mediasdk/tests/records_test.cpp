// The SDK's records in their byte form: defaults at their offsets, as a
// caller of another build would read them.
#include <gtest/gtest.h>

#include <cstring>

#include "mediasdk/MediaSdk.h"
#include "test_table.h"

namespace
{
template <typename T>
uint32_t U32At(const T& record, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&record) + offset, 4);
    return v;
}
template <typename T>
uint8_t U8At(const T& record, size_t offset)
{
    return reinterpret_cast<const unsigned char*>(&record)[offset];
}

struct WordRow
{
    const char* field;
    uint32_t actual;
    uint32_t expected;
};

TEST(MediaSdkRecords, DefaultsAtTheirOffsets)
{
    const MediaVideoPrivateCapacity caps;
    const VideoSessionParams session;
    const MediaVideoCodecInfo codec;
    const MediaVideoRtcpParams rtcp;
    const VideoCaptureParams capability;
    const WordRow rows[] = {
        {"capacity clock rate", U32At(caps, 132), 9000},
        {"session value at 16", U32At(session, 16), 1},
        {"codec type", U32At(codec, 0), 0},
        {"codec bit rate", U32At(codec, 8), 1048576},
        {"codec frame rate", U32At(codec, 12), 30},
        {"codec width", U32At(codec, 16), 0},
        {"codec value at 28", U32At(codec, 28), 1200},
        {"codec packetization", U32At(codec, 32), 1},
        {"codec profile", U32At(codec, 36), 0},
        {"rtcp method", U32At(rtcp, 0), MEDIA_KEYFRAME_REQUEST_PLI},
        {"rtcp external", U32At(rtcp, 4), 0},
        {"capability pixel format", U32At(capability, 16), 99},
    };
    for (const auto& r : rows)
    {
        TABLE_ROW_TRACE(rows, r);
        SCOPED_TRACE(r.field);
        EXPECT_EQ(r.expected, r.actual);
    }
    EXPECT_EQ(1, U8At(session, 0));
    EXPECT_EQ(1, U8At(session, 1));
    EXPECT_EQ(1, U8At(session, 2));
    EXPECT_EQ(0, U8At(caps, 0));
    EXPECT_EQ(0, U8At(caps, 1));
}

TEST(MediaSdkRecords, CodecArrayCountsAndSidesAtTheirOffsets)
{
    MediaVideoCodecArray a;
    a.m_stSend.m_ulCount = 3;
    a.m_stRecv.m_ulCount = 5;
    a.m_stRecv.m_stNegotiated.m_ucPayloadType = 97;
    a.m_stSend.m_arAvailable[31].m_ulWidth = 1280;
    EXPECT_EQ(3u, U32At(a, 1320));
    EXPECT_EQ(5u, U32At(a, 2644));
    EXPECT_EQ(97, U8At(a, 1324 + 4));
    EXPECT_EQ(1280u, U32At(a, 40 + 31 * 40 + 16));
}

TEST(MediaSdkRecords, KeysAndPlacementsAtTheirOffsets)
{
    static const uint8_t key[30] = {1};
    MediaEncryptParams e;
    e.m_ulKeyPattern = MEDIA_KEY_PATTERN_H235;
    e.m_stRecv.m_ulSuite = MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_32;
    e.m_stRecv.m_pKey = key;
    e.m_stRecv.m_ulKeyLength = 30;
    EXPECT_EQ(1u, U32At(e, 0));
    EXPECT_EQ(4u, U32At(e, 32));
    const uint8_t* p;
    std::memcpy(&p, reinterpret_cast<const unsigned char*>(&e) + 40, sizeof p);
    EXPECT_EQ(key, p);
    EXPECT_EQ(30u, U32At(e, 48));

    VideoRenderParams r;
    r.m_lZOrder = -1;
    r.m_fRight = 0.5f;
    int64_t z;
    std::memcpy(&z, reinterpret_cast<const unsigned char*>(&r) + 8, 8);
    EXPECT_EQ(-1, z);
    float right;
    std::memcpy(&right, reinterpret_cast<const unsigned char*>(&r) + 24, 4);
    EXPECT_EQ(0.5f, right);

    tagVieCaptureSourceInfo s;
    s.m_ulSourceType = VIE_SOURCE_PICTURE;
    s.m_ulTextLength = 7;
    EXPECT_EQ(2u, U32At(s, 28));
    EXPECT_EQ(7u, U32At(s, 2088));
}
} // namespace
