// One server name with two SRV targets, both scripted peers on loopback: when
// the first target stops answering, the registration moves to the second and
// the line's subscriptions follow it there.
#include "agent_fixture.h"
#include "eCore.h"
#include "sipua_dns.h"
#include "udp_peer.h"

#include <atomic>
#include <chrono>

namespace
{
std::atomic<int64_t> g_now_ms{5000000};
int64_t fakeClock(void*) { return g_now_ms.load(); }

class RegisterMove : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_EQ(0, create(1));
        eCore_set_clock(agent()->s_eCores[0], fakeClock, nullptr);
        sipua_dns_config_srv("_sip._udp.mv.test", "a.mv.test", first.port(), 10, 10, 3600);
        sipua_dns_config_srv("_sip._udp.mv.test", "b.mv.test", second.port(), 20, 10, 3600);
        sipua_dns_config_a("a.mv.test", "127.0.0.2", 3600);
        sipua_dns_config_a("b.mv.test", "127.0.0.2", 3600);
        sipua_dns_config_sort_cache();
        line = testLine("alice", {{"mv.test", 0}});
        line.prefer_local = 1;
        line.subscribe_MWI = 1;
        line.subscribe_MWI_expire = 3600;
        line.server[0].failback_mode = 3;  // pin the address that answered, no fail-back timer
        line.server[0].failback_subscribe = 1;
    }
    void TearDown() override
    {
        agentTest::TearDown();
        sipua_dns_config_empty_cache();
    }
    // Registers at the first target and lets it take the MWI subscription;
    // gives that SUBSCRIBE.
    std::string registerAtFirst()
    {
        EXPECT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        EXPECT_EQ(0, sipua_register_open(ua, 0));
        const std::string reg = first.receiveRequest("REGISTER");
        EXPECT_FALSE(reg.empty());
        first.reply(udpPeer::answerTo(reg, "200 OK", "Expires: 300\r\n"));
        EXPECT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 2) >= 0))
            << eventRecorder::instance().describe();
        return first.receiveRequest("SUBSCRIBE");
    }
    // Moves the core's clock half a second at a time, each step given a moment
    // of real time, until `peer` receives a `method` request; gives it.
    std::string stepUntil(udpPeer& peer, const std::string& method)
    {
        for (int step = 0; step < 200; ++step) {
            g_now_ms += 500;
            std::string m = peer.receive(std::chrono::milliseconds(50));
            if (m.compare(0, method.size() + 1, method + " ") == 0)
                return m;
        }
        return {};
    }
    static int serverStatus(sipua_t* agent)
    {
        sipua_lock(agent, nullptr);
        const int status = agent->sip_lines[0].server_info[0].status;
        sipua_unlock(agent, nullptr);
        return status;
    }

    udpPeer first;
    udpPeer second;
    line_cfg line{};
};

TEST_F(RegisterMove, RefreshThatMovesToTheSecondTargetTakesTheSubscriptionsAlong)
{
    const std::string sub = registerAtFirst();
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("message-summary", udpPeer::header(sub, "Event"));
    first.reply(udpPeer::answerTo(sub, "200 OK", "Expires: 3600\r\n"));

    // The refresh falls due; the first target stays silent, so after its one
    // send the REGISTER moves to the second target.
    g_now_ms += 290 * 1000;
    const std::string refresh = stepUntil(second, "REGISTER");
    ASSERT_FALSE(refresh.empty()) << "the refresh never reached the second target";
    EXPECT_EQ(udpPeer::header(sub, "From").substr(0, 10), udpPeer::header(refresh, "From").substr(0, 10));
    second.reply(udpPeer::answerTo(refresh, "200 OK", "Expires: 300\r\n"));

    // The line's subscription starts over at the new registrar: a new dialog.
    const std::string again = second.receiveRequest("SUBSCRIBE");
    ASSERT_FALSE(again.empty()) << "the subscription did not follow the registration";
    EXPECT_EQ("message-summary", udpPeer::header(again, "Event"));
    EXPECT_NE(udpPeer::header(sub, "Call-ID"), udpPeer::header(again, "Call-ID"));
    EXPECT_EQ(2, serverStatus(agent()));
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 3));
}

TEST_F(RegisterMove, SubscribeThatLosesItsTargetWaitsForTheRegistrationToMove)
{
    line.server[0].reregister_on = 1;  // a request out of destinations moves the registration
    line.server[0].failback_subscribe = 0;  // and the subscriptions are not started over
    const std::string sub = registerAtFirst();
    ASSERT_FALSE(sub.empty());
    // The first target never answers the SUBSCRIBE: the request is parked, the
    // REGISTER goes to the next target, and once that answers the same
    // SUBSCRIBE (same transaction) is sent there.
    const std::string reg = stepUntil(second, "REGISTER");
    ASSERT_FALSE(reg.empty()) << "the registration did not move";
    second.reply(udpPeer::answerTo(reg, "200 OK", "Expires: 300\r\n"));
    const std::string moved = stepUntil(second, "SUBSCRIBE");
    ASSERT_FALSE(moved.empty()) << "the parked SUBSCRIBE was not sent to the new target";
    EXPECT_EQ(udpPeer::header(sub, "Call-ID"), udpPeer::header(moved, "Call-ID"));
    EXPECT_EQ(udpPeer::header(sub, "CSeq"), udpPeer::header(moved, "CSeq"));
    second.reply(udpPeer::answerTo(moved, "200 OK", "Expires: 3600\r\n"));
    EXPECT_EQ(2, serverStatus(agent()));
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 3));
}
} // namespace
