// Feature-key synchronisation (commands one at a time, queued meanwhile),
// call park and the call centre against a scripted server on loopback.
#include "feature_fixture.h"
#include "sipua_features.h"

namespace
{
const char* kFeatureType = "application/x-as-feature-event+xml";

class FeatureKeys : public featureLineTest
{
protected:
    void SetUp() override
    {
        featureLineTest::SetUp();
        sipua_get_phone_cfg()->bsft_features_key_sync = 1;
        locked([&] { ASSERT_EQ(0, sipua_feature_key_sync_send_subscribe(agent(), core(), theLine(), -1)); });
        sub = peer.receive("SUBSCRIBE");
        ASSERT_FALSE(sub.empty());
        peer.answer(sub, 200, "Expires: 3600\r\n");
        ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_FEATURE_KEY_SUBSCRIBED_RESULT, -1) >= 0));
    }
    void configure(line_cfg& cfg) override { cfg.expire = 900; }
    int send(const std::string& command, int expires = -1)
    {
        int rc = -9;
        locked([&] {
            rc = sipua_feature_key_sync_refresh_cmd(agent(), core(), 0, expires, command.c_str(), command.size() + 1);
        });
        return rc;
    }
    size_t cached()
    {
        size_t n = 0;
        locked([&] { n = theLine()->fk_list.size(); });
        return n;
    }
    static std::string command(int i) { return "<SetDoNotDisturb><n>" + std::to_string(i) + "</n></SetDoNotDisturb>"; }
    static std::string bodyOf(const sip_text_t& m) { return m.text.substr(m.text.find("\r\n\r\n") + 4); }

    sip_text_t sub;
};

TEST_F(FeatureKeys, CommandsGoOneAtATimeAndEachAnswerReleasesTheNext)
{
    EXPECT_EQ("as-feature-event", sub.header("Event"));
    EXPECT_EQ("900", sub.header("Expires"));
    ASSERT_EQ(0, send(command(1)));
    ASSERT_EQ(0, send(command(2)));
    ASSERT_EQ(0, send(command(3)));
    EXPECT_EQ(2u, cached());
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        sip_text_t refresh = peer.receive("SUBSCRIBE");
        ASSERT_FALSE(refresh.empty());
        EXPECT_EQ(sub.header("Call-ID"), refresh.header("Call-ID"));
        EXPECT_EQ(kFeatureType, refresh.header("Content-Type"));
        EXPECT_EQ(command(i), bodyOf(refresh));
        EXPECT_TRUE(peer.receive("SUBSCRIBE", 200).empty());  // nothing else while this one is out
        peer.answer(refresh, 200, "Expires: 900\r\n");
    }
    ASSERT_TRUE(WAIT_UNTIL(cached() == 0u));
    bool pending = true;
    ASSERT_TRUE(WAIT_UNTIL([&] {
        locked([&] { pending = theLine()->feature_key.sync_pending != 0; });
        return !pending;
    }()));

    // Ending the synchronisation drops what waits and goes at once.
    ASSERT_EQ(0, send(command(4)));
    ASSERT_EQ(0, send(command(5)));
    ASSERT_EQ(0, send(command(6)));
    ASSERT_EQ(0, send(command(7), 0));
    EXPECT_EQ(0u, cached());
    EXPECT_EQ(command(4), bodyOf(peer.receive("SUBSCRIBE")));
    sip_text_t last = peer.receive("SUBSCRIBE");
    EXPECT_EQ(command(7), bodyOf(last));
    EXPECT_EQ("0", last.header("Expires"));
}

