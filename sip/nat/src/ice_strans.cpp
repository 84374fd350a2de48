// The ICE stream transport: gathering per component, the ICE session over
// the STUN and TURN sockets, and the owner's reports.
#include <pjnath/ice_strans.h>

#include <pj/grp_lock.h>
#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>

#include <cstdio>
#include <cstring>

namespace {
const char* const kStateNames[] = {"Null",
                                   "Candidate Gathering",
                                   "Candidate Gathering Complete",
                                   "Session Initialized",
                                   "Negotiation In Progress",
                                   "Negotiation Success",
                                   "Negotiation Failed"};
constexpr pj_uint16_t kLocalPref = 65535;
// Indications sent and received are no longer logged once media flows.
constexpr unsigned kQuietIndicationLog = 65499;
constexpr unsigned kMaxHostCandsPerComp = 7;
} // namespace

struct pj_ice_strans_comp
{
    pj_ice_strans* ice_st;
    unsigned comp_id;
    pj_stun_sock* stun_sock;
    pj_turn_sock* turn_sock;
    pj_bool_t turn_log_off;
    unsigned turn_err_cnt;
    int turn_conn_type;
    unsigned cand_cnt;
    pj_ice_sess_cand cand_list[PJ_ICE_ST_MAX_CAND];
    unsigned default_cand;
};

struct pj_ice_strans
{
    pj_ice_sess* ice;
    char obj_name[PJ_MAX_OBJ_NAME];
    pj_pool_t* pool;
    void* user_data;
    pj_ice_strans_cfg cfg;
    pj_ice_strans_cb cb;
    pj_grp_lock_t* grp_lock;
    int state;
    pj_bool_t cb_called;
    pj_uint64_t start_msec;
    unsigned comp_cnt;
    pj_ice_strans_comp* comp[PJ_ICE_MAX_COMP];
    pj_bool_t destroy_req;
    pj_ice_sess_cand rem_cand[PJ_ICE_MAX_REMOTE_CAND];
    int role;
    pj_bool_t has_alt_srv;
    pj_sockaddr alt_srv;
    pj_str_t call_id;
};

static void logStatus(const char* sender, const char* title, pj_status_t status)
{
    char buf[120];
    pj_str_t e = pj_strerror(status, buf, sizeof buf);
    PJ_LOG(1, (sender, "%s: %.*s", title, (int)e.slen, e.ptr));
}

// --- configuration -------------------------------------------------------------------
void pj_ice_strans_cfg_default(pj_ice_strans_cfg* cfg)
{
    std::memset(cfg, 0, sizeof *cfg);
    cfg->af = AF_INET;
    pj_stun_config_init(&cfg->stun_cfg, nullptr, 0, nullptr, nullptr);
    cfg->opt.aggressive = PJ_TRUE;
    cfg->opt.nominated_check_delay = 400;
    cfg->opt.controlled_agent_want_nom_timeout = 10000;
    pj_stun_sock_cfg_default(&cfg->stun.cfg);
    cfg->stun.max_host_cands = 64;
    cfg->stun.port = 3478;
    pj_turn_sock_cfg_default(&cfg->turn.cfg);
    cfg->turn.conn_type = PJ_TURN_TP_UDP;
    cfg->turn.auth_cred.type = PJ_STUN_AUTH_CRED_STATIC;
    pj_turn_alloc_param_default(&cfg->turn.alloc_param);
}

void pj_ice_strans_cfg_copy(pj_pool_t* pool, pj_ice_strans_cfg* dst, const pj_ice_strans_cfg* src)
{
    *dst = *src;
    pj_strdup(pool, &dst->stun.server, &src->stun.server);
    pj_strdup(pool, &dst->turn.server, &src->turn.server);
    pj_stun_auth_cred_dup(pool, &dst->turn.auth_cred, &src->turn.auth_cred);
}

const char* pj_ice_strans_state_name(int state)
{
    return state >= 0 && state <= PJ_ICE_STRANS_STATE_FAILED ? kStateNames[state] : "???";
}

// --- reports -----------------------------------------------------------------------------
static void sess_fail(pj_ice_strans* ice_st, int op, const char* title, pj_status_t status)
{
    logStatus(ice_st->obj_name, title, status);
    if (op == PJ_ICE_STRANS_OP_INIT && ice_st->cb_called)
        return;
    if (op == PJ_ICE_STRANS_OP_INIT)
        ice_st->cb_called = PJ_TRUE;
    if (ice_st->cb.on_ice_complete)
        ice_st->cb.on_ice_complete(ice_st, op, status);
}

// Gathering is complete once no candidate of any component is pending.
static void checkPendingComplete(pj_ice_strans* ice_st)
{
    if (ice_st->cb_called || ice_st->destroy_req)
        return;
    for (unsigned i = 0; i < ice_st->comp_cnt; ++i) {
        pj_ice_strans_comp* comp = ice_st->comp[i];
        if (!comp)
            return; // creation has not reached this component yet
        for (unsigned j = 0; j < comp->cand_cnt; ++j)
            if (comp->cand_list[j].status == PJ_EPENDING)
                return;
    }
    ice_st->state = PJ_ICE_STRANS_STATE_READY;
    ice_st->cb_called = PJ_TRUE;
    if (ice_st->cb.on_ice_complete)
        ice_st->cb.on_ice_complete(ice_st, PJ_ICE_STRANS_OP_INIT, PJ_SUCCESS);
}

static int findCand(const pj_ice_strans_comp* comp, int type)
{
    for (unsigned i = 0; i < comp->cand_cnt; ++i)
        if (comp->cand_list[i].type == type)
            return (int)i;
    return -1;
}

static void setFoundation(pj_ice_strans* ice_st, pj_ice_sess_cand* c, char ch)
{
    char* p = static_cast<char*>(pj_pool_alloc(ice_st->pool, 1));
    *p = ch;
    c->foundation = pj_str_t{p, 1};
}

static void removeCand(pj_ice_strans_comp* comp, unsigned idx)
{
    std::memmove(&comp->cand_list[idx], &comp->cand_list[idx + 1],
                 (comp->cand_cnt - idx - 1) * sizeof comp->cand_list[0]);
    --comp->cand_cnt;
    if (comp->default_cand > idx)
        --comp->default_cand;
    else if (comp->default_cand == idx)
        comp->default_cand = 0;
}

// --- STUN socket ------------------------------------------------------------------------
static pj_bool_t stunOnRxData(pj_stun_sock* sock, void* pkt, unsigned len, const pj_sockaddr_t* src,
                              unsigned src_len)
{
    auto* comp = static_cast<pj_ice_strans_comp*>(pj_stun_sock_get_user_data(sock));
    if (!comp)
        return PJ_FALSE;
    pj_ice_strans* ice_st = comp->ice_st;
    pj_grp_lock_acquire(ice_st->grp_lock);
    if (!ice_st->destroy_req) {
        if (ice_st->ice) {
            pj_status_t st = pj_ice_sess_on_rx_pkt(ice_st->ice, comp->comp_id, 1, 0, pkt, len, src, (int)src_len);
            if (st != PJ_SUCCESS)
                logStatus(ice_st->obj_name, "Error processing packet", st);
        } else if (ice_st->cb.on_rx_data) {
            ice_st->cb.on_rx_data(ice_st, comp->comp_id, 0, pkt, len, src, src_len);
        }
    }
    pj_bool_t alive = !ice_st->destroy_req;
    pj_grp_lock_release(ice_st->grp_lock);
    return alive;
}

static pj_bool_t hostHas(const pj_ice_strans_comp* comp, const pj_sockaddr* addr)
{
    for (unsigned i = 0; i < comp->cand_cnt; ++i)
        if (comp->cand_list[i].type == PJ_ICE_CAND_TYPE_HOST && pj_sockaddr_cmp(&comp->cand_list[i].addr, addr) == 0)
            return PJ_TRUE;
    return PJ_FALSE;
}

