// The stack's small shared operations.
#include "eCore.h"
#include "core_osip_internal.h"
#include "sip_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <vector>
#include <string>

namespace {

TEST(Base64, PaddingByRemainder)
{
    struct
    {
        std::string in, out;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"hello world", "aGVsbG8gd29ybGQ="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        size_t n = 0;
        char* s = base64_encode_string(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), &n);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.out, s);
        EXPECT_EQ(c.out.size(), n);
        free(s);
    }
}

TEST(InstanceUuid, VersionFiveLayoutAndStable)
{
    char* a = nullptr;
    char* b = nullptr;
    const std::string name = "00:15:65:aa:bb:cc01";
    ASSERT_EQ(0, sip_utils_get_uuid(reinterpret_cast<const unsigned char*>(name.data()), name.size(), &a));
    ASSERT_EQ(0, sip_utils_get_uuid(reinterpret_cast<const unsigned char*>(name.data()), name.size(), &b));
    EXPECT_STREQ(a, b);
    ASSERT_EQ(36u, strlen(a));
    EXPECT_EQ('5', a[14]);
    EXPECT_NE(std::string::npos, std::string("89ab").find(a[19]));
    free(a);
    free(b);
    EXPECT_EQ(-1, sip_utils_get_uuid(nullptr, 3, &a));
}

TEST(Lists, HostListAndSwap)
{
    core_list_t list;
    osip_list_init(&list);
    EXPECT_EQ(0, host_list_add(&list, "sip.example.org", 5060, 0, -1));
    EXPECT_EQ(0, host_list_add(&list, "SIP.example.org", 5060, 0, -1));
    EXPECT_EQ(0, host_list_add(&list, "b.example.org", 5060, 0, -1));
    ASSERT_EQ(2, osip_list_size(&list));
    EXPECT_EQ(-2, core_list_swap(&list, 1, 1));
    EXPECT_EQ(-2, core_list_swap(&list, 0, 2));
    EXPECT_EQ(0, core_list_swap(&list, 0, 1));
    EXPECT_STREQ("b.example.org", static_cast<host_item_t*>(osip_list_get(&list, 0))->host);
    osip_list_special_free(&list, free);
}

} // namespace

namespace {
std::string uri_text(const osip_uri_t* uri, bool ours)
{
    char* text = nullptr;
    EXPECT_EQ(0, ours ? core_uri_to_str(uri, &text) : osip_uri_to_str(uri, &text));
    std::string s = text ? text : "";
    osip_free(text);
    return s;
}

osip_uri_t* parse_uri(const char* text)
{
    osip_uri_t* uri = nullptr;
    osip_uri_init(&uri);
    EXPECT_EQ(0, osip_uri_parse(uri, text)) << text;
    return uri;
}
} // namespace

TEST(UriTransport, ParameterFollowsTheTransport)
{
    struct
    {
        const char* uri;
        const char* name;
        int server_type;
        const char* expect;
        int changed;
    } table[] = {
        {"sip:a@h", "TCP", 0, "sip:a@h;transport=TCP", 1},
        {"sip:a@h", "UDP", 0, "sip:a@h", 0},
        {"sip:a@h", "TLS", 1, "sip:a@h", 0},
        {"sip:a@h;transport=tcp", "TCP", 0, "sip:a@h;transport=tcp", 0},
        {"sip:a@h;transport=TCP", "UDP", 0, "sip:a@h;transport=UDP", 1},
        {"sip:a@h;transport=udp;lr", "TLS", 1, "sip:a@h;transport=TLS;lr", 1},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(std::string(t.uri) + " " + t.name);
        osip_uri_t* uri = parse_uri(t.uri);
        int changed = 0;
        update_uri_transport(uri, t.name, t.server_type, &changed);
        EXPECT_EQ(t.expect, uri_text(uri, false));
        EXPECT_EQ(t.changed, changed);
        osip_uri_free(uri);
    }
}

