// Message waiting: the summary bodies a server sends, the rule that decides
// whether a subscription its notifier ended is tried again, and the
// subscription of a line against a scripted notifier on loopback.
#include "feature_fixture.h"
#include "sipua_features.h"

#include <atomic>

namespace
{
core_message_t* parse(const std::string& text)
{
    core_message_t* m = nullptr;
    EXPECT_EQ(0, core_message_parse(&m, text.data(), text.size())) << text;
    return m;
}

std::string notifyText(const std::string& state, const std::string& type, const std::string& body,
                       const std::string& extra = "")
{
    std::string t = "NOTIFY sip:alice@127.0.0.3 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-1\r\n"
                    "From: <sip:vm@127.0.0.2>;tag=a\r\nTo: <sip:alice@127.0.0.2>;tag=b\r\n"
                    "Call-ID: mwi-1\r\nCSeq: 1 NOTIFY\r\nEvent: message-summary\r\n";
    if (!state.empty())
        t += "Subscription-State: " + state + "\r\n";
    if (!type.empty())
        t += "Content-Type: " + type + "\r\n";
    t += extra;
    t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return t;
}

TEST(MessageWaitingBody, SummariesAsServersWriteThem)
{
    struct row
    {
        const char* name;
        const char* type;
        const char* body;
        int rc;
        sipua_mwi_info_t want;
    };
    const row rows[] = {
        {"waiting alone counts one new", "application/simple-message-summary", "Messages-Waiting: yes\r\n", 0,
         {1, 0, 0, 0, {}, 1, ""}},
        {"counts in any case, fifth line unread", "application/simple-message-summary",
         "messages-waiting: no\r\nMessage-Account: sip:vm@pbx.test \r\nVOICE-MESSAGE: 2/8 (0/2)\r\n"
         "Fax-Message: 1/1\r\nVoicemail: 7/7 (7/7)\r\n",
         0, {2, 8, 0, 2, {}, 0, "sip:vm@pbx.test"}},
        {"Voicemail line, waiting with counts", "application/simple-messages-summary",
         "Messages-Waiting: YES\r\nVoicemail: 3/1 (1/0)\r\n", 0, {3, 1, 1, 0, {}, 1, ""}},
        {"plain text is read too", "text/plain", "Messages-Waiting: yes\r\nvoice-message: 4/0\r\n", 0,
         {4, 0, 0, 0, {}, 1, ""}},
        {"other content types are ignored", "application/xml", "Messages-Waiting: yes\r\n", -1, {}},
        {"no content type", "", "Messages-Waiting: yes\r\n", -1, {}},
        {"no body", "application/simple-message-summary", "", -1, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        core_message_t* m = parse(notifyText("active", r.type, r.body));
        ASSERT_NE(nullptr, m);
        sipua_mwi_info_t info;
        memset(&info, 0x5a, sizeof info);
        EXPECT_EQ(r.rc, sipua_mwi_parse_body(m, &info));
        if (r.rc == 0) {
            EXPECT_EQ(r.want.new_msgs, info.new_msgs);
            EXPECT_EQ(r.want.old_msgs, info.old_msgs);
            EXPECT_EQ(r.want.new_urgent_msgs, info.new_urgent_msgs);
            EXPECT_EQ(r.want.old_urgent_msgs, info.old_urgent_msgs);
            EXPECT_EQ(r.want.msg_waiting, info.msg_waiting);
            EXPECT_STREQ(r.want.msg_account, info.msg_account);
        }
        core_message_free(m);
    }
}

TEST(MessageWaitingBody, OverLongAccountStaysInItsField)
{
    const std::string account = "Message-Account: sip:" + std::string(600, 'v') + "@pbx.test\r\n";
    core_message_t* m = parse(notifyText("active", "application/simple-message-summary", account));
    ASSERT_NE(nullptr, m);
    sipua_mwi_info_t info;
    ASSERT_EQ(0, sipua_mwi_parse_body(m, &info));
    EXPECT_LT(strlen(info.msg_account), sizeof info.msg_account);
    EXPECT_EQ(0u, std::string(info.msg_account).rfind("sip:vvv", 0));
    core_message_free(m);
}

class MessageWaiting : public featureLineTest
{
protected:
    void configure(line_cfg& cfg) override
    {
        cfg.subscribe_MWI = 1;
        cfg.subscribe_MWI_expire = 1800;
        cfg.sub_fail_retry_interval = 20;
        cfg.subscribe_MWI_to_VM = vm ? 1 : 0;
        if (vm)
            snprintf(cfg.voice_num, sizeof cfg.voice_num, "%s", vm);
        cfg.MWI_parse_terminated = parseTerminated;
    }
    // The last message-waiting report, with its payload.
    bool lastReport(recorded_event_t* out)
    {
        bool found = false;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_MSG_UPDATE_MWI_INFO) {
                *out = e;
                found = true;
            }
        return found;
    }
    size_t reports()
    {
        size_t n = 0;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            n += e.message == SIP_MSG_UPDATE_MWI_INFO;
        return n;
    }

    const char* vm = nullptr;
    int parseTerminated = 0;
};
class MessageWaitingToVoiceMail : public MessageWaiting
{
protected:
    void SetUp() override
    {
        vm = "8500";
        MessageWaiting::SetUp();
    }
};
class MessageWaitingTerminatedAsEmpty : public MessageWaiting
{
protected:
    void SetUp() override
    {
        parseTerminated = 1;
        MessageWaiting::SetUp();
    }
};

TEST_F(MessageWaiting, TerminationRuleByReason)
{
    struct row
    {
        const char* state;
        const char* extra;
        int customServer;
        int retry;
        int retryAfter;
    };
    // terminate_re_sub_interval 90, the line's sub_fail_retry_interval 20.
    const row rows[] = {
        {"active;expires=60", "", 0, 0, 0},
        {"terminated;reason=rejected", "", 0, 0, 90},
        {"terminated;reason=noresource", "", 0, 0, 90},
        {"terminated;reason=invariant;retry-after=5", "", 0, 0, 5},
        {"terminated;reason=timeout", "", 0, 1, 90},
        {"terminated;reason=deactivated;retry-after=5", "", 0, 1, 90},
        {"terminated;reason=timeout", "", 5, 0, 90},
        {"terminated;reason=probation", "", 0, 1, 20},
        {"terminated;reason=probation;retry-after=7", "", 0, 1, 7},
        {"terminated;reason=probation", "Retry-After: 11\r\n", 0, 1, 11},
        {"terminated;reason=giveup;retry-after=3", "", 0, 1, 3},
        {"terminated", "", 0, 1, 90},
        {"terminated;reason=giveup;retry-after=0", "", 0, 1, 90},
    };
    sipua_get_phone_cfg()->terminate_re_sub_interval = 90;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.state) + " " + r.extra + " custom " + std::to_string(r.customServer));
        core_message_t* m = parse(notifyText(r.state, "", "", r.extra));
        ASSERT_NE(nullptr, m);
        eCore_event_t ev;
        ev.request = m;
        ev.linedata.lid = 0;
        int retry = -1;
        int after = -1;
        locked([&] {
            agent()->sip_lines[0].custom_server = r.customServer;
            sipua_notify_terminate_handler(agent(), &ev, &retry, &after);
        });
        EXPECT_EQ(r.retry, retry);
        if (r.retry || r.retryAfter) {
            EXPECT_EQ(r.retryAfter, after);
        }
        ev.request = nullptr;
        core_message_free(m);
    }
}

