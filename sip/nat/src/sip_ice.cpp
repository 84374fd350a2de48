// The ICE service: one pool factory, timer heap, I/O queue, resolver and
// worker thread for every media instance, and the configuration their
// transports copy.
#include "sip_ice_service.h"

#include <algorithm>
#include <sip_ice.h>
#include <sip_log.h>

#include <pj/log.h>
#include <pjnath/stun_msg.h>
#include <pjnath/turn_session.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
IceService g_service;
// Starting and stopping: agents may be made and destroyed on different threads.
std::mutex g_lifeMutex;
constexpr unsigned kSockBufSize = 0x40000;
// The most a worker sleeps after its queue failed, so that it does not spin.
constexpr long kErrorWaitMs = 200;
constexpr int kTurnReleaseWaitMs = 2000;
constexpr int kIceLogId = -1;
constexpr pj_uint16_t kDnsPort = 53;

pj_str_t genericNatText(pj_status_t e, char* buf, pj_size_t max)
{
    int n = std::snprintf(buf, max, "NAT traversal error %d", e);
    return pj_str_t{buf, n < 0 ? 0 : ((pj_size_t)n >= max ? (pj_ssize_t)max - 1 : n)};
}

pj_str_t stunCodeText(pj_status_t e, char* buf, pj_size_t max)
{
    int code = e - PJNATH_ERRNO_START;
    pj_str_t reason = pj_stun_get_err_reason(code);
    int n = reason.slen > 0 ? std::snprintf(buf, max, "%.*s", (int)reason.slen, reason.ptr)
                            : std::snprintf(buf, max, "Unknown STUN err-code %d", code);
    return pj_str_t{buf, n < 0 ? 0 : ((pj_size_t)n >= max ? (pj_ssize_t)max - 1 : n)};
}

int icedemo_worker_thread(void*)
{
    IceService& s = g_service;
    while (!s.quit.load()) {
        pj_time_val next{0, 0};
        pj_timer_heap_poll(s.heap, &next);
        pj_time_val wait = icedemo_poll_wait(next);
        if (pj_ioqueue_poll(s.ioq, &wait) < 0) {
            pj_get_netos_error();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(PJ_TIME_VAL_MSEC(wait), kErrorWaitMs)));
        }
    }
    return 0;
}

void releaseAll(IceService& s)
{
    if (s.thread) {
        // TURN allocations being released still wait for the server's answer
        // on the worker: they get a short while to finish and free their
        // sessions before the worker stops.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTurnReleaseWaitMs);
        while (pj_turn_session_alive_count() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s.quit = true;
        pj_ioqueue_wakeup(s.ioq);
        pj_thread_join(s.thread);
        pj_thread_destroy(s.thread);
    }
    if (s.resolver)
        pj_dns_resolver_destroy(s.resolver, PJ_FALSE);
    if (s.ioq)
        pj_ioqueue_destroy(s.ioq);
    if (s.heap)
        pj_timer_heap_destroy(s.heap);
    pj_caching_pool_destroy(&s.cp);
}

void clearState(IceService& s)
{
    s.pool = s.cfg_pool = nullptr;
    s.thread = nullptr;
    s.heap = nullptr;
    s.ioq = nullptr;
    s.resolver = nullptr;
    s.initialised = false;
    s.users = 0;
    s.use_lync = 0;
    s.quit = false;
    std::memset(&s.ice_cfg, 0, sizeof s.ice_cfg);
    std::memset(&s.cp, 0, sizeof s.cp);
}

void copyText(pj_pool_t* pool, pj_str_t* dst, const char* src)
{
    pj_str_t t = pj_str(src ? src : "");
    pj_strdup(pool, dst, &t);
}
} // namespace

IceService& icedemo() { return g_service; }

pj_time_val icedemo_poll_wait(const pj_time_val& next)
{
    pj_time_val t = next;
    if (t.sec < 0 || t.msec < 0)
        return pj_time_val{0, 0};
    if (t.msec >= 1000)
        t.msec = 999;
    return t;
}

void icedemo_wake_queue(void* ioq) { pj_ioqueue_wakeup(static_cast<pj_ioqueue_t*>(ioq)); }

int sice_af(int af) { return af == SICE_AF_INET6 ? AF_INET6 : AF_INET; }

int pjnath_init()
{
    // A second registration (another module, or a restart) finds the spaces taken.
    pj_register_strerror(PJNATH_ERRNO_START, 299, &genericNatText);
    pj_register_strerror(PJNATH_ERRNO_START + 300, 399, &stunCodeText);
    return 0;
}

void ice_log_writer(int, const char* data, int len)
{
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] %.*s", kIceLogId, len, data);
}

