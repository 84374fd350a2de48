// A cloud conference from the create command to the MCU call, against a
// scripted service on one loopback socket that plays the conference factory,
// the focus and the audio/video MCU: the SERVICE create, the join INVITE to
// the focus, the roster subscription and its NOTIFY, the MCU call, users
// added and removed in the focus dialog, and the hang-up.
#include <deque>

#include "call_flow_fixture.h"
#include "notifier_peer.h"

namespace
{
// The service: every request it receives is queued until the test asks for
// one of its method, so requests that cross (an ACK and a SUBSCRIBE) are
// never lost.
class cloudService
{
public:
    static constexpr const char* kHost = "127.0.0.2";

    cloudService()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, kHost, &me.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
        socklen_t len = sizeof me;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&me), &len);
        m_port = ntohs(me.sin_port);
    }
    ~cloudService() { close(m_fd); }
    int port() const { return m_port; }
    std::string uri(const char* user) const
    {
        return std::string("sip:") + user + "@" + kHost + ":" + std::to_string(m_port);
    }

    // The next request of `method` (or answer, for "SIP/2.0"), to `user`
    // when one is named, within the wait; empty if none came.
    sip_text_t next(const std::string& method, int ms = 15000, const std::string& user = "")
    {
        const std::string start = method + " " + (user.empty() ? "" : "sip:" + user + "@");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
                if (it->text.compare(0, start.size(), start) == 0) {
                    sip_text_t m = *it;
                    m_queue.erase(it);
                    return m;
                }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buf[16384];
            sip_text_t m;
            socklen_t len = sizeof m.from;
            const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&m.from), &len);
            if (n <= 0)
                continue;
            m.text.assign(buf, size_t(n));
            if (m.text.compare(0, 8, "SIP/2.0 ") != 0) {
                const std::string key = m.header("Via") + "|" + m.header("CSeq");
                if (std::find(m_seen.begin(), m_seen.end(), key) != m_seen.end())
                    continue;  // a retransmission
                m_seen.push_back(key);
            }
            m_queue.push_back(std::move(m));
        }
    }
    // Requests and answers received and not yet taken, by start line.
    std::string unread() const
    {
        std::string out;
        for (const sip_text_t& m : m_queue)
            out += m.start_line() + "\n";
        return out;
    }

    void answer(const sip_text_t& request, int code, const std::string& type = "", const std::string& body = "",
                const std::string& extra = "")
    {
        std::string out = "SIP/2.0 " + std::to_string(code) + " Scripted\r\n";
        out += "Via: " + request.header("Via") + "\r\n";
        out += "From: " + request.header("From") + "\r\n";
        out += "To: " + toWithTag(request) + "\r\n";
        out += "Call-ID: " + request.header("Call-ID") + "\r\n";
        out += "CSeq: " + request.header("CSeq") + "\r\n";
        out += "Contact: <" + uri(userOf(request).c_str()) + ">\r\n" + extra;
        if (!type.empty())
            out += "Content-Type: " + type + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendTo(request.from, out);
    }

    // A NOTIFY in the dialog an answered SUBSCRIBE opened.
    void notify(const sip_text_t& subscribe, const std::string& type, const std::string& body)
    {
        std::string contact = subscribe.header("Contact");
        contact = contact.substr(contact.find('<') + 1);
        contact = contact.substr(0, contact.find('>'));
        std::string out = "NOTIFY " + contact + " SIP/2.0\r\n";
        out += "Via: SIP/2.0/UDP " + std::string(kHost) + ":" + std::to_string(m_port) + ";branch=z9hG4bK-roster" +
               std::to_string(++m_cseq) + "\r\n";
        out += "Max-Forwards: 70\r\n";
        out += "From: " + toWithTag(subscribe) + "\r\n";
        out += "To: " + subscribe.header("From") + "\r\n";
        out += "Call-ID: " + subscribe.header("Call-ID") + "\r\n";
        out += "CSeq: " + std::to_string(m_cseq) + " NOTIFY\r\n";
        out += "Contact: <" + uri("focus") + ">\r\n";
        out += "Event: conference\r\nSubscription-State: active;expires=3600\r\n";
        out += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendTo(subscribe.from, out);
    }