TEST_F(FeatureKeys, FailedSubscriptionKeepsTheTenNewestCommands)
{
    ASSERT_EQ(0, send(command(0)));
    sip_text_t refresh = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(refresh.empty());
    peer.answer(refresh, 500);
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_FEATURE_KEY_SUBSCRIBED_RESULT, -1, 1) >= 0));
    for (int i = 1; i <= 11; ++i)
        ASSERT_EQ(0, send(command(i)));
    std::deque<std::string> kept;
    locked([&] { kept = theLine()->fk_list; });
    ASSERT_EQ(10u, kept.size());
    EXPECT_EQ(command(2), kept.front().c_str());
    EXPECT_EQ(command(11), kept.back().c_str());
    sip_reason_info reason{};
    for (const recorded_event_t& e : eventRecorder::instance().events())
        if (e.message == SIP_SUB_FEATURE_KEY_SUBSCRIBED_RESULT && e.data.size() == sizeof reason)
            memcpy(&reason, e.data.data(), sizeof reason);
    EXPECT_EQ(1, reason.code);
}

TEST_F(FeatureKeys, MultipartNotifyPostsEveryPartInOrder)
{
    const std::string body = "--fk\r\nContent-Type: application/x-as-feature-event+xml\r\n\r\n<DoNotDisturbEvent/>\r\n"
                             "--fk\r\nContent-Type: application/x-as-feature-event+xml\r\n\r\n<CallForwardingAlways/>\r\n"
                             "--fk--\r\n";
    peer.notify("active;expires=900", "multipart/mixed;boundary=fk", body);
    std::vector<std::string> posted;
    ASSERT_TRUE(WAIT_UNTIL([&] {
        posted.clear();
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_SUB_UPDATE_FEATURE_KEY_STATUS && !e.data.empty())
                posted.emplace_back(e.data.data());
        return posted.size() == 2;
    }()));
    EXPECT_NE(std::string::npos, posted[0].find("DoNotDisturbEvent"));
    EXPECT_NE(std::string::npos, posted[1].find("CallForwardingAlways"));
}

class CallPark : public featureLineTest
{
protected:
    void configure(line_cfg& cfg) override { cfg.enable_bsft_callpark = 1; }
};

TEST_F(CallPark, OnlyOnServersOfTypeTwoAndParkedCallsGoUpward)
{
    int rc = 0;
    locked([&] { rc = sipua_bsft_callpark_send_subscribe(agent(), core(), theLine(), -1); });
    EXPECT_EQ(-1, rc);
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
    locked([&] {
        theLine()->server_type = 2;
        rc = sipua_bsft_callpark_send_subscribe(agent(), core(), theLine(), -1);
    });
    EXPECT_EQ(0, rc);
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("x-broadworks-callpark", sub.header("Event"));
    peer.answer(sub, 200, "Expires: 3600\r\n");
    const std::string parked = "<CallParkInfo><park>5001</park></CallParkInfo>";
    peer.notify("active;expires=3600", "application/x-broadworks-callpark-info+xml", parked);
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_BSFT_CALLPARK_UPDATE, 0) >= 0));
    EXPECT_EQ(parked, std::string(reported(SIP_SUB_BSFT_CALLPARK_UPDATE, 0).data.data()));
}

TEST_F(CallPark, CallCentreStartsAndStopsOnRequest)
{
    locked([&] { theLine()->server_type = 2; });
    sipua_api_event_t start{};
    start.lid = 0;
    start.cid = 1;
    locked([&] { sipua_a2s_bsft_call_center_control(agent(), core(), &start); });
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("x-broadworks-call-center-status", sub.header("Event"));
    peer.answer(sub, 200, "Expires: 3600\r\n");
    peer.notify("active;expires=3600", "application/x-broadworks-call-center-status+xml",
                "<CallCenterStatus><agentACDState>Available</agentACDState></CallCenterStatus>");
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_UPDATE_CALL_CENTER_STATUS, 0) >= 0));
    EXPECT_NE(std::string::npos, std::string(reported(SIP_SUB_UPDATE_CALL_CENTER_STATUS, 0).data.data())
                                     .find("<agentACDState>Available</agentACDState>"));
    sipua_api_event_t stop{};
    stop.lid = 0;
    locked([&] { sipua_a2s_bsft_call_center_control(agent(), core(), &stop); });
    sip_text_t unsub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(unsub.empty());
    EXPECT_EQ("0", unsub.header("Expires"));
    EXPECT_EQ(sub.header("Call-ID"), unsub.header("Call-ID"));
}
} // namespace
