// The signalling STUN client against coturn on loopback, with its own worker
// thread: results arrive on that thread and are waited for with a deadline.
#include <pj/sock.h>
#include <sip_stun_client.h>

#include "coturn.h"
#include "stun_test_util.h"

#include <wait_until.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
struct Reports
{
    std::mutex mutex;
    std::condition_variable cond;
    struct Report
    {
        int count;
        std::vector<sip_stun_result_entry> entries;
        int status;
        int op;
    };
    std::vector<Report> list;

    static void cb(void* user, int count, const sip_stun_result_entry* results, int status, int op)
    {
        auto* r = static_cast<Reports*>(user);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->list.push_back({count, std::vector<sip_stun_result_entry>(results, results + count), status, op});
        r->cond.notify_all();
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }
    // One bounded wait for the next report; the deadline is waitUntil's.
    void waitABit()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait_for(lock, std::chrono::milliseconds(50));
    }
};

unsigned short freeUdpPort()
{
    pj_sock_t s;
    pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &s);
    pj_sockaddr a;
    pj_sockaddr_init(AF_INET, &a, nullptr, 0);
    pj_sock_bind(s, &a, sizeof(sockaddr_in));
    int len = sizeof a;
    pj_sock_getsockname(s, &a, &len);
    pj_sock_close(s);
    return pj_sockaddr_get_port(&a);
}

struct SipStunClient : ::testing::Test
{
    CoturnServer turn;
    Reports reports;
    std::string server = "127.0.0.1";
    // Two users, as two user agents of one process.
    int users = 0;
    void SetUp() override
    {
        ASSERT_EQ(sip_stun_client_init(15), 0);
        ++users;
        EXPECT_EQ(sip_stun_client_init(15), 0);
        ++users;
    }
    void TearDown() override
    {
        while (users-- > 0)
            sip_stun_client_exit();
    }
};

TEST_F(SipStunClient, OneUsersExitLeavesTheClientRunningForTheOther)
{
    ASSERT_TRUE(turn.start());
    unsigned short port = freeUdpPort();
    void* handle = nullptr;
    ASSERT_EQ(sip_stun_get_mapped_addr(&port, 1, server.c_str(), (int)turn.port(), &Reports::cb, &reports, &handle), 0);
    sip_stun_client_exit();
    --users;
    // The query made before goes on and is answered; its socket is still ours to free.
    ASSERT_TRUE(testSupport::waitUntil("reports.size() >= 1", [&] { return reports.size() >= 1; }, [&] { reports.waitABit(); }));
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_EQ(reports.list[0].status, 0);
        EXPECT_EQ(reports.list[0].entries[0].mapped_port, port);
    }
    sip_stun_handle_free(handle);
    // New queries are still made.
    unsigned short another = freeUdpPort();
    EXPECT_EQ(sip_stun_get_mapped_addr(&another, 1, server.c_str(), (int)turn.port(), &Reports::cb, &reports, nullptr), 0);
    ASSERT_TRUE(testSupport::waitUntil("reports.size() >= 2", [&] { return reports.size() >= 2; }, [&] { reports.waitABit(); }));
}

TEST_F(SipStunClient, TooManyPortsFailAtOnce)
{
    unsigned short ports[11] = {5060, 5061, 5062, 5063, 5064, 5065, 5066, 5067, 5068, 5069, 5070};
    EXPECT_EQ(sip_stun_get_mapped_addr(ports, 11, "127.0.0.1", 3478, &Reports::cb, &reports, nullptr), -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.list[0].status, -1);
    EXPECT_EQ(reports.list[0].op, -1);
    // Never more entries than a result array holds.
    EXPECT_EQ(reports.list[0].count, SIP_STUN_MAX_PORTS);
    EXPECT_EQ(reports.list[0].entries[9].local_port, 5069);
    EXPECT_EQ(sip_stun_get_mapped_addr(ports, 1, "", 0, &Reports::cb, &reports, nullptr), -1);
}

