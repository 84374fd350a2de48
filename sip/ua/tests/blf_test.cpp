// Busy-lamp-field keys: the NOTIFY bodies servers send, the dialog cache and
// how it becomes a key's status, and keys subscribed, shared, reported and
// ended through the whole agent against a scripted notifier; call completion
// and the device list ride on the same machinery.
#include "feature_fixture.h"
#include "sipua_blf.h"
#include "sipua_features.h"
#include "ecore_sub_internal.h"

#include <memory>

namespace
{
// ---- bodies

TEST(BlfBody, StateWordsIgnoreCaseAndUnknownWordsAreIdle)
{
    const std::pair<const char*, int> rows[] = {
        {"terminated", 1}, {"Confirmed", 2},   {"EARLY", 3},  {"DoNotDisturb", 7}, {"parked", 54},
        {"heldbyme", 53},  {"ringing", 3},     {"", 1},       {"busy-ish", 1},     {"unknown", 0},
    };
    for (const auto& [word, value] : rows) {
        SCOPED_TRACE(word);
        EXPECT_EQ(value, sipua_blf_state_to_enum(word));
    }
}

const char* kDialogInfo =
    R"(<?xml version="1.0"?>
<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="3" state="partial" entity="sip:bob@pbx.test">
  <dialog id="d1" call-id="c1@pbx" local-tag="lt" remote-tag="rt" direction="recipient">
    <state>early</state>
    <mode>1</mode>
    <local><identity display="Bob">sip:bob@pbx.test</identity><target uri="sip:bob@10.0.0.5;x=1"/></local>
    <remote><identity display="Carol">sip:carol@pbx.test</identity>
      <target uri="sip:carol@10.0.0.9"><param pname="+sip.rendering" pval="no"/></target></remote>
  </dialog>
  <dialog id="d2">
    <state>confirmed</state>
    <local-uri display-name="B">sip:bob@pbx.test</local-uri>
    <remote-uri display-name="Dave">sip:dave@pbx.test</remote-uri>
  </dialog>
  <dialog><state>terminated</state></dialog>
</dialog-info>)";

TEST(BlfBody, DialogInfoDialogsAndParties)
{
    std::vector<sipua_blf_dialog_t> dialogs;
    int full = -1;
    ASSERT_EQ(0, sipua_blf_parse_body("dialog-info+xml", kDialogInfo, 0, 1, 0, &dialogs, &full));
    EXPECT_EQ(0, full);
    ASSERT_EQ(3u, dialogs.size());
    const sipua_blf_dialog_t& a = dialogs[0];
    EXPECT_EQ("d1", a.dialog_id);
    EXPECT_EQ("c1@pbx", a.call_id);
    EXPECT_EQ("recipient", a.direction);
    EXPECT_EQ("rt", a.remote_tag);
    EXPECT_EQ("lt", a.local_tag);
    EXPECT_EQ(3, a.state);
    EXPECT_EQ('1', a.mode);
    EXPECT_EQ("Carol", a.remote.display);
    EXPECT_EQ("sip:carol@pbx.test", a.remote.identity);
    EXPECT_EQ("sip:carol@10.0.0.9", a.remote.target);
    EXPECT_EQ("no", a.remote.rendering);
    EXPECT_EQ("sip:bob@10.0.0.5;x=1", a.local.target);
    EXPECT_EQ("Dave", dialogs[1].remote.display);
    EXPECT_EQ("sip:dave@pbx.test", dialogs[1].remote.target);
    EXPECT_EQ(0, dialogs[1].mode);
    EXPECT_EQ("use same dialog id", dialogs[2].dialog_id);

    // Reduced local party, the group reading by call id, and a full document.
    ASSERT_EQ(0, sipua_blf_parse_body("DIALOG-INFO+XML", kDialogInfo, 1, 0, 0, &dialogs, &full));
    EXPECT_EQ("c1@pbx", dialogs[0].dialog_id);
    EXPECT_EQ("bob", dialogs[0].local.identity);
    EXPECT_EQ("bob", dialogs[0].local.target);
    EXPECT_EQ("use same dialog id", dialogs[1].dialog_id);
    ASSERT_EQ(0, sipua_blf_parse_body("dialog-info+xml",
                                      "<dialog-info state=\"FULL\" version=\"1\" entity=\"sip:b@h\"/>", 0, 1, 0,
                                      &dialogs, &full));
    EXPECT_EQ(1, full);
    EXPECT_TRUE(dialogs.empty());
}

