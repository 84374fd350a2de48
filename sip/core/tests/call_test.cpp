// Calls over loopback: a test peer starts, changes and ends INVITE sessions
// with a running core and checks its answers and events.
#include "core_peer.h"
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_call.h"
#include "eCore_pub.h"
#include "ecore_internal.h"
#include "wait_until.h"

#include <atomic>
#include <set>
#include <vector>

namespace {

class Calls : public CorePeer
{
protected:
    // A request of the peer's call "c1" (From tag 99); `to_tag` empty for the initial INVITE.
    std::string peer_request(const char* method, const std::string& branch, int cseq, const std::string& to_tag,
                             const char* extra = "")
    {
        const std::string port = std::to_string(peer_port);
        return std::string(method) + " sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" + port +
               ";branch=" + branch + "\r\nMax-Forwards: 70\r\nTo: <sip:me@127.0.0.1>" +
               (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nFrom: <sip:peer@127.0.0.3>;tag=99\r\n"
               "Call-ID: c1\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\nContact: <sip:peer@127.0.0.3:" +
               port + ">\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }

    // The next message whose first line starts with `start` (provisional answers are skipped).
    std::string receive_starting(const std::string& start, int seconds = 3)
    {
        for (int i = 0; i < 6; ++i) {
            std::string m = receive(seconds);
            if (m.empty() || m.rfind(start, 0) == 0)
                return m;
        }
        return "";
    }

    static std::string to_tag_of(const std::string& msg)
    {
        const std::string to = header(msg, "To");
        size_t at = to.find(";tag=");
        return at == std::string::npos ? "" : to.substr(at + 5);
    }

    // Types of the events that come within a short while.
    std::multiset<int> drain_events()
    {
        std::multiset<int> types;
        while (eCore_event_t* ev = eCore_event_wait(core, 0, 300)) {
            types.insert(ev->type);
            eCore_event_free(ev);
        }
        return types;
    }

    // Answers an incoming request of a call through the call API.
    void answer(int tid, int status)
    {
        eCore_lock(core);
        core_message_t* msg = nullptr;
        EXPECT_EQ(0, eCore_call_build_answer(core, tid, status, &msg));
        if (msg) {
            EXPECT_EQ(0, eCore_call_send_answer(core, tid, status, msg));
        }
        eCore_unlock(core);
    }

    // Starts a call from the peer and answers it 200; returns our To tag.
    std::string established_call(int* tid_out = nullptr)
    {
        send_text(peer_request("INVITE", "z9hG4bKi1", 1, ""));
        eCore_event_t* ev = expect_event(ECORE_CALL_INVITE);
        if (!ev)
            return "";
        const int tid = ev->tid;
        eCore_event_free(ev);
        answer(tid, 200);
        const std::string ok = receive_starting("SIP/2.0 200");
        EXPECT_FALSE(ok.empty());
        if (tid_out)
            *tid_out = tid;
        return to_tag_of(ok);
    }
};

TEST_F(Calls, NewInviteStartsANumberedCallAndItsAckIsReported)
{
    send_text(peer_request("INVITE", "z9hG4bKi1", 1, ""));
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 100 Trying", 0)); // the 101 never leaves
    eCore_event_t* ev = expect_event(ECORE_CALL_INVITE);
    ASSERT_NE(nullptr, ev);
    EXPECT_GT(ev->cid, 0);
    EXPECT_GT(ev->did, 0);
    EXPECT_NE(ev->cid, ev->did);
    ASSERT_NE(nullptr, ev->request);
    const int tid = ev->tid, cid = ev->cid, did = ev->did;
    eCore_event_free(ev);

    // The retransmitted INVITE is absorbed by its transaction.
    send_text(peer_request("INVITE", "z9hG4bKi1", 1, ""));
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 100", 0));
    EXPECT_EQ(nullptr, next_event(0));

    answer(tid, 200);
    const std::string ok = receive_starting("SIP/2.0 200");
    ASSERT_FALSE(ok.empty());
    EXPECT_NE(std::string::npos, header(ok, "Contact").find("@127.0.0.1:")) << ok;
    const std::string tag = to_tag_of(ok);
    ASSERT_FALSE(tag.empty());

    send_text(peer_request("ACK", "z9hG4bKa1", 1, tag));
    ev = expect_event(ECORE_CALL_ACK);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(tid, ev->tid);
    EXPECT_EQ(cid, ev->cid);
    EXPECT_EQ(did, ev->did);
    ASSERT_NE(nullptr, ev->ack);
    EXPECT_STREQ("ACK", ev->ack->sip->sip_method);
    eCore_event_free(ev);
    eCore_lock(core);
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    EXPECT_EQ(0, _eCore_call_dialog_find(core, did, &call, &d));
    EXPECT_TRUE(d && !d->d_200ok); // the ACK stops the 2xx re-sending
    eCore_unlock(core);
}

// Ended in the moment it is answered, before its ACK: the 200 still leaves,
// nothing refuses the call after it, no BYE goes before the ACK, one right
// after it.
TEST_F(Calls, CallEndedBeforeItsAckIsByedOnceTheAckComes)
{
    send_text(peer_request("INVITE", "z9hG4bKh1", 1, ""));
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 100", 0));
    eCore_event_t* ev = expect_event(ECORE_CALL_INVITE);
    ASSERT_NE(nullptr, ev);
    const int tid = ev->tid, cid = ev->cid, did = ev->did;
    eCore_event_free(ev);
    eCore_lock(core);
    core_message_t* msg = nullptr;
    EXPECT_EQ(0, eCore_call_build_answer(core, tid, 200, &msg));
    ASSERT_NE(nullptr, msg);
    EXPECT_EQ(0, eCore_call_send_answer(core, tid, 200, msg));
    EXPECT_EQ(0, eCore_call_terminate2(core, cid, did, nullptr));
    eCore_unlock(core);
    const std::string ok = receive_starting("SIP/2.0 200");
    ASSERT_FALSE(ok.empty());
    for (std::string m = receive(1); !m.empty(); m = receive(1))
        EXPECT_EQ(0u, m.rfind("SIP/2.0 200", 0)) << "before the ACK only the 200 again:\n" << m;
    send_text(peer_request("ACK", "z9hG4bKa1", 1, to_tag_of(ok)));
    EXPECT_FALSE(receive_starting("BYE ").empty());
    EXPECT_EQ(nullptr, next_event(0)) << "the ended call's ACK is not reported";
}

TEST_F(Calls, BareAlertInfoReachesTheUserAgent)
{
    send_text(peer_request("INVITE", "z9hG4bKai", 1, "", "Alert-Info: sipXpage\r\n"));
    eCore_event_t* ev = expect_event(ECORE_CALL_INVITE);
    ASSERT_NE(nullptr, ev);
    ASSERT_NE(nullptr, ev->request);
    osip_call_info_t* alert = nullptr;
    osip_message_get_alert_info(ev->request->sip, 0, &alert);
    ASSERT_NE(nullptr, alert);
    EXPECT_STREQ("sipXpage", alert->element);
    eCore_event_free(ev);
}

TEST_F(Calls, RequestsInsideTheDialogAreCheckedAndAnswered)
{
    const std::string tag = established_call();
    ASSERT_FALSE(tag.empty());
    send_text(peer_request("ACK", "z9hG4bKa1", 1, tag));
    eCore_event_free(expect_event(ECORE_CALL_ACK));

    struct
    {
        const char* name;
        const char* method;
        int cseq;
        const char* extra;
        const char* answer; // first line expected, "" when nothing must come back
        int event;          // -1: none
    } cases[] = {
        {"re-INVITE", "INVITE", 2, "", "SIP/2.0 100", ECORE_CALL_REINVITE},
        {"older CSeq", "INFO", 1, "", "SIP/2.0 500", -1},
        {"re-INVITE while the last one is unanswered", "INVITE", 3, "", "SIP/2.0 500 Retry Later", -1},
        {"same CSeq again is dropped", "INFO", 3, "", "", -1},
        {"INFO", "INFO", 4, "", "", ECORE_CALL_MESSAGE_NEW},
        {"BYE asking for an unknown option", "BYE", 5, "Require: foo\r\n", "SIP/2.0 420", ECORE_CALL_MESSAGE_NEW},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send_text(peer_request(c.method, "z9hG4bKd" + std::to_string(++round), c.cseq, tag, c.extra));
        if (*c.answer) {
            const std::string got = receive_starting(c.answer);
            EXPECT_FALSE(got.empty());
            if (std::string(c.answer) == "SIP/2.0 500 Retry Later") {
                EXPECT_EQ("10", header(got, "Retry-After"));
            }
            if (std::string(c.method) == "BYE") {
                EXPECT_EQ("foo", header(got, "Unsupported"));
            }
        }
        if (c.event >= 0) {
            eCore_event_t* ev = expect_event(c.event);
            eCore_event_free(ev);
        }
    }
    // The 420 BYE still ends the dialog: a later request gets 481.
    eCore_event_free(expect_event(ECORE_CALL_CLOSED));
    send_text(peer_request("INFO", "z9hG4bKd9", 9, tag));
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 481", 0));
}

namespace
{

// A UDP socket of its own on a loopback address, for a sender other than the peer.
struct Sender
{
    int fd = -1;
    int port = 0;
    std::string host;
    explicit Sender(const char* address) : host(address)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, address, &me.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0)
        {
            socklen_t len = sizeof me;
            getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
            port = ntohs(me.sin_port);
        }
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Sender() { close(fd); }
    // What came back within `ms`, "" for nothing.
    std::string receive(int ms = 1000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[4096];
        while (std::chrono::steady_clock::now() < deadline)
        {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                return std::string(buf, size_t(n));
        }
        return "";
    }
};

} // namespace

// Anyone who saw the call's Call-ID and tags can write its requests; only
// the peer's host (its NAT may move its port) and, after a target refresh,
// the new target's host are heard. A stranger's BYE, INFO, re-INVITE and
// CANCEL get no answer and raise nothing.
TEST_F(Calls, OnlyTheDialogsPeerIsHeardInsideIt)
{
    ua.set([&] { ua.server_host = "127.0.0.200"; });
    const std::string tag = established_call();
    ASSERT_FALSE(tag.empty());
    send_text(peer_request("ACK", "z9hG4bKa1", 1, tag));
    eCore_event_free(expect_event(ECORE_CALL_ACK));

    // The request of `from`, naming it in Via and Contact (at `contact` when given).
    const auto from = [&](const Sender& s, const char* method, const std::string& branch, int cseq,
                          const char* contact = nullptr) {
        std::string r = peer_request(method, branch, cseq, tag);
        const std::string mine = "127.0.0.3:" + std::to_string(peer_port);
        const std::string via = s.host + ":" + std::to_string(s.port);
        r.replace(r.find(mine), mine.size(), via);
        r.replace(r.find(mine), mine.size(),
                  std::string(contact ? contact : s.host.c_str()) + ":" + std::to_string(s.port));
        return r;
    };
    const Sender stranger("127.0.0.9");
    struct
    {
        const char* method;
        int cseq;
    } tries[] = {{"INFO", 50}, {"INVITE", 51}, {"UPDATE", 52}, {"BYE", 53}};
    int round = 0;
    for (const auto& t : tries)
    {
        SCOPED_TRACE(t.method);
        send_text(from(stranger, t.method, "z9hG4bKs" + std::to_string(++round), t.cseq), stranger.fd);
        EXPECT_EQ("", stranger.receive());
        EXPECT_TRUE(drain_events().empty());
    }

    // The peer's NAT moved its port: still heard, and its re-INVITE moves the target.
    const Sender rebound("127.0.0.3");
    send_text(from(rebound, "INFO", "z9hG4bKp1", 2), rebound.fd);
    eCore_event_free(expect_event(ECORE_CALL_MESSAGE_NEW));
    send_text(from(rebound, "INVITE", "z9hG4bKp2", 3, "127.0.0.5"), rebound.fd);
    eCore_event_t* ev = expect_event(ECORE_CALL_REINVITE);
    ASSERT_NE(nullptr, ev);
    const int tid = ev->tid;
    eCore_event_free(ev);
    EXPECT_EQ(0u, rebound.receive().rfind("SIP/2.0 100", 0));
    answer(tid, 200);
    EXPECT_EQ(0u, rebound.receive().rfind("SIP/2.0 200", 0));
    send_text(from(rebound, "ACK", "z9hG4bKp3", 3, "127.0.0.5"), rebound.fd);
    eCore_event_free(expect_event(ECORE_CALL_ACK));

    // The new target's host is heard, the old one too (its ACK may still
    // come from there); a configured server is; the stranger still is not.
    const Sender moved("127.0.0.5");
    send_text(from(moved, "INFO", "z9hG4bKm1", 4, "127.0.0.5"), moved.fd);
    eCore_event_free(expect_event(ECORE_CALL_MESSAGE_NEW));
    send_text(peer_request("INFO", "z9hG4bKo1", 5, tag));
    eCore_event_free(expect_event(ECORE_CALL_MESSAGE_NEW));
    const Sender server("127.0.0.200");
    send_text(from(server, "INFO", "z9hG4bKv1", 6), server.fd);
    eCore_event_free(expect_event(ECORE_CALL_MESSAGE_NEW));
    send_text(from(stranger, "BYE", "z9hG4bKs9", 90), stranger.fd);
    EXPECT_EQ("", stranger.receive());
    EXPECT_TRUE(drain_events().empty());

    // The peer's BYE from its new host ends the call.
    send_text(from(moved, "BYE", "z9hG4bKm2", 7, "127.0.0.5"), moved.fd);
    EXPECT_EQ(0u, moved.receive().rfind("SIP/2.0 200", 0));
    EXPECT_EQ(1u, drain_events().count(ECORE_CALL_CLOSED));
}

// A CANCEL takes its INVITE's path: a stranger's, with the INVITE's branch,
// cancels nothing; the caller's own still does.
TEST_F(Calls, OnlyTheInvitesSenderCancelsIt)
{
    send_text(peer_request("INVITE", "z9hG4bKc1", 1, ""));
    eCore_event_free(expect_event(ECORE_CALL_INVITE));
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 100", 0));
    const Sender stranger("127.0.0.9");
    std::string cancel = peer_request("CANCEL", "z9hG4bKc1", 1, "");
    const std::string mine = "127.0.0.3:" + std::to_string(peer_port);
    std::string forged = cancel;
    forged.replace(forged.find(mine), mine.size(), "127.0.0.9:" + std::to_string(stranger.port));
    send_text(forged, stranger.fd);
    EXPECT_EQ("", stranger.receive());
    EXPECT_EQ(0u, drain_events().count(ECORE_CALL_CANCELLED));
    EXPECT_EQ("", receive(1)) << "the INVITE was answered";

    send_text(cancel);
    std::set<std::string> got;
    for (int i = 0; i < 2; ++i)
        got.insert(receive().substr(0, 11));
    EXPECT_EQ((std::set<std::string>{"SIP/2.0 200", "SIP/2.0 487"}), got);
}

TEST_F(Calls, ByeIsAnsweredByItsRequireHeader)
{
    struct
    {
        const char* require;
        const char* answer;
    } cases[] = {{"Require: timer\r\n", "SIP/2.0 200"}, {"", "SIP/2.0 200"}, {"Require: x-magic\r\n", "SIP/2.0 420"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.require);
        ++round;
        // A fresh call each round: Call-ID and tags differ.
        const std::string cid = "bye" + std::to_string(round);
        std::string invite = peer_request("INVITE", "z9hG4bKbi" + std::to_string(round), 1, "");
        invite.replace(invite.find("Call-ID: c1"), 11, "Call-ID: " + cid);
        send_text(invite);
        eCore_event_t* ev = expect_event(ECORE_CALL_INVITE);
        ASSERT_NE(nullptr, ev);
        const int tid = ev->tid;
        eCore_event_free(ev);
        answer(tid, 200);
        const std::string tag = to_tag_of(receive_starting("SIP/2.0 200"));
        std::string bye = peer_request("BYE", "z9hG4bKbb" + std::to_string(round), 2, tag, c.require);
        bye.replace(bye.find("Call-ID: c1"), 11, "Call-ID: " + cid);
        send_text(bye);
        EXPECT_EQ(0u, receive_starting("SIP/2.0 ").rfind(c.answer, 0));
        const std::multiset<int> types = drain_events();
        EXPECT_EQ(1u, types.count(ECORE_CALL_MESSAGE_NEW));
        EXPECT_EQ(1u, types.count(ECORE_CALL_CLOSED));
    }
    // BYE without our tag inside a live call.
    send_text(peer_request("INVITE", "z9hG4bKbnti", 1, ""));
    eCore_event_free(expect_event(ECORE_CALL_INVITE));
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 100", 0));
    send_text(peer_request("BYE", "z9hG4bKbnt", 2, ""));
    const std::string got = receive();
    EXPECT_EQ(0u, got.rfind("SIP/2.0 481 Missing tags in BYE", 0)) << got;
}

TEST_F(Calls, CancelEndsAnUnansweredInviteAndIsReportedOnce)
{
    send_text(peer_request("INVITE", "z9hG4bKc1", 1, ""));
    eCore_event_free(expect_event(ECORE_CALL_INVITE));
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 100", 0));
    std::string cancel = peer_request("CANCEL", "z9hG4bKc1", 1, "");
    send_text(cancel);
    std::set<std::string> got;
    for (int i = 0; i < 2; ++i) {
        const std::string m = receive();
        got.insert(m.substr(0, 11) + " " + header(m, "CSeq"));
        if (m.rfind("SIP/2.0 487", 0) == 0) // the peer acknowledges the final answer
            send_text(peer_request("ACK", "z9hG4bKc1", 1, to_tag_of(m)));
    }
    EXPECT_EQ((std::set<std::string>{"SIP/2.0 200 1 CANCEL", "SIP/2.0 487 1 INVITE"}), got);
    const std::multiset<int> types = drain_events();
    EXPECT_EQ(1u, types.count(ECORE_CALL_CANCELLED));

    // Too late: the INVITE was answered. 481, and the user agent still hears of it once.
    int tid = 0;
    std::string invite = peer_request("INVITE", "z9hG4bKc2", 1, "");
    invite.replace(invite.find("Call-ID: c1"), 11, "Call-ID: c2");
    send_text(invite);
    eCore_event_t* ev = expect_event(ECORE_CALL_INVITE);
    ASSERT_NE(nullptr, ev);
    tid = ev->tid;
    eCore_event_free(ev);
    answer(tid, 200);
    ASSERT_FALSE(receive_starting("SIP/2.0 200").empty());
    cancel = peer_request("CANCEL", "z9hG4bKc2", 1, "");
    cancel.replace(cancel.find("Call-ID: c1"), 11, "Call-ID: c2");
    send_text(cancel);
    const std::string late = receive();
    EXPECT_EQ(0u, late.rfind("SIP/2.0 481", 0)) << late;
    EXPECT_EQ(1u, drain_events().count(ECORE_CALL_CANCELLED));

    // A CANCEL of nothing.
    send_text(peer_request("CANCEL", "z9hG4bKnothing", 1, ""));
    const std::string none = receive();
    EXPECT_EQ(0u, none.rfind("SIP/2.0 481", 0)) << none;
}

TEST_F(Calls, NewInviteWithAToTagFollowsTheLineCheck)
{
    send_text(peer_request("INVITE", "z9hG4bKt1", 1, "stale"));
    EXPECT_EQ(0u, receive_starting("SIP/2.0 4").rfind("SIP/2.0 481", 0));
    EXPECT_EQ(nullptr, next_event(0));
    ua.totag_check = 0;
    send_text(peer_request("INVITE", "z9hG4bKt2", 1, "stale"));
    eCore_event_free(expect_event(ECORE_CALL_INVITE));
}

// ---- calls this side starts

class OutgoingCalls : public Calls
{
protected:
    void SetUp() override
    {
        Calls::SetUp();
        ua.servers.push_back(test_dest("127.0.0.3", peer_port));
    }

