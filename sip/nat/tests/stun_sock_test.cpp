#include <pj/activesock.h>
#include <pj/ioqueue.h>
#include <pj/resolver.h>
#include <pjnath/stun_sock.h>

#include "fake_clock.h"
#include "fake_dns.h"
#include "stun_test_util.h"

#include <wait_until.h>

namespace {
// A STUN socket against a scripted STUN server on loopback: the server
// answers Binding requests with the mapped address the test chooses.
struct StunSock : PoolFixture
{
    FakeTimerHeap clock;
    pj_ioqueue_t* ioq = nullptr;
    pj_stun_config cfg;
    pj_stun_sock* sock = nullptr;
    pj_activesock_t* server = nullptr;
    pj_sockaddr serverAddr;
    std::string mapped = "203.0.113.5:40000";
    bool answer = true;
    bool corruptPrefix = false;
    unsigned requests = 0;
    std::vector<std::pair<int, pj_status_t>> statuses;
    std::vector<std::string> appData;

    void SetUp() override
    {
        PoolFixture::SetUp();
        ASSERT_EQ(pj_ioqueue_create(pool, 16, &ioq), PJ_SUCCESS);
        pj_stun_config_init(&cfg, &cp.factory, 0, ioq, clock.heap);
        pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr any;
        pj_sockaddr_init(AF_INET, &any, &lo, 0);
        pj_activesock_cb scb{};
        scb.on_data_recvfrom = [](pj_activesock_t* a, void* data, pj_size_t size, const pj_sockaddr_t* src, int len,
                                  pj_status_t st) -> pj_bool_t {
            if (st == PJ_SUCCESS)
                static_cast<StunSock*>(pj_activesock_get_user_data(a))->serve(data, size, src, len);
            return PJ_TRUE;
        };
        ASSERT_EQ(pj_activesock_create_udp(pool, &any, nullptr, ioq, &scb, this, &server, &serverAddr), PJ_SUCCESS);
        pj_activesock_start_recvfrom(server, pool, 1500, 0);
    }
    void TearDown() override
    {
        if (sock)
            pj_stun_sock_destroy(sock);
        pj_ioqueue_destroy(ioq);
        PoolFixture::TearDown();
    }
    void serve(void* data, pj_size_t size, const pj_sockaddr_t* src, int len)
    {
        pj_stun_msg* req = nullptr;
        if (pj_stun_msg_decode(pool, (pj_uint8_t*)data, size, PJ_STUN_IS_DATAGRAM, &req, nullptr, nullptr) !=
            PJ_SUCCESS)
            return;
        ++requests;
        if (!answer)
            return;
        if (corruptPrefix)
            req->hdr.tsx_id[0] ^= 0xFF;
        pj_stun_msg* resp;
        pj_stun_msg_create_response(pool, req, 0, nullptr, &resp);
        pj_sockaddr m;
        pj_str_t t = pj_str(mapped.c_str());
        pj_sockaddr_parse(AF_INET, 0, &t, &m);
        pj_stun_msg_add_sockaddr_attr(pool, resp, PJ_STUN_ATTR_XOR_MAPPED_ADDR, PJ_TRUE, &m, sizeof(sockaddr_in));
        auto bytes = encode(resp);
        pj_ssize_t n = (pj_ssize_t)bytes.size();
        pj_activesock_sendto(server, nullptr, bytes.data(), &n, 0, src, len);
    }
    void pump()
    {
        pj_time_val t{0, 10};
        pj_ioqueue_poll(ioq, &t);
    }
    void create(int kaSeconds = 1)
    {
        pj_stun_sock_cb cb{};
        cb.on_status = [](pj_stun_sock* s, int op, pj_status_t st) -> pj_bool_t {
            static_cast<StunSock*>(pj_stun_sock_get_user_data(s))->statuses.emplace_back(op, st);
            return PJ_TRUE;
        };
        cb.on_rx_data = [](pj_stun_sock* s, void* pkt, unsigned len, const pj_sockaddr_t*, unsigned) -> pj_bool_t {
            static_cast<StunSock*>(pj_stun_sock_get_user_data(s))->appData.emplace_back((char*)pkt, len);
            return PJ_TRUE;
        };
        pj_stun_sock_cfg scfg;
        pj_stun_sock_cfg_default(&scfg);
        scfg.ka_interval = kaSeconds;
        pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr_init(AF_INET, &scfg.bound_addr, &lo, 0);
        ASSERT_EQ(pj_stun_sock_create(&cfg, "stunsock", AF_INET, &cb, &scfg, this, &sock), PJ_SUCCESS);
    }
    void start()
    {
        char text[64];
        pj_sockaddr_print(&serverAddr, text, sizeof text, 0);
        pj_str_t host = pj_str(text);
        ASSERT_EQ(pj_stun_sock_start(sock, &host, pj_sockaddr_get_port(&serverAddr), nullptr), PJ_SUCCESS);
    }
    std::string mappedNow()
    {
        pj_stun_sock_info info;
        pj_stun_sock_get_info(sock, &info);
        char text[64];
        return pj_sockaddr_print(&info.mapped_addr, text, sizeof text, 3);
    }
};

TEST_F(StunSock, LearnsTheMappedAddressAndReportsKeepAliveAndChange)
{
    create();
    start();
    ASSERT_TRUE(testSupport::waitUntil("statuses.size() == 1", [&] { return statuses.size() == 1; }, [&] { pump(); }));
    EXPECT_EQ(statuses[0], std::make_pair((int)PJ_STUN_SOCK_BINDING_OP, PJ_SUCCESS));
    EXPECT_EQ(mappedNow(), "203.0.113.5:40000");

    clock.advance(1000);
    ASSERT_TRUE(testSupport::waitUntil("statuses.size() == 2", [&] { return statuses.size() == 2; }, [&] { pump(); }));
    EXPECT_EQ(statuses[1], std::make_pair((int)PJ_STUN_SOCK_KEEP_ALIVE_OP, PJ_SUCCESS));

    mapped = "203.0.113.5:40002";
    clock.advance(1000);
    ASSERT_TRUE(testSupport::waitUntil("statuses.size() == 3", [&] { return statuses.size() == 3; }, [&] { pump(); }));
    EXPECT_EQ(statuses[2], std::make_pair((int)PJ_STUN_SOCK_MAPPED_ADDR_CHANGE, PJ_SUCCESS));
    EXPECT_EQ(mappedNow(), "203.0.113.5:40002");
}

TEST_F(StunSock, NoAnswerTimesOutAsABindingFailure)
{
    answer = false;
    // A keep-alive far away, so only the first request's transmissions count.
    create(60);
    start();
    for (int i = 0; i < 12 && statuses.empty(); ++i) {
        ASSERT_TRUE(testSupport::waitUntil("requests > (unsigned)i || !statuses.empty()", [&] { return requests > (unsigned)i || !statuses.empty(); }, [&] { pump(); }));
        clock.advance(1600);
    }
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], std::make_pair((int)PJ_STUN_SOCK_BINDING_OP, (pj_status_t)PJNATH_ESTUNTIMEDOUT));
    // Every transmission reached the server: nine in all.
    ASSERT_TRUE(testSupport::waitUntil("requests >= 9", [&] { return requests >= 9; }, [&] { pump(); }));
    clock.advance(20000);
    pump();
    EXPECT_EQ(requests, 9u);
}

