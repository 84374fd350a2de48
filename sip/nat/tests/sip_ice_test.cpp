// The ICE service and its media instances, on the service's own worker
// thread: configuration loading, the worker's wait, status texts, and two
// instances that gather, negotiate on loopback and relay media between the
// media engine's loopback ports.
#include "sip_ice_service.h"
#include "sipua_double.h"

#include <sip_ice.h>

#include <gtest/gtest.h>
#include <wait_until.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
struct Service : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ(sice_init(), 0);
        sipuaDouble().allPortsInUse = false;
    }
    void TearDown() override
    {
        sice_exit();
        pj_stun_init(PJ_FALSE);
    }
    static sice_cfg_t templateCfg()
    {
        sice_cfg_t c{};
        c.reserved0 = 2;
        c.max_host_cands = 16;
        c.regular_nomination = 1;
        c.af = SICE_AF_INET;
        c.ka_interval = 30;
        c.dns_port[0] = c.dns_port[1] = 53;
        c.stun_port = 3478;
        c.turn_port = 3478;
        c.turn_tcp_port = 443;
        return c;
    }
};

TEST(IceServiceLifecycle, ExitBeforeInitDoesNothingAndTheLastUserStopsTheService)
{
    sice_exit();
    EXPECT_FALSE(icedemo().initialised);
    ASSERT_EQ(sice_init(), 0);
    pj_timer_heap_t* heap = icedemo().heap;
    // A second user (another agent of the process) creates nothing...
    EXPECT_EQ(sice_init(), 0);
    EXPECT_EQ(icedemo().heap, heap);
    // ...and the first one's exit leaves the service running for it.
    sice_exit();
    EXPECT_TRUE(icedemo().initialised);
    EXPECT_EQ(icedemo().heap, heap);
    sice_exit();
    EXPECT_FALSE(icedemo().initialised);
    EXPECT_EQ(icedemo().heap, nullptr);
    sice_exit();
    EXPECT_FALSE(icedemo().initialised);
}

