#pragma once
// The ICE session (RFC 5245) of one media stream: local and remote
// candidates, the check list with pruning and pacing, answers to the peer's
// checks (triggered checks, peer-reflexive candidates, role conflicts),
// regular or aggressive nomination, completion, and keep-alives on the
// selected pairs. It sends and receives nothing itself: the owner's transmit
// callback carries every packet and the owner feeds every received one in.
#include <pj/timer.h>
#include <pjnath/stun_session.h>

#define PJ_ICE_MAX_COMP 4
#define PJ_ICE_MAX_CAND 16
#define PJ_ICE_MAX_CHECKS 64
#define PJ_ICE_MAX_VALID_PER_COMP 16
#define PJ_ICE_KEEP_ALIVE_SEC 20
#define PJ_ICE_TA_MSEC 20

#define PJNATH_EICEINPROGRESS (PJNATH_ERRNO_START + 81)
#define PJNATH_EICEFAILED (PJNATH_ERRNO_START + 82)
#define PJNATH_EICEINCOMPID (PJNATH_ERRNO_START + 86)
#define PJNATH_EICEINSRCADDR (PJNATH_ERRNO_START + 88)
#define PJNATH_EICENOHOSTCAND (PJNATH_ERRNO_START + 92)
#define PJNATH_EICENOMTIMEOUT (PJNATH_ERRNO_START + 93)

enum pj_ice_cand_type { PJ_ICE_CAND_TYPE_HOST, PJ_ICE_CAND_TYPE_SRFLX, PJ_ICE_CAND_TYPE_PRFLX, PJ_ICE_CAND_TYPE_RELAYED };
enum pj_ice_cand_transport { PJ_CAND_UDP = 0, PJ_CAND_TCP_ACTIVE = 1, PJ_CAND_TCP_PASSIVE = 2 };
enum pj_ice_sess_role { PJ_ICE_SESS_ROLE_UNKNOWN, PJ_ICE_SESS_ROLE_CONTROLLED, PJ_ICE_SESS_ROLE_CONTROLLING };
enum pj_ice_sess_check_state {
    PJ_ICE_SESS_CHECK_STATE_FROZEN,
    PJ_ICE_SESS_CHECK_STATE_WAITING,
    PJ_ICE_SESS_CHECK_STATE_IN_PROGRESS,
    PJ_ICE_SESS_CHECK_STATE_SUCCEEDED,
    PJ_ICE_SESS_CHECK_STATE_FAILED,
};
enum pj_ice_sess_checklist_state {
    PJ_ICE_SESS_CHECKLIST_ST_IDLE,
    PJ_ICE_SESS_CHECKLIST_ST_RUNNING,
    PJ_ICE_SESS_CHECKLIST_ST_COMPLETED,
};

struct pj_ice_sess_cand
{
    int transport;
    int type;
    pj_status_t status;
    pj_uint8_t comp_id;
    pj_uint8_t transport_id;
    pj_uint16_t local_pref;
    pj_str_t foundation;
    pj_uint32_t prio;
    pj_sockaddr addr;
    pj_sockaddr base_addr;
    pj_sockaddr rel_addr;
};

struct pj_ice_sess_check
{
    pj_ice_sess_cand* lcand;
    pj_ice_sess_cand* rcand;
    pj_uint64_t prio;
    int state;
    pj_stun_tx_data* tdata;
    pj_bool_t nominated;
    pj_status_t err_code;
};

struct pj_ice_sess_checklist
{
    int state;
    unsigned count;
    pj_ice_sess_check checks[PJ_ICE_MAX_CHECKS];
    pj_timer_entry timer;
};

struct pj_ice_sess_comp
{
    pj_ice_sess_check* valid_check;
    pj_ice_sess_check* valid_list[PJ_ICE_MAX_VALID_PER_COMP];
    pj_ice_sess_check* paired_check;
    unsigned valid_cnt;
    pj_ice_sess_check* nominated_check;
    pj_stun_session* stun_sess;
    // The TURN connection's STUN session, for checks from transport id 3.
    pj_stun_session* turn_stun_sess;
};

struct pj_ice_sess;
struct pj_ice_sess_cb
{
    void (*on_ice_complete)(pj_ice_sess* ice, pj_status_t status);
    void (*on_rx_data)(pj_ice_sess* ice, unsigned comp_id, unsigned transport_id, unsigned input_flag, void* pkt,
                       pj_size_t size, const pj_sockaddr_t* src_addr, unsigned src_addr_len);
    pj_status_t (*on_tx_pkt)(pj_ice_sess* ice, unsigned comp_id, unsigned transport_id, const void* pkt,
                             pj_size_t size, const pj_sockaddr_t* dst_addr, unsigned dst_addr_len);
    // Optional: the local address a transport of a component sends from (for the message log).
    pj_status_t (*on_get_local_addr)(pj_ice_sess* ice, unsigned comp_id, unsigned transport_id, pj_sockaddr* addr);
};

struct pj_ice_sess_options
{
    pj_bool_t aggressive;
    unsigned nominated_check_delay;
    int controlled_agent_want_nom_timeout;
};

pj_status_t pj_ice_sess_create(pj_stun_config* stun_cfg, const char* name, int role, unsigned comp_cnt,
                               const pj_ice_sess_cb* cb, const pj_str_t* local_ufrag, const pj_str_t* local_passwd,
                               pj_grp_lock_t* grp_lock, pj_ice_sess** p_ice);
