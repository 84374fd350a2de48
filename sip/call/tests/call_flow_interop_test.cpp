// Whole calls between the user agent with its call layer and a real sipp on
// loopback: placed calls answered, refused or given early media; incoming
// calls answered, and cancelled while they ring; baresip answering, calling
// through kamailio and taking SDES-SRTP, with tshark reading such a call.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>

#include "call_flow_fixture.h"
#include "cu_call_ctl.h"
#include "coturn.h"
#include "kamailio_peer.h"
#include "peer_process.h"
#include "sipua_timer.h"
#include "silent_wav.h"
#include "sipp_peer.h"
#include "sipua_callerid.h"


TEST_F(callFlow, PlacedCallIsAnsweredEstablishedAndHungUp)
{
    sippPeer peer;
    std::string why;
    const std::string answers = response("100 Trying", false) + response("180 Ringing", false) +
                                response("200 OK", true) + "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                                response("200 OK", false);
    ASSERT_TRUE(peer.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, uasScenario(answers), why)) << why;
    startAgent(peer.port());
    ASSERT_EQ(0, placeCall(7));
    const int ringing = waitFor(SIP_CALL_RINGBACK, 7);
    const int codecs = waitFor(SIP_CALL_CODEC_LIST, 7);
    const int established = waitFor(SIP_CALL_ESTABLISH, 7);
    ASSERT_GE(established, 0);
    EXPECT_LT(ringing, codecs);
    EXPECT_LT(codecs, established);

    // The channel set carries the negotiated audio towards sipp's media port.
    const recorded_event_t e = eventAt(established);
    ASSERT_EQ(sizeof(sip_channels_t), e.data.size());
    sip_channels_t channels;
    memcpy(&channels, e.data.data(), sizeof channels);
    ASSERT_GE(channels.count, 1);
    EXPECT_EQ(SIP_CALL_CHANNEL_TYPE_AUDIO, channels.channels[0].channel_type);
    EXPECT_STREQ("PCMU", channels.channels[0].remote.codec.codec_name);
    EXPECT_EQ(0, channels.hold_state);

    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 7, nullptr));
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
    // Once the core's call is over and released, the record goes with it.
    g_clock_skip += 11000;
    EXPECT_TRUE(WAIT_UNTIL([&] {
        CheckedLock guard(agent()->calls_lock);
        return cu_find_call_info(cu_ua_of(agent()), 7) == nullptr;
    }()));
}

TEST_F(callFlow, RefusalsAndEarlyMediaReachTheCore)
{
    struct row_t
    {
        const char* name;
        std::string answers;
        unsigned expect;
        int code;
        int ringbackKind;  // -1: no ringback expected
        int enableSrtp = 0; // the line's SRTP mode
    } rows[] = {
        {"486 busy", response("486 Busy Here", false) + "  <recv request=\"ACK\"/>\n", SIP_CALL_FAIL, 486,
         -1},
        // A refusal of an offer without secured media may be a peer that
        // requires SRTP, unless it names the offer's formats.
        {"bare 488 to a plain offer",
         response("488 Not Acceptable Here", false) + "  <recv request=\"ACK\"/>\n", SIP_CALL_FAIL,
         SIP_REASON_PEER_NEEDS_SRTP, -1},
        {"606 to an offer in mode 1 (RTP/AVP)",
         response("606 Not Acceptable", false) + "  <recv request=\"ACK\"/>\n", SIP_CALL_FAIL,
         SIP_REASON_PEER_NEEDS_SRTP, -1, 1},
        {"488 naming the formats",
         response("488 Not Acceptable Here", false,
                  "      Warning: 305 peer \"Incompatible media format\"\n") +
             "  <recv request=\"ACK\"/>\n",
         SIP_CALL_FAIL, 488, -1},
        {"488 to an RTP/SAVP offer",
         response("488 Not Acceptable Here", false) + "  <recv request=\"ACK\"/>\n", SIP_CALL_FAIL, 488, -1,
         2},
        {"404", response("404 Not Found", false) + "  <recv request=\"ACK\"/>\n", SIP_CALL_FAIL, 404, -1},
        {"183 with SDP, then 200",
         response("183 Session Progress", true) + response("200 OK", true) +
             "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + response("200 OK", false),
         SIP_CALL_ESTABLISH, 0, 1},
        {"180 without SDP, then 200",
         response("180 Ringing", false) + response("200 OK", true) +
             "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + response("200 OK", false),
         SIP_CALL_ESTABLISH, 0, 0},
    };
    int cid = 100;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        ++cid;
        eventRecorder::instance().clear();
        sippPeer peer;
        std::string why;
        ASSERT_TRUE(peer.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, uasScenario(r.answers), why))
            << why;
        if (ua) {
            ASSERT_EQ(0, sipua_destroy(ua));
            ua = nullptr;
        }
        startAgent(peer.port(), r.enableSrtp);
        ASSERT_EQ(0, placeCall(cid));
        const int at = waitFor(r.expect, cid);
        ASSERT_GE(at, 0);
        if (r.expect == SIP_CALL_FAIL) {
            EXPECT_EQ(r.code, reasonOf(eventAt(at)).code);
        }
        if (r.ringbackKind >= 0) {
            const int rb = waitFor(SIP_CALL_RINGBACK, cid);
            ASSERT_GE(rb, 0);
            const recorded_event_t e = eventAt(rb);
            ASSERT_EQ(1580u, e.data.size());
            int kind = -1;
            memcpy(&kind, e.data.data(), sizeof kind);
            EXPECT_EQ(r.ringbackKind, kind);
            if (kind == 1) {
                // The early answer's audio channel comes with the ringback.
                sip_channel_t audio;
                memcpy(&audio, e.data.data() + 4, sizeof audio);
                EXPECT_STREQ("PCMU", audio.remote.codec.codec_name);
            }
            ASSERT_EQ(0, sipua_call_hangup(ua, 0, cid, nullptr));
        }
        EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
    }
}