TEST(IceServiceWorker, WaitsUntilTheNextTimerHoweverFar)
{
    struct Case
    {
        pj_time_val next;
        long long expectMs;
    } cases[] = {{{5, 0}, 5000},  {{0, 50}, 50}, {{0, 250}, 250}, {{0, 1500}, 999}, {{0, 0}, 0},
                 {{1, 10}, 1010}, {{-1, 0}, 0},  {{0x7FFFFFFF, 0}, 0x7FFFFFFFLL * 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(PJ_TIME_VAL_MSEC(c.next));
        pj_time_val w = icedemo_poll_wait(c.next);
        EXPECT_EQ(PJ_TIME_VAL_MSEC(w), c.expectMs);
    }
}

TEST_F(Service, LoadedDefaultsAndWhatAReloadLeavesAlone)
{
    sice_cfg_t c = templateCfg();
    c.ka_interval = 0;
    c.stun_port = c.turn_port = c.turn_tcp_port = 0;
    c.stun_server = "192.0.2.1";
    c.turn_server = "192.0.2.2";
    c.turn_user = pj_str(const_cast<char*>("user"));
    c.turn_pwd = pj_str(const_cast<char*>("pw"));
    c.dscp = 34;
    ASSERT_EQ(sice_load_cfg(&c), 0);
    const pj_ice_strans_cfg& ic = icedemo().ice_cfg;
    EXPECT_EQ(ic.stun.port, 3478);
    EXPECT_EQ(ic.stun.cfg.ka_interval, 30);
    EXPECT_EQ(ic.turn.port, 3478);
    EXPECT_EQ(ic.turn.tcp_port, 443);
    EXPECT_EQ(ic.turn.alloc_param.ka_interval, 30);
    EXPECT_EQ(ic.stun.max_host_cands, 16u);
    EXPECT_FALSE(ic.opt.aggressive);
    EXPECT_EQ(ic.stun.cfg.qos_type, PJ_QOS_TYPE_VOICE);
    EXPECT_EQ(ic.stun.cfg.qos_dscp, 34u);
    EXPECT_EQ(std::string(ic.turn.auth_cred.data.static_cred.username.ptr, 4), "user");
    int port = 0;
    char edge[32] = {0};
    EXPECT_EQ(sice_get_edge_srv(edge, &port, 1), 443);
    EXPECT_EQ(port, 443);
    EXPECT_STREQ(edge, "192.0.2.2");

    // A reload without STUN or TURN servers keeps their ports and keep-alives;
    // -1 keeps the host candidate limit.
    sice_cfg_t r = templateCfg();
    r.stun_port = 1111;
    r.turn_port = 2222;
    r.ka_interval = 5;
    r.max_host_cands = -1;
    r.regular_nomination = 0;
    ASSERT_EQ(sice_load_cfg(&r), 0);
    EXPECT_EQ(ic.stun.port, 3478);
    EXPECT_EQ(ic.stun.cfg.ka_interval, 30);
    EXPECT_EQ(ic.turn.port, 3478);
    EXPECT_EQ(ic.turn.alloc_param.ka_interval, 30);
    EXPECT_EQ(ic.stun.max_host_cands, 16u);
    EXPECT_EQ(ic.stun.server.slen, 0);
    EXPECT_EQ(ic.turn.server.slen, 0);
    EXPECT_TRUE(ic.opt.aggressive);
}

TEST_F(Service, OneDnsServerIsEnoughForTheStunAndTurnServers)
{
    struct Case
    {
        const char* name;
        const char* second;
        uint16_t port;
    } cases[] = {{"no second server", nullptr, 53}, {"an empty second server", "", 53}, {"ports left 0", nullptr, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sice_cfg_t c = templateCfg();
        c.dns_server[0] = "127.0.0.1";
        c.dns_server[1] = k.second;
        c.dns_port[0] = c.dns_port[1] = k.port;
        c.stun_server = "192.0.2.1";
        c.turn_server = "192.0.2.2";
        c.turn_port = 3479;
        ASSERT_EQ(sice_load_cfg(&c), 0);
        const pj_ice_strans_cfg& ic = icedemo().ice_cfg;
        EXPECT_NE(ic.resolver, nullptr);
        EXPECT_EQ(std::string(ic.stun.server.ptr, (size_t)ic.stun.server.slen), "192.0.2.1");
        EXPECT_EQ(std::string(ic.turn.server.ptr, (size_t)ic.turn.server.slen), "192.0.2.2");
        EXPECT_EQ(ic.turn.port, 3479);
    }
}

TEST_F(Service, UnusableDnsServersDropTheResolver)
{
    sice_cfg_t c = templateCfg();
    c.dns_server[0] = "not-an-address";
    EXPECT_EQ(sice_load_cfg(&c), -1);
    EXPECT_EQ(icedemo().ice_cfg.resolver, nullptr);
    c.dns_server[0] = "127.0.0.1";
    c.dns_server[1] = "127.0.0.2";
    EXPECT_EQ(sice_load_cfg(&c), -1); // no resolver left to set
}

TEST_F(Service, StatusTextsAndDumpAndAddressHelpers)
{
    char buf[120];
    pj_str_t t = pj_strerror(PJ_STATUS_FROM_STUN_CODE(401), buf, sizeof buf);
    EXPECT_EQ(std::string(t.ptr, t.slen), "Unauthorized");
    t = pj_strerror(PJ_STATUS_FROM_STUN_CODE(650), buf, sizeof buf);
    EXPECT_EQ(std::string(t.ptr, t.slen), "Unknown STUN err-code 650");
    t = pj_strerror(PJNATH_EICEFAILED, buf, sizeof buf);
    EXPECT_NE(std::string(t.ptr, t.slen).find("370082"), std::string::npos);

    sice_cfg_t c = templateCfg();
    ASSERT_EQ(sice_load_cfg(&c), 0);
    char dump[4096];
    int n = sice_dump(nullptr, 0, dump, sizeof dump);
    std::string d(dump, (size_t)n);
    EXPECT_EQ(d.rfind("\nSIP_DUMP_ICE_INFO:\n", 0), 0u);
    EXPECT_NE(d.find("icedemo.pool->obj_name"), std::string::npos);
    EXPECT_NE(d.find("=icecfg"), std::string::npos);
    EXPECT_NE(d.find("cpool detail:"), std::string::npos);
    // A small buffer is filled and never overrun.
    char small[40];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(sice_dump(nullptr, 0, small, 30), 29);
    EXPECT_EQ(small[29], '\0');
    EXPECT_EQ(small[30], 'x');

    pj_sockaddr a;
    EXPECT_EQ(sice_fill_sockaddr(&a, SICE_AF_INET, "192.0.2.7", 5060), 0);
    EXPECT_EQ(sice_sockaddr_get_port(&a), 5060);
    char text[64];
    EXPECT_STREQ(sice_sockaddr_print(&a, text, sizeof text), "192.0.2.7");
    EXPECT_EQ(sice_fill_sockaddr(&a, 7, "192.0.2.7", 1), -1);
    EXPECT_EQ(sice_fill_sockaddr(nullptr, SICE_AF_INET, "192.0.2.7", 1), -1);
    EXPECT_EQ(sice_fill_sockaddr(&a, SICE_AF_INET, "", 9), 0);
    EXPECT_FALSE(pj_sockaddr_has_addr(&a));
}

// --- instances ---------------------------------------------------------------------------
struct Reports
{
    std::mutex m;
    std::vector<std::pair<int, int>> list;
    void add(int op, int st)
    {
        std::lock_guard<std::mutex> l(m);
        list.emplace_back(op, st);
    }
    int count(int op)
    {
        std::lock_guard<std::mutex> l(m);
        int n = 0;
        for (auto& r : list)
            n += r.first == op;
        return n;
    }
    int status(int op)
    {
        std::lock_guard<std::mutex> l(m);
        for (auto& r : list)
            if (r.first == op)
                return r.second;
        return -1;
    }
};

// A UDP socket of the "media engine" on 127.0.0.1.
struct MediaSock
{
    int fd = -1;
    explicit MediaSock(unsigned short port)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bound = bind(fd, (sockaddr*)&a, sizeof a) == 0;
    }
    ~MediaSock() { close(fd); }
    void sendTo(unsigned short port, const std::string& data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(fd, data.data(), data.size(), 0, (sockaddr*)&a, sizeof a);
    }
    // One datagram, or empty after the deadline.
    std::string receive(int timeoutMs = 5000) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return {};
        char buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }
    bool bound = false;
};