TEST(BlfBody, PresenceDialectsAndRefusals)
{
    struct row
    {
        const char* name;
        const char* subtype;
        const char* body;
        int rc;
        int state;  // of the one dialog read
        const char* id;
        const char* direction;
    };
    const row rows[] = {
        {"tuple ringing", "pidf+xml",
         R"(<presence><tuple action="Ringing" call="77" other-dn="2001"/></presence>)", 0, 3, "77", "recipient"},
        {"tuple alerting", "pidf+xml",
         R"(<presence><tuple action="Alerting" call="78" other-dn="2002"/></presence>)", 0, 2, "78", "initiator"},
        {"person on the phone", "pidf+xml",
         R"(<presence><dm:person><rp:activities><rp:on-the-phone/></rp:activities></dm:person></presence>)", 0, 2,
         "use same dialog id", ""},
        {"person away", "pidf+xml",
         R"(<presence><dm:person><rp:activities><rp:away/></rp:activities></dm:person></presence>)", 0, 6,
         "use same dialog id", ""},
        {"person without activities", "pidf+xml", R"(<presence><dm:person/></presence>)", -1, 0, "", ""},
        {"xpidf", "xpidf+xml",
         R"(<presence><atom><address><msnsubstatus substatus="onthephone"/></address></atom></presence>)", 0, 2,
         "use same dialog id", ""},
        {"xpidf without status", "xpidf+xml", R"(<presence><atom><address/></atom></presence>)", -1, 0, "", ""},
        {"not XML", "dialog-info+xml", "<<<", -1, 0, "", ""},
        {"another root", "dialog-info+xml", "<presence/>", -1, 0, "", ""},
        {"other subtype", "plain", "dialog", -1, 0, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<sipua_blf_dialog_t> dialogs;
        int full = 0;
        EXPECT_EQ(r.rc, sipua_blf_parse_body(r.subtype, r.body, 0, 1, 0, &dialogs, &full));
        if (r.rc != 0)
            continue;
        ASSERT_EQ(1u, dialogs.size());
        EXPECT_EQ(r.state, dialogs[0].state);
        EXPECT_EQ(r.id, dialogs[0].dialog_id);
        EXPECT_EQ(r.direction, dialogs[0].direction);
    }
}

// ---- the agent with a key profile

// A key profile of `count` entries, owned by the test and installed in the agent.
struct keyTable
{
    explicit keyTable(int count) : entries(new sipua_dsskey_profile_t[count]())
    {
        context.max_key_count = count;
        context.dsskey_profile_table = entries.get();
    }
    ~keyTable()
    {
        for (int i = 0; i < context.max_key_count; ++i)
            free(entries[i].item.value);
    }
    void set(int key, int type, int line, const char* value)
    {
        free(entries[key].item.value);
        entries[key].item = dsskey_item{type, line, strdup(value), 0};
    }
    std::unique_ptr<sipua_dsskey_profile_t[]> entries;
    sipua_dsskey_context_t context{};
};

class Blf : public featureLineTest
{
protected:
    void SetUp() override
    {
        featureLineTest::SetUp();
        locked([&] { agent()->dsskey_context = &keys.context; });
    }
    void TearDown() override
    {
        if (ua)
            locked([&] { agent()->dsskey_context = nullptr; });
        featureLineTest::TearDown();
    }
    void configure(line_cfg& cfg) override
    {
        cfg.lightup_on_sub_succ = 1;
        cfg.strict_replaces_header = 1;
        cfg.subscribe_interval_policy = 0;
    }

    // The records of the last key-status report that names `key`.
    bool lastStatus(int key, blf_key_status_t* out, unsigned message = SIP_SUB_UPDATE_BLF_STATUS)
    {
        bool found = false;
        for (const recorded_event_t& e : eventRecorder::instance().events()) {
            if (e.message != message)
                continue;
            for (size_t at = 0; at + sizeof(blf_key_status_t) <= e.data.size(); at += sizeof(blf_key_status_t)) {
                blf_key_status_t r;
                memcpy(&r, e.data.data() + at, sizeof r);
                if (r.index == key) {
                    *out = r;
                    found = true;
                }
            }
        }
        return found;
    }
    size_t statusReports(unsigned message = SIP_SUB_UPDATE_BLF_STATUS)
    {
        size_t n = 0;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            n += e.message == message;
        return n;
    }
    void startKeys()
    {
        locked([&] {
            for (int i = 0; i < keys.context.max_key_count; ++i)
                if (keys.entries[i].item.value)
                    sipua_blf_task_add(agent(), 0, i);
            sipua_blf_task_schedule(agent(), core(), 0);
        });
    }

    keyTable keys{8};
};

std::string dialogBody(const std::string& dialogs, const char* state = "partial")
{
    return std::string("<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" state=\"") + state +
           "\" entity=\"sip:bob@127.0.0.2\">" + dialogs + "</dialog-info>";
}
std::string dialog(const char* id, const char* state, const char* direction = "recipient", const char* extra = "")
{
    return std::string("<dialog id=\"") + id + "\" call-id=\"call-" + id + "\" local-tag=\"l" + id +
           "\" remote-tag=\"r" + id + "\" direction=\"" + direction + "\"><state>" + state + "</state>" + extra +
           "<remote><identity display=\"Carol\">sip:carol@127.0.0.2</identity><target uri=\"sip:carol@10.0.0.9\"/>"
           "</remote></dialog>";
}

TEST_F(Blf, CacheBecomesEachKeysStatus)
{
    struct row
    {
        const char* name;
        const char* state;
        const char* direction;
        const char* extra;
        int type;
        int status;
        int flag;
    };
    const char* noRendering = "<remote><target uri=\"sip:carol@10.0.0.9\"><param pname=\"+sip.rendering\" "
                              "pval=\"no\"/></target></remote>";
    const row rows[] = {
        {"ringing for the watched party", "early", "recipient", "", 16, 3, 1},
        {"the watched party calls out", "early", "initiator", "", 16, 4, 0},
        {"held call on a BLF key", "confirmed", "recipient", noRendering, 16, 5, 0},
        {"held call on a park key", "confirmed", "recipient", noRendering, 10, 2, 1},
        {"talking on a park key", "confirmed", "recipient", "", 10, 2, 0},
        {"ringing out on a park key", "early", "initiator", "", 10, 2, 1},
        {"mode 1", "confirmed", "recipient", "<mode>1</mode>", 48, 2, 4},
        {"mode 0", "confirmed", "recipient", "<mode>0</mode>", 14, 2, 2},
        {"parked", "parked", "recipient", "", 16, 54, 0},
        {"other key types take the entry as it is", "early", "initiator", "", 20, 3, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        locked([&] {
            eCore_subscribe_t* sub = nullptr;
            ASSERT_EQ(0, _eCore_subscribe_init(&sub));
            std::vector<sipua_blf_dialog_t> dialogs;
            int full = 0;
            const std::string d = std::string("<dialog id=\"x\" call-id=\"cx\" direction=\"") + r.direction +
                                  "\"><state>" + r.state + "</state>" + r.extra +
                                  (strstr(r.extra, "<remote>") ? "" : "<remote><target uri=\"sip:carol@10.0.0.9\"/></remote>") +
                                  "</dialog>";
            ASSERT_EQ(0, sipua_blf_parse_body("dialog-info+xml", dialogBody(d).c_str(), 0, 1, 0, &dialogs, &full));
            for (const sipua_blf_dialog_t& one : dialogs)
                sipua_blf_update_cache(theLine(), sub, one);
            int status = 0;
            int flag = 0;
            blf_key_status_t fitted{};
            const sipua_blf_cache_t* chosen = sipua_blf_read_key_status_from_cache(sub, &status, &flag);
            sipua_blf_key_status_fix(theLine(), r.type, &fitted, chosen);
            EXPECT_EQ(r.status, fitted.status);
            EXPECT_EQ(r.flag, fitted.flag);
            sipua_blf_cache_free(sub);
            _eCore_subscribe_free(core(), sub);
        });
    }
}

TEST_F(Blf, CacheKeepsFiveDialogsAndBoundedCallIds)
{
    locked([&] {
        eCore_subscribe_t* sub = nullptr;
        ASSERT_EQ(0, _eCore_subscribe_init(&sub));
        sub->callback = sipua_blf_action_before_js_release;
        std::string all;
        for (int i = 1; i <= 6; ++i)
            all += dialog(std::to_string(i).c_str(), "confirmed");
        std::vector<sipua_blf_dialog_t> dialogs;
        int full = 0;
        ASSERT_EQ(0, sipua_blf_parse_body("dialog-info+xml", dialogBody(all).c_str(), 0, 1, 0, &dialogs, &full));
        for (const sipua_blf_dialog_t& d : dialogs)
            sipua_blf_update_cache(theLine(), sub, d);
        ASSERT_EQ(5, osip_list_size(&sub->blf_status_cache_list));
        auto* first = static_cast<sipua_blf_cache_t*>(osip_list_get(&sub->blf_status_cache_list, 0));
        EXPECT_STREQ("2", first->dialog_id);  // the oldest went
        EXPECT_STREQ("call-2;to-tag=r2;from-tag=l2", first->call_id);
        EXPECT_STREQ("Carol", first->remote_name);

        // A terminated dialog leaves; a Replaces value too long to keep is not kept cut.
        sipua_blf_dialog_t gone;
        gone.dialog_id = "2";
        gone.state = 1;
        sipua_blf_update_cache(theLine(), sub, gone);
        EXPECT_EQ(4, osip_list_size(&sub->blf_status_cache_list));
        sipua_blf_dialog_t longId;
        longId.dialog_id = "9";
        longId.state = 2;
        longId.call_id = std::string(240, 'c');
        longId.remote_tag = "remote-tag-value";
        longId.local_tag = "local-tag-value";
        sipua_blf_update_cache(theLine(), sub, longId);
        auto* last = static_cast<sipua_blf_cache_t*>(osip_list_get(&sub->blf_status_cache_list, 4));
        EXPECT_STREQ("9", last->dialog_id);
        EXPECT_EQ(nullptr, last->call_id);
        _eCore_subscribe_free(core(), sub);  // the release hook frees the cache (leak check)
    });
}

TEST_F(Blf, KeysOfOnePartyShareASubscriptionAndFollowItsNotifies)
{
    keys.set(1, 16, 0, "bob");
    keys.set(3, 16, 0, "bob");
    startKeys();
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("dialog", sub.header("Event"));
    EXPECT_EQ("application/dialog-info+xml", sub.header("Accept"));
    EXPECT_FALSE(sub.header("Allow").empty());
    EXPECT_NE(std::string::npos, sub.header("To").find("sip:bob@"));
    ASSERT_TRUE(WAIT_UNTIL(statusReports() >= 1u));  // the second key joined at once
    EXPECT_EQ(1, subscriptions(SIPUA_SUB_BLF));
    peer.answer(sub, 200, "Expires: 1800\r\n");
    blf_key_status_t s{};
    ASSERT_TRUE(WAIT_UNTIL(lastStatus(1, &s) && s.status == 1));  // lit up as idle

    peer.notify("active;expires=1800", "application/dialog-info+xml", dialogBody(dialog("a", "early")));
    ASSERT_TRUE(WAIT_UNTIL(lastStatus(3, &s) && s.status == 3));
    EXPECT_EQ(1, s.flag);
    ASSERT_TRUE(lastStatus(1, &s));
    EXPECT_EQ(3, s.status);
    locked([&] {
        char target[64];
        const char* callId = sipua_blf_get_call_id_for_pickup(agent(), core(), 0, 1, "carol", target, sizeof target);
        ASSERT_NE(nullptr, callId);
        EXPECT_STREQ("call-a;to-tag=ra;from-tag=la", callId);
        EXPECT_STREQ("sip:carol@10.0.0.9", target);
        EXPECT_EQ(nullptr, sipua_blf_get_call_id_for_pickup(agent(), core(), 0, 1, "dave", target, sizeof target));
        char tiny[8];
        EXPECT_EQ(nullptr, sipua_blf_get_call_id_for_pickup(agent(), core(), 0, 1, nullptr, tiny, sizeof tiny));
    });

    peer.notify("active;expires=1800", "application/dialog-info+xml", dialogBody("", "full"));
    ASSERT_TRUE(WAIT_UNTIL(lastStatus(3, &s) && s.status == 1));

    // Removing one key keeps the subscription; removing the other ends it.
    locked([&] { EXPECT_EQ(0, sipua_blf_del_subscribe(agent(), core(), &keys.entries[1].item, 1)); });
    ASSERT_TRUE(lastStatus(1, &s));
    EXPECT_EQ(0, s.status);
    {
        sip_text_t extra = peer.receive("SUBSCRIBE", 300);
        EXPECT_TRUE(extra.empty()) << extra.text;
    }
    EXPECT_EQ(0, sipua_dsskey_unsub(ua, &keys.entries[3].item, 3));
    sip_text_t unsub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(unsub.empty());
    EXPECT_EQ("0", unsub.header("Expires"));
    EXPECT_EQ(sub.header("Call-ID"), unsub.header("Call-ID"));
}

std::atomic<int64_t> g_taskClock{0};

TEST_F(Blf, TasksOpenOneSubscriptionAtATime)
{
    g_taskClock = 1000000;
    sipua_timer_set_clock([] { return g_taskClock.load(); });
    keys.set(0, 16, 0, "u0");
    keys.set(1, 16, 0, "u1");
    keys.set(2, 48, 0, "u2");
    keys.set(4, 99, 0, "u4");  // not a busy lamp field key
    startKeys();
    sip_text_t first = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 200).empty());
    // Any final answer takes the next key at once (interval policy 0)...
    peer.answer(first, 404);
    sip_text_t second = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(std::string::npos, second.header("To").find("sip:u1@"));
    // ...and so does the one-second task timer.
    g_taskClock += 1000;
    sip_text_t third = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(third.empty());
    EXPECT_NE(std::string::npos, third.header("To").find("sip:u2@"));
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 200).empty());
    blf_key_status_t s{};
    ASSERT_TRUE(lastStatus(0, &s));
    EXPECT_EQ(0, s.status);  // the refused key went dark
}

