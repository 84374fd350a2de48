// The signalling STUN client.
#include <sip_stun_client.h>
#include <sip_ice.h>

#include "sip_ice_service.h"

#include <pj/ioqueue.h>
#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>
#include <pj/resolver.h>
#include <pjnath/stun_sock.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#undef THIS_FILE // a unity batch may hold another source's
#define THIS_FILE "stun_client"

namespace {
constexpr int kPending = PJ_EPENDING;

struct Entry
{
    int local_port;
    int status;
    pj_sockaddr mapped;
    pj_stun_sock* sock;
};

// One query: its sockets and what they learnt. Sockets report on the worker
// thread (reuse sockets on the SIP thread); the mutex guards the entries.
struct Query
{
    pj_pool_t* pool;
    void* user;
    sip_stun_result_cb cb;
    Entry entries[SIP_STUN_MAX_PORTS];
    int expected;
    bool reuse;
    bool releaseAfterReport;
    std::mutex mutex;
};

struct Client
{
    bool initialised = false;
    // The user agents of the process share the client: the last exit stops it.
    int users = 0;
    pj_caching_pool cp;
    pj_pool_t* pool = nullptr;
    pj_thread_t* thread = nullptr;
    std::atomic<bool> quit{false};
    pj_stun_config stun_cfg;
    pj_stun_sock_cfg sock_cfg;
    pj_timer_heap_t* heap = nullptr;
    pj_ioqueue_t* ioq = nullptr;
    pj_dns_resolver* resolver = nullptr;
    bool resolverHasServers = false;
    std::string server;
    int port = SIP_STUN_DEFAULT_PORT;
};
Client g_client;
std::mutex g_clientMutex;

// The ICE service's loop on the client's own heap and queue.
int worker_thread(void*)
{
    while (!g_client.quit.load()) {
        pj_time_val next{0, 0};
        pj_timer_heap_poll(g_client.heap, &next);
        pj_time_val wait = icedemo_poll_wait(next);
        pj_ioqueue_poll(g_client.ioq, &wait);
    }
    return 0;
}

int resolvePort(int port) { return port ? port : (g_client.port ? g_client.port : SIP_STUN_DEFAULT_PORT); }

void fillResults(Query* q, sip_stun_result_entry* out, int* done)
{
    *done = 0;
    for (int i = 0; i < SIP_STUN_MAX_PORTS; ++i) {
        std::memset(&out[i], 0, sizeof out[i]);
        const Entry& e = q->entries[i];
        if (!e.sock)
            continue;
        out[i].local_port = (uint16_t)e.local_port;
        if (e.status == PJ_SUCCESS && pj_sockaddr_has_addr(&e.mapped)) {
            out[i].mapped_port = pj_sockaddr_get_port(&e.mapped);
            pj_sockaddr_print(&e.mapped, out[i].mapped_addr, sizeof out[i].mapped_addr, 0);
        }
        if (e.status != kPending)
            ++*done;
    }
}

void destroySockets(Query* q)
{
    for (auto& e : q->entries) {
        if (!e.sock)
            continue;
        pj_stun_sock* s = e.sock;
        e.sock = nullptr;
        if (q->reuse)
            pj_stun_reuse_sock_destroy(s);
        else
            pj_stun_sock_destroy(s);
    }
}

// Queries the client releases itself once they report; those still waiting
// when the client stops are released then.
std::mutex g_ownedMutex;
std::set<Query*> g_owned;

void releaseQuery(Query* q)
{
    {
        std::lock_guard<std::mutex> lock(g_ownedMutex);
        g_owned.erase(q);
    }
    destroySockets(q);
    pj_pool_release(q->pool);
    delete q;
}

pj_bool_t stun_on_status(pj_stun_sock* sock, int op, pj_status_t status)
{
    auto* q = static_cast<Query*>(pj_stun_sock_get_user_data(sock));
    sip_stun_result_entry results[SIP_STUN_MAX_PORTS];
    int done = 0;
    bool report;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        Entry* e = &q->entries[0];
        for (auto& c : q->entries)
            if (c.sock == sock)
                e = &c;
        if (op == PJ_STUN_SOCK_BINDING_OP || op == PJ_STUN_SOCK_MAPPED_ADDR_CHANGE) {
            e->status = status;
            if (status == PJ_SUCCESS) {
                pj_stun_sock_info info;
                pj_status_t st = pj_stun_sock_get_info(sock, &info);
                if (st == PJ_SUCCESS)
                    e->mapped = info.mapped_addr;
                else
                    e->status = status = st;
            }
        } else if (op == PJ_STUN_SOCK_DNS_OP && status != PJ_SUCCESS) {
            e->status = status;
        }
        fillResults(q, results, &done);
        PJ_LOG(5, (THIS_FILE, "[SIP] stun query status=%d, op=%d, call cb=%d, sess cb is %s.\n", status, op,
                   done == q->expected, q->cb ? "existent" : "null"));
        report = done >= q->expected;
    }
    if (!report)
        return PJ_TRUE;
    if (q->cb) {
        if (status == PJ_SUCCESS || op == PJ_STUN_SOCK_DNS_OP)
            q->cb(q->user, SIP_STUN_MAX_PORTS, results, status, op);
        PJ_LOG(5, (THIS_FILE, "[SIP] stun retry after keepalive interval\n "));
    }
    if (q->releaseAfterReport) {
        releaseQuery(q);
        return PJ_FALSE;
    }
    return PJ_TRUE;
}

