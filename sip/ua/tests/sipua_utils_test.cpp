#include "sip_cfg.h"
#include "sipua.h"
#include "sipua_utils.h"

#include <gtest/gtest.h>

#include <osipparser2/osip_parser.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

TEST(UaUtilsUri, BuildsUrisWithinTheBuffer)
{
    struct Case
    {
        const char* display;
        const char* user;
        const char* host;
        int port;
        const char* transport;
        int family;
        int brackets;
        size_t size;
        const char* expect;
    };
    const Case cases[] = {
        {"Alice", "1001", "192.0.2.1", 5062, "TCP", 2, 1, 128,
         "\"Alice\" <sip:1001@192.0.2.1:5062;transport=TCP>"},
        {"\"Bob\"", "b", "h.test", 0, "udp", 2, 1, 128, "\"Bob\" <sip:b@h.test>"},
        {"Alice", "1001", "2001:db8::1", 5060, nullptr, 30, 1, 128, "\"Alice\" <sip:1001@[2001:db8::1]:5060>"},
        {nullptr, nullptr, "pbx.test", 5060, "UDP", 30, 0, 128, "sip:pbx.test:5060"},
        {"dropped", "u", "2001:db8::1", 0, "TLS", 2, 0, 128, "sip:u@2001:db8::1;transport=TLS"},
        // Pieces that do not fit whole are left out, never cut.
        {nullptr, "user", "h.test", 5060, "TLS", 2, 1, 23, "<sip:user@h.test:5060>"},
        {nullptr, "user", "h.test", 5060, nullptr, 2, 0, 12, "sip:user@"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expect);
        char out[128];
        memset(out, 'x', sizeof out);
        ASSERT_EQ(0, sipua_utils_build_sip_uri(c.display, c.user, c.host, c.port, c.transport,
                                               c.family, c.brackets, out, c.size));
        EXPECT_STREQ(c.expect, out);
        EXPECT_LT(strlen(out), c.size);
    }
    char out[8];
    EXPECT_EQ(-1, sipua_utils_build_sip_uri(nullptr, nullptr, nullptr, 0, nullptr, 2, 0, out, 8));
}

TEST(UaUtilsUri, UserNamesAndCalleeChecks)
{
    char out[8];
    EXPECT_EQ(0, sipua_utils_get_username_from_string("SIP:1001@pbx.test", out, sizeof out));
    EXPECT_STREQ("1001", out);
    EXPECT_EQ(0, sipua_utils_get_username_from_string("1002", out, sizeof out));
    EXPECT_STREQ("1002", out);
    EXPECT_EQ(-1, sipua_utils_get_username_from_string("sip:1234567@h", out, sizeof out));

    sip_reason_info reason;
    EXPECT_EQ(0, sipua_utils_check_uri_valid("sip:1001@pbx.test", &reason));
    EXPECT_EQ(-1, sipua_utils_check_uri_valid("", &reason));
    EXPECT_STREQ("No Callee", reason.text);
    EXPECT_EQ(-1, reason.code);
    EXPECT_EQ(-1, sipua_utils_check_uri_valid("SIP:Anonymous@Anonymous.Invalid", &reason));
    EXPECT_STREQ("Callee Anonymous", reason.text);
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
}  // namespace