int sice_init()
{
    std::lock_guard<std::mutex> life(g_lifeMutex);
    IceService& s = g_service;
    if (s.initialised) {
        ++s.users;
        return 0;
    }
    pj_status_t st = pj_init();
    if (st != PJ_SUCCESS)
        return st;
    pjnath_init();
    pj_caching_pool_init(&s.cp, nullptr, 0);
    pj_ice_strans_cfg_default(&s.ice_cfg);
    s.ice_cfg.stun_cfg.pf = &s.cp.factory;
    s.ice_cfg.stun.cfg.so_rcvbuf_size = s.ice_cfg.stun.cfg.so_sndbuf_size = kSockBufSize;
    s.ice_cfg.turn.cfg.so_rcvbuf_size = s.ice_cfg.turn.cfg.so_sndbuf_size = kSockBufSize;
    s.quit = false;
    s.pool = pj_pool_create(&s.cp.factory, "icedemo", 512, 512, nullptr);
    bool ok = s.pool && pj_timer_heap_create(s.pool, 128, &s.heap) == PJ_SUCCESS &&
              pj_ioqueue_create(s.pool, 128, &s.ioq) == PJ_SUCCESS;
    if (ok) {
        s.ice_cfg.stun_cfg.ioqueue = s.ioq;
        s.ice_cfg.stun_cfg.timer_heap = s.heap;
        pj_timer_heap_set_wakeup(s.heap, icedemo_wake_queue, s.ioq);
        ok = pj_thread_create(s.pool, "icedemo", &icedemo_worker_thread, nullptr, 0, 0, &s.thread) == PJ_SUCCESS;
    }
    if (ok)
        ok = pj_dns_resolver_create(&s.cp.factory, "resolver", 0, s.heap, s.ioq, &s.resolver) == PJ_SUCCESS;
    if (!ok) {
        releaseAll(s);
        pj_shutdown();
        clearState(s);
        return -1;
    }
    s.ice_cfg.resolver = s.resolver;
    pj_log_set_log_func(&ice_log_writer);
    s.initialised = true;
    s.users = 1;
    return 0;
}

void sice_exit()
{
    std::lock_guard<std::mutex> life(g_lifeMutex);
    IceService& s = g_service;
    if (!s.initialised || --s.users > 0)
        return;
    releaseAll(s);
    pj_shutdown();
    clearState(s);
}

int sice_load_cfg(const sice_cfg_t* cfg)
{
    IceService& s = g_service;
    if (!s.initialised || !cfg)
        return -1;
    if (s.cfg_pool)
        pj_pool_release(s.cfg_pool);
    s.cfg_pool = pj_pool_create(&s.cp.factory, "icecfg", 512, 512, nullptr);
    pj_str_t dns[2], stun, turn, user, pwd;
    copyText(s.cfg_pool, &dns[0], cfg->dns_server[0]);
    copyText(s.cfg_pool, &dns[1], cfg->dns_server[1]);
    copyText(s.cfg_pool, &stun, cfg->stun_server);
    copyText(s.cfg_pool, &turn, cfg->turn_server);
    pj_strdup(s.cfg_pool, &user, &cfg->turn_user);
    pj_strdup(s.cfg_pool, &pwd, &cfg->turn_pwd);
    pj_ice_strans_cfg& c = s.ice_cfg;
    c.af = sice_af(cfg->af);

    if (cfg->dns_server[0] && *cfg->dns_server[0]) {
        // Only the servers given: a phone with one DNS server has no second
        // one, and an empty entry would make the resolver refuse the list
        // (and the STUN and TURN servers below would never be stored).
        pj_uint16_t ports[2] = {cfg->dns_port[0] ? cfg->dns_port[0] : kDnsPort,
                                cfg->dns_port[1] ? cfg->dns_port[1] : kDnsPort};
        const unsigned count = cfg->dns_server[1] && *cfg->dns_server[1] ? 2 : 1;
        if (!s.resolver || pj_dns_resolver_set_ns(s.resolver, count, dns, ports) != PJ_SUCCESS) {
            // Server names are then looked up with the system's resolver.
            if (s.resolver)
                pj_dns_resolver_destroy(s.resolver, PJ_FALSE);
            s.resolver = nullptr;
            c.resolver = nullptr;
            return -1;
        }
    }
    if (cfg->max_host_cands != -1)
        c.stun.max_host_cands = (unsigned)cfg->max_host_cands;
    c.stun.server = stun;
    c.turn.server = turn;
    c.external = cfg->external;
    c.use_lync = cfg->use_lync;
    c.stun_cfg.use_lync = cfg->use_lync;
    s.use_lync = cfg->use_lync;
    pj_stun_init(cfg->use_lync ? PJ_TRUE : PJ_FALSE);
    c.opt.aggressive = cfg->regular_nomination ? PJ_FALSE : PJ_TRUE;
    int ka = cfg->ka_interval ? cfg->ka_interval : 30;
    if (cfg->stun_server) {
        c.stun.port = cfg->stun_port ? cfg->stun_port : 3478;
        c.stun.cfg.ka_interval = ka;
    }
    c.stun.cfg.qos_type = PJ_QOS_TYPE_VOICE;
    c.stun.cfg.qos_dscp = cfg->dscp;
    c.stun.cfg.qos_ignore_error = PJ_TRUE;
    if (cfg->turn_server) {
        c.turn.port = cfg->turn_port ? cfg->turn_port : 3478;
        c.turn.tcp_port = cfg->turn_tcp_port ? cfg->turn_tcp_port : 443;
        std::memset(&c.turn.auth_cred, 0, sizeof c.turn.auth_cred);
        c.turn.auth_cred.type = PJ_STUN_AUTH_CRED_STATIC;
        c.turn.auth_cred.data.static_cred.username = user;
        c.turn.auth_cred.data.static_cred.data_type = PJ_STUN_PASSWD_PLAIN;
        c.turn.auth_cred.data.static_cred.data = pwd;
        c.turn.conn_type = PJ_TURN_TP_UDP;
        c.turn.alloc_param.ka_interval = ka;
        c.turn.alloc_param.bandwidth = cfg->use_lync ? 128 : 0;
        c.turn.cfg.qos_type = PJ_QOS_TYPE_VOICE;
        c.turn.cfg.qos_dscp = cfg->dscp;
        c.turn.cfg.qos_ignore_error = PJ_TRUE;
    }
    return 0;
}

