// The values a line puts in its requests, requests sent outside dialogs and
// their challenges, requests that arrive outside dialogs, and the OPTIONS /
// NOTIFY keep-alives, against a scripted peer on a loopback socket.
#include "agent_fixture.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "sipua_dns.h"
#include "sipua_message.h"
#include "sipua_utils.h"
#include "udp_peer.h"

#include <netdb.h>

#include <atomic>
#include <thread>

namespace
{
// A line record on its own, for the value builders.
struct bareLine
{
    explicit bareLine(const char* server = "pbx.example.com", int port = 5060, int family = AF_INET)
    {
        snprintf(cfg.user_name, sizeof cfg.user_name, "alice");
        snprintf(cfg.display_name, sizeof cfg.display_name, "Alice");
        snprintf(cfg.server[0].server, sizeof cfg.server[0].server, "%s", server);
        cfg.server[0].port = port;
        line.lid = 0;
        line.cfg = &cfg;
        line.family = family;
        line.server_idx = 0;
    }
    ~bareLine() { line.cfg = nullptr; }
    line_cfg cfg{};
    sipua_line_t line;
};

class MessageValues : public ::testing::Test
{
protected:
    void SetUp() override { resetPhoneForTest(); }
};

TEST_F(MessageValues, ToValueOfADialledText)
{
    struct row
    {
        const char* name;
        bool ipLine;
        bool withUsername;
        int family;
        const char* callee;
        int brackets;
        const char* want;
    };
    const row rows[] = {
        {"bare number at the current server", false, false, AF_INET, "1001", 1, "<sip:1001@pbx.example.com:5060>"},
        {"bare number without brackets", false, false, AF_INET, "1001", 0, "sip:1001@pbx.example.com:5060"},
        {"no callee is the line itself", false, false, AF_INET, "", 1, "<sip:alice@pbx.example.com:5060>"},
        {"sip URI gets brackets once", false, false, AF_INET, "sip:bob@b.example", 1, "<sip:bob@b.example>"},
        {"bracketed sip URI unchanged", false, false, AF_INET, "<sip:bob@b.example>", 1, "<sip:bob@b.example>"},
        {"upper-case scheme", false, false, AF_INET, "SIP:bob@b.example", 1, "<SIP:bob@b.example>"},
        {"sip URI without brackets", false, false, AF_INET, "sip:bob@b.example", 0, "sip:bob@b.example"},
        {"tel URI", false, false, AF_INET, "tel:+4930123", 1, "<tel:+4930123>"},
        {"user at host", false, false, AF_INET, "bob@b.example", 1, "<sip:bob@b.example>"},
        {"IP line, address", true, false, AF_INET, "192.0.2.7", 1, "<sip:192.0.2.7>"},
        {"IP line, IPv6 address", true, false, AF_INET6, "2001:db8::7", 1, "<sip:[2001:db8::7]>"},
        {"IP line, IPv6 address, no brackets", true, false, AF_INET6, "2001:db8::7", 0, "sip:[2001:db8::7]"},
        {"IP line with user name, address", true, true, AF_INET, "192.0.2.7", 1, "<sip:192.0.2.7@192.0.2.7>"},
        {"IP line with user name, sip URI", true, true, AF_INET, "sip:192.0.2.7", 1, "<sip:192.0.2.7@192.0.2.7>"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bareLine b("pbx.example.com", 5060, r.family);
        phone_cfg* phone = sipua_get_phone_cfg();
        phone->ip_line_id = r.ipLine ? 0 : -1;
        phone->ip_call_with_username = r.withUsername;
        char out[256];
        ASSERT_EQ(0, sipua_build_to_string(&b.line, r.callee, out, sizeof out, r.brackets));
        EXPECT_STREQ(r.want, out);
    }
    // No IP line configured (-1): a line that has no id yet (-1) is no IP line either.
    bareLine unnumbered;
    unnumbered.line.lid = -1;
    sipua_get_phone_cfg()->ip_line_id = -1;
    char out[256];
    ASSERT_EQ(0, sipua_build_to_string(&unnumbered.line, "1001", out, sizeof out, 1));
    EXPECT_STREQ("<sip:1001@pbx.example.com:5060>", out);
}

TEST_F(MessageValues, FromValuesAndCutting)
{
    bareLine b;
    char out[256];
    ASSERT_EQ(0, sipua_build_default_from_string(&b.line, out, sizeof out));
    EXPECT_STREQ("\"Alice\" <sip:alice@pbx.example.com:5060>", out);
    b.line.server_type = 1;  // no display name towards this server type
    ASSERT_EQ(0, sipua_build_default_from_string(&b.line, out, sizeof out));
    EXPECT_STREQ("<sip:alice@pbx.example.com:5060>", out);
    ASSERT_EQ(0, sipua_selvar_build_from_string(&b.line, out, sizeof out));
    EXPECT_STREQ("sip:alice@pbx.example.com", out);
    // A short buffer keeps size - 1 characters and is terminated.
    char small[10];
    memset(small, 'x', sizeof small);
    ASSERT_EQ(0, sipua_build_to_string(&b.line, "sip:bob@b.example", small, sizeof small, 1));
    EXPECT_STREQ("<sip:bob@", small);
    EXPECT_EQ(-1, sipua_build_to_string(nullptr, "1001", out, sizeof out, 1));
}

TEST_F(MessageValues, RseqStartsAt49AndWrapsBackTo49)
{
    sipua_message_set_rseq(48);
    EXPECT_EQ(49u, sipua_message_generate_rseq());
    EXPECT_EQ(50u, sipua_message_generate_rseq());
    sipua_message_set_rseq(0xFFFFFEFFu);
    EXPECT_EQ(0xFFFFFF00u, sipua_message_generate_rseq());
    EXPECT_EQ(49u, sipua_message_generate_rseq());
}

core_message_t* parsed(const std::string& text)
{
    core_message_t* m = nullptr;
    EXPECT_EQ(0, core_message_parse(&m, text.data(), text.size()));
    return m;
}

const char* kRequest = "OPTIONS sip:alice@pbx.example.com SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
                       "From: <sip:bob@b.example>;tag=1\r\n"
                       "To: <sip:alice@pbx.example.com>\r\n"
                       "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

TEST_F(MessageValues, HeadersFromThePhoneAndTheLine)
{
    core_message_t* msg = parsed(kRequest);
    ASSERT_NE(nullptr, msg);
    // Empty settings add nothing.
    EXPECT_EQ(-1, sipua_message_set_allow(msg));
    EXPECT_EQ(-1, sipua_message_set_allow_event(msg));
    snprintf(sipua_get_phone_cfg()->sip_allow, 128, "INVITE, ACK, BYE");
    snprintf(sipua_get_phone_cfg()->sip_allow_event, 128, "talk, hold");
    EXPECT_EQ(0, sipua_message_set_allow(msg));
    EXPECT_EQ(0, sipua_message_set_allow_event(msg));
    char* text = nullptr;
    size_t len = 0;
    ASSERT_EQ(0, core_message_to_str(msg, &text, &len));
    const std::string wire(text, len);
    osip_free(text);
    EXPECT_NE(std::string::npos, wire.find("Allow: INVITE, ACK, BYE\r\n")) << wire;
    EXPECT_NE(std::string::npos, wire.find("Allow-Events: talk, hold\r\n")) << wire;

    // A bad URI leaves the Request-URI as it was.
    EXPECT_EQ(-1, sipua_message_replace_req_uri(nullptr, "sip:x@y"));
    EXPECT_NE(0, sipua_message_replace_req_uri(msg, "not a uri"));
    EXPECT_STREQ("pbx.example.com", msg->sip->req_uri->host);
    EXPECT_EQ(0, sipua_message_replace_req_uri(msg, "sip:conf@mcu.example:5070"));
    EXPECT_STREQ("mcu.example", msg->sip->req_uri->host);
    EXPECT_STREQ("5070", msg->sip->req_uri->port);
    core_message_free(msg);
}

// The agent answers the requests that arrive outside dialogs itself or hands
// them to their receivers.
class OutOfDialog : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_EQ(0, create(2));
        line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    }
    std::string request(const std::string& method, int n, const std::string& extra = "")
    {
        const std::string port = std::to_string(peer.port());
        return method + " sip:alice@127.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + port + ";branch=z9hG4bK-in" +
               std::to_string(n) + "\r\nFrom: <sip:bob@127.0.0.2:" + port + ">;tag=f" + std::to_string(n) +
               "\r\nTo: <sip:alice@127.0.0.2>\r\nCall-ID: in" + std::to_string(n) + "@test\r\nCSeq: 1 " + method +
               "\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }
    bool received(const std::string& entry)
    {
        neighbours_double_t& n = neighbours();
        std::lock_guard<std::mutex> guard(n.received_lock);
        for (const std::string& e : n.received)
            if (e == entry)
                return true;
        return false;
    }
    udpPeer peer;
};

TEST_F(OutOfDialog, RequestsAreAnsweredOrHandedToTheirReceiver)
{
    struct row
    {
        const char* method;
        const char* extra;
        int status;              // 0: no answer of the agent's own
        const char* receiver;    // null: none
    };
    const row rows[] = {
        {"OPTIONS", "", 200, nullptr},
        {"PUBLISH", "Event: presence\r\n", 200, nullptr},
        {"UPDATE", "", 481, nullptr},
        {"NOTIFY", "Event: check-sync\r\n", 200, nullptr},
        {"INFO", "", 200, nullptr},
        {"MESSAGE", "", 200, nullptr},
        {"REFER", "Refer-To: <sip:carol@127.0.0.2>\r\n", 0, "refer:REFER"},
        {"FOOBAR", "", 405, nullptr},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.method);
        peer.sendTo("127.0.0.3", cfg.sip_port, request(r.method, ++n, r.extra));
        if (r.receiver) {
            EXPECT_TRUE(WAIT_UNTIL(received(r.receiver)));
        }
        if (r.status) {
            const std::string answer = peer.receiveAnswer();
            ASSERT_FALSE(answer.empty());
            EXPECT_EQ(0u, answer.find("SIP/2.0 " + std::to_string(r.status) + " ")) << answer;
            EXPECT_EQ("1 " + std::string(r.method), udpPeer::header(answer, "CSeq"));
            if (r.status == 405) {
                EXPECT_EQ(SIPUA_ALLOW_ALL_METHODS, udpPeer::header(answer, "Allow"));
            }
        }
    }
}

