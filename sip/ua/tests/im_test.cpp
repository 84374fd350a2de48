// Text messages: the 3GPP2 SMS body (read back by tshark), MESSAGEs the
// phone sends and their results, and MESSAGEs that arrive, answered by the
// line's reply mode, through the whole agent against a scripted peer.
#include "agent_fixture.h"
#include "sip_msg_ids.h"
#include "sip_ua_api.h"
#include "sipua_callerid.h"
#include "sipua_im.h"
#include "test_folder.h"
#include "udp_peer.h"

#include <fstream>

namespace
{
std::string hex(const std::string& bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string runCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

// tshark's full decoding of one SIP datagram on port 5060.
std::string tsharkDecode(const std::string& datagram)
{
    testFolder dir;
    if (dir.path().empty())
        return "";
    {
        std::ofstream dump(dir / "sip.txt");
        for (size_t i = 0; i < datagram.size(); i += 16) {
            char offset[24];
            snprintf(offset, sizeof offset, "%06zx", i);
            dump << offset;
            for (size_t j = i; j < datagram.size() && j < i + 16; ++j) {
                char b[8];
                snprintf(b, sizeof b, " %02x", static_cast<unsigned char>(datagram[j]));
                dump << b;
            }
            dump << "\n";
        }
    }
    runCommand("text2pcap -q -u 5060,5060 " + (dir / "sip.txt") + " " + (dir / "sip.pcap") + " 2>&1");
    return runCommand("tshark -r " + (dir / "sip.pcap") + " -V 2>&1");
}

TEST(SmsBody, DestinationAddressBits)
{
    struct row
    {
        const char* number;
        const char* head;  // teleservice and destination address, in hex
    };
    const row rows[] = {
        // 0,0,00000100,0100,0111,0001,0001 and zero fill.
        {"+4711", "00000210020404" "0111c440"},
        {"4711", "00000210020404" "0111c440"},
        // No number: ten zeros, each coded as 10.
        {"", "00000210020407" "02aaaaaaaaaa80"},
        {"905", "00000210020403" "00e694"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.number);
        std::string body;
        ASSERT_TRUE(sipua_im_build_sms_body(r.number, "hi", 1, body));
        EXPECT_EQ(r.head, hex(body).substr(0, strlen(r.head)));
        EXPECT_EQ("08", hex(body).substr(strlen(r.head), 2));  // bearer data follows
        EXPECT_EQ(body.size(), strlen(r.head) / 2 + 2 + static_cast<unsigned char>(body[strlen(r.head) / 2 + 1]));
    }
}

TEST(SmsBody, RefusesWhatCannotBeCoded)
{
    const std::string longNumber(256, '5');
    const std::string longText(300, 'a');
    struct row
    {
        const char* number;
        const char* text;
    };
    const row rows[] = {
        {"47a1", "hi"},
        {"+47 11", "hi"},
        {"47+11", "hi"},
        {"*21#", "hi"},
        {longNumber.c_str(), "hi"},
        {"4711", longText.c_str()},
        {"4711", "bad \xc3"},
        {"4711", "\xc0\xaf"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.number).substr(0, 20) + " / " + std::string(r.text).substr(0, 20));
        std::string body = "x";
        EXPECT_FALSE(sipua_im_build_sms_body(r.number, r.text, 1, body));
        EXPECT_TRUE(body.empty());
    }
    // The longest that fit: 255 digits; 255 ASCII characters, 123 UTF-16 units.
    std::string body;
    EXPECT_TRUE(sipua_im_build_sms_body(std::string(255, '5').c_str(), std::string(255, 'a').c_str(), 1, body));
    // Address: 10 + 4 * 255 bits in 129 bytes; bearer data: identifier (5),
    // user data (2 + 225).
    EXPECT_EQ(129, static_cast<unsigned char>(body[6]));
    EXPECT_EQ(0x08, body[7 + 129]);
    EXPECT_EQ(232, static_cast<unsigned char>(body[7 + 129 + 1]));
    EXPECT_EQ(7 + 129 + 2 + 232, int(body.size()));
    EXPECT_FALSE(sipua_im_build_sms_body("1", std::string(256, 'a').c_str(), 1, body));
    EXPECT_TRUE(sipua_im_build_sms_body("1", std::string(122, 'x').append("\xc3\xa9").c_str(), 1, body));
    EXPECT_FALSE(sipua_im_build_sms_body("1", std::string(123, 'x').append("\xc3\xa9").c_str(), 1, body));
}

TEST(SmsBody, DestinationOfTelAndSipUris)
{
    struct row
    {
        const char* uri;
        const char* number;
    };
    const row rows[] = {
        {"tel:+4711;phone-context=example.com", "+4711"},
        {"sip:+4930123@ims.example;user=phone", "+4930123"},
        {"sip:ims.example", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.uri);
        osip_uri_t* uri = nullptr;
        ASSERT_EQ(0, osip_uri_init(&uri));
        ASSERT_EQ(0, osip_uri_parse(uri, r.uri));
        EXPECT_EQ(r.number, sipua_im_destination_number(uri));
        osip_uri_free(uri);
    }
}

// One line on 127.0.0.2 (the peer is its server), agent on 127.0.0.3.
class InstantMessage : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_EQ(0, create(2));
        line = testLine("alice", {{"127.0.0.2", peer.port()}});
        line.enable_reg = 0;
    }
    void load()
    {
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    }
    void setReplyMode(int mode)
    {
        sipua_lock(agent(), nullptr);
        agent()->sip_lines[0].sms_reply_mode = mode;
        sipua_unlock(agent(), nullptr);
    }
    // Waits for the agent's thread to finish the round in progress.
    void settle()
    {
        sipua_lock(agent(), nullptr);
        sipua_unlock(agent(), nullptr);
    }
    int send(int uuid, const char* target, const char* text, const char* headers = "")
    {
        c2s_message_info r{};
        r.value = uuid;
        snprintf(r.target, sizeof r.target, "%s", target);
        snprintf(r.body, sizeof r.body, "%s", text);
        snprintf(r.headers, sizeof r.headers, "%s", headers);
        return sipua_sms_send(ua, 0, &r);
    }
    std::vector<sipua_sms_result_t> results()
    {
        std::vector<sipua_sms_result_t> out;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_MSG_SEND_SMS_RESULT && e.data.size() == sizeof(sipua_sms_result_t)) {
                sipua_sms_result_t r;
                memcpy(&r, e.data.data(), sizeof r);
                out.push_back(r);
            }
        return out;
    }
    std::vector<sipua_sms_recv_t> received()
    {
        std::vector<sipua_sms_recv_t> out;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_MSG_UPDATE_SMS && e.data.size() == sizeof(sipua_sms_recv_t)) {
                out.emplace_back();
                memcpy(&out.back(), e.data.data(), sizeof out.back());
            }
        return out;
    }
    std::string incoming(udpPeer& from, int n, const std::string& type, const std::string& body,
                         const std::string& fromUri = "sip:bob@127.0.0.2", const std::string& extra = "")
    {
        return "MESSAGE sip:alice@127.0.0.3:" + std::to_string(cfg.sip_port) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + std::to_string(from.port()) + ";branch=z9hG4bK-m" +
               std::to_string(n) + "\r\nFrom: \"Bob\" <" + fromUri + ">;tag=f" + std::to_string(n) +
               "\r\nTo: <sip:alice@127.0.0.2>\r\nCall-ID: im" + std::to_string(n) + "@test\r\nCSeq: 1 MESSAGE\r\n"
               "Max-Forwards: 70\r\n" + extra + "Content-Type: " + type + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    udpPeer peer;
    line_cfg line{};
};

