#include "fake_dns_server.h"
#include "test_folder.h"
#include "sipua_dns.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace dnstest;

namespace
{
long g_fakeNow = 1000;
long fakeNow() { return g_fakeNow; }

struct Result
{
    int status = 0;
    std::vector<dnsutils_ip_t> ips;
};

void onResult(int status, void* user, std::vector<dnsutils_ip_t> ips)
{
    auto* slot = static_cast<std::optional<Result>*>(user);
    ASSERT_FALSE(slot->has_value()) << "callback called twice";
    *slot = Result{status, std::move(ips)};
}

std::string str(const dnsutils_ip_t& ip)
{
    return std::string(ip.addr) + ":" + std::to_string(ip.port) + "/t" +
           std::to_string(ip.transport) + "/g" + std::to_string(ip.group);
}

std::vector<std::string> strs(const Result& r)
{
    std::vector<std::string> out;
    for (const auto& ip : r.ips)
        out.push_back(str(ip));
    return out;
}

class DnsResolver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_fakeNow = 1000;
        sipua_dns_set_clock(fakeNow);
        // Names the fake server does not know stay on this machine.
        sipua_dns_set_system_lookup(nullptr);
        const std::string addr = server.address();
        const char* servers[] = {addr.c_str()};
        ASSERT_EQ(0, sipua_dns_init(5, 2, 0, servers, 1));
    }
    void TearDown() override
    {
        sipua_dns_destroy();
        sipua_dns_set_clock(nullptr);
        sipua_dns_set_system_lookup(sipua_dns_system_lookup);
    }

    // One turn of the user-agent loop, with the fake server served in it.
    void pumpOnce()
    {
        fd_set r, w;
        FD_ZERO(&r);
        FD_ZERO(&w);
        int nfds = sipua_dns_get_fds(&r, &w);
        FD_SET(server.fd(), &r);
        nfds = std::max(nfds, server.fd() + 1);
        timeval tv{0, 20000};
        select(nfds, &r, &w, nullptr, &tv);
        if (FD_ISSET(server.fd(), &r))
        {
            server.serveOne();
            FD_CLR(server.fd(), &r);
        }
        sipua_dns_process(&r, &w);
    }

    Result query(const char* name, int port, int transport, const dnsutils_query_opt_t& opt = {})
    {
        std::optional<Result> slot;
        sipua_dns_query(name, port, transport, &slot, onResult, &opt);
        EXPECT_TRUE(::testSupport::waitUntil("callback", [&] { return slot.has_value(); },
                                             [&] { pumpOnce(); }));
        return slot.value_or(Result{-1, {}});
    }

    FakeDnsServer server;
};

TEST_F(DnsResolver, SrvEntriesGoByPriorityThenHigherWeight)
{
    server.add(srv("_sip._udp.ex.test", 10, 20, 5070, "h1.ex.test"));
    server.add(srv("_sip._udp.ex.test", 10, 60, 5080, "h2.ex.test"));
    server.add(srv("_sip._udp.ex.test", 5, 0, 5090, "h3.ex.test"));
    server.add(a("h1.ex.test", "192.0.2.1"));
    server.add(a("h2.ex.test", "192.0.2.2"));
    server.add(a("h2.ex.test", "192.0.2.22"));
    server.add(a("h3.ex.test", "192.0.2.3"));
    const auto r = query("ex.test", 0, 0);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ((std::vector<std::string>{"192.0.2.3:5090/t0/g1", "192.0.2.2:5080/t0/g2",
                                        "192.0.2.22:5080/t0/g2", "192.0.2.1:5070/t0/g3"}),
              strs(r));
}

