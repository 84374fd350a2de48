// Publications (RFC 3903): entity tags, refreshes, 412 and release, with a
// recording transport and a fake clock.
#include "eCore.h"
#include "core_osip_internal.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_pub.h"
#include "test_ua.h"
#include "ecore_internal.h"

#include <gtest/gtest.h>

#include <string>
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

std::string header(core_message_t* m, const char* name)
{
    osip_header_t* h = nullptr;
    osip_message_header_get_byname(m->sip, name, 0, &h);
    return h && h->hvalue ? h->hvalue : "";
}

class Publications : public ::testing::Test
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
    }
    void TearDown() override
    {
        for (auto* m : sent)
            core_message_free(m);
        eCore_quit(core);
        delete core;
    }

    void pump()
    {
        core_timers_nict_execute(core->j_core);
        core_nict_execute(core->j_core);
        _eCore_release_terminated_publications(core);
        while (eCore_event_t* ev = eCore_event_wait(core, 0, 0))
            eCore_event_free(ev);
    }

    void publish(const char* expires)
    {
        core_message_t* m = nullptr;
        ASSERT_EQ(0, eCore_build_publish(core, &m, "<sip:alice@example.org>", "<sip:alice@example.org>", nullptr,
                                         "presence", expires, "application/pidf+xml", "<presence/>", &ld));
        ASSERT_EQ(0, eCore_publish(core, m, "sip:alice@example.org"));
        pump();
    }

    void answer_last(int code, const char* extra = "")
    {
        eCore_pub_t* pub = static_cast<eCore_pub_t*>(core->j_pub);
        core_message_t* resp = nullptr;
        ASSERT_EQ(0, _eCore_build_response_default(core, &resp, nullptr, code, pub->p_last_tr->orig_request));
        char* s = nullptr;
        size_t n = 0;
        core_message_to_str(resp, &s, &n);
        std::string t(s, n);
        osip_free(s);
        core_message_free(resp);
        t.insert(t.find("\r\n") + 2, extra);
        ASSERT_EQ(0, core_message_parse(&resp, t.data(), t.size()));
        core_transaction_add_event(pub->p_last_tr, CORE_RCV_RESPONSE, resp);
        pump();
    }

    int64_t now_ms = 0;
    std::vector<core_message_t*> sent;
    eCore_t* core = nullptr;
    test_ua_t ua;
    linedata_t ld{0, 0, 0, 0, 0};
};

TEST_F(Publications, EntityTagAndCSeqCarryOverAnd412StartsOver)
{
    publish(nullptr);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("3600", header(sent[0], "expires"));
    EXPECT_EQ("", header(sent[0], "sip-if-match"));
    answer_last(200, "SIP-ETag: dx200xyz\r\n");
    publish("1800");
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("dx200xyz", header(sent[1], "sip-if-match"));
    EXPECT_EQ(atoi(sent[0]->sip->cseq->number) + 1, atoi(sent[1]->sip->cseq->number));
    // The server lost the state: the refresh goes without the entity tag.
    answer_last(412);
    now_ms = 1000;
    eCore_automatic_action(core);
    pump();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("", header(sent[2], "sip-if-match"));
    EXPECT_EQ(atoi(sent[1]->sip->cseq->number) + 1, atoi(sent[2]->sip->cseq->number));
}

TEST_F(Publications, PeriodShortensToWhatTheServerGranted)
{
    struct
    {
        const char* headers;
        int period;
    } cases[] = {{"", 3600}, {"Expires: 3585\r\n", 3600}, {"Expires: 3584\r\n", 3584}, {"Expires: 7200\r\n", 3600},
                 {"Expires: 0\r\n", 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        TearDown();
        sent.clear();
        SetUp();
        publish(nullptr);
        answer_last(200, c.headers);
        EXPECT_EQ(c.period, static_cast<eCore_pub_t*>(core->j_pub)->p_period);
    }
}

TEST_F(Publications, RefreshedAfter901SecondsAndReleasedWhenEnded)
{
    publish("3600");
    answer_last(200, "SIP-ETag: e1\r\n");
    now_ms = 900 * 1000;
    eCore_automatic_action(core);
    pump();
    EXPECT_EQ(1u, sent.size());
    now_ms = 901 * 1000;
    eCore_automatic_action(core);
    pump();
    ASSERT_EQ(2u, sent.size());
    answer_last(200);
    publish("0"); // remove the publication
    answer_last(200);
    EXPECT_EQ(nullptr, core->j_pub);
}

TEST_F(Publications, BuildRefusesMissingParts)
{
    core_message_t* m = nullptr;
    EXPECT_EQ(-2, eCore_build_publish(core, &m, "", "<sip:a@x>", nullptr, "presence", nullptr, nullptr, nullptr, &ld));
    EXPECT_EQ(-2, eCore_build_publish(core, &m, "<sip:a@x>", "<sip:a@x>", nullptr, "", nullptr, nullptr, nullptr, &ld));
    EXPECT_EQ(-2, eCore_build_publish(core, &m, "<sip:a@x>", "<sip:a@x>", nullptr, "presence", nullptr, "text/plain",
                                      nullptr, &ld));
    ASSERT_EQ(0, eCore_message_build_request(core, &m, "MESSAGE", "<sip:b@x>", "<sip:a@x>", "", &ld));
    EXPECT_EQ(0, eCore_message_send_request(core, m));
    pump();
    EXPECT_EQ(1u, sent.size());
    ASSERT_EQ(0, eCore_refer_build_request(core, &m, "<sip:c@x>", "<sip:a@x>", "<sip:b@x>", nullptr, &ld));
    EXPECT_EQ("<sip:c@x>", header(m, "refer-to"));
    core_message_free(m);
}

} // namespace
