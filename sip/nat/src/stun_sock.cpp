// STUN sockets and reuse sockets.
#include <pjnath/stun_sock.h>

#include <pj/activesock.h>
#include <pj/grp_lock.h>
#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>
#include <pj/resolver.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include "nat_sock_util.h"

#include <cstdio>
#include <string>

struct pj_stun_sock
{
    char obj_name[PJ_MAX_OBJ_NAME];
    pj_pool_t* pool;
    void* user_data;
    int af;
    pj_stun_config stun_cfg;
    pj_stun_sock_cb cb;
    int ka_interval;
    pj_timer_entry ka_timer;
    pj_bool_t is_destroying;
    pj_sockaddr srv_addr;
    pj_sockaddr mapped_addr;
    pj_sockaddr bound_addr;
    pj_sock_t sock_fd;
    bool reuse;
    pj_activesock_t* active_sock;
    int send_key;
    int int_send_key;
    pj_stun_session* stun_sess;
    pj_grp_lock_t* grp_lock;
    pj_uint8_t tsx_prefix[10];
    pj_dns_srv_async_query* q;
};

static const char* kOpNames[] = {"?", "DNS resolution", "STUN Binding request", "Keep-alive", "Mapped addr. changed"};

const char* pj_stun_sock_op_name(int op)
{
    return op >= 0 && op < (int)PJ_ARRAY_SIZE(kOpNames) ? kOpNames[op] : "???";
}

void pj_stun_sock_cfg_default(pj_stun_sock_cfg* cfg)
{
    std::memset(cfg, 0, sizeof *cfg);
    cfg->max_pkt_size = PJ_STUN_SOCK_PKT_LEN;
    cfg->async_cnt = 1;
    cfg->ka_interval = PJ_STUN_KEEP_ALIVE_SEC;
    cfg->qos_type = PJ_QOS_TYPE_BEST_EFFORT;
    cfg->qos_ignore_error = PJ_TRUE;
}

static void sockOnDestroy(void* member)
{
    auto* s = static_cast<pj_stun_sock*>(member);
    PJ_LOG(5, (s->obj_name, "STUN sock %p destroyed", (void*)s));
    pj_pool_release(s->pool);
}

static bool lockAndCheck(pj_stun_sock* s)
{
    pj_grp_lock_acquire(s->grp_lock);
    return !s->is_destroying;
}

static pj_status_t get_mapped_addr(pj_stun_sock* s);

static void reportFailure(pj_stun_sock* s, int op, pj_status_t st)
{
    char buf[80];
    pj_str_t e = pj_strerror(st, buf, sizeof buf);
    PJ_LOG(4, (s->obj_name, "Session failed because %s failed: %.*s", pj_stun_sock_op_name(op), (int)e.slen, e.ptr));
}

static void armKeepAlive(pj_stun_sock* s)
{
    pj_timer_heap_cancel_if_active(s->stun_cfg.timer_heap, &s->ka_timer, 0);
    if (s->ka_interval <= 0 || s->is_destroying)
        return;
    pj_time_val d{s->ka_interval, 0};
    pj_timer_heap_schedule_w_grp_lock(s->stun_cfg.timer_heap, &s->ka_timer, &d, 1, s->grp_lock);
}

static void onKeepAliveTimer(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* s = static_cast<pj_stun_sock*>(e->user_data);
    pj_grp_lock_acquire(s->grp_lock);
    e->id = 0;
    if (!s->is_destroying)
        get_mapped_addr(s);
    pj_grp_lock_release(s->grp_lock);
}

// --- STUN session callbacks ---------------------------------------------------------
static pj_status_t sessOnSendMsg(pj_stun_session* sess, void*, const void* pkt, pj_size_t size,
                                 const pj_sockaddr_t* dst, unsigned len)
{
    auto* s = static_cast<pj_stun_sock*>(pj_stun_session_get_user_data(sess));
    if (s->reuse) {
        if (s->sock_fd < 0)
            return PJ_EINVALIDOP;
        pj_ssize_t n = (pj_ssize_t)size;
        return pj_sock_sendto(s->sock_fd, pkt, &n, 0, dst, (int)len);
    }
    if (!s->active_sock)
        return PJ_EINVALIDOP;
    pj_ssize_t n = (pj_ssize_t)size;
    return pj_activesock_sendto(s->active_sock, &s->int_send_key, pkt, &n, 0, dst, (int)len);
}

