// Size-class allocator with per-thread free lists under oSIP2's objects.
#include "core_alloc.h"

#include <osipparser2/osip_port.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORE_ALLOC_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORE_ALLOC_CHECKED 1
#endif
#endif
#ifndef CORE_ALLOC_CHECKED
#define CORE_ALLOC_CHECKED 0
#endif

namespace {

struct alignas(16) block_header
{
    uint64_t size;  // what was asked for, for a large block
    uint32_t cls;   // size class, or kNoClass
    uint32_t magic; // kMagicLive while the caller owns the block
};
static_assert(sizeof(block_header) == 16);

constexpr uint32_t kMagicLive = 0x6f53a11cu;
constexpr uint32_t kMagicFree = 0x6f53f4eeu;
constexpr uint32_t kNoClass = 0xffffffffu;

// Parsing a message asks mostly for strings of up to 16 bytes, list nodes and
// parameters (16), then 17..64 (header values, URIs' parts), 80 (a URI),
// 448 (a message); a printed message is several KiB and goes to glibc.
constexpr std::array<uint16_t, 20> kClassSize = {16,  32,  48,  64,  80,  96,  112, 128, 160, 192,
                                                 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024};
constexpr size_t kClasses = kClassSize.size();
constexpr size_t kSmallMax = kClassSize[kClasses - 1];

// Class of a request of n <= kSmallMax bytes, indexed by (n + 15) / 16.
constexpr auto kClassOf = [] {
    std::array<uint8_t, kSmallMax / 16 + 1> t{};
    size_t c = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        while (kClassSize[c] < i * 16)
            ++c;
        t[i] = uint8_t(c);
    }
    return t;
}();

// Blocks a thread keeps per class: about 64 KiB, at least 64 and at most 512.
constexpr auto kClassKeep = [] {
    std::array<uint16_t, kClasses> t{};
    for (size_t c = 0; c < kClasses; ++c) {
        size_t n = 65536 / kClassSize[c];
        t[c] = uint16_t(n < 64 ? 64 : (n > 512 ? 512 : n));
    }
    return t;
}();

enum : uint8_t { kCacheUnset = 0, kCacheActive = 1, kCacheReleased = 2 };

// A cached block's link lives where the caller's data was.
struct cached_block
{
    block_header header;
    cached_block* next;
};

// Trivially destructible, so the fast path is a plain initial-exec TLS
// access; the thread's end is seen through a pthread key (set on the first
// block the thread keeps).
struct thread_cache
{
    cached_block* head[kClasses];
    uint16_t room[kClasses]; // blocks the list may still take; 0 while not active
    uint8_t state;
    uint32_t trim_round; // the last round of core_alloc_trim this thread followed
};
thread_local thread_cache tls_cache __attribute__((tls_model("initial-exec")));

pthread_key_t g_exit_key;
pthread_once_t g_exit_key_once = PTHREAD_ONCE_INIT;

// Blocks made on one thread and freed on another (the user agent builds a
// request, the core frees it with its transaction) would fill the freeing
// thread's list and leave the making thread's empty, and both would go to
// glibc for every block. A thread whose list of a class is full hands half
// of it to this pool instead, and one whose list is empty takes such a batch
// before it asks glibc. The pool holds a few batches of each class.
constexpr size_t kPoolBatches = 4;
struct shared_pool
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    cached_block* batch[kClasses][kPoolBatches] = {};
    // Changed under the lock; read without it only to skip an empty pool.
    std::atomic<size_t> batches[kClasses] = {};
};
constinit shared_pool g_pool;

// Bumped by each core_alloc_trim: the other threads give their lists back
// when they see it (core_alloc_trim_if_asked).
constinit std::atomic<uint32_t> g_trim_round{0};

constexpr uint16_t batch_size(size_t c) { return uint16_t(kClassKeep[c] / 2); }

// Takes a batch for the thread's empty list of class c; false when the pool has none.
bool take_batch(thread_cache& tc, size_t c)
{
    if (g_pool.batches[c].load(std::memory_order_relaxed) == 0)
        return false;
    pthread_mutex_lock(&g_pool.lock);
    const size_t n = g_pool.batches[c].load(std::memory_order_relaxed);
    cached_block* b = n ? g_pool.batch[c][n - 1] : nullptr;
    if (n)
        g_pool.batches[c].store(n - 1, std::memory_order_relaxed);
    pthread_mutex_unlock(&g_pool.lock);
    if (!b)
        return false;
    tc.head[c] = b;
    tc.room[c] = uint16_t(kClassKeep[c] - batch_size(c));
    return true;
}

