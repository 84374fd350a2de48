// Whole calls between two of our user agents on loopback: ICE gathered
// before the INVITE and the answer, checks run and announced by the updated
// offer; hold and resume by re-INVITE seen by the other agent.
#include <fcntl.h>

#include "sip_log.h"
#include "test_folder.h"
#include "two_agents_fixture.h"
#include "zizTrace.h"
#include "zizTraceReport.h"

TEST_F(twoAgents, IceCallGathersBeforeSignallingCompletesAndAnnouncesTheSelectedPair)
{
    const std::string host = hostAddress();
    if (host.empty())
        GTEST_SKIP() << "no IPv4 address besides loopback for host candidates";
    startIceAgents(host);
    bob.line.nat_type = 2;
    load(alice, bob);
    load(bob, alice);

    ASSERT_EQ(0, place(alice, 41, "bob"));
    const int cid = incoming(bob);
    ASSERT_GT(cid, 0);
    // Bob was offered the call only after gathering: the offer he holds
    // carries Alice's candidates, and his answer went early with his own.
    EXPECT_TRUE(withCall(bob, cid, [](call_info_t* c) {
        return c && c->neg.flag(neg_bit::remote_ice_known) && c->neg.nat->common_data.ctx_type == 2 &&
               !attrOf(c->neg.remote_sdp, 0, "candidate").empty() &&
               !attrOf(c->neg.local_sdp, 0, "candidate").empty();
    }));
    // The early answer (183 with SDP) reached Alice as ringback with media.
    ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_RINGBACK, 41) >= 1));
    const seen_t ringback = recorder_t::instance().last(alice.ua, SIP_CALL_RINGBACK);
    int kind = -1;
    ASSERT_GE(ringback.data.size(), sizeof kind);
    memcpy(&kind, ringback.data.data(), sizeof kind);
    EXPECT_EQ(1, kind);
    ASSERT_EQ(0, sipua_call_answer(bob.ua, 0, cid));
    ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, 41) >= 1 && count(bob, SIP_CALL_ESTABLISH, cid) >= 1));

    // The checks complete on both sides; the caller then offers again with
    // the selected pair, and both sides take the call up again.
    auto complete = [&](agent_t& a, int id) {
        return withCall(a, id, [](call_info_t* c) {
            return c && c->neg.nat && ci_ice_is_complete(&c->neg.nat->ice_ctx) == 1 &&
                   c->neg.nat->ice_ctx.nego_mask == 1;
        });
    };
    ASSERT_TRUE(WAIT_UNTIL(complete(alice, 41) && complete(bob, cid)));
    ASSERT_TRUE(WAIT_UNTIL(count(bob, SIP_CALL_ESTABLISH, cid) >= 2 && count(alice, SIP_CALL_ESTABLISH, 41) >= 2));
    EXPECT_TRUE(withCall(alice, 41, [](call_info_t* c) { return c->neg.flag(neg_bit::ice_result_reported); }));
    const std::string announced = withCall(bob, cid, [](call_info_t* c) {
        return attrOf(c->neg.remote_sdp, 0, "remote-candidates");
    });
    EXPECT_EQ(0u, announced.rfind("1 " + host + " ", 0)) << "the updated offer names the pair: " << announced;
    EXPECT_EQ(1, withCall(bob, cid, [](call_info_t* c) { return c->neg.nat->ice_ctx.ice_cnt; }))
        << "audio only: one medium gathered and checked";

    ASSERT_EQ(0, sipua_call_hangup(alice.ua, 0, 41, nullptr));
    EXPECT_TRUE(WAIT_UNTIL(count(bob, SIP_CALL_RELEASED, cid) >= 1));
}

