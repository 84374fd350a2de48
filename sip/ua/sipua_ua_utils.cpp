// Helpers that need the user agent or its core instance.
#include "sipua.h"
#include "sip_ice.h"
#include "sip_phone_ctx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <strings.h>

int sipua_ip_addr_cmp(eCore_t* core, const char* a, const char* b)
{
    if (!a || !b)
        return -1;
    if (!core || core->proto_family == AF_INET)
        return strcasecmp(a, b) == 0 ? 0 : -1;
    return spc_ipv6_addr_cmp(a, b) == 0 ? 0 : -1;
}

int sipua_sock_bind_range_port(eCore_t* core, int socket, int protocol, const char* address)
{
    if (protocol == IPPROTO_UDP)
        return 0;
    sipua_t* ua = core ? static_cast<sipua_t*>(core->ua_ctx) : nullptr;
    if (!ua)
        return -1;
    sipua_port_pool_t& pool = ua->tcp_cfg;
    if (pool.max_port <= pool.min_port)
        return -1;
    const bool v6 = core->proto_family == AF_INET6;
    const char* host = address && *address ? address : (v6 ? "::0" : "0.0.0.0");
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (v6) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, host, &s6->sin6_addr) != 1)
            return -1;
        len = sizeof *s6;
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        if (inet_pton(AF_INET, host, &s4->sin_addr) != 1)
            return -1;
        len = sizeof *s4;
    }
    const int count = pool.max_port - pool.min_port + 1;
    auto advance = [&pool] {
        pool.next_port = pool.next_port >= pool.max_port ? pool.min_port : uint16_t(pool.next_port + 1);
    };
    for (int i = 0; i < count; ++i) {
        const uint16_t port = pool.next_port;
        advance();
        if (v6)
            reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(port);
        else
            reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(port);
        if (bind(socket, reinterpret_cast<sockaddr*>(&ss), len) == 0)
            return 0;
    }
    return -1;
}

extern "C" int sipua_get_extern_addr(int family, char out[48])
{
    const sip_network_t* net = sip_network_get();
    out[0] = '\0';
    if (family == AF_INET)
        inet_ntop(AF_INET, net->has_vpn ? net->vpn : net->ip4, out, 48);
    else
        inet_ntop(AF_INET6, net->has6_vpn ? net->vpn6 : net->ip6, out, 48);
    return 0;
}

std::string sipua_addr_text(int family, const uint8_t* bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family == AF_INET6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    return text;
}
