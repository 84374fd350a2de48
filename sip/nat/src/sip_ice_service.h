#pragma once
// The ICE service's state, shared by the service and its media instances.
#include <pj/ioqueue.h>
#include <pj/os.h>
#include <pj/pool.h>
#include <pj/resolver.h>
#include <pj/timer.h>
#include <pjnath/ice_strans.h>

#include <atomic>

struct IceService
{
    bool initialised;
    // Every user agent of the process shares the service: each sice_init
    // that found it running counts one more user, and only the last
    // sice_exit stops it.
    int users;
    pj_caching_pool cp;
    pj_pool_t* pool;
    pj_pool_t* cfg_pool;
    pj_thread_t* thread;
    std::atomic<bool> quit;
    pj_timer_heap_t* heap;
    pj_ioqueue_t* ioq;
    pj_dns_resolver* resolver;
    // What every new instance's transports copy.
    pj_ice_strans_cfg ice_cfg;
    int use_lync;
};

IceService& icedemo();
// How long the worker waits in the I/O queue when the next timer is `next`
// away: that time (the heap wakes the queue when an earlier timer is armed),
// nothing when it is overdue.
pj_time_val icedemo_poll_wait(const pj_time_val& next);
// Wakes the I/O queue `ioq` (a pj_ioqueue_t): the timer heap's wake-up.
void icedemo_wake_queue(void* ioq);
// The pj layer's family for the service's family number (2 or 30).
int sice_af(int af);
