#include <pj/resolver.h>
#include <pj/timer.h>

#include <gtest/gtest.h>

#include <wait_until.h>

#include <map>
#include <string>
#include <vector>

namespace {
// A DNS server on loopback that the test pumps: SRV and A answers from a
// table, NXDOMAIN for everything else.
struct FakeDns
{
    pj_sock_t sock = PJ_INVALID_SOCKET;
    pj_sockaddr addr;
    struct Srv
    {
        unsigned short port;
        std::string target;
    };
    std::map<std::string, Srv> srv;
    std::map<std::string, std::string> a;
    std::vector<std::string> asked;

    FakeDns()
    {
        pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &sock);
        pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr_init(AF_INET, &addr, &lo, 0);
        pj_sock_bind(sock, &addr, sizeof(sockaddr_in));
        int len = sizeof addr;
        pj_sock_getsockname(sock, &addr, &len);
    }
    ~FakeDns() { pj_sock_close(sock); }

    static void putName(std::vector<unsigned char>& out, const std::string& name)
    {
        size_t at = 0;
        while (at < name.size()) {
            size_t dot = name.find('.', at);
            if (dot == std::string::npos)
                dot = name.size();
            out.push_back((unsigned char)(dot - at));
            out.insert(out.end(), name.begin() + (long)at, name.begin() + (long)dot);
            at = dot + 1;
        }
        out.push_back(0);
    }
    void serve()
    {
        unsigned char q[512];
        pj_sockaddr from;
        int fromLen = sizeof from;
        pj_ssize_t n = sizeof q;
        while (pj_sock_recvfrom(sock, q, &n, MSG_DONTWAIT, &from, &fromLen) == PJ_SUCCESS) {
            // The question: labels from byte 12, then type and class.
            std::string name;
            size_t at = 12;
            while (at < (size_t)n && q[at]) {
                if (!name.empty())
                    name += '.';
                name.append((char*)q + at + 1, q[at]);
                at += 1 + q[at];
            }
            size_t qend = at + 5;
            unsigned type = (q[at + 1] << 8) | q[at + 2];
            asked.push_back(name + (type == 33 ? "/SRV" : type == 1 ? "/A" : "/?"));
            std::vector<unsigned char> r(q, q + qend);
            r[2] = 0x81;
            r[3] = 0x80;
            r[6] = r[7] = 0;
            std::vector<unsigned char> rdata;
            if (type == 33 && srv.count(name)) {
                const Srv& s = srv[name];
                rdata = {0, 10, 0, 5, (unsigned char)(s.port >> 8), (unsigned char)s.port};
                putName(rdata, s.target);
            } else if (type == 1 && a.count(name)) {
                pj_sockaddr ip;
                pj_str_t t = pj_str(a[name].c_str());
                pj_sockaddr_init(AF_INET, &ip, &t, 0);
                const auto* b = (const unsigned char*)&ip.ipv4.sin_addr;
                rdata.assign(b, b + 4);
            }
            if (rdata.empty()) {
                r[3] = 0x83; // NXDOMAIN
            } else {
                r[7] = 1;
                unsigned char head[] = {0xC0, 0x0C, 0, (unsigned char)type, 0, 1, 0, 0, 0, 60,
                                        (unsigned char)(rdata.size() >> 8), (unsigned char)rdata.size()};
                r.insert(r.end(), head, head + sizeof head);
                r.insert(r.end(), rdata.begin(), rdata.end());
            }
            pj_ssize_t len = (pj_ssize_t)r.size();
            pj_sock_sendto(sock, r.data(), &len, 0, &from, fromLen);
            n = sizeof q;
            fromLen = sizeof from;
        }
    }
};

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
