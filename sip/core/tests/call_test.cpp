// Calls over loopback: a test peer starts, changes and ends INVITE sessions
// with a running core and checks its answers and events.
#include "core_peer.h"
#include "eCore_build.h"
#include "eCore_call.h"
#include "ecore_internal.h"

#include <set>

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
    std::string receive_starting(const std::string& start)
    {
        for (int i = 0; i < 6; ++i) {
            std::string m = receive();
            if (m.empty() || m.rfind(start, 0) == 0)
                return m;
        }
        return "";
    }

    static std::string header(const std::string& msg, const std::string& name)
    {
        size_t at = msg.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "";
        at += name.size() + 4;
        return msg.substr(at, msg.find("\r\n", at) - at);
    }

    static std::string to_tag_of(const std::string& msg)
    {
        const std::string to = header(msg, "To");
        size_t at = to.find(";tag=");
        return at == std::string::npos ? "" : to.substr(at + 5);
    }

    eCore_event_t* expect_event(int type)
    {
        eCore_event_t* ev = next_event();
        EXPECT_NE(nullptr, ev);
        if (ev) {
            EXPECT_EQ(type, ev->type) << ev->text;
        }
        return ev;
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

    // Answers an incoming INVITE of a call the way the user agent does: the
    // answer carries the dialog's tag and Contact; a 2xx is kept until its ACK.
    void answer(int tid, int status)
    {
        eCore_lock(core);
        eCore_call_t* call = nullptr;
        eCore_dialog_t* d = nullptr;
        core_transaction_t* tr = nullptr;
        ASSERT_EQ(0, _eCore_call_transaction_find(core, tid, &call, &d, &tr));
        core_message_t* msg = nullptr;
        ASSERT_EQ(0, _eCore_build_response_default(core, &msg, d->d_dialog, status, tr->orig_request));
        if (status < 300) {
            ASSERT_EQ(0, _eCore_complete_answer_that_establish_a_dialog(core, msg, tr->orig_request));
            ASSERT_EQ(0, _eCore_dialog_set_200ok(d, msg));
            d->d_dialog->state = DIALOG_CONFIRMED;
        }
        core_transaction_add_event(tr, CORE_SND_RESPONSE, msg);
        _eCore_wakeup(core);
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
    ASSERT_EQ(0, _eCore_call_dialog_find(core, did, &call, &d));
    EXPECT_EQ(nullptr, d->d_200ok); // the ACK stops the 2xx re-sending
    eCore_unlock(core);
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

} // namespace
