// The TURN client session: allocation, refresh, failover, shutdown, and the
// data path (permissions, channels, indications, ChannelData).
#include <pjnath/turn_session.h>

#include <pjnath/ice_session.h>

#include <pj/grp_lock.h>
#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>
#include <pj/resolver.h>

#include <netdb.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

namespace {
const char* const kStateNames[] = {"Null",  "Resolving",    "Resolved",    "Allocating",
                                   "Ready", "Deallocating", "Deallocated", "Destroying"};
enum TimerId { TIMER_NONE, TIMER_KEEP_ALIVE, TIMER_DESTROY };
constexpr pj_uint32_t kMsMagicCookie = 0x72C64BC6;

// Permissions are keyed by the peer's address without port, channels by the
// full address.
std::string keyOf(const pj_sockaddr& a, bool withPort)
{
    char buf[64];
    pj_sockaddr_print(&a, buf, sizeof buf, withPort ? 3 : 2);
    return buf;
}

struct Permission
{
    pj_sockaddr addr;
    bool renew;
    pj_uint64_t expiry;
    void* token;
};

struct Channel
{
    pj_uint16_t num;
    bool bound;
    pj_sockaddr addr;
    pj_uint64_t expiry;
};
} // namespace

struct pj_turn_session
{
    pj_pool_t* pool;
    char obj_name[PJ_MAX_OBJ_NAME];
    pj_turn_session_cb cb;
    void* user_data;
    pj_stun_config stun_cfg;
    bool is_destroying;
    pj_grp_lock_t* grp_lock;
    int state;
    pj_status_t last_status;
    bool pending_destroy;
    pj_stun_session* stun;
    unsigned lifetime;
    bool has_seq;
    pj_stun_ms_sequence_number_attr seq;
    int ka_interval;
    pj_uint64_t expiry_ms;
    pj_timer_entry timer;
    pj_uint16_t default_port;
    int af;
    int conn_type;
    unsigned srv_addr_cnt;
    pj_sockaddr srv_addr_list[PJ_TURN_MAX_DNS_SRV_CNT];
    const pj_sockaddr* srv_addr;
    unsigned srv_idx;
    // Set while the state goes back to Resolved for the next server address.
    bool trying_next;
    bool pending_alloc;
    pj_turn_alloc_param alloc_param;
    pj_sock_t sock_fd;
    pj_sockaddr mapped_addr;
    pj_sockaddr relay_addr;
    pj_dns_srv_async_query* dns_query;
    std::map<std::string, Permission> perms;
    std::map<std::string, Channel> channels;
    std::map<pj_uint16_t, std::string> channelByNum;
    pj_uint8_t send_ind_tsx_id[12];
    pj_uint8_t tx_pkt[PJ_TURN_BUF_LEN];
    pj_uint16_t next_ch;
    // Valid flags of the local (0x805F) and remote (0x805D) site-address responses.
    bool local_site_valid;
    bool remote_site_valid;
    // The ICE session whose checks reach this server connection.
    pj_ice_sess* ice_sess;
    unsigned ice_comp_id;
    // Bandwidth management: what the owner tells about the call, the site
    // addresses sent and the responses and reservation the server gave back.
    pj_turn_bwm_query bwm_query;
    void* bwm_user;
    pj_sockaddr remote_site_addr;
    pj_sockaddr remote_relay_site_addr;
    pj_sockaddr local_site_addr;
    bool has_site_resp[4];
    pj_stun_ms_bwm_site_address_response_attr site_resp[4];
    pj_uint8_t reservation_id[16];
    int bwm_commit_token;
};

const char* pj_turn_state_name(int state)
{
    return state >= 0 && state <= PJ_TURN_STATE_DESTROYING ? kStateNames[state] : "???";
}

void pj_turn_alloc_param_default(pj_turn_alloc_param* prm) { std::memset(prm, 0, sizeof *prm); }
void pj_turn_alloc_param_copy(pj_pool_t*, pj_turn_alloc_param* dst, const pj_turn_alloc_param* src) { *dst = *src; }

static pj_uint64_t nowMs(pj_turn_session* s) { return pj_timer_heap_now(s->stun_cfg.timer_heap); }
static bool lync(const pj_turn_session* s) { return s->stun_cfg.use_lync != 0; }
static bool stream(const pj_turn_session* s) { return s->conn_type != PJ_TURN_TP_UDP; }

static void setState(pj_turn_session* s, int st)
{
    int old = s->state;
    PJ_LOG(4, (s->obj_name, "State changed %s --> %s", pj_turn_state_name(old), pj_turn_state_name(st)));
    s->state = st;
    if (s->cb.on_state)
        s->cb.on_state(s, old, st);
}

static void scheduleTimer(pj_turn_session* s, int id, long ms)
{
    pj_timer_heap_cancel_if_active(s->stun_cfg.timer_heap, &s->timer, TIMER_NONE);
    pj_time_val d{ms / 1000, ms % 1000};
    pj_timer_heap_schedule_w_grp_lock(s->stun_cfg.timer_heap, &s->timer, &d, id, s->grp_lock);
}

static void sessShutdown(pj_turn_session* s, pj_status_t cause);

// --- STUN session glue -------------------------------------------------------------------
static pj_turn_session* turnOf(pj_stun_session* stun)
{
    return static_cast<pj_turn_session*>(pj_stun_session_get_user_data(stun));
}

static pj_status_t stunOnSendMsg(pj_stun_session* stun, void*, const void* pkt, pj_size_t size,
                                 const pj_sockaddr_t* dst, unsigned len)
{
    pj_turn_session* s = turnOf(stun);
    return s->cb.on_send_pkt(s, static_cast<const pj_uint8_t*>(pkt), (unsigned)size, dst, len);
}

static void stunOnSetAlternate(pj_stun_session* stun, const pj_sockaddr_t* addr)
{
    pj_turn_session* s = turnOf(stun);
    if (s->cb.on_set_alternate_server)
        s->cb.on_set_alternate_server(s, addr);
}

static const pj_sockaddr_t* stunOnGetAlternate(pj_stun_session* stun)
{
    pj_turn_session* s = turnOf(stun);
    return s->cb.on_get_alternate_server ? s->cb.on_get_alternate_server(s) : nullptr;
}

static void stunOnGetLocal(pj_stun_session* stun, pj_sockaddr* addr, int* len, pj_bool_t* isTurn, void*)
{
    pj_turn_session* s = turnOf(stun);
    *isTurn = PJ_TRUE;
    if (s->sock_fd >= 0)
        pj_sock_getsockname(s->sock_fd, addr, len);
}

static void stunOnRequestComplete(pj_stun_session*, pj_status_t, void*, pj_stun_tx_data*, const pj_stun_msg*,
                                  const pj_sockaddr_t*, unsigned);
static pj_status_t stunOnRxIndication(pj_stun_session*, const pj_uint8_t*, unsigned, const pj_stun_msg*, void*,
                                      const pj_sockaddr_t*, unsigned);

static pj_status_t stunOnRxRequest(pj_stun_session* stun, const pj_uint8_t*, unsigned, const pj_stun_rx_data* rdata,
                                   void* token, const pj_sockaddr_t* src, unsigned len)
{
    pj_turn_session* s = turnOf(stun);
    // Checks arriving at the server connection are answered for the ICE
    // session this allocation serves; anything else is refused.
    if (PJ_STUN_GET_METHOD(rdata->msg->hdr.type) == PJ_STUN_BINDING_METHOD && s->ice_sess)
        return pj_ice_sess_handle_incoming_check(s->ice_sess, s->ice_comp_id, 3, stun, rdata, token, src, len,
                                                 stream(s));
    if (PJ_STUN_GET_METHOD(rdata->msg->hdr.type) != PJ_STUN_BINDING_METHOD)
        pj_stun_session_respond(stun, rdata, PJ_STUN_SC_BAD_REQUEST, nullptr, token, PJ_TRUE, src, len);
    return PJ_SUCCESS;
}

// --- life cycle -----------------------------------------------------------------------------
static std::atomic<int> g_alive{0};

int pj_turn_session_alive_count() { return g_alive.load(); }

static void turnOnDestroy(void* member)
{
    auto* s = static_cast<pj_turn_session*>(member);
    PJ_LOG(4, (s->obj_name, "TURN client session destroyed"));
    pj_pool_release(s->pool);
    delete s;
    --g_alive;
}

static void onTimer(pj_timer_heap_t*, pj_timer_entry* e);

