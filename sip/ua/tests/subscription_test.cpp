// The line features' subscriptions through the whole agent: SUBSCRIBE
// requests as they reach a scripted notifier on loopback, the shared rules
// that decide from its answers whether the feature hears of them and whether
// the subscription stays, NOTIFYs routed to the feature, Retry-After, and a
// line's subscriptions ended and restarted.
#include "feature_fixture.h"
#include "notifier_peer.h"
#include "sipua_dsskey.h"

#include <algorithm>
#include "sipua_sub.h"
#include "ecore_sub_internal.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
// What the test feature's handlers saw (they run on the agent thread).
struct featureLog
{
    std::mutex lock;
    std::vector<int> responses;  // status codes, 0 for no answer
    std::vector<std::string> notifies;
    std::atomic<int> retries_fired{0};
    std::atomic<int> retries_destroyed{0};
    void clear()
    {
        std::lock_guard<std::mutex> g(lock);
        responses.clear();
        notifies.clear();
        retries_fired = 0;
        retries_destroyed = 0;
    }
    std::vector<int> codes()
    {
        std::lock_guard<std::mutex> g(lock);
        return responses;
    }
    size_t notifyCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return notifies.size();
    }
};
featureLog g_feature;

void onResponse(sipua_t*, eCore_t*, eCore_event_t* e)
{
    std::lock_guard<std::mutex> g(g_feature.lock);
    g_feature.responses.push_back(e->response ? core_msg_status(e->response) : 0);
}
void onNotify(sipua_t*, eCore_t*, eCore_event_t* e)
{
    std::lock_guard<std::mutex> g(g_feature.lock);
    osip_header_t* state = nullptr;
    osip_message_header_get_byname(e->request->sip, "subscription-state", 0, &state);
    g_feature.notifies.push_back(state && state->hvalue ? state->hvalue : "");
}
int onRetry(void*, void*, int, int reason, int, int, int, void*)
{
    (reason == SIPUA_TIMER_REASON_FIRED ? g_feature.retries_fired : g_feature.retries_destroyed)++;
    return 0;
}

std::atomic<int64_t> g_now{1000000};
int64_t fakeNow() { return g_now.load(); }

class Subscriptions : public featureLineTest
{
protected:
    void SetUp() override
    {
        featureLineTest::SetUp();
        g_feature.clear();
    }
    void configure(line_cfg& cfg) override { cfg.blf_sub_check = 1; }
    // Opens a subscription of the test feature to a user or URI, as the
    // features do; its sid.
    int open(int kind, const char* user = "bob", const char* event = "dialog")
    {
        int sid = -1;
        locked([&] {
            char to[512];
            sipua_build_default_to_string(theLine(), user, to, sizeof to);
            core_message_t* req = nullptr;
            if (sipua_build_subscribe(core(), 0, to, event, 0, nullptr, &req, -1) != 0)
                return;
            sipua_subscribe_bind(req, kind, onResponse, onNotify, onRetry);
            sid = eCore_subscribe_send_initial_request(core(), req, nullptr, kind);
        });
        return sid;
    }
    bool exists(int sid)
    {
        bool found = false;
        locked([&] {
            for (eCore_subscribe_t* s = eCore_subscribes(core()); s; s = s->next)
                found = found || s->s_id == sid;
        });
        return found;
    }
};

// ---- building

