// The common part of the stream transports (TCP and TLS): see stream_conn.h.
#include "stream_conn.h"

#include "eCore_build.h"
#include "eCore_reg.h"
#include "sip_log.h"
#include "sip_utils.h"
#include "stream_frame.h"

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
#include <ctime>
#include <mutex>

namespace {
// A blocked write waits for the peer at most this long in total.
constexpr int kWriteWaitMs = 2000;
} // namespace

int _stream_set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot get socket flag!\n", 255);
        return -1;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot set socket flag!\n", 255);
        return -1;
    }
    return 0;
}

// 0 connected, 1 connect in progress, -1 failed.
int _tcp_tl_is_connected(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, 0);
    if (n < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot connect socket node / error in select %s[%d]\n", 255, strerror(errno), errno);
        return -1;
    }
    if (n == 0) {
        sip_log(SIP_LOG_NET, 6, "[%03d] Cannot connect socket node / select timeout (%d ms)\n", 255, 0);
        return 1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot connect socket node / error in getsockopt %s[%d]\n", 255, strerror(errno), errno);
        return -1;
    }
    if (err != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot connect socket node / %s[%d]\n", 255, strerror(err), err);
        return -1;
    }
    return 0;
}

// Writes everything, waiting for the peer in 10 ms steps, but never longer
// than kWriteWaitMs in total: the core thread must not hang on a stuck peer.
int _tcp_tl_send_sockinfo(int fd, const char* data, size_t len)
{
    int waited = 0;
    while (len > 0) {
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n >= 0) {
            if (size_t(n) < len)
                sip_log(SIP_LOG_NET, 5, "[%03d] TCP partial write: wrote %i instead of %i\n", 255, int(n), int(len));
            data += n;
            len -= size_t(n);
            continue;
        }
        if (errno != EINTR && errno != EAGAIN) {
            sip_log(SIP_LOG_NET, 3, "[%03d] TCP error: %s\n", 255, strerror(errno));
            return -1;
        }
        if (waited >= kWriteWaitMs) {
            sip_log(SIP_LOG_NET, 3, "[%03d] TCP timeout: %d ms\n", 255, waited);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 10) < 0 && errno != EINTR) {
            sip_log(SIP_LOG_NET, 3, "[%03d] TCP select error: %s:%i\n", 255, strerror(errno), errno);
            return -1;
        }
        waited += 10;
    }
    return 0;
}

long long _stream_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void _stream_watch_accepted(stream_watch_t& w, long long now)
{
    w = stream_watch_t{};
    w.accepted = true;
    w.opened_ms = now;
}

void _stream_watch_read(stream_watch_t& w, long long now, size_t messages, size_t held)
{
    if (messages > 0)
        w.spoke = true;
    if (held == 0)
        w.partial_ms = 0;
    else if (messages > 0 || w.partial_ms == 0)
        w.partial_ms = now; // a new message began after the last whole one
}

bool _stream_watch_overdue(const stream_watch_t& w, long long now, bool handshaking, int handshake_ms, int idle_ms)
{
    if (!w.accepted)
        return false;
    if (handshaking)
        return handshake_ms > 0 && now - w.opened_ms > handshake_ms;
    if (idle_ms <= 0)
        return false;
    if (!w.spoke && now - w.opened_ms > idle_ms)
        return true;
    return w.partial_ms != 0 && now - w.partial_ms > idle_ms;
}

bool _stream_watch_evictable(const stream_watch_t& w, bool handshaking)
{
    return w.accepted && (handshaking || !w.spoke || w.partial_ms != 0);
}

// ---------------------------------------------------------------- connections

