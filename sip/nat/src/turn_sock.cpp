// TURN sockets: the TURN session on a UDP socket or a TCP connection.
#include <pjnath/turn_sock.h>

#include <pj/activesock.h>
#include <pj/grp_lock.h>
#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>

#include <netinet/tcp.h>

#include "nat_sock_util.h"

#include <cstdio>

struct pj_turn_sock
{
    pj_pool_t* pool;
    char obj_name[PJ_MAX_OBJ_NAME];
    pj_turn_session* sess;
    pj_turn_sock_cb cb;
    void* user_data;
    pj_grp_lock_t* grp_lock;
    bool is_destroying;
    pj_turn_alloc_param alloc_param;
    pj_turn_sock_cfg setting;
    pj_stun_config cfg;
    int af;
    int conn_type;
    pj_activesock_t* active_sock;
    pj_sock_t sock_fd;
    pj_timer_entry timer;
    int role;
    pj_bool_t trying_next;
};

void pj_turn_sock_cfg_default(pj_turn_sock_cfg* cfg)
{
    std::memset(cfg, 0, sizeof *cfg);
    cfg->max_pkt_size = PJ_TURN_BUF_LEN;
    cfg->qos_type = PJ_QOS_TYPE_BEST_EFFORT;
    cfg->qos_ignore_error = PJ_TRUE;
}

static void sockOnDestroy(void* member)
{
    auto* t = static_cast<pj_turn_sock*>(member);
    PJ_LOG(4, (t->obj_name, "TURN socket destroyed"));
    pj_pool_release(t->pool);
}

static void destroySock(pj_turn_sock* t)
{
    PJ_LOG(4, (t->obj_name, "TURN socket destroy request, ref_cnt=%d", pj_grp_lock_get_ref(t->grp_lock)));
    if (t->is_destroying)
        return;
    t->is_destroying = true;
    if (t->sess)
        pj_turn_session_shutdown(t->sess);
    if (t->active_sock) {
        pj_activesock_close(t->active_sock);
        t->active_sock = nullptr;
    }
    pj_grp_lock_dec_ref(t->grp_lock);
}

static void endSession(pj_turn_sock* t, pj_status_t status)
{
    if (t->is_destroying)
        return;
    if (t->sess)
        pj_turn_session_destroy(t->sess, status);
    else
        destroySock(t);
}

static void onDestroyTimer(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* t = static_cast<pj_turn_sock*>(e->user_data);
    pj_grp_lock_acquire(t->grp_lock);
    e->id = 0;
    destroySock(t);
    pj_grp_lock_release(t->grp_lock);
}

// --- session callbacks -----------------------------------------------------------------------
static pj_turn_sock* sockOf(pj_turn_session* sess)
{
    return static_cast<pj_turn_sock*>(pj_turn_session_get_user_data(sess));
}

static pj_status_t sessOnSendPkt(pj_turn_session* sess, const pj_uint8_t* pkt, unsigned len, const pj_sockaddr_t* dst,
                                 unsigned dstLen)
{
    pj_turn_sock* t = sockOf(sess);
    if (!t || t->is_destroying || !t->active_sock)
        return PJ_EINVALIDOP;
    pj_ssize_t n = len;
    pj_status_t st = t->conn_type == PJ_TURN_TP_UDP
                         ? pj_activesock_sendto(t->active_sock, nullptr, pkt, &n, 0, dst, (int)dstLen)
                         : pj_activesock_send(t->active_sock, nullptr, pkt, &n, 0);
    if (st != PJ_SUCCESS && st != PJ_EPENDING)
        PJ_LOG(4, (t->obj_name, "socket send(): %d", st));
    return st == PJ_EPENDING ? PJ_SUCCESS : st;
}

static void sessOnRxData(pj_turn_session* sess, void* pkt, unsigned len, const pj_sockaddr_t* peer, unsigned peerLen)
{
    pj_turn_sock* t = sockOf(sess);
    if (t && !t->is_destroying && t->cb.on_rx_data)
        t->cb.on_rx_data(t, pkt, len, peer, peerLen);
}

static void sessOnSetAlternate(pj_turn_session* sess, const pj_sockaddr_t* addr)
{
    pj_turn_sock* t = sockOf(sess);
    if (t && t->cb.on_set_alternate_server)
        t->cb.on_set_alternate_server(t, addr);
}

static const pj_sockaddr_t* sessOnGetAlternate(pj_turn_session* sess)
{
    pj_turn_sock* t = sockOf(sess);
    return t && t->cb.on_get_alternate_server ? t->cb.on_get_alternate_server(t) : nullptr;
}

