#pragma once
// The TURN client session (RFC 5766): one relayed address on a TURN server,
// kept alive with refreshes and keep-alives, moved to the next resolved
// server when an allocation fails, deallocated on shutdown; with its data
// path (permissions, channels, Send and Data indications, ChannelData). In
// Lync mode it speaks the MS-TURN dialect's allocation rules. The session is
// transport-less: its owner (the TURN socket) feeds it every packet and sends
// what it produces.
#include <pj/hash.h>
#include <pjnath/stun_session.h>

#define PJ_TURN_MAX_DNS_SRV_CNT 4
// MS-TURN: Set Active Destination and Send requests; the data bytes a
// stream's data frame and Send request carry at most.
#define PJ_STUN_SET_ACTIVE_DEST_METHOD 6
#define PJ_STUN_SET_ACTIVE_DEST_REQUEST 0x0006
#define PJ_STUN_MS_SEND_REQUEST 0x0004
#define PJ_TURN_LYNC_FRAME_DATA_MAX 1494
#define PJ_TURN_LYNC_SEND_DATA_MAX 1498
#define PJ_TURN_BWM_MIN_KBPS 40
#define PJ_TURN_BWM_MAX_KBPS 200
#define PJ_TURN_KEEP_ALIVE_SEC 15
#define PJ_TURN_REFRESH_SEC_BEFORE 15
#define PJ_TURN_PERM_TIMEOUT 300
#define PJ_TURN_CHANNEL_MIN 0x4000
#define PJ_TURN_CHANNEL_MAX 0x7FFF
#define PJ_TURN_BUF_LEN 2000
#define PJNATH_ETURNINTP (PJNATH_ERRNO_START + 120)

enum pj_turn_tp_type { PJ_TURN_TP_UDP = 17, PJ_TURN_TP_TCP = 6, PJ_TURN_TP_TLS = 255 };
enum pj_turn_state_t {
    PJ_TURN_STATE_NULL,
    PJ_TURN_STATE_RESOLVING,
    PJ_TURN_STATE_RESOLVED,
    PJ_TURN_STATE_ALLOCATING,
    PJ_TURN_STATE_READY,
    PJ_TURN_STATE_DEALLOCATING,
    PJ_TURN_STATE_DEALLOCATED,
    PJ_TURN_STATE_DESTROYING,
};

struct pj_turn_session;
struct pj_dns_resolver;

// The selected pair as the bandwidth commit describes it.
struct pj_ice_sess_cand_addrs
{
    pj_sockaddr local_addr;
    pj_sockaddr local_base;
    pj_bool_t local_is_relay;
    pj_sockaddr remote_addr;
    pj_bool_t remote_is_relay;
    int remote_location;
    int local_location;
};

struct pj_turn_session_cb
{
    pj_status_t (*on_send_pkt)(pj_turn_session* sess, const pj_uint8_t* pkt, unsigned pkt_len,
                               const pj_sockaddr_t* dst_addr, unsigned dst_addr_len);
    void (*on_channel_bound)(pj_turn_session* sess, const pj_sockaddr_t* peer_addr, unsigned addr_len, unsigned ch_num);
    void (*on_rx_data)(pj_turn_session* sess, void* pkt, unsigned pkt_len, const pj_sockaddr_t* peer_addr,
                       unsigned addr_len);
    void (*on_state)(pj_turn_session* sess, int old_state, int new_state);
    void (*on_set_alternate_server)(pj_turn_session* sess, const pj_sockaddr_t* addr);
    const pj_sockaddr_t* (*on_get_alternate_server)(pj_turn_session* sess);
};

struct pj_turn_alloc_param
{
    int bandwidth;
    int lifetime;
    int ka_interval;
};

struct pj_turn_session_info
{
    int state;
    pj_status_t last_status;
    int conn_type;
    pj_sockaddr server;
    pj_sockaddr local_addr;
    pj_sockaddr mapped_addr;
    pj_sockaddr relay_addr;
    int lifetime;
};

// What a Lync allocation tells the server about the call for bandwidth
// management, supplied by the ICE stream transport that owns the allocation.
struct pj_turn_bwm_info
{
    unsigned comp_id;                    // 0: no component
    int role;                            // the transport's role at creation; 1 controlled
    int remote_location;
    int local_location;
    const pj_sockaddr* remote_host;      // the component's first remote host candidate, or null
    const pj_sockaddr* remote_relay;     // its first remote relayed candidate, or null
    const char* relay_uuid;              // the cloud relay identifier, or empty
};
typedef pj_bool_t (*pj_turn_bwm_query)(void* user, pj_turn_bwm_info* info);

const char* pj_turn_state_name(int state);
void pj_turn_alloc_param_default(pj_turn_alloc_param* prm);
void pj_turn_alloc_param_copy(pj_pool_t* pool, pj_turn_alloc_param* dst, const pj_turn_alloc_param* src);

pj_status_t pj_turn_session_create(pj_stun_config* cfg, const char* name, int af, int conn_type,
                                   pj_grp_lock_t* grp_lock, const pj_turn_session_cb* cb, unsigned options,
                                   void* user_data, pj_turn_session** p_sess);