// Hands the first half of the thread's full list of class c to the pool;
// false (and nothing moved) when the pool has no room for it.
bool give_batch(thread_cache& tc, size_t c)
{
    if (g_pool.batches[c].load(std::memory_order_relaxed) >= kPoolBatches)
        return false;
    pthread_mutex_lock(&g_pool.lock);
    const size_t n = g_pool.batches[c].load(std::memory_order_relaxed);
    const bool room = n < kPoolBatches;
    if (room) {
        cached_block* first = tc.head[c];
        cached_block* last = first;
        for (uint16_t i = 1; i < batch_size(c); ++i)
            last = last->next;
        tc.head[c] = last->next;
        last->next = nullptr;
        tc.room[c] = uint16_t(tc.room[c] + batch_size(c));
        g_pool.batch[c][n] = first;
        g_pool.batches[c].store(n + 1, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&g_pool.lock);
    return room;
}

[[noreturn]] void fail(const void* ptr, const char* what)
{
    char text[160];
    const int n = snprintf(text, sizeof text, "oSIP2 allocator: %p %s\n", ptr, what);
    if (n > 0) {
        ssize_t ignored = write(STDERR_FILENO, text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
        (void)ignored;
    }
    abort();
}

[[noreturn]] __attribute__((noinline, cold)) void bad_block(const void* ptr, const block_header* h)
{
    if (h->magic == kMagicFree)
        fail(ptr, "freed twice");
    if (h->magic != kMagicLive)
        fail(ptr, "was not made by osip_malloc");
    fail(ptr, "has a damaged header");
}

// The header of a block the caller owns; anything else stops the program.
inline block_header* live_header(void* ptr)
{
    auto* h = static_cast<block_header*>(ptr) - 1;
    if (h->magic != kMagicLive || (h->cls >= kClasses && h->cls != kNoClass)) [[unlikely]]
        bad_block(ptr, h);
    return h;
}

void drain(thread_cache& tc)
{
    for (size_t c = 0; c < kClasses; ++c) {
        cached_block* b = tc.head[c];
        while (b) {
            cached_block* next = b->next;
            free(b);
            b = next;
        }
        tc.head[c] = nullptr;
        tc.room[c] = 0;
    }
}

void on_thread_exit(void*) { core_alloc_thread_release(); }

// First block the thread keeps: have its end seen.
bool activate(thread_cache& tc)
{
    pthread_once(&g_exit_key_once, [] {
        if (pthread_key_create(&g_exit_key, on_thread_exit) != 0)
            fail(nullptr, "found no thread key for its thread caches");
    });
    if (pthread_setspecific(g_exit_key, &tc) != 0)
        return false; // keep nothing on this thread
    tc.state = kCacheActive;
    tc.trim_round =
        g_trim_round.load(std::memory_order_relaxed); // earlier trims are not this thread's to follow
    for (size_t c = 0; c < kClasses; ++c)
        tc.room[c] = kClassKeep[c];
    return true;
}

void* large_malloc(size_t size)
{
    if (size > SIZE_MAX - sizeof(block_header))
        return nullptr;
    auto* h = static_cast<block_header*>(malloc(sizeof(block_header) + size));
    if (!h)
        return nullptr;
    h->size = size;
    h->cls = kNoClass;
    h->magic = kMagicLive;
    return h + 1;
}

void* large_realloc(block_header* h, size_t size)
{
    if (size > SIZE_MAX - sizeof(block_header))
        return nullptr;
    auto* n = static_cast<block_header*>(realloc(h, sizeof(block_header) + size));
    if (!n)
        return nullptr;
    n->size = size;
    return n + 1;
}

} // namespace

void* core_alloc_malloc(size_t size)
{
    if (size > kSmallMax)
        return large_malloc(size);
    const uint32_t c = kClassOf[(size + 15) >> 4];
    thread_cache& tc = tls_cache;
    block_header* h;
    if (cached_block* b = tc.head[c] ? tc.head[c]
                          : (tc.state == kCacheActive && take_batch(tc, c) ? tc.head[c] : nullptr)) {
        tc.head[c] = b->next;
        ++tc.room[c];
        h = &b->header;
    } else {
        h = static_cast<block_header*>(malloc(sizeof(block_header) + kClassSize[c]));
        if (!h)
            return nullptr;
    }
    h->cls = c;
    h->magic = kMagicLive;
    return h + 1;
}

namespace {

inline void keep(thread_cache& tc, block_header* h, uint32_t c)
{
    auto* b = reinterpret_cast<cached_block*>(h);
    b->next = tc.head[c];
    tc.head[c] = b;
    --tc.room[c];
}

// A free that cannot take the fast path: the thread's first kept block, a
// full list (half of it goes to the pool when there is room), or a thread
// whose lists were given back.
__attribute__((noinline)) void free_slow(block_header* h, uint32_t c)
{
    thread_cache& tc = tls_cache;
    if ((tc.state == kCacheUnset && activate(tc)) || (tc.state == kCacheActive && give_batch(tc, c)))
        keep(tc, h, c);
    else
        free(h);
}

} // namespace

void core_alloc_free(void* ptr)
{
    if (!ptr)
        return;
    block_header* h = live_header(ptr);
    const uint32_t c = h->cls;
    h->magic = kMagicFree;
    if (c == kNoClass) {
        free(h);
        return;
    }
    thread_cache& tc = tls_cache;
    if (tc.room[c] != 0) [[likely]]
        keep(tc, h, c);
    else
        free_slow(h, c);
}

void* core_alloc_realloc(void* ptr, size_t size)
{
    if (!ptr)
        return core_alloc_malloc(size);
    block_header* h = live_header(ptr);
    if (h->cls == kNoClass)
        return large_realloc(h, size);
    const size_t have = kClassSize[h->cls];
    if (size <= have)
        return ptr;
    void* n = core_alloc_malloc(size);
    if (!n)
        return nullptr; // the old block stays the caller's
    memcpy(n, ptr, have);
    core_alloc_free(ptr);
    return n;
}

size_t core_alloc_block_capacity(const void* ptr)
{
    block_header* h = live_header(const_cast<void*>(ptr));
    return h->cls == kNoClass ? size_t(h->size) : kClassSize[h->cls];
}

size_t core_alloc_thread_cached()
{
    size_t n = 0;
    if (tls_cache.state == kCacheActive)
        for (size_t c = 0; c < kClasses; ++c)
            n += kClassKeep[c] - tls_cache.room[c];
    return n;
}

size_t core_alloc_trim()
{
    size_t n = core_alloc_thread_cached();
    thread_cache& tc = tls_cache;
    if (tc.state == kCacheActive)
    {
        drain(tc);
        for (size_t c = 0; c < kClasses; ++c)
            tc.room[c] = kClassKeep[c];
    }
    cached_block* batches[kClasses * kPoolBatches];
    size_t count = 0;
    pthread_mutex_lock(&g_pool.lock);
    for (size_t c = 0; c < kClasses; ++c)
    {
        const size_t held = g_pool.batches[c].load(std::memory_order_relaxed);
        for (size_t i = 0; i < held; ++i)
            batches[count++] = g_pool.batch[c][i];
        g_pool.batches[c].store(0, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&g_pool.lock);
    for (size_t i = 0; i < count; ++i)
        for (cached_block* b = batches[i]; b;)
        {
            cached_block* next = b->next;
            free(b);
            b = next;
            ++n;
        }
    tc.trim_round = g_trim_round.fetch_add(1, std::memory_order_relaxed) + 1;
    return n;
}

size_t core_alloc_trim_if_asked()
{
    thread_cache& tc = tls_cache;
    const uint32_t round = g_trim_round.load(std::memory_order_relaxed);
    if (tc.trim_round == round)
        return 0;
    tc.trim_round = round;
    if (tc.state != kCacheActive)
        return 0;
    const size_t n = core_alloc_thread_cached();
    drain(tc);
    for (size_t c = 0; c < kClasses; ++c)
        tc.room[c] = kClassKeep[c];
    return n;
}

void core_alloc_thread_release()
{
    thread_cache& tc = tls_cache;
    drain(tc);
    tc.state = kCacheReleased;
}

// ---------------------------------------------------------------- checked pass-through

void* core_alloc_checked_malloc(size_t size) { return large_malloc(size); }

void core_alloc_checked_free(void* ptr)
{
    if (!ptr)
        return;
    block_header* h = live_header(ptr);
    if (h->cls != kNoClass)
        fail(ptr, "was made by the caching allocator");
    h->magic = kMagicFree;
    free(h);
}

void* core_alloc_checked_realloc(void* ptr, size_t size)
{
    if (!ptr)
        return large_malloc(size);
    block_header* h = live_header(ptr);
    if (h->cls != kNoClass)
        fail(ptr, "was made by the caching allocator");
    return large_realloc(h, size);
}

// ---------------------------------------------------------------- installation

bool core_alloc_checked_mode() { return CORE_ALLOC_CHECKED; }

void core_alloc_install()
{
    if (CORE_ALLOC_CHECKED)
        osip_set_allocators(core_alloc_checked_malloc, core_alloc_checked_realloc, core_alloc_checked_free);
    else
        osip_set_allocators(core_alloc_malloc, core_alloc_realloc, core_alloc_free);
}

void core_alloc_use_stock() { osip_set_allocators(malloc, realloc, free); }

namespace {
// Before every static object of the program (priority constructors run
// ahead of the ordinary ones), so nothing oSIP2 makes escapes it.
__attribute__((constructor(101))) void core_alloc_at_load() { core_alloc_install(); }
} // namespace
