// Mid-call offers against a real sipp on loopback: the peer holds us and
// offers nothing; we hold (the peer sees the direction), meet a 491 and try
// again, resume, and refresh the session by UPDATE.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "agent_fixture.h"
#include "cu_call_ctl.h"
#include "sipp_peer.h"
#include "sipua_timer.h"

namespace
{
std::atomic<int64_t> g_clock_skip{0};
int64_t skippingClock(void*)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + g_clock_skip.load();
}

const char* kBody = "      v=0\n      o=peer 1 [cseq] IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [media_ip]\n"
                    "      t=0 0\n      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n";

std::string sdp(const char* direction) { return std::string(kBody) + "      a=" + direction + "\n"; }

// One message sipp sends: the first line, the headers and an optional SDP body.
std::string send(const std::string& first, const std::string& headers, const std::string& body = "")
{
    std::string out = "  <send>\n    <![CDATA[\n      " + first + "\n" + headers;
    if (!body.empty())
        out += "      Content-Type: application/sdp\n";
    out += "      Content-Length: [len]\n\n" + body + "    ]]>\n  </send>\n";
    return out;
}

// sipp as the caller: a request in the dialog it opened.
std::string request(const char* method, int cseq, const std::string& body = "")
{
    const bool first = cseq == 1 && strcmp(method, "INVITE") == 0;
    return send(std::string(method) + " sip:alice@[remote_ip]:[remote_port] SIP/2.0",
                "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                "      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n" +
                    std::string(first ? "      To: <sip:alice@[remote_ip]:[remote_port]>\n" : "      [last_To:]\n") +
                    "      Call-ID: [call_id]\n      CSeq: " + std::to_string(cseq) + " " + method +
                    "\n      Contact: sip:sipp@[local_ip]:[local_port]\n      Max-Forwards: 70\n",
                body);
}

// sipp as the callee: an answer to the last request.
std::string answer(const char* status, const std::string& extra = "", const std::string& body = "")
{
    return send(std::string("SIP/2.0 ") + status,
                "      [last_Via:]\n      [last_From:]\n      [last_To:]" +
                    std::string(strncmp(status, "200 OK", 6) == 0 && extra.find("first") != std::string::npos
                                    ? ";tag=[pid]sipp"
                                    : "") +
                    "\n      [last_Call-ID:]\n      [last_CSeq:]\n"
                    "      Contact: <sip:[local_ip]:[local_port];transport=[transport]>\n" +
                    (extra.find("first") != std::string::npos ? extra.substr(0, extra.find("first")) : extra),
                body);
}

// Receives `what` and fails the scenario unless `pattern` is in the body, or
// in the header named by `in`.
std::string expect(const char* what, const char* pattern, const char* in = "body", const char* kind = "request")
{
    return std::string(strcmp(kind, "response") == 0 ? "  <recv response=\"100\" optional=\"true\"/>\n" : "") +
           "  <recv " + kind + "=\"" + what + "\"><action><ereg regexp=\"" + pattern +
           "\" search_in=\"" + (strcmp(in, "body") == 0 ? std::string("body") : std::string("hdr\" header=\"") + in) + "\" check_it=\"true\" assign_to=\"seen\"/><log message=\"[$seen]\"/></action></recv>\n";
}

// sipp as the caller: the INVITE with its offer up to the ACK of our 200.
std::string callerOpening()
{
    return request("INVITE", 1, sdp("sendrecv")) +
           "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
           "  <recv response=\"200\"/>\n" +
           request("ACK", 1);
}

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"s\">\n" + steps + "</scenario>\n";
}

