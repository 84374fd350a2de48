// Where a request goes: the core asks before every request leaves; the
// candidate hosts of the line (redirect targets, pinned address, proxy server
// or outbound proxy, the request's own host) are resolved one after the other
// and the transaction gets the resulting address list; a request without
// transaction (an ACK) is sent once to the first address.
#include "sipua.h"

#include "eCore_reg.h"
#include "sip_log.h"
#include "sipua_dns.h"
#include "sipua_utils.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
struct host_t
{
    std::string host;
    int port;       // 0: SRV or NAPTR lookup; -1: the name servers of the name
    int transport;  // 3: any
};

// One lookup per request whose host list holds a name. The transaction is
// found again by its id in the callback, so a transaction released while the
// lookup runs is never touched; a request without transaction travels as a
// copy the record owns.
struct sipua_dns_lookup_t
{
    sipua_dns_lookup_t() = default;
    sipua_dns_lookup_t(const sipua_dns_lookup_t&) = delete;
    sipua_dns_lookup_t& operator=(const sipua_dns_lookup_t&) = delete;
    ~sipua_dns_lookup_t() { core_message_free(message); }
    int cancelled = 0;
    sipua_t* ua = nullptr;
    eCore_t* instance = nullptr;
    int tid = 0;                       // 0: a request without transaction
    core_message_t* message = nullptr; // owned copy of a request without transaction
    int lid = -1;
    int family = AF_INET;
    int fallback_transport = 0;
    dnsutils_query_opt_t opts;
    int ns_pending = 0;  // the head of `hosts` asks for the name servers of the proxy server
    std::vector<core_addr_info_t> addrs;
    std::vector<host_t> hosts;
};

// Running lookups by transaction, under the instance lock.
std::mutex g_lookups_lock;
std::vector<sipua_dns_lookup_t*> g_lookups;

// Appends a destination; with "sip.skip_redundant_failover_addr" on, one that
// is listed already is left out.
void addAddr(std::vector<core_addr_info_t>& addrs, const char* host, int port, int transport)
{
    if (sipua_get_phone_cfg()->skip_redundant_failover_addr)
        for (const core_addr_info_t& a : addrs)
            if (strcasecmp(a.host, host) == 0 && a.port == port && a.transport == transport)
                return;
    core_addr_info_t a{};
    snprintf(a.host, sizeof a.host, "%s", host);
    a.port = port;
    a.transport = transport;
    addrs.push_back(a);
}

// Hands the request on to the instance's thread: a transaction gets its
// destination list and is woken; a request without one is sent once, to the
// first destination (else where the request itself points), as a deferred
// send the instance owns.
void ua_send_message(eCore_t* instance, core_transaction_t* tr, core_message_t* request,
                     const std::vector<core_addr_info_t>* addrs)
{
    if (tr) {
        if (addrs)
            for (const core_addr_info_t& a : *addrs)
                core_addr_info_add(&tr->dest_list, a.host, a.port, a.transport, a.tag, -1);
        core_transaction_add_event(tr, CORE_SND_REQUEST, nullptr);
    } else {
        std::string host;
        int port = 5060;
        if (addrs && !addrs->empty()) {
            host = addrs->front().host;
            port = addrs->front().port;
        } else {
            char* guess = nullptr;
            core_guess_request_host(request, &guess, &port);
            if (!guess) {
                core_message_free(request);
                return;
            }
            host = guess;
        }
        eCore_deferred_send(instance, request, host.c_str(), port);
    }
    _eCore_wakeup(instance);
}

void forget(sipua_dns_lookup_t* rec)
{
    std::lock_guard<std::mutex> guard(g_lookups_lock);
    for (auto it = g_lookups.begin(); it != g_lookups.end(); ++it)
        if (*it == rec) {
            g_lookups.erase(it);
            break;
        }
}

void sipua_dns_resolver_callback(int status, void* user, std::vector<dnsutils_ip_t> results);

// Moves literal addresses to the address list until a name needs a lookup
// (started here; true) or the list is empty (false).
bool resolveNext(sipua_dns_lookup_t* rec)
{
    while (!rec->hosts.empty()) {
        host_t& h = rec->hosts.front();
        if (!spc_is_ip_address(h.host.c_str())) {
            sipua_dns_query(h.host.c_str(), h.port, h.transport, rec, sipua_dns_resolver_callback, &rec->opts);
            return true;
        }
        const int transport = h.transport == 3 || h.transport < 0 ? rec->fallback_transport : h.transport;
        addAddr(rec->addrs, h.host.c_str(), h.port > 0 ? h.port : (transport == 2 ? 5061 : 5060), transport);
        rec->hosts.erase(rec->hosts.begin());
    }
    return false;
}

// The live client transaction with this id, or null.
core_transaction_t* findClientTransaction(eCore_t* instance, int tid)
{
    core_transaction_t* tr = core_transaction_by_id(instance->j_core, tid);
    return tr && tr->in_machine && (tr->ctx_type == NICT || tr->ctx_type == ICT) ? tr : nullptr;
}

