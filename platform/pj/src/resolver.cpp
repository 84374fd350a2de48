// DNS SRV resolution over c-ares, driven by a timer on the caller's heap.
#include <pj/resolver.h>
#include <pj/timer.h>

#include <ares.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <sys/select.h>

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {
constexpr long kPollMs = 10;
}

struct pj_dns_srv_async_query
{
    pj_dns_resolver* resolver;
    std::string domain;
    unsigned defPort;
    unsigned option;
    void* token;
    pj_dns_srv_resolver_cb* cb;
    pj_dns_srv_record rec{};
    unsigned pendingHosts = 0;
    bool cancelled = false;
    bool done = false;       // the answer is complete
    bool delivered = false;  // the callback was started
    pj_status_t status = PJ_SUCCESS;
};

// c-ares runs under the mutex; owners' callbacks run after it is released,
// so an owner may hold its own lock while it starts or cancels a query.
struct pj_dns_resolver
{
    std::mutex mutex;
    ares_channel channel = nullptr;
    pj_timer_heap_t* heap = nullptr;
    pj_timer_entry timer;
    std::list<std::unique_ptr<pj_dns_srv_async_query>> queries;
};

static void pollResolver(pj_timer_heap_t*, pj_timer_entry* e);

static void armPoll(pj_dns_resolver* r)
{
    if (pj_timer_entry_running(&r->timer))
        return;
    pj_time_val d{0, kPollMs};
    pj_timer_heap_schedule(r->heap, &r->timer, &d);
}

pj_status_t pj_dns_resolver_create(pj_pool_factory*, const char*, unsigned, pj_timer_heap_t* timer, pj_ioqueue_t*,
                                   pj_dns_resolver** p_resolver)
{
    if (!timer || !p_resolver)
        return PJ_EINVAL;
    static const int libraryInit = ares_library_init(ARES_LIB_INIT_ALL);
    if (libraryInit != ARES_SUCCESS)
        return PJ_EUNKNOWN;
    auto r = std::make_unique<pj_dns_resolver>();
    ares_options opts{};
    opts.timeout = 2000;
    opts.tries = 2;
    if (ares_init_options(&r->channel, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
        return PJ_ENOMEM;
    r->heap = timer;
    pj_timer_entry_init(&r->timer, 0, r.get(), &pollResolver);
    *p_resolver = r.release();
    return PJ_SUCCESS;
}

pj_status_t pj_dns_resolver_set_ns(pj_dns_resolver* r, unsigned count, const pj_str_t servers[],
                                   const pj_uint16_t ports[])
{
    if (!r || !servers || count == 0)
        return PJ_EINVAL;
    std::string csv;
    for (unsigned i = 0; i < count; ++i) {
        pj_sockaddr a;
        if (pj_sockaddr_init(AF_INET, &a, &servers[i], 0) != PJ_SUCCESS &&
            pj_sockaddr_init(AF_INET6, &a, &servers[i], 0) != PJ_SUCCESS)
            return PJ_EINVAL;
        if (!csv.empty())
            csv += ",";
        std::string host(servers[i].ptr, servers[i].slen);
        bool v6 = a.addr.sa_family == AF_INET6;
        csv += (v6 ? "[" + host + "]" : host) + ":" + std::to_string(ports ? ports[i] : 53);
    }
    return ares_set_servers_ports_csv(r->channel, csv.c_str()) == ARES_SUCCESS ? PJ_SUCCESS : PJ_EINVAL;
}

pj_status_t pj_dns_resolver_destroy(pj_dns_resolver* r, pj_bool_t)
{
    if (!r)
        return PJ_EINVAL;
    pj_timer_heap_cancel(r->heap, &r->timer);
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        for (auto& q : r->queries)
            q->cancelled = true;
        // c-ares calls every pending callback with ARES_EDESTRUCTION; the
        // queries are cancelled, so nothing reaches the owners.
        ares_destroy(r->channel);
        r->queries.clear();
    }
    delete r;
    return PJ_SUCCESS;
}

static void finish(pj_dns_srv_async_query* q, pj_status_t status)
{
    if (q->done)
        return;
    q->done = true;
    q->status = status == PJ_SUCCESS && q->rec.count == 0 ? PJLIB_UTIL_EDNSNOANSWERREC : status;
}

struct HostLookup
{
    pj_dns_srv_async_query* query;
    unsigned entry;
};

static void onHost(void* arg, int status, int, struct hostent* host)
{
    std::unique_ptr<HostLookup> look(static_cast<HostLookup*>(arg));
    pj_dns_srv_async_query* q = look->query;
    if (status == ARES_EDESTRUCTION)
        return;
    auto& e = q->rec.entry[look->entry];
    if (status == ARES_SUCCESS && host) {
        for (char** a = host->h_addr_list; *a && e.server.addr_count < PJ_DNS_SRV_MAX_ADDR; ++a) {
            pj_sockaddr& out = e.server.addr[e.server.addr_count++];
            std::memset(&out, 0, sizeof out);
            out.addr.sa_family = (sa_family_t)host->h_addrtype;
            std::memcpy((void*)pj_sockaddr_get_addr(&out), *a, (size_t)host->h_length);
            pj_sockaddr_set_port(&out, e.port);
        }
    }
    if (--q->pendingHosts == 0) {
        // Keep only the entries that have an address.
        unsigned kept = 0;
        for (unsigned i = 0; i < q->rec.count; ++i)
            if (q->rec.entry[i].server.addr_count)
                q->rec.entry[kept++] = q->rec.entry[i];
        q->rec.count = kept;
        finish(q, PJ_SUCCESS);
    }
}

static void lookupHosts(pj_dns_srv_async_query* q)
{
    int af = (q->option & (PJ_DNS_SRV_RESOLVE_AAAA | PJ_DNS_SRV_FALLBACK_AAAA)) ? AF_INET6 : AF_INET;
    q->pendingHosts = q->rec.count;
    for (unsigned i = 0; i < q->rec.count; ++i)
        ares_gethostbyname(q->resolver->channel, q->rec.entry[i].server.name, af, &onHost, new HostLookup{q, i});
}

static void onSrv(void* arg, int status, int, unsigned char* abuf, int alen)
{
    auto* q = static_cast<pj_dns_srv_async_query*>(arg);
    if (status == ARES_EDESTRUCTION)
        return;
    ares_srv_reply* replies = nullptr;
    if (status == ARES_SUCCESS && ares_parse_srv_reply(abuf, alen, &replies) == ARES_SUCCESS && replies) {
        for (ares_srv_reply* r = replies; r && q->rec.count < PJ_DNS_SRV_MAX_ENTRIES; r = r->next) {
            auto& e = q->rec.entry[q->rec.count++];
            e.priority = r->priority;
            e.weight = r->weight;
            e.port = r->port;
            std::snprintf(e.server.name, sizeof e.server.name, "%s", r->host);
        }
        ares_free_data(replies);
        // Lowest priority first, then highest weight.
        std::stable_sort(q->rec.entry, q->rec.entry + q->rec.count, [](const auto& a, const auto& b) {
            return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
        });
        lookupHosts(q);
        return;
    }
    if (q->option & (PJ_DNS_SRV_FALLBACK_A | PJ_DNS_SRV_FALLBACK_AAAA)) {
        q->rec.count = 1;
        auto& e = q->rec.entry[0];
        e.port = (unsigned short)q->defPort;
        std::snprintf(e.server.name, sizeof e.server.name, "%s", q->domain.c_str());
        lookupHosts(q);
        return;
    }
    finish(q, PJLIB_UTIL_EDNSNOANSWERREC);
}

static void pollResolver(pj_timer_heap_t*, pj_timer_entry* e)
{
    auto* r = static_cast<pj_dns_resolver*>(e->user_data);
    std::vector<std::unique_ptr<pj_dns_srv_async_query>> ready;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        fd_set readers, writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        int nfds = ares_fds(r->channel, &readers, &writers);
        if (nfds > 0) {
            timeval zero{0, 0};
            select(nfds, &readers, &writers, nullptr, &zero);
        }
        ares_process(r->channel, &readers, &writers);
        for (auto it = r->queries.begin(); it != r->queries.end();) {
            if ((*it)->done || ((*it)->cancelled && (*it)->pendingHosts == 0)) {
                (*it)->delivered = true;
                ready.push_back(std::move(*it));
                it = r->queries.erase(it);
            } else {
                ++it;
            }
        }
        if (!r->queries.empty())
            armPoll(r);
    }
    for (auto& q : ready)
        if (!q->cancelled && q->cb)
            q->cb(q->token, q->status, q->status == PJ_SUCCESS ? &q->rec : nullptr);
}

