// The building blocks of call control on real oSIP messages: the INVITE's
// headers, emergency server choice and request rewriting, call ids, the
// information record, the caller picture and the gate on what a caller may
// ask of the phone.
#include <gtest/gtest.h>
#include <osipparser2/osip_parser.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cu_call_ctl.h"
#include "sip_phone_ctx.h"
#include "sipua_callerid.h"

namespace
{
struct MessageDeleter
{
    void operator()(osip_message_t* m) const { osip_message_free(m); }
};
using Message = std::unique_ptr<osip_message_t, MessageDeleter>;

Message parse(const std::string& headers, const std::string& body = "")
{
    static const bool once = (parser_init(), true);
    (void)once;
    std::string text = "INVITE sip:bob@example.test SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
                       "From: \"Alice\" <sip:alice@example.test>;tag=abc123\r\n"
                       "To: <sip:bob@example.test>\r\n"
                       "Call-ID: 1@example.test\r\n"
                       "CSeq: 1 INVITE\r\n" +
                       headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    EXPECT_EQ(0, osip_message_parse(m, text.c_str(), text.size())) << text;
    return Message(m);
}

std::vector<std::string> values(osip_message_t* m, const char* name)
{
    std::vector<std::string> out;
    osip_header_t* h = nullptr;
    for (int pos = 0; (pos = osip_message_header_get_byname(m, name, pos, &h)) >= 0; ++pos)
        out.push_back(h && h->hvalue ? h->hvalue : "");
    return out;
}

std::string text(osip_message_t* m)
{
    char* s = nullptr;
    size_t n = 0;
    osip_message_to_str(m, &s, &n);
    std::string out = s ? s : "";
    osip_free(s);
    return out;
}
} // namespace

TEST(InviteHeaders, SessionTimerFollowsTheLine)
{
    struct row_t
    {
        int expire, role, min_se;
        const char* session;
        const char* minSe;  // null: no header
    } rows[] = {
        {0, 0, 90, "90;refresher=uac", "90"},
        {1800, 1, 0, "1800;refresher=uas", nullptr},
        {89, 0, 120, "90;refresher=uac", "120"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.session);
        Message m = parse("");
        line_cfg line{};
        line.session_expire = r.expire;
        line.sess_role = r.role;
        line.min_se = r.min_se;
        ca_add_session_timer(m.get(), &line);
        EXPECT_EQ(std::vector<std::string>{"timer"}, values(m.get(), "Supported"));
        EXPECT_EQ(std::vector<std::string>{r.session}, values(m.get(), "Session-Expires"));
        EXPECT_EQ(r.minSe ? std::vector<std::string>{r.minSe} : std::vector<std::string>{}, values(m.get(), "Min-SE"));
    }
}

TEST(InviteHeaders, ExtraHeadersAreWholeLinesOnly)
{
    Message m = parse("");
    cu_add_extra_headers(m.get(), "X-One: 1\r\n  X-Two :  two words \r\nno colon\r\n: empty name\r\nX-Empty:\r\nX-Cut: 3");
    EXPECT_EQ(std::vector<std::string>{"1"}, values(m.get(), "X-One"));
    EXPECT_EQ(std::vector<std::string>{"two words"}, values(m.get(), "X-Two"));
    EXPECT_TRUE(values(m.get(), "X-Empty").empty());
    EXPECT_TRUE(values(m.get(), "X-Cut").empty()) << "a last line without CR LF is not a header";
}

TEST(InviteHeaders, AnonymousFromKeepsItsTagAndAsksForPrivacy)
{
    Message m = parse("");
    add_anonymous_header(m.get());
    const std::string s = text(m.get());
    EXPECT_NE(std::string::npos, s.find("From: \"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=abc123")) << s;
    EXPECT_EQ(std::vector<std::string>{"id"}, values(m.get(), "Privacy"));
    EXPECT_EQ(std::string::npos, s.find("alice"));
}

TEST(InviteHeaders, HeaderSearchByToken)
{
    Message m = parse("Require: timer\r\nRequire: 100rel, replaces\r\n");
    EXPECT_STREQ("timer", ca_find_header(m.get(), "require", nullptr));
    // oSIP keeps each comma-separated value as a header of its own.
    EXPECT_STREQ("100rel", ca_find_header(m.get(), "Require", "100REL"));
    EXPECT_STREQ("replaces", ca_find_header(m.get(), "Require", "REPL"));
    EXPECT_EQ(nullptr, ca_find_header(m.get(), "Require", "precondition"));
    EXPECT_EQ(nullptr, ca_find_header(m.get(), "Supported", nullptr));
}

