// The ICE session: check list, pacing, triggered checks, nomination,
// completion and keep-alives.
#include <pjnath/ice_session.h>

#include <pj/grp_lock.h>
#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>

#include <cstdio>

namespace {
const char* const kCheckStateNames[] = {"Frozen", "Waiting", "In Progress", "Succeeded", "Failed"};
const char* const kClistStateNames[] = {"Idle", "Running", "Completed"};
const char* const kCandTypeNames[] = {"host", "srflx", "prflx", "relay"};
const char* const kRoleNames[] = {"Unknown", "Controlled", "Controlling"};

enum TimerId { TIMER_NONE, TIMER_CONTROLLED_WAIT_NOM, TIMER_COMPLETION_CALLBACK, TIMER_START_NOMINATED_CHECK,
               TIMER_KEEP_ALIVE };
constexpr pj_uint32_t kLyncTcpActiveLowering = 0x9B0000;
constexpr pj_uint32_t kLyncTcpPassiveLowering = 0xA10000;

// The context of a message the session sends: which transport carries it and,
// for a check, which check it is.
struct MsgToken
{
    pj_ice_sess* ice;
    unsigned transport_id;
    pj_ice_sess_checklist* clist;
    int ckid;
};

struct SessData
{
    pj_ice_sess* ice;
    unsigned comp_id;
};

struct EarlyCheck
{
    unsigned comp_id;
    unsigned transport_id;
    pj_sockaddr src;
    unsigned src_len;
    pj_uint32_t priority;
    bool use_candidate;
};
} // namespace

struct pj_ice_sess
{
    char obj_name[PJ_MAX_OBJ_NAME];
    pj_pool_t* pool;
    void* user_data;
    pj_grp_lock_t* grp_lock;
    int role;
    pj_ice_sess_options opt;
    pj_uint64_t tie_breaker;
    pj_uint8_t prefs[4];
    pj_bool_t is_nominating;
    pj_bool_t is_complete;
    pj_bool_t is_destroying;
    pj_status_t ice_status;
    pj_timer_entry timer;
    pj_ice_sess_cb cb;
    pj_stun_config stun_cfg;
    pj_str_t rx_ufrag, tx_ufrag, rx_uname, tx_uname, rx_pass, tx_pass;
    unsigned comp_cnt;
    pj_ice_sess_comp comp[PJ_ICE_MAX_COMP];
    SessData sess_data[PJ_ICE_MAX_COMP];
    unsigned comp_ka;
    unsigned lcand_cnt;
    pj_ice_sess_cand lcand[PJ_ICE_MAX_CAND];
    unsigned rcand_cnt;
    pj_ice_sess_cand rcand[PJ_ICE_MAX_CAND];
    MsgToken tp_data[4];
    unsigned early_cnt;
    EarlyCheck early[PJ_ICE_MAX_CAND];
    pj_ice_sess_checklist clist;
    pj_ice_sess_checklist valid_list;
    char txt[128];
};

static const char* checkText(pj_ice_sess* ice, const pj_ice_sess_checklist* list, const pj_ice_sess_check* c)
{
    char l[64], r[64];
    pj_sockaddr_print(&c->lcand->addr, l, sizeof l, 0);
    pj_sockaddr_print(&c->rcand->addr, r, sizeof r, 0);
    char full[256];
    std::snprintf(full, sizeof full, "%d: [%d] %s:%d-->%s:%d", (int)(c - list->checks), c->lcand->comp_id, l,
                  pj_sockaddr_get_port(&c->lcand->addr), r, pj_sockaddr_get_port(&c->rcand->addr));
    // Cut to the 127 characters the log line keeps.
    size_t n = std::strlen(full);
    n = n < sizeof ice->txt - 1 ? n : sizeof ice->txt - 1;
    std::memcpy(ice->txt, full, n);
    ice->txt[n] = '\0';
    return ice->txt;
}

const char* pj_ice_get_cand_type_name(int type)
{
    return type >= 0 && type < 4 ? kCandTypeNames[type] : "???";
}
const char* pj_ice_sess_role_name(int role) { return role >= 0 && role < 3 ? kRoleNames[role] : "??"; }

pj_uint32_t pj_ice_calc_cand_prio(pj_uint8_t type_pref, pj_uint16_t local_pref, unsigned comp_id)
{
    return ((pj_uint32_t)type_pref << 24) + ((pj_uint32_t)local_pref << 8) + (256 - comp_id);
}

static pj_uint32_t lyncLowering(const pj_ice_sess* ice, int transport)
{
    if (!ice->stun_cfg.use_lync)
        return 0;
    return transport == PJ_CAND_TCP_ACTIVE ? kLyncTcpActiveLowering
                                           : (transport == PJ_CAND_TCP_PASSIVE ? kLyncTcpPassiveLowering : 0);
}

static pj_uint64_t pairPrio(const pj_ice_sess* ice, const pj_ice_sess_cand* l, const pj_ice_sess_cand* r)
{
    pj_uint64_t g, d;
    if (ice->role == PJ_ICE_SESS_ROLE_CONTROLLING) {
        g = l->prio;
        d = r->prio;
    } else {
        g = r->prio;
        d = l->prio;
    }
    pj_uint64_t mn = g < d ? g : d, mx = g > d ? g : d;
    return (mn << 32) + 2 * mx + (g > d ? 1 : 0);
}

// --- credentials for the components' STUN sessions ---------------------------------
static pj_ice_sess* iceOf(void* user_data) { return static_cast<SessData*>(user_data)->ice; }

static pj_status_t stun_auth_get_auth(void*, pj_pool_t*, pj_str_t* realm, pj_str_t* nonce)
{
    realm->slen = 0;
    nonce->slen = 0;
    return PJ_SUCCESS;
}

static pj_status_t stun_auth_get_cred(const pj_stun_msg* msg, void* user_data, pj_pool_t*, pj_str_t* realm,
                                   pj_str_t* username, pj_str_t* nonce, int* data_type, pj_str_t* data)
{
    pj_ice_sess* ice = iceOf(user_data);
    realm->slen = 0;
    nonce->slen = 0;
    *data_type = PJ_STUN_PASSWD_PLAIN;
    if (PJ_STUN_IS_RESPONSE(msg->hdr.type)) {
        *username = ice->rx_uname;
        *data = ice->rx_pass;
    } else {
        *username = ice->tx_uname;
        *data = ice->tx_pass;
    }
    return PJ_SUCCESS;
}

static pj_status_t stun_auth_get_password(const pj_stun_msg* msg, void* user_data, const pj_str_t*,
                                       const pj_str_t* username, pj_pool_t*, int* data_type, pj_str_t* data)
{
    pj_ice_sess* ice = iceOf(user_data);
    *data_type = PJ_STUN_PASSWD_PLAIN;
    if (PJ_STUN_IS_REQUEST(msg->hdr.type) || PJ_STUN_IS_INDICATION(msg->hdr.type)) {
        // The part before ':' must be our own fragment.
        const char* colon = pj_strchr(username, ':');
        pj_str_t first{username->ptr, colon ? (pj_ssize_t)(colon - username->ptr) : username->slen};
        if (pj_strcmp(&first, &ice->rx_ufrag) != 0)
            return PJ_STATUS_FROM_STUN_CODE(401);
        *data = ice->rx_pass;
        return PJ_SUCCESS;
    }
    if (pj_strcmp(username, &ice->tx_uname) != 0)
        return PJ_STATUS_FROM_STUN_CODE(401);
    *data = ice->tx_pass;
    return PJ_SUCCESS;
}

// --- creation and destruction ------------------------------------------------------------
static void iceOnDestroy(void* member)
{
    auto* ice = static_cast<pj_ice_sess*>(member);
    PJ_LOG(4, (ice->obj_name, "ICE session %p destroyed", (void*)ice));
    pj_pool_release(ice->pool);
}

static void onTimer(pj_timer_heap_t*, pj_timer_entry* e);
static void periodicCheck(pj_timer_heap_t*, pj_timer_entry* e);
static pj_status_t stunOnSendMsg(pj_stun_session*, void*, const void*, pj_size_t, const pj_sockaddr_t*, unsigned);
static pj_status_t stunOnRxRequest(pj_stun_session*, const pj_uint8_t*, unsigned, const pj_stun_rx_data*, void*,
                                   const pj_sockaddr_t*, unsigned);
static void stunOnRequestComplete(pj_stun_session*, pj_status_t, void*, pj_stun_tx_data*, const pj_stun_msg*,
                                  const pj_sockaddr_t*, unsigned);
static pj_status_t stunOnRxIndication(pj_stun_session*, const pj_uint8_t*, unsigned, const pj_stun_msg*, void*,
                                      const pj_sockaddr_t*, unsigned);

static void randomText(pj_pool_t* pool, pj_str_t* out, unsigned len)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    out->ptr = static_cast<char*>(pj_pool_alloc(pool, len));
    pj_uint8_t bytes[64];
    pj_random_bytes(bytes, len);
    for (unsigned i = 0; i < len; ++i)
        out->ptr[i] = kChars[bytes[i] % (sizeof kChars - 1)];
    out->slen = len;
}

