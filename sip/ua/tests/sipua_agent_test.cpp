// The user agent object: creation and its failures, the port pools, the
// option answers, the service callbacks, the request queue and its thread,
// and destruction while another thread still uses the agent.
#include "agent_fixture.h"
#include "eCore_reg.h"
#include "fake_dns_server.h"
#include "sipua_dns.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace
{
using Agent = agentTest;

TEST_F(Agent, CreationWithoutAnObjectIsAFailure)
{
    struct row_t
    {
        const char* what;
        int max_line;
        int addr_mode;
        int expected;
    };
    const row_t rows[] = {
        {"no lines", 0, 0, -2},
        {"address mode 3", 2, 3, -1},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        resetPhoneForTest();
        sipua_get_phone_cfg()->local_addr_mode = r.addr_mode;
        const int failedBefore = sip_phone_st_info_get()->sipua_create.fail;
        EXPECT_EQ(r.expected, create(r.max_line));
        EXPECT_EQ(nullptr, ua);
        EXPECT_EQ(failedBefore + 1, sip_phone_st_info_get()->sipua_create.fail);
    }
    EXPECT_EQ(-2, sipua_create(nullptr, nullptr, &cfg, 0));
}

TEST_F(Agent, CreatesListensAndTearsDownInOrder)
{
    ASSERT_EQ(0, create());
    ASSERT_NE(nullptr, ua);
    EXPECT_EQ(1, agent()->eCore_active_cnt);
    EXPECT_NE(nullptr, agent()->s_eCores[SIPUA_ECORE_IPV4]);
    EXPECT_EQ(nullptr, agent()->s_eCores[SIPUA_ECORE_IPV6]);
    EXPECT_EQ(1, sip_phone_ctx_get()->eCore_active[0]);
    EXPECT_EQ(-1, agent()->default_registered_lid);
    EXPECT_NE(nullptr, agent()->calls) << "the call layer gave the agent its call table";
    EXPECT_EQ(1, neighbours().bfcp_inits.load());
    sice_cfg_t probe{};
    probe.max_host_cands = -1;
    EXPECT_EQ(0, sice_load_cfg(&probe)) << "the ICE service runs while the agent lives";
    // The instance really listens on the SIP port.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(cfg.sip_port);
    inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
    EXPECT_NE(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    close(s);

    // A call-info record in use is released with its instance.
    {
        std::lock_guard<std::mutex> guard(neighbours().lock);
        neighbours().live_calls.insert(40007);
    }
    EXPECT_EQ(0, sipua_destroy(ua));
    ua = nullptr;
    EXPECT_EQ(1, neighbours().freed_calls.load());
    EXPECT_EQ(1, neighbours().bfcp_exits.load());
    EXPECT_EQ(1, neighbours().fecc_exits.load());
    // The ICE service is stopped with the agent: it takes no configuration.
    EXPECT_EQ(-1, sice_load_cfg(&probe));
    EXPECT_EQ(0, sip_phone_ctx_get()->eCore_active[0]);
}

TEST_F(Agent, TheHeaderLimitSettingReachesTheInstance)
{
    const struct
    {
        int setting, limit;
    } rows[] = {{0, 256}, {64, 64}, {5, 32}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        sipua_get_phone_cfg()->max_header_fields = r.setting;
        ASSERT_EQ(0, create());
        EXPECT_EQ(r.limit, agent()->s_eCores[SIPUA_ECORE_IPV4]->max_headers.load());
        EXPECT_EQ(0, sipua_destroy(ua));
        ua = nullptr;
    }
}

TEST_F(Agent, PortRangesTooNarrowAreRepairedAndTheFirstMediaPortIsEven)
{
    struct row_t
    {
        int min_port, max_port, want_min, want_max;
    };
    const row_t rows[] = {
        {11780, 11785, 11780, 11880},  // width 5
        {20000, 20010, 20000, 20010},  // width 10 stays
        {30000, 29000, 11780, 11880},  // reversed
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.min_port);
        resetPhoneForTest();
        phone_cfg* phone = sipua_get_phone_cfg();
        phone->min_udp_port = phone->min_tcp_port = r.min_port;
        phone->max_udp_port = phone->max_tcp_port = r.max_port;
        ASSERT_EQ(0, create());
        EXPECT_EQ(r.want_min, phone->min_udp_port);
        EXPECT_EQ(r.want_max, phone->max_udp_port);
        EXPECT_EQ(r.want_min, phone->min_tcp_port);
        const sipua_port_pool_t& rtp = agent()->rtp_cfg;
        EXPECT_EQ(0, (rtp.next_port - rtp.min_port) % 2);
        EXPECT_GE(rtp.next_port, rtp.min_port);
        EXPECT_LT(rtp.next_port, rtp.max_port);
        EXPECT_EQ(((r.want_max - r.want_min) / 2 + 7) / 8, rtp.tab_size);
        EXPECT_EQ(size_t(rtp.tab_size), rtp.bit_mask_tab.size());
        EXPECT_EQ(0, sipua_destroy(ua));
        ua = nullptr;
    }
}

TEST_F(Agent, HandlesThatAreNotLiveAgentsAreRefused)
{
    int notAnAgent[64] = {};
    EXPECT_EQ(-2, sipua_destroy(nullptr));
    EXPECT_EQ(-2, sipua_destroy(notAnAgent));
    EXPECT_EQ(-2, sipua_set_callbacks(notAnAgent, eventRecorder::callback));
    EXPECT_EQ(-2, sipua_register_open(notAnAgent, 0));
    ASSERT_EQ(0, create());
    sipua_handle gone = ua;
    EXPECT_EQ(0, sipua_destroy(ua));
    ua = nullptr;
    // A second destroy, or a request after destruction, finds no agent.
    EXPECT_EQ(-2, sipua_destroy(gone));
    EXPECT_EQ(-2, sipua_register_open(gone, 0));
}

TEST_F(Agent, DestroyWaitsForACommandStillRunningOnAnotherThread)
{
    ASSERT_EQ(0, create());
    std::atomic<bool> destroyed{false};
    std::thread destroyer;
    {
        sipua_ref inflight(ua);
        ASSERT_TRUE(inflight);
        destroyer = std::thread([&] {
            EXPECT_EQ(0, sipua_destroy(ua));
            destroyed = true;
        });
        // New commands are refused once destruction started...
        ASSERT_TRUE(WAIT_UNTIL(!sipua_ref(ua)));
        // ...while the running one still has its agent.
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(SIPUA_MAGIC, inflight->magic_num);
    }
    destroyer.join();
    EXPECT_TRUE(destroyed);
    ua = nullptr;
}

// The voluntary context switches of one of this process's threads.
long switchesOf(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

struct timerProbe
{
    std::atomic<pid_t> tid{0};
    std::atomic<int> fired{0};
};

int probeTimer(void*, void*, int, int reason, int, int, int, void* arg)
{
    auto* probe = static_cast<timerProbe*>(arg);
    if (reason == SIPUA_TIMER_REASON_FIRED)
    {
        probe->tid = pid_t(syscall(SYS_gettid));
        ++probe->fired;
    }
    return 0;
}

// With nothing timed the agent's thread sleeps until woken (it does not look
// every few milliseconds); a timer armed on another thread wakes it, and the
// timer fires.
TEST_F(Agent, ThreadSleepsUntilATimerArmedElsewhereFalls)
{
    ASSERT_EQ(0, create());
    line_cfg line = testLine("alice", {{"127.0.0.1", 9}});
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    timerProbe probe;
    auto arm = [&](int ms) {
        sipua_lock(agent(), nullptr);
        sipua_line_t& l = agent()->sip_lines[0];
        const int id = sipua_timer_create(&l.timers[0], agent(), l.eXctx, SIPUA_TIMER_ONESHOT, ms, 0, 0,
                                          &probe, probeTimer);
        sipua_unlock(agent(), nullptr);
        return id;
    };
    ASSERT_GT(arm(0), 0);
    ASSERT_TRUE(WAIT_UNTIL(probe.fired == 1));
    const pid_t tid = probe.tid;
    const long before = switchesOf(tid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Polling every 30 ms would have woken it some twenty times.
    EXPECT_LE(switchesOf(tid) - before, 3);

    ASSERT_GT(arm(100), 0);
    EXPECT_TRUE(WAIT_UNTIL(probe.fired == 2)) << "the sleeping thread learnt of the new timer";
    EXPECT_EQ(tid, probe.tid.load());
    ASSERT_EQ(0, sipua_line_unload(ua, 0));
}

TEST_F(Agent, LocalAddressAnswerLeavesOutWildcardAndLoopback)
{
    struct row_t
    {
        const char* ip;
        int vpn;
        const char* want;
    };
    const row_t rows[] = {
        {"127.0.0.3", 0, "127.0.0.3"},
        {"127.0.0.1", 0, ""},
        {"0.0.0.0", 0, ""},
        {"255.255.255.255", 0, ""},
        {"192.0.2.7", 1, "198.51.100.9"},  // the VPN address wins
    };
    ASSERT_EQ(0, create());
    eCore_t* core = agent()->s_eCores[0];
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.ip);
        sip_network_t* net = sip_network_get();
        inet_pton(AF_INET, r.ip, net->ip4);
        net->has_vpn = r.vpn;
        inet_pton(AF_INET, "198.51.100.9", net->vpn);
        char out[48] = "junk";
        size_t size = sizeof out;
        int family = AF_INET;
        sipua_get_option(core, ECORE_OPT_LOCAL_ADDRESS, &family, out, &size);
        EXPECT_STREQ(r.want, out);
    }
}

// The Contact of a REGISTER carries the configured extension parameters as
// text, and nothing else when none are configured.
TEST_F(Agent, RegisterContactCarriesOnlyTheConfiguredExtensions)
{
    struct row_t
    {
        const char* contactExt;
        const char* regContactExt;
        const char* wantTail;
    };
    const row_t rows[] = {
        {"", "", ">"},
        {"", ";reg-id=1", ">;reg-id=1"},
        {";video", "expires=60", ">;video;expires=60"},
    };
    ASSERT_EQ(0, create());
    line_cfg line = testLine("alice", {{"127.0.0.2", 5999}});
    line.enable_reg = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    eCore_t* core = agent()->s_eCores[0];
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.wantTail);
        phone_cfg* phone = sipua_get_phone_cfg();
        snprintf(phone->contact_ext_param, sizeof phone->contact_ext_param, "%s", r.contactExt);
        snprintf(phone->reg_contact_ext_param, sizeof phone->reg_contact_ext_param, "%s", r.regContactExt);
        linedata_t ld{};
        ld.lid = 0;
        core_message_t* msg = nullptr;
        sipua_lock(agent(), nullptr);
        const int rid = eCore_register_build_initial_register(core, "<sip:alice@127.0.0.2:5999>",
                                                              "sip:127.0.0.2:5999", nullptr, 300, &msg, &ld, 0);
        std::string contact;
        osip_contact_t* c = nullptr;
        char* text = nullptr;
        if (msg && osip_message_get_contact(msg->sip, 0, &c) >= 0 && c && osip_contact_to_str(c, &text) == 0) {
            contact = text;
            osip_free(text);
        }
        if (eCore_reg_t* reg = rid > 0 ? eCore_reg_find(core, rid) : nullptr)
            reg->r_id = 0;  // never sent: released with the other ended registrations
        core_message_free(msg);
        sipua_unlock(agent(), nullptr);
        ASSERT_GT(rid, 0);
        const std::string head = "<sip:alice@127.0.0.3:" + std::to_string(cfg.sip_port);
        EXPECT_EQ(0u, contact.rfind(head, 0)) << contact;
        EXPECT_EQ(head.size() + strlen(r.wantTail), contact.size()) << contact;
        EXPECT_EQ(std::string(r.wantTail), contact.substr(contact.find('>'))) << contact;
    }
}

