// The private ping: when it is sent and its bytes on the wire.
#include <gtest/gtest.h>

#include "QxsNetPingRequest.h"
#include "sender_test_support.h"

namespace
{

using Bytes = std::vector<unsigned char>;

TEST(PingTest, SentOnlyWhenEnabledAndMoreThanTheIntervalHasPassed)
{
    sendtest::RecordingEndpoint ep;
    QxsNetPingRequest ping;
    ping.Ping(300, 5000, &ep); // disabled: nothing, no number used
    EXPECT_TRUE(ep.m_Private.empty());
    EXPECT_EQ(ping.NextSequence(), 0);

    ping.SetEnabled(true);
    ping.Ping(300, 1000, &ep); // first call, last ping time 0
    EXPECT_EQ(ep.m_Private.size(), 1u);
    EXPECT_EQ(ping.LastPingMs(), 1000);
    ping.Ping(300, 1300, &ep); // 300 is not below 300
    EXPECT_EQ(ep.m_Private.size(), 1u);
    ping.Ping(300, 1301, &ep);
    EXPECT_EQ(ep.m_Private.size(), 2u);
    EXPECT_EQ(ping.LastPingMs(), 1301);
    EXPECT_EQ(ping.NextSequence(), 2);
}

TEST(PingTest, WireBytes)
{
    sendtest::RecordingEndpoint ep;
    QxsNetPingRequest ping;
    ping.SetEnabled(true);
    ping.SetPingValue(7);
    ping.Ping(300, 1000, &ep);
    ASSERT_EQ(ep.m_Private.size(), 1u);
    const Bytes expected{
        0x80, 125, 0, 0,          // V=2, PT 125, sequence 0
        0x00, 0x01, 0x5F, 0x90,   // timestamp 1000 x 90
        0, 0, 0, 0,               // SSRC 0
        4,                        // message type
        0x00, 0x00, 0x03, 0xE8,   // send time
        0x00, 0x00, 0x00, 0x07,   // ping value
        0, 0, 0,                  // padding to 4 bytes
    };
    EXPECT_EQ(ep.m_Private[0], expected);
}

} // namespace