TEST_F(twoAgents, AnAnswerWithoutIceEndsIceAndTheCallGoesOn)
{
    const std::string host = hostAddress();
    if (host.empty())
        GTEST_SKIP() << "no IPv4 address besides loopback for host candidates";
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    sippPeer peer;
    std::string why;
    // sipp answers on loopback; the agent reaches it from the host address.
    ASSERT_TRUE(peer.start({"-sn", "uas", "-i", "127.0.0.2", "-p", "{port}"}, "", why)) << why;
    startIceAgents(host);
    snprintf(alice.line.server[0].server, sizeof alice.line.server[0].server, "127.0.0.2");
    alice.line.server[0].port = peer.port();
    ASSERT_EQ(0, sipua_line_load(alice.ua, 0, &alice.line, 0));
    ASSERT_EQ(0, place(alice, 46, "service"));
    ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, 46) == 1)) << peer.messages();
    EXPECT_NE(peer.messages().find("a=candidate:"), std::string::npos) << "the offer had ICE";
    EXPECT_TRUE(withCall(alice, 46, [](call_info_t* c) {
        return c->neg.nat->common_data.ctx_type == 0 && attrOf(c->neg.offer_sdp, 0, "candidate").empty() &&
               c->neg.nat->ice_ctx.ice[LOCAL_AUDIO_PORT] == nullptr;
    })) << "ICE ended with the answer";
    ASSERT_EQ(0, sipua_call_hangup(alice.ua, 0, 46, nullptr));
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
}

TEST_F(twoAgents, HangingUpWhileGatheringSendsNothingAndFreesTheCall)
{
    const std::string host = hostAddress();
    if (host.empty())
        GTEST_SKIP() << "no IPv4 address besides loopback for host candidates";
    // A STUN server that never answers keeps the first call gathering.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    startIceAgents(host);
    sice_cfg_t withStun{};
    withStun.max_host_cands = -1;
    withStun.af = SICE_AF_INET;
    withStun.stun_server = host.c_str();
    withStun.stun_port = ntohs(a.sin_port);
    ASSERT_EQ(0, sice_load_cfg(&withStun));
    load(alice, bob);
    load(bob, alice);
    ASSERT_EQ(0, place(alice, 42, "bob"));
    ASSERT_TRUE(WAIT_UNTIL(withCall(alice, 42, [](call_info_t* c) {
        return c && c->call_state == CALL_STATE_IDLE && c->neg.nat->common_data.ctx_type == 2;
    })));
    ASSERT_EQ(0, sipua_call_hangup(alice.ua, 0, 42, nullptr));
    EXPECT_TRUE(WAIT_UNTIL(calls(alice) == 0));
    close(silent);
    // A call placed afterwards, gathering host candidates only, goes
    // through: what the first one still reports finds nothing to continue.
    sice_cfg_t hostOnly{};
    hostOnly.max_host_cands = -1;
    hostOnly.af = SICE_AF_INET;
    ASSERT_EQ(0, sice_load_cfg(&hostOnly));
    ASSERT_EQ(0, place(alice, 43, "bob"));
    const int cid = incoming(bob);
    ASSERT_GT(cid, 0);
    EXPECT_EQ(1, count(bob, SIP_CALL_INCOMING)) << "no INVITE left for the call hung up";
    ASSERT_EQ(0, sipua_call_reject(bob.ua, 0, cid, 486, nullptr));
    EXPECT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_FAIL, 43) >= 1));
}

TEST_F(twoAgents, HoldAndResumeByReinviteReachTheOtherAgent)
{
    start(alice, "alice");
    start(bob, "bob");
    load(alice, bob);
    load(bob, alice);
    ASSERT_EQ(0, place(alice, 44, "bob"));
    const int cid = incoming(bob);
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_answer(bob.ua, 0, cid));
    ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, 44) == 1 && count(bob, SIP_CALL_ESTABLISH, cid) == 1));

    struct step_t
    {
        const char* name;
        int value;
        const char* aliceSends;
        const char* bobAnswers;
        bool aliceHeld;
    } steps[] = {
        {"hold", 1, "sendonly", "recvonly", true},
        {"resume", 0, "sendrecv", "sendrecv", false},
    };
    int round = 1;
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.name);
        ++round;
        ASSERT_EQ(0, sipua_call_reinvite(alice.ua, 0, 44, s.value));
        ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, 44) == round && count(bob, SIP_CALL_ESTABLISH, cid) == round));
        EXPECT_TRUE(withCall(bob, cid, [&](call_info_t* c) { return hasDirection(c->neg.remote_sdp, s.aliceSends); }));
        EXPECT_TRUE(withCall(alice, 44, [&](call_info_t* c) { return hasDirection(c->neg.remote_sdp, s.bobAnswers); }));
        EXPECT_EQ(s.aliceHeld, withCall(alice, 44, [](call_info_t* c) { return c->neg.flag(neg_bit::local_hold); }));
        EXPECT_EQ(s.aliceHeld ? 1 : 0, holdState(alice)) << "held here";
        EXPECT_EQ(s.aliceHeld ? 2 : 0, holdState(bob)) << "held by the peer";
    }
    ASSERT_EQ(0, sipua_call_hangup(bob.ua, 0, cid, nullptr));
    EXPECT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_RELEASED, 44) >= 1));
}

