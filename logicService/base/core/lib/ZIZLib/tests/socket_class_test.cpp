// Socket classes on loopback: datagrams, stream receive with pending bytes,
// listening and accepting, length-prefixed packets and their bounds.
#include <gtest/gtest.h>

#include "wait_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "_chSocketClass.h"

namespace
{
int boundPort(int fd)
{
    sockaddr_in6 addr;
    socklen_t n = sizeof(addr);
    getsockname(fd, (sockaddr*)&addr, &n);
    return ntohs(((sockaddr_in*)&addr)->sin_port);
}

// A listening server on 127.0.0.1 and a client connected to it, with the
// accepted side.
struct TcpPair
{
    chSocketTCPServer server;
    chSocketPacketTCP client;
    chSocketPacketTCP accepted;

    void open()
    {
        ASSERT_TRUE(server.CreateSocket(chSocketAddr("127.0.0.1", 0)));
        ASSERT_TRUE(server.SocketListen(4));
        ASSERT_TRUE(client.CreateSocket(AF_INET));
        ASSERT_TRUE(client.ConnectTo("127.0.0.1", boundPort(server), 2000));
        chSocketAddr peer;
        ASSERT_TRUE(server.AcceptOnSocket(accepted, &peer, 2000));
        EXPECT_EQ(peer.GetIPString(false), chConstStringT<char>("127.0.0.1"));
        EXPECT_TRUE(accepted.IsTCPConnected());
    }
};

void putLength(unsigned char* p, uint32_t n)
{
    p[0] = (unsigned char)(n >> 24);
    p[1] = (unsigned char)(n >> 16);
    p[2] = (unsigned char)(n >> 8);
    p[3] = (unsigned char)n;
}
} // namespace

TEST(SocketUDP, SendAndReceiveWithSender)
{
    chSocketUDP a;
    chSocketUDP b;
    ASSERT_TRUE(a.CreateSocket(chSocketAddr("127.0.0.1", 0)));
    ASSERT_TRUE(b.CreateSocket(chSocketAddr("127.0.0.1", 0)));
    const chSocketAddr toB("127.0.0.1", boundPort(b));

    chSocketBytes data;
    EXPECT_EQ(b.ReceiveFrom(data, nullptr, 0), 0); // nothing yet: time-out
    EXPECT_TRUE(a.SendTo("", 0, toB));             // nothing sent, success
    EXPECT_EQ(b.ReceiveFrom(data, nullptr, 0), 0);

    ASSERT_TRUE(a.SendTo("hello", 5, toB));
    chSocketAddr sender;
    ASSERT_EQ(b.ReceiveFrom(data, &sender, 2000), 5);
    EXPECT_EQ(memcmp(data.data(), "hello", 5), 0);
    EXPECT_EQ(sender.GetPort(), boundPort(a));
    EXPECT_EQ(sender.GetIPString(false), chConstStringT<char>("127.0.0.1"));
}

TEST(SocketUDP, IPv6Loopback)
{
    chSocketUDP a;
    chSocketUDP b;
    if (!b.CreateSocket(chSocketAddr("::1", 0)))
        GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_TRUE(a.CreateSocket(chSocketAddr("::1", 0)));
    ASSERT_TRUE(a.SendTo("x6", 2, chSocketAddr("::1", boundPort(b))));
    chSocketBytes data;
    chSocketAddr sender;
    ASSERT_EQ(b.ReceiveFrom(data, &sender, 2000), 2);
    EXPECT_EQ(sender.Family(), AF_INET6);
}

TEST(SocketTCP, ReceiveKeepsPartialItemsPending)
{
    TcpPair pair;
    pair.open();
    unsigned char bytes[18];
    for (int i = 0; i < 18; ++i)
        bytes[i] = (unsigned char)i;
    ASSERT_TRUE(pair.client.Send(bytes, 18));

    unsigned char out[40] = {};
    EXPECT_EQ(pair.accepted.Receive(out, 4, 10, 50), 4); // time-out with 18 bytes: 4 items
    EXPECT_EQ(memcmp(out, bytes, 16), 0);
    EXPECT_EQ(pair.accepted.pendingBytes(), 2);

    unsigned char peek[2];
    EXPECT_EQ(pair.accepted.PeekPacket(peek, 0, 2, 0), 2);
    EXPECT_EQ(peek[0], 16);
    EXPECT_EQ(pair.accepted.pendingBytes(), 2);            // a peek consumes nothing
    EXPECT_EQ(pair.accepted.PeekPacket(peek, 1, 2, 0), 0); // not there
    EXPECT_TRUE(pair.accepted.ReceivePacket(peek, 2, 0));
    EXPECT_EQ(peek[1], 17);
    EXPECT_EQ(pair.accepted.pendingBytes(), 0);
}

TEST(SocketTCP, ReceiveStreamTakesAllPending)
{
    TcpPair pair;
    pair.open();
    ASSERT_TRUE(pair.client.Send("abcdef", 6));
    unsigned char head[2];
    EXPECT_EQ(pair.accepted.PeekPacket(head, 0, 2, 2000), 2);
    chSocketBytes out;
    EXPECT_EQ(pair.accepted.ReceiveStream(out, 2000), 6);
    EXPECT_EQ(memcmp(out.data(), "abcdef", 6), 0);
    EXPECT_EQ(pair.accepted.pendingBytes(), 0);
    EXPECT_EQ(pair.accepted.ReceiveStream(out, 0), 0);
}