static pj_bool_t stunOnStatus(pj_stun_sock* sock, int op, pj_status_t status)
{
    auto* comp = static_cast<pj_ice_strans_comp*>(pj_stun_sock_get_user_data(sock));
    if (!comp)
        return PJ_FALSE;
    pj_ice_strans* ice_st = comp->ice_st;
    pj_grp_lock_acquire(ice_st->grp_lock);
    if (ice_st->destroy_req) {
        pj_grp_lock_release(ice_st->grp_lock);
        return PJ_FALSE;
    }
    int idx = findCand(comp, PJ_ICE_CAND_TYPE_SRFLX);
    pj_bool_t ignore = ice_st->cfg.stun.ignore_stun_error;
    char text[64];
    switch (op) {
    case PJ_STUN_SOCK_DNS_OP:
    case PJ_STUN_SOCK_KEEP_ALIVE_OP:
        if (status == PJ_SUCCESS)
            break;
        if (idx >= 0)
            comp->cand_list[idx].status = status;
        if (!ignore) {
            sess_fail(ice_st, PJ_ICE_STRANS_OP_INIT,
                     op == PJ_STUN_SOCK_DNS_OP ? "DNS resolution failed" : "STUN keep-alive failed", status);
        } else {
            PJ_LOG(4, (ice_st->obj_name, "STUN error is ignored for comp %d", comp->comp_id));
            checkPendingComplete(ice_st);
        }
        break;
    case PJ_STUN_SOCK_BINDING_OP:
    case PJ_STUN_SOCK_MAPPED_ADDR_CHANGE:
        if (status == PJ_SUCCESS) {
            pj_stun_sock_info info;
            pj_stun_sock_get_info(sock, &info);
            if (idx >= 0) {
                if (hostHas(comp, &info.mapped_addr)) {
                    PJ_LOG(4, (ice_st->obj_name, "Comp %d: srflx address %s is a host address, removed", comp->comp_id,
                               pj_sockaddr_print(&info.mapped_addr, text, sizeof text, 3)));
                    removeCand(comp, (unsigned)idx);
                } else {
                    comp->cand_list[idx].addr = info.mapped_addr;
                    comp->cand_list[idx].status = PJ_SUCCESS;
                    PJ_LOG(4, (ice_st->obj_name, "Comp %d: %s, srflx address is %s", comp->comp_id,
                               op == PJ_STUN_SOCK_BINDING_OP ? "Binding discovery complete" : "srflx address changed",
                               pj_sockaddr_print(&info.mapped_addr, text, sizeof text, 3)));
                }
            }
            checkPendingComplete(ice_st);
            if (op == PJ_STUN_SOCK_MAPPED_ADDR_CHANGE && ice_st->cb.on_ice_complete)
                ice_st->cb.on_ice_complete(ice_st, PJ_ICE_STRANS_OP_ADDR_CHANGE, PJ_SUCCESS);
        } else {
            if (idx >= 0)
                comp->cand_list[idx].status = status;
            if (!ignore || comp->cand_cnt <= 1)
                sess_fail(ice_st, PJ_ICE_STRANS_OP_INIT, "STUN binding request failed", status);
            else
                PJ_LOG(4, (ice_st->obj_name, "STUN error is ignored for comp %d", comp->comp_id));
            if (idx >= 0 && comp->default_cand == (unsigned)idx)
                comp->default_cand = idx == 0 && comp->cand_cnt > 1 ? 1 : 0;
            checkPendingComplete(ice_st);
        }
        break;
    default:
        break;
    }
    pj_bool_t alive = !ice_st->destroy_req;
    pj_grp_lock_release(ice_st->grp_lock);
    return alive;
}

// --- TURN socket ----------------------------------------------------------------------
static void turnOnRxData(pj_turn_sock* sock, void* pkt, unsigned len, const pj_sockaddr_t* peer, unsigned peer_len)
{
    auto* comp = static_cast<pj_ice_strans_comp*>(pj_turn_sock_get_user_data(sock));
    if (!comp)
        return;
    pj_ice_strans* ice_st = comp->ice_st;
    pj_grp_lock_acquire(ice_st->grp_lock);
    if (!ice_st->destroy_req) {
        if (ice_st->ice) {
            pj_status_t st = pj_ice_sess_on_rx_pkt(ice_st->ice, comp->comp_id, 2, 1, pkt, len, peer, (int)peer_len);
            if (st != PJ_SUCCESS)
                logStatus(ice_st->obj_name, "Error processing packet from TURN relay", st);
        } else if (ice_st->cb.on_rx_data) {
            ice_st->cb.on_rx_data(ice_st, comp->comp_id, 1, pkt, len, peer, peer_len);
        }
    }
    pj_grp_lock_release(ice_st->grp_lock);
}

static void addUpdateTurn(pj_ice_strans* ice_st, pj_ice_strans_comp* comp);
static void forgetTurnSock(pj_ice_strans* ice_st, pj_ice_strans_comp* comp, pj_turn_sock* sock);

static void turnOnState(pj_turn_sock* sock, int old_state, int new_state)
{
    auto* comp = static_cast<pj_ice_strans_comp*>(pj_turn_sock_get_user_data(sock));
    if (!comp)
        return;
    pj_ice_strans* ice_st = comp->ice_st;
    pj_grp_lock_acquire(ice_st->grp_lock);
    PJ_LOG(5, (ice_st->obj_name, "TURN client state changed %s --> %s", pj_turn_state_name(old_state),
               pj_turn_state_name(new_state)));
    int idx = findCand(comp, PJ_ICE_CAND_TYPE_RELAYED);
    if (ice_st->destroy_req || comp->turn_sock != sock) {
        // A socket this transport has let go of.
    } else if (new_state == PJ_TURN_STATE_READY && idx >= 0) {
        comp->turn_err_cnt = 0;
        pj_turn_session_info info;
        pj_turn_sock_get_info(sock, &info);
        pj_ice_sess_cand& c = comp->cand_list[idx];
        c.addr = info.relay_addr;
        c.base_addr = info.local_addr;
        c.rel_addr = info.mapped_addr;
        if (info.conn_type != PJ_TURN_TP_UDP)
            c.transport = PJ_CAND_TCP_ACTIVE;
        char f = c.transport == PJ_CAND_TCP_ACTIVE ? (char)('0' + (ice_st->cfg.external ? 4 : 3))
                                                   : (char)('0' + idx + 1);
        setFoundation(ice_st, &c, f);
        c.status = PJ_SUCCESS;
        comp->default_cand = (unsigned)idx;
        char text[64];
        PJ_LOG(4, (ice_st->obj_name, "Comp %d: TURN allocation complete, relay address is %s", comp->comp_id,
                   pj_sockaddr_print(&c.addr, text, sizeof text, 3)));
        checkPendingComplete(ice_st);
    } else if (new_state >= PJ_TURN_STATE_DEALLOCATING) {
        ++comp->turn_err_cnt;
        pj_turn_session_info info;
        pj_turn_sock_get_info(sock, &info);
        forgetTurnSock(ice_st, comp, sock);
        if (info.last_status != PJ_SUCCESS) {
            if (idx >= 0)
                comp->cand_list[idx].status = info.last_status;
            if (!ice_st->cb_called) {
                sess_fail(ice_st, PJ_ICE_STRANS_OP_INIT, "TURN allocation failed", info.last_status);
            } else if (comp->turn_err_cnt == 1) {
                PJ_LOG(4, (ice_st->obj_name, "Comp %d: TURN allocation failed, retrying", comp->comp_id));
                addUpdateTurn(ice_st, comp);
            } else {
                sess_fail(ice_st, PJ_ICE_STRANS_OP_KEEP_ALIVE, "TURN refresh failed", info.last_status);
            }
        }
    } else if (old_state == PJ_TURN_STATE_ALLOCATING && new_state == PJ_TURN_STATE_RESOLVED) {
        if (pj_turn_sock_is_trying_next_server(sock)) {
            pj_turn_sock_set_trying_next_server(sock, PJ_FALSE);
        } else {
            forgetTurnSock(ice_st, comp, sock);
            pj_turn_sock_destroy(sock);
        }
    }
    pj_grp_lock_release(ice_st->grp_lock);
}

