// BFCP socket sets over the pj layer's active sockets.
#include "bfcp_tp.h"

#include "sip_log.h"

#include <pj/os.h>

#include <arpa/inet.h>
#include <cstring>
#include <initializer_list>

namespace
{
struct TpState
{
    pj_pool_factory* pf = nullptr;
    pj_ioqueue_t* ioqueue = nullptr;
    pj_timer_heap_t* timer_heap = nullptr;
    pj_pool_t* pool = nullptr;
    bfcp_tp_cb_t cb{};
};
TpState g_tp;

constexpr unsigned kReadSize = 1500;

pj_uint64_t nowMs() { return pj_timer_heap_now(g_tp.timer_heap); }

bsock_candidate_t* candidateOf(bsock_t* bs, pj_activesock_t* as)
{
    for (bsock_candidate_t& c : bs->candidates)
        if (c.conn == as && as != nullptr)
            return &c;
    return nullptr;
}

void dropCandidate(bsock_candidate_t* c)
{
    pj_activesock_t* conn = c->conn;
    *c = bsock_candidate_t{};
    if (conn)
        pj_activesock_close(conn);
}

void dropAccepted(bsock_t* bs)
{
    if (bs->accepted)
        pj_activesock_close(bs->accepted);
    bs->accepted = nullptr;
    bs->accepted_heard = 0;
}

// The candidate becomes the session's connection (a taken one that was never
// heard from goes).
void takeCandidate(bsock_t* bs, bsock_candidate_t* c)
{
    dropAccepted(bs);
    bs->accepted = c->conn;
    bs->accepted_ms = c->accepted_ms;
    std::memcpy(&bs->peer_addr, &c->src, sizeof bs->peer_addr);
    *c = bsock_candidate_t{};
    if (g_tp.cb.on_accept_complete)
        g_tp.cb.on_accept_complete(bs, bs->accepted);
}

bool anyoneSilent(const bsock_t* bs)
{
    if (bs->accepted && !bs->accepted_heard)
        return true;
    for (const bsock_candidate_t& c : bs->candidates)
        if (c.conn)
            return true;
    return false;
}

void armSilence(bsock_t* bs)
{
    if (bs->closed || pj_timer_entry_running(&bs->silence_timer) || !anyoneSilent(bs))
        return;
    pj_time_val delay{1, 0};
    pj_timer_heap_schedule(g_tp.timer_heap, &bs->silence_timer, &delay);
}

// Closes every connection that has sent no valid message within
// kBsockSilentMs of its start.
void onSilenceTimer(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* bs = static_cast<bsock_t*>(e->user_data);
    pj_grp_lock_acquire(bs->lock);
    if (!bs->closed)
    {
        const pj_uint64_t now = nowMs();
        for (bsock_candidate_t& c : bs->candidates)
            if (c.conn && now - c.accepted_ms >= pj_uint64_t(kBsockSilentMs))
            {
                sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp tcp connection silent: closed\n");
                dropCandidate(&c);
            }
        if (bs->accepted && !bs->accepted_heard && now - bs->accepted_ms >= pj_uint64_t(kBsockSilentMs))
        {
            sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp tcp peer connection silent: closed\n");
            dropAccepted(bs);
        }
        armSilence(bs);
    }
    pj_grp_lock_release(bs->lock);
}

pj_bool_t onTcpRead(pj_activesock_t* as, void* data, pj_size_t size, pj_status_t status, pj_size_t* remainder)
{
    auto* bs = static_cast<bsock_t*>(pj_activesock_get_user_data(as));
    bsock_candidate_t* candidate = candidateOf(bs, as);
    if (status != PJ_SUCCESS)
    {
        // The end of the stream or an error: stop reading on this connection.
        if (candidate)
            *candidate = bsock_candidate_t{};
        if (bs->accepted == as)
        {
            bs->accepted = nullptr;
            bs->accepted_heard = 0;
        }
        if (bs->outgoing == as)
            bs->outgoing = nullptr;
        pj_activesock_close(as);
        return PJ_FALSE;
    }
    *remainder = 0;
    if (candidate)
    {
        const int verdict = g_tp.cb.on_tcp_candidate ? g_tp.cb.on_tcp_candidate(bs, &candidate->src, data, size) : 1;
        if (verdict == 0 && size < kReadSize)
        {
            *remainder = size; // not a whole message yet: read on
            return PJ_TRUE;
        }
        if (verdict != 1)
        {
            sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp tcp connection not of the peer: closed\n");
            dropCandidate(candidate);
            return PJ_FALSE;
        }
        // The peer's newest connection that speaks: it takes the place.
        if (bs->accepted)
            sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp tcp peer connection replaced by a newer one\n");
        takeCandidate(bs, candidate);
    }
    const int decoded = g_tp.cb.on_tcp_data ? g_tp.cb.on_tcp_data(bs, data, size, remainder) : 0;
    // The callback may have closed the set.
    if (as == bs->accepted && decoded > 0)
        bs->accepted_heard = 1;
    return PJ_TRUE;
}

pj_bool_t onUdpRead(pj_activesock_t* as, void* data, pj_size_t size, const pj_sockaddr_t* src, int src_len,
                    pj_status_t status)
{
    auto* bs = static_cast<bsock_t*>(pj_activesock_get_user_data(as));
    if (status == PJ_SUCCESS && data && g_tp.cb.on_udp_data)
        g_tp.cb.on_udp_data(bs, data, size, src, src_len);
    return PJ_TRUE;
}

pj_bool_t onConnect(pj_activesock_t* as, pj_status_t status)
{
    auto* bs = static_cast<bsock_t*>(pj_activesock_get_user_data(as));
    if (status != PJ_SUCCESS)
        return PJ_TRUE; // the session stays connecting and retries its sends
    bs->tcp_send_key = 0;
    pj_activesock_start_read(as, bs->pool, kReadSize, 0);
    if (g_tp.cb.on_connect_complete)
        g_tp.cb.on_connect_complete(bs);
    return PJ_TRUE;
}

pj_bool_t onAccept(pj_activesock_t* listener, pj_sock_t fd, const pj_sockaddr_t* src, int src_len)
{
    auto* bs = static_cast<bsock_t*>(pj_activesock_get_user_data(listener));
    // A place among the candidates: the oldest gives way when all are taken.
    bsock_candidate_t* slot = &bs->candidates[0];
    for (bsock_candidate_t& c : bs->candidates)
    {
        if (!c.conn)
        {
            slot = &c;
            break;
        }
        if (c.accepted_ms < slot->accepted_ms)
            slot = &c;
    }
    if (slot->conn)
    {
        sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp tcp candidates full: the oldest closed\n");
        dropCandidate(slot);
    }
    pj_activesock_cfg cfg;
    pj_activesock_cfg_default(&cfg);
    cfg.grp_lock = bs->lock;
    pj_activesock_cb cb{};
    cb.on_data_read = onTcpRead;
    pj_activesock_t* conn = nullptr;
    pj_status_t st = pj_activesock_create(bs->pool, fd, pj_SOCK_STREAM(), &cfg, g_tp.ioqueue, &cb, bs, &conn);
    if (st == PJ_SUCCESS)
        st = pj_activesock_start_read(conn, bs->pool, kReadSize, 0);
    if (st != PJ_SUCCESS)
    {
        // This connection only: the listener goes on.
        if (conn)
            pj_activesock_close(conn);
        else
            pj_sock_close(fd);
        return PJ_TRUE;
    }
    slot->conn = conn;
    slot->accepted_ms = nowMs();
    std::memset(&slot->src, 0, sizeof slot->src);
    if (src_len > 0 && size_t(src_len) <= sizeof slot->src)
        std::memcpy(&slot->src, src, size_t(src_len));
    if (!bs->accepted && g_tp.cb.on_tcp_candidate && g_tp.cb.on_tcp_candidate(bs, &slot->src, nullptr, 0) == 1)
        takeCandidate(bs, slot);
    armSilence(bs);
    return bs->listener ? PJ_TRUE : PJ_FALSE;
}

pj_status_t createListener(bsock_t* bs, int bind_port)
{
    pj_sock_t fd = PJ_INVALID_SOCKET;
    pj_status_t st = pj_sock_socket(pj_AF_INET(), pj_SOCK_STREAM(), 0, &fd);
    if (st != PJ_SUCCESS)
        return st;
    int one = 1;
    pj_sock_setsockopt(fd, pj_SOL_SOCKET(), SO_REUSEADDR, &one, sizeof one);
    pj_sockaddr addr{};
    pj_sockaddr_init(pj_AF_INET(), &addr, nullptr, pj_uint16_t(bind_port));
    st = pj_sock_bind(fd, &addr, int(pj_sockaddr_get_len(&addr)));
    if (st != PJ_SUCCESS)
    {
        sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[SIP] bsock tcp bind err!\n");
        pj_sock_close(fd);
        return st;
    }
    if (::listen(int(fd), 5) != 0)
    {
        st = pj_get_netos_error();
        sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[SIP] bsock tcp listen err!\n");
        pj_sock_close(fd);
        return st;
    }
    pj_activesock_cfg cfg;
    pj_activesock_cfg_default(&cfg);
    cfg.grp_lock = bs->lock;
    pj_activesock_cb cb{};
    cb.on_accept_complete = onAccept;
    st = pj_activesock_create(bs->pool, fd, pj_SOCK_STREAM(), &cfg, g_tp.ioqueue, &cb, bs, &bs->listener);
    if (st != PJ_SUCCESS)
    {
        pj_sock_close(fd);
        return st;
    }
    st = pj_activesock_start_accept(bs->listener, bs->pool);
    if (st != PJ_SUCCESS)
    {
        pj_activesock_close(bs->listener);
        bs->listener = nullptr;
    }
    return st;
}
} // namespace