TEST_F(Blf, CallCompletionReportsWhenTheWatchedPartyIsIdle)
{
    keys.set(2, 16, 0, "bob");
    startKeys();
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 200, "Expires: 1800\r\n");
    peer.notify("active;expires=1800", "application/dialog-info+xml", dialogBody(dialog("a", "confirmed")));
    blf_key_status_t s{};
    ASSERT_TRUE(WAIT_UNTIL(lastStatus(2, &s) && s.status == 2));

    // Waiting for a busy party that already has a key: nothing new is sent.
    locked([&] { EXPECT_EQ(0, sipua_cc_start(agent(), core(), 0, -1, "bob")); });
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
    EXPECT_EQ(0, eventRecorder::instance().find(SIP_SUB_UPDATE_CC_SUBSCRIBE_RESULT, 1) >= 0 ? 0 : -1);
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_SUB_UPDATE_CC_STATUS, 1));

    peer.notify("active;expires=1800", "application/dialog-info+xml", dialogBody(dialog("a", "terminated")));
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_SUB_UPDATE_CC_STATUS, 1) >= 0));
    const recorded_event_t idle = reported(SIP_SUB_UPDATE_CC_STATUS, 1);
    ASSERT_EQ(sizeof(sipua_user_info_t), idle.data.size());
    sipua_user_info_t party;
    memcpy(&party, idle.data.data(), sizeof party);
    EXPECT_STREQ("bob", party.user_name);
    EXPECT_STREQ("127.0.0.2", party.server_name);

    // Stopping withdraws only call completion: the key keeps its subscription.
    locked([&] { EXPECT_EQ(0, sipua_cc_stop(agent(), core(), 0, "bob")); });
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
    EXPECT_EQ(1, subscriptions(SIPUA_SUB_BLF));
}

