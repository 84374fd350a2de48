// Caller identity and the call identify record, read from real SIP
// messages parsed by osip.
#include "sipua_callerid.h"

#include <gtest/gtest.h>
#include <osipparser2/osip_parser.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "sip_phone_ctx.h"
#include "sipua.h"
#include "sipua_call_layer.h"
#include "test_table.h"

// The call layer's picture lookup: the test says what it finds.
static std::string g_picture;
static const sipua_call_layer_t* pictureLayer()
{
    static const sipua_call_layer_t layer = [] {
        sipua_call_layer_t l{};
        l.caller_image = [](const sipua_line_t*, osip_message_t*, char* buffer, size_t size) {
            if (!g_picture.empty())
                snprintf(buffer, size, "%s", g_picture.c_str());
            return 0;
        };
        return l;
    }();
    return &layer;
}

namespace
{
struct MessageDeleter
{
    void operator()(osip_message_t* m) const { osip_message_free(m); }
};
using Message = std::unique_ptr<osip_message_t, MessageDeleter>;

Message parse(const std::string& text)
{
    static const bool once = (parser_init(), true);
    (void)once;
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    EXPECT_EQ(0, osip_message_parse(m, text.c_str(), text.size())) << text;
    return Message(m);
}

const char* kFrom = "\"Alice A\" <sip:alice@a.test>;tag=f1";

// An INVITE (or another request) from `from` with extra header lines.
Message request(const std::string& extra, const std::string& from = kFrom,
                const std::string& method = "INVITE")
{
    return parse(method + " sip:bob@b.test SIP/2.0\r\nVia: SIP/2.0/UDP a.test;branch=z9hG4bK1\r\n"
                          "From: " + from + "\r\nTo: \"Bob B\" <sip:bob@b.test>\r\nCall-ID: c1\r\n"
                          "CSeq: 1 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n");
}

Message response(int code, const std::string& extra)
{
    return parse("SIP/2.0 " + std::to_string(code) + " X\r\nVia: SIP/2.0/UDP a.test;branch=z9hG4bK1\r\n"
                 "From: " + std::string(kFrom) + "\r\nTo: \"Bob B\" <sip:bob@b.test>;tag=t\r\n"
                 "Call-ID: c1\r\nCSeq: 1 INVITE\r\n" + extra + "Content-Length: 0\r\n\r\n");
}

class CallerId : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved_ = sip_phone_ctx_get()->phone;
        phone().display_from_anonymous = 0;
        phone().display_in_call_to_info = 0;
        phone().default_username[0] = 0;
        phone().alert_info0_text[0] = phone().alert_info1_text[0] = 0;
        for (auto& slot : phone().cid_source_order)
            slot = nullptr;
        line_.cfg = &cfg_;
        g_picture.clear();
        sipua_set_call_layer(pictureLayer());
    }
    void TearDown() override
    {
        sipua_set_call_layer(nullptr);
        sip_phone_ctx_get()->phone = saved_;
        line_.cfg = nullptr;
    }
    static phone_cfg& phone() { return sip_phone_ctx_get()->phone; }

    line_cfg cfg_{};
    sipua_line_t line_;
    phone_cfg saved_{};
};

void expectIdentity(const sipua_user_info_t& info, const char* display, const char* user,
                    const char* server)
{
    EXPECT_STREQ(display, info.display_name);
    EXPECT_STREQ(user, info.user_name);
    EXPECT_STREQ(server, info.server_name);
}
}  // namespace

