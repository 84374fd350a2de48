// The TCP transport: one listening socket and a table of connections, with
// stream framing, CRLF keep-alives and non-blocking connects.
#include "eCore.h"
#include "sip_utils.h"
#include "eCore_build.h"
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "sip_log.h"
#include "stream_frame.h"
#include "stream_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

int tcp_tl_init(eCore_t* core);

namespace {

constexpr int kMaxConnections = 200;

struct tcp_sockinfo_t
{
    int socket = 0;
    sockaddr_storage remote_addr{};
    socklen_t remote_addr_len = 0; // non-zero while the connect is in progress
    char remote_ip[64] = {};
    int remote_port = 0;
    int local_port = 0;
    std::vector<char> buf;
    size_t buf_len = 0;
    stream_watch_t watch;
};

struct tcp_reserved_t
{
    int socket = 0;
    sockaddr_storage local_addr{};
    tl_masquerade_t masquerade;
    tcp_sockinfo_t socket_tab[kMaxConnections];
};

tcp_reserved_t* tcp(eCore_t* core) { return static_cast<tcp_reserved_t*>(core->eXtltcp_reserved); }
eXtl_table_t* table(eCore_t* core) { return &core->eXtl_tables[1]; }
int lid_of(const core_message_t* m) { return m && m->linedata.lid >= 0 ? m->linedata.lid : 255; }

void close_slot(tcp_sockinfo_t& s)
{
    if (s.socket > 0)
        close(s.socket);
    s = tcp_sockinfo_t{};
}

// A free slot for a connection being accepted (on the instance's thread,
// without the lock); when the table is full, the oldest accepted connection
// that has not yet proved itself is closed for it, under the lock that senders
// hold. Null when every connection has proved itself.
tcp_sockinfo_t* free_slot(eCore_t* core, tcp_reserved_t* r)
{
    tcp_sockinfo_t* oldest = nullptr;
    for (auto& s : r->socket_tab) {
        if (s.socket == 0)
            return &s;
        if (_stream_watch_evictable(s.watch, false) && (!oldest || s.watch.opened_ms < oldest->watch.opened_ms))
            oldest = &s;
    }
    if (oldest) {
        sip_log(SIP_LOG_NET, 4, "[%03d] connection table full: closing the idle connection of %s:%i\n", 255,
                oldest->remote_ip, oldest->remote_port);
        std::lock_guard<std::mutex> lock(*core->j_mutexlock);
        close_slot(*oldest);
    }
    return oldest;
}


int tcp_tl_free(eCore_t* core)
{
    tcp_reserved_t* r = tcp(core);
    if (!r)
        return 0;
    if (r->socket > 0)
        close(r->socket);
    for (auto& s : r->socket_tab)
        close_slot(s);
    delete r;
    core->eXtltcp_reserved = nullptr;
    return 0;
}

int tcp_tl_open(eCore_t* core)
{
    eXtl_table_t* tl = table(core);
    tcp_reserved_t* r = tcp(core);
    if (tl->port < 0)
        tl->port = 5060;
    addrinfo* res = nullptr;
    if (_eCore_get_addrinfo(&res, tl->ifs, tl->port, IPPROTO_TCP) != 0)
        return -1;
    int sock = -1;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_protocol != 0 && a->ai_protocol != IPPROTO_TCP)
            continue;
        sock = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (sock < 0)
            continue;
        int one = 1;
        if (a->ai_family == AF_INET6)
            setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(sock, a->ai_addr, a->ai_addrlen) != 0 || listen(sock, 128) != 0) {
            sip_log(SIP_LOG_NET, 3, "[%03d] Cannot bind socket node:%s family:%d %s\n", 255, tl->ifs, a->ai_family,
                    strerror(errno));
            close(sock);
            sock = -1;
            continue;
        }
        socklen_t len = sizeof r->local_addr;
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&r->local_addr), &len) != 0)
            memcpy(&r->local_addr, a->ai_addr, a->ai_addrlen);
        break;
    }
    freeaddrinfo(res);
    if (sock < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot bind on port: %i\n", 255, tl->port);
        return -1;
    }
    _stream_set_nonblocking(sock);
    r->socket = sock;
    int tos = (core->dscp & 63) << 2;
    setsockopt(sock, core->proto_family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP,
               core->proto_family == AF_INET6 ? IPV6_TCLASS : IP_TOS, &tos, sizeof tos);
    if (tl->port == 0) {
        tl->port = core_get_bind_port(sock, core->proto_family);
        sip_log(SIP_LOG_NET, 6, "[%03d] Binding on port %i!\n", 255, tl->port);
    }
    return 0;
}

