#pragma once
// Active sockets: a socket on the I/O queue that keeps reading into its own
// buffers and reports data, accepted connections and connect results to
// callbacks. Stream reads hand the unconsumed tail back: the callback sets
// *remainder to the bytes it left at the end of the data, and they come again
// in front of the next read. A stream whose unconsumed bytes fill the whole
// buffer is reported with PJ_ETOOBIG and reading stops.
#include <pj/sock.h>
#include <pj/types.h>

struct pj_activesock_t;
struct pj_ioqueue_t;
struct pj_grp_lock_t;
struct pj_timer_heap_t;

struct pj_activesock_cb
{
    // Return false when the socket was closed in the callback.
    pj_bool_t (*on_data_read)(pj_activesock_t* asock, void* data, pj_size_t size, pj_status_t status,
                              pj_size_t* remainder);
    pj_bool_t (*on_data_recvfrom)(pj_activesock_t* asock, void* data, pj_size_t size, const pj_sockaddr_t* src_addr,
                                  int addr_len, pj_status_t status);
    pj_bool_t (*on_data_sent)(pj_activesock_t* asock, void* send_key, pj_ssize_t sent);
    pj_bool_t (*on_accept_complete)(pj_activesock_t* asock, pj_sock_t newsock, const pj_sockaddr_t* src_addr,
                                    int src_addr_len);
    pj_bool_t (*on_connect_complete)(pj_activesock_t* asock, pj_status_t status);
};

struct pj_activesock_cfg
{
    pj_grp_lock_t* grp_lock;
    unsigned async_cnt;
    int concurrency;
};
void pj_activesock_cfg_default(pj_activesock_cfg* cfg);

pj_status_t pj_activesock_create(pj_pool_t* pool, pj_sock_t sock, int sock_type, const pj_activesock_cfg* opt,
                                 pj_ioqueue_t* ioqueue, const pj_activesock_cb* cb, void* user_data,
                                 pj_activesock_t** p_asock);
// Creates, binds (addr may be null: any address, any port) and wraps a UDP socket.
pj_status_t pj_activesock_create_udp(pj_pool_t* pool, const pj_sockaddr* addr, const pj_activesock_cfg* opt,
                                     pj_ioqueue_t* ioqueue, const pj_activesock_cb* cb, void* user_data,
                                     pj_activesock_t** p_asock, pj_sockaddr* bound_addr);
pj_status_t pj_activesock_close(pj_activesock_t* asock);
void* pj_activesock_get_user_data(pj_activesock_t* asock);
pj_status_t pj_activesock_set_user_data(pj_activesock_t* asock, void* user_data);
pj_sock_t pj_activesock_get_sock(pj_activesock_t* asock);
// The timer heap and group lock that the socket's owner shares with it: the
// group lock serialises the callbacks with the owner and keeps the socket's
// memory until the group goes.
pj_status_t pj_activesock_set_timer_heap(pj_activesock_t* asock, pj_timer_heap_t* heap);
pj_timer_heap_t* pj_activesock_get_timer_heap(pj_activesock_t* asock);
pj_status_t pj_activesock_set_grp_lock(pj_activesock_t* asock, pj_grp_lock_t* grp_lock);

pj_status_t pj_activesock_start_read(pj_activesock_t* asock, pj_pool_t* pool, unsigned buff_size, pj_uint32_t flags);
pj_status_t pj_activesock_start_recvfrom(pj_activesock_t* asock, pj_pool_t* pool, unsigned buff_size,
                                         pj_uint32_t flags);
pj_status_t pj_activesock_start_accept(pj_activesock_t* asock, pj_pool_t* pool);
pj_status_t pj_activesock_start_connect(pj_activesock_t* asock, pj_pool_t* pool, const pj_sockaddr_t* remaddr,
                                        int addr_len);

// Sends now when the socket takes it (PJ_SUCCESS, *size = bytes sent), else
// queues a copy and returns PJ_EPENDING; on_data_sent reports it later.
pj_status_t pj_activesock_send(pj_activesock_t* asock, void* send_key, const void* data, pj_ssize_t* size,
                               unsigned flags);
pj_status_t pj_activesock_sendto(pj_activesock_t* asock, void* send_key, const void* data, pj_ssize_t* size,
                                 unsigned flags, const pj_sockaddr_t* addr, int addr_len);
