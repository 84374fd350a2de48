// ICE media instances: one or two ICE stream transports per media line, and
// the loopback relay between the selected pair and the media engine.
//
// Locking: every field of an instance is read and written under its group
// lock (the "transmit" lock). Transport callbacks run with the transport's
// group lock held and then take the instance's; the user agent's thread never
// calls into a transport while it holds the instance's lock: it takes a
// reference on the transport's group lock under the instance lock, lets go,
// and then calls. The relay sockets dispatch under the instance's group lock,
// whose last reference releases the pool, so nothing of the instance is
// freed while one of its callbacks runs.
#include "sip_ice_service.h"

#include <sip_ice.h>
#include <sip_log.h>

#include <pj/activesock.h>
#include <pj/grp_lock.h>
#include <pj/log.h>
#include <pj/util.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace {
constexpr int kInstLogId = 255;
constexpr int kRelayFirst = 11000, kRelayLast = 16000;
constexpr int kMediaFirst = 19000, kMediaLast = 24000;
constexpr int kRelayBindAttempts = 8;
constexpr long kTcpNegDelayMs = 800;
constexpr int kStickyIntegrityFailure = 431;
constexpr unsigned kRelayBufSize = 2048;

// A counter's first value: a random point of its range, so that two
// programs on one machine (each with counters of its own) seldom pick the
// same ports at the same time; a probed port is free only until its user
// binds it.
int randomStart(int first, int last)
{
    std::random_device seed;
    return first + int(seed() % unsigned(last - first + 1));
}

// The process's two relay port counters.
std::mutex g_portMutex;
int g_relayPort = randomStart(kRelayFirst, kRelayLast);
int g_mediaPort = randomStart(kMediaFirst, kMediaLast);

struct RelayLeg
{
    int comp;
    sice_instance_t* inst;
    pj_sockaddr bound;
    pj_sockaddr media;
    pj_sockaddr ice_dst; // never filled: media leaves only over a selected pair
    pj_activesock_t* sock;
};

struct TransportRef
{
    pj_ice_strans* st = nullptr;
    TransportRef() = default;
    explicit TransportRef(pj_ice_strans* s) : st(s)
    {
        if (st)
            pj_grp_lock_add_ref(pj_ice_strans_get_grp_lock(st));
    }
    TransportRef(const TransportRef&) = delete;
    TransportRef& operator=(const TransportRef&) = delete;
    ~TransportRef()
    {
        if (st)
            pj_grp_lock_dec_ref(pj_ice_strans_get_grp_lock(st));
    }
};
} // namespace

struct sice_instance_t
{
    pj_pool_t* pool;
    pj_grp_lock_t* lock;
    pj_ice_strans* strans[2];
    // Transports a slot forgot but that still have to be destroyed.
    pj_ice_strans* forgotten[2];
    bool gather_end[2];
    bool gather_failed[2];
    int active;
    void* user_data;
    sice_who_t who;
    int role;
    int comp_cnt;
    bool destroying;
    sice_cb_t cb;
    bool use_lync;
    char ufrag[32];
    char pwd[64];
    pj_timer_heap_t* heap;
    pj_timer_entry tcp_timer;
    bool tcp_disabled;
    int sticky_status;
    bool relay_created;
    bool relay_closed;
    int creating_slot;
    RelayLeg leg[2];
    // What the delayed TCP negotiation starts with.
    pj_str_t kept_ufrag, kept_pwd;
    unsigned kept_cnt;
    pj_ice_sess_cand kept[SICE_MAX_CAND];
};

// --- conversions ------------------------------------------------------------------------
static void toSice(const pj_ice_sess_cand& c, sice_cand_t* out)
{
    std::memset(out, 0, sizeof *out);
    out->transport = c.transport;
    out->type = c.type;
    out->status = c.status;
    out->comp_id = c.comp_id;
    out->transport_id = c.transport_id;
    out->local_pref = c.local_pref;
    int n = (int)(c.foundation.slen < 63 ? c.foundation.slen : 63);
    std::memcpy(out->foundation, c.foundation.ptr, (size_t)n);
    out->prio = c.prio;
    std::memcpy(&out->addr, &c.addr, pj_sockaddr_get_len(&c.addr));
    std::memcpy(&out->base_addr, &c.base_addr, pj_sockaddr_get_len(&c.base_addr));
    std::memcpy(&out->rel_addr, &c.rel_addr, pj_sockaddr_get_len(&c.rel_addr));
}

