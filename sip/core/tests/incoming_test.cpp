// The incoming path over loopback: a small test peer sends requests to a
// running core, whose events and answers are checked.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_event.h"
#include "core_peer.h"
#include "eCore_pub.h"
#include "sip_log.h"
#include "ecore_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Incoming = CorePeer;

TEST_F(Incoming, OutOfDialogRequestIsReportedAnsweredAndRetransmissionsReplayed)
{
    send_text(request("OPTIONS", "z9hG4bKopt1"));
    eCore_event_t* ev = next_event();
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(ECORE_MESSAGE_NEW, ev->type);
    ASSERT_NE(nullptr, ev->request);
    EXPECT_STREQ("OPTIONS", ev->request->sip->sip_method);
    EXPECT_EQ(0, ev->linedata.lid);
    const int tid = ev->tid;
    eCore_event_free(ev);

    eCore_lock(core);
    EXPECT_EQ(0, eCore_message_send_answer(core, tid, 200, nullptr));
    eCore_unlock(core);
    const std::string answer = receive();
    ASSERT_EQ(0u, answer.rfind("SIP/2.0 200 OK", 0)) << answer;
    EXPECT_NE(std::string::npos, answer.find("CSeq: 7 OPTIONS"));
    EXPECT_NE(std::string::npos, answer.find(";tag="));

    // The retransmission is answered by the transaction, with no new event.
    send_text(request("OPTIONS", "z9hG4bKopt1"));
    EXPECT_EQ(answer, receive());
    EXPECT_EQ(nullptr, next_event(0));

    eCore_lock(core);
    EXPECT_EQ(-3, eCore_message_send_answer(core, tid, 200, nullptr));
    EXPECT_EQ(-6, eCore_message_send_answer(core, 9999, 200, nullptr));
    EXPECT_EQ(-2, eCore_message_send_answer(core, tid, 100, nullptr));
    eCore_unlock(core);
}

// Each kind of request outside calls reaches the user agent once, as new; a
// CANCEL that matches no INVITE is answered here and reported to nobody.
TEST_F(Incoming, RequestsOutsideCallsAreReportedByTheirKind)
{
    struct
    {
        const char* method;
        const char* answer; // what the core answers itself, "" for none
        bool reported;
    } cases[] = {
        {"REGISTER", "", true},
        {"MESSAGE", "", true},
        {"INFO", "", true},
        {"CANCEL", "SIP/2.0 481", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string branch = std::string("z9hG4bKkind") + c.method;
        send_text(request(c.method, branch.c_str()));
        if (*c.answer) {
            EXPECT_EQ(0u, receive().rfind(c.answer, 0));
        }
        // The answer left after the request's callback ran: its event, if any, is queued.
        if (!c.reported) {
            eCore_event_t* ev = eCore_event_wait(core, 0, 0);
            EXPECT_EQ(nullptr, ev);
            eCore_event_free(ev);
            continue;
        }
        eCore_event_t* ev = next_event();
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(ECORE_MESSAGE_NEW, ev->type);
        ASSERT_NE(nullptr, ev->request);
        EXPECT_STREQ(c.method, ev->request->sip->sip_method);
        eCore_event_free(ev);
    }
}

TEST_F(Incoming, BadInputAndUntrustedPeersAreDropped)
{
    struct
    {
        const char* name;
        std::string text;
        bool from_untrusted;
    } cases[] = {
        {"no CSeq", "OPTIONS sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3;branch=z9hG4bKx\r\n"
                    "To: <sip:me@127.0.0.1>\r\nFrom: <sip:p@127.0.0.3>;tag=1\r\nCall-ID: x\r\n\r\n", false},
        {"garbage", "\x01\x02 not sip at all \xff\xfe\r\n\r\n", false},
        {"status out of range", "SIP/2.0 700 Odd\r\nVia: SIP/2.0/UDP 127.0.0.3;branch=z9hG4bKy\r\n"
                                "To: <sip:me@127.0.0.1>;tag=2\r\nFrom: <sip:p@127.0.0.3>;tag=1\r\nCall-ID: y\r\n"
                                "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n", false},
        {"keep-alive", "\r\n\r\n", false},
        {"untrusted source", request("MESSAGE", "z9hG4bKuntrusted"), true},
    };
    ua.set([&] { ua.untrusted_host = "127.0.0.4"; });
    int untrusted = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.4", &other.sin_addr);
    ASSERT_EQ(0, bind(untrusted, reinterpret_cast<sockaddr*>(&other), sizeof other));
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send_text(c.text, c.from_untrusted ? untrusted : -1);
        // A good request sent next must be the first thing reported and the
        // first thing answered: the bad input produced neither.
        const std::string branch = "z9hG4bKprobe" + std::to_string(++round);
        send_text(request("MESSAGE", branch.c_str()));
        eCore_event_t* ev = next_event();
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(ECORE_MESSAGE_NEW, ev->type);
        EXPECT_STREQ(("in-" + branch).c_str(), ev->request->sip->call_id->number);
        eCore_lock(core);
        EXPECT_EQ(0, eCore_message_send_answer(core, ev->tid, 202, nullptr));
        eCore_unlock(core);
        eCore_event_free(ev);
        const std::string answer = receive();
        EXPECT_NE(std::string::npos, answer.find("Call-ID: in-" + branch)) << answer;
    }
    close(untrusted);
}

