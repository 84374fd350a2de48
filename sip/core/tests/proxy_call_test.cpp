// A call through kamailio acting as a proxy that challenges the INVITE with
// 407: the core answers the challenge by itself, the relayed INVITE reaches
// the callee, and the answer comes back through the proxy.
#include "core_peer.h"
#include "eCore_auth.h"
#include "eCore_call.h"
#include "kamailio_peer.h"

namespace {

class ProxyCall : public CorePeer
{
protected:
    void SetUp() override
    {
        CorePeer::SetUp();
        kam.set_challenging_proxy(true);
        std::string why;
        ASSERT_TRUE(kam.start(why)) << why;
        ua.servers.push_back(test_dest(kamailioPeer::kHost, kam.port()));
    }

    // The callee's answer goes back along the Via path, to the proxy.
    void answer_via_proxy(const std::string& request, const char* status_line, const std::string& tag)
    {
        std::string vias;
        for (size_t at = request.find("\r\nVia: "); at != std::string::npos; at = request.find("\r\nVia: ", at + 2))
            vias += request.substr(at + 2, request.find("\r\n", at + 2) - at - 2) + "\r\n";
        const std::string answer = std::string("SIP/2.0 ") + status_line + "\r\n" + vias + "From: " +
                                   header(request, "From") + "\r\nTo: " + header(request, "To") + ";tag=" + tag +
                                   "\r\nCall-ID: " + header(request, "Call-ID") + "\r\nCSeq: " +
                                   header(request, "CSeq") + "\r\nContact: <sip:peer@127.0.0.3:" +
                                   std::to_string(peer_port) + ">\r\nContent-Length: 0\r\n\r\n";
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(kam.port()));
        inet_pton(AF_INET, kamailioPeer::kHost, &to.sin_addr);
        ASSERT_EQ(ssize_t(answer.size()),
                  sendto(peer, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    }

    // The next request of `method` that reaches the callee.
    std::string callee_receives(const std::string& method)
    {
        for (int i = 0; i < 8; ++i) {
            const std::string m = receive(5);
            if (m.empty() || m.rfind(method + " ", 0) == 0)
                return m;
        }
        return "";
    }

    kamailioPeer kam;
};

TEST_F(ProxyCall, ChallengedInviteIsAnsweredAndTheCallIsSetUpThroughTheProxy)
{
    eCore_lock(core);
    ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice", "alicepw", nullptr, "loopback.test", 0));
    core_message_t* invite = nullptr;
    linedata_t ld;
    ld.lid = 0;
    const std::string to = "<sip:peer@127.0.0.3:" + std::to_string(peer_port) + ">";
    EXPECT_EQ(0, eCore_call_build_initial_invite(core, &invite, to.c_str(), "<sip:alice@loopback.test>", nullptr,
                                                 "through the proxy", &ld));
    const int cid = eCore_call_send_initial_invite(core, invite, 0);
    eCore_unlock(core);
    ASSERT_GT(cid, 0);

    // The 407 raises an event; the automatic action sends the INVITE again with credentials.
    eCore_event_t* ev = next_event(5);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(cid, ev->cid);
    ASSERT_NE(nullptr, ev->response);
    EXPECT_EQ(407, ev->response->sip->status_code);
    eCore_event_free(ev);
    eCore_lock(core);
    eCore_automatic_action(core);
    eCore_unlock(core);

    const std::string relayed = callee_receives("INVITE");
    ASSERT_FALSE(relayed.empty()) << "the proxy did not accept the credentials";
    EXPECT_EQ("2 INVITE", header(relayed, "CSeq"));
    EXPECT_TRUE(header(relayed, "Proxy-Authorization").empty()) << "the proxy consumes them";
    EXPECT_NE(std::string::npos, relayed.find("Via: SIP/2.0/UDP 127.0.0.2:")) << relayed;

    answer_via_proxy(relayed, "200 OK", "callee1");
    int did = 0;
    for (int i = 0; i < 4 && did == 0; ++i) {
        ev = next_event(5);
        ASSERT_NE(nullptr, ev);
        if (ev->type == ECORE_CALL_ANSWERED)
            did = ev->did;
        eCore_event_free(ev);
    }
    ASSERT_GT(did, 0) << "no answered event";
    // The user agent acknowledges the answer; it goes to the callee's Contact.
    eCore_lock(core);
    EXPECT_EQ(0, eCore_call_send_ack(core, did, nullptr));
    eCore_unlock(core);
    const std::string ack = callee_receives("ACK");
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ("2 ACK", header(ack, "CSeq"));
    EXPECT_NE(std::string::npos, header(ack, "To").find("tag=callee1"));
}

} // namespace
