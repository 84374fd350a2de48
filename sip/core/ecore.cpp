// The core instance: creation, listening, its thread and main loop, options,
// message printing and the portability helpers.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_event.h"
#include "eCore_pub.h"
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "ecore_call_internal.h"
#include "eCore_notify.h"
#include "eCore_sub.h"
#include "core_alloc.h"
#include "sip_log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <malloc.h>
#include <pthread.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
std::atomic<int> sip_msg_print{0};
std::atomic<int> ipv6_enable{0};

void* _eCore_thread(void* arg);
} // namespace

// ---------------------------------------------------------------- spc helpers

char* spc_strcasestr(const char* haystack, const char* needle)
{
    if (!haystack || !needle)
        return nullptr;
    if (!*needle)
        return const_cast<char*>(haystack);
    size_t n = strlen(needle);
    for (const char* p = haystack; *p; ++p)
        if (strncasecmp(p, needle, n) == 0)
            return const_cast<char*>(p);
    return nullptr;
}

int spc_is_ip_address(const char* text)
{
    if (!text)
        return 0;
    unsigned char buf[16];
    if (inet_pton(AF_INET, text, buf) == 1)
        return 1;
    if (inet_pton(AF_INET6, text, buf) == 1)
        return 2;
    return 0;
}

int spc_ipv6_addr_cmp(const char* a, const char* b)
{
    unsigned char x[16], y[16];
    if (!a || !b || inet_pton(AF_INET6, a, x) != 1 || inet_pton(AF_INET6, b, y) != 1)
        return -1;
    return memcmp(x, y, 16) == 0 ? 0 : -1;
}

namespace {

// Random numbers a thread draws from the system's source at once: a message
// takes several (branch, tag, Call-ID, cnonce), and one call per number was
// a good part of building one.
struct random_pool_t
{
    unsigned int value[64];
    size_t left = 0; // unused values, taken from the end
};
thread_local random_pool_t t_random;

// A forked child must not hand out its parent's unused values again.
void forget_random_pool() { t_random.left = 0; }
[[maybe_unused]] const int g_random_fork_hook = pthread_atfork(nullptr, nullptr, forget_random_pool);

} // namespace

// Tokens (tags, branches, Call-IDs, nonces) come from the system's random source.
unsigned int spc_build_random_number()
{
    random_pool_t& pool = t_random;
    if (pool.left == 0) {
        auto* bytes = reinterpret_cast<char*>(pool.value);
        size_t got = 0;
        while (got < sizeof pool.value) {
            ssize_t n = getrandom(bytes + got, sizeof pool.value - got, 0);
            if (n > 0)
                got += size_t(n);
            else if (errno != EINTR)
                break;
        }
        pool.left = got / sizeof pool.value[0];
        if (pool.left == 0)
            return 0;
    }
    const unsigned int v = pool.value[--pool.left];
    pool.value[pool.left] = 0; // a value handed out is not kept
    return v;
}

void spc_build_random_string(char* buf, int length)
{
    if (!buf || length <= 0)
        return;
    for (int i = 0; i < length - 1; ++i)
        buf[i] = char('0' + spc_build_random_number() % 10);
    buf[length - 1] = '\0';
}

void spc_gettimeofday(timeval* tv)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = suseconds_t(ts.tv_nsec / 1000);
}

long spc_time(long* out)
{
    timeval tv{};
    spc_gettimeofday(&tv);
    long s = long(tv.tv_sec);
    if (out)
        *out = s;
    return s;
}

void spc_no_mc_free(void* p)
{
    if (p)
        osip_free(p);
}

spc_jpipe_t* spc_jpipe()
{
    auto* p = new spc_jpipe_t;
    if (pipe2(p->fd, O_CLOEXEC) != 0) {
        delete p;
        return nullptr;
    }
    if (fcntl(p->fd[1], F_SETFL, O_NONBLOCK) != 0)
        sip_log(SIP_LOG_SIP, 3, "[SIP] cannot set O_NONBLOCK to the pipe[1]!\n");
    // The read end is drained without blocking as well.
    fcntl(p->fd[0], F_SETFL, O_NONBLOCK);
    return p;
}

int spc_jpipe_close(spc_jpipe_t* p)
{
    if (!p)
        return -1;
    close(p->fd[0]);
    close(p->fd[1]);
    delete p;
    return 0;
}