Query* newQuery(sip_stun_result_cb cb, void* user)
{
    char name[PJ_MAX_OBJ_NAME];
    std::snprintf(name, sizeof name, "st_cli%02d", pj_rand() % 100);
    pj_pool_t* pool = pj_pool_create(&g_client.cp.factory, name, 512, 512, nullptr);
    if (!pool)
        return nullptr;
    auto* q = new Query{};
    q->pool = pool;
    q->cb = cb;
    q->user = user;
    return q;
}

pj_stun_sock_cb socketCallbacks()
{
    pj_stun_sock_cb cb{};
    cb.on_status = &stun_on_status;
    return cb;
}

void failureReport(const unsigned short* ports, int n, sip_stun_result_cb cb, void* user, int op)
{
    if (!cb)
        return;
    sip_stun_result_entry results[SIP_STUN_MAX_PORTS] = {};
    // Never more entries than the array holds, whatever the caller asked for.
    int count = n < 0 ? 0 : (n > SIP_STUN_MAX_PORTS ? SIP_STUN_MAX_PORTS : n);
    for (int i = 0; i < count && ports; ++i)
        results[i].local_port = ports[i];
    cb(user, count, results, -1, op);
}

pj_status_t startSocket(pj_stun_sock* sock, const char* server, int port)
{
    std::string host = server && *server ? server : g_client.server;
    if (host.empty())
        return PJ_EINVAL;
    pj_str_t h = pj_str(host.c_str());
    return pj_stun_sock_start(sock, &h, (pj_uint16_t)resolvePort(port),
                              g_client.resolverHasServers ? g_client.resolver : nullptr);
}
} // namespace

