#include <pj/os.h>
#include <pj/sock.h>

#include <gtest/gtest.h>

#include <netinet/ip.h>

#include <vector>

namespace {
pj_sock_t udpSocket()
{
    pj_sock_t s;
    EXPECT_EQ(pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &s), PJ_SUCCESS);
    return s;
}

// Finds a base port whose range of `span` ports is free now.
pj_uint16_t freeRange(unsigned span)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        pj_uint16_t base = (pj_uint16_t)(20000 + (pj_rand() % 20000));
        std::vector<pj_sock_t> socks;
        bool ok = true;
        for (unsigned i = 0; i < span && ok; ++i) {
            pj_sock_t s = udpSocket();
            pj_sockaddr a;
            pj_str_t lo = pj_str("127.0.0.1");
            pj_sockaddr_init(AF_INET, &a, &lo, (pj_uint16_t)(base + i));
            ok = pj_sock_bind(s, &a, sizeof(sockaddr_in)) == PJ_SUCCESS;
            socks.push_back(s);
        }
        for (auto s : socks)
            pj_sock_close(s);
        if (ok)
            return base;
    }
    return 0;
}

TEST(SockBindRandom, StaysInsideTheRangeAndFailsWhenItIsFull)
{
    const unsigned span = 4;
    pj_uint16_t base = freeRange(span);
    ASSERT_NE(base, 0);
    pj_str_t lo = pj_str("127.0.0.1");
    pj_sockaddr a;
    pj_sockaddr_init(AF_INET, &a, &lo, base);
    std::vector<pj_sock_t> held;
    for (unsigned i = 0; i < span; ++i) {
        pj_sock_t s = udpSocket();
        ASSERT_EQ(pj_sock_bind_random(s, &a, span - 1, 0), PJ_SUCCESS) << i;
        pj_sockaddr got;
        int len = sizeof got;
        pj_sock_getsockname(s, &got, &len);
        EXPECT_GE(pj_sockaddr_get_port(&got), base);
        EXPECT_LT(pj_sockaddr_get_port(&got), base + span);
        held.push_back(s);
    }
    // Every port of the range is taken: an error, never a bind to port 0.
    pj_sock_t s = udpSocket();
    EXPECT_EQ(pj_sock_bind_random(s, &a, span - 1, 0), PJ_STATUS_FROM_OS(EADDRINUSE));
    pj_sockaddr got;
    int len = sizeof got;
    pj_sock_getsockname(s, &got, &len);
    EXPECT_EQ(pj_sockaddr_get_port(&got), 0);
    pj_sock_close(s);
    for (auto h : held)
        pj_sock_close(h);
}

TEST(SockOptions, BufferSizeIsReadBackAndVoiceIsMarkedExpedited)
{
    pj_sock_t s = udpSocket();
    unsigned size = 64 * 1024;
    ASSERT_EQ(pj_sock_setsockopt_sobuf(s, SO_RCVBUF, PJ_TRUE, &size), PJ_SUCCESS);
    // What the system really uses, not what was asked.
    int real = 0;
    socklen_t l = sizeof real;
    getsockopt((int)s, SOL_SOCKET, SO_RCVBUF, &real, &l);
    EXPECT_EQ(size, (unsigned)real);

    pj_sockaddr a;
    pj_sockaddr_init(AF_INET, &a, nullptr, 0);
    pj_sock_bind(s, &a, sizeof(sockaddr_in));
    ASSERT_EQ(pj_sock_set_qos_type(s, PJ_QOS_TYPE_VOICE), PJ_SUCCESS);
    int tos = 0;
    l = sizeof tos;
    getsockopt((int)s, IPPROTO_IP, IP_TOS, &tos, &l);
    EXPECT_EQ(tos, 46 << 2);
    pj_sock_close(s);
}

TEST(SockAddr, ParsesAndPrints)
{
    struct Case
    {
        const char* text;
        pj_status_t status;
        const char* printed;
    } cases[] = {
        {"192.0.2.1:3478", PJ_SUCCESS, "192.0.2.1:3478"},
        {"[2001:db8::1]:5349", PJ_SUCCESS, "[2001:db8::1]:5349"},
        {"192.0.2.1", PJ_SUCCESS, "192.0.2.1:0"},
        {"192.0.2.1:99999", PJ_EINVAL, nullptr},
        {"not-an-address", PJ_EINVAL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pj_sockaddr a;
        pj_str_t t = pj_str(c.text);
        ASSERT_EQ(pj_sockaddr_parse(AF_UNSPEC, 0, &t, &a), c.status);
        if (c.printed) {
            char buf[64];
            EXPECT_STREQ(pj_sockaddr_print(&a, buf, sizeof buf, 3), c.printed);
        }
    }
}
} // namespace