pj_status_t pj_ice_sess_create(pj_stun_config* stun_cfg, const char* name, int role, unsigned comp_cnt,
                               const pj_ice_sess_cb* cb, const pj_str_t* local_ufrag, const pj_str_t* local_passwd,
                               pj_grp_lock_t* grp_lock, pj_ice_sess** p_ice)
{
    if (!stun_cfg || !cb || !p_ice || comp_cnt == 0 || comp_cnt > PJ_ICE_MAX_COMP)
        return PJ_EINVAL;
    char pname[PJ_MAX_OBJ_NAME];
    std::snprintf(pname, sizeof pname, "%s", name ? name : "icess");
    pj_pool_t* pool = pj_pool_create(stun_cfg->pf, pname, 128, 128, nullptr);
    if (!pool)
        return PJ_ENOMEM;
    auto* ice = PJ_POOL_ZALLOC_T(pool, pj_ice_sess);
    ice->pool = pool;
    if (name)
        std::snprintf(ice->obj_name, sizeof ice->obj_name, "%s", name);
    else
        std::snprintf(ice->obj_name, sizeof ice->obj_name, "icess%p", (void*)ice);
    ice->role = role;
    ice->opt.aggressive = PJ_TRUE;
    ice->opt.nominated_check_delay = 400;
    ice->opt.controlled_agent_want_nom_timeout = 10000;
    pj_random_bytes(&ice->tie_breaker, sizeof ice->tie_breaker);
    ice->prefs[PJ_ICE_CAND_TYPE_HOST] = 126;
    ice->prefs[PJ_ICE_CAND_TYPE_SRFLX] = 100;
    ice->prefs[PJ_ICE_CAND_TYPE_PRFLX] = 110;
    ice->prefs[PJ_ICE_CAND_TYPE_RELAYED] = 0;
    ice->cb = *cb;
    ice->stun_cfg = *stun_cfg;
    ice->comp_cnt = comp_cnt;
    pj_timer_entry_init(&ice->timer, TIMER_NONE, ice, &onTimer);
    pj_timer_entry_init(&ice->clist.timer, 0, ice, &periodicCheck);
    if (grp_lock) {
        ice->grp_lock = grp_lock;
        pj_grp_lock_add_ref(grp_lock);
    } else {
        pj_grp_lock_create(pool, nullptr, &ice->grp_lock);
    }
    pj_grp_lock_add_handler(ice->grp_lock, pool, ice, &iceOnDestroy);
    for (unsigned i = 0; i < 4; ++i)
        ice->tp_data[i] = MsgToken{ice, i, nullptr, -1};

    if (local_ufrag && local_ufrag->slen > 0)
        pj_strdup(pool, &ice->rx_ufrag, local_ufrag);
    else
        randomText(pool, &ice->rx_ufrag, 24);
    if (local_passwd && local_passwd->slen > 0)
        pj_strdup(pool, &ice->rx_pass, local_passwd);
    else
        randomText(pool, &ice->rx_pass, 24);

    pj_stun_session_cb scb{};
    scb.on_send_msg = &stunOnSendMsg;
    scb.on_rx_request = &stunOnRxRequest;
    scb.on_request_complete = &stunOnRequestComplete;
    scb.on_rx_indication = &stunOnRxIndication;
    scb.on_get_local_socketaddr = &pj_ice_sess_on_get_local_sockaddr;
    for (unsigned i = 0; i < comp_cnt; ++i) {
        ice->sess_data[i] = SessData{ice, i + 1};
        char sname[PJ_MAX_OBJ_NAME + 12];
        std::snprintf(sname, sizeof sname, "%s%u", ice->obj_name, i + 1);
        pj_status_t st =
            pj_stun_session_create(&ice->stun_cfg, sname, &scb, PJ_TRUE, ice->grp_lock, &ice->comp[i].stun_sess);
        if (st != PJ_SUCCESS) {
            pj_ice_sess_destroy(ice);
            return st;
        }
        pj_stun_session_set_user_data(ice->comp[i].stun_sess, &ice->sess_data[i]);
        pj_stun_auth_cred cred;
        pj_ice_sess_get_stun_cred(ice, i + 1, &cred);
        pj_stun_session_set_credential(ice->comp[i].stun_sess, PJ_STUN_AUTH_SHORT_TERM, &cred);
    }
    PJ_LOG(4, (ice->obj_name, "ICE session created, comp_cnt=%d, role is %s agent", comp_cnt,
               pj_ice_sess_role_name(role)));
    *p_ice = ice;
    return PJ_SUCCESS;
}

pj_status_t pj_ice_sess_destroy(pj_ice_sess* ice)
{
    if (!ice)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice->grp_lock);
    if (ice->is_destroying) {
        pj_grp_lock_release(ice->grp_lock);
        return PJ_EINVALIDOP;
    }
    ice->is_destroying = PJ_TRUE;
    PJ_LOG(4, (ice->obj_name, "Destroying ICE session %p", (void*)ice));
    pj_timer_heap_cancel_if_active(ice->stun_cfg.timer_heap, &ice->timer, TIMER_NONE);
    pj_timer_heap_cancel_if_active(ice->stun_cfg.timer_heap, &ice->clist.timer, 0);
    for (unsigned i = 0; i < ice->comp_cnt; ++i) {
        if (ice->comp[i].stun_sess) {
            pj_stun_session_destroy(ice->comp[i].stun_sess);
            ice->comp[i].stun_sess = nullptr;
        }
    }
    pj_grp_lock_t* glock = ice->grp_lock;
    pj_grp_lock_dec_ref(glock);
    pj_grp_lock_release(glock);
    return PJ_SUCCESS;
}

void* pj_ice_sess_get_user_data(pj_ice_sess* ice) { return ice->user_data; }
void pj_ice_sess_set_user_data(pj_ice_sess* ice, void* user_data) { ice->user_data = user_data; }
int pj_ice_sess_get_role(pj_ice_sess* ice) { return ice->role; }
// The completion state is written by the worker under the group lock; callers on other threads
// (the call layer polls it) read it under the same lock, which is recursive for the worker's own calls.
pj_bool_t pj_ice_sess_is_complete(pj_ice_sess* ice)
{
    pj_grp_lock_acquire(ice->grp_lock);
    pj_bool_t done = ice->is_complete;
    pj_grp_lock_release(ice->grp_lock);
    return done;
}
const pj_ice_sess_checklist* pj_ice_sess_get_checklist(pj_ice_sess* ice) { return &ice->clist; }
pj_status_t pj_ice_sess_get_status(pj_ice_sess* ice)
{
    pj_grp_lock_acquire(ice->grp_lock);
    pj_status_t st = ice->ice_status;
    pj_grp_lock_release(ice->grp_lock);
    return st;
}
unsigned pj_ice_sess_get_comp_cnt(pj_ice_sess* ice) { return ice->comp_cnt; }
unsigned pj_ice_sess_get_lcand_cnt(pj_ice_sess* ice) { return ice->lcand_cnt; }
const pj_ice_sess_cand* pj_ice_sess_get_lcand(pj_ice_sess* ice, unsigned idx)
{
    return idx < ice->lcand_cnt ? &ice->lcand[idx] : nullptr;
}
unsigned pj_ice_sess_get_rcand_cnt(pj_ice_sess* ice) { return ice->rcand_cnt; }
void pj_ice_sess_get_ufrag_pwd(pj_ice_sess* ice, pj_str_t* loc_ufrag, pj_str_t* loc_pwd, pj_str_t* rem_ufrag,
                               pj_str_t* rem_pwd)
{
    if (loc_ufrag)
        *loc_ufrag = ice->rx_ufrag;
    if (loc_pwd)
        *loc_pwd = ice->rx_pass;
    if (rem_ufrag)
        *rem_ufrag = ice->tx_ufrag;
    if (rem_pwd)
        *rem_pwd = ice->tx_pass;
}
pj_status_t pj_ice_sess_set_turn_stun_session(pj_ice_sess* ice, unsigned comp_id, pj_stun_session* sess)
{
    if (!ice || comp_id == 0 || comp_id > ice->comp_cnt)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice->grp_lock);
    ice->comp[comp_id - 1].turn_stun_sess = sess;
    pj_grp_lock_release(ice->grp_lock);
    return PJ_SUCCESS;
}
pj_status_t pj_ice_sess_get_stun_cred(pj_ice_sess* ice, unsigned comp_id, pj_stun_auth_cred* cred)
{
    if (!ice || !cred || comp_id == 0 || comp_id > ice->comp_cnt)
        return PJ_EINVAL;
    std::memset(cred, 0, sizeof *cred);
    cred->type = PJ_STUN_AUTH_CRED_DYNAMIC;
    cred->data.dyn_cred.user_data = &ice->sess_data[comp_id - 1];
    cred->data.dyn_cred.get_auth = &stun_auth_get_auth;
    cred->data.dyn_cred.get_cred = &stun_auth_get_cred;
    cred->data.dyn_cred.get_password = &stun_auth_get_password;
    return PJ_SUCCESS;
}
const pj_ice_sess_comp* pj_ice_sess_get_comp(pj_ice_sess* ice, unsigned comp_id)
{
    return comp_id >= 1 && comp_id <= ice->comp_cnt ? &ice->comp[comp_id - 1] : nullptr;
}