static void sessOnRequestComplete(pj_stun_session* sess, pj_status_t status, void*, pj_stun_tx_data*,
                                  const pj_stun_msg* response, const pj_sockaddr_t*, unsigned)
{
    auto* s = static_cast<pj_stun_sock*>(pj_stun_session_get_user_data(sess));
    int op = pj_sockaddr_has_addr(&s->mapped_addr) ? PJ_STUN_SOCK_KEEP_ALIVE_OP : PJ_STUN_SOCK_BINDING_OP;
    if (status == PJ_SUCCESS) {
        auto* mapped = reinterpret_cast<const pj_stun_sockaddr_attr*>(
            pj_stun_msg_find_attr(response, PJ_STUN_ATTR_XOR_MAPPED_ADDR, 0));
        if (!mapped)
            mapped = reinterpret_cast<const pj_stun_sockaddr_attr*>(
                pj_stun_msg_find_attr(response, PJ_STUN_ATTR_MAPPED_ADDR, 0));
        if (!mapped) {
            status = PJNATH_ESTUNNOMAPPEDADDR;
        } else if (!pj_sockaddr_has_addr(&s->mapped_addr) || pj_sockaddr_cmp(&s->mapped_addr, &mapped->sockaddr) != 0) {
            char text[64];
            PJ_LOG(4, (s->obj_name, "STUN mapped address found/changed: %s",
                       pj_sockaddr_print(&mapped->sockaddr, text, sizeof text, 3)));
            op = pj_sockaddr_has_addr(&s->mapped_addr) ? PJ_STUN_SOCK_MAPPED_ADDR_CHANGE : PJ_STUN_SOCK_BINDING_OP;
            s->mapped_addr = mapped->sockaddr;
        }
    }
    if (status != PJ_SUCCESS)
        reportFailure(s, op, status);
    if (s->cb.on_status(s, op, status))
        armKeepAlive(s);
}

static pj_status_t get_mapped_addr(pj_stun_sock* s)
{
    pj_uint8_t id[12];
    std::memcpy(id, s->tsx_prefix, 10);
    // The last two bytes are drawn afresh for every request.
    pj_random_bytes(id + 10, 2);
    pj_stun_tx_data* tdata;
    pj_status_t st = pj_stun_session_create_req(s->stun_sess, PJ_FALSE, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, id,
                                                &tdata);
    if (st == PJ_SUCCESS)
        st = pj_stun_session_send_msg(s->stun_sess, nullptr, PJ_FALSE, PJ_TRUE, &s->srv_addr,
                                      pj_sockaddr_get_len(&s->srv_addr), tdata);
    if (st != PJ_SUCCESS && st != PJ_EPENDING) {
        reportFailure(s, PJ_STUN_SOCK_BINDING_OP, st);
        s->cb.on_status(s, PJ_STUN_SOCK_BINDING_OP, st);
        return st;
    }
    return PJ_SUCCESS;
}

// Whether a datagram is a Binding response to one of this socket's requests.
static bool isOurResponse(pj_stun_sock* s, const pj_uint8_t* data, unsigned len)
{
    if (pj_stun_msg_check(data, len, PJ_STUN_IS_DATAGRAM) != PJ_SUCCESS)
        return false;
    pj_uint16_t type = (pj_uint16_t)((data[0] << 8) | data[1]);
    if (type != PJ_STUN_BINDING_RESPONSE && type != PJ_STUN_BINDING_ERROR_RESPONSE)
        return false;
    return std::memcmp(data + 8, s->tsx_prefix, 10) == 0;
}

// --- active socket callbacks --------------------------------------------------------
static pj_bool_t onDataRecvfrom(pj_activesock_t* asock, void* data, pj_size_t size, const pj_sockaddr_t* src,
                                int addrLen, pj_status_t status)
{
    auto* s = static_cast<pj_stun_sock*>(pj_activesock_get_user_data(asock));
    if (status != PJ_SUCCESS) {
        PJ_LOG(2, (s->obj_name, "recvfrom() error"));
        return PJ_TRUE;
    }
    if (!lockAndCheck(s)) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_FALSE;
    }
    if (isOurResponse(s, static_cast<pj_uint8_t*>(data), (unsigned)size)) {
        pj_stun_session_on_rx_pkt(s->stun_sess, data, size, PJ_STUN_IS_DATAGRAM, nullptr, nullptr, src,
                                  (unsigned)addrLen);
    } else if (s->cb.on_rx_data) {
        s->cb.on_rx_data(s, data, (unsigned)size, src, (unsigned)addrLen);
    }
    bool alive = !s->is_destroying;
    pj_grp_lock_release(s->grp_lock);
    return alive;
}

