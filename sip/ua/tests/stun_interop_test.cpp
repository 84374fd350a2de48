// Signalling STUN against a real coturn server on loopback: the agent learns
// the public address of its two SIP ports, and lines that use NAT handling
// wait for it and are then told to reload.
#include "agent_fixture.h"
#include "coturn.h"

namespace
{
class StunInterop : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_TRUE(stun.start()) << "turnserver did not start; log in " << stun.dir();
        phone_cfg* phone = sipua_get_phone_cfg();
        phone->enableSTUN = 1;
        snprintf(phone->stun_server, sizeof phone->stun_server, "127.0.0.1");
        phone->stun_port = int(stun.port());
    }
    int stunStatus()
    {
        sipua_lock(agent(), nullptr);
        const int s = agent()->stun_status;
        sipua_unlock(agent(), nullptr);
        return s;
    }
    CoturnServer stun;
};

TEST_F(StunInterop, BothPortsLearnTheirMappingAndNatLinesReload)
{
    // The server answers only once the lines are loaded: the query, which starts with the agent,
    // keeps asking until then, so it always ends after them.
    stun.stop();
    ASSERT_EQ(0, create(2));
    // A NAT line loaded while the query still runs, and a plain line.
    line_cfg nat = testLine("alice", {{"127.0.0.2", 5999}});
    nat.nat_type = 1;
    nat.enable_reg = 0;
    line_cfg plain = testLine("bob", {{"127.0.0.2", 5999}});
    plain.enable_reg = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &nat, 0));
    ASSERT_EQ(0, sipua_line_load(ua, 1, &plain, 0));
    EXPECT_NE(2, stunStatus()) << "the query ended before the server answered";
    ASSERT_TRUE(stun.restart()) << "turnserver did not start again; log in " << stun.dir();
    ASSERT_TRUE(WAIT_UNTIL(stunStatus() == 2));
    sipua_lock(agent(), nullptr);
    const sipua_stun_map_t sip = agent()->stun_map[0];
    const sipua_stun_map_t sips = agent()->stun_map[1];
    const int natType = agent()->sip_lines[0].nat_type;
    sipua_unlock(agent(), nullptr);
    EXPECT_EQ(1, natType);
    // coturn sees the agent's own loopback address and ports.
    EXPECT_EQ(2, sip.status);
    EXPECT_STREQ("127.0.0.3", sip.ip);
    EXPECT_EQ(cfg.sip_port, sip.orig_port);
    EXPECT_EQ(cfg.sip_port, sip.mapped_port);
    EXPECT_EQ(2, sips.status);
    EXPECT_EQ(cfg.sips_port, sips.orig_port);
    EXPECT_NE(0, sips.mapped_port);
    eventRecorder& rec = eventRecorder::instance();
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_CMD_RELOAD_ACCOUNT, 0) >= 0)) << rec.describe();
    for (const recorded_event_t& e : rec.events())
        if (e.message == SIP_CMD_RELOAD_ACCOUNT) {
            EXPECT_EQ(0, e.line);  // the plain line is left alone
        }
}

TEST_F(StunInterop, NoStunServerLeavesTheQueryRunningAndNatLinesWaiting)
{
    stun.stop();  // nothing answers: the NAT line must not register without its mapping
    ASSERT_EQ(0, create(1));
    ASSERT_TRUE(WAIT_UNTIL(stunStatus() == 1));
    line_cfg nat = testLine("alice", {{"127.0.0.2", 5999}});
    nat.nat_type = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &nat, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    eventRecorder& rec = eventRecorder::instance();
    // The request is handled (and dropped) on the agent thread: a later
    // request queued behind it shows it has run.
    ASSERT_EQ(0, sipua_register_close(ua, 0));
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 5) >= 0)) << rec.describe();
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 1));  // never started registering
}
} // namespace
