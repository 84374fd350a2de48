// A line's subscription to the "reg" event of its own address: started when
// the line registers, retried when refused, and its NOTIFY bodies acted on
// only for this device's own contact.
#include "agent_fixture.h"
#include "eCore_reg.h"
#include "notifier_peer.h"

#include <atomic>
#include <string>

namespace
{
std::atomic<int64_t> g_timer_now{1000000};
int64_t timerNow() { return g_timer_now.load(); }

class RegEvent : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_TRUE(peer.start());
        ASSERT_EQ(0, create(1));
        line = testLine("alice", {{notifierPeer::kHost, peer.port()}});
        line.subscribe_register = 1;
        line.sub_fail_retry_interval = 30;
    }
    void TearDown() override
    {
        agentTest::TearDown();
        sipua_timer_set_clock(nullptr);
    }
    // Registers at the peer; the SUBSCRIBE that follows is returned.
    sip_text_t registerAndSubscribe()
    {
        EXPECT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        EXPECT_EQ(0, sipua_register_open(ua, 0));
        const sip_text_t reg = peer.receive("REGISTER");
        EXPECT_FALSE(reg.empty());
        peer.answer(reg, 200, "Expires: 300\r\n");
        return peer.receive("SUBSCRIBE");
    }
    std::string reginfo(const std::string& contactUri, const std::string& event, const std::string& expires = "")
    {
        return "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"1\" "
               "state=\"partial\">\n  <registration aor=\"sip:alice@127.0.0.2\" id=\"a7\" state=\"active\">\n"
               "    <contact id=\"c1\" state=\"active\" event=\"" +
               event + "\"" + (expires.empty() ? "" : " expires=\"" + expires + "\"") + ">\n      <uri>" +
               contactUri + "</uri>\n    </contact>\n  </registration>\n</reginfo>\n";
    }
    void sendNotify(const std::string& body)
    {
        peer.notify("active;expires=330", "application/reginfo+xml", body);
        ASSERT_EQ("SIP/2.0 200", peer.notify_answer().start_line().substr(0, 11));
    }
    int shortPeriod()
    {
        sipua_lock(agent(), nullptr);
        eCore_reg_t* reg = eCore_reg_find(agent()->s_eCores[0], agent()->sip_lines[0].server_info[0].rid);
        const int v = reg && reg->r_last_tr ? reg->r_last_tr->short_reg_period : -1;
        sipua_unlock(agent(), nullptr);
        return v;
    }
    notifierPeer peer;
    line_cfg line{};
};

TEST_F(RegEvent, NotifyBodiesActOnlyForThisDevicesContact)
{
    const sip_text_t sub = registerAndSubscribe();
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("reg", sub.header("Event"));
    EXPECT_EQ("application/reginfo+xml", sub.header("Accept"));
    EXPECT_EQ("330", sub.header("Expires"));  // the server's expiry and 30 s
    EXPECT_NE(std::string::npos, sub.header("To").find("sip:alice@127.0.0.2"));
    peer.answer(sub, 200, "Expires: 330\r\n");
    eventRecorder& rec = eventRecorder::instance();

    // Another device of the same address of record: nothing changes.
    sendNotify(reginfo("sip:alice@127.0.0.9:5060", "shortened", "120"));
    sendNotify(reginfo("sip:alice@127.0.0.9:5060", "deactivated"));
    EXPECT_EQ(0, shortPeriod());
    EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER_NOTIFY, 6));

    // Ours, the event word in any case.
    sendNotify(reginfo("sip:alice@127.0.0.3", "SHORTENED", "120"));
    ASSERT_TRUE(WAIT_UNTIL(shortPeriod() == 120));
    sendNotify(reginfo("sip:alice@127.0.0.3", "Deactivated"));
    ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER_NOTIFY, 6) >= 0)) << rec.describe();
    const recorded_event_t e = rec.events()[size_t(rec.find(SIP_REG_UPDATE_REGISTER_NOTIFY, 6))];
    ASSERT_FALSE(e.data.empty());
    EXPECT_EQ('\0', e.data.back());
    EXPECT_NE(std::string::npos, std::string(e.data.data()).find("Deactivated"));
    EXPECT_EQ(-1, rec.find(SIP_CMD_RELOAD_ACCOUNT, 0));
}

TEST_F(RegEvent, NotifyOutsideTheSubscriptionIsReadToo)
{
    const sip_text_t sub = registerAndSubscribe();
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 200, "Expires: 330\r\n");
    const std::string body = reginfo("sip:alice@127.0.0.3", "shortened", "90");
    peer.send("127.0.0.3", cfg.sip_port,
              "NOTIFY sip:alice@127.0.0.3:" + std::to_string(cfg.sip_port) + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                  notifierPeer::kHost + ":" + std::to_string(peer.port()) +
                  ";branch=z9hG4bK-ood-reg\r\nMax-Forwards: 70\r\nFrom: <sip:alice@127.0.0.2>;tag=r1\r\n"
                  "To: <sip:alice@127.0.0.2>\r\nCall-ID: ood-reg@test\r\nCSeq: 1 NOTIFY\r\nEvent: reg\r\n"
                  "Content-Type: application/reginfo+xml\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ("SIP/2.0 200", peer.receive("SIP/2.0").start_line().substr(0, 11));
    ASSERT_TRUE(WAIT_UNTIL(shortPeriod() == 90));
}

TEST_F(RegEvent, RejectedReloadsTheAccountWhenAskedTo)
{
    line.rejected_retry_register = 1;
    const sip_text_t sub = registerAndSubscribe();
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 200, "Expires: 330\r\n");
    sendNotify(reginfo("sip:alice@127.0.0.3", "rejected"));
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_CMD_RELOAD_ACCOUNT, 0) >= 0));
}

TEST_F(RegEvent, ARefusedSubscriptionIsRetriedAfterRetryAfter)
{
    sipua_timer_set_clock(timerNow);
    const sip_text_t sub = registerAndSubscribe();
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 480, "Retry-After: 5\r\n");
    // Retried after the answer's 5 s, not the line's 30 s.
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
    g_timer_now += 5100;
    const sip_text_t again = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(again.empty());
    EXPECT_NE(sub.header("Call-ID"), again.header("Call-ID"));  // a new subscription
}
} // namespace
