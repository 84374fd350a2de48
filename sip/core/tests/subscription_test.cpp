// Outgoing subscriptions against a test notifier over loopback, the expiry
// rule and the choice among several SDP bodies.
#include "core_peer.h"
#include "core_osip_internal.h"
#include "eCore_call.h"
#include "eCore_notify.h"
#include "eCore_sub.h"
#include "ecore_call_internal.h"
#include "ecore_internal.h"

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string tag_in(const std::string& value)
{
    size_t at = value.find(";tag=");
    return at == std::string::npos ? "" : value.substr(at + 5, value.find(';', at + 5) - at - 5);
}

class Subscriptions : public CorePeer
{
protected:
    void SetUp() override
    {
        CorePeer::SetUp();
        ua.servers.push_back(test_dest("127.0.0.3", peer_port));
    }

    int subscribe(int expires = 600)
    {
        eCore_lock(core);
        core_message_t* req = nullptr;
        linedata_t ld;
        ld.lid = 0;
        const std::string to = "<sip:bob@127.0.0.3:" + std::to_string(peer_port) + ">";
        EXPECT_EQ(0, eCore_subscribe_build_initial_request(core, &req, to.c_str(), "<sip:alice@127.0.0.1>", nullptr,
                                                           "dialog", expires, &ld));
        const int sid = eCore_subscribe_send_initial_request(core, req, &sub, 49);
        eCore_unlock(core);
        sent = receive();
        EXPECT_EQ(0u, sent.rfind("SUBSCRIBE ", 0)) << sent;
        return sid;
    }

    // An answer of the notifier to a request we sent.
    std::string answer_to(const std::string& req, const char* status, const char* extra = "")
    {
        std::string to = header(req, "To");
        if (tag_in(to).empty())
            to += ";tag=nt";
        return std::string("SIP/2.0 ") + status + "\r\nVia: " + header(req, "Via") + "\r\nFrom: " + header(req, "From") +
               "\r\nTo: " + to + "\r\nCall-ID: " + header(req, "Call-ID") + "\r\nCSeq: " + header(req, "CSeq") +
               "\r\nContact: <sip:bob@127.0.0.3:" + std::to_string(peer_port) + ">\r\n" + extra +
               "Content-Length: 0\r\n\r\n";
    }

    // A request of the notifier inside the subscription's dialog.
    std::string notifier_request(const char* method, int cseq, const char* state, const std::string& branch)
    {
        return std::string(method) + " sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" +
               std::to_string(peer_port) + ";branch=" + branch + "\r\nFrom: <sip:bob@127.0.0.3>;tag=nt\r\nTo: " +
               header(sent, "From") + "\r\nCall-ID: " + header(sent, "Call-ID") + "\r\nCSeq: " + std::to_string(cseq) +
               " " + method + "\r\nContact: <sip:bob@127.0.0.3:" + std::to_string(peer_port) + ">\r\nEvent: dialog\r\n" +
               (state ? std::string("Subscription-State: ") + state + "\r\n" : "") + "Content-Length: 0\r\n\r\n";
    }

    eCore_subscribe_t* sub = nullptr;
    std::string sent;
};

