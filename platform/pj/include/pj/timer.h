#pragma once
// The timer heap: entries ordered by due time (ties by scheduling order),
// cancelled in O(log n), fired by polling. Callbacks run without the heap's
// lock held, so they may schedule and cancel.
#include <pj/types.h>

struct pj_timer_heap_t;
struct pj_timer_entry;
struct pj_grp_lock_t;
typedef void pj_timer_heap_callback(pj_timer_heap_t* timer_heap, pj_timer_entry* entry);

struct pj_timer_entry
{
    void* user_data;
    int id;
    pj_timer_heap_callback* cb;
    // Private to the heap.
    int _heap_index;
    pj_uint64_t _seq;
    pj_uint64_t _due_ms;
    pj_grp_lock_t* _grp_lock;
};

pj_timer_entry* pj_timer_entry_init(pj_timer_entry* entry, int id, void* user_data, pj_timer_heap_callback* cb);
pj_bool_t pj_timer_entry_running(pj_timer_entry* entry);

pj_status_t pj_timer_heap_create(pj_pool_t* pool, pj_size_t count, pj_timer_heap_t** ht);
void pj_timer_heap_destroy(pj_timer_heap_t* ht);
// The clock the heap reads, in milliseconds; the monotonic clock by default.
// Tests give a fake one.
typedef pj_uint64_t pj_timer_clock(void* user);
void pj_timer_heap_set_clock(pj_timer_heap_t* ht, pj_timer_clock* clock, void* user);
pj_uint64_t pj_timer_heap_now(pj_timer_heap_t* ht);
// Called, outside the heap's lock, when a schedule makes an entry the
// earliest one: the thread that sleeps until the heap's next deadline (in an
// ioqueue poll) is woken to wait again for the new one. Null for none.
typedef void pj_timer_heap_wakeup(void* user);
void pj_timer_heap_set_wakeup(pj_timer_heap_t* ht, pj_timer_heap_wakeup* wakeup, void* user);

// PJ_EINVALIDOP when the entry is already scheduled.
pj_status_t pj_timer_heap_schedule(pj_timer_heap_t* ht, pj_timer_entry* entry, const pj_time_val* delay);
// Sets the entry's id to id_val and holds a reference on grp_lock until the
// entry fires or is cancelled.
pj_status_t pj_timer_heap_schedule_w_grp_lock(pj_timer_heap_t* ht, pj_timer_entry* entry, const pj_time_val* delay,
                                              int id_val, pj_grp_lock_t* grp_lock);
// Number of entries cancelled (0 or 1).
int pj_timer_heap_cancel(pj_timer_heap_t* ht, pj_timer_entry* entry);
// Cancels and sets the entry's id to id_val.
int pj_timer_heap_cancel_if_active(pj_timer_heap_t* ht, pj_timer_entry* entry, int id_val);
pj_size_t pj_timer_heap_count(pj_timer_heap_t* ht);
pj_status_t pj_timer_heap_earliest_time(pj_timer_heap_t* ht, pj_time_val* timeval);
// Fires every due entry; next_delay (optional) receives the time until the
// next one, or a very large delay when none is left.
unsigned pj_timer_heap_poll(pj_timer_heap_t* ht, pj_time_val* next_delay);