pj_status_t pj_turn_session_create(pj_stun_config* cfg, const char* name, int af, int conn_type,
                                   pj_grp_lock_t* grp_lock, const pj_turn_session_cb* cb, unsigned, void* user_data,
                                   pj_turn_session** p_sess)
{
    if (!cfg || !p_sess || !cb || !cfg->pf || !cb->on_send_pkt)
        return PJ_EINVAL;
    auto* s = new pj_turn_session{};
    ++g_alive;
    if (name)
        std::snprintf(s->obj_name, sizeof s->obj_name, "%s", name);
    else
        std::snprintf(s->obj_name, sizeof s->obj_name, "turn%p", (void*)s);
    s->pool = pj_pool_create(cfg->pf, s->obj_name, 128, 128, nullptr);
    s->cb = *cb;
    s->user_data = user_data;
    s->stun_cfg = *cfg;
    s->af = af;
    s->conn_type = conn_type;
    s->ka_interval = PJ_TURN_KEEP_ALIVE_SEC;
    s->sock_fd = PJ_INVALID_SOCKET;
    s->next_ch = PJ_TURN_CHANNEL_MIN;
    pj_timer_entry_init(&s->timer, TIMER_NONE, s, &onTimer);
    if (grp_lock) {
        s->grp_lock = grp_lock;
        pj_grp_lock_add_ref(grp_lock);
    } else {
        pj_grp_lock_create(s->pool, nullptr, &s->grp_lock);
    }
    pj_grp_lock_add_handler(s->grp_lock, s->pool, s, &turnOnDestroy);
    pj_stun_session_cb scb{};
    scb.on_send_msg = &stunOnSendMsg;
    scb.on_request_complete = &stunOnRequestComplete;
    scb.on_rx_request = &stunOnRxRequest;
    scb.on_rx_indication = &stunOnRxIndication;
    scb.on_set_alternate_server = &stunOnSetAlternate;
    scb.on_get_alternate_server = &stunOnGetAlternate;
    scb.on_get_local_socketaddr = &stunOnGetLocal;
    pj_status_t st = pj_stun_session_create(&s->stun_cfg, s->obj_name, &scb, PJ_FALSE, s->grp_lock, &s->stun);
    if (st != PJ_SUCCESS) {
        pj_grp_lock_dec_ref(s->grp_lock);
        return st;
    }
    pj_stun_session_set_user_data(s->stun, s);
    pj_stun_session_set_conn_type(s->stun, conn_type);
    s->local_site_valid = s->remote_site_valid = lync(s);
    PJ_LOG(4, (s->obj_name, "TURN client session created"));
    *p_sess = s;
    return PJ_SUCCESS;
}

static void doDestroy(pj_turn_session* s)
{
    PJ_LOG(4, (s->obj_name, "TURN session destroy request, ref_cnt=%d", pj_grp_lock_get_ref(s->grp_lock)));
    if (s->is_destroying)
        return;
    s->is_destroying = true;
    if (s->dns_query && pj_dns_srv_cancel_query(s->dns_query, PJ_FALSE) == PJ_SUCCESS)
        pj_grp_lock_dec_ref(s->grp_lock);
    s->dns_query = nullptr;
    pj_timer_heap_cancel_if_active(s->stun_cfg.timer_heap, &s->timer, TIMER_NONE);
    if (s->stun) {
        pj_stun_session_destroy(s->stun);
        s->stun = nullptr;
    }
    pj_grp_lock_dec_ref(s->grp_lock);
}

static void sendRefresh(pj_turn_session* s, int lifetime);

static void sessShutdown(pj_turn_session* s, pj_status_t cause)
{
    PJ_LOG(4, (s->obj_name, "Request to shutdown in state %s, cause:%d", pj_turn_state_name(s->state), cause));
    if (cause != PJ_SUCCESS && s->last_status == PJ_SUCCESS)
        s->last_status = cause;
    switch (s->state) {
    case PJ_TURN_STATE_RESOLVING:
    case PJ_TURN_STATE_ALLOCATING: s->pending_destroy = true; break;
    case PJ_TURN_STATE_DEALLOCATING: break;
    case PJ_TURN_STATE_READY: sendRefresh(s, 0); break;
    default:
        if (s->state != PJ_TURN_STATE_DESTROYING)
            setState(s, PJ_TURN_STATE_DESTROYING);
        scheduleTimer(s, TIMER_DESTROY, 0);
        break;
    }
}