// Both agents count the established call in the process-wide counters, each
// from its own thread under its own lock: neither step is lost.
TEST_F(twoAgents, BothAgentsCountTheCallInTheSharedCounters)
{
    start(alice, "alice");
    start(bob, "bob");
    load(alice, bob);
    load(bob, alice);
    std::atomic<int32_t>& established = sip_phone_st_info_get()->call[0].succ;
    const int before = established.load();
    ASSERT_EQ(0, place(alice, 49, "bob"));
    const int cid = incoming(bob);
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_answer(bob.ua, 0, cid));
    ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, 49) == 1 && count(bob, SIP_CALL_ESTABLISH, cid) == 1));
    ASSERT_TRUE(WAIT_UNTIL(established.load() >= before + 2));
    EXPECT_EQ(before + 2, established.load());
    ASSERT_EQ(0, sipua_call_hangup(alice.ua, 0, 49, nullptr));
    EXPECT_TRUE(WAIT_UNTIL(count(bob, SIP_CALL_RELEASED, cid) >= 1));
}

namespace
{
// The core's media commands change a call's local SDP; run on one agent's
// call record with the commands' payloads.
class mediaCommands : public twoAgents
{
protected:
    void SetUp() override
    {
        twoAgents::SetUp();
        start(alice, "alice");
        alice.line.bfcp_enable = 1;
        ASSERT_EQ(0, sipua_line_load(alice.ua, 0, &alice.line, 0));
        call = cu_alloc_call(alice.get(), 90, 0, 1);
        ASSERT_NE(call, nullptr);
        freshOffer();
    }
    void freshOffer()
    {
        cu_sdp_free(call->neg.offer_sdp);
        call->neg.offer_sdp = cu_sdp_parse(
            "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nb=AS:4096\r\nt=0 0\r\n"
            "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
            "m=video 4002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 profile-level-id=42e01f\r\n"
            "m=video 4004 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=fmtp:97 profile-level-id=42e01f\r\n"
            "a=content:slides\r\n"
            "m=application 4006 UDP/BFCP *\r\na=floorctrl:c-s\r\n");
        ASSERT_NE(call->neg.offer_sdp, nullptr);
    }
    void TearDown() override
    {
        cu_free_call(alice.get(), call);
        twoAgents::TearDown();
    }
    template <typename T>
    void run(void (*handler)(sipua_t*, eCore_t*, sipua_api_event_t*), const T& value)
    {
        sipua_api_event_t e{};
        e.lid = 0;
        e.cid = 90;
        e.data = const_cast<T*>(&value);
        handler(alice.get(), alice.get()->s_eCores[0], &e);
        EXPECT_TRUE(call->neg.flag(neg_bit::local_sdp_changed));
    }
    std::string text() { return printSdpText(call->neg.offer_sdp); }
    static std::string printSdpText(const cu_sdp_t* sdp)
    {
        char* out = nullptr;
        sdp_message_to_str(sdp->msg, &out);
        std::string s = out ? out : "";
        osip_free(out);
        return s;
    }
    call_info_t* call = nullptr;
};
} // namespace