    // Sends an INVITE through the call API; returns the call id.
    int start_call(const char* extra_header = nullptr)
    {
        eCore_lock(core);
        core_message_t* invite = nullptr;
        linedata_t ld;
        ld.lid = 0;
        const std::string to = "<sip:peer@127.0.0.3:" + std::to_string(peer_port) + ">";
        EXPECT_EQ(0, eCore_call_build_initial_invite(core, &invite, to.c_str(), "<sip:alice@127.0.0.1>", nullptr,
                                                     "hello", &ld));
        if (extra_header)
            osip_message_set_proxy_authorization(invite->sip, extra_header);
        const int cid = eCore_call_send_initial_invite(core, invite, 0);
        eCore_unlock(core);
        sent_invite = receive_starting("INVITE ");
        EXPECT_FALSE(sent_invite.empty());
        return cid;
    }

    // An answer of the peer to our INVITE, with its own To tag.
    std::string peer_answer(const char* status_line, const std::string& tag, int cseq = 1,
                            const char* method = "INVITE", const std::string& request = "")
    {
        const std::string& req = request.empty() ? sent_invite : request;
        return std::string("SIP/2.0 ") + status_line + "\r\nVia: " + header(req, "Via") + "\r\nFrom: " +
               header(req, "From") + "\r\nTo: " + header(req, "To") + ";tag=" + tag + "\r\nCall-ID: " +
               header(req, "Call-ID") + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
               "\r\nContact: <sip:peer@127.0.0.3:" + std::to_string(peer_port) + ">\r\nContent-Length: 0\r\n\r\n";
    }

