// The transaction machines against RFC 3261's timer tables, with the run-time
// T1/T2/T4 settings, a fake clock and a recording send callback.
#include "core_osip_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct fixture_t
{
    int64_t now = 0;
    std::vector<int64_t> sends; // clock at each send
    std::vector<std::string> first_lines;
    std::vector<int> send_results; // scripted results, then 0
    std::vector<core_message_kind_t> reports;
    std::vector<core_transaction_t*> reported; // the transaction of each report
    std::function<void(core_transaction_t*)> on_report;
    int kills = 0;
    bool final_timer_fired = false; // what the last kill saw of timer B / F
};

fixture_t* g_fx = nullptr;

int64_t fake_clock(void* ctx) { return static_cast<fixture_t*>(ctx)->now; }

int record_send(core_transaction_t*, core_message_t* msg, char*, int, int)
{
    g_fx->sends.push_back(g_fx->now);
    g_fx->first_lines.push_back(msg->sip->sip_method ? msg->sip->sip_method : std::to_string(msg->sip->status_code));
    if (g_fx->send_results.empty())
        return 0;
    int rc = g_fx->send_results.front();
    g_fx->send_results.erase(g_fx->send_results.begin());
    return rc;
}

void record_message(core_message_kind_t kind, core_transaction_t* tr, core_message_t*)
{
    g_fx->reports.push_back(kind);
    g_fx->reported.push_back(tr);
    if (g_fx->on_report)
        g_fx->on_report(tr);
}
void record_kill(core_fsm_type_t, core_transaction_t* tr)
{
    g_fx->kills++;
    g_fx->final_timer_fired = tr->timer_final.start_ms == -1 && tr->timer_final.len_ms == -1;
}

core_message_t* parse(const std::string& text)
{
    core_message_t* m = nullptr;
    EXPECT_EQ(0, core_message_parse(&m, text.data(), text.size()));
    return m;
}

std::string request(const char* method, const char* transport, const std::string& branch = "z9hG4bK776asdhds")
{
    return std::string(method) + " sip:bob@192.0.2.1 SIP/2.0\r\n"
           "Via: SIP/2.0/" + transport + " 192.0.2.9:5060;branch=" + branch + "\r\n"
           "Max-Forwards: 70\r\nTo: <sip:bob@192.0.2.1>\r\nFrom: <sip:alice@192.0.2.9>;tag=1928301774\r\n"
           "Call-ID: a84b4c76e66710\r\nCSeq: 314159 " + method + "\r\nContent-Length: 0\r\n\r\n";
}

std::string response(int code, const char* method, const char* transport,
                     const std::string& branch = "z9hG4bK776asdhds")
{
    return "SIP/2.0 " + std::to_string(code) + " Whatever\r\n"
           "Via: SIP/2.0/" + std::string(transport) + " 192.0.2.9:5060;branch=" + branch + "\r\n"
           "To: <sip:bob@192.0.2.1>;tag=a6c85cf\r\nFrom: <sip:alice@192.0.2.9>;tag=1928301774\r\n"
           "Call-ID: a84b4c76e66710\r\nCSeq: 314159 " + method + "\r\nContent-Length: 0\r\n\r\n";
}

class Transactions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_fx = &fx;
        core_init(&core);
        core_set_clock(core, fake_clock, &fx);
        core->cb_send = record_send;
        core->cb_kill = record_kill;
        for (int k = 0; k < CORE_KIND_COUNT; ++k)
            core->cb_message[k] = record_message;
        core_set_default_t1(500);
        core_set_default_t2(4000);
        core_set_default_t4(5000);
        core_set_reliable_protocol_timerAE_enable(0);
    }
    void TearDown() override
    {
        core_transaction_free(tr);
        core_release(core);
        core_set_default_t1(500);
        core_set_default_t2(4000);
        core_set_default_t4(5000);
        core_set_reliable_protocol_timerAE_enable(0);
        g_fx = nullptr;
    }

    void run_all()
    {
        core_ict_execute(core);
        core_nict_execute(core);
        core_ist_execute(core);
        core_nist_execute(core);
        core_timers_ict_execute(core);
        core_timers_nict_execute(core);
        core_timers_ist_execute(core);
        core_timers_nist_execute(core);
    }

    // Jumps the clock from timer to timer until the transaction ends or `until` passes.
    void run_until(int64_t until)
    {
        run_all();
        for (int guard = 0; guard < 1000 && !core_transaction_is_terminated(tr); ++guard) {
            int64_t wait = core_timers_gettimeout(core);
            if (wait < 0 || fx.now + wait > until)
                break;
            fx.now += wait;
            run_all();
        }
    }

    void start_client(core_fsm_type_t type, const char* method, const char* transport)
    {
        ASSERT_EQ(0, core_transaction_init(&tr, type, core, parse(request(method, transport))));
        core_transaction_add_event(tr, CORE_SND_REQUEST, nullptr);
    }

    fixture_t fx;
    core_t* core = nullptr;
    core_transaction_t* tr = nullptr;
};