TEST_F(InstantMessage, TextIsSentAndEachAnswerReportedOnce)
{
    load();
    struct row
    {
        const char* status;
        int code;
        const char* reason;
    };
    const row rows[] = {{"200 OK", 0, "OK"}, {"202 Accepted", 0, "Accepted"}, {"404 Not Found", 404, "Not Found"}};
    int uuid = 70;
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        eventRecorder::instance().clear();
        ASSERT_EQ(0, send(++uuid, "bob", "hello there", "X-Tag: one\r\n"));
        const std::string m = peer.receiveRequest("MESSAGE");
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(0u, m.find("MESSAGE sip:bob@127.0.0.2")) << m;
        EXPECT_EQ("text/plain", udpPeer::header(m, "Content-Type"));
        EXPECT_EQ("one", udpPeer::header(m, "X-Tag"));
        EXPECT_EQ("hello there", m.substr(m.find("\r\n\r\n") + 4));
        peer.reply(udpPeer::answerTo(m, r.status));
        ASSERT_TRUE(WAIT_UNTIL(results().size() == 1u));
        EXPECT_EQ(uuid, results()[0].uuid);
        EXPECT_EQ(r.code, results()[0].code);
        EXPECT_STREQ(r.reason, results()[0].reason);
    }
}

TEST_F(InstantMessage, ChallengeIsAnsweredWithCredentialsBeforeTheResult)
{
    load();
    ASSERT_EQ(0, send(9, "bob", "hi"));
    const std::string first = peer.receiveRequest("MESSAGE");
    ASSERT_FALSE(first.empty());
    peer.reply(udpPeer::answerTo(first, "401 Unauthorized",
                                 "WWW-Authenticate: Digest realm=\"pbx\", nonce=\"abc\", algorithm=MD5\r\n"));
    const std::string second = peer.receiveRequest("MESSAGE");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(std::string::npos, udpPeer::header(second, "Authorization").find("username=\"alice\""));
    EXPECT_EQ(udpPeer::header(first, "Call-ID"), udpPeer::header(second, "Call-ID"));
    settle();
    EXPECT_TRUE(results().empty());
    peer.reply(udpPeer::answerTo(second, "200 OK"));
    ASSERT_TRUE(WAIT_UNTIL(results().size() == 1u));
    EXPECT_EQ(9, results()[0].uuid);
    EXPECT_EQ(0, results()[0].code);
}

