// Request and response building, registration bookkeeping, events and the
// masking of secrets in the message log.
#include "eCore.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "eCore_sub.h"
#include "ecore_internal.h"
#include "sip_utils.h"
#include "test_ua.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string header(core_message_t* m, const char* name)
{
    osip_header_t* h = nullptr;
    osip_message_header_get_byname(m->sip, name, 0, &h);
    return h && h->hvalue ? h->hvalue : "";
}

std::string text_of(core_message_t* m)
{
    char* s = nullptr;
    size_t n = 0;
    core_message_to_str(m, &s, &n);
    std::string r(s ? s : "");
    osip_free(s);
    return r;
}

class Building : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        test_ua_install(core, &ua);
        ua.local_ip = "192.0.2.9";
        core->eXtl_opened[0] = core->eXtl_opened[1] = 1;
        core->eXtl[0] = &core->eXtl_tables[0];
        core->eXtl_tables[0].port = 5062;
    }
    void TearDown() override
    {
        eCore_quit(core);
        delete core;
    }
    eCore_t* core = nullptr;
    test_ua_t ua;
    linedata_t ld{0, 0, 0, 0, 0};
};

TEST_F(Building, InitialRegister)
{
    ua.contact_ext = ";a=1";
    ua.reg_contact_ext = "b=2";
    core_message_t* msg = nullptr;
    int rid = eCore_register_build_initial_register(core, "<sip:alice@example.org>", "sip:example.org", nullptr, 10,
                                                    &msg, &ld, 7);
    ASSERT_GT(rid, 0);
    ASSERT_NE(nullptr, msg);
    osip_message_t* s = msg->sip;
    EXPECT_STREQ("REGISTER", s->sip_method);
    EXPECT_STREQ("example.org", s->req_uri->host);
    EXPECT_STREQ("alice", s->to->url->username);
    EXPECT_STREQ("alice", s->from->url->username);
    osip_generic_param_t* tag = nullptr;
    EXPECT_EQ(0, osip_from_get_tag(s->from, &tag));
    EXPECT_STREQ("1", s->cseq->number);
    EXPECT_EQ("30", header(msg, "expires")); // below 30 s becomes 30 s
    EXPECT_EQ(7, msg->msgtype);
    osip_via_t* via = nullptr;
    ASSERT_GE(osip_message_get_via(s, 0, &via), 0);
    EXPECT_STREQ("UDP", via->protocol);
    EXPECT_STREQ("192.0.2.9", via->host);
    EXPECT_STREQ("5062", via->port);
    const std::string text = text_of(msg);
    EXPECT_NE(std::string::npos, text.find(";branch=z9hG4bK"));
    EXPECT_NE(std::string::npos, text.find(";rport"));
    EXPECT_NE(std::string::npos, text.find("Contact: <sip:alice@192.0.2.9:5062>;a=1;b=2\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Max-Forwards: 70"));
    EXPECT_NE(std::string::npos, text.find("User-Agent: eCore/4.0.0"));
    EXPECT_NE(std::string::npos, text.find("Call-ID: 0_"));
    eCore_reg_t* reg = eCore_reg_find(core, rid);
    ASSERT_NE(nullptr, reg);
    EXPECT_EQ(15u, strlen(reg->r_line));
    EXPECT_EQ(std::string::npos, std::string(reg->r_line).find_first_not_of("0123456789abcdef"));
    core_message_free(msg);

    // The same line, address of record and registrar: one registration, new id.
    int rid2 = eCore_register_build_initial_register(core, "<sip:alice@example.org>", "sip:example.org", nullptr, 0,
                                                     &msg, &ld, 7);
    EXPECT_NE(rid, rid2);
    EXPECT_EQ(nullptr, eCore_reg_find(core, rid));
    EXPECT_EQ("0", header(msg, "expires"));
    ASSERT_NE(nullptr, eCore_reg_find(core, rid2));
    core_message_free(msg);

    // A server of type 1 gets no Expires; TCP puts the transport into the Contact.
    linedata_t tcp{0, 1, 1, 1, 0};
    ASSERT_GT(eCore_register_build_initial_register(core, "<sip:bob@example.org>", "sip:example.org", nullptr, 60, &msg,
                                                    &tcp, 0), 0);
    EXPECT_EQ("", header(msg, "expires"));
    EXPECT_NE(std::string::npos, text_of(msg).find(";transport=TCP>"));
    core_message_free(msg);
}