    std::string sent_invite;
};

TEST_F(OutgoingCalls, AnswersMakeTheDialogAndForkedAnswersAreAcknowledgedAndEnded)
{
    const char* credential = "Digest username=\"alice\", realm=\"pbx\", nonce=\"n1\", uri=\"sip:peer@127.0.0.3\", "
                             "response=\"0123456789abcdef0123456789abcdef\"";
    const int cid = start_call(credential);
    ASSERT_GT(cid, 0);
    EXPECT_EQ("hello", header(sent_invite, "Subject"));
    EXPECT_FALSE(header(sent_invite, "Contact").empty());

    send_text(peer_answer("180 Ringing", "fa"));
    eCore_event_t* ev = expect_event(ECORE_CALL_RINGING);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(cid, ev->cid);
    const int did = ev->did;
    EXPECT_GT(did, 0);
    eCore_event_free(ev);

    send_text(peer_answer("200 OK", "fa"));
    ev = expect_event(ECORE_CALL_ANSWERED);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(did, ev->did); // the early dialog became the confirmed one
    eCore_event_free(ev);
    eCore_lock(core);
    EXPECT_EQ(0, eCore_call_send_ack(core, did, nullptr));
    eCore_unlock(core);
    const std::string ack = receive_starting("ACK ");
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ("1 ACK", header(ack, "CSeq"));
    EXPECT_NE(std::string::npos, header(ack, "To").find("tag=fa"));

    // A repeated 2xx gets the same ACK again.
    send_text(peer_answer("200 OK", "fa"));
    EXPECT_EQ(header(ack, "Via"), header(receive_starting("ACK "), "Via"));

    // A 2xx of another fork is acknowledged and ended. Only the destination the
    // INVITE went to may see our proxy credentials.
    int other = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.4", &a.sin_addr);
    ASSERT_EQ(0, bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a));
    timeval tv{3, 0};
    setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct
    {
        const char* name;
        const char* tag;
        int from;
        bool credentials;
    } forks[] = {{"from elsewhere", "fb", other, false}, {"from the destination", "fc", -1, true}};
    for (const auto& f : forks) {
        SCOPED_TRACE(f.name);
        send_text(peer_answer("200 OK", f.tag), f.from);
        std::string fork_ack, bye;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            ssize_t n = recv(f.from < 0 ? peer : f.from, buf, sizeof buf, 0);
            ASSERT_GT(n, 0);
            std::string m(buf, size_t(n));
            (m.rfind("ACK ", 0) == 0 ? fork_ack : bye) = m;
        }
        ASSERT_EQ(0u, bye.rfind("BYE ", 0)) << bye;
        EXPECT_NE(std::string::npos, header(fork_ack, "To").find(std::string("tag=") + f.tag));
        EXPECT_NE(std::string::npos, header(bye, "To").find(std::string("tag=") + f.tag));
        EXPECT_EQ("1 ACK", header(fork_ack, "CSeq"));
        EXPECT_EQ("6 BYE", header(bye, "CSeq"));
        EXPECT_EQ(f.credentials, fork_ack.find("Proxy-Authorization:") != std::string::npos) << fork_ack;
    }
    close(other);
    EXPECT_EQ(nullptr, next_event(0));

