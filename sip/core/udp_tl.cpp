// The transport interface helpers and the UDP transport.
#include "eCore.h"
#include "eCore_build.h"
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "sip_log.h"
#include "stream_frame.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

const char* const eXtl_trans[4] = {"UDP", "TCP", "TLS", "DTLS"};

namespace {

// The two one-byte masks of the scrambled UDP form.
constexpr unsigned char kMaskEven = 0x5a;
constexpr unsigned char kMaskOdd = 0xa5;

udp_reserved_t* udp(eCore_t* core) { return static_cast<udp_reserved_t*>(core->eXtludp_reserved); }
eXtl_table_t* table(eCore_t* core) { return &core->eXtl_tables[0]; }
int lid_of(const core_message_t* m) { return m && m->linedata.lid >= 0 ? m->linedata.lid : 255; }

// Bytes the UDP socket may queue (the kernel books about twice this): some
// thousand datagrams of a few hundred bytes.
constexpr int kReceiveBuffer = 2 * 1024 * 1024;

int udp_tl_free(eCore_t* core)
{
    udp_reserved_t* r = udp(core);
    if (!r)
        return 0;
    if (r->socket > 0)
        close(r->socket);
    delete r;
    core->eXtludp_reserved = nullptr;
    return 0;
}

int udp_tl_open(eCore_t* core)
{
    eXtl_table_t* tl = table(core);
    udp_reserved_t* r = udp(core);
    if (tl->port < 0)
        tl->port = 5060;
    addrinfo* res = nullptr;
    if (_eCore_get_addrinfo(&res, tl->ifs, tl->port, IPPROTO_UDP) != 0)
        return -1;
    int sock = -1;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_protocol != 0 && a->ai_protocol != IPPROTO_UDP)
            continue;
        sock = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, IPPROTO_UDP);
        if (sock < 0) {
            sip_log(SIP_LOG_NET, 3, "[%03d] Cannot create socket %s!\n", 255, strerror(errno));
            continue;
        }
        int one = 1;
        if (a->ai_family == AF_INET6 && setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
            close(sock);
            sock = -1;
            sip_log(SIP_LOG_NET, 3, "[%03d] Cannot set socket option %s!\n", 255, strerror(errno));
            continue;
        }
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(sock, a->ai_addr, a->ai_addrlen) != 0) {
            sip_log(SIP_LOG_NET, 3, "[%03d] Cannot bind socket node:%s family:%d %s\n", 255, tl->ifs, a->ai_family,
                    strerror(errno));
            close(sock);
            sock = -1;
            continue;
        }
        socklen_t len = sizeof r->local_addr;
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&r->local_addr), &len) != 0) {
            sip_log(SIP_LOG_NET, 3, "[%03d] Cannot get socket name (%s)\n", 255, strerror(errno));
            memcpy(&r->local_addr, a->ai_addr, a->ai_addrlen);
        }
        break;
    }
    freeaddrinfo(res);
    if (sock < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot bind on port: %i\n", 255, tl->port);
        return -1;
    }
    r->socket = sock;
    // Answers to many requests in flight come in bursts while the loop works:
    // a datagram the socket drops costs a retransmission (T1 or more), so the
    // socket may queue more than the system's default (the kernel caps this at
    // its rmem_max).
    int rcvbuf = kReceiveBuffer;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    int tos = (core->dscp & 63) << 2;
    if (core->proto_family == AF_INET6)
        setsockopt(sock, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    else
        setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    if (tl->port == 0) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&r->local_addr);
        auto* sa6 = reinterpret_cast<sockaddr_in6*>(&r->local_addr);
        tl->port = ntohs(r->local_addr.ss_family == AF_INET6 ? sa6->sin6_port : sa->sin_port);
        sip_log(SIP_LOG_NET, 6, "[%03d] Binding on port %i!\n", 255, tl->port);
    }
    return 0;
}

int udp_tl_set_fdset(eCore_t* core, fd_set* rd, fd_set*, int* max)
{
    udp_reserved_t* r = udp(core);
    if (!r || r->socket <= 0)
        return -1;
    FD_SET(r->socket, rd);
    if (r->socket > *max)
        *max = r->socket;
    return 0;
}

