// The cloud service's subscriptions against a scripted server: control
// actions posted upward, NAT traversal servers resolved without blocking and
// loaded into the ICE service, the conference factory URI, and their timers
// on a fake clock.
#include "feature_fixture.h"
#include "sip_ice.h"
#include "sipua_dns.h"
#include "sipua_selvar.h"

#include <atomic>
#include <cstring>

namespace
{
std::atomic<int64_t> g_now{9000000};
int64_t fakeNow() { return g_now.load(); }

std::string controlDocument(const std::string& groups)
{
    return "<?xml version=\"1.0\"?><request><body><controlGroupList>" + groups +
           "</controlGroupList></body></request>";
}

std::string natDocument(const std::string& turnServer, const std::string& expires)
{
    return "<?xml version=\"1.0\"?><provisionGroupList>"
           "<provisionGroup name=\"TURN\"><Server>" +
           turnServer +
           "</Server><UDPPort>3479</UDPPort><Username>dXNlcg==</Username><Password>c2VjcmV0</Password>" + expires +
           "</provisionGroup><provisionGroup name=\"STUN\"><Server>127.0.0.8</Server><UDPPort>3480</UDPPort>"
           "</provisionGroup></provisionGroupList>";
}

std::vector<recorded_event_t> reportsOf(std::initializer_list<unsigned> messages)
{
    std::vector<recorded_event_t> out;
    for (const recorded_event_t& e : eventRecorder::instance().events())
        for (unsigned m : messages)
            if (e.message == m)
                out.push_back(e);
    return out;
}

} // namespace

class CloudLine : public featureLineTest
{
protected:
    void configure(line_cfg& c) override
    {
        c.server_type = 13;
        c.subscribe_period = 900;
        c.sub_fail_retry_interval = 30;
    }
    void startWithFlag(int flag)
    {
        locked([&] {
            theLine()->server_type = 13;
            theLine()->server_allow_events_flag = flag;
        });
        startLine();
    }
    // The TURN server the ICE service holds, read under the agent's lock (the
    // agent thread reloads it).
    std::string loadedTurn()
    {
        char server[128] = {};
        int port = 0;
        locked([&] { sice_get_edge_srv(server, &port, 0); });
        return std::string(server) + ":" + std::to_string(port);
    }
    sip_text_t subscribeOf(const std::string& event)
    {
        for (int i = 0; i < 20; ++i) {
            sip_text_t s = peer.receive("SUBSCRIBE");
            if (s.empty() || s.header("Event") == event)
                return s;
        }
        return {};
    }
};

TEST_F(CloudLine, ControlActionsArePostedInTheirOrder)
{
    startWithFlag(1);
    const sip_text_t sub = subscribeOf("selvar-control");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("900", sub.header("Expires"));
    EXPECT_EQ("application/selvar-control+xml", sub.header("Content-Type"));
    EXPECT_NE(std::string::npos, sub.text.find("<controlGroup name=\"noticeControl\"/>"));
    peer.answer(sub, 200);
    peer.notify("active;expires=900", "application/selvar-control+xml",
                controlDocument("<controlGroup name=\"deviceControl\">"
                                "<action name=\"reboot\"><randomTime>10-60</randomTime><force>TRUE</force></action>"
                                "<action name=\"selfDestruct\"/>"
                                "<action name=\"reRegister\"><randomTime>1-2</randomTime></action></controlGroup>"
                                "<controlGroup name=\"unknownControl\"><action name=\"reboot\"/></controlGroup>"
                                "<controlGroup name=\"noticeControl\"><action name=\"notice\">maintenance</action>"
                                "</controlGroup>"));
    ASSERT_FALSE(peer.notify_answer().empty());
    ASSERT_TRUE(WAIT_UNTIL(reportsOf({SIP_CMD_SYSTEM_NOTICE}).size() == 1u));
    const std::vector<recorded_event_t> actions = reportsOf({SIP_CMD_REBOOT_PHONE, SIP_CMD_RELOAD_ACCOUNT});
    ASSERT_EQ(2u, actions.size());
    EXPECT_EQ(unsigned(SIP_CMD_REBOOT_PHONE), actions[0].message);
    EXPECT_EQ(unsigned(SIP_CMD_RELOAD_ACCOUNT), actions[1].message);
    const struct
    {
        int force, low, high;
    } expected[] = {{1, 10, 60}, {0, 1, 2}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(sizeof(sipua_selvar_action_record_t), actions[i].data.size());
        sipua_selvar_action_record_t r;
        memcpy(&r, actions[i].data.data(), sizeof r);
        EXPECT_EQ(4, r.kind);
        EXPECT_EQ(expected[i].force, r.force);
        EXPECT_EQ(expected[i].low, r.random_min);
        EXPECT_EQ(expected[i].high, r.random_max);
    }
    const recorded_event_t notice = reportsOf({SIP_CMD_SYSTEM_NOTICE})[0];
    const std::string text(notice.data.begin(), notice.data.end());
    EXPECT_NE(std::string::npos, text.find("maintenance"));
    EXPECT_EQ('\0', text.back());
}

TEST_F(CloudLine, RefusedControlSubscriptionIsRetriedAfterRetryAfter)
{
    sipua_timer_set_clock(fakeNow);
    startWithFlag(1);
    const sip_text_t sub = subscribeOf("selvar-control");
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 503, "Retry-After: 120\r\n");
    ASSERT_TRUE(WAIT_UNTIL(subscriptions(SIPUA_SUB_SELVAR_CONTROL) == 0));
    ASSERT_TRUE(WAIT_UNTIL([&] {
        bool armed = false;
        locked([&] { armed = !theLine()->timers[1].timers.empty(); });
        return armed;
    }()));
    g_now += 119990;
    locked([&] { sipua_timer_check_and_process(&theLine()->timers[1]); });
    EXPECT_EQ(0, subscriptions(SIPUA_SUB_SELVAR_CONTROL));
    g_now += 20;
    locked([&] { sipua_timer_check_and_process(&theLine()->timers[1]); });
    EXPECT_FALSE(subscribeOf("selvar-control").empty());
}

