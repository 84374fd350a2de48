// Programmable keys: which keys a new key configuration adds, removes or
// changes, and how the busy-lamp-field and GCS subscriptions follow, through
// the whole agent against a scripted notifier.
#include "agent_fixture.h"
#include "notifier_peer.h"
#include "sipua_dsskey.h"
#include "sipua_sub.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr int kBlfType = 16;

// A key configuration the test owns.
struct keySet
{
    explicit keySet(int count) : values(size_t(count)), keys(size_t(count), dsskey_item{0, 0, nullptr, 0}) {}
    void set(int i, int type, int line, const std::string& value, int mode = 0)
    {
        values[size_t(i)] = value;
        keys[size_t(i)] = dsskey_item{type, line, values[size_t(i)].data(), mode};
    }
    dsskey_config config() { return dsskey_config{0, int32_t(keys.size()), keys.data()}; }
    std::vector<std::string> values;
    std::vector<dsskey_item> keys;
};

TEST(DsskeyChanges, WhatCountsAsAddedRemovedOrChanged)
{
    sipua_get_phone_cfg()->call_park_without_blf = 0;
    keySet before(6);
    before.set(0, kBlfType, 0, "sip:bob@pbx");
    before.set(1, kBlfType, 0, "sip:carol@pbx");
    before.set(2, kBlfType, 0, "sip:dave@pbx");
    before.set(3, 99, 0, "sip:not-a-blf-key@pbx");
    before.set(4, kGcsKeyType, 0, "sip:gcs-off@pbx", 0);
    before.set(5, kGcsKeyType, 0, "sip:gcs-on@pbx", 1);
    // Stored profile = the first configuration.
    std::vector<sipua_dsskey_profile_t> table(6);
    for (int i = 0; i < 6; ++i)
        table[size_t(i)].item = before.keys[size_t(i)];
    sipua_dsskey_context_t ctx{0, 6, table.data()};

    keySet after(7);
    after.set(0, kBlfType, 0, "SIP:BOB@PBX");      // letter case only: no change
    after.set(1, kBlfType, 1, "sip:carol@pbx");    // other line: changed
    after.set(3, 99, 0, "sip:other@pbx");          // not a key of either kind
    after.set(4, kGcsKeyType, 0, "sip:gcs-x@pbx", 0);  // mode 0: ignored
    after.set(5, kGcsKeyType, 0, "sip:gcs-on@pbx", 0);  // GCS key switched off: removed
    after.set(6, kBlfType, 0, "sip:erin@pbx");     // added
    dsskey_config cfg = after.config();

    std::vector<sipua_dsskey_change_t> items(SIPUA_DSSKEY_MAX_CHANGES + 1);
    std::vector<uint8_t> changed(SIPUA_DSSKEY_MAX_CHANGES, 0);
    ASSERT_EQ(3, sipua_dsskey_profile_get_change_list(&ctx, &cfg, items.data(), changed.data(), SIPUA_DSSKEY_KIND_BLF));
    EXPECT_EQ(1, items[0].index);
    EXPECT_EQ(SIPUA_DSSKEY_CHANGED, items[0].action);
    EXPECT_EQ(2, items[1].index);
    EXPECT_EQ(SIPUA_DSSKEY_REMOVED, items[1].action);
    EXPECT_EQ(6, items[2].index);
    EXPECT_EQ(SIPUA_DSSKEY_ADDED, items[2].action);
    EXPECT_EQ(nullptr, items[2].stored);
    EXPECT_EQ(0, items[3].action);
    ASSERT_EQ(1, sipua_dsskey_profile_get_change_list(&ctx, &cfg, items.data(), changed.data(), SIPUA_DSSKEY_KIND_GCS));
    EXPECT_EQ(5, items[0].index);
    EXPECT_EQ(SIPUA_DSSKEY_REMOVED, items[0].action);
    const std::vector<uint8_t> want = {0, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(want, std::vector<uint8_t>(changed.begin(), changed.begin() + 7));
}

TEST(DsskeyChanges, OnlyTheFirst512EntriesAreCompared)
{
    keySet many(600);
    for (int i = 0; i < 600; ++i)
        many.set(i, kBlfType, 0, "sip:k" + std::to_string(i) + "@pbx");
    dsskey_config cfg = many.config();
    std::vector<sipua_dsskey_change_t> items(SIPUA_DSSKEY_MAX_CHANGES + 1);
    std::vector<uint8_t> changed(SIPUA_DSSKEY_MAX_CHANGES, 0);
    EXPECT_EQ(512, sipua_dsskey_profile_get_change_list(nullptr, &cfg, items.data(), changed.data(),
                                                        SIPUA_DSSKEY_KIND_BLF));
    EXPECT_EQ(511, items[511].index);
    EXPECT_EQ(0, items[512].action);
}

class Dsskeys : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_TRUE(peer.start());
        ASSERT_EQ(0, create(2));
        line_cfg line = testLine("alice", {{notifierPeer::kHost, peer.port()}});
        line.enable_reg = 0;
        line.subscribe_interval_policy = 0;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        locked([&] {
            sipua_line_t& l = agent()->sip_lines[0];
            l.status = SIPUA_LINE_STATUS_REGISTERED;
            l.server_info[0].status = SIPUA_LINE_STATUS_REGISTERED;
        });
    }
    template <class F>
    void locked(F f)
    {
        sipua_lock(agent(), nullptr);
        f();
        sipua_unlock(agent(), nullptr);
    }
    int sync(keySet& keys)
    {
        dsskey_config cfg = keys.config();
        return sipua_dsskey_sync_context_from_config(ua, &cfg);
    }
    bool keyOnSubscription(int key)
    {
        bool found = false;
        locked([&] { found = sipua_subscribe_find_js_by_dsskey(agent()->s_eCores[0], 0, SIPUA_SUB_BLF, key); });
        return found;
    }
    // Running GCS subscriptions of a line.
    int gcsSubscriptions(int lid)
    {
        int n = 0;
        locked([&] {
            for (eCore_subscribe_t* s = eCore_subscribes(agent()->s_eCores[0]); s; s = s->next)
                n += s->msgtype == SIPUA_SUB_GCS && s->linedata.lid == lid && s->s_ss_status != 3;
        });
        return n;
    }
    notifierPeer peer;
};