static void turnOnSetAlternateServer(pj_turn_sock* sock, const pj_sockaddr_t* addr)
{
    auto* comp = static_cast<pj_ice_strans_comp*>(pj_turn_sock_get_user_data(sock));
    if (!comp) {
        PJ_LOG(4, ("turn_on_set_alternate_server", "comp NULL"));
        return;
    }
    pj_ice_strans* ice_st = comp->ice_st;
    pj_grp_lock_acquire(ice_st->grp_lock);
    if (!ice_st->has_alt_srv) {
        pj_sockaddr_cp(&ice_st->alt_srv, addr);
        ice_st->has_alt_srv = PJ_TRUE;
        char text[64];
        PJ_LOG(4, ("turn_on_set_alternate_server", "set alternate server %s",
                   pj_sockaddr_print(&ice_st->alt_srv, text, sizeof text, 3)));
        for (unsigned i = 0; i < ice_st->comp_cnt; ++i)
            if (ice_st->comp[i] && ice_st->comp[i]->turn_sock)
                pj_turn_sock_set_session_srv_addr(ice_st->comp[i]->turn_sock, &ice_st->alt_srv);
    }
    pj_grp_lock_release(ice_st->grp_lock);
}

static const pj_sockaddr_t* turnOnGetAlternateServer(pj_turn_sock* sock)
{
    auto* comp = static_cast<pj_ice_strans_comp*>(pj_turn_sock_get_user_data(sock));
    return comp && comp->ice_st->has_alt_srv ? &comp->ice_st->alt_srv : nullptr;
}

// The checks sent over the TURN server connection are signed with the ICE
// session's short-term credential, looked up when they are sent.
static bool sessCred(void* user_data, pj_stun_auth_cred* cred)
{
    auto* comp = static_cast<pj_ice_strans_comp*>(user_data);
    return comp->ice_st->ice && pj_ice_sess_get_stun_cred(comp->ice_st->ice, comp->comp_id, cred) == PJ_SUCCESS;
}
static pj_status_t turnStunGetAuth(void* user_data, pj_pool_t* pool, pj_str_t* realm, pj_str_t* nonce)
{
    pj_stun_auth_cred c;
    if (!sessCred(user_data, &c))
        return PJ_EINVALIDOP;
    return c.data.dyn_cred.get_auth(c.data.dyn_cred.user_data, pool, realm, nonce);
}
static pj_status_t turnStunGetCred(const pj_stun_msg* msg, void* user_data, pj_pool_t* pool, pj_str_t* realm,
                                   pj_str_t* username, pj_str_t* nonce, int* data_type, pj_str_t* data)
{
    pj_stun_auth_cred c;
    if (!sessCred(user_data, &c))
        return PJ_EINVALIDOP;
    return c.data.dyn_cred.get_cred(msg, c.data.dyn_cred.user_data, pool, realm, username, nonce, data_type, data);
}
static pj_status_t turnStunGetPassword(const pj_stun_msg* msg, void* user_data, const pj_str_t* realm,
                                       const pj_str_t* username, pj_pool_t* pool, int* data_type, pj_str_t* data)
{
    pj_stun_auth_cred c;
    if (!sessCred(user_data, &c))
        return PJ_EINVALIDOP;
    return c.data.dyn_cred.get_password(msg, c.data.dyn_cred.user_data, realm, username, pool, data_type, data);
}

static pj_bool_t bwmQuery(void* user, pj_turn_bwm_info* info)
{
    auto* comp = static_cast<pj_ice_strans_comp*>(user);
    pj_ice_strans* ice_st = pj_ice_strans_get_ice_st_by_comp(comp);
    info->comp_id = pj_ice_strans_get_comp_id(comp);
    info->role = pj_ice_strans_get_role2(ice_st);
    info->remote_location = pj_ice_strans_get_remote_location(ice_st);
    info->local_location = pj_ice_strans_get_local_location(ice_st);
    info->remote_host = pj_ice_strans_get_remote_site_addr(ice_st, info->comp_id, PJ_ICE_CAND_TYPE_HOST);
    info->remote_relay = pj_ice_strans_get_remote_site_addr(ice_st, info->comp_id, PJ_ICE_CAND_TYPE_RELAYED);
    info->relay_uuid = pj_ice_strans_get_relay_uuid(ice_st);
    return PJ_TRUE;
}

static void applyCompOverrides(const pj_ice_strans_comp_cfg& o, int* qos_type, pj_bool_t* qos_ignore,
                               unsigned* rcvbuf, unsigned* sndbuf)
{
    if (o.qos_type)
        *qos_type = o.qos_type;
    if (o.qos_ignore_error)
        *qos_ignore = o.qos_ignore_error;
    if (o.so_rcvbuf_size)
        *rcvbuf = o.so_rcvbuf_size;
    if (o.so_sndbuf_size)
        *sndbuf = o.so_sndbuf_size;
}

// Checks on transport id 3 go out through, and come back to, the TURN server
// connection of the component.
static void attachTurnToSession(pj_ice_strans* ice_st, pj_ice_strans_comp* comp)
{
    if (!comp->turn_sock)
        return;
    pj_turn_session* ts = pj_turn_sock_get_session(comp->turn_sock);
    pj_turn_session_set_ice_sess(ts, ice_st->ice, comp->comp_id);
    if (ice_st->ice)
        pj_ice_sess_set_turn_stun_session(ice_st->ice, comp->comp_id, pj_turn_sock_get_turn_stun_session(comp->turn_sock));
}

// A TURN socket the component lets go of: nothing of the ICE session may
// reach it any more.
static void forgetTurnSock(pj_ice_strans* ice_st, pj_ice_strans_comp* comp, pj_turn_sock* sock)
{
    pj_turn_session_set_ice_sess(pj_turn_sock_get_session(sock), nullptr, 0);
    if (ice_st->ice)
        pj_ice_sess_set_turn_stun_session(ice_st->ice, comp->comp_id, nullptr);
    pj_turn_sock_set_user_data(sock, nullptr);
    comp->turn_sock = nullptr;
}

static void detachTurnFromSession(pj_ice_strans* ice_st)
{
    for (unsigned i = 0; i < ice_st->comp_cnt; ++i)
        if (ice_st->comp[i] && ice_st->comp[i]->turn_sock)
            pj_turn_session_set_ice_sess(pj_turn_sock_get_session(ice_st->comp[i]->turn_sock), nullptr, 0);
}

static void addUpdateTurn(pj_ice_strans* ice_st, pj_ice_strans_comp* comp)
{
    int idx = findCand(comp, PJ_ICE_CAND_TYPE_RELAYED);
    bool isNew = idx < 0;
    if (!isNew) {
        comp->cand_list[idx].status = PJ_EPENDING;
        if (comp->default_cand == (unsigned)idx) {
            int srflx = findCand(comp, PJ_ICE_CAND_TYPE_SRFLX);
            comp->default_cand = srflx >= 0 ? (unsigned)srflx : 0;
        }
    } else if (comp->cand_cnt >= PJ_ICE_ST_MAX_CAND) {
        PJ_LOG(4, (ice_st->obj_name, "Comp %d: no room for a TURN candidate", comp->comp_id));
        return;
    }
    const pj_ice_strans_cfg& cfg = ice_st->cfg;
    pj_turn_sock_cfg tcfg = cfg.turn.cfg;
    applyCompOverrides(cfg.comp[comp->comp_id - 1], &tcfg.qos_type, &tcfg.qos_ignore_error, &tcfg.so_rcvbuf_size,
                       &tcfg.so_sndbuf_size);
    pj_turn_sock_cb cb{};
    cb.on_rx_data = &turnOnRxData;
    cb.on_state = &turnOnState;
    cb.on_set_alternate_server = &turnOnSetAlternateServer;
    cb.on_get_alternate_server = &turnOnGetAlternateServer;
    pj_turn_sock* sock = nullptr;
    pj_status_t st = pj_turn_sock_create(&ice_st->cfg.stun_cfg, cfg.af, comp->turn_conn_type, &cb, &tcfg, comp, &sock);
    if (st != PJ_SUCCESS) {
        if (!isNew)
            comp->cand_list[idx].status = st;
        logStatus(ice_st->obj_name, "Failed creating TURN socket", st);
        return;
    }
    comp->turn_sock = sock;
    pj_turn_session_set_bwm_query(pj_turn_sock_get_session(sock), &bwmQuery, comp);
    attachTurnToSession(ice_st, comp);
    if (cfg.use_lync)
        pj_turn_sock_set_role(sock, ice_st->role);
    if (isNew) {
        // Added before the allocation starts, so that a state change reported
        // from inside the allocation finds it.
        idx = (int)comp->cand_cnt++;
        pj_ice_sess_cand& c = comp->cand_list[idx];
        std::memset(&c, 0, sizeof c);
        c.type = PJ_ICE_CAND_TYPE_RELAYED;
        c.status = PJ_EPENDING;
        c.comp_id = (pj_uint8_t)comp->comp_id;
        c.transport_id = 2;
        c.local_pref = kLocalPref;
        setFoundation(ice_st, &c, (char)('0' + idx + 1));
        PJ_LOG(4, (ice_st->obj_name, "Comp %d: TURN relay candidate waiting for allocation", comp->comp_id));
    }
    pj_stun_auth_cred turnStun{};
    turnStun.type = PJ_STUN_AUTH_CRED_DYNAMIC;
    turnStun.data.dyn_cred.user_data = comp;
    turnStun.data.dyn_cred.get_auth = &turnStunGetAuth;
    turnStun.data.dyn_cred.get_cred = &turnStunGetCred;
    turnStun.data.dyn_cred.get_password = &turnStunGetPassword;
    int port = comp->turn_conn_type == PJ_TURN_TP_UDP ? cfg.turn.port : cfg.turn.tcp_port;
    st = pj_turn_sock_alloc(sock, &cfg.turn.server, port, cfg.resolver, &cfg.turn.auth_cred, &turnStun,
                            &cfg.turn.alloc_param);
    if (st != PJ_SUCCESS) {
        logStatus(ice_st->obj_name, "Failed creating TURN allocation", st);
        if (comp->turn_sock == sock) {
            pj_turn_sock_set_user_data(sock, nullptr);
            comp->turn_sock = nullptr;
        }
        idx = findCand(comp, PJ_ICE_CAND_TYPE_RELAYED);
        if (idx >= 0) {
            if (isNew)
                removeCand(comp, (unsigned)idx);
            else
                comp->cand_list[idx].status = st;
        }
    }
}

