// ICMP echo on loopback: the packet's form, pings over whichever socket the
// user may open, and the unprivileged datagram socket on its own.
#include <gtest/gtest.h>

#include "private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "netIcmp.h"

namespace
{
unsigned int checksumOver(const unsigned char* p, int n)
{
    unsigned int uSum = 0;
    for (int i = 0; i + 1 < n; i += 2)
        uSum += (unsigned int)(p[i] | (p[i + 1] << 8));
    while (uSum >> 16)
        uSum = (uSum & 0xFFFF) + (uSum >> 16);
    return uSum;
}

TEST(icmpSocket, echoPacketForm)
{
    icmpSocket objSocket;
    if (!objSocket.CreateSocket(chSocketAddr("127.0.0.1", 0)))
        GTEST_SKIP() << "no ICMP socket of either kind may be opened here";
    const unsigned char* p = objSocket.echoPacket();
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[28], '0');
    EXPECT_EQ(p[28 + 1023], (unsigned char)(48 + 1023));
    EXPECT_EQ(checksumOver(p, icmpSocket::sizeEchoPacket), 0xFFFFu);
    ASSERT_TRUE(objSocket.Send());
    // Recomputed after the sequence step, also across its wrap.
    EXPECT_EQ(checksumOver(objSocket.echoPacket(), icmpSocket::sizeEchoPacket), 0xFFFFu);
    EXPECT_EQ(objSocket.packetsSent(), 1);
}

TEST(icmpSocket, syncPingOfLoopback)
{
    icmpSocket objProbe;
    if (!objProbe.CreateSocket(chSocketAddr("127.0.0.1", 0)))
        GTEST_SKIP() << "no ICMP socket of either kind may be opened here";
    EXPECT_EQ(SyncPing("127.0.0.1", 3, 5000), 3);
    EXPECT_EQ(SyncPing("127.0.0.1", 2, 0), 0); // one probe, no wait
    EXPECT_EQ(SyncPing("not an address", 2, 100), 0);
}

// Two echo rounds over the datagram socket; 0 when they passed.
int pingOverDatagramSocket()
{
    icmpSocket objSocket;
    if (!objSocket.CreateSocket(chSocketAddr("127.0.0.1", 0), icmpSocket::kindDatagram) ||
        !objSocket.isDatagram())
        return 1;
    for (int i = 0; i < 2; ++i)
        if (!objSocket.Send() || !objSocket.Receive(2000) || objSocket.lastIcmpType() != 0)
            return 2;
    return objSocket.packetsReceived() == 2 && !objSocket.Receive(0) ? 0 : 3;
}

// Runs the pings in a child inside a network namespace of its own, where
// the test may open the datagram socket to every group; -1 when no such
// namespace can be made.
int pingInPrivateNetwork()
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (!enterPrivatePingNetwork())
            _exit(100);
        _exit(pingOverDatagramSocket());
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    const int nCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 99;
    return nCode == 100 ? -1 : nCode;
}

TEST(icmpSocket, datagramSocketPingsLoopback)
{
    icmpSocket objSocket;
    if (objSocket.CreateSocket(chSocketAddr("127.0.0.1", 0), icmpSocket::kindDatagram))
    {
        EXPECT_EQ(pingOverDatagramSocket(), 0);
        return;
    }
    const int nResult = pingInPrivateNetwork();
    if (nResult < 0)
    {
        std::ifstream range("/proc/sys/net/ipv4/ping_group_range");
        std::string strRange;
        std::getline(range, strRange);
        GTEST_SKIP() << "net.ipv4.ping_group_range (" << strRange
                     << ") forbids unprivileged ICMP datagram sockets for this user's groups";
    }
    EXPECT_EQ(nResult, 0);
}
} // namespace