TEST_F(DnsResolver, NaptrChainWithTransportFilter)
{
    struct Case
    {
        const char* what;
        int srv_type;
        bool with_tls;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"no filter keeps all in NAPTR order", 0, true,
         {"192.0.2.20:5061/t2/g1", "192.0.2.10:5060/t1/g2", "192.0.2.1:5060/t0/g3"}},
        {"TCP only", 2, true, {"192.0.2.10:5060/t1/g1"}},
        {"TLS only, none offered: built UDP name", 3, false, {"192.0.2.1:5060/t0/g1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        sipua_dns_remove_cache("ex.test");
        server.clear();
        server.add(naptr("ex.test", 30, 10, "SIP+D2U", "_sip._udp.ex.test"));
        server.add(naptr("ex.test", 20, 10, "SIP+D2T", "_sip._tcp.ex.test"));
        if (c.with_tls)
            server.add(naptr("ex.test", 10, 10, "SIPS+D2T", "_sips._tcp.ex.test"));
        server.add(srv("_sip._udp.ex.test", 1, 1, 5060, "u.ex.test"));
        server.add(srv("_sip._tcp.ex.test", 1, 1, 5060, "t.ex.test"));
        server.add(srv("_sips._tcp.ex.test", 1, 1, 5061, "s.ex.test"));
        server.add(a("u.ex.test", "192.0.2.1"));
        server.add(a("t.ex.test", "192.0.2.10"));
        server.add(a("s.ex.test", "192.0.2.20"));
        dnsutils_query_opt_t opt;
        opt.use_cache = 0;
        opt.srv_type = c.srv_type;
        const auto r = query("ex.test", 0, 3, opt);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.expect, strs(r));
    }
}

TEST_F(DnsResolver, FallsBackToThePlainName)
{
    struct Case
    {
        const char* what;
        int port;
        int transport;
        int naptr_build;
        std::string expect;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"no NAPTR, no SRV", 0, 3, 0, "192.0.2.7:5060/t0/g0",
         {"fb.test/35", "_sip._udp.fb.test/33", "fb.test/1"}},
        {"no NAPTR, built names", 0, 3, 1, "192.0.2.7:5060/t0/g0",
         {"fb.test/35", "_sip._udp.fb.test/33", "_sip._tcp.fb.test/33", "_sips._tcp.fb.test/33",
          "fb.test/1"}},
        {"no SRV for TLS", 0, 2, 0, "192.0.2.7:5061/t2/g0", {"_sips._tcp.fb.test/33", "fb.test/1"}},
        {"no SRV for TCP", 0, 1, 0, "192.0.2.7:5060/t1/g0", {"_sip._tcp.fb.test/33", "fb.test/1"}},
        {"explicit port", 5099, 3, 0, "192.0.2.7:5099/t0/g0", {"fb.test/1"}},
    };
    server.add(a("fb.test", "192.0.2.7"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t before = server.asked().size();
        dnsutils_query_opt_t opt;
        opt.use_cache = 0;
        opt.naptr_build = c.naptr_build;
        const auto r = query("fb.test", c.port, c.transport, opt);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(std::vector<std::string>{c.expect}, strs(r));
        EXPECT_EQ(c.asked, std::vector<std::string>(server.asked().begin() + long(before),
                                                    server.asked().end()));
    }
}