TEST_F(CallerId, SourceSettingsPickTheHeaderAndReportIt)
{
    const std::string pai = "P-Asserted-Identity: <tel:+4930123>\r\n"
                            "P-Asserted-Identity: \"Asserted\" <sip:pai@p.test>\r\n";
    const std::string rpid = "Remote-Party-ID: \"Party\" <sip:rpid@r.test>;party=calling\r\n";
    const std::string ppi = "P-Preferred-Identity: \"Preferred\" <sip:ppi@q.test>\r\n";
    const std::string bad_rpid = "Remote-Party-ID: <sip:broken@\r\n";
    struct Case
    {
        int source, use_ppi, use_privacy, show_anonymous;
        std::string headers, from;
        int code;
        const char *display, *user, *server;
    } cases[] = {
        {0, 0, 0, 0, pai + rpid, kFrom, 0, "Alice A", "alice", "a.test"},
        {1, 0, 0, 0, pai, kFrom, 3, "Asserted", "pai", "p.test"},
        {1, 0, 0, 0, rpid, kFrom, 5, "Anonymous", "anonymous", ""},
        {2, 0, 0, 0, pai, kFrom, 3, "Asserted", "pai", "p.test"},
        {2, 0, 0, 0, rpid, kFrom, 0, "Alice A", "alice", "a.test"},
        {3, 0, 0, 0, pai + rpid, kFrom, 4, "Party", "rpid", "r.test"},
        {3, 0, 0, 0, pai + bad_rpid, kFrom, 3, "Asserted", "pai", "p.test"},
        {3, 0, 0, 0, "", kFrom, 0, "Alice A", "alice", "a.test"},
        {4, 0, 0, 0, pai + rpid, kFrom, 3, "Asserted", "pai", "p.test"},
        {4, 0, 0, 0, rpid, kFrom, 4, "Party", "rpid", "r.test"},
        {5, 0, 0, 0, pai + rpid, kFrom, 4, "Party", "rpid", "r.test"},
        {5, 0, 0, 0, pai, kFrom, 0, "Alice A", "alice", "a.test"},
        {9, 0, 0, 0, pai, kFrom, 5, "Anonymous", "anonymous", ""},
        // P-Preferred-Identity and Privacy come before the source.
        {3, 1, 0, 0, ppi + pai + rpid, kFrom, 2, "Preferred", "ppi", "q.test"},
        {3, 1, 0, 0, pai, kFrom, 3, "Asserted", "pai", "p.test"},
        {3, 0, 1, 0, "Privacy: id\r\n" + rpid, kFrom, 1, "Anonymous", "anonymous", ""},
        {3, 0, 1, 0, "Privacy: None\r\n" + rpid, kFrom, 4, "Party", "rpid", "r.test"},
        {3, 0, 0, 0, "Privacy: id\r\n" + rpid, kFrom, 4, "Party", "rpid", "r.test"},
        // An anonymous From is shown as it is when the phone says so.
        {3, 0, 0, 1, rpid, "\"Hidden\" <sip:anonymous@anonymous.invalid>;tag=1", 1, "Hidden",
         "anonymous", "anonymous.invalid"},
        {3, 0, 0, 0, rpid, "\"Hidden\" <sip:anonymous@anonymous.invalid>;tag=1", 4, "Party", "rpid",
         "r.test"},
        // Privacy parameters of the header itself.
        {5, 0, 0, 0, "Remote-Party-ID: \"Party\" <sip:rpid@r.test>;privacy=full\r\n", kFrom, 4,
         "Anonymous", "anonymous", "anonymous"},
        {5, 0, 0, 0, "Remote-Party-ID: \"Party\" <sip:rpid@r.test>;privacy=uri\r\n", kFrom, 4,
         "Party", "rpid", "anonymous"},
        {5, 0, 0, 0, "Remote-Party-ID: \"Party\" <sip:rpid@r.test>;privacy=name\r\n", kFrom, 4,
         "Anonymous", "anonymous", "r.test"},
        // A tel URI gives its number without parameters and no host.
        {1, 0, 0, 0, "P-Asserted-Identity: <tel:+4930123;phone-context=x>\r\n", kFrom, 3, "",
         "+4930123", ""},
        // A From with neither name nor user is anonymous.
        {0, 0, 0, 0, "", "<sip:h.test>;tag=1", 0, "", "h.test", "h.test"},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        cfg_.cid_source = c.source;
        cfg_.cid_source_ppi = c.use_ppi;
        cfg_.cid_source_privacy = c.use_privacy;
        phone().display_from_anonymous = c.show_anonymous;
        auto m = request(c.headers, c.from);
        sipua_user_info_t info;
        memset(&info, 'x', sizeof info);
        EXPECT_EQ(c.code, sipua_message_get_caller_id(m.get(), &info, &line_, nullptr));
        expectIdentity(info, c.display, c.user, c.server);
    }
}