namespace {

// Reads and hands over one datagram; false when there was none to read
// (flags MSG_DONTWAIT) or the socket failed.
bool udp_tl_read_one(eCore_t* core, udp_reserved_t* r, int flags)
{
    sockaddr_storage sa{};
    socklen_t slen = sizeof sa;
    ssize_t n =
        recvfrom(r->socket, core->recv_buf, sizeof core->recv_buf - 1, flags, reinterpret_cast<sockaddr*>(&sa), &slen);
    if (n < 6) {
        if (n < 0) {
            if ((flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false; // nothing more queued
            sip_log(SIP_LOG_NET, 3, "[%03d] Could not read socket\n", 255);
            return false;
        }
        sip_log(SIP_LOG_DLG, 5, "[%03d] Dummy SIP message received\n", 255);
        return true;
    }
    core->recv_buf[n] = '\0';
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    int port = 0;
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), slen, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] Message received from: NULL:%i getnameinfo failure\n", 255, 0);
        snprintf(host, sizeof host, "127.0.0.1");
    } else {
        port = atoi(serv);
    }
    sip_log(SIP_LOG_NET, 5, "[%03d] <<<<=== UDP socket %s:%i: read %d bytes \n", 255, host, port, int(n));
    if (_eCore_keepalive_stun_answer(core, reinterpret_cast<const unsigned char*>(core->recv_buf), size_t(n)))
        return true;
    if (core->cb_data_recvfrom && core->stun_query[0] &&
        core->cb_data_recvfrom(core->stun_query[0], core->recv_buf, int(n), host, port) == 0)
        return true;
    auto deliver = [&](char* buf, size_t len) {
        if (eCore_datagram_frame_check(buf, len) != 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] Content-Length does not fit the datagram, dropped. from %s:%d\n", 255, host,
                    port);
            return;
        }
        _eCore_handle_incoming_message(core, buf, len, r->socket, host, port);
    };
    if (core->recv_buf[0] == '$') {
        std::vector<char> plain(static_cast<size_t>(n));
        int len = udp_tl_unscramble(core->recv_buf, int(n), plain.data());
        plain[size_t(len)] = '\0';
        deliver(plain.data(), size_t(len));
        return true;
    }
    deliver(core->recv_buf, size_t(n));
    return true;
}

// Datagrams read in one round at most: what queued up while the loop worked
// is read without a select per datagram, and timers still run between rounds.
constexpr int kDatagramsPerRound = 32;

} // namespace

int udp_tl_read_message(eCore_t* core, fd_set* rd, fd_set*)
{
    udp_reserved_t* r = udp(core);
    if (!r || r->socket <= 0)
        return -1;
    if (!FD_ISSET(r->socket, rd))
        return 0;
    if (!udp_tl_read_one(core, r, 0))
        return 0;
    for (int k = 1; k < kDatagramsPerRound && !core->j_stop_ua; ++k)
        if (!udp_tl_read_one(core, r, MSG_DONTWAIT))
            break;
    return 0;
}

