// What the watchers of a line see of its calls, on a scripted server on
// loopback: a bridged line's server gets a NOTIFY for each state of a call
// on an appearance (ringback, active, held, released), an incoming call
// lights its appearance, a held remote call on an appearance is picked up
// with Replaces; a dialog watcher of an ordinary line hears of hold and
// resume.
#include "call_flow_fixture.h"
#include "scripted_service.h"
#include "sipua_bla.h"

namespace
{
std::string mediaAnswer()
{
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

class lineWatchers : public callFlow
{
protected:
    // The agent with line 0 at the scripted server; `bridged` makes it a
    // draft-BLA line whose appearances the server follows.
    void startLine(bool bridged)
    {
        ASSERT_EQ(0, callFlow::create(2));
        eCore_set_clock(agent()->s_eCores[0], skippingClock, nullptr);
        line = peerLine("alice", "127.0.0.2", server.port());
        if (bridged) {
            line.enable_share_line = 3;
            snprintf(line.bla_num, sizeof line.bla_num, "5000");
            line.bla_subscribe_expires = 300;
            line.strict_replaces_header = 1;
        }
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        // Watchers are served on a registered line only.
        sipua_t* a = agent();
        eCore_t* core = a->s_eCores[0];
        sipua_lock(a, core);
        sipua_line_get(a, 0)->status = SIPUA_LINE_STATUS_REGISTERED;
        sipua_line_get(a, 0)->server_info[0].status = SIPUA_LINE_STATUS_REGISTERED;
        sipua_unlock(a, core);
    }
    // The watcher's SUBSCRIBE to the line, its answer and first NOTIFY.
    sip_text_t subscribeToLine(const char* event)
    {
        const std::string port = std::to_string(server.port());
        const std::string user = line.bla_num[0] ? line.bla_num : "alice";
        server.send("127.0.0.3", cfg.sip_port,
                    "SUBSCRIBE sip:" + user + "@127.0.0.3:" +
                        std::to_string(cfg.sip_port) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + port +
                        ";branch=z9hG4bK-watch1\r\nMax-Forwards: 70\r\nFrom: <sip:" + user + "@127.0.0.2>;tag=w1\r\n"
                        "To: <sip:" + user + "@127.0.0.3>\r\nCall-ID: watch@test\r\nCSeq: 1 SUBSCRIBE\r\n"
                        "Contact: <sip:watcher@127.0.0.2:" + port + ">\r\nEvent: " + event +
                        "\r\nExpires: 300\r\nContent-Length: 0\r\n\r\n");
        const sip_text_t ok = server.next("SIP/2.0");
        EXPECT_EQ(0u, ok.start_line().find("SIP/2.0 200")) << ok.text << server.unread();
        sip_text_t first = server.next("NOTIFY");
        EXPECT_FALSE(first.empty()) << server.unread();
        server.answer(first, 200);
        return first;
    }
    // The next NOTIFY the watcher receives, answered.
    std::string nextNotify()
    {
        const sip_text_t n = server.next("NOTIFY");
        EXPECT_FALSE(n.empty()) << server.unread();
        if (!n.empty())
            server.answer(n, 200);
        return bodyOf(n);
    }
    // The first NOTIFY whose body holds `part` (those before it answered and
    // passed over), or the last one seen.
    std::string notifyWith(const std::string& part)
    {
        std::string body;
        for (sip_text_t n; body.find(part) == std::string::npos && !(n = server.next("NOTIFY")).empty();) {
            server.answer(n, 200);
            body = bodyOf(n);
        }
        return body;
    }
    // An outgoing call to bob on appearance `index`.
    void dial(int cid, int index, const std::string& callee)
    {
        c2s_make_call_info request;
        sipua_init_c2s_make_call_info(&request);
        snprintf(request.callee, sizeof request.callee, "%s", callee.c_str());
        request.bla_index = index;
        ASSERT_EQ(0, sipua_call_invite(ua, 0, cid, &request));
    }
    // The 32-bit value of the first shared-line state report for this appearance with `value`.
    int blaReport(int index, int value)
    {
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_SUB_UPDATE_DRAFT_BLA_STATUS && e.lparam == index && e.data.size() == 4) {
                int v = 0;
                memcpy(&v, e.data.data(), 4);
                if (v == value)
                    return v;
            }
        return -1;
    }

    scriptedService server;
};

bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
} // namespace