static pj_bool_t onDataRead(pj_activesock_t* asock, void* data, pj_size_t size, pj_status_t status,
                            pj_size_t* remainder);
static pj_bool_t onDataRecvfrom(pj_activesock_t* asock, void* data, pj_size_t size, const pj_sockaddr_t* src,
                                int addrLen, pj_status_t status);
static pj_bool_t onConnectComplete(pj_activesock_t* asock, pj_status_t status);


static pj_status_t openConnection(pj_turn_sock* t)
{
    if (t->active_sock) {
        pj_activesock_close(t->active_sock);
        t->active_sock = nullptr;
    }
    bool udp = t->conn_type == PJ_TURN_TP_UDP;
    pj_status_t st = pj_sock_socket(t->af, udp ? SOCK_DGRAM : SOCK_STREAM, 0, &t->sock_fd);
    if (st != PJ_SUCCESS)
        return st;
    if (!udp) {
        int on = 1;
        pj_sock_setsockopt(t->sock_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    pj_sockaddr bind;
    if (t->setting.bound_addr.addr.sa_family == t->af)
        bind = t->setting.bound_addr;
    else
        pj_sockaddr_init(t->af, &bind, nullptr, 0);
    pj_uint16_t range = t->setting.port_range;
    pj_uint16_t tries = range == 0 || range > 99 ? 100 : range;
    st = pj_sock_bind_random(t->sock_fd, &bind, range, tries);
    if (st == PJ_SUCCESS && t->setting.qos_type != PJ_QOS_TYPE_BEST_EFFORT) {
        pj_status_t q = pj_sock_set_qos_dscp(t->sock_fd, (pj_qos_type)t->setting.qos_type, t->setting.qos_dscp);
        if (q != PJ_SUCCESS && !t->setting.qos_ignore_error)
            st = q;
    }
    if (st != PJ_SUCCESS) {
        pj_sock_close(t->sock_fd);
        t->sock_fd = PJ_INVALID_SOCKET;
        return st;
    }
    natSetSockBuffer(t->obj_name, t->sock_fd, SO_RCVBUF, t->setting.so_rcvbuf_size, "SO_RCVBUF");
    natSetSockBuffer(t->obj_name, t->sock_fd, SO_SNDBUF, t->setting.so_sndbuf_size, "SO_SNDBUF");
    pj_activesock_cfg acfg;
    pj_activesock_cfg_default(&acfg);
    acfg.grp_lock = t->grp_lock;
    pj_activesock_cb acb{};
    acb.on_data_read = &onDataRead;
    acb.on_data_recvfrom = &onDataRecvfrom;
    acb.on_connect_complete = &onConnectComplete;
    st = pj_activesock_create(t->pool, t->sock_fd, udp ? SOCK_DGRAM : SOCK_STREAM, &acfg, t->cfg.ioqueue, &acb, t,
                              &t->active_sock);
    if (st != PJ_SUCCESS) {
        pj_sock_close(t->sock_fd);
        t->sock_fd = PJ_INVALID_SOCKET;
        return st;
    }
    pj_turn_session_set_sock_fd(t->sess, t->sock_fd);
    const pj_sockaddr* srv = pj_turn_session_get_srv_addr(t->sess);
    char text[64];
    PJ_LOG(5, (t->obj_name, "Connecting to %s", pj_sockaddr_print(srv, text, sizeof text, 3)));
    if (udp)
        return onConnectComplete(t->active_sock, PJ_SUCCESS) ? PJ_SUCCESS : PJ_EGONE;
    pj_activesock_set_timer_heap(t->active_sock, t->cfg.timer_heap);
    pj_activesock_set_grp_lock(t->active_sock, t->grp_lock);
    st = pj_activesock_start_connect(t->active_sock, t->pool, srv, (int)pj_sockaddr_get_len(srv));
    if (st == PJ_SUCCESS)
        return onConnectComplete(t->active_sock, PJ_SUCCESS) ? PJ_SUCCESS : PJ_EGONE;
    return st == PJ_EPENDING ? PJ_SUCCESS : st;
}

static void sessOnState(pj_turn_session* sess, int old_state, int new_state)
{
    pj_turn_sock* t = sockOf(sess);
    if (!t)
        return;
    if (old_state == PJ_TURN_STATE_ALLOCATING && new_state == PJ_TURN_STATE_RESOLVED &&
        pj_turn_session_is_trying_next_server(sess))
        t->trying_next = PJ_TRUE;
    if (t->cb.on_state)
        t->cb.on_state(t, old_state, new_state);
    if (t->is_destroying || !t->sess)
        return;
    if (new_state == PJ_TURN_STATE_RESOLVED && pj_turn_session_get_srv_addr(sess)) {
        pj_status_t st = openConnection(t);
        if (st != PJ_SUCCESS && st != PJ_EGONE)
            endSession(t, st);
    } else if (new_state == PJ_TURN_STATE_DESTROYING) {
        pj_turn_session_set_user_data(t->sess, nullptr);
        t->sess = nullptr;
        pj_time_val d{0, 0};
        pj_timer_heap_cancel_if_active(t->cfg.timer_heap, &t->timer, 0);
        pj_timer_heap_schedule_w_grp_lock(t->cfg.timer_heap, &t->timer, &d, 1, t->grp_lock);
    }
}

// --- connection --------------------------------------------------------------------------------
static pj_bool_t onConnectComplete(pj_activesock_t* asock, pj_status_t status)
{
    auto* t = static_cast<pj_turn_sock*>(pj_activesock_get_user_data(asock));
    if (!t)
        return PJ_FALSE;
    pj_grp_lock_acquire(t->grp_lock);
    pj_status_t st = status;
    const char* what = nullptr;
    if (!t->sess) {
        what = "TURN session already destroyed";
        st = PJ_EGONE;
    } else if (status != PJ_SUCCESS) {
        what = "TCP connect() error";
    } else {
        st = t->conn_type == PJ_TURN_TP_UDP
                 ? pj_activesock_start_recvfrom(asock, t->pool, t->setting.max_pkt_size, 0)
                 : pj_activesock_start_read(asock, t->pool, t->setting.max_pkt_size, 0);
        if (t->conn_type != PJ_TURN_TP_UDP)
            PJ_LOG(5, (t->obj_name, "TCP connected"));
        if (st == PJ_SUCCESS) {
            st = pj_turn_session_alloc(t->sess, &t->alloc_param);
            what = "Error sending ALLOCATE";
        }
    }
    bool alive = true;
    if (st != PJ_SUCCESS) {
        PJ_LOG(4, (t->obj_name, "%s: %d", what ? what : "Error", st));
        if (t->sess)
            endSession(t, st);
        alive = false;
    }
    pj_grp_lock_release(t->grp_lock);
    return alive;
}

static pj_bool_t onDataRecvfrom(pj_activesock_t* asock, void* data, pj_size_t size, const pj_sockaddr_t* src,
                                int addrLen, pj_status_t status)
{
    auto* t = static_cast<pj_turn_sock*>(pj_activesock_get_user_data(asock));
    pj_grp_lock_acquire(t->grp_lock);
    if (status == PJ_SUCCESS && t->sess && !t->is_destroying)
        pj_turn_session_on_rx_pkt2(t->sess, data, size, nullptr, src, (unsigned)addrLen);
    pj_grp_lock_release(t->grp_lock);
    return PJ_TRUE;
}

static pj_bool_t onDataRead(pj_activesock_t* asock, void* data, pj_size_t size, pj_status_t status,
                            pj_size_t* remainder)
{
    auto* t = static_cast<pj_turn_sock*>(pj_activesock_get_user_data(asock));
    pj_grp_lock_acquire(t->grp_lock);
    if (status != PJ_SUCCESS) {
        // Closed, failed, or a frame that can never fit the buffer.
        PJ_LOG(4, (t->obj_name, "TCP connection closed: %d", status));
        endSession(t, status);
        pj_grp_lock_release(t->grp_lock);
        return PJ_FALSE;
    }
    auto* buf = static_cast<pj_uint8_t*>(data);
    bool ms = t->cfg.use_lync != 0;
    pj_size_t at = 0;
    while (t->sess && !t->is_destroying) {
        long frame = pj_turn_tcp_frame_length(buf + at, size - at, ms, t->setting.max_pkt_size);
        if (frame < 0) {
            PJ_LOG(4, (t->obj_name, "TCP connection closed: unusable frame"));
            endSession(t, PJ_ETOOBIG);
            pj_grp_lock_release(t->grp_lock);
            return PJ_FALSE;
        }
        if (frame == 0)
            break;
        pj_size_t parsed = 0;
        pj_turn_session_on_rx_pkt2(t->sess, buf + at, (pj_size_t)frame, &parsed, nullptr, 0);
        at += (pj_size_t)frame;
    }
    *remainder = size - at;
    pj_grp_lock_release(t->grp_lock);
    return PJ_TRUE;
}

// --- interface -----------------------------------------------------------------------------------
pj_status_t pj_turn_sock_create(pj_stun_config* cfg, int af, int conn_type, const pj_turn_sock_cb* cb,
                                const pj_turn_sock_cfg* setting, void* user_data, pj_turn_sock** p_turn_sock)
{
    if (!cfg || !p_turn_sock || (af != AF_INET && af != AF_INET6) ||
        (conn_type != PJ_TURN_TP_UDP && conn_type != PJ_TURN_TP_TCP))
        return PJ_EINVAL;
    char name[PJ_MAX_OBJ_NAME];
    std::snprintf(name, sizeof name, conn_type == PJ_TURN_TP_UDP ? "udprel" : "tcprel");
    pj_pool_t* pool = pj_pool_create(cfg->pf, name, 128, 128, nullptr);
    if (!pool)
        return PJ_ENOMEM;
    auto* t = PJ_POOL_ZALLOC_T(pool, pj_turn_sock);
    t->pool = pool;
    std::snprintf(t->obj_name, sizeof t->obj_name, "%s%p", name, (void*)t);
    if (cb)
        t->cb = *cb;
    t->user_data = user_data;
    t->cfg = *cfg;
    t->af = af;
    t->conn_type = conn_type;
    t->sock_fd = PJ_INVALID_SOCKET;
    if (setting)
        t->setting = *setting;
    else
        pj_turn_sock_cfg_default(&t->setting);
    if (t->setting.max_pkt_size == 0)
        t->setting.max_pkt_size = PJ_TURN_BUF_LEN;
    pj_turn_alloc_param_default(&t->alloc_param);
    pj_timer_entry_init(&t->timer, 0, t, &onDestroyTimer);
    if (t->setting.grp_lock) {
        t->grp_lock = t->setting.grp_lock;
        pj_grp_lock_add_ref(t->grp_lock);
    } else {
        pj_grp_lock_create(pool, nullptr, &t->grp_lock);
    }
    pj_grp_lock_add_handler(t->grp_lock, pool, t, &sockOnDestroy);
    pj_turn_session_cb scb{};
    scb.on_send_pkt = &sessOnSendPkt;
    scb.on_rx_data = &sessOnRxData;
    scb.on_state = &sessOnState;
    scb.on_set_alternate_server = &sessOnSetAlternate;
    scb.on_get_alternate_server = &sessOnGetAlternate;
    pj_status_t st = pj_turn_session_create(cfg, t->obj_name, af, conn_type, t->grp_lock, &scb, 0, t, &t->sess);
    if (st != PJ_SUCCESS) {
        destroySock(t);
        return st;
    }
    *p_turn_sock = t;
    return PJ_SUCCESS;
}

pj_status_t pj_turn_sock_destroy(pj_turn_sock* t)
{
    if (!t)
        return PJ_EINVAL;
    pj_grp_lock_acquire(t->grp_lock);
    if (!t->is_destroying) {
        if (t->sess)
            pj_turn_session_shutdown(t->sess);
        else
            destroySock(t);
    }
    pj_grp_lock_release(t->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_turn_sock_alloc(pj_turn_sock* t, const pj_str_t* domain, int default_port, pj_dns_resolver* resolver,
                               const pj_stun_auth_cred* cred, const pj_stun_auth_cred* turn_stun_cred,
                               const pj_turn_alloc_param* param)
{
    if (!t || !domain)
        return PJ_EINVAL;
    if (!t->sess)
        return PJ_EINVALIDOP;
    pj_grp_lock_acquire(t->grp_lock);
    if (param)
        t->alloc_param = *param;
    pj_status_t st = PJ_SUCCESS;
    if (cred) {
        st = pj_turn_session_set_credential(t->sess, cred);
        if (st == PJ_SUCCESS && turn_stun_cred)
            st = pj_turn_session_set_turn_stun_credential(t->sess, turn_stun_cred);
        if (st != PJ_SUCCESS)
            PJ_LOG(4, (t->obj_name, "Error setting credential: %d", st));
    }
    if (st == PJ_SUCCESS) {
        st = pj_turn_session_set_server(t->sess, domain, default_port, resolver);
        if (st != PJ_SUCCESS)
            PJ_LOG(4, (t->obj_name, "Error setting TURN server: %d", st));
    }
    if (st != PJ_SUCCESS && t->sess)
        pj_turn_session_destroy(t->sess, st);
    pj_grp_lock_release(t->grp_lock);
    return st;
}

pj_status_t pj_turn_sock_set_perm(pj_turn_sock* t, unsigned addr_cnt, const pj_sockaddr addr[], unsigned options)
{
    return t && t->sess ? pj_turn_session_set_perm(t->sess, addr_cnt, addr, options) : PJ_EINVALIDOP;
}

pj_status_t pj_turn_sock_sendto(pj_turn_sock* t, pj_bool_t raw, const pj_uint8_t* pkt, unsigned pkt_len,
                                const pj_sockaddr_t* addr, unsigned addr_len)
{
    return t && t->sess ? pj_turn_session_sendto(t->sess, raw, pkt, pkt_len, addr, addr_len) : PJ_EINVALIDOP;
}

pj_status_t pj_turn_sock_bind_channel(pj_turn_sock* t, const pj_sockaddr_t* peer, unsigned addr_len)
{
    return t && t->sess ? pj_turn_session_bind_channel(t->sess, peer, addr_len) : PJ_EINVALIDOP;
}

pj_status_t pj_turn_sock_get_info(pj_turn_sock* t, pj_turn_session_info* info)
{
    if (!t || !info)
        return PJ_EINVAL;
    if (!t->sess) {
        std::memset(info, 0, sizeof *info);
        return PJ_SUCCESS;
    }
    return pj_turn_session_get_info(t->sess, info);
}

pj_turn_session* pj_turn_sock_get_session(pj_turn_sock* t) { return t ? t->sess : nullptr; }
pj_stun_session* pj_turn_sock_get_turn_stun_session(pj_turn_sock* t)
{
    return t && t->sess ? pj_turn_session_get_stun_session(t->sess) : nullptr;
}
void pj_turn_sock_set_role(pj_turn_sock* t, int role)
{
    if (t)
        t->role = role;
}
int pj_turn_sock_get_role(pj_turn_sock* t) { return t ? t->role : 0; }
pj_bool_t pj_turn_sock_is_trying_next_server(pj_turn_sock* t) { return t ? t->trying_next : PJ_FALSE; }
void pj_turn_sock_set_trying_next_server(pj_turn_sock* t, pj_bool_t trying)
{
    if (t)
        t->trying_next = trying;
}
void pj_turn_sock_set_session_srv_addr(pj_turn_sock* t, const pj_sockaddr* addr)
{
    if (t && t->sess)
        pj_turn_session_set_srv_addr(t->sess, addr);
}
pj_status_t pj_turn_sock_set_user_data(pj_turn_sock* t, void* user_data)
{
    if (!t)
        return PJ_EINVAL;
    t->user_data = user_data;
    return PJ_SUCCESS;
}
void* pj_turn_sock_get_user_data(pj_turn_sock* t) { return t ? t->user_data : nullptr; }
pj_grp_lock_t* pj_turn_sock_get_grp_lock(pj_turn_sock* t) { return t ? t->grp_lock : nullptr; }
int pj_turn_sock_get_conn_type(pj_turn_sock* t) { return t ? t->conn_type : 0; }
pj_status_t pj_turn_sock_lock(pj_turn_sock* t) { return t ? pj_grp_lock_acquire(t->grp_lock) : PJ_EINVAL; }
pj_status_t pj_turn_sock_unlock(pj_turn_sock* t) { return t ? pj_grp_lock_release(t->grp_lock) : PJ_EINVAL; }
void pj_turn_sock_set_log(pj_turn_sock* t, unsigned flags)
{
    if (t && t->sess)
        pj_turn_session_set_log(t->sess, flags);
}
pj_status_t pj_turn_sock_set_software_name(pj_turn_sock* t, const pj_str_t* sw)
{
    return t && t->sess ? pj_turn_session_set_software_name(t->sess, sw) : PJ_EINVALIDOP;
}
pj_sock_t pj_turn_get_sockfd(pj_turn_sock* t) { return t ? t->sock_fd : PJ_INVALID_SOCKET; }
pj_bool_t pj_turn_sock_get_local_site_valid(pj_turn_sock* t)
{
    return t && t->sess && pj_turn_session_get_local_site_valid(t->sess);
}
pj_bool_t pj_turn_sock_get_remote_site_valid(pj_turn_sock* t)
{
    return t && t->sess && pj_turn_session_get_remote_site_valid(t->sess);
}
