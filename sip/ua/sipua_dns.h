#pragma once
// The process-wide DNS service of the user agent: queries and sockets through
// c-ares, the NAPTR -> SRV -> A/AAAA chain with the RFC 3263 fall-backs, a
// static cache filled from configuration and a dynamic cache of the records
// received. The service is shared by the agents of the process: the first
// sipua_dns_init creates it, each further one joins it (its settings are
// ignored), and the sipua_dns_destroy matching the last init frees it. Every
// entry point may be called from any thread: one lock serialises the
// channels and caches, and callbacks run after it is dropped, on the thread
// that polled the answer (sipua_dns_get_fds / sipua_dns_process) or, for an
// answer from a cache, on the caller's; nothing here blocks on a name look-up.
// The static-cache functions are part of the surface the service shell calls
// (C linkage, declared there first).
#include "sip_ua_api.h"

#include <sys/select.h>

#include <string>
#include <vector>

struct dnsutils_query_opt_t
{
    int static_first = 0;
    int use_cache = 1;       // 2 also caches the additional records of an answer
    int srv_type = 0;        // NAPTR filter: 0 none, 1 UDP, 2 TCP, 3 TLS
    int naptr_build = 0;
    int family = 2;          // 2 (or 0) queries A, anything else AAAA
    int check_ttl = 1;
    int srv_name_as_is = 0;
    int keep_expired = 0;
    int expired_ttl = 0;
    int use_ext_channel = 0;
};

// One address of a result list.
struct dnsutils_ip_t
{
    char addr[48];
    int port;
    int group;
    int transport;  // 0 UDP, 1 TCP, 2 TLS
    int ttl;
};

// Called exactly once per query (never when the service is destroyed while
// the query runs); the list belongs to the callee.
using dnsutils_callback_t = void (*)(int status, void* user, std::vector<dnsutils_ip_t> ip_list);

// Phone settings the service reads: "network.dns.auto_refresh" and
// "sip.naptr_ignore_port".
struct dnsutils_phone_opt_t
{
    int auto_refresh = 0;
    int naptr_ignore_port = 0;
};

// `servers` are IPv4 name servers ("a.b.c.d", or "a.b.c.d:port");
// "0.0.0.0" and "255.255.255.255" are skipped, and when the first is one of
// them, or none is given, the system's resolver configuration is used.
int sipua_dns_init(int timeout_s, int tries, int use_tcp, const char* const* servers, int n);

// The system's name servers as a c-ares server list, or "" to let c-ares read
// the resolver configuration itself. Where `resolv_conf` names only the local
// stub of systemd-resolved (127.0.0.53), whose answers to SRV and NAPTR
// queries can be cut or rewritten, the upstream servers that resolved keeps
// in `upstream_conf` are used instead.
std::string sipua_dns_system_servers(const char* resolv_conf, const char* upstream_conf);

void sipua_dns_destroy();
// Drops every look-up made with `callback` whose `user` matches: its callback
// will not run, and none is running when this returns (unless called from a
// callback). `match` is called under the service lock.
void sipua_dns_cancel_if(dnsutils_callback_t callback, bool (*match)(void* user, void* ctx),
                         void* ctx);
void sipua_dns_set_phone_options(const dnsutils_phone_opt_t& opt);

// The single entry point of destination look-up. It chooses the kind:
// transport 3 (any) with port 0, or with "sip.naptr_ignore_port" on -> NAPTR;
// port -1 -> NS; any other non-zero port -> A/AAAA with that port and the
// transport (3 becomes UDP); port 0 -> SRV for the transport.
void sipua_dns_query(const char* name, int port, int transport, void* user,
                     dnsutils_callback_t callback, const dnsutils_query_opt_t* options);

// The kinds of look-up, each with its fall-backs; `callback` is called
// exactly once as above (at once with -5 when there is no service or name).
void sipua_dns_query_a(const char* name, int port, int transport, void* user,
                       dnsutils_callback_t callback, const dnsutils_query_opt_t* options);
// SRV for "_sip._udp." (0), "_sip._tcp." (1) or "_sips._tcp." (2) + name, or
// the name as it is with `srv_name_as_is`; A of the name when none answers.
void sipua_dns_query_srv(const char* name, int transport, void* user, dnsutils_callback_t callback,
                         const dnsutils_query_opt_t* options);
// NAPTR, then SRV of each replacement, then the addresses.
void sipua_dns_query_naptr(const char* name, void* user, dnsutils_callback_t callback,
                           const dnsutils_query_opt_t* options);
// NS, then the addresses of each name server.
void sipua_dns_query_ns(const char* name, void* user, dnsutils_callback_t callback,
                        const dnsutils_query_opt_t* options);

int sipua_dns_get_fds(fd_set* read_set, fd_set* write_set);
void sipua_dns_process(fd_set* read_set, fd_set* write_set);

int sipua_dns_create_special_ext_channel(const char* server, const char* const* servers, int n);

void sipua_dns_config_a(const char* name, const char* addr, int ttl);
void sipua_dns_config_srv(const char* name, const char* target, int port, int priority, int weight,
                          int ttl);
void sipua_dns_config_naptr(const char* name, const char* replacement, const char* service,
                            int order, int preference, int ttl);
void sipua_dns_config_sort_cache();
void sipua_dns_config_empty_cache();

void sipua_dns_remove_cache(const char* name);
// 1 when a dynamic A/AAAA entry that was answered for a trusted server name
// holds `addr`, else 0. Only names given to sipua_dns_trust_server count:
// an address learnt for any other name is not a trusted peer.
int sipua_dns_find_host_from_cache(const char* addr);
void sipua_dns_trust_server(const char* name);
void sipua_dns_clear_trusted_servers();

// Seconds of the monotonic clock; tests put a fake clock in its place
// (null restores the real one).
void sipua_dns_set_clock(long (*now)());
// Milliseconds until the resolver has something to do by time alone (a
// query's time-out, a cached record's refresh), -1 for nothing.
int sipua_dns_wait_ms();
// True while the cache runs on the monotonic clock.
bool sipua_dns_clock_is_real();
// Called after each query sent (on the thread that sent it), so that the
// thread serving the resolver's sockets wakes for its socket; null for none.
// Also called, from a thread of its own, when the system's resolver answered.
void sipua_dns_set_query_hook(void (*sent)());

// A name that DNS leaves without an address (no NAPTR, SRV, A or AAAA answer,
// or no name server that answers) is asked of the system's resolver
// (getaddrinfo: the hosts file and the name-service order count), on a
// thread of its own, so that neither the agent's thread nor a caller waits
// for it; the look-up's callback follows its answer. The addresses of one
// family (AF_INET or AF_INET6) as text into `out`; 0 when there are some.
using dnsutils_system_lookup_t = int (*)(const char* name, int family, std::vector<std::string>* out);
int sipua_dns_system_lookup(const char* name, int family, std::vector<std::string>* out);
// The lookup used (sipua_dns_system_lookup at start); null asks none, for
// tests whose names must not leave the machine.
void sipua_dns_set_system_lookup(dnsutils_system_lookup_t lookup);