static void copyAddr(pj_sockaddr* dst, const sockaddr_storage& src)
{
    std::memset(dst, 0, sizeof *dst);
    unsigned len = src.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : (src.ss_family == AF_INET ? sizeof(sockaddr_in) : 0);
    std::memcpy(dst, &src, len);
}

static void fromSice(pj_pool_t* pool, const sice_cand_t& c, pj_ice_sess_cand* out)
{
    std::memset(out, 0, sizeof *out);
    out->transport = c.transport;
    out->type = c.type;
    out->status = c.status;
    out->comp_id = c.comp_id;
    out->transport_id = c.transport_id;
    out->local_pref = c.local_pref;
    pj_str_t f{const_cast<char*>(c.foundation), (pj_ssize_t)strnlen(c.foundation, sizeof c.foundation)};
    pj_strdup(pool, &out->foundation, &f);
    out->prio = c.prio;
    copyAddr(&out->addr, c.addr);
    copyAddr(&out->base_addr, c.base_addr);
    copyAddr(&out->rel_addr, c.rel_addr);
}

static int copyRemoteCands(const void* remote, pj_ice_strans* ice_st)
{
    const auto* info = static_cast<const sice_info_t*>(remote);
    if (!info)
        return 0;
    pj_ice_sess_cand* list = pj_ice_strans_get_remote_cand_list(ice_st);
    pj_pool_t* pool = pj_ice_strans_get_pool(ice_st);
    int n = info->cand_cnt < PJ_ICE_MAX_REMOTE_CAND ? info->cand_cnt : PJ_ICE_MAX_REMOTE_CAND;
    for (int i = 0; i < n; ++i) {
        const sice_cand_t& c = info->cand[i];
        pj_ice_sess_cand& d = list[i];
        d.type = c.type;
        d.comp_id = c.comp_id;
        pj_str_t f{const_cast<char*>(c.foundation), (pj_ssize_t)strnlen(c.foundation, sizeof c.foundation)};
        pj_strdup(pool, &d.foundation, &f);
        d.prio = c.prio;
        copyAddr(&d.addr, c.addr);
    }
    return 0;
}

int sice_copy_remote_cands(const sice_info_t* remote, pj_ice_strans* ice_st) { return copyRemoteCands(remote, ice_st); }

// --- reports --------------------------------------------------------------------------------
static void report(sice_instance_t* inst, int op, int status)
{
    if (inst->cb.on_complete)
        inst->cb.on_complete(inst, inst->who.user, inst->who.call_id, inst->who.line_id, op,
                             inst->sticky_status ? inst->sticky_status : status);
}

// --- relay ----------------------------------------------------------------------------------
static bool nextFreePort(int* counter, int first, int last, int family, int* out)
{
    int start = *counter;
    int p = start;
    do {
        p = p + 1 > last ? first : p + 1;
        if (!spc_check_port_in_use(family, p, 1)) {
            *counter = p;
            *out = p;
            return true;
        }
    } while (p != start);
    return false;
}

static pj_bool_t relayOnRecv(pj_activesock_t* asock, void* data, pj_size_t size, const pj_sockaddr_t*, int,
                             pj_status_t status)
{
    auto* leg = static_cast<RelayLeg*>(pj_activesock_get_user_data(asock));
    if (!leg)
        return PJ_FALSE;
    sice_instance_t* inst = leg->inst;
    // The I/O queue holds the instance's group lock around this call.
    if (inst->destroying || inst->relay_closed)
        return PJ_FALSE;
    if (status != PJ_SUCCESS)
        return PJ_TRUE;
    pj_ice_strans* s0 = inst->gather_failed[0] ? nullptr : inst->strans[0];
    pj_ice_strans* s1 = inst->gather_failed[1] ? nullptr : inst->strans[1];
    bool usable0 = s0 && pj_ice_strans_get_state(s0) < PJ_ICE_STRANS_STATE_FAILED;
    bool usable1 = s1 && pj_ice_strans_get_state(s1) <= PJ_ICE_STRANS_STATE_RUNNING;
    pj_ice_strans* t = inst->strans[inst->active];
    if ((!usable0 && !usable1) || !t)
        return PJ_TRUE;
    unsigned comp = inst->active == 1 ? 1 : (unsigned)leg->comp;
    // Transports call into the instance with their own lock held: never the
    // other way round. The socket's key keeps the instance alive meanwhile.
    TransportRef ref(t);
    pj_grp_lock_release(inst->lock);
    pj_ice_strans_sendto(ref.st, comp, data, size, &leg->ice_dst, sizeof(sockaddr_in));
    pj_grp_lock_acquire(inst->lock);
    return inst->destroying ? PJ_FALSE : PJ_TRUE;
}