struct timer_case_t
{
    const char* name;
    core_fsm_type_t type;
    const char* transport;
    int t1, t2;
    int timerAE;
    std::vector<int64_t> sends;
    int64_t end;
};

TEST_F(Transactions, RetransmitAndGiveUpByTheTimerTable)
{
    const std::vector<timer_case_t> cases = {
        // Timer A doubles without limit; timer B ends the INVITE at 64*T1.
        {"ict udp", ICT, "UDP", 500, 4000, 0, {0, 500, 1500, 3500, 7500, 15500, 31500}, 32000},
        // Timer E doubles up to T2; timer F = 64*T1.
        {"nict udp", NICT, "UDP", 500, 4000, 0,
         {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}, 32000},
        {"nict udp t1=1000 t2=2000", NICT, "UDP", 1000, 2000, 0,
         {0, 1000, 3000, 5000, 7000, 9000, 11000, 13000, 15000, 17000, 19000, 21000, 23000, 25000, 27000, 29000,
          31000, 33000, 35000, 37000, 39000, 41000, 43000, 45000, 47000, 49000, 51000, 53000, 55000, 57000, 59000,
          61000, 63000},
         64000},
        // Reliable transports send once unless the flag keeps A/E running.
        {"nict tcp", NICT, "TCP", 500, 4000, 0, {0}, 32000},
        {"ict tls", ICT, "TLS", 500, 4000, 0, {0}, 32000},
        {"nict tcp with flag", NICT, "TCP", 500, 4000, 1,
         {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        fx = fixture_t{};
        SetUp();
        core_set_default_t1(c.t1);
        core_set_default_t2(c.t2);
        core_set_reliable_protocol_timerAE_enable(c.timerAE);
        start_client(c.type, c.type == ICT ? "INVITE" : "OPTIONS", c.transport);
        run_until(1000000);
        EXPECT_EQ(c.sends, fx.sends);
        EXPECT_EQ(c.end, fx.now);
        ASSERT_TRUE(core_transaction_is_terminated(tr));
        // Giving up is told by the kill alone, with timer B / F marked as fired.
        EXPECT_TRUE(fx.reports.empty());
        EXPECT_EQ(1, fx.kills);
        EXPECT_TRUE(fx.final_timer_fired);
        EXPECT_EQ(int(c.sends.size()) - 1, tr->send_count);
    }
}

TEST_F(Transactions, StillConnectingKeepsTimerRunningOverTcp)
{
    fx.send_results = {1, 1, 0}; // connecting, connecting, written
    start_client(NICT, "OPTIONS", "TCP");
    run_until(1000000);
    EXPECT_EQ((std::vector<int64_t>{0, 500, 1500}), fx.sends);
}

TEST_F(Transactions, TransportErrorEndsTheTransaction)
{
    fx.send_results = {-1};
    start_client(NICT, "OPTIONS", "UDP");
    run_until(100);
    EXPECT_TRUE(core_transaction_is_terminated(tr));
    EXPECT_EQ(1u, fx.sends.size());
    EXPECT_EQ(1, fx.kills);
    EXPECT_FALSE(fx.final_timer_fired);
}

TEST_F(Transactions, EachFinalAnswerClassHasItsOwnSlot)
{
    struct
    {
        core_fsm_type_t type;
        int code;
        core_message_kind_t slot;
    } cases[] = {
        {ICT, 180, CORE_ICT_STATUS_1XX_RECEIVED},   {ICT, 200, CORE_ICT_STATUS_2XX_RECEIVED},
        {ICT, 302, CORE_ICT_STATUS_3XX_RECEIVED},   {ICT, 486, CORE_ICT_STATUS_4XX_RECEIVED},
        {ICT, 503, CORE_ICT_STATUS_5XX_RECEIVED},   {ICT, 699, CORE_ICT_STATUS_6XX_RECEIVED},
        {NICT, 100, CORE_NICT_STATUS_1XX_RECEIVED}, {NICT, 299, CORE_NICT_STATUS_2XX_RECEIVED},
        {NICT, 399, CORE_NICT_STATUS_3XX_RECEIVED}, {NICT, 400, CORE_NICT_STATUS_4XX_RECEIVED},
        {NICT, 599, CORE_NICT_STATUS_5XX_RECEIVED}, {NICT, 600, CORE_NICT_STATUS_6XX_RECEIVED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TearDown();
        fx = fixture_t{};
        SetUp();
        const char* method = c.type == ICT ? "INVITE" : "OPTIONS";
        start_client(c.type, method, "UDP");
        run_all();
        core_transaction_add_event(tr, CORE_RCV_RESPONSE, parse(response(c.code, method, "UDP")));
        run_all();
        EXPECT_EQ(std::vector<core_message_kind_t>{c.slot}, fx.reports);
        EXPECT_EQ(c.code >= 200 && c.code < 300 && c.type == ICT ? 1 : 0, fx.kills); // a 2xx ends the ICT at once
    }
}

TEST_F(Transactions, RequestsReachTheSlotOfTheirMethod)
{
    struct
    {
        const char* method;
        core_message_kind_t slot;
    } cases[] = {{"REGISTER", CORE_NIST_REGISTER_RECEIVED},
                 {"CANCEL", CORE_NIST_CANCEL_RECEIVED},
                 {"BYE", CORE_NIST_REQUEST_RECEIVED},
                 {"SUBSCRIBE", CORE_NIST_REQUEST_RECEIVED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        TearDown();
        fx = fixture_t{};
        SetUp();
        ASSERT_EQ(0, core_transaction_init(&tr, NIST, core, parse(request(c.method, "UDP"))));
        core_transaction_add_event(tr, CORE_RCV_REQUEST, tr->orig_request);
        run_all();
        core_transaction_add_event(tr, CORE_RCV_REQUEST, parse(request(c.method, "UDP")));
        core_transaction_add_event(tr, CORE_SND_RESPONSE, parse(response(481, c.method, "UDP")));
        run_all();
        EXPECT_EQ((std::vector<core_message_kind_t>{c.slot, CORE_NIST_REQUEST_RECEIVED_AGAIN,
                                                    CORE_NIST_STATUS_3456XX_SENT}),
                  fx.reports);
    }
}

TEST_F(Transactions, AnOwnerEndsATransactionWithoutTheKillCallback)
{
    start_client(NICT, "OPTIONS", "UDP");
    run_all();
    core_transaction_terminate(tr, NICT_TERMINATED);
    EXPECT_TRUE(core_transaction_is_terminated(tr));
    EXPECT_EQ(0, fx.kills);
    // A kill queued by the owner goes through the machine, which reports it.
    TearDown();
    fx = fixture_t{};
    SetUp();
    start_client(NICT, "OPTIONS", "UDP");
    run_all();
    core_transaction_add_event(tr, CORE_KILL, nullptr);
    run_all();
    EXPECT_EQ(1, fx.kills);
    EXPECT_FALSE(fx.final_timer_fired);
}

TEST_F(Transactions, NictFinalResponseWaitsTimerKThenEnds)
{
    for (const char* transport : {"UDP", "TCP"}) {
        SCOPED_TRACE(transport);
        TearDown();
        fx = fixture_t{};
        SetUp();
        core_set_default_t4(2600);
        start_client(NICT, "REGISTER", transport);
        run_until(0);
        fx.now = 700;
        core_transaction_add_event(tr, CORE_RCV_RESPONSE, parse(response(200, "REGISTER", transport)));
        run_all();
        const bool udp = strcmp(transport, "UDP") == 0;
        EXPECT_EQ(udp ? NICT_COMPLETED : NICT_TERMINATED, tr->state);
        run_until(1000000);
        EXPECT_EQ(NICT_TERMINATED, tr->state);
        EXPECT_EQ(udp ? 700 + 2600 : 700, fx.now);
        EXPECT_EQ(CORE_NICT_STATUS_2XX_RECEIVED, fx.reports.front());
    }
}

TEST_F(Transactions, IctFailureIsAcknowledgedAgainForEachRetransmission)
{
    start_client(ICT, "INVITE", "UDP");
    run_until(0);
    fx.now = 100;
    core_transaction_add_event(tr, CORE_RCV_RESPONSE, parse(response(486, "INVITE", "UDP")));
    run_all();
    ASSERT_EQ(ICT_COMPLETED, tr->state);
    ASSERT_NE(nullptr, tr->ack);
    EXPECT_STREQ("ACK", tr->ack->sip->cseq->method);
    EXPECT_STREQ("314159", tr->ack->sip->cseq->number);
    core_transaction_add_event(tr, CORE_RCV_RESPONSE, parse(response(486, "INVITE", "UDP")));
    run_all();
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "ACK"}), fx.first_lines);
    run_until(1000000);
    EXPECT_EQ(100 + 32000, fx.now); // timer D
}

TEST_F(Transactions, IstRetransmitsFailureUntilAckThenWaitsTimerI)
{
    ASSERT_EQ(0, core_transaction_init(&tr, IST, core, parse(request("INVITE", "UDP"))));
    core_transaction_add_event(tr, CORE_RCV_REQUEST, tr->orig_request);
    run_all();
    ASSERT_EQ(IST_PROCEEDING, tr->state);
    core_transaction_add_event(tr, CORE_SND_RESPONSE, parse(response(486, "INVITE", "UDP")));
    run_until(6000);
    // G: 500, 1000, 2000, then T2 = 4000
    EXPECT_EQ((std::vector<int64_t>{0, 500, 1500, 3500}), fx.sends);
    core_transaction_add_event(tr, CORE_RCV_ACK, parse(request("ACK", "UDP")));
    run_all();
    EXPECT_EQ(IST_CONFIRMED, tr->state);
    const int64_t acked = fx.now;
    run_until(1000000);
    EXPECT_EQ(IST_TERMINATED, tr->state);
    EXPECT_EQ(acked + 5000, fx.now);
}

TEST_F(Transactions, IstWithoutAckGivesUpAtTimerH)
{
    struct
    {
        const char* transport;
        int t1, t2;
        std::vector<int64_t> sends; // the failure and its timer G re-sends
    } cases[] = {
        {"UDP", 500, 4000, {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}},
        {"UDP", 250, 2000, {0, 250, 750, 1750, 3750, 5750, 7750, 9750, 11750, 13750, 15750}},
        {"TCP", 500, 4000, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transport) + " T1=" + std::to_string(c.t1));
        TearDown();
        fx = fixture_t{};
        SetUp();
        core_set_default_t1(c.t1);
        core_set_default_t2(c.t2);
        ASSERT_EQ(0, core_transaction_init(&tr, IST, core, parse(request("INVITE", c.transport))));
        core_transaction_add_event(tr, CORE_RCV_REQUEST, tr->orig_request);
        run_all();
        core_transaction_add_event(tr, CORE_SND_RESPONSE, parse(response(486, "INVITE", c.transport)));
        run_until(1000000);
        EXPECT_EQ(c.sends, fx.sends);
        EXPECT_TRUE(core_transaction_is_terminated(tr));
        EXPECT_EQ(64 * c.t1, fx.now); // timer H
        EXPECT_EQ(1, fx.kills);
    }
}

