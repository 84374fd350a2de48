#include "sipua_dns.h"

#include "dns_answer.h"
#include "sip_log.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace
{
enum : int
{
    kTypeA = 1,
    kTypeNs = 2,
    kTypeAaaa = 28,
    kTypeSrv = 33,
    kTypeNaptr = 35,
};
enum : int
{
    kUdp = 0,
    kTcp = 1,
    kTls = 2,
    kAny = 3,
};

long realNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}
long (*g_now)() = realNow;
std::atomic<void (*)()> g_queryHook{nullptr};
dnsutils_system_lookup_t g_systemLookup = sipua_dns_system_lookup; // under the service lock

struct dnsutils_a_entry_t
{
    std::string addr;
    int type;
    int rclass;
    uint32_t ttl;
};
struct dnsutils_srv_entry_t
{
    std::string target;
    uint16_t priority, weight, port;
    uint32_t ttl;
    uint16_t transport;
    uint16_t pending;
    int naptr_group;
};
struct dnsutils_naptr_entry_t
{
    std::string replacement;
    uint16_t order, preference, transport, pending;
    uint32_t ttl;
};
struct dnsutils_ns_entry_t
{
    std::string name;
    int type;
    int rclass;
    uint32_t ttl;
    uint16_t pending;
};

template <class E>
struct dnsutils_record_t
{
    std::string name;
    long expire = 0;
    int refreshing = 0;
    std::string origin;  // the name asked for when this record was answered
    std::vector<E> entries;

    void add(E e)
    {
        const long when = g_now() + long(e.ttl);
        if (entries.empty() || when < expire)
            expire = when;
        entries.push_back(std::move(e));
    }
};
using ARecord = dnsutils_record_t<dnsutils_a_entry_t>;
using SrvRecord = dnsutils_record_t<dnsutils_srv_entry_t>;
using NaptrRecord = dnsutils_record_t<dnsutils_naptr_entry_t>;
using NsRecord = dnsutils_record_t<dnsutils_ns_entry_t>;

// A dynamic cache list seen together with the lock that guards it.
template <class R>
struct Cache
{
    std::mutex& lock;
    std::list<R>& records;
};

struct dnsutils_ext_channel_t
{
    std::string server;
    ares_channel channel = nullptr;
};

struct dnsutils_resolver_t;

struct dnsutils_list_t
{
    ares_channel channel = nullptr;
    ares_options options{};
    int optmask = 0;
    std::mutex static_lock;
    std::list<NaptrRecord> static_naptr;
    std::list<SrvRecord> static_srv;
    std::list<ARecord> static_a;
    // Each dynamic cache has a lock of its own; no two are ever held at once.
    std::mutex naptr_lock;
    std::mutex srv_lock;
    std::mutex a_lock;
    std::mutex ns_lock;
    std::list<NaptrRecord> naptr_cache;
    std::list<SrvRecord> srv_cache;
    std::list<ARecord> a_cache;
    std::list<NsRecord> ns_cache;
    std::list<dnsutils_ext_channel_t> ext_channels;
    std::mutex trusted_lock;
    std::set<std::string> trusted;  // lower-case server names
    dnsutils_phone_opt_t phone;
    std::set<dnsutils_resolver_t*> live;  // look-ups that will call back
    // Look-ups waiting for the system's resolver (none of c-ares' queries).
    std::set<dnsutils_resolver_t*> system_waiting;
};
// The service is shared by every agent of the process: created by its first
// user, freed by its last. Everything below (the c-ares channels, which are
// not thread-safe, the caches and the list itself) is touched only under the
// service lock. Completed look-ups are handed to their callers after the lock
// is dropped: a callback may start another look-up or take an agent's lock.
// Never destroyed at exit: an agent thread may still be polling then.
dnsutils_list_t* g_dnsutils_list = nullptr;
bool g_library_up = false;
int g_users = 0;

struct Completion
{
    dnsutils_callback_t callback;
    int status;
    void* user;
    std::vector<dnsutils_ip_t> ip_list;
};

struct ServiceLock
{
    std::mutex lock;
    std::condition_variable delivered;
    std::vector<Completion> ready;  // completed, not yet handed out
    int delivering = 0;             // batches being handed out, lock dropped
};
ServiceLock& dnsService()
{
    static auto* s = new ServiceLock;
    return *s;
}
thread_local int t_delivering = 0;