TEST_F(callFlow, IncomingCallIsOfferedAnsweredAndEndedByTheCaller)
{
    ASSERT_EQ(0, create(2));
    line = testLine("alice", {{"127.0.0.2", 5060}});
    line.enable_reg = 0;
    setCodec(line.audio_codecs[0], "PCMU", 0);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    sippPeer peer;
    std::string why;
    const std::string target = "127.0.0.3:" + std::to_string(cfg.sip_port);
    ASSERT_TRUE(peer.start({target, "-sn", "uac", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, "", why)) << why;

    const int cid = waitForIncoming();
    ASSERT_GT(cid, 0);
    const recorded_event_t offered = eventAt(firstOf(SIP_CALL_INCOMING));
    ASSERT_EQ(sizeof(sip_call_identify_info), offered.data.size());
    sip_call_identify_info who;
    memcpy(&who, offered.data.data(), sizeof who);
    EXPECT_STREQ("sipp", who.user_name);

    ASSERT_EQ(0, sipua_call_response(ua, 0, cid, 180, 0));
    ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
    const int established = waitFor(SIP_CALL_ESTABLISH, cid);
    ASSERT_GE(established, 0);
    sip_channels_t channels;
    memcpy(&channels, eventAt(established).data.data(), sizeof channels);
    EXPECT_STREQ("PCMU", channels.channels[0].local.codec.codec_name);
    // sipp hangs up; the BYE is reported as a release.
    const int released = waitFor(SIP_CALL_RELEASED, cid);
    EXPECT_GT(released, established);
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
}

// A caller that only sends (a paging line, an announcement, a caller on a
// held line) starts a call that is up, not one held by the far end: the
// first establishment reports no hold whatever direction the offer named.
TEST_F(callFlow, AnIncomingOneWayCallIsEstablishedWithoutHold)
{
    ASSERT_EQ(0, create(2));
    line = peerLine("alice", "127.0.0.2", 5060);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    const char* directions[] = {"sendrecv", "sendonly"};
    for (size_t n = 0; n < std::size(directions); ++n)
    {
        SCOPED_TRACE(directions[n]);
        const std::string offer = std::string(kSdp) + "      a=" + directions[n] + "\n";
        const std::string scenario =
            callerScenario(callerCallUp(offer) + "  <pause milliseconds=\"200\"/>\n" + inDialog("BYE", 2) +
                           "  <recv response=\"200\"/>\n");
        sippPeer peer;
        const int cid = answerCallFrom(peer, scenario, n);
        ASSERT_GT(cid, 0);
        const int established = waitFor(SIP_CALL_ESTABLISH, cid);
        ASSERT_GE(established, 0);
        sip_channels_t channels;
        ASSERT_EQ(sizeof channels, eventAt(established).data.size());
        memcpy(&channels, eventAt(established).data.data(), sizeof channels);
        EXPECT_EQ(0, channels.hold_state) << "the call starts up, not held";
        EXPECT_GE(waitFor(SIP_CALL_RELEASED, cid), 0);
        EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
    }
}

TEST_F(callFlow, CallCancelledWhileRingingIsReleasedOnce)
{
    ASSERT_EQ(0, create(2));
    line = testLine("alice", {{"127.0.0.2", 5060}});
    line.enable_reg = 0;
    setCodec(line.audio_codecs[0], "PCMU", 0);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    const std::string scenario =
        callerScenario(callerRequest("INVITE", "[branch]", "", "application/sdp", kSdp) +
                       "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\"/>\n" +
                       callerRequest("CANCEL", "[branch-3]") +
                       "  <recv response=\"200\"/>\n  <recv response=\"487\"/>\n" +
                       callerRequest("ACK", "[branch-6]"));
    sippPeer peer;
    std::string why;
    const std::string target = "127.0.0.3:" + std::to_string(cfg.sip_port);
    ASSERT_TRUE(peer.start({target, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, scenario, why))
        << why;
    const int cid = waitForIncoming();
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_response(ua, 0, cid, 180, 0));
    const int released = waitFor(SIP_CALL_RELEASED, cid);
    ASSERT_GE(released, 0);
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_CALL_RELEASED, cid, size_t(released) + 1)) << "released once";
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_CALL_ESTABLISH, cid));
}