pj_status_t bfcp_tp_init(pj_pool_factory* pf, pj_ioqueue_t* ioqueue, pj_timer_heap_t* timer_heap)
{
    g_tp.pf = pf;
    g_tp.ioqueue = ioqueue;
    g_tp.timer_heap = timer_heap;
    g_tp.pool = pj_pool_create(pf, "bfcp_tp", 512, 512, nullptr);
    return PJ_SUCCESS;
}

void bfcp_tp_exit()
{
    if (g_tp.pool)
        pj_pool_release(g_tp.pool);
    g_tp = TpState{};
}

void bfcp_tp_set_cb(const bfcp_tp_cb_t* cb)
{
    if (cb)
        g_tp.cb = *cb;
}

pj_status_t bsock_create(pj_pool_t* pool, int bind_port, void* user_data, pj_grp_lock_t* lock, bsock_t** out)
{
    *out = nullptr;
    auto* bs = PJ_POOL_ZALLOC_T(pool, bsock_t);
    if (!bs)
        return PJ_ENOMEM;
    bs->pool = pool;
    bs->user_data = user_data;
    bs->lock = lock;
    bs->connecting_fd = PJ_INVALID_SOCKET;
    pj_timer_entry_init(&bs->silence_timer, 0, bs, onSilenceTimer);

    pj_activesock_cfg cfg;
    pj_activesock_cfg_default(&cfg);
    cfg.grp_lock = lock;
    pj_activesock_cb ucb{};
    ucb.on_data_recvfrom = onUdpRead;
    pj_sockaddr addr{};
    pj_sockaddr_init(pj_AF_INET(), &addr, nullptr, pj_uint16_t(bind_port));
    pj_status_t st = pj_activesock_create_udp(pool, &addr, &cfg, g_tp.ioqueue, &ucb, bs, &bs->udp, nullptr);
    if (st == PJ_SUCCESS)
        st = pj_activesock_start_recvfrom(bs->udp, pool, kReadSize, 0);
    if (st != PJ_SUCCESS)
    {
        sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[SIP] bsock udp create err!\n");
        bsock_close(bs);
        return st;
    }
    *out = bs;
    return createListener(bs, bind_port);
}