int sip_stun_client_init(int keepalive_s)
{
    std::lock_guard<std::mutex> lock(g_clientMutex);
    if (g_client.initialised) {
        ++g_client.users;
        return 0;
    }
    Client& c = g_client;
    pj_init();
    pjnath_init();
    pj_caching_pool_init(&c.cp, nullptr, 0);
    pj_stun_sock_cfg_default(&c.sock_cfg);
    c.sock_cfg.ka_interval = keepalive_s;
    c.pool = pj_pool_create(&c.cp.factory, "stun_client", 512, 512, nullptr);
    bool ok = c.pool && pj_timer_heap_create(c.pool, 128, &c.heap) == PJ_SUCCESS &&
              pj_ioqueue_create(c.pool, 128, &c.ioq) == PJ_SUCCESS;
    if (ok) {
        PJ_LOG(5, (THIS_FILE, "[SIP] stun client create dns resolver\n"));
        ok = pj_dns_resolver_create(&c.cp.factory, "resolver", 0, c.heap, c.ioq, &c.resolver) == PJ_SUCCESS;
    }
    if (ok) {
        pj_stun_config_init(&c.stun_cfg, &c.cp.factory, 0, c.ioq, c.heap);
        pj_timer_heap_set_wakeup(c.heap, icedemo_wake_queue, c.ioq);
        PJ_LOG(5, (THIS_FILE, "[SIP] stun client thread create...\n"));
        c.quit = false;
        ok = pj_thread_create(c.pool, "stun_client", &worker_thread, nullptr, 0, 0, &c.thread) == PJ_SUCCESS;
    }
    if (!ok) {
        PJ_LOG(5, (THIS_FILE, "[SIP] stun client init failed\n"));
        if (c.resolver)
            pj_dns_resolver_destroy(c.resolver, PJ_FALSE);
        c.resolver = nullptr;
        if (c.ioq)
            pj_ioqueue_destroy(c.ioq);
        if (c.heap)
            pj_timer_heap_destroy(c.heap);
        pj_caching_pool_destroy(&c.cp);
        c.pool = nullptr;
        c.heap = nullptr;
        c.ioq = nullptr;
        return -1;
    }
    PJ_LOG(5, (THIS_FILE, "[SIP] stun client init success\n"));
    c.initialised = true;
    c.users = 1;
    return 0;
}

void sip_stun_client_exit()
{
    std::lock_guard<std::mutex> lock(g_clientMutex);
    Client& c = g_client;
    if (!c.initialised || --c.users > 0)
        return;
    c.quit = true;
    pj_ioqueue_wakeup(c.ioq);
    pj_thread_join(c.thread);
    pj_thread_destroy(c.thread);
    std::set<Query*> waiting;
    {
        std::lock_guard<std::mutex> lock(g_ownedMutex);
        waiting.swap(g_owned);
    }
    for (Query* q : waiting)
        releaseQuery(q);
    pj_dns_resolver_destroy(c.resolver, PJ_FALSE);
    c.resolver = nullptr;
    c.resolverHasServers = false;
    pj_ioqueue_destroy(c.ioq);
    pj_timer_heap_destroy(c.heap);
    pj_caching_pool_destroy(&c.cp);
    pj_shutdown();
    c.initialised = false;
    c.pool = nullptr;
    c.heap = nullptr;
    c.ioq = nullptr;
    c.thread = nullptr;
}

void sip_stun_load_cfg(const sip_stun_cfg_t* cfg)
{
    std::lock_guard<std::mutex> lock(g_clientMutex);
    if (!cfg || !g_client.resolver)
        return;
    pj_str_t servers[2];
    unsigned n = 0;
    for (const char* text : cfg->dns_server)
        if (text && *text)
            servers[n++] = pj_str(text);
    if (n && pj_dns_resolver_set_ns(g_client.resolver, n, servers, nullptr) == PJ_SUCCESS)
        g_client.resolverHasServers = true;
}