pj_status_t pj_dns_srv_resolve(const pj_str_t* domain, const pj_str_t* res_name, unsigned def_port, pj_pool_t*,
                               pj_dns_resolver* resolver, unsigned option, void* token, pj_dns_srv_resolver_cb* cb,
                               pj_dns_srv_async_query** p_query)
{
    if (!domain || domain->slen <= 0 || !res_name || !resolver || !cb)
        return PJ_EINVAL;
    auto q = std::make_unique<pj_dns_srv_async_query>();
    q->resolver = resolver;
    q->domain.assign(domain->ptr, domain->slen);
    q->defPort = def_port;
    q->option = option;
    q->token = token;
    q->cb = cb;
    std::string name = std::string(res_name->ptr, res_name->slen) + q->domain;
    pj_dns_srv_async_query* raw = q.get();
    std::lock_guard<std::mutex> lock(resolver->mutex);
    resolver->queries.push_back(std::move(q));
    ares_query(resolver->channel, name.c_str(), ns_c_in, ns_t_srv, &onSrv, raw);
    if (p_query)
        *p_query = raw;
    armPoll(resolver);
    return PJ_SUCCESS;
}

pj_status_t pj_dns_srv_cancel_query(pj_dns_srv_async_query* query, pj_bool_t notify)
{
    if (!query)
        return PJ_EINVAL;
    {
        std::lock_guard<std::mutex> lock(query->resolver->mutex);
        // Too late once the answer is on its way: the callback comes.
        if (query->delivered)
            return PJ_EBUSY;
        query->cancelled = true;
    }
    if (notify && query->cb)
        query->cb(query->token, PJ_ECANCELLED, nullptr);
    return PJ_SUCCESS;
}