TEST(CallIds, RunFrom40001To80000AndWrap)
{
    ca_reset_cid_for_tests(40000);
    EXPECT_EQ(40001, ca_alloc_cid(nullptr));
    ca_reset_cid_for_tests(79999);
    EXPECT_EQ(80000, ca_alloc_cid(nullptr));
    EXPECT_EQ(40001, ca_alloc_cid(nullptr));
}

TEST(Emergency, ServerListIsDigitsOneToThree)
{
    const std::pair<const char*, const char*> rows[] = {
        {"1,2,3", "1,2,3"}, {"2,3", "2,3"}, {"3", "3"},      {"1,4", "1,2,3"}, {"12", "1,2,3"},
        {"", "1,2,3"},      {"1,", "1,2,3"}, {",1", "1,2,3"}, {"0", "1,2,3"},
    };
    for (const auto& [in, want] : rows) {
        SCOPED_TRACE(in);
        char list[16];
        snprintf(list, sizeof list, "%s", in);
        cu_check_emergency_server_list(list, sizeof list);
        EXPECT_STREQ(want, list);
    }
}

TEST(Emergency, NextServerSkipsUnconfiguredOnes)
{
    phone_cfg& phone = sip_phone_ctx_get()->phone;
    const phone_cfg saved = phone;
    for (auto& s : phone.emergency_server)
        s = emergency_server_cfg{};
    snprintf(phone.emergency_server[0].address, sizeof phone.emergency_server[0].address, "192.0.2.11");
    snprintf(phone.emergency_server[2].address, sizeof phone.emergency_server[2].address, "192.0.2.13");
    auto call = std::make_unique<call_info_t>();
    memset(static_cast<void*>(call.get()), 0, sizeof *call);
    snprintf(call->call_opt.emergency_server_list, sizeof call->call_opt.emergency_server_list, "2,3");
    EXPECT_EQ(3, sipua_emergency_get_server_index(call.get()));
    EXPECT_EQ(0, sipua_emergency_get_server_index(call.get())) << "the list is used up";
    snprintf(call->call_opt.emergency_server_list, sizeof call->call_opt.emergency_server_list, "1,2,3");
    EXPECT_EQ(1, sipua_emergency_get_server_index(call.get()));
    EXPECT_EQ(3, sipua_emergency_get_server_index(call.get()));
    EXPECT_EQ(0, sipua_emergency_get_server_index(nullptr));
    phone = saved;
}

TEST(Emergency, RequestIsRewrittenTowardsTheServer)
{
    phone_cfg& phone = sip_phone_ctx_get()->phone;
    const phone_cfg saved = phone;
    phone.emergency_server[1] = emergency_server_cfg{5070, 0, "192.0.2.22"};
    Message m = parse("P-Asserted-Identity: 5551234\r\n");
    ASSERT_EQ(0, sipua_modify_emergency_request(m.get(), 2));
    const std::string s = text(m.get());
    EXPECT_NE(std::string::npos, s.find("INVITE sip:bob@192.0.2.22:5070 SIP/2.0")) << s;
    EXPECT_NE(std::string::npos, s.find("To: <sip:bob@192.0.2.22:5070>")) << s;
    EXPECT_EQ(std::vector<std::string>{"<sip:5551234@192.0.2.22>"}, values(m.get(), "P-Asserted-Identity"));
    EXPECT_EQ(-1, sipua_modify_emergency_request(m.get(), 1)) << "server 1 has no address";
    phone = saved;
}

TEST(Emergency, AssertedIdentityRewrites)
{
    const std::string longName(130, 'a');
    const std::pair<std::string, std::string> rows[] = {
        {"5551234", "<sip:5551234@sos.test>"},
        {"\"Desk\" <sip:desk@pbx.test;user=phone>", "<sip:desk@sos.test;user=phone>"},
        {"tel:+15551234", "<tel:+15551234>"},
        {"<tel:+15551234>", "<tel:+15551234>"},
        {"not a uri", "not a uri"},
        // A rewritten value that would be cut is left as it was.
        {"<sip:" + longName + "@pbx.test>", "<sip:" + longName + "@pbx.test>"},
    };
    for (const auto& [in, want] : rows) {
        SCOPED_TRACE(in);
        Message m = parse("P-Asserted-Identity: " + in + "\r\n");
        sipua_modify_PAI_header(m.get(), "sos.test");
        EXPECT_EQ(std::vector<std::string>{want}, values(m.get(), "P-Asserted-Identity"));
    }
}

TEST(Reports, InformationRecordLayout)
{
    const char textValue[] = "skill";
    auto* record = static_cast<int32_t*>(sipua_utils_gen_call_infomation(1, textValue, int(sizeof textValue)));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1, record[0]);
    EXPECT_EQ(int(sizeof textValue) + 16, record[1]);
    EXPECT_EQ(int(sizeof textValue), record[2]);
    EXPECT_STREQ("skill", reinterpret_cast<const char*>(record + 3));
    free(record);
    EXPECT_EQ(nullptr, sipua_utils_gen_call_infomation(1, nullptr, 4));
}