TEST_F(Dsskeys, AKeyMovedToAnotherIndexKeepsItsSubscription)
{
    keySet first(6);
    first.set(3, kBlfType, 0, "bob");
    ASSERT_EQ(0, sync(first));
    const sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("dialog", sub.header("Event"));
    peer.answer(sub, 200, "Expires: 600\r\n");
    ASSERT_TRUE(WAIT_UNTIL(keyOnSubscription(3)));

    keySet moved(6);
    moved.set(5, kBlfType, 0, "BOB");
    ASSERT_EQ(0, sync(moved));
    ASSERT_TRUE(WAIT_UNTIL(keyOnSubscription(5)));
    EXPECT_FALSE(keyOnSubscription(3));
    // Key 3 is reported without state; the subscription was never ended.
    bool reported = false;
    for (const recorded_event_t& e : eventRecorder::instance().events())
        for (size_t at = 0; e.message == SIP_SUB_UPDATE_BLF_STATUS && at + sizeof(blf_key_status_t) <= e.data.size();
             at += sizeof(blf_key_status_t)) {
            blf_key_status_t r;
            memcpy(&r, e.data.data() + at, sizeof r);
            reported = reported || (r.index == 3 && r.status == 0);
        }
    EXPECT_TRUE(reported);
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
}

TEST_F(Dsskeys, ShrinkingKeepsTheStatusOfTheRemainingKeys)
{
    keySet ten(10);
    for (int i = 0; i < 10; ++i)
        ten.set(i, 99, 0, "speed-dial-" + std::to_string(i));
    ASSERT_EQ(0, sync(ten));
    locked([&] {
        auto* ctx = sipua_dsskey_context(agent()->dsskey_context);
        for (int i = 0; i < 10; ++i)
            ctx->dsskey_profile_table[i].status.status = 40 + i;
    });
    keySet four(4);
    for (int i = 0; i < 4; ++i)
        four.set(i, 99, 0, "speed-dial-" + std::to_string(i));
    ASSERT_EQ(0, sync(four));
    locked([&] {
        auto* ctx = sipua_dsskey_context(agent()->dsskey_context);
        ASSERT_EQ(4, ctx->max_key_count);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(40 + i, ctx->dsskey_profile_table[i].status.status);
    });
    // The values of keys 4 to 9 were freed (the leak checker would say otherwise).
}

TEST_F(Dsskeys, GcsKeysFollowTheirModeAndTheLinesRegistration)
{
    // The key URIs name the scripted peer: the SUBSCRIBE goes where they say.
    const std::string at = std::string("@") + notifierPeer::kHost + ":" + std::to_string(peer.port());
    keySet keys(3);
    keys.set(0, kGcsKeyType, 0, "sip:gcs-a" + at, 1);
    keys.set(1, kGcsKeyType, 0, "sip:gcs-b" + at, 0);  // mode 0: never subscribed
    ASSERT_EQ(0, sync(keys));
    const sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("ua-profile;profile-type=user", sub.header("Event"));
    EXPECT_NE(std::string::npos, sub.header("To").find("gcs-a@"));
    peer.answer(sub, 200, "Expires: 600\r\n");
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty()) << "the key in mode 0";
    EXPECT_EQ(1, gcsSubscriptions(0));

    // The key moves to line 1, not registered yet: line 0's subscription ends.
    line_cfg second = testLine("carol", {{notifierPeer::kHost, peer.port()}});
    second.enable_reg = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 1, &second, 0));
    keySet moved(3);
    moved.set(0, kGcsKeyType, 1, "sip:gcs-a" + at, 1);
    ASSERT_EQ(0, sync(moved));
    const sip_text_t unsub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(unsub.empty());
    EXPECT_EQ("0", unsub.header("Expires"));
    EXPECT_EQ(sub.header("Call-ID"), unsub.header("Call-ID"));
    peer.answer(unsub, 200);
    ASSERT_TRUE(WAIT_UNTIL(gcsSubscriptions(0) == 0));
    EXPECT_EQ(0, gcsSubscriptions(1));

    // Line 1 registers: its key has no state yet and is subscribed.
    locked([&] {
        sipua_line_t& l = agent()->sip_lines[1];
        l.status = SIPUA_LINE_STATUS_REGISTERED;
        l.server_info[0].status = SIPUA_LINE_STATUS_REGISTERED;
        sipua_dsskey_action_on_line_register(agent(), agent()->s_eCores[0], 1);
    });
    const sip_text_t again = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(again.empty());
    EXPECT_NE(std::string::npos, again.header("From").find("carol"));
    EXPECT_NE(std::string::npos, again.header("To").find("gcs-a@"));
    EXPECT_EQ(1, gcsSubscriptions(1));
    // Destroying the agent frees the profile.
    EXPECT_EQ(0, sipua_dsskey_destroy(agent()));
    EXPECT_EQ(nullptr, agent()->dsskey_context);
}
} // namespace