// Both legs, once per instance; the caller holds the instance's lock. With
// no free port left in a range the relay cannot carry media: the creation
// fails with PJ_ETOOMANY and whatever was made is closed again, so nobody is
// handed port 0 as if it were usable.
static pj_status_t transmit_create(sice_instance_t* inst)
{
    IceService& svc = icedemo();
    int family = svc.ice_cfg.af == AF_INET6 ? SICE_AF_INET6 : SICE_AF_INET;
    pj_str_t lo = pj_str("127.0.0.1");
    for (int i = 0; i < 2; ++i) {
        RelayLeg& leg = inst->leg[i];
        // A port found free can be taken by another program before our bind:
        // the next free one is tried then, a few times.
        pj_status_t st = PJ_ETOOMANY;
        for (int attempt = 0; attempt < kRelayBindAttempts && st != PJ_SUCCESS; ++attempt) {
            int relayPort, mediaPort;
            {
                std::lock_guard<std::mutex> lock(g_portMutex);
                if (!nextFreePort(&g_relayPort, kRelayFirst, kRelayLast, family, &relayPort) ||
                    !nextFreePort(&g_mediaPort, kMediaFirst, kMediaLast, family, &mediaPort)) {
                    sip_log(SIP_LOG_ICE, SIP_LOG_ERROR, "[%03d] No free internal port for leg %d\n", kInstLogId,
                            i + 1);
                    return PJ_ETOOMANY;
                }
            }
            pj_sockaddr_init(AF_INET, &leg.bound, &lo, (pj_uint16_t)relayPort);
            pj_sockaddr_init(AF_INET, &leg.media, &lo, (pj_uint16_t)mediaPort);
            sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] Create internal socket src port %d dest port %d\n",
                    kInstLogId, mediaPort, relayPort);
            pj_activesock_cfg cfg;
            pj_activesock_cfg_default(&cfg);
            cfg.grp_lock = inst->lock;
            pj_activesock_cb cb{};
            cb.on_data_recvfrom = &relayOnRecv;
            st = pj_activesock_create_udp(inst->pool, &leg.bound, &cfg, svc.ioq, &cb, &leg, &leg.sock, nullptr);
            if (st != PJ_SUCCESS)
                leg.sock = nullptr;
        }
        if (st == PJ_SUCCESS)
            st = pj_activesock_start_recvfrom(leg.sock, inst->pool, kRelayBufSize, 0);
        if (st != PJ_SUCCESS)
            return st;
    }
    return PJ_SUCCESS;
}

static void closeRelay(sice_instance_t* inst)
{
    if (inst->relay_closed)
        return;
    inst->relay_closed = true;
    for (RelayLeg& leg : inst->leg) {
        if (leg.sock) {
            pj_activesock_set_user_data(leg.sock, nullptr);
            pj_activesock_close(leg.sock);
            leg.sock = nullptr;
        }
    }
}

// --- transport callbacks ------------------------------------------------------------------------
// Slot 1 holds the Lync TCP transport. A transport reporting from inside its
// own creation is in the slot being created.
static int slotOf(sice_instance_t* inst, pj_ice_strans* ice_st)
{
    if (ice_st == inst->strans[0] || ice_st == inst->forgotten[0])
        return 0;
    if (ice_st == inst->strans[1] || ice_st == inst->forgotten[1])
        return 1;
    return inst->creating_slot;
}