TEST_F(OutOfDialog, PublishGoesToItsReceiverOrTheReportCollector)
{
    const std::string server = "127.0.0.2:" + std::to_string(peer.port());
    struct row
    {
        const char* name;
        const char* collector;  // the line's RTCP-XR server, or empty
        int cid;                // a call id that has no call: nothing may go inside a dialog
        const char* receiver;
        const char* type;
        std::string wantUri;    // empty: nothing is sent
    };
    const row rows[] = {
        {"report to the collector, even with a call", "127.0.0.2", 7, "bob", "application/vq-rtcpxr",
         "sip:xr@" + server},
        {"report without a collector goes to the line itself", "", 0, "", "Application/VQ-RTCPXR",
         "sip:alice@" + server},
        {"other bodies go to their receiver", "127.0.0.2", 0, "bob", "application/pidf+xml", "sip:bob@" + server},
        {"no receiver, nothing sent", "", 0, "", "application/pidf+xml", ""},
        {"a call that is gone, nothing sent", "", 9, "bob", "application/pidf+xml", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
        snprintf(line.rtcp_xr_server, sizeof line.rtcp_xr_server, "%s", r.collector);
        snprintf(line.rtcp_xr_user, sizeof line.rtcp_xr_user, "xr");
        line.rtcp_xr_port = peer.port();
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        c2s_message_info record{};
        snprintf(record.target, sizeof record.target, "%s", r.receiver);
        snprintf(record.content_type, sizeof record.content_type, "%s", r.type);
        snprintf(record.body, sizeof record.body, "VQSessionReport");
        snprintf(record.headers, sizeof record.headers, "Event: vq-rtcpxr\r\n");
        ASSERT_EQ(0, sipua_publish_send(ua, 0, r.cid, &record));
        const std::string publish = peer.receiveRequest("PUBLISH", std::chrono::milliseconds(r.wantUri.empty() ? 300 : 10000));
        if (r.wantUri.empty()) {
            EXPECT_TRUE(publish.empty()) << publish;
            continue;
        }
        ASSERT_FALSE(publish.empty());
        EXPECT_EQ(0u, publish.find("PUBLISH " + r.wantUri + " SIP/2.0\r\n")) << publish;
        EXPECT_EQ("vq-rtcpxr", udpPeer::header(publish, "Event"));
        EXPECT_EQ("VQSessionReport", publish.substr(publish.size() - 15));
        peer.reply(udpPeer::answerTo(publish, "200 OK"));
    }
}

// A line with a proxy server named by host name: its name servers are asked
// first (nobody answers here), then the name itself is resolved and the
// request goes there, unless the request may not use a proxy.
class ProxyServer : public OutOfDialog
{
protected:
    void SetUp() override
    {
        OutOfDialog::SetUp();
        sipua_dns_config_srv("_sip._udp.proxy.test", "p.proxy.test", proxy.port(), 10, 10, 3600);
        sipua_dns_config_a("p.proxy.test", "127.0.0.2", 3600);
        sipua_dns_config_a("peer.test", "127.0.0.2", 3600);
        sipua_dns_config_sort_cache();
    }
    void TearDown() override
    {
        OutOfDialog::TearDown();
        sipua_dns_config_empty_cache();
    }
    udpPeer proxy;
};

TEST_F(ProxyServer, RequestsGoToTheProxyFoundByNameWhenTheyMayUseOne)
{
    struct row
    {
        const char* name;
        const char* proxyServer;
        std::string target;
        int thirdPartyViaProxy;
        bool wantProxy;
    };
    const std::string elsewhere = "bob@peer.test:" + std::to_string(peer.port());  // the peer under another name
    const row rows[] = {
        {"named proxy", "proxy.test", "bob", 0, true},
        {"a request to another domain may not use it", "proxy.test", elsewhere, 0, false},
        {"unless third-party requests may", "proxy.test", elsewhere, 1, true},
        {"a proxy given as an address is not a named proxy", "127.0.0.9", "bob", 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sipua_get_phone_cfg()->third_part_request_use_outbound = r.thirdPartyViaProxy;
        line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
        line.use_proxy_server = 1;
        snprintf(line.proxy_server, sizeof line.proxy_server, "%s", r.proxyServer);
        line.prefer_local = 1;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        sipua_lock(agent(), nullptr);
        const int rc = sipua_message_send_request(&agent()->sip_lines[0], agent()->s_eCores[0], "MESSAGE",
                                                  r.target.c_str(), "text/plain", "hi", 2, nullptr, nullptr);
        sipua_unlock(agent(), nullptr);
        ASSERT_EQ(0, rc);
        udpPeer& want = r.wantProxy ? proxy : peer;
        udpPeer& other = r.wantProxy ? peer : proxy;
        const std::string msg = want.receiveRequest("MESSAGE");
        ASSERT_FALSE(msg.empty());
        want.reply(udpPeer::answerTo(msg, "200 OK"));
        EXPECT_TRUE(other.receiveRequest("MESSAGE", std::chrono::milliseconds(100)).empty());
    }
}

// An ACK has no transaction: it takes the line's destinations like any
// request (here the outbound proxy used in dialogs) and leaves once, from a
// copy, so the dialog keeps its own.
TEST_F(ProxyServer, AnAckLeavesOnceThroughTheOutboundProxy)
{
    line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
    line.use_outbound = 1;
    line.use_outbound_in_dialog = 1;
    snprintf(line.outbound[0].server, sizeof line.outbound[0].server, "127.0.0.2");
    line.outbound[0].port = proxy.port();
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    const std::string text = "ACK sip:bob@127.0.0.9:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:5060;branch=z9hG4bK-a1\r\n"
                             "From: <sip:alice@127.0.0.2>;tag=a\r\nTo: <sip:bob@127.0.0.9>;tag=b\r\nCall-ID: ack1@test\r\n"
                             "CSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    core_message_t* ack = nullptr;
    ASSERT_EQ(0, core_message_parse(&ack, text.data(), text.size()));
    ack->linedata.lid = 0;
    ack->linedata.server_idx = 0;
    ack->in_dialog = 1;
    eCore_t* core = agent()->s_eCores[0];
    eCore_lock(core);
    const int rc = sipua_transaction_wakeup(core, nullptr, ack, 0);
    eCore_unlock(core);
    ASSERT_EQ(0, rc);
    const std::string sent = proxy.receiveRequest("ACK");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ("ack1@test", udpPeer::header(sent, "Call-ID"));
    EXPECT_TRUE(proxy.receiveRequest("ACK", std::chrono::milliseconds(300)).empty());
    EXPECT_STREQ("127.0.0.9", ack->sip->req_uri->host);  // the caller's message is still whole
    core_message_free(ack);
}

std::atomic<int> g_handler_calls{0};
std::atomic<int> g_handler_status{0};
int recordAnswer(sipua_t*, eCore_t*, eCore_event_t* ev)
{
    g_handler_status = ev->response ? core_msg_status(ev->response) : 0;
    ++g_handler_calls;
    return 0;
}

TEST_F(OutOfDialog, ChallengedMessageIsResentThreeTimesThenReachesTheFeature)
{
    g_handler_calls = 0;
    sipua_lock(agent(), nullptr);
    const int rc = sipua_message_send_request(&agent()->sip_lines[0], agent()->s_eCores[0], "MESSAGE", "bob",
                                              "text/plain", "hi", 2, "X-Note: one\r\nSubject: hello\n", recordAnswer);
    sipua_unlock(agent(), nullptr);
    ASSERT_EQ(0, rc);
    const std::string server = "127.0.0.2:" + std::to_string(peer.port());
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        const std::string msg = peer.receiveRequest("MESSAGE");
        ASSERT_FALSE(msg.empty());
        EXPECT_EQ(std::to_string(round) + " MESSAGE", udpPeer::header(msg, "CSeq"));
        // One answer to the latest challenge, never the stale ones beside it.
        EXPECT_EQ(round > 1 ? 1 : 0, udpPeer::count(msg, "Authorization")) << msg;
        if (round > 1) {
            EXPECT_NE(std::string::npos,
                      udpPeer::header(msg, "Authorization").find("nonce=\"n" + std::to_string(round - 1) + "\""));
        }
        if (round == 1) {
            EXPECT_EQ(0u, msg.find("MESSAGE sip:bob@" + server + " SIP/2.0\r\n")) << msg;
            EXPECT_EQ("<sip:bob@" + server + ">", udpPeer::header(msg, "To"));
            EXPECT_NE(std::string::npos, udpPeer::header(msg, "From").find("<sip:alice@" + server + ">"));
            EXPECT_EQ("300", udpPeer::header(msg, "Expires"));
            EXPECT_EQ("one", udpPeer::header(msg, "X-Note"));
            EXPECT_EQ("hello", udpPeer::header(msg, "Subject"));
            EXPECT_EQ("text/plain", udpPeer::header(msg, "Content-Type"));
            EXPECT_FALSE(udpPeer::header(msg, "Contact").empty());
            EXPECT_EQ("hi", msg.substr(msg.size() - 2));
        }
        peer.reply(udpPeer::answerTo(msg, "401 Unauthorized",
                                     "WWW-Authenticate: Digest realm=\"test\", nonce=\"n" + std::to_string(round) +
                                         "\", algorithm=MD5\r\n"));
    }
    ASSERT_TRUE(WAIT_UNTIL(g_handler_calls.load() == 1));
    EXPECT_EQ(401, g_handler_status.load());
    EXPECT_TRUE(peer.receiveRequest("MESSAGE", std::chrono::milliseconds(300)).empty());
}
} // namespace

