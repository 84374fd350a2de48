#pragma once
// An agent with line 0 loaded as registered at a scripted notifier on
// loopback (no REGISTER is sent), for the line features' tests. A test
// class changes the line's settings in configure() before it loads.
#include "agent_fixture.h"
#include "notifier_peer.h"
#include "sipua_sub.h"

// The 4-byte number a report carries, -1 when it carries something else.
inline int32_t reportedInt(const recorded_event_t& e)
{
    int32_t v = -1;
    if (e.data.size() == sizeof v)
        memcpy(&v, e.data.data(), sizeof v);
    return v;
}

class featureLineTest : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_TRUE(peer.start());
        ASSERT_EQ(0, create(2));
        line = testLine("alice", {{notifierPeer::kHost, peer.port()}});
        line.enable_reg = 0;
        configure(line);
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        locked([&] {
            theLine()->status = SIPUA_LINE_STATUS_REGISTERED;
            theLine()->server_info[0].status = SIPUA_LINE_STATUS_REGISTERED;
        });
    }
    void TearDown() override
    {
        agentTest::TearDown();
        sipua_timer_set_clock(nullptr);
    }
    virtual void configure(line_cfg&) {}

    template <class F>
    void locked(F f)
    {
        sipua_lock(agent(), nullptr);
        f();
        sipua_unlock(agent(), nullptr);
    }
    eCore_t* core() const { return agent()->s_eCores[0]; }
    sipua_line_t* theLine() const { return &agent()->sip_lines[0]; }
    // Starts the line's subscriptions as its registration would.
    void startLine()
    {
        locked([&] { sipua_do_line_subscribe(agent(), core(), 0); });
    }
    // Live subscriptions of a kind.
    int subscriptions(int kind)
    {
        int n = 0;
        locked([&] {
            for (eCore_subscribe_t* s = eCore_subscribes(core()); s; s = s->next)
                n += s->msgtype == kind && s->s_ss_status != 3;
        });
        return n;
    }
    // The first report of `message` with `lparam`, as it was recorded.
    static recorded_event_t reported(unsigned message, int lparam)
    {
        eventRecorder& r = eventRecorder::instance();
        const int at = r.find(message, lparam);
        return at < 0 ? recorded_event_t{-1, 0, 0, {}} : r.events()[size_t(at)];
    }

    notifierPeer peer;
    line_cfg line{};
};
