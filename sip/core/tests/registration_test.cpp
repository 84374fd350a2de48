// Registration refreshes and challenge retries run by themselves, timed by the
// transaction clock, and the user agent's inverse of the refresh rule.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "eCore_sub.h"
#include "ecore_internal.h"
#include "test_ua.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<core_message_t*>* g_sent = nullptr;

int record(eCore_t*, core_transaction_t*, core_message_t* msg, char*, int, int)
{
    core_message_t* copy = nullptr;
    core_message_clone(msg, &copy);
    g_sent->push_back(copy);
    return 0;
}

int64_t fake_clock(void* ctx) { return *static_cast<int64_t*>(ctx); }

class AutoRegistration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_sent = &sent;
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        test_ua_install(core, &ua);
        ua.servers = {test_dest("192.0.2.1", 5060)};
        eCore_set_clock(core, fake_clock, &now_ms);
        core->eXtl_tables[0].send_message = record;
        core->eXtl[0] = &core->eXtl_tables[0];
        core->eXtl_opened[0] = 1;
        ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice", "pw", nullptr, nullptr, 0));
        linedata_t ld{0, 0, 0, 0, 0};
        core_message_t* msg = nullptr;
        rid = eCore_register_build_initial_register(core, "<sip:alice@example.org>", "sip:example.org", nullptr, 3600,
                                                    &msg, &ld, 0);
        ASSERT_GT(rid, 0);
        ASSERT_EQ(0, eCore_register_send_register(core, rid, msg));
        pump();
        ASSERT_EQ(1u, sent.size());
    }
    void TearDown() override
    {
        for (auto* ev : kept)
            eCore_event_free(ev);
        for (auto* m : sent)
            core_message_free(m);
        eCore_quit(core);
        delete core;
    }

    // Runs what the core thread would run, then drops the events (their types are kept).
    void pump()
    {
        execute();
        drain();
    }
    // What the core thread runs under the instance lock.
    void execute()
    {
        core_user_event_execute(core->j_core);
        core_timers_nict_execute(core->j_core);
        core_nict_execute(core->j_core);
        _eCore_release_terminated_registrations(core);
    }
    // Reading the events takes the lock itself.
    void drain()
    {
        while (eCore_event_t* ev = eCore_event_wait(core, 0, 0)) {
            events.push_back(ev->type);
            if (keep_events)
                kept.push_back(ev);
            else
                eCore_event_free(ev);
        }
    }

    void answer_last(int code, const char* extra = "")
    {
        core_message_t* req = sent.back();
        core_message_t* resp = nullptr;
        core_message_t* dflt = nullptr;
        ASSERT_EQ(0, _eCore_build_response_default(core, &dflt, nullptr, code, req));
        char* s = nullptr;
        size_t n = 0;
        core_message_to_str(dflt, &s, &n);
        std::string t(s, n);
        osip_free(s);
        core_message_free(dflt);
        t.insert(t.find("\r\n") + 2, extra);
        ASSERT_EQ(0, core_message_parse(&resp, t.data(), t.size()));
        eCore_reg_t* reg = eCore_reg_find(core, rid);
        core_transaction_add_event(reg->r_last_tr, CORE_RCV_RESPONSE, resp);
        pump();
    }

    void advance_to(long seconds)
    {
        now_ms = int64_t(seconds) * 1000;
        pump();
        eCore_automatic_action(core);
        pump();
    }

    int64_t now_ms = 0;
    std::vector<core_message_t*> sent;
    std::vector<int> events;
    bool keep_events = false; // drain() keeps the events in `kept` instead of freeing them
    std::vector<eCore_event_t*> kept;
    eCore_t* core = nullptr;
    test_ua_t ua;
    int rid = 0;
};

