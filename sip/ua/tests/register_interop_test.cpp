// Lines register through the whole agent (request queue, thread, destination
// lookup, the core's registrations and digest) at real kamailio registrars on
// loopback, fail over to the second registrar when the first does not
// answer (before or after registering), and unregister.
#include "agent_fixture.h"
#include "kamailio_peer.h"
#include "sipua_dns.h"

namespace
{
class RegisterInterop : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        std::string why;
        ASSERT_TRUE(first.start(why)) << why;
        ASSERT_TRUE(second.start(why)) << why;
        ASSERT_EQ(0, create(2));
    }
    void TearDown() override
    {
        agentTest::TearDown();
        first.stop();
        second.stop();
    }
    static sip_reason_info reasonOf(const recorded_event_t& e)
    {
        sip_reason_info r{};
        if (e.data.size() == sizeof r)
            memcpy(&r, e.data.data(), sizeof r);
        return r;
    }
    kamailioPeer first;
    kamailioPeer second;
};

TEST_F(RegisterInterop, RegistersWithDigestAndUnregisters)
{
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, first.port()}});
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0));
    EXPECT_EQ(0, rec.find(SIP_REG_UPDATE_REGISTER, 1));  // registering came first
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3));
    {
        sipua_lock(agent(), nullptr);
        EXPECT_EQ(2, agent()->sip_lines[0].server_info[0].status);
        sipua_unlock(agent(), nullptr);
    }

    ASSERT_EQ(0, sipua_register_close(ua, 0));
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 5) >= 0));
    EXPECT_GE(rec.find(SIP_REG_UPDATE_REGISTER, 4), 0);
    EXPECT_EQ(0, agent()->sip_lines[0].server_info[0].rid);
}

TEST_F(RegisterInterop, WrongPasswordFailsWithTheRegistrarsReason)
{
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, first.port()}}, "wrong");
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 3) >= 0));
    const int retry = rec.find(SIP_REG_UPDATE_RETRY_TIME, 30);
    EXPECT_GE(retry, 0);  // the line's retry time is reported before the failure
    const auto events = rec.events();
    const sip_reason_info reason = reasonOf(events[size_t(rec.find(SIP_REG_UPDATE_REGISTER, 3))]);
    EXPECT_EQ(401, reason.code);
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 2));
}

TEST_F(RegisterInterop, FailsOverToTheSecondRegistrarWhenTheFirstIsGone)
{
    const int deadPort = first.port();
    first.stop();
    // Two registrars need two names: the second one is found in the static DNS cache.
    sipua_dns_config_a("reg2.test", kamailioPeer::kHost, 3600);
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, deadPort}, {"reg2.test", second.port()}});
    line.prefer_local = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_SIP_SERVER, 1) >= 0));
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0));
    sipua_lock(agent(), nullptr);
    const sipua_line_t& l = agent()->sip_lines[0];
    EXPECT_EQ(1, l.server_idx);
    EXPECT_EQ(2, l.server_info[1].status);
    EXPECT_EQ(0, l.server_info[0].active);
    EXPECT_EQ(1, l.server_info[1].active);
    EXPECT_EQ(1, l.cfg->server[0].consecutive_failures_times);
    sipua_unlock(agent(), nullptr);
    // The line never reported itself failed: the second registrar took over.
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3));
}

// The core's clock, moved by the test: refreshes and time-outs come when the
// test says so, not after minutes.
std::atomic<int64_t> g_fake_ms{1000000};
int64_t fakeClock(void*) { return g_fake_ms.load(); }

TEST_F(RegisterInterop, FailsOverWhenTheRegistrarDiesAfterRegistering)
{
    eCore_set_clock(agent()->s_eCores[0], fakeClock, nullptr);
    sipua_dns_config_a("reg2.test", kamailioPeer::kHost, 3600);
    line_cfg line = testLine("alice", {{kamailioPeer::kHost, first.port()}, {"reg2.test", second.port()}});
    line.prefer_local = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 2) >= 0));
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_SIP_SERVER, 1));

    first.stop();
    // The refresh falls due one second before the 300 s expiry; the REGISTER
    // to the dead registrar then runs out of time (64 x T1).
    g_fake_ms += 299 * 1000;
    ASSERT_TRUE(WAIT_UNTIL((g_fake_ms += 50, rec.find(SIP_REG_UPDATE_SIP_SERVER, 1) >= 0)));
    const int switched = rec.find(SIP_REG_UPDATE_SIP_SERVER, 1);
    ASSERT_TRUE(WAIT_UNTIL(([&] {
        sipua_lock(agent(), nullptr);
        const bool ok = agent()->sip_lines[0].server_info[1].status == 2;
        sipua_unlock(agent(), nullptr);
        return ok;
    }())));
    // The line stayed registered throughout: no failure report after the switch.
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3, size_t(switched)));
}
} // namespace