private:
    static std::string userOf(const sip_text_t& request)
    {
        const std::string line = request.start_line();
        const size_t at = line.find("sip:");
        const size_t end = line.find('@', at);
        return at == std::string::npos || end == std::string::npos ? "service" : line.substr(at + 4, end - at - 4);
    }
    // One tag per dialog, the same in every answer and request of it.
    static std::string toWithTag(const sip_text_t& request)
    {
        const std::string to = request.header("To");
        if (to.find("tag=") != std::string::npos)
            return to;
        return to + ";tag=svc" + std::to_string(std::hash<std::string>{}(request.header("Call-ID")) % 100000);
    }
    void sendTo(const sockaddr_in& to, const std::string& text)
    {
        sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    int m_fd = -1;
    int m_port = 0;
    int m_cseq = 10;
    std::deque<sip_text_t> m_queue;
    std::vector<std::string> m_seen;
};

std::string bodyOf(const sip_text_t& m)
{
    const size_t at = m.text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : m.text.substr(at + 4);
}

// The XML attribute `name="…"` of the first element that has one, or "".
std::string attribute(const std::string& xml, const std::string& name)
{
    const size_t at = xml.find(" " + name + "=\"");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 3;
    return xml.substr(start, xml.find('"', start) - start);
}

std::string mediaAnswer()
{
    return "v=0\r\no=mcu 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

std::string roster(const std::string& self, const std::string& mcu, const std::string& stale)
{
    return "<?xml version=\"1.0\"?><conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" "
           "state=\"full\" version=\"1\"><conference-description><conf-uris>"
           "<entry><uri>" + stale + "</uri><purpose>audio-video</purpose></entry>"
           "<entry><uri>sip:chat@127.0.0.2</uri><purpose>chat</purpose></entry>"
           "<entry><uri>" + mcu + "</uri><purpose>Audio-Video</purpose></entry>"
           "</conf-uris></conference-description><users>"
           "<user entity=\"" + self + "\"><endpoint entity=\"{ep-alice}\"><display-text>Alice</display-text>"
           "<media id=\"1\"/></endpoint></user>"
           "<user entity=\"sip:carol@example.org\"><endpoint entity=\"ep-carol\"><display-text>Carol</display-text>"
           "<media id=\"2\"/></endpoint></user></users></conference-info>";
}

sip_selvar_conf_user_t userOf(const recorded_event_t& e)
{
    sip_selvar_conf_user_t u{};
    if (e.data.size() == sizeof u)
        memcpy(&u, e.data.data(), sizeof u);
    return u;
}

class selvarChain : public callFlow
{
protected:
    void startCloudLine()
    {
        startAgent(service.port());
        sipua_t* a = agent();
        eCore_t* core = a->s_eCores[0];
        sipua_lock(a, core);
        snprintf(sipua_line_get(a, 0)->conference_factory_uri, sizeof sipua_line_get(a, 0)->conference_factory_uri,
                 "%s", service.uri("factory").c_str());
        sipua_unlock(a, core);
    }
    void create(int cid)
    {
        struct
        {
            int32_t unused;
            char user[512];
        } request{};
        snprintf(request.user, sizeof request.user, "sip:carol@example.org");
        ASSERT_EQ(0, sipua_selvar_create_conference(ua, 0, cid, &request));
    }
    // The factory's SERVICE, answered with the conference's entity and id.
    void answerCreate(const std::string& id)
    {
        sip_text_t service_ = service.next("SERVICE");
        ASSERT_FALSE(service_.empty()) << service.unread();
        EXPECT_EQ("SERVICE " + service.uri("factory") + " SIP/2.0", service_.start_line());
        EXPECT_EQ("application/conference-ctrl+xml", service_.header("Content-Type"));
        EXPECT_NE(std::string::npos, bodyOf(service_).find("<addConference>"));
        self = attribute(bodyOf(service_), "from");
        EXPECT_EQ("sip:alice@127.0.0.2", self) << "the line's cloud From: no port, no display name";
        const std::string idElement = id.empty() ? "" : "<id>" + id + "</id>";
        service.answer(service_, 200, "application/conference-ctrl+xml",
                       "<?xml version=\"1.0\"?><response code=\"success\" requestId=\"1\"><addConference>"
                       "<conference-info entity=\"" + service.uri("focus") + "\"><conference-description>" +
                           idElement + "</conference-description></conference-info></addConference></response>");
    }
    // The join INVITE at the focus, answered; then the roster SUBSCRIBE.
    sip_text_t joinAndSubscribe()
    {
        join = service.next("INVITE");
        EXPECT_FALSE(join.empty()) << service.unread();
        EXPECT_EQ("INVITE " + service.uri("focus") + " SIP/2.0", join.start_line());
        EXPECT_EQ("application/conference-ctrl+xml", join.header("Content-Type")) << "the join carries no SDP";
        EXPECT_NE(std::string::npos, bodyOf(join).find("<conferenceKeys confEntity=\"" + service.uri("focus") + "\"/>"));
        service.answer(join, 200);
        EXPECT_FALSE(service.next("ACK").empty()) << service.unread();
        sip_text_t subscribe = service.next("SUBSCRIBE");
        EXPECT_FALSE(subscribe.empty()) << service.unread();
        EXPECT_EQ("SUBSCRIBE " + service.uri("focus") + " SIP/2.0", subscribe.start_line());
        EXPECT_EQ("conference", subscribe.header("Event"));
        EXPECT_EQ("application/conference-info+xml", subscribe.header("Accept"));
        EXPECT_NE(join.header("Call-ID"), subscribe.header("Call-ID"));
        service.answer(subscribe, 200, "", "", "Expires: 3600\r\n");
        return subscribe;
    }
    // The roster NOTIFY; the MCU call it starts is answered.
    sip_text_t notifyRoster(const sip_text_t& subscribe)
    {
        service.notify(subscribe, "application/conference-info+xml",
                       roster(self, service.uri("mcu"), "sip:stale-mcu@127.0.0.2"));
        sip_text_t answered = service.next("SIP/2.0");
        EXPECT_EQ("SIP/2.0 200", answered.start_line().substr(0, 11)) << answered.text;
        sip_text_t mcu = service.next("INVITE", 15000, "mcu");
        EXPECT_EQ("INVITE " + service.uri("mcu") + " SIP/2.0", mcu.start_line()) << "the last audio-video entry";
        EXPECT_EQ("application/sdp", mcu.header("Content-Type"));
        service.answer(mcu, 200, "application/sdp", mediaAnswer());
        EXPECT_FALSE(service.next("ACK").empty()) << service.unread();
        return mcu;
    }
    // The users of the roster reached the application, the device's own first.
    void expectUsers(int lparam, size_t from = 0)
    {
        int first = -1, second = -1;
        ASSERT_TRUE(WAIT_UNTIL(
            (first = eventRecorder::instance().find(SIP_MSG_SELVAR_CONF_USER_UPDATE, lparam, from)) >= 0 &&
            (second = eventRecorder::instance().find(SIP_MSG_SELVAR_CONF_USER_UPDATE, lparam, size_t(first) + 1)) >=
                0))
            << eventRecorder::instance().describe();
        const sip_selvar_conf_user_t me = userOf(eventAt(first));
        const sip_selvar_conf_user_t other = userOf(eventAt(second));
        ASSERT_EQ(sizeof(sip_selvar_conf_user_t), eventAt(first).data.size());
        EXPECT_EQ(1, me.kind);
        EXPECT_STREQ("Alice", me.display);
        EXPECT_STREQ("{ep-alice}", me.endpoint_entity);
        EXPECT_EQ(2, other.kind);
        EXPECT_STREQ("sip:carol@example.org", other.user_entity);
        EXPECT_STREQ("2", other.media_id);
    }
    cloudService service;
    std::string self;  // the device's entity, as the create request names it
    sip_text_t join;   // the focus leg's INVITE
};
} // namespace