// --- creation ---------------------------------------------------------------------------
struct Gather
{
    bool host, srflx, turn;
    int turn_conn_type;
};

static Gather gatherFor(int mode, int conn_type)
{
    switch (mode) {
    case PJ_ICE_CAND_MODE_HOST: return {true, false, false, conn_type};
    case PJ_ICE_CAND_MODE_SRFLX: return {false, true, false, conn_type};
    case PJ_ICE_CAND_MODE_RELAY_UDP: return {false, false, true, PJ_TURN_TP_UDP};
    case PJ_ICE_CAND_MODE_RELAY_TCP: return {false, false, true, PJ_TURN_TP_TCP};
    case PJ_ICE_CAND_MODE_HOST_RELAY_UDP: return {true, false, true, PJ_TURN_TP_UDP};
    case PJ_ICE_CAND_MODE_HOST_RELAY_TCP: return {true, false, true, PJ_TURN_TP_TCP};
    default: return {true, true, true, conn_type};
    }
}

static bool sameCand(const pj_ice_sess_cand& a, const pj_ice_sess_cand& b)
{
    return a.type == b.type && a.status == b.status && a.comp_id == b.comp_id && a.transport_id == b.transport_id &&
           a.local_pref == b.local_pref && a.prio == b.prio && pj_sockaddr_cmp(&a.addr, &b.addr) == 0 &&
           pj_sockaddr_cmp(&a.base_addr, &b.base_addr) == 0;
}

static void addHostCands(pj_ice_strans* ice_st, pj_ice_strans_comp* comp)
{
    const pj_ice_strans_cfg& cfg = ice_st->cfg;
    pj_stun_sock_info info;
    if (pj_stun_sock_get_info(comp->stun_sock, &info) != PJ_SUCCESS)
        return;
    char text[64];
    for (unsigned i = 0; i < info.alias_cnt && i < cfg.stun.max_host_cands; ++i) {
        if (comp->cand_cnt >= kMaxHostCandsPerComp) {
            PJ_LOG(4, (ice_st->obj_name, "Too many host candidates"));
            break;
        }
        const pj_sockaddr& a = info.aliases[i];
        if (pj_sockaddr_is_loopback(&a) && !cfg.stun.loop_addr)
            continue;
        pj_sockaddr_print(&a, text, sizeof text, 0);
        if (!cfg.use_lync && cfg.extern_addr[0] && std::strcmp(text, cfg.extern_addr) != 0) {
            PJ_LOG(5, (ice_st->obj_name, "Comp check host:%s is not real set addr:%s", text, cfg.extern_addr));
            continue;
        }
        pj_ice_sess_cand c{};
        c.transport = PJ_CAND_UDP;
        c.type = PJ_ICE_CAND_TYPE_HOST;
        c.status = PJ_SUCCESS;
        c.comp_id = (pj_uint8_t)comp->comp_id;
        c.transport_id = 1;
        c.local_pref = kLocalPref;
        c.addr = c.base_addr = a;
        bool dup = false;
        for (unsigned j = 0; j < comp->cand_cnt && !dup; ++j)
            dup = sameCand(comp->cand_list[j], c);
        pj_sockaddr_print(&a, text, sizeof text, 3);
        if (dup) {
            PJ_LOG(5, (ice_st->obj_name, "Comp %d: host candidate %s is a duplicate", comp->comp_id, text));
            continue;
        }
        comp->cand_list[comp->cand_cnt++] = c;
        setFoundation(ice_st, &comp->cand_list[comp->cand_cnt - 1], (char)('0' + comp->cand_cnt));
        PJ_LOG(4, (ice_st->obj_name, "Comp %d: host candidate %s added", comp->comp_id, text));
    }
}

static pj_status_t createComp(pj_ice_strans* ice_st, unsigned comp_id)
{
    const pj_ice_strans_cfg& cfg = ice_st->cfg;
    auto* comp = PJ_POOL_ZALLOC_T(ice_st->pool, pj_ice_strans_comp);
    comp->ice_st = ice_st;
    comp->comp_id = comp_id;
    ice_st->comp[comp_id - 1] = comp;
    Gather g = gatherFor(cfg.cand_mode, cfg.turn.conn_type);
    comp->turn_conn_type = g.turn_conn_type;
    PJ_LOG(4, (ice_st->obj_name, "Creating comp(%d) need_host:%d need_turn:%d need_srflx:%d component(s)", comp_id,
               g.host, g.turn, g.srflx));

    if (cfg.stun.server.slen > 0 || cfg.stun.max_host_cands > 0) {
        pj_stun_sock_cfg scfg = cfg.stun.cfg;
        applyCompOverrides(cfg.comp[comp_id - 1], &scfg.qos_type, &scfg.qos_ignore_error, &scfg.so_rcvbuf_size,
                           &scfg.so_sndbuf_size);
        pj_uint16_t port = pj_sockaddr_get_port(&scfg.bound_addr);
        if (port != 0)
            pj_sockaddr_set_port(&scfg.bound_addr, (pj_uint16_t)(port + comp_id - 1));
        pj_stun_sock_cb scb{};
        scb.on_rx_data = &stunOnRxData;
        scb.on_status = &stunOnStatus;
        pj_status_t st = pj_stun_sock_create(&ice_st->cfg.stun_cfg, nullptr, cfg.af, &scb, &scfg, comp, &comp->stun_sock);
        if (st != PJ_SUCCESS)
            return st;
        if (g.host && cfg.stun.max_host_cands > 0)
            addHostCands(ice_st, comp);
        if (g.srflx && cfg.stun.server.slen > 0 && comp->cand_cnt < PJ_ICE_ST_MAX_CAND) {
            PJ_LOG(4, (ice_st->obj_name, "Comp %d: srflx candidate starts Binding discovery", comp_id));
            pj_stun_sock_info info;
            pj_stun_sock_get_info(comp->stun_sock, &info);
            unsigned idx = comp->cand_cnt++;
            pj_ice_sess_cand& c = comp->cand_list[idx];
            std::memset(&c, 0, sizeof c);
            c.type = PJ_ICE_CAND_TYPE_SRFLX;
            c.status = PJ_EPENDING;
            c.comp_id = (pj_uint8_t)comp_id;
            c.transport_id = 1;
            c.local_pref = kLocalPref;
            c.base_addr = c.rel_addr = info.aliases[0];
            setFoundation(ice_st, &c, (char)('0' + comp->cand_cnt));
            comp->default_cand = idx;
            st = pj_stun_sock_start(comp->stun_sock, &cfg.stun.server, cfg.stun.port, cfg.resolver);
            if (st != PJ_SUCCESS)
                return st;
        }
    }
    if (g.turn && cfg.turn.server.slen > 0)
        addUpdateTurn(ice_st, comp);
    if (comp->cand_cnt == 0) {
        PJ_LOG(4, (ice_st->obj_name, "Error: no candidate is created due to settings"));
        return PJ_EIGNORED;
    }
    return PJ_SUCCESS;
}