namespace {

eXtl_table_t* table_of(eCore_t* core, const stream_transport_t& t) { return &core->eXtl_tables[t.ops->index]; }

void set_tos(eCore_t* core, int fd, int family)
{
    int tos = (core->dscp & 63) << 2;
    setsockopt(fd, family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP, family == AF_INET6 ? IPV6_TCLASS : IP_TOS, &tos,
               sizeof tos);
}

// The state a connection takes once connected.
stream_state_t connected_state(const stream_transport_t& t)
{
    return t.ops->handshake ? STREAM_CLIENT_HANDSHAKE : STREAM_ESTABLISHED;
}

// Settles a connect in progress: 0 connected (its handshake or its messages
// are next), 1 still in progress, -1 failed.
int settle_connect(const stream_transport_t& t, stream_conn_t& c)
{
    if (c.state != STREAM_CONNECTING)
        return 0;
    const int st = _tcp_tl_is_connected(c.socket);
    if (st == 0) {
        c.remote_addr_len = 0;
        c.state = connected_state(t);
    }
    return st;
}

// A free slot for a connection being accepted (lock held); when the table is
// full, the oldest accepted connection that has not yet proved itself
// (handshake unfinished, no whole message yet, or a message unfinished) is
// closed for it. Null when every connection has proved itself.
stream_conn_t* free_slot(stream_transport_t& t)
{
    stream_conn_t* oldest = nullptr;
    for (auto& c : t.conns) {
        if (c.socket == 0)
            return &c;
        if (_stream_watch_evictable(c.watch, c.state == STREAM_SERVER_HANDSHAKE) &&
            (!oldest || c.watch.opened_ms < oldest->watch.opened_ms))
            oldest = &c;
    }
    if (oldest) {
        sip_log(SIP_LOG_NET, 4, "[%03d] connection table full: closing the idle connection of %s:%i\n", 255,
                oldest->remote_ip, oldest->remote_port);
        _stream_close(t, *oldest);
    }
    return oldest;
}

void accept_one(eCore_t* core, stream_transport_t& t)
{
    sockaddr_storage sa{};
    socklen_t slen = sizeof sa;
    int fd = accept4(t.socket, reinterpret_cast<sockaddr*>(&sa), &slen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Error accepting %s socket: %s\n", 255, t.ops->name, strerror(errno));
        if (errno == EBADF) {
            // The descriptor is gone (nothing to close): listen again on the same port.
            t.socket = 0;
            t.local_addr = sockaddr_storage{};
            _stream_listen(core, t);
        }
        return;
    }
    char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), slen, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        sip_log(SIP_LOG_NET, 3, "[%03d] Message received from: NULL:%i getnameinfo failure\n", 255, 0);
    tcp_tl_set_keepalive_option(core, fd);
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    stream_conn_t* c = free_slot(t);
    if (!c) {
        // Every connection has proved itself (the registrar's among them):
        // they stay, and the newcomer is refused.
        sip_log(SIP_LOG_NET, 3, "[%03d] %s connection table is full - refusing new connection\n", 255, t.ops->name);
        close(fd);
        return;
    }
    c->socket = fd;
    c->state = STREAM_ESTABLISHED;
    _stream_watch_accepted(c->watch, _stream_now_ms());
    snprintf(c->remote_ip, sizeof c->remote_ip, "%.63s", host);
    c->remote_port = atoi(serv);
    if (t.ops->accepted && t.ops->accepted(core, t, *c) != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] %s connection rejected\n", 255, t.ops->name);
        _stream_close(t, *c);
        return;
    }
    sip_log(SIP_LOG_NET, 5, "[%03d] New %s connection accepted\n", 255, t.ops->name);
}

// Reads what the connection holds and frames it: the whole messages into
// `messages`. STREAM_FAIL_READ when the connection ended or failed, -1 when its
// stream cannot be framed, 0 otherwise.
int read_messages(stream_transport_t& t, stream_conn_t& c, std::vector<std::string>& messages)
{
    size_t got = 0;
    for (;;) {
        if (c.buf.empty())
            c.buf.resize(kStreamBufferStep);
        else if (c.buf_len == c.buf.size())
            c.buf.resize(c.buf.size() + kStreamBufferStep);
        const int n = t.ops->recv(c, c.buf.data() + c.buf_len, c.buf.size() - c.buf_len);
        if (n < 0)
            return STREAM_FAIL_READ;
        if (n == 0)
            break;
        c.buf_len += size_t(n);
        got += size_t(n);
        if (c.buf_len > kStreamBufferMax + kStreamBufferStep)
            break; // the framing below refuses it
    }
    if (got == 0)
        return 0;
    sip_log(SIP_LOG_NET, 5, "[%03d] <<<<=== %s socket %s:%i: read %d bytes\n", 255, t.ops->name, c.remote_ip,
            c.remote_port, int(got));
    std::vector<stream_frame_t> frames;
    size_t consumed = 0;
    if (eCore_stream_frame(c.buf.data(), c.buf_len, frames, consumed) != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] socket %s:%i: unusable stream (bad Content-Length or oversized), closing\n",
                255, c.remote_ip, c.remote_port);
        return -1;
    }
    // Copied out: handling one may not touch this slot's buffer.
    for (const auto& f : frames) {
        if (f.keepalive)
            sip_log(SIP_LOG_NET, 5, "[%03d] socket %s:%i: standard keep alive received (CRLFCRLF)\n", 255,
                    c.remote_ip, c.remote_port);
        else
            messages.emplace_back(c.buf.data() + f.offset, f.length);
    }
    memmove(c.buf.data(), c.buf.data() + consumed, c.buf_len - consumed);
    c.buf_len -= consumed;
    _stream_watch_read(c.watch, _stream_now_ms(), messages.size(), c.buf_len);
    if (c.buf_len == 0 && c.buf.size() > kStreamBufferStep)
        c.buf = std::vector<char>(kStreamBufferStep);
    return 0;
}