pj_status_t pj_ice_sess_get_options(pj_ice_sess* ice, pj_ice_sess_options* opt)
{
    if (!ice || !opt)
        return PJ_EINVAL;
    *opt = ice->opt;
    return PJ_SUCCESS;
}

pj_status_t pj_ice_sess_set_options(pj_ice_sess* ice, const pj_ice_sess_options* opt)
{
    if (!ice || !opt)
        return PJ_EINVAL;
    ice->opt = *opt;
    PJ_LOG(4, (ice->obj_name, "ICE nomination type set to %s", opt->aggressive ? "aggressive" : "regular"));
    return PJ_SUCCESS;
}

pj_status_t pj_ice_sess_change_role(pj_ice_sess* ice, int new_role)
{
    if (!ice)
        return PJ_EINVAL;
    if (new_role != ice->role) {
        ice->role = new_role;
        PJ_LOG(4, (ice->obj_name, "Role changed to %s", pj_ice_sess_role_name(new_role)));
    }
    return PJ_SUCCESS;
}

pj_status_t pj_ice_sess_set_prefs(pj_ice_sess* ice, const pj_uint8_t prefs[4])
{
    if (!ice || !prefs)
        return PJ_EINVAL;
    std::memcpy(ice->prefs, prefs, 4);
    return PJ_SUCCESS;
}

// --- candidates ----------------------------------------------------------------------
pj_status_t pj_ice_sess_add_cand(pj_ice_sess* ice, unsigned comp_id, int transport, unsigned transport_id, int type,
                                 pj_uint16_t local_pref, const pj_str_t* foundation, const pj_sockaddr_t* addr,
                                 const pj_sockaddr_t* base_addr, const pj_sockaddr_t* rel_addr, int addr_len,
                                 unsigned* p_cand_id)
{
    if (!ice || !foundation || !addr || !base_addr || comp_id == 0 || comp_id > ice->comp_cnt || addr_len <= 0 ||
        type < 0 || type > 3)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice->grp_lock);
    if (ice->lcand_cnt >= PJ_ICE_MAX_CAND) {
        pj_grp_lock_release(ice->grp_lock);
        return PJ_ETOOMANY;
    }
    pj_ice_sess_cand* c = &ice->lcand[ice->lcand_cnt];
    std::memset(c, 0, sizeof *c);
    c->transport = transport;
    c->type = type;
    c->comp_id = (pj_uint8_t)comp_id;
    c->transport_id = (pj_uint8_t)transport_id;
    c->local_pref = local_pref;
    pj_strdup(ice->pool, &c->foundation, foundation);
    c->prio = pj_ice_calc_cand_prio(ice->prefs[type], local_pref, comp_id) - lyncLowering(ice, transport);
    std::memcpy(&c->addr, addr, (size_t)addr_len);
    std::memcpy(&c->base_addr, base_addr, (size_t)addr_len);
    if (rel_addr)
        std::memcpy(&c->rel_addr, rel_addr, (size_t)addr_len);
    char a[64], b[64];
    PJ_LOG(4, (ice->obj_name, "Candidate %d added: comp_id=%d, type=%s, foundation=%.*s, addr=%s:%d, base=%s:%d, "
                              "prio=0x%x (%u)",
               ice->lcand_cnt, comp_id, pj_ice_get_cand_type_name(type), (int)c->foundation.slen, c->foundation.ptr,
               pj_sockaddr_print(&c->addr, a, sizeof a, 0), pj_sockaddr_get_port(&c->addr),
               pj_sockaddr_print(&c->base_addr, b, sizeof b, 0), pj_sockaddr_get_port(&c->base_addr), c->prio,
               c->prio));
    if (p_cand_id)
        *p_cand_id = ice->lcand_cnt;
    ++ice->lcand_cnt;
    pj_grp_lock_release(ice->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_ice_sess_find_default_cand(pj_ice_sess* ice, unsigned comp_id, int* cand_id)
{
    if (!ice || !cand_id || comp_id == 0 || comp_id > ice->comp_cnt)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice->grp_lock);
    *cand_id = -1;
    for (unsigned i = 0; i < ice->valid_list.count && *cand_id < 0; ++i)
        if (ice->valid_list.checks[i].lcand->comp_id == comp_id)
            *cand_id = (int)(ice->valid_list.checks[i].lcand - ice->lcand);
    const int order[] = {PJ_ICE_CAND_TYPE_RELAYED, PJ_ICE_CAND_TYPE_SRFLX, PJ_ICE_CAND_TYPE_HOST};
    for (int t : order) {
        for (unsigned i = 0; i < ice->lcand_cnt && *cand_id < 0; ++i) {
            const pj_ice_sess_cand& c = ice->lcand[i];
            bool match = c.type == t || (t == PJ_ICE_CAND_TYPE_SRFLX && c.type == PJ_ICE_CAND_TYPE_PRFLX);
            if (c.comp_id == comp_id && match)
                *cand_id = (int)i;
        }
    }
    pj_grp_lock_release(ice->grp_lock);
    return *cand_id >= 0 ? PJ_SUCCESS : PJ_EBUG;
}

// --- check list ------------------------------------------------------------------------
// Every pointer that the components hold to checks of `list` follows a move.
static void remapPointers(pj_ice_sess* ice, pj_ice_sess_checklist* list, pj_ice_sess_check* from,
                          pj_ice_sess_check* to)
{
    (void)list;
    for (unsigned c = 0; c < ice->comp_cnt; ++c) {
        pj_ice_sess_comp& comp = ice->comp[c];
        if (comp.valid_check == from)
            comp.valid_check = to;
        if (comp.paired_check == from)
            comp.paired_check = to;
        if (comp.nominated_check == from)
            comp.nominated_check = to;
        for (unsigned i = 0; i < comp.valid_cnt; ++i)
            if (comp.valid_list[i] == from)
                comp.valid_list[i] = to;
    }
}

static void swapChecks(pj_ice_sess* ice, pj_ice_sess_checklist* list, unsigned a, unsigned b)
{
    if (a == b)
        return;
    pj_ice_sess_check* pa = &list->checks[a];
    pj_ice_sess_check* pb = &list->checks[b];
    // Three-way remap through a sentinel so the two do not collide.
    static pj_ice_sess_check sentinel;
    remapPointers(ice, list, pa, &sentinel);
    remapPointers(ice, list, pb, pa);
    remapPointers(ice, list, &sentinel, pb);
    std::swap(*pa, *pb);
}

static void sortChecks(pj_ice_sess* ice, pj_ice_sess_checklist* list)
{
    for (unsigned i = 0; i + 1 < list->count; ++i) {
        unsigned best = i;
        for (unsigned j = i + 1; j < list->count; ++j)
            if (list->checks[j].prio > list->checks[best].prio)
                best = j;
        if (best != i) {
            // Keep the order of equal priorities: shift rather than swap.
            for (unsigned k = best; k > i; --k)
                swapChecks(ice, list, k, k - 1);
        }
    }
}

static void removeCheck(pj_ice_sess* ice, pj_ice_sess_checklist* list, unsigned idx)
{
    for (unsigned k = idx; k + 1 < list->count; ++k)
        swapChecks(ice, list, k, k + 1);
    --list->count;
}

static const char* pruneReason(const pj_ice_sess_check* a, const pj_ice_sess_check* b)
{
    if (a->lcand == b->lcand && a->rcand == b->rcand)
        return "duplicate found";
    if (a->rcand == b->rcand && pj_sockaddr_cmp(&a->lcand->base_addr, &b->lcand->base_addr) == 0 &&
        a->lcand->type == b->lcand->type && a->lcand->transport == b->lcand->transport)
        return "equal base";
    int lt = b->lcand->transport, rt = b->rcand->transport;
    if (lt != rt && (lt == PJ_CAND_UDP || rt == PJ_CAND_UDP))
        return "transport mismatched";
    if (lt != PJ_CAND_UDP && lt == rt)
        return "TCP same type";
    return nullptr;
}

static void setUserNames(pj_ice_sess* ice, const pj_str_t* rem_ufrag, const pj_str_t* rem_passwd)
{
    pj_strdup(ice->pool, &ice->tx_ufrag, rem_ufrag);
    pj_strdup(ice->pool, &ice->tx_pass, rem_passwd);
    pj_ssize_t len = rem_ufrag->slen + 1 + ice->rx_ufrag.slen;
    pj_ssize_t padded = ice->stun_cfg.use_lync ? (len + 3) & ~3 : len;
    ice->tx_uname.ptr = static_cast<char*>(pj_pool_zalloc(ice->pool, (size_t)padded));
    std::memcpy(ice->tx_uname.ptr, rem_ufrag->ptr, (size_t)rem_ufrag->slen);
    ice->tx_uname.ptr[rem_ufrag->slen] = ':';
    std::memcpy(ice->tx_uname.ptr + rem_ufrag->slen + 1, ice->rx_ufrag.ptr, (size_t)ice->rx_ufrag.slen);
    ice->tx_uname.slen = padded;
    ice->rx_uname.ptr = static_cast<char*>(pj_pool_alloc(ice->pool, (size_t)len));
    std::memcpy(ice->rx_uname.ptr, ice->rx_ufrag.ptr, (size_t)ice->rx_ufrag.slen);
    ice->rx_uname.ptr[ice->rx_ufrag.slen] = ':';
    std::memcpy(ice->rx_uname.ptr + ice->rx_ufrag.slen + 1, rem_ufrag->ptr, (size_t)rem_ufrag->slen);
    ice->rx_uname.slen = len;
}

