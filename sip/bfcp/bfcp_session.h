#pragma once
// BFCP sessions, one per call (keyed by the call ID): transactions, the
// session's own answers (Hello, FloorRequestStatus and FloorStatus
// acknowledgements), Hello keep-alive, UDP retransmission and the peer's
// address. Every other received message goes to the call's floor-control
// role.
//
// Lock order: a role's lock ("cli_mtx", "svr_mtx"), then "tsx_mtx", the one
// lock of all sessions. The sockets dispatch under "tsx_mtx" (it is their
// group lock) and the timers take it, so role callbacks run with it held and
// must never take a role lock. Looking sessions up and building messages take
// it as well: the worker does both while the user-agent thread changes the
// list and a session's pool.
#include "bfcp_msg.h"
#include "bfcp_tp.h"

#include <pj/ioqueue.h>
#include <pj/timer.h>

#include <cstdint>

struct bfcp_session_t;
typedef int bfcp_recv_cb(bfcp_msg_t* msg, void* user_data);

struct bfcp_session_queued_t
{
    bfcp_msg_t* msg;
    bfcp_session_queued_t* next;
};

struct bfcp_session_t
{
    int cid;
    pj_pool_t* pool;
    pj_pool_t* rx_pool; // received messages, reset after each one
    // Messages built to be sent and the send queue's entries: reset once it
    // has grown past a few kilobytes and no message of it is queued or held
    // by a role (built, not yet handed to bfcp_session_send_msg), so that a
    // session's memory stays bounded whatever arrives.
    pj_pool_t* msg_pool;
    int32_t msgs_held;
    uint16_t transport;    // 1 UDP, 2 TCP
    uint16_t session_type; // 1 client (connects), 2 server (passive)
    int32_t conn_state;    // 0 idle, 1 connecting, 2 connected
    uint16_t local_tcp_port;
    uint16_t bind_port;
    uint16_t mapped_port;
    uint16_t follow_source; // 0 off, 1 on, 2 a new source was adopted
    uint16_t acknowledged;
    uint16_t hello_received;
    uint16_t loop_dst_port;
    uint32_t conf_id;
    uint16_t user_id;
    uint16_t floor_id;
    uint16_t floor_req_id;
    uint16_t tsx_counter;
    uint8_t encode_buf[1000];
    bfcp_session_queued_t* send_queue;
    // The encoded message waiting for its answer (UDP) or for the connection
    // (TCP), sent again by the retransmission timer; pending_len 0: none.
    uint8_t pending_buf[1000];
    uint32_t pending_len;
    // Datagrams from a source that is not the negotiated peer (nor adopted
    // by following, nor the call's relay): counted and dropped.
    uint32_t dropped_strangers;
    pj_sockaddr remote_addr;
    pj_uint64_t remote_heard_ms; // last datagram from the remote address, or the negotiation
    pj_timer_entry hello_timer;
    pj_timer_entry queue_timer;
    pj_timer_entry retrans_timer;
    pj_time_val retrans_delay;
    int32_t base_delay_ms;
    int32_t retrans_count;
    int32_t pending_primitive;
    int32_t peer_knows_93;
    int32_t destroyed;
    bfcp_recv_cb* recv_cb;
    void* user_data;
    bsock_t* sock;
    bfcp_session_t* next_dead;
};

// ioqueue (may be null) is woken when a timer is armed for at once.
pj_status_t bfcp_session_layer_init(pj_pool_factory* pf, pj_timer_heap_t* timer_heap, int hello_interval,
                                    pj_ioqueue_t* ioqueue);
void bfcp_seeeion_layer_exit();
// Frees the memory of destroyed sessions; the worker calls it between polls,
// when no timer or socket callback of theirs can be running.
void bfcp_session_layer_reap();
pj_grp_lock_t* bfcp_session_layer_lock();

int bfcp_session_create(int cid, int bind_port, int mapped_port, int loop_port, int follow_source);
bfcp_session_t* bfcp_session_find_session(int cid);
int bfcp_session_get_port(int cid);
pj_status_t bfcp_session_set_param(bfcp_session_t* s, uint32_t conf_id, uint16_t user_id, uint16_t floor_id,
                                   const pj_sockaddr* remote, int transport, int session_type, void* user_data,
                                   bfcp_recv_cb* cb);
pj_status_t bfcp_session_create_req(bfcp_session_t* s, int primitive, int req_status, bfcp_msg_t** out);
pj_status_t bfcp_session_create_response(bfcp_session_t* s, const bfcp_msg_t* received, int primitive,
                                         int req_status, bfcp_msg_t** out);
pj_status_t bfcp_session_send_msg(bfcp_session_t* s, bfcp_msg_t* msg);
void bfcp_session_destroy(bfcp_session_t* s);

// The transport's callbacks (registered by bfcp_session_layer_init).
int bfcp_session_tcp_rx_data_cb(bsock_t* bs, void* data, pj_size_t size, pj_size_t* remainder);
void bfcp_session_udp_rx_data_cb(bsock_t* bs, void* data, pj_size_t size, const pj_sockaddr_t* src, int src_len);
void bfcp_session_connect_complete_cb(bsock_t* bs);
void bfcp_session_accept_complete_cb(bsock_t* bs, pj_activesock_t* conn);
int bfcp_session_tcp_candidate_cb(bsock_t* bs, const pj_sockaddr_t* src, const void* data, pj_size_t size);