TEST_F(Subscriptions, ExpiresAndTargetAsTheServerTypeAndTheTextAsk)
{
    struct row
    {
        int server_type;
        int expires;
        const char* to;
        const char* wantExpires;  // null: no Expires header
        const char* wantTo;       // the start of the To value
    };
    const std::string host = std::string(notifierPeer::kHost) + ":" + std::to_string(peer.port());
    const row rows[] = {
        {0, -1, "<sip:bob@example.test>", "3600", "<sip:bob@"},
        {0, 0, "<sip:bob@example.test>", "0", "<sip:bob@"},
        {0, 120, "<sip:bob@example.test>", "120", "<sip:bob@"},
        {1, -1, "<sip:bob@example.test>", nullptr, "<sip:bob@"},
        {1, 120, "<sip:bob@example.test>", nullptr, "<sip:bob@"},
        {1, 0, "<sip:bob@example.test>", "0", "<sip:bob@"},
        {0, -1, "sip:carol@example.test;user=phone", "3600", "<sip:carol@example.test;user=phone>"},
        {0, -1, "<sip:carol@example.test;user=phone>", "3600", "<sip:carol@example.test;user=phone>"},
        {0, -1, "", "3600", "<sip:alice@"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.to) + " type " + std::to_string(r.server_type) + " expires " +
                     std::to_string(r.expires));
        std::string text;
        locked([&] {
            agent()->sip_lines[0].server_type = r.server_type;
            core_message_t* req = nullptr;
            ASSERT_EQ(0, sipua_build_subscribe(core(), 0, r.to, "message-summary", 0, "x=1", &req, r.expires));
            char* raw = nullptr;
            size_t len = 0;
            ASSERT_EQ(0, core_message_to_str(req, &raw, &len));
            text.assign(raw, len);
            osip_free(raw);
            core_message_free(req);
        });
        sip_text_t m{text, {}};
        EXPECT_EQ("message-summary", m.header("Event"));
        EXPECT_EQ(0u, m.header("To").rfind(r.wantTo, 0)) << m.header("To");
        if (r.wantExpires)
            EXPECT_EQ(r.wantExpires, m.header("Expires"));
        else
            EXPECT_FALSE(m.has_header("Expires"));
        EXPECT_EQ("3", m.header("Content-Length"));
    }
    // A line that is not loaded builds nothing.
    locked([&] {
        core_message_t* req = reinterpret_cast<core_message_t*>(1);
        EXPECT_EQ(-1, sipua_build_subscribe(core(), 1, "<sip:bob@example.test>", "dialog", 0, nullptr, &req, -1));
        EXPECT_EQ(nullptr, req);
    });
}

// ---- answers