TEST_F(selvarChain, MeetNowCreatesJoinsFollowsTheRosterAndCallsTheMcu)
{
    startCloudLine();
    const int origin = 41;  // the application's id for the conference; no call has it
    create(origin);
    answerCreate("7001");
    ASSERT_GE(waitFor(SIP_CALL_SELVAR_CONF_CREATE_RESULT, origin), 0);
    EXPECT_EQ(0, reasonOf(eventAt(firstOf(SIP_CALL_SELVAR_CONF_CREATE_RESULT))).code);
    const sip_text_t subscribe = joinAndSubscribe();
    const sip_text_t mcu = notifyRoster(subscribe);
    expectUsers(origin);
    // The application's conference id is replaced by the MCU call, named by
    // the roster NOTIFY's sender.
    const int at = waitFor(SIP_CALL_REPLACED_BY_REMOTE, origin);
    ASSERT_GE(at, 0);
    const recorded_event_t replaced = eventAt(at);
    ASSERT_EQ(388u, replaced.data.size());
    int mcuCall = 0;
    memcpy(&mcuCall, replaced.data.data(), sizeof mcuCall);
    ASSERT_GT(mcuCall, 0);
    EXPECT_NE(origin, mcuCall);
    EXPECT_NE(std::string::npos, std::string(replaced.data.data() + 4, 384).find("focus"));

    // A second roster reports the users again and places no second MCU call.
    const size_t before = eventRecorder::instance().events().size();
    service.notify(subscribe, "application/conference-info+xml", roster(self, service.uri("mcu"), "sip:x@y"));
    EXPECT_FALSE(service.next("SIP/2.0").empty());
    expectUsers(mcuCall, before);

    // Users are added (a number: the MCU dials out) and removed in the focus dialog.
    ASSERT_EQ(0, sipua_selvar_conference_add_user(ua, 0, mcuCall, "sip:+15550100@127.0.0.2;user=phone"));
    sip_text_t info = service.next("INFO");
    ASSERT_FALSE(info.empty()) << service.unread();
    EXPECT_EQ(join.header("Call-ID"), info.header("Call-ID")) << "sent in the focus dialog";
    const std::string add = bodyOf(info);
    EXPECT_NE(std::string::npos, add.find("mcuUri=\"" + service.uri("mcu") + "\"")) << add;
    EXPECT_NE(std::string::npos, add.find("<joining-method>dialed-out</joining-method>")) << add;
    service.answer(info, 200);
    ASSERT_EQ(0, sipua_selvar_conference_delete_user(ua, 0, mcuCall, "sip:anonymous@anonymous.invalid"));
    info = service.next("INFO");
    ASSERT_FALSE(info.empty()) << service.unread();
    EXPECT_EQ("sip:anonymous@anonymous.invalid", attribute(bodyOf(info), "userEntity"));
    service.answer(info, 200);

    // Hanging up ends the MCU call, the roster subscription and the focus leg.
    ASSERT_EQ(0, sipua_selvar_conference_hangup(ua, 0, mcuCall, nullptr));
    bool mcuBye = false, focusBye = false, unsubscribed = false;
    while (!(mcuBye && focusBye)) {
        sip_text_t bye = service.next("BYE");
        if (bye.empty())
            break;
        (bye.header("Call-ID") == mcu.header("Call-ID") ? mcuBye : focusBye) = true;
        service.answer(bye, 200);
    }
    for (sip_text_t s; !unsubscribed && !(s = service.next("SUBSCRIBE")).empty();) {
        unsubscribed = s.header("Expires") == "0";
        service.answer(s, 200, "", "", "Expires: 0\r\n");
    }
    EXPECT_TRUE(mcuBye);
    EXPECT_TRUE(focusBye);
    EXPECT_TRUE(unsubscribed) << service.unread();
}