class reinviteFlow : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        if (!sippPeer::available())
            GTEST_SKIP() << "sipp is not installed";
        cu_install_call_layer();
        sipua_get_phone_cfg()->default_T4 = 1000;
        ASSERT_EQ(0, create(2));
        eCore_set_clock(agent()->s_eCores[0], skippingClock, nullptr);
        line = testLine("alice", {{"127.0.0.2", 5060}});
        line.enable_reg = 0;
        snprintf(line.audio_codecs[0].payload_type, sizeof line.audio_codecs[0].payload_type, "PCMU");
        line.audio_codecs[0].samplerate = 8000;
        line.audio_codecs[0].channel = 1;
    }
    void TearDown() override
    {
        agentTest::TearDown();
        sipua_timer_set_clock(nullptr);
    }
    int count(unsigned message, int cid)
    {
        int n = 0;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            n += e.message == message && e.lparam == cid ? 1 : 0;
        return n;
    }
    // The hold state of the n-th channel set reported for the call (1-based), or -1.
    int holdState(int cid, int n)
    {
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_CALL_ESTABLISH && e.lparam == cid && --n == 0 && e.data.size() == sizeof(sip_channels_t)) {
                sip_channels_t ch;
                memcpy(&ch, e.data.data(), sizeof ch);
                return ch.hold_state;
            }
        return -1;
    }
    // sipp calls alice with `steps`; the call is answered. Its id, or -1.
    int answerCallFrom(sippPeer& peer, const std::string& steps)
    {
        std::string why;
        const std::string target = "127.0.0.3:" + std::to_string(cfg.sip_port);
        EXPECT_TRUE(peer.start({target, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"},
                               scenario(steps), why))
            << why;
        int cid = -1;
        EXPECT_TRUE(WAIT_UNTIL((cid = incomingCid()) > 0)) << eventRecorder::instance().describe();
        if (cid > 0) {
            EXPECT_EQ(0, sipua_call_answer(ua, 0, cid));
        }
        return cid;
    }
    int incomingCid()
    {
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_CALL_INCOMING)
                return e.lparam;
        return -1;
    }
    // Whether a re-INVITE of the call was answered 491 and waits for its retry.
    bool retryPending(int cid)
    {
        eCore_t* core = agent()->s_eCores[0];
        eCore_lock(core);
        bool pending = false;
        eCore_call_t* call = nullptr;
        if (_eCore_call_find(core, cid, &call) == 0 && call)
            for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next)
                for (int i = 0; i < osip_list_size(&d->d_out_trs); ++i) {
                    auto* tr = static_cast<core_transaction_t*>(osip_list_get(&d->d_out_trs, i));
                    pending = pending || (tr && tr->reinvite_pending && !tr->auto_retried);
                }
        eCore_unlock(core);
        return pending;
    }
    line_cfg line{};
};
} // namespace

TEST_F(reinviteFlow, ThePeerHoldsUsAndThenAsksForAnOffer)
{
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    const std::string steps =
        callerOpening() + request("INVITE", 2, sdp("sendonly")) +
        // A hold offered with sendonly is answered recvonly.
        expect("200", "a=recvonly", "body", "response") + request("ACK", 2) +
        // No offer: ours comes in the 200 and sipp's ACK answers it.
        request("INVITE", 3) + expect("200", "m=audio [0-9]+ RTP/AVP 0", "body", "response") +
        request("ACK", 3, sdp("sendrecv")) + request("BYE", 4) + "  <recv response=\"200\"/>\n";
    sippPeer peer;
    const int cid = answerCallFrom(peer, steps);
    ASSERT_GT(cid, 0);
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
    ASSERT_TRUE(WAIT_UNTIL(count(SIP_CALL_RELEASED, cid) >= 1)) << eventRecorder::instance().describe();
    EXPECT_EQ(0, holdState(cid, 1));
    EXPECT_EQ(2, holdState(cid, 2)) << "held by the peer";
    EXPECT_EQ(0, holdState(cid, 3)) << "taken back by the offer the peer asked for";
}

