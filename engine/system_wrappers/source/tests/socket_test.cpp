// Sockets on loopback: listening on a free port, connecting, byte streams,
// gathering writes, datagrams, blocking mode and the refusals without a descriptor.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "com_socket.h"

namespace
{
// A connected client and server-side socket on loopback.
struct Connection
{
    ComTcpServer server;
    ComTcpClient client;
    ComSocketBase accepted;

    Connection()
    {
        EXPECT_EQ(server.open("127.0.0.1", 0), 0);
        sockaddr_in address{};
        EXPECT_EQ(server.get_local_addr(address), 0);
        EXPECT_EQ(client.open_cn(nullptr, 0, "127.0.0.1", ntohs(address.sin_port)), 0);
        accepted.assign(server.accept());
    }
    ~Connection()
    {
        client.close();
        accepted.close();
        server.close();
    }
};
} // namespace

TEST(ComSocket, ServerOnAFreeLoopbackPortAndAStreamRoundTrip)
{
    Connection c;
    sockaddr_in address{};
    ASSERT_EQ(c.server.get_local_addr(address), 0);
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(address.sin_port, 0);
    ASSERT_GE(c.accepted.get_socket(), 0);

    EXPECT_EQ(c.client.send("hello", 5), 5);
    char buffer[16] = {};
    EXPECT_EQ(c.accepted.recv(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(c.accepted.send_data(reinterpret_cast<unsigned char*>(buffer), 2, nullptr), 2);
    EXPECT_EQ(c.client.recv(buffer, 2), 2);
}

TEST(ComSocket, GatheringWriteTakesAtMost1024Vectors)
{
    Connection c;
    std::vector<char> bytes(1500);
    std::vector<IOVECTOR> vectors(1500);
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<char>('a' + i % 26);
        vectors[i] = IOVECTOR{&bytes[i], 1};
    }
    EXPECT_EQ(c.client.send_v(vectors.data(), vectors.size()), 1024);
    std::string received;
    char buffer[2048];
    while (received.size() < 1024)
    {
        const int n = c.accepted.recv(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(received, std::string(bytes.data(), 1024));
    EXPECT_EQ(c.client.sendv_to(vectors.data(), 1, nullptr), 0); // sends nothing
}

TEST(ComSocket, BlockingModeAndAnEmptyNonBlockingRead)
{
    Connection c;
    ASSERT_EQ(c.accepted.set_non_block(0), 0);
    EXPECT_NE(fcntl(c.accepted.get_socket(), F_GETFL) & O_NONBLOCK, 0);
    char buffer[4];
    EXPECT_EQ(c.accepted.recv(buffer, sizeof buffer), 0);
    EXPECT_EQ(c.accepted.get_last_error(), EAGAIN);
    ASSERT_EQ(c.accepted.set_non_block(1), 0);
    EXPECT_EQ(fcntl(c.accepted.get_socket(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(c.accepted.set_sock_opt(0, nullptr), 0);
}

TEST(ComSocket, SendingToAClosedPeerFailsWithoutASignal)
{
    Connection c;
    c.accepted.close();
    const std::string chunk(65536, 'z');
    int result = 1;
    for (int i = 0; i < 100 && result != 0; ++i)
    {
        result = c.client.send(chunk.data(), static_cast<int>(chunk.size()));
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(c.client.get_last_error() == EPIPE || c.client.get_last_error() == ECONNRESET)
        << c.client.get_last_error();
}

TEST(ComSocket, DatagramsCarryTheSendersAddress)
{
    ComSocketBase a, b;
    sockaddr_in loopback{};
    ComSocketBase::addr_transfer("127.0.0.1", 0, loopback);
    ASSERT_EQ(a.open(&loopback, SOCK_DGRAM), 0);
    ASSERT_EQ(b.open(&loopback, SOCK_DGRAM), 0);
    sockaddr_in b_address{}, a_address{};
    b.get_local_addr(b_address);
    a.get_local_addr(a_address);
    EXPECT_EQ(a.send_to("ping", 4, &b_address), 4);
    char buffer[8] = {};
    sockaddr_in from{};
    EXPECT_EQ(b.recv_from(buffer, sizeof buffer, &from), 4);
    EXPECT_STREQ(buffer, "ping");
    EXPECT_EQ(from.sin_port, a_address.sin_port);
    a.close();
    b.close();
}

TEST(ComSocket, OperationsWithoutADescriptorAreRefused)
{
    ComTcpClient client;
    sockaddr_in nowhere{};
    EXPECT_EQ(client.send("x", 1), 0);
    EXPECT_EQ(client.recv(nullptr, 1), 0);
    EXPECT_EQ(client.connect(&nowhere), -1);
    EXPECT_EQ(client.shutdowm(SHUT_RDWR), -1);
    EXPECT_EQ(client.set_non_block(0), -1);
    EXPECT_EQ(client.open_cn(nullptr, 0, "127.0.0.1", 0), -1); // invalid destination
    EXPECT_EQ(client.get_socket(), COM_INVALID_SOCKET);
    EXPECT_EQ(client.close(), 0);
}

TEST(ComSocket, AssignReturnsThePreviousDescriptorOpen)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ComSocketBase socket;
    EXPECT_EQ(socket.assign(fds[0]), COM_INVALID_SOCKET);
    EXPECT_EQ(socket.assign(fds[1]), fds[0]);
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1); // still open
    ::close(fds[0]);
    socket.close();
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
}

TEST(ComSocket, ConnectToAClosedPortReportsTheError)
{
    ComTcpServer probe;
    ASSERT_EQ(probe.open("127.0.0.1", 0), 0);
    sockaddr_in address{};
    probe.get_local_addr(address);
    probe.close(); // nobody listens there any more
    ComTcpClient client;
    EXPECT_NE(client.open_cn(nullptr, 0, "127.0.0.1", ntohs(address.sin_port)), 0);
    EXPECT_EQ(client.get_last_error(), ECONNREFUSED);
    client.close();
}
