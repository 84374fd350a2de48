#pragma once
// The TURN socket: a TURN client session on a real UDP socket or TCP
// connection to the server. It (re)connects whenever the session reaches
// Resolved, starts the allocation once connected, cuts a TCP stream into
// frames for the session, writes what the session sends, and hands relayed
// data and state changes to its owner.
#include <pj/sock.h>
#include <pjnath/turn_session.h>

struct pj_turn_sock;

struct pj_turn_sock_cb
{
    void (*on_rx_data)(pj_turn_sock* sock, void* pkt, unsigned pkt_len, const pj_sockaddr_t* peer_addr,
                       unsigned addr_len);
    void (*on_state)(pj_turn_sock* sock, int old_state, int new_state);
    void (*on_set_alternate_server)(pj_turn_sock* sock, const pj_sockaddr_t* addr);
    const pj_sockaddr_t* (*on_get_alternate_server)(pj_turn_sock* sock);
};

struct pj_turn_sock_cfg
{
    pj_grp_lock_t* grp_lock;
    unsigned max_pkt_size;
    int qos_type;
    pj_bool_t qos_ignore_error;
    unsigned qos_dscp; // 0: the QoS type's own DSCP
    pj_sockaddr bound_addr;
    pj_uint16_t port_range;
    unsigned so_rcvbuf_size;
    unsigned so_sndbuf_size;
};

void pj_turn_sock_cfg_default(pj_turn_sock_cfg* cfg);
pj_status_t pj_turn_sock_create(pj_stun_config* cfg, int af, int conn_type, const pj_turn_sock_cb* cb,
                                const pj_turn_sock_cfg* setting, void* user_data, pj_turn_sock** p_turn_sock);
pj_status_t pj_turn_sock_destroy(pj_turn_sock* turn_sock);
pj_status_t pj_turn_sock_alloc(pj_turn_sock* turn_sock, const pj_str_t* domain, int default_port, pj_dns_resolver* resolver,
                               const pj_stun_auth_cred* cred, const pj_stun_auth_cred* turn_stun_cred,
                               const pj_turn_alloc_param* param);
pj_status_t pj_turn_sock_set_perm(pj_turn_sock* turn_sock, unsigned addr_cnt, const pj_sockaddr addr[],
                                  unsigned options);
pj_status_t pj_turn_sock_sendto(pj_turn_sock* turn_sock, pj_bool_t raw, const pj_uint8_t* pkt, unsigned pkt_len,
                                const pj_sockaddr_t* addr, unsigned addr_len);
pj_status_t pj_turn_sock_bind_channel(pj_turn_sock* turn_sock, const pj_sockaddr_t* peer, unsigned addr_len);
pj_status_t pj_turn_sock_get_info(pj_turn_sock* turn_sock, pj_turn_session_info* info);
pj_turn_session* pj_turn_sock_get_session(pj_turn_sock* turn_sock);
pj_stun_session* pj_turn_sock_get_turn_stun_session(pj_turn_sock* turn_sock);
void pj_turn_sock_set_role(pj_turn_sock* turn_sock, int role);
int pj_turn_sock_get_role(pj_turn_sock* turn_sock);
pj_bool_t pj_turn_sock_is_trying_next_server(pj_turn_sock* turn_sock);
void pj_turn_sock_set_trying_next_server(pj_turn_sock* turn_sock, pj_bool_t trying);
void pj_turn_sock_set_session_srv_addr(pj_turn_sock* turn_sock, const pj_sockaddr* addr);
pj_status_t pj_turn_sock_set_user_data(pj_turn_sock* turn_sock, void* user_data);
void* pj_turn_sock_get_user_data(pj_turn_sock* turn_sock);
pj_grp_lock_t* pj_turn_sock_get_grp_lock(pj_turn_sock* turn_sock);
int pj_turn_sock_get_conn_type(pj_turn_sock* turn_sock);
pj_status_t pj_turn_sock_lock(pj_turn_sock* turn_sock);
pj_status_t pj_turn_sock_unlock(pj_turn_sock* turn_sock);
void pj_turn_sock_set_log(pj_turn_sock* turn_sock, unsigned flags);
pj_status_t pj_turn_sock_set_software_name(pj_turn_sock* turn_sock, const pj_str_t* sw);
pj_sock_t pj_turn_get_sockfd(pj_turn_sock* turn_sock);
pj_bool_t pj_turn_sock_get_local_site_valid(pj_turn_sock* turn_sock);
pj_bool_t pj_turn_sock_get_remote_site_valid(pj_turn_sock* turn_sock);