TEST_F(Subscriptions, AnsweredNotifiedRefreshedAndTerminated)
{
    const int sid = subscribe();
    ASSERT_GT(sid, 0);
    EXPECT_EQ("600", header(sent, "Expires"));
    EXPECT_EQ("dialog", header(sent, "Event"));

    send_text(answer_to(sent, "200 OK", "Expires: 300\r\n"));
    eCore_event_t* ev = expect_event(ECORE_SUBSCRIPTION_ANSWERED);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(sid, ev->sid);
    const int did = ev->did;
    EXPECT_GT(did, 0);
    eCore_event_free(ev);
    eCore_lock(core);
    EXPECT_EQ(300, sub->s_reg_period);
    eCore_unlock(core);

    struct
    {
        const char* name;
        const char* method;
        int cseq;
        const char* state;
        const char* answer;
        int ss_status; // of the NOTIFY event; 0 when no event
        int period;
    } cases[] = {
        {"active NOTIFY takes its expiry", "NOTIFY", 1, "active;expires=200", "SIP/2.0 200", 2, 200},
        {"repeated CSeq", "NOTIFY", 1, "active", "SIP/2.0 500", 0, 200},
        {"other request in the dialog", "MESSAGE", 2, nullptr, "SIP/2.0 501", 0, 200},
        {"NOTIFY without state", "NOTIFY", 3, nullptr, "SIP/2.0 200", 2, 200},
        {"terminated NOTIFY", "NOTIFY", 4, "terminated;reason=timeout", "SIP/2.0 200", 3, 200},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send_text(notifier_request(c.method, c.cseq, c.state, "z9hG4bKn" + std::to_string(++round)));
        const std::string got = receive();
        EXPECT_EQ(0u, got.rfind(c.answer, 0)) << got;
        if (c.ss_status) {
            ev = expect_event(ECORE_SUBSCRIPTION_NOTIFY);
            ASSERT_NE(nullptr, ev);
            EXPECT_EQ(c.ss_status, ev->ss_status);
            EXPECT_EQ(did, ev->did);
            eCore_event_free(ev);
        }
        EXPECT_EQ(c.period, sub->s_reg_period);
    }
    eCore_lock(core);
    core_message_t* refresh = nullptr;
    EXPECT_EQ(0, eCore_subscribe_build_refresh_request(core, did, &refresh, 0));
    EXPECT_EQ(0, eCore_subscribe_send_refresh_request(core, did, refresh));
    EXPECT_EQ(1, sub->deactive_by_ua);
    eCore_unlock(core);
    const std::string again = receive();
    ASSERT_EQ(0u, again.rfind("SUBSCRIBE ", 0)) << again;
    EXPECT_EQ("0", header(again, "Expires"));
    EXPECT_EQ("2 SUBSCRIBE", header(again, "CSeq"));
    EXPECT_EQ("nt", tag_in(header(again, "To")));

    eCore_lock(core);
    core_message_t* notify = nullptr;
    EXPECT_EQ(0, eCore_subscribe_build_notify(core, did, 3, 7, &notify));
    osip_header_t* h = nullptr;
    if (notify)
        osip_message_header_get_byname(notify->sip, "subscription-state", 0, &h);
    EXPECT_STREQ("terminated;reason=noresource", h ? h->hvalue : "");
    core_message_free(notify);
    EXPECT_EQ(-1, eCore_subscribe_build_notify(core, 0, 2, 0, &notify));

    EXPECT_EQ(0, eCore_subscribe_remove(core, sid));
    EXPECT_EQ(-6, eCore_subscribe_remove(core, sid));
    eCore_unlock(core);
}

// A 101-199 with a To tag starts the subscription's early dialog; the 2xx
// confirms that dialog rather than making another. A 100 makes none.
TEST_F(Subscriptions, ProvisionalAnswerWithATagStartsTheDialogTheAnswerConfirms)
{
    const int sid = subscribe();
    ASSERT_GT(sid, 0);
    send_text(answer_to(sent, "100 Trying"));
    eCore_event_t* ev = expect_event(ECORE_SUBSCRIPTION_PROCEEDING);
    ASSERT_NE(nullptr, ev);
    EXPECT_LE(ev->did, 0);
    eCore_event_free(ev);

    send_text(answer_to(sent, "183 Session Progress"));
    ev = expect_event(ECORE_SUBSCRIPTION_PROCEEDING);
    ASSERT_NE(nullptr, ev);
    const int did = ev->did;
    EXPECT_GT(did, 0);
    eCore_event_free(ev);

    send_text(answer_to(sent, "200 OK", "Expires: 300\r\n"));
    ev = expect_event(ECORE_SUBSCRIPTION_ANSWERED);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(did, ev->did);
    eCore_event_free(ev);
    eCore_lock(core);
    ASSERT_NE(nullptr, sub->s_dialogs);
    EXPECT_EQ(nullptr, sub->s_dialogs->next);
    EXPECT_EQ(DIALOG_CONFIRMED, sub->s_dialogs->d_dialog->state);
    EXPECT_STREQ("nt", sub->s_dialogs->d_dialog->remote_tag);
    eCore_unlock(core);
}