TEST_F(MessageWaitingToVoiceMail, SubscribesReportsCountsAndSubscribesAgainWhenEnded)
{
    sipua_get_phone_cfg()->terminate_re_sub_interval = 0;  // again at once
    startLine();
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("message-summary", sub.header("Event"));
    EXPECT_EQ("application/simple-message-summary", sub.header("Accept"));
    EXPECT_EQ("1800", sub.header("Expires"));
    EXPECT_NE(std::string::npos, sub.header("To").find("sip:8500@")) << sub.header("To");
    peer.answer(sub, 200, "Expires: 1800\r\n");
    peer.notify("active;expires=1800", "application/simple-message-summary",
                "Messages-Waiting: yes\r\nMessage-Account: sip:8500@127.0.0.2\r\nVoice-Message: 2/8 (0/2)\r\n");
    EXPECT_EQ("SIP/2.0 200", peer.notify_answer().start_line().substr(0, 11));
    ASSERT_TRUE(WAIT_UNTIL(reports() == 1u)) << eventRecorder::instance().describe();
    recorded_event_t e;
    ASSERT_TRUE(lastReport(&e));
    EXPECT_EQ(-1, e.lparam);
    ASSERT_EQ(sizeof(sipua_mwi_info_t), e.data.size());
    sipua_mwi_info_t info;
    memcpy(&info, e.data.data(), sizeof info);
    EXPECT_EQ(2, info.new_msgs);
    EXPECT_EQ(8, info.old_msgs);
    EXPECT_EQ(2, info.old_urgent_msgs);
    EXPECT_EQ(1, info.msg_waiting);
    EXPECT_STREQ("sip:8500@127.0.0.2", info.msg_account);

    // A second start while the subscription runs opens no second one.
    int again = 0;
    locked([&] { again = sipua_mwi_start_subscribe(agent(), core(), &agent()->sip_lines[0], -1); });
    EXPECT_EQ(-1, again);

    // Ended by timeout: the body still counts, and a new subscription starts.
    peer.notify("terminated;reason=timeout", "application/simple-message-summary", "Messages-Waiting: no\r\n");
    sip_text_t renewed = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(renewed.empty());
    EXPECT_NE(sub.header("Call-ID"), renewed.header("Call-ID"));
    ASSERT_TRUE(WAIT_UNTIL(reports() == 2u));
    ASSERT_TRUE(lastReport(&e));
    memcpy(&info, e.data.data(), sizeof info);
    EXPECT_EQ(0, info.msg_waiting);
    EXPECT_EQ(0, info.new_msgs);
}