static pj_status_t perform_check(pj_ice_sess* ice, pj_ice_sess_checklist* list, unsigned idx, pj_bool_t nominate);
static void handleIncomingCheck(pj_ice_sess* ice, const EarlyCheck& rc);

pj_status_t pj_ice_sess_create_check_list(pj_ice_sess* ice, const pj_str_t* rem_ufrag, const pj_str_t* rem_passwd,
                                          unsigned rem_cand_cnt, const pj_ice_sess_cand rem_cand[])
{
    if (!ice || !rem_ufrag || !rem_passwd || !rem_cand || rem_cand_cnt == 0)
        return PJ_EINVAL;
    if (rem_cand_cnt + ice->rcand_cnt > PJ_ICE_MAX_CAND)
        return PJ_ETOOMANY;
    pj_grp_lock_acquire(ice->grp_lock);
    setUserNames(ice, rem_ufrag, rem_passwd);
    unsigned highest = 0;
    for (unsigned i = 0; i < rem_cand_cnt; ++i) {
        if (rem_cand[i].comp_id < 1 || rem_cand[i].comp_id > ice->comp_cnt)
            continue;
        pj_ice_sess_cand& r = ice->rcand[ice->rcand_cnt++];
        r = rem_cand[i];
        pj_strdup(ice->pool, &r.foundation, &rem_cand[i].foundation);
        if (r.comp_id > highest)
            highest = r.comp_id;
    }
    pj_ice_sess_checklist* list = &ice->clist;
    list->count = 0;
    for (unsigned i = 0; i < ice->lcand_cnt; ++i) {
        for (unsigned j = 0; j < ice->rcand_cnt; ++j) {
            pj_ice_sess_cand* l = &ice->lcand[i];
            pj_ice_sess_cand* r = &ice->rcand[j];
            if (l->comp_id != r->comp_id || l->addr.addr.sa_family != r->addr.addr.sa_family)
                continue;
            if (list->count >= PJ_ICE_MAX_CHECKS) {
                pj_grp_lock_release(ice->grp_lock);
                return PJ_ETOOMANY;
            }
            pj_ice_sess_check& c = list->checks[list->count++];
            c = pj_ice_sess_check{l, r, pairPrio(ice, l, r), PJ_ICE_SESS_CHECK_STATE_FROZEN, nullptr, PJ_FALSE, 0};
        }
    }
    if (list->count == 0) {
        PJ_LOG(4, (ice->obj_name, "Error: no checklist can be created"));
        pj_grp_lock_release(ice->grp_lock);
        return PJ_ENOTFOUND;
    }
    sortChecks(ice, list);
    // A server-reflexive local candidate is checked from its base.
    for (unsigned i = 0; i < list->count; ++i) {
        pj_ice_sess_check& c = list->checks[i];
        if (c.lcand->type != PJ_ICE_CAND_TYPE_SRFLX)
            continue;
        for (unsigned k = 0; k < ice->lcand_cnt; ++k) {
            pj_ice_sess_cand& h = ice->lcand[k];
            bool hostAtBase = h.type == PJ_ICE_CAND_TYPE_HOST && pj_sockaddr_cmp(&h.addr, &c.lcand->base_addr) == 0;
            bool srflxSameBase =
                h.type == PJ_ICE_CAND_TYPE_SRFLX && pj_sockaddr_cmp(&h.base_addr, &c.lcand->base_addr) == 0;
            if (hostAtBase || srflxSameBase) {
                c.lcand = &h;
                break;
            }
        }
    }
    for (unsigned i = 0; i < list->count; ++i) {
        for (unsigned j = i + 1; j < list->count;) {
            const char* why = pruneReason(&list->checks[i], &list->checks[j]);
            if (why) {
                PJ_LOG(4, (ice->obj_name, "Check %s pruned (%s)", checkText(ice, list, &list->checks[j]), why));
                removeCheck(ice, list, j);
            } else {
                ++j;
            }
        }
    }
    for (unsigned c = highest; c < ice->comp_cnt; ++c) {
        if (ice->comp[c].stun_sess) {
            pj_stun_session_destroy(ice->comp[c].stun_sess);
            ice->comp[c].stun_sess = nullptr;
        }
    }
    if (highest && highest < ice->comp_cnt)
        ice->comp_cnt = highest;
    PJ_LOG(4, (ice->obj_name, "Checklist created:"));
    for (unsigned i = 0; i < list->count; ++i)
        PJ_LOG(4, (ice->obj_name, " %s (%s, state=%s)", checkText(ice, list, &list->checks[i]),
                   list->checks[i].nominated ? "nominated" : "not nominated",
                   kCheckStateNames[list->checks[i].state]));
    // Checks that arrived before the remote candidates wait for the start.
    pj_grp_lock_release(ice->grp_lock);
    return PJ_SUCCESS;
}

static void setCheckState(pj_ice_sess* ice, pj_ice_sess_check* c, int st, pj_status_t err)
{
    PJ_LOG(5, (ice->obj_name, "Check %s: state changed from %s to %s", checkText(ice, &ice->clist, c),
               kCheckStateNames[c->state], kCheckStateNames[st]));
    c->state = st;
    c->err_code = err;
}

static void schedulePacing(pj_ice_sess* ice, long ms)
{
    pj_timer_heap_cancel_if_active(ice->stun_cfg.timer_heap, &ice->clist.timer, 0);
    pj_time_val d{ms / 1000, ms % 1000};
    pj_timer_heap_schedule_w_grp_lock(ice->stun_cfg.timer_heap, &ice->clist.timer, &d, 1, ice->grp_lock);
}

pj_status_t pj_ice_sess_start_check(pj_ice_sess* ice)
{
    if (!ice)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice->grp_lock);
    pj_ice_sess_checklist* list = &ice->clist;
    if (list->count == 0) {
        pj_grp_lock_release(ice->grp_lock);
        return PJ_EINVALIDOP;
    }
    PJ_LOG(4, (ice->obj_name, "Starting ICE check.."));
    if (ice->opt.aggressive)
        ice->is_nominating = PJ_TRUE;
    int first = -1;
    for (unsigned i = 0; i < list->count; ++i)
        if (list->checks[i].lcand->comp_id == 1) {
            first = (int)i;
            break;
        }
    if (first < 0) {
        pj_grp_lock_release(ice->grp_lock);
        return PJNATH_EICEINCOMPID;
    }
    for (unsigned i = 0; i < list->count; ++i) {
        pj_ice_sess_check& c = list->checks[i];
        if (c.lcand->comp_id != 1)
            continue;
        bool firstOfFoundation = true;
        for (unsigned k = 0; k < i; ++k)
            if (list->checks[k].lcand->comp_id == 1 &&
                pj_strcmp(&list->checks[k].lcand->foundation, &c.lcand->foundation) == 0)
                firstOfFoundation = false;
        if (firstOfFoundation && c.state == PJ_ICE_SESS_CHECK_STATE_FROZEN)
            setCheckState(ice, &c, PJ_ICE_SESS_CHECK_STATE_WAITING, 0);
    }
    for (unsigned i = 0; i < ice->early_cnt; ++i) {
        PJ_LOG(4, (ice->obj_name, "Performing delayed triggerred check for component %d", ice->early[i].comp_id));
        handleIncomingCheck(ice, ice->early[i]);
    }
    ice->early_cnt = 0;
    schedulePacing(ice, 0);
    pj_grp_lock_release(ice->grp_lock);
    return PJ_SUCCESS;
}

static void periodicCheck(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* ice = static_cast<pj_ice_sess*>(e->user_data);
    pj_grp_lock_acquire(ice->grp_lock);
    e->id = 0;
    if (ice->is_destroying) {
        pj_grp_lock_release(ice->grp_lock);
        return;
    }
    pj_ice_sess_checklist* list = &ice->clist;
    if (list->state != PJ_ICE_SESS_CHECKLIST_ST_RUNNING) {
        PJ_LOG(4, (ice->obj_name, "Checklist: state changed from %s to %s", kClistStateNames[list->state],
                   kClistStateNames[PJ_ICE_SESS_CHECKLIST_ST_RUNNING]));
        list->state = PJ_ICE_SESS_CHECKLIST_ST_RUNNING;
    }
    PJ_LOG(5, (ice->obj_name, "Starting checklist periodic check"));
    int pick = -1;
    for (int want : {PJ_ICE_SESS_CHECK_STATE_WAITING, PJ_ICE_SESS_CHECK_STATE_FROZEN}) {
        for (unsigned i = 0; i < list->count && pick < 0; ++i)
            if (list->checks[i].state == want)
                pick = (int)i;
        if (pick >= 0)
            break;
    }
    if (pick >= 0 && perform_check(ice, list, (unsigned)pick, ice->is_nominating) == PJ_SUCCESS)
        schedulePacing(ice, PJ_ICE_TA_MSEC);
    pj_grp_lock_release(ice->grp_lock);
}