static void strOnDestroy(void* member)
{
    auto* ice_st = static_cast<pj_ice_strans*>(member);
    PJ_LOG(5, (ice_st->obj_name, "ICE stream transport %p destroyed", (void*)ice_st));
    pj_pool_release(ice_st->pool);
}

pj_status_t pj_ice_strans_create(const char* name, const pj_ice_strans_cfg* cfg, unsigned comp_cnt, void* user_data,
                                 const pj_ice_strans_cb* cb, pj_ice_strans** p_ice_st,
                                 pj_ice_strans_copy_remote_fn copy_fn, int role, const void* remote,
                                 const char* call_id)
{
    if (!cfg || comp_cnt < 1 || comp_cnt > PJ_ICE_MAX_COMP || !cb || !p_ice_st || !cfg->stun_cfg.pf)
        return PJ_EINVAL;
    char pname[PJ_MAX_OBJ_NAME];
    std::snprintf(pname, sizeof pname, "%s", name ? name : "ice");
    pj_pool_t* pool = pj_pool_create(cfg->stun_cfg.pf, pname, 128, 128, nullptr);
    if (!pool)
        return PJ_ENOMEM;
    auto* ice_st = PJ_POOL_ZALLOC_T(pool, pj_ice_strans);
    ice_st->pool = pool;
    if (name)
        std::snprintf(ice_st->obj_name, sizeof ice_st->obj_name, "%s", name);
    else
        std::snprintf(ice_st->obj_name, sizeof ice_st->obj_name, "ice%p", (void*)ice_st);
    ice_st->user_data = user_data;
    ice_st->comp_cnt = comp_cnt;
    ice_st->cb = *cb;
    if (copy_fn)
        copy_fn(remote, ice_st);
    ice_st->role = role;
    pj_str_t cid = pj_str(call_id);
    pj_strdup(pool, &ice_st->call_id, &cid);
    PJ_LOG(3, (ice_st->obj_name, "Creating ICE stream transport with %d component(s)", comp_cnt));

    pj_status_t st = pj_grp_lock_create_w_handler(pool, nullptr, ice_st, &strOnDestroy, &ice_st->grp_lock);
    if (st != PJ_SUCCESS) {
        pj_pool_release(pool);
        return st;
    }
    pj_ice_strans_cfg_copy(pool, &ice_st->cfg, cfg);
    if (ice_st->cfg.use_lync && comp_cnt == 1) {
        ice_st->cfg.turn.conn_type = PJ_TURN_TP_TCP;
        ice_st->cfg.stun.max_host_cands = 0;
    }
    ice_st->cfg.stun.cfg.grp_lock = ice_st->grp_lock;
    ice_st->cfg.turn.cfg.grp_lock = ice_st->grp_lock;
    ice_st->state = PJ_ICE_STRANS_STATE_INIT;
    pj_grp_lock_acquire(ice_st->grp_lock);
    for (unsigned i = 0; i < comp_cnt; ++i) {
        st = createComp(ice_st, i + 1);
        if (st != PJ_SUCCESS) {
            pj_grp_lock_release(ice_st->grp_lock);
            pj_ice_strans_destroy(ice_st);
            return st;
        }
    }
    PJ_LOG(4, (ice_st->obj_name, "ICE stream transport %p created", (void*)ice_st));
    *p_ice_st = ice_st;
    checkPendingComplete(ice_st);
    pj_grp_lock_release(ice_st->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_ice_strans_destroy(pj_ice_strans* ice_st)
{
    if (!ice_st)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice_st->grp_lock);
    if (ice_st->destroy_req) {
        pj_grp_lock_release(ice_st->grp_lock);
        return PJ_SUCCESS;
    }
    ice_st->destroy_req = PJ_TRUE;
    PJ_LOG(5, (ice_st->obj_name, "ICE stream transport %p destroy request..", (void*)ice_st));
    detachTurnFromSession(ice_st);
    if (ice_st->ice) {
        pj_ice_sess_destroy(ice_st->ice);
        ice_st->ice = nullptr;
    }
    for (unsigned i = 0; i < ice_st->comp_cnt; ++i) {
        pj_ice_strans_comp* comp = ice_st->comp[i];
        if (!comp)
            continue;
        if (comp->stun_sock) {
            pj_stun_sock_set_user_data(comp->stun_sock, nullptr);
            pj_stun_sock_destroy(comp->stun_sock);
            comp->stun_sock = nullptr;
        }
        if (comp->turn_sock) {
            pj_turn_sock_set_user_data(comp->turn_sock, nullptr);
            pj_turn_sock_destroy(comp->turn_sock);
            comp->turn_sock = nullptr;
        }
    }
    pj_grp_lock_t* glock = ice_st->grp_lock;
    pj_grp_lock_dec_ref(glock);
    pj_grp_lock_release(glock);
    return PJ_SUCCESS;
}

// --- ICE session ------------------------------------------------------------------------------
static pj_ice_strans* strOf(pj_ice_sess* ice) { return static_cast<pj_ice_strans*>(pj_ice_sess_get_user_data(ice)); }

static pj_status_t ice_tx_pkt(pj_ice_sess* ice, unsigned comp_id, unsigned transport_id, const void* pkt,
                            pj_size_t size, const pj_sockaddr_t* dst, unsigned dst_len)
{
    pj_ice_strans* ice_st = strOf(ice);
    if (!ice_st || comp_id == 0 || comp_id > ice_st->comp_cnt)
        return PJ_EINVAL;
    pj_ice_strans_comp* comp = ice_st->comp[comp_id - 1];
    pj_status_t st;
    if (transport_id == 1 && comp->stun_sock)
        st = pj_stun_sock_sendto(comp->stun_sock, nullptr, pkt, (unsigned)size, 0, dst, dst_len);
    else if ((transport_id == 2 || transport_id == 3) && comp->turn_sock)
        st = pj_turn_sock_sendto(comp->turn_sock, transport_id == 3, static_cast<const pj_uint8_t*>(pkt),
                                 (unsigned)size, dst, dst_len);
    else
        st = PJ_EINVALIDOP;
    return st == PJ_EPENDING ? PJ_SUCCESS : st;
}

static pj_status_t iceLocalAddr(pj_ice_sess* ice, unsigned comp_id, unsigned transport_id, pj_sockaddr* addr)
{
    pj_ice_strans* ice_st = strOf(ice);
    if (!ice_st || comp_id == 0 || comp_id > ice_st->comp_cnt || !ice_st->comp[comp_id - 1])
        return PJ_EINVAL;
    pj_ice_strans_comp* comp = ice_st->comp[comp_id - 1];
    if (transport_id == 1 && comp->stun_sock) {
        pj_stun_sock_info info;
        pj_status_t st = pj_stun_sock_get_info(comp->stun_sock, &info);
        *addr = info.bound_addr;
        return st;
    }
    if ((transport_id == 2 || transport_id == 3) && comp->turn_sock) {
        pj_turn_session_info info;
        pj_status_t st = pj_turn_sock_get_info(comp->turn_sock, &info);
        *addr = info.local_addr;
        return st;
    }
    return PJ_ENOTFOUND;
}

static void ice_rx_data(pj_ice_sess* ice, unsigned comp_id, unsigned, unsigned input_flag, void* pkt, pj_size_t size,
                      const pj_sockaddr_t* src, unsigned src_len)
{
    pj_ice_strans* ice_st = strOf(ice);
    if (ice_st && ice_st->cb.on_rx_data)
        ice_st->cb.on_rx_data(ice_st, comp_id, input_flag, pkt, size, src, src_len);
}

// Lync: a controlled agent whose media does not go through the relay commits
// the bandwidth reservation of each component's selected pair.
static void commitBandwidth(pj_ice_strans* ice_st, pj_ice_sess* ice)
{
    if (pj_ice_sess_get_role(ice) != PJ_ICE_SESS_ROLE_CONTROLLED)
        return;
    for (unsigned i = 0; i < ice_st->comp_cnt; ++i) {
        const pj_ice_sess_comp* sc = pj_ice_sess_get_comp(ice, i + 1);
        if (sc && sc->valid_check && sc->valid_check->lcand->transport_id == 2)
            return;
    }
    for (unsigned i = 0; i < ice_st->comp_cnt; ++i) {
        pj_ice_strans_comp* comp = ice_st->comp[i];
        const pj_ice_sess_comp* sc = pj_ice_sess_get_comp(ice, i + 1);
        pj_turn_session* ts = comp->turn_sock ? pj_turn_sock_get_session(comp->turn_sock) : nullptr;
        if (!ts || !sc || !sc->nominated_check)
            break;
        const pj_ice_sess_check* c = sc->nominated_check;
        pj_ice_sess_cand_addrs pair{};
        pair.local_addr = c->lcand->addr;
        pair.local_base = c->lcand->base_addr;
        pair.local_is_relay = c->lcand->type == PJ_ICE_CAND_TYPE_RELAYED;
        pair.remote_addr = c->rcand->addr;
        pair.remote_is_relay = c->rcand->type == PJ_ICE_CAND_TYPE_RELAYED;
        pair.remote_location = pj_ice_strans_get_remote_location(ice_st);
        pair.local_location = pj_ice_strans_get_local_location(ice_st);
        pj_turn_session_bwm_commit(ts, &pair);
    }
}

static void iceOnComplete(pj_ice_sess* ice, pj_status_t status)
{
    pj_ice_strans* ice_st = strOf(ice);
    if (!ice_st)
        return;
    pj_grp_lock_acquire(ice_st->grp_lock);
    pj_uint64_t ms = pj_get_monotonic_msec() - ice_st->start_msec;
    char buf[120];
    if (status != PJ_SUCCESS) {
        pj_str_t e = pj_strerror(status, buf, sizeof buf);
        PJ_LOG(4, (ice_st->obj_name, "ICE negotiation failed after %ds:%03d: %.*s", (int)(ms / 1000),
                   (int)(ms % 1000), (int)e.slen, e.ptr));
    } else {
        PJ_LOG(4, (ice_st->obj_name, "ICE negotiation success after %ds:%03d", (int)(ms / 1000), (int)(ms % 1000)));
        for (unsigned i = 0; i < ice_st->comp_cnt; ++i) {
            pj_ice_strans_comp* comp = ice_st->comp[i];
            const pj_ice_sess_comp* sc = pj_ice_sess_get_comp(ice, i + 1);
            const pj_ice_sess_check* v = sc ? sc->valid_check : nullptr;
            if (!v) {
                PJ_LOG(4, (ice_st->obj_name, "Comp %d: disabled", i + 1));
                continue;
            }
            char l[64], r[64];
            PJ_LOG(4, (ice_st->obj_name, " Comp %d: sending from %s candidate %s to %s candidate %s", i + 1,
                       pj_ice_get_cand_type_name(v->lcand->type), pj_sockaddr_print(&v->lcand->addr, l, sizeof l, 3),
                       pj_ice_get_cand_type_name(v->rcand->type), pj_sockaddr_print(&v->rcand->addr, r, sizeof r, 3)));
            if (v->lcand->transport_id == 2 && comp->turn_sock) {
                // Media through the relay goes as ChannelData from here on.
                status = pj_turn_sock_bind_channel(comp->turn_sock, &v->rcand->addr,
                                                   pj_sockaddr_get_len(&v->rcand->addr));
                pj_turn_sock_set_log(comp->turn_sock, kQuietIndicationLog);
            }
        }
    }
    if (status == PJ_SUCCESS && ice_st->cfg.use_lync)
        commitBandwidth(ice_st, ice);
    ice_st->state = status == PJ_SUCCESS ? PJ_ICE_STRANS_STATE_RUNNING : PJ_ICE_STRANS_STATE_FAILED;
    if (!ice_st->destroy_req && ice_st->cb.on_ice_complete)
        ice_st->cb.on_ice_complete(ice_st, PJ_ICE_STRANS_OP_NEGOTIATION, status);
    pj_grp_lock_release(ice_st->grp_lock);
}

pj_status_t pj_ice_strans_init_ice(pj_ice_strans* ice_st, int role, pj_bool_t host_only, const pj_str_t* local_ufrag,
                                   const pj_str_t* local_passwd)
{
    if (!ice_st)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice_st->grp_lock);
    if (ice_st->ice || ice_st->comp_cnt == 0 || !ice_st->comp[0]) {
        pj_grp_lock_release(ice_st->grp_lock);
        return PJ_EINVALIDOP;
    }
    pj_ice_sess_cb icb{};
    icb.on_ice_complete = &iceOnComplete;
    icb.on_rx_data = &ice_rx_data;
    icb.on_tx_pkt = &ice_tx_pkt;
    icb.on_get_local_addr = &iceLocalAddr;
    pj_ice_sess* ice = nullptr;
    pj_status_t st = pj_ice_sess_create(&ice_st->cfg.stun_cfg, ice_st->obj_name, role, ice_st->comp_cnt, &icb,
                                        local_ufrag, local_passwd, ice_st->grp_lock, &ice);
    if (st != PJ_SUCCESS) {
        pj_grp_lock_release(ice_st->grp_lock);
        return st;
    }
    ice_st->ice = ice;
    pj_ice_sess_set_user_data(ice, ice_st);
    pj_ice_sess_set_options(ice, &ice_st->cfg.opt);
    pj_ice_strans_comp* first = ice_st->comp[0];
    if (first->default_cand < first->cand_cnt && first->cand_list[first->default_cand].type == PJ_ICE_CAND_TYPE_SRFLX) {
        const pj_uint8_t prefs[4] = {100, 110, 126, 0};
        pj_ice_sess_set_prefs(ice, prefs);
    }
    for (unsigned i = 0; i < ice_st->comp_cnt && st == PJ_SUCCESS; ++i) {
        pj_ice_strans_comp* comp = ice_st->comp[i];
        if (comp->turn_sock) {
            PJ_LOG(5, (ice_st->obj_name, "Disabling STUN Indication logging for component %d", comp->comp_id));
            comp->turn_log_off = PJ_FALSE;
            attachTurnToSession(ice_st, comp);
        }
        for (unsigned j = 0; j < comp->cand_cnt && st == PJ_SUCCESS; ++j) {
            const pj_ice_sess_cand& c = comp->cand_list[j];
            // A candidate still pending or failed has no address to check from.
            if (c.status != PJ_SUCCESS) {
                PJ_LOG(4, (ice_st->obj_name, "Candidate %d of comp %d is not added (pending)", j, comp->comp_id));
                continue;
            }
            if (host_only && c.type != PJ_ICE_CAND_TYPE_HOST)
                continue;
            unsigned len = pj_sockaddr_get_len(&c.addr);
            st = pj_ice_sess_add_cand(ice, comp->comp_id, c.transport, c.transport_id, c.type, c.local_pref,
                                      &c.foundation, &c.addr, &c.base_addr, &c.rel_addr, (int)len, nullptr);
            if (st == PJ_SUCCESS && c.type == PJ_ICE_CAND_TYPE_RELAYED && c.transport == PJ_CAND_TCP_ACTIVE) {
                pj_str_t f = pj_str(ice_st->cfg.external ? "5" : "4");
                st = pj_ice_sess_add_cand(ice, comp->comp_id, PJ_CAND_TCP_PASSIVE, c.transport_id, c.type, kLocalPref,
                                          &f, &c.addr, &c.base_addr, &c.rel_addr, (int)len, nullptr);
            }
            if (st == PJ_SUCCESS && ice_st->cfg.use_lync && ice_st->cfg.external &&
                c.type == PJ_ICE_CAND_TYPE_RELAYED && pj_sockaddr_has_addr(&c.rel_addr) &&
                pj_sockaddr_cmp(&c.rel_addr, &c.base_addr) != 0) {
                char fch = (char)('0' + (pj_ice_sess_get_lcand_cnt(ice) + 1) / ice_st->comp_cnt);
                pj_str_t f{&fch, 1};
                st = pj_ice_sess_add_cand(ice, comp->comp_id, c.transport, 3, PJ_ICE_CAND_TYPE_SRFLX, kLocalPref, &f,
                                          &c.rel_addr, &c.base_addr, &c.base_addr, (int)len, nullptr);
            }
        }
    }
    if (st != PJ_SUCCESS) {
        detachTurnFromSession(ice_st);
        pj_ice_sess_destroy(ice);
        ice_st->ice = nullptr;
        ice_st->state = PJ_ICE_STRANS_STATE_INIT;
        pj_grp_lock_release(ice_st->grp_lock);
        return st;
    }
    ice_st->state = PJ_ICE_STRANS_STATE_SESS_READY;
    pj_grp_lock_release(ice_st->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_ice_strans_start_ice(pj_ice_strans* ice_st, const pj_str_t* rem_ufrag, const pj_str_t* rem_passwd,
                                    unsigned rcand_cnt, const pj_ice_sess_cand rcand[])
{
    if (!ice_st || !rem_ufrag || !rem_passwd || rcand_cnt == 0 || !rcand)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice_st->grp_lock);
    if (!ice_st->ice) {
        pj_grp_lock_release(ice_st->grp_lock);
        return PJ_EINVALIDOP;
    }
    ice_st->start_msec = pj_get_monotonic_msec();
    pj_status_t st = pj_ice_sess_create_check_list(ice_st->ice, rem_ufrag, rem_passwd, rcand_cnt, rcand);
    if (st != PJ_SUCCESS) {
        ice_st->state = PJ_ICE_STRANS_STATE_FAILED;
        pj_grp_lock_release(ice_st->grp_lock);
        return st;
    }
    if (!ice_st->cfg.use_lync && ice_st->comp[0]->turn_sock) {
        for (unsigned i = 0; i < ice_st->comp_cnt && st == PJ_SUCCESS; ++i) {
            pj_ice_strans_comp* comp = ice_st->comp[i];
            if (!comp->turn_sock)
                continue;
            pj_sockaddr addrs[PJ_ICE_MAX_REMOTE_CAND];
            unsigned n = 0;
            for (unsigned j = 0; j < rcand_cnt && n < PJ_ICE_MAX_REMOTE_CAND; ++j)
                if (rcand[j].comp_id == comp->comp_id)
                    addrs[n++] = rcand[j].addr;
            if (n > 0)
                st = pj_turn_sock_set_perm(comp->turn_sock, n, addrs, 1);
        }
    }
    if (st == PJ_SUCCESS) {
        ice_st->state = PJ_ICE_STRANS_STATE_NEGO;
        st = pj_ice_sess_start_check(ice_st->ice);
    }
    if (st != PJ_SUCCESS)
        pj_ice_strans_stop_ice(ice_st);
    pj_grp_lock_release(ice_st->grp_lock);
    return st;
}

pj_status_t pj_ice_strans_stop_ice(pj_ice_strans* ice_st)
{
    if (!ice_st)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice_st->grp_lock);
    if (ice_st->ice) {
        detachTurnFromSession(ice_st);
        pj_ice_sess_destroy(ice_st->ice);
        ice_st->ice = nullptr;
    }
    ice_st->state = PJ_ICE_STRANS_STATE_INIT;
    pj_grp_lock_release(ice_st->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_ice_strans_sendto(pj_ice_strans* ice_st, unsigned comp_id, const void* data, pj_size_t data_len,
                                 const pj_sockaddr_t* dst_addr, int dst_addr_len)
{
    if (!ice_st || !data || !dst_addr || comp_id == 0 || comp_id > ice_st->comp_cnt || dst_addr_len == 0)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice_st->grp_lock);
    pj_ice_strans_comp* comp = ice_st->comp[comp_id - 1];
    pj_status_t st;
    if (!comp || comp->default_cand >= comp->cand_cnt) {
        st = PJ_EINVALIDOP;
    } else if (ice_st->ice &&
               !(pj_ice_sess_is_complete(ice_st->ice) && pj_ice_sess_get_status(ice_st->ice) != PJ_SUCCESS)) {
        st = pj_ice_sess_send_data(ice_st->ice, comp_id, data, data_len);
    } else {
        const pj_ice_sess_cand& def = comp->cand_list[comp->default_cand];
        if (def.status != PJ_SUCCESS) {
            st = PJ_EINVALIDOP;
        } else if (def.type != PJ_ICE_CAND_TYPE_RELAYED) {
            st = comp->stun_sock ? pj_stun_sock_sendto(comp->stun_sock, nullptr, data, (unsigned)data_len, 0, dst_addr,
                                                       (unsigned)dst_addr_len)
                                 : PJ_EINVALIDOP;
        } else if (!comp->turn_sock) {
            st = PJ_EINVALIDOP;
        } else if (ice_st->cfg.use_lync && comp->turn_conn_type != PJ_TURN_TP_UDP &&
                   data_len > PJ_ICE_ST_TCP_FRAME_MAX - 4) {
            // The MS-TURN stream frame carries at most 1496 bytes.
            st = PJ_ETOOBIG;
        } else {
            if (!comp->turn_log_off) {
                pj_turn_sock_set_log(comp->turn_sock, kQuietIndicationLog);
                comp->turn_log_off = PJ_TRUE;
            }
            st = pj_turn_sock_sendto(comp->turn_sock, PJ_FALSE, static_cast<const pj_uint8_t*>(data),
                                     (unsigned)data_len, dst_addr, (unsigned)dst_addr_len);
        }
    }
    pj_grp_lock_release(ice_st->grp_lock);
    return st == PJ_EPENDING ? PJ_SUCCESS : st;
}

// --- queries ---------------------------------------------------------------------------------------
int pj_ice_strans_get_state(pj_ice_strans* ice_st) { return ice_st ? ice_st->state : PJ_ICE_STRANS_STATE_NULL; }
void* pj_ice_strans_get_user_data(pj_ice_strans* ice_st) { return ice_st ? ice_st->user_data : nullptr; }
pj_grp_lock_t* pj_ice_strans_get_grp_lock(pj_ice_strans* ice_st) { return ice_st ? ice_st->grp_lock : nullptr; }
pj_pool_t* pj_ice_strans_get_pool(pj_ice_strans* ice_st) { return ice_st ? ice_st->pool : nullptr; }

pj_status_t pj_ice_strans_get_options(pj_ice_strans* ice_st, pj_ice_sess_options* opt)
{
    if (!ice_st || !opt)
        return PJ_EINVAL;
    *opt = ice_st->cfg.opt;
    return PJ_SUCCESS;
}

pj_status_t pj_ice_strans_set_options(pj_ice_strans* ice_st, const pj_ice_sess_options* opt)
{
    if (!ice_st || !opt)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice_st->grp_lock);
    ice_st->cfg.opt = *opt;
    if (ice_st->ice)
        pj_ice_sess_set_options(ice_st->ice, opt);
    pj_grp_lock_release(ice_st->grp_lock);
    return PJ_SUCCESS;
}

