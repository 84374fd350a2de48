// Shared call appearances against a scripted server: the call-info
// subscription mirrors the appearance list of every NOTIFY, and line-seize
// subscriptions report whether an appearance was seized.
#include "feature_fixture.h"
#include "sipua_sca.h"

#include <cstring>

namespace
{
std::vector<sca_status_t> listOf(const recorded_event_t& e)
{
    std::vector<sca_status_t> out(e.data.size() / sizeof(sca_status_t));
    if (!out.empty())
        memcpy(out.data(), e.data.data(), out.size() * sizeof(sca_status_t));
    return out;
}

} // namespace

class ScaLine : public featureLineTest
{
protected:
    void configure(line_cfg& c) override
    {
        c.enable_share_line = 1;
        c.subscribe_period = 600;
        c.line_seize_expires = 15;
    }
    // The last appearance list reported upward.
    std::vector<sca_status_t> lastList(size_t* reports)
    {
        std::vector<sca_status_t> out;
        *reports = 0;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_SUB_UPDATE_BROADSOFT_SCA_STATUS) {
                ++*reports;
                out = listOf(e);
            }
        return out;
    }
    size_t listReports()
    {
        size_t n = 0;
        lastList(&n);
        return n;
    }
    // Starts the line and takes the call-info SUBSCRIBE with a 200.
    void subscribed()
    {
        startLine();
        const sip_text_t sub = peer.receive("SUBSCRIBE");
        ASSERT_FALSE(sub.empty());
        ASSERT_EQ("call-info", sub.header("Event"));
        EXPECT_EQ("600", sub.header("Expires"));
        peer.answer(sub, 200);
        ASSERT_TRUE(WAIT_UNTIL(subscriptions(SIPUA_SUB_SCA_CALL_INFO) == 1));
    }
    int seize(int index)
    {
        int rc = 0;
        locked([&] { rc = sipua_sca_send_subscribe_for_seize_line(agent(), core(), 0, -1, index, nullptr); });
        return rc;
    }
};

TEST_F(ScaLine, AppearanceWordsMapToStates)
{
    const struct
    {
        const char* word;
        int state;
    } rows[] = {{"idle", SIPUA_SCA_IDLE},           {"SEIZED", SIPUA_SCA_SEIZED},
                {"held-private", SIPUA_SCA_HELD_PRIVATE}, {"bridge-held", SIPUA_SCA_BRIDGE_HELD},
                {"ringing", SIPUA_SCA_UNKNOWN},     {"", SIPUA_SCA_UNKNOWN},
                {nullptr, SIPUA_SCA_UNKNOWN}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.word ? r.word : "(null)");
        EXPECT_EQ(r.state, sipua_sca_status_to_enum(r.word));
    }
}

TEST_F(ScaLine, EachNotifyReplacesTheWholeAppearanceList)
{
    subscribed();
    peer.notify("active;expires=600", "", "",
                "Call-Info: <sip:127.0.0.2>;appearance-index=1;appearance-state=active;"
                "appearance-uri=\"\\\"Bob\\\" <sip:bob@127.0.0.2>\"\r\n"
                "Call-Info: <sip:127.0.0.2>;appearance-index=2;appearance-state=bridge-held\r\n"
                "Call-Info: <sip:127.0.0.2>;appearance-index=*;appearance-state=idle\r\n"
                "Call-Info: <sip:127.0.0.2>;appearance-index=4\r\n"
                "Call-Info: <sip:127.0.0.2>;appearance-index=3;appearance-state=ringing\r\n");
    ASSERT_FALSE(peer.notify_answer().empty());
    ASSERT_TRUE(WAIT_UNTIL(listReports() == 1)) << eventRecorder::instance().describe();
    size_t n = 0;
    std::vector<sca_status_t> list = lastList(&n);
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(1, list[0].appearance_index);
    EXPECT_EQ(SIPUA_SCA_ACTIVE, list[0].appearance_state);
    EXPECT_STREQ("Bob", list[0].remote_user.display_name);
    EXPECT_STREQ("bob", list[0].remote_user.user_name);
    EXPECT_STREQ("127.0.0.2", list[0].remote_user.server_name);
    EXPECT_EQ(SIPUA_SCA_BRIDGE_HELD, list[1].appearance_state);
    EXPECT_STREQ("", list[1].remote_user.user_name);
    EXPECT_EQ(3, list[2].appearance_index);
    EXPECT_EQ(SIPUA_SCA_UNKNOWN, list[2].appearance_state);

    peer.notify("active;expires=600", "", "",
                "Call-Info: <sip:127.0.0.2>;appearance-index=2;appearance-state=idle\r\n");
    ASSERT_FALSE(peer.notify_answer().empty());
    ASSERT_TRUE(WAIT_UNTIL(listReports() == 2));
    list = lastList(&n);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(2, list[0].appearance_index);
    EXPECT_EQ(SIPUA_SCA_IDLE, list[0].appearance_state);
}

