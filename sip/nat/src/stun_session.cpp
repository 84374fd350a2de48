// STUN sessions: signing, sending, matching, authenticating, caching.
#include <pjnath/stun_session.h>

#include <pj/grp_lock.h>
#include <pj/log.h>
#include <pj/pool.h>

#include <cstdio>

#define SNAME(s) ((s)->obj_name)

namespace {
constexpr unsigned kPacketBuffer = 2000;
constexpr int kMaxAuthRetries = 3;
constexpr long kTsxDestroyDelayMs = 300;
constexpr pj_uint32_t kLegacyMagic = 0xEA6FA97E;
}

struct pj_stun_session
{
    char obj_name[PJ_MAX_OBJ_NAME];
    pj_stun_config* cfg;
    pj_pool_t* pool;
    pj_grp_lock_t* grp_lock;
    pj_stun_session_cb cb;
    void* user_data;
    pj_bool_t is_destroying;
    pj_bool_t use_fingerprint;
    pj_pool_t* rx_pool;
    char dump_buf[1000];
    unsigned log_flag;
    int auth_type;
    pj_stun_auth_cred cred;
    pj_stun_auth_cred turn_stun_cred;
    bool has_turn_stun_cred;
    int conn_type;
    int auth_retry;
    pj_str_t next_nonce;
    pj_str_t server_realm;
    pj_str_t srv_name;
    pj_stun_tx_data pending_request_list;
    pj_stun_tx_data cached_response_list;
};

static void destroyTdata(pj_stun_tx_data* tdata, bool force);

// --- transmit data ---------------------------------------------------------------
static pj_status_t createTdata(pj_stun_session* sess, pj_stun_tx_data** p_tdata)
{
    char name[PJ_MAX_OBJ_NAME];
    std::snprintf(name, sizeof name, "tdata%p", (void*)sess);
    pj_pool_t* pool = pj_pool_create(sess->cfg->pf, name, 128, 128, nullptr);
    if (!pool)
        return PJ_ENOMEM;
    auto* tdata = PJ_POOL_ZALLOC_T(pool, pj_stun_tx_data);
    tdata->pool = pool;
    tdata->sess = sess;
    pj_list_init(tdata);
    *p_tdata = tdata;
    return PJ_SUCCESS;
}

static void onResCacheTimer(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* tdata = static_cast<pj_stun_tx_data*>(e->user_data);
    pj_stun_session* sess = tdata->sess;
    pj_grp_lock_acquire(sess->grp_lock);
    e->id = PJ_FALSE;
    if (!sess->is_destroying) {
        PJ_LOG(5, (SNAME(sess), "Response cache deleted"));
        pj_list_erase(tdata);
        destroyTdata(tdata, false);
    }
    pj_grp_lock_release(sess->grp_lock);
}

static void onTsxDestroy(pj_stun_client_tsx* tsx)
{
    auto* tdata = static_cast<pj_stun_tx_data*>(pj_stun_client_tsx_get_data(tsx));
    pj_stun_session* sess = tdata->sess;
    pj_grp_lock_acquire(sess->grp_lock);
    pj_list_erase(tdata);
    PJ_LOG(5, (SNAME(sess), "STUN transaction %p destroyed", (void*)tsx));
    pj_pool_release(tdata->pool);
    pj_grp_lock_release(sess->grp_lock);
}

static void destroyTdata(pj_stun_tx_data* tdata, bool force)
{
    PJ_LOG(5, (SNAME(tdata->sess), "tdata %p destroy request, force=%d, tsx=%p", (void*)tdata, force,
               (void*)tdata->client_tsx));
    if (tdata->res_timer.id) {
        pj_timer_heap_cancel_if_active(tdata->sess->cfg->timer_heap, &tdata->res_timer, PJ_FALSE);
        pj_list_erase(tdata);
    }
    if (force) {
        pj_list_erase(tdata);
        if (tdata->client_tsx) {
            pj_stun_client_tsx_stop(tdata->client_tsx);
            pj_stun_client_tsx_set_data(tdata->client_tsx, nullptr);
        }
        pj_pool_release(tdata->pool);
    } else if (tdata->client_tsx) {
        pj_time_val delay{0, kTsxDestroyDelayMs};
        if (pj_stun_client_tsx_schedule_destroy(tdata->client_tsx, &delay) != PJ_SUCCESS) {
            pj_list_erase(tdata);
            pj_stun_client_tsx_stop(tdata->client_tsx);
            pj_pool_release(tdata->pool);
        }
    } else {
        pj_list_erase(tdata);
        pj_pool_release(tdata->pool);
    }
}

void pj_stun_msg_destroy_tdata(pj_stun_session* sess, pj_stun_tx_data* tdata)
{
    if (!sess || !tdata)
        return;
    destroyTdata(tdata, false);
}

// --- life cycle ------------------------------------------------------------------
static void sessOnDestroy(void* member)
{
    auto* sess = static_cast<pj_stun_session*>(member);
    while (!pj_list_empty(&sess->pending_request_list))
        destroyTdata(sess->pending_request_list.next, true);
    while (!pj_list_empty(&sess->cached_response_list))
        destroyTdata(sess->cached_response_list.next, true);
    PJ_LOG(5, (SNAME(sess), "STUN session %p destroyed", (void*)sess));
    pj_pool_release(sess->rx_pool);
    pj_pool_release(sess->pool);
    delete sess;
}

