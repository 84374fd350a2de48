// The timer heap: a binary min-heap of entries keyed by (due time, sequence).
#include <pj/grp_lock.h>
#include <pj/os.h>
#include <pj/timer.h>

#include <mutex>
#include <vector>

struct pj_timer_heap_t
{
    std::recursive_mutex mutex;
    std::vector<pj_timer_entry*> heap;
    pj_uint64_t nextSeq = 1;
    pj_timer_clock* clock = nullptr;
    void* clockUser = nullptr;
    pj_timer_heap_wakeup* wakeup = nullptr;
    void* wakeupUser = nullptr;
};

namespace {
bool earlier(const pj_timer_entry* a, const pj_timer_entry* b)
{
    return a->_due_ms < b->_due_ms || (a->_due_ms == b->_due_ms && a->_seq < b->_seq);
}

void place(pj_timer_heap_t* ht, size_t i, pj_timer_entry* e)
{
    ht->heap[i] = e;
    e->_heap_index = (int)i;
}

void siftUp(pj_timer_heap_t* ht, size_t i)
{
    pj_timer_entry* e = ht->heap[i];
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        if (!earlier(e, ht->heap[parent]))
            break;
        place(ht, i, ht->heap[parent]);
        i = parent;
    }
    place(ht, i, e);
}

void siftDown(pj_timer_heap_t* ht, size_t i)
{
    size_t n = ht->heap.size();
    pj_timer_entry* e = ht->heap[i];
    for (;;) {
        size_t c = 2 * i + 1;
        if (c >= n)
            break;
        if (c + 1 < n && earlier(ht->heap[c + 1], ht->heap[c]))
            ++c;
        if (!earlier(ht->heap[c], e))
            break;
        place(ht, i, ht->heap[c]);
        i = c;
    }
    place(ht, i, e);
}

// Takes the entry out of the heap; the caller holds the heap's lock.
void removeAt(pj_timer_heap_t* ht, size_t i)
{
    pj_timer_entry* e = ht->heap[i];
    pj_timer_entry* last = ht->heap.back();
    ht->heap.pop_back();
    e->_heap_index = -1;
    if (i < ht->heap.size()) {
        place(ht, i, last);
        siftDown(ht, i);
        siftUp(ht, last->_heap_index);
    }
}
} // namespace

pj_timer_entry* pj_timer_entry_init(pj_timer_entry* entry, int id, void* user_data, pj_timer_heap_callback* cb)
{
    entry->id = id;
    entry->user_data = user_data;
    entry->cb = cb;
    entry->_heap_index = -1;
    entry->_seq = 0;
    entry->_due_ms = 0;
    entry->_grp_lock = nullptr;
    return entry;
}

pj_bool_t pj_timer_entry_running(pj_timer_entry* entry) { return entry->_heap_index >= 0; }

pj_status_t pj_timer_heap_create(pj_pool_t*, pj_size_t count, pj_timer_heap_t** ht)
{
    if (!ht)
        return PJ_EINVAL;
    *ht = new pj_timer_heap_t;
    (*ht)->heap.reserve(count);
    return PJ_SUCCESS;
}

void pj_timer_heap_destroy(pj_timer_heap_t* ht)
{
    if (!ht)
        return;
    for (auto* e : ht->heap) {
        e->_heap_index = -1;
        if (e->_grp_lock)
            pj_grp_lock_dec_ref(e->_grp_lock);
    }
    delete ht;
}

void pj_timer_heap_set_clock(pj_timer_heap_t* ht, pj_timer_clock* clock, void* user)
{
    std::lock_guard<std::recursive_mutex> lock(ht->mutex);
    ht->clock = clock;
    ht->clockUser = user;
}

void pj_timer_heap_set_wakeup(pj_timer_heap_t* ht, pj_timer_heap_wakeup* wakeup, void* user)
{
    std::lock_guard<std::recursive_mutex> lock(ht->mutex);
    ht->wakeup = wakeup;
    ht->wakeupUser = user;
}

pj_uint64_t pj_timer_heap_now(pj_timer_heap_t* ht)
{
    return ht->clock ? ht->clock(ht->clockUser) : pj_get_monotonic_msec();
}