int tcp_tl_set_fdset(eCore_t* core, fd_set* rd, fd_set*, int* max)
{
    tcp_reserved_t* r = tcp(core);
    if (!r || r->socket <= 0)
        return -1;
    FD_SET(r->socket, rd);
    *max = std::max(*max, r->socket);
    for (auto& s : r->socket_tab)
        if (s.socket > 0) {
            FD_SET(s.socket, rd);
            *max = std::max(*max, s.socket);
        }
    return 0;
}

} // namespace

int tcp_tl_set_keepalive_option(eCore_t* core, int socket)
{
    int settings[4] = {0, 0, 0, 0}; // on, idle, interval, count
    if (!core || socket <= 0 || !core->cb_get_option)
        return 1;
    core->cb_get_option(core, 32, nullptr, settings, nullptr);
    if (!settings[0])
        return 1;
    int one = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
        return -1;
    const int options[3] = {TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT};
    int rc = 0;
    for (int i = 0; i < 3; ++i)
        if (settings[i + 1] > 0 && setsockopt(socket, IPPROTO_TCP, options[i], &settings[i + 1], sizeof(int)) != 0)
            rc = -1;
    if (rc != 0)
        sip_log(SIP_LOG_NET, 4, "[%03d] TCP keep-alive settings %d/%d/%d refused: %s\n", 255, settings[1], settings[2],
                settings[3], strerror(errno));
    return rc;
}

namespace {

void accept_one(eCore_t* core, tcp_reserved_t* r)
{
    sockaddr_storage sa{};
    socklen_t slen = sizeof sa;
    int fd = accept4(r->socket, reinterpret_cast<sockaddr*>(&sa), &slen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Error accepting TCP socket\n", 255);
        if (errno == EBADF) {
            sip_log(SIP_LOG_NET, 3, "[%03d] Error accepting TCP socket: EBADF\n", 255);
            r->local_addr = sockaddr_storage{};
            close(r->socket);
            r->socket = 0;
            tcp_tl_open(core);
        }
        return;
    }
    tcp_sockinfo_t* slot = free_slot(core, r);
    if (!slot) {
        // Every connection has proved itself (the registrar's among them):
        // they stay, and the newcomer is refused.
        sip_log(SIP_LOG_NET, 3, "[%03d] reserved->socket_tab is full - refusing new connection\n", 255);
        close(fd);
        return;
    }
    slot->socket = fd;
    _stream_watch_accepted(slot->watch, _stream_now_ms());
    tcp_tl_set_keepalive_option(core, fd);
    sip_log(SIP_LOG_NET, 5, "[%03d] New TCP connection accepted\n", 255);
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), slen, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        snprintf(slot->remote_ip, sizeof slot->remote_ip, "%.63s", host);
        slot->remote_port = atoi(serv);
    } else {
        sip_log(SIP_LOG_NET, 3, "[%03d] Message received from: NULL:%i getnameinfo failure\n", 255, 0);
    }
}

void lost(eCore_t* core, tcp_sockinfo_t& s)
{
    _eCore_mark_all_registrations_expired(core, s.remote_ip, s.remote_port);
    close_slot(s);
}