TEST_F(reinviteFlow, WeHoldMeetAGlareResumeAndRefreshTheSession)
{
    line.hold_use_inactive = 1;
    line.enable_session = 1;
    line.session_expire = 90;
    const std::string timer = "      Require: timer\n      Session-Expires: 90;refresher=uac\n";
    const std::string steps = "  <recv request=\"INVITE\"/>\n" + answer("200 OK", timer + "first", sdp("sendrecv")) +
                              "  <recv request=\"ACK\"/>\n" +
                              // Hold with inactive, refused once for glare, then accepted.
                              expect("INVITE", "a=inactive") + answer("491 Request Pending") +
                              "  <recv request=\"ACK\"/>\n" + expect("INVITE", "a=inactive") +
                              answer("200 OK", "", sdp("inactive")) + "  <recv request=\"ACK\"/>\n" +
                              expect("INVITE", "a=sendrecv") + answer("200 OK", "", sdp("sendrecv")) +
                              "  <recv request=\"ACK\"/>\n" +
                              expect("UPDATE", "90;refresher=uac", "Session-Expires:") + answer("200 OK") +
                              "  <recv request=\"BYE\"/>\n" + answer("200 OK");
    sippPeer peer;
    std::string why;
    ASSERT_TRUE(peer.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, scenario(steps), why)) << why;
    line.server[0].port = peer.port();
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    c2s_make_call_info request;
    sipua_init_c2s_make_call_info(&request);
    snprintf(request.callee, sizeof request.callee, "service");
    ASSERT_EQ(0, sipua_call_invite(ua, 0, 61, &request));
    ASSERT_TRUE(WAIT_UNTIL(count(SIP_CALL_ESTABLISH, 61) == 1)) << eventRecorder::instance().describe();

    ASSERT_EQ(0, sipua_call_reinvite(ua, 0, 61, 1));
    ASSERT_TRUE(WAIT_UNTIL(retryPending(61)));
    // The retry waits 2 to about 4 s (we own the dialog): the core's clock jumps.
    g_clock_skip += 4200;
    ASSERT_TRUE(WAIT_UNTIL(count(SIP_CALL_ESTABLISH, 61) == 2)) << peer.messages();
    EXPECT_EQ(1, holdState(61, 2) & 1) << "held here";

    ASSERT_EQ(0, sipua_call_reinvite(ua, 0, 61, 0));
    ASSERT_TRUE(WAIT_UNTIL(count(SIP_CALL_ESTABLISH, 61) == 3)) << peer.messages();
    EXPECT_EQ(0, holdState(61, 3) & 1);

    // Past half the interval we refresh, by UPDATE with ourselves as refresher.
    g_clock_skip += 50000;
    const auto refreshed = [&] {
        const std::string seen = peer.messages();
        const size_t update = seen.find("UPDATE sip:");
        return update != std::string::npos && seen.rfind("SIP/2.0 200 OK") > update;
    };
    ASSERT_TRUE(WAIT_UNTIL(refreshed())) << peer.messages();
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 61, nullptr));
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
}

TEST_F(reinviteFlow, HoldWithAMusicServerAcknowledgesAtOnceAndTheMusicReachesThePeer)
{
    // moh_type 0: the hold re-INVITE goes without SDP, the peer offers in its
    // 200, our ACK answers at once, and the music server gets the peer's SDP.
    const std::string peerSteps =
        "  <recv request=\"INVITE\"/>\n" + answer("200 OK", "first", sdp("sendrecv")) + "  <recv request=\"ACK\"/>\n" +
        expect("INVITE", "^ *0 *$", "Content-Length:") + answer("200 OK", "", sdp("sendrecv")) +
        expect("ACK", "a=sendonly") + expect("INVITE", "a=sendrecv") + answer("200 OK", "", sdp("sendrecv")) +
        "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + answer("200 OK");
    const std::string musicSteps = expect("INVITE", "o=peer") + answer("200 OK", "first", sdp("sendonly")) +
                                   "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + answer("200 OK");
    sippPeer peer, music;
    std::string why;
    ASSERT_TRUE(peer.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, scenario(peerSteps), why)) << why;
    ASSERT_TRUE(music.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, scenario(musicSteps), why)) << why;
    line.server[0].port = peer.port();
    snprintf(line.music_server, sizeof line.music_server, "sip:moh@127.0.0.2:%d", music.port());
    line.moh_type = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    c2s_make_call_info request;
    sipua_init_c2s_make_call_info(&request);
    snprintf(request.callee, sizeof request.callee, "service");
    ASSERT_EQ(0, sipua_call_invite(ua, 0, 71, &request));
    ASSERT_TRUE(WAIT_UNTIL(count(SIP_CALL_ESTABLISH, 71) == 1)) << eventRecorder::instance().describe();

    ASSERT_EQ(0, sipua_call_reinvite(ua, 0, 71, 1));
    ASSERT_TRUE(WAIT_UNTIL(count(SIP_CALL_ESTABLISH, 71) == 2)) << peer.messages();
    EXPECT_EQ(1, holdState(71, 2) & 1);
    const auto musicPlaying = [&] {
        eCore_t* core = agent()->s_eCores[0];
        eCore_lock(core);
        std::unique_lock<CheckedMutex> guard(agent()->calls_lock);
        const call_info_t* held = cu_find_call_info(cu_ua_of(agent()), 71);
        const call_info_t* leg = held ? cu_find_call_info(cu_ua_of(agent()), held->moh.moh_call_id) : nullptr;
        const bool up = leg && (leg->flags & call_flag::is_moh_call) && leg->call_state == CALL_STATE_ESTABLISHED && leg->moh.hold_call_id == 71;
        guard.unlock();
        eCore_unlock(core);
        return up;
    };
    ASSERT_TRUE(WAIT_UNTIL(musicPlaying())) << music.messages();

    // Resume ends the music leg and takes the peer back.
    ASSERT_EQ(0, sipua_call_reinvite(ua, 0, 71, 0));
    ASSERT_TRUE(WAIT_UNTIL(count(SIP_CALL_ESTABLISH, 71) == 3)) << peer.messages();
    EXPECT_EQ(0, holdState(71, 3) & 1);
    EXPECT_EQ(0, music.wait_exit()) << music.messages();
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 71, nullptr));
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
}