TEST_F(Transactions, NistAnswersRetransmissionsWithTheLastResponse)
{
    ASSERT_EQ(0, core_transaction_init(&tr, NIST, core, parse(request("OPTIONS", "UDP"))));
    core_transaction_add_event(tr, CORE_RCV_REQUEST, tr->orig_request);
    run_all();
    core_transaction_add_event(tr, CORE_SND_RESPONSE, parse(response(200, "OPTIONS", "UDP")));
    run_all();
    core_transaction_add_event(tr, CORE_RCV_REQUEST, parse(request("OPTIONS", "UDP")));
    run_all();
    EXPECT_EQ((std::vector<std::string>{"200", "200"}), fx.first_lines);
    run_until(1000000);
    EXPECT_EQ(32000, fx.now); // timer J
}

TEST_F(Transactions, MatchesResponsesByBranchAndMethod)
{
    start_client(NICT, "OPTIONS", "UDP");
    core_message_t* ok = parse(response(200, "OPTIONS", "UDP"));
    core_message_t* other_method = parse(response(200, "INFO", "UDP"));
    EXPECT_EQ(tr, core_transaction_find(core, ok));
    EXPECT_EQ(nullptr, core_transaction_find(core, other_method));
    core_message_free(ok);
    core_message_free(other_method);
}