TEST_F(ScaLine, LostCallInfoSubscriptionIsSubscribedAgainAtOnce)
{
    subscribed();
    peer.notify("terminated;reason=noresource");
    ASSERT_FALSE(peer.notify_answer().empty());
    const sip_text_t again = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ("call-info", again.header("Event"));
    peer.answer(again, 481);
    // A 481 to the new one asks for yet another at once.
    const sip_text_t third = peer.receive("SUBSCRIBE");
    EXPECT_EQ("call-info", third.header("Event"));
}

TEST_F(ScaLine, SeizeResultsFollowTheServersAnswerAndNotify)
{
    // Seize 2: the NOTIFY without Call-Info confirms the appearance the seize named.
    ASSERT_EQ(0, seize(2));
    const sip_text_t first = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ("line-seize", first.header("Event"));
    EXPECT_EQ("15", first.header("Expires"));
    EXPECT_EQ("<sip:127.0.0.2>;appearance-index=2", first.header("Call-Info"));
    EXPECT_EQ(-1, seize(2)) << "a second seize of a standing one sends nothing";
    peer.answer(first, 200);
    peer.notify("active;expires=15");
    ASSERT_TRUE(WAIT_UNTIL(reported(SIP_SUB_UPDATE_BROADSOFT_SCA_SEIZE_RESULT, 2).message != 0u));
    EXPECT_EQ(1, reportedInt(reported(SIP_SUB_UPDATE_BROADSOFT_SCA_SEIZE_RESULT, 2)));

    // Releasing it ends the seize subscription with Expires 0.
    locked([&] { EXPECT_EQ(0, sipua_sca_send_unsubscribe_for_seize_line(agent(), core(), 0, 2)); });
    const sip_text_t release = peer.receive("SUBSCRIBE");
    EXPECT_EQ("0", release.header("Expires"));
    EXPECT_EQ("<sip:127.0.0.2>;appearance-index=2", release.header("Call-Info"));

    // 403 reports a failure for the stored appearance; 481 reports nothing.
    ASSERT_EQ(0, seize(3));
    peer.answer(peer.receive("SUBSCRIBE"), 403);
    ASSERT_TRUE(WAIT_UNTIL(reported(SIP_SUB_UPDATE_BROADSOFT_SCA_SEIZE_RESULT, 3).message != 0u));
    EXPECT_EQ(0, reportedInt(reported(SIP_SUB_UPDATE_BROADSOFT_SCA_SEIZE_RESULT, 3)));
    ASSERT_EQ(0, seize(4));
    peer.answer(peer.receive("SUBSCRIBE"), 481);
    // The answers are handled in order: once 5's result is in, 4's would be too.
    ASSERT_EQ(0, seize(5));
    peer.answer(peer.receive("SUBSCRIBE"), 403);
    ASSERT_TRUE(WAIT_UNTIL(reported(SIP_SUB_UPDATE_BROADSOFT_SCA_SEIZE_RESULT, 5).message != 0u));
    EXPECT_EQ(0u, reported(SIP_SUB_UPDATE_BROADSOFT_SCA_SEIZE_RESULT, 4).message);
}

TEST_F(ScaLine, SeizeNeedsARegisteredSharedLineAndAnAppearance)
{
    EXPECT_EQ(-1, seize(0));
    locked([&] { theLine()->status = 0; });
    EXPECT_EQ(-1, seize(1));
    size_t n = 0;
    locked([&] { EXPECT_EQ(0, sipua_sca_send_line_status_to_ui(agent(), theLine())); });
    ASSERT_TRUE(lastList(&n).empty());
    EXPECT_EQ(1u, n) << "an empty list is reported as such";
}