TEST_F(mediaCommands, BandwidthFollowsThePeersLimit)
{
    struct Case
    {
        const char* name;
        const char* peerBandwidth;  // null: the peer's SDP has none
        int request;
        const char* expect;  // the session line afterwards
    } cases[] = {
        {"above the peer's 1024 kbit/s: unchanged", "b=AS:1024\r\n", 2000000, "b=AS:4096"},
        {"below the peer's: written in kbit/s", "b=AS:1024\r\n", 512000, "b=AS:512"},
        {"the peer set none", nullptr, 768000, "b=AS:768"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshOffer();
        cu_sdp_free(call->neg.remote_sdp);
        call->neg.remote_sdp = cu_sdp_parse((std::string("v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\n") +
                                             (c.peerBandwidth ? c.peerBandwidth : "") +
                                             "t=0 0\r\nm=audio 5000 RTP/AVP 0\r\n")
                                                .c_str());
        run(sipua_a2s_call_set_bandwidth, c.request);
        const std::string sdp = text();
        EXPECT_NE(sdp.find(std::string(c.expect) + "\r\n"), std::string::npos) << sdp;
        EXPECT_EQ(sdp.find("b=AS:"), sdp.rfind("b=AS:", sdp.find("m=audio"))) << "one session line: " << sdp;
    }
}

TEST_F(mediaCommands, ContentLimitsAreRaisedToLevel32AndBfcpOffRemovesContent)
{
    _sip_h264_param low{};
    low.level = 12;
    low.max_mbps = 1000;
    low.max_fs = 99;
    run(sipua_a2s_call_set_ext_h264_param, low);
    EXPECT_EQ(12, call->neg.content_video.level) << "the request itself is kept";
    const std::string sdp = text();
    const std::string content = sdp.substr(sdp.find("m=video 4004"));
    EXPECT_NE(content.find("max-mbps=216000"), std::string::npos) << content;
    EXPECT_NE(content.find("max-fs=5120"), std::string::npos) << content;

    run(sipua_a2s_call_set_bfcp_media, 0);
    ASSERT_EQ(2, call->neg.offer_sdp->media_count()) << text();
    EXPECT_STREQ("audio", call->neg.offer_sdp->media(0)->m_media);
    EXPECT_EQ(nullptr, cu_media_attr(call->neg.offer_sdp->media(1), "content")) << "the main video stays";
}

TEST_F(mediaCommands, TheNextAnswerIsMadeAgainFromTheChangedLocalSdp)
{
    // Negotiated; the core then asks for another packet time.
    call_neg_t& neg = call->neg;
    neg.remote_sdp = cu_sdp_parse("v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
                                  "m=audio 5000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");
    cn_set_local_sdp(&neg, cu_sdp_clone(neg.offer_sdp));
    neg.neg_state = NEG_STATE_BOTH;
    int code = 200;
    ASSERT_NE(nullptr, sipua_media_negotiate(&neg, &code));
    ASSERT_EQ(NEG_STATE_DONE, neg.neg_state);
    EXPECT_EQ(nullptr, cu_media_attr(neg.local_sdp->media(0), "ptime"));
    sip_media_t pcmu{};
    snprintf(pcmu.codec.codec_name, sizeof pcmu.codec.codec_name, "PCMU");
    pcmu.codec.clock_rate = 8000;
    pcmu.ptime = 40;
    run(sipua_a2s_call_set_audio_param, pcmu);
    const cu_sdp_t* answer = sipua_media_negotiate(&neg, &code);
    ASSERT_NE(nullptr, answer) << code;
    EXPECT_EQ(NEG_STATE_DONE, neg.neg_state);
    const sdp_attribute_t* ptime = cu_media_attr(answer->media(0), "ptime");
    ASSERT_NE(nullptr, ptime) << printSdpText(answer);
    EXPECT_STREQ("40", ptime->a_att_value);
}

namespace
{
// sipp's part in the ICE transfer tests, on 127.0.0.2; requests of ours
// reach it from the host address.
const char* kIceSdp = R"(v=0
      o=peer 1 1 IN IP4 127.0.0.2
      s=-
      c=IN IP4 127.0.0.2
      t=0 0
      m=audio 6000 RTP/AVP 0
      a=rtpmap:0 PCMU/8000
      a=ice-ufrag:sipp
      a=ice-pwd:sippsippsippsippsippsipp
      a=candidate:1 1 UDP 2130706431 127.0.0.2 6000 typ host
)";
const char* kPlainSdp = R"(v=0
      o=peer 1 1 IN IP4 127.0.0.2
      s=-
      c=IN IP4 127.0.0.2
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000
)";

// The end of sipp's scenarios: it takes the BYE.
const std::string kTakesBye = R"(  <recv request="BYE"/>
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

  ]]></send>