TEST_F(Subscriptions, AnswersReachTheFeatureAndEndTheSubscriptionByOneRule)
{
    struct row
    {
        const char* name;
        int kind;
        int code;
        int resubscribe403;
        int serverType;
        bool featureHears;
        bool stays;
    };
    const row rows[] = {
        {"200 keeps it", SIPUA_SUB_BLF, 200, 1, 0, true, true},
        {"404 ends it after the feature", SIPUA_SUB_BLF, 404, 1, 0, true, false},
        {"403 with resubscribing on", SIPUA_SUB_BLF, 403, 1, 0, true, false},
        {"403 for BLF with resubscribing off", SIPUA_SUB_BLF, 403, 0, 0, false, false},
        {"403 for line seize with resubscribing off", SIPUA_SUB_SCA_LINE_SEIZE, 403, 0, 0, true, false},
        {"489 for BLF", SIPUA_SUB_BLF, 489, 1, 0, false, false},
        {"489 for hoteling", SIPUA_SUB_HOTELING, 489, 1, 0, true, false},
        // A redirect is not a failure here: the core lets the unanswered
        // subscription go by itself later.
        {"301 on server type 1 reloads the account", SIPUA_SUB_MWI, 301, 1, 1, false, true},
        {"301 elsewhere", SIPUA_SUB_MWI, 301, 1, 0, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        g_feature.clear();
        eventRecorder::instance().clear();
        sipua_get_phone_cfg()->resubscribe_with_403_response = r.resubscribe403;
        locked([&] { agent()->sip_lines[0].server_type = r.serverType; });
        const int sid = open(r.kind);
        ASSERT_GT(sid, 0);
        sip_text_t sub = peer.receive("SUBSCRIBE");
        ASSERT_FALSE(sub.empty());
        peer.answer(sub, r.code, r.code == 301 ? "Contact: <sip:elsewhere@127.0.0.2>\r\n" : "");
        if (r.stays) {
            ASSERT_TRUE(WAIT_UNTIL(g_feature.codes().size() == 1u ||
                                   eventRecorder::instance().find(SIP_CMD_RELOAD_ACCOUNT, 0) >= 0));
            EXPECT_TRUE(exists(sid));
        } else {
            ASSERT_TRUE(WAIT_UNTIL(!exists(sid)));
        }
        EXPECT_EQ(r.featureHears ? std::vector<int>{r.code} : std::vector<int>{}, g_feature.codes());
        EXPECT_EQ(r.code == 301 && r.serverType == 1,
                  eventRecorder::instance().find(SIP_CMD_RELOAD_ACCOUNT, 0) >= 0);
        locked([&] { sipua_line_subscribe_remove(core(), 0); });
    }
}

TEST_F(Subscriptions, ChallengesAreLeftToTheCoreUntilItGivesUp)
{
    const int sid = open(SIPUA_SUB_BLF);
    ASSERT_GT(sid, 0);
    int challenges = 0;
    while (challenges < 8) {
        sip_text_t sub = peer.receive("SUBSCRIBE");
        ASSERT_FALSE(sub.empty()) << "after " << challenges << " challenges";
        EXPECT_TRUE(g_feature.codes().empty()) << "challenge " << challenges;
        peer.answer(sub, 401, "WWW-Authenticate: Digest realm=\"test\", nonce=\"n" + std::to_string(challenges) +
                                  "\", algorithm=MD5\r\n");
        ++challenges;
        ASSERT_TRUE(WAIT_UNTIL(!exists(sid) || peer.pending()));
        if (!exists(sid))
            break;
    }
    EXPECT_EQ(5, challenges);  // the first request and four resends with credentials
    EXPECT_EQ(std::vector<int>{401}, g_feature.codes());
}

std::atomic<int> g_retryArmed{-2};
void onResponseRetrying(sipua_t* ua, eCore_t* core, eCore_event_t* e)
{
    onResponse(ua, core, e);
    g_retryArmed = sipua_subscribe_retry_handle(ua, core, e, nullptr);
}

TEST_F(Subscriptions, RetryAfterArmsTheFeaturesRetryTimer)
{
    sipua_timer_set_clock(fakeNow);
    sipua_get_phone_cfg()->switch_server_on_503 = 0;
    struct row
    {
        const char* header;
        bool armed;
    };
    const row rows[] = {
        {"Retry-After: 7\r\n", true},
        {"Retry-After: 0\r\n", false},
        {"Retry-After: soon\r\n", false},
        {"Retry-After: 99999999999\r\n", false},
        {"", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.header);
        g_feature.clear();
        g_retryArmed = -2;
        int sid = -1;
        locked([&] {
            char to[512];
            sipua_build_default_to_string(&agent()->sip_lines[0], "bob", to, sizeof to);
            core_message_t* req = nullptr;
            ASSERT_EQ(0, sipua_build_subscribe(core(), 0, to, "dialog", 0, nullptr, &req, -1));
            sipua_subscribe_bind(req, SIPUA_SUB_BLF, onResponseRetrying, onNotify, onRetry);
            sid = eCore_subscribe_send_initial_request(core(), req, nullptr, SIPUA_SUB_BLF);
        });
        sip_text_t sub = peer.receive("SUBSCRIBE");
        ASSERT_FALSE(sub.empty());
        peer.answer(sub, 503, r.header);
        ASSERT_TRUE(WAIT_UNTIL(!exists(sid)));
        EXPECT_EQ(r.armed ? 0 : -1, g_retryArmed.load());
        g_now += 6999;
        locked([&] { sipua_timer_check_and_process(&agent()->sip_lines[0].timers[0]); });
        EXPECT_EQ(0, g_feature.retries_fired.load());
        g_now += 2;
        if (r.armed) {
            ASSERT_TRUE(WAIT_UNTIL(g_feature.retries_fired.load() == 1));
        }
    }
}

// ---- NOTIFY

TEST_F(Subscriptions, NotifyReachesTheFeatureAndATerminatingOneEndsTheSubscription)
{
    const int sid = open(SIPUA_SUB_BLF);
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 200, "Expires: 600\r\n");
    ASSERT_TRUE(WAIT_UNTIL(g_feature.codes().size() == 1u));
    peer.notify("active;expires=600", "application/dialog-info+xml", "<dialog-info/>");
    EXPECT_EQ("SIP/2.0 200", peer.notify_answer().start_line().substr(0, 11));
    ASSERT_TRUE(WAIT_UNTIL(g_feature.notifyCount() == 1u));
    EXPECT_TRUE(exists(sid));
    peer.notify("terminated;reason=noresource");
    EXPECT_EQ("SIP/2.0 200", peer.notify_answer().start_line().substr(0, 11));
    ASSERT_TRUE(WAIT_UNTIL(!exists(sid)));
    EXPECT_EQ(2u, g_feature.notifyCount());
}

// ---- a line as a whole