pj_bool_t pj_ice_strans_has_sess(pj_ice_strans* ice_st) { return ice_st && ice_st->ice; }
pj_bool_t pj_ice_strans_sess_is_running(pj_ice_strans* ice_st)
{
    if (!ice_st)
        return PJ_FALSE;
    pj_grp_lock_acquire(ice_st->grp_lock);
    pj_bool_t running = ice_st->ice && pj_ice_sess_get_rcand_cnt(ice_st->ice) > 0 &&
                        !pj_ice_sess_is_complete(ice_st->ice);
    pj_grp_lock_release(ice_st->grp_lock);
    return running;
}
// Read under the transport's group lock, which the session shares: the session pointer is replaced
// and the completion state written on the worker's thread while the call layer asks from its own.
pj_bool_t pj_ice_strans_sess_is_complete(pj_ice_strans* ice_st)
{
    if (!ice_st)
        return PJ_FALSE;
    pj_grp_lock_acquire(ice_st->grp_lock);
    pj_bool_t done = ice_st->ice && pj_ice_sess_is_complete(ice_st->ice);
    pj_grp_lock_release(ice_st->grp_lock);
    return done;
}

unsigned pj_ice_strans_get_running_comp_cnt(pj_ice_strans* ice_st)
{
    if (!ice_st)
        return 0;
    if (ice_st->ice && pj_ice_sess_get_rcand_cnt(ice_st->ice) > 0)
        return pj_ice_sess_get_comp_cnt(ice_st->ice);
    return ice_st->comp_cnt;
}