TEST_F(StunSock, ResponseWithAnotherIdPrefixIsApplicationData)
{
    corruptPrefix = true;
    create();
    start();
    ASSERT_TRUE(testSupport::waitUntil("appData.size() == 1", [&] { return appData.size() == 1; }, [&] { pump(); }));
    EXPECT_TRUE(statuses.empty());
    // Plain application data both ways.
    pj_stun_sock_info info;
    pj_stun_sock_get_info(sock, &info);
    pj_ssize_t n = 5;
    pj_activesock_sendto(server, nullptr, "hello", &n, 0, &info.bound_addr, sizeof(sockaddr_in));
    ASSERT_TRUE(testSupport::waitUntil("appData.size() == 2", [&] { return appData.size() == 2; }, [&] { pump(); }));
    EXPECT_EQ(appData[1], "hello");
}

TEST_F(StunSock, ServerNameIsFoundThroughSrv)
{
    FakeDns dns;
    dns.srv["_stun._udp.stun.test"] = {pj_sockaddr_get_port(&serverAddr), "host.stun.test"};
    dns.a["host.stun.test"] = "127.0.0.1";
    pj_dns_resolver* resolver;
    ASSERT_EQ(pj_dns_resolver_create(&cp.factory, "resolver", 0, clock.heap, ioq, &resolver), PJ_SUCCESS);
    pj_str_t ns = pj_str("127.0.0.1");
    pj_uint16_t nsPort = pj_sockaddr_get_port(&dns.addr);
    pj_dns_resolver_set_ns(resolver, 1, &ns, &nsPort);
    create();
    pj_str_t name = pj_str("stun.test");
    // The default port is wrong on purpose: the SRV record's port is used.
    ASSERT_EQ(pj_stun_sock_start(sock, &name, 9, resolver), PJ_SUCCESS);
    ASSERT_TRUE(testSupport::waitUntil("statuses.size() == 1", [&] { return statuses.size() == 1; },
                          [&] {
                              dns.serve();
                              clock.advance(10);
                              pump();
                          }));
    EXPECT_EQ(statuses[0], std::make_pair((int)PJ_STUN_SOCK_BINDING_OP, PJ_SUCCESS));
    EXPECT_EQ(dns.asked.front(), "_stun._udp.stun.test/SRV");
    pj_stun_sock_destroy(sock);
    sock = nullptr;
    pump();
    pj_dns_resolver_destroy(resolver, PJ_FALSE);
}

