#include <pj/resolver.h>
#include <pj/timer.h>

#include <gtest/gtest.h>

#include <wait_until.h>

#include "fake_dns.h"

#include <map>
#include <string>
#include <vector>

namespace {
struct Result
{
    bool done = false;
    pj_status_t status = -1;
    std::vector<std::string> addrs;
    static void cb(void* user, pj_status_t st, const pj_dns_srv_record* rec)
    {
        auto* r = static_cast<Result*>(user);
        r->done = true;
        r->status = st;
        for (unsigned i = 0; rec && i < rec->count; ++i) {
            char buf[64];
            for (unsigned k = 0; k < rec->entry[i].server.addr_count; ++k)
                r->addrs.push_back(pj_sockaddr_print(&rec->entry[i].server.addr[k], buf, sizeof buf, 1));
        }
    }
};

TEST(DnsSrvResolver, SrvThenTargetAndFallbackToA)
{
    FakeDns dns;
    dns.srv["_stun._udp.example.test"] = {3479, "stun.example.test"};
    dns.a["stun.example.test"] = "127.0.0.9";
    dns.a["nosrv.test"] = "127.0.0.7";
    pj_timer_heap_t* heap;
    pj_timer_heap_create(nullptr, 16, &heap);
    pj_dns_resolver* resolver;
    ASSERT_EQ(pj_dns_resolver_create(nullptr, "resolver", 0, heap, nullptr, &resolver), PJ_SUCCESS);
    pj_str_t ns = pj_str("127.0.0.1");
    pj_uint16_t port = pj_sockaddr_get_port(&dns.addr);
    ASSERT_EQ(pj_dns_resolver_set_ns(resolver, 1, &ns, &port), PJ_SUCCESS);
    auto pump = [&] {
        dns.serve();
        pj_timer_heap_poll(heap, nullptr);
    };
    struct Case
    {
        const char* domain;
        unsigned option;
        pj_status_t status;
        std::vector<std::string> addrs;
    } cases[] = {
        {"example.test", PJ_DNS_SRV_FALLBACK_A, PJ_SUCCESS, {"127.0.0.9:3479"}},
        {"nosrv.test", PJ_DNS_SRV_FALLBACK_A, PJ_SUCCESS, {"127.0.0.7:3478"}},
        {"nosrv.test", 0, PJLIB_UTIL_EDNSNOANSWERREC, {}},
        {"nowhere.test", PJ_DNS_SRV_FALLBACK_A, PJLIB_UTIL_EDNSNOANSWERREC, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.option));
        Result r;
        pj_str_t d = pj_str(c.domain), svc = pj_str("_stun._udp.");
        ASSERT_EQ(pj_dns_srv_resolve(&d, &svc, 3478, nullptr, resolver, c.option, &r, &Result::cb, nullptr),
                  PJ_SUCCESS);
        ASSERT_TRUE(testSupport::waitUntil("answered", [&] { return r.done; }, pump));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.addrs, c.addrs);
    }
    EXPECT_EQ(dns.asked.front(), "_stun._udp.example.test/SRV");
    pj_dns_resolver_destroy(resolver, PJ_FALSE);
    pj_timer_heap_destroy(heap);
}
} // namespace