pj_status_t pj_ice_strans_get_ufrag_pwd(pj_ice_strans* ice_st, pj_str_t* loc_ufrag, pj_str_t* loc_pwd,
                                        pj_str_t* rem_ufrag, pj_str_t* rem_pwd)
{
    if (!ice_st || !ice_st->ice)
        return PJ_EINVALIDOP;
    pj_str_t lu, lp, ru, rp;
    pj_ice_sess_get_ufrag_pwd(ice_st->ice, &lu, &lp, &ru, &rp);
    if (loc_ufrag)
        *loc_ufrag = lu;
    if (loc_pwd)
        *loc_pwd = lp;
    if (rem_ufrag || rem_pwd) {
        if (pj_ice_sess_get_rcand_cnt(ice_st->ice) == 0)
            return PJ_EINVALIDOP;
        if (rem_ufrag)
            *rem_ufrag = ru;
        if (rem_pwd)
            *rem_pwd = rp;
    }
    return PJ_SUCCESS;
}

unsigned pj_ice_strans_get_cands_count(pj_ice_strans* ice_st, unsigned comp_id)
{
    if (!ice_st || !ice_st->ice)
        return 0;
    unsigned n = 0;
    for (unsigned i = 0; i < pj_ice_sess_get_lcand_cnt(ice_st->ice); ++i)
        n += pj_ice_sess_get_lcand(ice_st->ice, i)->comp_id == comp_id;
    return n;
}