pj_status_t pj_turn_session_shutdown(pj_turn_session* s)
{
    if (!s)
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    sessShutdown(s, PJ_SUCCESS);
    pj_grp_lock_release(s->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_turn_session_destroy(pj_turn_session* s, pj_status_t last_err)
{
    if (!s)
        return PJ_EINVAL;
    if (last_err != PJ_SUCCESS && s->last_status == PJ_SUCCESS)
        s->last_status = last_err;
    setState(s, PJ_TURN_STATE_DEALLOCATED);
    sessShutdown(s, PJ_SUCCESS);
    return PJ_SUCCESS;
}

pj_status_t pj_turn_session_get_info(pj_turn_session* s, pj_turn_session_info* info)
{
    if (!s || !info)
        return PJ_EINVAL;
    std::memset(info, 0, sizeof *info);
    info->state = s->state;
    info->last_status = s->last_status;
    info->conn_type = s->conn_type;
    if (s->srv_addr)
        info->server = *s->srv_addr;
    if (s->sock_fd >= 0) {
        int len = sizeof info->local_addr;
        pj_sock_getsockname(s->sock_fd, &info->local_addr, &len);
    }
    info->mapped_addr = s->mapped_addr;
    info->relay_addr = s->relay_addr;
    pj_uint64_t now = nowMs(s);
    info->lifetime = s->expiry_ms > now ? (int)((s->expiry_ms - now) / 1000) : 0;
    return PJ_SUCCESS;
}

pj_status_t pj_turn_session_set_user_data(pj_turn_session* s, void* user_data)
{
    if (!s)
        return PJ_EINVAL;
    s->user_data = user_data;
    return PJ_SUCCESS;
}
void* pj_turn_session_get_user_data(pj_turn_session* s) { return s ? s->user_data : nullptr; }
pj_bool_t pj_turn_session_is_trying_next_server(pj_turn_session* s) { return s && s->trying_next; }
pj_bool_t pj_turn_session_get_local_site_valid(pj_turn_session* s) { return s && s->local_site_valid; }

void pj_turn_session_set_ice_sess(pj_turn_session* s, pj_ice_sess* ice, unsigned comp_id)
{
    if (!s)
        return;
    pj_grp_lock_acquire(s->grp_lock);
    s->ice_sess = ice;
    s->ice_comp_id = comp_id;
    pj_grp_lock_release(s->grp_lock);
}

void pj_turn_session_set_bwm_query(pj_turn_session* s, pj_turn_bwm_query query, void* user)
{
    if (!s)
        return;
    pj_grp_lock_acquire(s->grp_lock);
    s->bwm_query = query;
    s->bwm_user = user;
    pj_grp_lock_release(s->grp_lock);
}

const pj_stun_ms_bwm_site_address_response_attr* pj_turn_session_get_allocation_attr(pj_turn_session* s, int code)
{
    int i = code - PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR_RESPONSE;
    if (!s || i < 0 || i > 3 || !s->has_site_resp[i])
        return nullptr;
    return &s->site_resp[i];
}
const pj_sockaddr* pj_turn_session_get_remote_address(pj_turn_session* s) { return s ? &s->remote_site_addr : nullptr; }
const pj_sockaddr* pj_turn_session_get_remote_relay_address(pj_turn_session* s)
{
    return s ? &s->remote_relay_site_addr : nullptr;
}
const pj_sockaddr* pj_turn_session_get_local_address(pj_turn_session* s) { return s ? &s->local_site_addr : nullptr; }
const pj_sockaddr* pj_turn_session_get_local_relay_address(pj_turn_session* s) { return s ? &s->relay_addr : nullptr; }

pj_bool_t pj_turn_session_get_remote_site_valid(pj_turn_session* s) { return s && s->remote_site_valid; }
pj_grp_lock_t* pj_turn_session_get_grp_lock(pj_turn_session* s) { return s ? s->grp_lock : nullptr; }
pj_stun_session* pj_turn_session_get_stun_session(pj_turn_session* s) { return s ? s->stun : nullptr; }
int pj_turn_session_get_conn_type(pj_turn_session* s) { return s ? s->conn_type : 0; }
const pj_sockaddr* pj_turn_session_get_srv_addr(pj_turn_session* s) { return s ? s->srv_addr : nullptr; }
void pj_turn_session_set_srv_addr(pj_turn_session* s, const pj_sockaddr* addr)
{
    if (s)
        s->srv_addr = addr;
}
const pj_stun_ms_sequence_number_attr* pj_turn_session_get_seq_attr_hdr(pj_turn_session* s)
{
    return s && s->has_seq ? &s->seq : nullptr;
}
pj_status_t pj_turn_session_add_seq_attr(pj_stun_msg* msg, pj_turn_session* s)
{
    if (!msg || !s || !s->has_seq)
        return PJ_EINVAL;
    ++s->seq.sequence_number;
    return pj_stun_msg_add_attr(msg, &s->seq.hdr);
}
void pj_turn_session_set_sock_fd(pj_turn_session* s, pj_sock_t fd)
{
    if (s)
        s->sock_fd = fd;
}
void pj_turn_session_set_log(pj_turn_session* s, unsigned flags)
{
    if (s && s->stun)
        pj_stun_session_set_log(s->stun, flags);
}
pj_status_t pj_turn_session_set_software_name(pj_turn_session* s, const pj_str_t* sw)
{
    return s && s->stun ? pj_stun_session_set_software_name(s->stun, sw) : PJ_EINVALIDOP;
}

pj_status_t pj_turn_session_set_credential(pj_turn_session* s, const pj_stun_auth_cred* cred)
{
    if (!s || !cred)
        return PJ_EINVAL;
    if (!s->stun)
        return PJ_EINVALIDOP;
    return pj_stun_session_set_credential(s->stun, PJ_STUN_AUTH_LONG_TERM, cred);
}

pj_status_t pj_turn_session_set_turn_stun_credential(pj_turn_session* s, const pj_stun_auth_cred* cred)
{
    if (!s || !s->stun)
        return PJ_EINVALIDOP;
    return pj_stun_session_set_turn_stun_credential(s->stun, cred);
}

// --- resolution and allocation -----------------------------------------------------------------
static void onDnsResolved(void* user, pj_status_t status, const pj_dns_srv_record* rec)
{
    auto* s = static_cast<pj_turn_session*>(user);
    // The query's own reference kept the session until now.
    pj_grp_lock_t* glock = s->grp_lock;
    pj_grp_lock_acquire(glock);
    s->dns_query = nullptr;
    struct DropRef
    {
        pj_grp_lock_t* g;
        ~DropRef()
        {
            pj_grp_lock_release(g);
            pj_grp_lock_dec_ref(g);
        }
    } drop{glock};
    if (status != PJ_SUCCESS || s->pending_destroy) {
        setState(s, PJ_TURN_STATE_DESTROYING);
        sessShutdown(s, status != PJ_SUCCESS ? status : PJ_SUCCESS);
        return;
    }
    s->srv_addr_cnt = 0;
    for (unsigned i = 0; i < rec->count && s->srv_addr_cnt < PJ_TURN_MAX_DNS_SRV_CNT; ++i) {
        for (unsigned k = 0; k < rec->entry[i].server.addr_count && s->srv_addr_cnt < PJ_TURN_MAX_DNS_SRV_CNT; ++k) {
            if (rec->entry[i].server.addr[k].addr.sa_family != s->af)
                continue;
            pj_sockaddr& a = s->srv_addr_list[s->srv_addr_cnt++];
            a = rec->entry[i].server.addr[k];
            pj_sockaddr_set_port(&a, rec->entry[i].port);
        }
    }
    if (s->srv_addr_cnt == 0) {
        setState(s, PJ_TURN_STATE_DESTROYING);
        sessShutdown(s, PJLIB_UTIL_EDNSNOANSWERREC);
        return;
    }
    s->srv_idx = 0;
    s->srv_addr = &s->srv_addr_list[0];
    setState(s, PJ_TURN_STATE_RESOLVED);
    if (s->pending_alloc && s->state == PJ_TURN_STATE_RESOLVED)
        pj_turn_session_alloc(s, nullptr);
}

pj_status_t pj_turn_session_set_server(pj_turn_session* s, const pj_str_t* domain, int default_port,
                                       pj_dns_resolver* resolver)
{
    if (!s || !domain || domain->slen <= 0)
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    if (s->state != PJ_TURN_STATE_NULL) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_EINVALIDOP;
    }
    pj_sockaddr numeric;
    bool isNumeric = pj_sockaddr_init(s->af, &numeric, domain, 0) == PJ_SUCCESS;
    if (!isNumeric && resolver) {
        const char* service = s->conn_type == PJ_TURN_TP_UDP   ? "_turn._udp."
                              : s->conn_type == PJ_TURN_TP_TCP ? "_turn._tcp."
                              : s->conn_type == PJ_TURN_TP_TLS ? "_turns._tcp."
                                                               : nullptr;
        if (!service) {
            pj_grp_lock_release(s->grp_lock);
            return PJNATH_ETURNINTP;
        }
        if (default_port > 0 && default_port < 65536)
            s->default_port = (pj_uint16_t)default_port;
        PJ_LOG(5, (s->obj_name, "Resolving %s%.*s with DNS SRV", service, (int)domain->slen, domain->ptr));
        setState(s, PJ_TURN_STATE_RESOLVING);
        if (s->state != PJ_TURN_STATE_RESOLVING) {
            pj_grp_lock_release(s->grp_lock);
            return PJ_ECANCELLED;
        }
        pj_str_t svc = pj_str(service);
        unsigned opt = s->default_port ? (s->af == AF_INET6 ? PJ_DNS_SRV_FALLBACK_AAAA : PJ_DNS_SRV_FALLBACK_A) : 0;
        pj_grp_lock_add_ref(s->grp_lock);
        pj_status_t st =
            pj_dns_srv_resolve(domain, &svc, s->default_port, s->pool, resolver, opt, s, &onDnsResolved, &s->dns_query);
        if (st != PJ_SUCCESS) {
            s->dns_query = nullptr;
            pj_grp_lock_dec_ref(s->grp_lock);
            setState(s, PJ_TURN_STATE_NULL);
        }
        pj_grp_lock_release(s->grp_lock);
        return st;
    }
    if (default_port < 1 || default_port > 65535) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_EINVAL;
    }
    s->default_port = (pj_uint16_t)default_port;
    PJ_LOG(5, (s->obj_name, "Resolving %.*s with DNS A", (int)domain->slen, domain->ptr));
    setState(s, PJ_TURN_STATE_RESOLVING);
    if (s->state != PJ_TURN_STATE_RESOLVING) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_ECANCELLED;
    }
    s->srv_addr_cnt = 0;
    if (isNumeric) {
        s->srv_addr_list[0] = numeric;
        pj_sockaddr_set_port(&s->srv_addr_list[0], (pj_uint16_t)default_port);
        s->srv_addr_cnt = 1;
    } else {
        std::string host(domain->ptr, domain->slen);
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = s->af;
        hints.ai_socktype = SOCK_DGRAM;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
            pj_grp_lock_release(s->grp_lock);
            return PJ_ERESOLVE;
        }
        for (addrinfo* r = res; r && s->srv_addr_cnt < PJ_TURN_MAX_DNS_SRV_CNT; r = r->ai_next) {
            pj_sockaddr& a = s->srv_addr_list[s->srv_addr_cnt++];
            std::memcpy(&a, r->ai_addr, r->ai_addrlen);
            pj_sockaddr_set_port(&a, (pj_uint16_t)default_port);
        }
        freeaddrinfo(res);
    }
    s->srv_idx = 0;
    s->srv_addr = &s->srv_addr_list[0];
    setState(s, PJ_TURN_STATE_RESOLVED);
    pj_status_t st = PJ_SUCCESS;
    if (s->pending_alloc && s->state == PJ_TURN_STATE_RESOLVED)
        st = pj_turn_session_alloc(s, nullptr);
    pj_grp_lock_release(s->grp_lock);
    return st;
}

static void addMsAttrs(pj_turn_session* s, pj_stun_tx_data* tdata)
{
    pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_MAGIC_COOKIE, kMsMagicCookie);
    pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_MS_VERSION, 2);
    pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_MS_SERVICE_QUALITY, 0x00010000);
    if (s->has_seq)
        pj_turn_session_add_seq_attr(tdata->msg, s);
}

static bool bwmInfo(pj_turn_session* s, pj_turn_bwm_info* info)
{
    std::memset(info, 0, sizeof *info);
    return s->bwm_query && s->bwm_query(s->bwm_user, info);
}

// The connection's local address; when it is unspecified, the host's own
// address for the family with the connection's port.
static pj_status_t localSiteAddr(pj_turn_session* s, pj_sockaddr* out)
{
    int len = sizeof *out;
    std::memset(out, 0, sizeof *out);
    pj_status_t st = s->sock_fd >= 0 ? pj_sock_getsockname(s->sock_fd, out, &len) : PJ_EINVALIDOP;
    if (st != PJ_SUCCESS)
        return st;
    if (pj_sockaddr_has_addr(out))
        return PJ_SUCCESS;
    pj_uint16_t port = pj_sockaddr_get_port(out);
    pj_sockaddr host;
    st = pj_gethostip(s->af, &host);
    if (st != PJ_SUCCESS)
        return st;
    *out = host;
    pj_sockaddr_set_port(out, port);
    return PJ_SUCCESS;
}

static void addReservationAmount(pj_turn_session* s, pj_stun_tx_data* tdata)
{
    pj_stun_msg_add_ms_bwm_reservation_amount_attr(tdata->pool, tdata->msg, PJ_TURN_BWM_MIN_KBPS,
                                                   PJ_TURN_BWM_MAX_KBPS, PJ_TURN_BWM_MIN_KBPS, PJ_TURN_BWM_MAX_KBPS);
    (void)s;
}