// Reads what the connection holds, frames it and hands each whole message to
// the incoming path (without the lock: it takes the lock itself).
void read_established(eCore_t* core, stream_transport_t& t, stream_conn_t& c)
{
    std::vector<std::string> messages;
    const int rc = read_messages(t, c, messages);
    if (rc == STREAM_FAIL_READ)
    {
        t.ops->failed(core, t, c, STREAM_FAIL_READ);
        return;
    }
    if (rc != 0)
    {
        _stream_lost(core, t, c);
        return;
    }
    const int fd = c.socket;
    const std::string ip = c.remote_ip;
    const int port = c.remote_port;
    for (auto& m : messages)
        _eCore_handle_incoming_message(core, m.data(), m.size(), fd, ip.c_str(), port);
}

// Requests that wait for this connection's handshake (their send found it
// still connecting and left them to the next retransmission timer, T1 away)
// go at the next round of the core instead: a REGISTER over a new connection
// to the registrar reaches it as soon as the connection is up. The reading
// side runs without the instance lock, which the transactions are under.
void send_waiting_now(eCore_t* core, const stream_conn_t& c)
{
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    const int64_t now = core_now_ms(core->j_core);
    for (core_fsm_type_t type : {ICT, NICT})
        for (core_transaction_t* tr = core_transaction_first(core->j_core, type); tr;
             tr = core_transaction_next(tr))
            if (tr->dest_host && tr->dest_port == c.remote_port &&
                strcasecmp(tr->dest_host, c.remote_ip) == 0 && tr->timer_retrans.start_ms > now)
            {
                tr->timer_retrans.start_ms = now;
                core_transaction_timers_changed(tr);
            }
    _eCore_wakeup(core);
}

// A readable connection: a connect that ended, a handshake step, or data.
void read_conn(eCore_t* core, stream_transport_t& t, stream_conn_t& c)
{
    const int st = settle_connect(t, c);
    if (st == 1)
        return;
    if (st < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] socket node:%s, socket %d [pos=%d], socket error\n", 255, c.remote_ip,
                c.socket, int(&c - t.conns));
        _stream_close_reading(core, t, c);
        return;
    }
    if (c.state == STREAM_CLIENT_HANDSHAKE || c.state == STREAM_SERVER_HANDSHAKE) {
        const bool client = c.state == STREAM_CLIENT_HANDSHAKE;
        const int rc = t.ops->handshake(core, t, c);
        if (rc < 0) {
            _stream_close_reading(core, t, c);
            return;
        }
        if (rc == 1)
            return;
        c.state = STREAM_ESTABLISHED;
        if (client)
        {
            send_waiting_now(core, c);
            return; // application data waits for the next readable turn
        }
    }
    read_established(core, t, c);
}