struct Instances : Service
{
    Reports ra, rb;
    sice_instance_t* a = nullptr;
    sice_instance_t* b = nullptr;
    void SetUp() override
    {
        Service::SetUp();
        sice_cfg_t c = templateCfg();
        ASSERT_EQ(sice_load_cfg(&c), 0);
        // The tests' peers are on loopback.
        icedemo().ice_cfg.stun.loop_addr = PJ_TRUE;
    }
    void TearDown() override
    {
        sice_instance_destory(a);
        sice_instance_destory(b);
        Service::TearDown();
    }
    static sice_cb_t callbacks()
    {
        sice_cb_t cb{};
        cb.on_complete = [](sice_instance_t*, void* user, int, int, int op, int st) {
            static_cast<Reports*>(user)->add(op, st);
        };
        return cb;
    }
    int create(sice_instance_t** out, Reports* r, int comps, int role)
    {
        sice_who_t who{r, 7, 1};
        sice_cb_t cb = callbacks();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sice_instance_create(out, &who, r, &cb, comps, role, (const sockaddr*)&local, "", 0,
                                    PJ_ICE_CAND_MODE_HOST, nullptr);
    }
};

TEST_F(Instances, RefusesMissingArguments)
{
    sice_cb_t cb = callbacks();
    sice_instance_t* x = nullptr;
    EXPECT_EQ(sice_instance_create(nullptr, nullptr, nullptr, &cb, 2, 1, nullptr, "", 0, 1, nullptr), PJ_EINVAL);
    EXPECT_EQ(sice_instance_create(&x, nullptr, nullptr, nullptr, 2, 1, nullptr, "", 0, 1, nullptr), PJ_EINVAL);
    EXPECT_EQ(sice_instance_create(&x, nullptr, nullptr, &cb, 0, 1, nullptr, "", 0, 1, nullptr), PJ_EINVAL);
    EXPECT_EQ(sice_instance_create(&x, nullptr, nullptr, &cb, 2, 0, nullptr, "", 0, 1, nullptr), PJ_EINVAL);
    sice_info_t info{};
    EXPECT_EQ(sice_instance_nego(nullptr, &info), -1);
    EXPECT_EQ(sice_instance_get_info(nullptr, &info), -1);
    short r, m;
    EXPECT_EQ(sice_get_internal_sockinfo(nullptr, 1, &r, &m), -1);
    EXPECT_EQ(sice_instance_is_complete(nullptr), 0);
    EXPECT_EQ(sice_instance_check_bwm_local_valid(nullptr), 1);
    sice_instance_destory(nullptr);
}

