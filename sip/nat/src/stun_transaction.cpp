// STUN client transactions: retransmission schedule, time-out, completion.
#include <pjnath/stun_transaction.h>

#include <pj/grp_lock.h>
#include <pj/log.h>
#include <pj/pool.h>

#include <cstdio>

namespace {
enum TimerId { TIMER_INACTIVE = 0, TIMER_ACTIVE = 1 };
constexpr long kFirstRetransmitMs = 250;
constexpr long kMaxDelayMs = 1600;
}

struct pj_stun_client_tsx
{
    char obj_name[PJ_MAX_OBJ_NAME];
    pj_stun_tsx_cb cb;
    void* user_data;
    pj_grp_lock_t* grp_lock;
    pj_bool_t complete;
    pj_bool_t require_retransmit;
    unsigned rto_msec;
    pj_timer_entry retransmit_timer;
    unsigned transmit_count;
    pj_time_val retransmit_time;
    pj_timer_heap_t* timer_heap;
    pj_timer_entry destroy_timer;
    void* last_pkt;
    unsigned last_pkt_size;
};

static void retransmitTimerCallback(pj_timer_heap_t*, pj_timer_entry* e);
static void destroyTimerCallback(pj_timer_heap_t*, pj_timer_entry* e);

pj_status_t pj_stun_client_tsx_create(pj_stun_config* cfg, pj_pool_t* pool, pj_grp_lock_t* grp_lock,
                                      const pj_stun_tsx_cb* cb, pj_stun_client_tsx** p_tsx)
{
    if (!cfg || !pool || !cb || !p_tsx || !cb->on_send_msg)
        return PJ_EINVAL;
    auto* tsx = PJ_POOL_ZALLOC_T(pool, pj_stun_client_tsx);
    tsx->rto_msec = cfg->rto_msec ? cfg->rto_msec : PJ_STUN_RTO_VALUE;
    tsx->timer_heap = cfg->timer_heap;
    tsx->grp_lock = grp_lock;
    tsx->cb = *cb;
    std::snprintf(tsx->obj_name, sizeof tsx->obj_name, "utsx%p", (void*)tsx);
    pj_timer_entry_init(&tsx->retransmit_timer, TIMER_INACTIVE, tsx, &retransmitTimerCallback);
    pj_timer_entry_init(&tsx->destroy_timer, TIMER_INACTIVE, tsx, &destroyTimerCallback);
    PJ_LOG(5, (tsx->obj_name, "STUN client transaction created"));
    *p_tsx = tsx;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_client_tsx_schedule_destroy(pj_stun_client_tsx* tsx, const pj_time_val* delay)
{
    if (!tsx || !delay || !tsx->cb.on_destroy)
        return PJ_EINVAL;
    pj_grp_lock_acquire(tsx->grp_lock);
    pj_timer_heap_cancel_if_active(tsx->timer_heap, &tsx->destroy_timer, TIMER_INACTIVE);
    pj_timer_heap_cancel_if_active(tsx->timer_heap, &tsx->retransmit_timer, TIMER_INACTIVE);
    pj_status_t st =
        pj_timer_heap_schedule_w_grp_lock(tsx->timer_heap, &tsx->destroy_timer, delay, TIMER_ACTIVE, tsx->grp_lock);
    if (st == PJ_SUCCESS)
        tsx->cb.on_complete = nullptr;
    else
        tsx->destroy_timer.id = TIMER_INACTIVE;
    PJ_LOG(5, (tsx->obj_name, "STUN transaction %p schedule destroy", (void*)tsx));
    pj_grp_lock_release(tsx->grp_lock);
    return st;
}

pj_status_t pj_stun_client_tsx_stop(pj_stun_client_tsx* tsx)
{
    if (!tsx)
        return PJ_EINVAL;
    pj_timer_heap_cancel_if_active(tsx->timer_heap, &tsx->destroy_timer, TIMER_INACTIVE);
    pj_timer_heap_cancel_if_active(tsx->timer_heap, &tsx->retransmit_timer, TIMER_INACTIVE);
    PJ_LOG(5, (tsx->obj_name, "STUN client transaction %p stopped, ref_cnt=%d", (void*)tsx,
               tsx->grp_lock ? pj_grp_lock_get_ref(tsx->grp_lock) : 0));
    return PJ_SUCCESS;
}

pj_bool_t pj_stun_client_tsx_is_complete(pj_stun_client_tsx* tsx) { return tsx->complete; }

pj_status_t pj_stun_client_tsx_set_data(pj_stun_client_tsx* tsx, void* data)
{
    tsx->user_data = data;
    return PJ_SUCCESS;
}

void* pj_stun_client_tsx_get_data(pj_stun_client_tsx* tsx) { return tsx->user_data; }

static void complete(pj_stun_client_tsx* tsx, pj_status_t status, const pj_stun_msg* response,
                     const pj_sockaddr_t* src, unsigned srcLen)
{
    if (tsx->complete)
        return;
    tsx->complete = PJ_TRUE;
    if (tsx->cb.on_complete)
        tsx->cb.on_complete(tsx, status, response, src, srcLen);
}

static pj_status_t transmit(pj_stun_client_tsx* tsx, bool advance)
{
    if (tsx->require_retransmit && advance) {
        long ms;
        if (tsx->transmit_count == 0)
            ms = kFirstRetransmitMs;
        else if (tsx->transmit_count == 1)
            ms = 2L * tsx->rto_msec;
        else if (tsx->transmit_count < 5)
            ms = PJ_TIME_VAL_MSEC(tsx->retransmit_time) * 2;
        else
            ms = kMaxDelayMs;
        tsx->retransmit_time = pj_time_val{ms / 1000, ms % 1000};
        pj_status_t st = pj_timer_heap_schedule_w_grp_lock(tsx->timer_heap, &tsx->retransmit_timer,
                                                           &tsx->retransmit_time, TIMER_ACTIVE, tsx->grp_lock);
        if (st != PJ_SUCCESS) {
            tsx->retransmit_timer.id = TIMER_INACTIVE;
            return st;
        }
    }
    if (advance)
        ++tsx->transmit_count;
    PJ_LOG(5, (tsx->obj_name, "STUN sending message (transmit count=%d)", tsx->transmit_count));
    pj_status_t st = tsx->cb.on_send_msg(tsx, tsx->last_pkt, tsx->last_pkt_size);
    if (st == PJNATH_ESTUNDESTROYED)
        return st;
    if (st != PJ_SUCCESS) {
        pj_timer_heap_cancel_if_active(tsx->timer_heap, &tsx->retransmit_timer, TIMER_INACTIVE);
        char buf[80];
        pj_str_t e = pj_strerror(st, buf, sizeof buf);
        PJ_LOG(4, (tsx->obj_name, "STUN error sending message: %.*s", (int)e.slen, e.ptr));
    }
    return st;
}

pj_status_t pj_stun_client_tsx_send_msg(pj_stun_client_tsx* tsx, pj_bool_t retransmit, void* pkt, unsigned pkt_len)
{
    if (!tsx || !pkt || pkt_len == 0)
        return PJ_EINVAL;
    if (tsx->retransmit_timer.id != TIMER_INACTIVE)
        return PJ_EBUSY;
    pj_grp_lock_acquire(tsx->grp_lock);
    tsx->last_pkt = pkt;
    tsx->last_pkt_size = pkt_len;
    tsx->require_retransmit = retransmit;
    if (!retransmit) {
        // A reliable transport retransmits for us: one timer stands for the time-out.
        tsx->transmit_count = PJ_STUN_MAX_TRANSMIT_COUNT - 3;
        long ms = 16L * tsx->rto_msec;
        tsx->retransmit_time = pj_time_val{ms / 1000, ms % 1000};
        pj_status_t st = pj_timer_heap_schedule_w_grp_lock(tsx->timer_heap, &tsx->retransmit_timer,
                                                           &tsx->retransmit_time, TIMER_ACTIVE, tsx->grp_lock);
        if (st != PJ_SUCCESS) {
            tsx->retransmit_timer.id = TIMER_INACTIVE;
            pj_grp_lock_release(tsx->grp_lock);
            return st;
        }
    }
    pj_status_t st = transmit(tsx, true);
    if (st != PJ_SUCCESS)
        pj_timer_heap_cancel_if_active(tsx->timer_heap, &tsx->retransmit_timer, TIMER_INACTIVE);
    pj_grp_lock_release(tsx->grp_lock);
    return st;
}

static void retransmitTimerCallback(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* tsx = static_cast<pj_stun_client_tsx*>(e->user_data);
    // Completing may free the transaction with its owner's pool.
    pj_grp_lock_t* glock = tsx->grp_lock;
    pj_grp_lock_acquire(glock);
    e->id = TIMER_INACTIVE;
    if (tsx->transmit_count >= PJ_STUN_MAX_TRANSMIT_COUNT || !tsx->require_retransmit) {
        PJ_LOG(4, (tsx->obj_name, "STUN timeout waiting for response"));
        complete(tsx, PJNATH_ESTUNTIMEDOUT, nullptr, nullptr, 0);
    } else {
        pj_status_t st = transmit(tsx, true);
        if (st != PJ_SUCCESS)
            complete(tsx, st, nullptr, nullptr, 0);
    }
    pj_grp_lock_release(glock);
}

pj_status_t pj_stun_client_tsx_retransmit(pj_stun_client_tsx* tsx, pj_bool_t mod_count)
{
    if (!tsx)
        return PJ_EINVAL;
    if (tsx->destroy_timer.id != TIMER_INACTIVE)
        return PJ_SUCCESS;
    if (mod_count)
        pj_timer_heap_cancel_if_active(tsx->timer_heap, &tsx->retransmit_timer, TIMER_INACTIVE);
    return transmit(tsx, mod_count != 0);
}

static void destroyTimerCallback(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* tsx = static_cast<pj_stun_client_tsx*>(e->user_data);
    e->id = TIMER_INACTIVE;
    if (tsx->cb.on_destroy)
        tsx->cb.on_destroy(tsx);
}

pj_status_t pj_stun_client_tsx_on_rx_msg(pj_stun_client_tsx* tsx, const pj_stun_msg* msg,
                                         const pj_sockaddr_t* src_addr, unsigned src_addr_len)
{
    if (!tsx || !msg)
        return PJ_EINVAL;
    if (!PJ_STUN_IS_RESPONSE(msg->hdr.type)) {
        PJ_LOG(4, (tsx->obj_name, "STUN rx_msg() error: not response message"));
        return PJNATH_EINSTUNMSGTYPE;
    }
    auto* ec = reinterpret_cast<const pj_stun_errcode_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_ERROR_CODE, 0));
    if (ec && ec->err_code <= 200) {
        PJ_LOG(4, (tsx->obj_name, "STUN rx_msg() error: received provisional %d code (%.*s)", ec->err_code,
                   (int)ec->reason.slen, ec->reason.ptr));
        return PJ_SUCCESS;
    }
    if (tsx->complete)
        return PJ_SUCCESS;
    pj_timer_heap_cancel_if_active(tsx->timer_heap, &tsx->retransmit_timer, TIMER_INACTIVE);
    pj_status_t status = ec ? PJ_STATUS_FROM_STUN_CODE(ec->err_code) : PJ_SUCCESS;
    complete(tsx, status, msg, src_addr, src_addr_len);
    return PJ_SUCCESS;
}