TEST_F(CallerId, EmptyUserFallsBackToTheDefaultUserName)
{
    snprintf(phone().default_username, sizeof phone().default_username, "reception");
    auto m = request("", "\"Desk\" <sip:h.test>;tag=1");
    sipua_user_info_t info;
    EXPECT_EQ(0, sipua_caller_id_FROM_parse(m.get(), &info));
    expectIdentity(info, "Desk", "reception", "h.test");

    phone().default_username[0] = 0;
    sipua_caller_id_FROM_parse(m.get(), &info);
    expectIdentity(info, "Desk", "h.test", "h.test");
}

TEST_F(CallerId, PreferenceListOrdersTheParsers)
{
    sip_cid_parser_fn* table = phone().cid_source_order;
    sipua_set_cid_parser_preference(table, 5, " From ,p-asserted-identity,, Bogus");
    EXPECT_NE(nullptr, table[0]);
    EXPECT_NE(nullptr, table[1]);
    EXPECT_EQ(nullptr, table[2]);
    EXPECT_EQ(nullptr, table[3]);
    EXPECT_EQ(nullptr, table[4]);

    // A request uses the From in slot 0.
    cfg_.cid_source = 6;
    auto invite = request("P-Asserted-Identity: <sip:pai@p.test>\r\n");
    sipua_user_info_t info;
    int position = 4;
    EXPECT_EQ(0, sipua_message_get_caller_id(invite.get(), &info, &line_, &position));
    EXPECT_EQ(0, position);
    expectIdentity(info, "Alice A", "alice", "a.test");

    // A response is read from its To in place of the From.
    auto answer = response(180, "P-Asserted-Identity: <sip:pai@p.test>\r\n");
    position = 4;
    EXPECT_EQ(0, sipua_message_get_remote_info(answer.get(), &info, 0, &position));
    EXPECT_EQ(0, position);
    expectIdentity(info, "Bob B", "bob", "b.test");

    // The position bounds the slots tried; a parser that finds nothing
    // passes to the next.
    sipua_set_cid_parser_preference(table, 5, "Remote-Party-ID, P-Asserted-Identity, From");
    position = 0;
    EXPECT_EQ(-1, sipua_message_get_remote_info(invite.get(), &info, 0, &position));
    position = 2;
    EXPECT_EQ(0, sipua_message_get_remote_info(invite.get(), &info, 0, &position));
    EXPECT_EQ(1, position);
    expectIdentity(info, "", "pai", "p.test");

    // Slots past the list keep what they had.
    sipua_set_cid_parser_preference(table, 5, "Privacy");
    EXPECT_NE(nullptr, table[1]);
    EXPECT_NE(nullptr, table[2]);

    // An anonymous From on a request wins over the list.
    auto hidden = request("P-Asserted-Identity: <sip:pai@p.test>\r\n",
                          "<sip:Anonymous@anonymous.invalid>;tag=1");
    EXPECT_EQ(0, sipua_message_get_remote_info(hidden.get(), &info, 0, nullptr));
    expectIdentity(info, "", "Anonymous", "anonymous.invalid");
}

TEST_F(CallerId, PhoneRepairFillsThePreferenceTable)
{
    phone_cfg cfg{};
    snprintf(cfg.cid_source_preference, sizeof cfg.cid_source_preference, "Remote-Party-ID, From");
    phone_info_check_and_fix(&cfg);
    phone().cid_source_order[0] = cfg.cid_source_order[0];
    phone().cid_source_order[1] = cfg.cid_source_order[1];
    EXPECT_EQ(nullptr, cfg.cid_source_order[2]);

    cfg_.cid_source = 6;
    auto m = request("Remote-Party-ID: \"Party\" <sip:rpid@r.test>\r\n");
    sipua_user_info_t info;
    int position = 4;
    EXPECT_EQ(0, sipua_message_get_caller_id(m.get(), &info, &line_, &position));
    EXPECT_EQ(0, position);
    EXPECT_STREQ("rpid", info.user_name);
}