TEST_F(Incoming, DigestValidationChallengesAndRefusesReplays)
{
    ua.set([&] { ua.validate_digest = 1; });
    eCore_lock(core);
    const int added = eCore_add_authentication_info(core, "peer", "peer", "peerpw", nullptr, nullptr, 0);
    eCore_unlock(core);
    ASSERT_EQ(0, added);
    send_text(request("MESSAGE", "z9hG4bKd1"));
    const std::string challenge = receive();
    ASSERT_EQ(0u, challenge.rfind("SIP/2.0 401", 0)) << challenge;
    EXPECT_NE(std::string::npos, challenge.find("WWW-Authenticate: DIGEST "));
    EXPECT_NE(std::string::npos, challenge.find("nonce=\""));
    EXPECT_NE(std::string::npos, challenge.find("realm=\"pbx.test\""));
    EXPECT_NE(std::string::npos, challenge.find("algorithm=MD5"));

    core_message_t* c = nullptr;
    ASSERT_EQ(0, core_message_parse(&c, challenge.data(), challenge.size()));
    osip_www_authenticate_t* w = nullptr;
    ASSERT_GE(osip_message_get_www_authenticate(c->sip, 0, &w), 0);
    auto authorization = [&](const char* password) {
        osip_authorization_t* h = nullptr;
        EXPECT_EQ(0, _eCore_create_authorization_header(w, "sip:me@127.0.0.1", "peer", password, "", &h, "MESSAGE",
                                                        "abcd", 1));
        char* text = nullptr;
        osip_authorization_to_str(h, &text);
        std::string line = std::string("Authorization: ") + text + "\r\n";
        osip_free(text);
        osip_authorization_free(h);
        return line;
    };
    const std::string good = authorization("peerpw");
    const std::string bad = authorization("guess");
    core_message_free(c);

    struct
    {
        const char* name;
        std::string header;
        bool served;
    } cases[] = {
        {"wrong password", bad, false},
        {"right password", good, true},
        {"replayed", good, false}, // one request per nonce without a nonce count
        {"foreign nonce", "Authorization: Digest username=\"peer\", realm=\"pbx.test\", nonce=\"00ff\", "
                          "uri=\"sip:me@127.0.0.1\", response=\"00000000000000000000000000000000\"\r\n", false},
    };
    int round = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string branch = "z9hG4bKd" + std::to_string(++round + 1);
        send_text(request("MESSAGE", branch.c_str(), k.header.c_str()));
        if (k.served) {
            eCore_event_t* ev = next_event();
            ASSERT_NE(nullptr, ev);
            EXPECT_STREQ(("in-" + branch).c_str(), ev->request->sip->call_id->number);
            eCore_event_free(ev);
        } else {
            const std::string answer = receive();
            EXPECT_EQ(0u, answer.rfind("SIP/2.0 401", 0)) << answer;
            EXPECT_NE(std::string::npos, answer.find("Call-ID: in-" + branch));
        }
    }
}