static pj_status_t perform_check(pj_ice_sess* ice, pj_ice_sess_checklist* list, unsigned idx, pj_bool_t nominate)
{
    pj_ice_sess_check* c = &list->checks[idx];
    pj_ice_sess_comp* comp = &ice->comp[c->lcand->comp_id - 1];
    PJ_LOG(4, (ice->obj_name, "Sending connectivity check for check %s", checkText(ice, list, c)));
    pj_stun_session* sess = c->lcand->transport_id == 3 && comp->turn_stun_sess ? comp->turn_stun_sess
                                                                                 : comp->stun_sess;
    if (!sess)
        return PJ_EINVALIDOP;
    pj_stun_tx_data* tdata;
    pj_status_t st = pj_stun_session_create_req(sess, PJ_FALSE, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &tdata);
    if (st != PJ_SUCCESS)
        return st;
    auto* token = PJ_POOL_ZALLOC_T(tdata->pool, MsgToken);
    *token = MsgToken{ice, c->lcand->transport_id, list, (int)idx};
    pj_uint32_t prio = pj_ice_calc_cand_prio(ice->prefs[PJ_ICE_CAND_TYPE_PRFLX], 65535, c->lcand->comp_id) -
                       lyncLowering(ice, c->lcand->transport);
    pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_PRIORITY, prio);
    if (ice->stun_cfg.use_lync) {
        pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_IMPLEMENTATION_VERSION, 2);
        pj_uint32_t id = c->lcand->foundation.slen > 0 ? (pj_uint32_t)(pj_uint8_t)c->lcand->foundation.ptr[0] << 24 : 0;
        pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_CANDIDATE_IDENTIFIER, id);
    }
    if (ice->role == PJ_ICE_SESS_ROLE_CONTROLLING) {
        if (nominate) {
            pj_stun_msg_add_empty_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_USE_CANDIDATE);
            c->nominated = PJ_TRUE;
        }
        pj_stun_msg_add_uint64_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_ICE_CONTROLLING, &ice->tie_breaker);
    } else {
        pj_stun_msg_add_uint64_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_ICE_CONTROLLED, &ice->tie_breaker);
    }
    c->tdata = tdata;
    st = pj_stun_session_send_msg(sess, token, PJ_FALSE, PJ_TRUE, &c->rcand->addr, pj_sockaddr_get_len(&c->rcand->addr),
                                  tdata);
    if (st != PJ_SUCCESS) {
        c->tdata = nullptr;
        PJ_LOG(4, (ice->obj_name, "Error sending STUN request"));
        return st;
    }
    setCheckState(ice, c, PJ_ICE_SESS_CHECK_STATE_IN_PROGRESS, 0);
    return PJ_SUCCESS;
}

// --- completion ------------------------------------------------------------------------
static void scheduleTimer(pj_ice_sess* ice, int id, long ms)
{
    pj_timer_heap_cancel_if_active(ice->stun_cfg.timer_heap, &ice->timer, TIMER_NONE);
    pj_time_val d{ms / 1000, ms % 1000};
    pj_timer_heap_schedule_w_grp_lock(ice->stun_cfg.timer_heap, &ice->timer, &d, id, ice->grp_lock);
}

static void onIceComplete(pj_ice_sess* ice, pj_status_t status)
{
    if (ice->is_complete && !(status == PJ_SUCCESS && ice->ice_status != PJ_SUCCESS))
        return;
    ice->is_complete = PJ_TRUE;
    ice->ice_status = status;
    pj_timer_heap_cancel_if_active(ice->stun_cfg.timer_heap, &ice->clist.timer, 0);
    ice->clist.state = PJ_ICE_SESS_CHECKLIST_ST_COMPLETED;
    char buf[80];
    pj_str_t e = pj_strerror(status, buf, sizeof buf);
    PJ_LOG(4, (ice->obj_name, "ICE process complete, status=%.*s", (int)e.slen, e.ptr));
    for (unsigned i = 0; i < ice->valid_list.count; ++i)
        PJ_LOG(4, (ice->obj_name, " %s", checkText(ice, &ice->valid_list, &ice->valid_list.checks[i])));
    scheduleTimer(ice, TIMER_COMPLETION_CALLBACK, 0);
}

static void start_nominated_check(pj_ice_sess* ice)
{
    PJ_LOG(4, (ice->obj_name, "Starting nominated check.."));
    if (ice->timer.id == TIMER_START_NOMINATED_CHECK)
        pj_timer_heap_cancel_if_active(ice->stun_cfg.timer_heap, &ice->timer, TIMER_NONE);
    for (unsigned c = 0; c < ice->comp_cnt; ++c) {
        pj_ice_sess_check* v = ice->comp[c].valid_check;
        if (!v)
            continue;
        for (unsigned i = 0; i < ice->clist.count; ++i) {
            pj_ice_sess_check& k = ice->clist.checks[i];
            if (k.lcand->transport_id == v->lcand->transport_id && k.rcand == v->rcand) {
                setCheckState(ice, &k, PJ_ICE_SESS_CHECK_STATE_WAITING, 0);
                break;
            }
        }
    }
    PJ_LOG(4, (ice->obj_name, "Periodic timer rescheduled.."));
    ice->is_nominating = PJ_TRUE;
    schedulePacing(ice, 0);
}

static bool everyCompHas(pj_ice_sess* ice, bool nominated)
{
    for (unsigned c = 0; c < ice->comp_cnt; ++c)
        if (!(nominated ? ice->comp[c].nominated_check : ice->comp[c].valid_check))
            return false;
    return true;
}

// Completion rules after check `c` ended. Returns true when ICE completed.
static bool onCheckComplete(pj_ice_sess* ice, pj_ice_sess_check* c)
{
    if (c->state == PJ_ICE_SESS_CHECK_STATE_SUCCEEDED) {
        for (unsigned i = 0; i < ice->clist.count; ++i) {
            pj_ice_sess_check& k = ice->clist.checks[i];
            if (k.state == PJ_ICE_SESS_CHECK_STATE_FROZEN && pj_strcmp(&k.lcand->foundation, &c->lcand->foundation) == 0) {
                PJ_LOG(5, (ice->obj_name, "Check %d is successful%s", i, ""));
                setCheckState(ice, &k, PJ_ICE_SESS_CHECK_STATE_WAITING, 0);
            }
        }
        if (c->nominated) {
            for (unsigned i = 0; i < ice->clist.count; ++i) {
                pj_ice_sess_check& k = ice->clist.checks[i];
                if (k.lcand->comp_id != c->lcand->comp_id)
                    continue;
                if (k.state == PJ_ICE_SESS_CHECK_STATE_FROZEN || k.state == PJ_ICE_SESS_CHECK_STATE_WAITING) {
                    PJ_LOG(5, (ice->obj_name, "Check %s to be failed because state is %s",
                               checkText(ice, &ice->clist, &k), kCheckStateNames[k.state]));
                    setCheckState(ice, &k, PJ_ICE_SESS_CHECK_STATE_FAILED, PJ_ECANCELLED);
                } else if (k.state == PJ_ICE_SESS_CHECK_STATE_IN_PROGRESS) {
                    PJ_LOG(5, (ice->obj_name, "Cancelling check %s (In Progress)", checkText(ice, &ice->clist, &k)));
                    if (k.tdata) {
                        pj_ice_sess_comp& comp = ice->comp[k.lcand->comp_id - 1];
                        pj_stun_session* s = k.lcand->transport_id == 3 && comp.turn_stun_sess ? comp.turn_stun_sess
                                                                                                : comp.stun_sess;
                        pj_stun_tx_data* t = k.tdata;
                        k.tdata = nullptr;
                        pj_stun_session_cancel_req(s, t, PJ_FALSE, 0);
                    }
                    setCheckState(ice, &k, PJ_ICE_SESS_CHECK_STATE_FAILED, PJ_ECANCELLED);
                }
            }
        }
    }
    if (everyCompHas(ice, true)) {
        onIceComplete(ice, PJ_SUCCESS);
        return true;
    }
    bool allDone = true;
    for (unsigned i = 0; i < ice->clist.count; ++i) {
        int s = ice->clist.checks[i].state;
        if (s != PJ_ICE_SESS_CHECK_STATE_SUCCEEDED && s != PJ_ICE_SESS_CHECK_STATE_FAILED)
            allDone = false;
    }
    if (allDone) {
        if (ice->role == PJ_ICE_SESS_ROLE_CONTROLLED && everyCompHas(ice, false)) {
            if (ice->timer.id == TIMER_NONE && ice->opt.controlled_agent_want_nom_timeout >= 0) {
                PJ_LOG(4, (ice->obj_name, "All checks have completed. Controlled agent now waits for nomination "
                                          "from controlling agent (timeout=%d msec)",
                           ice->opt.controlled_agent_want_nom_timeout));
                scheduleTimer(ice, TIMER_CONTROLLED_WAIT_NOM, ice->opt.controlled_agent_want_nom_timeout);
            }
            return false;
        }
        if (ice->role == PJ_ICE_SESS_ROLE_CONTROLLING && !ice->is_nominating && everyCompHas(ice, false)) {
            PJ_LOG(4, (ice->obj_name, "All checks have completed, starting nominated checks now"));
            start_nominated_check(ice);
            return false;
        }
        onIceComplete(ice, PJNATH_EICEFAILED);
        return true;
    }
    if (c->state == PJ_ICE_SESS_CHECK_STATE_SUCCEEDED && ice->role == PJ_ICE_SESS_ROLE_CONTROLLING &&
        !ice->is_nominating && ice->timer.id == TIMER_NONE && everyCompHas(ice, false)) {
        PJ_LOG(4, (ice->obj_name, "Scheduling nominated check in %d ms", ice->opt.nominated_check_delay));
        scheduleTimer(ice, TIMER_START_NOMINATED_CHECK, ice->opt.nominated_check_delay);
    }
    return false;
}

