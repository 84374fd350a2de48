#pragma once
// Two of our user agents in one process, signalling to each other on
// loopback: their events told apart by agent, their cores on a clock the
// test may move, and the locks under which a call record is read.
#include <atomic>
#include <chrono>
#include <ifaddrs.h>
#include <unistd.h>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent_fixture.h"
#include "cu_call_ctl.h"
#include "cu_ice.h"
#include "cu_sdp.h"
#include "sipp_peer.h"

inline namespace twoAgentsFixture
{
// The cores' clock runs with real time plus what the test adds, so that the
// core's waits before releasing a finished call pass at once.
inline std::atomic<int64_t> g_clock_skip{0};
inline int64_t skippingClock(void*)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + g_clock_skip.load();
}

struct seen_t
{
    sipua_handle ua;
    int lparam;
    unsigned message;
    std::vector<char> data;
};

// The events of both agents, told apart by the agent.
struct recorder_t
{
    std::mutex lock;
    std::vector<seen_t> events;
    static recorder_t& instance()
    {
        static recorder_t r;
        return r;
    }
    static int callback(void*, sipua_handle ua, int, int lparam, unsigned message, const void* data, int size)
    {
        std::lock_guard<std::mutex> g(instance().lock);
        seen_t e{ua, lparam, message, {}};
        if (data && size > 0)
            e.data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
        instance().events.push_back(std::move(e));
        return 0;
    }
    int count(sipua_handle ua, unsigned message, int cid = -1)
    {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (const seen_t& e : events)
            n += e.ua == ua && e.message == message && (cid < 0 || e.lparam == cid) ? 1 : 0;
        return n;
    }
    // The last event of this kind, or an empty one.
    seen_t last(sipua_handle ua, unsigned message)
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->ua == ua && it->message == message)
                return *it;
        return {};
    }
};

inline void setCodec(line_codec& c, const char* name, int payload)
{
    snprintf(c.payload_type, sizeof c.payload_type, "%s", name);
    c.rtpmap = payload;
    c.samplerate = 8000;
    c.channel = 1;
}

struct agent_t
{
    ua_cfg cfg{};
    sipua_handle ua = nullptr;
    line_cfg line{};
    sipua_t* get() const { return static_cast<sipua_t*>(ua); }
};