// Holds the service lock for a public entry point; on leaving, drops it and
// then runs the callbacks of the look-ups that completed meanwhile.
class Locked
{
public:
    Locked() : guard_(dnsService().lock) {}
    ~Locked()
    {
        auto& sv = dnsService();
        while (!sv.ready.empty())
        {
            std::vector<Completion> batch;
            batch.swap(sv.ready);
            ++sv.delivering;
            guard_.unlock();
            ++t_delivering;
            for (auto& c : batch)
                c.callback(c.status, c.user, std::move(c.ip_list));
            --t_delivering;
            guard_.lock();
            --sv.delivering;
        }
        guard_.unlock();
        sv.delivered.notify_all();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    std::unique_lock<std::mutex> guard_;
};

Cache<NaptrRecord> naptrCache(dnsutils_list_t* s) { return {s->naptr_lock, s->naptr_cache}; }
Cache<SrvRecord> srvCache(dnsutils_list_t* s) { return {s->srv_lock, s->srv_cache}; }
Cache<ARecord> aCache(dnsutils_list_t* s) { return {s->a_lock, s->a_cache}; }
Cache<NsRecord> nsCache(dnsutils_list_t* s) { return {s->ns_lock, s->ns_cache}; }

std::string lower(std::string s)
{
    for (auto& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool sameName(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The exchange sort of the cached lists: position i against every later b,
// swapped when b sorts strictly first.
template <class E, class Less>
void exchangeSort(std::vector<E>& v, Less before)
{
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t b = i + 1; b < v.size(); ++b)
            if (before(v[b], v[i]))
                std::swap(v[i], v[b]);
}
void sortRecord(NaptrRecord& r)
{
    exchangeSort(r.entries, [](const dnsutils_naptr_entry_t& a, const dnsutils_naptr_entry_t& b) {
        return a.order != b.order ? a.order < b.order : a.preference < b.preference;
    });
}
void sortRecord(SrvRecord& r)
{
    exchangeSort(r.entries, [](const dnsutils_srv_entry_t& a, const dnsutils_srv_entry_t& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
}

// Puts `rec` at the front of `list`, in place of a record of the same name.
template <class R>
void storeRecord(Cache<R> cache, const R& rec)
{
    std::lock_guard<std::mutex> guard(cache.lock);
    for (auto it = cache.records.begin(); it != cache.records.end(); ++it)
    {
        if (sameName(it->name, rec.name))
        {
            sip_log(SIP_LOG_DNS, SIP_LOG_DEBUG, "[SIP] Add record: remove the old record %s\n",
                    it->name.c_str());
            cache.records.erase(it);
            break;
        }
    }
    sip_log(SIP_LOG_DNS, SIP_LOG_DEBUG, "[SIP] Add record: new record %s\n", rec.name.c_str());
    cache.records.push_front(rec);
}

struct dnsutils_resolver_t
{
    int status = 0;
    int type = 0;
    int naptr_group = 0;
    int srv_group = 0;
    dnsutils_query_opt_t opt;
    int refresh = 0;
    int allow_expired = 0;
    std::string name;
    std::string qname;
    int transport = kUdp;
    int port = 0;
    int want_transport = kAny;
    std::unique_ptr<NaptrRecord> naptr;
    std::vector<SrvRecord> srv_list;
    std::vector<dnsutils_ip_t> ip_list;
    std::vector<NsRecord> ns_list;
    void* user = nullptr;
    dnsutils_callback_t callback = nullptr;
    // Whether a NAPTR or SRV step ran, and which fall-backs were taken, so
    // that each is taken once.
    bool chain = false;
    bool tried_plain_a = false;
    bool built_naptr = false;
    // The system's resolver was asked, with this look-up's number (a freed
    // look-up's address may be taken again by another).
    bool tried_system = false;
    uint64_t system_id = 0;

    dnsutils_resolver_t() = default;
    dnsutils_resolver_t(const dnsutils_resolver_t&) = delete;
    dnsutils_resolver_t& operator=(const dnsutils_resolver_t&) = delete;
    ~dnsutils_resolver_t()
    {
        if (g_dnsutils_list)
            g_dnsutils_list->live.erase(this);
    }
};

void addAddresses(dnsutils_resolver_t* q, const ARecord& r)
{
    for (const auto& e : r.entries)
    {
        dnsutils_ip_t ip{};
        snprintf(ip.addr, sizeof ip.addr, "%s", e.addr.c_str());
        ip.port = q->port;
        ip.transport = q->transport;
        ip.group = q->srv_group;
        ip.ttl = int(e.ttl);
        q->ip_list.push_back(ip);
    }
}

void applyFilter(dnsutils_resolver_t* q)
{
    if (!q->naptr || q->opt.srv_type < 1 || q->opt.srv_type > 3)
        return;
    const int keep = q->opt.srv_type - 1;
    auto& e = q->naptr->entries;
    e.erase(std::remove_if(e.begin(), e.end(),
                           [keep](const dnsutils_naptr_entry_t& n) { return n.transport != keep; }),
            e.end());
    if (e.empty())
        q->naptr.reset();
}

// What a cache hit does with a copy of the record.
void useRecord(dnsutils_resolver_t* q, const ARecord& r) { addAddresses(q, r); }
void useRecord(dnsutils_resolver_t* q, const SrvRecord& r)
{
    SrvRecord copy = r;
    for (auto& e : copy.entries)
    {
        e.pending = 1;
        e.transport = uint16_t(q->transport);
        e.naptr_group = q->naptr_group;
    }
    q->srv_list.push_back(std::move(copy));
}
void useRecord(dnsutils_resolver_t* q, const NaptrRecord& r)
{
    q->naptr = std::make_unique<NaptrRecord>(r);
    for (auto& e : q->naptr->entries)
        e.pending = 1;
    applyFilter(q);
}
void useRecord(dnsutils_resolver_t* q, const NsRecord& r) { q->ns_list.push_back(r); }

template <class R>
int recordType(const R&);
template <>
int recordType(const ARecord& r)
{
    for (const auto& e : r.entries)
        if (e.type == kTypeAaaa)
            return kTypeAaaa;
    return kTypeA;
}
template <>
int recordType(const SrvRecord&) { return kTypeSrv; }
template <>
int recordType(const NaptrRecord&) { return kTypeNaptr; }
template <>
int recordType(const NsRecord&) { return kTypeNs; }

// Static cache: records never expire.
template <class R>
bool staticLookup(dnsutils_resolver_t* q, std::list<R>& list, const std::string& name)
{
    std::lock_guard<std::mutex> guard(g_dnsutils_list->static_lock);
    for (const auto& r : list)
    {
        if (sameName(r.name, name))
        {
            useRecord(q, r);
            q->status = 0;
            q->type = recordType(r);
            return true;
        }
    }
    return false;
}

template <class R>
bool dynamicLookup(dnsutils_resolver_t* q, Cache<R> cache, const std::string& name)
{
    std::lock_guard<std::mutex> guard(cache.lock);
    for (auto it = cache.records.begin(); it != cache.records.end(); ++it)
    {
        if (!sameName(it->name, name))
            continue;
        const long now = g_now();
        if (q->opt.check_ttl && it->expire <= now)
        {
            if (!q->allow_expired)
            {
                if (q->opt.keep_expired)
                {
                    sip_log(SIP_LOG_DNS, SIP_LOG_INFO,
                            "[SIP] find expired record, make it invalid temporary!\n");
                }
                else
                {
                    sip_log(SIP_LOG_DNS, SIP_LOG_INFO, "[SIP] find expired record, remove it!\n");
                    cache.records.erase(it);
                }
                return false;
            }
            it->expire = now + q->opt.expired_ttl;
            q->allow_expired = 0;
        }
        if (q->refresh)
        {
            // The refresh that was waiting on this record is over.
            if (it->refreshing > 0)
                --it->refreshing;
            if (it->expire <= now || q->allow_expired)
            {
                // A failed refresh keeps the old record usable for another TTL.
                it->expire = now + q->opt.expired_ttl;
                q->allow_expired = 0;
            }
            return true;
        }
        useRecord(q, *it);
        q->status = 0;
        q->type = recordType(*it);
        return true;
    }
    return false;
}

// Cache lookups by DNS type; `dynamic` chooses the cache.
bool lookupByType(dnsutils_resolver_t* q, int type, const std::string& name, bool dynamic)
{
    auto* s = g_dnsutils_list;
    switch (type)
    {
    case kTypeA:
    case kTypeAaaa:
        return dynamic ? dynamicLookup(q, aCache(s), name) : staticLookup(q, s->static_a, name);
    case kTypeSrv:
        return dynamic ? dynamicLookup(q, srvCache(s), name) : staticLookup(q, s->static_srv, name);
    case kTypeNaptr:
        return dynamic ? dynamicLookup(q, naptrCache(s), name)
                       : staticLookup(q, s->static_naptr, name);
    case kTypeNs:
        return dynamic ? dynamicLookup(q, nsCache(s), name) : false;
    default:
        return false;
    }
}

void dnsutils_query_callback(void* arg, int status, int timeouts, unsigned char* abuf, int alen);

void sendQuery(dnsutils_resolver_t* q, int type, const std::string& qname)
{
    auto* s = g_dnsutils_list;
    ares_channel channel = s->channel;
    if (q->opt.use_ext_channel && !s->ext_channels.empty())
    {
        sip_log(SIP_LOG_DNS, SIP_LOG_DEBUG, "[SIP] New query: Send to ext channel\n");
        channel = s->ext_channels.front().channel;
    }
    q->type = type;
    q->qname = qname;
    ares_query(channel, qname.c_str(), 1 /* IN */, type, dnsutils_query_callback, q);
    // The thread that serves the resolver's sockets learns of the new one.
    if (auto hook = g_queryHook.load())
        hook();
}

// A lookup step: cache hits first, else a query. True when a query went out.
bool startLookup(dnsutils_resolver_t* q, int type, const std::string& name)
{
    q->qname = name;
    if (!q->refresh)
    {
        if (q->opt.static_first && lookupByType(q, type, name, false))
            return false;
        if (q->opt.use_cache && lookupByType(q, type, name, true))
            return false;
    }
    sendQuery(q, type, name);
    return true;
}

bool startAddressLookup(dnsutils_resolver_t* q, const std::string& name)
{
    const int type = (q->opt.family == 2 || q->opt.family == 0) ? kTypeA : kTypeAaaa;
    return startLookup(q, type, name);
}

void finish(dnsutils_resolver_t* q)
{
    std::unique_ptr<dnsutils_resolver_t> owned(q);
    const int status = q->ip_list.empty() ? (q->status ? q->status : ARES_ENOTFOUND) : 0;
    if (q->callback)
        dnsService().ready.push_back({q->callback, status, q->user, std::move(q->ip_list)});
}

// The system resolver's answers, handed from its threads to the next
// processing round. Never destroyed: a thread may still be asking when the
// service goes.
struct SystemAnswer
{
    dnsutils_resolver_t* q;
    uint64_t id;
    int family;
    std::vector<std::string> addrs;
};
struct SystemAnswers
{
    std::mutex lock;
    std::vector<SystemAnswer> done;
    int running = 0;
    uint64_t ids = 0; // numbers look-ups across services: a late answer never meets a new one
};
SystemAnswers& systemAnswers()
{
    static auto* s = new SystemAnswers;
    return *s;
}
// Threads asking at once; a look-up beyond them fails as DNS left it.
constexpr int kSystemLookupsAtOnce = 4;
// The system gives no TTL: its addresses are kept this long in the cache.
constexpr uint32_t kSystemTtl = 60;

bool isIpAddress(const char* s);

// Hands a look-up that DNS left without an address to the system's
// resolver; false when it is not for one (or none is set, or too many run).
bool startSystemLookup(dnsutils_resolver_t* q)
{
    auto* s = g_dnsutils_list;
    if (!s || !g_systemLookup || q->refresh || !q->callback || q->tried_system || !q->ip_list.empty() ||
        q->type == kTypeNs || q->name.empty() || isIpAddress(q->name.c_str()))
        return false;
    auto& sys = systemAnswers();
    {
        std::lock_guard<std::mutex> guard(sys.lock);
        if (sys.running >= kSystemLookupsAtOnce)
            return false;
        ++sys.running;
        q->system_id = ++sys.ids;
    }
    q->tried_system = true;
    const int family = (q->opt.family == 2 || q->opt.family == 0) ? AF_INET : AF_INET6;
    try
    {
        std::thread([q, id = q->system_id, name = q->name, family, lookup = g_systemLookup] {
            std::vector<std::string> addrs;
            lookup(name.c_str(), family, &addrs);
            auto& answers = systemAnswers();
            {
                std::lock_guard<std::mutex> guard(answers.lock);
                answers.done.push_back({q, id, family, std::move(addrs)});
                --answers.running;
            }
            if (auto hook = g_queryHook.load())
                hook();
        }).detach();
    }
    catch (const std::system_error&)
    {
        std::lock_guard<std::mutex> guard(sys.lock);
        --sys.running;
        return false;
    }
    s->system_waiting.insert(q);
    sip_log(SIP_LOG_DNS, SIP_LOG_NOTICE, "[SIP] No address from DNS for %s: asking the system's resolver\n",
            q->name.c_str());
    return true;
}

// The look-ups whose system answer came: their addresses (cached like an
// answer of DNS), then their callbacks.
void takeSystemAnswers()
{
    std::vector<SystemAnswer> done;
    {
        auto& sys = systemAnswers();
        std::lock_guard<std::mutex> guard(sys.lock);
        done.swap(sys.done);
    }
    auto* s = g_dnsutils_list;
    for (auto& a : done)
    {
        if (!s || !s->system_waiting.count(a.q) || a.q->system_id != a.id)
            continue; // its service went meanwhile
        s->system_waiting.erase(a.q);
        dnsutils_resolver_t* q = a.q;
        sip_log(SIP_LOG_DNS, SIP_LOG_INFO, "[SIP] System resolver: %zu address(es) for %s\n", a.addrs.size(),
                q->name.c_str());
        if (!a.addrs.empty())
        {
            ARecord rec;
            rec.name = q->name;
            rec.origin = q->name;
            for (const auto& addr : a.addrs)
                rec.add({addr, a.family == AF_INET ? kTypeA : kTypeAaaa, 1, kSystemTtl});
            storeRecord(aCache(s), rec);
            addAddresses(q, rec);
            q->status = 0;
        }
        if (!q->callback)
        {
            delete q; // cancelled meanwhile
            continue;
        }
        finish(q);
    }
}

std::string srvName(int transport, const std::string& name)
{
    if (transport == kTls)
        return "_sips._tcp." + name;
    if (transport == kTcp)
        return "_sip._tcp." + name;
    return "_sip._udp." + name;
}

// Works the lookup on after every answer and cache hit.
void dnsutils_query_resolver(dnsutils_resolver_t* q)
{
    if (q->status == ARES_EDESTRUCTION)
    {
        // The channel is going away: no callback, but the query is ours to free.
        delete q;
        return;
    }
    if (!q->refresh && !q->callback)
    {
        // Cancelled: nobody waits for the rest of the chain.
        delete q;
        return;
    }
    if (q->status != 0)
    {
        if (!q->opt.static_first && !q->refresh)
            lookupByType(q, q->type, q->qname, false);
        if (q->status != 0 && (q->opt.keep_expired || q->refresh))
        {
            q->allow_expired = 1;
            lookupByType(q, q->type, q->qname, true);
            q->allow_expired = 0;
        }
    }
    if (q->refresh)
    {
        delete q;
        return;
    }
    for (;;)
    {
        // NAPTR entries, each expanded to its SRV record.
        if (q->naptr)
        {
            auto& entries = q->naptr->entries;
            for (size_t i = 0; i < entries.size(); ++i)
            {
                auto& e = entries[i];
                if (!e.pending)
                    continue;
                if (i == 0 || e.order != entries[i - 1].order ||
                    e.preference != entries[i - 1].preference)
                    ++q->naptr_group;
                e.pending = 0;
                q->transport = e.transport;
                q->chain = true;
                const std::string target = e.replacement;
                if (startLookup(q, kTypeSrv, target))
                    return;
            }
        }
        // SRV entries, each resolved to its addresses.
        for (auto& rec : q->srv_list)
        {
            for (size_t i = 0; i < rec.entries.size(); ++i)
            {
                auto& e = rec.entries[i];
                if (!e.pending)
                    continue;
                const auto& prev = rec.entries[i ? i - 1 : 0];
                if (i == 0 || e.naptr_group != prev.naptr_group || e.priority != prev.priority ||
                    e.weight != prev.weight)
                    ++q->srv_group;
                e.pending = 0;
                q->transport = e.transport;
                q->port = e.port;
                q->chain = true;
                const std::string target = e.target;
                if (startAddressLookup(q, target))
                    return;
            }
        }
        for (auto& rec : q->ns_list)
        {
            for (auto& e : rec.entries)
            {
                if (!e.pending)
                    continue;
                e.pending = 0;
                const std::string target = e.name;
                if (startAddressLookup(q, target))
                    return;
            }
        }
        if (!q->ip_list.empty())
            break;
        if ((q->type == kTypeSrv || q->chain) && q->type != kTypeNaptr && !q->tried_plain_a)
        {
            sip_log(SIP_LOG_DNS, SIP_LOG_WARNING,
                    "[SIP] Here query have no record, so try A query last time...\n");
            q->tried_plain_a = true;
            q->naptr.reset();
            q->srv_list.clear();
            switch (q->want_transport)
            {
            case kTcp: q->transport = kTcp; q->port = 5060; break;
            case kTls: q->transport = kTls; q->port = 5061; break;
            case kAny: q->transport = kUdp; q->port = 5060; break;
            default: q->port = 5060; break;
            }
            if (startAddressLookup(q, q->name))
                return;
            continue;
        }
        if (q->type == kTypeNaptr && !q->built_naptr)
        {
            sip_log(SIP_LOG_DNS, SIP_LOG_WARNING,
                    "[SIP] Here NAPTR query have no record, so build it and try again...\n");
            q->built_naptr = true;
            q->naptr = std::make_unique<NaptrRecord>();
            q->naptr->name = q->name;
            q->naptr->entries.push_back({"_sip._udp." + q->name, 0, 0, kUdp, 1, 0});
            if (q->opt.naptr_build)
            {
                q->naptr->entries.push_back({"_sip._tcp." + q->name, 0, 0, kTcp, 1, 0});
                q->naptr->entries.push_back({"_sips._tcp." + q->name, 0, 0, kTls, 1, 0});
            }
            q->transport = kUdp;
            continue;
        }
        break;
    }
    if (!startSystemLookup(q))
        finish(q);
}

// Additional records are kept only for names this answer leads us to ask
// about next, so that a server cannot plant addresses for other names.
bool askedAbout(const dnsutils_answer_t& a, const std::string& qname, const std::string& owner)
{
    if (sameName(owner, qname))
        return true;
    for (const auto& rr : a.answers)
        if ((rr.type == kTypeSrv || rr.type == kTypeNaptr || rr.type == kTypeNs) &&
            sameName(rr.text, owner))
            return true;
    return false;
}

struct Collected
{
    std::vector<ARecord> a;
    std::vector<SrvRecord> srv;
    std::vector<NaptrRecord> naptr;
    std::vector<NsRecord> ns;
};

template <class R, class E>
void collect(std::vector<R>& list, const std::string& owner, E e, const std::string& origin)
{
    for (auto& r : list)
    {
        if (sameName(r.name, owner))
        {
            r.add(std::move(e));
            return;
        }
    }
    R r;
    r.name = owner;
    r.origin = origin;
    r.add(std::move(e));
    list.push_back(std::move(r));
}

void collectAll(const std::vector<dnsutils_rr_t>& rrs, Collected& c, const std::string& origin)
{
    for (const auto& rr : rrs)
    {
        switch (rr.type)
        {
        case kTypeA:
        case kTypeAaaa:
            collect(c.a, rr.owner, dnsutils_a_entry_t{rr.text, rr.type, rr.rclass, rr.ttl}, origin);
            break;
        case kTypeSrv:
            collect(c.srv, rr.owner,
                    dnsutils_srv_entry_t{rr.text, rr.priority, rr.weight, rr.port, rr.ttl, 0, 0, 0},
                    origin);
            break;
        case kTypeNaptr:
            collect(c.naptr, rr.owner,
                    dnsutils_naptr_entry_t{rr.text, rr.order, rr.preference,
                                           uint16_t(rr.transport), 0, rr.ttl},
                    origin);
            break;
        case kTypeNs:
            collect(c.ns, rr.owner, dnsutils_ns_entry_t{rr.text, kTypeNs, rr.rclass, rr.ttl, 1},
                    origin);
            break;
        default:
            break;
        }
    }
}

void dnsutils_query_callback(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen)
{
    auto* q = static_cast<dnsutils_resolver_t*>(arg);
    sip_log(SIP_LOG_DNS, SIP_LOG_DEBUG, "[SIP] Query result: status=%d\n", status);
    q->status = status;
    if (status != ARES_SUCCESS)
        sip_log(SIP_LOG_DNS, SIP_LOG_NOTICE, "[SIP] Query error: '%s'\n", ares_strerror(status));
    if (status == ARES_EDESTRUCTION || !g_dnsutils_list)
    {
        delete q;
        return;
    }
    dnsutils_answer_t answer;
    if (abuf && alen >= 12)
    {
        const bool additional = q->opt.use_cache == 2;
        if (dnsutils_parse_answer(abuf, size_t(alen), additional, &answer) != DNSUTILS_PARSE_OK)
        {
            if (q->status == ARES_SUCCESS)
                q->status = ARES_EBADRESP;
            answer = {};
        }
    }
    auto* s = g_dnsutils_list;
    if (q->opt.use_cache == 2 && !answer.additional.empty())
    {
        std::vector<dnsutils_rr_t> kept;
        for (const auto& rr : answer.additional)
            if (askedAbout(answer, q->qname, rr.owner))
                kept.push_back(rr);
        Collected extra;
        // Learnt on the side: not an answer for a server we were asked about.
        collectAll(kept, extra, std::string());
        for (auto& r : extra.a)
            storeRecord(aCache(s), r);
        for (auto& r : extra.srv)
            sortRecord(r), storeRecord(srvCache(s), r);
        for (auto& r : extra.naptr)
            sortRecord(r), storeRecord(naptrCache(s), r);
        for (auto& r : extra.ns)
            storeRecord(nsCache(s), r);
    }
    Collected c;
    collectAll(answer.answers, c, q->name);
    if (!c.a.empty())
    {
        storeRecord(aCache(s), c.a.front());
        if (!q->refresh)
            addAddresses(q, c.a.front());
    }
    if (!c.srv.empty())
    {
        sortRecord(c.srv.front());
        storeRecord(srvCache(s), c.srv.front());
        if (!q->refresh)
            useRecord(q, c.srv.front());
    }
    if (!c.naptr.empty())
    {
        sortRecord(c.naptr.front());
        storeRecord(naptrCache(s), c.naptr.front());
        if (!q->refresh)
            useRecord(q, c.naptr.front());
    }
    if (!c.ns.empty())
    {
        storeRecord(nsCache(s), c.ns.front());
        if (!q->refresh)
            useRecord(q, c.ns.front());
    }
    if (q->refresh && q->status == ARES_SUCCESS && c.a.empty() && c.srv.empty() &&
        c.naptr.empty())
        q->status = ARES_ENODATA;  // nothing replaced the record: treat as failed
    dnsutils_query_resolver(q);
}

bool isIpAddress(const char* s)
{
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, s, &a4) == 1 || inet_pton(AF_INET6, s, &a6) == 1;
}

bool isUnusedServer(const std::string& s)
{
    const std::string host = s.substr(0, s.find(':'));
    return host == "0.0.0.0" || host == "255.255.255.255";
}

// The name servers of a resolv.conf file.
std::vector<std::string> readNameservers(const char* path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value && key == "nameserver")
            out.push_back(value);
    }
    return out;
}

int makeChannel(ares_channel* channel, ares_options* opts, int optmask, const std::string& csv)
{
    const int rc = ares_init_options(channel, opts, optmask);
    if (rc != ARES_SUCCESS)
    {
        sip_log(SIP_LOG_DNS, SIP_LOG_ERROR, "[SIP] ares_init_options: %s\n", ares_strerror(rc));
        return -5;
    }
    if (!csv.empty() && ares_set_servers_ports_csv(*channel, csv.c_str()) != ARES_SUCCESS)
    {
        sip_log(SIP_LOG_DNS, SIP_LOG_ERROR, "[SIP] ares_init_options: %s\n", "bad server list");
        ares_destroy(*channel);
        *channel = nullptr;
        return -5;
    }
    return 0;
}

std::string serverCsv(const char* const* servers, int n)
{
    std::string csv;
    if (!servers || n <= 0 || !servers[0] || isUnusedServer(servers[0]))
        return csv;
    for (int i = 0; i < n; ++i)
    {
        if (!servers[i] || !*servers[i] || isUnusedServer(servers[i]))
            continue;
        sip_log(SIP_LOG_DNS, SIP_LOG_INFO, "[SIP] Set ns: %s\n", servers[i]);
        csv += (csv.empty() ? "" : ",") + std::string(servers[i]);
    }
    return csv;
}

void refreshRecord(const std::string& name, int type, uint32_t ttl)
{
    auto* q = new dnsutils_resolver_t;
    q->name = name;
    q->port = 5060;
    q->opt.static_first = 0;
    q->opt.use_cache = 1;
    q->opt.family = 2;
    q->opt.check_ttl = 1;
    q->opt.expired_ttl = int(ttl);
    q->refresh = 1;
    sendQuery(q, type, name);
}

// The least TTL of a cached record's entries (it has some).
template <class Record> uint32_t refreshTtl(const Record& r)
{
    uint32_t ttl = r.entries.front().ttl;
    for (const auto& e : r.entries)
        ttl = std::min(ttl, e.ttl);
    return ttl;
}

template <class R>
void collectDue(Cache<R> cache, std::vector<std::pair<std::string, std::pair<int, uint32_t>>>& due)
{
    std::lock_guard<std::mutex> guard(cache.lock);
    const long now = g_now();
    for (auto& r : cache.records)
    {
        if (r.entries.empty() || r.refreshing != 0)
            continue;
        const uint32_t ttl = refreshTtl(r);
        if (now > r.expire - long(ttl / 2))
        {
            ++r.refreshing;
            due.push_back({r.name, {recordType(r), ttl}});
        }
    }
}

// The second of the dns clock at which a cached record falls due for its
// refresh (LONG_MAX for none).
template <class R> long refreshDue(Cache<R> cache)
{
    std::lock_guard<std::mutex> guard(cache.lock);
    long due = LONG_MAX;
    for (auto& r : cache.records)
        if (!r.entries.empty() && r.refreshing == 0)
            due = std::min(due, r.expire - long(refreshTtl(r) / 2) + 1);
    return due;
}

void sipua_dns_auto_refresh()
{
    auto* s = g_dnsutils_list;
    std::vector<std::pair<std::string, std::pair<int, uint32_t>>> due;
    collectDue(aCache(s), due);
    collectDue(srvCache(s), due);
    collectDue(naptrCache(s), due);
    // Queries go out with no cache lock held.
    for (const auto& d : due)
        refreshRecord(d.first, d.second.first, d.second.second);
}
}  // namespace

std::string sipua_dns_system_servers(const char* resolv_conf, const char* upstream_conf)
{
    const auto main = readNameservers(resolv_conf);
    if (main.size() != 1 || main.front() != "127.0.0.53")
        return std::string();
    std::string csv;
    for (const auto& s : readNameservers(upstream_conf))
        if (s != "127.0.0.53")
            csv += (csv.empty() ? "" : ",") + s;
    return csv;
}

namespace
{
void destroyService()
{
    if (!g_dnsutils_list)
        return;
    // Destroying a channel calls back every running query with
    // ARES_EDESTRUCTION; those free themselves without a callback.
    for (auto& ext : g_dnsutils_list->ext_channels)
        ares_destroy(ext.channel);
    g_dnsutils_list->ext_channels.clear();
    ares_destroy(g_dnsutils_list->channel);
    // Those waiting for the system's resolver end the same way; their
    // answers find no look-up.
    const std::set<dnsutils_resolver_t*> waiting = std::move(g_dnsutils_list->system_waiting);
    g_dnsutils_list->system_waiting.clear();
    for (auto* q : waiting)
        delete q;
    delete g_dnsutils_list;
    g_dnsutils_list = nullptr;
    if (g_library_up)
        ares_library_cleanup();
    g_library_up = false;
}
}  // namespace

int sipua_dns_init(int timeout_s, int tries, int use_tcp, const char* const* servers, int n)
{
    Locked locked;
    if (g_dnsutils_list)
    {
        // Another agent runs the service: join it, with its settings.
        ++g_users;
        return 0;
    }
    const int rc = ares_library_init(ARES_LIB_INIT_ALL);
    if (rc != ARES_SUCCESS)
    {
        sip_log(SIP_LOG_DNS, SIP_LOG_ERROR, "[SIP] dnsutils_naptr: cannot be initialized:%s\n",
                ares_strerror(rc));
        return -5;
    }
    g_library_up = true;
    auto s = std::make_unique<dnsutils_list_t>();
    s->options.flags = ARES_FLAG_NOALIASES | (use_tcp ? ARES_FLAG_USEVC : 0);
    s->options.timeout = timeout_s * 1000;
    s->options.tries = tries;
    s->optmask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    sip_log(SIP_LOG_DNS, SIP_LOG_INFO, "[SIP] Set DNS query timeout=%d(ms), tries=%d\n",
            s->options.timeout, tries);
    std::string csv = serverCsv(servers, n);
    if (csv.empty())
        csv = sipua_dns_system_servers("/etc/resolv.conf", "/run/systemd/resolve/resolv.conf");
    if (makeChannel(&s->channel, &s->options, s->optmask, csv) != 0)
    {
        ares_library_cleanup();
        g_library_up = false;
        return -5;
    }
    g_dnsutils_list = s.release();
    g_users = 1;
    return 0;
}

void sipua_dns_destroy()
{
    Locked locked;
    if (!g_dnsutils_list || g_users <= 0)
        return;
    if (--g_users == 0)
        destroyService();
}

void sipua_dns_cancel_if(dnsutils_callback_t callback, bool (*match)(void* user, void* ctx),
                         void* ctx)
{
    auto& sv = dnsService();
    std::unique_lock<std::mutex> guard(sv.lock);
    // A batch being handed out may hold one of them, and its callback may
    // start the next step: wait for it, then drop every trace while locked.
    if (t_delivering == 0)
        sv.delivered.wait(guard, [&sv] { return sv.delivering == 0; });
    const auto cancelled = [&](const Completion& c) {
        return c.callback == callback && match(c.user, ctx);
    };
    sv.ready.erase(std::remove_if(sv.ready.begin(), sv.ready.end(), cancelled), sv.ready.end());
    if (!g_dnsutils_list)
        return;
    for (auto* q : g_dnsutils_list->live)
        if (q->callback == callback && match(q->user, ctx))
            q->callback = nullptr;
}

void sipua_dns_set_phone_options(const dnsutils_phone_opt_t& opt)
{
    Locked locked;
    if (g_dnsutils_list)
        g_dnsutils_list->phone = opt;
}

namespace
{
// A new query for `name`, or null (after a -5 callback) when there is no
// service or no name.
dnsutils_resolver_t* newQuery(const char* name, void* user, dnsutils_callback_t callback,
                              const dnsutils_query_opt_t* options)
{
    if (!g_dnsutils_list || !name || !*name)
    {
        if (callback)
            dnsService().ready.push_back({callback, -5, user, {}});
        return nullptr;
    }
    auto* q = new dnsutils_resolver_t;
    g_dnsutils_list->live.insert(q);
    if (options)
        q->opt = *options;
    q->name = name;
    q->user = user;
    q->callback = callback;
    return q;
}

// Goes on at once when the first step was answered from a cache.
void startOrContinue(dnsutils_resolver_t* q, bool sent)
{
    if (!sent)
        dnsutils_query_resolver(q);
}

void queryA(const char* name, int port, int transport, void* user,
                       dnsutils_callback_t callback, const dnsutils_query_opt_t* options)
{
    auto* q = newQuery(name, user, callback, options);
    if (!q)
        return;
    q->port = port;
    q->transport = transport == kAny ? kUdp : transport;
    q->want_transport = q->transport;
    startOrContinue(q, startAddressLookup(q, q->name));
}

void querySrv(const char* name, int transport, void* user, dnsutils_callback_t callback,
                         const dnsutils_query_opt_t* options)
{
    auto* q = newQuery(name, user, callback, options);
    if (!q)
        return;
    q->transport = transport;
    q->want_transport = transport;
    q->chain = true;
    const std::string qname = q->opt.srv_name_as_is ? q->name : srvName(transport, q->name);
    q->type = kTypeSrv;
    startOrContinue(q, startLookup(q, kTypeSrv, qname));
}

void queryNaptr(const char* name, void* user, dnsutils_callback_t callback,
                           const dnsutils_query_opt_t* options)
{
    auto* q = newQuery(name, user, callback, options);
    if (!q)
        return;
    q->want_transport = kAny;
    q->type = kTypeNaptr;
    startOrContinue(q, startLookup(q, kTypeNaptr, q->name));
}

void queryNs(const char* name, void* user, dnsutils_callback_t callback,
                        const dnsutils_query_opt_t* options)
{
    auto* q = newQuery(name, user, callback, options);
    if (!q)
        return;
    q->type = kTypeNs;
    // The NS step has no static cache: only the dynamic one, then the query.
    bool sent = false;
    if (!(q->opt.use_cache && lookupByType(q, kTypeNs, q->name, true)))
    {
        sendQuery(q, kTypeNs, q->name);
        sent = true;
    }
    startOrContinue(q, sent);
}

}  // namespace

void sipua_dns_query_a(const char* name, int port, int transport, void* user,
                       dnsutils_callback_t callback, const dnsutils_query_opt_t* options)
{
    Locked locked;
    queryA(name, port, transport, user, callback, options);
}

void sipua_dns_query_srv(const char* name, int transport, void* user, dnsutils_callback_t callback,
                         const dnsutils_query_opt_t* options)
{
    Locked locked;
    querySrv(name, transport, user, callback, options);
}

void sipua_dns_query_naptr(const char* name, void* user, dnsutils_callback_t callback,
                           const dnsutils_query_opt_t* options)
{
    Locked locked;
    queryNaptr(name, user, callback, options);
}

void sipua_dns_query_ns(const char* name, void* user, dnsutils_callback_t callback,
                        const dnsutils_query_opt_t* options)
{
    Locked locked;
    queryNs(name, user, callback, options);
}

void sipua_dns_query(const char* name, int port, int transport, void* user,
                     dnsutils_callback_t callback, const dnsutils_query_opt_t* options)
{
    Locked locked;
    const bool ignorePort = g_dnsutils_list && g_dnsutils_list->phone.naptr_ignore_port != 0;
    if (transport == kAny && (port == 0 || ignorePort))
        queryNaptr(name, user, callback, options);
    else if (port == -1)
        queryNs(name, user, callback, options);
    else if (port != 0)
        queryA(name, port, transport, user, callback, options);
    else
        querySrv(name, transport, user, callback, options);
}

int sipua_dns_get_fds(fd_set* read_set, fd_set* write_set)
{
    Locked locked;
    if (!g_dnsutils_list)
        return 0;
    int nfds = ares_fds(g_dnsutils_list->channel, read_set, write_set);
    for (auto& ext : g_dnsutils_list->ext_channels)
        nfds = std::max(nfds, ares_fds(ext.channel, read_set, write_set));
    return nfds;
}

int sipua_dns_wait_ms()
{
    Locked locked;
    auto* s = g_dnsutils_list;
    if (!s)
        return -1;
    int64_t wait = -1;
    auto earlier = [&](int64_t ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
    {
        auto& sys = systemAnswers();
        std::lock_guard<std::mutex> guard(sys.lock);
        if (!sys.done.empty())
            earlier(0);
    }
    auto queryTimeout = [&](ares_channel channel) {
        timeval tv{};
        if (ares_timeout(channel, nullptr, &tv))
            earlier(int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000 + 1);
    };
    queryTimeout(s->channel);
    for (auto& ext : s->ext_channels)
        queryTimeout(ext.channel);
    if (s->phone.auto_refresh)
    {
        const long due =
            std::min({refreshDue(aCache(s)), refreshDue(srvCache(s)), refreshDue(naptrCache(s))});
        if (due != LONG_MAX)
            earlier(std::max<int64_t>(0, int64_t(due - g_now()) * 1000));
    }
    return wait < 0 ? -1 : int(std::min<int64_t>(wait, INT32_MAX));
}

void sipua_dns_set_query_hook(void (*sent)())
{
    g_queryHook = sent;
}

int sipua_dns_system_lookup(const char* name, int family, std::vector<std::string>* out)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM; // one entry an address
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0)
    {
        sip_log(SIP_LOG_DNS, SIP_LOG_NOTICE, "[SIP] System resolver: %s: %s\n", name, gai_strerror(rc));
        return -1;
    }
    for (const addrinfo* ai = list; ai; ai = ai->ai_next)
    {
        char text[INET6_ADDRSTRLEN] = {};
        const void* addr =
            ai->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        if (ai->ai_family == family && inet_ntop(family, addr, text, sizeof text) &&
            std::find(out->begin(), out->end(), text) == out->end())
            out->push_back(text);
    }
    freeaddrinfo(list);
    return out->empty() ? -1 : 0;
}