static void ice_on_ice_complete(pj_ice_strans* ice_st, int op, pj_status_t status)
{
    auto* inst = static_cast<sice_instance_t*>(pj_ice_strans_get_user_data(ice_st));
    if (!inst)
        return;
    pj_grp_lock_acquire(inst->lock);
    if (inst->destroying) {
        pj_grp_lock_release(inst->lock);
        return;
    }
    int slot = slotOf(inst, ice_st);
    pj_ice_strans* loser = nullptr; // the other slot's transport, after a success
    if (!inst->gather_failed[slot])
        inst->strans[slot] = ice_st;
    if (status == PJ_STATUS_FROM_STUN_CODE(kStickyIntegrityFailure))
        inst->sticky_status = kStickyIntegrityFailure;
    if (op == PJ_ICE_STRANS_OP_INIT) {
        inst->gather_end[slot] = true;
        if (status == PJLIB_UTIL_EDNSNOANSWERREC) {
            inst->forgotten[slot] = ice_st;
            inst->strans[slot] = nullptr;
            inst->gather_failed[slot] = true;
        }
        if (inst->gather_failed[0] || inst->gather_failed[1]) {
            bool now = !inst->use_lync || (inst->gather_end[0] && inst->gather_end[1]) ||
                       (inst->tcp_disabled && slot == 0);
            if (now)
                report(inst, SICE_OP_GATHERED, status);
        } else {
            pj_str_t u = pj_str(inst->ufrag), p = pj_str(inst->pwd);
            bool generated = inst->ufrag[0] != '\0';
            pj_status_t st = pj_ice_strans_init_ice(ice_st, inst->role, status != PJ_SUCCESS,
                                                    generated ? &u : nullptr, generated ? &p : nullptr);
            if (st != PJ_SUCCESS) {
                if (!inst->use_lync)
                    report(inst, SICE_OP_GATHERED, st);
            } else {
                pj_ice_strans* other = inst->strans[1 - slot];
                bool ready = !inst->use_lync || (inst->tcp_disabled && slot == 0) ||
                             (other && pj_ice_strans_get_state(other) == PJ_ICE_STRANS_STATE_SESS_READY);
                if (ready)
                    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] Sess init success\n", kInstLogId);
                if (inst->use_lync && !inst->tcp_disabled && ready) {
                    report(inst, SICE_OP_GATHERED, PJ_SUCCESS);
                } else {
                    pj_status_t rc = PJ_SUCCESS;
                    if (!inst->relay_created && !inst->relay_closed) {
                        inst->relay_created = true;
                        rc = transmit_create(inst);
                        if (rc != PJ_SUCCESS)
                            closeRelay(inst);
                    }
                    if (ready)
                        report(inst, SICE_OP_GATHERED, rc);
                }
            }
        }
    } else if (op == PJ_ICE_STRANS_OP_NEGOTIATION) {
        sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice neg result %d idx:%d\n", kInstLogId, status, slot);
        if (status == PJ_SUCCESS) {
            inst->active = slot;
            pj_ice_strans* other = inst->strans[1 - slot];
            if (other && !inst->tcp_disabled) {
                inst->strans[1 - slot] = nullptr;
                loser = other;
            }
            report(inst, SICE_OP_NEGOTIATED, PJ_SUCCESS);
        } else if (!inst->use_lync) {
            report(inst, SICE_OP_NEGOTIATED, status);
        }
    } else if (status != PJ_SUCCESS) {
        sip_log(SIP_LOG_ICE, SIP_LOG_INFO,
                op == PJ_ICE_STRANS_OP_KEEP_ALIVE ? "[%03d] ICE keep alive failure for transport %d:%d"
                                                  : "[%03d] ICE keep alive address change for transport %d:%d",
                kInstLogId, slot, status);
    }
    pj_grp_lock_release(inst->lock);
    if (loser)
        pj_ice_strans_destroy(loser);
}