// A NOTIFY ahead of the 2xx makes the subscription's dialog, and the 2xx then
// finds it. Whichever way round the notifier puts the addresses (its own in
// From as it should, or ours copied from the SUBSCRIBE), our side of the
// dialog is the line's account with our tag, so that later NOTIFYs of the
// same form match it and our own requests in it go out the right way round.
TEST_F(Subscriptions, NotifyBeforeTheAnswerMakesTheDialog)
{
    struct
    {
        const char* name;
        bool ours_in_from; // From: our SUBSCRIBE's From, To: the notifier with its tag
        const char* from_user;
    } rows[] = {
        {"the notifier's address in From", false, nullptr},
        {"our address copied into From", true, "alice"},
        {"our account name in another case", true, "ALICE"},
    };
    int branch = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const int sid = subscribe();
        const std::string our_tag = tag_in(header(sent, "From"));
        ASSERT_FALSE(our_tag.empty());
        auto early_notify = [&](int cseq) {
            std::string n = notifier_request("NOTIFY", cseq, "pending;expires=600",
                                             "z9hG4bKearly" + std::to_string(++branch));
            if (r.ours_in_from) {
                const std::string from = "From: <sip:" + std::string(r.from_user) + "@127.0.0.1>;tag=" + our_tag;
                const std::string to = "To: <sip:bob@127.0.0.3>;tag=nt";
                n.replace(n.find("From: "), n.find("\r\n", n.find("From: ")) - n.find("From: "), from);
                n.replace(n.find("To: "), n.find("\r\n", n.find("To: ")) - n.find("To: "), to);
            }
            return n;
        };
        send_text(early_notify(1));
        EXPECT_EQ(0u, receive().rfind("SIP/2.0 200", 0));
        eCore_event_t* ev = expect_event(ECORE_SUBSCRIPTION_NOTIFY);
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(sid, ev->sid);
        EXPECT_EQ(1, ev->ss_status);
        const int did = ev->did;
        EXPECT_GT(did, 0);
        eCore_event_free(ev);
        eCore_lock(core);
        ASSERT_NE(nullptr, sub->s_dialogs);
        const core_dialog_t* dialog = sub->s_dialogs->d_dialog;
        ASSERT_NE(nullptr, dialog);
        EXPECT_STREQ(our_tag.c_str(), dialog->local_tag);
        EXPECT_STREQ("nt", dialog->remote_tag);
        ASSERT_TRUE(dialog->local_uri && dialog->local_uri->url && dialog->remote_uri && dialog->remote_uri->url);
        EXPECT_STRCASEEQ("alice", dialog->local_uri->url->username);
        EXPECT_STREQ("bob", dialog->remote_uri->url->username);
        eCore_unlock(core);

        // The next NOTIFY of the same form belongs to that dialog.
        send_text(early_notify(2));
        EXPECT_EQ(0u, receive().rfind("SIP/2.0 200", 0));
        ev = expect_event(ECORE_SUBSCRIPTION_NOTIFY);
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(did, ev->did);
        eCore_event_free(ev);

        send_text(answer_to(sent, "200 OK"));
        ev = expect_event(ECORE_SUBSCRIPTION_ANSWERED);
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(did, ev->did); // the same dialog
        eCore_event_free(ev);
        eCore_lock(core);
        EXPECT_EQ(nullptr, sub->s_dialogs->next) << "one dialog";
        core_message_t* refresh = nullptr;
        EXPECT_EQ(0, eCore_subscribe_build_refresh_request(core, did, &refresh, 600));
        EXPECT_EQ(0, eCore_subscribe_send_refresh_request(core, did, refresh));
        eCore_unlock(core);
        const std::string again = receive();
        ASSERT_EQ(0u, again.rfind("SUBSCRIBE ", 0)) << again;
        EXPECT_EQ(our_tag, tag_in(header(again, "From")));
        EXPECT_NE(nullptr, strcasestr(header(again, "From").c_str(), "alice@")) << again;
        EXPECT_EQ("nt", tag_in(header(again, "To")));
        EXPECT_NE(std::string::npos, header(again, "To").find("bob@")) << again;
        eCore_lock(core);
        EXPECT_EQ(0, eCore_subscribe_remove(core, sid));
        eCore_unlock(core);
    }
}