TEST_F(Transactions, ManyLiveTransactionsAreEachMatchedUntilFreed)
{
    // Enough to make the branch index grow a few times; every third one is
    // freed again, in the middle of its bucket chain or not.
    std::vector<core_transaction_t*> live;
    for (int k = 0; k < 300; ++k) {
        core_transaction_t* t = nullptr;
        ASSERT_EQ(0, core_transaction_init(&t, NICT, core, parse(request("OPTIONS", "UDP", "z9hG4bKmany" + std::to_string(k)))));
        live.push_back(t);
    }
    for (int k = 0; k < 300; k += 3) {
        core_transaction_free(live[k]);
        live[k] = nullptr;
    }
    for (int k = 0; k < 300; ++k) {
        SCOPED_TRACE(k);
        core_message_t* ok = parse(response(200, "OPTIONS", "UDP", "z9hG4bKmany" + std::to_string(k)));
        EXPECT_EQ(live[k], core_transaction_find(core, ok));
        core_message_free(ok);
    }
    for (core_transaction_t* t : live)
        core_transaction_free(t);
}

TEST_F(Transactions, AFreedRecordIsReusedWithNothingOfItsPastTransaction)
{
    start_client(NICT, "OPTIONS", "UDP");
    run_all(); // sent, timers running
    core_transaction_add_event(tr, CORE_RCV_RESPONSE, parse(response(100, "OPTIONS", "UDP")));
    core_addr_info_add(&tr->dest_list, "192.0.2.50", 5070, 0, 0, -1);
    tr->short_reg_period = 30;
    tr->reserved2 = tr;
    core_transaction_free(tr);
    tr = nullptr;

    ASSERT_EQ(0, core_transaction_init(&tr, NIST, core, parse(request("MESSAGE", "UDP", "z9hG4bKnext"))));
    EXPECT_EQ(NIST_PRE_TRYING, tr->state);
    EXPECT_TRUE(tr->events.empty());
    EXPECT_EQ(0, osip_list_size(&tr->dest_list));
    EXPECT_EQ(0, tr->short_reg_period);
    EXPECT_EQ(nullptr, tr->reserved2);
    EXPECT_EQ(nullptr, tr->last_response);
    EXPECT_EQ(-1, core_timers_gettimeout(core)); // no timer of the old one
    core_message_t* old = parse(response(200, "OPTIONS", "UDP"));
    EXPECT_EQ(nullptr, core_transaction_find(core, old));
    core_message_free(old);
    core_message_t* again = parse(request("MESSAGE", "UDP", "z9hG4bKnext"));
    EXPECT_EQ(tr, core_transaction_find(core, again));
    core_message_free(again);
}