int sip_stun_get_mapped_addr(const unsigned short* ports, int n, const char* server, int port, sip_stun_result_cb cb,
                             void* user, void** handles)
{
    const int failOp = handles ? 1 : -1;
    if (handles)
        handles[0] = nullptr;
    // The client may be stopped from another thread meanwhile: a query is
    // made and registered wholly before or wholly after the stop, never
    // left behind by it. Reports are made without the lock.
    std::unique_lock<std::mutex> clientLock(g_clientMutex);
    std::string host = server && *server ? server : g_client.server;
    if (!g_client.initialised || !ports || n < 0 || n > SIP_STUN_MAX_PORTS || host.empty()) {
        clientLock.unlock();
        failureReport(ports, n, cb, user, failOp);
        return -1;
    }
    Query* q = newQuery(cb, user);
    if (!q) {
        clientLock.unlock();
        failureReport(ports, n, cb, user, failOp);
        return -1;
    }
    q->releaseAfterReport = handles == nullptr;
    if (q->releaseAfterReport) {
        std::lock_guard<std::mutex> lock(g_ownedMutex);
        g_owned.insert(q);
    }
    for (int i = 0; i < n; ++i)
        if (ports[i])
            ++q->expected;
    pj_stun_sock_cb scb = socketCallbacks();
    pj_status_t st = PJ_SUCCESS;
    // The sockets to start, taken while they are made: once the last one has
    // started, a query that releases itself may already be gone (the worker
    // releases it when every socket has reported), so it is not read again.
    pj_stun_sock* made[SIP_STUN_MAX_PORTS] = {};
    {
        // Sockets may answer on the worker before the last one is made.
        std::lock_guard<std::mutex> lock(q->mutex);
        for (int i = 0; i < n && st == PJ_SUCCESS; ++i) {
            if (!ports[i])
                continue;
            Entry& e = q->entries[i];
            e.local_port = ports[i];
            e.status = kPending;
            pj_stun_sock_cfg cfg = g_client.sock_cfg;
            pj_sockaddr_init(AF_INET, &cfg.bound_addr, nullptr, ports[i]);
            st = pj_stun_sock_create(&g_client.stun_cfg, nullptr, AF_INET, &scb, &cfg, q, &e.sock);
            made[i] = e.sock;
        }
    }
    for (int i = 0; i < n && st == PJ_SUCCESS; ++i)
        if (made[i])
            st = startSocket(made[i], host.c_str(), port);
    if (st != PJ_SUCCESS) {
        releaseQuery(q);
        clientLock.unlock();
        failureReport(ports, n, cb, user, failOp);
        return -1;
    }
    if (handles)
        for (int i = 0; i < n; ++i)
            handles[i] = q->entries[i].sock;
    return 0;
}

int sip_stun_get_reuse_mapped_addr(int sockfd, int local_port, const char* server, int port, sip_stun_result_cb cb,
                                   void* user, void** handle)
{
    if (handle)
        *handle = nullptr;
    unsigned short p = (unsigned short)local_port;
    // As for the other queries: made wholly before or after a stop.
    std::unique_lock<std::mutex> clientLock(g_clientMutex);
    auto fail = [&](const char* why) {
        clientLock.unlock();
        if (why)
            PJ_LOG(4, (THIS_FILE, "%s", why));
        PJ_LOG(4, (THIS_FILE, "[SIP] stun failed callback.\n"));
        failureReport(&p, 1, cb, user, 1);
        return -1;
    };
    std::string host = server && *server ? server : g_client.server;
    if (host.empty())
        return fail("[SIP] invaild stun server.\n");
    if (!g_client.initialised)
        return fail(nullptr);
    Query* q = newQuery(cb, user);
    if (!q)
        return fail(nullptr);
    q->reuse = true;
    q->expected = 1;
    q->entries[0].local_port = local_port;
    q->entries[0].status = kPending;
    pj_stun_sock_cb scb = socketCallbacks();
    if (pj_stun_reuse_sock_create(&g_client.stun_cfg, nullptr, AF_INET, &scb, &g_client.sock_cfg, q, &q->entries[0].sock,
                                  sockfd) != PJ_SUCCESS) {
        releaseQuery(q);
        return fail("[SIP] failed to create stun reuse sock.\n");
    }
    if (startSocket(q->entries[0].sock, host.c_str(), port) != PJ_SUCCESS) {
        releaseQuery(q);
        return fail("[SIP] failed to start stun sock.\n");
    }
    if (handle)
        *handle = q->entries[0].sock;
    return 0;
}

void sip_stun_stun_sock_restart(void* sock, const char* server, int port)
{
    if (!sock)
        return;
    startSocket(static_cast<pj_stun_sock*>(sock), server, port);
}

void sip_stun_handle_free(void* sock)
{
    if (!sock)
        return;
    auto* q = static_cast<Query*>(pj_stun_sock_get_user_data(static_cast<pj_stun_sock*>(sock)));
    if (q)
        releaseQuery(q);
}

int sip_stun_on_data_recvfrom(void* sock, const void* data, int len, const char* host, int port)
{
    if (len < 0)
        return -1;
    return pj_stun_reuse_on_data_recvfrom(static_cast<pj_stun_sock*>(sock), data, (unsigned)len, host,
                                          (pj_uint16_t)port);
}