pj_status_t pj_stun_session_create(pj_stun_config* cfg, const char* name, const pj_stun_session_cb* cb,
                                   pj_bool_t fingerprint, pj_grp_lock_t* grp_lock, pj_stun_session** p_sess)
{
    if (!cfg || !cb || !p_sess || !cfg->pf)
        return PJ_EINVAL;
    auto* sess = new pj_stun_session{};
    if (name)
        std::snprintf(sess->obj_name, sizeof sess->obj_name, "%s", name);
    else
        std::snprintf(sess->obj_name, sizeof sess->obj_name, "stuse%p", (void*)sess);
    sess->pool = pj_pool_create(cfg->pf, sess->obj_name, 128, 128, nullptr);
    sess->rx_pool = pj_pool_create(cfg->pf, sess->obj_name, 128, 128, nullptr);
    if (!sess->pool || !sess->rx_pool) {
        pj_pool_release(sess->pool);
        pj_pool_release(sess->rx_pool);
        delete sess;
        return PJ_ENOMEM;
    }
    sess->cfg = cfg;
    sess->cb = *cb;
    sess->use_fingerprint = fingerprint;
    sess->log_flag = 0xFFFF;
    pj_list_init(&sess->pending_request_list);
    pj_list_init(&sess->cached_response_list);
    if (cfg->software_name.slen > 0)
        pj_strdup(sess->pool, &sess->srv_name, &cfg->software_name);
    if (grp_lock) {
        sess->grp_lock = grp_lock;
        pj_grp_lock_add_ref(grp_lock);
    } else {
        pj_grp_lock_create(sess->pool, nullptr, &sess->grp_lock);
    }
    pj_grp_lock_add_handler(sess->grp_lock, sess->pool, sess, &sessOnDestroy);
    *p_sess = sess;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_session_destroy(pj_stun_session* sess)
{
    if (!sess)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (sess->is_destroying) {
        pj_grp_lock_release(sess->grp_lock);
        return PJ_EINVALIDOP;
    }
    sess->is_destroying = PJ_TRUE;
    for (auto* t = sess->pending_request_list.next; t != &sess->pending_request_list; t = t->next)
        if (t->client_tsx)
            pj_stun_client_tsx_stop(t->client_tsx);
    for (auto* t = sess->cached_response_list.next; t != &sess->cached_response_list; t = t->next)
        pj_timer_heap_cancel_if_active(sess->cfg->timer_heap, &t->res_timer, PJ_FALSE);
    PJ_LOG(5, (SNAME(sess), "STUN session %p destroy request, ref_cnt=%d", (void*)sess,
               pj_grp_lock_get_ref(sess->grp_lock)));
    pj_grp_lock_t* glock = sess->grp_lock;
    pj_grp_lock_dec_ref(glock);
    pj_grp_lock_release(glock);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_session_set_user_data(pj_stun_session* sess, void* user_data)
{
    if (!sess)
        return PJ_EINVAL;
    sess->user_data = user_data;
    return PJ_SUCCESS;
}
void* pj_stun_session_get_user_data(pj_stun_session* sess) { return sess ? sess->user_data : nullptr; }
pj_grp_lock_t* pj_stun_session_get_grp_lock(pj_stun_session* sess) { return sess ? sess->grp_lock : nullptr; }

pj_status_t pj_stun_session_set_software_name(pj_stun_session* sess, const pj_str_t* sw)
{
    if (!sess)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (sw && sw->slen > 0)
        pj_strdup(sess->pool, &sess->srv_name, sw);
    else
        sess->srv_name = pj_str_t{nullptr, 0};
    pj_grp_lock_release(sess->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_session_set_credential(pj_stun_session* sess, int auth_type, const pj_stun_auth_cred* cred)
{
    if (!sess)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    sess->auth_type = cred ? auth_type : PJ_STUN_AUTH_NONE;
    if (cred)
        pj_stun_auth_cred_dup(sess->pool, &sess->cred, cred);
    else
        std::memset(&sess->cred, 0, sizeof sess->cred);
    pj_grp_lock_release(sess->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_session_set_turn_stun_credential(pj_stun_session* sess, const pj_stun_auth_cred* cred)
{
    if (!sess)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (cred)
        pj_stun_auth_cred_dup(sess->pool, &sess->turn_stun_cred, cred);
    else
        std::memset(&sess->turn_stun_cred, 0, sizeof sess->turn_stun_cred);
    sess->has_turn_stun_cred = cred != nullptr;
    pj_grp_lock_release(sess->grp_lock);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_session_set_conn_type(pj_stun_session* sess, int conn_type)
{
    if (!sess)
        return PJ_EINVAL;
    sess->conn_type = conn_type;
    return PJ_SUCCESS;
}
int pj_stun_session_get_conn_type(pj_stun_session* sess) { return sess ? sess->conn_type : 0; }
void pj_stun_session_set_log(pj_stun_session* sess, unsigned flags)
{
    if (sess)
        sess->log_flag = flags;
}
pj_bool_t pj_stun_session_use_fingerprint(pj_stun_session* sess, pj_bool_t use)
{
    if (!sess)
        return PJ_FALSE;
    pj_bool_t old = sess->use_fingerprint;
    sess->use_fingerprint = use;
    return old;
}

// Releases the lock taken by an operation: 70023 when that was the session's end.
static pj_status_t releaseLock(pj_stun_session* sess, pj_status_t status)
{
    return pj_grp_lock_release(sess->grp_lock) == PJ_EGONE ? PJ_EGONE : status;
}

// --- credentials and options -------------------------------------------------------
static pj_status_t getCredential(pj_stun_session* sess, const pj_stun_auth_cred* cred, pj_stun_tx_data* tdata)
{
    pj_stun_req_cred_info& info = tdata->auth_info;
    pj_str_t password{nullptr, 0};
    int passwordType = PJ_STUN_PASSWD_PLAIN;
    if (cred->type == PJ_STUN_AUTH_CRED_DYNAMIC) {
        if (!cred->data.dyn_cred.get_cred)
            return PJ_EINVALIDOP;
        pj_status_t st = cred->data.dyn_cred.get_cred(tdata->msg, cred->data.dyn_cred.user_data, tdata->pool,
                                                      &info.realm, &info.username, &info.nonce, &passwordType,
                                                      &password);
        if (st != PJ_SUCCESS)
            return st;
    } else if (cred->type == PJ_STUN_AUTH_CRED_STATIC) {
        pj_strdup(tdata->pool, &info.realm, &sess->server_realm);
        pj_strdup(tdata->pool, &info.username, &cred->data.static_cred.username);
        password = cred->data.static_cred.data;
        passwordType = cred->data.static_cred.data_type;
    } else {
        return PJ_EINVALIDOP;
    }
    pj_stun_create_key(tdata->pool, &info.auth_key, &info.realm, &info.username, passwordType, &password);
    return PJ_SUCCESS;
}

static pj_status_t applyOptions(pj_stun_session* sess, pj_pool_t* pool, const pj_stun_req_cred_info* info,
                                pj_stun_msg* msg)
{
    pj_str_t realm{}, username{}, nonce{}, key{};
    if (info && pj_stun_auth_valid_for_msg(msg)) {
        realm = info->realm;
        username = info->username;
        nonce = info->nonce;
        key = info->auth_key;
    }
    const bool lync = sess->cfg->use_lync || pj_stun_get_use_lync();
    const bool isRequest = PJ_STUN_IS_REQUEST(msg->hdr.type);
    pj_status_t st;
    bool hasUserName = false;
    if (username.slen > 0 && (isRequest || lync)) {
        if ((st = pj_stun_msg_add_string_attr(pool, msg, PJ_STUN_ATTR_USERNAME, &username)) != PJ_SUCCESS)
            return st;
        hasUserName = true;
    }
    if (nonce.slen > 0) {
        if (isRequest && (st = pj_stun_msg_add_string_attr(pool, msg, pj_attr_realm.load(), &realm)) != PJ_SUCCESS)
            return st;
        if ((isRequest || PJ_STUN_IS_ERROR_RESPONSE(msg->hdr.type)) &&
            (st = pj_stun_msg_add_string_attr(pool, msg, pj_attr_nonce.load(), &nonce)) != PJ_SUCCESS)
            return st;
    }
    bool msgInt = false;
    // A response to an authenticated request is signed too (RFC 5389 10.1.2),
    // also where no USERNAME is written into it.
    if (key.slen > 0 && (username.slen > 0 || hasUserName || lync)) {
        if ((st = pj_stun_msg_add_msgint_attr(pool, msg)) != PJ_SUCCESS)
            return st;
        msgInt = true;
    }
    if (sess->use_fingerprint && (st = pj_stun_msg_add_uint_attr(pool, msg, PJ_STUN_ATTR_FINGERPRINT, 0)) != PJ_SUCCESS)
        return st;
    if (!msgInt && msg->hdr.type == PJ_STUN_BINDING_REQUEST && msg->hdr.magic != PJ_STUN_MAGIC) {
        // The legacy form: MESSAGE-INTEGRITY before FINGERPRINT, as zeros.
        if ((st = pj_stun_msg_add_msgint_attr(pool, msg)) != PJ_SUCCESS)
            return st;
        if (sess->use_fingerprint) {
            std::swap(msg->attr[msg->attr_count - 1], msg->attr[msg->attr_count - 2]);
        }
    }
    return PJ_SUCCESS;
}

// --- logging -----------------------------------------------------------------------
static unsigned logFlagOf(const pj_stun_msg* msg, bool tx)
{
    unsigned t = msg->hdr.type;
    unsigned base = PJ_STUN_IS_REQUEST(t) ? 1 : (PJ_STUN_IS_RESPONSE(t) ? 2 : 4);
    return tx ? base : base << 3;
}

static void dumpMsg(pj_stun_session* sess, const pj_stun_msg* msg, unsigned size, const pj_sockaddr_t* addr,
                    void* token, bool tx)
{
    if (!(sess->log_flag & logFlagOf(msg, tx)) || pj_log_get_level() < 5)
        return;
    pj_sockaddr local{};
    int len = sizeof local;
    pj_bool_t isTurn = PJ_FALSE;
    if (sess->cb.on_get_local_socketaddr)
        sess->cb.on_get_local_socketaddr(sess, &local, &len, &isTurn, token);
    else
        PJ_LOG(5, (SNAME(sess), "cb.on_get_local_socketaddr is null"));
    char localText[64] = "", remoteText[64] = "";
    pj_sockaddr_print(&local, localText, sizeof localText, 3);
    if (addr)
        pj_sockaddr_print(addr, remoteText, sizeof remoteText, 3);
    pj_stun_msg_dump(msg, sess->dump_buf, sizeof sess->dump_buf, nullptr);
    if (tx)
        PJ_LOG(5, (SNAME(sess),
                   "TX %d bytes STUN message (%s)%s-->%s:\n--- begin STUN message ---\n%s--- end of STUN message ---\n",
                   size, isTurn ? "TURN" : "STUN", localText, remoteText, sess->dump_buf));
    else
        PJ_LOG(5, (SNAME(sess),
                   "RX %d bytes STUN message from %s-->%s(%s):\n--- begin STUN message ---\n%s--- end of STUN message ---\n",
                   size, remoteText, localText, isTurn ? "TURN" : "STUN", sess->dump_buf));
}

// --- transaction callbacks -----------------------------------------------------------
static pj_status_t tsxOnSendMsg(pj_stun_client_tsx* tsx, const void* pkt, pj_size_t size)
{
    auto* tdata = static_cast<pj_stun_tx_data*>(pj_stun_client_tsx_get_data(tsx));
    if (!tdata)
        return PJNATH_ESTUNDESTROYED;
    pj_stun_session* sess = tdata->sess;
    if (sess->is_destroying)
        return PJNATH_ESTUNDESTROYED;
    pj_status_t st = sess->cb.on_send_msg(sess, tdata->token, pkt, size, tdata->dst_addr, tdata->addr_len);
    return st == PJ_EPENDING ? PJ_SUCCESS : st;
}

static void tsxOnComplete(pj_stun_client_tsx* tsx, pj_status_t status, const pj_stun_msg* response,
                          const pj_sockaddr_t* src_addr, unsigned src_addr_len);

static pj_status_t sendTdata(pj_stun_session* sess, void* token, pj_bool_t cache_res, pj_bool_t retransmit,
                             const pj_sockaddr_t* dst_addr, unsigned addr_len, pj_stun_tx_data* tdata);

// The long-term challenge: retry with the new nonce, at most 3 times in a row.
// Returns true when the request was retried and the owner is not to be told.
static bool handleChallenge(pj_stun_session* sess, pj_stun_tx_data* tdata, const pj_stun_msg* response,
                            const pj_sockaddr_t* src, unsigned srcLen, pj_status_t* status)
{
    if (sess->auth_type != PJ_STUN_AUTH_LONG_TERM || !response || !PJ_STUN_IS_ERROR_RESPONSE(response->hdr.type)) {
        sess->auth_retry = 0;
        return false;
    }
    auto* ec =
        reinterpret_cast<const pj_stun_errcode_attr*>(pj_stun_msg_find_attr(response, PJ_STUN_ATTR_ERROR_CODE, 0));
    if (!ec) {
        PJ_LOG(4, (SNAME(sess), "Invalid error response: no ERROR-CODE attribute"));
        *status = PJNATH_EINSTUNMSG;
        return !tdata->use_turn_stun;
    }
    if (ec->err_code != 401 && ec->err_code != 438) {
        sess->auth_retry = 0;
        return false;
    }
    auto* nonce =
        reinterpret_cast<const pj_stun_string_attr*>(pj_stun_msg_find_attr(response, pj_attr_nonce.load(), 0));
    if (!nonce) {
        PJ_LOG(4, (SNAME(sess), "Invalid response: missing NONCE"));
        *status = PJNATH_EINSTUNMSG;
        return !tdata->use_turn_stun;
    }
    if (pj_strcmp(&nonce->value, &sess->next_nonce) == 0)
        return false;
    if (sess->auth_retry++ >= kMaxAuthRetries) {
        PJ_LOG(4, (SNAME(sess), "Error: authentication failed (too many retries)"));
        return false;
    }
    pj_strdup(sess->pool, &sess->next_nonce, &nonce->value);
    auto* realm =
        reinterpret_cast<const pj_stun_string_attr*>(pj_stun_msg_find_attr(response, pj_attr_realm.load(), 0));
    if (realm) {
        pj_strdup(sess->pool, &sess->server_realm, &realm->value);
        while (sess->server_realm.slen > 0 && sess->server_realm.ptr[sess->server_realm.slen - 1] == '\0')
            --sess->server_realm.slen;
    }
    pj_stun_tx_data* retry = nullptr;
    pj_status_t st = pj_stun_session_create_req(sess, PJ_FALSE, tdata->msg->hdr.type, tdata->msg->hdr.magic, nullptr,
                                                &retry);
    if (st != PJ_SUCCESS) {
        *status = st;
        return false;
    }
    for (unsigned i = 0; i < tdata->msg->attr_count; ++i) {
        int t = tdata->msg->attr[i]->type;
        if (t == PJ_STUN_ATTR_USERNAME || t == pj_attr_realm.load() || t == pj_attr_nonce.load() ||
            t == PJ_STUN_ATTR_MESSAGE_INTEGRITY || t == PJ_STUN_ATTR_FINGERPRINT)
            continue;
        pj_stun_attr_hdr* copy = pj_stun_attr_clone(retry->pool, tdata->msg->attr[i]);
        if (copy)
            pj_stun_msg_add_attr(retry->msg, copy);
    }
    PJ_LOG(4, (SNAME(sess), "Retrying request with new authentication"));
    retry->is_tcp_frame = tdata->is_tcp_frame;
    // The destination must outlive the retry: keep a copy in its pool.
    auto* dst = static_cast<pj_sockaddr*>(pj_pool_zalloc(retry->pool, sizeof(pj_sockaddr)));
    std::memcpy(dst, src, srcLen);
    st = sendTdata(sess, tdata->token, PJ_TRUE, tdata->retransmit, dst, srcLen, retry);
    if (st != PJ_SUCCESS) {
        *status = st;
        return false;
    }
    return true;
}

static void tsxOnComplete(pj_stun_client_tsx* tsx, pj_status_t status, const pj_stun_msg* response,
                          const pj_sockaddr_t* src_addr, unsigned src_addr_len)
{
    auto* tdata = static_cast<pj_stun_tx_data*>(pj_stun_client_tsx_get_data(tsx));
    if (!tdata)
        return;
    pj_stun_session* sess = tdata->sess;
    if (sess->is_destroying) {
        destroyTdata(tdata, false);
        return;
    }
    if (response && PJ_STUN_IS_ERROR_RESPONSE(response->hdr.type) && sess->conn_type == PJ_STUN_CONN_UDP) {
        auto* ec =
            reinterpret_cast<const pj_stun_errcode_attr*>(pj_stun_msg_find_attr(response, PJ_STUN_ATTR_ERROR_CODE, 0));
        if (ec && ec->err_code == 401 && pj_stun_msg_find_attr(response, PJ_STUN_ATTR_MS_ALTERNATE_SERVER, 0)) {
            // An unauthenticated 401 cannot steer where the credentials go next.
            PJ_LOG(4, (SNAME(sess), "Ignoring MS-ALTERNATE-SERVER of an unauthenticated 401"));
        }
    }
    const pj_sockaddr_t* target = src_addr;
    if (sess->cb.on_get_alternate_server) {
        if (const pj_sockaddr_t* alt = sess->cb.on_get_alternate_server(sess)) {
            target = alt;
            src_addr_len = pj_sockaddr_get_len(alt);
        }
    }
    if (!target) {
        target = tdata->dst_addr;
        src_addr_len = tdata->addr_len;
    }
    if (handleChallenge(sess, tdata, response, target, src_addr_len, &status)) {
        destroyTdata(tdata, false);
        return;
    }
    if (sess->cb.on_request_complete)
        sess->cb.on_request_complete(sess, status, tdata->token, tdata, response, src_addr, src_addr_len);
    destroyTdata(tdata, status == PJNATH_ESTUNTIMEDOUT);
}

// --- creating messages -------------------------------------------------------------
pj_status_t pj_stun_session_create_req(pj_stun_session* sess, pj_bool_t use_turn_stun, int msg_type,
                                       pj_uint32_t magic, const pj_uint8_t tsx_id[12], pj_stun_tx_data** p_tdata)
{
    if (!sess || !p_tdata)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (sess->is_destroying)
        return releaseLock(sess, PJ_EINVALIDOP);
    pj_stun_tx_data* tdata;
    pj_status_t st = createTdata(sess, &tdata);
    if (st != PJ_SUCCESS)
        return releaseLock(sess, st);
    st = pj_stun_msg_create(tdata->pool, (unsigned)msg_type, magic, tsx_id, &tdata->msg);
    if (st != PJ_SUCCESS) {
        pj_pool_release(tdata->pool);
        return releaseLock(sess, st);
    }
    tdata->msg_magic = tdata->msg->hdr.magic;
    std::memcpy(tdata->msg_key, tdata->msg->hdr.tsx_id, 12);
    tdata->use_turn_stun = use_turn_stun;
    const pj_stun_auth_cred* cred = nullptr;
    if (use_turn_stun) {
        cred = &sess->turn_stun_cred;
    } else if (sess->auth_type == PJ_STUN_AUTH_SHORT_TERM) {
        cred = &sess->cred;
    } else if (sess->auth_type == PJ_STUN_AUTH_LONG_TERM) {
        if (sess->next_nonce.slen > 0) {
            pj_strdup(tdata->pool, &tdata->auth_info.nonce, &sess->next_nonce);
            cred = &sess->cred;
        }
    } else if (sess->auth_type != PJ_STUN_AUTH_NONE) {
        pj_pool_release(tdata->pool);
        return releaseLock(sess, PJ_EBUG);
    }
    if (cred) {
        pj_str_t nonce = tdata->auth_info.nonce;
        st = getCredential(sess, cred, tdata);
        if (st != PJ_SUCCESS) {
            pj_pool_release(tdata->pool);
            return releaseLock(sess, st);
        }
        if (!use_turn_stun && cred->type == PJ_STUN_AUTH_CRED_STATIC)
            tdata->auth_info.nonce = nonce;
    }
    *p_tdata = tdata;
    return releaseLock(sess, PJ_SUCCESS);
}

pj_status_t pj_stun_session_create_ind(pj_stun_session* sess, int msg_type, pj_stun_tx_data** p_tdata)
{
    if (!sess || !p_tdata)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (sess->is_destroying)
        return releaseLock(sess, PJ_EINVALIDOP);
    pj_stun_tx_data* tdata;
    pj_status_t st = createTdata(sess, &tdata);
    if (st != PJ_SUCCESS)
        return releaseLock(sess, st);
    if (msg_type == PJ_STUN_BINDING_METHOD)
        st = pj_stun_msg_create(tdata->pool, PJ_STUN_BINDING_REQUEST, kLegacyMagic, nullptr, &tdata->msg);
    else
        st = pj_stun_msg_create(tdata->pool, (unsigned)msg_type | PJ_STUN_INDICATION_CLASS, PJ_STUN_MAGIC, nullptr,
                                &tdata->msg);
    if (st != PJ_SUCCESS) {
        pj_pool_release(tdata->pool);
        return releaseLock(sess, st);
    }
    tdata->msg_magic = tdata->msg->hdr.magic;
    std::memcpy(tdata->msg_key, tdata->msg->hdr.tsx_id, 12);
    *p_tdata = tdata;
    return releaseLock(sess, PJ_SUCCESS);
}

pj_status_t pj_stun_session_create_res(pj_stun_session* sess, const pj_stun_rx_data* rdata, unsigned err_code,
                                       const pj_str_t* err_msg, pj_stun_tx_data** p_tdata)
{
    if (!sess || !rdata || !rdata->msg || !p_tdata)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (sess->is_destroying)
        return releaseLock(sess, PJ_EINVALIDOP);
    pj_stun_tx_data* tdata;
    pj_status_t st = createTdata(sess, &tdata);
    if (st != PJ_SUCCESS)
        return releaseLock(sess, st);
    st = pj_stun_msg_create_response(tdata->pool, rdata->msg, err_code, err_msg, &tdata->msg);
    if (st != PJ_SUCCESS) {
        pj_pool_release(tdata->pool);
        return releaseLock(sess, st);
    }
    if (sess->cfg->use_lync && sess->use_fingerprint)
        pj_stun_msg_add_uint_attr(tdata->pool, tdata->msg, PJ_STUN_ATTR_IMPLEMENTATION_VERSION, 2);
    tdata->msg_magic = rdata->msg->hdr.magic;
    std::memcpy(tdata->msg_key, rdata->msg->hdr.tsx_id, 12);
    pj_stun_req_cred_info_dup(tdata->pool, &tdata->auth_info, &rdata->info);
    *p_tdata = tdata;
    return releaseLock(sess, PJ_SUCCESS);
}

// --- sending -----------------------------------------------------------------------
static pj_status_t sendTdata(pj_stun_session* sess, void* token, pj_bool_t cache_res, pj_bool_t retransmit,
                             const pj_sockaddr_t* dst_addr, unsigned addr_len, pj_stun_tx_data* tdata)
{
    tdata->max_len = kPacketBuffer;
    tdata->pkt = pj_pool_alloc(tdata->pool, tdata->max_len);
    tdata->token = token;
    tdata->retransmit = retransmit;
    pj_status_t st = applyOptions(sess, tdata->pool, &tdata->auth_info, tdata->msg);
    if (st != PJ_SUCCESS) {
        destroyTdata(tdata, false);
        PJ_LOG(3, (SNAME(sess), "Error applying options"));
        return st;
    }
    st = pj_stun_msg_encode(tdata->msg, (pj_uint8_t*)tdata->pkt, tdata->max_len,
                            tdata->is_tcp_frame ? PJ_STUN_ENCODE_TCP_FRAME : 0, &tdata->auth_info.auth_key,
                            &tdata->pkt_size);
    if (st != PJ_SUCCESS) {
        destroyTdata(tdata, false);
        PJ_LOG(3, (SNAME(sess), "STUN encode() error"));
        return st;
    }
    dumpMsg(sess, tdata->msg, (unsigned)tdata->pkt_size, dst_addr, token, true);

    if (PJ_STUN_IS_REQUEST(tdata->msg->hdr.type) && tdata->msg->hdr.magic == PJ_STUN_MAGIC) {
        static const pj_stun_tsx_cb kTsxCb = {&tsxOnComplete, &tsxOnSendMsg, &onTsxDestroy};
        st = pj_stun_client_tsx_create(sess->cfg, tdata->pool, sess->grp_lock, &kTsxCb, &tdata->client_tsx);
        if (st != PJ_SUCCESS) {
            destroyTdata(tdata, false);
            return st;
        }
        pj_stun_client_tsx_set_data(tdata->client_tsx, tdata);
        tdata->dst_addr = dst_addr;
        tdata->addr_len = addr_len;
        st = pj_stun_client_tsx_send_msg(tdata->client_tsx, retransmit, tdata->pkt, (unsigned)tdata->pkt_size);
        if (st != PJ_SUCCESS && st != PJ_EPENDING) {
            PJ_LOG(4, (SNAME(sess), "Error sending STUN request"));
            destroyTdata(tdata, true);
            return st;
        }
        pj_list_push_front(&sess->pending_request_list, tdata);
        return PJ_SUCCESS;
    }

    if (cache_res && PJ_STUN_IS_RESPONSE(tdata->msg->hdr.type)) {
        pj_timer_entry_init(&tdata->res_timer, PJ_FALSE, tdata, &onResCacheTimer);
        long ms = sess->cfg->res_cache_msec;
        pj_time_val d{ms / 1000, ms % 1000};
        st = pj_timer_heap_schedule_w_grp_lock(sess->cfg->timer_heap, &tdata->res_timer, &d, PJ_TRUE, sess->grp_lock);
        if (st != PJ_SUCCESS) {
            tdata->res_timer.id = PJ_FALSE;
            destroyTdata(tdata, false);
            PJ_LOG(4, (SNAME(sess), "Error scheduling response timer"));
            return st;
        }
        pj_list_push_back(&sess->cached_response_list, tdata);
    }
    st = sess->cb.on_send_msg(sess, token, tdata->pkt, tdata->pkt_size, dst_addr, addr_len);
    if (st == PJ_EPENDING)
        st = PJ_SUCCESS;
    if (st != PJ_SUCCESS) {
        PJ_LOG(4, (SNAME(sess), "Error sending STUN request"));
        destroyTdata(tdata, false);
        return st;
    }
    if (!tdata->res_timer.id)
        destroyTdata(tdata, false);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_session_send_msg(pj_stun_session* sess, void* token, pj_bool_t cache_res, pj_bool_t retransmit,
                                     const pj_sockaddr_t* dst_addr, unsigned addr_len, pj_stun_tx_data* tdata)
{
    if (!sess || !tdata || !addr_len || !dst_addr)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (sess->is_destroying) {
        destroyTdata(tdata, true);
        return releaseLock(sess, PJ_EINVALIDOP);
    }
    pj_status_t st = sendTdata(sess, token, cache_res, retransmit, dst_addr, addr_len, tdata);
    return releaseLock(sess, st);
}

pj_status_t pj_stun_session_respond(pj_stun_session* sess, const pj_stun_rx_data* rdata, unsigned code,
                                    const char* err_msg, void* token, pj_bool_t cache, const pj_sockaddr_t* dst_addr,
                                    unsigned addr_len)
{
    if (!sess || !rdata || !dst_addr)
        return PJ_EINVAL;
    pj_str_t reason = pj_str(err_msg);
    pj_stun_tx_data* tdata;
    pj_status_t st = pj_stun_session_create_res(sess, rdata, code, err_msg ? &reason : nullptr, &tdata);
    if (st != PJ_SUCCESS)
        return st;
    tdata->is_tcp_frame = sess->conn_type == PJ_STUN_CONN_TCP;
    return pj_stun_session_send_msg(sess, token, cache, PJ_FALSE, dst_addr, addr_len, tdata);
}

pj_status_t pj_stun_session_cancel_req(pj_stun_session* sess, pj_stun_tx_data* tdata, pj_bool_t notify,
                                       pj_status_t status)
{
    if (!sess || !tdata || !PJ_STUN_IS_REQUEST(tdata->msg->hdr.type) || (notify && status == PJ_SUCCESS))
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (sess->is_destroying)
        return releaseLock(sess, PJ_EINVALIDOP);
    if (notify && sess->cb.on_request_complete)
        sess->cb.on_request_complete(sess, status, tdata->token, tdata, nullptr, nullptr, 0);
    destroyTdata(tdata, false);
    return releaseLock(sess, PJ_SUCCESS);
}

pj_status_t pj_stun_session_retransmit_req(pj_stun_session* sess, pj_stun_tx_data* tdata, pj_bool_t mod_count)
{
    if (!sess || !tdata || !PJ_STUN_IS_REQUEST(tdata->msg->hdr.type) || !tdata->client_tsx)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (sess->is_destroying)
        return releaseLock(sess, PJ_EINVALIDOP);
    pj_status_t st = pj_stun_client_tsx_retransmit(tdata->client_tsx, mod_count);
    return releaseLock(sess, st);
}

// --- receiving ---------------------------------------------------------------------
// Sends a response that is not a transmit data of the session: decode and
// authentication errors, and cached responses (sent as encoded before).
static pj_status_t sendResponse(pj_stun_session* sess, void* token, pj_pool_t* pool, pj_stun_msg* response,
                                const pj_stun_req_cred_info* info, const pj_sockaddr_t* addr, unsigned addrLen)
{
    pj_status_t st = applyOptions(sess, pool, info, response);
    if (st != PJ_SUCCESS)
        return st;
    auto* buf = static_cast<pj_uint8_t*>(pj_pool_alloc(pool, kPacketBuffer));
    pj_size_t len = 0;
    pj_str_t key = info ? info->auth_key : pj_str_t{nullptr, 0};
    st = pj_stun_msg_encode(response, buf, kPacketBuffer,
                            sess->conn_type == PJ_STUN_CONN_TCP ? PJ_STUN_ENCODE_TCP_FRAME : 0, &key, &len);
    if (st != PJ_SUCCESS) {
        PJ_LOG(3, (SNAME(sess), "Error encoding message"));
        return st;
    }
    dumpMsg(sess, response, (unsigned)len, addr, token, true);
    return sess->cb.on_send_msg(sess, token, buf, len, addr, addrLen);
}

static bool sameKey(const pj_stun_tx_data* t, const pj_stun_msg* msg)
{
    return t->msg_magic == msg->hdr.magic && std::memcmp(t->msg_key, msg->hdr.tsx_id, 12) == 0;
}

static pj_status_t onIncomingResponse(pj_stun_session* sess, unsigned options, const pj_uint8_t* pkt, unsigned len,
                                      pj_stun_msg* msg, const pj_sockaddr_t* src, unsigned srcLen)
{
    pj_stun_tx_data* tdata = nullptr;
    for (auto* t = sess->pending_request_list.next; t != &sess->pending_request_list; t = t->next) {
        if (sameKey(t, msg)) {
            tdata = t;
            break;
        }
    }
    if (!tdata) {
        PJ_LOG(5, (SNAME(sess), "Transaction not found, response silently discarded"));
        return PJ_SUCCESS;
    }
    // A response counts only from the address the request went to.
    if (src && tdata->dst_addr && pj_sockaddr_cmp(src, tdata->dst_addr) != 0) {
        PJ_LOG(4, (SNAME(sess), "Response from another address than the request's, discarded"));
        return PJ_SUCCESS;
    }
    if (!(options & PJ_STUN_NO_AUTHENTICATE) && sess->auth_type != PJ_STUN_AUTH_NONE &&
        tdata->auth_info.auth_key.slen > 0 && pj_stun_auth_valid_for_msg(msg)) {
        pj_status_t st = pj_stun_authenticate_response(pkt, len, msg, &tdata->auth_info.auth_key);
        if (st != PJ_SUCCESS) {
            PJ_LOG(5, (SNAME(sess), "Response authentication failed"));
            return st;
        }
    }
    if (tdata->client_tsx)
        pj_stun_client_tsx_on_rx_msg(tdata->client_tsx, msg, src, srcLen);
    return PJ_SUCCESS;
}

static pj_status_t onIncomingRequest(pj_stun_session* sess, unsigned options, const pj_uint8_t* pkt, unsigned len,
                                     pj_stun_msg* msg, void* token, const pj_sockaddr_t* src, unsigned srcLen)
{
    pj_stun_rx_data rdata{};
    rdata.msg = msg;
    if (!sess->use_fingerprint && pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_FINGERPRINT, 0))
        options |= PJ_STUN_AUTH_TURN_STUN;
    bool turnStun = (options & PJ_STUN_AUTH_TURN_STUN) && !sess->use_fingerprint;
    // A peer's check at a TURN server connection is verified with the ICE
    // credential whenever there is one, whatever the connection's own scheme.
    bool verify = sess->auth_type != PJ_STUN_AUTH_NONE || (turnStun && sess->has_turn_stun_cred);
    if (!(options & PJ_STUN_NO_AUTHENTICATE) && verify) {
        pj_stun_msg* response = nullptr;
        pj_status_t st = pj_stun_authenticate_request(pkt, len, msg, turnStun ? &sess->turn_stun_cred : &sess->cred,
                                                      sess->rx_pool, &rdata.info, &response);
        if (st != PJ_SUCCESS) {
            PJ_LOG(5, (SNAME(sess), "Message authentication failed"));
            if (response)
                sendResponse(sess, token, sess->rx_pool, response, &rdata.info, src, srcLen);
            return st;
        }
    }
    if (sess->cb.on_rx_request)
        return sess->cb.on_rx_request(sess, pkt, len, &rdata, token, src, srcLen);
    pj_stun_msg* response = nullptr;
    pj_str_t reason = pj_str("Callback is not set to handle request");
    pj_status_t st = pj_stun_msg_create_response(sess->rx_pool, msg, PJ_STUN_SC_BAD_REQUEST, &reason, &response);
    if (st == PJ_SUCCESS)
        sendResponse(sess, token, sess->rx_pool, response, nullptr, src, srcLen);
    return st;
}

pj_status_t pj_stun_session_on_rx_pkt(pj_stun_session* sess, const void* packet, pj_size_t pkt_size,
                                      unsigned options, void* token, pj_size_t* parsed_len,
                                      const pj_sockaddr_t* src_addr, unsigned src_addr_len)
{
    if (!sess || !packet || pkt_size == 0)
        return PJ_EINVAL;
    pj_grp_lock_acquire(sess->grp_lock);
    if (sess->is_destroying)
        return releaseLock(sess, PJ_EINVALIDOP);
    pj_pool_reset(sess->rx_pool);
    auto* pkt = static_cast<const pj_uint8_t*>(packet);
    pj_stun_msg* msg = nullptr;
    pj_stun_msg* response = nullptr;
    pj_status_t st = pj_stun_msg_decode(sess->rx_pool, pkt, pkt_size, options & ~(unsigned)(PJ_STUN_NO_AUTHENTICATE |
                                                                                           PJ_STUN_AUTH_TURN_STUN),
                                        &msg, parsed_len, &response);
    if (st != PJ_SUCCESS) {
        char buf[80];
        pj_str_t e = pj_strerror(st, buf, sizeof buf);
        PJ_LOG(3, (SNAME(sess), "STUN msg_decode() error: %.*s", (int)e.slen, e.ptr));
        if (response && src_addr)
            sendResponse(sess, token, sess->rx_pool, response, nullptr, src_addr, src_addr_len);
        return releaseLock(sess, st);
    }
    dumpMsg(sess, msg, (unsigned)pkt_size, src_addr, token, false);
    unsigned len = (unsigned)pkt_size;

    if ((!sess->use_fingerprint && msg->hdr.type == 0x0115) ||
        (msg->hdr.magic != PJ_STUN_MAGIC && msg->hdr.type == PJ_STUN_BINDING_REQUEST && msg->attr_count == 1)) {
        st = sess->cb.on_rx_indication ? sess->cb.on_rx_indication(sess, pkt, len, msg, token, src_addr, src_addr_len)
                                       : PJ_SUCCESS;
        return releaseLock(sess, st);
    }

    if (PJ_STUN_IS_REQUEST(msg->hdr.type)) {
        for (auto* t = sess->cached_response_list.next; t != &sess->cached_response_list; t = t->next) {
            if (sameKey(t, msg) && PJ_STUN_GET_METHOD(t->msg->hdr.type) == PJ_STUN_GET_METHOD(msg->hdr.type)) {
                PJ_LOG(5, (SNAME(sess), "Request retransmission, sending cached response"));
                dumpMsg(sess, t->msg, (unsigned)t->pkt_size, src_addr, token, true);
                sess->cb.on_send_msg(sess, token, t->pkt, t->pkt_size, src_addr, src_addr_len);
                return releaseLock(sess, PJ_SUCCESS);
            }
        }
        st = onIncomingRequest(sess, options, pkt, len, msg, token, src_addr, src_addr_len);
    } else if (PJ_STUN_IS_RESPONSE(msg->hdr.type)) {
        st = onIncomingResponse(sess, options, pkt, len, msg, src_addr, src_addr_len);
    } else if (PJ_STUN_IS_INDICATION(msg->hdr.type)) {
        st = sess->cb.on_rx_indication ? sess->cb.on_rx_indication(sess, pkt, len, msg, token, src_addr, src_addr_len)
                                       : PJ_SUCCESS;
    } else {
        st = PJ_EBUG;
    }
    return releaseLock(sess, st);
}
