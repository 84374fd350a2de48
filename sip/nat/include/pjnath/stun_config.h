#pragma once
// The STUN configuration shared by every STUN user of one ICE transport
// configuration: read, never copied.
#include <pj/types.h>

struct pj_pool_factory;
struct pj_ioqueue_t;
struct pj_timer_heap_t;

#define PJ_STUN_RTO_VALUE 100
#define PJ_STUN_RES_CACHE_DURATION 10000

struct pj_stun_config
{
    pj_pool_factory* pf;
    pj_ioqueue_t* ioqueue;
    pj_timer_heap_t* timer_heap;
    unsigned options;
    unsigned rto_msec;
    unsigned res_cache_msec;
    pj_str_t software_name;
    pj_bool_t use_lync;
};

inline void pj_stun_config_init(pj_stun_config* cfg, pj_pool_factory* factory, unsigned options,
                                pj_ioqueue_t* ioqueue, pj_timer_heap_t* heap)
{
    cfg->pf = factory;
    cfg->ioqueue = ioqueue;
    cfg->timer_heap = heap;
    cfg->options = options;
    cfg->rto_msec = PJ_STUN_RTO_VALUE;
    cfg->res_cache_msec = PJ_STUN_RES_CACHE_DURATION;
    cfg->software_name = pj_str_t{nullptr, 0};
    cfg->use_lync = PJ_FALSE;
}