TEST_F(lineWatchers, TheBridgedLineServerFollowsACallOnItsAppearance)
{
    startLine(true);
    subscribeToLine("dialog;sla");
    // The line subscribes back to the server; it is answered and stays quiet.
    sip_text_t back = server.next("SUBSCRIBE");
    ASSERT_FALSE(back.empty());
    server.answer(back, 200, "", "", "Expires: 300\r\n");

    dial(71, 2, server.uri("bob"));
    sip_text_t invite = server.next("INVITE");
    ASSERT_FALSE(invite.empty()) << server.unread();
    EXPECT_TRUE(invite.header("Replaces").empty()) << "nothing is held on the appearance";
    server.answer(invite, 180);
    std::string body = nextNotify();
    EXPECT_TRUE(has(body, "state=\"partial\"")) << body;
    EXPECT_TRUE(has(body, "<state>early</state>")) << body;
    EXPECT_TRUE(has(body, "pname=\"x-line-id\" pvalue=\"2\"")) << body;
    EXPECT_TRUE(has(body, "call-id=\"" + invite.header("Call-ID") + "\"")) << body;

    server.answer(invite, 200, "application/sdp", mediaAnswer());
    ASSERT_FALSE(server.next("ACK").empty());
    body = nextNotify();
    EXPECT_TRUE(has(body, "<state>confirmed</state>")) << body;
    EXPECT_TRUE(has(body, "pname=\"+sip.rendering\" pvalue=\"yes\"")) << body;

    // Held: the appearance is confirmed without rendering.
    ASSERT_EQ(0, sipua_call_reinvite(ua, 0, 71, 1));
    sip_text_t hold = server.next("INVITE");
    ASSERT_FALSE(hold.empty()) << server.unread();
    server.answer(hold, 200, "application/sdp", mediaAnswer());
    ASSERT_FALSE(server.next("ACK").empty());
    body = nextNotify();
    EXPECT_TRUE(has(body, "pname=\"+sip.rendering\" pvalue=\"no\"")) << body;

    // Released: terminated, and the appearance is free again.
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 71, nullptr));
    sip_text_t bye = server.next("BYE");
    ASSERT_FALSE(bye.empty()) << server.unread();
    server.answer(bye, 200);
    body = nextNotify();
    EXPECT_TRUE(has(body, "<state>terminated</state>")) << body;
    EXPECT_TRUE(has(body, "pname=\"x-line-id\" pvalue=\"2\"")) << body;
    sipua_t* a = agent();
    eCore_t* core = a->s_eCores[0];
    ASSERT_TRUE(WAIT_UNTIL(
        [&] {
            sipua_lock(a, core);
            const int status =
                sipua_draft_bla_get_appearance_state(&sipua_line_get(a, 0)->bla_list, 2)->appearance_status;
            sipua_unlock(a, core);
            return status == SIPUA_BLA_STATUS_NONE;
        }()));

    // An incoming call lights appearance 0 (proceeding) when it rings.
    const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
    const std::string port = std::to_string(server.port());
    server.send("127.0.0.3", cfg.sip_port,
                "INVITE sip:5000@" + us + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + port +
                    ";branch=z9hG4bK-in1\r\nMax-Forwards: 70\r\nFrom: <sip:carol@127.0.0.2>;tag=c1\r\n"
                    "To: <sip:5000@127.0.0.3>\r\nCall-ID: incoming@test\r\nCSeq: 1 INVITE\r\n"
                    "Contact: <sip:carol@127.0.0.2:" + port + ">\r\nContent-Type: application/sdp\r\n"
                    "Content-Length: " + std::to_string(mediaAnswer().size()) + "\r\n\r\n" + mediaAnswer());
    const int incoming = waitForIncoming();
    ASSERT_GT(incoming, 0);
    EXPECT_EQ(-1, blaReport(0, SIPUA_BLA_PROCEEDING)) << "not before it rings";
    ASSERT_EQ(0, sipua_call_response(ua, 0, incoming, 180, 0));
    sip_text_t ringing;
    do
        ringing = server.next("SIP/2.0");
    while (ringing.start_line().find("SIP/2.0 100") == 0);
    EXPECT_EQ(0u, ringing.start_line().find("SIP/2.0 180")) << ringing.text;
    ASSERT_TRUE(WAIT_UNTIL(blaReport(0, SIPUA_BLA_PROCEEDING) == SIPUA_BLA_PROCEEDING))
        << eventRecorder::instance().describe();
    ASSERT_EQ(0, sipua_call_reject(ua, 0, incoming, 486, nullptr));
    EXPECT_FALSE(server.next("SIP/2.0").empty());
    expectWellFormed(server, {"Session Description Protocol"});
}