// The admission request of a controlled agent's allocation.
static pj_status_t addBwmAllocAttrs(pj_turn_session* s, pj_stun_tx_data* tdata, const pj_turn_bwm_info& info)
{
    pj_pool_t* pool = tdata->pool;
    pj_stun_msg* msg = tdata->msg;
    pj_stun_msg_add_ms_bwm_admission_ctrl_msg_attr(pool, msg, 0);
    addReservationAmount(s, tdata);
    if (info.remote_host) {
        s->remote_site_addr = *info.remote_host;
        pj_stun_msg_add_sockaddr_attr(pool, msg, PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR, PJ_TRUE, info.remote_host,
                                      pj_sockaddr_get_len(info.remote_host));
    }
    if (info.remote_relay) {
        s->remote_relay_site_addr = *info.remote_relay;
        pj_stun_msg_add_sockaddr_attr(pool, msg, PJ_STUN_ATTR_MS_BWM_REMOTE_RELAY_SITE_ADDR, PJ_TRUE,
                                      info.remote_relay, pj_sockaddr_get_len(info.remote_relay));
    }
    pj_sockaddr local;
    pj_status_t st = localSiteAddr(s, &local);
    if (st != PJ_SUCCESS)
        return st;
    pj_stun_msg_add_sockaddr_attr(pool, msg, PJ_STUN_ATTR_MS_BWM_LOCAL_SITE_ADDR, PJ_TRUE, &local,
                                  pj_sockaddr_get_len(&local));
    pj_stun_msg_add_ms_bwm_location_profile_attr(pool, msg, (pj_uint8_t)info.remote_location,
                                                 (pj_uint8_t)info.local_location, 0);
    return PJ_SUCCESS;
}

// Standard TURN over TCP frames nothing (RFC 6062); only the MS-TURN
// dialect puts its 4-byte header in front of STUN messages.
static void frameForStream(pj_turn_session* s, pj_stun_tx_data* tdata)
{
    tdata->is_tcp_frame = stream(s) && lync(s);
}

pj_status_t pj_turn_session_alloc(pj_turn_session* s, const pj_turn_alloc_param* param)
{
    if (!s)
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    if (s->state > PJ_TURN_STATE_RESOLVED) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_EINVALIDOP;
    }
    if (param)
        s->alloc_param = *param;
    if (s->state == PJ_TURN_STATE_RESOLVING || s->state == PJ_TURN_STATE_NULL) {
        PJ_LOG(4, (s->obj_name, "Pending ALLOCATE in state %s", pj_turn_state_name(s->state)));
        s->pending_alloc = true;
        pj_grp_lock_release(s->grp_lock);
        return PJ_SUCCESS;
    }
    pj_stun_tx_data* tdata;
    pj_status_t st = pj_stun_session_create_req(s->stun, PJ_FALSE, PJ_STUN_ALLOCATE_REQUEST, PJ_STUN_MAGIC, nullptr,
                                                &tdata);
    if (st != PJ_SUCCESS) {
        pj_grp_lock_release(s->grp_lock);
        return st;
    }
    pj_turn_bwm_info info;
    bool haveInfo = bwmInfo(s, &info);
    if (lync(s)) {
        addMsAttrs(s, tdata);
        if (haveInfo && info.comp_id > 0 && info.role == 1) {
            st = addBwmAllocAttrs(s, tdata, info);
            if (st != PJ_SUCCESS) {
                pj_stun_msg_destroy_tdata(s->stun, tdata);
                pj_grp_lock_release(s->grp_lock);
                return st;
            }
        }
    } else {
        // The relay carries UDP media whatever the connection to the server
        // (RFC 5766 section 6.1); a TCP relay (RFC 6062) could not reach
        // the UDP peers of the call.
        pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_REQ_TRANSPORT, 0x11000000u);
    }
    if (s->alloc_param.bandwidth > 0)
        pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_BANDWIDTH, (pj_uint32_t)s->alloc_param.bandwidth);
    if (s->alloc_param.lifetime > 0)
        pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_LIFETIME, (pj_uint32_t)s->alloc_param.lifetime);
    if (haveInfo && info.relay_uuid && *info.relay_uuid) {
        pj_str_t uuid = pj_str(const_cast<char*>(info.relay_uuid));
        pj_stun_msg_add_string_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_SELVAR_RELAY_UUID, &uuid);
    }
    frameForStream(s, tdata);
    setState(s, PJ_TURN_STATE_ALLOCATING);
    st = pj_stun_session_send_msg(s->stun, nullptr, PJ_FALSE, !stream(s), s->srv_addr,
                                  pj_sockaddr_get_len(s->srv_addr), tdata);
    if (st != PJ_SUCCESS)
        setState(s, PJ_TURN_STATE_RESOLVED);
    pj_grp_lock_release(s->grp_lock);
    return st;
}

static void sendRefresh(pj_turn_session* s, int lifetime)
{
    if (s->state != PJ_TURN_STATE_READY)
        return;
    pj_stun_tx_data* tdata;
    int type = lync(s) ? PJ_STUN_ALLOCATE_REQUEST : PJ_STUN_REFRESH_REQUEST;
    pj_status_t st = pj_stun_session_create_req(s->stun, PJ_FALSE, type, PJ_STUN_MAGIC, nullptr, &tdata);
    if (st == PJ_SUCCESS) {
        if (lync(s)) {
            addMsAttrs(s, tdata);
            pj_turn_bwm_info info;
            if (bwmInfo(s, &info) && info.role == 1) {
                pj_stun_msg_add_ms_bwm_admission_ctrl_msg_attr(tdata->pool, tdata->msg, 2);
                pj_stun_msg_add_ms_bwm_reservation_identifier_attr(tdata->pool, tdata->msg, s->reservation_id);
                addReservationAmount(s, tdata);
            }
        }
        if (lifetime >= 0)
            pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_LIFETIME, (pj_uint32_t)lifetime);
        if (lifetime == 0)
            setState(s, PJ_TURN_STATE_DEALLOCATING);
        frameForStream(s, tdata);
        st = pj_stun_session_send_msg(s->stun, nullptr, PJ_FALSE, !stream(s), s->srv_addr,
                                      pj_sockaddr_get_len(s->srv_addr), tdata);
    }
    if (st != PJ_SUCCESS && lifetime == 0) {
        setState(s, PJ_TURN_STATE_DEALLOCATED);
        sessShutdown(s, st);
    }
}

// --- responses ------------------------------------------------------------------------------
static void onSessionFail(pj_turn_session* s, int method, pj_status_t status, const pj_str_t* reason)
{
    s->last_status = status;
    char buf[80];
    pj_str_t text = reason && reason->slen > 0 ? *reason : pj_strerror(status, buf, sizeof buf);
    PJ_LOG(4, (s->obj_name, "%s error: %.*s", pj_stun_get_method_name((unsigned)method), (int)text.slen, text.ptr));
    if (method == PJ_STUN_ALLOCATE_METHOD) {
        unsigned next = s->srv_idx + 1;
        if (next < s->srv_addr_cnt && pj_sockaddr_has_addr(&s->srv_addr_list[next])) {
            s->srv_idx = next;
            s->srv_addr = &s->srv_addr_list[next];
            PJ_LOG(4, (s->obj_name, "Trying next server"));
            s->trying_next = true;
            setState(s, PJ_TURN_STATE_RESOLVED);
            s->trying_next = false;
            return;
        }
        PJ_LOG(3, (s->obj_name, "Allocate err: turn server address null %d", next));
    }
    setState(s, PJ_TURN_STATE_DEALLOCATED);
    sessShutdown(s, status);
}

// The next tick: the keep-alive interval, or sooner when the refresh is due first.
static void armKeepAlive(pj_turn_session* s)
{
    if (s->state > PJ_TURN_STATE_READY)
        return;
    long delay = s->ka_interval * 1000L;
    pj_uint64_t now = nowMs(s);
    if (s->expiry_ms > now && (long)(s->expiry_ms - now) < delay)
        delay = (long)(s->expiry_ms - now);
    scheduleTimer(s, TIMER_KEEP_ALIVE, delay);
}

// Lync: the reservation answer, which carries nothing else of use.
static bool takeReservation(pj_turn_session* s, const pj_stun_msg* msg)
{
    auto* adm = reinterpret_cast<const pj_stun_ms_bwm_admission_ctrl_msg_attr*>(
        pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_MS_BWM_ADMISSION_CTRL_MSG, 0));
    auto* id = reinterpret_cast<const pj_stun_ms_bwm_reservation_identifier_attr*>(
        pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_MS_BWM_RESERVATION_IDENTIFIER, 0));
    if (!adm || adm->msg_type != 1 || !id || !pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_MS_BWM_RESERVATION_AMOUNT, 0))
        return false;
    std::memcpy(s->reservation_id, id->id, sizeof s->reservation_id);
    return true;
}

