// Helpers that need the user agent or its core instance.
#include "sipua.h"

#include "eCore_call.h"
#include "eCore_pub.h"
#include "eCore_sub.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sipua_message.h"
#include "sip_ice.h"
#include "sip_phone_ctx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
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

namespace
{
thread_local bool t_agent_thread = false;

// A blocking name lookup would stall every line: on the agent thread only
// literal addresses are looked at.
bool lookupAllowed(const char* host)
{
    if (!t_agent_thread || spc_is_ip_address(host))
        return true;
    sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] no blocking look-up of %s on the user agent thread\n", host);
    return false;
}
} // namespace

void sipua_mark_agent_thread() { t_agent_thread = true; }
bool sipua_on_agent_thread() { return t_agent_thread; }

addrinfo* sipua_look_up_host(const char* host, int any_family)
{
    if (!host || !*host || !lookupAllowed(host))
        return nullptr;
    addrinfo hints{};
    hints.ai_family = any_family ? AF_UNSPEC : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (spc_is_ip_address(host))
        hints.ai_flags |= AI_NUMERICHOST;
    addrinfo* list = nullptr;
    return getaddrinfo(host, nullptr, &hints, &list) == 0 ? list : nullptr;
}

int sipua_dns_lookup(eCore_t* core, const char* host, char* out, int length, int family)
{
    (void)core;
    if (!host || !out || length < 1 || !lookupAllowed(host))
        return -1;
    addrinfo* list = nullptr;
    if (_eCore_get_addrinfo(&list, host, 0, IPPROTO_UDP) != 0 || !list)
        return -1;
    const int wanted = family == AF_INET6 || family == 30 ? AF_INET6 : (family == AF_INET || family == 2 ? AF_INET : 0);
    int rc = -1;
    for (addrinfo* a = list; a && rc != 0; a = a->ai_next) {
        if (wanted && a->ai_family != wanted)
            continue;
        const void* bytes = a->ai_family == AF_INET6
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
        if (inet_ntop(a->ai_family, bytes, out, socklen_t(length)))
            rc = 0;
    }
    freeaddrinfo(list);
    return rc;
}

int sipua_get_device_info(char* out, int size)
{
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (!out || size < 1)
        return 0;
    return snprintf(out, size_t(size), "MAC=%s; vendor=%s; version=%s", phone->mac, phone->user_agent,
                    phone->firmware_version);
}

int sipua_selvar_service_build_request(eCore_t* core, sipua_line_t* line, const char* target, core_message_t** out,
                                       int kind, void* response_cb, void* notify_cb)
{
    if (!core || !line || !line->cfg || !out)
        return -2;
    char from[512];
    sipua_build_default_from_string(line, from, sizeof from);
    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    const int rc = eCore_message_build_request(core, out, "SERVICE", target && *target ? target : from, from, nullptr, &ld);
    if (rc != 0 || !*out)
        return rc != 0 ? rc : -1;
    if (line->gruu) {
        const std::string contact = "<" + std::string(line->gruu) + ">";
        osip_message_set_contact((*out)->sip, contact.c_str());
    }
    osip_message_set_header((*out)->sip, "Event", "conference");
    (*out)->msgtype = kind;
    (*out)->on_response = response_cb;
    (*out)->on_response_ex = notify_cb;
    return 0;
}

void* sipua_utils_gen_call_infomation(int type, const void* data, int length)
{
    if (length < 0 || (length > 0 && !data))
        return nullptr;
    auto* record = static_cast<int32_t*>(malloc(size_t(length) + 16));
    if (!record)
        return nullptr;
    record[0] = type;
    record[1] = length + 16;
    record[2] = length;
    record[3] = 0;
    if (length)
        memcpy(record + 3, data, size_t(length));
    return record;
}

int sipua_utils_send_call_infomation_to_ui(sipua_t* ua, eCore_t*, int lid, int cid, int type, const void* data,
                                           int length)
{
    void* record = sipua_utils_gen_call_infomation(type, data, length);
    if (!record)
        return 0;  // a report that cannot be made is skipped
    sipua_report(ua, lid, cid, SIP_CALL_INFORMATION_UPDATE, record, length + 16);
    free(record);
    return 0;
}