TEST_F(callFlow, InviteCarriesTheConfiguredHeadersAndTheOffer)
{
    sippPeer peer;
    std::string why;
    ASSERT_TRUE(peer.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                           uasScenario(response("486 Busy Here", false) + "  <recv request=\"ACK\"/>\n"), why))
        << why;
    ASSERT_EQ(0, create(2));
    line = testLine("alice", {{"127.0.0.2", peer.port()}});
    line.enable_reg = 0;
    line.enable_session = 1;
    line.min_se = 90;
    line.enable_100rel = 1;
    line.enable_earlymedia = 1;
    setCodec(line.audio_codecs[0], "PCMU", 0);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    c2s_make_call_info request;
    sipua_init_c2s_make_call_info(&request);
    snprintf(request.callee, sizeof request.callee, "service");
    request.call_mask = 0x2;  // intercom
    snprintf(request.text5, sizeof request.text5, "X-Room: 12\r\nX-Half: cut");
    snprintf(request.text133, sizeof request.text133, "talk");
    ASSERT_EQ(0, sipua_call_invite(ua, 0, 9, &request));
    ASSERT_GE(waitFor(SIP_CALL_FAIL, 9), 0);
    ASSERT_EQ(0, peer.wait_exit()) << peer.messages();
    const std::string seen = peer.messages();
    const std::string invite = seen.substr(0, seen.find("SIP/2.0 486"));
    for (const char* line : {"Session-Expires: 90;refresher=uac", "Min-SE: 90", "P-Early-Media: supported",
                             "X-Room: 12", "Event: talk", "intercom=true", "answer-after=0", "m=audio ",
                             "a=rtpmap:0 PCMU/8000"})
        EXPECT_NE(std::string::npos, invite.find(line)) << line << "\n" << invite;
    EXPECT_EQ(std::string::npos, invite.find("X-Half")) << invite;
}