// Closes accepted connections past their deadlines and counts those still
// under one.
void sweep(eCore_t* core, stream_transport_t& t)
{
    const long long now = _stream_now_ms();
    const int handshake = core->stream_handshake_ms.load();
    const int idle = core->stream_idle_ms.load();
    int watched = 0;
    for (auto& c : t.conns) {
        if (c.socket <= 0 || !c.watch.accepted)
            continue;
        const bool handshaking = c.state == STREAM_SERVER_HANDSHAKE;
        if (_stream_watch_overdue(c.watch, now, handshaking, handshake, idle)) {
            sip_log(SIP_LOG_NET, 4, "[%03d] socket %s:%i: %s in time, closing\n", 255, c.remote_ip, c.remote_port,
                    handshaking ? "no handshake" : "no whole message");
            _stream_close_reading(core, t, c);
            continue;
        }
        if (_stream_watch_evictable(c.watch, handshaking))
            ++watched;
    }
    core->stream_watched[t.ops->index - 1].store(watched);
}

// A new outgoing connection to host:port, or the one already open to the
// address the name resolves to.
stream_conn_t* connect_new(eCore_t* core, stream_transport_t& t, const char* host, int port, int lid, bool* fresh)
{
    stream_conn_t* slot = nullptr;
    for (auto& c : t.conns)
        if (c.socket == 0) {
            slot = &c;
            break;
        }
    if (!slot) {
        sip_log(SIP_LOG_NET, 3, "[%03d] %s connection table is full - cannot create new socket!\n", lid, t.ops->name);
        return nullptr;
    }
    addrinfo* res = nullptr;
    if (_eCore_get_addrinfo(&res, host, port, IPPROTO_TCP) != 0)
        return nullptr;
    stream_conn_t* result = nullptr;
    for (addrinfo* a = res; a && !result; a = a->ai_next) {
        if (a->ai_protocol != 0 && a->ai_protocol != IPPROTO_TCP) {
            sip_log(SIP_LOG_NET, 6, "[%03d] Skipping protocol %d\n", lid, a->ai_protocol);
            continue;
        }
        char numeric[INET6_ADDRSTRLEN] = "";
        getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST);
        if (stream_conn_t* existing = numeric[0] ? _stream_find(t, numeric, port) : nullptr) {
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
        set_tos(core, fd, a->ai_family);
        if (_stream_set_nonblocking(fd) != 0) {
            close(fd);
            continue;
        }
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        tcp_tl_set_keepalive_option(core, fd);
        if (core->cb_bind_range_port)
            core->cb_bind_range_port(core, fd, IPPROTO_TCP, table_of(core, t)->ifs);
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
            slot->state = STREAM_CONNECTING;
            memcpy(&slot->remote_addr, a->ai_addr, a->ai_addrlen);
            slot->remote_addr_len = a->ai_addrlen;
        } else {
            slot->state = connected_state(t);
        }
        if (t.contact_on_connection ||
            (t.ops->index == 1 ? core->tcp_contact_bind_port : core->tls_contact_bind_port))
            slot->local_port = core_get_bind_port(fd, a->ai_family);
        snprintf(slot->remote_ip, sizeof slot->remote_ip, "%s", numeric[0] ? numeric : host);
        slot->remote_port = port;
        *fresh = true;
        result = slot;
    }
    freeaddrinfo(res);
    return result;
}

} // namespace

int tcp_tl_set_keepalive_option(eCore_t* core, int socket)
{
    int settings[4] = {0, 0, 0, 0}; // on, idle, interval, count
    if (!core || socket <= 0 || !core->cb_get_option)
        return 1;
    core->cb_get_option(core, ECORE_OPT_TCP_KEEPALIVE, nullptr, settings, nullptr);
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

int _stream_listen(eCore_t* core, stream_transport_t& t)
{
    eXtl_table_t* tl = table_of(core, t);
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
        socklen_t len = sizeof t.local_addr;
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&t.local_addr), &len) != 0)
            memcpy(&t.local_addr, a->ai_addr, a->ai_addrlen);
        break;
    }
    freeaddrinfo(res);
    if (sock < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot bind on port: %i\n", 255, tl->port);
        return -1;
    }
    _stream_set_nonblocking(sock);
    t.socket = sock;
    set_tos(core, sock, core->proto_family);
    if (tl->port == 0) {
        tl->port = core_get_bind_port(sock, core->proto_family);
        sip_log(SIP_LOG_NET, 6, "[%03d] Binding on port %i!\n", 255, tl->port);
    }
    return 0;
}