TEST_F(Agent, FloorAndCameraEventsReachTheServiceForKnownCalls)
{
    ASSERT_EQ(0, create());
    {
        std::lock_guard<std::mutex> guard(neighbours().lock);
        neighbours().live_calls.insert(40001);
    }
    const std::pair<int, int> floors[] = {{0, 1}, {1, 0}, {2, 2}, {3, 0}, {5, -1}};
    for (const auto& [floor, state] : floors) {
        SCOPED_TRACE(floor);
        eventRecorder::instance().clear();
        neighbours().bfcp_callback(40001, floor, neighbours().bfcp_user);
        const auto events = eventRecorder::instance().events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(0x40340u, events[0].message);
        EXPECT_EQ(40001, events[0].lparam);
        ASSERT_EQ(sizeof(int), events[0].data.size());
        int got = 0;
        memcpy(&got, events[0].data.data(), sizeof got);
        EXPECT_EQ(state, got);
    }
    eventRecorder::instance().clear();
    neighbours().bfcp_callback(40999, 0, neighbours().bfcp_user);  // no such call
    int action = 3;
    neighbours().fecc_callback(2, 40999, neighbours().fecc_user, &action);  // no such call
    neighbours().fecc_callback(2, 40001, neighbours().fecc_user, &action);
    const auto events = eventRecorder::instance().events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(0x40343u, events[0].message);
}

