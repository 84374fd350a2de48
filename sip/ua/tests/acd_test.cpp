// Call-distribution agents: login, state changes and logout through a
// presence subscription (server type 10) or PUBLISH requests (type 8),
// against a scripted server on loopback, reported per key.
#include "feature_fixture.h"
#include "sipua_features.h"

namespace
{
TEST(AcdBody, PresenceBasicGivesTheAgentState)
{
    const std::tuple<const char*, const char*, int> rows[] = {
        {"pidf+xml", "<presence><tuple><status><basic>open</basic></status></tuple></presence>", 4},
        {"pidf+xml", "<presence><tuple><status><basic>closed</basic></status></tuple></presence>", 5},
        {"pidf+xml", "<presence><tuple><status><basic>away</basic></status></tuple></presence>", 0},
        {"pidf+xml", "<presence/>", 0},
        {"xpidf+xml", "<presence><tuple><status><basic>open</basic></status></tuple></presence>", 0},
    };
    for (const auto& [subtype, body, want] : rows) {
        SCOPED_TRACE(body);
        EXPECT_EQ(want, sipua_acd_parse_body(subtype, body));
    }
}

class Acd : public featureLineTest
{
protected:
    void configure(line_cfg& cfg) override
    {
        cfg.server_type = serverType;
        cfg.subscriber_acd_expire = 1200;
    }
    void act(int action, int key, const char* user = "agent7")
    {
        sipua_acd_request_t r{};
        r.action = action;
        r.key_index = key;
        snprintf(r.user, sizeof r.user, "%s", user);
        snprintf(r.password, sizeof r.password, "agentpw");
        sipua_api_event_t e{};
        e.lid = 0;
        e.data = &r;
        locked([&] { sipua_a2s_msg_acd_control(agent(), core(), &e); });
    }
    // Codes reported for a key, in order.
    std::vector<int> codes(int key)
    {
        std::vector<int> out;
        for (const recorded_event_t& e : eventRecorder::instance().events()) {
            if (e.message != SIP_SUB_UPDATE_ACD_STATUS)
                continue;
            for (size_t at = 0; at + sizeof(sipua_acd_status_t) <= e.data.size(); at += sizeof(sipua_acd_status_t)) {
                sipua_acd_status_t s;
                memcpy(&s, e.data.data() + at, sizeof s);
                if (s.key_index == key)
                    out.push_back(s.status);
            }
        }
        return out;
    }
    static int tupleOf(const sip_text_t& m)
    {
        const size_t at = m.text.find("<tuple id=\"");
        return at == std::string::npos ? -1 : atoi(m.text.c_str() + at + 11);
    }
    int serverType = 10;
};

TEST_F(Acd, AgentKeysShareOnePresenceSubscription)
{
    act(0, 3);
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("presence", sub.header("Event"));
    EXPECT_EQ("application/pidf+xml", sub.header("Accept"));
    EXPECT_EQ("1200", sub.header("Expires"));
    EXPECT_NE(std::string::npos, sub.header("To").find("sip:agent7@"));
    act(0, 5);  // the same agent on another key
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
    EXPECT_EQ(std::vector<int>{1}, codes(3));
    EXPECT_EQ(std::vector<int>{1}, codes(5));  // the last known state at once
    peer.answer(sub, 200, "Expires: 1200\r\n");
    ASSERT_TRUE(WAIT_UNTIL(codes(5).size() == 2u));
    EXPECT_EQ(2, codes(3).back());
    peer.notify("active;expires=1200", "application/pidf+xml",
                "<presence><tuple id=\"t\"><status><basic>closed</basic></status></tuple></presence>");
    ASSERT_TRUE(WAIT_UNTIL(codes(5).size() == 3u));
    EXPECT_EQ(5, codes(3).back());
    EXPECT_EQ(5, codes(5).back());

    // Available: a NOTIFY of ours in the subscription's dialog; its 2xx reports 7.
    act(1, 3);
    sip_text_t first = peer.receive("NOTIFY");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(sub.header("Call-ID"), first.header("Call-ID"));
    EXPECT_NE(std::string::npos, first.text.find("<basic>open</basic>"));
    peer.answer(first, 200);
    ASSERT_TRUE(WAIT_UNTIL(!codes(3).empty() && codes(3).back() == 7));
    act(2, 5);
    sip_text_t second = peer.receive("NOTIFY");
    EXPECT_NE(std::string::npos, second.text.find("<basic>closed</basic>"));
    EXPECT_EQ(tupleOf(first) + 1, tupleOf(second));
    const size_t unanswered = codes(3).size();
    peer.answer(second, 200);
    // Its 2xx is reported before the count below is taken.
    ASSERT_TRUE(WAIT_UNTIL(codes(3).size() == unanswered + 1));

    // Detaching one key keeps the agent logged in; detaching the last logs out.
    const size_t before = codes(3).size();
    act(4, 5);
    EXPECT_EQ(0, codes(5).back());
    EXPECT_EQ(before, codes(3).size());
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
    act(4, 3);
    sip_text_t unsub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(unsub.empty());
    EXPECT_EQ("0", unsub.header("Expires"));
    const std::vector<int> last = codes(3);
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(6, last[last.size() - 2]);
    EXPECT_EQ(0, last.back());
}

TEST_F(Acd, LogoutOfAKeyThatNeverLoggedInFails)
{
    sipua_acd_request_t r{};
    r.action = 3;
    r.key_index = 9;
    int rc = 0;
    locked([&] { rc = sipua_acd_logout(agent(), core(), theLine(), &r); });
    EXPECT_EQ(-1, rc);
    EXPECT_TRUE(codes(9).empty());
}

class AcdPublish : public Acd
{
protected:
    void SetUp() override
    {
        serverType = 8;
        Acd::SetUp();
    }
};

TEST_F(AcdPublish, StatesArePublishedAndAssumed)
{
    act(0, 2);
    sip_text_t login = peer.receive("PUBLISH");
    ASSERT_FALSE(login.empty());
    EXPECT_EQ("presence", login.header("Event"));
    EXPECT_EQ("1200", login.header("Expires"));
    EXPECT_NE(std::string::npos, login.text.find("<basic>open</basic>"));
    EXPECT_NE(std::string::npos, login.text.find("<rpid:unknown/>"));
    act(2, 2);
    sip_text_t busy = peer.receive("PUBLISH");
    EXPECT_NE(std::string::npos, busy.text.find("<basic>open</basic>"));
    EXPECT_NE(std::string::npos, busy.text.find("<rpid:busy/>"));
    EXPECT_EQ(tupleOf(login) + 1, tupleOf(busy));
    act(3, 2);
    sip_text_t out = peer.receive("PUBLISH");
    EXPECT_NE(std::string::npos, out.text.find("<basic>closed</basic>"));
    EXPECT_EQ(tupleOf(busy) + 1, tupleOf(out));
    EXPECT_EQ((std::vector<int>{4, 5, 6}), codes(2));
}
} // namespace
