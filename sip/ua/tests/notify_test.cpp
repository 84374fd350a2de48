// NOTIFY requests outside dialogs through the whole agent: what each Event
// value posts upward, the gate that takes acting requests only from a
// configured server, remote-control NOTIFYs answered by the shell, and
// NOTIFYs the upper layer sends.
#include "agent_fixture.h"
#include "sip_msg_ids.h"
#include "sip_ua_api.h"
#include "sipua_notify.h"
#include "sipua_uc.h"
#include "sipua_utils.h"
#include "udp_peer.h"

namespace
{
TEST(RemoteTrace, Document)
{
    const std::string head = "<?xml version=\"1.0\"?><trace-info><event>";
    struct row
    {
        std::string body;
        int result;
        const char* server;
        int limit;
    };
    const row rows[] = {
        {head + "start</event><remote><server server=\"ftp.test\"/><login-username username=\"u\"/>"
                "<login-password password=\"p\"/><limit-size size=\"2048\"/></remote></trace-info>",
         1, "ftp.test", 2048},
        {head + "start</event><remote><server server=\"ftp.test\"/><limit-size size=\"-5\"/></remote></trace-info>", 1,
         "ftp.test", 0},
        {head + "start</event><remote><login-password password=\"" + std::string(160, 'p') +
             "\"/></remote></trace-info>",
         -1, "", 0},
        {head + "stop</event></trace-info>", 2, "", 0},
        {head + "pause</event></trace-info>", 0, "", 0},
        {"<trace-info/>", 0, "", 0},
        {"garbage", 0, "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        sipua_pcap_info_t info;
        EXPECT_EQ(r.result, sipua_notify_parse_trace(r.body.c_str(), &info));
        EXPECT_STREQ(r.server, info.server);
        EXPECT_EQ(r.limit, info.limit_size);
    }
}

class OutOfDialogNotify : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        // The core's thread reads the request filter's switch for every request: set before it starts.
        if (trustEveryHost)
            sipua_get_phone_cfg()->check_trust_host = 0;
        ASSERT_EQ(0, create(2));
        line_cfg line = testLine("alice", {{"127.0.0.2", server.port()}});
        line.enable_reg = 0;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    }
    void settle()
    {
        sipua_lock(agent(), nullptr);
        sipua_unlock(agent(), nullptr);
    }
    void notify(udpPeer& from, const std::string& event, const std::string& type = "", const std::string& body = "",
                const std::string& extra = "")
    {
        ++m_n;
        from.sendTo("127.0.0.3", cfg.sip_port,
                    "NOTIFY sip:alice@127.0.0.3:" + std::to_string(cfg.sip_port) +
                        " SIP/2.0\r\nVia: SIP/2.0/UDP " + hostOf(from) + ":" + std::to_string(from.port()) +
                        ";branch=z9hG4bK-o" + std::to_string(m_n) + "\r\nFrom: <sip:pbx@127.0.0.2>;tag=o" +
                        std::to_string(m_n) + "\r\nTo: <sip:alice@127.0.0.2>\r\nCall-ID: ood" + std::to_string(m_n) +
                        "@test\r\nCSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\n" +
                        (event.empty() ? "" : "Event: " + event + "\r\n") + extra +
                        (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    std::string hostOf(const udpPeer& p) const { return &p == &server ? "127.0.0.2" : "127.0.0.4"; }

    udpPeer server;
    udpPeer stranger{"127.0.0.4"};
    int m_n = 0;
    bool trustEveryHost = false;
};

// The request filter lets everything through.
class OutOfDialogNotifyFromAnyHost : public OutOfDialogNotify
{
protected:
    void SetUp() override
    {
        trustEveryHost = true;
        OutOfDialogNotify::SetUp();
    }
};

TEST_F(OutOfDialogNotify, EventsPostTheirCommands)
{
    setPhone([](phone_cfg& p) { p.remote_pcap_enable = 1; });
    const std::string trace = "<trace-info><event>start</event><remote><server server=\"cap.test\"/>"
                              "<login-password password=\"pw\"/></remote></trace-info>";
    const std::string simservs = "<simservs><dial-tone-management><dial-tone-pattern>special-condition-tone"
                                 "</dial-tone-pattern></dial-tone-management></simservs>";
    struct row
    {
        int checkSync;
        std::string event;
        std::string type;
        std::string body;
        unsigned message;  // 0: nothing posted
        int lparam;
        std::string text;  // the posted text, when one is posted
    };
    const row rows[] = {
        {0, "check-sync", "", "", SIP_CMD_CHECK_SYNC, 0, ""},
        {0, "check-sync;reboot=true", "", "", SIP_CMD_CHECK_SYNC, 2, ""},
        {1, "resync", "", "", SIP_CMD_CHECK_SYNC, 2, ""},
        {1, "check-sync;reboot=false", "", "", SIP_CMD_CHECK_SYNC, 0, ""},
        {2, "check-sync;reboot=true", "", "", 0, 0, ""},
        {0, "reload-accout", "", "", SIP_CMD_RELOAD_ACCOUNT, 0, ""},
        {0, "resubscribe-all;reboot=true", "", "", SIP_CMD_REBOOT_PHONE, 0, ""},
        {0, "aastra-xml", "application/xml", "<AastraIPPhone/>", SIP_SUB_HOT_DESKING_NOTIFY, 0, "<AastraIPPhone/>"},
        {0, "aastra-xml", "text/plain", "<AastraIPPhone/>", 0, 0, ""},
        {0, "led_control", "message/control", "led=1", SIP_SUB_TIPTEL_PBX_CONTROL_NOTIFY, 0, "led=1"},
        {0, "call_invoke", "message/control", "dial=12", SIP_SUB_TIPTEL_PBX_CONTROL_NOTIFY, 1, "dial=12"},
        {0, "call_invoke", "text/plain", "dial=12", 0, 0, ""},
        {0, "talk;answer=true", "", "", SIP_CMD_CALL_ACCEPT, 0, ""},
        {0, "ua-profile;effective-by=0", "application/simservs+xml", simservs, SIP_SUB_UPDATE_DIAL_TONE, 1, ""},
        {0, "ua-profile;effective-by=5", "application/simservs+xml", simservs, 0, 0, ""},
        {0, "ACTION-URI", "text/plain", "http://pbx.test/a", SIP_CMD_PASS_ACTION_URI, 0, "http://pbx.test/a"},
        {0, "Trace", "application/dialog-info+xml", trace, SIP_CMD_SET_PCAP_START, 0, "cap.test"},
        {0, "trace", "application/dialog-info+xml", "<trace-info><event>stop</event></trace-info>",
         SIP_CMD_SET_PCAP_STOP, 0, ""},
        {0, "trace", "application/xml", trace, 0, 0, ""},
        {0, "no-such-package", "", "", 0, 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.event + " " + r.type + " check_sync " + std::to_string(r.checkSync));
        setPhone([&](phone_cfg& p) { p.check_sync = r.checkSync; });
        eventRecorder::instance().clear();
        notify(server, r.event, r.type, r.body);
        const std::string answer = server.receiveAnswer();
        EXPECT_EQ(0u, answer.find("SIP/2.0 200 ")) << answer;
        settle();
        const auto all = eventRecorder::instance().events();
        if (!r.message) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        ASSERT_EQ(1u, all.size());
        EXPECT_EQ(r.message, all[0].message);
        EXPECT_EQ(r.lparam, all[0].lparam);
        if (r.message == SIP_CMD_CALL_ACCEPT) {
            EXPECT_EQ(std::vector<char>(136, 0), all[0].data);
        } else if (!r.text.empty()) {
            ASSERT_FALSE(all[0].data.empty());
            EXPECT_EQ(r.text, all[0].data.data());
        } else if (r.message != SIP_CMD_SET_PCAP_START) {
            EXPECT_TRUE(all[0].data.empty());
        }
        if (r.message == SIP_CMD_SET_PCAP_START) {
            ASSERT_EQ(sizeof(sipua_pcap_info_t), all[0].data.size());
            sipua_pcap_info_t info;
            memcpy(&info, all[0].data.data(), sizeof info);
            EXPECT_STREQ("pw", info.login_password);
        }
    }
}

TEST_F(OutOfDialogNotify, RemoteCaptureStartsOnlyWhenTheSettingAllowsIt)
{
    const std::string start = "<trace-info><event>start</event><remote><server server=\"cap.test\"/></remote>"
                              "</trace-info>";
    const std::string stop = "<trace-info><event>stop</event></trace-info>";
    const struct
    {
        int enabled;
        const std::string& body;
        unsigned posted;  // 0: nothing
    } rows[] = {{0, start, 0}, {1, start, SIP_CMD_SET_PCAP_START}, {0, stop, SIP_CMD_SET_PCAP_STOP}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.enabled) + " " + r.body);
        setPhone([&](phone_cfg& p) { p.remote_pcap_enable = r.enabled; });
        eventRecorder::instance().clear();
        notify(server, "trace", "application/dialog-info+xml", r.body);
        EXPECT_EQ(0u, server.receiveAnswer().find("SIP/2.0 200 "));
        settle();
        const auto all = eventRecorder::instance().events();
        ASSERT_EQ(r.posted ? 1u : 0u, all.size());
        if (r.posted) {
            EXPECT_EQ(r.posted, all[0].message);
        }
    }
}

TEST_F(OutOfDialogNotifyFromAnyHost, ActingRequestsOnlyFromAConfiguredServer)
{
    struct row
    {
        std::string event;
        int status;
    };
    const row rows[] = {
        {"check-sync;reboot=true", 403}, {"resubscribe-all;reboot=true", 403}, {"talk;answer=true", 403},
        {"ACTION-URI", 403},            {"call_invoke", 403},                  {"trace", 403},
        {"reload-accout", 403},         {"message-summary", 200},              {"", 200},
        {"reg", 403},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.event);
        eventRecorder::instance().clear();
        notify(stranger, r.event, "message/control", "x");
        const std::string answer = stranger.receiveAnswer();
        EXPECT_EQ(0u, answer.find("SIP/2.0 " + std::to_string(r.status) + " ")) << answer;
        settle();
        for (const recorded_event_t& e : eventRecorder::instance().events())
            EXPECT_TRUE(e.message != SIP_CMD_CHECK_SYNC && e.message != SIP_CMD_REBOOT_PHONE &&
                        e.message != SIP_CMD_CALL_ACCEPT && e.message != SIP_CMD_PASS_ACTION_URI &&
                        e.message != SIP_SUB_TIPTEL_PBX_CONTROL_NOTIFY && e.message != SIP_CMD_RELOAD_ACCOUNT)
                << std::hex << e.message;
    }
}