TEST_F(DnsResolver, EachKindOfLookupAsksItsOwnChain)
{
    server.add(naptr("k.test", 10, 10, "SIP+D2T", "_sip._tcp.k.test"));
    server.add(srv("_sip._tcp.k.test", 1, 1, 5070, "t.k.test"));
    server.add(srv("_sip._udp.k.test", 1, 1, 5080, "u.k.test"));
    server.add(ns("k.test", "dns1.k.test"));
    server.add(a("t.k.test", "192.0.2.11"));
    server.add(a("u.k.test", "192.0.2.12"));
    server.add(a("dns1.k.test", "192.0.2.13"));
    server.add(a("k.test", "192.0.2.14"));
    using Start = std::function<void(void*, const dnsutils_query_opt_t*)>;
    struct Case
    {
        const char* what;
        Start start;
        std::string expect;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"naptr", [](void* u, auto* o) { sipua_dns_query_naptr("k.test", u, onResult, o); },
         "192.0.2.11:5070/t1/g1", {"k.test/35", "_sip._tcp.k.test/33", "t.k.test/1"}},
        {"srv", [](void* u, auto* o) { sipua_dns_query_srv("k.test", 0, u, onResult, o); },
         "192.0.2.12:5080/t0/g1", {"_sip._udp.k.test/33", "u.k.test/1"}},
        {"a", [](void* u, auto* o) { sipua_dns_query_a("k.test", 5099, 1, u, onResult, o); },
         "192.0.2.14:5099/t1/g0", {"k.test/1"}},
        {"ns", [](void* u, auto* o) { sipua_dns_query_ns("k.test", u, onResult, o); },
         "192.0.2.13:0/t0/g0", {"k.test/2", "dns1.k.test/1"}},
        {"port -1 chooses ns",
         [](void* u, auto* o) { sipua_dns_query("k.test", -1, 0, u, onResult, o); },
         "192.0.2.13:0/t0/g0", {"k.test/2", "dns1.k.test/1"}},
        {"any transport, port 0 chooses naptr",
         [](void* u, auto* o) { sipua_dns_query("k.test", 0, 3, u, onResult, o); },
         "192.0.2.11:5070/t1/g1", {"k.test/35", "_sip._tcp.k.test/33", "t.k.test/1"}},
        {"any transport with a port is UDP",
         [](void* u, auto* o) { sipua_dns_query("k.test", 5098, 3, u, onResult, o); },
         "192.0.2.14:5098/t0/g0", {"k.test/1"}},
    };
    dnsutils_query_opt_t opt;
    opt.use_cache = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t before = server.asked().size();
        std::optional<Result> slot;
        c.start(&slot, &opt);
        ASSERT_TRUE(::testSupport::waitUntil("callback", [&] { return slot.has_value(); },
                                             [&] { pumpOnce(); }));
        EXPECT_EQ(0, slot->status);
        EXPECT_EQ(std::vector<std::string>{c.expect}, strs(*slot));
        EXPECT_EQ(c.asked, std::vector<std::string>(server.asked().begin() + long(before),
                                                    server.asked().end()));
    }
}

TEST_F(DnsResolver, NaptrIgnoringThePortAsksNaptrAnyway)
{
    dnsutils_phone_opt_t phone;
    phone.naptr_ignore_port = 1;
    sipua_dns_set_phone_options(phone);
    server.add(naptr("p.test", 10, 10, "SIP+D2U", "_sip._udp.p.test"));
    server.add(srv("_sip._udp.p.test", 1, 1, 5062, "u.p.test"));
    server.add(a("u.p.test", "192.0.2.15"));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.15:5062/t0/g1"}, strs(query("p.test", 5060, 3)));
    EXPECT_EQ("p.test/35", server.asked().front());
}

TEST_F(DnsResolver, NothingAnywhereIsAFailureNotAHang)
{
    const auto r = query("none.test", 0, 3);
    EXPECT_NE(0, r.status);
    EXPECT_TRUE(r.ips.empty());
}

