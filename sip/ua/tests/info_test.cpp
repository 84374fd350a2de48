// INFO and KPML: the DTMF bodies by the line's setting, kpml-response
// documents and request tags, INFOs received outside dialogs dispatched by
// content type, record INFOs and their results, and KPML subscriptions that
// name no call, through the whole agent against a scripted peer.
#include "agent_fixture.h"
#include "sip_msg_ids.h"
#include "sip_ua_api.h"
#include "sipua_callerid.h"
#include "sipua_info.h"
#include "udp_peer.h"

namespace
{
TEST(InfoDtmf, BodyBySetting)
{
    struct row
    {
        int info_type;
        int custom_type;
        int signal;
        const char* type;  // null: nothing is sent
        std::string body;
    };
    const row rows[] = {
        {1, 0, 5, "application/dtmf-relay", "Signal=5\r\nDuration=300\r\n"},
        {1, 0, 11, "application/dtmf-relay", "Signal=11\r\nDuration=300\r\n"},
        {1, 2, 11, "application/dtmf-relay", "Signal=#\r\nDuration=300\r\n"},
        {1, 1, 10, "application/dtmf-relay", "Signal=*\r\nDuration=300\r\n"},
        {1, 3, 16, "application/dtmf-relay", "Signal=hf\r\nDuration=300\r\n"},
        {1, 3, 11, "application/dtmf-relay", "Signal=11\r\nDuration=300\r\n"},
        {2, 0, 7, "application/dtmf", "7\r\n"},
        {3, 0, 5, "audio/telephone-event", std::string("\x05\x0a\x01\x2c", 4)},
        {0, 0, 5, nullptr, ""},
        {4, 0, 5, nullptr, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.info_type) + "/" + std::to_string(r.custom_type) + "/" + std::to_string(r.signal));
        line_cfg cfg{};
        cfg.info_type = r.info_type;
        cfg.custom_type = r.custom_type;
        cfg.tone_len = 300;
        cfg.volume = 10;
        std::string body;
        const char* type = nullptr;
        ASSERT_EQ(r.type != nullptr, sipua_info_dtmf_body(&cfg, r.signal, body, &type));
        if (r.type) {
            EXPECT_STREQ(r.type, type);
            EXPECT_EQ(r.body, body);
        }
    }
}

TEST(Kpml, ResponseDocument)
{
    struct row
    {
        int code;
        int index;
        const char* tag;
        const char* want;  // what the document holds; null: no body
    };
    const row rows[] = {
        {200, 11, "dtmf", "code=\"200\" text=\"Success\" suppressed=\"false\" forced_flush=\"false\" digits=\"#\" "
                          "tag=\"dtmf\"/>\n"},
        {200, 0, "t", "digits=\"0\" tag=\"t\""},
        {200, 12, "t", "digits=\"*\""},
        {402, 3, "t", "code=\"402\" text=\"User Terminated without Match\" suppressed=\"false\" forced_flush=\"false\" "
                      "digits=\"\""},
        {487, 0, "t", "text=\"Subscription Expired\""},
        {999, 0, "t", "text=\"undefined code\""},
        {200, 0, "a\"b<", "tag=\"a&quot;b&lt;\""},
        {200, 13, "t", nullptr},
        {200, -1, "t", nullptr},
        {200, 1 << 30, "t", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " @" + std::to_string(r.index));
        const std::string doc = sipua_kpml_response_body(r.code, r.index, r.tag);
        if (!r.want) {
            EXPECT_EQ("", doc);
            continue;
        }
        EXPECT_EQ(0u, doc.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kpml-response "
                               "xmlns=\"urn:ietf:params:xml:ns:kpml-response\" version=\"1.0\" code=\""));
        EXPECT_NE(std::string::npos, doc.find(r.want)) << doc;
    }
}