static void sendKeepAlive(pj_ice_sess* ice)
{
    if (ice->comp_cnt == 0)
        return;
    unsigned idx = ice->comp_ka % ice->comp_cnt;
    pj_ice_sess_comp& comp = ice->comp[idx];
    pj_ice_sess_check* n = comp.nominated_check;
    if (n && comp.stun_sess && pj_stun_session_get_conn_type(comp.stun_sess) != PJ_STUN_CONN_TCP) {
        pj_stun_tx_data* tdata;
        int type = ice->stun_cfg.use_lync ? PJ_STUN_BINDING_REQUEST : PJ_STUN_BINDING_INDICATION;
        pj_status_t st = ice->stun_cfg.use_lync
                             ? pj_stun_session_create_req(comp.stun_sess, PJ_FALSE, type, PJ_STUN_MAGIC, nullptr, &tdata)
                             : pj_stun_session_create_ind(comp.stun_sess, PJ_STUN_BINDING_METHOD | 0x10, &tdata);
        if (st == PJ_SUCCESS) {
            pj_bool_t saved = pj_stun_session_use_fingerprint(comp.stun_sess, PJ_FALSE);
            pj_stun_session_send_msg(comp.stun_sess, &ice->tp_data[n->lcand->transport_id], PJ_FALSE, PJ_FALSE,
                                     &n->rcand->addr, pj_sockaddr_get_len(&n->rcand->addr), tdata);
            pj_stun_session_use_fingerprint(comp.stun_sess, saved);
        }
    }
    ice->comp_ka = (idx + 1) % ice->comp_cnt;
    scheduleTimer(ice, TIMER_KEEP_ALIVE, PJ_ICE_KEEP_ALIVE_SEC * 1000);
}

static void onTimer(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* ice = static_cast<pj_ice_sess*>(e->user_data);
    pj_grp_lock_acquire(ice->grp_lock);
    int id = e->id;
    e->id = TIMER_NONE;
    if (ice->is_destroying) {
        pj_grp_lock_release(ice->grp_lock);
        return;
    }
    switch (id) {
    case TIMER_CONTROLLED_WAIT_NOM:
        PJ_LOG(4, (ice->obj_name, "Controlled agent timed-out in waiting for the controlling agent to send nominated "
                                  "check. Setting state to fail now.."));
        onIceComplete(ice, PJNATH_EICENOMTIMEOUT);
        break;
    case TIMER_START_NOMINATED_CHECK: start_nominated_check(ice); break;
    case TIMER_COMPLETION_CALLBACK:
        if (ice->ice_status == PJ_SUCCESS)
            scheduleTimer(ice, TIMER_KEEP_ALIVE, PJ_ICE_KEEP_ALIVE_SEC * 1000);
        if (ice->cb.on_ice_complete)
            ice->cb.on_ice_complete(ice, ice->ice_status);
        break;
    case TIMER_KEEP_ALIVE: sendKeepAlive(ice); break;
    default: break;
    }
    pj_grp_lock_release(ice->grp_lock);
}

// --- responses to our checks -----------------------------------------------------------
static void updateSelection(pj_ice_sess* ice, pj_ice_sess_check* v)
{
    pj_ice_sess_comp& comp = ice->comp[v->lcand->comp_id - 1];
    bool known = false;
    for (unsigned i = 0; i < comp.valid_cnt; ++i)
        known = known || comp.valid_list[i] == v;
    if (!known && comp.valid_cnt < PJ_ICE_MAX_VALID_PER_COMP)
        comp.valid_list[comp.valid_cnt++] = v;
    if (!comp.valid_check || v->prio > comp.valid_check->prio)
        comp.valid_check = v;
    if (v->nominated && (!comp.nominated_check || v->prio > comp.nominated_check->prio))
        comp.nominated_check = v;
    if (ice->comp_cnt < 2)
        return;
    // RTP and RTCP select pairs of the same kind.
    pj_ice_sess_comp& rtp = ice->comp[0];
    pj_ice_sess_comp& rtcp = ice->comp[1];
    if (!rtp.valid_cnt || !rtcp.valid_cnt) {
        PJ_LOG(5, (ice->obj_name, "No Match RTP/RTCP valid pair candidate Now\n"));
        return;
    }
    pj_ice_sess_check *bestRtp = nullptr, *bestRtcp = nullptr;
    for (unsigned i = 0; i < rtp.valid_cnt; ++i) {
        for (unsigned j = 0; j < rtcp.valid_cnt; ++j) {
            pj_ice_sess_check* a = rtp.valid_list[i];
            pj_ice_sess_check* b = rtcp.valid_list[j];
            if (pj_strcmp(&a->lcand->foundation, &b->lcand->foundation) != 0 || a->lcand->type != b->lcand->type ||
                a->rcand->type != b->rcand->type)
                continue;
            if (!bestRtp || a->prio > bestRtp->prio)
                bestRtp = a;
            if (!bestRtcp || b->prio > bestRtcp->prio)
                bestRtcp = b;
        }
    }
    if (bestRtp && bestRtcp) {
        rtp.paired_check = rtp.valid_check = bestRtp;
        rtcp.paired_check = rtcp.valid_check = bestRtcp;
        PJ_LOG(5, (ice->obj_name, "Valid RTP  pair candidate foundation:%.*s lcand type %s, rcand type %s",
                   (int)bestRtp->lcand->foundation.slen, bestRtp->lcand->foundation.ptr,
                   pj_ice_get_cand_type_name(bestRtp->lcand->type), pj_ice_get_cand_type_name(bestRtp->rcand->type)));
        for (pj_ice_sess_comp* c : {&rtp, &rtcp}) {
            if (c->paired_check->nominated)
                c->nominated_check = c->paired_check;
        }
    }
}

static pj_ice_sess_cand* addPeerReflexiveLocal(pj_ice_sess* ice, pj_ice_sess_check* c, const pj_sockaddr* mapped)
{
    char f[2] = {'0', 0};
    for (unsigned i = 0; i < ice->lcand_cnt; ++i)
        if (pj_sockaddr_cmp(&ice->lcand[i].addr, &c->lcand->addr) == 0 && ice->lcand[i].foundation.slen > 0) {
            f[0] = ice->lcand[i].foundation.ptr[0];
            break;
        }
    if (f[0] == '0')
        f[0] = (char)('0' + ice->lcand_cnt);
    pj_str_t foundation{f, 1};
    unsigned id;
    pj_sockaddr base = c->lcand->base_addr;
    if (pj_ice_sess_add_cand(ice, c->lcand->comp_id, c->lcand->transport, c->lcand->transport_id,
                             PJ_ICE_CAND_TYPE_PRFLX, 65535, &foundation, mapped, &base, &base, sizeof(sockaddr_in),
                             &id) != PJ_SUCCESS)
        return nullptr;
    return &ice->lcand[id];
}

static void onCheckResponse(pj_ice_sess* ice, MsgToken* token, pj_status_t status, const pj_stun_msg* response,
                            const pj_sockaddr_t* src)
{
    pj_ice_sess_checklist* list = token->clist;
    pj_ice_sess_check* c = &list->checks[token->ckid];
    c->tdata = nullptr;
    if (c->state != PJ_ICE_SESS_CHECK_STATE_IN_PROGRESS)
        return;
    if (status == PJ_STATUS_FROM_STUN_CODE(487)) {
        bool wasControlling = ice->role == PJ_ICE_SESS_ROLE_CONTROLLING;
        PJ_LOG(4, (ice->obj_name, "Changing role because of role conflict response"));
        pj_ice_sess_change_role(ice, wasControlling ? PJ_ICE_SESS_ROLE_CONTROLLED : PJ_ICE_SESS_ROLE_CONTROLLING);
        PJ_LOG(4, (ice->obj_name, "Resending check because of role conflict"));
        setCheckState(ice, c, PJ_ICE_SESS_CHECK_STATE_WAITING, 0);
        perform_check(ice, list, (unsigned)token->ckid, c->nominated);
        return;
    }
    auto fail = [&](pj_status_t st, const char* why) {
        PJ_LOG(4, (ice->obj_name, "Check %s%s: connectivity check FAILED: %s", checkText(ice, list, c),
                   c->nominated ? " (nominated)" : "", why));
        setCheckState(ice, c, PJ_ICE_SESS_CHECK_STATE_FAILED, st);
        onCheckComplete(ice, c);
    };
    if (status != PJ_SUCCESS) {
        char buf[80];
        pj_str_t e = pj_strerror(status, buf, sizeof buf);
        std::string why(e.ptr, e.slen);
        fail(status, why.c_str());
        return;
    }
    if (!src || pj_sockaddr_cmp(src, &c->rcand->addr) != 0) {
        fail(PJNATH_EICEINSRCADDR, "source address mismatch");
        return;
    }
    auto* xm = reinterpret_cast<const pj_stun_sockaddr_attr*>(
        pj_stun_msg_find_attr(response, PJ_STUN_ATTR_XOR_MAPPED_ADDR, 0));
    if (!xm) {
        fail(PJNATH_ESTUNNOMAPPEDADDR, "no XOR-MAPPED-ADDRESS");
        return;
    }
    pj_ice_sess_cand* lcand = nullptr;
    for (unsigned i = 0; i < ice->lcand_cnt; ++i)
        if (pj_sockaddr_cmp(&ice->lcand[i].addr, &xm->sockaddr) == 0 &&
            pj_sockaddr_cmp(&ice->lcand[i].base_addr, &c->lcand->base_addr) == 0)
            lcand = &ice->lcand[i];
    if (!lcand)
        lcand = addPeerReflexiveLocal(ice, c, &xm->sockaddr);
    if (!lcand) {
        fail(PJ_ETOOMANY, "too many candidates");
        return;
    }
    pj_ice_sess_check* v = nullptr;
    for (unsigned i = 0; i < ice->valid_list.count; ++i)
        if (ice->valid_list.checks[i].lcand == lcand && ice->valid_list.checks[i].rcand == c->rcand)
            v = &ice->valid_list.checks[i];
    if (!v && ice->valid_list.count < PJ_ICE_MAX_CHECKS) {
        v = &ice->valid_list.checks[ice->valid_list.count++];
        *v = pj_ice_sess_check{lcand, c->rcand, pairPrio(ice, lcand, c->rcand), PJ_ICE_SESS_CHECK_STATE_SUCCEEDED,
                               nullptr, c->nominated, 0};
    } else if (v) {
        v->nominated = v->nominated || c->nominated;
    }
    if (v) {
        updateSelection(ice, v);
        sortChecks(ice, &ice->valid_list);
    }
    setCheckState(ice, c, PJ_ICE_SESS_CHECK_STATE_SUCCEEDED, 0);
    onCheckComplete(ice, c);
}