TEST_F(Subscriptions, IntervalTooBriefIsRetriedWithTheServersMinimum)
{
    subscribe(600);
    send_text(answer_to(sent, "423 Interval Too Brief", "Min-Expires: 1800\r\n"));
    eCore_event_free(expect_event(ECORE_SUBSCRIPTION_REQUESTFAILURE));
    eCore_lock(core);
    eCore_automatic_action(core);
    eCore_unlock(core);
    const std::string retry = receive();
    ASSERT_EQ(0u, retry.rfind("SUBSCRIBE ", 0)) << retry;
    EXPECT_EQ("1800", header(retry, "Expires"));
    EXPECT_EQ("2 SUBSCRIBE", header(retry, "CSeq"));
    EXPECT_NE(header(sent, "Via"), header(retry, "Via")); // a new branch
    EXPECT_EQ(1, sub->s_retry);
}

TEST(SubscriptionExpiry, RequestedAndAnsweredExpiryFollowTheRule)
{
    struct
    {
        const char* expires; // nullptr: no header
        int server_type;
        int period;
    } cases[] = {
        {"0", 0, 0}, {"7200", 0, 3600}, {"7200", 1, 7200}, {"3590", 0, 3600}, {"3584", 0, 3584}, {nullptr, 0, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires ? c.expires : "none");
        eCore_subscribe_t* sub = nullptr;
        ASSERT_EQ(0, _eCore_subscribe_init(&sub));
        sub->linedata.server_type = c.server_type;
        core_message_t* msg = core_message_new();
        if (c.expires)
            osip_message_set_expires(msg->sip, c.expires);
        EXPECT_EQ(0, _eCore_subscribe_set_refresh_interval(sub, msg));
        EXPECT_EQ(c.period, sub->s_reg_period);
        core_message_free(msg);
        delete sub;
    }
}

std::string sdp_body(const char* proto, const char* extra)
{
    return std::string("v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4000 ") + proto +
           " 0\r\n" + extra;
}