namespace
{
std::atomic<int64_t> g_now_ms{5000000};
int64_t movedClock(void*) { return g_now_ms.load(); }

// Registers line 0 at the peer (200 with the requested expiry).
void registerAtPeer(sipua_handle ua, udpPeer& peer)
{
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    const std::string reg = peer.receiveRequest("REGISTER");
    ASSERT_FALSE(reg.empty());
    peer.reply(udpPeer::answerTo(reg, "200 OK", "Contact: " + udpPeer::header(reg, "Contact") + ";expires=300\r\n"));
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 2) >= 0));
    // The first keep-alive is timed from the first round that sees the line registered.
    ASSERT_TRUE(WAIT_UNTIL(([&] {
        sipua_lock(static_cast<sipua_t*>(ua), nullptr);
        const bool timed = static_cast<sipua_t*>(ua)->sip_lines[0].keep_alive_next_ms != 0;
        sipua_unlock(static_cast<sipua_t*>(ua), nullptr);
        return timed;
    }())));
}

TEST_F(OutOfDialog, KeepAliveNotifyGoesToTheRegistrarAndItsLossFailsTheLine)
{
    eCore_set_clock(agent()->s_eCores[0], movedClock, nullptr);
    line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
    line.keepalive_type = 3;
    line.keepalive_time = 20;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    registerAtPeer(ua, peer);
    g_now_ms += 21000;
    const std::string notify = peer.receiveRequest("NOTIFY");
    ASSERT_FALSE(notify.empty());
    EXPECT_EQ(0u, notify.find("NOTIFY sip:alice@127.0.0.2:" + std::to_string(peer.port()) + " SIP/2.0\r\n")) << notify;
    EXPECT_EQ("keep-alive", udpPeer::header(notify, "Event"));
    // No answer: once the NOTIFY has run out of time the registration counts
    // as lost and the line (one server) fails.
    eventRecorder& rec = eventRecorder::instance();
    bool failed = false;
    for (int step = 0; step < 100 && !failed; ++step) {
        g_now_ms += 500;
        failed = testSupport::waitUntil(
            "line failed", [&] { return rec.find(SIP_REG_UPDATE_REGISTER, 3) >= 0; }, testSupport::yieldStep,
            std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(failed) << rec.describe();
    sip_reason_info r{};
    const recorded_event_t e = rec.events()[size_t(rec.find(SIP_REG_UPDATE_REGISTER, 3))];
    ASSERT_EQ(sizeof r, e.data.size());
    memcpy(&r, e.data.data(), sizeof r);
    EXPECT_STREQ("Register request no response!", r.text);
}

TEST_F(OutOfDialog, KeepAliveOptionsAnsweredKeepsTheLine)
{
    eCore_set_clock(agent()->s_eCores[0], movedClock, nullptr);
    line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
    line.keepalive_type = 2;
    line.keepalive_time = 20;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    registerAtPeer(ua, peer);
    // Each step stays below the 32 s a request may wait for its answer, so
    // an answer still on its way never turns into a loss.
    std::string previous;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        g_now_ms += 21000;
        std::string options;
        do
            options = peer.receiveRequest("OPTIONS");
        while (!options.empty() && udpPeer::header(options, "Call-ID") == previous);  // a resend of the last one
        ASSERT_FALSE(options.empty());
        EXPECT_EQ("keep-alive", udpPeer::header(options, "Event"));
        previous = udpPeer::header(options, "Call-ID");
        peer.reply(udpPeer::answerTo(options, "200 OK"));
    }
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 3));
}
} // namespace