namespace
{
std::atomic<int64_t> g_timer_skip{0};
int64_t skippingTimerClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + g_timer_skip.load();
}
} // namespace

TEST_F(reinviteFlow, TheAnswerToAReinviteIsHeldBackForTheConfiguredDelay)
{
    sipua_timer_set_clock(skippingTimerClock);
    sipua_get_phone_cfg()->reinvite_200OK_send_delay = 60000;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    const std::string steps = callerOpening() + request("INVITE", 2, sdp("sendonly")) +
                              expect("200", "a=recvonly", "body", "response") + request("ACK", 2) + request("BYE", 3) +
                              "  <recv response=\"200\"/>\n";
    sippPeer peer;
    const int cid = answerCallFrom(peer, steps);
    ASSERT_GT(cid, 0);
    // The answer waits in a timer of the line instead of leaving.
    const auto heldBack = [&] {
        eCore_t* core = agent()->s_eCores[0];
        eCore_lock(core);
        const bool waiting = !sipua_line_get(agent(), 0)->timers[0].timers.empty();
        eCore_unlock(core);
        return waiting;
    };
    ASSERT_TRUE(WAIT_UNTIL(heldBack())) << peer.messages();
    EXPECT_EQ(1, count(SIP_CALL_ESTABLISH, cid));
    g_timer_skip += 60000;
    ASSERT_TRUE(WAIT_UNTIL(count(SIP_CALL_ESTABLISH, cid) == 2)) << peer.messages();
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
}

TEST_F(reinviteFlow, AnOfferAskedForCarriesVideoOnlyWhenTheLineOffersItInReinvites)
{
    sip_stack_external_info_set_video_capacity(1);
    snprintf(line.video_codecs[0].payload_type, sizeof line.video_codecs[0].payload_type, "H264");
    line.video_codecs[0].rtpmap = 96;
    line.video_codecs[0].samplerate = 90000;
    const std::string steps = callerOpening() + request("INVITE", 2) +
                              "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"200\"/>\n" +
                              request("ACK", 2, sdp("sendrecv")) + request("BYE", 3) + "  <recv response=\"200\"/>\n";
    for (const int offerVideo : {1, 0}) {
        SCOPED_TRACE(offerVideo ? "video offered" : "video left out");
        eventRecorder::instance().clear();
        line.reinvite_offer_video = offerVideo;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        sippPeer peer;
        ASSERT_GT(answerCallFrom(peer, steps), 0);
        EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
        // Our offer is the 200 to sipp's second INVITE.
        const std::string seen = peer.messages();
        const size_t reinvite = seen.find("CSeq: 2 INVITE");
        const size_t ours = seen.find("SIP/2.0 200", reinvite == std::string::npos ? 0 : reinvite);
        ASSERT_NE(ours, std::string::npos) << seen;
        const std::string offer = seen.substr(ours, seen.find("ACK sip:", ours) - ours);
        EXPECT_NE(offer.find("m=audio"), std::string::npos) << offer;
        EXPECT_EQ(offerVideo == 1, offer.find("m=video") != std::string::npos) << offer;
    }
}