static void takeSiteResponses(pj_turn_session* s, const pj_stun_msg* msg)
{
    pj_sockaddr local;
    if (localSiteAddr(s, &local) != PJ_SUCCESS)
        return;
    s->local_site_addr = local;
    for (int i = 0; i < 4; ++i) {
        auto* r = reinterpret_cast<const pj_stun_ms_bwm_site_address_response_attr*>(
            pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR_RESPONSE + i, 0));
        if (!r)
            continue;
        s->site_resp[i] = *r;
        s->has_site_resp[i] = true;
    }
    if (s->has_site_resp[0])
        s->remote_site_valid = s->site_resp[0].valid;
    if (s->has_site_resp[2])
        s->local_site_valid = s->site_resp[2].valid;
}

static void onAllocateSuccess(pj_turn_session* s, int method, const pj_stun_msg* msg)
{
    // A reservation answer that is not also a whole allocation answer changes
    // nothing else; the refresh it answered is tried again a keep-alive later,
    // so that the allocation does not lapse unrenewed.
    if (lync(s) && takeReservation(s, msg) && !pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_LIFETIME, 0)) {
        if (s->state == PJ_TURN_STATE_READY)
            armKeepAlive(s);
        return;
    }
    auto* lifetime = reinterpret_cast<const pj_stun_uint_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_LIFETIME, 0));
    if (!lifetime) {
        pj_str_t r = pj_str("Error: Missing LIFETIME attribute");
        onSessionFail(s, method, PJNATH_EINSTUNMSG, &r);
        return;
    }
    if (lync(s)) {
        auto* seq = reinterpret_cast<const pj_stun_ms_sequence_number_attr*>(
            pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_MS_SEQUENCE_NUMBER, 0));
        if (seq) {
            s->seq = *seq;
            s->has_seq = true;
        }
    }
    if (lifetime->value == 0) {
        setState(s, PJ_TURN_STATE_DEALLOCATED);
        sessShutdown(s, PJ_SUCCESS);
        return;
    }
    unsigned L = lifetime->value;
    pj_uint64_t now = nowMs(s);
    if (L >= (unsigned)PJ_TURN_KEEP_ALIVE_SEC) {
        s->ka_interval = PJ_TURN_KEEP_ALIVE_SEC;
        unsigned wait = L - PJ_TURN_REFRESH_SEC_BEFORE > 14 ? L - PJ_TURN_REFRESH_SEC_BEFORE : 14;
        s->expiry_ms = now + wait * 1000ull;
    } else if (L <= 2) {
        pj_str_t r = pj_str("Error: LIFETIME too small");
        onSessionFail(s, method, PJ_ETOOSMALL, &r);
        return;
    } else {
        s->ka_interval = (int)L - 2;
        s->expiry_ms = now + (L - 3) * 1000ull;
    }
    s->lifetime = L;
    auto* relay = reinterpret_cast<const pj_stun_sockaddr_attr*>(
        pj_stun_msg_find_attr(msg, lync(s) ? PJ_STUN_ATTR_MAPPED_ADDR : PJ_STUN_ATTR_XOR_RELAYED_ADDR, 0));
    if (relay) {
        pj_str_t r;
        if (relay->sockaddr.addr.sa_family != s->af) {
            r = pj_str("Error: RELAY-ADDRESS with non IPv4 address family is not supported for now");
            onSessionFail(s, method, PJNATH_EINSTUNMSG, &r);
            return;
        }
        if (!pj_sockaddr_has_addr(&relay->sockaddr)) {
            r = pj_str("Error: Invalid IP address in RELAY-ADDRESS attribute");
            onSessionFail(s, method, PJNATH_EINSTUNMSG, &r);
            return;
        }
        if (!pj_sockaddr_has_addr(&s->relay_addr)) {
            s->relay_addr = relay->sockaddr;
        } else if (pj_sockaddr_cmp(&s->relay_addr, &relay->sockaddr) != 0) {
            r = pj_str("Error: different RELAY-ADDRESS isreturned by server");
            onSessionFail(s, method, PJNATH_EINSTUNMSG, &r);
            return;
        }
    }
    auto* mapped = reinterpret_cast<const pj_stun_sockaddr_attr*>(
        pj_stun_msg_find_attr(msg, lync(s) ? PJ_STUN_ATTR_MS_XOR_MAPPED_ADDR : PJ_STUN_ATTR_XOR_MAPPED_ADDR, 0));
    if (mapped)
        s->mapped_addr = mapped->sockaddr;
    if (lync(s))
        takeSiteResponses(s, msg);
    pj_timer_heap_cancel_if_active(s->stun_cfg.timer_heap, &s->timer, TIMER_NONE);
    if (s->state <= PJ_TURN_STATE_READY) {
        armKeepAlive(s);
        setState(s, PJ_TURN_STATE_READY);
    }
}

static void errorOf(pj_status_t status, const pj_stun_msg* response, int* code, pj_str_t* reason, char* buf,
                    size_t size)
{
    auto* ec = response ? reinterpret_cast<const pj_stun_errcode_attr*>(
                              pj_stun_msg_find_attr(response, PJ_STUN_ATTR_ERROR_CODE, 0))
                        : nullptr;
    if (ec) {
        *code = ec->err_code;
        *reason = ec->reason;
    } else if (response) {
        *code = -1;
        *reason = pj_str("?");
    } else {
        *code = status;
        *reason = pj_strerror(status, buf, size);
    }
}

static void removePermsWithToken(pj_turn_session* s, void* token, bool log, int code, const pj_str_t* reason)
{
    for (auto it = s->perms.begin(); it != s->perms.end();) {
        if (it->second.token == token) {
            if (log)
                PJ_LOG(1, (s->obj_name, "CreatePermission failed for IP %s: %d/%.*s", it->first.c_str(), code,
                           (int)reason->slen, reason->ptr));
            it = s->perms.erase(it);
        } else {
            ++it;
        }
    }
}

static Permission& touchPerm(pj_turn_session* s, const pj_sockaddr& peer)
{
    pj_sockaddr a = peer;
    pj_sockaddr_set_port(&a, 0);
    Permission& p = s->perms[keyOf(a, false)];
    p.addr = a;
    p.expiry = nowMs(s) + (PJ_TURN_PERM_TIMEOUT - 1 - s->ka_interval) * 1000ull;
    return p;
}

static void stunOnRequestComplete(pj_stun_session* stun, pj_status_t status, void* token, pj_stun_tx_data* tdata,
                                  const pj_stun_msg* response, const pj_sockaddr_t* src, unsigned src_len)
{
    pj_turn_session* s = turnOf(stun);
    int method = PJ_STUN_GET_METHOD(tdata->msg->hdr.type);
    if (token == &s->bwm_commit_token) {
        PJ_LOG(4, (s->obj_name, "Bandwidth commit answered: %d", status));
        return;
    }
    // Lync: Binding answers belong to ICE checks sent over this connection.
    if (lync(s) && method == PJ_STUN_BINDING_METHOD) {
        pj_ice_sess_on_stun_request_complete(status, token, tdata, response, src, src_len);
        return;
    }
    if (method == PJ_STUN_ALLOCATE_METHOD && s->pending_destroy) {
        auto* lt = response ? reinterpret_cast<const pj_stun_uint_attr*>(
                                  pj_stun_msg_find_attr(response, PJ_STUN_ATTR_LIFETIME, 0))
                            : nullptr;
        bool ok = status == PJ_SUCCESS && !(lt && lt->value == 0);
        if (ok)
            onAllocateSuccess(s, method, response);
        else
            setState(s, PJ_TURN_STATE_DEALLOCATED);
        sessShutdown(s, status);
        return;
    }
    // MS-TURN refreshes are Allocate requests; method 4 is its Send request,
    // whose answer changes nothing.
    if (lync(s) && method == PJ_STUN_REFRESH_METHOD)
        return;
    if (method == PJ_STUN_ALLOCATE_METHOD || method == PJ_STUN_REFRESH_METHOD) {
        bool isRefresh = method == PJ_STUN_REFRESH_METHOD;
        if (status == PJ_SUCCESS && response && PJ_STUN_IS_SUCCESS_RESPONSE(response->hdr.type)) {
            if (s->state == PJ_TURN_STATE_DEALLOCATING) {
                setState(s, PJ_TURN_STATE_DEALLOCATED);
                sessShutdown(s, PJ_SUCCESS);
                return;
            }
            onAllocateSuccess(s, method, response);
            return;
        }
        if (s->state == PJ_TURN_STATE_DEALLOCATING) {
            setState(s, PJ_TURN_STATE_DEALLOCATED);
            sessShutdown(s, status);
            return;
        }
        if (isRefresh && lync(s))
            return;
        pj_status_t st = status;
        pj_str_t reason{nullptr, 0};
        if (response) {
            auto* ec = reinterpret_cast<const pj_stun_errcode_attr*>(
                pj_stun_msg_find_attr(response, PJ_STUN_ATTR_ERROR_CODE, 0));
            st = ec ? PJ_STATUS_FROM_STUN_CODE(ec->err_code) : PJNATH_EINSTUNMSG;
            if (ec)
                reason = ec->reason;
        }
        // A refused allocation is a failure in every dialect: a session
        // without a relayed address is never reported as ready.
        onSessionFail(s, method, st, &reason);
        return;
    }
    if (method == PJ_STUN_CREATE_PERM_METHOD) {
        if (status == PJ_SUCCESS)
            return;
        int code;
        pj_str_t reason;
        char buf[80];
        errorOf(status, response, &code, &reason, buf, sizeof buf);
        removePermsWithToken(s, token, true, code, &reason);
        if (code == 437)
            onSessionFail(s, method, status, &reason);
        return;
    }
    if (method == PJ_STUN_CHANNEL_BIND_METHOD || (lync(s) && method == PJ_STUN_SET_ACTIVE_DEST_METHOD)) {
        auto* key = static_cast<std::string*>(token);
        auto it = s->channels.find(*key);
        if (status == PJ_SUCCESS) {
            if (it != s->channels.end()) {
                it->second.bound = true;
                it->second.expiry = nowMs(s) + (PJ_TURN_PERM_TIMEOUT - 1 - s->ka_interval) * 1000ull;
                s->channelByNum[it->second.num] = *key;
                touchPerm(s, it->second.addr);
            }
            return;
        }
        int code;
        pj_str_t reason;
        char buf[80];
        errorOf(status, response, &code, &reason, buf, sizeof buf);
        PJ_LOG(1, (s->obj_name, "ChannelBind failed: %d/%.*s", code, (int)reason.slen, reason.ptr));
        if (code == 437)
            onSessionFail(s, method, status, &reason);
        return;
    }
    PJ_LOG(4, (s->obj_name, "Unexpected STUN %s response", pj_stun_get_method_name((unsigned)method)));
}