// "localhost" is in every system's hosts file and nowhere in DNS here: each
// kind of look-up ends at the system's resolver, with the port and transport
// its chain arrived at. The hosts file answers, so nothing leaves the machine.
TEST_F(DnsResolver, NameDnsDoesNotKnowComesFromTheSystemsResolver)
{
    sipua_dns_set_system_lookup(sipua_dns_system_lookup);
    struct Case
    {
        const char* what;
        int port;
        int transport;
        const char* expect;
    };
    const Case cases[] = {
        {"address look-up", 5070, 0, "127.0.0.1:5070/t0"},
        {"SRV for TLS, then the name", 0, 2, "127.0.0.1:5061/t2"},
        {"NAPTR, built SRV, then the name", 0, 3, "127.0.0.1:5060/t0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        sipua_dns_remove_cache("localhost");
        const auto r = query("localhost", c.port, c.transport);
        EXPECT_EQ(0, r.status);
        ASSERT_FALSE(r.ips.empty());
        const std::string first = str(r.ips.front());
        EXPECT_EQ(c.expect, first.substr(0, first.find("/g")));
    }
    // A name the system does not know either is still a failure (a system
    // that knows nothing: the name never leaves the machine).
    sipua_dns_set_system_lookup([](const char*, int, std::vector<std::string>*) { return -1; });
    const auto none = query("none.test", 5070, 0);
    EXPECT_NE(0, none.status);
    EXPECT_TRUE(none.ips.empty());
}

TEST_F(DnsResolver, DestroyWhileTheSystemsResolverIsAskedCallsNoOne)
{
    // A system resolver that answers only once the service is gone.
    static std::atomic<int> stage{0}; // 1 asked, 2 let go
    stage = 0;
    sipua_dns_set_system_lookup([](const char*, int, std::vector<std::string>* out) {
        stage = 1;
        while (stage < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out->push_back("192.0.2.9");
        return 0;
    });
    std::optional<Result> slot;
    dnsutils_query_opt_t opt;
    sipua_dns_query("waiting.test", 5060, 0, &slot, onResult, &opt);
    ASSERT_TRUE(::testSupport::waitUntil(
        "the system's resolver asked", [&] { return stage == 1; }, [&] { pumpOnce(); }));
    sipua_dns_destroy(); // the leak checker sees whether the look-up was freed
    stage = 2;
    EXPECT_FALSE(slot.has_value());
}

TEST_F(DnsResolver, DestroyWithQueriesInFlightCallsNoOne)
{
    std::optional<Result> slot;
    dnsutils_query_opt_t opt;
    sipua_dns_query("inflight.test", 0, 3, &slot, onResult, &opt);
    sipua_dns_destroy();  // the leak checker sees whether the query was freed
    EXPECT_FALSE(slot.has_value());
}

TEST_F(DnsResolver, CachedRecordsLiveForTheirTtl)
{
    server.add(a("ttl.test", "192.0.2.5", 60));
    EXPECT_EQ(1u, query("ttl.test", 5060, 0).ips.size());
    server.clear();  // from now on the server knows nothing

    g_fakeNow += 30;
    EXPECT_EQ(1u, query("ttl.test", 5060, 0).ips.size()) << "served from the cache";
    EXPECT_EQ(1u, server.asked().size());

    g_fakeNow += 31;  // expired: removed and asked again, which fails
    const auto r = query("ttl.test", 5060, 0);
    EXPECT_NE(0, r.status);
    EXPECT_EQ(2u, server.asked().size());

    // Gone for good: even keeping expired records finds nothing now.
    dnsutils_query_opt_t keep;
    keep.keep_expired = 1;
    keep.expired_ttl = 100;
    EXPECT_TRUE(query("ttl.test", 5060, 0, keep).ips.empty());
}

TEST_F(DnsResolver, KeptExpiredRecordsServeWhenTheServerFails)
{
    dnsutils_query_opt_t keep;
    keep.keep_expired = 1;
    keep.expired_ttl = 100;
    server.add(a("keep.test", "192.0.2.6", 60));
    EXPECT_EQ(1u, query("keep.test", 5060, 0, keep).ips.size());
    server.clear();

    g_fakeNow += 61;
    const auto r = query("keep.test", 5060, 0, keep);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.6:5060/t0/g0"}, strs(r));
    EXPECT_EQ(2u, server.asked().size()) << "the expired record was asked again first";

    g_fakeNow += 99;  // within the pushed expiry: a cache hit, no question
    EXPECT_EQ(1u, query("keep.test", 5060, 0, keep).ips.size());
    EXPECT_EQ(2u, server.asked().size());
}

TEST_F(DnsResolver, MalformedRdataGivesNoAddress)
{
    server.add(Rr{"bad.test", 1, 60, {192, 0, 2, 1, 0, 0}});
    const auto r = query("bad.test", 5060, 0);
    EXPECT_NE(0, r.status);
    EXPECT_TRUE(r.ips.empty());
    // Nothing of it was cached either.
    server.clear();
    server.add(a("bad.test", "192.0.2.8"));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.8:5060/t0/g0"}, strs(query("bad.test", 5060, 0)));
}

TEST_F(DnsResolver, StaticCacheFirstOrAsFallback)
{
    sipua_dns_config_srv("_sip._udp.st.test", "lo.st.test", 5062, 20, 0, 300);
    sipua_dns_config_srv("_sip._udp.st.test", "hi.st.test", 5063, 10, 0, 300);
    sipua_dns_config_a("lo.st.test", "192.0.2.40", 300);
    sipua_dns_config_a("hi.st.test", "2001:db8::41", 300);
    sipua_dns_config_sort_cache();

    dnsutils_query_opt_t first;
    first.static_first = 1;
    EXPECT_EQ((std::vector<std::string>{"2001:db8::41:5063/t0/g1", "192.0.2.40:5062/t0/g2"}),
              strs(query("st.test", 0, 0, first)));
    EXPECT_TRUE(server.asked().empty());

    // Without static_first the server is asked for every name; each failure
    // falls back to the static record.
    EXPECT_EQ(2u, query("st.test", 0, 0).ips.size());
    EXPECT_EQ((std::vector<std::string>{"_sip._udp.st.test/33", "hi.st.test/1", "lo.st.test/1"}),
              server.asked());

    sipua_dns_config_empty_cache();
    EXPECT_TRUE(query("st.test", 0, 0, first).ips.empty());
}

TEST_F(DnsResolver, AdditionalRecordsOnlyForNamesAskedAbout)
{
    server.add(srv("_sip._udp.add.test", 1, 1, 5060, "pbx.add.test"));
    server.addAdditional("_sip._udp.add.test", 33, a("pbx.add.test", "192.0.2.50"));
    server.addAdditional("_sip._udp.add.test", 33, a("bank.other.test", "192.0.2.66"));
    dnsutils_query_opt_t opt;
    opt.use_cache = 2;
    const auto r = query("add.test", 0, 0, opt);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.50:5060/t0/g1"}, strs(r));
    EXPECT_EQ(std::vector<std::string>{"_sip._udp.add.test/33"}, server.asked())
        << "the target's address came with the answer";

    // The unrelated name was not cached: asking for it goes to the server.
    EXPECT_TRUE(query("bank.other.test", 5060, 0, opt).ips.empty());
    EXPECT_EQ(2u, server.asked().size());

    // Not a trusted peer: learnt on the side, and no server was configured.
    EXPECT_EQ(0, sipua_dns_find_host_from_cache("192.0.2.50"));
}

TEST_F(DnsResolver, OnlyConfiguredServersAddressesAreTrusted)
{
    server.add(a("proxy.test", "192.0.2.70"));
    server.add(a("stranger.test", "192.0.2.71"));
    sipua_dns_trust_server("Proxy.Test");
    query("proxy.test", 5060, 0);
    query("stranger.test", 5060, 0);
    EXPECT_EQ(1, sipua_dns_find_host_from_cache("192.0.2.70"));
    EXPECT_EQ(0, sipua_dns_find_host_from_cache("192.0.2.71"));
    sipua_dns_remove_cache("proxy.test");
    EXPECT_EQ(0, sipua_dns_find_host_from_cache("192.0.2.70"));
}

TEST_F(DnsResolver, OneExtraChannelAtMost)
{
    const std::string addr = server.address();
    const char* servers[] = {addr.c_str()};
    EXPECT_EQ(-1, sipua_dns_create_special_ext_channel("", servers, 1));
    EXPECT_EQ(-1, sipua_dns_create_special_ext_channel("192.0.2.1", servers, 1));
    EXPECT_EQ(0, sipua_dns_create_special_ext_channel("proxy.test", servers, 1));
    EXPECT_EQ(0, sipua_dns_create_special_ext_channel("PROXY.test", servers, 1));
    EXPECT_EQ(-1, sipua_dns_create_special_ext_channel("other.test", servers, 1));

    server.add(a("ext.test", "192.0.2.80"));
    dnsutils_query_opt_t opt;
    opt.use_ext_channel = 1;
    EXPECT_EQ(1u, query("ext.test", 5060, 0, opt).ips.size());
}

TEST_F(DnsResolver, BackgroundRefreshRenewsOrKeepsRecords)
{
    dnsutils_phone_opt_t phone;
    phone.auto_refresh = 1;
    sipua_dns_set_phone_options(phone);
    server.add(a("ref.test", "192.0.2.90", 100));
    EXPECT_EQ(1u, query("ref.test", 5060, 0).ips.size());

    // Past half the TTL a refresh goes out; the answer replaces the record.
    server.clear();
    server.add(a("ref.test", "192.0.2.91", 100));
    g_fakeNow += 51;
    ASSERT_TRUE(::testSupport::waitUntil("refresh asked", [&] { return server.asked().size() == 2; },
                                         [&] { pumpOnce(); }));
    for (int i = 0; i < 5; ++i)
        pumpOnce();
    EXPECT_EQ(2u, server.asked().size()) << "one refresh at a time";
    EXPECT_EQ(std::vector<std::string>{"192.0.2.91:5060/t0/g0"}, strs(query("ref.test", 5060, 0)));
    EXPECT_EQ(2u, server.asked().size());

    // A failed refresh keeps the old record usable.
    server.clear();
    g_fakeNow += 99;
    ASSERT_TRUE(::testSupport::waitUntil("refresh asked", [&] { return server.asked().size() == 3; },
                                         [&] { pumpOnce(); }));
    for (int i = 0; i < 3; ++i)
        pumpOnce();
    EXPECT_EQ(std::vector<std::string>{"192.0.2.91:5060/t0/g0"}, strs(query("ref.test", 5060, 0)));
}

TEST(DnsService, SystemServersSkipTheLocalResolverStub)
{
    struct Case
    {
        const char* what;
        const char* resolv;    // null: no such file
        const char* upstream;  // null: no such file
        std::string expect;
    };
    const Case cases[] = {
        {"stub only: its upstream servers", "# by resolved\nnameserver 127.0.0.53\noptions edns0 trust-ad\n",
         "nameserver 192.0.2.1\nnameserver 192.0.2.2\nsearch example.test\n", "192.0.2.1,192.0.2.2"},
        {"the stub is never its own upstream", "nameserver 127.0.0.53\n",
         "nameserver 127.0.0.53\nnameserver 192.0.2.3\n", "192.0.2.3"},
        {"stub without an upstream file: c-ares reads the system's", "nameserver 127.0.0.53\n", nullptr, ""},
        {"a real server: c-ares reads the system's", "nameserver 192.0.2.9\n", "nameserver 192.0.2.1\n", ""},
        {"the stub beside others: c-ares reads the system's", "nameserver 127.0.0.53\nnameserver 192.0.2.9\n",
         "nameserver 192.0.2.1\n", ""},
        {"no configuration at all", nullptr, nullptr, ""},
    };
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string resolv = dir / "resolv.conf", upstream = dir / "upstream.conf";
        std::remove(resolv.c_str());
        std::remove(upstream.c_str());
        if (c.resolv)
            std::ofstream(resolv) << c.resolv;
        if (c.upstream)
            std::ofstream(upstream) << c.upstream;
        EXPECT_EQ(c.expect, sipua_dns_system_servers(resolv.c_str(), upstream.c_str()));
    }
}

// A second agent's records, owned by their look-up as the agent's own are:
// the callback frees one, and the agent frees those left when it goes.
struct AgentLookups
{
    std::mutex lock;
    std::set<int*> live;
};
AgentLookups g_agentLookups;

void onAgentAnswer(int, void* user, std::vector<dnsutils_ip_t>)
{
    auto* rec = static_cast<int*>(user);
    ++*rec;  // a freed record is a use-after-free here
    std::lock_guard<std::mutex> guard(g_agentLookups.lock);
    g_agentLookups.live.erase(rec);
    delete rec;
}

// One agent polls the service and resolves through it while a second one
// joins, resolves, cancels its look-ups and leaves, again and again: the
// first keeps the service and its answers throughout.
TEST_F(DnsResolver, AgentsJoinAndLeaveWhileAnotherPolls)
{
    server.add(a("poll.test", "192.0.2.7", 60));
    server.add(a("joiner.test", "192.0.2.8", 60));
    std::atomic<bool> joinerDone{false};
    std::atomic<int> answered{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

    std::thread poller([&] {
        dnsutils_query_opt_t opt;
        opt.use_cache = 0;  // every look-up goes on the wire
        std::optional<Result> slot;
        bool asking = false;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (!asking)
            {
                if (joinerDone)
                    return;
                slot.reset();
                asking = true;
                sipua_dns_query("poll.test", 5060, 0, &slot, onResult, &opt);
            }
            pumpOnce();
            if (slot.has_value())
            {
                asking = false;
                EXPECT_EQ(0, slot->status);
                ++answered;
            }
        }
        ADD_FAILURE() << "the poller ran out of time";
    });

    const std::string addr = server.address();
    const char* servers[] = {addr.c_str()};
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round)
    {
        ASSERT_EQ(0, sipua_dns_init(5, 2, 0, servers, 1));
        dnsutils_query_opt_t opt;
        opt.use_cache = 0;
        for (int i = 0; i < 3; ++i)
        {
            auto* rec = new int(0);
            {
                std::lock_guard<std::mutex> guard(g_agentLookups.lock);
                g_agentLookups.live.insert(rec);
            }
            sipua_dns_query("joiner.test", 5060, 0, rec, onAgentAnswer, &opt);
        }
        std::this_thread::yield();
        sipua_dns_cancel_if(
            onAgentAnswer, [](void*, void*) { return true; }, nullptr);
        sipua_dns_destroy();
        std::lock_guard<std::mutex> guard(g_agentLookups.lock);
        for (int* rec : g_agentLookups.live)
            delete rec;
        g_agentLookups.live.clear();
    }
    joinerDone = true;
    poller.join();
    // How many of the joiner's look-ups were answered before their cancel
    // depends on the machine's load; what must hold is that none of them
    // reached a freed record (the sanitizer) and that the first user is
    // still served.
    // The first agent still holds the service.
    const auto r = query("poll.test", 5060, 0);
    ASSERT_EQ(1u, r.ips.size());
    EXPECT_STREQ("192.0.2.7", r.ips[0].addr);
}