TEST(UaUtilsMessage, ReadsHeadersOfMessages)
{
    const auto answer = parse("SIP/2.0 423 \r\nVia: SIP/2.0/UDP h.test;branch=z9hG4bK1\r\n"
                              "From: <sip:a@h.test>;tag=1\r\nTo: <sip:a@h.test>\r\nCall-ID: c1\r\n"
                              "CSeq: 1 REGISTER\r\nMin-Expires: 120\r\nX-A: one\r\nX-B: mid\r\n"
                              "x-a: two\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(120, sipua_message_get_min_expire(answer.get()));
    EXPECT_EQ(30, sipua_message_get_min_expire(nullptr));
    EXPECT_STREQ(osip_message_get_reason(423), sipua_message_get_reason(answer.get(), 423));
    osip_header_t* h = nullptr;
    EXPECT_GE(sipua_message_header_reverse_get_by_name(answer.get(), "X-A", 0, &h), 0);
    EXPECT_STREQ("two", h->hvalue);
    EXPECT_GE(sipua_message_header_reverse_get_by_name(answer.get(), "x-a", 1, &h), 0);
    EXPECT_STREQ("one", h->hvalue);
    EXPECT_EQ(-1, sipua_message_header_reverse_get_by_name(answer.get(), "X-A", 2, &h));
    EXPECT_EQ(nullptr, h);

    const std::string request = "NOTIFY sip:a@h.test SIP/2.0\r\nVia: SIP/2.0/UDP h.test;branch=z9hG4bK2\r\n"
                                "From: <sip:b@h.test>;tag=9\r\nTo: <sip:a@h.test>%s\r\nCall-ID: c2\r\n"
                                "CSeq: 2 NOTIFY\r\n%s\r\nContent-Length: 0\r\n\r\n";
    char text[512];
    snprintf(text, sizeof text, request.c_str(), ";tag=5", "o: dialog");
    const auto inDialog = parse(text);
    EXPECT_EQ(1, sipua_request_message_is_refresh(inDialog.get()));
    EXPECT_STREQ("dialog", sipua_get_event_header(inDialog.get()));
    snprintf(text, sizeof text, request.c_str(), "", "Event: presence");
    const auto initial = parse(text);
    EXPECT_EQ(0, sipua_request_message_is_refresh(initial.get()));
    EXPECT_STREQ("presence", sipua_get_event_header(initial.get()));
}

TEST(UaUtilsText, ParametersOfHeaderValues)
{
    struct Case
    {
        const char* value;
        const char* name;
        const char* expect;  // null: none
    };
    const Case cases[] = {
        {"Digest realm=\"pbx; test\", nonce=1", "realm", "pbx; test"},
        {"active;expires = 3600  ;retry", "Expires", "3600"},
        {"text/plain  ", nullptr, "text/plain"},
        {"a;b", "c", nullptr},
        {"a;b", "b", nullptr},
        {"a;b=", "b", nullptr},
        {"a;b=\"", "b", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.value) + " / " + (c.name ? c.name : "(none)"));
        char* got = sipua_get_param_by_name_from_header_value(c.value, c.name);
        if (c.expect)
            EXPECT_STREQ(c.expect, got);
        else
            EXPECT_EQ(nullptr, got);
        free(got);
    }
}

TEST(UaUtilsText, ReplaceStaysInsideTheBuffer)
{
    char text[24] = "Agent/1.0 Agent";
    EXPECT_EQ(0, sipua_str_replace(text, sizeof text, "Agent", "UA"));
    EXPECT_STREQ("UA/1.0 UA", text);
    EXPECT_EQ(-2, sipua_str_replace(text, sizeof text, "none", "x"));
    EXPECT_EQ(-3, sipua_str_replace(text, sizeof text, "UA", "LongerAgentName"));
    EXPECT_STREQ("UA/1.0 UA", text) << "left as it was";
    char exact[10] = "ab";
    EXPECT_EQ(0, sipua_str_replace(exact, sizeof exact, "b", "bcdefghi"));
    EXPECT_STREQ("abcdefghi", exact);
}