TEST_F(callFlow, EveryIncomingInviteGetsAFinalAnswer)
{
    ASSERT_EQ(0, create(2));
    line = testLine("alice", {{"127.0.0.2", 5060}});
    line.enable_reg = 0;
    setCodec(line.audio_codecs[0], "PCMU", 0);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    struct row_t
    {
        const char* name;
        const char* headers;
        const char* type;
        const char* body;
        int code;
    } rows[] = {
        {"body we cannot use", "", "application/xml", "<a/>", 415},
        {"unknown Require option", "      Require: frobnicate\n", "application/sdp", nullptr, 420},
        {"SDP that does not parse", "", "application/sdp", "this is not sdp", 488},
        {"offer without a common codec", "", "application/sdp",
         "v=0\no=peer 1 1 IN IP4 127.0.0.2\ns=-\nc=IN IP4 127.0.0.2\nt=0 0\nm=audio 6000 RTP/AVP 18\n"
         "a=rtpmap:18 G729/8000\n",
         488},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string body = r.body ? std::string(r.body) : std::string(kSdp);
        // A 488 says why in a Warning (warn-code, agent, quoted text).
        const std::string warned =
            r.code == 488
                ? "><action><ereg regexp=\"^ *3[0-9][0-9] [^ ]+ &quot;.+&quot;$\" search_in=\"hdr\" "
                  "header=\"Warning:\" check_it=\"true\" assign_to=\"warning\"/>"
                  "<log message=\"[$warning]\"/></action></recv>\n"
                : "/>\n";
        const std::string scenario =
            callerScenario(callerRequest("INVITE", "[branch]", r.headers, r.type, body) +
                           "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"" +
                           std::to_string(r.code) + "\"" + warned + callerRequest("ACK", "[branch-3]"));
        sippPeer peer;
        std::string why;
        const std::string target = "127.0.0.3:" + std::to_string(cfg.sip_port);
        ASSERT_TRUE(
            peer.start({target, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, scenario, why))
            << why;
        EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
    }
    EXPECT_EQ(-1, firstOf(SIP_CALL_INCOMING)) << "nothing refused reaches the core";
}

namespace
{
// baresip answering every call by itself, listening on 127.0.0.2.
class baresipCallee
{
public:
    struct options
    {
        int registrar = 0;         // a kamailio port on 127.0.0.2 where bob registers with his password
        const char* mediaenc = nullptr;  // the account's media encryption ("srtp-mand": its module is "srtp")
        std::string dial;          // a URI bob dials as soon as he is up
    };
    // With `registrar` (a kamailio port on 127.0.0.2) bob registers there
    // with his password; else he only listens.
    bool start(std::string& why, int registrar = 0)
    {
        options o;
        o.registrar = registrar;
        return start(why, o);
    }
    bool start(std::string& why, const options& o)
    {
        if (system("command -v baresip >/dev/null 2>&1") != 0) {
            why = "baresip is not installed";
            return false;
        }
        const std::string modules = "/usr/lib/baresip/modules";
        const std::string module = o.mediaenc ? std::string(o.mediaenc).substr(0, std::string(o.mediaenc).find('-')) : "";
        if (o.mediaenc && access((modules + "/" + module + ".so").c_str(), R_OK) != 0) {
            why = "baresip has no " + module + " module in " + modules;
            return false;
        }
        char dir[] = "/tmp/sipcall-baresip-XXXXXX";
        if (!mkdtemp(dir)) {
            why = "mkdtemp failed";
            return false;
        }
        m_dir = dir;
        m_port = sippPeer::pickPort();
        writeSilentWav(m_dir + "/silence.wav");
        std::ofstream config(m_dir + "/config");
        config << "poll_method epoll\nsip_listen 127.0.0.2:" << m_port << "\nnet_interface 127.0.0.2\n"
               << "audio_source aufile," << m_dir << "/silence.wav\naudio_player alsa,null\n"
               << "audio_alert alsa,null\nrtp_ports 31000-31100\n"
               << "module_path " << modules << "\n"
               << "module g711.so\nmodule alsa.so\nmodule aufile.so\n"
               << "module_tmp uuid.so\nmodule_tmp account.so\nmodule_app menu.so\n";
        if (o.mediaenc)
            config << "module " << module << ".so\n";
        config.close();
        std::string params = ";answermode=auto";
        if (o.mediaenc)
            params += std::string(";mediaenc=") + o.mediaenc;
        if (o.registrar)
            std::ofstream(m_dir + "/accounts") << "<sip:bob@127.0.0.2:" << o.registrar
                                               << ">;auth_pass=bobpw;regint=300" << params << "\n";
        else
            std::ofstream(m_dir + "/accounts") << "<sip:bob@127.0.0.2>;regint=0" << params << "\n";
        std::ofstream(m_dir + "/contacts") << "";
        std::vector<std::string> args{"baresip", "-f", m_dir, "-t", "30"};
        if (!o.dial.empty())
            args.insert(args.end(), {"-e", "/dial " + o.dial});
        m_proc.setWorkingFolder(m_dir);
        if (!m_proc.start(args, m_dir + "/baresip.log")) {
            why = "baresip could not be started";
            return false;
        }
        if (testSupport::waitUntil(
                "baresip listens", [&] { return sippPeer::udpPortBound(m_port) || !m_proc.running(); },
                testSupport::yieldStep, std::chrono::seconds(10)) &&
            m_proc.running())
            return true;
        why = "baresip did not listen:\n" + log();
        return false;
    }
    ~baresipCallee()
    {
        // Killed at once: a graceful quit would wait for its calls to end.
        m_proc.stop(std::chrono::seconds(0));
        if (!m_dir.empty() && !::testing::Test::HasFailure())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    int port() const { return m_port; }
    std::string log() const
    {
        std::ifstream in(m_dir + "/baresip.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_dir;
    testSupport::peerProcess m_proc;
    int m_port = 0;
};

bool callEndedAt(const baresipCallee& peer)
{
    const std::string log = peer.log();
    return log.find("terminated") != std::string::npos || log.find("closed") != std::string::npos;
}

// The channel set an establishing event carries.
sip_channels_t channelsOf(const recorded_event_t& e)
{
    sip_channels_t channels{};
    EXPECT_EQ(sizeof channels, e.data.size());
    memcpy(&channels, e.data.data(), std::min(sizeof channels, e.data.size()));
    return channels;
}
} // namespace

TEST_F(callFlow, BaresipAnswersACallThatIsEstablishedAndHungUp)
{
    baresipCallee peer;
    std::string why;
    if (!peer.start(why))
        GTEST_SKIP() << why;
    startAgent(peer.port());
    ASSERT_EQ(0, placeCall(11, "bob"));
    const int established = waitFor(SIP_CALL_ESTABLISH, 11);
    ASSERT_GE(established, 0) << peer.log();
    const sip_channels_t channels = channelsOf(eventAt(established));
    ASSERT_GE(channels.count, 1);
    const std::string codec = channels.channels[0].remote.codec.codec_name;
    EXPECT_TRUE(codec == "PCMU" || codec == "PCMA") << codec;
    const uint8_t peerAddress[4] = {127, 0, 0, 2};
    EXPECT_EQ(0, memcmp(peerAddress, channels.channels[0].remote.rtp_ipv4, 4)) << "baresip's media address";
    const int mediaPort = ntohs(channels.channels[0].remote.rtp_port);  // kept in network order
    EXPECT_TRUE(mediaPort >= 31000 && mediaPort <= 31100) << mediaPort;
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 11, nullptr));
    // baresip takes the BYE: its call ends.
    EXPECT_TRUE(WAIT_UNTIL(callEndedAt(peer))) << peer.log();
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_CALL_FAIL, 11));
}