TEST_F(CallerId, CalleeFromResponsesAndUpdates)
{
    const std::string pai = "P-Asserted-Identity: \"Asserted\" <sip:pai@p.test>\r\n";
    struct Case
    {
        int cpid_source, by_info, privacy;
        std::function<Message()> message;
        int rc;
        const char* user;
    } cases[] = {
        {0, 0, 0, [&] { return response(200, pai); }, 0, "pai"},
        {0, 0, 0, [&] { return response(200, ""); }, -1, nullptr},
        {0, 0, 1, [&] { return response(200, "Privacy: id\r\n" + pai); }, 0, "anonymous"},
        {0, 0, 0, [&] { return response(200, "Privacy: id\r\n" + pai); }, 0, "pai"},
        {0, 1, 0, [&] { return response(183, pai); }, 0, "bob"},
        {0, 1, 0, [&] { return response(200, pai); }, 0, "pai"},
        {2, 0, 0, [&] { return request(pai, kFrom, "UPDATE"); }, 0, "alice"},
        {2, 0, 0, [&] { return response(200, pai); }, -1, nullptr},
        {7, 0, 0, [&] { return response(200, pai); }, -1, nullptr},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        cfg_.cpid_source = c.cpid_source;
        cfg_.callee_id_by_info = c.by_info;
        cfg_.cid_source_privacy = c.privacy;
        auto m = c.message();
        sipua_user_info_t info;
        memset(&info, 'x', sizeof info);
        EXPECT_EQ(c.rc, sipua_message_get_callee_id(m.get(), &info, &line_, nullptr));
        if (c.user)
        {
            EXPECT_STREQ(c.user, info.user_name);
            EXPECT_NE(nullptr, memchr(info.server_name, 0, sizeof info.server_name));
        }
    }
}

TEST_F(CallerId, ToAndEntityHelpers)
{
    auto m = request("P-Asserted-Identity: <tel:+4930123>, \"S\" <sip:s@p.test;user=phone>\r\n");
    sipua_user_info_t info{};
    snprintf(info.user_name, sizeof info.user_name, "untouched");
    EXPECT_EQ(0, sipua_message_get_to_id(m.get(), &info));
    EXPECT_STREQ("untouched", info.user_name);
    phone().display_in_call_to_info = 1;
    sipua_message_get_to_id(m.get(), &info);
    expectIdentity(info, "Bob B", "bob", "b.test");

    std::unique_ptr<char, decltype(&free)> entity(sipua_get_entity(m.get()), &free);
    ASSERT_TRUE(entity);
    EXPECT_STREQ("sip:s@p.test;user=phone", entity.get());
    auto tel_only = request("P-Asserted-Identity: <tel:+4930123>\r\n");
    entity.reset(sipua_get_entity(tel_only.get()));
    EXPECT_STREQ("<tel:+4930123>", entity.get());
    auto none = request("");
    EXPECT_EQ(nullptr, sipua_get_entity(none.get()));
    EXPECT_EQ(nullptr, sipua_get_identity_str(none.get(), "P-Asserted-Identity"));
}