TEST(SocketTCP, PeerCloseIsNoticed)
{
    TcpPair pair;
    pair.open();
    EXPECT_TRUE(pair.accepted.CheckTCPConnected());
    pair.client.DestroySocket();
    EXPECT_FALSE(pair.client.IsValidSocket());
    unsigned char b;
    EXPECT_EQ(pair.accepted.PeekPacket(&b, 0, 1, 2000), 0);
    EXPECT_FALSE(pair.accepted.CheckTCPConnected());
    EXPECT_FALSE(pair.accepted.Send("x", 1));
}

TEST(SocketTCP, ConnectFailsAndAcceptTimesOut)
{
    chSocketTCPServer server;
    ASSERT_TRUE(server.CreateSocket(chSocketAddr("127.0.0.1", 0)));
    const int nPort = boundPort(server);
    ASSERT_TRUE(server.SocketListen(1));
    chSocketTCP client;
    EXPECT_FALSE(server.AcceptOnSocket(client, nullptr, 0));

    chSocketTCP closed;
    ASSERT_TRUE(closed.CreateSocket(AF_INET));
    server.DestroySocket(); // nobody listens on the port any more
    EXPECT_FALSE(closed.ConnectTo("127.0.0.1", nPort, 2000));
    EXPECT_FALSE(closed.IsTCPConnected());
    EXPECT_FALSE(closed.ConnectTo("not-an-address", 80, 10));
}

TEST(SocketPacketTCP, LargePacketInPiecesAndAcrossCalls)
{
    TcpPair pair;
    pair.open();
    std::vector<unsigned char> payload(100000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = (unsigned char)(i * 7);

    std::thread sender([&] { EXPECT_TRUE(pair.client.SendOnePacket(payload.data(), (int)payload.size())); });
    chSocketBytes out;
    ASSERT_TRUE(pair.accepted.ReceiveOnePacket(out, 5000));
    sender.join();
    ASSERT_EQ(out.size(), 100000);
    EXPECT_EQ(memcmp(out.data(), payload.data(), payload.size()), 0);

    // Half a packet: false, the bytes stay pending; the rest completes it.
    unsigned char head[4 + 3];
    putLength(head, 6);
    memcpy(head + 4, "abc", 3);
    ASSERT_TRUE(pair.client.Send(head, 7));
    EXPECT_FALSE(pair.accepted.ReceiveOnePacket(out, 50));
    EXPECT_TRUE(pair.accepted.IsTCPConnected());
    ASSERT_TRUE(pair.client.Send("def", 3));
    ASSERT_TRUE(pair.accepted.ReceiveOnePacket(out, 2000));
    ASSERT_EQ(out.size(), 6);
    EXPECT_EQ(memcmp(out.data(), "abcdef", 6), 0);

    EXPECT_FALSE(pair.client.SendOnePacket("x", 0));
}

TEST(SocketPacketTCP, LengthBoundAcceptedAndOverLengthDisconnects)
{
    TcpPair pair;
    pair.open();
    const uint32_t nMax = chSocketPacketTCP::maxPacketBytes;
    std::vector<unsigned char> big(4 + nMax, 0x5a);
    putLength(big.data(), nMax);
    std::thread sender([&] { EXPECT_TRUE(pair.client.Send(big.data(), (int)big.size())); });
    chSocketBytes out;
    // A packet not complete within one call stays pending for the next one.
    const bool received = WAIT_UNTIL(pair.accepted.ReceiveOnePacket(out, 1000));
    sender.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(out.size(), (int)nMax);

    for (uint32_t nBad : {nMax + 1, 0xffffffffu})
    {
        TcpPair bad;
        bad.open();
        unsigned char head[4];
        putLength(head, nBad);
        ASSERT_TRUE(bad.client.Send(head, 4));
        EXPECT_FALSE(bad.accepted.ReceiveOnePacket(out, 2000)) << nBad;
        EXPECT_FALSE(bad.accepted.IsTCPConnected()) << nBad;
        EXPECT_EQ(bad.accepted.pendingBytes(), 0);
    }
}

TEST(SocketEthernet, NotSupported)
{
    chEthernetSocket eth;
    EXPECT_FALSE(eth.CreateSocket("eth0"));
    EXPECT_EQ(eth.Send(nullptr, 0, "x", 1), 0);
}

TEST(SocketTCPDeathTest, MisuseIsFatal)
{
    chSocketTCP tcp;
    EXPECT_DEATH(tcp.ConnectTo(chSocketAddr("127.0.0.1", 1), 0), "m_hSocket != INVALID_SOCKET");
    ASSERT_TRUE(tcp.CreateSocket(AF_INET));
    EXPECT_DEATH(tcp.PeekPacket(nullptr, -1, 1, 0), "iOffset >= 0");
    EXPECT_DEATH(tcp.Send(nullptr, 1), "pBuffer != NULL");
}
