// Who may make the agent ring, and what a caller is told: with alice
// registered at kamailio an INVITE straight from another host, or from the
// registrar's host but another port, rings nothing while a call through the
// registrar rings; without a registration a direct
// call rings, and the answers name the user the caller asked for; a
// Request-URI of a scheme the agent does not serve is answered 416.
#include <string>

#include "call_flow_fixture.h"
#include "kamailio_peer.h"
#include "udp_peer.h"

namespace
{
// An INVITE with an offer from `from` (on `host`) for `requestUri`, addressed to `toUser`.
std::string inviteFrom(const udpPeer& from, const char* host, const std::string& requestUri,
                       const std::string& toUser, int n)
{
    const std::string me = std::string(host) + ":" + std::to_string(from.port());
    const std::string sdp = "v=0\r\no=peer 1 1 IN IP4 " + std::string(host) + "\r\ns=-\r\nc=IN IP4 " + host +
                            "\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    return "INVITE " + requestUri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-scr" +
           std::to_string(n) + "\r\nMax-Forwards: 70\r\nFrom: \"IT Support\" <sip:1002@" + host +
           ">;tag=scr" + std::to_string(n) + "\r\nTo: <sip:" + toUser + "@127.0.0.3>\r\nCall-ID: screening" +
           std::to_string(n) + "@" + host + "\r\nCSeq: 1 INVITE\r\nContact: <sip:1002@" + me +
           ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\n\r\n" + sdp;
}

// The user part of a To header value.
std::string toUserOf(const std::string& message)
{
    const std::string to = udpPeer::header(message, "To");
    const size_t at = to.find("sip:");
    return at == std::string::npos ? std::string() : to.substr(at + 4, to.find('@', at) - at - 4);
}

// The agent takes direct calls and calls for other users as the shipped
// settings have it, and the filter is at its shipped setting.
class screening : public callFlow
{
protected:
    void SetUp() override
    {
        callFlow::SetUp();
        phone_cfg* phone = sipua_get_phone_cfg();
        phone->check_trust_host = SIP_TRUST_HOST_WHILE_REGISTERED;
        phone->enable_direct_ip = 1;
        phone->allow_default_line = 1;
    }
    std::string us(const std::string& user) const
    {
        return "sip:" + user + "@127.0.0.3:" + std::to_string(cfg.sip_port);
    }
    // Sends the request and gives the first answer other than 100, or "" when none came within `wait`.
    std::string send(udpPeer& from, const std::string& text,
                     std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        from.sendTo("127.0.0.3", cfg.sip_port, text);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline)
        {
            const std::string m = from.receiveAnswer(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (m.empty() || m.compare(0, 12, "SIP/2.0 100 ") != 0)
                return m;
        }
        return {};
    }
};

// alice's line at kamailio, loaded but not yet registering, and the line of direct calls.
class registeredScreening : public screening
{
protected:
    void SetUp() override
    {
        screening::SetUp();
        if (IsSkipped())
            return;
        proxy.set_proxy(true);
        std::string why;
        ASSERT_TRUE(proxy.start(why)) << why;
        ASSERT_EQ(0, create(2));
        line = testLine("alice", {{kamailioPeer::kHost, proxy.port()}});
        setCodec(line.audio_codecs[0], "PCMU", 0);
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        // The line of direct calls to our address, as the program keeps one.
        ipLine = peerLine("", "127.0.0.2", 5060);
        ipLine.direct_ip = 1;
        ASSERT_EQ(0, sipua_line_load(ua, 1, &ipLine, 0));
    }
    // The stranger's INVITE for `user` rings: the call's id once it is offered, after its 180 was checked.
    int ringsFromStranger(const std::string& user)
    {
        eventRecorder::instance().clear();
        stranger.sendTo("127.0.0.3", cfg.sip_port, inviteFrom(stranger, "127.0.0.4", us(user), user, ++m_n));
        const int cid = waitForIncoming();
        if (cid <= 0 || sipua_call_response(ua, 0, cid, 180, 0) != 0)
            return -1;
        std::string ringing;
        EXPECT_TRUE(WAIT_UNTIL((ringing = stranger.receiveAnswer()).compare(0, 12, "SIP/2.0 100 ") != 0));
        EXPECT_EQ(0u, ringing.find("SIP/2.0 180 ")) << ringing;
        EXPECT_EQ(user, toUserOf(ringing)) << "the answer names the user asked for\n" << ringing;
        EXPECT_EQ(std::string::npos, udpPeer::header(ringing, "Contact").find("alice"))
            << "a direct call is not told the account's name\n"
            << ringing;
        EXPECT_EQ(0, sipua_call_reject(ua, 0, cid, 486, nullptr));
        const std::string busy = stranger.receiveAnswer();
        EXPECT_EQ(0u, busy.find("SIP/2.0 486 ")) << busy;
        stranger.sendTo("127.0.0.3", cfg.sip_port,
                        "ACK " + us(user) + " SIP/2.0\r\nVia: " + udpPeer::header(busy, "Via") +
                            "\r\nMax-Forwards: 70\r\nFrom: " + udpPeer::header(busy, "From") + "\r\nTo: " +
                            udpPeer::header(busy, "To") + "\r\nCall-ID: " + udpPeer::header(busy, "Call-ID") +
                            "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
        return cid;
    }
    line_cfg ipLine{};
    kamailioPeer proxy;
    udpPeer stranger{"127.0.0.4"};
    int m_n = 0;
};
} // namespace

TEST_F(registeredScreening, AnotherHostRingsUntilTheLineIsRegisteredThenOnlyCallsThroughTheRegistrarRing)
{
    // Not registered: a peer calling our address directly is a call like any other.
    EXPECT_GT(ringsFromStranger("helpdesk"), 0);

    ASSERT_EQ(0, sipua_register_open(ua, 0));
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 2) >= 0))
        << eventRecorder::instance().describe();
    eventRecorder::instance().clear();
    for (const char* user : {"alice", "helpdesk"})
    {
        SCOPED_TRACE(user);
        EXPECT_EQ("", send(stranger, inviteFrom(stranger, "127.0.0.4", us(user), user, ++m_n),
                           std::chrono::seconds(2)))
            << "the stranger is given no answer";
    }
    // Over UDP anyone may write the registrar's address as its source: from
    // its host but not from the port it sends from, nothing rings either.
    udpPeer forger{kamailioPeer::kHost};
    EXPECT_EQ("", send(forger, inviteFrom(forger, kamailioPeer::kHost, us("alice"), "alice", ++m_n),
                       std::chrono::seconds(2)))
        << "the forged registrar is given no answer";
    sippPeer caller;
    std::string why;
    const std::string target = std::string(kamailioPeer::kHost) + ":" + std::to_string(proxy.port());
    ASSERT_TRUE(
        caller.start({target, "-sn", "uac", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, "", why))
        << why;
    const int cid = waitForIncoming();
    ASSERT_GT(cid, 0);
    int offered = 0;
    for (const recorded_event_t& e : eventRecorder::instance().events())
        offered += e.message == SIP_CALL_INCOMING ? 1 : 0;
    EXPECT_EQ(1, offered) << "only the call through the registrar rings\n"
                          << eventRecorder::instance().describe();
    ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
    EXPECT_GE(waitFor(SIP_CALL_ESTABLISH, cid), 0);
    EXPECT_EQ(0, caller.wait_exit()) << caller.messages();

    // The filter switched off keeps its meaning: every host rings again.
    setPhone([](phone_cfg& p) { p.check_trust_host = 0; });
    EXPECT_GT(ringsFromStranger("helpdesk"), 0);
}