TEST_F(MessageWaitingTerminatedAsEmpty, TerminatedSummaryIsReportedWithoutCountsWhenAsked)
{
    startLine();
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 200, "Expires: 1800\r\n");
    peer.notify("terminated;reason=rejected", "application/simple-message-summary",
                "Messages-Waiting: yes\r\nVoice-Message: 5/0\r\n");
    ASSERT_TRUE(WAIT_UNTIL(reports() == 1u));
    recorded_event_t e;
    ASSERT_TRUE(lastReport(&e));
    EXPECT_EQ(-1, e.lparam);
    EXPECT_TRUE(e.data.empty());
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());  // rejected: not tried again
}

std::atomic<int64_t> g_now{5000000};
int64_t fakeNow() { return g_now.load(); }

TEST_F(MessageWaiting, RefusedSubscriptionIsTriedAgainAfterTheLinesInterval)
{
    sipua_timer_set_clock(fakeNow);
    startLine();
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 404);
    // The refusal is handled when the retry timer is on the line's list 1.
    ASSERT_TRUE(WAIT_UNTIL([&] {
        bool armed = false;
        locked([&] { armed = !agent()->sip_lines[0].timers[1].timers.empty(); });
        return armed;
    }()));
    g_now += 19990;
    locked([&] { sipua_timer_check_and_process(&agent()->sip_lines[0].timers[1]); });
    EXPECT_FALSE(peer.pending());
    g_now += 20;
    sip_text_t again = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(again.empty());
    EXPECT_NE(sub.header("Call-ID"), again.header("Call-ID"));
}

TEST_F(MessageWaiting, OffOrUnregisteredLinesDoNotSubscribe)
{
    int rc = 0;
    locked([&] {
        agent()->sip_lines[0].cfg->subscribe_MWI = 0;
        sipua_do_line_subscribe(agent(), core(), 0);
        rc = sipua_mwi_start_subscribe(agent(), core(), &agent()->sip_lines[0], -1);
        agent()->sip_lines[0].cfg->subscribe_MWI = 1;
        agent()->sip_lines[0].status = 4;
        rc += sipua_mwi_start_subscribe(agent(), core(), &agent()->sip_lines[0], -1);
    });
    EXPECT_EQ(-2, rc);
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
}
} // namespace