namespace
{
TEST_F(OutOfDialog, RegisterCarriesTheLinesOptionalHeaders)
{
    phone_cfg* phone = sipua_get_phone_cfg();
    snprintf(phone->sip_allow, sizeof phone->sip_allow, "INVITE, ACK, BYE, OPTIONS");
    snprintf(phone->sip_allow_event, sizeof phone->sip_allow_event, "talk, hold");
    line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
    snprintf(line.auth_name, sizeof line.auth_name, "alice-auth");
    line.reg_take_auth = 1;
    line.reg_take_itb = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    const std::string reg = peer.receiveRequest("REGISTER");
    ASSERT_FALSE(reg.empty());
    EXPECT_EQ("INVITE, ACK, BYE, OPTIONS", udpPeer::header(reg, "Allow"));
    EXPECT_EQ("talk, hold", udpPeer::header(reg, "Allow-Events"));
    EXPECT_EQ(1, udpPeer::count(reg, "Authorization"));
    const std::string auth = udpPeer::header(reg, "Authorization");
    EXPECT_EQ(0u, auth.find("Digest username=\"alice-auth\""));
    EXPECT_NE(std::string::npos, auth.find("realm=\"127.0.0.2\""));
    EXPECT_NE(std::string::npos, auth.find("uri=\"sip:127.0.0.2\""));
    const std::string contact = udpPeer::header(reg, "Contact");
    EXPECT_NE(std::string::npos, contact.find(";sip.itb1=")) << contact;
    EXPECT_NE(std::string::npos, contact.find(";sip.itb2=")) << contact;
}
} // namespace