TEST_F(selvarChain, AConferenceFromACallInvitesItsPeerAndEndsTheCallWhenThePeerJoins)
{
    startCloudLine();
    // An ordinary call to bob, answered by the service.
    const int origin = 51;
    ASSERT_EQ(0, placeCall(origin, service.uri("bob").c_str()));
    sip_text_t invite = service.next("INVITE");
    ASSERT_FALSE(invite.empty()) << service.unread();
    service.answer(invite, 200, "application/sdp", mediaAnswer());
    ASSERT_FALSE(service.next("ACK").empty());
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, origin), 0);

    create(origin);
    answerCreate("7002");
    const sip_text_t subscribe = joinAndSubscribe();
    notifyRoster(subscribe);
    expectUsers(origin);
    const int at = waitFor(SIP_CALL_SELVAR_CONF_CALL_REPLACED, origin);
    ASSERT_GE(at, 0);
    EXPECT_EQ(-1, firstOf(SIP_CALL_REPLACED_BY_REMOTE)) << "the call stays until its peer has joined";

    // Bob is invited to the conference by itself.
    sip_text_t dialIn = service.next("INVITE", 15000, "bob");
    ASSERT_FALSE(dialIn.empty()) << service.unread();
    EXPECT_EQ("application/conference-invite+xml", dialIn.header("Content-Type"));
    const std::string invitation = bodyOf(dialIn);
    EXPECT_NE(std::string::npos, invitation.find("<focus-uri>" + service.uri("focus") + "</focus-uri>")) << invitation;
    EXPECT_NE(std::string::npos, invitation.find("<conversation-id>806c0da5090743b8a295baf9")) << invitation;
    EXPECT_NE(std::string::npos, dialIn.start_line().find("sip:bob@")) << dialIn.start_line();

    // Bob accepts: the invitation leg and the call it stood in for both end.
    service.answer(dialIn, 200);
    ASSERT_FALSE(service.next("ACK").empty());
    bool legBye = false, callBye = false;
    while (!(legBye && callBye)) {
        sip_text_t bye = service.next("BYE");
        ASSERT_FALSE(bye.empty()) << service.unread();
        (bye.header("Call-ID") == dialIn.header("Call-ID") ? legBye : callBye) = true;
        EXPECT_TRUE(bye.header("Call-ID") == dialIn.header("Call-ID") ||
                    bye.header("Call-ID") == invite.header("Call-ID"));
        service.answer(bye, 200);
    }
}