void sipua_dns_set_system_lookup(dnsutils_system_lookup_t lookup)
{
    Locked locked;
    g_systemLookup = lookup;
}

bool sipua_dns_clock_is_real()
{
    return g_now == realNow;
}

void sipua_dns_process(fd_set* read_set, fd_set* write_set)
{
    Locked locked;
    if (!g_dnsutils_list)
        return;
    takeSystemAnswers();
    if (g_dnsutils_list->phone.auto_refresh)
        sipua_dns_auto_refresh();
    ares_process(g_dnsutils_list->channel, read_set, write_set);
    for (auto& ext : g_dnsutils_list->ext_channels)
        ares_process(ext.channel, read_set, write_set);
}

int sipua_dns_create_special_ext_channel(const char* server, const char* const* servers, int n)
{
    Locked locked;
    auto* s = g_dnsutils_list;
    if (!s || !server || !*server || isIpAddress(server))
        return -1;
    for (const auto& ext : s->ext_channels)
        if (sameName(ext.server, server))
            return 0;
    if (!s->ext_channels.empty())
    {
        sip_log(SIP_LOG_DNS, SIP_LOG_WARNING, "[SIP] Only support one ext channel currenttly\n");
        return -1;
    }
    ares_options opts = s->options;
    opts.flags &= ~ARES_FLAG_USEVC;
    dnsutils_ext_channel_t ext;
    ext.server = std::string(server).substr(0, 127);
    if (makeChannel(&ext.channel, &opts, s->optmask, serverCsv(servers, n)) != 0)
        return -1;
    sip_log(SIP_LOG_DNS, SIP_LOG_INFO, "[SIP] Create ext channel for proxyserver:%s\n", server);
    s->ext_channels.push_back(ext);
    return 0;
}

