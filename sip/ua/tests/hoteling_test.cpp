// Hoteling: the SetHoteling documents the phone sends, the HotelingEvent
// bodies it reads, and a guest's login through a challenge against a
// scripted server on loopback.
#include "feature_fixture.h"
#include "sipua_features.h"

#include <openssl/evp.h>

namespace
{
std::string md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    return hex;
}

TEST(HotelingBody, GuestNonceOrNobody)
{
    struct row
    {
        const char* body;
        int kind;
        const char* guest;
        const char* nonce;
    };
    const std::string longNonce = "<HotelingEvent><guestAddress/><authenticationData><nonce>" +
                                  std::string(200, 'n') + "</nonce></authenticationData></HotelingEvent>";
    const row rows[] = {
        {"<HotelingEvent><guestAddress>guest@pbx.test</guestAddress></HotelingEvent>", 1, "guest@pbx.test", ""},
        {"<HotelingEvent><guestAddress/><authenticationData><nonce>abc123</nonce></authenticationData>"
         "</HotelingEvent>",
         2, "", "abc123"},
        {"<HotelingEvent><guestAddress/></HotelingEvent>", 0, "", ""},
        {"<HotelingEvent><authenticationData><nonce>abc</nonce></authenticationData></HotelingEvent>", 0, "", ""},
        {"garbage", 0, "", ""},
        {longNonce.c_str(), -1, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        char guest[128];
        char nonce[128];
        EXPECT_EQ(r.kind, sipua_hoteling_parse_body(r.body, guest, sizeof guest, nonce, sizeof nonce));
        EXPECT_STREQ(r.guest, guest);
        EXPECT_STREQ(r.nonce, nonce);
    }
}

TEST(HotelingDocument, LoginLogoutAndAnsweredChallenge)
{
    line_cfg cfg{};
    snprintf(cfg.server[1].server, sizeof cfg.server[1].server, "pbx.test");
    cfg.server[1].port = 5070;
    snprintf(cfg.server[0].server, sizeof cfg.server[0].server, "first.test");
    sipua_line_t line;
    line.cfg = &cfg;
    char doc[4096];
    ASSERT_EQ(0, sipua_hoteling_build_document(&line, 1, 1, "g", nullptr, nullptr, doc, sizeof doc));
    EXPECT_NE(nullptr, strstr(doc, "<guestAddress/>\r\n</SetHoteling>\r\n"));
    EXPECT_EQ(0, strncmp(doc, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<SetHoteling xmlns=\"", 63));
    ASSERT_EQ(0, sipua_hoteling_build_document(&line, 1, 0, "guest", nullptr, nullptr, doc, sizeof doc));
    EXPECT_NE(nullptr, strstr(doc, "<guestAddress>guest@pbx.test:5070</guestAddress>\r\n</SetHoteling>"));
    ASSERT_EQ(0, sipua_hoteling_build_document(&line, 0, 0, "a<b", "n&1", "pw", doc, sizeof doc));
    EXPECT_NE(nullptr, strstr(doc, "<guestAddress>a&lt;b@first.test</guestAddress>"));
    EXPECT_NE(nullptr, strstr(doc, "<nonce>n&amp;1</nonce>\r\n<algorithm>MD5</algorithm>\r\n<response>"));
    EXPECT_NE(nullptr, strstr(doc, ("<response>" + md5Hex("n&1:pw") + "</response>").c_str()));
    char small[64];
    EXPECT_EQ(-1, sipua_hoteling_build_document(&line, 0, 0, "guest", nullptr, nullptr, small, sizeof small));
}

class Hoteling : public featureLineTest
{
protected:
    void SetUp() override
    {
        featureLineTest::SetUp();
        startLine();
    }
    void configure(line_cfg& cfg) override
    {
        cfg.enable_hoteling = 1;
        cfg.server_type = 2;
    }
    std::vector<recorded_event_t> statuses()
    {
        std::vector<recorded_event_t> out;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_SUB_UPDATE_HOTELING_STATUS)
                out.push_back(e);
        return out;
    }
    static std::string hotelingEvent(const std::string& inner)
    {
        return "<?xml version=\"1.0\"?><HotelingEvent>" + inner + "</HotelingEvent>";
    }
};