TEST_F(callFlow, BaresipAcceptsAnSdesSrtpOffer)
{
    struct row_t
    {
        const char* name;
        int enableSrtp;
        const char* mediaenc;
    } rows[] = {
        {"SRTP only: RTP/SAVP with keys", 2, "srtp-mand"},
        {"SRTP if the peer takes it: RTP/AVP with keys", 1, "srtp"},
    };
    int cid = 12;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        ++cid;
        baresipCallee peer;
        baresipCallee::options o;
        o.mediaenc = r.mediaenc;
        std::string why;
        if (!peer.start(why, o))
            GTEST_SKIP() << why;
        if (ua) {
            ASSERT_EQ(0, sipua_destroy(ua));
            ua = nullptr;
        }
        ASSERT_EQ(0, create(2));
        eCore_set_clock(agent()->s_eCores[0], skippingClock, nullptr);
        line = peerLine("alice", "127.0.0.2", peer.port());
        line.enable_srtp = r.enableSrtp;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        ASSERT_EQ(0, placeCall(cid, "bob"));
        const int established = waitFor(SIP_CALL_ESTABLISH, cid);
        ASSERT_GE(established, 0) << peer.log();
        const sip_channels_t channels = channelsOf(eventAt(established));
        ASSERT_GE(channels.count, 1);
        // Both keys of the audio channel: baresip's answer and ours, on one suite.
        const std::string remote = channels.channels[0].remote.srtp_key;
        const std::string local = channels.channels[0].local.srtp_key;
        const auto suiteOf = [](const std::string& crypto) {
            const size_t at = crypto.find(' ');
            return at == std::string::npos ? std::string() : crypto.substr(at + 1, crypto.find(' ', at + 1) - at - 1);
        };
        EXPECT_TRUE(suiteOf(remote).rfind("AES_CM_128_HMAC_SHA1_", 0) == 0) << remote;
        EXPECT_EQ(suiteOf(remote), suiteOf(local)) << remote << "\n" << local;
        EXPECT_NE(std::string::npos, remote.find("inline:")) << remote;
        EXPECT_NE(remote, local) << "each side keys its own stream";
        EXPECT_TRUE(WAIT_UNTIL(peer.log().find("established") != std::string::npos)) << peer.log();
        // baresip took our key and protects its stream with the same suite.
        EXPECT_NE(std::string::npos, peer.log().find("SRTP is Enabled (cryptosuite=" + suiteOf(remote) + ")"))
            << peer.log();
        ASSERT_EQ(0, sipua_call_hangup(ua, 0, cid, nullptr));
        EXPECT_TRUE(WAIT_UNTIL(callEndedAt(peer))) << peer.log();
    }
}

namespace
{
// kamailio as registrar and proxy: the agent registers alice there.
class callThroughProxy : public callFlow
{
protected:
    void SetUp() override
    {
        callFlow::SetUp();
        if (IsSkipped())
            return;
        proxy.set_proxy(true);
        std::string why;
        ASSERT_TRUE(proxy.start(why)) << why;
        ASSERT_EQ(0, create(2));
        line = testLine("alice", {{kamailioPeer::kHost, proxy.port()}});
        setCodec(line.audio_codecs[0], "PCMU", 0);
        setCodec(line.audio_codecs[1], "PCMA", 8);
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        ASSERT_EQ(0, sipua_register_open(ua, 0));
        ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 2) >= 0))
            << eventRecorder::instance().describe();
    }
    kamailioPeer proxy;
};
} // namespace

TEST_F(callThroughProxy, SippCallsAliceThroughTheProxy)
{
    sippPeer caller;
    std::string why;
    const std::string target = std::string(kamailioPeer::kHost) + ":" + std::to_string(proxy.port());
    ASSERT_TRUE(caller.start({target, "-sn", "uac", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, "", why))
        << why;
    const int cid = waitForIncoming();
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
    const int established = waitFor(SIP_CALL_ESTABLISH, cid);
    ASSERT_GE(established, 0);
    EXPECT_GT(waitFor(SIP_CALL_RELEASED, cid), established);
    EXPECT_EQ(0, caller.wait_exit()) << caller.messages();
}

TEST_F(callThroughProxy, AliceCallsBaresipRegisteredAsBob)
{
    baresipCallee bob;
    std::string why;
    if (!bob.start(why, proxy.port()))
        GTEST_SKIP() << why;
    // bob's binding is there once the proxy finds him.
    ASSERT_TRUE(WAIT_UNTIL(bob.log().find("200 OK") != std::string::npos)) << bob.log();
    ASSERT_EQ(0, placeCall(21, "bob"));
    const int established = waitFor(SIP_CALL_ESTABLISH, 21);
    ASSERT_GE(established, 0) << bob.log();
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 21, nullptr));
    EXPECT_TRUE(WAIT_UNTIL(callEndedAt(bob))) << bob.log();
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_CALL_FAIL, 21));
}