void read_slot(eCore_t* core, tcp_sockinfo_t& s)
{
    if (s.buf.empty())
        s.buf.resize(kStreamBufferStep);
    else if (s.buf_len == s.buf.size())
        s.buf.resize(s.buf.size() + kStreamBufferStep);
    ssize_t n = recv(s.socket, s.buf.data() + s.buf_len, s.buf.size() - s.buf_len, 0);
    if (n == 0) {
        sip_log(SIP_LOG_NET, 5, "[%03d] socket %s:%i: eof\n", 255, s.remote_ip, s.remote_port);
        lost(core, s);
        return;
    }
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return;
        sip_log(SIP_LOG_NET, 3, "[%03d] socket %s:%i: error %d\n", 255, s.remote_ip, s.remote_port, errno);
        lost(core, s);
        return;
    }
    sip_log(SIP_LOG_NET, 5, "[%03d] <<<<=== TCP socket %s:%i: read %d bytes\n", 255, s.remote_ip, s.remote_port, int(n));
    s.buf_len += size_t(n);
    std::vector<stream_frame_t> frames;
    size_t consumed = 0;
    if (eCore_stream_frame(s.buf.data(), s.buf_len, frames, consumed) != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] socket %s:%i: unusable stream (bad Content-Length or oversized), closing\n",
                255, s.remote_ip, s.remote_port);
        lost(core, s);
        return;
    }
    const int fd = s.socket;
    const std::string ip = s.remote_ip;
    const int port = s.remote_port;
    // Copy the messages out first: handling one may not touch this slot's buffer.
    std::vector<std::string> messages;
    for (const auto& f : frames) {
        if (f.keepalive)
            sip_log(SIP_LOG_NET, 5, "[%03d] socket %s:%i: standard keep alive received (CRLFCRLF)\n", 255, ip.c_str(), port);
        else
            messages.emplace_back(s.buf.data() + f.offset, f.length);
    }
    memmove(s.buf.data(), s.buf.data() + consumed, s.buf_len - consumed);
    s.buf_len -= consumed;
    _stream_watch_read(s.watch, _stream_now_ms(), messages.size(), s.buf_len);
    if (s.buf_len == 0 && s.buf.size() > kStreamBufferStep)
        s.buf = std::vector<char>(kStreamBufferStep);
    for (auto& m : messages)
        _eCore_handle_incoming_message(core, m.data(), m.size(), fd, ip.c_str(), port);
}

// Closes accepted connections past their deadlines and counts those still
// under one.
void sweep(eCore_t* core, tcp_reserved_t* r)
{
    const long long now = _stream_now_ms();
    const int idle = core->stream_idle_ms.load();
    int watched = 0;
    for (auto& s : r->socket_tab) {
        if (s.socket <= 0 || !s.watch.accepted)
            continue;
        if (_stream_watch_overdue(s.watch, now, false, 0, idle)) {
            sip_log(SIP_LOG_NET, 4, "[%03d] socket %s:%i: no whole message in time, closing\n", 255, s.remote_ip,
                    s.remote_port);
            std::lock_guard<std::mutex> lock(*core->j_mutexlock);
            close_slot(s);
            continue;
        }
        if (_stream_watch_evictable(s.watch, false))
            ++watched;
    }
    core->stream_watched[0].store(watched);
}

int tcp_tl_read_message(eCore_t* core, fd_set* rd, fd_set*)
{
    tcp_reserved_t* r = tcp(core);
    if (!r || r->socket <= 0)
        return -1;
    if (FD_ISSET(r->socket, rd))
        accept_one(core, r);
    for (auto& s : r->socket_tab)
        if (s.socket > 0 && FD_ISSET(s.socket, rd))
            read_slot(core, s);
    sweep(core, r);
    return 0;
}



void settle_pending(tcp_reserved_t* r)
{
    for (int i = 0; i < kMaxConnections; ++i) {
        tcp_sockinfo_t& s = r->socket_tab[i];
        if (s.socket <= 0 || s.remote_addr_len == 0)
            continue;
        if (connect(s.socket, reinterpret_cast<sockaddr*>(&s.remote_addr), s.remote_addr_len) == 0 || errno == EISCONN) {
            s.remote_addr_len = 0;
            continue;
        }
        if (errno == EINPROGRESS || errno == EALREADY) {
            int st = _tcp_tl_is_connected(s.socket);
            if (st == 0)
                s.remote_addr_len = 0;
            else if (st < 0)
                close_slot(s);
            continue;
        }
        sip_log(SIP_LOG_NET, 3, "[%03d] _tcp_tl_check_connected: Cannot connect socket node:%s:%i, socket %d [pos=%d], family:%d, %s[%d]\n",
                255, s.remote_ip, s.remote_port, s.socket, i, int(s.remote_addr.ss_family), strerror(errno), errno);
        close_slot(s);
    }
}

tcp_sockinfo_t* find_slot(tcp_reserved_t* r, const char* host, int port)
{
    for (auto& s : r->socket_tab)
        if (s.socket > 0 && strcasecmp(s.remote_ip, host) == 0 && s.remote_port == port)
            return &s;
    return nullptr;
}