// A record keeps its last single destination for its next transaction's
// first one: the new transaction sees only its own destination, whatever the
// record's last transaction had.
TEST_F(Transactions, AReusedRecordsDestinationIsOnlyTheNewOne)
{
    const std::vector<std::vector<std::pair<const char*, int>>> before = {
        {}, {{"192.0.2.50", 5070}}, {{"192.0.2.50", 5070}, {"192.0.2.51", 5071}}};
    int n = 0;
    for (const auto& dests : before) {
        SCOPED_TRACE(dests.size());
        ASSERT_EQ(0, core_transaction_init(&tr, NIST, core, parse(request("MESSAGE", "UDP", "z9hG4bKd" + std::to_string(n++)))));
        for (const auto& [host, port] : dests)
            ASSERT_EQ(0, core_transaction_add_destination(tr, host, port, 2, 7));
        core_transaction_t* old = tr;
        core_transaction_free(tr);
        ASSERT_EQ(0, core_transaction_init(&tr, NIST, core, parse(request("MESSAGE", "UDP", "z9hG4bKd" + std::to_string(n++)))));
        EXPECT_EQ(old, tr); // the record is reused
        EXPECT_EQ(0, osip_list_size(&tr->dest_list));
        ASSERT_EQ(0, core_transaction_add_destination(tr, "198.51.100.9", 5080, 1, 3));
        ASSERT_EQ(1, osip_list_size(&tr->dest_list));
        const auto* a = static_cast<const core_addr_info_t*>(osip_list_get(&tr->dest_list, 0));
        EXPECT_STREQ("198.51.100.9", a->host);
        EXPECT_EQ(std::make_tuple(5080, 0, 1, 3), std::make_tuple(a->port, a->primary, a->transport, a->tag));
        // Further destinations are added after it, the same one only once.
        ASSERT_EQ(0, core_transaction_add_destination(tr, "198.51.100.9", 5080, 1, 3));
        ASSERT_EQ(0, core_transaction_add_destination(tr, "198.51.100.10", 5080, 1, 3));
        ASSERT_EQ(2, osip_list_size(&tr->dest_list));
        EXPECT_STREQ("198.51.100.10", static_cast<core_addr_info_t*>(osip_list_get(&tr->dest_list, 1))->host);
        core_transaction_free(tr);
        tr = nullptr;
    }
}

