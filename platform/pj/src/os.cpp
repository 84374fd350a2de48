// Start-up, threads, time, random numbers, mutexes and logging.
#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

// --- start-up --------------------------------------------------------------
namespace {
std::mutex g_initMutex;
int g_initCount = 0;
} // namespace

pj_status_t pj_init()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    ++g_initCount;
    return PJ_SUCCESS;
}

void pj_shutdown()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (g_initCount > 0)
        --g_initCount;
}

// --- threads ---------------------------------------------------------------
struct pj_thread_t
{
    char name[PJ_MAX_OBJ_NAME];
    std::thread thread;
    pj_thread_proc* proc;
    void* arg;
    bool foreign;
};

namespace {
thread_local pj_thread_t* t_this = nullptr;
}

pj_status_t pj_thread_create(pj_pool_t*, const char* name, pj_thread_proc* proc, void* arg, pj_size_t, unsigned,
                             pj_thread_t** thread)
{
    if (!proc || !thread)
        return PJ_EINVAL;
    auto* t = new pj_thread_t{};
    std::snprintf(t->name, sizeof t->name, "%s", name ? name : "thread");
    t->proc = proc;
    t->arg = arg;
    t->thread = std::thread([t] {
        t_this = t;
        t->proc(t->arg);
    });
    *thread = t;
    return PJ_SUCCESS;
}

pj_status_t pj_thread_join(pj_thread_t* thread)
{
    if (!thread || thread->foreign)
        return PJ_EINVAL;
    if (thread->thread.get_id() == std::this_thread::get_id())
        return PJ_EINVALIDOP;
    if (thread->thread.joinable())
        thread->thread.join();
    return PJ_SUCCESS;
}

pj_status_t pj_thread_destroy(pj_thread_t* thread)
{
    if (!thread || thread->foreign)
        return PJ_EINVAL;
    pj_thread_join(thread);
    delete thread;
    return PJ_SUCCESS;
}

pj_status_t pj_thread_register(const char* name, pj_thread_desc desc, pj_thread_t** thread)
{
    static_assert(sizeof(pj_thread_desc) >= sizeof(pj_thread_t), "pj_thread_desc too small");
    if (!desc || !thread)
        return PJ_EINVAL;
    auto* t = new (desc) pj_thread_t{};
    std::snprintf(t->name, sizeof t->name, "%s", name ? name : "foreign");
    t->foreign = true;
    t_this = t;
    *thread = t;
    return PJ_SUCCESS;
}

pj_bool_t pj_thread_is_registered() { return t_this != nullptr; }
pj_thread_t* pj_thread_this() { return t_this; }
const char* pj_thread_get_name(pj_thread_t* thread) { return thread ? thread->name : ""; }

// --- time ------------------------------------------------------------------
pj_status_t pj_gettimeofday(pj_time_val* tv)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->sec = ts.tv_sec;
    tv->msec = ts.tv_nsec / 1000000;
    return PJ_SUCCESS;
}

pj_uint64_t pj_get_monotonic_msec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (pj_uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

pj_status_t pj_gettickcount(pj_time_val* tv)
{
    pj_uint64_t ms = pj_get_monotonic_msec();
    tv->sec = (long)(ms / 1000);
    tv->msec = (long)(ms % 1000);
    return PJ_SUCCESS;
}

// --- random ----------------------------------------------------------------
pj_status_t pj_random_bytes(void* buf, pj_size_t len)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return pj_get_os_error();
        }
        p += n;
        len -= (pj_size_t)n;
    }
    return PJ_SUCCESS;
}

int pj_rand()
{
    unsigned v = 0;
    pj_random_bytes(&v, sizeof v);
    return (int)(v & 0x7FFFFFFF);
}

// --- mutexes and locks -----------------------------------------------------
struct pj_mutex_t
{
    char name[PJ_MAX_OBJ_NAME];
    bool recursive;
    std::recursive_mutex rmutex;
    std::mutex mutex;
};