TEST_F(lineWatchers, AHeldCallOnAnAppearanceIsPickedUpWithReplaces)
{
    startLine(true);
    subscribeToLine("dialog;sla");
    sip_text_t back = server.next("SUBSCRIBE");
    ASSERT_FALSE(back.empty());
    server.answer(back, 200, "", "", "Expires: 300\r\n");
    // The server reports bob held by another phone on appearance 3.
    server.notify(back, "application/dialog-info+xml",
                  "<?xml version=\"1.0\"?><dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" "
                  "state=\"partial\" entity=\"sip:5000@127.0.0.2\"><dialog id=\"1\" call-id=\"held-1\" "
                  "local-tag=\"lt\" remote-tag=\"rt\"><state>confirmed</state><local><target "
                  "uri=\"sip:5000@127.0.0.2\"><param pname=\"x-line-id\" pval=\"3\"/><param pname=\"+sip.rendering\" "
                  "pval=\"no\"/></target></local><remote><identity>" +
                      server.uri("bob") + "</identity></remote></dialog></dialog-info>",
                  "active;expires=300");
    EXPECT_EQ(0u, server.next("SIP/2.0").start_line().find("SIP/2.0 200"));
    ASSERT_TRUE(WAIT_UNTIL(blaReport(3, SIPUA_BLA_HELD) == SIPUA_BLA_HELD)) << eventRecorder::instance().describe();

    // Dialling on that appearance without a callee picks the call up.
    dial(72, 3, "");
    sip_text_t invite = server.next("INVITE");
    ASSERT_FALSE(invite.empty()) << server.unread();
    EXPECT_EQ("INVITE " + server.uri("bob") + " SIP/2.0", invite.start_line());
    EXPECT_EQ("held-1;to-tag=rt;from-tag=lt", invite.header("Replaces"));
    server.answer(invite, 486);
    EXPECT_FALSE(server.next("ACK").empty());

    // A dialog that would break out of the Replaces header is not picked up:
    // the call goes where it was dialled, with no header of the document's making.
    server.notify(back, "application/dialog-info+xml",
                  "<?xml version=\"1.0\"?><dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"2\" "
                  "state=\"partial\" entity=\"sip:5000@127.0.0.2\"><dialog id=\"2\" "
                  "call-id=\"held-2&#13;&#10;X-Injected: 1\" local-tag=\"lt\" remote-tag=\"rt\"><state>confirmed</state>"
                  "<local><target uri=\"sip:5000@127.0.0.2\"><param pname=\"x-line-id\" pval=\"4\"/><param "
                  "pname=\"+sip.rendering\" pval=\"no\"/></target></local><remote><identity>" +
                      server.uri("bob") + "</identity></remote></dialog></dialog-info>",
                  "active;expires=300");
    EXPECT_EQ(0u, server.next("SIP/2.0").start_line().find("SIP/2.0 200"));
    ASSERT_TRUE(WAIT_UNTIL(blaReport(4, SIPUA_BLA_HELD) == SIPUA_BLA_HELD)) << eventRecorder::instance().describe();
    dial(73, 4, server.uri("carol"));
    invite = server.next("INVITE");
    ASSERT_FALSE(invite.empty()) << server.unread();
    EXPECT_EQ("INVITE " + server.uri("carol") + " SIP/2.0", invite.start_line());
    EXPECT_FALSE(invite.has_header("Replaces")) << invite.text;
    EXPECT_FALSE(invite.has_header("X-Injected")) << invite.text;
    server.answer(invite, 486);
    EXPECT_FALSE(server.next("ACK").empty());
}

TEST_F(lineWatchers, ADialogWatcherHearsOfHoldAndResume)
{
    startLine(false);
    const sip_text_t first = subscribeToLine("dialog");
    EXPECT_EQ("dialog", first.header("Event"));

    dial(81, -1, server.uri("bob"));
    sip_text_t invite = server.next("INVITE");
    ASSERT_FALSE(invite.empty()) << server.unread();
    server.answer(invite, 200, "application/sdp", mediaAnswer());
    ASSERT_FALSE(server.next("ACK").empty());
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, 81), 0);
    // The answered call's own announcement.
    EXPECT_TRUE(has(nextNotify(), "<state>confirmed</state>"));

    for (const int hold : {1, 0}) {
        SCOPED_TRACE(hold ? "hold" : "resume");
        ASSERT_EQ(0, sipua_call_reinvite(ua, 0, 81, hold));
        sip_text_t reinvite = server.next("INVITE");
        ASSERT_FALSE(reinvite.empty()) << server.unread();
        server.answer(reinvite, 200, "application/sdp", mediaAnswer());
        ASSERT_FALSE(server.next("ACK").empty());
        const std::string body = notifyWith(std::string("pname=\"+sip.rendering\" pval=\"") + (hold ? "no" : "yes"));
        EXPECT_TRUE(has(body, std::string("pname=\"+sip.rendering\" pval=\"") + (hold ? "no" : "yes"))) << body;
        EXPECT_TRUE(has(body, "call-id=\"" + invite.header("Call-ID") + "\"")) << body;
    }
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 81, nullptr));
    sip_text_t bye = server.next("BYE");
    ASSERT_FALSE(bye.empty());
    server.answer(bye, 200);
}