int spc_jpipe_write(spc_jpipe_t* p, const void* buf, int len)
{
    return p ? int(write(p->fd[1], buf, size_t(len))) : -1;
}

int spc_jpipe_read(spc_jpipe_t* p, void* buf, int len)
{
    if (!p)
        return -1;
    // Read first, then clear: a wake-up that lands between the two finds the
    // flag still set and writes nothing, but the reader goes on to take what
    // was queued before it; one that comes after the clear writes its byte.
    // Clearing first would let the read swallow that byte with the flag left
    // set, and no later wake-up would ever write again.
    const int n = int(read(p->fd[0], buf, size_t(len)));
    p->pending.store(false);
    return n;
}

int spc_jpipe_signal(spc_jpipe_t* p)
{
    if (!p)
        return -1;
    if (p->pending.exchange(true))
        return 0;
    if (write(p->fd[1], "w", 1) == 1 || errno == EAGAIN)
        return 0; // a full pipe wakes the reader anyway
    p->pending.store(false);
    return -1;
}

void spc_jpipe_drain(spc_jpipe_t* p)
{
    char buf[499];
    while (spc_jpipe_read(p, buf, sizeof buf) == int(sizeof buf)) {
    }
}

int spc_jpipe_get_read_descr(spc_jpipe_t* p) { return p ? p->fd[0] : -1; }

// ---------------------------------------------------------------- instance

eCore_t* eCore_malloc() { return new (std::nothrow) eCore_t; }

const char* eCore_get_version() { return "4.0.0"; }

int eCore_init(eCore_t* core)
{
    if (!core)
        return OSIP_BADPARAMETER;
    core->dscp = 26;
    snprintf(core->ipv4_for_gateway, sizeof core->ipv4_for_gateway, "%s", "198.51.100.1");
    snprintf(core->ipv6_for_gateway, sizeof core->ipv6_for_gateway, "%s", "2001:db8::1");
    core->user_agent = osip_strdup("eCore/4.0.0");
    if (!core->user_agent)
        return OSIP_NOMEM;
    core->j_cond = new pthread_cond_t;
    pthread_cond_init(core->j_cond, nullptr);
    core->j_mutexlock = new std::mutex;
    int rc = core_init(&core->j_core);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] Cannot initialize core!\n", 255);
        return rc;
    }
    core->j_core->application_context = core;
    _eCore_set_callbacks(core);
    core->j_socketctl = spc_jpipe();
    core->j_socketctl_event = spc_jpipe();
    if (!core->j_socketctl || !core->j_socketctl_event)
        return -1;
    core->j_events = static_cast<osip_fifo_t*>(osip_malloc(sizeof(osip_fifo_t)));
    if (!core->j_events)
        return OSIP_NOMEM;
    osip_fifo_init(core->j_events);
    core->use_rport = 1;
    core->dns_capabilities = 2;
    core->keep_alive = 17000;
    core->keep_alive_options = 0;
    core->auth_nonce_table = core_hash_table_create(127, http_auth_free);
    if (!core->auth_nonce_table)
        return OSIP_NOMEM;
    rc = udp_tl_init(core);
    if (rc == 0)
        rc = tcp_tl_init(core);
    return rc != 0 ? rc : tls_tl_init(core);
}

int eCore_listen_addr(eCore_t* core, int protocol, const char* addr, int port, int family, int secure)
{
    int index;
    if (protocol == IPPROTO_UDP && !secure)
        index = 0;
    else if (protocol == IPPROTO_TCP && !secure)
        index = 1;
    else if (protocol == IPPROTO_TCP && secure)
        index = 2;
    else
        return OSIP_BADPARAMETER;
    {
        // The instance thread reads the tables under the instance lock: a
        // table is set up and published under it, so a second listen call
        // made while the thread runs never races with its select loop.
        std::lock_guard<std::mutex> lock(*core->j_mutexlock);
        if (core->eXtl_opened[index]) {
            sip_log(SIP_LOG_DLG, 4, "[%03d] transport[%d] already listening somewhere\n", 255, index);
            return 0;
        }
        eXtl_table_t* tl = &core->eXtl_tables[index];
        if (!core->j_thread)
            core->proto_family = family;
        tl->family = family;
        tl->port = port;
        const char* ifs = addr ? addr : (family == AF_INET6 ? "::0" : "0.0.0.0");
        snprintf(tl->ifs, sizeof tl->ifs, "%s", ifs);
        int rc = tl->open(core);
        if (rc != 0)
            return rc;
        core->eXtl[index] = tl;
        core->eXtl_opened[index] = 1;
        if (core->j_thread)
            return 0;
    }
    // Only the caller's thread starts the instance thread (eCore_quit joins it).
    auto* th = new pthread_t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_create(th, &attr, _eCore_thread, core) != 0) {
        pthread_attr_destroy(&attr);
        delete th;
        sip_log(SIP_LOG_DLG, 3, "[%03d] Cannot start thread!\n", 255);
        return -1;
    }
    pthread_attr_destroy(&attr);
    core->j_thread = th;
    return 0;
}