namespace
{
// tshark capturing the SIP of some ports on loopback while a call runs;
// dissection() stops it and gives its full reading of what it saw.
class loopbackCapture
{
public:
    bool start(std::string& why, std::initializer_list<int> ports)
    {
        if (system("command -v tshark >/dev/null 2>&1") != 0) {
            why = "tshark is not installed";
            return false;
        }
        char dir[] = "/tmp/sipcall-capture-XXXXXX";
        if (!mkdtemp(dir)) {
            why = "mkdtemp failed";
            return false;
        }
        m_dir = dir;
        std::string filter;
        for (int port : ports) {
            filter += (filter.empty() ? "port " : " or port ") + std::to_string(port);
            m_decodeAs += " -d udp.port==" + std::to_string(port) + ",sip -d tcp.port==" + std::to_string(port) + ",sip";
        }
        m_proc.setWorkingFolder(m_dir);
        if (!m_proc.start({"tshark", "-i", "lo", "-f", filter, "-w", m_dir + "/call.pcapng", "-q"},
                          m_dir + "/capture.log")) {
            why = "tshark could not be started";
            return false;
        }
        if (m_proc.waitForLog("Capture started"))
            return true;
        why = "tshark did not capture:\n" + log();
        return false;
    }
    // Waits until the file holds a packet that `displayFilter` matches (what
    // tshark has not written yet is lost when it stops), then stops tshark
    // and reads the whole file.
    std::string dissection(const std::string& displayFilter)
    {
        EXPECT_TRUE(WAIT_UNTIL(!read("-Y '" + displayFilter + "'").empty())) << log();
        stop();
        return read("-V") + "\n-- capture log:\n" + log();
    }
    ~loopbackCapture()
    {
        stop();
        if (!m_dir.empty() && !::testing::Test::HasFailure())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }

private:
    std::string read(const std::string& how) const
    {
        std::string text;
        if (FILE* p = popen(("tshark -n -r '" + m_dir + "/call.pcapng' " + how + m_decodeAs + " 2>/dev/null").c_str(),
                            "r")) {
            char chunk[4096];
            for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;)
                text.append(chunk, n);
            pclose(p);
        }
        return text;
    }
    std::string log() const
    {
        std::ifstream in(m_dir + "/capture.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // SIGTERM lets tshark flush the file; it is killed if it lingers.
    void stop() { m_proc.stop(); }
    std::string m_dir;
    std::string m_decodeAs;
    testSupport::peerProcess m_proc;
};

} // namespace

TEST_F(callThroughProxy, BaresipRegisteredAsBobCallsAlice)
{
    baresipCallee bob;
    baresipCallee::options o;
    o.registrar = proxy.port();
    o.dial = "sip:alice@" + std::string(kamailioPeer::kHost) + ":" + std::to_string(proxy.port());
    std::string why;
    if (!bob.start(why, o))
        GTEST_SKIP() << why;
    const int cid = waitForIncoming();
    ASSERT_GT(cid, 0) << bob.log();
    sip_call_identify_info who;
    const recorded_event_t offered = eventAt(firstOf(SIP_CALL_INCOMING));
    ASSERT_EQ(sizeof who, offered.data.size());
    memcpy(&who, offered.data.data(), sizeof who);
    EXPECT_STREQ("bob", who.user_name);

    ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
    const int established = waitFor(SIP_CALL_ESTABLISH, cid);
    ASSERT_GE(established, 0) << bob.log();
    const sip_channels_t channels = channelsOf(eventAt(established));
    ASSERT_GE(channels.count, 1);
    const std::string codec = channels.channels[0].remote.codec.codec_name;
    EXPECT_TRUE(codec == "PCMU" || codec == "PCMA") << codec;
    EXPECT_TRUE(WAIT_UNTIL(bob.log().find("established") != std::string::npos)) << bob.log();

    ASSERT_EQ(0, sipua_call_hangup(ua, 0, cid, nullptr));
    EXPECT_TRUE(WAIT_UNTIL(callEndedAt(bob))) << bob.log();
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_CALL_FAIL, cid));
}

