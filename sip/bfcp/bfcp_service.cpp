// The BFCP service: pj layer, timer heap, I/O queue and the worker thread
// that runs every timer and socket callback; per call, the choice of role
// from the peer's SDP and the floor requests of content sharing.
#include "bfcp_roles.h"
#include "sipua_neighbours.h"

#include "sip_log.h"

#include <pj/os.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
constexpr pj_status_t kNoRole = PJ_ENOTFOUND; // 70006

struct Service
{
    bool started = false;
    std::atomic<bool> quit{false};
    pj_caching_pool cp{};
    pj_pool_t* pool = nullptr;
    pj_timer_heap_t* heap = nullptr;
    pj_ioqueue_t* ioqueue = nullptr;
    pj_thread_t* worker = nullptr;
};
Service g_svc;

int bfcp_worker_thread(void*)
{
    while (!g_svc.quit.load())
    {
        // Sleeps until the next timer or socket: a timer armed earlier
        // meanwhile wakes the queue (the heap's wake-up), and so does a
        // session left for the reaper.
        pj_time_val delay{0, 0};
        pj_timer_heap_poll(g_svc.heap, &delay);
        if (pj_ioqueue_poll(g_svc.ioqueue, &delay) < 0)
        {
            // Nothing to wait on: keep the timers' pace without spinning.
            pj_ioqueue_poll(g_svc.ioqueue, nullptr);
            const long ms = std::min<long long>(PJ_TIME_VAL_MSEC(delay), 200);
            struct timespec ts{0, ms * 1000000L};
            nanosleep(&ts, nullptr);
        }
        bfcp_session_layer_reap();
    }
    return 0;
}

void wakeQueue(void* ioqueue) { pj_ioqueue_wakeup(static_cast<pj_ioqueue_t*>(ioqueue)); }

bfcp_state_cb_t g_state_cb = nullptr;
void stateCb(int cid, int event, void* user)
{
    if (g_state_cb)
        g_state_cb(cid, event, user);
}
} // namespace

int bfcp_init(const bfcp_cfg_t* cfg, bfcp_state_cb_t callback, void* user)
{
    if (g_svc.started)
        return 0;
    pj_status_t st = pj_init();
    if (st != PJ_SUCCESS)
        return st;
    pj_caching_pool_init(&g_svc.cp, nullptr, 0);
    g_svc.pool = pj_pool_create(&g_svc.cp.factory, "bfcp", 512, 512, nullptr);
    st = pj_timer_heap_create(g_svc.pool, 128, &g_svc.heap);
    if (st != PJ_SUCCESS)
    {
        // Sessions cannot work without their timers: start-up fails.
        sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[SIP] bfcp init create timer heap fail!\n");
        pj_pool_release(g_svc.pool);
        pj_caching_pool_destroy(&g_svc.cp);
        g_svc.pool = nullptr;
        return st;
    }
    st = pj_ioqueue_create(g_svc.pool, 128, &g_svc.ioqueue);
    if (st != PJ_SUCCESS)
    {
        pj_timer_heap_destroy(g_svc.heap);
        pj_pool_release(g_svc.pool);
        pj_caching_pool_destroy(&g_svc.cp);
        g_svc.pool = nullptr;
        return st;
    }
    g_state_cb = callback;
    bfcp_tp_init(&g_svc.cp.factory, g_svc.ioqueue, g_svc.heap);
    bfcp_session_layer_init(&g_svc.cp.factory, g_svc.heap, cfg ? cfg->stun_ka_interval : 0, g_svc.ioqueue);
    bfcp_client_init(&g_svc.cp.factory, stateCb, user);
    bfcp_server_init(&g_svc.cp.factory, stateCb, user);
    pj_timer_heap_set_wakeup(g_svc.heap, wakeQueue, g_svc.ioqueue);
    g_svc.quit = false;
    pj_thread_create(g_svc.pool, "bfcp", bfcp_worker_thread, nullptr, 0, 0, &g_svc.worker);
    g_svc.started = true;
    return 0;
}

void bfcp_exit()
{
    if (!g_svc.started)
        return;
    g_svc.quit = true;
    if (g_svc.worker)
    {
        pj_ioqueue_wakeup(g_svc.ioqueue);
        pj_thread_join(g_svc.worker);
        pj_thread_destroy(g_svc.worker);
    }
    bfcp_client_exit();
    bfcp_server_exit();
    bfcp_seeeion_layer_exit();
    bfcp_tp_exit();
    pj_ioqueue_destroy(g_svc.ioqueue);
    pj_timer_heap_destroy(g_svc.heap);
    pj_pool_release(g_svc.pool);
    pj_caching_pool_destroy(&g_svc.cp);
    pj_shutdown();
    g_state_cb = nullptr;
    g_svc.started = false;
    g_svc.pool = nullptr;
    g_svc.heap = nullptr;
    g_svc.ioqueue = nullptr;
    g_svc.worker = nullptr;
}

int bfcp_on_receive_sdp(int cid, const bfcp_floor_param_t* peer)
{
    if (!g_svc.started || !peer)
        return 0;
    bool server = peer->floorctrl == 1 || (peer->floorctrl == 0 && peer->setup == 0);
    if (server)
        bfcp_server_recv_sdp_param(cid, peer);
    else
        bfcp_client_recv_sdp_param(cid, peer);
    return 0;
}

int bfcp_get_floor_param(int cid, bfcp_floor_param_t* out)
{
    std::memset(out, 0, sizeof *out);
    if (g_svc.started && (bfcp_client_get_param(cid, out) == 0 || bfcp_server_get_param(cid, out) == 0))
        return 1;
    std::memset(out, 0, sizeof *out);
    out->floorctrl = 0;
    out->setup = 2;
    out->connection = 0;
    return 0;
}

void bfcp_start(int cid)
{
    if (g_svc.started && bfcp_client_start(cid) != 0 && bfcp_server_start(cid) != 0)
        sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp start cid:%d status:%d\n", cid, kNoRole);
}

void bfcp_stop(int cid)
{
    if (g_svc.started && bfcp_client_stop(cid) != 0 && bfcp_server_stop(cid) != 0)
        sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp stop cid:%d status:%d\n", cid, kNoRole);
}

void bfcp_end_call(int cid)
{
    if (!g_svc.started)
        return;
    if (bfcp_client_end_call(cid) == 0 && bfcp_server_end_call(cid) == 0)
    {
        bfcp_session_destroy(bfcp_session_find_session(cid));
        sip_log(SIP_LOG_BFC, SIP_LOG_INFO, "[SIP] bfcp end call succ!\n");
    }
}