TEST_F(InstantMessage, ImsLineSendsTheTextInA3gpp2Body)
{
    line.ims_sms_support = 1;
    line.invite_with_pani_header = 1;
    load();
    int uuid = 4;
    for (const char* text : {"Meet at 10, room B", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"}) {
        SCOPED_TRACE(text);
        eventRecorder::instance().clear();
        ASSERT_EQ(0, send(++uuid, "+4711", text));
        const std::string m = peer.receiveRequest("MESSAGE");
        ASSERT_FALSE(m.empty());
        EXPECT_EQ("application/vnd.3gpp2.sms", udpPeer::header(m, "Content-Type"));
        EXPECT_EQ("*;+g.3gpp.smsip", udpPeer::header(m, "Accept-Contact"));
        EXPECT_EQ("no-fork", udpPeer::header(m, "Request-Disposition"));
        EXPECT_FALSE(udpPeer::header(m, "P-Access-Network-Info").empty());
        peer.reply(udpPeer::answerTo(m, "200 OK"));
        ASSERT_TRUE(WAIT_UNTIL(results().size() == 1u));
        EXPECT_EQ(uuid, results()[0].uuid);
        const std::string decoded = tsharkDecode(m);
        EXPECT_NE(std::string::npos, decoded.find("Number: 4711\n")) << decoded;
        EXPECT_NE(std::string::npos, decoded.find("Message ID: " + std::to_string(uuid) + "\n")) << decoded;
        EXPECT_NE(std::string::npos, decoded.find("Encoded user data: " + std::string(text) + "\n")) << decoded;
        EXPECT_EQ(std::string::npos, decoded.find("Malformed")) << decoded;
    }

    // A receiver that is no number is refused before anything is sent.
    eventRecorder::instance().clear();
    ASSERT_EQ(0, send(6, "bob", "hi"));
    EXPECT_TRUE(peer.receiveRequest("MESSAGE", std::chrono::milliseconds(300)).empty());
}

TEST_F(InstantMessage, SmsServerAddressesTheReceiver)
{
    line.sms_server_type = 1;
    snprintf(line.sms_server, sizeof line.sms_server, "sms.example");
    load();
    const std::string where = "carol@127.0.0.2:" + std::to_string(peer.port());
    for (const std::string& receiver : {"sip:" + where, where}) {
        SCOPED_TRACE(receiver);
        ASSERT_EQ(0, send(1, receiver.c_str(), "hi"));
        const std::string m = peer.receiveRequest("MESSAGE");
        ASSERT_FALSE(m.empty());
        EXPECT_EQ("<sip:" + where + ">", udpPeer::header(m, "To")) << m;
        EXPECT_EQ("sms;operation=submit", udpPeer::header(m, "P-Message-Type-Indicator"));
        EXPECT_FALSE(udpPeer::header(m, "Contact").empty());
        peer.reply(udpPeer::answerTo(m, "200 OK"));
    }
}

TEST_F(InstantMessage, IncomingMessagesByReplyMode)
{
    load();
    udpPeer stranger("127.0.0.4");
    struct row
    {
        int mode;
        bool fromServer;
        const char* type;
        int status;
        bool reported;
        bool replied;
    };
    const row rows[] = {
        {0, true, "text/plain", 200, true, false},
        {0, true, "Text/HTML", 200, true, false},
        {0, true, "application/vnd.3gpp2.sms", 200, false, false},
        {1, true, "text/plain", 408, false, false},
        {2, true, "text/plain", 200, false, false},
        {3, true, "text/plain", 200, false, true},
        {3, false, "text/plain", 200, false, false},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + " " + r.type + (r.fromServer ? " server" : " stranger"));
        eventRecorder::instance().clear();
        setReplyMode(r.mode);
        udpPeer& from = r.fromServer ? peer : stranger;
        from.sendTo("127.0.0.3", cfg.sip_port,
                    incoming(from, ++n, r.type, "ping <b>", "sip:bob@127.0.0.2", "P-Flash-SMS: yes\r\n"));
        const std::string answer = from.receiveAnswer();
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(0u, answer.find("SIP/2.0 " + std::to_string(r.status) + " ")) << answer;
        if (r.replied) {
            const std::string m = peer.receiveRequest("MESSAGE");
            ASSERT_FALSE(m.empty());
            EXPECT_EQ(0u, m.find("MESSAGE sip:bob@127.0.0.2")) << m;
            EXPECT_EQ(SIPUA_IM_NO_SMS_TEXT, m.substr(m.find("\r\n\r\n") + 4));
            peer.reply(udpPeer::answerTo(m, "200 OK"));
        } else {
            settle();
            EXPECT_TRUE(peer.receiveRequest("MESSAGE", std::chrono::milliseconds(50)).empty());
        }
        settle();
        ASSERT_EQ(r.reported ? 1u : 0u, received().size());
        if (r.reported) {
            const sipua_sms_recv_t got = received()[0];
            EXPECT_STREQ("ping <b>", got.text);
            EXPECT_STREQ("yes", got.flash);
            sipua_user_info_t caller;
            memcpy(&caller, got.caller, sizeof caller);
            EXPECT_STREQ("bob", caller.user_name);
            EXPECT_STREQ("Bob", caller.display_name);
        }
    }
}

TEST_F(InstantMessage, ReplyToATelSender)
{
    struct row
    {
        int imsFormat;
        const char* target;
    };
    // A tel URI has no host: the reply leaves through the outbound proxy.
    line.use_outbound = 1;
    snprintf(line.outbound[0].server, sizeof line.outbound[0].server, "127.0.0.2");
    line.outbound[0].port = peer.port();
    load();
    setReplyMode(3);
    const row rows[] = {{0, "MESSAGE sip:+4711@127.0.0.2"}, {1, "MESSAGE tel:+4711"}};
    int n = 10;
    for (const row& r : rows) {
        SCOPED_TRACE(r.imsFormat);
        sipua_lock(agent(), nullptr);
        const_cast<line_cfg*>(agent()->sip_lines[0].cfg)->ims_sms_format = r.imsFormat;
        sipua_unlock(agent(), nullptr);
        peer.sendTo("127.0.0.3", cfg.sip_port, incoming(peer, ++n, "text/plain", "x", "tel:+4711"));
        const std::string m = peer.receiveRequest("MESSAGE");
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(0u, m.find(r.target)) << m;
        peer.reply(udpPeer::answerTo(m, "200 OK"));
    }
}
} // namespace
