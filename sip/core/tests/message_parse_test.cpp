// What the core's parser keeps of a received message beyond oSIP2's own
// parse: Alert-Info values without angle brackets, and the request's method.
#include "core_osip_internal.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace {

std::string with_headers(const std::string& extra)
{
    return "INVITE sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3;branch=z9hG4bKp1\r\n"
           "To: <sip:me@127.0.0.1>\r\nFrom: <sip:p@127.0.0.3>;tag=1\r\nCall-ID: p1\r\nCSeq: 1 INVITE\r\n" +
           extra + "Content-Length: 0\r\n\r\n";
}

// Elements and "info" parameters of the parsed Alert-Info list, in order.
std::vector<std::string> alert_infos(const core_message_t* m)
{
    std::vector<std::string> out;
    for (int i = 0; i < osip_list_size(&m->sip->alert_infos); ++i) {
        auto* a = static_cast<osip_call_info_t*>(osip_list_get(&m->sip->alert_infos, i));
        std::string v = a->element ? a->element : "(null)";
        osip_generic_param_t* info = nullptr;
        if (osip_generic_param_get_byname(&a->gen_params, const_cast<char*>("info"), &info) == 0 && info)
            v += std::string(";info=") + (info->gvalue ? info->gvalue : "");
        out.push_back(v);
    }
    return out;
}