TEST_F(Instances, TwoInstancesNegotiateAndRelayRtpAndRtcpBetweenTheMediaEngines)
{
    ASSERT_EQ(create(&a, &ra, 2, SICE_ROLE_CONTROLLING), 0);
    ASSERT_EQ(create(&b, &rb, 2, SICE_ROLE_CONTROLLED), 0);
    ASSERT_TRUE(WAIT_UNTIL(ra.count(SICE_OP_GATHERED) == 1 && rb.count(SICE_OP_GATHERED) == 1));
    ASSERT_EQ(ra.status(SICE_OP_GATHERED), 0);
    ASSERT_EQ(rb.status(SICE_OP_GATHERED), 0);
    EXPECT_EQ(sice_instance_get_role(a), SICE_ROLE_CONTROLLING);
    EXPECT_EQ(sice_instance_get_userdata(a), &ra);

    short relayA[3], mediaA[3], relayB[3], mediaB[3];
    for (int leg = 1; leg <= 2; ++leg) {
        ASSERT_EQ(sice_get_internal_sockinfo(a, leg, &relayA[leg], &mediaA[leg]), 0);
        ASSERT_EQ(sice_get_internal_sockinfo(b, leg, &relayB[leg], &mediaB[leg]), 0);
        EXPECT_GE(relayA[leg], 11000);
        EXPECT_LE(relayA[leg], 16000);
        EXPECT_GE(mediaA[leg], 19000);
        EXPECT_LE(mediaA[leg], 24000);
    }
    EXPECT_EQ(sice_get_internal_sockinfo(a, 3, &relayA[0], &mediaA[0]), -1);

    sice_info_t ia, ib;
    ASSERT_EQ(sice_instance_get_info(a, &ia), 0);
    ASSERT_EQ(sice_instance_get_info(b, &ib), 0);
    EXPECT_EQ(ia.comp_cnt, 2);
    ASSERT_EQ(ia.cand_cnt, 2);
    // RTP and RTCP candidates interleave.
    EXPECT_EQ(ia.cand[0].comp_id, 1);
    EXPECT_EQ(ia.cand[1].comp_id, 2);
    EXPECT_GT(std::strlen(ia.ufrag), 0u);
    EXPECT_GT(std::strlen(ia.pwd), 0u);
    EXPECT_EQ(ia.valid_pair_cnt, 0);

    ASSERT_EQ(sice_instance_nego(a, &ib), 0);
    ASSERT_EQ(sice_instance_nego(b, &ia), 0);
    ASSERT_TRUE(WAIT_UNTIL(ra.count(SICE_OP_NEGOTIATED) == 1 && rb.count(SICE_OP_NEGOTIATED) == 1));
    EXPECT_EQ(ra.status(SICE_OP_NEGOTIATED), 0);
    EXPECT_EQ(rb.status(SICE_OP_NEGOTIATED), 0);
    EXPECT_EQ(sice_instance_is_complete(a), 1);
    ASSERT_EQ(sice_instance_get_info(a, &ia), 0);
    EXPECT_EQ(ia.valid_pair_cnt, 2);
    EXPECT_EQ(ia.valid_remote[0].comp_id, 1);
    EXPECT_EQ(std::memcmp(&ia.valid_remote[0].addr, &ib.cand[0].addr, sizeof(sockaddr_in)), 0);

    // The media engines: A's sends to its relay ports, B's listens on its media ports.
    MediaSock engineA(0), rtpB((unsigned short)mediaB[1]), rtcpB((unsigned short)mediaB[2]);
    ASSERT_TRUE(rtpB.bound && rtcpB.bound);
    const std::string rtp("\x80\x60rtp-payload", 13);
    const std::string rtcp("\x80\xc8rtcp-sr", 9);
    // Payload type 72 with the marker bit reads as an RTCP sender report.
    const std::string marked("\x80\xc8marked-rtp", 12);
    engineA.sendTo((unsigned short)relayA[1], rtp);
    EXPECT_EQ(rtpB.receive(), rtp);
    engineA.sendTo((unsigned short)relayA[2], rtcp);
    EXPECT_EQ(rtcpB.receive(), rtcp);
    engineA.sendTo((unsigned short)relayA[1], marked);
    EXPECT_EQ(rtcpB.receive(), marked);
}

