// Outgoing subscriptions against a test notifier over loopback, the expiry
// rule and the choice among several SDP bodies.
#include "core_peer.h"
#include "eCore_sub.h"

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
    EXPECT_EQ(300, sub->s_reg_period);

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

TEST_F(Subscriptions, NotifyBeforeTheAnswerMakesTheDialog)
{
    const int sid = subscribe();
    send_text(notifier_request("NOTIFY", 1, "pending;expires=600", "z9hG4bKearly"));
    EXPECT_EQ(0u, receive().rfind("SIP/2.0 200", 0));
    eCore_event_t* ev = expect_event(ECORE_SUBSCRIPTION_NOTIFY);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(sid, ev->sid);
    EXPECT_EQ(1, ev->ss_status);
    const int did = ev->did;
    EXPECT_GT(did, 0);
    eCore_event_free(ev);

    send_text(answer_to(sent, "200 OK"));
    ev = expect_event(ECORE_SUBSCRIPTION_ANSWERED);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(did, ev->did); // the same dialog
    eCore_event_free(ev);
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

} // namespace