pj_status_t pj_turn_session_shutdown(pj_turn_session* sess);
// TURN client sessions of the process not destroyed yet (a session being
// deallocated counts until the server answered or gave up).
int pj_turn_session_alive_count();
pj_status_t pj_turn_session_destroy(pj_turn_session* sess, pj_status_t last_err);
pj_status_t pj_turn_session_get_info(pj_turn_session* sess, pj_turn_session_info* info);
pj_status_t pj_turn_session_set_user_data(pj_turn_session* sess, void* user_data);
void* pj_turn_session_get_user_data(pj_turn_session* sess);
// True inside the state callback that moves back to Resolved for the next server address.
pj_bool_t pj_turn_session_is_trying_next_server(pj_turn_session* sess);
// Lync bandwidth management: the valid flags of the last local (0x805F) and
// remote (0x805D) site-address responses; true until a response says otherwise.
pj_bool_t pj_turn_session_get_local_site_valid(pj_turn_session* sess);
pj_bool_t pj_turn_session_get_remote_site_valid(pj_turn_session* sess);
pj_grp_lock_t* pj_turn_session_get_grp_lock(pj_turn_session* sess);
pj_stun_session* pj_turn_session_get_stun_session(pj_turn_session* sess);
int pj_turn_session_get_conn_type(pj_turn_session* sess);
const pj_sockaddr* pj_turn_session_get_srv_addr(pj_turn_session* sess);
void pj_turn_session_set_srv_addr(pj_turn_session* sess, const pj_sockaddr* addr);
const pj_stun_ms_sequence_number_attr* pj_turn_session_get_seq_attr_hdr(pj_turn_session* sess);
pj_status_t pj_turn_session_add_seq_attr(pj_stun_msg* msg, pj_turn_session* sess);
void pj_turn_session_set_sock_fd(pj_turn_session* sess, pj_sock_t fd);
void pj_turn_session_set_log(pj_turn_session* sess, unsigned flags);
pj_status_t pj_turn_session_set_software_name(pj_turn_session* sess, const pj_str_t* sw);
// Numeric addresses; a name with a resolver as SRV "_turn._udp.",
// "_turn._tcp." or "_turns._tcp." (with the default port as A fall-back);
// a name without one with the system's resolver.
pj_status_t pj_turn_session_set_server(pj_turn_session* sess, const pj_str_t* domain, int default_port,
                                       pj_dns_resolver* resolver);
pj_status_t pj_turn_session_set_credential(pj_turn_session* sess, const pj_stun_auth_cred* cred);
pj_status_t pj_turn_session_set_turn_stun_credential(pj_turn_session* sess, const pj_stun_auth_cred* cred);
pj_status_t pj_turn_session_alloc(pj_turn_session* sess, const pj_turn_alloc_param* param);

// The ICE session (and its component) whose checks arrive at this server
// connection; null when none. The ICE session must share the group lock.
struct pj_ice_sess;
void pj_turn_session_set_ice_sess(pj_turn_session* sess, pj_ice_sess* ice, unsigned comp_id);

// Bandwidth management (Lync mode) and the cloud relay identifier.
void pj_turn_session_set_bwm_query(pj_turn_session* sess, pj_turn_bwm_query query, void* user);
// The stored site-address response for 0x805D to 0x8060, null for other codes
// or when the last Allocate response had none.
const pj_stun_ms_bwm_site_address_response_attr* pj_turn_session_get_allocation_attr(pj_turn_session* sess, int code);
const pj_sockaddr* pj_turn_session_get_remote_address(pj_turn_session* sess);
const pj_sockaddr* pj_turn_session_get_remote_relay_address(pj_turn_session* sess);
const pj_sockaddr* pj_turn_session_get_local_address(pj_turn_session* sess);
const pj_sockaddr* pj_turn_session_get_local_relay_address(pj_turn_session* sess);
// After a negotiation that does not use the relay: the Allocate that commits
// the bandwidth reservation for the selected pair. Its answer changes nothing.
pj_status_t pj_turn_session_bwm_commit(pj_turn_session* sess, const pj_ice_sess_cand_addrs* pair);

// Data path.
pj_status_t pj_turn_session_set_perm(pj_turn_session* sess, unsigned addr_cnt, const pj_sockaddr addr[],
                                     unsigned options);
pj_status_t pj_turn_session_sendto(pj_turn_session* sess, pj_bool_t raw, const pj_uint8_t* pkt, unsigned pkt_len,
                                   const pj_sockaddr_t* peer_addr, unsigned addr_len);
pj_status_t pj_turn_session_bind_channel(pj_turn_session* sess, const pj_sockaddr_t* peer, unsigned addr_len);
pj_status_t pj_turn_session_on_rx_pkt2(pj_turn_session* sess, void* pkt, pj_size_t pkt_len, pj_size_t* parsed_len,
                                       const pj_sockaddr_t* src_addr, unsigned src_addr_len);

// The length of the first whole frame at the start of a TURN TCP stream, or 0
// while it is incomplete; -1 when the bytes cannot start a frame or the frame
// is longer than `max_frame` (the connection cannot recover). Standard TURN
// (RFC 5766/6062): a STUN message (20-byte header plus its length) or
// ChannelData (4 + length, padded to 4). MS-TURN dialect: a 4-byte frame
// header (type, zero, length) in front of each frame.
long pj_turn_tcp_frame_length(const pj_uint8_t* buf, pj_size_t len, pj_bool_t ms_dialect, pj_size_t max_frame);