int eCore_lock(eCore_t* core)
{
    core->j_mutexlock->lock();
    return 0;
}

int eCore_unlock(eCore_t* core)
{
    core->j_mutexlock->unlock();
    return 0;
}

void _eCore_wakeup(eCore_t* core) { spc_jpipe_signal(core->j_socketctl); }

void eCore_wakeup_event(eCore_t* core) { spc_jpipe_signal(core->j_socketctl_event); }

bool eCore_clock_is_real(eCore_t* core)
{
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    return core->j_core->clock == nullptr;
}

void eCore_set_clock(eCore_t* core, core_clock_t clock, void* ctx)
{
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    core_set_clock(core->j_core, clock, ctx);
}

int _eCore_idle_wait_seconds(eCore_t* core)
{
    if (core->stream_watched[0].load() + core->stream_watched[1].load() > 0)
        return 1; // an accepted connection's deadline is due soon
    long now = eCore_now_s(core);
    for (eCore_reg_t* r = core->j_reg; r; r = r->next) {
        if (r->r_id <= 0 || !r->r_last_tr || r->r_reg_period == 0)
            continue;
        int e = r->r_reg_period;
        if (now - r->r_last_tr->birth_time > e - e / 10)
            return 1;
    }
    // A ringing call is refused when its ring time is up, not up to 10 s later.
    const long ring_end = _eCore_calls_ring_end_s(core);
    if (ring_end != LONG_MAX)
        return int(std::clamp<long>(ring_end - now, 1, 10));
    return 10;
}

namespace {

int _eCore_read_message(eCore_t* core, int rounds, long sec, long usec)
{
    while (rounds > 0 && !core->j_stop_ua) {
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        int max = spc_jpipe_get_read_descr(core->j_socketctl);
        FD_SET(max, &rd);
        // The open transports are taken under the instance lock (a listen
        // call may add one while we wait); reading runs without it, since
        // the incoming path takes it itself.
        eXtl_table_t* open[3] = {};
        {
            std::lock_guard<std::mutex> lock(*core->j_mutexlock);
            for (int i = 0; i < 3; ++i)
                if ((open[i] = core->eXtl[i]))
                    open[i]->set_fdset(core, &rd, &wr, &max);
        }
        timeval tv{sec, usec};
        int n = select(max + 1, &rd, nullptr, nullptr, sec < 0 || usec < 0 ? nullptr : &tv);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return core->j_stop_ua ? 0 : -2000;
        }
        --rounds;
        if (n == 0)
            FD_ZERO(&rd); // nothing to read: the transports still close connections past their deadlines
        else if (FD_ISSET(spc_jpipe_get_read_descr(core->j_socketctl), &rd))
            spc_jpipe_drain(core->j_socketctl);
        if (core->j_stop_ua)
            break;
        for (eXtl_table_t* tl : open)
            if (tl)
                tl->read_message(core, &rd, &wr);
    }
    return 0;
}

void* _eCore_thread(void* arg)
{
    auto* core = static_cast<eCore_t*>(arg);
    int family;
    {
        std::lock_guard<std::mutex> lock(*core->j_mutexlock);
        family = core->proto_family;
    }
    if (family == AF_INET && core->cb_start_stun_query)
        core->cb_start_stun_query(core);
    while (core->j_stop_ua == 0) {
        if (eCore_execute(core) == -2000) {
            sip_log(SIP_LOG_SIP, 3, "[SIP] Core execute error, return %d\n", -2000);
            usleep(10000);
        }
    }
    return nullptr;
}

} // namespace