// --- timer ------------------------------------------------------------------------------------
static bool renewChannels(pj_turn_session* s);
static bool renewPermissions(pj_turn_session* s);

static void onTimer(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* s = static_cast<pj_turn_session*>(e->user_data);
    pj_grp_lock_acquire(s->grp_lock);
    int id = e->id;
    e->id = TIMER_NONE;
    if (id == TIMER_KEEP_ALIVE) {
        if (s->state <= PJ_TURN_STATE_READY && !s->is_destroying) {
            bool sent = false, refreshed = false;
            if (nowMs(s) >= s->expiry_ms) {
                sendRefresh(s, s->alloc_param.lifetime > 0 ? s->alloc_param.lifetime : -1);
                sent = refreshed = true;
            }
            sent = renewChannels(s) || sent;
            if (!lync(s))
                sent = renewPermissions(s) || sent;
            if (!sent && s->alloc_param.ka_interval > 0 && !stream(s)) {
                pj_stun_tx_data* tdata;
                if (pj_stun_session_create_ind(s->stun, PJ_STUN_BINDING_METHOD, &tdata) == PJ_SUCCESS) {
                    pj_stun_msg_add_binary_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_DATA, nullptr, 0);
                    pj_stun_session_send_msg(s->stun, nullptr, PJ_FALSE, PJ_FALSE, s->srv_addr,
                                             pj_sockaddr_get_len(s->srv_addr), tdata);
                }
            }
            // The refresh's response arms the timer again.
            if (!refreshed)
                armKeepAlive(s);
        }
    } else if (id == TIMER_DESTROY) {
        doDestroy(s);
    } else {
        PJ_LOG(5, (s->obj_name, "eid = %d", id));
    }
    pj_grp_lock_release(s->grp_lock);
}

// --- data path ----------------------------------------------------------------------------------
pj_status_t pj_turn_session_set_perm(pj_turn_session* s, unsigned addr_cnt, const pj_sockaddr addr[],
                                     unsigned options)
{
    if (!s || addr_cnt == 0 || !addr)
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    pj_stun_tx_data* tdata;
    pj_status_t st = pj_stun_session_create_req(s->stun, PJ_FALSE, PJ_STUN_CREATE_PERM_REQUEST, PJ_STUN_MAGIC, nullptr,
                                                &tdata);
    if (st != PJ_SUCCESS) {
        pj_grp_lock_release(s->grp_lock);
        return st;
    }
    if (lync(s))
        addMsAttrs(s, tdata);
    void* token = reinterpret_cast<void*>((uintptr_t)(unsigned)pj_rand() | 1u);
    for (unsigned i = 0; i < addr_cnt && st == PJ_SUCCESS; ++i) {
        Permission& p = touchPerm(s, addr[i]);
        p.renew = (options & 1) != 0;
        if (p.token != token) {
            p.token = token;
            st = pj_stun_msg_add_sockaddr_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_XOR_PEER_ADDR, PJ_TRUE, &addr[i],
                                               pj_sockaddr_get_len(&addr[i]));
        }
    }
    frameForStream(s, tdata);
    if (st == PJ_SUCCESS)
        st = pj_stun_session_send_msg(s->stun, token, PJ_FALSE, !stream(s), s->srv_addr,
                                      pj_sockaddr_get_len(s->srv_addr), tdata);
    else
        pj_stun_msg_destroy_tdata(s->stun, tdata);
    if (st != PJ_SUCCESS)
        removePermsWithToken(s, token, false, 0, nullptr);
    pj_grp_lock_release(s->grp_lock);
    return st;
}

static bool renewPermissions(pj_turn_session* s)
{
    pj_uint64_t now = nowMs(s);
    pj_stun_tx_data* tdata = nullptr;
    void* token = nullptr;
    for (auto it = s->perms.begin(); it != s->perms.end();) {
        Permission& p = it->second;
        if (p.expiry > now + 1000) {
            ++it;
            continue;
        }
        if (!p.renew) {
            it = s->perms.erase(it);
            continue;
        }
        if (!tdata) {
            pj_status_t st = pj_stun_session_create_req(s->stun, PJ_FALSE, PJ_STUN_CREATE_PERM_REQUEST, PJ_STUN_MAGIC,
                                                        nullptr, &tdata);
            if (st != PJ_SUCCESS) {
                PJ_LOG(1, (s->obj_name, "Error creating CreatePermission request: %d", st));
                return false;
            }
            token = reinterpret_cast<void*>((uintptr_t)(unsigned)pj_rand() | 1u);
        }
        pj_stun_msg_add_sockaddr_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_XOR_PEER_ADDR, PJ_TRUE, &p.addr,
                                      pj_sockaddr_get_len(&p.addr));
        p.expiry = now + (PJ_TURN_PERM_TIMEOUT - 1 - s->ka_interval) * 1000ull;
        p.token = token;
        ++it;
    }
    if (!tdata)
        return false;
    frameForStream(s, tdata);
    pj_status_t st = pj_stun_session_send_msg(s->stun, token, PJ_FALSE, !stream(s), s->srv_addr,
                                              pj_sockaddr_get_len(s->srv_addr), tdata);
    if (st != PJ_SUCCESS)
        PJ_LOG(1, (s->obj_name, "Error sending CreatePermission request: %d", st));
    return true;
}

// The MS-TURN requests of the data path (Set Active Destination, Send):
// MS attributes, the credential's USERNAME written here once (REALM, NONCE
// and a second USERNAME left out; the key still signs), DESTINATION-ADDRESS
// in plain form, and DATA (length-prefixed on a stream).
static pj_status_t createLyncRequest(pj_turn_session* s, int type, const pj_sockaddr& peer, const pj_uint8_t* data,
                                     unsigned len, pj_stun_tx_data** out)
{
    pj_stun_tx_data* tdata;
    pj_status_t st = pj_stun_session_create_req(s->stun, PJ_FALSE, type, PJ_STUN_MAGIC, nullptr, &tdata);
    if (st != PJ_SUCCESS)
        return st;
    addMsAttrs(s, tdata);
    pj_stun_req_cred_info& info = tdata->auth_info;
    if (info.username.slen > 0) {
        pj_stun_msg_add_string_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_USERNAME, &info.username);
        info.realm.slen = info.username.slen = info.nonce.slen = 0;
    }
    pj_stun_msg_add_sockaddr_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_MS_DESTINATION_ADDR, PJ_FALSE, &peer,
                                  pj_sockaddr_get_len(&peer));
    if (data) {
        if (stream(s)) {
            auto* buf = static_cast<pj_uint8_t*>(pj_pool_alloc(tdata->pool, len + 2));
            buf[0] = (pj_uint8_t)(len >> 8);
            buf[1] = (pj_uint8_t)len;
            std::memcpy(buf + 2, data, len);
            pj_stun_msg_add_binary_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_DATA, buf, len + 2);
        } else {
            pj_stun_msg_add_binary_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_DATA, data, len);
        }
    }
    frameForStream(s, tdata);
    *out = tdata;
    return PJ_SUCCESS;
}

