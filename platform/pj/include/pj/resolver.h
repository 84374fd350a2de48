#pragma once
// pjlib-util's DNS SRV resolution over c-ares: SRV records of a service, the
// addresses of their targets, and an A (or AAAA) fall-back when the name has
// no SRV record. Answers come on the thread that polls the timer heap.
#include <pj/sock.h>
#include <pj/types.h>

struct pj_dns_resolver;
struct pj_dns_srv_async_query;
struct pj_pool_factory;
struct pj_timer_heap_t;
struct pj_ioqueue_t;

#define PJ_DNS_SRV_MAX_ADDR 8
#define PJ_DNS_SRV_MAX_ENTRIES 8

enum pj_dns_srv_option {
    PJ_DNS_SRV_FALLBACK_A = 1,
    PJ_DNS_SRV_FALLBACK_AAAA = 2,
    PJ_DNS_SRV_RESOLVE_AAAA = 4,
};

struct pj_dns_srv_record
{
    unsigned count;
    struct
    {
        unsigned short priority;
        unsigned short weight;
        unsigned short port;
        struct
        {
            char name[256];
            unsigned addr_count;
            pj_sockaddr addr[PJ_DNS_SRV_MAX_ADDR];
        } server;
    } entry[PJ_DNS_SRV_MAX_ENTRIES];
};

typedef void pj_dns_srv_resolver_cb(void* user_data, pj_status_t status, const pj_dns_srv_record* rec);

pj_status_t pj_dns_resolver_create(pj_pool_factory* pf, const char* name, unsigned options, pj_timer_heap_t* timer,
                                   pj_ioqueue_t* ioqueue, pj_dns_resolver** p_resolver);
// Name servers as numeric addresses; ports may be null (53).
pj_status_t pj_dns_resolver_set_ns(pj_dns_resolver* resolver, unsigned count, const pj_str_t servers[],
                                   const pj_uint16_t ports[]);
// Pending queries are cancelled without notification.
pj_status_t pj_dns_resolver_destroy(pj_dns_resolver* resolver, pj_bool_t notify);
// Resolves `res_name` + `domain` (for example "_stun._udp." + "example.org").
// Without SRV records and with a fall-back option, `domain` itself is looked
// up and given `def_port`. No usable record: PJLIB_UTIL_EDNSNOANSWERREC.
pj_status_t pj_dns_srv_resolve(const pj_str_t* domain, const pj_str_t* res_name, unsigned def_port, pj_pool_t* pool,
                               pj_dns_resolver* resolver, unsigned option, void* token, pj_dns_srv_resolver_cb* cb,
                               pj_dns_srv_async_query** p_query);
pj_status_t pj_dns_srv_cancel_query(pj_dns_srv_async_query* query, pj_bool_t notify);