void _stream_free(stream_transport_t& t)
{
    for (auto& c : t.conns)
        _stream_close(t, c);
    if (t.socket > 0)
        close(t.socket);
    t.socket = 0;
}

int _stream_set_fdset(stream_transport_t& t, fd_set* rd, int* max)
{
    if (t.socket > 0)
    {
        FD_SET(t.socket, rd);
        *max = std::max(*max, t.socket);
    }
    for (auto& c : t.conns)
        if (c.socket > 0) {
            FD_SET(c.socket, rd);
            *max = std::max(*max, c.socket);
        }
    return 0;
}

int _stream_read(eCore_t* core, stream_transport_t& t, fd_set* rd)
{
    std::vector<stream_transport_t::deferred_message_t> deferred;
    deferred.swap(t.deferred);
    for (auto& m : deferred)
        _eCore_handle_incoming_message(core, m.text.data(), m.text.size(), -1, m.ip.c_str(), m.port);
    if (t.socket > 0 && FD_ISSET(t.socket, rd))
        accept_one(core, t);
    for (auto& c : t.conns)
        if (c.socket > 0 && FD_ISSET(c.socket, rd))
            read_conn(core, t, c);
    sweep(core, t);
    return 0;
}

void _stream_close(stream_transport_t& t, stream_conn_t& c)
{
    if (t.ops->end_session)
        t.ops->end_session(c);
    if (c.socket > 0) {
        close(c.socket);
        sip_log(SIP_LOG_NET, 5, "[%03d] %s close socket:%d\n", 255, t.ops->name, c.socket);
    }
    c = stream_conn_t{};
}

void _stream_close_reading(eCore_t* core, stream_transport_t& t, stream_conn_t& c)
{
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    _stream_close(t, c);
}

void _stream_lost(eCore_t* core, stream_transport_t& t, stream_conn_t& c)
{
    _eCore_mark_all_registrations_expired(core, c.remote_ip, c.remote_port);
    _stream_close_reading(core, t, c);
}

void _stream_close_sending(eCore_t* core, stream_transport_t& t, stream_conn_t& c)
{
    if (!_eCore_off_core_thread(core)) {
        _stream_close(t, c);
        return;
    }
    if (t.ops->index == 1)
        _eCore_line_close_tcp_socket(core, c.remote_ip, c.remote_port);
    else
        _eCore_line_close_ssl_socket(core, c.remote_ip, c.remote_port);
}

int _stream_close_peer(eCore_t* core, stream_transport_t& t, const char* host, int port)
{
    if (!host || port <= 0)
        return -1;
    // The instance's thread reads the connections without the lock: another
    // thread hands the close to it instead of freeing what it may be reading.
    if (_eCore_off_core_thread(core)) {
        if (t.ops->index == 1)
            _eCore_line_close_tcp_socket(core, host, port);
        else
            _eCore_line_close_ssl_socket(core, host, port);
        return 0;
    }
    stream_conn_t* c = _stream_find(t, host, port);
    if (!c)
        return -1;
    _stream_close(t, *c);
    return 0;
}

int _stream_close_peer_if_stalled(stream_transport_t& t, const char* host, int port)
{
    stream_conn_t* c = host && port > 0 ? _stream_find(t, host, port) : nullptr;
    if (!c)
        return 0;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(c->socket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        (info.tcpi_unacked == 0 && info.tcpi_retransmits == 0 && info.tcpi_backoff == 0))
        return 0;
    sip_log(SIP_LOG_NET, 4,
            "[%03d] %s socket %s:%i: stalled (%u segments unacknowledged, %u retransmissions)\n", 255,
            t.ops->name, host, port, unsigned(info.tcpi_unacked), unsigned(info.tcpi_retransmits));
    std::vector<std::string> messages;
    if (c->state == STREAM_ESTABLISHED)
        read_messages(t, *c, messages);
    for (auto& m : messages)
        t.deferred.push_back({std::move(m), c->remote_ip, c->remote_port});
    _stream_close(t, *c);
    return 1;
}

stream_conn_t* _stream_find(stream_transport_t& t, const char* host, int port)
{
    for (auto& c : t.conns)
        if (c.socket > 0 && strcasecmp(c.remote_ip, host) == 0 && c.remote_port == port)
            return &c;
    return nullptr;
}