TEST_F(Instances, LyncInstancesWithoutTcpCandidatesNegotiateOverUdpWithGeneratedCredentials)
{
    sice_cfg_t c = templateCfg();
    c.use_lync = 1;
    ASSERT_EQ(sice_load_cfg(&c), 0);
    icedemo().ice_cfg.stun.loop_addr = PJ_TRUE;
    EXPECT_EQ(sice_get_use_lync(), 1);
    // No TURN server: the TCP transport finds no candidate and TCP is disabled.
    ASSERT_EQ(create(&a, &ra, 2, SICE_ROLE_CONTROLLING), 0);
    ASSERT_EQ(create(&b, &rb, 2, SICE_ROLE_CONTROLLED), 0);
    ASSERT_TRUE(WAIT_UNTIL(ra.count(SICE_OP_GATHERED) == 1 && rb.count(SICE_OP_GATHERED) == 1));
    EXPECT_EQ(ra.status(SICE_OP_GATHERED), 0);
    sice_info_t ia, ib;
    ASSERT_EQ(sice_instance_get_info(a, &ia), 0);
    ASSERT_EQ(sice_instance_get_info(b, &ib), 0);
    // 3 random bytes and 18 random bytes, base64-encoded.
    EXPECT_EQ(std::strlen(ia.ufrag), 4u);
    EXPECT_EQ(std::strlen(ia.pwd), 24u);
    EXPECT_STRNE(ia.pwd, ib.pwd);
    ASSERT_EQ(sice_instance_nego(a, &ib), 0);
    ASSERT_EQ(sice_instance_nego(b, &ia), 0);
    ASSERT_TRUE(WAIT_UNTIL(ra.count(SICE_OP_NEGOTIATED) == 1 && rb.count(SICE_OP_NEGOTIATED) == 1));
    EXPECT_EQ(ra.status(SICE_OP_NEGOTIATED), 0);
    EXPECT_EQ(rb.status(SICE_OP_NEGOTIATED), 0);
}

TEST_F(Instances, CompletionIsReadFromAnotherThreadWhileTheWorkerCompletes)
{
    // The call layer asks for completion on its own thread while the service's worker runs the checks.
    ASSERT_EQ(create(&a, &ra, 2, SICE_ROLE_CONTROLLING), 0);
    ASSERT_EQ(create(&b, &rb, 2, SICE_ROLE_CONTROLLED), 0);
    ASSERT_TRUE(WAIT_UNTIL(ra.count(SICE_OP_GATHERED) == 1 && rb.count(SICE_OP_GATHERED) == 1));
    std::atomic<bool> stop{false};
    std::atomic<int> seenComplete{0};
    std::thread poller([&] {
        while (!stop.load()) {
            if (sice_instance_is_complete(a) == 1 && sice_instance_is_complete(b) == 1)
                seenComplete.store(1);
            std::this_thread::yield();
        }
    });
    sice_info_t ia, ib;
    ASSERT_EQ(sice_instance_get_info(a, &ia), 0);
    ASSERT_EQ(sice_instance_get_info(b, &ib), 0);
    EXPECT_EQ(sice_instance_nego(a, &ib), 0);
    EXPECT_EQ(sice_instance_nego(b, &ia), 0);
    bool negotiated = WAIT_UNTIL(ra.count(SICE_OP_NEGOTIATED) == 1 && rb.count(SICE_OP_NEGOTIATED) == 1);
    bool seen = WAIT_UNTIL(seenComplete.load() == 1);
    stop.store(true);
    poller.join();
    ASSERT_TRUE(negotiated);
    EXPECT_TRUE(seen);
    EXPECT_EQ(ra.status(SICE_OP_NEGOTIATED), 0);
}

