#pragma once
// What the active sockets need of the I/O queue beyond its interface.
#include <pj/ioqueue.h>

pj_status_t pj_sock_set_nonblocking_fd(int fd);
// Called once when the key's memory is freed (after unregistering, at a later poll).
void pj_ioqueue_key_set_free_hook(pj_ioqueue_key_t* key, void (*fn)(void* owner), void* owner);
bool pj_ioqueue_key_closing(pj_ioqueue_key_t* key);