// ---- the device list

TEST(DeviceListBody, DeviceTypesDecideTheReplyMode)
{
    const std::pair<const char*, int> rows[] = {
        {"<AccessDevices><accessDevice><deviceType>OTT</deviceType></accessDevice>"
         "<accessDevice><deviceType>smartphone1</deviceType></accessDevice></AccessDevices>",
         1},
        {"<AccessDevices><accessDevice><deviceType>ott</deviceType></accessDevice></AccessDevices>", 2},
        {"<AccessDevices><accessDevice><deviceType>deskphone</deviceType></accessDevice></AccessDevices>", 3},
        {"<AccessDevices/>", 3},
        {"<Devices/>", -1},
        {"not xml", -1},
        {"", -1},
    };
    for (const auto& [body, mode] : rows) {
        SCOPED_TRACE(body);
        EXPECT_EQ(mode, sipua_device_list_parse_body(body, 0));
    }
}

TEST_F(Blf, DeviceListSubscribesOnceAndSetsTheReplyMode)
{
    locked([&] {
        theLine()->cfg->enable_device_list_sub = 1;
        EXPECT_EQ(0, sipua_device_list_start_subscribe(agent(), core(), theLine(), -1));
        EXPECT_EQ(-1, sipua_device_list_start_subscribe(agent(), core(), theLine(), -1));
    });
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("x-broadworks-device-list", sub.header("Event"));
    EXPECT_EQ("application/x-broadworks-device-list+xml", sub.header("Accept"));
    EXPECT_TRUE(peer.receive("SUBSCRIBE", 300).empty());
    peer.answer(sub, 200, "Expires: 1800\r\n");
    peer.notify("active;expires=1800", "application/x-broadworks-device-list+xml",
                "<AccessDevices><accessDevice><deviceType>OTT</deviceType></accessDevice></AccessDevices>");
    ASSERT_TRUE(WAIT_UNTIL([&] {
        int mode = 0;
        locked([&] { mode = theLine()->sms_reply_mode; });
        return mode == 2;
    }()));
}
} // namespace
