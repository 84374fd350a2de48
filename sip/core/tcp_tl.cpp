// The TCP transport: the common stream part (stream_conn.h) over plain
// recv and send.
#include "eCore.h"
#include "ecore_internal.h"
#include "sip_log.h"
#include "sip_utils.h"
#include "stream_conn.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

int tcp_tl_init(eCore_t* core);

namespace {

int tcp_recv(stream_conn_t& c, char* buf, size_t len)
{
    const ssize_t n = recv(c.socket, buf, len, 0);
    if (n > 0)
        return int(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    c.fault = n == 0 ? 0 : errno;
    return -1;
}

int tcp_send(stream_conn_t& c, const char* data, size_t len)
{
    if (_tcp_tl_send_sockinfo(c.socket, data, len) == 0)
        return 0;
    c.fault = errno;
    return -1;
}

void tcp_failed(eCore_t* core, stream_transport_t& t, stream_conn_t& c, int code)
{
    if (code != STREAM_FAIL_READ) {
        _stream_close_sending(core, t, c);
        return;
    }
    if (c.fault == 0)
        sip_log(SIP_LOG_NET, 5, "[%03d] socket %s:%i: eof\n", 255, c.remote_ip, c.remote_port);
    else
        sip_log(SIP_LOG_NET, 3, "[%03d] socket %s:%i: error %d\n", 255, c.remote_ip, c.remote_port, c.fault);
    _stream_lost(core, t, c);
}

const stream_ops_t kTcpOps = {1, "TCP", tcp_recv, tcp_send, nullptr, nullptr, tcp_failed, nullptr};

struct tcp_reserved_t
{
    stream_transport_t stream;
};

tcp_reserved_t* tcp(eCore_t* core) { return static_cast<tcp_reserved_t*>(core->eXtltcp_reserved); }
eXtl_table_t* table(eCore_t* core) { return &core->eXtl_tables[1]; }
int lid_of(const core_message_t* m) { return m && m->linedata.lid >= 0 ? m->linedata.lid : 255; }

int tcp_tl_free(eCore_t* core)
{
    tcp_reserved_t* r = tcp(core);
    if (!r)
        return 0;
    _stream_free(r->stream);
    delete r;
    core->eXtltcp_reserved = nullptr;
    return 0;
}

int tcp_tl_open(eCore_t* core)
{
    if (table(core)->port < 0)
        table(core)->port = 5060;
    return _stream_listen(core, tcp(core)->stream);
}

int tcp_tl_set_fdset(eCore_t* core, fd_set* rd, fd_set*, int* max)
{
    tcp_reserved_t* r = tcp(core);
    return r ? _stream_set_fdset(r->stream, rd, max) : -1;
}

int tcp_tl_read_message(eCore_t* core, fd_set* rd, fd_set*)
{
    tcp_reserved_t* r = tcp(core);
    return r ? _stream_read(core, r->stream, rd) : -1;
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
    if (port == 0)
        port = 5060;
    bool fresh = false;
    stream_conn_t* c = _stream_conn_for(core, r->stream, host, port, socket, lid, &fresh);
    if (!c)
        return -1;
    const int ready = _stream_ready(core, r->stream, *c, tr, lid);
    if (ready != 0)
        return ready;
    return _stream_send_message(core, r->stream, *c, tr, msg, host, port, lid);
}

int tcp_tl_keepalive(eCore_t* core, char* host, int port)
{
    tcp_reserved_t* r = tcp(core);
    return r ? _stream_keepalive(core, r->stream, host, port) : -1;
}

int tcp_tl_set_socket(eCore_t* core, int socket)
{
    tcp(core)->stream.socket = socket;
    return 0;
}
int tcp_tl_get_socket(eCore_t* core) { return tcp(core) ? tcp(core)->stream.socket : -1; }

int tcp_tl_masquerade_contact(eCore_t* core, const char* addr, int port)
{
    tcp(core)->stream.masquerade.set(addr, port, table(core)->port);
    return 0;
}

int tcp_tl_get_masquerade_contact(eCore_t* core, char* addr, int addr_size, char* port, int port_size)
{
    tcp(core)->stream.masquerade.get(addr, addr_size, port, port_size);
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
    auto* r = new (std::nothrow) tcp_reserved_t;
    if (r)
        r->stream.ops = &kTcpOps;
    core->eXtltcp_reserved = r;
    return r ? 0 : OSIP_NOMEM;
}

int _tcp_tl_close_special_socket(eCore_t* core, const char* host, int port)
{
    tcp_reserved_t* r = tcp(core);
    return r ? _stream_close_peer(core, r->stream, host, port) : -1;
}

int _tcp_tl_close_stalled_socket(eCore_t* core, const char* host, int port)
{
    tcp_reserved_t* r = tcp(core);
    return r ? _stream_close_peer_if_stalled(r->stream, host, port) : 0;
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