tcp_sockinfo_t* new_connection(eCore_t* core, tcp_reserved_t* r, const char* host, int port, int lid)
{
    tcp_sockinfo_t* slot = nullptr;
    for (auto& s : r->socket_tab)
        if (s.socket == 0) {
            slot = &s;
            break;
        }
    if (!slot) {
        sip_log(SIP_LOG_NET, 3, "[%03d] reserved->socket_tab is full - cannot create new socket!\n", lid);
        return nullptr;
    }
    addrinfo* res = nullptr;
    if (_eCore_get_addrinfo(&res, host, port, IPPROTO_TCP) != 0)
        return nullptr;
    tcp_sockinfo_t* result = nullptr;
    for (addrinfo* a = res; a && !result; a = a->ai_next) {
        if (a->ai_protocol != 0 && a->ai_protocol != IPPROTO_TCP) {
            sip_log(SIP_LOG_NET, 6, "[%03d] Skipping protocol %d\n", lid, a->ai_protocol);
            continue;
        }
        char numeric[INET6_ADDRSTRLEN] = "";
        getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST);
        if (tcp_sockinfo_t* existing = numeric[0] ? find_slot(r, numeric, port) : nullptr) {
            result = existing;
            break;
        }
        sip_log(SIP_LOG_NET, 6, "[%03d] New binding with %s:%i\n", lid, numeric, port);
        int fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0)
            continue;
        int one = 1;
        if (a->ai_family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        int tos = (core->dscp & 63) << 2;
        setsockopt(fd, a->ai_family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP, a->ai_family == AF_INET6 ? IPV6_TCLASS : IP_TOS,
                   &tos, sizeof tos);
        if (_stream_set_nonblocking(fd) != 0) {
            close(fd);
            continue;
        }
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        tcp_tl_set_keepalive_option(core, fd);
        if (core->cb_bind_range_port)
            core->cb_bind_range_port(core, fd, IPPROTO_TCP, table(core)->ifs);
        int st = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                sip_log(SIP_LOG_NET, 3, "[%03d] Cannot connect socket node:%s family:%d %s[%d]\n", lid, numeric,
                        a->ai_family, strerror(errno), errno);
                close(fd);
                continue;
            }
            st = _tcp_tl_is_connected(fd);
            if (st < 0) {
                close(fd);
                continue;
            }
        }
        slot->socket = fd;
        if (st == 1) {
            memcpy(&slot->remote_addr, a->ai_addr, a->ai_addrlen);
            slot->remote_addr_len = a->ai_addrlen;
        }
        if (core->tcp_contact_bind_port)
            slot->local_port = core_get_bind_port(fd, a->ai_family);
        snprintf(slot->remote_ip, sizeof slot->remote_ip, "%s", numeric[0] ? numeric : host);
        slot->remote_port = port;
        result = slot;
    }
    freeaddrinfo(res);
    return result;
}

int tcp_tl_send_message(eCore_t* core, core_transaction_t* tr, core_message_t* msg, char* host, int port, int socket)
{
    tcp_reserved_t* r = tcp(core);
    if (!r)
        return -1;
    const int lid = lid_of(msg);
    if (!host) {
        if (!msg->sip->req_uri || !msg->sip->req_uri->host)
            return -1;
        host = msg->sip->req_uri->host;
        port = msg->sip->req_uri->port ? atoi(msg->sip->req_uri->port) : 5060;
    }
    if (!spc_is_ip_address(host))
        sip_log(SIP_LOG_NET, 3, "[%03d] Dest address is domain, need parse...\n", lid);
    settle_pending(r);
    if (port == 0)
        port = 5060;
    tcp_sockinfo_t* slot = nullptr;
    if (socket > 0)
        for (auto& s : r->socket_tab)
            if (s.socket == socket) {
                slot = &s;
                sip_log(SIP_LOG_NET, 6, "[%03d] reusing REQUEST connection (to dest=%s:%i)\n", lid, host, port);
                break;
            }
    if (!slot && (slot = find_slot(r, host, port)))
        sip_log(SIP_LOG_NET, 6, "[%03d] reusing connection (to dest=%s:%i)\n", lid, host, port);
    if (!slot)
        slot = new_connection(core, r, host, port, lid);
    if (!slot)
        return -1;
    const int st = _tcp_tl_is_connected(slot->socket);
    if (st == 1) {
        // Give up connecting after 11 s; the sending path then tries the next destination.
        if (tr && _eCore_now_s(core) - tr->birth_time >= 11)
            return -1;
        sip_log(SIP_LOG_NET, 6, "[%03d] socket node:%s, socket %d [pos=%d], in progress\n", lid, host, slot->socket,
                int(slot - r->socket_tab));
        return 1;
    }
    if (st < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] socket node:%s, socket %d [pos=%d], socket error\n", lid, host, slot->socket,
                int(slot - r->socket_tab));
        close_slot(*slot);
        return -1;
    }
    slot->remote_addr_len = 0;
    _eCore_message_update_local_port(core, msg, slot->local_port);
    // The first hop of an initial request is not sent in its text.
    osip_route_t* first_route = nullptr;
    bool took_route = false;
    osip_generic_param_t* totag = nullptr;
    if (msg->sip->to)
        osip_to_get_tag(msg->sip->to, &totag);
    if (core_msg_is_request(msg) && !totag && osip_message_get_route(msg->sip, 0, &first_route) >= 0 && first_route &&
        first_route->url) {
        osip_list_remove(&msg->sip->routes, 0);
        osip_message_force_update(msg->sip);
        took_route = true;
    }
    char* text = nullptr;
    size_t len = 0;
    int rc = core_message_to_str(msg, &text, &len);
    if (took_route) {
        osip_list_add(&msg->sip->routes, first_route, 0);
        osip_message_force_update(msg->sip);
    }
    if (rc != 0 || !text || len == 0) {
        osip_free(text);
        return -1;
    }
    eCore_dump_send_buf(lid, host, port, text, int(len));
    core_ict_set_destination(tr, host, port);
    core_nict_set_destination(tr, host, port);
    rc = _tcp_tl_send_sockinfo(slot->socket, text, len);
    osip_free(text);
    if (tr && core_msg_is_method(msg, CORE_METHOD_REGISTER))
        _eCore_reg_set_keepalive_destination(core, tr, host, port);
    if (rc == 0)
        sip_log(SIP_LOG_NET, 5, "[%03d] ===>>>> TCP socket %s:%i: send %d bytes\n", lid, host, port, int(len));
    return rc;
}

