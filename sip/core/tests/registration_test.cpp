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

#include <arpa/inet.h>

#include <atomic>
#include <set>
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
// loss that follows a registration that held (a registrar that drops a connection now and then),
// after 1, 2, 4 ... s while the registrar drops each new connection straight after accepting its
// REGISTER, at once again after a quiet while.
TEST_F(AutoRegistration, ALostConnectionRegistersAgainAtOnceUnlessTheRegistrarKeepsDroppingIt)
{
    answer_last(200);
    const struct
    {
        long lostAt;
        long pause;
    } losses[] = {// every 12 s, each renewal accepted
                  {100, 0},
                  {112, 0},
                  {124, 0},
                  {136, 0},
                  {148, 0},
                  {160, 0},
                  // after a minute of good registration
                  {220, 0},
                  // dropped again as soon as each renewal is accepted
                  {221, 1},
                  {222, 2},
                  {224, 4},
                  {229, 8},
                  {237, 16},
                  // quiet, then a loss after a registration that held
                  {600, 0},
                  {612, 0}};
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
        // What the agent does with the answer.
        reg->r_reg_period = 3600;
        eCore_lock(core);
        eCore_register_succeeded(core, reg);
        eCore_unlock(core);
    }
}

// A REGISTER that leaves over a new connection (another local port in its Contact) also removes
// the binding the registrar accepted before, which keeps its own address however often the
// REGISTER is sent; once that one is accepted, the next REGISTER over the same connection
// carries its Contact alone.
TEST_F(AutoRegistration, ARegisterOverANewConnectionRemovesTheBindingOfTheOldOne)
{
    eCore_reg_t* reg = eCore_reg_find(core, rid);
    ASSERT_NE(nullptr, reg);
    auto contacts = [](core_message_t* m) {
        std::vector<std::string> out;
        osip_contact_t* c = nullptr;
        for (int i = 0; osip_message_get_contact(m->sip, i, &c) >= 0 && c; ++i)
        {
            char* text = nullptr;
            osip_contact_to_str(c, &text);
            out.emplace_back(text ? text : "");
            osip_free(text);
        }
        return out;
    };
    auto sendOver = [&](int localPort) {
        core_message_t* m = reg->r_last_tr->orig_request;
        _eCore_message_update_local_port(core, m, localPort);
        _eCore_reg_unbind_stale_contact(core, reg->r_last_tr, m);
        return contacts(m);
    };
    eCore_lock(core);
    const std::vector<std::string> first = sendOver(40001);
    ASSERT_EQ(1u, first.size());
    eCore_register_bound(reg, reg->r_last_tr->orig_request, false);
    eCore_unlock(core);
    answer_last(200);

    core_message_t* msg = nullptr;
    ASSERT_EQ(0, eCore_register_build_register(core, rid, 3600, &msg));
    ASSERT_EQ(0, eCore_register_send_register(core, rid, msg));
    pump();
    eCore_lock(core);
    std::vector<std::string> moved = sendOver(40002);
    ASSERT_EQ(2u, moved.size());
    EXPECT_NE(std::string::npos, moved[0].find(":40002")) << moved[0];
    EXPECT_NE(std::string::npos, moved[1].find(":40001")) << moved[1];
    EXPECT_NE(std::string::npos, moved[1].find("expires=0")) << moved[1];
    // Sent again (a retransmission, a new destination): still the one removal, of the old port.
    EXPECT_EQ(moved, sendOver(40002));
    eCore_register_bound(reg, reg->r_last_tr->orig_request, false);
    eCore_unlock(core);
    answer_last(200);

    ASSERT_EQ(0, eCore_register_build_register(core, rid, 3600, &msg));
    ASSERT_EQ(0, eCore_register_send_register(core, rid, msg));
    pump();
    eCore_lock(core);
    const std::vector<std::string> settled = sendOver(40002);
    eCore_unlock(core);
    ASSERT_EQ(1u, settled.size()) << settled.back();
    EXPECT_NE(std::string::npos, settled[0].find(":40002")) << settled[0];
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

namespace
{

// A STUN binding success answering `tid`, the address in XOR-MAPPED-ADDRESS.
std::vector<unsigned char> binding_answer(const unsigned char tid[12], const char* ipv4, uint16_t port)
{
    std::vector<unsigned char> m = {0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xA4, 0x42};
    m.insert(m.end(), tid, tid + 12);
    in_addr a{};
    inet_pton(AF_INET, ipv4, &a);
    const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    const uint16_t xport = port ^ 0x2112;
    m.insert(m.end(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, uint8_t(xport >> 8), uint8_t(xport)});
    for (int i = 0; i < 4; ++i)
        m.push_back(b[i] ^ m[4 + i]);
    return m;
}

} // namespace

// Over UDP a keep-alive leaves at least every 18 s (a NAT that forgets a
// binding after 20 s keeps it), spread over the last fifth of that; over a
// connection the line's own time holds.
TEST(KeepAliveTiming, UdpKeepAlivesComeOftenEnoughForShortNatBindingsAndSpreadOut)
{
    const struct
    {
        int configuredMs, transport, shortestMs, longestMs;
    } cases[] = {{30000, 0, 15000, 18000}, {15000, 0, 12000, 15000}, {30000, 2, 30000, 30000}, {0, 0, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.configuredMs << " ms over transport " << c.transport);
        std::set<int> seen;
        for (unsigned r = 0; r < 64; ++r)
        {
            const int gap = eCore_keepalive_gap_ms(c.configuredMs, c.transport, r * 2654435761u);
            EXPECT_GE(gap, c.shortestMs);
            EXPECT_LE(gap, c.longestMs);
            seen.insert(gap);
        }
        EXPECT_EQ(c.shortestMs == c.longestMs, seen.size() == 1)
            << "spread over " << seen.size() << " values";
    }
}

// The registrar's answers to STUN keep-alives say where it sees the program:
// the address its REGISTER came from keeps the registration as it is; another
// one (the NAT made a new binding) renews it at once, and so does a missing
// answer from a registrar that answered before. A registrar that never
// answers gets CRLF keep-alives; an answer to no keep-alive of ours is not
// taken.
TEST_F(AutoRegistration, StunKeepAliveAnswersRenewTheRegistrationWhenTheBindingMovedOrWasLost)
{
    answer_last(200, "");
    eCore_reg_t* reg = eCore_reg_find(core, rid);
    ASSERT_NE(nullptr, reg);
    core_message_t* ok = nullptr;
    const std::string text =
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;received=198.51.100.7;"
        "rport=40001\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(0, core_message_parse(&ok, text.data(), text.size()));
    eCore_register_seen_at(reg, ok);
    core_message_free(ok);
    ASSERT_TRUE(eCore_keepalive_by_stun(reg, 0));
    EXPECT_FALSE(eCore_keepalive_by_stun(reg, 2)) << "over TLS the connection's own keep-alive";

    struct Step
    {
        const char* answeredFrom; // null: no answer
        uint16_t port;
        bool registersAgain;
    };
    const Step steps[] = {{"198.51.100.7", 40001, false},
                          {"198.51.100.7", 40001, false},
                          {"198.51.100.7", 52344, true},
                          {"198.51.100.7", 52344, false},
                          {nullptr, 0, true}};
    long t = 10;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message()
                     << "at " << t << " s: " << (step.answeredFrom ? "answered" : "no answer")
                     << " from port " << step.port);
        advance_to(t);
        const size_t before = sent.size();
        unsigned char tid[12];
        eCore_lock(core);
        eCore_keepalive_stun_sent(core, reg, tid);
        eCore_unlock(core);
        if (step.answeredFrom)
        {
            unsigned char other[12];
            memcpy(other, tid, sizeof other);
            other[0] ^= 1;
            const std::vector<unsigned char> stray = binding_answer(other, "203.0.113.9", 1);
            EXPECT_FALSE(_eCore_keepalive_stun_answer(core, stray.data(), stray.size()));
            const std::vector<unsigned char> a = binding_answer(tid, step.answeredFrom, step.port);
            EXPECT_TRUE(_eCore_keepalive_stun_answer(core, a.data(), a.size()));
        }
        advance_to(t + kKeepAliveAnswerSeconds);
        eCore_lock(core);
        eCore_keepalive_check(core, reg);
        eCore_unlock(core);
        advance_to(t + kKeepAliveAnswerSeconds);
        EXPECT_EQ(before + (step.registersAgain ? 1 : 0), sent.size());
        if (sent.size() > before)
        {
            answer_last(200);
            reg->r_reg_period = 3600;
        }
        t += 20;
    }

    // A registrar that never answers: the first silence turns STUN off.
    core_message_t* msg = nullptr;
    linedata_t ld{0, 1, 0, 0, 0};
    const int quiet = eCore_register_build_initial_register(core, "<sip:carol@example.org>",
                                                            "sip:example.org", nullptr, 3600, &msg, &ld, 0);
    ASSERT_GT(quiet, 0);
    ASSERT_EQ(0, eCore_register_send_register(core, quiet, msg));
    pump();
    eCore_reg_t* q = eCore_reg_find(core, quiet);
    unsigned char tid[12];
    eCore_lock(core);
    eCore_keepalive_stun_sent(core, q, tid);
    eCore_unlock(core);
    advance_to(t + kKeepAliveAnswerSeconds);
    eCore_lock(core);
    eCore_keepalive_check(core, q);
    eCore_unlock(core);
    EXPECT_FALSE(eCore_keepalive_by_stun(q, 0));
}