TEST_F(Subscriptions, EndingALineUnsubscribesInItsDialogAndTheAnswerRemovesIt)
{
    const int sid = open(SIPUA_SUB_BLF);
    sip_text_t sub = peer.receive("SUBSCRIBE");
    peer.answer(sub, 200, "Expires: 600\r\n");
    ASSERT_TRUE(WAIT_UNTIL(g_feature.codes().size() == 1u));
    const int pending = open(SIPUA_SUB_MWI, "carol");  // no dialog yet: removed at once
    ASSERT_FALSE(peer.receive("SUBSCRIBE").empty());
    locked([&] { sipua_do_line_unsubscribe(agent(), core(), nullptr, 0); });
    EXPECT_FALSE(exists(pending));
    sip_text_t unsub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(unsub.empty());
    EXPECT_EQ("0", unsub.header("Expires"));
    EXPECT_EQ(sub.header("Call-ID"), unsub.header("Call-ID"));
    EXPECT_NE(std::string::npos, unsub.header("To").find("tag=peer"));
    EXPECT_TRUE(exists(sid));
    peer.answer(unsub, 200);
    ASSERT_TRUE(WAIT_UNTIL(!exists(sid)));
}

TEST_F(Subscriptions, AfterABrokenConnectionALinesSubscriptionsGoWithoutMessages)
{
    const int sid = open(SIPUA_SUB_BLF);
    sip_text_t sub = peer.receive("SUBSCRIBE");
    peer.answer(sub, 200, "Expires: 600\r\n");
    ASSERT_TRUE(WAIT_UNTIL(g_feature.codes().size() == 1u));
    eCore_event_t failure;
    failure.linedata.lid = 0;
    failure.linedata.server_idx = 0;
    failure.reason_code = -1;  // the registration failed on a broken TLS connection
    locked([&] {
        theLine()->server_type = 1;
        sipua_do_line_unsubscribe(agent(), core(), &failure, 0);
    });
    EXPECT_FALSE(exists(sid));
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
}

TEST_F(Subscriptions, StartingALineRunsTheKeyActionAndItsCheckTimer)
{
    // One GCS key on the line: the key action subscribes its URI while no
    // subscription runs for it, and the line's check timer runs it again.
    std::string uri = std::string("sip:gcs@") + notifierPeer::kHost + ":" + std::to_string(peer.port());
    dsskey_item key{kGcsKeyType, 0, uri.data(), 1};
    dsskey_config keys{0, 1, &key};
    ASSERT_EQ(0, sipua_dsskey_sync_context_from_config(ua, &keys));
    // The next GCS SUBSCRIBE that starts a subscription (other features and
    // un-SUBSCRIBEs are passed over), or an empty text after `ms`.
    auto nextGcsSubscribe = [&](int ms) {
        for (;;) {
            sip_text_t sub = peer.receive("SUBSCRIBE", ms);
            if (sub.empty() || (sub.header("Event") == "ua-profile;profile-type=user" && sub.header("Expires") != "0"))
                return sub;
        }
    };
    auto dropGcs = [&] {
        locked([&] {
            for (eCore_subscribe_t* s = eCore_subscribes(core()); s; s = s->next)
                if (s->msgtype == SIPUA_SUB_GCS) {
                    eCore_subscribe_remove(core(), s->s_id);
                    break;
                }
        });
    };
    sipua_timer_set_clock(fakeNow);
    locked([&] { sipua_do_line_subscribe(agent(), core(), 0); });
    EXPECT_FALSE(nextGcsSubscribe(5000).empty());
    EXPECT_EQ(1, subscriptions(SIPUA_SUB_GCS));
    dropGcs();
    g_now += 120000;
    EXPECT_FALSE(nextGcsSubscribe(5000).empty()) << "the check timer runs the key action again";
    dropGcs();
    locked([&] { sipua_do_line_unsubscribe(agent(), core(), nullptr, 0); });
    g_now += 240000;
    locked([&] { sipua_timer_check_and_process(&agent()->sip_lines[0].timers[0]); });
    EXPECT_TRUE(nextGcsSubscribe(300).empty()) << "an ended line runs no key action";
}

TEST_F(Subscriptions, RestartKeepsAgentAndBridgedLineSubscriptions)
{
    const int blf = open(SIPUA_SUB_BLF);
    const int acd = open(SIPUA_SUB_ACD, "agent");
    const int bla = open(SIPUA_SUB_DRAFT_BLA, "bridge");
    ASSERT_GT(bla, 0);
    locked([&] { sipua_do_line_resubscribe(agent(), core(), 0); });
    EXPECT_FALSE(exists(blf));
    EXPECT_TRUE(exists(acd));
    EXPECT_TRUE(exists(bla));
}