    eCore_lock(core);
    EXPECT_EQ(0, eCore_call_terminate2(core, cid, did, nullptr));
    eCore_unlock(core);
    const std::string bye = receive_starting("BYE ");
    ASSERT_FALSE(bye.empty());
    EXPECT_EQ("2 BYE", header(bye, "CSeq"));
    send_text(peer_answer("200 OK", "fa", 2, "BYE", bye));
    eCore_event_free(expect_event(ECORE_CALL_MESSAGE_ANSWERED));
}

TEST_F(OutgoingCalls, FailuresEndTheCall)
{
    const int cid = start_call();
    ASSERT_GT(cid, 0);
    send_text(peer_answer("486 Busy Here", "b1"));
    eCore_event_t* ev = expect_event(ECORE_CALL_REQUESTFAILURE);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(cid, ev->cid);
    eCore_event_free(ev);
    EXPECT_FALSE(receive_starting("ACK ").empty()); // the transaction acknowledges it
    // Ending a call that got a 180 sends CANCEL.
    const int second = start_call();
    send_text(peer_answer("180 Ringing", "r1"));
    ev = expect_event(ECORE_CALL_RINGING);
    ASSERT_NE(nullptr, ev);
    const int did = ev->did;
    eCore_event_free(ev);
    eCore_lock(core);
    EXPECT_EQ(1, eCore_call_terminate2(core, second, did, nullptr));
    eCore_unlock(core);
    EXPECT_FALSE(receive_starting("CANCEL ").empty());
}