TEST_F(Building, RegisterAfter423TakesMinExpires)
{
    core_message_t* msg = nullptr;
    int rid = eCore_register_build_initial_register(core, "<sip:alice@example.org>", "sip:example.org", nullptr, 60,
                                                    &msg, &ld, 0);
    eCore_reg_t* reg = eCore_reg_find(core, rid);
    core_transaction_t* tr = nullptr;
    ASSERT_EQ(0, _eCore_transaction_init(core, &tr, NICT, core->j_core, msg));
    reg->r_last_tr = tr;
    const std::string branch = text_of(msg).substr(text_of(msg).find("branch="), 30);
    core_message_t* resp = nullptr;
    ASSERT_EQ(0, _eCore_build_response_default(core, &resp, nullptr, 423, msg));
    osip_message_set_header(resp->sip, "Min-Expires", "600");
    tr->last_response = resp;
    tr->state = NICT_COMPLETED;
    core_message_t* next = nullptr;
    ASSERT_EQ(0, eCore_register_build_register(core, rid, 60, &next));
    EXPECT_EQ("600", header(next, "expires"));
    EXPECT_EQ(600, reg->r_reg_period);
    EXPECT_STREQ("2", next->sip->cseq->number);
    EXPECT_EQ(std::string::npos, text_of(next).find(branch));
    core_message_free(next);
}

TEST_F(Building, OutOfDialogRequests)
{
    core_message_t* msg = nullptr;
    ASSERT_EQ(0, _eCore_generating_request_out_of_dialog(
                     core, &msg, "MESSAGE", "<sip:bob@example.org?subject=hi&route=%3Csip:proxy.example.org%3Blr%3E>",
                     nullptr, "<sip:alice@example.org>", nullptr, &ld));
    EXPECT_EQ("hi", header(msg, "subject"));
    EXPECT_EQ(1, osip_list_size(&msg->sip->routes));
    EXPECT_EQ(0, osip_list_size(&msg->sip->req_uri->url_headers));
    EXPECT_EQ(std::string::npos, text_of(msg).find("Accept:"));
    core_message_free(msg);

    // A strict route becomes the Request-URI and the callee goes into Route.
    ASSERT_EQ(0, _eCore_generating_request_out_of_dialog(core, &msg, "OPTIONS", "<sip:bob@example.org>", nullptr,
                                                         "<sip:alice@example.org>", "<sip:proxy.example.org>", &ld));
    EXPECT_STREQ("proxy.example.org", msg->sip->req_uri->host);
    osip_route_t* r = nullptr;
    ASSERT_GE(osip_message_get_route(msg->sip, 0, &r), 0);
    EXPECT_STREQ("bob", r->url->username);
    EXPECT_NE(std::string::npos, text_of(msg).find("Accept: application/sdp"));
    core_message_free(msg);

    EXPECT_EQ(-2, _eCore_generating_request_out_of_dialog(core, &msg, "", "<sip:b@x>", nullptr, "<sip:a@x>", nullptr, &ld));
    EXPECT_EQ(-8, _eCore_generating_request_out_of_dialog(core, &msg, "INFO", "<sip:b@x>", "TLS", "<sip:a@x>", nullptr, &ld));
    ua.local_ip.clear();
    EXPECT_EQ(-10, _eCore_generating_request_out_of_dialog(core, &msg, "INFO", "<sip:b@x>", nullptr, "<sip:a@x>", nullptr, &ld));
    EXPECT_EQ(nullptr, msg);
}