TEST_F(Instances, WithoutFreeRelayPortsGatheringFails)
{
    // A relay without ports cannot carry media: the owner must hear a
    // failure, never a success with port 0.
    sipuaDouble().allPortsInUse = true;
    ASSERT_EQ(create(&a, &ra, 2, SICE_ROLE_CONTROLLING), 0);
    ASSERT_TRUE(WAIT_UNTIL(ra.count(SICE_OP_GATHERED) == 1));
    EXPECT_EQ(ra.status(SICE_OP_GATHERED), PJ_ETOOMANY);
    short relay = -1, media = -1;
    ASSERT_EQ(sice_get_internal_sockinfo(a, 1, &relay, &media), 0);
    EXPECT_EQ(relay, 0);
    EXPECT_EQ(media, 0);
}

TEST_F(Instances, RelayPortTakenBetweenCheckAndBindIsPassedOver)
{
    // Another program takes the first port found free before the relay binds
    // it: the relay goes on to the next free one and the gathering succeeds.
    sipuaDouble().takeAfterCheck = 1;
    ASSERT_EQ(create(&a, &ra, 2, SICE_ROLE_CONTROLLING), 0);
    ASSERT_TRUE(WAIT_UNTIL(ra.count(SICE_OP_GATHERED) == 1));
    EXPECT_EQ(ra.status(SICE_OP_GATHERED), PJ_SUCCESS);
    ASSERT_EQ(sipuaDouble().takenAfterCheck.size(), 1u);
    sockaddr_in taken{};
    socklen_t len = sizeof taken;
    getsockname(sipuaDouble().takenAfterCheck[0], (sockaddr*)&taken, &len);
    short relay = -1, media = -1;
    ASSERT_EQ(sice_get_internal_sockinfo(a, 1, &relay, &media), 0);
    EXPECT_NE(relay, 0);
    EXPECT_NE((unsigned short)relay, ntohs(taken.sin_port));
    for (int s : sipuaDouble().takenAfterCheck)
        close(s);
    sipuaDouble().takenAfterCheck.clear();
}

TEST_F(Instances, NegotiationBeforeTheSessionExistsIsRefused)
{
    // A server-reflexive candidate towards a STUN server that never answers keeps gathering open.
    int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, (sockaddr*)&s, sizeof s), 0);
    socklen_t l = sizeof s;
    getsockname(silent, (sockaddr*)&s, &l);
    sice_cfg_t c = templateCfg();
    c.stun_server = "127.0.0.1";
    c.stun_port = ntohs(s.sin_port);
    ASSERT_EQ(sice_load_cfg(&c), 0);
    sice_who_t who{&ra, 1, 1};
    sice_cb_t cb = callbacks();
    ASSERT_EQ(sice_instance_create(&a, &who, &ra, &cb, 1, SICE_ROLE_CONTROLLING, nullptr, "", 0,
                                   PJ_ICE_CAND_MODE_SRFLX, nullptr),
              0);
    sice_info_t remote{};
    EXPECT_EQ(sice_instance_nego(a, &remote), -1);
    EXPECT_EQ(ra.count(SICE_OP_GATHERED), 0);
    sice_instance_destory(a);
    a = nullptr;
    close(silent);
}
} // namespace
