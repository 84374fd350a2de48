// What the core's parser keeps of a received message beyond oSIP2's own
// parse: Alert-Info values without angle brackets.
#include "core_osip.h"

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

} // namespace