// --- STUN session callbacks ---------------------------------------------------------------
static pj_status_t stunOnSendMsg(pj_stun_session* sess, void* token, const void* pkt, pj_size_t size,
                                 const pj_sockaddr_t* dst, unsigned len)
{
    auto* sd = static_cast<SessData*>(pj_stun_session_get_user_data(sess));
    auto* t = static_cast<MsgToken*>(token);
    if (sd->ice->is_destroying)
        return PJ_EINVALIDOP;
    unsigned tpid = t ? t->transport_id : 1;
    return sd->ice->cb.on_tx_pkt(sd->ice, sd->comp_id, tpid, pkt, size, dst, len);
}

static void stunOnRequestComplete(pj_stun_session*, pj_status_t status, void* token, pj_stun_tx_data* tdata,
                                  const pj_stun_msg* response, const pj_sockaddr_t* src, unsigned src_len)
{
    pj_ice_sess_on_stun_request_complete(status, token, tdata, response, src, src_len);
}

void pj_ice_sess_on_get_local_sockaddr(pj_stun_session* sess, pj_sockaddr* addr, int* addr_len, pj_bool_t* is_turn,
                                       void* token)
{
    auto* sd = static_cast<SessData*>(pj_stun_session_get_user_data(sess));
    auto* t = static_cast<MsgToken*>(token);
    if (!sd || !sd->ice || !addr || !sd->ice->cb.on_get_local_addr)
        return;
    unsigned tpid = t ? t->transport_id : 1;
    if (sd->ice->cb.on_get_local_addr(sd->ice, sd->comp_id, tpid, addr) != PJ_SUCCESS)
        return;
    if (addr_len)
        *addr_len = (int)pj_sockaddr_get_len(addr);
    if (is_turn)
        *is_turn = tpid != 1;
}

void pj_ice_sess_on_stun_request_complete(pj_status_t status, void* token, pj_stun_tx_data*,
                                          const pj_stun_msg* response, const pj_sockaddr_t* src, unsigned)
{
    auto* t = static_cast<MsgToken*>(token);
    if (!t || t->ckid < 0 || !t->ice || t->ice->is_destroying)
        return;
    onCheckResponse(t->ice, t, status, response, src);
}

static void handleIncomingCheck(pj_ice_sess* ice, const EarlyCheck& rc)
{
    pj_ice_sess_cand* rcand = nullptr;
    for (unsigned i = 0; i < ice->rcand_cnt; ++i)
        if (ice->rcand[i].comp_id == rc.comp_id && pj_sockaddr_cmp(&ice->rcand[i].addr, &rc.src) == 0)
            rcand = &ice->rcand[i];
    if (!rcand) {
        if (ice->rcand_cnt >= PJ_ICE_MAX_CAND) {
            PJ_LOG(4, (ice->obj_name, "Unable to add new peer reflexive candidate: too many candidates already (%d)",
                       PJ_ICE_MAX_CAND));
            return;
        }
        rcand = &ice->rcand[ice->rcand_cnt++];
        std::memset(rcand, 0, sizeof *rcand);
        rcand->comp_id = (pj_uint8_t)rc.comp_id;
        rcand->type = PJ_ICE_CAND_TYPE_PRFLX;
        rcand->prio = rc.priority;
        std::memcpy(&rcand->addr, &rc.src, rc.src_len);
        rcand->base_addr = rcand->addr;
        char f[24];
        std::snprintf(f, sizeof f, "f%p", (void*)rcand);
        pj_strdup2(ice->pool, &rcand->foundation, f);
        char a[64];
        PJ_LOG(4, (ice->obj_name, "Added new remote candidate from the request: %s:%d",
                   pj_sockaddr_print(&rcand->addr, a, sizeof a, 0), pj_sockaddr_get_port(&rcand->addr)));
    }
    pj_ice_sess_cand* lcand = nullptr;
    for (unsigned i = 0; i < ice->clist.count && !lcand; ++i)
        if (ice->clist.checks[i].lcand->comp_id == rc.comp_id &&
            ice->clist.checks[i].lcand->transport_id == rc.transport_id)
            lcand = ice->clist.checks[i].lcand;
    if (!lcand) {
        PJ_LOG(4, (ice->obj_name, "Received Binding request but no local candidate is found!"));
        return;
    }
    pj_ice_sess_checklist* list = &ice->clist;
    for (unsigned i = 0; i < list->count; ++i) {
        pj_ice_sess_check& c = list->checks[i];
        if (c.lcand != lcand || c.rcand != rcand)
            continue;
        c.nominated = c.nominated || rc.use_candidate;
        if (c.state == PJ_ICE_SESS_CHECK_STATE_FROZEN || c.state == PJ_ICE_SESS_CHECK_STATE_WAITING ||
            c.state == PJ_ICE_SESS_CHECK_STATE_FAILED) {
            PJ_LOG(4, (ice->obj_name, "Performing triggered check for check %d", i));
            perform_check(ice, list, i, c.nominated || ice->is_nominating);
        } else if (c.state == PJ_ICE_SESS_CHECK_STATE_IN_PROGRESS) {
            if (c.tdata) {
                pj_ice_sess_comp& comp = ice->comp[c.lcand->comp_id - 1];
                pj_stun_session_retransmit_req(comp.stun_sess, c.tdata, PJ_FALSE);
            }
        } else if (rc.use_candidate) {
            for (unsigned k = 0; k < ice->valid_list.count; ++k) {
                pj_ice_sess_check& v = ice->valid_list.checks[k];
                if (v.lcand->transport_id == c.lcand->transport_id && v.rcand == c.rcand) {
                    v.nominated = PJ_TRUE;
                    PJ_LOG(4, (ice->obj_name, "Valid check %s is nominated", checkText(ice, &ice->valid_list, &v)));
                    updateSelection(ice, &v);
                }
            }
            onCheckComplete(ice, &c);
        }
        return;
    }
    if (list->count >= PJ_ICE_MAX_CHECKS) {
        PJ_LOG(4, (ice->obj_name, "Error: unable to perform triggered check: TOO MANY CHECKS IN CHECKLIST!"));
        return;
    }
    pj_ice_sess_check& c = list->checks[list->count];
    c = pj_ice_sess_check{lcand, rcand, pairPrio(ice, lcand, rcand), PJ_ICE_SESS_CHECK_STATE_WAITING, nullptr,
                          rc.use_candidate, 0};
    PJ_LOG(4, (ice->obj_name, "New triggered check added: %d", list->count));
    ++list->count;
    perform_check(ice, list, list->count - 1, c.nominated || ice->is_nominating);
}

static pj_status_t stunOnRxRequest(pj_stun_session* sess, const pj_uint8_t*, unsigned, const pj_stun_rx_data* rdata,
                                   void* token, const pj_sockaddr_t* src, unsigned src_len)
{
    auto* sd = static_cast<SessData*>(pj_stun_session_get_user_data(sess));
    unsigned tpid = token ? static_cast<MsgToken*>(token)->transport_id : 1;
    return pj_ice_sess_handle_incoming_check(sd->ice, sd->comp_id, tpid, sess, rdata, token, src, src_len, PJ_FALSE);
}