int udp_tl_send_message(eCore_t* core, core_transaction_t* tr, core_message_t* msg, char* host, int port, int)
{
    udp_reserved_t* r = udp(core);
    if (!r || r->socket <= 0)
        return -1;
    if (!host) {
        if (!msg->sip->req_uri || !msg->sip->req_uri->host)
            return -1;
        host = msg->sip->req_uri->host;
        port = msg->sip->req_uri->port ? atoi(msg->sip->req_uri->port) : 5060;
    }
    if (!spc_is_ip_address(host))
        sip_log(SIP_LOG_DLG, 3, "[%03d] Dest address is domain, need parse...\n", lid_of(msg));
    if (port == 0)
        port = 5060;
    addrinfo* res = nullptr;
    if (_eCore_get_addrinfo(&res, host, port, IPPROTO_UDP) != 0 || !res)
        return -1;
    sockaddr_storage dest{};
    memcpy(&dest, res->ai_addr, res->ai_addrlen);
    socklen_t dlen = res->ai_addrlen;
    freeaddrinfo(res);
    _eCore_message_update_local_port(core, msg, 0);
    if (tr && core_msg_is_method(msg, CORE_METHOD_REGISTER))
        _eCore_reg_unbind_stale_contact(core, tr, msg);

    char* text = nullptr;
    size_t len = 0;
    int rc = _eCore_message_wire_text(msg, &text, &len);
    if (rc != 0)
        return -1;
    char numeric[INET6_ADDRSTRLEN] = "(unknown)";
    if (dest.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&dest)->sin_addr, numeric, sizeof numeric);
    else if (dest.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&dest)->sin6_addr, numeric, sizeof numeric);
    if (!msg->quiet)
        eCore_dump_send_buf(lid_of(msg), host, port, text, int(len));
    core_ict_set_destination(tr, numeric, port);
    core_nict_set_destination(tr, numeric, port);
    std::vector<char> scrambled;
    const char* out = text;
    size_t out_len = len;
    int lid = msg->linedata.lid;
    if (eCore_get_option_int(core, ECORE_OPT_XOR_ENCRYPT, &lid) != 0) {
        scrambled.resize(len + 1);
        udp_tl_scramble(text, int(len), scrambled.data());
        out = scrambled.data();
        out_len = len + 1;
    }
    ssize_t sent = sendto(r->socket, out, out_len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dest), dlen);
    osip_free(text);
    if (sent < 0)
        return -1;
    if (tr && core_msg_is_method(msg, CORE_METHOD_REGISTER))
        _eCore_reg_set_keepalive_destination(core, tr, numeric, port);
    if (!msg->quiet)
        sip_log(SIP_LOG_NET, 5, "[%03d] ===>>>> UDP socket %s:%i: send %d bytes\n", lid_of(msg), numeric,
                port, int(out_len));
    return 0;
}

int udp_tl_keepalive(eCore_t* core, char* host, int port)
{
    udp_reserved_t* r = udp(core);
    if (!r || r->socket <= 0)
        return -1;
    addrinfo* res = nullptr;
    if (_eCore_get_addrinfo(&res, host, port, IPPROTO_UDP) != 0 || !res)
        return -1;
    ssize_t n = sendto(r->socket, "\r\n\r\n", 4, MSG_NOSIGNAL, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (n == 4)
        sip_log(SIP_LOG_DLG, 6, "[%03d] SIP: %s:%d Keep Alive sent on UDP!\n", 255, host, port);
    return 0;
}

} // namespace

