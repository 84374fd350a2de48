#pragma once
// STUN sockets: a UDP socket with a STUN client that learns its mapped
// (server-reflexive) address, keeps the NAT binding open with a Binding
// request every keep-alive interval and carries the owner's data both ways.
// The reuse socket runs the same client on a UDP socket that someone else
// owns and reads (the SIP transport's).
#include <pj/sock.h>
#include <pjnath/stun_config.h>
#include <pjnath/stun_session.h>

struct pj_stun_sock;
struct pj_grp_lock_t;
struct pj_dns_resolver;

#define PJ_STUN_KEEP_ALIVE_SEC 15
#define PJ_STUN_SOCK_PKT_LEN 2000

enum pj_stun_sock_op {
    PJ_STUN_SOCK_DNS_OP = 1,
    PJ_STUN_SOCK_BINDING_OP = 2,
    PJ_STUN_SOCK_KEEP_ALIVE_OP = 3,
    PJ_STUN_SOCK_MAPPED_ADDR_CHANGE = 4,
};

struct pj_stun_sock_cb
{
    pj_bool_t (*on_rx_data)(pj_stun_sock* sock, void* pkt, unsigned pkt_len, const pj_sockaddr_t* src_addr,
                            unsigned addr_len);
    pj_bool_t (*on_data_sent)(pj_stun_sock* sock, void* send_key, pj_ssize_t sent);
    // False when the socket was destroyed inside the callback.
    pj_bool_t (*on_status)(pj_stun_sock* sock, int op, pj_status_t status);
};

#define PJ_STUN_SOCK_MAX_ADDRS 8
struct pj_stun_sock_info
{
    pj_sockaddr bound_addr;
    pj_sockaddr srv_addr;
    pj_sockaddr mapped_addr;
    unsigned alias_cnt;
    pj_sockaddr aliases[PJ_STUN_SOCK_MAX_ADDRS];
};

struct pj_stun_sock_cfg
{
    pj_grp_lock_t* grp_lock;
    unsigned max_pkt_size;
    unsigned async_cnt;
    pj_sockaddr bound_addr;
    pj_uint16_t port_range;
    int ka_interval;
    int qos_type;
    pj_bool_t qos_ignore_error;
    unsigned qos_dscp; // 0: the QoS type's own DSCP
    unsigned so_rcvbuf_size;
    unsigned so_sndbuf_size;
};

const char* pj_stun_sock_op_name(int op);
void pj_stun_sock_cfg_default(pj_stun_sock_cfg* cfg);
pj_status_t pj_stun_sock_create(pj_stun_config* stun_cfg, const char* name, int af, const pj_stun_sock_cb* cb,
                                const pj_stun_sock_cfg* cfg, void* user_data, pj_stun_sock** p_sock);
// Numeric server text is used as it is; with a resolver a name is looked up
// as SRV "_stun._udp." + name (the port as A fall-back), without one with the
// system's resolver.
pj_status_t pj_stun_sock_start(pj_stun_sock* sock, const pj_str_t* domain, pj_uint16_t default_port,
                               pj_dns_resolver* resolver);
pj_status_t pj_stun_sock_destroy(pj_stun_sock* sock);
pj_status_t pj_stun_sock_set_user_data(pj_stun_sock* sock, void* user_data);
void* pj_stun_sock_get_user_data(pj_stun_sock* sock);
pj_grp_lock_t* pj_stun_sock_get_grp_lock(pj_stun_sock* sock);
pj_status_t pj_stun_sock_get_info(pj_stun_sock* sock, pj_stun_sock_info* info);
pj_status_t pj_stun_sock_sendto(pj_stun_sock* sock, void* send_key, const void* pkt, unsigned pkt_len,
                                unsigned flag, const pj_sockaddr_t* dst_addr, unsigned addr_len);
pj_sock_t pj_stun_get_sockfd(pj_stun_sock* sock);

pj_status_t pj_stun_reuse_sock_create(pj_stun_config* stun_cfg, const char* name, int af, const pj_stun_sock_cb* cb,
                                      const pj_stun_sock_cfg* cfg, void* user_data, pj_stun_sock** p_sock,
                                      pj_sock_t sockfd);
pj_status_t pj_stun_reuse_sock_destroy(pj_stun_sock* sock);
// 0 when the datagram was taken; the packet check's error when it is not
// STUN (the owner keeps it); -1 for a null socket or data, or when the socket
// went away while processing.
int pj_stun_reuse_on_data_recvfrom(pj_stun_sock* sock, const void* data, unsigned len, const char* host,
                                   pj_uint16_t port);
