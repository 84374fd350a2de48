// A conference on a conference server with sipp on loopback: the call to the
// factory, then one REFER per call to join, with the 3GPP three-party service
// header of kind 3.
#include "call_flow_fixture.h"

namespace
{
using serverConference = callFlow;
} // namespace

TEST_F(serverConference, CallsJoinTheFocusByReferWithTheServiceHeader)
{
    std::string why;
    // Two calls of ours that will join: each peer answers and waits for its BYE.
    sippPeer first, second;
    for (sippPeer* p : {&first, &second})
        ASSERT_TRUE(p->start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                             uasScenario(response("200 OK", true) +
                                         "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                                         inDialogAnswer("200 OK")),
                             why))
            << why;
    // The focus answers as a focus, then takes the REFERs in turn.
    const std::string refer = std::string("  <recv request=\"REFER\"><action>\n") +
                              "      <ereg regexp=\"P-Preferred-Service: urn:3gpp:mmtel.3pty.version1\" "
                              "search_in=\"msg\" check_it=\"true\" assign_to=\"s\"/>\n"
                              "      <ereg regexp=\"Refer-To: .*method=INVITE\" search_in=\"msg\" check_it=\"true\" "
                              "assign_to=\"m\"/>\n"
                              "      <log message=\"[$s] [$m]\"/>\n  </action></recv>\n";
    const std::string focusSteps =
        response("200 OK", true, "", "<sip:focus@[local_ip]:[local_port]>;isfocus") + "  <recv request=\"ACK\"/>\n" +
        refer + inDialogAnswer("202 Accepted") + refer +
        inDialogAnswer("202 Accepted") + "  <recv request=\"BYE\"/>\n" + inDialogAnswer("200 OK");
    sippPeer focus;
    ASSERT_TRUE(focus.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, uasScenario(focusSteps), why)) << why;

    ASSERT_EQ(0, create(4));
    line = peerLine("alice", "127.0.0.2", focus.port());
    line.conf_type = 3;
    snprintf(line.conf_uri, sizeof line.conf_uri, "sip:factory@127.0.0.2:%d", focus.port());
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    int lid = 1;
    for (sippPeer* p : {&first, &second}) {
        line_cfg other = peerLine("alice", "127.0.0.2", p->port());
        ASSERT_EQ(0, sipua_line_load(ua, lid, &other, 0));
        c2s_make_call_info call;
        sipua_init_c2s_make_call_info(&call);
        snprintf(call.callee, sizeof call.callee, "member%d", lid);
        ASSERT_EQ(0, sipua_call_invite(ua, lid, lid, &call));
        ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, lid), 0);
        ++lid;
    }
    c2s_conf_info request;
    sipua_init_c2s_conf_info(&request);
    request.value256 = 2;  // two calls to join: 1 and 2
    const int32_t members[2] = {1, 2};
    memcpy(request.block, members, sizeof members);
    ASSERT_EQ(0, sipua_call_conference(ua, 0, 9, &request));
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, 9), 0);
    // The second REFER leaves once the first was accepted; then nothing is pending.
    // The record's fields are the agent thread's under the instance lock; the table's under calls_lock.
    EXPECT_TRUE(WAIT_UNTIL(([&] {
        eCore_t* core = agent()->s_eCores[0];
        eCore_lock(core);
        std::unique_lock<CheckedMutex> guard(agent()->calls_lock);
        const call_info_t* conference = cu_find_call_info(cu_ua_of(agent()), 9);
        const bool idle = conference && conference->conf_cid[0] == 0 && conference->conf_cid[1] == 0;
        guard.unlock();
        eCore_unlock(core);
        return idle;
    }())));
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 9, nullptr));
    EXPECT_EQ(0, focus.wait_exit()) << focus.messages();
    for (int cid : {1, 2})
        ASSERT_EQ(0, sipua_call_hangup(ua, cid, cid, nullptr));
    EXPECT_EQ(0, first.wait_exit()) << first.messages();
    EXPECT_EQ(0, second.wait_exit()) << second.messages();
    // The factory was called with the request's empty URI replaced by the line's.
    EXPECT_NE(std::string::npos, focus.messages().find("INVITE sip:factory@127.0.0.2")) << focus.messages();
}
