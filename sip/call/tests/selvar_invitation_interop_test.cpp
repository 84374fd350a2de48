// Cloud conference invitations with sipp on loopback: only the line's server
// may invite us; an accepted invitation's ACK sends the join request to the
// conference's focus.
#include "call_flow_fixture.h"
#include "sipua_callerid.h"

namespace
{
std::string invitationBody(const std::string& focus, const char* audio)
{
    return "<Conferencing version=\"2.0\"><focus-uri>" + focus + "</focus-uri><subject/><audio available=\"" + audio +
           "\"/><conversation-id>conv-1</conversation-id></Conferencing>";
}

using selvarInvitation = callFlow;
} // namespace

TEST_F(selvarInvitation, OnlyTheLinesServerMayInviteUsAndTheAckJoinsTheFocus)
{
    struct row_t
    {
        const char* name;
        const char* lineServer;  // where the line's server is; sipp sends from 127.0.0.2
        const char* audio;
        int code;                // the answer to the invitation; 200: the user accepts it
    } rows[] = {
        {"from a stranger", "127.0.0.9", "true", 403},
        {"audio not available", "127.0.0.2", "false", 488},
        {"from the line's server", "127.0.0.2", "true", 200},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        eventRecorder::instance().clear();
        // The focus refuses the join; it checks what the join carries.
        sippPeer focus;
        std::string why;
        const std::string focusSteps =
            std::string("  <recv request=\"INVITE\"><action>\n") +
            "      <ereg regexp=\"Content-Type: application/conference-ctrl\\+xml\" search_in=\"msg\" check_it=\"true\" "
            "assign_to=\"t\"/>\n"
            "      <ereg regexp=\"&lt;addUser&gt;\" search_in=\"body\" check_it=\"true\" assign_to=\"a\"/>\n"
            "      <log message=\"[$t] [$a]\"/>\n  </action></recv>\n" +
            response("486 Busy Here", false) + "  <recv request=\"ACK\"/>\n";
        if (r.code == 200) {
            ASSERT_TRUE(focus.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"focus\">\n" +
                                        focusSteps + "</scenario>\n",
                                    why))
                << why;
        }
        if (ua) {
            ASSERT_EQ(0, sipua_destroy(ua));
            ua = nullptr;
        }
        ASSERT_EQ(0, create(2));
        line = peerLine("alice", r.lineServer, r.code == 200 ? focus.port() : 5060);
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        const std::string focusUri = "sip:focus@127.0.0.2:" + std::to_string(r.code == 200 ? focus.port() : 5060);
        std::string steps = callerRequest("INVITE", "[branch]", "", "application/conference-invite+xml",
                                          invitationBody(focusUri, r.audio)) +
                            "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
                            "  <recv response=\"" + std::to_string(r.code) + "\"/>\n";
        steps += r.code == 200 ? callerRequest("ACK", "[branch-3]") + "  <recv request=\"BYE\"/>\n" + inDialogAnswer("200 OK")
                               : callerRequest("ACK", "[branch-3]");
        sippPeer inviter;
        const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
        ASSERT_TRUE(inviter.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"},
                                  callerScenario(steps), why))
            << why;
        if (r.code != 200) {
            EXPECT_EQ(0, inviter.wait_exit()) << inviter.messages();
            EXPECT_EQ(-1, firstOf(SIP_CALL_INCOMING)) << "a refused invitation never reaches the user";
            continue;
        }
        const int cid = waitForIncoming();
        ASSERT_GT(cid, 0);
        const recorded_event_t incoming = eventAt(firstOf(SIP_CALL_INCOMING));
        ASSERT_EQ(sizeof(sip_call_identify_info), incoming.data.size());
        EXPECT_EQ(0x40, static_cast<uint8_t>(incoming.data[9])) << "marked as a conference invitation";
        ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
        EXPECT_EQ(0, focus.wait_exit()) << focus.messages();
        ASSERT_EQ(0, sipua_call_hangup(ua, 0, cid, nullptr));
        EXPECT_EQ(0, inviter.wait_exit()) << inviter.messages();
    }
}