TEST_F(Agent, RequestsReachTheirHandlerOnTheAgentThread)
{
    ASSERT_EQ(0, create(2));
    line_cfg line = testLine("alice", {{"127.0.0.2", 5999}});
    line.enable_reg = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 1, &line, 0));
    // Line 0 is not loaded: refused on the caller's thread.
    EXPECT_EQ(-2, sipua_register_open(ua, 0));
    EXPECT_EQ(-2, sipua_register_open(ua, 2));
    ASSERT_EQ(0, sipua_register_open(ua, 1));
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 7) >= 0));
    const auto events = eventRecorder::instance().events();
    ASSERT_EQ(sizeof(sip_reason_info), events[0].data.size());
    sip_reason_info reason;
    memcpy(&reason, events[0].data.data(), sizeof reason);
    EXPECT_STREQ("Line disable register!", reason.text);
    EXPECT_EQ(1, events[0].line);
    // A second request finds the line already off: nothing more is reported.
    ASSERT_EQ(0, sipua_register_open(ua, 1));
    ASSERT_EQ(0, sipua_line_unload(ua, 1));
    EXPECT_EQ(-3, sipua_line_unload(ua, 1));
    EXPECT_EQ(1u, eventRecorder::instance().events().size());
}

TEST_F(Agent, QueuedEventsForBadLinesOrTypesAreFreedWithoutAHandler)
{
    ASSERT_EQ(0, create(1));
    const std::pair<int, int> bad[] = {{-1, 9}, {1, 9}, {0, 52}, {0, 0x10000}, {0, 0x10000005}};
    for (const auto& [lid, type] : bad) {
        sipua_api_event_t* e = sipua_api_event_init(lid, 0, type);
        e->data = malloc(16);  // freed with the event (the leak checker watches)
        sipua_process_api_event(agent(), e);
    }
    EXPECT_TRUE(eventRecorder::instance().events().empty());
}

