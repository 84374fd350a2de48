// The transport record a channel builds and the comparisons that decide
// whether a reconstruct keeps the transport.
#include <gtest/gtest.h>

#include "QxsVideoChannelParams.h"

using RtpTransportModule::RtpRtcpParameters;

TEST(ChannelParams, TransportRecordFromStreamRecords)
{
    const struct
    {
        uint32_t method;
        uint64_t features;
        uint32_t wantMethod;
        uint8_t wantFlag;
    } cases[] = {{1, 15, 1, 1}, {2, 0, 2, 0}, {3, 4, 3, 1}, {4, 11, 3, 0}, {0, 15, 3, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        QxsVideoRtcpParamsInfo rtcp;
        rtcp.m_enKeyRequestMethod = c.method;
        rtcp.m_stKeepAlive.m_bEnabled = true;
        rtcp.m_stKeepAlive.m_ucPayloadType = 127;
        rtcp.m_stKeepAlive.m_ulInterval = 0x12345; // only the low 16 bits travel
        QxsVideoStreamInfo stream;
        stream.m_ulFeatures = c.features;
        stream.m_ulContextValue = 0xabcdef0123ULL;
        RtpRtcpParameters p;
        QxsInSetRtcpParams(p, rtcp, stream);
        EXPECT_EQ(p.key_request_method, c.wantMethod);
        EXPECT_EQ(p.feature_flag, c.wantFlag);
        EXPECT_EQ(p.keepalive_interval, 0x2345);
        EXPECT_EQ(p.keepalive_pt, 127);
        EXPECT_EQ(p.rtcp_mode, 2u);
        EXPECT_EQ(p.option_c, 200);
        EXPECT_EQ(p.context_value, 0xabcdef0123ULL);
    }
    RtpRtcpParameters a, b;
    b.keepalive_on = 2; // flags compare by their lowest bit
    EXPECT_TRUE(a == b);
    b.context_value = 1;
    EXPECT_FALSE(a == b);
}

TEST(ChannelParams, SameAddressMuxAndKeys)
{
    static const char x[] = "10.0.0.1", X[] = "10.0.0.1", y[] = "10.0.0.2";
    const struct
    {
        const char* what;
        QxsAddressInfo a, b;
        bool same;
    } addr[] = {
        {"RTCP 0 is RTP + 1", {x, 8, 5000, 0}, {X, 8, 5000, 5001}, true},
        {"other RTCP port", {x, 8, 5000, 0}, {X, 8, 5000, 6000}, false},
        {"other host", {x, 8, 5000, 0}, {y, 8, 5000, 0}, false},
        {"other length", {x, 7, 5000, 0}, {x, 8, 5000, 0}, false},
        {"missing text", {nullptr, 8, 5000, 0}, {x, 8, 5000, 0}, false},
        {"port 65535 wraps to 0", {x, 8, 65535, 0}, {x, 8, 65535, 0}, true},
    };
    for (const auto& c : addr)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QxsInSameRtpAddress(c.a, c.b), c.same);
    }

    QxsAddressMultiplexInfo m1, m2;
    m1.m_ulMuxId1 = 7; // not set: the identifier does not count
    EXPECT_TRUE(QxsInSameRtpMultiplexInfo(m1, m2));
    m1.m_bMux1 = m2.m_bMux1 = true;
    EXPECT_FALSE(QxsInSameRtpMultiplexInfo(m1, m2));

    unsigned char k1[30] = {1}, k2[30] = {2};
    QxsStreamEncryptInfo e1, e2;
    e1.m_bEnabled = e2.m_bEnabled = 1;
    e1.m_enSendSuite = e2.m_enSendSuite = 1;
    e1.m_pSendKey = k1;
    e2.m_pSendKey = k2;
    e1.m_ulSendKeyLen = e2.m_ulSendKeyLen = 30;
    EXPECT_FALSE(QxsInSameEncryptParas(e1, e2)) << "other key bytes";
    e2.m_pSendKey = k1;
    EXPECT_TRUE(QxsInSameEncryptParas(e1, e2));
    e2.m_enRecvSuite = 2;
    EXPECT_FALSE(QxsInSameEncryptParas(e1, e2));
}