TEST(UaUtilsText, SplitTrimAndClassify)
{
    char fields[3][6];
    EXPECT_EQ(3, sipua_utils_str_split(",,one,,twotoolong;three;four", &fields[0][0], 3, 6, ",;"));
    EXPECT_STREQ("one", fields[0]);
    EXPECT_STREQ("twoto", fields[1]) << "cut to the field, terminated";
    EXPECT_STREQ("three", fields[2]);
    EXPECT_EQ(0, sipua_utils_str_split(",,,", &fields[0][0], 3, 6, ","));
    EXPECT_EQ(-1, sipua_utils_str_split(nullptr, &fields[0][0], 3, 6, ","));

    char blank[] = " \t\r\nvalue\x01\x7f";
    EXPECT_EQ(0, sipua_utils_str_erase_head_and_tail_blank(blank));
    EXPECT_STREQ("value", blank);
    char empty[] = "";
    EXPECT_EQ(-1, sipua_utils_str_erase_head_and_tail_blank(empty));

    EXPECT_EQ(1, sipua_utils_str_is_integer("0123"));
    EXPECT_EQ(1, str_is_integer(""));
    EXPECT_EQ(0, sipua_utils_str_is_integer("12a"));
    EXPECT_EQ(1, sipua_str_has_no_letter("+49 (30) 1234"));
    EXPECT_EQ(0, sipua_str_has_no_letter("12x"));
    EXPECT_EQ(0, sipua_str_has_no_letter(nullptr));

    char* wiped = sipua_wipe_char_head_and_tail("<sip:a@b>", '<', '>');
    EXPECT_STREQ("sip:a@b", wiped);
    free(wiped);
    wiped = sipua_wipe_char_head_and_tail("<", '<', '>');
    EXPECT_STREQ("<", wiped);
    free(wiped);

    EXPECT_STREQ("fi-FI", sipua_get_language_code("Finland"));
    EXPECT_STREQ("pl", sipua_get_language_code("Polish"));
    EXPECT_STREQ("en-US", sipua_get_language_code("Klingon"));
    EXPECT_STREQ("en-US", sipua_get_language_code(nullptr));
}

TEST(UaUtilsFiles, WriteReadAndSave)
{
    char dir[] = "/tmp/ua_utils_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/f.txt";
    std::string big(3000, 'z');
    big[0] = 'a';
    ASSERT_EQ(0, sipua_utils_write_to_file(path.c_str(), big.data(), big.size()));
    char* data = nullptr;
    size_t len = 0;
    ASSERT_EQ(0, sipua_utils_read_file(path.c_str(), &data, &len));
    EXPECT_EQ(big.size(), len);
    EXPECT_EQ(big, std::string(data));
    free(data);

    EXPECT_EQ(-1, sipua_utils_read_file((std::string(dir) + "/missing").c_str(), &data, &len));
    EXPECT_EQ(-1, sipua_utils_write_to_file((std::string(dir) + "/no/such").c_str(), "x", 1));
    {
        // A file size limit cuts the write short: reported, and the partial
        // file does not stay behind.
        const std::string cut = std::string(dir) + "/cut.txt";
        signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &small);
        const int written = sipua_utils_write_to_file(cut.c_str(), big.data(), big.size());
        const int saved = sipua_save_to_file(path.c_str(), big.data(), big.size());
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, SIG_DFL);
        EXPECT_EQ(-1, written);
        EXPECT_EQ(-1, saved);
        struct stat st;
        EXPECT_NE(0, stat(cut.c_str(), &st));
    }

    EXPECT_EQ(0, sipua_save_to_file(path.c_str(), "\x00\x01", 2));
    EXPECT_EQ(-1, sipua_save_to_file(("/tmp/" + std::string(250, 'p')).c_str(), "x", 1));
    unlink(path.c_str());
    rmdir(dir);
}

TEST(UaUtilsText, ReceivedMessageRecordAndDeviceInfo)
{
    sip_msg_recv_info rec;
    memset(&rec, 'x', sizeof rec);
    const std::string longText(5000, 'b');
    sip_msg_recv_info_fill(&rec, 0, 17, longText.c_str());
    EXPECT_EQ(0, rec.first);
    EXPECT_EQ(17, rec.tid);
    EXPECT_EQ(4095u, strlen(rec.text));  // cut and terminated
    phone_cfg* phone = sipua_get_phone_cfg();
    snprintf(phone->mac, sizeof phone->mac, "00:11:22:33:44:55");
    snprintf(phone->user_agent, sizeof phone->user_agent, "confclient");
    snprintf(phone->firmware_version, sizeof phone->firmware_version, "1.2.3");
    char out[128];
    const int n = sipua_get_device_info(out, sizeof out);
    EXPECT_STREQ("MAC=00:11:22:33:44:55; vendor=confclient; version=1.2.3", out);
    EXPECT_EQ(int(strlen(out)), n);
}
