// Stream texts into session records: codec types, RTCP feedback and
// keep-alive, and crypto texts into per-stream keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VideoStreamRecords.h"
#include "test_table.h"

namespace
{
TEST(VideoStreamRecords, CodecTypeByNameRefusesUnknownNames)
{
    const struct
    {
        const char* name;
        bool known;
        int32_t type;
    } cases[] = {{"H.264", true, MEDIA_VIDEO_CODEC_H264}, {"h.264", true, MEDIA_VIDEO_CODEC_H264},
                 {"H.263", true, MEDIA_VIDEO_CODEC_H263}, {"h.263+", true, MEDIA_VIDEO_CODEC_H263},
                 {"VP8", false, -7},                      {"Unknow", false, -7},
                 {"", false, -7}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        int32_t type = -7;
        EXPECT_EQ(c.known, toVideoCodecType(c.name, type));
        EXPECT_EQ(c.type, type);
    }
}

TEST(VideoStreamRecords, RtcpMethodAndKeepAlive)
{
    const struct
    {
        const char* rtcp;
        const char* keepAlive;
        uint32_t method;
        uint32_t external;
        uint8_t enabled, payload;
        uint32_t interval;
    } cases[] = {
        {"nack pli", "", MEDIA_KEYFRAME_REQUEST_PLI, 0, 0, 0, 0},
        {"ccm fir", "127:30000", MEDIA_KEYFRAME_REQUEST_FIR, 0, 1, 127, 30000},
        {"", "", MEDIA_KEYFRAME_REQUEST_NONE, 0, 0, 0, 0},
        {"external", "127", MEDIA_KEYFRAME_REQUEST_EXTERNAL, 1, 0, 127, 0},
        {"nack pli ccm fir", "x:y", MEDIA_KEYFRAME_REQUEST_PLI, 0, 0, 0, 0},
        {"ccm fir nack pli", "", MEDIA_KEYFRAME_REQUEST_FIR, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        MediaVideoRtcpParams p;
        setupVideoRtcpParams(p, c.rtcp, c.keepAlive);
        EXPECT_EQ(c.method, p.m_ulKeyFrameRequest);
        EXPECT_EQ(c.external, p.m_bExternal);
        EXPECT_EQ(c.enabled, p.m_bKeepAlive);
        EXPECT_EQ(c.payload, p.m_ucKeepAlivePayload);
        EXPECT_EQ(c.interval, p.m_ulKeepAliveInterval);
    }
}

// "0123456789abcdef0123456789abcd" (30 bytes) in base64.
const char kKey30[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNk";

TEST(VideoStreamRecords, CryptoTextsIntoKeys)
{
    const std::string srtp80 = std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey30 + "|2^20|1:32";
    const std::string srtp32 = std::string("2 AES_CM_128_HMAC_SHA1_32 inline:") + kKey30;
    const std::string h235 = "2.16.840.1.101.3.4.1.2:MDEyMzQ1Njc4OWFiY2RlZg=="; // 16 bytes
    const std::string longKey = std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + std::string(200, 'A');
    const struct
    {
        std::string text;
        uint32_t suite;
        uint32_t pattern;
        std::string key;
    } cases[] = {
        {srtp80, MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, MEDIA_KEY_PATTERN_SRTP, "0123456789abcdef0123456789abcd"},
        {srtp32, MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_32, MEDIA_KEY_PATTERN_SRTP, "0123456789abcdef0123456789abcd"},
        {h235, MEDIA_ENCRYPT_H235_AES128, MEDIA_KEY_PATTERN_H235, "0123456789abcdef"},
        {"", MEDIA_ENCRYPT_NONE, 77, ""},
        {"1 AES_CM_128_HMAC_SHA1_80 inline", MEDIA_ENCRYPT_NONE, 77, ""},      // no colon
        {"1 F8_128_HMAC_SHA1_80 inline:MDEy", MEDIA_ENCRYPT_NONE, 77, ""},     // unknown suite
        {"1 AES_CM_128_HMAC_SHA1_80 inline:%%%%", MEDIA_ENCRYPT_NONE, 77, ""}, // not base64
        {longKey, MEDIA_ENCRYPT_NONE, 77, ""},                                // longer than any key
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        std::vector<uint8_t> key = {9, 9, 9};
        uint32_t pattern = 77;
        EXPECT_EQ(c.suite, toQXS_ENCRYPTION_TYPE(c.text, key, pattern));
        EXPECT_EQ(c.pattern, pattern);
        EXPECT_EQ(c.key, std::string(key.begin(), key.end()));
    }
}

TEST(VideoStreamRecords, EachStreamHasItsOwnKeysAndWipesThem)
{
    const std::string send = std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey30;
    const std::string recv = "1 AES_CM_128_HMAC_SHA1_32 inline:MDEyMzQ1Njc4OWFiY2RlZg==";
    StreamKeyBuffers a, b;
    MediaEncryptParams pa, pb;
    setupVideoEncryptParams(pa, send, recv, a);
    setupVideoEncryptParams(pb, recv, "", b);
    // A second stream's set-up leaves the first one's keys alone.
    ASSERT_EQ(MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, pa.m_stSend.m_ulSuite);
    ASSERT_EQ(30u, pa.m_stSend.m_ulKeyLength);
    EXPECT_EQ(0, std::string(reinterpret_cast<const char*>(pa.m_stSend.m_pKey), 30)
                     .compare("0123456789abcdef0123456789abcd"));
    EXPECT_EQ(MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_32, pa.m_stRecv.m_ulSuite);
    EXPECT_EQ(16u, pa.m_stRecv.m_ulKeyLength);
    EXPECT_NE(pa.m_stSend.m_pKey, pb.m_stSend.m_pKey);
    EXPECT_EQ(MEDIA_ENCRYPT_NONE, pb.m_stRecv.m_ulSuite);
    EXPECT_EQ(nullptr, pb.m_stRecv.m_pKey);
    a.Wipe();
    EXPECT_TRUE(a.send().empty());
    EXPECT_TRUE(a.recv().empty());
    EXPECT_EQ(16u, b.send().size());
}
} // namespace
