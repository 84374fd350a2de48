// Socket addresses and socket helpers.
#include <pj/os.h>
#include <pj/sock.h>

#include <ifaddrs.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

static std::string toText(const pj_str_t* s) { return s && s->slen > 0 ? std::string(s->ptr, s->slen) : std::string(); }

pj_status_t pj_inet_pton(int af, const pj_str_t* src, void* dst)
{
    std::string t = toText(src);
    return inet_pton(af, t.c_str(), dst) == 1 ? PJ_SUCCESS : PJ_EINVAL;
}

char* pj_inet_ntop2(int af, const void* src, char* dst, int size)
{
    if (!inet_ntop(af, src, dst, (socklen_t)size) && size > 0)
        dst[0] = '\0';
    return dst;
}

pj_status_t pj_sockaddr_set_str_addr(int af, pj_sockaddr* addr, const pj_str_t* host)
{
    if (af == AF_INET) {
        addr->ipv4.sin_family = AF_INET;
        if (!host || host->slen <= 0) {
            addr->ipv4.sin_addr.s_addr = htonl(INADDR_ANY);
            return PJ_SUCCESS;
        }
        return pj_inet_pton(AF_INET, host, &addr->ipv4.sin_addr);
    }
    if (af == AF_INET6) {
        addr->ipv6.sin6_family = AF_INET6;
        if (!host || host->slen <= 0) {
            addr->ipv6.sin6_addr = in6addr_any;
            return PJ_SUCCESS;
        }
        pj_str_t h = *host;
        if (h.slen >= 2 && h.ptr[0] == '[' && h.ptr[h.slen - 1] == ']') {
            ++h.ptr;
            h.slen -= 2;
        }
        return pj_inet_pton(AF_INET6, &h, &addr->ipv6.sin6_addr);
    }
    return PJ_EAFNOTSUP;
}

pj_status_t pj_sockaddr_init(int af, pj_sockaddr* addr, const pj_str_t* host, pj_uint16_t port)
{
    if (!addr)
        return PJ_EINVAL;
    std::memset(addr, 0, sizeof *addr);
    pj_status_t st = pj_sockaddr_set_str_addr(af, addr, host);
    if (st != PJ_SUCCESS)
        return st;
    return pj_sockaddr_set_port(addr, port);
}

pj_status_t pj_sockaddr_in_init(pj_sockaddr_in* addr, const pj_str_t* host, pj_uint16_t port)
{
    pj_sockaddr a;
    pj_status_t st = pj_sockaddr_init(AF_INET, &a, host, port);
    if (st == PJ_SUCCESS)
        *addr = a.ipv4;
    return st;
}

pj_status_t pj_sockaddr_parse(int af, unsigned, const pj_str_t* text, pj_sockaddr* addr)
{
    std::string t = toText(text);
    std::string host = t, port;
    if (!t.empty() && t[0] == '[') {
        auto close = t.find(']');
        if (close == std::string::npos)
            return PJ_EINVAL;
        host = t.substr(1, close - 1);
        if (close + 1 < t.size()) {
            if (t[close + 1] != ':')
                return PJ_EINVAL;
            port = t.substr(close + 2);
        }
    } else if (std::count(t.begin(), t.end(), ':') == 1) {
        auto colon = t.find(':');
        host = t.substr(0, colon);
        port = t.substr(colon + 1);
    }
    unsigned long p = 0;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return PJ_EINVAL;
        p = std::stoul(port);
        if (p > 65535)
            return PJ_EINVAL;
    }
    if (af == AF_UNSPEC)
        af = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    pj_str_t h = pj_str(host.c_str());
    return pj_sockaddr_init(af, addr, &h, (pj_uint16_t)p);
}

pj_uint16_t pj_sockaddr_get_port(const void* addr)
{
    auto* a = static_cast<const pj_sockaddr*>(addr);
    if (a->addr.sa_family == AF_INET)
        return ntohs(a->ipv4.sin_port);
    if (a->addr.sa_family == AF_INET6)
        return ntohs(a->ipv6.sin6_port);
    return 0;
}

pj_status_t pj_sockaddr_set_port(void* addr, pj_uint16_t port)
{
    auto* a = static_cast<pj_sockaddr*>(addr);
    if (a->addr.sa_family == AF_INET)
        a->ipv4.sin_port = htons(port);
    else if (a->addr.sa_family == AF_INET6)
        a->ipv6.sin6_port = htons(port);
    else
        return PJ_EAFNOTSUP;
    return PJ_SUCCESS;
}

