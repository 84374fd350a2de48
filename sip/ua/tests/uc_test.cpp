// Remote control by a call-control server: the answer documents of UC
// NOTIFYs, the status INFO's document, and uaCSTA and remote-control INFOs
// handed up and answered later through the whole agent.
#include "agent_fixture.h"
#include "sip_msg_ids.h"
#include "sipua_uc.h"
#include "sipua_utils.h"
#include "udp_peer.h"

namespace
{
TEST(UcNotifyAnswer, ByIndex)
{
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct row
    {
        int index;
        int code;
        std::string body;
    };
    const row rows[] = {
        {0, 200, ""},
        {1, 400, ""},
        {2, 403, decl + "  \r\n<respond>\r\n-ERR UNKNOWN ERROR\r\n</respond>\r\n"},
        {3, 403, decl + "  \r\n<respond>\r\n-ERR SESSION NOT EXIST\r\n</respond>\r\n"},
        {4, 486, decl + " \r\n<respond>\r\n-ERR ALREADY IN SESSION\r\n</respond>\r\n"},
        {5, 200, ""},
        {7, 200, ""},
        {-1, 200, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.index);
        std::string body = "stale";
        EXPECT_EQ(r.code, sipua_uc_notify_answer(r.index, body));
        EXPECT_EQ(r.body, body);
    }
}

TEST(UcStatus, DocumentLeavesOutEmptyTexts)
{
    sipua_uc_req_t r{};
    snprintf(r.status, sizeof r.status, "idle");
    snprintf(r.calltag, sizeof r.calltag, "t<1>");
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<status>\r\nidle\r\n</status>\r\n"
              "<calltag >\r\nt&lt;1&gt;\r\n</calltag >\r\n",
              sipua_uc_status_body(&r, ""));
    snprintf(r.cmd, sizeof r.cmd, "dial");
    snprintf(r.cause, sizeof r.cause, "user");
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<status>\r\nidle\r\n</status>\r\n<cmd>\r\ndial\r\n</cmd>\r\n"
              "<cause>\r\nuser\r\n</cause>\r\n<calltag >\r\nt&lt;1&gt;\r\n</calltag >\r\n"
              "<callID>\r\ncallid=abc@host\r\n</callID>\r\n",
              sipua_uc_status_body(&r, "abc@host"));
}

class UcAgent : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_EQ(0, create(2));
        line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
        line.enable_reg = 0;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    }
    std::string info(int n, const std::string& type, const std::string& body)
    {
        return "INFO sip:alice@127.0.0.3:" + std::to_string(cfg.sip_port) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" +
               std::to_string(peer.port()) + ";branch=z9hG4bK-u" + std::to_string(n) +
               "\r\nFrom: <sip:cti@127.0.0.2>;tag=u" + std::to_string(n) +
               "\r\nTo: <sip:alice@127.0.0.2>\r\nCall-ID: uc" + std::to_string(n) +
               "@test\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::vector<sip_msg_recv_info> records(unsigned message)
    {
        std::vector<sip_msg_recv_info> out;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == message && e.data.size() == sizeof(sip_msg_recv_info)) {
                out.emplace_back();
                memcpy(&out.back(), e.data.data(), sizeof out.back());
            }
        return out;
    }

    udpPeer peer;
};

TEST_F(UcAgent, RemoteControlInfoIsAnsweredByTheShell)
{
    peer.sendTo("127.0.0.3", cfg.sip_port, info(1, "application/remotecontrol+xml", "<cmd>answer</cmd>"));
    ASSERT_TRUE(WAIT_UNTIL(records(SIP_MSG_UC_REQ_INFO).size() == 1u));
    const sip_msg_recv_info got = records(SIP_MSG_UC_REQ_INFO)[0];
    EXPECT_STREQ("<cmd>answer</cmd>", got.text);
    EXPECT_TRUE(peer.receiveAnswer(std::chrono::milliseconds(50)).empty());  // the shell answers, not the agent

    // A short record from the shell is taken as the whole record.
    const int32_t answer[2] = {got.tid, 202};
    ASSERT_EQ(0, sipua_uc_send_res(ua, 0, 0, answer, int(sizeof answer)));
    const std::string ok = peer.receiveAnswer();
    EXPECT_EQ(0u, ok.find("SIP/2.0 202 ")) << ok;

    // Unknown transaction: nothing is sent.
    const int32_t stale[2] = {got.tid + 1000, 200};
    ASSERT_EQ(0, sipua_uc_send_res(ua, 0, 0, stale, int(sizeof stale)));
    EXPECT_TRUE(peer.receiveAnswer(std::chrono::milliseconds(100)).empty());

}

// Outside a call, a uaCSTA INFO reaches the shell unchanged only when the
// phone allows remote control by uaCSTA; otherwise it is refused and nothing
// goes up.
TEST_F(UcAgent, CstaInfoOutsideACallFollowsThePhoneSetting)
{
    const std::string body = "<?xml version=\"1.0\"?><MakeCall xmlns=\"http://www.ecma-international.org/standards/"
                             "ecma-323/csta/ed3\"><callingDevice>alice</callingDevice></MakeCall>";
    struct row
    {
        int enabled;
        const char* answer;  // the agent's own answer, empty when the shell answers later
        size_t reported;
    };
    const row rows[] = {{0, "SIP/2.0 415 ", 0u}, {1, "", 1u}};
    int n = 3;
    for (const row& r : rows) {
        SCOPED_TRACE(r.enabled);
        eventRecorder::instance().clear();
        setPhone([&](phone_cfg& p) { p.uacsta_supported = r.enabled; });
        peer.sendTo("127.0.0.3", cfg.sip_port, info(n++, "application/csta+xml", body));
        if (*r.answer) {
            const std::string answer = peer.receiveAnswer();
            EXPECT_EQ(0u, answer.find(r.answer)) << answer;
        } else {
            ASSERT_TRUE(WAIT_UNTIL(records(SIP_MSG_UACSTA_INFO).size() == 1u));
            EXPECT_EQ(body, records(SIP_MSG_UACSTA_INFO)[0].text);
            EXPECT_GT(records(SIP_MSG_UACSTA_INFO)[0].tid, 0);
            EXPECT_TRUE(peer.receiveAnswer(std::chrono::milliseconds(50)).empty());  // the shell answers
        }
        EXPECT_EQ(r.reported, records(SIP_MSG_UACSTA_INFO).size());
    }
}

TEST_F(UcAgent, StatusInfoGoesToTheControlServer)
{
    sipua_uc_req_t r{};
    snprintf(r.status, sizeof r.status, "busy");
    ASSERT_EQ(0, sipua_uc_send_req(ua, 0, 0, &r, int(sizeof r)));
    const std::string m = peer.receiveRequest("INFO");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(0u, m.find("INFO sip:HWCTI@127.0.0.2")) << m;
    EXPECT_EQ("application/remotecontrol+xml", udpPeer::header(m, "Content-Type"));
    const std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<status>\r\nbusy\r\n</status>\r\n";
    EXPECT_EQ(doc + std::string(1, '\0'), m.substr(m.find("\r\n\r\n") + 4));
    peer.reply(udpPeer::answerTo(m, "200 OK"));
}
} // namespace