static void ice_on_rx_data(pj_ice_strans* ice_st, unsigned, unsigned, void* pkt, pj_size_t size,
                           const pj_sockaddr_t* src, unsigned src_len)
{
    auto* inst = static_cast<sice_instance_t*>(pj_ice_strans_get_user_data(ice_st));
    if (!inst)
        return;
    pj_grp_lock_acquire(inst->lock);
    if (!inst->destroying && !inst->relay_closed) {
        const auto* b = static_cast<const pj_uint8_t*>(pkt);
        // RTCP packet types 200 to 204 in the second byte, marker bit aside.
        int pt = size >= 2 ? (b[1] & 0x7F) : 0;
        RelayLeg& leg = inst->leg[pt >= 72 && pt <= 76 ? 1 : 0];
        if (leg.sock) {
            pj_ssize_t n = (pj_ssize_t)size;
            pj_activesock_sendto(leg.sock, nullptr, pkt, &n, 0, &leg.media, sizeof(sockaddr_in));
        }
        if (inst->cb.on_rx)
            inst->cb.on_rx(inst, leg.comp, pkt, (int)size, static_cast<const sockaddr*>(src), (int)src_len);
    }
    pj_grp_lock_release(inst->lock);
}

static void tcp_delay_neg(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* inst = static_cast<sice_instance_t*>(e->user_data);
    pj_grp_lock_acquire(inst->lock);
    int armed = e->id;
    e->id = 0;
    unsigned n = 0;
    for (unsigned i = 0; i < inst->kept_cnt; ++i)
        if (inst->kept[i].transport != PJ_CAND_UDP)
            inst->kept[n++] = inst->kept[i];
    inst->kept_cnt = n;
    bool start = armed == 1 && inst->strans[1] && !inst->destroying && n > 0;
    TransportRef t1(start ? inst->strans[1] : nullptr);
    pj_str_t ufrag = inst->kept_ufrag, pwd = inst->kept_pwd;
    pj_ice_sess_cand cands[SICE_MAX_CAND];
    std::memcpy(cands, inst->kept, n * sizeof cands[0]);
    pj_grp_lock_release(inst->lock);
    // The kept texts live in the instance's pool, which the timer's reference keeps.
    if (t1.st)
        pj_ice_strans_start_ice(t1.st, &ufrag, &pwd, n, cands);
}

// Closes the relay, stops the timer, destroys every transport and drops the
// instance's own reference; callbacks still running hold theirs.
static void teardown(sice_instance_t* inst)
{
    pj_grp_lock_acquire(inst->lock);
    inst->user_data = nullptr;
    inst->destroying = true;
    closeRelay(inst);
    pj_timer_heap_cancel_if_active(inst->heap, &inst->tcp_timer, 0);
    pj_ice_strans* owned[4] = {inst->strans[0], inst->strans[1], inst->forgotten[0], inst->forgotten[1]};
    inst->strans[0] = inst->strans[1] = inst->forgotten[0] = inst->forgotten[1] = nullptr;
    pj_grp_lock_release(inst->lock);
    for (int i = 0; i < 4; ++i)
        if (owned[i])
            pj_ice_strans_destroy(owned[i]);
    pj_grp_lock_dec_ref(inst->lock);
}

// A transport whose creation failed is gone: forget whatever its reports stored.
static void forgetSlot(sice_instance_t* inst, int slot)
{
    pj_grp_lock_acquire(inst->lock);
    inst->strans[slot] = inst->forgotten[slot] = nullptr;
    pj_grp_lock_release(inst->lock);
}

// --- interface ---------------------------------------------------------------------------------
static void instOnDestroy(void* member)
{
    auto* inst = static_cast<sice_instance_t*>(member);
    pj_pool_release(inst->pool);
}

static void randomBase64(char* out, unsigned raw_len)
{
    pj_uint8_t raw[18];
    pj_random_bytes(raw, raw_len);
    int len = 64;
    pj_base64_encode(raw, (int)raw_len, out, &len);
    out[len] = '\0';
}