static pj_status_t sendChannelBind(pj_turn_session* s, Channel& ch, const std::string& key)
{
    pj_stun_tx_data* tdata;
    auto it = s->channels.find(key);
    if (lync(s)) {
        pj_status_t st = createLyncRequest(s, PJ_STUN_SET_ACTIVE_DEST_REQUEST, ch.addr, nullptr, 0, &tdata);
        if (st != PJ_SUCCESS)
            return st;
        return pj_stun_session_send_msg(s->stun, const_cast<std::string*>(&it->first), PJ_FALSE, PJ_FALSE,
                                        s->srv_addr, pj_sockaddr_get_len(s->srv_addr), tdata);
    }
    pj_status_t st = pj_stun_session_create_req(s->stun, PJ_FALSE, PJ_STUN_CHANNEL_BIND_REQUEST, PJ_STUN_MAGIC, nullptr,
                                                &tdata);
    if (st != PJ_SUCCESS)
        return st;
    pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_CHANNEL_NUMBER, (pj_uint32_t)ch.num << 16);
    pj_stun_msg_add_sockaddr_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_XOR_PEER_ADDR, PJ_TRUE, &ch.addr,
                                  pj_sockaddr_get_len(&ch.addr));
    frameForStream(s, tdata);
    // The map's key lives as long as the channel: it is the request's token.
    return pj_stun_session_send_msg(s->stun, const_cast<std::string*>(&it->first), PJ_FALSE, !stream(s), s->srv_addr,
                                    pj_sockaddr_get_len(s->srv_addr), tdata);
}

pj_status_t pj_turn_session_bind_channel(pj_turn_session* s, const pj_sockaddr_t* peer, unsigned addr_len)
{
    if (!s || !peer || !addr_len)
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    if (s->state != PJ_TURN_STATE_READY) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_EINVALIDOP;
    }
    pj_sockaddr addr;
    std::memcpy(&addr, peer, addr_len);
    std::string key = keyOf(addr, true);
    auto it = s->channels.find(key);
    if (it == s->channels.end()) {
        if (s->next_ch > PJ_TURN_CHANNEL_MAX) {
            pj_grp_lock_release(s->grp_lock);
            return PJ_ETOOMANY;
        }
        it = s->channels.emplace(key, Channel{s->next_ch++, false, addr, 0}).first;
    }
    it->second.expiry = nowMs(s) + (PJ_TURN_PERM_TIMEOUT - 1 - s->ka_interval) * 1000ull;
    touchPerm(s, addr);
    pj_status_t st = sendChannelBind(s, it->second, key);
    pj_grp_lock_release(s->grp_lock);
    return st;
}

static bool renewChannels(pj_turn_session* s)
{
    bool sent = false;
    pj_uint64_t now = nowMs(s);
    for (auto& [key, ch] : s->channels) {
        if (ch.bound && ch.expiry <= now + 1000) {
            ch.expiry = now + (PJ_TURN_PERM_TIMEOUT - 1 - s->ka_interval) * 1000ull;
            sendChannelBind(s, ch, key);
            sent = true;
        }
    }
    return sent;
}

// Lync: raw sends to the given address (ICE checks to the server connection),
// bare data or a data frame once the destination is active, else a Send request.
static pj_status_t lyncSendto(pj_turn_session* s, pj_bool_t raw, const pj_uint8_t* pkt, unsigned pkt_len,
                              const pj_sockaddr& peer, unsigned addr_len)
{
    if (raw)
        return s->cb.on_send_pkt(s, pkt, pkt_len, &peer, addr_len);
    auto ch = s->channels.find(keyOf(peer, true));
    if (ch != s->channels.end() && ch->second.bound) {
        if (!stream(s))
            return s->cb.on_send_pkt(s, pkt, pkt_len, s->srv_addr, pj_sockaddr_get_len(s->srv_addr));
        if (pkt_len > PJ_TURN_LYNC_FRAME_DATA_MAX)
            return PJ_ETOOBIG;
        unsigned body = pkt_len + 2;
        s->tx_pkt[0] = 3;
        s->tx_pkt[1] = 0;
        s->tx_pkt[2] = (pj_uint8_t)(body >> 8);
        s->tx_pkt[3] = (pj_uint8_t)body;
        s->tx_pkt[4] = (pj_uint8_t)(pkt_len >> 8);
        s->tx_pkt[5] = (pj_uint8_t)pkt_len;
        std::memcpy(s->tx_pkt + 6, pkt, pkt_len);
        return s->cb.on_send_pkt(s, s->tx_pkt, 4 + body, s->srv_addr, pj_sockaddr_get_len(s->srv_addr));
    }
    if (stream(s) && pkt_len > PJ_TURN_LYNC_SEND_DATA_MAX)
        return PJ_ETOOBIG;
    pj_stun_tx_data* tdata;
    pj_status_t st = createLyncRequest(s, PJ_STUN_MS_SEND_REQUEST, peer, pkt, pkt_len, &tdata);
    if (st != PJ_SUCCESS)
        return st;
    return pj_stun_session_send_msg(s->stun, nullptr, PJ_FALSE, PJ_FALSE, s->srv_addr,
                                    pj_sockaddr_get_len(s->srv_addr), tdata);
}

pj_status_t pj_turn_session_sendto(pj_turn_session* s, pj_bool_t raw, const pj_uint8_t* pkt, unsigned pkt_len,
                                   const pj_sockaddr_t* peer_addr, unsigned addr_len)
{
    if (!s || !pkt || !pkt_len || !peer_addr || !addr_len || addr_len > sizeof(pj_sockaddr))
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    if (s->state != PJ_TURN_STATE_READY) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_EIGNORED;
    }
    pj_sockaddr peer;
    std::memcpy(&peer, peer_addr, addr_len);
    if (lync(s)) {
        pj_status_t st = lyncSendto(s, raw, pkt, pkt_len, peer, addr_len);
        pj_grp_lock_release(s->grp_lock);
        return st == PJ_EPENDING ? PJ_SUCCESS : st;
    }
    pj_sockaddr noPort = peer;
    pj_sockaddr_set_port(&noPort, 0);
    pj_status_t st = PJ_SUCCESS;
    if (s->perms.find(keyOf(noPort, false)) == s->perms.end()) {
        char buf[64];
        PJ_LOG(4, (s->obj_name, "sendto(): IP %s has no permission, requesting it first..",
                   pj_sockaddr_print(&peer, buf, sizeof buf, 2)));
        st = pj_turn_session_set_perm(s, 1, &peer, 0);
        if (st != PJ_SUCCESS) {
            pj_grp_lock_release(s->grp_lock);
            return st;
        }
    }
    auto ch = s->channels.find(keyOf(peer, true));
    if (ch != s->channels.end() && ch->second.bound) {
        unsigned total = (4 + pkt_len + 3) & ~3u;
        if (total > sizeof s->tx_pkt) {
            pj_grp_lock_release(s->grp_lock);
            return PJ_ETOOBIG;
        }
        s->tx_pkt[0] = (pj_uint8_t)(ch->second.num >> 8);
        s->tx_pkt[1] = (pj_uint8_t)ch->second.num;
        s->tx_pkt[2] = (pj_uint8_t)(pkt_len >> 8);
        s->tx_pkt[3] = (pj_uint8_t)pkt_len;
        std::memcpy(s->tx_pkt + 4, pkt, pkt_len);
        std::memset(s->tx_pkt + 4 + pkt_len, 0, total - 4 - pkt_len);
        st = s->cb.on_send_pkt(s, s->tx_pkt, total, s->srv_addr, pj_sockaddr_get_len(s->srv_addr));
    } else {
        pj_uint32_t counter;
        std::memcpy(&counter, s->send_ind_tsx_id + 8, 4);
        ++counter;
        std::memcpy(s->send_ind_tsx_id + 8, &counter, 4);
        pj_stun_msg msg;
        pj_stun_msg_init(&msg, PJ_STUN_SEND_INDICATION, PJ_STUN_MAGIC, s->send_ind_tsx_id);
        pj_stun_sockaddr_attr peerAttr;
        pj_stun_sockaddr_attr_init(&peerAttr, PJ_STUN_ATTR_XOR_PEER_ADDR, PJ_TRUE, &peer, addr_len);
        pj_stun_msg_add_attr(&msg, &peerAttr.hdr);
        pj_stun_binary_attr data;
        std::memset(&data, 0, sizeof data);
        data.hdr.type = PJ_STUN_ATTR_DATA;
        data.hdr.length = (pj_uint16_t)pkt_len;
        data.magic = PJ_STUN_MAGIC;
        data.length = pkt_len;
        data.data = const_cast<pj_uint8_t*>(pkt);
        pj_stun_msg_add_attr(&msg, &data.hdr);
        pj_size_t len = 0;
        st = pj_stun_msg_encode(&msg, s->tx_pkt, sizeof s->tx_pkt, stream(s) && lync(s) ? PJ_STUN_ENCODE_TCP_FRAME : 0,
                                nullptr, &len);
        if (st == PJ_SUCCESS)
            st = s->cb.on_send_pkt(s, s->tx_pkt, (unsigned)len, s->srv_addr, pj_sockaddr_get_len(s->srv_addr));
    }
    pj_grp_lock_release(s->grp_lock);
    return st == PJ_EPENDING ? PJ_SUCCESS : st;
}