TEST(Kpml, RequestTag)
{
    const std::string request = "<?xml version=\"1.0\"?><kpml-request xmlns=\"urn:ietf:params:xml:ns:kpml-request\" "
                                "version=\"1.0\"><pattern><regex tag=\"";
    struct row
    {
        std::string body;
        int result;
        const char* tag;
    };
    const row rows[] = {
        {request + "dtmf\">[x*#]</regex></pattern></kpml-request>", 1, "dtmf"},
        {request + std::string(31, 'k') + "\">x</regex></pattern></kpml-request>", 1,
         "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"},
        {request + std::string(32, 'k') + "\">x</regex></pattern></kpml-request>", -1, ""},
        {"<kpml-request><pattern><regex>x</regex></pattern></kpml-request>", 0, ""},
        {"not xml", 0, ""},
        {"", 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        char tag[32];
        EXPECT_EQ(r.result, sipua_kpml_request_tag(r.body.c_str(), tag, sizeof tag));
        EXPECT_STREQ(r.tag, tag);
    }
}

// One line on 127.0.0.2 (the peer is its server), the agent on 127.0.0.3.
class InfoAgent : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_EQ(0, create(2));
        line = testLine("alice", {{"127.0.0.2", peer.port()}});
        line.enable_reg = 0;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    }
    void settle()
    {
        sipua_lock(agent(), nullptr);
        sipua_unlock(agent(), nullptr);
    }
    std::string request(const std::string& method, int n, const std::string& extra, const std::string& type,
                        const std::string& body)
    {
        return method + " sip:alice@127.0.0.3:" + std::to_string(cfg.sip_port) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + std::to_string(peer.port()) + ";branch=z9hG4bK-i" +
               std::to_string(n) + "\r\nFrom: <sip:bob@127.0.0.2>;tag=f" + std::to_string(n) +
               "\r\nTo: <sip:alice@127.0.0.2>\r\nCall-ID: info" + std::to_string(n) + "@test\r\nCSeq: 1 " + method +
               "\r\nMax-Forwards: 70\r\nContact: <sip:bob@127.0.0.2:" + std::to_string(peer.port()) + ">\r\n" +
               extra + (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::vector<recorded_event_t> reports(unsigned message)
    {
        std::vector<recorded_event_t> out;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == message)
                out.push_back(e);
        return out;
    }

    udpPeer peer;
    line_cfg line{};
};

TEST_F(InfoAgent, ReceivedInfoIsReportedByContentTypeAndAnswered)
{
    const std::string longName(300, 'N');
    struct row
    {
        std::string type;
        std::string body;
        unsigned message;  // 0: nothing reported
        std::string data;  // the report's text (for records: the display name)
    };
    const row rows[] = {
        {"message/sipfrag", "SIP/2.0 200 OK\r\nTo: \"Carol\" <sip:carol@pbx.test>\r\n", SIP_CALL_UPDATE_INFO, "Carol"},
        // A name longer than the record's field: cut to the field, never past it.
        {"message/sipfrag", "To: \"" + longName + "\" <sip:carol@pbx.test", SIP_CALL_UPDATE_INFO,
         std::string(127, 'N')},
        {"message/sipfrag", "SIP/2.0 200 OK\r\n", 0, ""},
        {"text/plain", "hello", SIP_CALL_INFORMATION_UPDATE, "hello"},
        {"text/plain", "", 0, ""},
        {"application/media_control+xml", "<media_control/>", SIP_CALL_RECV_FRAME_SYNC, "<media_control/>"},
        {"application/Floor-Control+XML", "<floor/>", SIP_CALL_RECV_FRAME_SYNC, "<floor/>"},
        {"application/vnd.etsi.aoc+xml", "<aoc/>", SIP_CALL_INFORMATION_UPDATE, "<aoc/>"},
        {"application/custom+xml", "<c/>", SIP_MSG_RECV_CUSTOM_INFO, "<c/>"},
        {"application/other+xml", "<o/>", 0, ""},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.type + " " + r.body.substr(0, 40));
        eventRecorder::instance().clear();
        peer.sendTo("127.0.0.3", cfg.sip_port, request("INFO", ++n, "", r.type, r.body));
        const std::string answer = peer.receiveAnswer();
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(0u, answer.find("SIP/2.0 200 ")) << answer;
        settle();
        const std::vector<recorded_event_t> all = eventRecorder::instance().events();
        if (!r.message) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        ASSERT_EQ(1u, all.size());
        EXPECT_EQ(r.message, all[0].message);
        std::string text;
        if (r.message == SIP_CALL_UPDATE_INFO) {
            ASSERT_EQ(sizeof(sipua_user_info_t), all[0].data.size());
            sipua_user_info_t who;
            memcpy(&who, all[0].data.data(), sizeof who);
            text = who.display_name;
            if (r.body.find("SIP/2.0") == 0) {
                EXPECT_STREQ("carol", who.user_name);
                EXPECT_STREQ("pbx.test", who.server_name);
            }
        } else if (r.message == SIP_CALL_INFORMATION_UPDATE) {
            ASSERT_GT(all[0].data.size(), 12u);
            text = all[0].data.data() + 12;
        } else {
            text = all[0].data.data();
        }
        EXPECT_EQ(r.data, text);
    }
}