TEST_F(OutOfDialogNotify, RemoteControlNotifyIsAnsweredByTheShell)
{
    notify(server, "ctrip-cti", "text/plain", "<x/>");
    settle();
    EXPECT_TRUE(server.receiveAnswer(std::chrono::milliseconds(50)).empty());
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_MSG_UC_REQ_NOTIFY, 0));

    notify(server, "ctrip-cti", "application/xml", "<cmd>dial</cmd>", "token: abc123\r\n");
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_MSG_UC_REQ_NOTIFY, 0) >= 0));
    const auto all = eventRecorder::instance().events();
    sip_msg_recv_info got;
    ASSERT_EQ(sizeof got, all[size_t(eventRecorder::instance().find(SIP_MSG_UC_REQ_NOTIFY, 0))].data.size());
    memcpy(&got, all[size_t(eventRecorder::instance().find(SIP_MSG_UC_REQ_NOTIFY, 0))].data.data(), sizeof got);
    EXPECT_STREQ("<cmd>dial</cmd>", got.text);
    EXPECT_TRUE(server.receiveAnswer(std::chrono::milliseconds(50)).empty());

    const sipua_uc_res_t res{got.tid, 3};
    ASSERT_EQ(0, sipua_uc_send_notify_res(ua, 0, 0, &res, int(sizeof res)));
    const std::string answer = server.receiveAnswer();
    EXPECT_EQ(0u, answer.find("SIP/2.0 403 ")) << answer;
    EXPECT_EQ("application/xml", udpPeer::header(answer, "Content-Type"));
    EXPECT_EQ("abc123", udpPeer::header(answer, "Token")) << answer;
    EXPECT_NE(std::string::npos, answer.find("<respond>\r\n-ERR SESSION NOT EXIST\r\n</respond>\r\n")) << answer;
}

TEST_F(OutOfDialogNotify, UpperLayerNotifyWithoutReceiverGoesToTheLine)
{
    c2s_message_info r{};
    snprintf(r.content_type, sizeof r.content_type, "application/simple-message-summary");
    snprintf(r.body, sizeof r.body, "Messages-Waiting: no\r\n");
    snprintf(r.headers, sizeof r.headers, "Event: message-summary\r\n");
    ASSERT_EQ(0, sipua_notify_send(ua, 0, 0, &r));
    const std::string m = server.receiveRequest("NOTIFY");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(0u, m.find("NOTIFY sip:alice@127.0.0.2")) << m;
    EXPECT_EQ("message-summary", udpPeer::header(m, "Event"));
    EXPECT_EQ("Messages-Waiting: no\r\n", m.substr(m.find("\r\n\r\n") + 4));
    server.reply(udpPeer::answerTo(m, "200 OK"));
}
} // namespace
