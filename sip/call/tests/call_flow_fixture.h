#pragma once
// The user agent with its call layer on loopback against sipp: the fixture
// (an agent whose line points at the peer, the core's clock moved by the
// test) and the pieces of sipp scenarios the call tests share.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "agent_fixture.h"
#include "cu_call_ctl.h"
#include "eCore_call.h"
#include "sipp_peer.h"

namespace
{
// The core's clock runs with real time plus what the test adds, so that the
// core's waits before releasing a finished call pass at once.
std::atomic<int64_t> g_clock_skip{0};
[[maybe_unused]] int64_t skippingClock(void*)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + g_clock_skip.load();
}

// The agent's timer clock (line timers), moved by the test in the same way.
std::atomic<int64_t> g_timer_skip{0};
[[maybe_unused]] int64_t skippingTimerClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + g_timer_skip.load();
}

[[maybe_unused]] void setCodec(line_codec& c, const char* name, int payload)
{
    snprintf(c.payload_type, sizeof c.payload_type, "%s", name);
    c.rtpmap = payload;
    c.samplerate = 8000;
    c.channel = 1;
}

[[maybe_unused]] sip_reason_info reasonOf(const recorded_event_t& e)
{
    sip_reason_info r{};
    if (e.data.size() == sizeof r)
        memcpy(&r, e.data.data(), sizeof r);
    return r;
}

class callFlow : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        if (!sippPeer::available())
            GTEST_SKIP() << "sipp is not installed";
        cu_install_call_layer();
        // Loopback holds no message for long: finished transactions, and
        // with them the calls, go soon.
        sipua_get_phone_cfg()->default_T4 = 1000;
    }
    // A line of `user` pointing at a peer, not registering, with REFERs as
    // the settings' defaults build them.
    static line_cfg peerLine(const char* user, const char* host, int peerPort)
    {
        line_cfg l = testLine(user, {{host, peerPort}});
        l.enable_reg = 0;
        l.refer_to_brackets = 1;
        l.refer_event_header = 1;
        setCodec(l.audio_codecs[0], "PCMU", 0);
        setCodec(l.audio_codecs[1], "PCMA", 8);
        return l;
    }
    // The agent with line 0 pointing at the peer, not registering.
    // `enableSrtp`: the line's SRTP mode (0 off, 1 offered, 2 required).
    void startAgent(int peerPort, int enableSrtp = 0)
    {
        ASSERT_EQ(0, create(2));
        eCore_set_clock(agent()->s_eCores[0], skippingClock, nullptr);
        line = peerLine("alice", "127.0.0.2", peerPort);
        line.enable_srtp = enableSrtp;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    }
    int placeCall(int cid, const char* callee = "service")
    {
        c2s_make_call_info request;
        sipua_init_c2s_make_call_info(&request);
        snprintf(request.callee, sizeof request.callee, "%s", callee);
        return sipua_call_invite(ua, 0, cid, &request);
    }
    // Index of the first event with this message for the call, waiting for it.
    int waitFor(unsigned message, int cid)
    {
        int at = -1;
        EXPECT_TRUE(WAIT_UNTIL((at = eventRecorder::instance().find(message, cid)) >= 0))
            << std::hex << message << "\n"
            << eventRecorder::instance().describe();
        return at;
    }
    // `peer` calls us with this scenario (its requests go to the agent) and
    // the call (the one offered after `earlier` others) is answered; the
    // call's id, or -1.
    int answerCallFrom(sippPeer& peer, const std::string& scenario, size_t earlier = 0)
    {
        std::string why;
        const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
        if (!peer.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, scenario, why)) {
            ADD_FAILURE() << why;
            return -1;
        }
        const int cid = nthIncoming(earlier);
        if (cid <= 0 || sipua_call_answer(ua, 0, cid) != 0)
            return -1;
        return cid;
    }
    // The first incoming call's id.
    int waitForIncoming()
    {
        int at = -1;
        EXPECT_TRUE(WAIT_UNTIL((at = firstOf(SIP_CALL_INCOMING)) >= 0)) << eventRecorder::instance().describe();
        return at < 0 ? -1 : eventRecorder::instance().events()[size_t(at)].lparam;
    }
    // The id of the incoming call offered after `n` others, waiting for it.
    int nthIncoming(size_t n)
    {
        int cid = -1;
        EXPECT_TRUE(WAIT_UNTIL([&] {
            size_t seen = 0;
            for (const recorded_event_t& e : eventRecorder::instance().events())
                if (e.message == SIP_CALL_INCOMING && seen++ == n)
                    cid = e.lparam;
            return cid > 0;
        }()))
            << eventRecorder::instance().describe();
        return cid;
    }
    static int firstOf(unsigned message)
    {
        const auto events = eventRecorder::instance().events();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].message == message)
                return int(i);
        return -1;
    }
    recorded_event_t eventAt(int index) { return eventRecorder::instance().events().at(size_t(index)); }
    // The call-id and tags of a call's first dialog, as the core keeps them.
    struct dialogIds
    {
        std::string call_id, local_tag, remote_tag;
    };
    dialogIds dialogOf(int cid)
    {
        dialogIds ids;
        eCore_t* core = agent()->s_eCores[0];
        sipua_lock(agent(), core);
        eCore_call_t* call = nullptr;
        eCore_dialog_t* d = nullptr;
        const int did = cu_first_did(core, cid);
        if (did > 0 && _eCore_call_dialog_find(core, did, &call, &d) == 0 && d && d->d_dialog) {
            ids.call_id = d->d_dialog->call_id ? d->d_dialog->call_id : "";
            ids.local_tag = d->d_dialog->local_tag ? d->d_dialog->local_tag : "";
            ids.remote_tag = d->d_dialog->remote_tag ? d->d_dialog->remote_tag : "";
        }
        sipua_unlock(agent(), core);
        return ids;
    }


    line_cfg line{};
};

