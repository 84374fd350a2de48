// User-profile (GCS) keys, Fortinet do-not-disturb and recording notices,
// and the network address book: their bodies, and their subscriptions
// against a scripted server on loopback.
#include "feature_fixture.h"
#include "sipua_dsskey.h"
#include "sipua_features.h"

namespace
{
TEST(FortinetBodies, DoNotDisturbAndRecording)
{
    const std::pair<const char*, int> dnd[] = {
        {"<DNDSTATUS>ON</DNDSTATUS>", 1}, {"<DNDSTATUS>on</DNDSTATUS>", 1}, {"<DNDSTATUS>OFF</DNDSTATUS>", 0},
        {"<DNDSTATUS/>", 0},              {"<other>ON</other>", -1},        {"", -1},
    };
    for (const auto& [body, want] : dnd) {
        SCOPED_TRACE(body);
        EXPECT_EQ(want, sipua_fortinet_dnd_parse_body(body));
    }
    const std::pair<const char*, int> record[] = {
        {"<call_record>start</call_record>", 1},      {"<call_record>record_start</call_record>", 1},
        {"<call_record>start then stop</call_record>", 0}, {"<call_record>stop</call_record>", 0},
        {"<call_record>pause</call_record>", -1},     {"<other>start</other>", -1},
        {"not xml", -1},
    };
    for (const auto& [body, want] : record) {
        SCOPED_TRACE(body);
        EXPECT_EQ(want, sipua_fortinet_record_parse_body(body));
    }
}

class ProfileFeatures : public featureLineTest
{
protected:
    void configure(line_cfg& cfg) override { cfg.gcs_sub_expires = 600; }
};

TEST_F(ProfileFeatures, ProfileKeysOfOneUserShareASubscription)
{
    locked([&] {
        EXPECT_EQ(0, sipua_gcs_dsskey_subscribe(agent(), core(), 0, 4, "bob"));
        EXPECT_EQ(0, sipua_gcs_dsskey_subscribe(agent(), core(), 0, 6, "bob"));
        EXPECT_EQ(-1, sipua_gcs_dsskey_subscribe(agent(), core(), 0, 7, "Alice"));  // the line's own user
    });
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("ua-profile;profile-type=user", sub.header("Event"));
    EXPECT_EQ("application/service-user-profile+xml", sub.header("Accept"));
    EXPECT_EQ("600", sub.header("Expires"));
    EXPECT_NE(std::string::npos, sub.header("To").find("sip:bob@"));
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
    peer.answer(sub, 200, "Expires: 600\r\n");

    const std::string profile = "<?xml version=\"1.0\"?><service-user-profile><x/></service-user-profile>";
    peer.notify("active;expires=600", "application/service-user-profile+xml", profile);
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_GCS_NOTIFY, 0) >= 0));
    const recorded_event_t e = reported(SIP_SUB_GCS_NOTIFY, 0);
    ASSERT_EQ(sizeof(sipua_gcs_notify_t), e.data.size());
    sipua_gcs_notify_t record;
    memcpy(&record, e.data.data(), sizeof record);
    EXPECT_STREQ("bob", record.user);
    EXPECT_EQ(profile, record.body);

    locked([&] { EXPECT_EQ(0, sipua_gcs_dsskey_unsubscribe(agent(), core(), 0, 4, "bob")); });
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
    locked([&] { EXPECT_LE(0, sipua_gcs_dsskey_unsubscribe(agent(), core(), 0, 6, "bob")); });
    sip_text_t unsub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(unsub.empty());
    EXPECT_EQ("0", unsub.header("Expires"));
    EXPECT_EQ(sub.header("Call-ID"), unsub.header("Call-ID"));
    EXPECT_EQ("ua-profile;profile-type=user", unsub.header("Event"));
}

TEST_F(ProfileFeatures, EndedProfileSubscriptionIsReplacedForTheSameKeys)
{
    sipua_get_phone_cfg()->terminate_re_sub_interval = 0;  // again at once
    locked([&] {
        EXPECT_EQ(0, sipua_gcs_dsskey_subscribe(agent(), core(), 0, 2, "carol"));
        EXPECT_EQ(0, sipua_gcs_dsskey_subscribe(agent(), core(), 0, 3, "carol"));
    });
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 200, "Expires: 600\r\n");
    peer.notify("terminated;reason=timeout");
    sip_text_t again = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(again.empty());
    EXPECT_NE(sub.header("Call-ID"), again.header("Call-ID"));
    ASSERT_TRUE(WAIT_UNTIL(subscriptions(SIPUA_SUB_GCS) == 1));
    locked([&] {
        eCore_subscribe_t* fresh = sipua_subscribe_find_by_remote_uri(agent(), core(), 0, SIPUA_SUB_GCS, "carol");
        ASSERT_NE(nullptr, fresh);
        EXPECT_NE(nullptr, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_GCS, 2));
        EXPECT_NE(nullptr, sipua_subscribe_find_js_by_dsskey(core(), 0, SIPUA_SUB_GCS, 3));
    });
}

TEST_F(ProfileFeatures, DoNotDisturbStateAndSubscriptionResult)
{
    sipua_get_phone_cfg()->fortinet_dnd = 1;
    locked([&] { EXPECT_EQ(0, sipua_fortinet_dnd_start_subscribe(agent(), core(), theLine(), -1)); });
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("dndstatus", sub.header("Event"));
    EXPECT_EQ("replaces", sub.header("Supported"));
    EXPECT_NE(std::string::npos, sub.header("To").find("sip:DNDTGL@"));
    peer.answer(sub, 200, "Expires: 3600\r\n");
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_FORTINET_DND_SUBSCRIBED_RESULT, 1) >= 0));
    peer.notify("active;expires=3600", "application/dndstatus-info+xml", "<DNDSTATUS>on</DNDSTATUS>");
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_FORTINET_DND_NOTIFY_RESULT, 1) >= 0));
    peer.notify("active;expires=3600", "application/dndstatus-info+xml", "<DNDSTATUS>off</DNDSTATUS>");
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_FORTINET_DND_NOTIFY_RESULT, 0) >= 0));
}

TEST_F(ProfileFeatures, AddressBookOnlyForTheNamedAccount)
{
    phone_cfg* phone = sipua_get_phone_cfg();
    phone->genband_pab_book_enable = 1;
    snprintf(phone->genband_soupuser, sizeof phone->genband_soupuser, "bob@%s", notifierPeer::kHost);
    int rc = 0;
    locked([&] { rc = sipua_address_book_start_subscribe(agent(), core(), theLine()); });
    EXPECT_EQ(-1, rc);
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());

    snprintf(phone->genband_soupuser, sizeof phone->genband_soupuser, "ALICE@%s", notifierPeer::kHost);
    locked([&] { rc = sipua_address_book_start_subscribe(agent(), core(), theLine()); });
    EXPECT_EQ(0, rc);
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("address-book", sub.header("Event"));
    peer.answer(sub, 200, "Expires: 1800\r\n");
    peer.notify("active;expires=1800", "application/com.nortelnetworks.applications.address-book-notify+xml",
                "<book><entry name=\"x\"/></book>");
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_ADDRESS_BOOK_NOTIFY, 0) >= 0));
    const recorded_event_t e = reported(SIP_SUB_ADDRESS_BOOK_NOTIFY, 0);
    EXPECT_EQ(std::string("<book><entry name=\"x\"/></book>"), std::string(e.data.data()));
}
} // namespace