namespace
{
template <class R, class E>
void configAdd(std::list<R>& list, const char* name, E e)
{
    if (!g_dnsutils_list || !name || !*name)
        return;
    std::lock_guard<std::mutex> guard(g_dnsutils_list->static_lock);
    for (auto& r : list)
    {
        if (sameName(r.name, name))
        {
            r.add(std::move(e));
            return;
        }
    }
    R r;
    r.name = name;
    r.add(std::move(e));
    list.push_back(std::move(r));
}
uint16_t nonNegative16(int v) { return uint16_t(std::clamp(v, 0, 65535)); }
uint32_t nonNegative(int v) { return uint32_t(std::max(v, 0)); }
}  // namespace

void sipua_dns_config_a(const char* name, const char* addr, int ttl)
{
    Locked locked;
    if (!addr || !*addr || !g_dnsutils_list)
        return;
    in6_addr a6{};
    const int type = inet_pton(AF_INET6, addr, &a6) == 1 ? kTypeAaaa : kTypeA;
    configAdd(g_dnsutils_list->static_a, name, dnsutils_a_entry_t{addr, type, 1, nonNegative(ttl)});
}

void sipua_dns_config_srv(const char* name, const char* target, int port, int priority, int weight,
                          int ttl)
{
    Locked locked;
    if (!target || !*target || !g_dnsutils_list)
        return;
    configAdd(g_dnsutils_list->static_srv, name,
              dnsutils_srv_entry_t{target, nonNegative16(priority), nonNegative16(weight),
                                   nonNegative16(port), nonNegative(ttl), 0, 0, 0});
}