TEST(Reports, CallerPicture)
{
    struct row_t
    {
        int enable;
        const char* headers;
        const char* want;
    } rows[] = {
        {1, "Caller-Image: <https://pics.test/a.png>\r\n", "https://pics.test/a.png"},
        {1, "Caller-Image: https://pics.test/a.png\r\n", "https://pics.test/a.png"},
        {0, "Caller-Image: <https://pics.test/a.png>\r\n", ""},
        {1,
         "Caller-Image: https://pics.test/a.png\r\nCall-Info: <https://pics.test/info>;purpose=info\r\n"
         "Call-Info: <https://pics.test/icon.png>;purpose=ICON\r\n",
         "https://pics.test/icon.png"},
        {1, "", ""},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.headers);
        line_cfg cfg{};
        cfg.enable_picture = r.enable;
        sipua_line_t line;
        line.cfg = &cfg;
        Message m = parse(r.headers);
        char buffer[64] = "";
        EXPECT_EQ(0, sipua_message_parse_remote_caller_image(&line, m.get(), buffer, sizeof buffer));
        EXPECT_STREQ(r.want, buffer);
        line.cfg = nullptr;
    }
}

TEST(IncomingGate, CallerRequestsOnlyFromTheLineServers)
{
    line_cfg cfg{};
    snprintf(cfg.server[0].server, sizeof cfg.server[0].server, "pbx.test");
    snprintf(cfg.outbound[1].server, sizeof cfg.outbound[1].server, "192.0.2.7");
    sipua_line_t line;
    line.cfg = &cfg;
    snprintf(line.server_info[2].force_addr.addr, sizeof line.server_info[2].force_addr.addr, "192.0.2.9");
    struct row_t
    {
        const char* from;
        bool autoAnswerKept;
        bool doorKept;
    } rows[] = {
        {"PBX.test", true, true}, {"192.0.2.7", true, true}, {"192.0.2.9", true, true},
        {"198.51.100.1", false, false}, {"", false, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.from);
        sip_call_identify_info info{};
        info.force_auto_answer = 1;
        info.p_auto_answer = 2;
        info.answer_after = 0;
        info.line_flags = SIPUA_CALLINFO_CALLER_AUTO_ANSWER | SIPUA_CALLINFO_CALLER_URL;
        snprintf(info.alert_url, sizeof info.alert_url, "https://tones.test/ring.wav");
        snprintf(info.pict_info, sizeof info.pict_info, "file:///etc/passwd");
        snprintf(info.doorline_uri, sizeof info.doorline_uri, "sip:door@pbx.test");
        cu_gate_caller_requests(&line, r.from, &info);
        EXPECT_EQ(r.autoAnswerKept ? 1 : 0, info.force_auto_answer);
        EXPECT_EQ(r.autoAnswerKept ? 2 : 0, info.p_auto_answer);
        EXPECT_EQ(r.autoAnswerKept ? 0 : -1, info.answer_after);
        EXPECT_EQ(r.autoAnswerKept, (info.line_flags & SIPUA_CALLINFO_CALLER_AUTO_ANSWER) != 0);
        EXPECT_STREQ("https://tones.test/ring.wav", info.alert_url) << "a web ring tone stays";
        EXPECT_STREQ("", info.pict_info) << "only pictures from the web";
        EXPECT_STREQ(r.doorKept ? "sip:door@pbx.test" : "", info.doorline_uri);
        EXPECT_NE(0, info.line_flags & SIPUA_CALLINFO_CALLER_URL);
    }
    line.cfg = nullptr;
}

TEST(IncomingOffer, SessionBandwidthFollowsItsModifier)
{
    const std::pair<const char*, int64_t> rows[] = {
        {"b=AS:512", 512000},       {"b=CT:2048", 2048000},  {"b=TIAS:384000", 384000},
        {"b=AS:12x", -1},           {"b=AS:-5", -1},         {"b=AS:99999999999", -1},
        {"", -1},
    };
    for (const auto& [line, want] : rows) {
        SCOPED_TRACE(line);
        std::string text = "v=0\r\no=p 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\n";
        if (*line)
            text += std::string(line) + "\r\n";
        text += "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
        cu_sdp_t* sdp = cu_sdp_parse(text.c_str());
        ASSERT_NE(nullptr, sdp);
        EXPECT_EQ(want, cu_offer_session_bandwidth(sdp->msg));
        cu_sdp_free(sdp);
    }
}