TEST_F(Subscriptions, LookupsByTargetAndByKey)
{
    const int first = open(SIPUA_SUB_BLF, "bob");
    const int second = open(SIPUA_SUB_BLF, "sip:Carol@127.0.0.2;user=phone");
    locked([&] {
        eCore_subscribe_t* bob = sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_BLF, "bob");
        ASSERT_NE(nullptr, bob);
        EXPECT_EQ(first, bob->s_id);
        eCore_subscribe_t* carol =
            sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_BLF, "sip:carol@127.0.0.2:5070");
        ASSERT_NE(nullptr, carol);
        EXPECT_EQ(second, carol->s_id);
        EXPECT_EQ(nullptr, sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_MWI, "bob"));
        EXPECT_EQ(nullptr, sipua_subscribe_find_by_remote_uri(agent(), core(), 1, SIPUA_SUB_BLF, "bob"));
        EXPECT_EQ(nullptr, sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_BLF, "dave"));

        sipua_subscribe_add_dsskey_id(bob, 4);
        sipua_subscribe_add_dsskey_id(bob, 4);
        sipua_subscribe_add_dsskey_id(bob, 9);
        EXPECT_EQ(2, osip_list_size(&bob->dsskey_list));
        EXPECT_EQ(bob, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_BLF, 9));
        EXPECT_EQ(nullptr, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_MWI, 9));
        EXPECT_EQ(nullptr, sipua_subscribe_find_js_by_dsskey(core(), -1, SIPUA_SUB_BLF, 9));
        sipua_subscribe_remove_dsskey_id(bob, 4);
        EXPECT_EQ(nullptr, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_BLF, 4));
        EXPECT_EQ(bob, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_BLF, 9));
        // Two holding one key: the first of the instance's list (the newer) is found, then the other.
        sipua_subscribe_add_dsskey_id(carol, 9);
        EXPECT_EQ(carol, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_BLF, 9));
        const int carolStatus = carol->s_ss_status;
        carol->s_ss_status = 3;
        EXPECT_EQ(bob, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_BLF, 9));
        carol->s_ss_status = carolStatus;
        // One that leaves the list takes its keys with it.
        _eCore_subscribe_unlink(core(), carol);
        _eCore_subscribe_free(core(), carol);
        EXPECT_EQ(bob, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_BLF, 9));
        sipua_subscribe_remove_dsskey_id(bob, 9);
        EXPECT_EQ(nullptr, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_BLF, 9));
        sipua_subscribe_add_dsskey_id(bob, 9);
        bob->deactive_by_ua = 1;
        EXPECT_EQ(nullptr, sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_BLF, "bob"));
    });
}
TEST_F(Subscriptions, LookupByTargetTakesTheFirstLiveOneOfItsAddress)
{
    const int older = open(SIPUA_SUB_BLF, "bob");
    const int newer = open(SIPUA_SUB_BLF, "Bob");
    const int other = open(SIPUA_SUB_MWI, "bob");
    ASSERT_GT(other, 0);
    locked([&] {
        auto find = [&](const char* text) {
            eCore_subscribe_t* sub =
                sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_BLF, text);
            return sub ? sub->s_id : 0;
        };
        // The user and host compare without regard to case; the newer is first in the list.
        EXPECT_EQ(newer, find("bob"));
        EXPECT_EQ(newer, find("BOB"));
        eCore_subscribe_t* first =
            sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_BLF, "bob");
        ASSERT_NE(nullptr, first);
        first->s_ss_status = 3;
        EXPECT_EQ(older, find("bob")) << "a terminated one is passed over";
        _eCore_subscribe_unlink(core(), first);
        _eCore_subscribe_free(core(), first);
        EXPECT_EQ(older, find("bob")) << "one that left the list is no longer found";
        eCore_subscribe_t* last =
            sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_BLF, "bob");
        ASSERT_NE(nullptr, last);
        _eCore_subscribe_unlink(core(), last);
        _eCore_subscribe_free(core(), last);
        EXPECT_EQ(0, find("bob"));
        eCore_subscribe_t* mwi = sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_MWI, "bob");
        ASSERT_NE(nullptr, mwi);
        EXPECT_EQ(other, mwi->s_id);
    });
}
} // namespace