void finish(sipua_dns_lookup_t* rec)
{
    forget(rec);
    if (!rec->cancelled) {
        if (rec->tid == 0) {
            ua_send_message(rec->instance, nullptr, rec->message, &rec->addrs);
            rec->message = nullptr;
        } else if (core_transaction_t* tr = findClientTransaction(rec->instance, rec->tid)) {
            ua_send_message(rec->instance, tr, tr->orig_request, &rec->addrs);
        }
    }
    delete rec;
}

void sipua_dns_resolver_callback(int status, void* user, std::vector<dnsutils_ip_t> results)
{
    auto* rec = static_cast<sipua_dns_lookup_t*>(user);
    if (rec->cancelled) {
        forget(rec);
        delete rec;
        return;
    }
    std::string name;
    if (!rec->hosts.empty()) {
        name = rec->hosts.front().host;
        rec->hosts.erase(rec->hosts.begin());
    }
    if (rec->ns_pending) {
        // The name servers of the proxy server answer its later lookups (an
        // IPv4 line only); they are never destinations themselves.
        rec->ns_pending = 0;
        if (status == 0 && !results.empty() && rec->family == AF_INET) {
            const char* servers[2] = {results[0].addr, results.size() > 1 ? results[1].addr : nullptr};
            if (sipua_dns_create_special_ext_channel(name.c_str(), servers, results.size() > 1 ? 2 : 1) == 0)
                rec->opts.use_ext_channel = 1;
        }
        results.clear();
        status = 0;
    } else if (status != 0 || results.empty()) {
        if (rec->addrs.empty() && rec->hosts.empty()) {
            addAddr(rec->addrs, "0.0.0.0", 0, rec->fallback_transport);
            sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] DNS resolver fail, unknown destination...\n", rec->lid);
        }
    } else {
        for (const dnsutils_ip_t& ip : results)
            addAddr(rec->addrs, ip.addr, ip.port, ip.transport);
    }
    if (resolveNext(rec))
        return;
    finish(rec);
}

dnsutils_query_opt_t queryOptions(const sipua_line_t* line)
{
    const phone_cfg* phone = sipua_get_phone_cfg();
    dnsutils_query_opt_t o;
    o.static_first = line->cfg->prefer_local;
    o.use_cache = line->cfg->cache_type;
    o.srv_type = line->cfg->naptr_type;
    o.naptr_build = line->cfg->naptr_build;
    o.family = line->family == AF_INET6 ? 30 : 2;
    o.check_ttl = phone->dns_auto_refresh ? 0 : phone->dns_use_ttl;
    o.srv_name_as_is = line->server_type == 1 ? 1 : 0;
    o.keep_expired = phone->dns_use_expired_cache;
    o.expired_ttl = phone->dns_expired_cache_ttl;
    return o;
}
} // namespace