int sice_instance_create(sice_instance_t** out, const sice_who_t* who, void* user_data, const sice_cb_t* cb,
                         int comp_cnt, int role, const sockaddr* local_addr, const char* call_id_text,
                         int remote_location, int mode, const sice_info_t* remote)
{
    IceService& svc = icedemo();
    if (!out || !cb || !comp_cnt || !role)
        return PJ_EINVAL;
    if (!svc.initialised)
        return PJ_EINVALIDOP;
    char name[PJ_MAX_OBJ_NAME];
    std::snprintf(name, sizeof name, "icese%02d", pj_rand() % 100);
    pj_pool_t* pool = pj_pool_create(&svc.cp.factory, name, 512, 512, nullptr);
    if (!pool)
        return PJ_ENOMEM;
    auto* inst = PJ_POOL_ZALLOC_T(pool, sice_instance_t);
    inst->pool = pool;
    inst->user_data = user_data;
    if (who)
        inst->who = *who;
    inst->role = role;
    inst->comp_cnt = comp_cnt;
    inst->cb = *cb;
    inst->heap = svc.heap;
    inst->use_lync = svc.ice_cfg.use_lync != 0;
    for (int i = 0; i < 2; ++i) {
        inst->leg[i].comp = i + 1;
        inst->leg[i].inst = inst;
    }
    pj_timer_entry_init(&inst->tcp_timer, 0, inst, &tcp_delay_neg);

    // This instance's copy of the service's configuration; the service's own stays as loaded.
    pj_ice_strans_cfg cfg = svc.ice_cfg;
    cfg.cand_mode = mode;
    char ext[48] = {0};
    sipua_get_extern_addr(cfg.af == AF_INET6 ? SICE_AF_INET6 : SICE_AF_INET, ext);
    std::memcpy(cfg.extern_addr, ext, sizeof ext);
    cfg.extern_addr[sizeof cfg.extern_addr - 1] = '\0';

    pj_status_t st = pj_grp_lock_create_w_handler(pool, nullptr, inst, &instOnDestroy, &inst->lock);
    if (st != PJ_SUCCESS) {
        pj_pool_release(pool);
        return st;
    }
    *out = inst;
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice_instance %p userdata %p\n", kInstLogId, (void*)inst, user_data);
    if (inst->use_lync) {
        randomBase64(inst->ufrag, 3);
        randomBase64(inst->pwd, 18);
    }
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice stun server:%.*s:%d, turn server:%.*s:%d, is external:%d\n",
            kInstLogId, (int)cfg.stun.server.slen, cfg.stun.server.ptr, cfg.stun.port, (int)cfg.turn.server.slen,
            cfg.turn.server.ptr, cfg.turn.port, cfg.external);
    if (local_addr)
        std::memcpy(&cfg.stun.cfg.bound_addr, local_addr, pj_sockaddr_get_len(local_addr));

    pj_ice_strans_cb tcb{};
    tcb.on_ice_complete = &ice_on_ice_complete;
    tcb.on_rx_data = &ice_on_rx_data;
    pj_ice_strans* tcp = nullptr;
    if (inst->use_lync) {
        cfg.remote_location = remote_location;
        inst->creating_slot = 1;
        st = pj_ice_strans_create(name, &cfg, 1, inst, &tcb, &tcp, &copyRemoteCands, role, remote, call_id_text);
        if (st != PJ_SUCCESS)
            forgetSlot(inst, 1);
        if (st == PJ_EIGNORED) {
            inst->tcp_disabled = true;
        } else if (st != PJ_SUCCESS) {
            sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] %s strans create failed status %d\n", kInstLogId, "tcp", st);
            *out = nullptr;
            teardown(inst);
            return st;
        } else {
            pj_grp_lock_acquire(inst->lock);
            if (!inst->gather_failed[1])
                inst->strans[1] = tcp;
            else
                inst->forgotten[1] = tcp;
            pj_grp_lock_release(inst->lock);
        }
    }
    char uname[PJ_MAX_OBJ_NAME];
    std::snprintf(uname, sizeof uname, "icese%02d", pj_rand() % 100);
    pj_ice_strans* udp = nullptr;
    inst->creating_slot = 0;
    st = pj_ice_strans_create(uname, &cfg, (unsigned)comp_cnt, inst, &tcb, &udp, &copyRemoteCands, role, remote,
                              call_id_text);
    if (st != PJ_SUCCESS) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] %s strans create failed, status %d\n", kInstLogId, "udp", st);
        forgetSlot(inst, 0);
        *out = nullptr;
        teardown(inst);
        return st;
    }
    pj_grp_lock_acquire(inst->lock);
    if (!inst->gather_failed[0])
        inst->strans[0] = udp;
    else
        inst->forgotten[0] = udp;
    pj_grp_lock_release(inst->lock);
    return PJ_SUCCESS;
}