TEST_F(CloudLine, NatServersAreResolvedWithoutBlockingAndLoadedIntoTheIceService)
{
    // A name, not an address: the agent thread may not block on it, so it
    // goes through the agent's DNS (here its static cache).
    sipua_dns_config_a("turn.cloud.test", "127.0.0.9", 3600);
    startWithFlag(0);
    const sip_text_t sub = subscribeOf("X-FS-NAT-TRAVERSAL-INFO");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("1200", sub.header("Expires"));
    EXPECT_EQ("application/x-fs-turn-provisioning+xml", sub.header("Accept"));
    EXPECT_EQ(0, subscriptions(SIPUA_SUB_SELVAR_CONTROL));
    peer.answer(sub, 200);
    peer.notify("active;expires=1200", "application/x-fs-turn-provisioning+xml",
                natDocument("turn.cloud.test", "<Expires>60</Expires>"));
    ASSERT_FALSE(peer.notify_answer().empty());
    ASSERT_TRUE(WAIT_UNTIL(loadedTurn() == "127.0.0.9:3479")) << loadedTurn();
    sipua_dns_config_empty_cache();

    // A name that does not resolve leaves the server empty.
    peer.notify("active;expires=1200", "application/x-fs-turn-provisioning+xml",
                natDocument("nowhere.invalid", "<Expires>60</Expires>"));
    ASSERT_FALSE(peer.notify_answer().empty());
    ASSERT_TRUE(WAIT_UNTIL(loadedTurn() == ":3479")) << loadedTurn();
}

TEST_F(CloudLine, NatInformationIsFetchedAgainAtThreeQuartersOfItsLifetime)
{
    const struct
    {
        int minutes;
        int ms;
    } rows[] = {{30, 1350000}, {60, 2700000}, {0, 1350000}, {-5, 1350000}, {INT32_MAX, 1350000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.minutes);
        EXPECT_EQ(r.ms, sipua_selvar_nat_refresh_ms(r.minutes));
    }

    sipua_timer_set_clock(fakeNow);
    startWithFlag(0);
    const sip_text_t sub = subscribeOf("X-FS-NAT-TRAVERSAL-INFO");
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 200);
    peer.notify("active;expires=1200", "application/x-fs-turn-provisioning+xml",
                natDocument("127.0.0.7", "<Expires>60</Expires>"));
    ASSERT_FALSE(peer.notify_answer().empty());
    // The refresh timer is armed in the same turn as the servers are loaded.
    ASSERT_TRUE(WAIT_UNTIL(loadedTurn() == "127.0.0.7:3479")) << loadedTurn();
    // A fired timer replaces the subscription, so its id tells whether it fired.
    auto natSubscription = [&] {
        int id = 0;
        locked([&] {
            for (eCore_subscribe_t* s = eCore_subscribes(core()); s; s = s->next)
                if (s->msgtype == SIPUA_SUB_NAT_INFO)
                    id = s->s_id;
        });
        return id;
    };
    const int first = natSubscription();
    g_now += 2699990;
    locked([&] { sipua_timer_check_and_process(&theLine()->timers[0]); });
    EXPECT_EQ(first, natSubscription());
    g_now += 20;
    locked([&] { sipua_timer_check_and_process(&theLine()->timers[0]); });
    EXPECT_NE(first, natSubscription());
    const sip_text_t again = subscribeOf("X-FS-NAT-TRAVERSAL-INFO");
    ASSERT_FALSE(again.empty());
    EXPECT_NE(sub.header("Call-ID"), again.header("Call-ID"));
}

TEST_F(CloudLine, ProvisioningPostsTheFactoryUriAndKeepsThePreviousOne)
{
    int rc = -1;
    locked([&] { rc = sipua_selvar_provisioning_sub(agent(), core(), theLine(), 3600); });
    ASSERT_GT(rc, 0);
    const sip_text_t sub = subscribeOf("selvar-provisioning");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("application/selvar-provisioning+xml", sub.header("Accept"));
    peer.answer(sub, 200);
    const std::string head = "<?xml version=\"1.0\"?><provisionGroupList><provisionGroup name=\"other\">"
                             "<conference-factory-uri>sip:wrong@x</conference-factory-uri></provisionGroup>"
                             "<provisionGroup name=\"ServerConfiguration\">";
    const std::string tail = "</provisionGroup></provisionGroupList>";
    const std::string longUri = "sip:" + std::string(130, 'f') + "@x";
    const char* expected[] = {"sip:factory@cloud.test", "sip:factory@cloud.test", "sip:factory@cloud.test"};
    const std::string bodies[] = {head + "<conference-factory-uri>sip:factory@cloud.test</conference-factory-uri>" + tail,
                                  head + tail,
                                  head + "<conference-factory-uri>" + longUri + "</conference-factory-uri>" + tail};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        peer.notify("active;expires=3600", "application/selvar-provisioning+xml", bodies[i]);
        ASSERT_FALSE(peer.notify_answer().empty());
        ASSERT_TRUE(WAIT_UNTIL(reportsOf({SIP_MSG_SELVAR_FACTORY_URI}).size() == i + 1));
        const recorded_event_t e = reportsOf({SIP_MSG_SELVAR_FACTORY_URI})[i];
        ASSERT_EQ(128u, e.data.size());
        EXPECT_STREQ(expected[i], e.data.data());
    }
    locked([&] { EXPECT_GT(theLine()->factory_uri_timer_id, 0); });
}