static pj_status_t stunOnRxIndication(pj_stun_session* stun, const pj_uint8_t*, unsigned, const pj_stun_msg* msg,
                                      void*, const pj_sockaddr_t*, unsigned)
{
    pj_turn_session* s = turnOf(stun);
    if (msg->hdr.type != PJ_STUN_DATA_INDICATION && msg->hdr.type != 0x0115) {
        PJ_LOG(4, (s->obj_name, "Unexpected STUN %s indication", pj_stun_get_method_name(msg->hdr.type)));
        return PJ_EINVALIDOP;
    }
    if (pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_ICMP, 0))
        return PJ_SUCCESS;
    auto* peer = reinterpret_cast<const pj_stun_sockaddr_attr*>(
        pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_XOR_PEER_ADDR, 0));
    auto* data = reinterpret_cast<const pj_stun_binary_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_DATA, 0));
    if (!peer || !data) {
        PJ_LOG(4, (s->obj_name, "Received Data indication with missing attributes"));
        return PJ_EINVALIDOP;
    }
    pj_uint8_t* bytes = data->data;
    unsigned len = data->length;
    if (stream(s) && lync(s)) {
        // The MS dialect prefixes the data with its length on TCP.
        if (len < 2)
            return PJ_EINVALIDOP;
        unsigned inner = ((unsigned)bytes[0] << 8) | bytes[1];
        if (inner > len - 2)
            return PJ_EINVALIDOP;
        bytes += 2;
        len = inner;
    }
    if (s->cb.on_rx_data)
        s->cb.on_rx_data(s, bytes, len, &peer->sockaddr, pj_sockaddr_get_len(&peer->sockaddr));
    return PJ_SUCCESS;
}

pj_status_t pj_turn_session_on_rx_pkt2(pj_turn_session* s, void* pkt, pj_size_t pkt_len, pj_size_t* parsed_len,
                                       const pj_sockaddr_t* src_addr, unsigned src_addr_len)
{
    if (!s || !pkt)
        return PJ_EINVAL;
    if (parsed_len)
        *parsed_len = 0;
    pj_grp_lock_acquire(s->grp_lock);
    auto* bytes = static_cast<pj_uint8_t*>(pkt);
    pj_status_t st = PJ_SUCCESS;
    const pj_sockaddr_t* src = src_addr;
    unsigned srcLen = src_addr_len;
    bool isStun;
    if (stream(s)) {
        src = s->srv_addr;
        srcLen = s->srv_addr ? pj_sockaddr_get_len(s->srv_addr) : 0;
        if (lync(s)) {
            // The MS dialect's 4-byte frame header: type 2 is STUN.
            isStun = pkt_len >= 4 && bytes[0] == 0x02;
            if (pkt_len >= 4 && isStun) {
                bytes += 4;
                pkt_len -= 4;
            }
        } else {
            isStun = pkt_len > 0 && bytes[0] < 0x40;
        }
    } else {
        isStun = pkt_len > 0 && bytes[0] < 0x40;
    }
    bool fromServer = src && s->srv_addr && pj_sockaddr_cmp(src, s->srv_addr) == 0;
    if (isStun) {
        unsigned opts = PJ_STUN_CHECK_PACKET | (stream(s) ? 0 : PJ_STUN_IS_DATAGRAM) |
                        (fromServer ? (unsigned)PJ_STUN_NO_FINGERPRINT_CHECK : (unsigned)PJ_STUN_AUTH_TURN_STUN);
        st = s->stun ? pj_stun_session_on_rx_pkt(s->stun, bytes, pkt_len, opts, nullptr, parsed_len, src, srcLen)
                     : PJ_EINVALIDOP;
    } else if (!fromServer) {
        if (s->cb.on_rx_data)
            s->cb.on_rx_data(s, bytes, (unsigned)pkt_len, src, srcLen);
    } else if (lync(s)) {
        if (s->cb.on_rx_data)
            s->cb.on_rx_data(s, bytes, (unsigned)pkt_len, src, srcLen);
    } else if (pkt_len < 4) {
        st = PJ_ETOOSMALL;
    } else {
        pj_uint16_t num = (pj_uint16_t)((bytes[0] << 8) | bytes[1]);
        unsigned len = ((unsigned)bytes[2] << 8) | bytes[3];
        if (pkt_len < 4u + len) {
            if (parsed_len && !stream(s))
                *parsed_len = pkt_len;
            st = PJ_ETOOSMALL;
        } else {
            if (parsed_len)
                *parsed_len = (4 + len + 3) & ~3u;
            auto idx = s->channelByNum.find(num);
            auto ch = idx != s->channelByNum.end() ? s->channels.find(idx->second) : s->channels.end();
            if (ch == s->channels.end() || !ch->second.bound) {
                st = PJ_ENOTFOUND;
            } else if (s->cb.on_rx_data) {
                s->cb.on_rx_data(s, bytes + 4, len, &ch->second.addr, pj_sockaddr_get_len(&ch->second.addr));
            }
        }
    }
    pj_grp_lock_release(s->grp_lock);
    return st;
}

long pj_turn_tcp_frame_length(const pj_uint8_t* buf, pj_size_t len, pj_bool_t ms_dialect, pj_size_t max_frame)
{
    if (len < 4)
        return 0;
    unsigned frame;
    if (ms_dialect) {
        frame = 4 + (((unsigned)buf[2] << 8) | buf[3]);
    } else if (buf[0] < 0x40) {
        if (buf[0] > 1)
            return -1;
        frame = PJ_STUN_HDR_LEN + (((unsigned)buf[2] << 8) | buf[3]);
    } else if (buf[0] <= 0x7F) {
        frame = (4 + (((unsigned)buf[2] << 8) | buf[3]) + 3) & ~3u;
    } else {
        return -1;
    }
    if (frame > max_frame)
        return -1;
    return frame <= len ? (long)frame : 0;
}

pj_status_t pj_turn_session_bwm_commit(pj_turn_session* s, const pj_ice_sess_cand_addrs* pair)
{
    if (!s || !pair)
        return PJ_EINVAL;
    pj_grp_lock_acquire(s->grp_lock);
    if (s->state != PJ_TURN_STATE_READY || !lync(s)) {
        pj_grp_lock_release(s->grp_lock);
        return PJ_EINVALIDOP;
    }
    pj_stun_tx_data* tdata;
    pj_status_t st = pj_stun_session_create_req(s->stun, PJ_FALSE, PJ_STUN_ALLOCATE_REQUEST, PJ_STUN_MAGIC, nullptr,
                                                &tdata);
    if (st == PJ_SUCCESS) {
        pj_pool_t* pool = tdata->pool;
        pj_stun_msg* msg = tdata->msg;
        addMsAttrs(s, tdata);
        pj_stun_msg_add_ms_bwm_admission_ctrl_msg_attr(pool, msg, 1);
        auto addAddr = [&](int type, const pj_sockaddr& a) {
            pj_stun_msg_add_sockaddr_attr(pool, msg, type, PJ_TRUE, &a, pj_sockaddr_get_len(&a));
        };
        addAddr(PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR, pair->remote_addr);
        if (pair->remote_is_relay)
            addAddr(PJ_STUN_ATTR_MS_BWM_REMOTE_RELAY_SITE_ADDR, pair->remote_addr);
        addAddr(PJ_STUN_ATTR_MS_BWM_LOCAL_SITE_ADDR, pair->local_base);
        if (pair->local_is_relay)
            addAddr(PJ_STUN_ATTR_MS_BWM_LOCAL_RELAY_SITE_ADDR, pair->local_addr);
        addReservationAmount(s, tdata);
        pj_stun_msg_add_ms_bwm_location_profile_attr(pool, msg, (pj_uint8_t)pair->remote_location,
                                                     (pj_uint8_t)pair->local_location, 0);
        frameForStream(s, tdata);
        st = pj_stun_session_send_msg(s->stun, &s->bwm_commit_token, PJ_FALSE, !stream(s), s->srv_addr,
                                      pj_sockaddr_get_len(s->srv_addr), tdata);
    }
    pj_grp_lock_release(s->grp_lock);
    return st;
}