// Each class of final answer has its own callback and event, for our INVITE and
// for a request outside calls; silence ends in a timeout or a failure.
TEST_F(OutgoingCalls, EachFinalAnswerClassRaisesItsEventAndSilenceEndsTheRequest)
{
    struct
    {
        const char* status;
        int call_event;
        int message_event;
    } cases[] = {
        {"200 OK", ECORE_CALL_ANSWERED, ECORE_MESSAGE_ANSWERED},
        {"302 Moved Temporarily", ECORE_CALL_REDIRECTED, ECORE_MESSAGE_REDIRECTED},
        {"404 Not Found", ECORE_CALL_REQUESTFAILURE, ECORE_MESSAGE_REQUESTFAILURE},
        {"503 Service Unavailable", ECORE_CALL_SERVERFAILURE, ECORE_MESSAGE_SERVERFAILURE},
        {"603 Decline", ECORE_CALL_GLOBALFAILURE, ECORE_MESSAGE_GLOBALFAILURE},
    };
    const std::string to = "<sip:peer@127.0.0.3:" + std::to_string(peer_port) + ">";
    linedata_t ld;
    ld.lid = 0;
    auto send_message = [&] {
        eCore_lock(core);
        core_message_t* m = nullptr;
        EXPECT_EQ(0, eCore_message_build_request(core, &m, "MESSAGE", to.c_str(), "<sip:alice@127.0.0.1>", nullptr, &ld));
        EXPECT_EQ(0, eCore_message_send_request(core, m));
        eCore_unlock(core);
        return receive_starting("MESSAGE ");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const int cid = start_call();
        send_text(peer_answer(c.status, "t1"));
        eCore_event_t* ev = expect_event(c.call_event);
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(cid, ev->cid);
        eCore_event_free(ev);

        const std::string message = send_message();
        ASSERT_FALSE(message.empty());
        send_text(peer_answer(c.status, "t2", 1, "MESSAGE", message));
        ev = expect_event(c.message_event);
        ASSERT_NE(nullptr, ev);
        ASSERT_NE(nullptr, ev->response);
        EXPECT_EQ(atoi(c.status), ev->response->sip->status_code);
        eCore_event_free(ev);
        drain_events();
    }

    // Unanswered: timer B ends the INVITE, timer F the MESSAGE (64 T1).
    struct clock_t_
    {
        static int64_t now(void* ctx) { return static_cast<std::atomic<int64_t>*>(ctx)->load(); }
    };
    // Static: the core may still read the clock after a failed check ends the test early.
    static std::atomic<int64_t> fake;
    fake = 1000000; // afresh when the program repeats its tests
    eCore_set_clock(core, clock_t_::now, &fake);
    const int cid = start_call();
    ASSERT_FALSE(send_message().empty());
    fake += 64 * 500;
    _eCore_wakeup(core);
    // The jump also ends the release wait of the calls above: their
    // ECORE_CALL_RELEASED may come first, in any number.
    std::multiset<int> types;
    while (types.size() < 2) {
        eCore_event_t* ev = next_event();
        ASSERT_NE(nullptr, ev);
        if (ev->type == ECORE_CALL_RELEASED) {
            eCore_event_free(ev);
            continue;
        }
        types.insert(ev->type);
        if (ev->type == ECORE_CALL_TIMEOUT) {
            EXPECT_EQ(cid, ev->cid);
        }
        eCore_event_free(ev);
    }
    EXPECT_EQ((std::multiset<int>{ECORE_CALL_TIMEOUT, ECORE_MESSAGE_REQUESTFAILURE}), types);
    eCore_set_clock(core, nullptr, nullptr);
}