TEST_F(SipStunClient, ReportsOnceEverySocketHasItsAnswer)
{
    ASSERT_TRUE(turn.start());
    unsigned short ports[3] = {freeUdpPort(), 0, freeUdpPort()};
    void* handles[3] = {};
    ASSERT_EQ(sip_stun_get_mapped_addr(ports, 3, server.c_str(), (int)turn.port(), &Reports::cb, &reports, handles), 0);
    EXPECT_NE(handles[0], nullptr);
    EXPECT_EQ(handles[1], nullptr);
    ASSERT_TRUE(testSupport::waitUntil("reports.size() >= 1", [&] { return reports.size() >= 1; }, [&] { reports.waitABit(); }));
    // A copy: the worker reports under the socket's lock, so the test must
    // not hold the report lock while it frees the sockets.
    Reports::Report r;
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        r = reports.list[0];
    }
    EXPECT_EQ(r.count, 10);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.entries[0].local_port, ports[0]);
    EXPECT_EQ(r.entries[0].mapped_port, ports[0]);
    EXPECT_STREQ(r.entries[0].mapped_addr, "127.0.0.1");
    EXPECT_EQ(r.entries[1].local_port, 0);
    EXPECT_STREQ(r.entries[1].mapped_addr, "");
    EXPECT_EQ(r.entries[2].mapped_port, ports[2]);
    sip_stun_handle_free(handles[0]);
}

TEST_F(SipStunClient, ReuseQueryRunsOnTheSipSocket)
{
    ASSERT_TRUE(turn.start());
    pj_sock_t sip;
    ASSERT_EQ(pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &sip), PJ_SUCCESS);
    pj_str_t lo = pj_str("127.0.0.1");
    pj_sockaddr a;
    pj_sockaddr_init(AF_INET, &a, &lo, 0);
    pj_sock_bind(sip, &a, sizeof(sockaddr_in));
    int len = sizeof a;
    pj_sock_getsockname(sip, &a, &len);
    void* handle = nullptr;
    ASSERT_EQ(sip_stun_get_reuse_mapped_addr((int)sip, pj_sockaddr_get_port(&a), server.c_str(), (int)turn.port(),
                                             &Reports::cb, &reports, &handle),
              0);
    ASSERT_NE(handle, nullptr);
    // The SIP transport's reader: every datagram goes to the hook first.
    int consumed = -2;
    ASSERT_TRUE(testSupport::waitUntil("reports.size() >= 1", [&] { return reports.size() >= 1; },
                          [&] {
                              pj_uint8_t buf[1500];
                              pj_ssize_t n = sizeof buf;
                              if (pj_sock_recvfrom(sip, buf, &n, MSG_DONTWAIT, nullptr, nullptr) == PJ_SUCCESS)
                                  consumed = sip_stun_on_data_recvfrom(handle, buf, (int)n, "127.0.0.1", (int)turn.port());
                              else
                                  reports.waitABit();
                          }));
    EXPECT_EQ(consumed, 0);
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_EQ(reports.list[0].status, 0);
        EXPECT_EQ(reports.list[0].entries[0].mapped_port, pj_sockaddr_get_port(&a));
    }
    const char sipText[] = "OPTIONS sip:x SIP/2.0\r\n\r\n";
    EXPECT_NE(sip_stun_on_data_recvfrom(handle, sipText, (int)sizeof sipText - 1, "127.0.0.1", 5060), 0);
    // A STUN message that is not our response is consumed and dropped.
    pj_uint8_t other[20] = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xa4, 0x42};
    EXPECT_EQ(sip_stun_on_data_recvfrom(handle, other, 20, "127.0.0.1", 5060), 0);
    EXPECT_EQ(reports.size(), 1u);
    sip_stun_handle_free(handle);
    pj_sock_close(sip);
}
} // namespace