int sice_instance_nego(sice_instance_t* inst, const sice_info_t* remote)
{
    if (!inst || !remote)
        return -1;
    pj_ice_sess_cand cands[SICE_MAX_CAND];
    unsigned n = 0;
    pj_grp_lock_acquire(inst->lock);
    TransportRef t0(inst->strans[0]);
    TransportRef t1(inst->use_lync && !inst->tcp_disabled ? inst->strans[1] : nullptr);
    bool wantTcp = inst->use_lync && !inst->tcp_disabled;
    int cnt = remote->cand_cnt < SICE_MAX_CAND ? (remote->cand_cnt > 0 ? remote->cand_cnt : 0) : SICE_MAX_CAND;
    for (int i = 0; i < cnt; ++i)
        fromSice(inst->pool, remote->cand[i], &cands[n++]);
    pj_grp_lock_release(inst->lock);

    if (!t0.st || !pj_ice_strans_has_sess(t0.st) || (wantTcp && (!t1.st || !pj_ice_strans_has_sess(t1.st)))) {
        PJ_LOG(1, ("sip_ice", "Error: No ICE session, initialize first"));
        return -1;
    }
    pj_str_t ufrag{const_cast<char*>(remote->ufrag), (pj_ssize_t)strnlen(remote->ufrag, sizeof remote->ufrag)};
    pj_str_t pwd{const_cast<char*>(remote->pwd), (pj_ssize_t)strnlen(remote->pwd, sizeof remote->pwd)};
    pj_status_t st = pj_ice_strans_start_ice(t0.st, &ufrag, &pwd, n, cands);
    if (!wantTcp)
        return st;
    pj_grp_lock_acquire(inst->lock);
    pj_strdup(inst->pool, &inst->kept_ufrag, &ufrag);
    pj_strdup(inst->pool, &inst->kept_pwd, &pwd);
    std::memcpy(inst->kept, cands, n * sizeof cands[0]);
    inst->kept_cnt = n;
    pj_timer_heap_cancel_if_active(inst->heap, &inst->tcp_timer, 0);
    pj_time_val d{0, kTcpNegDelayMs};
    st = pj_timer_heap_schedule_w_grp_lock(inst->heap, &inst->tcp_timer, &d, 1, inst->lock);
    pj_grp_lock_release(inst->lock);
    return st;
}

// Candidates of one transport into `info` from index `base` on, components
// interleaved (RTP, RTCP, RTP, ...) while each has candidates left. The Lync
// TCP transport's single component is reported as both.
static void fillCands(pj_ice_strans* t, bool tcpSlot, sice_info_t* info)
{
    unsigned comps = pj_ice_strans_get_running_comp_cnt(t);
    pj_ice_sess_cand buf[PJ_ICE_MAX_COMP][SICE_MAX_CAND];
    unsigned cnt[PJ_ICE_MAX_COMP] = {0};
    for (unsigned c = 0; c < comps && c < PJ_ICE_MAX_COMP; ++c) {
        cnt[c] = SICE_MAX_CAND;
        if (pj_ice_strans_enum_cands(t, c + 1, &cnt[c], buf[c]) != PJ_SUCCESS)
            cnt[c] = 0;
    }
    for (unsigned i = 0; i < SICE_MAX_CAND && info->cand_cnt < SICE_MAX_CAND; ++i) {
        bool any = false;
        for (unsigned c = 0; c < comps && c < PJ_ICE_MAX_COMP && info->cand_cnt < SICE_MAX_CAND; ++c) {
            if (i >= cnt[c])
                continue;
            any = true;
            toSice(buf[c][i], &info->cand[info->cand_cnt++]);
            if (tcpSlot && info->cand_cnt < SICE_MAX_CAND) {
                sice_cand_t& copy = info->cand[info->cand_cnt++];
                copy = info->cand[info->cand_cnt - 2];
                copy.comp_id = 2;
                copy.prio -= 1;
            }
        }
        if (!any)
            break;
    }
}