pj_status_t pj_mutex_create(pj_pool_t*, const char* name, int type, pj_mutex_t** mutex)
{
    if (!mutex)
        return PJ_EINVAL;
    auto* m = new pj_mutex_t;
    std::snprintf(m->name, sizeof m->name, "%s", name ? name : "mutex");
    m->recursive = type == PJ_MUTEX_RECURSE;
    *mutex = m;
    return PJ_SUCCESS;
}
pj_status_t pj_mutex_create_simple(pj_pool_t* pool, const char* name, pj_mutex_t** mutex)
{
    return pj_mutex_create(pool, name, PJ_MUTEX_SIMPLE, mutex);
}
pj_status_t pj_mutex_create_recursive(pj_pool_t* pool, const char* name, pj_mutex_t** mutex)
{
    return pj_mutex_create(pool, name, PJ_MUTEX_RECURSE, mutex);
}
pj_status_t pj_mutex_lock(pj_mutex_t* m)
{
    if (!m)
        return PJ_EINVAL;
    if (m->recursive)
        m->rmutex.lock();
    else
        m->mutex.lock();
    return PJ_SUCCESS;
}
pj_status_t pj_mutex_trylock(pj_mutex_t* m)
{
    if (!m)
        return PJ_EINVAL;
    bool ok = m->recursive ? m->rmutex.try_lock() : m->mutex.try_lock();
    return ok ? PJ_SUCCESS : PJ_EBUSY;
}
pj_status_t pj_mutex_unlock(pj_mutex_t* m)
{
    if (!m)
        return PJ_EINVAL;
    if (m->recursive)
        m->rmutex.unlock();
    else
        m->mutex.unlock();
    return PJ_SUCCESS;
}
pj_status_t pj_mutex_destroy(pj_mutex_t* m)
{
    delete m;
    return PJ_SUCCESS;
}
const char* pj_mutex_get_name(pj_mutex_t* m) { return m->name; }

struct pj_lock_t
{
    pj_mutex_t* mutex;
};

static pj_status_t createLock(pj_pool_t* pool, const char* name, int type, pj_lock_t** lock)
{
    if (!lock)
        return PJ_EINVAL;
    auto* l = new pj_lock_t;
    pj_mutex_create(pool, name, type, &l->mutex);
    *lock = l;
    return PJ_SUCCESS;
}
pj_status_t pj_lock_create_recursive_mutex(pj_pool_t* pool, const char* name, pj_lock_t** lock)
{
    return createLock(pool, name, PJ_MUTEX_RECURSE, lock);
}
pj_status_t pj_lock_create_simple_mutex(pj_pool_t* pool, const char* name, pj_lock_t** lock)
{
    return createLock(pool, name, PJ_MUTEX_SIMPLE, lock);
}
pj_status_t pj_lock_acquire(pj_lock_t* l) { return l ? pj_mutex_lock(l->mutex) : PJ_EINVAL; }
pj_status_t pj_lock_tryacquire(pj_lock_t* l) { return l ? pj_mutex_trylock(l->mutex) : PJ_EINVAL; }
pj_status_t pj_lock_release(pj_lock_t* l) { return l ? pj_mutex_unlock(l->mutex) : PJ_EINVAL; }
pj_status_t pj_lock_destroy(pj_lock_t* l)
{
    if (!l)
        return PJ_EINVAL;
    pj_mutex_destroy(l->mutex);
    delete l;
    return PJ_SUCCESS;
}

// --- logging ---------------------------------------------------------------
namespace {
std::atomic<int> g_logLevel{4};
std::atomic<pj_log_func*> g_logFunc{nullptr};

void defaultWriter(int, const char* data, int len) { std::fprintf(stderr, "%.*s\n", len, data); }

void logv(int level, const char* sender, const char* format, va_list ap)
{
    char buf[1024];
    int n = std::snprintf(buf, sizeof buf, "%-20s ", sender ? sender : "");
    if (n < 0)
        n = 0;
    int m = std::vsnprintf(buf + n, sizeof buf - n, format, ap);
    int len = m < 0 ? n : (n + m >= (int)sizeof buf ? (int)sizeof buf - 1 : n + m);
    pj_log_func* f = g_logFunc.load();
    (f ? f : defaultWriter)(level, buf, len);
}
} // namespace

void pj_log_set_log_func(pj_log_func* func) { g_logFunc.store(func); }
pj_log_func* pj_log_get_log_func() { return g_logFunc.load(); }
void pj_log_set_level(int level) { g_logLevel.store(level); }
int pj_log_get_level() { return g_logLevel.load(); }

void pj_log_write(int level, const char* sender, const char* format, ...)
{
    if (level > pj_log_get_level())
        return;
    va_list ap;
    va_start(ap, format);
    logv(level, sender, format, ap);
    va_end(ap);
}

#define PJ_LOG_DEFINE_WRAPPER(n)                                      \
    void pj_log_wrapper_##n(const char* sender, const char* format, ...) \
    {                                                                 \
        va_list ap;                                                   \
        va_start(ap, format);                                         \
        logv(n, sender, format, ap);                                  \
        va_end(ap);                                                   \
    }
PJ_LOG_DEFINE_WRAPPER(1)
PJ_LOG_DEFINE_WRAPPER(2)
PJ_LOG_DEFINE_WRAPPER(3)
PJ_LOG_DEFINE_WRAPPER(4)
PJ_LOG_DEFINE_WRAPPER(5)
PJ_LOG_DEFINE_WRAPPER(6)