TEST(AlertInfo, BareValuesAreKeptInOrder)
{
    const struct
    {
        const char* name;
        std::string headers;
        std::vector<std::string> expected;
    } cases[] = {
        {"paging name", "Alert-Info: sipXpage\r\n", {"sipXpage"}},
        {"ring name with a parameter", "Alert-Info: Bellcore-dr3;info=Boss\r\n", {"Bellcore-dr3;info=Boss"}},
        {"mixed in one header", "Alert-Info: <http://t.test/a.wav>, ring2\r\n", {"<http://t.test/a.wav>", "ring2"}},
        {"bare first, bracketed in a later header", "alert-info : ring1\r\nAlert-Info: <urn:x>;info=y\r\n",
         {"ring1", "<urn:x>;info=y"}},
        {"folded line", "Alert-Info: <http://t.test/a>,\r\n  ring3\r\n", {"<http://t.test/a>", "ring3"}},
        {"comma inside brackets", "Alert-Info: <http://t.test/a,b>, r4\r\n", {"<http://t.test/a,b>", "r4"}},
        {"bracketed only (oSIP2's own parse)", "Alert-Info: <http://t.test/x>\r\n", {"<http://t.test/x>"}},
        {"empty values are skipped", "Alert-Info: , r5 ,\r\n", {"r5"}},
        {"other header of the same prefix", "Alert-Infox: bare\r\n", {}},
        {"in the body only", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = with_headers(c.headers);
        if (c.headers.empty()) // a body line that looks like the header is no header
            text = text.substr(0, text.size() - 2 - strlen("Content-Length: 0\r\n")) +
                   "Content-Type: text/plain\r\nContent-Length: 22\r\n\r\nAlert-Info: sipXpage\r\n";
        core_message_t* m = nullptr;
        ASSERT_EQ(0, core_message_parse(&m, text.data(), text.size()));
        EXPECT_EQ(c.expected, alert_infos(m));
        // The value leaves again as it came when the message is printed or cloned.
        core_message_t* copy = nullptr;
        ASSERT_EQ(0, core_message_clone(m, &copy));
        EXPECT_EQ(c.expected, alert_infos(copy));
        char* printed = nullptr;
        size_t len = 0;
        ASSERT_EQ(0, core_message_to_str(copy, &printed, &len));
        if (!c.expected.empty() && c.expected.back().find('<') == std::string::npos) {
            EXPECT_NE(nullptr, strstr(printed, c.expected.back().c_str())) << printed;
        }
        osip_free(printed);
        core_message_free(copy);
        core_message_free(m);
    }
}

// The header is found wherever its line starts in the text (the search steps
// over the text in blocks), and a body line of the same name never counts.
TEST(AlertInfo, FoundWhereverItsLineStarts)
{
    for (size_t pad = 0; pad < 40; ++pad) {
        SCOPED_TRACE("padding " + std::to_string(pad));
        const std::string padding = "X-Pad: " + std::string(pad, 'p') + "\r\n";
        const std::string in_headers = with_headers(padding + "Alert-Info: ring\r\n");
        const std::string last_header = "OPTIONS sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3;branch=z9hG4bKp2\r\n"
                                        "To: <sip:me@127.0.0.1>\r\nFrom: <sip:p@127.0.0.3>;tag=1\r\nCall-ID: p2\r\n"
                                        "CSeq: 1 OPTIONS\r\n" +
                                        padding + "Alert-Info: r9";
        const std::string body = "Alert-Info: sipXpage\r\n";
        std::string in_body = with_headers(padding + "Content-Type: text/plain\r\n");
        in_body = in_body.substr(0, in_body.find("Content-Length: 0")) + "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body;
        const struct
        {
            std::string text;
            std::vector<std::string> expected;
        } cases[] = {{in_headers, {"ring"}}, {last_header + "\r\n\r\n", {"r9"}}, {in_body, {}}};
        for (const auto& c : cases) {
            core_message_t* m = nullptr;
            ASSERT_EQ(0, core_message_parse(&m, c.text.data(), c.text.size())) << c.text;
            EXPECT_EQ(c.expected, alert_infos(m)) << c.text;
            core_message_free(m);
        }
    }
}

TEST(Method, EachRequestIsClassifiedOnceFromItsExactName)
{
    const struct
    {
        const char* name;
        core_method_t id;
    } cases[] = {
        {"INVITE", CORE_METHOD_INVITE},       {"ACK", CORE_METHOD_ACK},         {"BYE", CORE_METHOD_BYE},
        {"CANCEL", CORE_METHOD_CANCEL},       {"OPTIONS", CORE_METHOD_OPTIONS}, {"REGISTER", CORE_METHOD_REGISTER},
        {"PRACK", CORE_METHOD_PRACK},         {"SUBSCRIBE", CORE_METHOD_SUBSCRIBE},
        {"NOTIFY", CORE_METHOD_NOTIFY},       {"PUBLISH", CORE_METHOD_PUBLISH}, {"INFO", CORE_METHOD_INFO},
        {"REFER", CORE_METHOD_REFER},         {"MESSAGE", CORE_METHOD_MESSAGE}, {"UPDATE", CORE_METHOD_UPDATE},
        // Methods are case-sensitive; names that only share a start are others.
        {"invite", CORE_METHOD_OTHER},        {"Bye", CORE_METHOD_OTHER},       {"INVITES", CORE_METHOD_OTHER},
        {"INV", CORE_METHOD_OTHER},           {"INFORM", CORE_METHOD_OTHER},    {"REF", CORE_METHOD_OTHER},
        {"REGISTERX", CORE_METHOD_OTHER},     {"PUB", CORE_METHOD_OTHER},       {"SERVICE", CORE_METHOD_OTHER},
        {"X-EXT", CORE_METHOD_OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id, core_method_of(c.name));
        // A received request keeps the id its parse found.
        std::string text = std::string(c.name) + " sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3;branch=z9hG4bKm\r\n"
                           "To: <sip:me@127.0.0.1>\r\nFrom: <sip:p@127.0.0.3>;tag=1\r\nCall-ID: m1\r\nCSeq: 1 " +
                           c.name + "\r\nContent-Length: 0\r\n\r\n";
        core_message_t* m = nullptr;
        ASSERT_EQ(0, core_message_parse(&m, text.data(), text.size()));
        EXPECT_EQ(c.id, m->method);
        EXPECT_EQ(c.id, core_msg_method(m));
        EXPECT_TRUE(core_msg_is_method(m, c.name));
        EXPECT_EQ(c.id == CORE_METHOD_INVITE, core_msg_is_method(m, CORE_METHOD_INVITE));
        // A built request (no parse) is read from its text.
        core_message_t* built = core_message_new();
        osip_message_set_method(built->sip, osip_strdup(c.name));
        EXPECT_EQ(c.id, core_msg_method(built));
        core_message_free(built);
        core_message_free(m);
    }
    EXPECT_EQ(CORE_METHOD_NONE, core_method_of(nullptr));
    EXPECT_EQ(CORE_METHOD_OTHER, core_method_of(""));
    EXPECT_EQ(CORE_METHOD_NONE, core_msg_method(nullptr));
    const std::string response = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.3;branch=z9hG4bKr\r\n"
                                 "To: <sip:me@127.0.0.1>;tag=2\r\nFrom: <sip:p@127.0.0.3>;tag=1\r\nCall-ID: r1\r\n"
                                 "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    core_message_t* m = nullptr;
    ASSERT_EQ(0, core_message_parse(&m, response.data(), response.size()));
    EXPECT_EQ(CORE_METHOD_NONE, core_msg_method(m));
    EXPECT_FALSE(core_msg_is_method(m, CORE_METHOD_INVITE));
    core_message_free(m);
}

} // namespace