// A machine's list holds its live transactions in the order they joined it,
// through frees, reused records and a move to another machine.
TEST_F(Transactions, MachineListsHoldTheLiveTransactionsInOrder)
{
    auto contents = [this](core_fsm_type_t type) {
        std::vector<core_transaction_t*> out;
        for (core_transaction_t* tr = core_transaction_first(core, type); tr && out.size() <= 10;
             tr = core_transaction_next(tr))
            out.push_back(tr);
        EXPECT_EQ(out.size(), core_transaction_count(core, type));
        return out;
    };
    std::vector<core_transaction_t*> t(5, nullptr);
    for (size_t i = 0; i < t.size(); ++i)
        ASSERT_EQ(0, core_transaction_init(&t[i], NIST, core, parse(request("MESSAGE", "UDP", "z9hG4bKl" + std::to_string(i)))));
    core_transaction_free(t[1]);
    core_transaction_free(t[4]); // the last one
    core_transaction_free(t[0]); // the first one
    EXPECT_EQ((std::vector<core_transaction_t*>{t[2], t[3]}), contents(NIST));
    core_transaction_t* a = nullptr;
    core_transaction_t* b = nullptr;
    ASSERT_EQ(0, core_transaction_init(&a, NIST, core, parse(request("MESSAGE", "UDP", "z9hG4bKla"))));
    ASSERT_EQ(0, core_transaction_init(&b, NICT, core, parse(request("OPTIONS", "UDP", "z9hG4bKlb"))));
    EXPECT_EQ((std::vector<core_transaction_t*>{t[2], t[3], a}), contents(NIST));
    EXPECT_EQ((std::vector<core_transaction_t*>{b}), contents(NICT));
    // Out of one machine and into another.
    ASSERT_EQ(0, core_transaction_reset_ctx_content(t[2], 2, core, t[2]->orig_request));
    EXPECT_EQ((std::vector<core_transaction_t*>{t[3], a}), contents(NIST));
    EXPECT_EQ((std::vector<core_transaction_t*>{b, t[2]}), contents(NICT));
    // Out of its machine for good, kept by its owner.
    ASSERT_EQ(0, core_remove_transaction(core, a));
    EXPECT_EQ((std::vector<core_transaction_t*>{t[3]}), contents(NIST));
    for (core_transaction_t* x : {t[2], t[3], a, b})
        core_transaction_free(x);
    EXPECT_EQ(0u, core_transaction_count(core, NIST));
    EXPECT_EQ(0u, core_transaction_count(core, NICT));
}