TEST_F(StunSock, DestroyTwiceIsRefused)
{
    create();
    EXPECT_EQ(pj_stun_sock_destroy(sock), PJ_SUCCESS);
    EXPECT_EQ(pj_stun_sock_destroy(sock), PJ_EINVALIDOP);
    pump();
    sock = nullptr;
}

TEST_F(StunSock, ReuseSocketTakesOnlyItsOwnResponses)
{
    // The owner's socket: a plain UDP socket this test reads itself.
    pj_sock_t fd;
    ASSERT_EQ(pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &fd), PJ_SUCCESS);
    pj_str_t lo = pj_str("127.0.0.1");
    pj_sockaddr a;
    pj_sockaddr_init(AF_INET, &a, &lo, 0);
    pj_sock_bind(fd, &a, sizeof(sockaddr_in));
    pj_stun_sock_cb cb{};
    cb.on_status = [](pj_stun_sock* s, int op, pj_status_t st) -> pj_bool_t {
        static_cast<StunSock*>(pj_stun_sock_get_user_data(s))->statuses.emplace_back(op, st);
        return PJ_TRUE;
    };
    ASSERT_EQ(pj_stun_reuse_sock_create(&cfg, "reuse", AF_INET, &cb, nullptr, this, &sock, fd), PJ_SUCCESS);
    start();
    // The owner reads its socket and offers what it got.
    pj_uint8_t buf[1500];
    int offered = -2;
    ASSERT_TRUE(testSupport::waitUntil("offered == 0", [&] { return offered == 0; },
                          [&] {
                              pump();
                              pj_ssize_t n = sizeof buf;
                              if (pj_sock_recvfrom(fd, buf, &n, MSG_DONTWAIT, nullptr, nullptr) == PJ_SUCCESS)
                                  offered = pj_stun_reuse_on_data_recvfrom(sock, buf, (unsigned)n, "127.0.0.1",
                                                                           pj_sockaddr_get_port(&serverAddr));
                          }));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].second, PJ_SUCCESS);
    // Not STUN: the owner keeps it.
    EXPECT_NE(pj_stun_reuse_on_data_recvfrom(sock, "INVITE sip:x", 12, "127.0.0.1", 5060), 0);
    EXPECT_EQ(pj_stun_reuse_on_data_recvfrom(nullptr, buf, 20, "127.0.0.1", 1), -1);
    EXPECT_EQ(pj_stun_reuse_sock_destroy(sock), PJ_SUCCESS);
    sock = nullptr;
    // The owner's descriptor is still open.
    pj_ssize_t n = 1;
    EXPECT_EQ(pj_sock_sendto(fd, "x", &n, 0, &serverAddr, sizeof(sockaddr_in)), PJ_SUCCESS);
    pj_sock_close(fd);
}
} // namespace