void sice_set_log(int level)
{
    sip_log(SIP_LOG_ICE, SIP_LOG_INFO, "[%03d] ice set log level %d\n", kIceLogId, level);
    pj_log_set_level(level);
}

int sice_pj_thread_reg(const char* name, long* desc, void** out)
{
    pj_thread_t* t = nullptr;
    pj_status_t st = pj_thread_register(name, desc, &t);
    if (out)
        *out = t;
    return st;
}

int sice_fill_sockaddr(void* out, int af, const char* text, int port)
{
    if (!out || !text || (af != SICE_AF_INET && af != SICE_AF_INET6))
        return -1;
    pj_str_t t = pj_str(text);
    if (pj_sockaddr_init(sice_af(af), static_cast<pj_sockaddr*>(out), *text ? &t : nullptr, (pj_uint16_t)port) !=
        PJ_SUCCESS)
        return -1;
    return 0;
}

char* sice_sockaddr_print(const void* addr, char* buf, int len) { return pj_sockaddr_print(addr, buf, len, 0); }
int sice_sockaddr_get_port(const void* addr) { return pj_sockaddr_get_port(addr); }
int sice_get_use_lync() { return g_service.use_lync; }

int sice_get_edge_srv(char* dst, int* port, int tcp)
{
    const pj_ice_strans_cfg& c = g_service.ice_cfg;
    if (dst && c.turn.server.slen > 0)
        std::memcpy(dst, c.turn.server.ptr, (size_t)c.turn.server.slen);
    int p = tcp > 0 ? c.turn.tcp_port : c.turn.port;
    if (port)
        *port = p;
    return p;
}

namespace {
struct DumpBuf
{
    char* buf;
    int size;
    int len;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len >= size - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf + len, (size_t)(size - len), fmt, ap);
        va_end(ap);
        if (n > 0)
            len = n >= size - len ? size - 1 : len + n;
    }
};

void dumpPool(DumpBuf& d, pj_pool_t* pool, const char* prefix, const char* usedLabel)
{
    if (!pool)
        return;
    char label[64];
    std::snprintf(label, sizeof label, "%s->obj_name", prefix);
    d.add("%-4s%-35s=%s\n", "", label, pj_pool_getobjname(pool));
    std::snprintf(label, sizeof label, "%s->capacity", prefix);
    d.add("%-4s%-35s=%d\n", "", label, (int)pj_pool_get_capacity(pool));
    std::snprintf(label, sizeof label, "%s->increment_size", prefix);
    d.add("%-4s%-35s=%d\n", "", label, 512);
    d.add("%-4s%-35s=%d\n", "", usedLabel, (int)pj_pool_get_used_size(pool));
}
} // namespace

int sice_dump(void*, int, char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    DumpBuf d{buf, size, 0};
    buf[0] = '\0';
    IceService& s = g_service;
    d.add("\nSIP_DUMP_ICE_INFO:\n");
    dumpPool(d, s.pool, "icedemo.pool", "sice_get_used_size(icedemo.pool)");
    dumpPool(d, s.cfg_pool, "icedemo.cfg_pool", "sice_get_used_size(icedemo.cfg_pool)");
    if (s.initialised) {
        d.add("\ncpool detail:\n");
        d.add("%-4scaching pool capacity = %u, max_capacity=%u, used_cnt=%u\n", "",
              (unsigned)pj_caching_pool_used_size(&s.cp), (unsigned)s.cp.max_capacity,
              pj_caching_pool_count(&s.cp));
        struct Totals
        {
            DumpBuf* d;
            pj_size_t used, cap;
        } t{&d, 0, 0};
        pj_caching_pool_enum_usage(
            &s.cp,
            [](void* user, const char* name, pj_size_t used, pj_size_t cap) {
                auto* t = static_cast<Totals*>(user);
                t->d->add("%-4scachpool :%16s: %8d of %8d (%d%%) used\n", "", name, (int)used, (int)cap,
                          cap ? (int)(used * 100 / cap) : 0);
                t->used += used;
                t->cap += cap;
            },
            &t);
        if (t.cap)
            d.add("%-4scachpool total %9d of %9d (%d %%) used!\n", "", (int)t.used, (int)t.cap,
                  (int)(t.used * 100 / t.cap));
    }
    d.add("\n");
    return d.len;
}