int sice_instance_get_info(sice_instance_t* inst, sice_info_t* info)
{
    if (!inst || !info)
        return -1;
    std::memset(info, 0, sizeof *info);
    pj_grp_lock_acquire(inst->lock);
    TransportRef t0(inst->strans[0]);
    TransportRef t1(inst->strans[1]);
    bool haveCred = inst->ufrag[0] && inst->pwd[0];
    pj_grp_lock_release(inst->lock);

    if (!haveCred && t0.st) {
        pj_str_t u, p;
        if (pj_ice_strans_get_ufrag_pwd(t0.st, &u, &p, nullptr, nullptr) == PJ_SUCCESS) {
            pj_grp_lock_acquire(inst->lock);
            std::snprintf(inst->ufrag, sizeof inst->ufrag, "%.*s", (int)u.slen, u.ptr);
            std::snprintf(inst->pwd, sizeof inst->pwd, "%.*s", (int)p.slen, p.ptr);
            pj_grp_lock_release(inst->lock);
        }
    }
    pj_grp_lock_acquire(inst->lock);
    std::snprintf(info->ufrag, sizeof info->ufrag, "%s", inst->ufrag);
    std::snprintf(info->pwd, sizeof info->pwd, "%s", inst->pwd);
    pj_grp_lock_release(inst->lock);

    pj_ice_strans* slots[2] = {t0.st, t1.st};
    for (int s = 0; s < 2; ++s) {
        pj_ice_strans* t = slots[s];
        if (!t)
            continue;
        unsigned comps = pj_ice_strans_get_running_comp_cnt(t);
        info->comp_cnt = (int)comps;
        for (unsigned c = 1; c <= comps && c <= 2; ++c) {
            const pj_ice_sess_check* v = pj_ice_strans_get_valid_pair(t, c);
            if (!v)
                continue;
            toSice(*v->lcand, &info->valid_local[c - 1]);
            toSice(*v->rcand, &info->valid_remote[c - 1]);
            if (s == 1 && c < 2) {
                info->valid_local[c] = info->valid_local[c - 1];
                info->valid_local[c].comp_id = 2;
                info->valid_local[c].prio -= 1;
                info->valid_remote[c] = info->valid_remote[c - 1];
                info->valid_remote[c].comp_id = 2;
                info->valid_remote[c].prio -= 1;
                info->valid_pair_cnt += 2;
            } else {
                info->valid_pair_cnt += 1;
            }
        }
        fillCands(t, s == 1, info);
    }
    return 0;
}

void sice_instance_destory(sice_instance_t* inst)
{
    if (inst)
        teardown(inst);
}

int sice_instance_is_complete(sice_instance_t* inst)
{
    if (!inst)
        return 0;
    pj_grp_lock_acquire(inst->lock);
    TransportRef t0(inst->strans[0]), t1(inst->strans[1]);
    pj_grp_lock_release(inst->lock);
    return pj_ice_strans_sess_is_complete(t0.st) || pj_ice_strans_sess_is_complete(t1.st) ? 1 : 0;
}

int sice_instance_get_role(sice_instance_t* inst)
{
    if (!inst)
        return 0;
    pj_grp_lock_acquire(inst->lock);
    TransportRef t(inst->strans[inst->active]);
    pj_grp_lock_release(inst->lock);
    return pj_ice_strans_get_role2(t.st);
}

int sice_instance_check_bwm_local_valid(sice_instance_t* inst)
{
    if (!inst || !inst->use_lync)
        return 1;
    pj_grp_lock_acquire(inst->lock);
    TransportRef t0(inst->strans[0]), t1(inst->strans[1]);
    pj_grp_lock_release(inst->lock);
    return pj_ice_strans_get_turn_check_bwn_valid(t0.st) && pj_ice_strans_get_turn_check_bwn_valid(t1.st) ? 1 : 0;
}

void* sice_instance_get_userdata(sice_instance_t* inst)
{
    if (!inst)
        return nullptr;
    pj_grp_lock_acquire(inst->lock);
    void* u = inst->user_data;
    pj_grp_lock_release(inst->lock);
    return u;
}

int sice_get_internal_sockinfo(sice_instance_t* inst, int leg, short* relay_port, short* media_port)
{
    if (!inst || (leg != 1 && leg != 2))
        return -1;
    pj_grp_lock_acquire(inst->lock);
    const RelayLeg& l = inst->leg[leg - 1];
    if (relay_port)
        *relay_port = (short)pj_sockaddr_get_port(&l.bound);
    if (media_port)
        *media_port = (short)pj_sockaddr_get_port(&l.media);
    pj_grp_lock_release(inst->lock);
    return 0;
}
