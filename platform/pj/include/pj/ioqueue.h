#pragma once
// The I/O queue: sockets registered on one epoll set and dispatched by
// polling. Handlers are called when a socket is readable or writable (level
// triggered); the active sockets build their operations on it. A key
// unregistered during a poll is never dispatched again and is freed at the
// start of a later poll, so handlers may unregister any key.
#include <pj/types.h>

struct pj_ioqueue_t;
struct pj_ioqueue_key_t;
struct pj_grp_lock_t;

struct pj_ioqueue_handler
{
    void (*on_readable)(pj_ioqueue_key_t* key);
    void (*on_writable)(pj_ioqueue_key_t* key);
};

pj_status_t pj_ioqueue_create(pj_pool_t* pool, pj_size_t max_fd, pj_ioqueue_t** ioq);
pj_status_t pj_ioqueue_destroy(pj_ioqueue_t* ioq);
pj_status_t pj_ioqueue_register_sock(pj_pool_t* pool, pj_ioqueue_t* ioq, pj_sock_t sock, void* user_data,
                                     const pj_ioqueue_handler* handler, pj_ioqueue_key_t** key);
// A key with a group lock holds a reference on it and dispatches under it.
pj_status_t pj_ioqueue_register_sock2(pj_pool_t* pool, pj_ioqueue_t* ioq, pj_sock_t sock, pj_grp_lock_t* grp_lock,
                                      void* user_data, const pj_ioqueue_handler* handler, pj_ioqueue_key_t** key);
// Removes the key and closes its socket.
pj_status_t pj_ioqueue_unregister(pj_ioqueue_key_t* key);
pj_status_t pj_ioqueue_want(pj_ioqueue_key_t* key, pj_bool_t readable, pj_bool_t writable);
void* pj_ioqueue_get_user_data(pj_ioqueue_key_t* key);
pj_sock_t pj_ioqueue_get_sock(pj_ioqueue_key_t* key);
// Waits up to timeout (null: do not wait) and dispatches. Returns the number
// of events, or a negative status. Only one thread polls at a time.
int pj_ioqueue_poll(pj_ioqueue_t* ioq, const pj_time_val* timeout);
// Wakes a poll that waits.
void pj_ioqueue_wakeup(pj_ioqueue_t* ioq);