</scenario>
)";

// sipp answers an INVITE whose offer must carry ICE candidates with 200 and
// plain SDP, then takes the BYE.
std::string targetWantsCandidates()
{
    return std::string(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="target">
  <recv request="INVITE"><action>
    <ereg regexp="a=candidate:" search_in="body" check_it="true" assign_to="c"/>
    <log message="[$c]"/>
  </action></recv>
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]sipp
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Type: application/sdp
      Content-Length: [len]

      )") + kPlainSdp + R"(
  ]]></send>
  <recv request="ACK"/>
)" + kTakesBye;
}

// sipp calls `to` with an ICE offer (and these extra headers), takes the
// 200 (with candidates in its SDP when asked), acknowledges it and waits
// for the BYE.
std::string iceCaller(const std::string& to, const std::string& headers, bool answerHasCandidates)
{
    const std::string check = answerHasCandidates
                                  ? "<action><ereg regexp=\"a=candidate:\" search_in=\"body\" check_it=\"true\" "
                                    "assign_to=\"c\"/><log message=\"[$c]\"/></action>"
                                  : "";
    return std::string(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller">
  <send retrans="500"><![CDATA[
      INVITE sip:bob@)") + to + R"( SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:bob@)" + to + R"(>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
)" + headers + R"(      Content-Type: application/sdp
      Content-Length: [len]

      )" + kIceSdp + R"(
  ]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
  <recv response="200">)" + check + R"(</recv>
  <send><![CDATA[
      ACK sip:bob@)" + to + R"( SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Length: 0

  ]]></send>
)" + kTakesBye;
}

struct referRequest
{
    int32_t mode;
    int32_t target_cid;
    char target[512];
};
static_assert(sizeof(referRequest) == 520);
} // namespace

// Bob refers Alice, on an ICE line, to a target: the user accepts, Alice's
// new call gathers its candidates before the INVITE leaves (the target
// answers without ICE), and Bob hears of the success and hangs up.
TEST_F(twoAgents, ReferOnAnIceLineGathersBeforeTheInviteToTheTarget)
{
    const std::string host = hostAddress();
    if (host.empty())
        GTEST_SKIP() << "no IPv4 address besides loopback for host candidates";
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    sippPeer carol;
    std::string why;
    ASSERT_TRUE(carol.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, targetWantsCandidates(), why)) << why;
    startIceAgents(host);
    sipua_get_phone_cfg()->hangup_after_transfer = 1;
    load(alice, bob);
    load(bob, alice);
    ASSERT_EQ(0, place(alice, 51, "bob"));
    const int bobCid = incoming(bob);
    ASSERT_GT(bobCid, 0);
    ASSERT_EQ(0, sipua_call_answer(bob.ua, 0, bobCid));
    ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, 51) >= 1 && count(bob, SIP_CALL_ESTABLISH, bobCid) >= 1));

    referRequest refer{};
    snprintf(refer.target, sizeof refer.target, "carol@127.0.0.2:%d", carol.port());
    ASSERT_EQ(0, sipua_call_transfer(bob.ua, 0, bobCid, &refer));
    ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_TRANSFERED_BY_REMOTE, 51) == 1));
    struct
    {
        int32_t cid;
        sip_call_display_t who;
    } report;
    const seen_t asked = recorder_t::instance().last(alice.ua, SIP_CALL_TRANSFERED_BY_REMOTE);
    ASSERT_EQ(sizeof report, asked.data.size());
    memcpy(&report, asked.data.data(), sizeof report);
    EXPECT_STREQ("carol", report.who.user);
    EXPECT_TRUE(withCall(alice, report.cid, [](call_info_t* c) {
        return c && c->role == CALL_ROLE_REFERRED && c->neg.nat->common_data.ctx_type == 0;
    })) << "nothing gathered before the user decided";

    ASSERT_EQ(0, sipua_call_answer(alice.ua, 0, report.cid));
    ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, report.cid) >= 1)) << carol.messages();
    EXPECT_TRUE(withCall(alice, report.cid, [](call_info_t* c) {
        return c && c->neg.nat->common_data.ctx_type == 0 && attrOf(c->neg.offer_sdp, 0, "candidate").empty();
    })) << "the target answered without ICE: ICE ended";
    ASSERT_TRUE(WAIT_UNTIL(count(bob, SIP_CALL_TRANSFERED_RESULT, bobCid) >= 1));
    sip_reason_info result{};
    const seen_t outcome = recorder_t::instance().last(bob.ua, SIP_CALL_TRANSFERED_RESULT);
    ASSERT_EQ(sizeof result, outcome.data.size());
    memcpy(&result, outcome.data.data(), sizeof result);
    EXPECT_EQ(0, result.code) << "success";
    EXPECT_TRUE(WAIT_UNTIL(count(bob, SIP_CALL_RELEASED, bobCid) >= 1)) << "Bob hangs up once the target answered";
    EXPECT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_RELEASED, 51) >= 1));
    ASSERT_EQ(0, sipua_call_hangup(alice.ua, 0, report.cid, nullptr));
    EXPECT_EQ(0, carol.wait_exit()) << carol.messages();
    // The transferred calls stay with the cores while their REFER does
    // (180 s after it came).
    g_clock_skip += 181000;
}