int tcp_tl_keepalive(eCore_t* core, char* host, int port)
{
    tcp_reserved_t* r = tcp(core);
    if (!r || r->socket <= 0 || !host)
        return -1;
    tcp_sockinfo_t* s = find_slot(r, host, port);
    if (!s)
        return -1;
    int st = _tcp_tl_is_connected(s->socket);
    if (st == 0)
        return _tcp_tl_send_sockinfo(s->socket, "\r\n\r\n", 4) == 0 ? 0 : -1;
    if (st == 1)
        return 1;
    close_slot(*s);
    return -1;
}

int tcp_tl_set_socket(eCore_t* core, int socket)
{
    tcp(core)->socket = socket;
    return 0;
}
int tcp_tl_get_socket(eCore_t* core) { return tcp(core) ? tcp(core)->socket : -1; }

int tcp_tl_masquerade_contact(eCore_t* core, const char* addr, int port)
{
    tcp(core)->masquerade.set(addr, port, table(core)->port);
    return 0;
}

int tcp_tl_get_masquerade_contact(eCore_t* core, char* addr, int addr_size, char* port, int port_size)
{
    tcp(core)->masquerade.get(addr, addr_size, port, port_size);
    return 0;
}

} // namespace

const eXtl_table_t eXtl_tcp = {
    1, 5060, "TCP", "0.0.0.0", IPPROTO_TCP, AF_INET, 0, 1,
    tcp_tl_init, tcp_tl_free, tcp_tl_open, tcp_tl_set_fdset, tcp_tl_read_message, tcp_tl_send_message,
    tcp_tl_keepalive, tcp_tl_set_socket, tcp_tl_get_socket, tcp_tl_masquerade_contact, tcp_tl_get_masquerade_contact,
};

int tcp_tl_init(eCore_t* core)
{
    core->eXtl_tables[1] = eXtl_tcp;
    core->eXtltcp_reserved = new (std::nothrow) tcp_reserved_t;
    return core->eXtltcp_reserved ? 0 : -4;
}

int _tcp_tl_close_special_socket(eCore_t* core, const char* host, int port)
{
    tcp_reserved_t* r = tcp(core);
    if (!r || !host || port <= 0)
        return -1;
    // As for TLS: the instance's thread closes what it reads without the lock.
    if (_eCore_off_core_thread(core)) {
        _eCore_line_close_tcp_socket(core, host, port);
        return 0;
    }
    tcp_sockinfo_t* s = find_slot(r, host, port);
    if (!s)
        return -1;
    close_slot(*s);
    return 0;
}

int core_get_bind_port(int socket, int)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    if (sa.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}