unsigned pj_sockaddr_get_len(const void* addr)
{
    auto* a = static_cast<const pj_sockaddr*>(addr);
    return a->addr.sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

unsigned pj_sockaddr_get_addr_len(const void* addr)
{
    return static_cast<const pj_sockaddr*>(addr)->addr.sa_family == AF_INET6 ? 16 : 4;
}

const void* pj_sockaddr_get_addr(const void* addr)
{
    auto* a = static_cast<const pj_sockaddr*>(addr);
    if (a->addr.sa_family == AF_INET6)
        return &a->ipv6.sin6_addr;
    return &a->ipv4.sin_addr;
}

pj_bool_t pj_sockaddr_has_addr(const void* addr)
{
    auto* a = static_cast<const pj_sockaddr*>(addr);
    if (a->addr.sa_family == AF_INET)
        return a->ipv4.sin_addr.s_addr != 0;
    if (a->addr.sa_family == AF_INET6)
        return !IN6_IS_ADDR_UNSPECIFIED(&a->ipv6.sin6_addr);
    return PJ_FALSE;
}

pj_bool_t pj_sockaddr_is_loopback(const void* addr)
{
    auto* a = static_cast<const pj_sockaddr*>(addr);
    if (a->addr.sa_family == AF_INET)
        return (ntohl(a->ipv4.sin_addr.s_addr) >> 24) == 127;
    if (a->addr.sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&a->ipv6.sin6_addr);
    return PJ_FALSE;
}

int pj_sockaddr_cmp(const void* x, const void* y)
{
    auto* a = static_cast<const pj_sockaddr*>(x);
    auto* b = static_cast<const pj_sockaddr*>(y);
    if (a->addr.sa_family != b->addr.sa_family)
        return a->addr.sa_family < b->addr.sa_family ? -1 : 1;
    int r = std::memcmp(pj_sockaddr_get_addr(a), pj_sockaddr_get_addr(b), pj_sockaddr_get_addr_len(a));
    if (r != 0)
        return r < 0 ? -1 : 1;
    pj_uint16_t pa = pj_sockaddr_get_port(a), pb = pj_sockaddr_get_port(b);
    return pa == pb ? 0 : (pa < pb ? -1 : 1);
}

void pj_sockaddr_cp(void* dst, const void* src) { std::memcpy(dst, src, pj_sockaddr_get_len(src)); }

pj_status_t pj_sockaddr_synthesize(int dst_af, void* dst, const void* src)
{
    auto* s = static_cast<const pj_sockaddr*>(src);
    if (s->addr.sa_family != dst_af)
        return PJ_EAFNOTSUP;
    pj_sockaddr_cp(dst, src);
    return PJ_SUCCESS;
}

char* pj_sockaddr_print(const void* addr, char* buf, int size, unsigned flags)
{
    auto* a = static_cast<const pj_sockaddr*>(addr);
    char host[PJ_INET6_ADDRSTRLEN] = "";
    if (a->addr.sa_family == AF_INET || a->addr.sa_family == AF_INET6)
        pj_inet_ntop2(a->addr.sa_family, pj_sockaddr_get_addr(a), host, sizeof host);
    bool v6 = a->addr.sa_family == AF_INET6 && (flags & 2);
    if (flags & 1)
        std::snprintf(buf, size, "%s%s%s:%u", v6 ? "[" : "", host, v6 ? "]" : "", pj_sockaddr_get_port(a));
    else
        std::snprintf(buf, size, "%s%s%s", v6 ? "[" : "", host, v6 ? "]" : "");
    return buf;
}

pj_status_t pj_sock_socket(int af, int type, int proto, pj_sock_t* sock)
{
    int fd = ::socket(af, type | SOCK_CLOEXEC, proto);
    if (fd < 0)
        return pj_get_netos_error();
    *sock = fd;
    return PJ_SUCCESS;
}

pj_status_t pj_sock_close(pj_sock_t sock) { return ::close((int)sock) == 0 ? PJ_SUCCESS : pj_get_netos_error(); }

pj_status_t pj_sock_bind(pj_sock_t sock, const void* addr, int len)
{
    return ::bind((int)sock, static_cast<const sockaddr*>(addr), (socklen_t)len) == 0 ? PJ_SUCCESS
                                                                                    : pj_get_netos_error();
}

pj_status_t pj_sock_bind_random(pj_sock_t sock, const void* addr, pj_uint16_t port_range, pj_uint16_t max_try)
{
    pj_sockaddr a;
    pj_sockaddr_cp(&a, addr);
    unsigned len = pj_sockaddr_get_len(&a);
    if (port_range == 0)
        return pj_sock_bind(sock, &a, (int)len);
    unsigned base = pj_sockaddr_get_port(&a);
    if (base == 0)
        return PJ_EINVAL;
    unsigned span = port_range + 1u;
    if (base + span - 1 > 65535)
        span = 65536 - base;
    // Visit the ports of the range in random order, each at most once.
    std::vector<pj_uint16_t> ports(span);
    for (unsigned i = 0; i < span; ++i)
        ports[i] = (pj_uint16_t)(base + i);
    for (unsigned i = span - 1; i > 0; --i)
        std::swap(ports[i], ports[(unsigned)pj_rand() % (i + 1)]);
    unsigned tries = max_try == 0 || max_try > span ? span : max_try;
    pj_status_t last = PJ_EBUSY;
    for (unsigned i = 0; i < tries; ++i) {
        pj_sockaddr_set_port(&a, ports[i]);
        last = pj_sock_bind(sock, &a, (int)len);
        if (last == PJ_SUCCESS)
            return PJ_SUCCESS;
    }
    return last;
}

pj_status_t pj_sock_getsockname(pj_sock_t sock, void* addr, int* len)
{
    socklen_t l = (socklen_t)*len;
    if (::getsockname((int)sock, static_cast<sockaddr*>(addr), &l) != 0)
        return pj_get_netos_error();
    *len = (int)l;
    return PJ_SUCCESS;
}

pj_status_t pj_sock_setsockopt(pj_sock_t sock, int level, int optname, const void* optval, int optlen)
{
    return ::setsockopt((int)sock, level, optname, optval, (socklen_t)optlen) == 0 ? PJ_SUCCESS
                                                                                  : pj_get_netos_error();
}

pj_status_t pj_sock_setsockopt_sobuf(pj_sock_t sock, int optname, pj_bool_t auto_retry, unsigned* buf_size)
{
    if (!buf_size || (optname != SO_RCVBUF && optname != SO_SNDBUF))
        return PJ_EINVAL;
    unsigned want = *buf_size;
    pj_status_t st = PJ_EINVAL;
    while (want > 0) {
        int v = (int)want;
        st = pj_sock_setsockopt(sock, SOL_SOCKET, optname, &v, sizeof v);
        if (st == PJ_SUCCESS || !auto_retry)
            break;
        want /= 2;
    }
    if (st != PJ_SUCCESS)
        return st;
    // Linux doubles what it is given for its own book-keeping; report what it uses.
    int got = 0;
    socklen_t gl = sizeof got;
    if (::getsockopt((int)sock, SOL_SOCKET, optname, &got, &gl) != 0)
        return pj_get_netos_error();
    *buf_size = (unsigned)got;
    return PJ_SUCCESS;
}

pj_status_t pj_sock_set_nonblocking(pj_sock_t sock)
{
    int fl = fcntl((int)sock, F_GETFL);
    if (fl < 0 || fcntl((int)sock, F_SETFL, fl | O_NONBLOCK) < 0)
        return pj_get_netos_error();
    return PJ_SUCCESS;
}

pj_status_t pj_sock_sendto(pj_sock_t sock, const void* buf, pj_ssize_t* len, unsigned flags, const void* to, int tolen)
{
    ssize_t n = ::sendto((int)sock, buf, (size_t)*len, (int)flags | MSG_NOSIGNAL, static_cast<const sockaddr*>(to),
                         (socklen_t)tolen);
    if (n < 0)
        return pj_get_netos_error();
    *len = n;
    return PJ_SUCCESS;
}

pj_status_t pj_sock_recvfrom(pj_sock_t sock, void* buf, pj_ssize_t* len, unsigned flags, void* from, int* fromlen)
{
    socklen_t fl = fromlen ? (socklen_t)*fromlen : 0;
    ssize_t n = ::recvfrom((int)sock, buf, (size_t)*len, (int)flags, static_cast<sockaddr*>(from), fromlen ? &fl : nullptr);
    if (n < 0)
        return pj_get_netos_error();
    *len = n;
    if (fromlen)
        *fromlen = (int)fl;
    return PJ_SUCCESS;
}

unsigned pj_qos_dscp_of(pj_qos_type type)
{
    switch (type) {
    case PJ_QOS_TYPE_VOICE: return 46;
    case PJ_QOS_TYPE_VIDEO: return 34;
    case PJ_QOS_TYPE_CONTROL: return 24;
    case PJ_QOS_TYPE_BACKGROUND: return 8;
    default: return 0;
    }
}

pj_status_t pj_sock_set_qos_type(pj_sock_t sock, pj_qos_type type) { return pj_sock_set_qos_dscp(sock, type, 0); }

pj_status_t pj_sock_set_qos_dscp(pj_sock_t sock, pj_qos_type type, unsigned dscp)
{
    pj_sockaddr a;
    int len = sizeof a;
    pj_status_t st = pj_sock_getsockname(sock, &a, &len);
    if (st != PJ_SUCCESS)
        return st;
    int tos = (int)((dscp ? (dscp & 0x3F) : pj_qos_dscp_of(type)) << 2);
    if (a.addr.sa_family == AF_INET6)
        return pj_sock_setsockopt(sock, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    return pj_sock_setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

pj_status_t pj_gethostip(int af, pj_sockaddr* addr)
{
    if (!addr || (af != AF_INET && af != AF_INET6))
        return PJ_EINVAL;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return pj_get_netos_error();
    bool found = false, loopback = false;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != af)
            continue;
        pj_sockaddr a{};
        std::memcpy(&a, i->ifa_addr, af == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        bool lo = pj_sockaddr_is_loopback(&a);
        if (!found || (loopback && !lo)) {
            *addr = a;
            found = true;
            loopback = lo;
        }
    }
    freeifaddrs(list);
    if (found)
        pj_sockaddr_set_port(addr, 0);
    return found ? PJ_SUCCESS : PJ_ENOTFOUND;
}