// RFC 3261 8.2.2.1: an INVITE for a URI of a scheme the agent does not serve is answered
// 416, whether the parser knows the scheme's form or not; the schemes we serve are not.
TEST_F(screening, InvitesForUrisOfSchemesWeDoNotServeAreAnswered416)
{
    ASSERT_EQ(0, create(2));
    line = peerLine("alice", "127.0.0.2", 5060);
    line.direct_ip = 1;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    udpPeer peer{"127.0.0.4"};
    const struct
    {
        std::string uri;
        const char* answer; // the first answer other than 100
    } rows[] = {
        {"nobodyKnowsThisScheme:totallyopaquecontent", "SIP/2.0 416 "},
        {"soap.beep://192.0.2.103:3002", "SIP/2.0 416 "},
        {"name:John_Smith", "SIP/2.0 416 "},
        {"mailto:alice@127.0.0.3", "SIP/2.0 416 "},
        {"SIPS:alice@127.0.0.3", nullptr}, // served: rings, and is answered below
        {us("alice"), nullptr},
    };
    int n = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.uri);
        eventRecorder::instance().clear();
        const std::string answer =
            send(peer, inviteFrom(peer, "127.0.0.4", r.uri, "alice", ++n), std::chrono::seconds(3));
        if (r.answer)
        {
            EXPECT_EQ(0u, answer.find(r.answer)) << answer;
            EXPECT_EQ(-1, firstOf(SIP_CALL_INCOMING));
            continue;
        }
        const int cid = waitForIncoming();
        ASSERT_GT(cid, 0);
        EXPECT_EQ(0, sipua_call_reject(ua, 0, cid, 486, nullptr));
        EXPECT_EQ(0u, peer.receiveAnswer().find("SIP/2.0 486 "));
    }
}
