// Numbered packets over a loopback connection, the UDP stream, and the
// address look-up forms.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "netDnsLookup.h"
#include "netSequencePacket.h"
#include "netUdpStream.h"

namespace
{
// Two SequencePacketSockets joined by a loopback TCP connection.
class packetPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.CreateSocket(chSocketAddr("127.0.0.1", 0)));
        ASSERT_TRUE(m_server.SocketListen(1));
        sockaddr_in addr{};
        socklen_t nLength = sizeof(addr);
        getsockname(m_server, reinterpret_cast<sockaddr*>(&addr), &nLength);
        ASSERT_TRUE(m_client.connection().CreateSocket(AF_INET));
        ASSERT_TRUE(m_client.connection().ConnectTo("127.0.0.1", ntohs(addr.sin_port), 2000));
        ASSERT_TRUE(m_server.AcceptOnSocket(m_peer.connection(), nullptr, 2000));
    }

    chSocketTCPServer m_server;
    SequencePacketSocket m_client;
    SequencePacketSocket m_peer;
};

std::string text(const SequencePacketSocket::byteArray& arr)
{
    return std::string(reinterpret_cast<const char*>(arr.data()), (size_t)arr.size());
}

TEST_F(packetPair, wireFormAndNumbers)
{
    const unsigned int uFirst = m_client.sendRequestPacket("0123456789", 10);
    const unsigned int uSecond = m_client.sendRequestPacket("x", 1);
    EXPECT_EQ(uSecond, (uFirst + 1) & 0x7FFFFFFF);
    unsigned char arrWire[18];
    ASSERT_TRUE(m_peer.connection().ReceivePacket(arrWire, 18, 2000));
    const unsigned char arrHead[8] = {0,
                                      0,
                                      0,
                                      14,
                                      (unsigned char)(uFirst >> 24),
                                      (unsigned char)(uFirst >> 16),
                                      (unsigned char)(uFirst >> 8),
                                      (unsigned char)uFirst};
    EXPECT_EQ(memcmp(arrWire, arrHead, 8), 0);
    EXPECT_EQ(memcmp(arrWire + 8, "0123456789", 10), 0);
    EXPECT_FALSE(m_client.sendPacket(1, "x", 0)); // an empty payload is refused, not fatal
}

TEST_F(packetPair, responsesAreStashedUntilClaimed)
{
    const unsigned int uRequest = m_client.sendRequestPacket("ask", 3);
    SequencePacketSocket::byteArray arrPayload;
    ASSERT_EQ(m_peer.waitRequest(arrPayload, 2000), (int)uRequest);
    EXPECT_EQ(text(arrPayload), "ask");
    // The answer, then a request of the peer: waiting for the request stashes the answer.
    ASSERT_TRUE(m_peer.sendRespondPacket(uRequest, "answer", 6));
    const unsigned int uPeerRequest = m_peer.sendRequestPacket("hello", 5);
    EXPECT_EQ(m_client.waitRequest(arrPayload, 2000), (int)uPeerRequest);
    EXPECT_EQ(text(arrPayload), "hello");
    EXPECT_EQ(m_client.stashedPackets(), 1);
    // Claimed without any network read (nothing else arrives; the time-out is 0).
    EXPECT_TRUE(m_client.waitRespond(uRequest, arrPayload, 0));
    EXPECT_EQ(text(arrPayload), "answer");
    EXPECT_EQ(m_client.stashedPackets(), 0);
    EXPECT_FALSE(m_client.waitRespond(uRequest, arrPayload, 50));
    EXPECT_EQ(m_client.waitRequest(arrPayload, 50), -1);
}

TEST(udpStream, exchangesDatagrams)
{
    chSocketUDP objPeer;
    ASSERT_TRUE(objPeer.CreateSocket(chSocketAddr("127.0.0.1", 0)));
    sockaddr_in addr{};
    socklen_t nLength = sizeof(addr);
    getsockname(objPeer, reinterpret_cast<sockaddr*>(&addr), &nLength);
    udpStream objStream;
    EXPECT_TRUE(objStream.isEof());
    ASSERT_TRUE(objStream.connect(chSocketAddr("127.0.0.1", ntohs(addr.sin_port)), 1000));
    EXPECT_FALSE(objStream.isEof());
    EXPECT_TRUE(objStream.write(nullptr, 5));
    EXPECT_TRUE(objStream.write("ping", 0));
    ASSERT_TRUE(objStream.write("ping", 4));
    chSocketBytes arrIn;
    chSocketAddr addrSender;
    ASSERT_EQ(objPeer.ReceiveFrom(arrIn, &addrSender, 1000), 4);
    ASSERT_TRUE(objPeer.SendTo("pong", 4, addrSender));
    chByteArray arrOut;
    ASSERT_EQ(objStream.read(arrOut, 1000), 4);
    EXPECT_EQ(memcmp(arrOut.data(), "pong", 4), 0);
    EXPECT_EQ(objStream.read(arrOut, 10), 0);
    objStream.disconnect();
    EXPECT_TRUE(objStream.isEof());
}

TEST(netLookup, literalsAndTimeouts)
{
    EXPECT_EQ(netGetHostByNameEx("10.0.0.1", 0).toString(), chConstStringT<char>("10.0.0.1"));
    EXPECT_TRUE(netGetHostByNameEx("::1", 0).isIPv6());
    EXPECT_FALSE(netGetHostByNameEx("name.invalid", 0).hasData());
    DNSDataInAddr record;
    record.name = "localhost";
    DNSDataInAddr::getHostByName(&record);
    EXPECT_EQ(record.address.toString(), chConstStringT<char>("127.0.0.1"));
}
} // namespace