int eCore_execute(eCore_t* core)
{
    long sec, usec;
    {
        // Transactions, their event queues and timers belong to the lock.
        std::lock_guard<std::mutex> lock(*core->j_mutexlock);
        int64_t ms = core_timers_gettimeout(core->j_core);
        if (ms >= 0 && ms <= 10000) {
            ms += 10;
            sec = long(ms / 1000);
            usec = long(ms % 1000) * 1000;
        } else {
            sec = _eCore_idle_wait_seconds(core);
            usec = 0;
        }
    }
    if (_eCore_read_message(core, 1, sec, usec) == -2000)
        return -2000;
    eCore_execute_round(core);
    eCore_release_idle_memory(core);
    return 0;
}

// A burst of requests (a scanner's INVITEs, a call's transactions) leaves
// memory behind after its last transaction ends: the records kept for reuse,
// this thread's allocator lists, and glibc pages between the few blocks that
// outlived the burst. Once no request from outside is in flight all of it
// goes back, so the program returns to its level after every burst and
// every call. The requests of our own in flight then are few (a
// registration that gets no answer keeps one live most of the time) and
// must not hold the burst's memory until they happen to end together.
int eCore_release_idle_memory(eCore_t* core)
{
    {
        std::lock_guard<std::mutex> lock(*core->j_mutexlock);
        const size_t ours =
            core_transaction_count(core->j_core, ICT) + core_transaction_count(core->j_core, NICT);
        const size_t theirs =
            core_transaction_count(core->j_core, IST) + core_transaction_count(core->j_core, NIST);
        if (theirs > 0 || ours > 0)
            core->j_busy_since_release = true;
        if (theirs > 0)
            core->j_served_since_release = true;
        // Our own requests alone: given back once they have all ended.
        if (theirs > 0 || (ours > 0 && !core->j_served_since_release) || !core->j_busy_since_release)
            return 0;
        core->j_busy_since_release = false;
        core->j_served_since_release = false;
        core_drop_spare_records(core->j_core);
    }
    core_alloc_trim();
    malloc_trim(0);
    // The agent's thread frees most of what this thread made (events, their
    // messages): its lists hold blocks among this thread's pages. Woken, it
    // gives them back (eCore_release_thread_memory).
    eCore_wakeup_event(core);
    return 1;
}

int eCore_release_thread_memory()
{
    if (core_alloc_trim_if_asked() == 0)
        return 0;
    malloc_trim(0);
    return 1;
}

void eCore_execute_round(eCore_t* core)
{
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    core_user_event_execute(core->j_core);
    core_timers_ict_execute(core->j_core);
    core_timers_nict_execute(core->j_core);
    core_timers_ist_execute(core->j_core);
    core_timers_nist_execute(core->j_core);
    core_nist_execute(core->j_core);
    core_nict_execute(core->j_core);
    core_ict_execute(core->j_core);
    core_ist_execute(core->j_core);
    _eCore_release_terminated_calls(core);
    _eCore_release_terminated_registrations(core);
    _eCore_release_terminated_publications(core);
    _eCore_release_terminated_subscriptions(core);
    _eCore_release_terminated_in_subscriptions(core);
    _eCore_release_terminated(core);
}

// What the modules left in a machine when the instance stops.
void _eCore_kill_transaction(core_t* core, core_fsm_type_t type)
{
    if (core_transaction_count(core, type) > 0)
        sip_log(SIP_LOG_DLG, 4, "[%03d] module sfp: _core_kill_transaction transaction should be released by modules!\n",
                255);
    while (core_transaction_t* tr = core_transaction_first(core, type)) {
        _eCore_delete_reserved(tr);
        core_transaction_free(tr); // takes it out of its machine
    }
}

void eCore_stop_thread(eCore_t* core)
{
    if (!core || core->j_stop_ua == -1)
        return;
    core->j_stop_ua = 1;
    if (core->j_socketctl)
        _eCore_wakeup(core);
    if (core->j_socketctl_event)
        eCore_wakeup_event(core);
    if (core->j_thread) {
        if (pthread_join(*core->j_thread, nullptr) != 0)
            sip_log(SIP_LOG_DLG, 3, "[%03d] can't terminate thread!\n", 255);
        delete core->j_thread;
        core->j_thread = nullptr;
    }
}

