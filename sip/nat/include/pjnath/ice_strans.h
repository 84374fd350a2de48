#pragma once
// The ICE stream transport: one media stream of one to four components, each
// with a STUN socket (host and server-reflexive candidates) and optionally a
// TURN socket (relayed candidate). It gathers the candidates, creates the ICE
// session with them, starts the checks, carries the session's STUN traffic
// and the media over the right socket and reports gathering and negotiation
// to its owner. Every callback runs under the transport's group lock, which
// its sockets and session share.
#include <pjnath/ice_session.h>
#include <pjnath/stun_sock.h>
#include <pjnath/turn_sock.h>

#define PJ_ICE_ST_MAX_CAND 8
#define PJ_ICE_MAX_REMOTE_CAND 8
#define PJ_ICE_ST_TCP_FRAME_MAX 1500

struct pj_ice_strans;
struct pj_dns_resolver;

enum pj_ice_strans_state {
    PJ_ICE_STRANS_STATE_NULL,
    PJ_ICE_STRANS_STATE_INIT,
    PJ_ICE_STRANS_STATE_READY,
    PJ_ICE_STRANS_STATE_SESS_READY,
    PJ_ICE_STRANS_STATE_NEGO,
    PJ_ICE_STRANS_STATE_RUNNING,
    PJ_ICE_STRANS_STATE_FAILED,
};

enum pj_ice_strans_op {
    PJ_ICE_STRANS_OP_INIT = 0,
    PJ_ICE_STRANS_OP_NEGOTIATION = 1,
    PJ_ICE_STRANS_OP_KEEP_ALIVE = 2,
    PJ_ICE_STRANS_OP_ADDR_CHANGE = 3,
};

// What to gather per component: 0 (and anything above 6) everything.
enum pj_ice_strans_cand_mode {
    PJ_ICE_CAND_MODE_ALL = 0,
    PJ_ICE_CAND_MODE_HOST = 1,
    PJ_ICE_CAND_MODE_SRFLX = 2,
    PJ_ICE_CAND_MODE_RELAY_UDP = 3,
    PJ_ICE_CAND_MODE_RELAY_TCP = 4,
    PJ_ICE_CAND_MODE_HOST_RELAY_UDP = 5,
    PJ_ICE_CAND_MODE_HOST_RELAY_TCP = 6,
};

struct pj_ice_strans_cb
{
    // from_turn: 0 the packet came through the STUN socket, 1 through the TURN socket.
    void (*on_rx_data)(pj_ice_strans* ice_st, unsigned comp_id, unsigned from_turn, void* pkt, pj_size_t size,
                       const pj_sockaddr_t* src_addr, unsigned src_addr_len);
    void (*on_ice_complete)(pj_ice_strans* ice_st, int op, pj_status_t status);
};

struct pj_ice_strans_comp_cfg
{
    int qos_type;
    pj_bool_t qos_ignore_error;
    unsigned so_rcvbuf_size;
    unsigned so_sndbuf_size;
};

struct pj_ice_strans_cfg
{
    int cand_mode;
    char extern_addr[48];
    int af;
    pj_stun_config stun_cfg;
    pj_dns_resolver* resolver;
    pj_ice_sess_options opt;
    struct
    {
        pj_stun_sock_cfg cfg;
        unsigned max_host_cands;
        pj_bool_t loop_addr;
        pj_str_t server;
        pj_uint16_t port;
        pj_bool_t ignore_stun_error;
    } stun;
    struct
    {
        pj_turn_sock_cfg cfg;
        pj_str_t server;
        pj_uint16_t port;
        pj_uint16_t tcp_port;
        int conn_type;
        pj_stun_auth_cred auth_cred;
        pj_turn_alloc_param alloc_param;
    } turn;
    pj_ice_strans_comp_cfg comp[PJ_ICE_MAX_COMP];
    int remote_location;
    int external;
    int use_lync;
};

// Fills the transport's remote candidate list from the owner's remote
// information at creation, before any TURN allocation.
typedef int (*pj_ice_strans_copy_remote_fn)(const void* remote, pj_ice_strans* ice_st);

void pj_ice_strans_cfg_default(pj_ice_strans_cfg* cfg);
void pj_ice_strans_cfg_copy(pj_pool_t* pool, pj_ice_strans_cfg* dst, const pj_ice_strans_cfg* src);
const char* pj_ice_strans_state_name(int state);

pj_status_t pj_ice_strans_create(const char* name, const pj_ice_strans_cfg* cfg, unsigned comp_cnt, void* user_data,
                                 const pj_ice_strans_cb* cb, pj_ice_strans** p_ice_st,
                                 pj_ice_strans_copy_remote_fn copy_fn, int role, const void* remote,
                                 const char* call_id);