namespace
{
TEST_F(OutOfDialog, CloudServiceRequestCarriesTheLinesGruuAndHandlers)
{
    sipua_lock(agent(), nullptr);
    sipua_line_t* line = &agent()->sip_lines[0];
    line->gruu = strdup("sip:alice@127.0.0.2;gr=urn:uuid:1");
    core_message_t* msg = nullptr;
    int cookie = 0;
    const int rc = sipua_selvar_service_build_request(agent()->s_eCores[0], line, nullptr, &msg, 77, &cookie, nullptr);
    sipua_unlock(agent(), nullptr);
    ASSERT_EQ(0, rc);
    ASSERT_NE(nullptr, msg);
    EXPECT_STREQ("SERVICE", msg->sip->sip_method);
    EXPECT_STREQ("alice", msg->sip->req_uri->username);  // no target: the line itself
    EXPECT_EQ(77, msg->msgtype);
    EXPECT_EQ(&cookie, msg->on_response);
    osip_contact_t* c = nullptr;
    ASSERT_GE(osip_message_get_contact(msg->sip, 0, &c), 0);
    char* text = nullptr;
    ASSERT_EQ(0, osip_contact_to_str(c, &text));
    EXPECT_STREQ("<sip:alice@127.0.0.2;gr=urn:uuid:1>", text);
    osip_free(text);
    EXPECT_STREQ("conference", sipua_get_event_header(msg->sip));
    core_message_free(msg);
}

TEST(AgentThreadLookups, NamesAreRefusedOnTheAgentThreadOnly)
{
    char out[64] = {};
    EXPECT_EQ(0, sipua_dns_lookup(nullptr, "localhost", out, sizeof out, AF_INET));
    EXPECT_STREQ("127.0.0.1", out);
    addrinfo* list = sipua_look_up_host("localhost", 0);
    EXPECT_NE(nullptr, list);
    if (list)
        freeaddrinfo(list);
    std::thread agentThread([] {
        sipua_mark_agent_thread();
        char text[64] = {};
        EXPECT_EQ(-1, sipua_dns_lookup(nullptr, "localhost", text, sizeof text, 0));
        EXPECT_EQ(nullptr, sipua_look_up_host("localhost", 1));
        // Literal addresses need no look-up and still work there.
        EXPECT_EQ(0, sipua_dns_lookup(nullptr, "::1", text, sizeof text, 30));
        EXPECT_STREQ("::1", text);
        addrinfo* literal = sipua_look_up_host("127.0.0.9", 0);
        EXPECT_NE(nullptr, literal);
        if (literal)
            freeaddrinfo(literal);
    });
    agentThread.join();
}
} // namespace