static pj_bool_t onDataSent(pj_activesock_t* asock, void* key, pj_ssize_t sent)
{
    auto* s = static_cast<pj_stun_sock*>(pj_activesock_get_user_data(asock));
    if (key == &s->int_send_key || !s->cb.on_data_sent)
        return PJ_TRUE;
    return s->cb.on_data_sent(s, key == &s->send_key ? nullptr : key, sent);
}

// --- creation ---------------------------------------------------------------------
static pj_status_t checkArgs(pj_stun_config* cfg, const pj_stun_sock_cb* cb, const pj_stun_sock_cfg* scfg,
                             pj_stun_sock** out, int af)
{
    if (!cfg || !cb || !cb->on_status || !out || !cfg->pf || !cfg->ioqueue || !cfg->timer_heap || !cfg->rto_msec ||
        !cfg->res_cache_msec)
        return PJ_EINVAL;
    if (scfg && (scfg->max_pkt_size <= 1 || scfg->async_cnt == 0))
        return PJ_EINVAL;
    if (af != AF_INET && af != AF_INET6)
        return PJ_EAFNOTSUP;
    return PJ_SUCCESS;
}

static pj_status_t createCommon(pj_stun_config* stun_cfg, const char* name, int af, const pj_stun_sock_cb* cb,
                                const pj_stun_sock_cfg* cfg, void* user_data, bool ownLock, pj_stun_sock** out)
{
    char pname[PJ_MAX_OBJ_NAME];
    std::snprintf(pname, sizeof pname, "%s", name ? name : "stuntp%p");
    pj_pool_t* pool = pj_pool_create(stun_cfg->pf, pname, 256, 512, nullptr);
    if (!pool)
        return PJ_ENOMEM;
    auto* s = PJ_POOL_ZALLOC_T(pool, pj_stun_sock);
    s->pool = pool;
    if (name)
        std::snprintf(s->obj_name, sizeof s->obj_name, "%s", name);
    else
        std::snprintf(s->obj_name, sizeof s->obj_name, "stuntp%p", (void*)s);
    s->user_data = user_data;
    s->af = af;
    s->stun_cfg = *stun_cfg;
    s->cb = *cb;
    s->sock_fd = PJ_INVALID_SOCKET;
    s->ka_interval = cfg->ka_interval ? cfg->ka_interval : PJ_STUN_KEEP_ALIVE_SEC;
    pj_random_bytes(s->tsx_prefix, sizeof s->tsx_prefix);
    pj_timer_entry_init(&s->ka_timer, 0, s, &onKeepAliveTimer);
    if (cfg->grp_lock && !ownLock) {
        s->grp_lock = cfg->grp_lock;
        pj_grp_lock_add_ref(s->grp_lock);
    } else {
        pj_grp_lock_create(pool, nullptr, &s->grp_lock);
    }
    pj_grp_lock_add_handler(s->grp_lock, pool, s, &sockOnDestroy);
    *out = s;
    return PJ_SUCCESS;
}

static pj_status_t createSession(pj_stun_sock* s)
{
    pj_stun_session_cb scb{};
    scb.on_send_msg = &sessOnSendMsg;
    scb.on_request_complete = &sessOnRequestComplete;
    pj_status_t st = pj_stun_session_create(&s->stun_cfg, s->obj_name, &scb, PJ_FALSE, s->grp_lock, &s->stun_sess);
    if (st == PJ_SUCCESS) {
        pj_stun_session_set_user_data(s->stun_sess, s);
        pj_stun_session_set_conn_type(s->stun_sess, PJ_STUN_CONN_UDP);
    }
    return st;
}