// A timer round visits the transactions whose timers are due in the order
// they joined their machine (not in the order their timers expire), each
// once; the wait to the next round is the earliest timer of all machines.
TEST_F(Transactions, TimerRoundFiresDueTransactionsInLinkOrderEachOnce)
{
    const char* methods[] = {"OPTIONS", "MESSAGE", "INFO"};
    core_transaction_t* t[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, core_transaction_init(&t[i], NICT, core,
                                           parse(request(methods[i], "UDP", "z9hG4bKord" + std::to_string(i)))));
    // Sent last to first, so that the first one's timer E expires last.
    for (int i = 2; i >= 0; --i) {
        core_transaction_add_event(t[i], CORE_SND_REQUEST, nullptr);
        core_nict_execute(core);
        fx.now += 100;
    }
    EXPECT_EQ(200, core_timers_gettimeout(core)); // the third one's E, at 500, from 300
    fx.first_lines.clear();
    fx.now = 1000;
    core_timers_nict_execute(core);
    EXPECT_EQ((std::vector<std::string>{"OPTIONS", "MESSAGE", "INFO"}), fx.first_lines);
    // Each one's E doubled from now: the next is due at 2000.
    EXPECT_EQ(1000, core_timers_gettimeout(core));
    core_timers_nict_execute(core);
    EXPECT_EQ(3u, fx.first_lines.size());
    for (core_transaction_t* x : t)
        core_transaction_free(x);
    EXPECT_EQ(-1, core_timers_gettimeout(core));
}

TEST_F(Transactions, ARoundSkipsWhatAHandlerEndedAndLeavesWhatItStartedForTheNext)
{
    core_transaction_t* second = nullptr;
    core_transaction_t* started = nullptr;
    ASSERT_EQ(0, core_transaction_init(&tr, NIST, core, parse(request("MESSAGE", "UDP", "z9hG4bKfirst"))));
    ASSERT_EQ(0, core_transaction_init(&second, NIST, core, parse(request("MESSAGE", "UDP", "z9hG4bKsecond"))));
    core_transaction_add_event(tr, CORE_RCV_REQUEST, tr->orig_request);
    core_transaction_add_event(second, CORE_RCV_REQUEST, second->orig_request);
    fx.on_report = [&](core_transaction_t* t) {
        if (t != tr)
            return;
        // The first one's handler frees the second and starts a third.
        core_transaction_free(second);
        second = nullptr;
        ASSERT_EQ(0, core_transaction_init(&started, NIST, core, parse(request("MESSAGE", "UDP", "z9hG4bKthird"))));
        core_transaction_add_event(started, CORE_RCV_REQUEST, started->orig_request);
    };
    core_nist_execute(core);
    EXPECT_EQ((std::vector<core_transaction_t*>{tr}), fx.reported);
    fx.on_report = nullptr;
    core_nist_execute(core);
    EXPECT_EQ((std::vector<core_transaction_t*>{tr, started}), fx.reported);
    core_transaction_free(started);
}

TEST(TransactionSettings, TimerValuesAreClamped)
{
    struct
    {
        void (*set)(int);
        int (*get)();
        int in, out;
    } cases[] = {
        {core_set_default_t1, core_get_default_t1, 100, 250},   {core_set_default_t1, core_get_default_t1, 20000, 10000},
        {core_set_default_t2, core_get_default_t2, 1000, 2000}, {core_set_default_t2, core_get_default_t2, 50000, 40000},
        {core_set_default_t4, core_get_default_t4, 70000, 60000}, {core_set_default_t4, core_get_default_t4, 100, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        c.set(c.in);
        EXPECT_EQ(c.out, c.get());
    }
    core_set_default_t1(500);
    core_set_default_t2(4000);
    core_set_default_t4(5000);
}

} // namespace