pj_status_t pj_ice_sess_handle_incoming_check(pj_ice_sess* ice, unsigned comp_id, unsigned transport_id,
                                              pj_stun_session* sess, const pj_stun_rx_data* rdata, void* token,
                                              const pj_sockaddr_t* src, unsigned src_len, pj_bool_t tcp_frame)
{
    if (!ice || !sess || !rdata || !src || comp_id == 0 || comp_id > ice->comp_cnt || transport_id > 3)
        return PJ_EINVAL;
    const pj_stun_msg* msg = rdata->msg;
    if (PJ_STUN_GET_METHOD(msg->hdr.type) != PJ_STUN_BINDING_METHOD) {
        pj_stun_session_respond(sess, rdata, PJ_STUN_SC_BAD_REQUEST, nullptr, token, PJ_TRUE, src, src_len);
        return PJ_SUCCESS;
    }
    pj_grp_lock_acquire(ice->grp_lock);
    if (ice->is_destroying) {
        pj_grp_lock_release(ice->grp_lock);
        return PJ_EINVALIDOP;
    }
    auto* prio = reinterpret_cast<const pj_stun_uint_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_PRIORITY, 0));
    if (!prio) {
        PJ_LOG(5, (ice->obj_name, "Received Binding request with no PRIORITY"));
        pj_grp_lock_release(ice->grp_lock);
        return PJ_SUCCESS;
    }
    if (ice->rcand_cnt == 0) {
        auto* user = reinterpret_cast<const pj_stun_string_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_USERNAME, 0));
        if (user)
            pj_strdup(ice->pool, &ice->rx_uname, &user->value);
    }
    auto* controlling = reinterpret_cast<const pj_stun_uint64_attr*>(
        pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_ICE_CONTROLLING, 0));
    auto* controlled = reinterpret_cast<const pj_stun_uint64_attr*>(
        pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_ICE_CONTROLLED, 0));
    bool conflict = false;
    if (ice->role == PJ_ICE_SESS_ROLE_CONTROLLING && controlling) {
        if (ice->tie_breaker >= controlling->value) {
            conflict = true;
        } else {
            PJ_LOG(4, (ice->obj_name, "Changing role because of ICE-CONTROLLING attribute"));
            pj_ice_sess_change_role(ice, PJ_ICE_SESS_ROLE_CONTROLLED);
        }
    } else if (ice->role == PJ_ICE_SESS_ROLE_CONTROLLED && controlled) {
        if (ice->tie_breaker < controlled->value) {
            conflict = true;
        } else {
            PJ_LOG(4, (ice->obj_name, "Changing role because of ICE-CONTROLLED attribute"));
            pj_ice_sess_change_role(ice, PJ_ICE_SESS_ROLE_CONTROLLING);
        }
    }
    // Answers to checks at the TURN server connection name transport 3.
    void* resToken = transport_id == 3 ? &ice->tp_data[3] : token;
    if (conflict) {
        pj_stun_session_respond(sess, rdata, PJ_STUN_SC_ROLE_CONFLICT, nullptr, resToken, PJ_TRUE, src, src_len);
        pj_grp_lock_release(ice->grp_lock);
        return PJ_SUCCESS;
    }
    pj_stun_tx_data* tdata;
    if (pj_stun_session_create_res(sess, rdata, 0, nullptr, &tdata) == PJ_SUCCESS) {
        pj_stun_msg_add_sockaddr_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_XOR_MAPPED_ADDR, PJ_TRUE, src, src_len);
        tdata->is_tcp_frame = tcp_frame;
        // The ICE sessions' own STUN sessions always add FINGERPRINT; the TURN
        // connection's adds it for this answer only.
        pj_bool_t had = pj_stun_session_use_fingerprint(sess, PJ_TRUE);
        pj_stun_session_send_msg(sess, resToken, PJ_TRUE, PJ_FALSE, src, src_len, tdata);
        pj_stun_session_use_fingerprint(sess, had);
    }
    EarlyCheck rc{};
    rc.comp_id = comp_id;
    rc.transport_id = transport_id;
    std::memcpy(&rc.src, src, src_len);
    rc.src_len = src_len;
    rc.priority = prio->value;
    rc.use_candidate = pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_USE_CANDIDATE, 0) != nullptr;
    if (ice->rcand_cnt == 0 || ice->clist.count == 0) {
        PJ_LOG(4, (ice->obj_name, "Received an early check for comp %d", comp_id));
        if (ice->early_cnt < PJ_ICE_MAX_CAND)
            ice->early[ice->early_cnt++] = rc;
    } else {
        handleIncomingCheck(ice, rc);
    }
    pj_grp_lock_release(ice->grp_lock);
    return PJ_SUCCESS;
}

static pj_status_t stunOnRxIndication(pj_stun_session* sess, const pj_uint8_t*, unsigned, const pj_stun_msg* msg,
                                      void*, const pj_sockaddr_t*, unsigned)
{
    auto* sd = static_cast<SessData*>(pj_stun_session_get_user_data(sess));
    if (PJ_STUN_GET_METHOD(msg->hdr.type) == PJ_STUN_BINDING_METHOD)
        PJ_LOG(5, (sd->ice->obj_name, "Received Binding Indication keep-alive for component %d", sd->comp_id));
    else
        PJ_LOG(4, (sd->ice->obj_name, "Received unexpected %s indication for component %d",
                   pj_stun_get_method_name(msg->hdr.type), sd->comp_id));
    return PJ_SUCCESS;
}

// --- data ------------------------------------------------------------------------------
pj_status_t pj_ice_sess_send_data(pj_ice_sess* ice, unsigned comp_id, const void* data, pj_size_t data_len)
{
    if (!ice || comp_id == 0)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice->grp_lock);
    if (ice->is_destroying) {
        pj_grp_lock_release(ice->grp_lock);
        return PJ_EINVALIDOP;
    }
    if (comp_id > ice->comp_cnt) {
        pj_grp_lock_release(ice->grp_lock);
        return PJNATH_EICEINCOMPID;
    }
    pj_ice_sess_check* v = ice->comp[comp_id - 1].valid_check;
    if (!v) {
        pj_grp_lock_release(ice->grp_lock);
        return PJNATH_EICEINPROGRESS;
    }
    unsigned tpid = v->lcand->transport_id;
    pj_sockaddr dst = v->rcand->addr;
    pj_grp_lock_release(ice->grp_lock);
    return ice->cb.on_tx_pkt(ice, comp_id, tpid, data, data_len, &dst, pj_sockaddr_get_len(&dst));
}

// Whether `src` is the remote address of a validated pair of the component:
// only such a peer may hand media to the owner.
static bool fromValidatedPeer(pj_ice_sess* ice, unsigned comp_id, const pj_sockaddr_t* src)
{
    for (unsigned i = 0; i < ice->valid_list.count; ++i) {
        const pj_ice_sess_check& v = ice->valid_list.checks[i];
        if (v.lcand->comp_id == comp_id && pj_sockaddr_cmp(&v.rcand->addr, src) == 0)
            return true;
    }
    return false;
}

pj_status_t pj_ice_sess_on_rx_pkt(pj_ice_sess* ice, unsigned comp_id, unsigned transport_id, unsigned input_flag,
                                  void* pkt, pj_size_t pkt_size, const pj_sockaddr_t* src_addr, int src_addr_len)
{
    if (!ice || transport_id > 3 || !pkt || !src_addr)
        return PJ_EINVAL;
    pj_grp_lock_acquire(ice->grp_lock);
    if (ice->is_destroying) {
        pj_grp_lock_release(ice->grp_lock);
        return PJ_EINVALIDOP;
    }
    if (comp_id == 0 || comp_id > ice->comp_cnt) {
        pj_grp_lock_release(ice->grp_lock);
        return PJNATH_EICEINCOMPID;
    }
    pj_ice_sess_comp& comp = ice->comp[comp_id - 1];
    pj_status_t st = PJ_SUCCESS;
    bool isStun = pj_stun_msg_check((const pj_uint8_t*)pkt, pkt_size,
                                    PJ_STUN_IS_DATAGRAM | PJ_STUN_NO_FINGERPRINT_CHECK) == PJ_SUCCESS;
    if (isStun) {
        pj_stun_session* sess = transport_id == 3 && comp.turn_stun_sess ? comp.turn_stun_sess : comp.stun_sess;
        if (sess) {
            st = pj_stun_session_on_rx_pkt(sess, pkt, pkt_size, PJ_STUN_IS_DATAGRAM, &ice->tp_data[transport_id],
                                           nullptr, src_addr, (unsigned)src_addr_len);
            if (st != PJ_SUCCESS) {
                char buf[80];
                pj_str_t e = pj_strerror(st, buf, sizeof buf);
                PJ_LOG(4, (ice->obj_name, "Error processing incoming message: %.*s", (int)e.slen, e.ptr));
            }
        }
        pj_grp_lock_release(ice->grp_lock);
        return st;
    }
    bool deliver = fromValidatedPeer(ice, comp_id, src_addr);
    pj_grp_lock_release(ice->grp_lock);
    if (!deliver) {
        PJ_LOG(5, (ice->obj_name, "Data from an unchecked address dropped"));
        return PJ_SUCCESS;
    }
    if (ice->cb.on_rx_data)
        ice->cb.on_rx_data(ice, comp_id, transport_id, input_flag, pkt, pkt_size, src_addr, (unsigned)src_addr_len);
    return PJ_SUCCESS;
}