TEST_F(selvarChain, CreateOutcomes)
{
    struct row_t
    {
        const char* name;
        int status;
        const char* body;  // "": no body
        bool joins;
    } rows[] = {
        {"refused by the service", 403, "", false},
        {"answered without a body", 200, "", false},
        {"another code", 200, "<response code=\"failure\"/>", false},
        {"not XML", 200, "<response code=", false},
        // Without an id the conference keeps its own: it is still joined.
        {"success without an id", 200, "<response code=\"SUCCESS\"><addConference><conference-info entity=\"{focus}\"/>"
                                       "</addConference></response>", true},
    };
    startCloudLine();
    int cid = 60;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        eventRecorder::instance().clear();
        create(++cid);
        sip_text_t request = service.next("SERVICE");
        ASSERT_FALSE(request.empty());
        std::string body = r.body;
        if (const size_t f = body.find("{focus}"); f != std::string::npos)
            body.replace(f, 7, service.uri("focus"));
        service.answer(request, r.status, body.empty() ? "" : "application/conference-ctrl+xml", body);
        ASSERT_GE(waitFor(SIP_CALL_SELVAR_CONF_CREATE_RESULT, cid), 0);
        EXPECT_EQ(r.joins ? 0 : -1, reasonOf(eventAt(firstOf(SIP_CALL_SELVAR_CONF_CREATE_RESULT))).code);
        if (r.joins) {
            sip_text_t join = service.next("INVITE");
            EXPECT_EQ("INVITE " + service.uri("focus") + " SIP/2.0", join.start_line());
            service.answer(join, 603);
            EXPECT_FALSE(service.next("ACK").empty());
        }
    }
    // A line without a factory URI sends nothing.
    {
        sipua_t* a = agent();
        eCore_t* core = a->s_eCores[0];
        sipua_lock(a, core);
        sipua_line_get(a, 0)->conference_factory_uri[0] = 0;
        sipua_unlock(a, core);
    }
    eventRecorder::instance().clear();
    create(++cid);
    EXPECT_TRUE(service.next("SERVICE", 300).empty());
    EXPECT_EQ(-1, firstOf(SIP_CALL_SELVAR_CONF_CREATE_RESULT));
}