class twoAgents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* level = getenv("SIPUA_TEST_LOG")) {
            sip_log_init("test", SIP_LOG_METHOD_STDOUT, 0, nullptr);
            sip_log_set(0, atoi(level));
        }
        neighbours_reset();
        resetPhoneForTest();
        {
            std::lock_guard<std::mutex> g(recorder_t::instance().lock);
            recorder_t::instance().events.clear();
        }
        cu_install_call_layer();
        sipua_get_phone_cfg()->default_T4 = 1000;
    }
    void TearDown() override
    {
        // Calls still held end with their agent; the agents share the ICE
        // service and STUN client, which stop with the last of them.
        g_clock_skip += 11000;
        for (agent_t* a : {&alice, &bob}) {
            if (a->ua) {
                EXPECT_EQ(0, sipua_destroy(a->ua));
            }
        }
    }
    void start(agent_t& a, const char* user, int lines = 1)
    {
        a.cfg.sip_port = freeAgentPort(addr.c_str());
        a.cfg.sips_port = uint16_t(a.cfg.sip_port + 1);
        a.cfg.max_line = uint16_t(lines);
        // Media ports of this test process only: tests running side by side
        // must not take each other's ports between the check and the bind.
        const int base = 12000 + int(getpid() % 300) * 64;
        sipua_get_phone_cfg()->min_udp_port = base;
        sipua_get_phone_cfg()->max_udp_port = base + 63;
        ASSERT_EQ(0, sipua_create(nullptr, &a.ua, &a.cfg, 0));
        sipua_set_callbacks(a.ua, recorder_t::callback);
        eCore_set_clock(a.get()->s_eCores[0], skippingClock, nullptr);
        a.line = testLine(user, {{addr, 5060}});
        a.line.enable_reg = 0;
        setCodec(a.line.audio_codecs[0], "PCMU", 0);
        setCodec(a.line.audio_codecs[1], "PCMA", 8);
    }
    // Points the agent's line at the other agent and loads it.
    void load(agent_t& a, const agent_t& peer)
    {
        a.line.server[0].port = peer.cfg.sip_port;
        ASSERT_EQ(0, sipua_line_load(a.ua, 0, &a.line, 0));
    }
    // The host's first IPv4 address that is not a loopback one: host
    // candidates are gathered on the address the agent signals from, and
    // the core does not signal on 127.0.0.1. Empty when there is none.
    static std::string hostAddress()
    {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return {};
        std::string out;
        for (ifaddrs* i = list; i && out.empty(); i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
            if (strncmp(text, "127.", 4) != 0)
                out = text;
        }
        freeifaddrs(list);
        return out;
    }
    int place(agent_t& a, int cid, const char* callee)
    {
        c2s_make_call_info request;
        sipua_init_c2s_make_call_info(&request);
        snprintf(request.callee, sizeof request.callee, "%s", callee);
        return sipua_call_invite(a.ua, 0, cid, &request);
    }
    int incoming(agent_t& a)
    {
        int cid = -1;
        EXPECT_TRUE(WAIT_UNTIL((cid = recorder_t::instance().last(a.ua, SIP_CALL_INCOMING).lparam) > 0));
        return cid;
    }
    static int calls(agent_t& a)
    {
        CheckedLock g(a.get()->calls_lock);
        int n = 0;
        for (const call_info_t& c : cu_ua_of(a.get())->call_info_array)
            n += c.cid != 0 ? 1 : 0;
        return n;
    }
    // Runs `f` on the agent's call record under the locks its thread
    // changes records under (the instance's, then the table's).
    template <typename F>
    static auto withCall(agent_t& a, int cid, F f)
    {
        eCore_t* core = a.get()->s_eCores[0];
        eCore_lock(core);
        struct unlock_t
        {
            eCore_t* core;
            ~unlock_t() { eCore_unlock(core); }
        } unlock{core};
        CheckedLock g(a.get()->calls_lock);
        return f(cu_find_call_info(cu_ua_of(a.get()), cid));
    }
    static int holdState(agent_t& a)
    {
        const seen_t e = recorder_t::instance().last(a.ua, SIP_CALL_ESTABLISH);
        sip_channels_t ch{};
        if (e.data.size() == sizeof ch)
            memcpy(&ch, e.data.data(), sizeof ch);
        return ch.hold_state;
    }
    static int count(agent_t& a, unsigned message, int cid = -1)
    {
        return recorder_t::instance().count(a.ua, message, cid);
    }

    // Both agents on `host` with ICE; Alice's line uses it.
    void startIceAgents(const std::string& host)
    {
        useAddress(host);
        sipua_get_phone_cfg()->ice_enable = 1;
        start(alice, "alice");
        start(bob, "bob");
        alice.line.nat_type = 2;
    }
    // Both agents signal on this address.
    void useAddress(const std::string& a)
    {
        addr = a;
        resetPhoneForTest(a.c_str());
        sipua_get_phone_cfg()->default_T4 = 1000;
    }

    agent_t alice, bob;
    std::string addr = "127.0.0.3";
};

// Text of an attribute of a media line of an SDP, or empty.
inline std::string attrOf(const cu_sdp_t* sdp, int media, const char* name)
{
    if (!sdp || media >= sdp->media_count())
        return {};
    const sdp_attribute_t* a = cu_media_attr(sdp->media(media), name);
    return a && a->a_att_value ? a->a_att_value : (a ? "(present)" : "");
}

inline bool hasDirection(const cu_sdp_t* sdp, const char* direction)
{
    return sdp && sdp->media_count() > 0 && cu_media_attr(sdp->media(0), direction) != nullptr;
}
} // namespace twoAgentsFixture