pj_status_t bsock_start_connect(bsock_t* bs, const pj_sockaddr_t* addr, int addr_len)
{
    if (!bs)
        return PJ_EINVAL;
    if (bs->outgoing)
        return PJ_EPENDING;
    auto* sa = static_cast<const pj_sockaddr*>(addr);
    pj_sock_t fd = PJ_INVALID_SOCKET;
    pj_status_t st = pj_sock_socket(sa->addr.sa_family, pj_SOCK_STREAM(), 0, &fd);
    if (st != PJ_SUCCESS)
        return st;
    pj_activesock_cfg cfg;
    pj_activesock_cfg_default(&cfg);
    cfg.grp_lock = bs->lock;
    pj_activesock_cb cb{};
    cb.on_data_read = onTcpRead;
    cb.on_connect_complete = onConnect;
    st = pj_activesock_create(bs->pool, fd, pj_SOCK_STREAM(), &cfg, g_tp.ioqueue, &cb, bs, &bs->outgoing);
    if (st != PJ_SUCCESS)
    {
        pj_sock_close(fd);
        bsock_close(bs);
        return st;
    }
    bs->connecting_fd = fd;
    std::memcpy(&bs->peer_addr, addr, size_t(addr_len) <= sizeof bs->peer_addr ? size_t(addr_len) : 0);
    st = pj_activesock_start_connect(bs->outgoing, bs->pool, addr, addr_len);
    if (st == PJ_SUCCESS)
    {
        onConnect(bs->outgoing, PJ_SUCCESS);
        return PJ_EPENDING;
    }
    if (st != PJ_EPENDING)
        bsock_close(bs);
    return st;
}