TEST_F(OutgoingCalls, ChallengedOrRedirectedInviteIsSentAgain)
{
    ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice", "secret", nullptr, "pbx", 0));
    struct
    {
        const char* name;
        const char* status;
        const char* extra;
        const char* expect_header; // in the INVITE sent again
        const char* expect_uri;    // start of its request line
    } cases[] = {
        {"407", "407 Proxy Authentication Required",
         "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"abc123\", algorithm=MD5\r\n", "Proxy-Authorization", "INVITE sip:peer@"},
        {"302", "302 Moved Temporarily", "", "Diversion", "INVITE sip:bob@127.0.0.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int cid = start_call();
        ASSERT_GT(cid, 0);
        std::string extra = c.extra;
        if (std::string(c.name) == "302")
            extra = "Diversion: <sip:peer@127.0.0.3>;reason=unconditional\r\n";
        std::string answer = peer_answer(c.status, "x1");
        answer.insert(answer.find("Content-Length"), extra);
        if (std::string(c.name) == "302")
            answer.replace(answer.find("Contact: <sip:peer@"), 19, "Contact: <sip:bob@");
        send_text(answer);
        eCore_event_t* ev = next_event();
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(cid, ev->cid);
        eCore_event_free(ev);
        EXPECT_FALSE(receive_starting("ACK ").empty());
        eCore_lock(core);
        eCore_automatic_action(core);
        eCore_unlock(core);
        const std::string again = receive_starting("INVITE ");
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(0u, again.rfind(c.expect_uri, 0)) << again;
        EXPECT_EQ("2 INVITE", header(again, "CSeq"));
        EXPECT_FALSE(header(again, c.expect_header).empty()) << again;
        EXPECT_NE(header(sent_invite, "Via"), header(again, "Via"));
        // The same answer again is not retried a second time.
        eCore_lock(core);
        eCore_automatic_action(core);
        eCore_unlock(core);
        send_text(peer_answer("200 OK", "x1", 2, "INVITE", again));
        eCore_event_t* ok = expect_event(ECORE_CALL_ANSWERED);
        eCore_event_free(ok);
        EXPECT_EQ("", receive_starting("INVITE ", 1));
    }
}

TEST_F(OutgoingCalls, ReliableProvisionalAnswerIsAcknowledged)
{
    const int cid = start_call();
    ASSERT_GT(cid, 0);
    std::string early = peer_answer("183 Session Progress", "p1");
    early.insert(early.find("Content-Length"), "Require: 100rel\r\nRSeq: 1\r\n");
    send_text(early);
    eCore_event_t* ev = expect_event(ECORE_CALL_RINGING);
    ASSERT_NE(nullptr, ev);
    const int tid = ev->tid;
    eCore_event_free(ev);
    eCore_lock(core);
    core_message_t* prack = nullptr;
    EXPECT_EQ(0, eCore_call_build_prack(core, tid, &prack));
    EXPECT_EQ(0, eCore_call_send_prack(core, tid, prack));
    eCore_unlock(core);
    const std::string got = receive_starting("PRACK ");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("1 1 INVITE", header(got, "RAck"));
    EXPECT_EQ("2 PRACK", header(got, "CSeq"));
    EXPECT_NE(std::string::npos, header(got, "To").find("tag=p1"));

    // Once answered, the INVITE is past proceeding: no PRACK any more.
    send_text(peer_answer("200 OK", "p1"));
    eCore_event_free(expect_event(ECORE_CALL_ANSWERED));
    eCore_lock(core);
    EXPECT_EQ(-3, eCore_call_build_prack(core, tid, &prack));
    EXPECT_EQ(-6, eCore_call_build_prack(core, 99999, &prack));
    eCore_unlock(core);
}

TEST_F(OutgoingCalls, UnansweredInviteIsSentAgainForTheNextServer)
{
    const int cid = start_call();
    ASSERT_GT(cid, 0);
    eCore_lock(core);
    eCore_call_t* call = nullptr;
    EXPECT_EQ(0, _eCore_call_find(core, cid, &call));
    core_transaction_t* first = call ? call->c_out_tr : nullptr;
    EXPECT_EQ(0, eCore_call_retry_no_response_request(core, call, nullptr, first, nullptr));
    EXPECT_NE(first, call ? call->c_out_tr : nullptr); // the new INVITE is the call's now
    EXPECT_EQ(-2, eCore_call_retry_no_response_request(core, nullptr, nullptr, nullptr, nullptr));
    eCore_unlock(core);
    const std::string again = receive_starting("INVITE ");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ("2 INVITE", header(again, "CSeq"));
    EXPECT_NE(header(sent_invite, "Via"), header(again, "Via"));
    EXPECT_EQ(header(sent_invite, "Call-ID"), header(again, "Call-ID"));
}

TEST_F(Calls, ReInviteMeetingOurOwnPendingReInviteGets491)
{
    ua.servers.push_back(test_dest("127.0.0.3", peer_port));
    const std::string tag = established_call();
    ASSERT_FALSE(tag.empty());
    send_text(peer_request("ACK", "z9hG4bKa1", 1, tag));
    eCore_event_t* ev = expect_event(ECORE_CALL_ACK);
    ASSERT_NE(nullptr, ev);
    const int did = ev->did;
    eCore_event_free(ev);

    eCore_lock(core);
    core_message_t* reinvite = nullptr;
    EXPECT_EQ(0, eCore_call_build_request(core, did, "INVITE", &reinvite));
    EXPECT_EQ(0, eCore_call_send_request(core, did, reinvite));
    core_message_t* again = nullptr;
    EXPECT_EQ(-3, eCore_call_build_request(core, did, "INVITE", &again)); // ours is still open
    core_message_t* info = nullptr;
    EXPECT_EQ(0, eCore_call_build_request(core, did, "INFO", &info)); // never refused
    core_message_free(info);
    eCore_unlock(core);
    const std::string ours = receive_starting("INVITE ");
    ASSERT_FALSE(ours.empty());
    EXPECT_NE(std::string::npos, header(ours, "From").find("tag=" + tag));

    send_text(peer_request("INVITE", "z9hG4bKglare", 2, tag));
    const std::string got = receive_starting("SIP/2.0 491");
    EXPECT_FALSE(got.empty());
}

TEST_F(Calls, UnacknowledgedAnswerIsResentThenTheCallIsDropped)
{
    struct clock_t_
    {
        static int64_t now(void* ctx) { return static_cast<std::atomic<int64_t>*>(ctx)->load(); }
    };
    // Static: the core may still read the clock after a failed check ends the test early.
    static std::atomic<int64_t> fake;
    fake = 1000000; // afresh when the program repeats its tests
    eCore_set_clock(core, clock_t_::now, &fake);
    ua.servers.push_back(test_dest("127.0.0.3", peer_port));
    const std::string tag = established_call();
    ASSERT_FALSE(tag.empty());
    std::vector<int> gaps; // ms between re-sent 200s
    int64_t last = fake;
    while (gaps.size() < 10) {
        fake += 500;
        eCore_event_t* ev = eCore_event_wait(core, 0, 0); // runs the re-sending
        ASSERT_EQ(nullptr, ev);
        _eCore_wakeup(core);
        // The 200 leaves as a deferred send of the core thread: once its
        // queue is empty and the round that took it has let go of the
        // instance lock, the datagram is in our socket (however slow the machine).
        auto sent_all = [&] {
            std::lock_guard<std::mutex> g(core->j_core->user_event_lock);
            return core->j_core->user_events.empty();
        };
        ASSERT_TRUE(WAIT_UNTIL(sent_all()));
        eCore_lock(core);
        eCore_unlock(core);
        char buf[4096];
        ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && std::string(buf, size_t(n)).rfind("SIP/2.0 200", 0) == 0) {
            gaps.push_back(int(fake - last));
            last = fake;
        }
        ASSERT_LT(fake.load(), 1000000 + 60000) << "re-sending stalled";
    }
    EXPECT_EQ((std::vector<int>{500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}), gaps);
    timeval tv{3, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    fake += 4000;
    eCore_event_t* ev = eCore_event_wait(core, 0, 0);
    if (!ev)
        ev = next_event();
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(ECORE_CALL_CLOSED, ev->type);
    eCore_event_free(ev);
    EXPECT_FALSE(receive_starting("BYE ", 10).empty()); // a slow (sanitized, loaded) core thread has time
    eCore_set_clock(core, nullptr, nullptr);
}

// Requests of an RFC 2543 peer carry no branch: their transactions are
// matched by Request-URI, From tag, Call-ID, CSeq number and top Via instead.
TEST_F(Calls, RequestsWithoutABranchAreMatchedByTheirFields)
{
    auto without_branch = [](std::string text) {
        const size_t at = text.find(";branch=");
        text.erase(at, text.find("\r\n", at) - at);
        return text;
    };
    // Outside a call: reported once, its retransmission answered by the transaction.
    const std::string options = without_branch(request("OPTIONS", "x"));
    ASSERT_EQ(std::string::npos, options.find("branch"));
    send_text(options);
    eCore_event_t* ev = expect_event(ECORE_MESSAGE_NEW);
    ASSERT_NE(nullptr, ev);
    const int otid = ev->tid;
    eCore_event_free(ev);
    eCore_lock(core);
    EXPECT_EQ(0, eCore_message_send_answer(core, otid, 200, nullptr));
    eCore_unlock(core);
    const std::string ok = receive();
    ASSERT_EQ(0u, ok.rfind("SIP/2.0 200", 0)) << ok;
    EXPECT_EQ(std::string::npos, header(ok, "Via").find("branch")) << "the Via goes back as it came";
    send_text(options);
    EXPECT_EQ(ok, receive());
    EXPECT_EQ(nullptr, next_event(0));

    // An INVITE refused 486: its retransmission is absorbed, and the ACK (with our To tag) ends the
    // transaction's answer retransmissions.
    const std::string invite = without_branch(peer_request("INVITE", "x", 1, ""));
    send_text(invite);
    ev = expect_event(ECORE_CALL_INVITE);
    ASSERT_NE(nullptr, ev);
    const int tid = ev->tid;
    eCore_event_free(ev);
    send_text(invite);
    EXPECT_EQ(0u, receive_starting("SIP/2.0 100").rfind("SIP/2.0 100", 0));
    EXPECT_EQ(nullptr, next_event(0));
    answer(tid, 486);
    const std::string busy = receive_starting("SIP/2.0 486");
    ASSERT_FALSE(busy.empty());
    const std::string ack = without_branch(peer_request("ACK", "x", 1, to_tag_of(busy)));
    send_text(ack);
    // The transaction the ACK belongs to, and its state (-1 when it matches none).
    core_message_t* probe = nullptr;
    ASSERT_EQ(0, core_message_parse(&probe, ack.data(), ack.size()));
    auto state = [&] {
        eCore_lock(core);
        core_transaction_t* tr = core_transaction_find(core->j_core, probe);
        const int st = tr && tr->ctx_type == IST ? int(tr->state) : -1;
        eCore_unlock(core);
        return st;
    };
    EXPECT_TRUE(WAIT_UNTIL(state() == IST_CONFIRMED)) << state();
    core_message_free(probe);
}

// A flood of new INVITEs: past ten within a second, each is answered 486 by
// the core itself, with no event for the user agent and no state kept (so
// nothing to retransmit, and memory stays as it was); a repeat of one is
// answered again. A second after the flood the next INVITE is a call again.
TEST_F(Calls, FloodOfNewInvitesIsRefusedInTheCoreUntilItStops)
{
    static std::atomic<int64_t> now{5000000};
    core_set_clock(
        core->j_core, [](void*) -> int64_t { return now.load(); }, nullptr);
    const auto invite = [&](int n) {
        std::string text = peer_request("INVITE", "z9hG4bKflood" + std::to_string(n), 1, "");
        text.replace(text.find("Call-ID: c1"), 11, "Call-ID: flood-" + std::to_string(n));
        send_text(text);
    };
    for (int n = 0; n < core_invite_burst_t::kLimit; ++n)
    {
        SCOPED_TRACE(n);
        now += 20;
        invite(n);
        EXPECT_EQ(0u, receive().rfind("SIP/2.0 100 Trying", 0));
        eCore_event_free(expect_event(ECORE_CALL_INVITE));
    }
    eCore_lock(core);
    const size_t kept = eCore_kept_transaction_count(core);
    eCore_unlock(core);
    // Longer than the counting window: a flood is refused as long as it lasts.
    for (int n = core_invite_burst_t::kLimit; n < 40; ++n)
    {
        SCOPED_TRACE(n);
        now += core_invite_burst_t::kWindowMs / 10 - 10;
        invite(n);
        const std::string busy = receive();
        EXPECT_EQ(0u, busy.rfind("SIP/2.0 486 Busy Here", 0)) << busy;
        EXPECT_EQ("flood-" + std::to_string(n), header(busy, "Call-ID"));
        EXPECT_FALSE(to_tag_of(busy).empty()) << busy;
    }
    invite(25); // a repeat of a refused one
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 486", 0));
    EXPECT_EQ(nullptr, next_event(0));
    eCore_lock(core);
    EXPECT_EQ(kept, eCore_kept_transaction_count(core));
    eCore_unlock(core);

    // A second after the flood: a call.
    now += core_invite_burst_t::kWindowMs;
    invite(41);
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 100 Trying", 0));
    eCore_event_t* ev = expect_event(ECORE_CALL_INVITE);
    ASSERT_NE(nullptr, ev);
    EXPECT_NE(nullptr, strstr(ev->request->sip->call_id->number, "flood-41"));
    eCore_event_free(ev);
}

} // namespace