TEST_F(callThroughProxy, TsharkFindsNothingMalformedInACallWithBaresip)
{
    baresipCallee bob;
    std::string why;
    if (!bob.start(why, proxy.port()))
        GTEST_SKIP() << why;
    ASSERT_TRUE(WAIT_UNTIL(bob.log().find("200 OK") != std::string::npos)) << bob.log();
    loopbackCapture capture;
    if (!capture.start(why, {proxy.port(), bob.port(), int(cfg.sip_port)}))
        GTEST_SKIP() << why;
    ASSERT_EQ(0, placeCall(22, "bob"));
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, 22), 0) << bob.log();
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 22, nullptr));
    ASSERT_TRUE(WAIT_UNTIL(callEndedAt(bob))) << bob.log();

    // Both legs, the agent's and baresip's, each way through the proxy.
    const std::string text = capture.dissection("sip.CSeq.method == \"BYE\" && sip.Status-Code == 200");
    for (const char* part : {"Request-Line: INVITE sip:bob@", "Status-Line: SIP/2.0 200 OK", "Request-Line: ACK",
                             "Request-Line: BYE", "Session Description Protocol"})
        EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
    EXPECT_EQ(std::string::npos, text.find("Malformed")) << text;
    EXPECT_EQ(std::string::npos, text.find("[Expert Info (Error")) << text;
}

TEST_F(callFlow, RequestsInsideAnEstablishedCall)
{
    ASSERT_EQ(0, create(2));
    line = testLine("alice", {{"127.0.0.2", 5060}});
    line.enable_reg = 0;
    setCodec(line.audio_codecs[0], "PCMU", 0);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    const std::string update = std::string(kSdp) + "      a=sendrecv\n";
    const std::string scenario = callerScenario(
        callerRequest("INVITE", "[branch]", "", "application/sdp", kSdp) +
        "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
        "  <recv response=\"200\"/>\n" +
        callerRequest("ACK", "[branch-3]") + inDialog("OPTIONS", 2) + "  <recv response=\"200\"/>\n" +
        // Remote control while the line does not allow it: answered, never acted on.
        inDialog("NOTIFY", 3, "      Event: hold\n") + "  <recv response=\"200\"/>\n" +
        inDialog("SUBSCRIBE", 4) + "  <recv response=\"400\"/>\n" +
        inDialog("UPDATE", 5, "", "application/sdp", update) +
        "  <recv response=\"200\"><action><ereg regexp=\"m=audio\" search_in=\"body\" check_it=\"true\" "
        "assign_to=\"m\"/><log message=\"[$m]\"/></action></recv>\n" +
        // The line allows remote control now: "o" is the compact Event header.
        inDialog("NOTIFY", 6, "      o: talk\n") +
        "  <recv response=\"200\"/>\n" + inDialog("BYE", 7) + "  <recv response=\"200\"/>\n");
    // The line refuses remote control the first time it is asked and allows it afterwards.
    std::atomic<int> asked{0};
    {
        CheckedLock guard(agent()->calls_lock);
        cu_ua_of(agent())->remote_control = [&asked](int lid) { return lid == 0 && ++asked > 1; };
    }
    sippPeer peer;
    std::string why;
    const std::string target = "127.0.0.3:" + std::to_string(cfg.sip_port);
    ASSERT_TRUE(peer.start({target, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, scenario, why))
        << why;
    const int cid = waitForIncoming();
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, cid), 0);
    // The UPDATE's offer re-establishes the answered call with the new channels.
    EXPECT_TRUE(WAIT_UNTIL(countOf(SIP_CALL_ESTABLISH, cid) >= 2)) << eventRecorder::instance().describe();
    EXPECT_GE(waitFor(SIP_CMD_CALL_RESUME, cid), 0) << "talk on an established call resumes it";
    EXPECT_EQ(0, countOf(SIP_CMD_CALL_HOLD, cid)) << "the refused hold was never acted on";
    EXPECT_EQ(2, asked.load());
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
    CheckedLock guard(agent()->calls_lock);
    cu_ua_of(agent())->remote_control = nullptr; // it counts in this test's frame
}

namespace
{
class stunLine : public callFlow
{
protected:
    void TearDown() override
    {
        callFlow::TearDown();
        sipua_timer_set_clock(nullptr);
    }
    void startStunAgent(int peerPort, const char* stunServer, int stunPort)
    {
        phone_cfg* phone = sipua_get_phone_cfg();
        phone->enableSTUN = 1;
        snprintf(phone->stun_server, sizeof phone->stun_server, "%s", stunServer);
        phone->stun_port = stunPort;
        ASSERT_EQ(0, create(2));
        line = testLine("alice", {{"127.0.0.2", peerPort}});
        line.enable_reg = 0;
        line.nat_type = 1;
        setCodec(line.audio_codecs[0], "PCMU", 0);
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    }
};
} // namespace