TEST_F(CallerId, IdentifyRecordFields)
{
    using Check = std::function<void(const sip_call_identify_info&)>;
    struct Case
    {
        std::string headers;
        int server_type;
        Check check;
        std::string from = kFrom;
    } cases[] = {
        {"", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("Alice A", r.display_name);
             EXPECT_STREQ("alice", r.from_user_name);
             EXPECT_EQ(-1, r.answer_after);
             EXPECT_EQ(-1, r.enable_mic);
             EXPECT_EQ(-1, r.enable_speaker);
             EXPECT_EQ(1, r.incoming_is_video);
             EXPECT_EQ(0, r.line_flags);
             EXPECT_STREQ("", r.to_user);
         }},
        {"Diversion: \"Front\" <sip:front@d.test>;reason=unconditional;line=desk%2001\r\n"
         "Diversion: <sip:x@d.test>;reason=diversion-inhibited\r\n",
         0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("Front", r.div_diaplay);
             EXPECT_STREQ("front", r.div_user);
             EXPECT_STREQ("d.test", r.div_server);
             EXPECT_STREQ("desk 01", r.diversion_line);
             EXPECT_EQ(1, r.force_no_forward);
         }},
        {"CC-Diversion: <sip:cc@d.test>\r\nHistory-Info: <sip:hi@h.test>;index=1\r\n", 0,
         [](const sip_call_identify_info& r) { EXPECT_STREQ("cc", r.div_user); }},
        {"History-Info: <sip:hi@h.test>;index=1\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("hi", r.div_user);
             EXPECT_STREQ("", r.diversion_line);
         }},
        // A diverting party that asks for full privacy is not shown at all.
        {"Diversion: \"Front\" <sip:front@d.test>;privacy=full\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("", r.div_diaplay);
             EXPECT_STREQ("", r.div_user);
             EXPECT_STREQ("", r.div_server);
         }},
        // History-Info on server type 1.
        {"History-Info: <sip:boss@h.test>;index=1\r\n"
         "History-Info: <sip:me@h.test>;index=1.1;ms-retarget-reason=delegation\r\n",
         1,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("boss", r.div_user);
             EXPECT_EQ(2, r.retarget_reason);
         }},
        {"History-Info: <sip:me@h.test>;index=1;ms-retarget-reason=team-call\r\n", 1,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("", r.div_user);
             EXPECT_EQ(4, r.retarget_reason);
         }},
        {"History-Info: <sip:a@h.test>;index=1;ms-retarget-reason=acd\r\n"
         "History-Info: <sip:me@h.test>;index=1.1;ms-retarget-reason=forwarding\r\n",
         1, [](const sip_call_identify_info& r) { EXPECT_EQ(6, r.retarget_reason); }},
        {"History-Info: <sip:a@h.test>;index=1\r\n"
         "History-Info: <sip:me@h.test>;index=1.1;ms-line-type=private\r\n",
         1,
         [](const sip_call_identify_info& r) {
             EXPECT_EQ(SIPUA_CALLINFO_PRIVATE_LINE, r.line_flags);
             EXPECT_STREQ("", r.div_user);
         }},
        {"DS-CALL: type=Emergency\r\n", 0,
         [](const sip_call_identify_info& r) { EXPECT_EQ(1, r.is_emergency); }},
        {"DS-CALL: type=normal\r\n", 0,
         [](const sip_call_identify_info& r) { EXPECT_EQ(0, r.is_emergency); }},
        // Ring tones from Alert-Info.
        {"Alert-Info: <http://127.0.0.1/Bellcore-dr3>\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("Bellcore-dr3", r.alert_local);
             EXPECT_STREQ("", r.alert_url);
             EXPECT_EQ(0, r.line_flags);
         }},
        {"Alert-Info: <http://127.0.0.1/silent>\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("http://127.0.0.1/silent", r.alert_url);
             EXPECT_EQ(SIPUA_CALLINFO_CALLER_URL, r.line_flags);
         }},
        {"Alert-Info: <http://none.invalid/ring.wav>\r\n", 0,
         [](const sip_call_identify_info& r) { EXPECT_STREQ("", r.alert_url); }},
        {"Alert-Info: <https://tones.test/x/ringtone-5>;info=Boss\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("https://tones.test/x/ringtone-5", r.alert_url);
             EXPECT_STREQ("", r.alert_local);  // same as the URL's last segment
             EXPECT_STREQ("Boss", r.alert_web);
         }},
        {"Alert-Info: <http://tones.test/MyMelody2>\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("http://tones.test/MyMelody2", r.alert_url);
             EXPECT_STREQ("", r.alert_web);
         }},
        {"Alert-Info: <urn:x>;avaya-cm-alert-type=internal\r\n", 0,
         [](const sip_call_identify_info& r) { EXPECT_STREQ("internal", r.alert_web); }},
        // osip drops an Alert-Info value without angle brackets.
        {"Alert-Info: <Family>;x=1\r\n", 0,
         [](const sip_call_identify_info& r) { EXPECT_STREQ("Family", r.alert_web); }},
        {"Alert-Info: <http://a.test/r.wav>;answer-after=0;info=x\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_EQ(0, r.answer_after);
             EXPECT_STREQ("", r.alert_url);
             EXPECT_STREQ("", r.alert_web);
             EXPECT_EQ(SIPUA_CALLINFO_CALLER_AUTO_ANSWER, r.line_flags);
         }},
        {"Alert-Info: <http://a.test/alert-autoanswer>\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_EQ(0, r.answer_after);
             EXPECT_STREQ("", r.alert_url);
         }},
        // Auto-answer from Call-Info and P-Auto-answer.
        {"Call-Info: <sip:a.test>;answer-after=5;force=false;device=headset\r\n"
         "P-Auto-answer: Urgent\r\n",
         0,
         [](const sip_call_identify_info& r) {
             EXPECT_EQ(5, r.answer_after);
             EXPECT_EQ(1, r.force_auto_answer);
             EXPECT_EQ(3, r.auto_answer_dev);
             EXPECT_EQ(2, r.p_auto_answer);
             EXPECT_EQ(SIPUA_CALLINFO_CALLER_AUTO_ANSWER, r.line_flags);
         }},
        {"Call-Info: <sip:a.test>;answer-after=2;force=true\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_EQ(2, r.answer_after);
             EXPECT_EQ(0, r.force_auto_answer);
         }},
        // Paging servers auto-answer only their own pages.
        {"Call-Info: <sip:a.test>;answer-after=1\r\n", 6,
         [](const sip_call_identify_info& r) { EXPECT_EQ(-1, r.answer_after); }},
        {"Alert-Info: <SIPXPAGE>\r\nCall-Info: <sip:a.test>;answer-after=1\r\n", 6,
         [](const sip_call_identify_info& r) { EXPECT_EQ(1, r.answer_after); }},
        {"", 0, [](const sip_call_identify_info& r) { EXPECT_EQ(0, r.answer_after); },
         "<sip:alice@a.test;nt_service=C2C>;tag=1"},
        // Shared-line appearance, on-behalf, door line.
        {"Call-Info: <sip:a.test>;purpose=x\r\nCall-Info: <sip:a.test>;appearance-index=3\r\n"
         "Call-Info: <sip:a.test>;appearance-index=4\r\n",
         0, [](const sip_call_identify_info& r) { EXPECT_EQ(3, r.appearance_index); }},
        {"P-Session-On-Behalf-Of: \"Boss\" <sip:boss@b.test>\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("Boss", r.on_behalf_display);
             EXPECT_STREQ("boss", r.on_behalf_user);
             EXPECT_STREQ("b.test", r.on_behalf_server);
         }},
        {"X-GC-Doorline: http://door.test/open\r\nX-GC-Doorline-DTMF: *9#\r\n", 0,
         [](const sip_call_identify_info& r) {
             EXPECT_STREQ("http://door.test/open", r.doorline_uri);
             EXPECT_STREQ("*9#", r.doorline_dtmf);
             EXPECT_EQ(SIPUA_CALLINFO_CALLER_URL, r.line_flags);
         }},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        cfg_.cid_source = 0;
        cfg_.server_type = c.server_type;
        auto m = request(c.headers, c.from);
        sip_call_identify_info record;
        memset(&record, 'x', sizeof record);
        sipua_get_call_info(m.get(), 1, &record, &line_, nullptr);
        c.check(record);
    }
}