TEST_F(Building, PublishTakesItsMethodAndAnEmptyRouteIsNone)
{
    struct
    {
        const char* to;
        const char* route;
        int rc;
        int routes;
    } cases[] = {{"<sip:alice@example.org>", nullptr, 0, 0},
                 {"<sip:alice@example.org>", "", 0, 0},
                 {"<sip:alice@example.org>", "<sip:proxy.example.org;lr>", 0, 1},
                 {"", nullptr, -2, 0},
                 {nullptr, nullptr, -2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.to ? c.to : "(none)") + " / " + (c.route ? c.route : "(none)"));
        core_message_t* msg = nullptr;
        ASSERT_EQ(c.rc, _eCore_generating_publish(core, &msg, c.to, "<sip:alice@example.org>", c.route, &ld));
        if (c.rc != 0) {
            EXPECT_EQ(nullptr, msg);
            continue;
        }
        EXPECT_STREQ("PUBLISH", msg->sip->sip_method);
        EXPECT_STREQ("PUBLISH", msg->sip->cseq->method);
        EXPECT_EQ(c.routes, osip_list_size(&msg->sip->routes));
        core_message_free(msg);
    }
}

TEST(MessageUtilities, RequireNamesOnlyWhatWeDoNotSupport)
{
    struct
    {
        const char* headers;
        const char* unsupported; // null: nothing to refuse
    } cases[] = {
        {"", nullptr},
        {"Require: \r\n", nullptr},
        {"Require: timer\r\n", nullptr},
        {"Require: 100REL\r\n", nullptr},
        {"Require: replaces\r\nRequire: foo\r\n", nullptr}, // only the first counts
        {"Require: foo\r\n", "foo"},
        {"Require: x-unsupported\r\n", "x-unsupported"},
        // oSIP splits a list into headers: only its first value is checked.
        {"Require: timer, x-foo\r\n", nullptr},
        {"Require: x-foo, timer\r\n", "x-foo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const std::string text = std::string("BYE sip:bob@192.0.2.1 SIP/2.0\r\n"
                                             "Via: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK1\r\n"
                                             "To: <sip:bob@192.0.2.1>;tag=2\r\nFrom: <sip:a@192.0.2.9>;tag=1\r\n"
                                             "Call-ID: r1\r\nCSeq: 2 BYE\r\n") +
                                 c.headers + "Content-Length: 0\r\n\r\n";
        core_message_t* msg = nullptr;
        ASSERT_EQ(0, core_message_parse(&msg, text.data(), text.size()));
        const char* got = _eCore_message_check_require_unsupport(msg);
        if (c.unsupported)
            EXPECT_STREQ(c.unsupported, got);
        else
            EXPECT_EQ(nullptr, got);
        core_message_free(msg);
    }
    EXPECT_EQ(nullptr, _eCore_message_check_require_unsupport(nullptr));
}

TEST(MessageUtilities, FormattedCopyGrowsPastItsFirstBuffer)
{
    const std::string long_text(1000, 'x');
    // Around the first buffer's 256 bytes, and far past it.
    for (const std::string& want : {std::string(), std::string(255, 'y'), std::string(256, 'y'), long_text}) {
        SCOPED_TRACE(want.size());
        char* text = _eCore_strdup_printf("%s", want.c_str());
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(want, std::string(text));
        osip_free(text);
    }
    char* mixed = _eCore_strdup_printf("%d_%u%s", -3, 4000000000u, long_text.c_str());
    ASSERT_NE(nullptr, mixed);
    EXPECT_EQ("-3_4000000000" + long_text, std::string(mixed));
    osip_free(mixed);
}