// An INVITE with Replaces and an ICE offer, for an established ICE call of
// Bob's, gathers first and is then answered 200 with Bob's candidates in
// the replaced call's place; the replaced call ends.
TEST_F(twoAgents, ReplacingInviteOnAnIceCallIsAnsweredOnceGathered)
{
    const std::string host = hostAddress();
    if (host.empty())
        GTEST_SKIP() << "no IPv4 address besides loopback for host candidates";
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    startIceAgents(host);
    load(bob, alice);
    const std::string to = host + ":" + std::to_string(bob.cfg.sip_port);
    sippPeer first;
    std::string why;
    ASSERT_TRUE(first.start({to, "-sf", "{xml}", "-s", "bob", "-i", "127.0.0.2", "-p", "{port}"},
                            iceCaller(to, "", false), why))
        << why;
    const int cid = incoming(bob);
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_answer(bob.ua, 0, cid));
    ASSERT_TRUE(WAIT_UNTIL(count(bob, SIP_CALL_ESTABLISH, cid) >= 1));
    ASSERT_TRUE(withCall(bob, cid, [](call_info_t* c) { return c && c->neg.nat->common_data.ctx_type == 2; }));
    // The replacing INVITE names the established call's dialog.
    const std::string replaces = withCall(bob, cid, [&](call_info_t*) {
        eCore_t* core = bob.get()->s_eCores[0];
        eCore_call_t* call = nullptr;
        eCore_dialog_t* d = nullptr;
        const int did = cu_first_did(core, cid);
        if (did <= 0 || _eCore_call_dialog_find(core, did, &call, &d) != 0 || !d || !d->d_dialog)
            return std::string();
        return std::string(d->d_dialog->call_id) + ";to-tag=" + d->d_dialog->local_tag +
               ";from-tag=" + d->d_dialog->remote_tag;
    });
    ASSERT_FALSE(replaces.empty());
    sippPeer replacer;
    ASSERT_TRUE(replacer.start({to, "-sf", "{xml}", "-s", "bob", "-i", "127.0.0.2", "-p", "{port}"},
                               iceCaller(to, "      Replaces: " + replaces + "\n", true), why))
        << why;
    ASSERT_TRUE(WAIT_UNTIL(count(bob, SIP_CALL_REPLACED_BY_REMOTE, cid) == 1)) << replacer.messages();
    int32_t newCid = 0;
    const seen_t replaced = recorder_t::instance().last(bob.ua, SIP_CALL_REPLACED_BY_REMOTE);
    ASSERT_GE(replaced.data.size(), sizeof newCid);
    memcpy(&newCid, replaced.data.data(), sizeof newCid);
    EXPECT_EQ(0, first.wait_exit()) << "the replaced call ended\n" << first.messages();
    // The replacer's sipp checked that the 200 carried Bob's candidates.
    ASSERT_EQ(0, sipua_call_hangup(bob.ua, 0, newCid, nullptr));
    EXPECT_EQ(0, replacer.wait_exit()) << replacer.messages();
}