static pj_status_t schedule(pj_timer_heap_t* ht, pj_timer_entry* entry, const pj_time_val* delay, bool setId, int id,
                            pj_grp_lock_t* glock)
{
    if (!ht || !entry || !delay || !entry->cb)
        return PJ_EINVAL;
    if (delay->sec < 0 || delay->msec < 0)
        return PJ_EINVAL;
    pj_timer_heap_wakeup* wakeup = nullptr;
    void* wakeupUser = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(ht->mutex);
        if (entry->_heap_index >= 0)
            return PJ_EINVALIDOP;
        if (setId)
            entry->id = id;
        entry->_due_ms = pj_timer_heap_now(ht) + (pj_uint64_t)PJ_TIME_VAL_MSEC(*delay);
        entry->_seq = ht->nextSeq++;
        entry->_grp_lock = glock;
        if (glock)
            pj_grp_lock_add_ref(glock);
        ht->heap.push_back(entry);
        entry->_heap_index = (int)ht->heap.size() - 1;
        siftUp(ht, ht->heap.size() - 1);
        if (entry->_heap_index == 0) {
            wakeup = ht->wakeup;
            wakeupUser = ht->wakeupUser;
        }
    }
    // The sleeper's deadline is later than this entry's: it must wait anew.
    if (wakeup)
        wakeup(wakeupUser);
    return PJ_SUCCESS;
}

pj_status_t pj_timer_heap_schedule(pj_timer_heap_t* ht, pj_timer_entry* entry, const pj_time_val* delay)
{
    return schedule(ht, entry, delay, false, 0, nullptr);
}

pj_status_t pj_timer_heap_schedule_w_grp_lock(pj_timer_heap_t* ht, pj_timer_entry* entry, const pj_time_val* delay,
                                              int id_val, pj_grp_lock_t* grp_lock)
{
    return schedule(ht, entry, delay, true, id_val, grp_lock);
}

static int cancel(pj_timer_heap_t* ht, pj_timer_entry* entry, bool setId, int id)
{
    if (!ht || !entry)
        return 0;
    pj_grp_lock_t* glock = nullptr;
    int count = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(ht->mutex);
        int i = entry->_heap_index;
        if (i >= 0 && (size_t)i < ht->heap.size() && ht->heap[i] == entry) {
            removeAt(ht, (size_t)i);
            glock = entry->_grp_lock;
            entry->_grp_lock = nullptr;
            count = 1;
        }
        if (setId)
            entry->id = id;
    }
    if (glock)
        pj_grp_lock_dec_ref(glock);
    return count;
}

int pj_timer_heap_cancel(pj_timer_heap_t* ht, pj_timer_entry* entry) { return cancel(ht, entry, false, 0); }

int pj_timer_heap_cancel_if_active(pj_timer_heap_t* ht, pj_timer_entry* entry, int id_val)
{
    return cancel(ht, entry, true, id_val);
}

pj_size_t pj_timer_heap_count(pj_timer_heap_t* ht)
{
    std::lock_guard<std::recursive_mutex> lock(ht->mutex);
    return ht->heap.size();
}

pj_status_t pj_timer_heap_earliest_time(pj_timer_heap_t* ht, pj_time_val* timeval)
{
    std::lock_guard<std::recursive_mutex> lock(ht->mutex);
    if (ht->heap.empty())
        return PJ_ENOTFOUND;
    pj_uint64_t due = ht->heap[0]->_due_ms;
    timeval->sec = (long)(due / 1000);
    timeval->msec = (long)(due % 1000);
    return PJ_SUCCESS;
}

unsigned pj_timer_heap_poll(pj_timer_heap_t* ht, pj_time_val* next_delay)
{
    unsigned fired = 0;
    std::unique_lock<std::recursive_mutex> lock(ht->mutex);
    pj_uint64_t now = pj_timer_heap_now(ht);
    while (!ht->heap.empty() && ht->heap[0]->_due_ms <= now) {
        pj_timer_entry* e = ht->heap[0];
        removeAt(ht, 0);
        pj_grp_lock_t* glock = e->_grp_lock;
        e->_grp_lock = nullptr;
        lock.unlock();
        if (glock)
            pj_grp_lock_acquire(glock);
        e->cb(ht, e);
        if (glock) {
            pj_grp_lock_release(glock);
            pj_grp_lock_dec_ref(glock);
        }
        ++fired;
        lock.lock();
    }
    if (next_delay) {
        if (ht->heap.empty()) {
            next_delay->sec = 0x7FFFFFFF;
            next_delay->msec = 0;
        } else {
            pj_uint64_t d = ht->heap[0]->_due_ms - now;
            next_delay->sec = (long)(d / 1000);
            next_delay->msec = (long)(d % 1000);
        }
    }
    return fired;
}