TEST_F(Building, DefaultResponsesAndCancel)
{
    core_message_t* req = nullptr;
    ASSERT_EQ(0, _eCore_generating_request_out_of_dialog(core, &req, "SUBSCRIBE", "<sip:bob@example.org>", nullptr,
                                                         "<sip:alice@example.org>", nullptr, &ld));
    struct
    {
        int status;
        const char* reason;
        bool to_tag;
    } cases[] = {{100, "Trying", false}, {180, "Ringing", true}, {202, "Accepted subscription", true},
                 {101, "Dialog Establishement", true}, {299, "Unknown code", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        core_message_t* resp = nullptr;
        ASSERT_EQ(0, _eCore_build_response_default(core, &resp, nullptr, c.status, req));
        EXPECT_STREQ(c.reason, resp->sip->reason_phrase);
        osip_generic_param_t* tag = nullptr;
        osip_to_get_tag(resp->sip->to, &tag);
        EXPECT_EQ(c.to_tag, tag != nullptr);
        EXPECT_EQ("presence", header(resp, "event"));
        core_message_free(resp);
    }
    core_message_t* cancel = nullptr;
    ASSERT_EQ(0, _eCore_generating_cancel(core, &cancel, req));
    EXPECT_STREQ("CANCEL", cancel->sip->cseq->method);
    EXPECT_STREQ(req->sip->cseq->number, cancel->sip->cseq->number);
    EXPECT_EQ(1, osip_list_size(&cancel->sip->vias));
    core_message_free(cancel);
    core_message_free(req);
}

TEST_F(Building, OutgoingMessagesTakeTheLocalPortAndTheLearnedAddress)
{
    const struct
    {
        const char* name;
        const char* start; // start line
        int port;
        const char* learned_addr;
        const char* learned_port;
        int server_type;
        const char* contact;
        const char* expect_contact;
        const char* expect_via;
    } cases[] = {
        {"stream port into both", "INVITE sip:b@h SIP/2.0", 40123, "", "", 0, "<sip:a@10.0.0.1:5062>",
         "<sip:a@10.0.0.1:40123>", "SIP/2.0/TCP 10.0.0.1:40123"},
        {"5060 is not added where no port was, but replaces another", "INVITE sip:b@h SIP/2.0", 5060, "", "", 0,
         "<sip:a@10.0.0.1>", "<sip:a@10.0.0.1>", "SIP/2.0/TCP 10.0.0.1:5060"},
        {"learned address and port win", "INVITE sip:b@h SIP/2.0", 40123, "203.0.113.7", "6000", 0,
         "<sip:a@10.0.0.1:5062>", "<sip:a@203.0.113.7:6000>", "SIP/2.0/TCP 203.0.113.7:6000"},
        {"nothing to change over a datagram", "INVITE sip:b@h SIP/2.0", 0, "", "", 0, "<sip:a@10.0.0.1:5062>",
         "<sip:a@10.0.0.1:5062>", "SIP/2.0/TCP 10.0.0.1:5062"},
        {"answers keep their Via", "SIP/2.0 200 OK", 40123, "", "", 0, "<sip:a@10.0.0.1:5062>",
         "<sip:a@10.0.0.1:40123>", "SIP/2.0/TCP 10.0.0.1:5062"},
        {"redirections are left alone", "SIP/2.0 302 Moved", 40123, "", "", 0, "<sip:c@10.0.0.2:5070>",
         "<sip:c@10.0.0.2:5070>", "SIP/2.0/TCP 10.0.0.1:5062"},
        {"a GRUU contact stays on its server type", "INVITE sip:b@h SIP/2.0", 40123, "", "", 13,
         "<sip:a@10.0.0.1:5062;gr=urn:uuid:1>", "<sip:a@10.0.0.1:5062;gr=urn:uuid:1>", "SIP/2.0/TCP 10.0.0.1:40123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ua.learned_addr = c.learned_addr;
        ua.learned_port = c.learned_port;
        const std::string text = std::string(c.start) + "\r\nVia: SIP/2.0/TCP 10.0.0.1:5062;branch=z9hG4bKlp\r\n"
                                 "To: <sip:b@h>\r\nFrom: <sip:a@h>;tag=1\r\nCall-ID: lp\r\nCSeq: 1 INVITE\r\n"
                                 "Contact: " + c.contact + "\r\nContent-Length: 0\r\n\r\n";
        core_message_t* m = nullptr;
        ASSERT_EQ(0, core_message_parse(&m, text.data(), text.size()));
        m->linedata.server_type = c.server_type;
        EXPECT_EQ(0, _eCore_message_update_local_port(core, m, c.port));
        const std::string out = text_of(m);
        EXPECT_NE(std::string::npos, out.find(std::string("Contact: ") + c.expect_contact + "\r\n")) << out;
        EXPECT_NE(std::string::npos, out.find(std::string("Via: ") + c.expect_via + ";")) << out;
        core_message_free(m);
    }
    // Without a Via host nothing can be fixed.
    core_message_t* bare = core_message_new();
    EXPECT_EQ(-1, _eCore_message_update_local_port(core, bare, 40123));
    core_message_free(bare);
}

TEST(RefreshRule, PeriodsAndLeads)
{
    struct
    {
        int period, lead, refresh;
    } cases[] = {{3600, 0, 3000}, {3600, 60, 3540}, {3600, 3600, 3000}, {1200, 0, 600}, {2, 0, 1}, {60, 0, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + "/" + std::to_string(c.lead));
        EXPECT_EQ(c.refresh, eCore_period_to_refresh_time(c.period, c.lead));
        EXPECT_EQ(0, eCore_refresh_is_need(100 + c.refresh - 1, c.period, c.lead, 100));
        EXPECT_EQ(1, eCore_refresh_is_need(100 + c.refresh, c.period, c.lead, 100));
    }
    EXPECT_EQ(0, eCore_period_rand_fix(3600, 60));
    EXPECT_EQ(0, eCore_period_rand_fix(65, 0));
    for (int i = 0; i < 50; ++i) {
        EXPECT_LT(eCore_period_rand_fix(66, 0), 8);
        EXPECT_LT(eCore_period_rand_fix(1200, 0), 150);
    }
}

TEST(Addresses, PublicAndPrivate)
{
    struct
    {
        const char* addr;
        int is_public;
    } cases[] = {{"172.32.0.1", 1}, {"172.16.5.5", 0}, {"172.31.0.1", 0}, {"10.1.2.3", 0}, {"192.168.1.1", 0},
                 {"169.254.1.1", 0}, {"fe80::1", 1}, {"8.8.8.8", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(c.is_public, _eCore_is_public_address(c.addr));
    }
    EXPECT_EQ(0, spc_ipv6_addr_cmp("::1", "0:0:0:0:0:0:0:1"));
    EXPECT_EQ(1, spc_is_ip_address("192.0.2.1"));
    EXPECT_EQ(2, spc_is_ip_address("::1"));
    EXPECT_EQ(0, spc_is_ip_address("example.org"));
    EXPECT_EQ(2, eCore_transport_str2id("tls"));
    EXPECT_EQ(nullptr, eCore_transport_id2str(4));
}

TEST(Addresses, PortInUseIsFoundByBinding)
{
    // A port held by another socket is in use, for either family value the
    // NAT services pass (AF_INET or a negative value both mean IPv4).
    const int held = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    ASSERT_EQ(0, getsockname(held, reinterpret_cast<sockaddr*>(&a), &len));
    const int port = ntohs(a.sin_port);
    EXPECT_EQ(1, spc_check_port_in_use(AF_INET, port, 1));
    EXPECT_EQ(1, spc_check_port_in_use(-1, port - 1 > 0 ? port - 1 : port, 2));
    EXPECT_EQ(0, spc_check_port_in_use(AF_INET, port, 0)) << "no ports asked";
    close(held);
    EXPECT_EQ(0, spc_check_port_in_use(AF_INET, port, 1)) << "free again";
    EXPECT_EQ(1, spc_check_port_in_use(AF_INET, 65535, 2)) << "past the last port";

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(-1, spc_sock_bind(AF_INET, s, "not an address", 5060));
    EXPECT_EQ(-1, spc_sock_bind(AF_INET, s, "127.0.0.1", 0));
    EXPECT_EQ(-1, spc_sock_bind(AF_INET, -1, "127.0.0.1", 5060));
    close(s);
}

TEST(MessageLog, SecretsAreMasked)
{
    const std::string msg = "REGISTER sip:x SIP/2.0\r\n"
                            "Authorization: Digest username=\"alice\", response=\"6629fae49393a05397450978507c4ef1\", nc=00000001\r\n"
                            "proxy-authorization: Digest username=\"alice\", RESPONSE=\"0123456789abcdef0123456789abcdef\"\r\n"
                            "Content-Length: 120\r\n\r\n"
                            "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\r\n"
                            "<password>hunter2</password>\r\nuser=bob&password=s3cret\r\n"
                            "<Group><Username>dXNlcg==</Username><Password>cGFzc3dvcmQ=</Password>"
                            "<ns:turn_password type=\"b64\">dHVybnB3</ns:turn_password><AccessToken>eyJhbGciOi</AccessToken>"
                            "<token/><Token>\r\n  tok-123\r\n</Token></Group>\r\n";
    const std::string out = eCore_mask_secrets(msg.data(), msg.size());
    for (const char* secret : {"6629fae49393a05397450978507c4ef1", "0123456789abcdef0123456789abcdef",
                               "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz", "hunter2", "s3cret", "cGFzc3dvcmQ=",
                               "dHVybnB3", "eyJhbGciOi", "tok-123"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(std::string::npos, out.find(secret));
    }
    EXPECT_NE(std::string::npos, out.find("username=\"alice\""));
    EXPECT_NE(std::string::npos, out.find("nc=00000001"));
    // What is not a secret stays readable, URIs in angle brackets included.
    EXPECT_NE(std::string::npos, out.find("<Username>dXNlcg==</Username>"));
    const std::string uri = "To: <sip:tokenring@example.com>;tag=1\r\nFrom: <sip:a@b>\r\n";
    EXPECT_EQ(uri, eCore_mask_secrets(uri.data(), uri.size()));
}

// Bytes waiting in the event pipe.
int pending_bytes(eCore_t* core)
{
    int n = -1;
    ioctl(eCore_event_geteventsocket(core), FIONREAD, &n);
    return n;
}

TEST_F(Building, EventWakeUpsAreCoalescedAndNeverLost)
{
    eCore_event_t* ev[3] = {};
    for (auto*& e : ev)
        ASSERT_EQ(0, _eCore_event_init(&e, ECORE_MESSAGE_NEW));
    _eCore_report_event(core, ev[0]);
    _eCore_report_event(core, ev[1]);
    EXPECT_EQ(1, pending_bytes(core)); // one byte for both

    // The user agent's loop: the readable pipe is emptied, then the queue.
    fd_set rd;
    FD_ZERO(&rd);
    int max = 0;
    eCore_event_set_fdset(&rd, core->j_socketctl_event, &max);
    ASSERT_EQ(1, eCore_event_select(&rd, max, 0, 0));
    EXPECT_EQ(ev[0], eCore_event_try_get(&rd, core->j_socketctl_event, core->j_events));
    EXPECT_EQ(0, pending_bytes(core));
    EXPECT_EQ(ev[1], eCore_event_try_get(&rd, core->j_socketctl_event, core->j_events));
    EXPECT_EQ(nullptr, eCore_event_try_get(&rd, core->j_socketctl_event, core->j_events));

    // An event after the pipe was emptied wakes the reader again.
    _eCore_report_event(core, ev[2]);
    EXPECT_EQ(1, pending_bytes(core));
    EXPECT_EQ(ev[2], eCore_event_wait(core, 1, 0));
    for (auto* e : ev)
        eCore_event_free(e);
}

TEST_F(Building, ReceivedRequestIsSharedWithItsEventAndOutlivesEitherOwner)
{
    const std::string text = "MESSAGE sip:me@192.0.2.9 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.7;branch=z9hG4bKsh\r\n"
                             "To: <sip:me@192.0.2.9>\r\nFrom: <sip:p@192.0.2.7>;tag=1\r\nCall-ID: shared\r\n"
                             "CSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
    for (bool transaction_first : {true, false}) {
        SCOPED_TRACE(transaction_first ? "transaction freed first" : "event freed first");
        std::string buf = text;
        ASSERT_EQ(0, _eCore_handle_incoming_message(core, buf.data(), buf.size(), -1, "192.0.2.7", 5060));
        core_nist_execute(core->j_core);
        eCore_event_t* ev = eCore_event_wait(core, 0, 0);
        ASSERT_NE(nullptr, ev);
        ASSERT_EQ(1u, eCore_kept_transaction_count(core));
        auto* tr = _eCore_take_kept_transaction(core);
        EXPECT_EQ(tr->orig_request, ev->request); // no copy
        if (transaction_first)
            core_transaction_free(tr);
        EXPECT_STREQ("shared", ev->request->sip->call_id->number); // still there (the sanitizer watches)
        eCore_event_free(ev);
        if (!transaction_first) {
            EXPECT_STREQ("shared", tr->orig_request->sip->call_id->number);
            core_transaction_free(tr);
        }
    }
}

// The release step frees exactly the kept transactions that are in a
// terminated state, however they got there, and each once.
TEST_F(Building, ReleaseStepFreesTheKeptTransactionsThatEnded)
{
    auto received = [&](const std::string& branch) {
        std::string buf = "MESSAGE sip:me@192.0.2.9 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.7;branch=" + branch +
                          "\r\nTo: <sip:me@192.0.2.9>\r\nFrom: <sip:p@192.0.2.7>;tag=1\r\nCall-ID: " + branch +
                          "\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(0, _eCore_handle_incoming_message(core, buf.data(), buf.size(), -1, "192.0.2.7", 5060));
        core_nist_execute(core->j_core);
        eCore_event_t* ev = eCore_event_wait(core, 0, 0);
        EXPECT_NE(nullptr, ev);
        core_transaction_t* tr = nullptr;
        EXPECT_EQ(0, _eCore_transaction_find(core, ev ? ev->tid : -1, &tr));
        eCore_event_free(ev);
        return tr;
    };
    core_transaction_t* by_machine = received("z9hG4bKrel1");
    core_transaction_t* by_owner = received("z9hG4bKrel2");
    core_transaction_t* alive = received("z9hG4bKrel3");
    core_transaction_t* restarted = received("z9hG4bKrel4");
    ASSERT_TRUE(by_machine && by_owner && alive && restarted);
    // A client transaction that ends before it is kept.
    core_message_t* request = nullptr;
    std::string text = "OPTIONS sip:b@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bKrel5\r\n"
                       "To: <sip:b@192.0.2.1>\r\nFrom: <sip:a@192.0.2.9>;tag=1\r\nCall-ID: rel5\r\n"
                       "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(0, core_message_parse(&request, text.data(), text.size()));
    core_transaction_t* kept_late = nullptr;
    ASSERT_EQ(0, _eCore_transaction_init(core, &kept_late, NICT, core->j_core, request));
    const int ids[] = {by_machine->transactionid, by_owner->transactionid, alive->transactionid,
                       restarted->transactionid, kept_late->transactionid};

    core_transaction_terminate(by_machine, NIST_TERMINATED);
    core_transaction_set_state(by_owner, NIST_TERMINATED); // stays in its machine
    core_transaction_terminate(restarted, NIST_TERMINATED);
    ASSERT_EQ(0, core_transaction_reset_ctx_content(restarted, 3, core->j_core, restarted->orig_request));
    core_transaction_terminate(kept_late, NICT_TERMINATED);
    _eCore_keep_transaction(core, kept_late);
    _eCore_keep_transaction(core, kept_late); // kept once
    _eCore_keep_transaction(core, alive);
    EXPECT_EQ(5u, eCore_kept_transaction_count(core));

    _eCore_release_terminated(core);
    const bool released[] = {true, true, false, false, true};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        core_transaction_t* tr = nullptr;
        EXPECT_EQ(released[i] ? -6 : 0, _eCore_transaction_find(core, ids[i], &tr));
        EXPECT_EQ(released[i], core_transaction_by_id(core->j_core, ids[i]) == nullptr);
    }
    EXPECT_EQ(2u, eCore_kept_transaction_count(core));
    _eCore_release_terminated(core); // nothing more to free
    EXPECT_EQ(2u, eCore_kept_transaction_count(core));
}

TEST_F(Building, EventsArriveInOrder)
{
    EXPECT_EQ(nullptr, eCore_event_wait(core, 0, 0));
    eCore_event_t* a = nullptr;
    eCore_event_t* b = nullptr;
    ASSERT_EQ(0, _eCore_event_init(&a, ECORE_MESSAGE_NEW));
    ASSERT_EQ(0, _eCore_event_init(&b, ECORE_REGISTRATION_NEW));
    EXPECT_STREQ("New request outside call received!", a->text);
    EXPECT_STREQ("", b->text);
    EXPECT_EQ(-1, b->linedata.lid);
    _eCore_report_event(core, a);
    _eCore_report_event(core, b);
    _eCore_report_event(core, nullptr);
    eCore_event_t* first = eCore_event_wait(core, 1, 0);
    eCore_event_t* second = eCore_event_wait(core, 1, 0);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    EXPECT_EQ(nullptr, eCore_event_wait(core, 0, 0));
    eCore_event_free(first);
    eCore_event_free(second);
    eCore_event_t* user = _eCore_event_init_for_user(core, ECORE_MESSAGE_NEW, 3, nullptr, 9, nullptr, 0);
    EXPECT_EQ(0, user->ss_reason);
    EXPECT_EQ(3, user->linedata.lid);
    eCore_event_free(user);
}

TEST_F(Building, OptionsAndQuit)
{
    int v = 0;
    EXPECT_EQ(0, eCore_set_option(core, 21, &v));
    EXPECT_EQ(3600, core->call_release_time_out);
    EXPECT_EQ(-2, eCore_set_option(core, 3, &v));
    EXPECT_EQ(0, eCore_set_option(core, 9, &v));
    EXPECT_EQ(0, eCore_set_option(core, 8, ""));
    EXPECT_STREQ("", core->ipv4_for_gateway);
}

TEST_F(Building, FreePortSkipsPairsInUse)
{
    // Hold the odd port of the first pair: the search moves on two ports.
    int held = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    int base = 0;
    for (base = 41000; base < 42000; base += 16) {
        a.sin_port = htons(uint16_t(base + 1));
        if (bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            break;
    }
    ASSERT_LT(base, 42000);
    const int port = eCore_find_free_port(core, base, IPPROTO_UDP);
    EXPECT_GE(port, base + 2);
    EXPECT_EQ(0, (port - base) % 2);
    close(held);
}

TEST_F(Building, TlsCloseRequestsRunOnTheCoreThreadAndAreFreed)
{
    // No TLS connection is open: the requests do nothing but must still be released.
    _eCore_line_close_ssl_socket(core, std::string(60, 'a').c_str(), 5061);
    _eCore_line_close_ssl_socket(core, "192.0.2.1", 5061);
    EXPECT_EQ(2u, core->j_core->user_events.size());
    core_user_event_execute(core->j_core);
    EXPECT_TRUE(core->j_core->user_events.empty());
}

} // namespace

namespace {
TEST_F(Building, ContactTransportFollowsTheSendExceptForABlfListSubscribeInAdaptiveMode)
{
    struct
    {
        int msgtype, listen_adaptive;
        const char* contact_transport;
    } table[] = {{50, 2, "TCP"}, {0, 2, "UDP"}, {50, 0, "UDP"}};
    for (const auto& t : table) {
        SCOPED_TRACE(testing::Message() << t.msgtype << " " << t.listen_adaptive);
        linedata_t tcp{0, 0, 0, 1, 0};
        core_message_t* msg = nullptr;
        ASSERT_EQ(0, eCore_subscribe_build_initial_request(core, &msg, "<sip:list@example.org>",
                                                           "<sip:alice@example.org>", nullptr, "dialog", 60, &tcp));
        ASSERT_NE(std::string::npos, text_of(msg).find(";transport=TCP>"));
        msg->msgtype = t.msgtype;
        core->listen_adaptive = t.listen_adaptive;
        update_sip_message_for_transport(core, msg, 0);
        const std::string text = text_of(msg);
        EXPECT_NE(std::string::npos, text.find("Via: SIP/2.0/UDP ")) << text;
        EXPECT_NE(std::string::npos, text.find(std::string(";transport=") + t.contact_transport + ">")) << text;
        core_message_free(msg);
    }
}
} // namespace