namespace
{
// Everything the SIP log writes, at every module's deepest level with message
// bodies printed, sent through the process trace into a file trace; the
// trace's echo to the system log goes to a file of its own. All is put back
// at the end.
class logCapture
{
public:
    logCapture() : m_option(uCTraceHelper::getInstance().GetProcessTraceOption()), m_body(eCore_need_print_body())
    {
        uCTraceHelper& trace = uCTraceHelper::getInstance();
        trace.RedirectToFileTrace((m_folder / "trace").c_str(), 4096, 2);
        trace.ResetTraceLevel(9);
        m_systemLog = ::open((m_folder / "system.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        m_oldSystemLog = traceSetSystemLogFd(m_systemLog);
        sip_log_init("test", SIP_LOG_METHOD_TRACE, 0, nullptr);
        sip_log_set(0, SIP_LOG_DEBUG);
        eCore_print_sip_msg(1);
    }
    ~logCapture()
    {
        eCore_print_sip_msg(m_body);
        sip_log_init("test", SIP_LOG_METHOD_TRACE, 0, nullptr);
        uCTraceHelper& trace = uCTraceHelper::getInstance();
        trace.ResetTraceLevel(m_option.nLevel);
        trace.GetProcessTraceOption().nMethod = m_option.nMethod;
        traceSetSystemLogFd(m_oldSystemLog);
        ::close(m_systemLog);
    }
    std::string text() const
    {
        return testFolder::readAll(m_folder / "trace-0.log") + testFolder::readAll(m_folder / "trace-1.log") +
               testFolder::readAll(m_folder / "system.log");
    }

private:
    testFolder m_folder;
    TraceOutputOption m_option;
    int m_body;
    int m_systemLog = -1;
    int m_oldSystemLog = -1;
};

// The key of the first "inline:" of an SDP, up to its lifetime or the line end.
std::string inlineKey(const cu_sdp_t* sdp)
{
    if (!sdp || !sdp->msg)
        return {};
    char* out = nullptr;
    sdp_message_to_str(sdp->msg, &out);
    const std::string text = out ? out : "";
    osip_free(out);
    const size_t at = text.find("inline:");
    if (at == std::string::npos)
        return {};
    const size_t start = at + 7;
    return text.substr(start, text.find_first_of("|\r\n ", start) - start);
}
} // namespace

// A call with SDES keys both ways: the caller's offer and the callee's answer
// each carry a key; with everything logged, neither key's text is written,
// only its masked form.
TEST_F(twoAgents, SdesKeysNeverReachTheLog)
{
    std::string logged;
    std::string aliceKey, bobKey;
    {
        logCapture capture;
        start(alice, "alice");
        start(bob, "bob");
        alice.line.enable_srtp = 2;
        bob.line.enable_srtp = 2;
        load(alice, bob);
        load(bob, alice);
        ASSERT_EQ(0, place(alice, 45, "bob"));
        const int cid = incoming(bob);
        ASSERT_GT(cid, 0);
        ASSERT_EQ(0, sipua_call_answer(bob.ua, 0, cid));
        ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, 45) == 1 && count(bob, SIP_CALL_ESTABLISH, cid) == 1));
        aliceKey = withCall(bob, cid, [](call_info_t* c) { return inlineKey(c->neg.remote_sdp); });
        bobKey = withCall(alice, 45, [](call_info_t* c) { return inlineKey(c->neg.remote_sdp); });
        ASSERT_EQ(0, sipua_call_hangup(bob.ua, 0, cid, nullptr));
        EXPECT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_RELEASED, 45) >= 1));
        logged = capture.text();
    }
    ASSERT_GE(aliceKey.size(), 40u) << "the caller offered a key";
    ASSERT_GE(bobKey.size(), 40u) << "the callee answered with a key";
    EXPECT_NE(aliceKey, bobKey);
    ASSERT_NE(std::string::npos, logged.find("a=crypto:")) << "the bodies were logged";
    EXPECT_NE(std::string::npos, logged.find("inline:***"));
    for (const std::string& key : {aliceKey, bobKey}) {
        EXPECT_EQ(std::string::npos, logged.find(key)) << key;
        EXPECT_EQ(std::string::npos, logged.find(key.substr(0, 16))) << "part of " << key;
    }
}