pj_status_t pj_ice_strans_enum_cands(pj_ice_strans* ice_st, unsigned comp_id, unsigned* count, pj_ice_sess_cand cand[])
{
    if (!ice_st || !count || !cand || comp_id == 0 || comp_id > ice_st->comp_cnt)
        return PJ_EINVAL;
    if (!ice_st->ice)
        return PJ_EINVALIDOP;
    pj_grp_lock_acquire(ice_st->grp_lock);
    unsigned n = 0;
    for (unsigned i = 0; i < pj_ice_sess_get_lcand_cnt(ice_st->ice) && n < *count; ++i) {
        const pj_ice_sess_cand* c = pj_ice_sess_get_lcand(ice_st->ice, i);
        if (c->comp_id == comp_id)
            cand[n++] = *c;
    }
    *count = n;
    pj_grp_lock_release(ice_st->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_ice_strans_get_def_cand(pj_ice_strans* ice_st, unsigned comp_id, pj_ice_sess_cand* cand)
{
    if (!ice_st || !cand || comp_id == 0 || comp_id > ice_st->comp_cnt)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice_st->grp_lock);
    const pj_ice_sess_check* v = pj_ice_strans_get_valid_pair(ice_st, comp_id);
    pj_ice_strans_comp* comp = ice_st->comp[comp_id - 1];
    pj_status_t st = PJ_SUCCESS;
    if (v)
        *cand = *v->lcand;
    else if (comp && comp->default_cand < comp->cand_cnt)
        *cand = comp->cand_list[comp->default_cand];
    else
        st = PJ_ENOTFOUND;
    pj_grp_lock_release(ice_st->grp_lock);
    return st;
}

const pj_ice_sess_check* pj_ice_strans_get_valid_pair(pj_ice_strans* ice_st, unsigned comp_id)
{
    if (!ice_st || !ice_st->ice)
        return nullptr;
    const pj_ice_sess_comp* c = pj_ice_sess_get_comp(ice_st->ice, comp_id);
    return c ? c->valid_check : nullptr;
}

int pj_ice_strans_get_role(pj_ice_strans* ice_st)
{
    return ice_st && ice_st->ice ? pj_ice_sess_get_role(ice_st->ice) : PJ_ICE_SESS_ROLE_UNKNOWN;
}
pj_status_t pj_ice_strans_change_role(pj_ice_strans* ice_st, int new_role)
{
    if (!ice_st)
        return PJ_EINVAL;
    return ice_st->ice ? pj_ice_sess_change_role(ice_st->ice, new_role) : PJ_EINVALIDOP;
}
int pj_ice_strans_get_role2(pj_ice_strans* ice_st) { return ice_st ? ice_st->role : 0; }
int pj_ice_strans_get_local_location(pj_ice_strans* ice_st) { return ice_st && ice_st->cfg.external ? 1 : 2; }
int pj_ice_strans_get_remote_location(pj_ice_strans* ice_st) { return ice_st ? ice_st->cfg.remote_location : 0; }
const char* pj_ice_strans_get_relay_uuid(pj_ice_strans* ice_st)
{
    return ice_st && ice_st->call_id.ptr ? ice_st->call_id.ptr : "";
}
pj_ice_sess_cand* pj_ice_strans_get_remote_cand_list(pj_ice_strans* ice_st)
{
    return ice_st ? ice_st->rem_cand : nullptr;
}

const pj_sockaddr* pj_ice_strans_get_remote_site_addr(pj_ice_strans* ice_st, unsigned comp_id, int type)
{
    if (!ice_st)
        return nullptr;
    for (const pj_ice_sess_cand& c : ice_st->rem_cand)
        if (c.comp_id != 0 && c.comp_id == comp_id && c.type == type)
            return &c.addr;
    return nullptr;
}

pj_turn_sock* pj_ice_strans_get_turn_sock(pj_ice_strans* ice_st, unsigned comp_id)
{
    if (!ice_st || comp_id == 0 || comp_id > ice_st->comp_cnt || !ice_st->comp[comp_id - 1])
        return nullptr;
    return ice_st->comp[comp_id - 1]->turn_sock;
}

int pj_ice_strans_get_turn_check_bwn_valid(pj_ice_strans* ice_st)
{
    if (!ice_st)
        return 1;
    for (unsigned i = 0; i < ice_st->comp_cnt; ++i) {
        pj_turn_sock* t = ice_st->comp[i] ? ice_st->comp[i]->turn_sock : nullptr;
        if (!t || !pj_turn_sock_get_local_site_valid(t) || !pj_turn_sock_get_remote_site_valid(t))
            return 0;
    }
    return 1;
}

pj_sock_t pj_ice_strans_comp_sockfd(pj_ice_strans* ice_st, unsigned comp_index, pj_bool_t turn)
{
    if (!ice_st || comp_index >= ice_st->comp_cnt || !ice_st->comp[comp_index])
        return PJ_INVALID_SOCKET;
    pj_ice_strans_comp* comp = ice_st->comp[comp_index];
    return turn ? pj_turn_get_sockfd(comp->turn_sock) : pj_stun_get_sockfd(comp->stun_sock);
}

const pj_sockaddr* pj_ice_strans_get_valid_check_remote_addr(pj_ice_strans* ice_st, unsigned comp_index)
{
    const pj_ice_sess_check* v = comp_index < PJ_ICE_MAX_COMP ? pj_ice_strans_get_valid_pair(ice_st, comp_index + 1)
                                                              : nullptr;
    return v ? &v->rcand->addr : nullptr;
}

pj_bool_t pj_ice_strans_valid_check_lcand_is_turn(pj_ice_strans* ice_st, unsigned comp_index)
{
    const pj_ice_sess_check* v = comp_index < PJ_ICE_MAX_COMP ? pj_ice_strans_get_valid_pair(ice_st, comp_index + 1)
                                                              : nullptr;
    return v && v->lcand->type == PJ_ICE_CAND_TYPE_RELAYED;
}

unsigned pj_ice_strans_get_comp_id(pj_ice_strans_comp* comp) { return comp ? comp->comp_id : 0; }
pj_ice_strans* pj_ice_strans_get_ice_st_by_comp(pj_ice_strans_comp* comp) { return comp ? comp->ice_st : nullptr; }
void* pj_ice_strans_get_user_data_by_comp(pj_ice_strans_comp* comp)
{
    return comp ? comp->ice_st->user_data : nullptr;
}