pj_status_t pj_ice_sess_destroy(pj_ice_sess* ice);
pj_status_t pj_ice_sess_get_options(pj_ice_sess* ice, pj_ice_sess_options* opt);
pj_status_t pj_ice_sess_set_options(pj_ice_sess* ice, const pj_ice_sess_options* opt);
pj_status_t pj_ice_sess_change_role(pj_ice_sess* ice, int new_role);
pj_status_t pj_ice_sess_set_prefs(pj_ice_sess* ice, const pj_uint8_t prefs[4]);
pj_status_t pj_ice_sess_add_cand(pj_ice_sess* ice, unsigned comp_id, int transport, unsigned transport_id, int type,
                                 pj_uint16_t local_pref, const pj_str_t* foundation, const pj_sockaddr_t* addr,
                                 const pj_sockaddr_t* base_addr, const pj_sockaddr_t* rel_addr, int addr_len,
                                 unsigned* p_cand_id);
pj_status_t pj_ice_sess_find_default_cand(pj_ice_sess* ice, unsigned comp_id, int* cand_id);
pj_status_t pj_ice_sess_create_check_list(pj_ice_sess* ice, const pj_str_t* rem_ufrag, const pj_str_t* rem_passwd,
                                          unsigned rem_cand_cnt, const pj_ice_sess_cand rem_cand[]);
pj_status_t pj_ice_sess_start_check(pj_ice_sess* ice);
pj_status_t pj_ice_sess_send_data(pj_ice_sess* ice, unsigned comp_id, const void* data, pj_size_t data_len);
pj_status_t pj_ice_sess_on_rx_pkt(pj_ice_sess* ice, unsigned comp_id, unsigned transport_id, unsigned input_flag,
                                  void* pkt, pj_size_t pkt_size, const pj_sockaddr_t* src_addr, int src_addr_len);
const char* pj_ice_get_cand_type_name(int type);
const char* pj_ice_sess_role_name(int role);

// Read access for the owner and the tests.
void* pj_ice_sess_get_user_data(pj_ice_sess* ice);
void pj_ice_sess_set_user_data(pj_ice_sess* ice, void* user_data);
int pj_ice_sess_get_role(pj_ice_sess* ice);
pj_bool_t pj_ice_sess_is_complete(pj_ice_sess* ice);
const pj_ice_sess_checklist* pj_ice_sess_get_checklist(pj_ice_sess* ice);
const pj_ice_sess_comp* pj_ice_sess_get_comp(pj_ice_sess* ice, unsigned comp_id);
pj_uint32_t pj_ice_calc_cand_prio(pj_uint8_t type_pref, pj_uint16_t local_pref, unsigned comp_id);
// Answers a connectivity check that reached `stun_sess` (one of the
// session's own, or for transport id 3 the TURN server connection's) as RFC
// 5245 7.2 asks: PRIORITY required, role conflicts (487 or a role change),
// a success answer with XOR-MAPPED-ADDRESS, then the triggered check, or an
// early check while the peer's candidates are unknown. Other methods get 400.
pj_status_t pj_ice_sess_handle_incoming_check(pj_ice_sess* ice, unsigned comp_id, unsigned transport_id,
                                              pj_stun_session* stun_sess, const pj_stun_rx_data* rdata, void* token,
                                              const pj_sockaddr_t* src, unsigned src_len, pj_bool_t tcp_frame);
// The answer to one of the session's checks, wherever it arrived; the token
// is the one the check was sent with. Anything else is ignored.
void pj_ice_sess_on_stun_request_complete(pj_status_t status, void* token, pj_stun_tx_data* tdata,
                                          const pj_stun_msg* response, const pj_sockaddr_t* src, unsigned src_len);

// The components' STUN sessions' local-address callback: the owner's address
// of the message's transport, or nothing when a piece is missing.
void pj_ice_sess_on_get_local_sockaddr(pj_stun_session* sess, pj_sockaddr* addr, int* addr_len, pj_bool_t* is_turn,
                                       void* token);

// The result of the negotiation once complete.
pj_status_t pj_ice_sess_get_status(pj_ice_sess* ice);
unsigned pj_ice_sess_get_comp_cnt(pj_ice_sess* ice);
unsigned pj_ice_sess_get_lcand_cnt(pj_ice_sess* ice);
const pj_ice_sess_cand* pj_ice_sess_get_lcand(pj_ice_sess* ice, unsigned idx);
unsigned pj_ice_sess_get_rcand_cnt(pj_ice_sess* ice);
// Local fragment and password; the remote ones are empty until the check list exists.
void pj_ice_sess_get_ufrag_pwd(pj_ice_sess* ice, pj_str_t* loc_ufrag, pj_str_t* loc_pwd, pj_str_t* rem_ufrag,
                               pj_str_t* rem_pwd);
// The TURN connection's STUN session of a component: checks on transport id 3 go there.
pj_status_t pj_ice_sess_set_turn_stun_session(pj_ice_sess* ice, unsigned comp_id, pj_stun_session* sess);
// The short-term credential the session signs and checks one component's messages with.
pj_status_t pj_ice_sess_get_stun_cred(pj_ice_sess* ice, unsigned comp_id, pj_stun_auth_cred* cred);
