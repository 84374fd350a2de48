#pragma once
// Group locks: one recursive lock and one reference count shared by the
// objects of a session (socket, STUN session, timers). Acquiring takes a
// reference, so the group is destroyed only after the last holder releases:
// its destroy handlers run once, in the order they were added, when the count
// reaches zero.
#include <pj/types.h>

struct pj_grp_lock_t;
struct pj_grp_lock_config
{
    unsigned flags;
};
void pj_grp_lock_config_default(pj_grp_lock_config* cfg);

pj_status_t pj_grp_lock_create(pj_pool_t* pool, const pj_grp_lock_config* cfg, pj_grp_lock_t** glock);
pj_status_t pj_grp_lock_create_w_handler(pj_pool_t* pool, const pj_grp_lock_config* cfg, void* member,
                                         void (*handler)(void* member), pj_grp_lock_t** glock);
// Runs the handlers and frees the group at once, whatever its count.
pj_status_t pj_grp_lock_destroy(pj_grp_lock_t* glock);
pj_status_t pj_grp_lock_acquire(pj_grp_lock_t* glock);
pj_status_t pj_grp_lock_tryacquire(pj_grp_lock_t* glock);
// Unlocks, then drops the reference taken by acquire: PJ_EGONE when that was
// the last one and the group is gone.
pj_status_t pj_grp_lock_release(pj_grp_lock_t* glock);
pj_status_t pj_grp_lock_add_handler(pj_grp_lock_t* glock, pj_pool_t* pool, void* member, void (*handler)(void* member));
pj_status_t pj_grp_lock_del_handler(pj_grp_lock_t* glock, void* member, void (*handler)(void* member));
pj_status_t pj_grp_lock_add_ref(pj_grp_lock_t* glock);
// PJ_EGONE when the count reached zero and the group was destroyed.
pj_status_t pj_grp_lock_dec_ref(pj_grp_lock_t* glock);
int pj_grp_lock_get_ref(pj_grp_lock_t* glock);