void sipua_dns_config_naptr(const char* name, const char* replacement, const char* service,
                            int order, int preference, int ttl)
{
    Locked locked;
    if (!replacement || !*replacement || !g_dnsutils_list)
        return;
    uint16_t transport = kUdp;
    if (service && strcasecmp(service, "SIP+D2T") == 0)
        transport = kTcp;
    else if (service && strcasecmp(service, "SIPS+D2T") == 0)
        transport = kTls;
    configAdd(g_dnsutils_list->static_naptr, name,
              dnsutils_naptr_entry_t{replacement, nonNegative16(order), nonNegative16(preference),
                                     transport, 0, nonNegative(ttl)});
}

void sipua_dns_config_sort_cache()
{
    Locked locked;
    if (!g_dnsutils_list)
        return;
    std::lock_guard<std::mutex> guard(g_dnsutils_list->static_lock);
    for (auto& r : g_dnsutils_list->static_naptr)
        sortRecord(r);
    for (auto& r : g_dnsutils_list->static_srv)
        sortRecord(r);
}

void sipua_dns_config_empty_cache()
{
    Locked locked;
    if (!g_dnsutils_list)
        return;
    std::lock_guard<std::mutex> guard(g_dnsutils_list->static_lock);
    g_dnsutils_list->static_naptr.clear();
    g_dnsutils_list->static_srv.clear();
    g_dnsutils_list->static_a.clear();
}

