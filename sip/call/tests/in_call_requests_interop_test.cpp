// Requests inside and beside a real call with sipp on loopback: an INFO and
// a KPML subscription in the call's dialog, and a KPML subscription outside
// it naming the call, from the call's peer or from a stranger; remote control
// by NOTIFY as the account allows; the queries about a call.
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

TEST_F(inCallRequests, RemoteControlByNotifyFollowsTheAccountSetting)
{
    for (const int allowed : {0, 1}) {
        SCOPED_TRACE(allowed ? "remote control on" : "remote control off (the default)");
        eventRecorder::instance().clear();
        if (ua) {
            ASSERT_EQ(0, sipua_destroy(ua));
            ua = nullptr;
        }
        ASSERT_EQ(0, create(2));
        line = peerLine("alice", "127.0.0.2", 5060);
        line.remote_control = allowed;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        const std::string scenario = callerScenario(
            callerRequest("INVITE", "[branch]", "", "application/sdp", kSdp) +
            "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
            "  <recv response=\"200\"/>\n" +
            callerRequest("ACK", "[branch-3]") + inDialog("NOTIFY", 2, "      Event: hold\n") +
            "  <recv response=\"200\"/>\n" + inDialog("BYE", 3) + "  <recv response=\"200\"/>\n");
        sippPeer peer;
        std::string why;
        const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
        ASSERT_TRUE(
            peer.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, scenario, why))
            << why;
        const int cid = waitForIncoming();
        ASSERT_GT(cid, 0);
        ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
        EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
        // The NOTIFY was handled before the BYE that ended the call.
        ASSERT_GE(waitFor(SIP_CALL_RELEASED, cid), 0);
        EXPECT_EQ(allowed ? 1 : 0, countOf(SIP_CMD_CALL_HOLD, cid));
    }
}

TEST_F(inCallRequests, QueriesReadTheCallsDialogAndPeer)
{
    sippPeer peer;
    std::string why;
    ASSERT_TRUE(peer.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                           uasScenario(response("200 OK", true, "      User-Agent: peer-agent/1.0\n") +
                                       "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                                       response("200 OK", false)),
                           why))
        << why;
    startAgent(peer.port());
    ASSERT_EQ(0, placeCall(41));
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, 41), 0);
    const dialogIds ids = dialogOf(41);

    char agentText[64];
    ASSERT_EQ(0, sipua_call_get_remote_user_agent(ua, 0, 41, agentText, sizeof agentText));
    EXPECT_STREQ("peer-agent/1.0", agentText);
    struct
    {
        char call_id[128];
        char remote_tag[128];
        char local_tag[128];
        char local_uri[512];
        char remote_uri[512];
    } info;
    // A record of 384 bytes takes the identifiers only.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(0, sipua_call_get_proto_info(ua, 0, 41, &info, 384));
    EXPECT_EQ(ids.call_id, info.call_id);
    EXPECT_EQ(ids.remote_tag, info.remote_tag);
    EXPECT_EQ(ids.local_tag, info.local_tag);
    EXPECT_EQ(0x55, static_cast<unsigned char>(info.local_uri[0])) << "nothing past 384 bytes";
    ASSERT_EQ(0, sipua_call_get_proto_info(ua, 0, 41, &info, int(sizeof info)));
    EXPECT_NE(nullptr, strstr(info.remote_uri, "service@127.0.0.2")) << info.remote_uri;
    EXPECT_NE(nullptr, strstr(info.local_uri, "alice@")) << info.local_uri;
    uint8_t transport[2] = {9, 9};
    ASSERT_EQ(0, sipua_call_get_transport_info(ua, 0, 41, transport, 2));
    EXPECT_EQ(1, transport[0]) << "a call without ICE is direct";
    int held[2] = {7, 7};
    ASSERT_EQ(0, sipua_get_call_information(ua, 0, 41, held));
    EXPECT_EQ(0, held[1]);
    // Unknown calls and bad arguments.
    EXPECT_EQ(-1, sipua_call_get_proto_info(ua, 0, 999, &info, int(sizeof info)));
    EXPECT_EQ(-1, sipua_call_get_remote_user_agent(ua, 0, 999, agentText, sizeof agentText));
    EXPECT_EQ(-2, sipua_call_get_proto_info(ua, 99, 41, &info, int(sizeof info)));
    EXPECT_EQ(-2, sipua_call_get_transport_info(ua, 0, 41, nullptr, 2));
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 41, nullptr));
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
}