void eCore_quit(eCore_t* core)
{
    if (!core)
        return;
    if (core->j_stop_ua == -1) {
        sip_log(SIP_LOG_DLG, 4, "[%03d] already stopped!\n", 255);
        return;
    }
    eCore_stop_thread(core);
    spc_jpipe_close(core->j_socketctl);
    spc_jpipe_close(core->j_socketctl_event);
    spc_no_mc_free(core->user_agent);
    core->user_agent = nullptr;
    while (core->j_reg) {
        eCore_reg_t* r = core->j_reg;
        core->j_reg = r->next;
        _eCore_reg_free(core, r);
    }
    core->j_reg_index.release();
    while (auto* p = static_cast<eCore_pub_t*>(core->j_pub)) {
        core->j_pub = p->next;
        _eCore_pub_free(core, p);
    }
    if (core->j_cond) {
        pthread_cond_destroy(core->j_cond);
        delete core->j_cond;
    }
    _eCore_free_all_calls(core);
    _eCore_free_all_subscriptions(core);
    // The key file is empty now; its buckets go before the record is zeroed.
    core->j_subscribe_keys.release();
    core->j_subscribe_uris.release();
    _eCore_free_all_in_subscriptions(core);
    while (core_transaction_t* tr = _eCore_take_kept_transaction(core)) {
        if (core_transaction_is_terminated(tr))
            sip_log(SIP_LOG_DLG, 5, "[%03d] Release a terminated transaction\n", tr->linedata.lid >= 0 ? tr->linedata.lid : 255);
        _eCore_delete_reserved(tr);
        core_transaction_free(tr);
    }
    if (core->j_core) {
        for (core_fsm_type_t type : {ICT, NICT, IST, NIST})
            _eCore_kill_transaction(core->j_core, type);
        core_release(core->j_core);
    }
    if (core->j_events) {
        while (auto* ev = static_cast<eCore_event_t*>(osip_fifo_tryget(core->j_events)))
            eCore_event_free(ev);
        osip_fifo_free(core->j_events);
    }
    eCore_clear_authentication_info(core);
    core_hash_table_destroy(core->auth_nonce_table);
    eCore_nonce_issuer_free(core->req_nonces);
    for (int i = 0; i < 3; ++i)
        if (core->eXtl_tables[i].free)
            core->eXtl_tables[i].free(core);
    delete core->j_mutexlock;
    // Zero the record (the caller frees it) and mark it stopped.
    eCore_t* fresh = new (core) eCore_t;
    fresh->j_stop_ua = -1;
}

int eCore_set_option(eCore_t* core, int id, const void* value)
{
    if (!core || !value)
        return OSIP_BADPARAMETER;
    auto iv = [value] { return *static_cast<const int*>(value); };
    switch (id) {
    case 1: core->keep_alive = iv(); return 0;
    case 2: core->learn_port = iv(); return 0;
    case 7: core->use_rport = iv(); return 0;
    case 8:
    case 12: {
        char* dst = id == 8 ? core->ipv4_for_gateway : core->ipv6_for_gateway;
        const char* text = static_cast<const char*>(value);
        dst[0] = '\0';
        if (*text)
            snprintf(dst, 256, "%s", text);
        sip_log(SIP_LOG_DLG, 5, id == 8 ? "[%03d] option set: ipv4_for_gateway:%s!\n"
                                        : "[%03d] option set: ipv6_for_gateway:%s!\n", 255, dst);
        return 0;
    }
    case 9:
    case 10:
    case 13: return 0;
    case 14: core->dns_capabilities = iv(); return 0;
    case 15: core->dscp = iv(); return 0;
    case 16: core->tcp_contact_bind_port = iv(); return 0;
    case 17: core->tls_contact_bind_port = iv(); return 0;
    case 18: core->send_response_by_request = iv(); return 0;
    case 19: core->tls_check_ca = iv(); return 0;
    case 20: core->listen_adaptive = iv(); return 0;
    case 21: core->call_release_time_out = iv() <= 0 ? 3600 : iv(); return 0;
    case 22: core->max_headers = iv() <= 0 ? kCoreDefaultMaxHeaders : std::max(iv(), kCoreMinMaxHeaders); return 0;
    default: return OSIP_BADPARAMETER;
    }
}

void eCore_set_user_agent(eCore_t* core, const char* text)
{
    osip_free(core->user_agent);
    core->user_agent = text ? osip_strdup(text) : nullptr;
}

int eCore_set_cbsipua_option(eCore_t* core, eCore_get_option_t get, eCore_set_option_t set, void* ua)
{
    core->cb_get_option = get;
    core->cb_set_option = set;
    core->ua_ctx = ua;
    return 0;
}