TEST_F(stunLine, TheOfferCarriesTheAddressTheStunServerSaw)
{
    CoturnServer stun;
    if (!stun.start())
        GTEST_SKIP() << "coturn did not start";
    sippPeer peer;
    std::string why;
    ASSERT_TRUE(peer.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                           uasScenario(response("486 Busy Here", false) + "  <recv request=\"ACK\"/>\n"), why))
        << why;
    startStunAgent(peer.port(), "127.0.0.1", int(stun.port()));
    ASSERT_EQ(0, placeCall(31));
    ASSERT_GE(waitFor(SIP_CALL_FAIL, 31), 0);
    ASSERT_EQ(0, peer.wait_exit()) << peer.messages();
    const std::string seen = peer.messages();
    // Our own media address would be 127.0.0.3; the STUN server saw 127.0.0.1.
    EXPECT_NE(std::string::npos, seen.find("c=IN IP4 127.0.0.1")) << seen;
}

TEST_F(stunLine, HangingUpWhileTheStunServerIsSilentSendsNothingAndFreesTheCall)
{
    // A STUN server and a registrar that never answer.
    const int silentStun = socket(AF_INET, SOCK_DGRAM, 0);
    const int silentServer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    ASSERT_EQ(0, bind(silentStun, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, bind(silentServer, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(silentStun, reinterpret_cast<sockaddr*>(&a), &len);
    const int stunPort = ntohs(a.sin_port);
    getsockname(silentServer, reinterpret_cast<sockaddr*>(&a), &len);
    const int serverPort = ntohs(a.sin_port);
    sipua_timer_set_clock(skippingTimerClock);
    startStunAgent(serverPort, "127.0.0.2", stunPort);

    ASSERT_EQ(0, placeCall(32));
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 32, nullptr));
    auto callGone = [&] {
        CheckedLock guard(agent()->calls_lock);
        return cu_find_call_info(cu_ua_of(agent()), 32) == nullptr;
    };
    ASSERT_TRUE(WAIT_UNTIL(callGone()));
    // The same call id again, waiting for its own query: the first query's
    // give-up, which comes first, must not start it.
    g_timer_skip += kStunWaitMs - 1000;
    ASSERT_EQ(0, placeCall(32));
    ASSERT_TRUE(WAIT_UNTIL(!callGone()));
    g_timer_skip += 1500;
    // A request queued behind the give-up's result is handled after it.
    ASSERT_EQ(0, placeCall(33));
    // The record's fields are the agent thread's under the instance lock; the table's under calls_lock.
    const auto waiting = [&](int cid) {
        eCore_t* core = agent()->s_eCores[0];
        eCore_lock(core);
        std::unique_lock<CheckedMutex> guard(agent()->calls_lock);
        const call_info_t* call = cu_find_call_info(cu_ua_of(agent()), cid);
        const bool queued = call && call->stun_job != 0 && call->call_state == CALL_STATE_IDLE;
        guard.unlock();
        eCore_unlock(core);
        return queued;
    };
    ASSERT_TRUE(WAIT_UNTIL(waiting(33)));
    // The give-up was queued before this one at the latest.
    ASSERT_EQ(0, placeCall(34));
    ASSERT_TRUE(WAIT_UNTIL(waiting(34)));
    EXPECT_TRUE(waiting(32)) << "the second call still waits for its own answer";
    for (int cid : {32, 33, 34})
        ASSERT_EQ(0, sipua_call_hangup(ua, 0, cid, nullptr));
    ASSERT_TRUE(WAIT_UNTIL(callGone()));
    ASSERT_TRUE(WAIT_UNTIL(([&] {
        CheckedLock guard(agent()->calls_lock);
        return cu_find_call_info(cu_ua_of(agent()), 33) == nullptr;
    }())));
    char buf[2048];
    EXPECT_LT(recv(silentServer, buf, sizeof buf, MSG_DONTWAIT), 0) << "no INVITE left for a call hung up";
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_CALL_FAIL, 32));
    close(silentStun);
    close(silentServer);
}

TEST_F(callFlow, RedirectToAContactAlreadyFollowedEndsTheCallWith482)
{
    const std::string once = response("302 Moved Temporarily", false, "", "<sip:loop@[local_ip]:[local_port]>");
    const std::string answers = once + "  <recv request=\"ACK\"/>\n  <recv request=\"INVITE\"/>\n" + once +
                                "  <recv request=\"ACK\"/>\n";
    sippPeer peer;
    std::string why;
    ASSERT_TRUE(peer.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, uasScenario(answers), why)) << why;
    startAgent(peer.port());
    ASSERT_EQ(0, placeCall(51));
    const int forwarded = waitFor(SIP_CALL_FORWARDED_BY_REMOTE, 51);
    ASSERT_GE(forwarded, 0);
    sip_call_display_t target;
    memcpy(&target, eventAt(forwarded).data.data(), sizeof target);
    EXPECT_STREQ("loop", target.user);
    const int released = waitFor(SIP_CALL_RELEASED, 51);
    ASSERT_GE(released, 0);
    const sip_reason_info reason = reasonOf(eventAt(released));
    EXPECT_EQ(482, reason.code);
    EXPECT_STREQ("FORWARD LOOP loop", reason.text);
    EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
}
