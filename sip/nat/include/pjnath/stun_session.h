#pragma once
// A STUN session: one endpoint's STUN conversation over a transport its owner
// provides. It signs and sends requests as client transactions, matches and
// authenticates responses, retries long-term challenges (at most 3 new
// nonces in a row), answers retransmitted requests from a response cache and
// hands requests and indications to its owner. Everything runs under the
// session's group lock, which the owner may share.
#include <pj/list.h>
#include <pj/timer.h>
#include <pjnath/stun_auth.h>
#include <pjnath/stun_config.h>
#include <pjnath/stun_msg.h>
#include <pjnath/stun_transaction.h>

struct pj_stun_session;
struct pj_stun_tx_data;
struct pj_grp_lock_t;

// Connection types (the TURN transport numbers).
enum pj_stun_conn_type { PJ_STUN_CONN_UNSET = 0, PJ_STUN_CONN_UDP = 17, PJ_STUN_CONN_TCP = 6, PJ_STUN_CONN_TLS = 255 };

// Log flags.
enum pj_stun_sess_msg_log_flag {
    PJ_STUN_SESS_LOG_TX_REQ = 1,
    PJ_STUN_SESS_LOG_TX_RES = 2,
    PJ_STUN_SESS_LOG_TX_IND = 4,
    PJ_STUN_SESS_LOG_RX_REQ = 8,
    PJ_STUN_SESS_LOG_RX_RES = 16,
    PJ_STUN_SESS_LOG_RX_IND = 32,
};

// Receive options beyond the decoder's.
enum pj_stun_sess_rx_options { PJ_STUN_NO_AUTHENTICATE = 4, PJ_STUN_AUTH_TURN_STUN = 0x10 };

struct pj_stun_rx_data
{
    pj_stun_msg* msg;
    pj_stun_req_cred_info info;
};

struct pj_stun_session_cb
{
    pj_status_t (*on_send_msg)(pj_stun_session* sess, void* token, const void* pkt, pj_size_t pkt_size,
                               const pj_sockaddr_t* dst_addr, unsigned addr_len);
    pj_status_t (*on_rx_request)(pj_stun_session* sess, const pj_uint8_t* pkt, unsigned pkt_len,
                                 const pj_stun_rx_data* rdata, void* token, const pj_sockaddr_t* src_addr,
                                 unsigned src_addr_len);
    void (*on_request_complete)(pj_stun_session* sess, pj_status_t status, void* token, pj_stun_tx_data* tdata,
                                const pj_stun_msg* response, const pj_sockaddr_t* src_addr, unsigned src_addr_len);
    pj_status_t (*on_rx_indication)(pj_stun_session* sess, const pj_uint8_t* pkt, unsigned pkt_len,
                                    const pj_stun_msg* msg, void* token, const pj_sockaddr_t* src_addr,
                                    unsigned src_addr_len);
    void (*on_set_alternate_server)(pj_stun_session* sess, const pj_sockaddr_t* addr);
    const pj_sockaddr_t* (*on_get_alternate_server)(pj_stun_session* sess);
    void (*on_get_local_socketaddr)(pj_stun_session* sess, pj_sockaddr* addr, int* addr_len, pj_bool_t* is_turn,
                                    void* token);
};

struct pj_stun_tx_data
{
    PJ_DECL_LIST_MEMBER(pj_stun_tx_data);
    pj_pool_t* pool;
    pj_stun_session* sess;
    pj_stun_msg* msg;
    void* token;
    pj_stun_client_tsx* client_tsx;
    pj_bool_t retransmit;
    pj_bool_t is_tcp_frame;
    pj_bool_t use_turn_stun;
    pj_uint32_t msg_magic;
    pj_uint8_t msg_key[12];
    pj_stun_req_cred_info auth_info;
    void* pkt;
    unsigned max_len;
    pj_size_t pkt_size;
    const pj_sockaddr_t* dst_addr;
    unsigned addr_len;
    pj_timer_entry res_timer;
};

pj_status_t pj_stun_session_create(pj_stun_config* cfg, const char* name, const pj_stun_session_cb* cb,
                                   pj_bool_t fingerprint, pj_grp_lock_t* grp_lock, pj_stun_session** p_sess);
pj_status_t pj_stun_session_destroy(pj_stun_session* sess);
pj_status_t pj_stun_session_set_user_data(pj_stun_session* sess, void* user_data);
void* pj_stun_session_get_user_data(pj_stun_session* sess);
pj_grp_lock_t* pj_stun_session_get_grp_lock(pj_stun_session* sess);
pj_status_t pj_stun_session_set_software_name(pj_stun_session* sess, const pj_str_t* sw);
pj_status_t pj_stun_session_set_credential(pj_stun_session* sess, int auth_type, const pj_stun_auth_cred* cred);
pj_status_t pj_stun_session_set_turn_stun_credential(pj_stun_session* sess, const pj_stun_auth_cred* cred);
pj_status_t pj_stun_session_set_conn_type(pj_stun_session* sess, int conn_type);
int pj_stun_session_get_conn_type(pj_stun_session* sess);
void pj_stun_session_set_log(pj_stun_session* sess, unsigned flags);
pj_bool_t pj_stun_session_use_fingerprint(pj_stun_session* sess, pj_bool_t use);

pj_status_t pj_stun_session_create_req(pj_stun_session* sess, pj_bool_t use_turn_stun, int msg_type,
                                       pj_uint32_t magic, const pj_uint8_t tsx_id[12], pj_stun_tx_data** p_tdata);
pj_status_t pj_stun_session_create_ind(pj_stun_session* sess, int msg_type, pj_stun_tx_data** p_tdata);
pj_status_t pj_stun_session_create_res(pj_stun_session* sess, const pj_stun_rx_data* rdata, unsigned err_code,
                                       const pj_str_t* err_msg, pj_stun_tx_data** p_tdata);
pj_status_t pj_stun_session_send_msg(pj_stun_session* sess, void* token, pj_bool_t cache_res, pj_bool_t retransmit,
                                     const pj_sockaddr_t* dst_addr, unsigned addr_len, pj_stun_tx_data* tdata);
pj_status_t pj_stun_session_respond(pj_stun_session* sess, const pj_stun_rx_data* rdata, unsigned code,
                                    const char* err_msg, void* token, pj_bool_t cache, const pj_sockaddr_t* dst_addr,
                                    unsigned addr_len);
pj_status_t pj_stun_session_cancel_req(pj_stun_session* sess, pj_stun_tx_data* tdata, pj_bool_t notify,
                                       pj_status_t status);
pj_status_t pj_stun_session_retransmit_req(pj_stun_session* sess, pj_stun_tx_data* tdata, pj_bool_t mod_count);
pj_status_t pj_stun_session_on_rx_pkt(pj_stun_session* sess, const void* packet, pj_size_t pkt_size,
                                      unsigned options, void* token, pj_size_t* parsed_len,
                                      const pj_sockaddr_t* src_addr, unsigned src_addr_len);
void pj_stun_msg_destroy_tdata(pj_stun_session* sess, pj_stun_tx_data* tdata);