int eCore_get_option_int(eCore_t* core, eCore_option_t id, void* arg, int preset)
{
    int v = preset;
    if (core->cb_get_option)
        core->cb_get_option(core, id, arg, &v, nullptr);
    return v;
}

std::string eCore_get_option_text(eCore_t* core, eCore_option_t id, void* arg, size_t size)
{
    std::string buf(size, '\0');
    if (core->cb_get_option)
        core->cb_get_option(core, id, arg, buf.data(), &size);
    buf.resize(strnlen(buf.c_str(), buf.size()));
    return buf;
}

// ---------------------------------------------------------------- printing

void eCore_print_sip_msg(int on) { sip_msg_print = on; }
int eCore_need_print_body() { return sip_msg_print; }

namespace {

// Masks the value that follows `key` up to one of `stops` (or the line end).
void mask_after(std::string& s, const char* key, const char* stops, bool line_start_only)
{
    size_t pos = 0;
    const size_t klen = strlen(key);
    while ((pos = s.find(key, pos)) != std::string::npos) {
        if (line_start_only && pos > 0 && s[pos - 1] != '\n') {
            pos += klen;
            continue;
        }
        size_t start = pos + klen;
        size_t end = s.find_first_of(stops, start);
        if (end == std::string::npos)
            end = s.size();
        if (end > start)
            s.replace(start, end - start, "***");
        pos = start + 3;
    }
}

void mask_header_param(std::string& s, const char* header, const char* param)
{
    const std::string key = std::string(param) + "=";
    const size_t hlen = strlen(header);
    size_t pos = 0;
    while (pos < s.size()) {
        size_t eol = s.find('\n', pos);
        if (eol == std::string::npos)
            eol = s.size();
        if (strncasecmp(s.c_str() + pos, header, hlen) == 0) {
            std::string line = s.substr(pos, eol - pos);
            const char* hit = spc_strcasestr(line.c_str(), key.c_str());
            if (hit) {
                size_t start = size_t(hit - line.c_str()) + key.size();
                size_t end = line.find_first_of(",\r", start);
                if (end == std::string::npos)
                    end = line.size();
                line.replace(start, end - start, "\"***\"");
                s.replace(pos, eol - pos, line);
                eol = pos + line.size();
            }
        }
        pos = eol + 1;
    }
}

bool xml_name_char(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// Masks the text of every XML element whose name holds "password" or
// "token" in any case (<password>, <Password>, <turn_password>,
// <AccessToken> ...). Angle brackets around SIP URIs are not element names.
void mask_xml_secret_elements(std::string& s)
{
    size_t pos = 0;
    while ((pos = s.find('<', pos)) != std::string::npos) {
        const size_t name = pos + 1;
        size_t end = name;
        while (end < s.size() && xml_name_char(s[end]))
            ++end;
        pos = name;
        if (end == name || end >= s.size() || !isalpha(static_cast<unsigned char>(s[name])) ||
            !(s[end] == '>' || s[end] == ' ' || s[end] == '\t' || s[end] == '\r' || s[end] == '\n'))
            continue;
        const size_t close = s.find('>', end);
        if (close == std::string::npos)
            return;
        pos = close + 1;
        if (s[close - 1] == '/')
            continue; // empty element
        std::string lower = s.substr(name, end - name);
        for (char& c : lower)
            c = char(tolower(static_cast<unsigned char>(c)));
        if (lower.find("password") == std::string::npos && lower.find("token") == std::string::npos)
            continue;
        size_t stop = s.find('<', pos);
        if (stop == std::string::npos)
            stop = s.size();
        if (stop > pos) {
            s.replace(pos, stop - pos, "***");
            pos += 3;
        }
    }
}

} // namespace

std::string eCore_mask_secrets(const char* text, size_t len)
{
    std::string s(text, len);
    for (const char* h : {"Authorization:", "Proxy-Authorization:"})
        mask_header_param(s, h, "response");
    // SDES keys: a=crypto:<tag> <suite> inline:<key>
    mask_after(s, "inline:", " |\r\n", false);
    // Passwords and tokens in XML bodies, passwords in form bodies.
    mask_xml_secret_elements(s);
    mask_after(s, "password=", "&;\r\n", false);
    return s;
}

void eCore_printf_message(const char* text, int lid, int print_body)
{
    if (!text)
        return;
    sip_log(SIP_LOG_DLG, 6, "[%03d] \n", lid);
    const char* p = text;
    while (*p) {
        const char* nl = strchr(p, '\n');
        if (!nl) {
            sip_log(SIP_LOG_DLG, 6, "[%03d] %s\n", lid, p);
            break;
        }
        // Without bodies, stop at the blank line that ends the headers.
        if (!print_body && (nl[1] == '\r' || nl[1] == '\n'))
        {
            sip_log(SIP_LOG_DLG, 6, "[%03d] %.*s\n", lid, int(nl - p), p);
            break;
        }
        sip_log(SIP_LOG_DLG, 6, "[%03d] %.*s\n", lid, int(nl - p), p);
        p = nl + 1;
    }
    sip_log(SIP_LOG_DLG, 6, "[%03d] \n", lid);
}

void eCore_dump_send_buf(int lid, const char* host, int port, const char* text, int len)
{
    if (sip_log_get(SIP_LOG_DLG) < 6)
        return; // not printed: skip the masking copy
    sip_log(SIP_LOG_DLG, 6, "[%03d] Message sent: (to dest=%s:%i len=%d) \n", lid, host, port, len);
    eCore_printf_message(eCore_mask_secrets(text, size_t(len)).c_str(), lid, eCore_need_print_body());
}

void eCore_dump_read_buf(int lid, const char* host, int port, const char* text, int len)
{
    if (sip_log_get(SIP_LOG_DLG) < 6)
        return;
    sip_log(SIP_LOG_DLG, 6, "[%03d] Message recv: (from src=%s:%i len=%d) \n", lid, host, port, len);
    eCore_printf_message(eCore_mask_secrets(text, size_t(len)).c_str(), lid, eCore_need_print_body());
}

int eCore_set_cbsip_message(eCore_t* core, void (*hook)(eCore_t*, core_message_t*, int, const char*, int, int), void*)
{
    core->cb_sip_message = hook;
    return 0;
}

void _eCore_wakeup_ext(eCore_t* core, const void* bytes, int len) { spc_jpipe_write(core->j_socketctl, bytes, len); }

void eCore_enable_ipv6(int on) { ipv6_enable = on; }

int setsockopt_ipv6only(int socket)
{
    int one = 1;
    return setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
}

void spc_usleep(long usec)
{
    timeval tv{};
    if (usec < 1000000)
        tv.tv_usec = usec;
    else
        tv.tv_sec = usec / 1000000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

namespace {
// Binds a test socket of the protocol on the instance's any-address; 0 or -1.
int try_bind(int family, int protocol, int port, int* bound = nullptr)
{
    int fd = socket(family, protocol == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM, protocol);
    if (fd < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot create socket!\n", 255);
        return -1;
    }
    if (family == AF_INET6 && setsockopt_ipv6only(fd) != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot set socket option!\n", 255);
        close(fd);
        return -1;
    }
    sockaddr_storage sa{};
    socklen_t len;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(uint16_t(port));
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&sa);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(uint16_t(port));
        len = sizeof *a;
    }
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&sa), len);
    if (rc != 0)
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot bind socket node: 0.0.0.0 family:%d\n", 255, family);
    else if (bound)
        *bound = core_get_bind_port(fd, family);
    close(fd);
    return rc == 0 ? 0 : -1;
}
} // namespace

int eCore_find_free_port(eCore_t* core, int start, int protocol)
{
    const int family = core->proto_family == AF_INET6 ? AF_INET6 : AF_INET;
    for (int i = 0; i < 8; ++i) {
        const int candidate = start + 2 * i;
        if (candidate <= 0 || candidate + 1 > 65535)
            break;
        if (try_bind(family, protocol, candidate) == 0 && try_bind(family, protocol, candidate + 1) == 0)
            return candidate;
    }
    int port = 0;
    if (try_bind(ipv6_enable ? AF_INET6 : AF_INET, protocol, 0, &port) != 0)
        return -1;
    return port;
}

eCore_event_t* eCore_event_get(eCore_t* core)
{
    fd_set rd;
    FD_ZERO(&rd);
    const int fd = spc_jpipe_get_read_descr(core->j_socketctl_event);
    FD_SET(fd, &rd);
    timeval tv{0, 0};
    if (select(fd + 1, &rd, nullptr, nullptr, &tv) > 0) {
        char buf[499];
        spc_jpipe_read(core->j_socketctl_event, buf, sizeof buf);
    }
    return static_cast<eCore_event_t*>(osip_fifo_get(core->j_events));
}
