#pragma once
// BFCP sockets of one session: a UDP socket and a TCP listener on the
// session's bind port, the accepted TCP connection taken as the peer's, and
// one outgoing connection, all on the BFCP service's I/O queue. Every
// callback runs on the service's worker under the session layer's lock, which
// the sockets share as their group lock.
//
// The listener stays open for the whole session. An accepted connection is a
// candidate until the session says it is its peer's (on_tcp_candidate): at
// once when it comes from the peer's address and none is taken yet, else
// once it sends a whole message of the session, which makes it the taken
// connection in place of the one before (the peer's newest connection wins:
// an old one may be a stale connection of the peer's, or anyone's behind the
// same address). Candidates beyond kBsockCandidates push out the oldest. A
// connection that sends no valid message within kBsockSilentMs is closed,
// bytes that do not decode counting as nothing. A taken connection that has
// spoken stays however long it is quiet (an idle floor says nothing over
// TCP) until a newer one of the peer's speaks. So no stranger and no stale
// connection, silent or not, shuts the peer out.
#include <pj/activesock.h>
#include <pj/grp_lock.h>
#include <pj/ioqueue.h>
#include <pj/pool.h>
#include <pj/sock.h>
#include <pj/timer.h>

constexpr int kBsockCandidates = 4;
constexpr long kBsockSilentMs = 10000;

struct bsock_candidate_t
{
    pj_activesock_t* conn;
    pj_uint64_t accepted_ms;
    pj_sockaddr src;
};

struct bsock_t
{
    pj_pool_t* pool;
    void* user_data;
    pj_grp_lock_t* lock;
    pj_sock_t connecting_fd;
    pj_sockaddr peer_addr;
    pj_sockaddr external_addr;
    pj_activesock_t* udp;
    pj_activesock_t* listener;
    pj_activesock_t* accepted; // the accepted connection taken as the peer's
    pj_uint64_t accepted_ms;
    int accepted_heard; // it has sent a valid message
    bsock_candidate_t candidates[kBsockCandidates];
    pj_timer_entry silence_timer;
    int closed;
    pj_activesock_t* outgoing;
    int tcp_send_key;
};

struct bfcp_tp_cb_t
{
    // *remainder: octets left unconsumed at the end of data. Returns the
    // number of whole messages that decoded.
    int (*on_tcp_data)(bsock_t* bs, void* data, pj_size_t size, pj_size_t* remainder);
    void (*on_udp_data)(bsock_t* bs, void* data, pj_size_t size, const pj_sockaddr_t* src, int src_len);
    void (*on_connect_complete)(bsock_t* bs);
    void (*on_accept_complete)(bsock_t* bs, pj_activesock_t* conn);
    // Whether an accepted connection from src is the session's peer: 1 yes,
    // 0 not yet known (data null: just accepted; else wait for more bytes),
    // -1 no. data/size: what the connection has sent so far.
    int (*on_tcp_candidate)(bsock_t* bs, const pj_sockaddr_t* src, const void* data, pj_size_t size);
};

// The sockets live on this I/O queue; the timer heap is shared with them.
pj_status_t bfcp_tp_init(pj_pool_factory* pf, pj_ioqueue_t* ioqueue, pj_timer_heap_t* timer_heap);
void bfcp_tp_exit();
void bfcp_tp_set_cb(const bfcp_tp_cb_t* cb);

// Creates the set on bind_port; lock is the session layer's lock. A failing
// UDP socket returns no set; a failing TCP listener returns the set (its UDP
// socket works) with the failing status.
pj_status_t bsock_create(pj_pool_t* pool, int bind_port, void* user_data, pj_grp_lock_t* lock, bsock_t** out);
// PJ_EPENDING while the connection is under way or made, else the failure.
pj_status_t bsock_start_connect(bsock_t* bs, const pj_sockaddr_t* addr, int addr_len);
pj_status_t bsock_udp_sendto(bsock_t* bs, const void* data, pj_size_t size, int ipv4, const pj_sockaddr_t* addr,
                             int addr_len);
pj_status_t bsock_tcp_send(bsock_t* bs, int passive, const void* data, pj_size_t size);
void bsock_close(bsock_t* bs);
// The local port of the outgoing connection, 0 without one.
int bsock_get_connect_port(bsock_t* bs);
const pj_sockaddr* bsock_get_external_addr(bsock_t* bs);