TEST(UriText, UserPartEscapedByTheTwoSwitches)
{
    struct
    {
        int unescape_char, escape_pound;
        const char* user; // as it is after parsing
        const char* expect;
    } table[] = {
        {1, 0, "*21#", "sip:*21%23@pbx.test;user=phone"},
        {1, 1, "*21#", "sip:*21#@pbx.test;user=phone"},
        {1, 0, "a b;c=d%", "sip:a%20b;c=d%25@pbx.test;user=phone"},
        {0, 0, "*21#", "sip:%2A21%23@pbx.test;user=phone"},
        {0, 1, "a.b%41", "sip:a%2Eb%41@pbx.test;user=phone"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.user);
        core_set_unescape_char(t.unescape_char);
        core_set_escape_pound(t.escape_pound);
        osip_uri_t* uri = parse_uri("sip:x:secret@pbx.test;user=phone");
        osip_free(uri->password);
        uri->password = nullptr;
        osip_free(uri->username);
        uri->username = osip_strdup(t.user);
        EXPECT_EQ(t.expect, uri_text(uri, true));
        osip_uri_free(uri);
    }
    core_set_unescape_char(1);
    core_set_escape_pound(0);
    // The defaults print as oSIP does; the password and a URI without a user pass through.
    for (const char* text : {"sip:alice%23x:pw@pbx.test:5061;transport=TLS?Subject=hi", "sip:pbx.test", "tel:+123"}) {
        SCOPED_TRACE(text);
        osip_uri_t* uri = parse_uri(text);
        EXPECT_EQ(uri_text(uri, false), uri_text(uri, true));
        osip_uri_free(uri);
    }
}

TEST(ToValue, ParsesOrGivesOsipsError)
{
    osip_to_t* to = nullptr;
    ASSERT_EQ(0, core_to_parse(&to, "\"Bob\" <sip:bob@pbx.test>;tag=1"));
    ASSERT_NE(nullptr, to);
    EXPECT_STREQ("bob", to->url->username);
    osip_to_free(to);
    EXPECT_NE(0, core_to_parse(&to, "<sip:bob@pbx.test"));
    EXPECT_EQ(nullptr, to);
}

TEST(CSeqNumber, DecimalBelowTwoToThe31)
{
    struct
    {
        const char* number;
        bool valid;
    } table[] = {{"1", true},     {"0", true},          {"2147483647", true}, {"2147483648", false},
                 {"", false},     {"x", false},          {"12a", false},       {"-1", false},
                 {" 1", false},   {"00000000001", false}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.number);
        EXPECT_EQ(t.valid, core_cseq_number_is_valid(t.number));
    }
    EXPECT_FALSE(core_cseq_number_is_valid(nullptr));
}

// Several threads queue work and wake the core's pipe while the reader drains
// it, as the core thread does between rounds. Every piece of work must be
// taken within its deadline: a wake-up swallowed with the pending flag left
// set would leave the reader asleep with work queued.
TEST(WakePipe, NoWakeUpIsLostWhileSeveralThreadsSignal)
{
    spc_jpipe_t* pipe = spc_jpipe();
    ASSERT_NE(nullptr, pipe);
    std::atomic<long> queued{0}, taken{0};
    std::atomic<bool> stop{false}, asleepWithWork{false};

    std::thread reader([&] {
        pollfd pfd{spc_jpipe_get_read_descr(pipe), POLLIN, 0};
        while (!stop.load()) {
            const int r = poll(&pfd, 1, 2000);
            if (r == 0 && taken.load() < queued.load()) {
                asleepWithWork = true;
                return;
            }
            if (r > 0)
                spc_jpipe_drain(pipe);
            taken.store(queued.load()); // takes everything queued so far
        }
    });

    constexpr int kThreads = 4, kRounds = 4000;
    std::vector<std::thread> signallers;
    std::atomic<bool> timedOut{false};
    for (int t = 0; t < kThreads; ++t)
        signallers.emplace_back([&] {
            for (int i = 0; i < kRounds && !timedOut.load(); ++i) {
                const long ticket = queued.fetch_add(1) + 1;
                spc_jpipe_signal(pipe);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                while (taken.load() < ticket) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        timedOut = true;
                        return;
                    }
                    std::this_thread::yield();
                }
            }
        });
    for (auto& s : signallers)
        s.join();
    stop = true;
    spc_jpipe_signal(pipe);
    reader.join();
    spc_jpipe_close(pipe);
    EXPECT_FALSE(timedOut.load()) << "queued work was not taken within 3 s";
    EXPECT_FALSE(asleepWithWork.load()) << "the reader slept with work queued";
}