TEST_F(AutoRegistration, ChallengeIsAnsweredThenRefreshedOnTime)
{
    answer_last(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"abc\"\r\n");
    advance_to(1);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(1, osip_list_size(&sent.back()->sip->authorizations));
    EXPECT_STREQ("2", sent.back()->sip->cseq->number);
    answer_last(200);
    // Period 3600 without lead: refreshed 3000 s after the REGISTER left, not earlier.
    advance_to(1 + 2999);
    EXPECT_EQ(2u, sent.size());
    advance_to(1 + 3000);
    ASSERT_EQ(3u, sent.size());
    EXPECT_STREQ("3", sent.back()->sip->cseq->number);
}

TEST_F(AutoRegistration, PeriodFollowsWhatTheRegistrarGranted)
{
    // We asked for 3600 s with one Contact; "LINE" stands for the registration's line.
    struct
    {
        const char* headers;
        int period;
    } cases[] = {
        {"", 3600},
        {"Expires: 3585\r\n", 3600}, // within 15 s of what we asked
        {"Expires: 3584\r\n", 3584},
        {"Expires: 7200\r\n", 3600}, // never more through Expires
        {"Contact: <sip:alice@192.0.2.9;line=LINE>;expires=7200\r\n", 7200},
        {"Contact: <sip:alice@192.0.2.9;line=LINE>;expires=3590\r\n", 3600},
        {"Contact: <sip:alice@192.0.2.9;line=LINE>;expires=600\r\n", 600},
        {"Contact: <sip:alice@192.0.2.9;line=other>;expires=600\r\n", 3600}, // another phone's binding
        {"Contact: <sip:alice@192.0.2.9;line=LINE>;expires=300\r\n"
         "Contact: <sip:alice@192.0.2.9;line=LINE>;expires=900\r\n", 900}, // the longest of ours
        {"Expires: 1200\r\nContact: <sip:alice@192.0.2.9;line=LINE>;expires=1800\r\n", 1800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        TearDown();
        sent.clear();
        events.clear();
        SetUp();
        eCore_reg_t* reg = eCore_reg_find(core, rid);
        ASSERT_NE(nullptr, reg);
        ASSERT_NE('\0', reg->r_line[0]);
        std::string headers = c.headers;
        for (size_t at; (at = headers.find("LINE")) != std::string::npos;)
            headers.replace(at, 4, reg->r_line);
        answer_last(200, headers.c_str());
        EXPECT_EQ(c.period, reg->r_reg_period);
        EXPECT_EQ(std::vector<int>{ECORE_REGISTRATION_SUCCESS}, events);
    }
}

TEST_F(AutoRegistration, AnswerWithAuthFailedIsAFailure)
{
    for (const char* reason : {"Auth Failed", "AUTH FAILED"}) {
        SCOPED_TRACE(reason);
        TearDown();
        sent.clear();
        events.clear();
        SetUp();
        eCore_reg_t* reg = eCore_reg_find(core, rid);
        core_message_t* resp = nullptr;
        ASSERT_EQ(0, _eCore_build_response_default(core, &resp, nullptr, 200, sent.back()));
        osip_free(resp->sip->reason_phrase);
        resp->sip->reason_phrase = osip_strdup(reason);
        core_transaction_add_event(reg->r_last_tr, CORE_RCV_RESPONSE, resp);
        pump();
        EXPECT_EQ(std::vector<int>{ECORE_REGISTRATION_FAILURE}, events);
    }
}

// A challenge to a REGISTER that carried our credentials refuses them: the
// same login is not sent again (registrars lock accounts after a few). A
// challenge that calls the nonce stale is answered, four times at most.
TEST_F(AutoRegistration, RefusedCredentialsAreNotSentAgainAndStaleNoncesAtMostFourTimes)
{
    const struct
    {
        const char* name;
        const char* challenge;
        size_t sent;
    } cases[] = {
        {"refused", "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"abc\"\r\n", 2u},
        {"stale nonce", "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"abc\", stale=true\r\n", 5u},
        {"stale nonce, quoted", "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"abc\", stale=\"TRUE\"\r\n", 5u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        sent.clear();
        events.clear();
        SetUp();
        for (int i = 0; i < 6; ++i) {
            answer_last(401, c.challenge);
            advance_to(i + 1);
        }
        EXPECT_EQ(c.sent, sent.size());
    }
}

// A challenge the line has no credential for is not answered with a REGISTER
// that carries none (it could only be refused again).
TEST_F(AutoRegistration, ChallengeWithoutACredentialSendsNothingMore)
{
    ASSERT_EQ(0, eCore_remove_authentication_info(core, "alice", nullptr));
    answer_last(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"abc\"\r\n");
    advance_to(1);
    advance_to(2);
    EXPECT_EQ(1u, sent.size());
}

// The next REGISTER of a server-type-13 registration names the line's
// instance in its Contact (when the first one did not) and carries the
// stack's module version; other server types get neither.
TEST_F(AutoRegistration, NextRegisterOfServerType13NamesTheInstanceAndTheModuleVersion)
{
    ua.set([&] { ua.instance = "\"<urn:uuid:00000000-0000-5000-8000-000000000001>\""; });
    for (int server_type : {13, 0}) {
        SCOPED_TRACE(server_type);
        linedata_t ld{1, 0, server_type, 0, 0};
        core_message_t* msg = nullptr;
        rid = eCore_register_build_initial_register(core, "<sip:bob@example.org>", "sip:example.org",
                                                    "<sip:bob@192.0.2.9>", 3600, &msg, &ld, 0);
        ASSERT_GT(rid, 0);
        ASSERT_EQ(0, eCore_register_send_register(core, rid, msg));
        pump();
        answer_last(200);
        ASSERT_EQ(0, eCore_register_build_register(core, rid, 3600, &msg));
        ASSERT_EQ(0, eCore_register_send_register(core, rid, msg));
        pump();
        char* text = nullptr;
        size_t n = 0;
        ASSERT_EQ(0, core_message_to_str(sent.back(), &text, &n));
        const std::string next(text, n);
        osip_free(text);
        const bool added = server_type == 13;
        EXPECT_EQ(added, next.find("Contact: <sip:bob@192.0.2.9>;+sip.instance=\"<urn:uuid:00000000-0000-5000-8000-"
                                   "000000000001>\"") != std::string::npos)
            << next;
        EXPECT_EQ(added, next.find("\r\nModule-Version: 8.8.0.1;build=\"Oct  8 2016,11:08:46\"\r\n") !=
                             std::string::npos)
            << next;
    }
}

TEST_F(AutoRegistration, RemovedRegistrationIsReleasedAfterItsLastRegister)
{
    answer_last(200);
    core_message_t* msg = nullptr;
    ASSERT_EQ(0, eCore_register_build_register(core, rid, 0, &msg));
    ASSERT_EQ(0, eCore_register_send_register(core, rid, msg));
    pump();
    answer_last(200);
    advance_to(32);
    EXPECT_NE(nullptr, eCore_reg_find(core, rid));
    advance_to(33);
    EXPECT_EQ(nullptr, eCore_reg_find(core, rid));
}

// Only a registration still left with period 0 is released: one registered
// again after its removal stays.
TEST_F(AutoRegistration, ARegistrationRegisteredAgainAfterRemovalIsNotReleased)
{
    answer_last(200);
    for (int expires : {0, 3600}) {
        core_message_t* msg = nullptr;
        ASSERT_EQ(0, eCore_register_build_register(core, rid, expires, &msg));
        ASSERT_EQ(0, eCore_register_send_register(core, rid, msg));
        pump();
        answer_last(200);
    }
    advance_to(100);
    EXPECT_NE(nullptr, eCore_reg_find(core, rid));
}

// A registration's events carry its REGISTER and the answer, which stay
// readable after the registration and its transaction are gone.
TEST_F(AutoRegistration, EventMessagesOutliveTheRegistration)
{
    keep_events = true;
    answer_last(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"abc\"\r\n");
    advance_to(1);
    answer_last(200);
    ASSERT_EQ(0, eCore_register_remove(core, rid));
    advance_to(200);
    std::vector<std::pair<int, std::string>> seen; // answer's status, REGISTER's CSeq
    for (eCore_event_t* ev : kept)
        if (ev->type == ECORE_REGISTRATION_FAILURE || ev->type == ECORE_REGISTRATION_SUCCESS) {
            ASSERT_NE(nullptr, ev->request);
            ASSERT_NE(nullptr, ev->response);
            seen.emplace_back(core_msg_status(ev->response), ev->request->sip->cseq->number);
            EXPECT_STREQ(ev->request->sip->call_id->number, ev->response->sip->call_id->number);
        }
    const std::vector<std::pair<int, std::string>> want{{401, "1"}, {200, "2"}};
    EXPECT_EQ(want, seen);
}

// A connection lost on the core's reading side expires the registrations sent over it, while the
// user agent's thread adds and removes registrations under the instance lock.
TEST_F(AutoRegistration, ALostConnectionExpiresRegistrationsWhileAnotherThreadRemovesThem)
{
    answer_last(200);
    eCore_reg_t* reg = eCore_reg_find(core, rid);
    ASSERT_NE(nullptr, reg);
    ASSERT_NE(nullptr, reg->r_last_tr->dest_host);
    const std::string host = reg->r_last_tr->dest_host;
    const int port = reg->r_last_tr->dest_port;
    std::atomic<bool> stop{false};
    // At least one pass, however late the thread starts on a loaded machine.
    std::thread reader([&] {
        do
            _eCore_mark_all_registrations_expired(core, host.c_str(), port);
        while (!stop.load());
    });
    for (int i = 0; i < 50; ++i) {
        eCore_lock(core);
        linedata_t ld{0, 0, 0, 0, 0};
        core_message_t* msg = nullptr;
        const int other = eCore_register_build_initial_register(core, "<sip:bob@example.org>", "sip:example.org",
                                                                nullptr, 3600, &msg, &ld, 0);
        EXPECT_GT(other, 0);
        if (other > 0) {
            EXPECT_EQ(0, eCore_register_send_register(core, other, msg));
            execute();
            EXPECT_EQ(0, eCore_register_remove(core, other));
        }
        execute();
        eCore_unlock(core);
        drain();
    }
    stop.store(true);
    reader.join();
    eCore_lock(core);
    EXPECT_EQ(60, eCore_reg_find(core, rid)->r_reg_period);
    eCore_unlock(core);
}

// Each loss of the registrar's connection renews the registration over a new one: at once after a
// first loss, after 1, 2, 4 ... s while losses follow each other within a minute, at once again
// after a quiet while.
TEST_F(AutoRegistration, ALostConnectionRegistersAgainAtOnceThenAfterGrowingPauses)
{
    answer_last(200);
    const struct
    {
        long lostAt;
        long pause;
    } losses[] = {{100, 0}, {101, 1}, {103, 2}, {106, 4}, {120, 8}, {400, 0}};
    for (const auto& loss : losses)
    {
        SCOPED_TRACE(loss.lostAt);
        advance_to(loss.lostAt);
        const size_t before = sent.size();
        eCore_reg_t* reg = eCore_reg_find(core, rid);
        ASSERT_NE(nullptr, reg);
        const std::string host = reg->r_last_tr->dest_host;
        _eCore_mark_all_registrations_expired(core, host.c_str(), reg->r_last_tr->dest_port);
        if (loss.pause > 0)
        {
            advance_to(loss.lostAt + loss.pause - 1);
            EXPECT_EQ(before, sent.size()) << "sent before its pause";
        }
        advance_to(loss.lostAt + loss.pause);
        ASSERT_EQ(before + 1, sent.size()) << "no REGISTER after its pause";
        answer_last(200);
        reg->r_reg_period = 3600; // what the agent takes from the answer
    }
}

// A request of line 0, server 0 with its client transaction (not sent).
core_transaction_t* parked_request(eCore_t* core, const char* method, const char* branch)
{
    const std::string text = std::string(method) + " sip:bob@example.org SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=" +
                             branch + "\r\nTo: <sip:bob@example.org>\r\nFrom: <sip:alice@example.org>;tag=1\r\n"
                             "Call-ID: " + branch + "\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n";
    core_message_t* msg = nullptr;
    if (core_message_parse(&msg, text.data(), text.size()) != 0)
        return nullptr;
    msg->linedata = linedata_t{0, 0, 0, 0, 0};
    core_transaction_t* tr = nullptr;
    const bool invite = std::string(method) == "INVITE";
    if (core_transaction_init(&tr, invite ? ICT : NICT, core->j_core, msg) != 0)
        core_message_free(msg);
    return tr;
}

std::vector<core_transaction_t*> pending(eCore_reg_t* reg)
{
    std::vector<core_transaction_t*> v;
    for (int i = 0; i < osip_list_size(&reg->r_pending_trs); ++i)
        v.push_back(static_cast<core_transaction_t*>(osip_list_get(&reg->r_pending_trs, i)));
    return v;
}

TEST_F(AutoRegistration, ParkedRequestsAreClearedByKindAndNeverOutliveTheirTransaction)
{
    eCore_reg_t* reg = eCore_reg_find(core, rid);
    ASSERT_NE(nullptr, reg);
    core_transaction_t* invite = parked_request(core, "INVITE", "z9hG4bKpi");
    core_transaction_t* subscribe = parked_request(core, "SUBSCRIBE", "z9hG4bKps");
    core_transaction_t* message = parked_request(core, "MESSAGE", "z9hG4bKpm");
    ASSERT_TRUE(invite && subscribe && message);
    for (core_transaction_t* tr : {invite, subscribe, message, message})
        osip_list_add(&reg->r_pending_trs, tr, -1);

    // SUBSCRIBEs are dropped, nothing else changes.
    _eCore_reg_clear_unprocess_sub_transaction(&reg->r_pending_trs);
    EXPECT_EQ((std::vector<core_transaction_t*>{invite, message, message}), pending(reg));
    EXPECT_EQ(NICT_PRE_TRYING, subscribe->state);

    // One transaction leaves wherever it is parked; a null one changes nothing.
    _eCore_reg_clear_special_transaction(core, nullptr);
    _eCore_reg_clear_special_transaction(core, message);
    EXPECT_EQ((std::vector<core_transaction_t*>{invite}), pending(reg));

    // Releasing the list ends each parked transaction by its kind.
    osip_list_add(&reg->r_pending_trs, subscribe, -1);
    _eCore_reg_clear_unprocess_transaction(&reg->r_pending_trs);
    EXPECT_TRUE(pending(reg).empty());
    EXPECT_EQ(ICT_TERMINATED, invite->state);
    EXPECT_EQ(NICT_TERMINATED, subscribe->state);
    EXPECT_EQ(NICT_PRE_TRYING, message->state);
    core_transaction_free(invite);
    core_transaction_free(subscribe);

    // A parked transaction that ends and is released leaves the pending list first.
    osip_list_add(&reg->r_pending_trs, message, -1);
    _eCore_keep_transaction(core, message);
    core_transaction_terminate(message, NICT_TERMINATED);
    _eCore_release_terminated(core);
    EXPECT_TRUE(pending(reg).empty());

    // A subscription that is freed takes its parked SUBSCRIBE with it.
    eCore_subscribe_t* sub = nullptr;
    ASSERT_EQ(0, _eCore_subscribe_init(&sub));
    sub->s_out_tr = parked_request(core, "SUBSCRIBE", "z9hG4bKps2");
    ASSERT_NE(nullptr, sub->s_out_tr);
    osip_list_add(&reg->r_pending_trs, sub->s_out_tr, -1);
    _eCore_subscribe_free(core, sub);
    EXPECT_TRUE(pending(reg).empty());
}

TEST(RefreshRule, InverseAgreesForEveryPeriodAndLead)
{
    for (int after = 1; after <= 4000; after += (after < 50 ? 1 : 37)) {
        for (int lead : {-1, 0, 1, 2, 30, 59, 60, 61, 599, 600, 601, 1200, 3600, 5000}) {
            const int period = eCore_refresh_time_to_period(after, lead);
            ASSERT_EQ(after, eCore_period_to_refresh_time(period, lead)) << "after " << after << " lead " << lead;
        }
    }
}

} // namespace