int eCore_udp_send_stun_binding(eCore_t* core, const char* host, int port, const unsigned char tid[12])
{
    udp_reserved_t* r = udp(core);
    if (!r || r->socket <= 0 || !host)
        return -1;
    addrinfo* res = nullptr;
    if (_eCore_get_addrinfo(&res, host, port, IPPROTO_UDP) != 0 || !res)
        return -1;
    // A binding request without attributes: type, length 0, the magic cookie, the id.
    unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    memcpy(request + 8, tid, 12);
    const ssize_t n = sendto(r->socket, request, sizeof request, MSG_NOSIGNAL, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (n != ssize_t(sizeof request))
        return -1;
    sip_log(SIP_LOG_DLG, 6, "[%03d] SIP: %s:%d STUN keep-alive sent on UDP\n", 255, host, port);
    return 0;
}

namespace
{

int udp_tl_set_socket(eCore_t* core, int socket)
{
    udp(core)->socket = socket;
    return 0;
}
int udp_tl_get_socket(eCore_t* core) { return udp(core) ? udp(core)->socket : -1; }

int udp_tl_masquerade_contact(eCore_t* core, const char* addr, int port)
{
    udp(core)->masquerade.set(addr, port, table(core)->port);
    return 0;
}

int udp_tl_get_masquerade_contact(eCore_t* core, char* addr, int addr_size, char* port, int port_size)
{
    udp(core)->masquerade.get(addr, addr_size, port, port_size);
    return 0;
}

} // namespace

const eXtl_table_t eXtl_udp = {
    1, 5060, "UDP", "0.0.0.0", IPPROTO_UDP, AF_INET, 0, 0,
    udp_tl_init, udp_tl_free, udp_tl_open, udp_tl_set_fdset, udp_tl_read_message, udp_tl_send_message,
    udp_tl_keepalive, udp_tl_set_socket, udp_tl_get_socket, udp_tl_masquerade_contact, udp_tl_get_masquerade_contact,
};

void tl_masquerade_t::set(const char* addr, int addr_port, int listen_port)
{
    if (addr && *addr) {
        snprintf(masquerade_ip, sizeof masquerade_ip, "%s", addr);
        if (addr_port >= 1)
            snprintf(masquerade_port, sizeof masquerade_port, "%u", unsigned(addr_port) & 0xffffu);
    } else {
        masquerade_ip[0] = masquerade_port[0] = '\0';
        if (listen_port >= 1)
            snprintf(masquerade_port, sizeof masquerade_port, "%u", unsigned(listen_port) & 0xffffu);
    }
}

void tl_masquerade_t::get(char* addr, int addr_size, char* out_port, int port_size) const
{
    memset(addr, 0, size_t(addr_size));
    memset(out_port, 0, size_t(port_size));
    if (masquerade_ip[0])
        snprintf(addr, size_t(addr_size), "%s", masquerade_ip);
    if (masquerade_port[0])
        snprintf(out_port, size_t(port_size), "%s", masquerade_port);
}

int udp_tl_init(eCore_t* core)
{
    core->eXtl_tables[0] = eXtl_udp;
    core->eXtludp_reserved = new (std::nothrow) udp_reserved_t;
    return core->eXtludp_reserved ? 0 : OSIP_NOMEM;
}

void udp_tl_scramble(const char* in, int len, char* out)
{
    out[0] = '$';
    for (int i = 0; i < len; ++i) {
        bool last_of_odd = (len % 2 == 1) && i == len - 1;
        unsigned char mask = (i % 2 == 0 && !last_of_odd) ? kMaskEven : kMaskOdd;
        out[i + 1] = char(static_cast<unsigned char>(in[i]) ^ mask);
    }
}

int udp_tl_unscramble(const char* in, int len, char* out)
{
    const int n = len - 1;
    for (int i = 0; i < n; ++i) {
        bool last_of_odd = (n % 2 == 1) && i == n - 1;
        unsigned char mask = (i % 2 == 0 && !last_of_odd) ? kMaskEven : kMaskOdd;
        out[i] = char(static_cast<unsigned char>(in[i + 1]) ^ mask);
    }
    return n;
}

int _eCore_get_addrinfo(addrinfo** res, const char* host, int port, int protocol)
{
    *res = nullptr;
    if (!host)
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = protocol == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = protocol;
    hints.ai_flags = AI_PASSIVE;
    if (spc_is_ip_address(host))
        hints.ai_flags |= AI_NUMERICHOST;
    char portbuf[16];
    snprintf(portbuf, sizeof portbuf, "%d", port);
    return getaddrinfo(host, portbuf, &hints, res) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- transport ids

const char* eCore_transport_id2str(int id) { return id >= 0 && id < 4 ? eXtl_trans[id] : nullptr; }

int eCore_transport_str2id(const char* text)
{
    if (!text)
        return -1;
    // The first letter leaves one candidate, but for T.
    switch (text[0] | 0x20) {
    case 'u': return strcasecmp(text, eXtl_trans[0]) == 0 ? 0 : -1;
    case 't':
        if (strcasecmp(text, eXtl_trans[1]) == 0)
            return 1;
        return strcasecmp(text, eXtl_trans[2]) == 0 ? 2 : -1;
    case 'd': return strcasecmp(text, eXtl_trans[3]) == 0 ? 3 : -1;
    default: return -1;
    }
}

const char* _eCore_transport_protocol(const core_message_t* msg)
{
    osip_via_t* via = nullptr;
    if (!msg || !msg->sip || osip_message_get_via(msg->sip, 0, &via) < 0 || !via)
        return nullptr;
    return via->protocol;
}

int eCore_transport_id(const core_message_t* msg) { return eCore_transport_str2id(_eCore_transport_protocol(msg)); }

int _eCore_find_protocol(const core_message_t* msg)
{
    const char* p = _eCore_transport_protocol(msg);
    if (!p)
        return -1;
    if (strcasecmp(p, "UDP") == 0)
        return IPPROTO_UDP;
    if (strcasecmp(p, "TCP") == 0)
        return IPPROTO_TCP;
    return -1;
}

int eCore_transport_set(core_message_t* msg, const char* name)
{
    osip_via_t* via = nullptr;
    if (!msg || !msg->sip || osip_message_get_via(msg->sip, 0, &via) < 0 || !via || !via->protocol)
        return -1;
    if (strcasecmp(via->protocol, name) != 0) {
        osip_free(via->protocol);
        via->protocol = osip_strdup(name);
        osip_message_force_update(msg->sip);
    }
    return 0;
}

void eCore_masquerade_contact(eCore_t* core, int transport, const char* addr, int port)
{
    if (transport < 0 || transport > 2 || !core->eXtl_tables[transport].masquerade_contact)
        return;
    core->eXtl_tables[transport].masquerade_contact(core, addr, port);
}

int eCore_get_masquerade_contact(eCore_t* core, const core_message_t* msg, int transport, int lid, char* addr,
                                 int addr_size, char* port, int port_size)
{
    int ip_line = eCore_get_option_int(core, ECORE_OPT_IP_LINE, nullptr, -1);
    int effect = eCore_get_option_int(core, ECORE_OPT_STATIC_NAT_TYPE, nullptr, 0);
    int nat_mode = eCore_get_option_int(core, ECORE_OPT_NAT_TYPE, &lid, 0);
    bool use_public = true;
    if (msg && lid == ip_line && nat_mode == 3 && effect == 0) {
        const char* host = nullptr;
        osip_contact_t* c = nullptr;
        if (msg->src_host[0] && osip_message_get_contact(msg->sip, 0, &c) >= 0 && c && c->url)
            host = c->url->host;
        else if (msg->sip->to && msg->sip->to->url)
            host = msg->sip->to->url->host;
        if (host)
            use_public = _eCore_is_public_address(host) != 0;
    }
    memset(addr, 0, size_t(addr_size));
    memset(port, 0, size_t(port_size));
    eXtl_table_t* tl = transport >= 0 && transport < 3 ? &core->eXtl_tables[transport] : nullptr;
    if (use_public && tl && tl->get_masquerade_contact) {
        if (nat_mode == 1) {
            tl->get_masquerade_contact(core, addr, addr_size, port, port_size);
        } else if (nat_mode == 3) {
            std::string nat = eCore_get_option_text(core, ECORE_OPT_STATIC_NAT_ADDR, nullptr, size_t(addr_size));
            snprintf(addr, size_t(addr_size), "%s", nat.c_str());
            snprintf(port, size_t(port_size), "%i", tl->port);
        }
        if (addr[0] && port[0])
            return 0;
    }
    int family = core->proto_family;
    if (_eCore_guess_ip_for_via(core, family, addr, size_t(addr_size)) == 0) {
        snprintf(port, size_t(port_size), "%i", tl ? tl->port : 5060);
        return 0;
    }
    sip_log(SIP_LOG_DLG, 3, "[%03d] no default interface defined\n", lid >= 0 ? lid : 255);
    return -10;
}

void udp_tl_learn_port_from_via(eCore_t* core, core_message_t* response)
{
    osip_via_t* via = nullptr;
    if (!response || osip_message_get_via(response->sip, 0, &via) < 0 || !via)
        return;
    osip_generic_param_t* rport = nullptr;
    osip_generic_param_t* received = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
    osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
    if (!rport || !rport->gvalue || !received || !received->gvalue || !core->cb_set_option)
        return;
    char rp[11];
    char rc[65];
    snprintf(rp, sizeof rp, "%s", rport->gvalue);
    snprintf(rc, sizeof rc, "%s", received->gvalue);
    int lid = response->linedata.lid;
    core->cb_set_option(core, ECORE_OPT_SET_LEARNED_ADDRESS, &lid, rp, rc);
}