void sipua_dns_remove_cache(const char* name)
{
    Locked locked;
    auto* s = g_dnsutils_list;
    if (!s || !name)
        return;
    auto drop = [name](auto cache) {
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.records.remove_if([name](const auto& r) { return sameName(r.name, name); });
    };
    drop(naptrCache(s));
    drop(srvCache(s));
    drop(aCache(s));
}

int sipua_dns_find_host_from_cache(const char* addr)
{
    Locked locked;
    if (!g_dnsutils_list || !addr)
        return 0;
    auto* s = g_dnsutils_list;
    std::set<std::string> trusted;
    {
        std::lock_guard<std::mutex> guard(s->trusted_lock);
        trusted = s->trusted;
    }
    in6_addr want6{};
    const bool v6 = inet_pton(AF_INET6, addr, &want6) == 1;
    std::lock_guard<std::mutex> guard(s->a_lock);
    for (const auto& r : s->a_cache)
    {
        if (r.origin.empty() || !trusted.count(lower(r.origin)))
            continue;
        for (const auto& e : r.entries)
        {
            if (e.type == kTypeA && strcasecmp(e.addr.c_str(), addr) == 0)
                return 1;
            in6_addr have6{};
            if (e.type == kTypeAaaa && v6 && inet_pton(AF_INET6, e.addr.c_str(), &have6) == 1 &&
                memcmp(&have6, &want6, sizeof have6) == 0)
                return 1;
        }
    }
    return 0;
}

void sipua_dns_trust_server(const char* name)
{
    Locked locked;
    if (!g_dnsutils_list || !name || !*name)
        return;
    std::lock_guard<std::mutex> guard(g_dnsutils_list->trusted_lock);
    g_dnsutils_list->trusted.insert(lower(name));
}

void sipua_dns_clear_trusted_servers()
{
    Locked locked;
    if (!g_dnsutils_list)
        return;
    std::lock_guard<std::mutex> guard(g_dnsutils_list->trusted_lock);
    g_dnsutils_list->trusted.clear();
}

void sipua_dns_set_clock(long (*now)())
{
    g_now = now ? now : realNow;
}