TEST_F(Incoming, ScrambledDatagramsAreUnscrambled)
{
    const std::string plain = request("MESSAGE", "z9hG4bKscr");
    std::string wire(plain.size() + 1, '\0');
    udp_tl_scramble(plain.data(), int(plain.size()), wire.data());
    send_text(wire);
    eCore_event_t* ev = next_event();
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(ECORE_MESSAGE_NEW, ev->type);
    EXPECT_STREQ("in-z9hG4bKscr", ev->request->sip->call_id->number);
    eCore_event_free(ev);
}

// The SIP log at detail level, written to a file, shows the traffic the core
// receives and sends with digest responses, SDES keys and passwords hidden.
TEST_F(Incoming, PrintedTrafficHidesItsSecrets)
{
    char path[] = "/tmp/sipcore-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    sip_log_init("test", SIP_LOG_METHOD_FILE, 0, path);
    sip_log_set(SIP_LOG_DLG, SIP_LOG_INFO);
    eCore_print_sip_msg(1); // bodies too

    const std::string key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    const std::string sdp =
        "v=0\r\nm=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n";
    std::string in = request("MESSAGE", "z9hG4bKlog",
                             "Authorization: Digest username=\"peer\", realm=\"pbx.test\", nonce=\"n\", "
                             "uri=\"sip:me@127.0.0.1\", response=\"6629fae49393a05397450978507c4ef1\"\r\n"
                             "Content-Type: application/sdp\r\n");
    in.replace(in.find("Content-Length: 0\r\n\r\n"), std::string::npos,
               "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    send_text(in);
    eCore_event_free(expect_event(ECORE_MESSAGE_NEW));

    ua.set([&] { ua.servers = {test_dest("127.0.0.3", peer_port)}; });
    linedata_t ld;
    ld.lid = 0;
    const std::string to = "<sip:peer@127.0.0.3:" + std::to_string(peer_port) + ">";
    const std::string xml = "<settings><password>hunter2</password></settings>";
    eCore_lock(core);
    core_message_t* out = nullptr;
    ASSERT_EQ(0, eCore_message_build_request(core, &out, "MESSAGE", to.c_str(), "<sip:alice@127.0.0.1>",
                                             nullptr, &ld));
    osip_message_set_header(
        out->sip, "Proxy-Authorization",
        "Digest username=\"alice\", realm=\"pbx.test\", nonce=\"n\", uri=\"sip:peer@127.0.0.3\", "
        "response=\"0123456789abcdef0123456789abcdef\"");
    osip_message_set_content_type(out->sip, "application/xml");
    osip_message_set_body(out->sip, xml.data(), xml.size());
    EXPECT_EQ(0, eCore_message_send_request(core, out));
    eCore_unlock(core);
    const std::string sent = receive();
    ASSERT_EQ(0u, sent.rfind("MESSAGE ", 0)) << sent;
    EXPECT_NE(std::string::npos, sent.find("hunter2")); // the wire keeps what the log must not show

    sip_log_exit();
    eCore_print_sip_msg(0);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string log = text.str();
    unlink(path);
    EXPECT_NE(std::string::npos, log.find("Message recv")) << log;
    EXPECT_NE(std::string::npos, log.find("Message sent")) << log;
    for (const std::string& secret : {std::string("6629fae49393a05397450978507c4ef1"),
                                      std::string("0123456789abcdef0123456789abcdef"), key, std::string("hunter2")}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(std::string::npos, log.find(secret));
    }
    // The rest stays readable, bodies included.
    EXPECT_NE(std::string::npos, log.find("username=\"alice\""));
    EXPECT_NE(std::string::npos, log.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"));
    EXPECT_NE(std::string::npos, log.find("<settings><password>"));
}

} // namespace

namespace {

TEST(TwoInstances, KeepTheirOwnTransportSettings)
{
    eCore_t* v4 = eCore_malloc();
    eCore_t* v6 = eCore_malloc();
    ASSERT_EQ(0, eCore_init(v4));
    ASSERT_EQ(0, eCore_init(v6));
    ASSERT_EQ(0, eCore_listen_addr(v4, IPPROTO_UDP, nullptr, 0, AF_INET, 0));
    // Without IPv6 on the machine the second instance listens on another IPv4
    // address: the tables must stay apart all the same.
    const bool ipv6 = eCore_listen_addr(v6, IPPROTO_UDP, nullptr, 0, AF_INET6, 0) == 0;
    if (!ipv6) {
        ASSERT_EQ(0, eCore_listen_addr(v6, IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0));
    }
    EXPECT_STREQ("0.0.0.0", v4->eXtl_tables[0].ifs);
    EXPECT_STREQ(ipv6 ? "::0" : "127.0.0.1", v6->eXtl_tables[0].ifs);
    EXPECT_EQ(AF_INET, v4->eXtl_tables[0].family);
    EXPECT_EQ(ipv6 ? AF_INET6 : AF_INET, v6->eXtl_tables[0].family);
    EXPECT_NE(v4->eXtl_tables[0].port, v6->eXtl_tables[0].port);
    EXPECT_NE(v4->eXtl[0], v6->eXtl[0]);
    // A second listen on the same instance changes nothing.
    const int port = v4->eXtl_tables[0].port;
    EXPECT_EQ(0, eCore_listen_addr(v4, IPPROTO_UDP, nullptr, 5999, AF_INET, 0));
    EXPECT_EQ(port, v4->eXtl_tables[0].port);
    eCore_quit(v4);
    eCore_quit(v6);
    eCore_quit(v6); // only warns
    delete v4;
    delete v6;
}

} // namespace

namespace {

// A request with more header fields or Via values than the limit is answered
// 513 without being parsed whole; a response over the limit is dropped.
TEST_F(Incoming, MessagesOverTheHeaderLimitAreRefusedBeforeParsing)
{
    auto manyVias = [](int n, bool oneLine) {
        std::string extra;
        for (int i = 0; i < n; ++i) {
            const std::string value = "SIP/2.0/UDP 10.9.9." + std::to_string(i % 250) + ";branch=z9hG4bKx" + std::to_string(i);
            extra += oneLine ? (i == 0 ? "Via: " + value : ", " + value) : "Via: " + value + "\r\n";
        }
        return oneLine ? extra + "\r\n" : extra;
    };
    std::string manyFields;
    for (int i = 0; i < 300; ++i)
        manyFields += "X-Filler-" + std::to_string(i) + ": x\r\n";
    const struct
    {
        const char* name;
        std::string extra;
    } cases[] = {
        {"Via fields", manyVias(300, false)},
        {"Via values on one line", manyVias(300, true)},
        {"other fields", manyFields},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string branch = std::string("z9hG4bKbig") + std::to_string(&c - cases);
        send_text(request("OPTIONS", branch.c_str(), c.extra.c_str()));
        const std::string answer = receive();
        EXPECT_EQ(0u, answer.rfind("SIP/2.0 513", 0)) << answer.substr(0, 200);
        EXPECT_NE(std::string::npos, answer.find(branch)) << "answered to the hop that sent it";
        EXPECT_EQ(nullptr, next_event(0)) << "nothing reaches the user agent";
    }
    // Under the limit the same request is served as usual.
    send_text(request("OPTIONS", "z9hG4bKsmall", manyVias(20, false).c_str()));
    eCore_event_t* ev = next_event();
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(ECORE_MESSAGE_NEW, ev->type);
    eCore_event_free(ev);
}

} // namespace

namespace {

// Requests RFC 3261 refuses are answered with the status it names and never
// reach the user agent.
TEST_F(Incoming, RequestsOfAnotherVersionMismatchedCSeqOrSchemeAreRefused)
{
    const struct
    {
        const char* name;
        std::string text;
        const char* answer;
    } cases[] = {
        {"version 3.0", "OPTIONS sip:me@127.0.0.1 SIP/3.0\r\n", "SIP/2.0 505"},
        {"CSeq method", "OPTIONS sip:me@127.0.0.1 SIP/2.0\r\n", "SIP/2.0 400"},
        {"scheme", "OPTIONS mailto:me@127.0.0.1 SIP/2.0\r\n", "SIP/2.0 416"},
        // Schemes we do not serve, in forms RFC 4475 calls valid: an opaque unknown one, a
        // hierarchical one with dots and a port, and known ones with a user part.
        {"INVITE unknown scheme", "INVITE nobodyKnowsThisScheme:totallyopaquecontent SIP/2.0\r\n",
         "SIP/2.0 416"},
        {"INVITE dotted scheme", "INVITE soap.beep://192.0.2.103:3002 SIP/2.0\r\n", "SIP/2.0 416"},
        {"INVITE im scheme", "INVITE im:name@example.com SIP/2.0\r\n", "SIP/2.0 416"},
        {"INVITE mailto scheme", "INVITE mailto:me@127.0.0.1 SIP/2.0\r\n", "SIP/2.0 416"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string branch = std::string("z9hG4bKrfc") + std::to_string(&c - cases);
        std::string text = request("OPTIONS", branch.c_str());
        text.replace(0, text.find("\r\n") + 2, c.text);
        if (std::string(c.name) == "CSeq method" || c.text.rfind("INVITE ", 0) == 0)
            text.replace(text.find("CSeq: 7 OPTIONS"), 15, "CSeq: 7 INVITE");
        send_text(text);
        const std::string answer = receive();
        EXPECT_EQ(0u, answer.rfind(c.answer, 0)) << answer.substr(0, 120);
        EXPECT_NE(std::string::npos, answer.find(branch));
        EXPECT_EQ(nullptr, next_event(0));
    }
}

// A NUL inside a quoted string of a header is valid text and the message is
// served; a NUL outside quotes makes the message unparseable and it is dropped.
TEST_F(Incoming, NulInsideAQuotedStringIsServedAndElsewhereDropped)
{
    const std::string nul(1, '\0');
    const struct
    {
        const char* name;
        std::string from; // the From field
        bool served;
    } cases[] = {
        {"in the display name", "From: \"Al" + nul + "ice\" <sip:peer@127.0.0.3>;tag=99", true},
        {"escaped in the display name", "From: \"Al\\" + nul + "ice\" <sip:peer@127.0.0.3>;tag=99", true},
        {"in a quoted parameter", "From: <sip:peer@127.0.0.3>;tag=99;note=\"a" + nul + "b\"", true},
        {"outside quotes", "From: Al" + nul + "ice <sip:peer@127.0.0.3>;tag=99", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string branch = std::string("z9hG4bKnul") + std::to_string(&c - cases);
        std::string text = request("MESSAGE", branch.c_str());
        const size_t at = text.find("From: ");
        text.replace(at, text.find("\r\n", at) - at, c.from);
        send_text(text);
        // A dropped message is followed by a plain one, which must be the next reported.
        const std::string expected = c.served ? branch : branch + "next";
        if (!c.served)
            send_text(request("MESSAGE", expected.c_str()));
        eCore_event_t* ev = next_event();
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(ECORE_MESSAGE_NEW, ev->type);
        ASSERT_NE(nullptr, ev->request);
        EXPECT_STREQ(("in-" + expected).c_str(), ev->request->sip->call_id->number);
        eCore_event_free(ev);
    }
}

// The header limit is the instance's setting: a request over it is answered
// 513, one within it is served; a limit below the minimum is raised to it.
TEST_F(Incoming, TheHeaderLimitIsTheInstanceSetting)
{
    auto fillers = [](int n) {
        std::string extra;
        for (int i = 0; i < n; ++i)
            extra += "X-Filler-" + std::to_string(i) + ": x\r\n";
        return extra;
    };
    const struct
    {
        int setting, limit, fields;
        bool served;
    } cases[] = {
        {40, 40, 20, true}, {40, 40, 45, false}, {0, 256, 200, true}, {5, 32, 20, true}, {5, 32, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " / " + std::to_string(c.fields));
        ASSERT_EQ(0, eCore_set_option(core, 22, &c.setting));
        EXPECT_EQ(c.limit, core->max_headers.load());
        const std::string branch = "z9hG4bKlimit" + std::to_string(&c - cases);
        send_text(request("OPTIONS", branch.c_str(), fillers(c.fields).c_str()));
        if (c.served) {
            eCore_event_t* ev = next_event();
            ASSERT_NE(nullptr, ev);
            EXPECT_EQ(ECORE_MESSAGE_NEW, ev->type);
            eCore_event_free(ev);
        } else {
            const std::string answer = receive();
            EXPECT_EQ(0u, answer.rfind("SIP/2.0 513", 0)) << answer.substr(0, 120);
            EXPECT_EQ(nullptr, next_event(0));
        }
    }
}

} // namespace