pj_status_t pj_stun_sock_create(pj_stun_config* stun_cfg, const char* name, int af, const pj_stun_sock_cb* cb,
                                const pj_stun_sock_cfg* cfg, void* user_data, pj_stun_sock** p_sock)
{
    pj_status_t st = checkArgs(stun_cfg, cb, cfg, p_sock, af);
    if (st != PJ_SUCCESS)
        return st;
    pj_stun_sock_cfg defaults;
    if (!cfg) {
        pj_stun_sock_cfg_default(&defaults);
        cfg = &defaults;
    }
    pj_stun_sock* s;
    if ((st = createCommon(stun_cfg, name, af, cb, cfg, user_data, false, &s)) != PJ_SUCCESS)
        return st;
    auto fail = [&](pj_status_t err) {
        if (s->sock_fd != PJ_INVALID_SOCKET && !s->active_sock)
            pj_sock_close(s->sock_fd);
        if (s->active_sock)
            pj_activesock_close(s->active_sock);
        if (s->stun_sess)
            pj_stun_session_destroy(s->stun_sess);
        s->is_destroying = PJ_TRUE;
        pj_grp_lock_dec_ref(s->grp_lock);
        return err;
    };
    if ((st = pj_sock_socket(af, SOCK_DGRAM, 0, &s->sock_fd)) != PJ_SUCCESS)
        return fail(st);
    if (cfg->qos_type != PJ_QOS_TYPE_BEST_EFFORT) {
        st = pj_sock_set_qos_dscp(s->sock_fd, (pj_qos_type)cfg->qos_type, cfg->qos_dscp);
        if (st != PJ_SUCCESS && !cfg->qos_ignore_error)
            return fail(st);
    }
    natSetSockBuffer(s->obj_name, s->sock_fd, SO_RCVBUF, cfg->so_rcvbuf_size, "SO_RCVBUF");
    natSetSockBuffer(s->obj_name, s->sock_fd, SO_SNDBUF, cfg->so_sndbuf_size, "SO_SNDBUF");
    pj_sockaddr bind;
    if (cfg->bound_addr.addr.sa_family == af && pj_sockaddr_has_addr(&cfg->bound_addr)) {
        bind = cfg->bound_addr;
    } else {
        pj_sockaddr_init(af, &bind, nullptr, 0);
        if (cfg->bound_addr.addr.sa_family == af)
            pj_sockaddr_set_port(&bind, pj_sockaddr_get_port(&cfg->bound_addr));
        int on = 1;
        pj_sock_setsockopt(s->sock_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if ((st = pj_sock_bind_random(s->sock_fd, &bind, cfg->port_range, 0)) != PJ_SUCCESS)
        return fail(st);
    int len = sizeof s->bound_addr;
    pj_sock_getsockname(s->sock_fd, &s->bound_addr, &len);

    pj_activesock_cfg acfg;
    pj_activesock_cfg_default(&acfg);
    acfg.grp_lock = s->grp_lock;
    acfg.async_cnt = cfg->async_cnt;
    pj_activesock_cb acb{};
    acb.on_data_recvfrom = &onDataRecvfrom;
    acb.on_data_sent = &onDataSent;
    if ((st = pj_activesock_create(s->pool, s->sock_fd, SOCK_DGRAM, &acfg, stun_cfg->ioqueue, &acb, s,
                                   &s->active_sock)) != PJ_SUCCESS)
        return fail(st);
    if ((st = pj_activesock_start_recvfrom(s->active_sock, s->pool, cfg->max_pkt_size, 0)) != PJ_SUCCESS)
        return fail(st);
    if ((st = createSession(s)) != PJ_SUCCESS)
        return fail(st);
    *p_sock = s;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_reuse_sock_create(pj_stun_config* stun_cfg, const char* name, int af, const pj_stun_sock_cb* cb,
                                      const pj_stun_sock_cfg* cfg, void* user_data, pj_stun_sock** p_sock,
                                      pj_sock_t sockfd)
{
    pj_status_t st = checkArgs(stun_cfg, cb, cfg, p_sock, af);
    if (st != PJ_SUCCESS)
        return st;
    pj_stun_sock_cfg defaults;
    if (!cfg) {
        pj_stun_sock_cfg_default(&defaults);
        cfg = &defaults;
    }
    pj_stun_sock* s;
    if ((st = createCommon(stun_cfg, name, af, cb, cfg, user_data, true, &s)) != PJ_SUCCESS)
        return st;
    s->reuse = true;
    s->sock_fd = sockfd;
    int len = sizeof s->bound_addr;
    pj_sock_getsockname(sockfd, &s->bound_addr, &len);
    if ((st = createSession(s)) != PJ_SUCCESS) {
        pj_grp_lock_dec_ref(s->grp_lock);
        return st;
    }
    *p_sock = s;
    return PJ_SUCCESS;
}

static void onDnsResolved(void* user, pj_status_t status, const pj_dns_srv_record* rec)
{
    auto* s = static_cast<pj_stun_sock*>(user);
    // The query's own reference kept the socket until now.
    pj_grp_lock_t* glock = s->grp_lock;
    pj_grp_lock_acquire(glock);
    s->q = nullptr;
    if (!s->is_destroying) {
        if (status != PJ_SUCCESS) {
            reportFailure(s, PJ_STUN_SOCK_DNS_OP, status);
            s->cb.on_status(s, PJ_STUN_SOCK_DNS_OP, status);
        } else {
            s->srv_addr = rec->entry[0].server.addr[0];
            pj_sockaddr_set_port(&s->srv_addr, rec->entry[0].port);
            get_mapped_addr(s);
        }
    }
    pj_grp_lock_release(glock);
    pj_grp_lock_dec_ref(glock);
}

// Cancels a pending look-up; its reference goes with it unless the answer is
// already on its way (then the callback drops it).
static void cancelQuery(pj_stun_sock* s)
{
    if (s->q && pj_dns_srv_cancel_query(s->q, PJ_FALSE) == PJ_SUCCESS)
        pj_grp_lock_dec_ref(s->grp_lock);
    s->q = nullptr;
}

pj_status_t pj_stun_sock_start(pj_stun_sock* s, const pj_str_t* domain, pj_uint16_t default_port,
                               pj_dns_resolver* resolver)
{
    if (!s || !domain || domain->slen <= 0 || default_port == 0)
        return PJ_EINVAL;
    if (!lockAndCheck(s)) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_EINVALIDOP;
    }
    pj_status_t st = pj_sockaddr_init(s->af, &s->srv_addr, domain, default_port);
    if (st != PJ_SUCCESS && resolver) {
        // A name: SRV records under "_stun._udp.", with the port as fall-back.
        cancelQuery(s);
        pj_str_t service = pj_str("_stun._udp.");
        unsigned opt = s->af == AF_INET6 ? (PJ_DNS_SRV_FALLBACK_A | PJ_DNS_SRV_FALLBACK_AAAA) : PJ_DNS_SRV_FALLBACK_A;
        pj_grp_lock_add_ref(s->grp_lock);
        st = pj_dns_srv_resolve(domain, &service, default_port, s->pool, resolver, opt, s, &onDnsResolved, &s->q);
        if (st != PJ_SUCCESS) {
            s->q = nullptr;
            pj_grp_lock_dec_ref(s->grp_lock);
        }
        pj_grp_lock_release(s->grp_lock);
        return st;
    }
    if (st != PJ_SUCCESS) {
        // Without a resolver: the system's, first address of the family.
        std::string host(domain->ptr, domain->slen);
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = s->af;
        hints.ai_socktype = SOCK_DGRAM;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
            reportFailure(s, PJ_STUN_SOCK_DNS_OP, PJ_ERESOLVE);
            pj_grp_lock_release(s->grp_lock);
            return PJ_ERESOLVE;
        }
        std::memcpy(&s->srv_addr, res->ai_addr, res->ai_addrlen);
        pj_sockaddr_set_port(&s->srv_addr, default_port);
        freeaddrinfo(res);
    }
    st = get_mapped_addr(s);
    pj_grp_lock_release(s->grp_lock);
    return st;
}

static pj_status_t destroySock(pj_stun_sock* s, bool closeFd)
{
    if (!s)
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    PJ_LOG(5, (s->obj_name, "STUN sock %p request, ref_cnt=%d", (void*)s, pj_grp_lock_get_ref(s->grp_lock)));
    if (s->is_destroying) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_EINVALIDOP;
    }
    s->is_destroying = PJ_TRUE;
    cancelQuery(s);
    pj_timer_heap_cancel_if_active(s->stun_cfg.timer_heap, &s->ka_timer, 0);
    if (s->active_sock) {
        pj_activesock_close(s->active_sock);
        s->active_sock = nullptr;
    } else if (closeFd && s->sock_fd != PJ_INVALID_SOCKET) {
        pj_sock_close(s->sock_fd);
    }
    s->sock_fd = PJ_INVALID_SOCKET;
    if (s->stun_sess) {
        pj_stun_session_destroy(s->stun_sess);
        s->stun_sess = nullptr;
    }
    pj_grp_lock_t* glock = s->grp_lock;
    pj_grp_lock_dec_ref(glock);
    pj_grp_lock_release(glock);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_sock_destroy(pj_stun_sock* s) { return destroySock(s, true); }
pj_status_t pj_stun_reuse_sock_destroy(pj_stun_sock* s) { return destroySock(s, false); }

pj_status_t pj_stun_sock_set_user_data(pj_stun_sock* s, void* user_data)
{
    if (!s)
        return PJ_EINVAL;
    s->user_data = user_data;
    return PJ_SUCCESS;
}
void* pj_stun_sock_get_user_data(pj_stun_sock* s) { return s ? s->user_data : nullptr; }
pj_grp_lock_t* pj_stun_sock_get_grp_lock(pj_stun_sock* s) { return s ? s->grp_lock : nullptr; }
pj_sock_t pj_stun_get_sockfd(pj_stun_sock* s) { return s ? s->sock_fd : PJ_INVALID_SOCKET; }

pj_status_t pj_stun_sock_get_info(pj_stun_sock* s, pj_stun_sock_info* info)
{
    if (!s || !info)
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    std::memset(info, 0, sizeof *info);
    info->bound_addr = s->bound_addr;
    info->srv_addr = s->srv_addr;
    info->mapped_addr = s->mapped_addr;
    pj_uint16_t port = pj_sockaddr_get_port(&s->bound_addr);
    if (pj_sockaddr_has_addr(&s->bound_addr)) {
        info->aliases[info->alias_cnt++] = s->bound_addr;
    } else {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs* i = list; i && info->alias_cnt < PJ_STUN_SOCK_MAX_ADDRS; i = i->ifa_next) {
                if (!i->ifa_addr || i->ifa_addr->sa_family != s->af)
                    continue;
                pj_sockaddr a{};
                std::memcpy(&a, i->ifa_addr, pj_sockaddr_get_len(i->ifa_addr));
                pj_sockaddr_set_port(&a, port);
                // The default host address (the first that is not loopback) leads the list.
                if (!pj_sockaddr_is_loopback(&a) && info->alias_cnt > 0 &&
                    pj_sockaddr_is_loopback(&info->aliases[0])) {
                    info->aliases[info->alias_cnt++] = info->aliases[0];
                    info->aliases[0] = a;
                } else {
                    info->aliases[info->alias_cnt++] = a;
                }
            }
            freeifaddrs(list);
        }
    }
    pj_grp_lock_release(s->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_sock_sendto(pj_stun_sock* s, void* send_key, const void* pkt, unsigned pkt_len, unsigned flag,
                                const pj_sockaddr_t* dst_addr, unsigned addr_len)
{
    if (!s || !pkt || !dst_addr || !addr_len)
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    if (!s->active_sock) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_EINVALIDOP;
    }
    pj_ssize_t n = pkt_len;
    pj_status_t st =
        pj_activesock_sendto(s->active_sock, send_key ? send_key : &s->send_key, pkt, &n, flag, dst_addr, (int)addr_len);
    pj_grp_lock_release(s->grp_lock);
    return st;
}

int pj_stun_reuse_on_data_recvfrom(pj_stun_sock* s, const void* data, unsigned len, const char* host,
                                   pj_uint16_t port)
{
    if (!s || !data)
        return -1;
    auto* bytes = static_cast<const pj_uint8_t*>(data);
    pj_status_t check = pj_stun_msg_check(bytes, len, PJ_STUN_IS_DATAGRAM);
    if (check != PJ_SUCCESS)
        return check;
    pj_sockaddr src;
    pj_str_t h = pj_str(host);
    if (pj_sockaddr_init(AF_INET, &src, &h, port) != PJ_SUCCESS)
        return 0;
    // Our own reference keeps the socket's memory while the callbacks run.
    pj_grp_lock_t* glock = s->grp_lock;
    pj_grp_lock_acquire(glock);
    if (!s->is_destroying && isOurResponse(s, bytes, len))
        pj_stun_session_on_rx_pkt(s->stun_sess, data, len, PJ_STUN_IS_DATAGRAM, nullptr, nullptr, &src,
                                  sizeof(sockaddr_in));
    bool gone = s->is_destroying;
    pj_grp_lock_release(glock);
    return gone ? -1 : 0;
}