TEST(SdpChoice, BodiesAreChosenBySrtpIceAndBypass)
{
    const std::string plain = sdp_body("RTP/AVP", "");
    const std::string savp = sdp_body("RTP/SAVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\r\n");
    const std::string ice = sdp_body("RTP/AVP", "a=ice-ufrag:u\r\na=candidate:1 1 UDP 1 192.0.2.1 4000 typ host\r\n");
    const std::string bypass = sdp_body("RTP/AVP", "a=x-bypassid:abc\r\n");
    struct
    {
        const char* name;
        std::vector<std::pair<std::string, const char*>> bodies; // text, subtype
        sdp_select_t select;
        size_t chosen;
    } cases[] = {
        {"SRTP wanted skips plain", {{plain, "sdp"}, {savp, "sdp"}}, {2, 0, 1, 0, ""}, 1},
        {"either: equal scores, the later wins", {{plain, "sdp"}, {savp, "sdp"}}, {1, 0, 1, 0, ""}, 1},
        {"ICE beats none", {{ice, "sdp"}, {plain, "sdp"}}, {0, 0, 1, 0, ""}, 0},
        {"matching bypass id beats ICE", {{ice, "sdp"}, {bypass, "gw-sdp"}}, {0, 1, 1, 0, "ABC"}, 1},
        {"other bypass id loses to ICE", {{ice, "sdp"}, {bypass, "gw-sdp"}}, {0, 1, 1, 0, "zzz"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core_message_t* msg = core_message_new();
        osip_message_set_content_type(msg->sip, "multipart/mixed;boundary=b");
        for (const auto& [text, subtype] : c.bodies) {
            osip_body_t* body = nullptr;
            osip_body_init(&body);
            osip_body_parse(body, text.c_str(), text.size());
            osip_body_set_contenttype(body, (std::string("application/") + subtype).c_str());
            osip_list_add(&msg->sip->bodies, body, -1);
        }
        sdp_message_t* sdp = eCore_get_sdp_info(msg, &c.select);
        ASSERT_NE(nullptr, sdp);
        char* text = nullptr;
        sdp_message_to_str(sdp, &text);
        sdp_message_t* expected = nullptr;
        sdp_message_init(&expected);
        sdp_message_parse(expected, c.bodies[c.chosen].first.c_str());
        char* expected_text = nullptr;
        sdp_message_to_str(expected, &expected_text);
        EXPECT_STREQ(expected_text, text);
        osip_free(text);
        osip_free(expected_text);
        sdp_message_free(expected);
        sdp_message_free(sdp);
        core_message_free(msg);
    }
    core_message_t* none = core_message_new();
    osip_message_set_content_type(none->sip, "text/plain");
    EXPECT_EQ(nullptr, eCore_get_sdp_info(none, nullptr));
    core_message_free(none);
}

// A peer's SDP whose last line ends in a bare "\n" after bytes the parser
// does not expect: the parser must stay inside the body (ASan watches).
TEST(SdpChoice, BodyWithItsLastLineCutShortIsReadWithinItsBytes)
{
    const std::string cut = "v=0\r\no=- 7 7 IN IP4 203.0.113.5\r\ns IP4 203.0U113.5\r\nt=0 0\r\nm=au3.0.113.5 5070 t"
                            "\x91\x8f\xdf\x97\x90\x8c\x8b\xf2\n";
    core_message_t* msg = core_message_new();
    osip_message_set_content_type(msg->sip, "application/sdp");
    osip_message_set_body(msg->sip, cut.data(), cut.size());
    sdp_message_t* sdp = eCore_get_sdp_info(msg, nullptr);
    sdp_message_free(sdp);
    core_message_free(msg);
    sdp_message_t* direct = core_sdp_parse(cut.c_str());
    sdp_message_free(direct);
    EXPECT_EQ(nullptr, core_sdp_parse(nullptr));
}

// ---- subscriptions of a watcher to this phone

class Watchers : public CorePeer
{
protected:
    void SetUp() override
    {
        CorePeer::SetUp();
        ua.servers.push_back(test_dest("127.0.0.3", peer_port));
    }

    std::string watcher_subscribe(const char* event, const char* expires, const std::string& branch,
                                  const std::string& to_tag = "", int cseq = 1)
    {
        return "SUBSCRIBE sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" + std::to_string(peer_port) +
               ";branch=" + branch + "\r\nFrom: <sip:watcher@127.0.0.3>;tag=w1\r\nTo: <sip:me@127.0.0.1>" +
               (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: watch-1\r\nCSeq: " + std::to_string(cseq) +
               " SUBSCRIBE\r\nContact: <sip:watcher@127.0.0.3:" + std::to_string(peer_port) + ">\r\nEvent: " + event +
               "\r\n" + (expires ? std::string("Expires: ") + expires + "\r\n" : "") + "Content-Length: 0\r\n\r\n";
    }

    std::string ok_to(const std::string& req)
    {
        return "SIP/2.0 200 OK\r\nVia: " + header(req, "Via") + "\r\nFrom: " + header(req, "From") + "\r\nTo: " +
               header(req, "To") + "\r\nCall-ID: " + header(req, "Call-ID") + "\r\nCSeq: " + header(req, "CSeq") +
               "\r\nContent-Length: 0\r\n\r\n";
    }
};

TEST_F(Watchers, SubscriptionIsAnsweredNotifiedToldOfCallsAndEnded)
{
    send_text(watcher_subscribe("dialog", "7200", "z9hG4bKw1"));
    eCore_event_t* ev = expect_event(ECORE_IN_SUBSCRIPTION_NEW);
    ASSERT_NE(nullptr, ev);
    EXPECT_GT(ev->nid, 0);
    const int did = ev->did, tid = ev->tid;
    EXPECT_GT(did, 0);
    eCore_event_free(ev);

    eCore_lock(core);
    core_message_t* answer = nullptr;
    EXPECT_EQ(-2, eCore_insubscription_build_answer(core, tid, 100, &answer));
    EXPECT_EQ(-2, eCore_insubscription_build_answer(core, tid, 700, &answer));
    EXPECT_EQ(0, eCore_insubscription_build_answer(core, tid, 200, &answer));
    EXPECT_EQ(0, eCore_insubscription_send_answer(core, tid, 200, answer));
    eCore_unlock(core);
    const std::string ok = receive();
    ASSERT_EQ(0u, ok.rfind("SIP/2.0 200", 0)) << ok;
    EXPECT_EQ("3600", header(ok, "Expires")); // capped
    const std::string our_tag = tag_in(header(ok, "To"));
    ASSERT_FALSE(our_tag.empty());

    eCore_lock(core);
    core_message_t* notify = nullptr;
    EXPECT_EQ(0, eCore_insubscription_build_notify(core, did, 2, 0, &notify));
    EXPECT_EQ(0, eCore_insubscription_send_request(core, did, notify));
    eCore_unlock(core);
    std::string got = receive();
    ASSERT_EQ(0u, got.rfind("NOTIFY ", 0)) << got;
    EXPECT_EQ(0u, header(got, "Subscription-State").rfind("active;expires=7", 0)) << got; // about 7200 s left
    EXPECT_EQ("w1", tag_in(header(got, "To")));
    send_text(ok_to(got));
    eCore_event_free(expect_event(ECORE_NOTIFICATION_ANSWERED));

    // A call of the line: the watcher hears of its early dialog.
    const std::string invite = "INVITE sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" +
                               std::to_string(peer_port) + ";branch=z9hG4bKc9\r\nFrom: <sip:caller@127.0.0.3>;tag=c9\r\n"
                               "To: <sip:me@127.0.0.1>\r\nCall-ID: call-9\r\nCSeq: 1 INVITE\r\nContact: <sip:caller@127.0.0.3>\r\n"
                               "Content-Length: 0\r\n\r\n";
    send_text(invite);
    std::string info;
    for (int i = 0; i < 4 && info.empty(); ++i) {
        std::string m = receive();
        if (m.rfind("NOTIFY ", 0) == 0)
            info = m;
    }
    ASSERT_FALSE(info.empty());
    EXPECT_EQ("application/dialog-info+xml", header(info, "Content-Type"));
    EXPECT_NE(std::string::npos, info.find("state=\"partial\""));
    EXPECT_NE(std::string::npos, info.find("direction=\"recipient\""));
    EXPECT_NE(std::string::npos, info.find("<state>early</state>"));
    EXPECT_NE(std::string::npos, info.find("call-id=\"call-9\""));
    send_text(ok_to(info));

    // The call's dialog is freed while still early: the watcher hears it
    // terminated, under the id it was told of.
    const size_t id_at = info.find("<dialog id=\"");
    ASSERT_NE(std::string::npos, id_at);
    const std::string dialog_id = info.substr(id_at + 12, info.find('"', id_at + 12) - id_at - 12);
    eCore_lock(core);
    eCore_call_t* call = nullptr;
    eCore_dialog_t* early = nullptr;
    for (eCore_call_t* c = eCore_calls(core); c && !early; c = c->next)
        for (eCore_dialog_t* d = c->c_dialogs; d && !early; d = d->next)
            if (std::to_string(d->d_id) == dialog_id) {
                call = c;
                early = d;
            }
    if (early) {
        if (early->parent)
            early->parent->next = early->next;
        else
            call->c_dialogs = early->next;
        if (early->next)
            early->next->parent = early->parent;
        _eCore_call_remove_dialog_reference_in_call(call, early);
        _eCore_dialog_free(core, early);
    }
    eCore_unlock(core);
    ASSERT_NE(nullptr, early) << dialog_id;
    std::string closed;
    for (int i = 0; i < 4 && closed.empty(); ++i) {
        std::string m = receive();
        if (m.rfind("NOTIFY ", 0) == 0)
            closed = m;
    }
    ASSERT_FALSE(closed.empty()) << "no report of the freed dialog";
    EXPECT_NE(std::string::npos, closed.find("<dialog id=\"" + dialog_id + "\">")) << closed;
    EXPECT_NE(std::string::npos, closed.find("<state>terminated</state>")) << closed;
    send_text(ok_to(closed));

    // The watcher's own request other than SUBSCRIBE in the dialog gets 501.
    std::string other = watcher_subscribe("dialog", "60", "z9hG4bKw2", our_tag, 2);
    other.replace(0, 9, "MESSAGE");
    other.replace(other.find("2 SUBSCRIBE"), 11, "2 MESSAGE");
    send_text(other);
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 501", 0));

    eCore_lock(core);
    EXPECT_EQ(0, eCore_insubscription_build_notify(core, did, 3, 9, &notify));
    osip_header_t* h = nullptr;
    if (notify)
        osip_message_header_get_byname(notify->sip, "subscription-state", 0, &h);
    EXPECT_STREQ("terminated;reason=noresource", h ? h->hvalue : "");
    EXPECT_EQ(0, eCore_insubscription_send_request(core, did, notify));
    eCore_unlock(core);
    got = receive();
    for (int i = 0; i < 4 && header(got, "Subscription-State").rfind("terminated", 0) != 0; ++i)
        got = receive();
    send_text(ok_to(got));
    // The answered terminating NOTIFY ends the record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rc = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        while (eCore_event_t* e = eCore_event_wait(core, 0, 20))
            eCore_event_free(e);
        eCore_lock(core);
        rc = eCore_insubscription_remove(core, did);
        eCore_unlock(core);
        if (rc == -6)
            break;
    }
    EXPECT_EQ(-6, rc);
}

TEST_F(Watchers, AutomaticHandlingRefusesOtherPackages)
{
    send_text(watcher_subscribe("presence", nullptr, "z9hG4bKp1"));
    eCore_event_t* ev = expect_event(ECORE_IN_SUBSCRIPTION_NEW);
    ASSERT_NE(nullptr, ev);
    const int ev_did = ev->did;
    eCore_lock(core);
    EXPECT_EQ(0, eCore_insubscription_automatic(core, ev));
    eCore_unlock(core);
    eCore_event_free(ev);
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 489", 0));

    // The refused subscription is gone; a new SUBSCRIBE that carries a To tag
    // belongs to no subscription here.
    eCore_lock(core);
    EXPECT_EQ(-6, eCore_insubscription_remove(core, ev_did));
    eCore_unlock(core);
    send_text(watcher_subscribe("dialog", "60", "z9hG4bKp2", "stale"));
    const std::string refused = receive();
    EXPECT_EQ(0u, refused.rfind("SIP/2.0 481", 0)) << refused;
}

} // namespace