pj_status_t bsock_udp_sendto(bsock_t* bs, const void* data, pj_size_t size, int ipv4, const pj_sockaddr_t* addr,
                             int addr_len)
{
    if (!bs || !bs->udp || !ipv4)
        return PJ_EINVAL;
    char text[PJ_INET6_ADDRSTRLEN] = "";
    pj_sockaddr_print(addr, text, sizeof text, 0);
    sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp udp send to:%s : %d\n", text, pj_sockaddr_get_port(addr));
    pj_ssize_t len = pj_ssize_t(size);
    return pj_activesock_sendto(bs->udp, &bs->tcp_send_key, data, &len, 0, addr, addr_len);
}

pj_status_t bsock_tcp_send(bsock_t* bs, int passive, const void* data, pj_size_t size)
{
    if (!bs)
        return PJ_EINVAL;
    pj_activesock_t* as = passive ? bs->accepted : bs->outgoing;
    if (!as)
        return PJ_EINVAL;
    pj_ssize_t len = pj_ssize_t(size);
    pj_status_t st = pj_activesock_send(as, &bs->tcp_send_key, data, &len, 0);
    return st == PJ_EPENDING ? PJ_SUCCESS : st;
}

void bsock_close(bsock_t* bs)
{
    if (!bs)
        return;
    bs->closed = 1;
    if (g_tp.timer_heap)
        pj_timer_heap_cancel_if_active(g_tp.timer_heap, &bs->silence_timer, 0);
    for (bsock_candidate_t& c : bs->candidates)
        dropCandidate(&c);
    for (pj_activesock_t** as : {&bs->udp, &bs->accepted, &bs->listener, &bs->outgoing})
    {
        if (*as)
        {
            pj_activesock_close(*as);
            *as = nullptr;
        }
    }
    bs->connecting_fd = PJ_INVALID_SOCKET;
}

int bsock_get_connect_port(bsock_t* bs)
{
    if (!bs || !bs->outgoing)
        return 0;
    pj_sockaddr local{};
    int len = sizeof local;
    if (pj_sock_getsockname(pj_activesock_get_sock(bs->outgoing), &local, &len) != PJ_SUCCESS)
        return 0;
    return pj_sockaddr_get_port(&local);
}

const pj_sockaddr* bsock_get_external_addr(bsock_t* bs) { return bs ? &bs->external_addr : nullptr; }
