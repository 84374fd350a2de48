// Requests inside and beside a real call with sipp on loopback: an INFO and
// a KPML subscription in the call's dialog, and a KPML subscription outside
// it naming the call, from the call's peer or from a stranger.
#include "call_flow_fixture.h"

namespace
{
const char* kKpmlRequest = R"(<?xml version="1.0" encoding="UTF-8"?>
      <kpml-request xmlns="urn:ietf:params:xml:ns:kpml-request" version="1.0">
      <pattern><regex tag="dtmf">x</regex></pattern>
      </kpml-request>
)";

using inCallRequests = callFlow;
} // namespace

TEST_F(inCallRequests, InfoAndKpmlInTheCallsDialogAreServed)
{
    startAgent(5060);  // the line points nowhere: the peers call us
    const std::string scenario = callerScenario(
        callerRequest("INVITE", "[branch]", "", "application/sdp", kSdp) +
        "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
        "  <recv response=\"200\"/>\n" +
        callerRequest("ACK", "[branch-3]") + inDialog("INFO", 2, "", "text/plain", "note from the peer\n") +
        "  <recv response=\"200\"/>\n" +
        inDialog("SUBSCRIBE", 3, "      Event: kpml\n      Expires: 60\n", "application/kpml-request+xml",
                 kKpmlRequest) +
        "  <recv response=\"200\"/>\n  <recv request=\"NOTIFY\"/>\n" + inDialogAnswer("200 OK") + inDialog("BYE", 4) +
        "  <recv response=\"200\"/>\n");
    sippPeer peer;
    std::string why;
    const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
    ASSERT_TRUE(peer.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, scenario, why))
        << why;
    const int cid = waitForIncoming();
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
    // The INFO's text reaches the core as an information update of the call.
    const int info = waitFor(SIP_CALL_INFORMATION_UPDATE, cid);
    ASSERT_GE(info, 0);
    const recorded_event_t e = eventAt(info);
    EXPECT_NE(std::string::npos, std::string(e.data.begin(), e.data.end()).find("note from the peer"));
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
}

TEST_F(inCallRequests, KpmlSubscriptionNamingOurCallOnlyFromItsPeer)
{
    struct row_t
    {
        const char* name;
        const char* fromUser;
        int code;
    } rows[] = {
        {"the call's peer", "service", 200},
        {"a stranger", "mallory", 403},
    };
    int cid = 300;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        ++cid;
        eventRecorder::instance().clear();
        sippPeer callee;
        std::string why;
        ASSERT_TRUE(callee.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                                 uasScenario(response("200 OK", true) +
                                             "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                                             response("200 OK", false)),
                                 why))
            << why;
        if (ua) {
            ASSERT_EQ(0, sipua_destroy(ua));
            ua = nullptr;
        }
        startAgent(callee.port());
        ASSERT_EQ(0, placeCall(cid));
        ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, cid), 0);
        const dialogIds ids = dialogOf(cid);
        const std::string& callId = ids.call_id;
        const std::string& tag = ids.local_tag;
        ASSERT_FALSE(callId.empty());
        // The subscriber names our call in its Event header, from its own dialog.
        std::string subscribe = callerRequest(
            "SUBSCRIBE", "[branch]",
            "      Event: kpml;call-id=" + callId + ";from-tag=" + tag + "\n      Expires: 60\n",
            "application/kpml-request+xml", kKpmlRequest);
        const std::string sippFrom = "From: sipp <sip:sipp@";
        subscribe.replace(subscribe.find(sippFrom), sippFrom.size(), std::string("From: <sip:") + r.fromUser + "@");
        std::string steps = subscribe + "  <recv response=\"" + std::to_string(r.code) + "\"/>\n";
        if (r.code == 200)
            steps += "  <recv request=\"NOTIFY\"/>\n" + inDialogAnswer("200 OK");
        sippPeer subscriber;
        const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
        ASSERT_TRUE(subscriber.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"},
                                     callerScenario(steps), why))
            << why;
        EXPECT_EQ(0, subscriber.wait_exit()) << subscriber.messages();
        const int status = eventRecorder::instance().find(SIP_MSG_UPDATE_KPML_STATUS, 1);
        if (r.code == 200)
            EXPECT_GE(status, 0) << eventRecorder::instance().describe();
        else
            EXPECT_EQ(-1, status) << "key presses never go to a stranger";
        ASSERT_EQ(0, sipua_call_hangup(ua, 0, cid, nullptr));
        EXPECT_EQ(0, callee.wait_exit()) << callee.messages();
    }
}