// A REGISTER to a name waits for a DNS server that never answers; the agent
// is destroyed meanwhile. Its lookup record must go with it (the leak checker
// watches at exit).
TEST_F(Agent, DestroyDuringAPendingLookupFreesTheLookup)
{
    dnstest::FakeDnsServer silent;  // reads nothing, answers nothing
    const std::string server = silent.address();
    const char* servers[] = {server.c_str()};
    // The test holds the DNS service first, so the agent joins it with the
    // silent server, and the service outlives the agent with the lookup still
    // out: the agent must take it back when it goes.
    ASSERT_EQ(0, sipua_dns_init(30, 1, 0, servers, 1));
    struct Release
    {
        ~Release() { sipua_dns_destroy(); }
    } release;
    ASSERT_EQ(0, create(1));
    line_cfg line = testLine("alice", {{"registrar.test", 5060}});
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    pollfd p{silent.fd(), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 10000)) << "the agent asked nothing of the DNS server";
    EXPECT_EQ(0, sipua_destroy(ua));
    ua = nullptr;
}
} // namespace

namespace
{
// The floor, camera-control and STUN services call back on their own threads,
// possibly while the agent thread holds the instance locks and is calling into
// them. Their callbacks must finish without those locks, or the two threads
// would wait on each other.
TEST_F(Agent, ForeignThreadCallbacksFinishWhileTheInstanceLocksAreHeld)
{
    ASSERT_EQ(0, create());
    {
        std::lock_guard<std::mutex> guard(neighbours().lock);
        neighbours().live_calls.insert(40001);
    }
    sip_stun_result_entry result{};
    result.local_port = agent()->cfg.sip_port;
    result.mapped_port = 40000;
    snprintf(result.mapped_addr, sizeof result.mapped_addr, "192.0.2.9");
    const std::pair<const char*, std::function<void()>> callbacks[] = {
        {"floor", [] { neighbours().bfcp_callback(40001, 0, neighbours().bfcp_user); }},
        {"camera", [] {
             int action = 1;
             neighbours().fecc_callback(2, 40001, neighbours().fecc_user, &action);
         }},
        {"stun", [&] { sipua_stun_callback(agent(), 1, &result, 0, 2); }},
    };
    for (const auto& entry : callbacks)
    {
        const auto& callback = entry.second;
        SCOPED_TRACE(entry.first);
        ASSERT_EQ(0, sipua_lock(agent(), nullptr));  // as the agent thread running a handler
        std::atomic<bool> done{false};
        std::thread service([&] {
            callback();
            done = true;
        });
        const bool finished = testSupport::waitUntil("callback finished", [&] { return done.load(); },
                                                     testSupport::yieldStep, std::chrono::seconds(5));
        sipua_unlock(agent(), nullptr);
        service.join();
        EXPECT_TRUE(finished);
    }
    // What the callbacks handed over still arrives, once the locks are free.
    EXPECT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_MSG_EXT_VIDEO_STATE, 40001) >= 0));
}
} // namespace