TEST_F(InfoAgent, SecurityClassificationReportsOnlyTheInfoPackage)
{
    sipua_lock(agent(), nullptr);
    const_cast<line_cfg*>(agent()->sip_lines[0].cfg)->enable_security_classification = 1;
    sipua_unlock(agent(), nullptr);
    peer.sendTo("127.0.0.3", cfg.sip_port,
                request("INFO", 1, "Info-Package: classification\r\n", "application/custom+xml", "<c/>"));
    ASSERT_FALSE(peer.receiveAnswer().empty());
    settle();
    const auto all = eventRecorder::instance().events();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(SIP_CALL_INFORMATION_UPDATE, all[0].message);
    EXPECT_EQ(11, *reinterpret_cast<const int32_t*>(all[0].data.data()));
    EXPECT_STREQ("classification", all[0].data.data() + 12);
}

TEST_F(InfoAgent, RecordInfoResultsAreReported)
{
    struct row
    {
        const char* header;
        const char* status;
        unsigned message;
        int code;
    };
    const row rows[] = {
        {"Record: on\r\n", "200 OK", SIP_CALL_RECORD_ON_RESULT, 0},
        {"Record: off\r\n", "202 Accepted", SIP_CALL_RECORD_OFF_RESULT, 0},
        {"Record: ON\r\n", "486 Busy Here", SIP_CALL_RECORD_ON_RESULT, 486},
        {"", "200 OK", 0, 0},
    };
    int uuid = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.header) + r.status);
        eventRecorder::instance().clear();
        c2s_info_info info{};
        info.value = ++uuid;
        snprintf(info.target, sizeof info.target, "bob");
        snprintf(info.content_type, sizeof info.content_type, "application/record+xml");
        snprintf(info.body, sizeof info.body, "<record/>");
        snprintf(info.headers, sizeof info.headers, "%s", r.header);
        ASSERT_EQ(0, sipua_info_send(ua, 0, 0, &info));
        const std::string m = peer.receiveRequest("INFO");
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(0u, m.find("INFO sip:bob@127.0.0.2")) << m;
        EXPECT_EQ("application/record+xml", udpPeer::header(m, "Content-Type"));
        EXPECT_EQ("<record/>", m.substr(m.find("\r\n\r\n") + 4));
        peer.reply(udpPeer::answerTo(m, r.status));
        if (!r.message) {
            settle();
            EXPECT_TRUE(reports(SIP_CALL_RECORD_ON_RESULT).empty());
            EXPECT_TRUE(reports(SIP_CALL_RECORD_OFF_RESULT).empty());
            continue;
        }
        ASSERT_TRUE(WAIT_UNTIL(reports(r.message).size() == 1u));
        sip_reason_info reason;
        ASSERT_EQ(sizeof reason, reports(r.message)[0].data.size());
        memcpy(&reason, reports(r.message)[0].data.data(), sizeof reason);
        EXPECT_EQ(r.code, reason.code);
    }
}

TEST_F(InfoAgent, KpmlSubscriptionWithoutItsCallIsRefused)
{
    struct row
    {
        const char* event;
        int status;
    };
    const row rows[] = {
        {"kpml", 400},
        {"kpml;from-tag=a", 400},
        {"kpml;call-id=nosuchcall@test;from-tag=a", 481},
        {"kpml;call-id=\"nosuchcall@test\"", 481},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.event);
        eventRecorder::instance().clear();
        peer.sendTo("127.0.0.3", cfg.sip_port,
                    request("SUBSCRIBE", ++n, "Event: " + std::string(r.event) + "\r\nExpires: 60\r\n", "", ""));
        const std::string answer = peer.receiveAnswer();
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(0u, answer.find("SIP/2.0 " + std::to_string(r.status) + " ")) << answer;
        settle();
        EXPECT_TRUE(reports(SIP_MSG_UPDATE_KPML_STATUS).empty());
        EXPECT_TRUE(peer.receiveRequest("NOTIFY", std::chrono::milliseconds(20)).empty());
    }
}
} // namespace