pj_status_t pj_ice_strans_destroy(pj_ice_strans* ice_st);
pj_status_t pj_ice_strans_init_ice(pj_ice_strans* ice_st, int role, pj_bool_t host_only, const pj_str_t* local_ufrag,
                                   const pj_str_t* local_passwd);
pj_status_t pj_ice_strans_start_ice(pj_ice_strans* ice_st, const pj_str_t* rem_ufrag, const pj_str_t* rem_passwd,
                                    unsigned rcand_cnt, const pj_ice_sess_cand rcand[]);
pj_status_t pj_ice_strans_stop_ice(pj_ice_strans* ice_st);
pj_status_t pj_ice_strans_sendto(pj_ice_strans* ice_st, unsigned comp_id, const void* data, pj_size_t data_len,
                                 const pj_sockaddr_t* dst_addr, int dst_addr_len);

int pj_ice_strans_get_state(pj_ice_strans* ice_st);
void* pj_ice_strans_get_user_data(pj_ice_strans* ice_st);
pj_grp_lock_t* pj_ice_strans_get_grp_lock(pj_ice_strans* ice_st);
pj_pool_t* pj_ice_strans_get_pool(pj_ice_strans* ice_st);
pj_status_t pj_ice_strans_get_options(pj_ice_strans* ice_st, pj_ice_sess_options* opt);
pj_status_t pj_ice_strans_set_options(pj_ice_strans* ice_st, const pj_ice_sess_options* opt);
pj_bool_t pj_ice_strans_has_sess(pj_ice_strans* ice_st);
pj_bool_t pj_ice_strans_sess_is_running(pj_ice_strans* ice_st);
pj_bool_t pj_ice_strans_sess_is_complete(pj_ice_strans* ice_st);
unsigned pj_ice_strans_get_running_comp_cnt(pj_ice_strans* ice_st);
pj_status_t pj_ice_strans_get_ufrag_pwd(pj_ice_strans* ice_st, pj_str_t* loc_ufrag, pj_str_t* loc_pwd,
                                        pj_str_t* rem_ufrag, pj_str_t* rem_pwd);
unsigned pj_ice_strans_get_cands_count(pj_ice_strans* ice_st, unsigned comp_id);
pj_status_t pj_ice_strans_enum_cands(pj_ice_strans* ice_st, unsigned comp_id, unsigned* count,
                                     pj_ice_sess_cand cand[]);
pj_status_t pj_ice_strans_get_def_cand(pj_ice_strans* ice_st, unsigned comp_id, pj_ice_sess_cand* cand);
const pj_ice_sess_check* pj_ice_strans_get_valid_pair(pj_ice_strans* ice_st, unsigned comp_id);
int pj_ice_strans_get_role(pj_ice_strans* ice_st);
pj_status_t pj_ice_strans_change_role(pj_ice_strans* ice_st, int new_role);
// The role given at creation.
int pj_ice_strans_get_role2(pj_ice_strans* ice_st);
int pj_ice_strans_get_local_location(pj_ice_strans* ice_st);
int pj_ice_strans_get_remote_location(pj_ice_strans* ice_st);
const char* pj_ice_strans_get_relay_uuid(pj_ice_strans* ice_st);
// The remote candidate list that the owner's copy function filled.
// PJ_ICE_MAX_REMOTE_CAND entries; unused ones have component id 0.
pj_ice_sess_cand* pj_ice_strans_get_remote_cand_list(pj_ice_strans* ice_st);
// The address of the first remote candidate of that component and type, or null.
const pj_sockaddr* pj_ice_strans_get_remote_site_addr(pj_ice_strans* ice_st, unsigned comp_id, int type);
pj_turn_sock* pj_ice_strans_get_turn_sock(pj_ice_strans* ice_st, unsigned comp_id);
int pj_ice_strans_get_turn_check_bwn_valid(pj_ice_strans* ice_st);
pj_sock_t pj_ice_strans_comp_sockfd(pj_ice_strans* ice_st, unsigned comp_index, pj_bool_t turn);
const pj_sockaddr* pj_ice_strans_get_valid_check_remote_addr(pj_ice_strans* ice_st, unsigned comp_index);
pj_bool_t pj_ice_strans_valid_check_lcand_is_turn(pj_ice_strans* ice_st, unsigned comp_index);

// A component (the user data of its STUN and TURN sockets) and its transport.
struct pj_ice_strans_comp;
unsigned pj_ice_strans_get_comp_id(pj_ice_strans_comp* comp);
pj_ice_strans* pj_ice_strans_get_ice_st_by_comp(pj_ice_strans_comp* comp);
void* pj_ice_strans_get_user_data_by_comp(pj_ice_strans_comp* comp);
