#pragma once
// Library start-up, threads, time, random numbers and locks.
#include <pj/types.h>

pj_status_t pj_init();
void pj_shutdown();

// --- threads ---------------------------------------------------------------
struct pj_thread_t;
typedef long pj_thread_desc[64];
typedef int pj_thread_proc(void* arg);

pj_status_t pj_thread_create(pj_pool_t* pool, const char* name, pj_thread_proc* proc, void* arg,
                             pj_size_t stack_size, unsigned flags, pj_thread_t** thread);
pj_status_t pj_thread_join(pj_thread_t* thread);
pj_status_t pj_thread_destroy(pj_thread_t* thread);
// Makes a thread that the pj layer did not create known to it. desc is the
// caller's storage and must outlive the thread's use of the layer.
pj_status_t pj_thread_register(const char* name, pj_thread_desc desc, pj_thread_t** thread);
pj_bool_t pj_thread_is_registered();
pj_thread_t* pj_thread_this();
const char* pj_thread_get_name(pj_thread_t* thread);

// --- time ------------------------------------------------------------------
pj_status_t pj_gettimeofday(pj_time_val* tv);
// Monotonic time since an arbitrary start.
pj_status_t pj_gettickcount(pj_time_val* tv);
pj_uint64_t pj_get_monotonic_msec();

// --- random ----------------------------------------------------------------
// A number from the system's random source (never a seeded generator).
int pj_rand();
// Fills buf with bytes from the system's random source.
pj_status_t pj_random_bytes(void* buf, pj_size_t len);

// --- mutexes and locks -----------------------------------------------------
struct pj_mutex_t;
enum pj_mutex_type_e { PJ_MUTEX_DEFAULT, PJ_MUTEX_SIMPLE, PJ_MUTEX_RECURSE };
pj_status_t pj_mutex_create(pj_pool_t* pool, const char* name, int type, pj_mutex_t** mutex);
pj_status_t pj_mutex_create_simple(pj_pool_t* pool, const char* name, pj_mutex_t** mutex);
pj_status_t pj_mutex_create_recursive(pj_pool_t* pool, const char* name, pj_mutex_t** mutex);
pj_status_t pj_mutex_lock(pj_mutex_t* mutex);
pj_status_t pj_mutex_trylock(pj_mutex_t* mutex);
pj_status_t pj_mutex_unlock(pj_mutex_t* mutex);
pj_status_t pj_mutex_destroy(pj_mutex_t* mutex);
const char* pj_mutex_get_name(pj_mutex_t* mutex);

struct pj_lock_t;
pj_status_t pj_lock_create_recursive_mutex(pj_pool_t* pool, const char* name, pj_lock_t** lock);
pj_status_t pj_lock_create_simple_mutex(pj_pool_t* pool, const char* name, pj_lock_t** lock);
pj_status_t pj_lock_acquire(pj_lock_t* lock);
pj_status_t pj_lock_tryacquire(pj_lock_t* lock);
pj_status_t pj_lock_release(pj_lock_t* lock);
pj_status_t pj_lock_destroy(pj_lock_t* lock);