[[maybe_unused]] std::string uasScenario(const std::string& answers)
{
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas">
  <recv request="INVITE"/>
)" + answers + R"(
</scenario>
)";
}

const char* kSdp = R"(v=0
      o=peer 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0 101
      a=rtpmap:0 PCMU/8000
      a=rtpmap:101 telephone-event/8000
      a=fmtp:101 0-15
)";

[[maybe_unused]] std::string response(const char* status, bool sdp, const char* extra = "",
                     const char* contact = "<sip:[local_ip]:[local_port];transport=[transport]>")
{
    std::string body = sdp ? kSdp : "";
    return std::string(R"(  <send>
    <![CDATA[
      SIP/2.0 )") +
           status + R"(
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]sipp
      [last_Call-ID:]
      [last_CSeq:]
      Contact: )" + contact + "\n" + extra + (sdp ? "      Content-Type: application/sdp\n" : "") +
           "      Content-Length: [len]\n\n" + body + R"(    ]]>
  </send>
)";
}

// A request sipp sends as the caller; `branch` names its Via branch.
[[maybe_unused]] std::string callerRequest(const char* method, const char* branch, const std::string& headers = "",
                          const char* type = nullptr, const std::string& body = "")
{
    const bool ack = strcmp(method, "ACK") == 0;
    std::string out = std::string("  <send") + (strcmp(method, "INVITE") == 0 ? " retrans=\"500\"" : "") + R"(>
    <![CDATA[
      )" + method + R"( sip:[service]@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=)" + branch + R"(
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
)" + (ack ? "      [last_To:]\n" : "      To: <sip:[service]@[remote_ip]:[remote_port]>\n") +
                      R"(      Call-ID: [call_id]
      CSeq: 1 )" + method + R"(
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
)" + headers;
    if (type)
        out += std::string("      Content-Type: ") + type + "\n      Content-Length: [len]\n\n" + body;
    else
        out += "      Content-Length: 0\n\n";
    return out + "    ]]>\n  </send>\n";
}

// sipp calls us and takes our answer: INVITE with an offer, 200, ACK.
[[maybe_unused]] std::string callerCallUp(const std::string& offer = kSdp)
{
    return callerRequest("INVITE", "[branch]", "", "application/sdp", offer) +
           "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
           "  <recv response=\"200\"/>\n" +
           callerRequest("ACK", "[branch-3]");
}

[[maybe_unused]] std::string callerScenario(const std::string& steps)
{
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller">
)" + steps + "</scenario>\n";
}
// A request sipp sends inside the dialog it opened as the caller.
[[maybe_unused]] std::string inDialog(const char* method, int cseq, const std::string& headers = "", const char* type = nullptr,
                     const std::string& body = "")
{
    std::string out = std::string("  <send>\n    <![CDATA[\n      ") + method +
                      " sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
                      "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                      "      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                      "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: " +
                      std::to_string(cseq) + " " + method +
                      "\n      Contact: sip:sipp@[local_ip]:[local_port]\n      Max-Forwards: 70\n" + headers;
    if (type)
        out += std::string("      Content-Type: ") + type + "\n      Content-Length: [len]\n\n" + body;
    else
        out += "      Content-Length: 0\n\n";
    return out + "    ]]>\n  </send>\n";
}

// An answer to the request sipp received last, inside its dialog.
[[maybe_unused]] std::string inDialogAnswer(const char* status)
{
    return std::string(R"(  <send>
    <![CDATA[
      SIP/2.0 )") + status + R"(
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[service]@[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
)";
}

[[maybe_unused]] int countOf(unsigned message, int cid)
{
    int n = 0;
    for (const recorded_event_t& e : eventRecorder::instance().events())
        n += e.message == message && e.lparam == cid ? 1 : 0;
    return n;
}
} // namespace