stream_conn_t* _stream_conn_for(eCore_t* core, stream_transport_t& t, const char* host, int port, int socket,
                                int lid, bool* fresh)
{
    *fresh = false;
    if (socket > 0)
        for (auto& c : t.conns)
            if (c.socket == socket) {
                sip_log(SIP_LOG_NET, 6, "[%03d] reusing REQUEST connection (to dest=%s:%i)\n", lid, host, port);
                return &c;
            }
    if (stream_conn_t* c = _stream_find(t, host, port)) {
        sip_log(SIP_LOG_NET, 6, "[%03d] reusing connection (to dest=%s:%i)\n", lid, host, port);
        return c;
    }
    return connect_new(core, t, host, port, lid, fresh);
}

int _stream_ready(eCore_t* core, stream_transport_t& t, stream_conn_t& c, core_transaction_t* tr, int lid)
{
    const int pos = int(&c - t.conns);
    if (settle_connect(t, c) < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] socket node:%s, socket %d [pos=%d], socket error\n", lid, c.remote_ip,
                c.socket, pos);
        _stream_close_sending(core, t, c);
        return -1;
    }
    if (c.state == STREAM_CLIENT_HANDSHAKE) {
        const int rc = t.ops->handshake(core, t, c);
        if (rc < 0) {
            if (rc == STREAM_CERT_REFUSED && tr)
                tr->tls_failed = 1;
            _stream_close_sending(core, t, c);
            return -1;
        }
        if (rc == 0)
            c.state = STREAM_ESTABLISHED;
    }
    if (c.state == STREAM_ESTABLISHED)
        return 0;
    // Give up after 11 s; the sending path then tries the next destination.
    if (tr && eCore_now_s(core) - tr->birth_time >= 11)
        return -1;
    sip_log(SIP_LOG_NET, 6, "[%03d] socket node:%s, socket %d [pos=%d], %s\n", lid, c.remote_ip, c.socket, pos,
            c.state == STREAM_CONNECTING ? "in progress" : "connected (handshake in progress)");
    return 1;
}

int _stream_send_message(eCore_t* core, stream_transport_t& t, stream_conn_t& c, core_transaction_t* tr,
                         core_message_t* msg, const char* host, int port, int lid)
{
    _eCore_message_update_local_port(core, msg, c.local_port);
    if (tr && core_msg_is_method(msg, CORE_METHOD_REGISTER))
        _eCore_reg_unbind_stale_contact(core, tr, msg);
    char* text = nullptr;
    size_t len = 0;
    int rc = _eCore_message_wire_text(msg, &text, &len);
    if (rc != 0)
        return -1;
    if (!msg->quiet)
        eCore_dump_send_buf(lid, host, port, text, int(len));
    core_ict_set_destination(tr, host, port);
    core_nict_set_destination(tr, host, port);
    rc = t.ops->send(c, text, len);
    osip_free(text);
    if (rc != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] %s send failed, remote_ip:%s, remote_port:%d\n", lid, t.ops->name,
                c.remote_ip, c.remote_port);
        t.ops->failed(core, t, c, STREAM_FAIL_WRITE);
        return -1;
    }
    if (!msg->quiet)
        sip_log(SIP_LOG_NET, 5, "[%03d] ===>>>> %s socket %s:%i: send %d bytes\n", lid, t.ops->name, host,
                port, int(len));
    if (tr && core_msg_is_method(msg, CORE_METHOD_REGISTER))
        _eCore_reg_set_keepalive_destination(core, tr, host, port);
    return 0;
}

int _stream_keepalive(eCore_t* core, stream_transport_t& t, const char* host, int port)
{
    if (!host)
        return -1;
    stream_conn_t* c = _stream_find(t, host, port);
    if (!c)
        return -1;
    if (settle_connect(t, *c) < 0) {
        _stream_close_sending(core, t, *c);
        return -1;
    }
    if (c->state != STREAM_ESTABLISHED)
        return 1;
    if (t.ops->send(*c, "\r\n\r\n", 4) != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] %s keep-alive to %s:%i failed\n", 255, t.ops->name, host, port);
        t.ops->failed(core, t, *c, STREAM_FAIL_KEEPALIVE);
        return -1;
    }
    return 0;
}