TEST_F(CallerId, IdentifyRecordToPartyAndPicture)
{
    phone().display_in_call_to_info = 1;
    g_picture = "https://pics.test/alice.png";
    auto m = request("");
    sip_call_identify_info record;
    sipua_get_call_info(m.get(), 0, &record, &line_, nullptr);
    EXPECT_STREQ("Bob B", record.to_diaplay);
    EXPECT_STREQ("bob", record.to_user);
    EXPECT_STREQ("b.test", record.to_server);
    EXPECT_STREQ("https://pics.test/alice.png", record.pict_info);
    EXPECT_EQ(SIPUA_CALLINFO_CALLER_URL, record.line_flags);
    EXPECT_EQ(0, record.incoming_is_video);
}

TEST_F(CallerId, OverLongAndMalformedHeadersStayInTheirFields)
{
    const std::string long_name(300, 'n');
    const std::string long_url = "http://tones.test/" + std::string(600, 'r');
    const std::string long_door = "http://door.test/" + std::string(600, 'd');
    const std::string long_line = std::string(200, 'l');
    g_picture = "https://pics.test/" + std::string(700, 'p');
    auto m = request("Alert-Info: <" + long_url + ">;info=" + long_name + "\r\n"
                     "Diversion: <sip:" + long_name + "@d.test>;line=" + long_line + "\r\n"
                     "X-GC-Doorline: " + long_door + "\r\n"
                     "X-GC-Doorline-DTMF: " + std::string(200, '1') + "\r\n"
                     "Call-Info: <sip:a.test>;answer-after=99999999999;appearance-index=300\r\n"
                     "P-Asserted-Identity: \"" + long_name + "\" <sip:" + long_name + "@p.test>\r\n",
                     "\"" + long_name + "\" <sip:" + long_name + "@a.test>;tag=1");
    cfg_.cid_source = 1;
    sip_call_identify_info record;
    sipua_get_call_info(m.get(), 0, &record, &line_, nullptr);
    // Names shown to the user are cut at their field.
    EXPECT_EQ(long_name.substr(0, 127), record.display_name);
    EXPECT_EQ(long_name.substr(0, 127), record.user_name);
    EXPECT_EQ(long_name.substr(0, 127), record.div_user);
    EXPECT_EQ(long_name.substr(0, 127), record.alert_web);
    EXPECT_EQ(long_name.substr(0, 127), record.from_user_name);
    // URLs, key sequences, line names and numbers that do not fit are refused.
    EXPECT_STREQ("", record.alert_url);
    EXPECT_STREQ("", record.pict_info);
    EXPECT_STREQ("", record.doorline_uri);
    EXPECT_STREQ("", record.doorline_dtmf);
    EXPECT_STREQ("", record.diversion_line);
    EXPECT_EQ(-1, record.answer_after);
    EXPECT_EQ(0, record.appearance_index);
    EXPECT_EQ(0, record.line_flags);

    // Values that do not parse leave the record to the next source.
    cfg_.cid_source = 4;
    auto bad = request("P-Asserted-Identity: <sip:broken@\r\nRemote-Party-ID: \"\r\n"
                       "Call-Info: <sip:a.test>;answer-after=soon;device=kitchen\r\n"
                       "P-Auto-answer: loud\r\nDiversion: <<<\r\n");
    sipua_get_call_info(bad.get(), 0, &record, &line_, nullptr);
    EXPECT_STREQ("alice", record.user_name);
    EXPECT_STREQ("", record.div_user);
    EXPECT_EQ(-1, record.answer_after);
    EXPECT_EQ(0, record.auto_answer_dev);
    EXPECT_EQ(0, record.p_auto_answer);

    sipua_user_info_t info{};
    EXPECT_EQ(-2, sipua_get_user_info(nullptr, &info, 0));
    EXPECT_EQ(-1, sipua_caller_id_PAI_parse(request("").get(), &info));
    EXPECT_NE(0, sipua_caller_id_PAI_parse(bad.get(), &info));
}