// An agent's lock, which its thread holds while it polls the service, and
// which a callback run on another agent's thread may take: the callbacks run
// without the service's lock, or the two threads would wait on each other.
struct LockOrder
{
    std::mutex agentLock;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> otherHoldsItsLock{false};
    std::atomic<bool> tookTheLock{false};
    std::atomic<bool> done{false};
};

bool spinUntil(const std::atomic<bool>& flag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void onAnswerTakingTheAgentLock(int, void* user, std::vector<dnsutils_ip_t>)
{
    auto* t = static_cast<LockOrder*>(user);
    t->inCallback = true;
    EXPECT_TRUE(spinUntil(t->otherHoldsItsLock));
    // The other thread asks the service for its sockets while holding its lock.
    // (Polled: the sanitizers do not follow a timed lock.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool locked = false;
    while (!(locked = t->agentLock.try_lock()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (locked)
    {
        t->tookTheLock = true;
        t->agentLock.unlock();
    }
    t->done = true;
}

TEST_F(DnsResolver, CallbacksRunWithoutTheServiceLock)
{
    server.add(a("locked.test", "192.0.2.9", 60));
    LockOrder t;
    std::thread other([&t] {
        if (!spinUntil(t.inCallback))
            return;
        std::lock_guard<std::mutex> guard(t.agentLock);
        t.otherHoldsItsLock = true;
        fd_set r, w;
        FD_ZERO(&r);
        FD_ZERO(&w);
        sipua_dns_get_fds(&r, &w);
    });
    dnsutils_query_opt_t opt;
    opt.use_cache = 0;
    sipua_dns_query("locked.test", 5060, 0, &t, onAnswerTakingTheAgentLock, &opt);
    EXPECT_TRUE(::testSupport::waitUntil("answer", [&] { return t.done.load(); },
                                         [&] { pumpOnce(); }));
    t.inCallback = true;  // lets the other thread end if no answer came
    other.join();
    EXPECT_TRUE(t.tookTheLock) << "the callback waited on a thread that waited on the service";
}

TEST(DnsService, TheLastUserFreesTheService)
{
    const char* servers[] = {"127.0.0.1:9"};
    ASSERT_EQ(0, sipua_dns_init(1, 1, 0, servers, 1));
    ASSERT_EQ(0, sipua_dns_init(1, 1, 0, servers, 1));
    sipua_dns_destroy();
    std::optional<Result> slot;
    dnsutils_query_opt_t opt;
    sipua_dns_query("held.test", 5060, 0, &slot, onResult, &opt);
    EXPECT_FALSE(slot.has_value()) << "the service went with its first user";
    sipua_dns_destroy();  // drops the running query without a callback
    EXPECT_FALSE(slot.has_value());
    sipua_dns_query("gone.test", 5060, 0, &slot, onResult, &opt);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(-5, slot->status);
    sipua_dns_destroy();  // more destroys than inits change nothing
}

TEST(DnsService, QueryWithoutServiceFailsAtOnce)
{
    std::optional<Result> slot;
    sipua_dns_query("x.test", 5060, 0, &slot, onResult, nullptr);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(-5, slot->status);
}
}  // namespace