int sipua_transaction_wakeup(eCore_t* instance, core_transaction_t* tr, core_message_t* request, int direct)
{
    auto* ua = instance ? static_cast<sipua_t*>(instance->ua_ctx) : nullptr;
    const int lid = request ? request->linedata.lid : -1;
    sipua_line_t* line = ua ? sipua_line_get(ua, lid) : nullptr;
    if (!line || !line->cfg || !request || !request->sip) {
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] Line %d can not find !!!\n", lid, lid);
        return -1;
    }
    const line_cfg* cfg = line->cfg;
    int s = request->linedata.server_idx;
    if (s < 0 || s > 2)
        s = 0;
    const ser_cfg& server = cfg->server[s];
    if (tr) {
        tr->server_count =
            cfg->use_outbound && line->outbound_cnt >= 2 ? line->outbound_cnt : line->server_enable_cnt;
        const char* event =
            core_msg_is_method(request, "SUBSCRIBE") ? sipua_get_event_header(request->sip) : nullptr;
        const bool lineSeize = event && strcasecmp(event, "line-seize") == 0;
        if (tr->ctx_type != ICT && !lineSeize)
            tr->sends_per_dest = server.retry_count;
        else
            tr->sends_per_dest = server.ict_retry_count ? server.ict_retry_count : server.retry_count;
    }
    // A request without transaction is sent from a copy: its owner (the
    // dialog, for an ACK) keeps the original.
    core_message_t* copy = nullptr;
    if (!tr && core_message_clone(request, &copy) != 0)
        return -1;
    if (direct) {
        ua_send_message(instance, tr, copy, nullptr);
        return 0;
    }
    const int E = request->emergency_mark;
    const char* toHost = request->sip->to && request->sip->to->url ? request->sip->to->url->host : nullptr;
    const bool foreignTo = toHost && *toHost && strcasecmp(toHost, server.server) != 0;
    const phone_cfg* phone = sipua_get_phone_cfg();
    const bool thirdPartyViaOutbound = phone->third_part_request_use_outbound != 0;
    const int serverTransport = line->server_info[s].transport;
    const bool namedProxy = cfg->use_proxy_server && cfg->proxy_server[0] && !spc_is_ip_address(cfg->proxy_server);
    // Whether a proxy (outbound or named) may carry this request.
    const bool proxyAllowed =
        request->in_dialog ? cfg->use_outbound_in_dialog != 0 : !(foreignTo && !thirdPartyViaOutbound);

    auto* rec = new (std::nothrow) sipua_dns_lookup_t;
    if (!rec) {
        core_message_free(copy);
        return -1;
    }
    rec->ua = ua;
    rec->instance = instance;
    rec->tid = tr ? tr->transactionid : 0;
    rec->message = copy;
    rec->lid = lid;
    rec->family = line->family;
    rec->fallback_transport = serverTransport;
    // Redirect targets of the server come first and stand for the rest; in
    // a dialog, the address the peer's request really came from may.
    bool given = false;
    for (const sipua_host_record_t& r : line->server_info[s].redirect_list) {
        rec->hosts.push_back({r.host, r.port, r.transport});
        given = true;
    }
    if (!given && request->in_dialog && cfg->use_real_remote_in_dialog && request->src_host[0]) {
        const int t = eCore_transport_id(request);
        rec->hosts.insert(rec->hosts.begin(), {request->src_host, request->src_port, t >= 0 ? t : serverTransport});
        given = true;
    }
    // The pinned address of the server.
    char* reqHost = nullptr;
    int reqPort = 0;
    core_guess_request_host(request, &reqHost, &reqPort);
    const bool inDialogToIp = request->in_dialog && reqHost && spc_is_ip_address(reqHost);
    if (!inDialogToIp) {
        eCore_reg_t* reg = tr && core_msg_is_method(request, "REGISTER")
                               ? _eCore_reg_search_by_line_server(instance, lid, s)
                               : nullptr;
        const sipua_force_addr_t& f = line->server_info[s].force_addr;
        if (!(reg && reg->r_switching) && E < 1 && !foreignTo && f.addr[0])
            rec->hosts.push_back({f.addr, f.port, f.transport});
    }
    if (!given && E < 1 && namedProxy && proxyAllowed) {
        // The configured proxy server, found through SRV or NAPTR.
        rec->hosts.push_back({cfg->proxy_server, 0, 3});
    } else if (!given) {
        bool outbound = false;
        if (E < 1 && cfg->use_outbound && proxyAllowed) {
            const int idx = request->msgtype == 62 ? line->outbound_master_idx : line->outbound_idx;
            if (idx >= 0 && idx < 2 && cfg->outbound[idx].server[0]) {
                rec->hosts.push_back({cfg->outbound[idx].server, cfg->outbound[idx].port, serverTransport});
                outbound = true;
            }
        }
        if (!outbound) {
            int transport = request->in_dialog ? eCore_transport_id(request) : -1;
            if (E >= 1 && E <= 3 && (transport < 0 || !request->in_dialog))
                transport = phone->emergency_server[E - 1].transport_type;
            if (transport < 0)
                transport = serverTransport;
            if (!reqHost) {
                sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] Can not find host to send\n", lid);
                delete rec;
                return -1;
            }
            rec->hosts.push_back({reqHost, reqPort, transport});
        }
    }
    if (namedProxy) {
        // Its name servers first: they answer the proxy's own lookups.
        rec->hosts.insert(rec->hosts.begin(), {cfg->proxy_server, -1, -1});
        rec->ns_pending = 1;
    }
    rec->opts = queryOptions(line);
    {
        std::lock_guard<std::mutex> guard(g_lookups_lock);
        g_lookups.push_back(rec);
    }
    if (resolveNext(rec))
        return 0;
    finish(rec);
    return 0;
}

void sipua_transaction_cancel_dns(eCore_t* instance, core_transaction_t* tr)
{
    if (!tr)
        return;
    std::lock_guard<std::mutex> guard(g_lookups_lock);
    for (sipua_dns_lookup_t* rec : g_lookups)
        if (rec->instance == instance && rec->tid != 0 && rec->tid == tr->transactionid)
            rec->cancelled = 1;
}

void sipua_transaction_cancel_lookups(sipua_t* ua)
{
    // The service only calls `match` for lookups that are still its own, so
    // `user` is a live record here.
    sipua_dns_cancel_if(
        sipua_dns_resolver_callback,
        [](void* user, void* ctx)
        { return user && static_cast<sipua_dns_lookup_t*>(user)->ua == static_cast<sipua_t*>(ctx); },
        ua);
}

void sipua_transaction_drop_lookups(sipua_t* ua)
{
    std::vector<sipua_dns_lookup_t*> orphans;
    {
        std::lock_guard<std::mutex> guard(g_lookups_lock);
        for (auto it = g_lookups.begin(); it != g_lookups.end();) {
            if ((*it)->ua == ua) {
                orphans.push_back(*it);
                it = g_lookups.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (sipua_dns_lookup_t* rec : orphans)
        delete rec;
}