TEST_F(Hoteling, GuestLogsInThroughAChallengeAndAWrongAnswerIsReportedOnce)
{
    const char* type = "application/x-broadworks-hoteling+xml";
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("x-broadworks-hoteling", sub.header("Event"));
    EXPECT_EQ(type, sub.header("Accept"));
    peer.answer(sub, 200, "Expires: 3600\r\n");
    ASSERT_TRUE(WAIT_UNTIL(statuses().size() == 1u));
    EXPECT_EQ(3, statuses()[0].lparam);

    sipua_hoteling_user_t guest{};
    snprintf(guest.user, sizeof guest.user, "guest7");
    snprintf(guest.passwd, sizeof guest.passwd, "s3cret");
    ASSERT_EQ(0, sipua_hoteling_action(ua, 0, 0, &guest, int(sizeof guest)));
    sip_text_t login = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(login.empty());
    EXPECT_EQ(sub.header("Call-ID"), login.header("Call-ID"));
    EXPECT_EQ(type, login.header("Content-Type"));
    const std::string where = "guest7@" + std::string(notifierPeer::kHost) + ":" + std::to_string(peer.port());
    EXPECT_NE(std::string::npos, login.text.find("<guestAddress>" + where + "</guestAddress>")) << login.text;
    EXPECT_EQ(std::string::npos, login.text.find("s3cret"));
    peer.answer(login, 200, "Expires: 3600\r\n");

    peer.notify("active;expires=3600", type,
                hotelingEvent("<guestAddress/><authenticationData><nonce>4f2a</nonce></authenticationData>"));
    sip_text_t answer = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(answer.empty());
    EXPECT_NE(std::string::npos, answer.text.find("<nonce>4f2a</nonce>"));
    EXPECT_NE(std::string::npos, answer.text.find("<response>" + md5Hex("4f2a:s3cret") + "</response>"));
    EXPECT_EQ(std::string::npos, answer.text.find("s3cret"));
    peer.answer(answer, 200, "Expires: 3600\r\n");

    peer.notify("active;expires=3600", type, hotelingEvent("<guestAddress>" + where + "</guestAddress>"));
    ASSERT_TRUE(WAIT_UNTIL(statuses().size() == 2u));
    EXPECT_EQ(1, statuses()[1].lparam);
    EXPECT_EQ(where, std::string(statuses()[1].data.data()));

    // A challenge after an answered one is a wrong password: reported, not answered.
    peer.notify("active;expires=3600", type,
                hotelingEvent("<guestAddress/><authenticationData><nonce>77aa</nonce></authenticationData>"));
    ASSERT_TRUE(WAIT_UNTIL(statuses().size() == 3u));
    EXPECT_EQ(2, statuses()[2].lparam);
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());

    // Nobody any more.
    peer.notify("active;expires=3600", type, hotelingEvent("<guestAddress/>"));
    ASSERT_TRUE(WAIT_UNTIL(statuses().size() == 4u));
    EXPECT_EQ(0, statuses()[3].lparam);
}

TEST_F(Hoteling, RefusalsByTheResubscribeSetting)
{
    struct row
    {
        int resubscribe403;
        bool retried;
    };
    ASSERT_FALSE(peer.receive("SUBSCRIBE").empty());  // the line's own start, dropped below
    for (const row r : {row{0, false}, row{1, true}}) {
        SCOPED_TRACE(r.resubscribe403);
        sipua_get_phone_cfg()->resubscribe_with_403_response = r.resubscribe403;
        eventRecorder::instance().clear();
        sipua_lock(agent(), nullptr);
        sipua_line_subscribe_remove(agent()->s_eCores[0], 0);
        sipua_timer_container_exit(&agent()->sip_lines[0].timers[1]);
        sipua_timer_container_init(&agent()->sip_lines[0].timers[1]);
        agent()->sip_lines[0].hoteling.sub_status = 0;
        EXPECT_EQ(0, sipua_hoteling_start_subscribe(agent(), agent()->s_eCores[0], &agent()->sip_lines[0], -1));
        sipua_unlock(agent(), nullptr);
        sip_text_t sub = peer.receive("SUBSCRIBE");
        ASSERT_FALSE(sub.empty());
        peer.answer(sub, 403);
        ASSERT_TRUE(WAIT_UNTIL(statuses().size() == 1u));
        EXPECT_EQ(4, statuses()[0].lparam);
        // The answer's handler has finished once the lock is ours.
        sipua_lock(agent(), nullptr);
        const bool armed = !agent()->sip_lines[0].timers[1].timers.empty();
        sipua_unlock(agent(), nullptr);
        EXPECT_EQ(r.retried, armed);
    }
}
} // namespace
