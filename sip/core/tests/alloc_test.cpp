// The allocator under oSIP2's objects: size classes and the large path, the
// per-thread lists across threads and at a thread's end, and the checks
// that stop a pointer of the wrong allocator. The caching functions are
// called directly, so they are tested in every build, whichever one oSIP2
// was given.
#include "core_alloc.h"

#include <osipparser2/osip_parser.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct allocator_t
{
    const char* name;
    void* (*alloc)(size_t);
    void* (*realloc)(void*, size_t);
    void (*free)(void*);
};
const allocator_t kCaching{"caching", core_alloc_malloc, core_alloc_realloc, core_alloc_free};
const allocator_t kChecked{"checked", core_alloc_checked_malloc, core_alloc_checked_realloc, core_alloc_checked_free};

void fill(void* p, size_t n, uint8_t seed)
{
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
}

bool holds(const void* p, size_t n, uint8_t seed)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != uint8_t(seed + i * 7))
            return false;
    return true;
}

TEST(OsipAllocator, TheProgramsOsipObjectsUseThisBuildsAllocator)
{
    // Installed at load time, before any test or static object ran.
    if (core_alloc_checked_mode())
        EXPECT_EQ(&core_alloc_checked_malloc, osip_malloc_func);
    else
        EXPECT_EQ(&core_alloc_malloc, osip_malloc_func);
    char* s = osip_strdup("sip:alice@example.org");
    ASSERT_NE(nullptr, s);
    osip_uri_t* uri = nullptr;
    ASSERT_EQ(0, osip_uri_init(&uri));
    ASSERT_EQ(0, osip_uri_parse(uri, s));
    char* text = nullptr;
    ASSERT_EQ(0, osip_uri_to_str(uri, &text));
    EXPECT_STREQ(s, text);
    osip_free(text);
    osip_uri_free(uri);
    osip_free(s);
}

// Every size and resize keeps what the caller wrote, and a block is aligned
// for anything.
TEST(OsipAllocator, SizesAndResizesKeepTheContents)
{
    const size_t sizes[] = {0, 1, 15, 16, 17, 80, 100, 448, 1000, 1024, 1025, 8000, 70000};
    for (const allocator_t& a : {kCaching, kChecked}) {
        for (size_t from : sizes) {
            for (size_t to : sizes) {
                SCOPED_TRACE(std::string(a.name) + " " + std::to_string(from) + " -> " + std::to_string(to));
                void* p = a.alloc(from);
                ASSERT_NE(nullptr, p);
                EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
                fill(p, from, uint8_t(from));
                void* q = a.realloc(p, to);
                ASSERT_NE(nullptr, q);
                EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(q) % 16);
                EXPECT_TRUE(holds(q, from < to ? from : to, uint8_t(from)));
                fill(q, to, 3); // the whole new size is the caller's
                a.free(q);
            }
        }
    }
}

TEST(OsipAllocator, ABlockGrowsInPlaceWithinItsClassAndMovesBeyondIt)
{
    void* p = core_alloc_malloc(20);
    const size_t cap = core_alloc_block_capacity(p);
    EXPECT_GE(cap, 20u);
    EXPECT_LE(cap, 1024u);
    fill(p, 20, 9);
    EXPECT_EQ(p, core_alloc_realloc(p, cap));
    void* q = core_alloc_realloc(p, cap + 1);
    ASSERT_NE(nullptr, q);
    EXPECT_GE(core_alloc_block_capacity(q), cap + 1);
    EXPECT_TRUE(holds(q, 20, 9));
    core_alloc_free(q);

    void* big = core_alloc_malloc(5000);
    EXPECT_EQ(5000u, core_alloc_block_capacity(big));
    core_alloc_free(big);
}

// A freed block is kept for the next request of its class on the same
// thread, and a thread keeps a bounded number of them.
TEST(OsipAllocator, AThreadKeepsABoundedNumberOfFreedBlocks)
{
    std::thread([] {
        void* p = core_alloc_malloc(40);
        core_alloc_free(p);
        EXPECT_EQ(1u, core_alloc_thread_cached());
        EXPECT_EQ(p, core_alloc_malloc(33)); // same class: the kept block
        EXPECT_EQ(0u, core_alloc_thread_cached());
        core_alloc_free(p);

        std::vector<void*> blocks;
        for (int i = 0; i < 5000; ++i)
            blocks.push_back(core_alloc_malloc(16));
        for (void* b : blocks)
            core_alloc_free(b);
        const size_t kept = core_alloc_thread_cached();
        EXPECT_GT(kept, 1u);
        EXPECT_LT(kept, 5000u); // the rest went back to glibc
        // Large blocks are never kept.
        core_alloc_free(core_alloc_malloc(2000));
        EXPECT_EQ(kept, core_alloc_thread_cached());
    }).join();
}

// What the core and the user agent do with messages: blocks made on one
// thread are freed on the other, in both directions, while both run. A block
// handed out twice would fail its contents check (and a leak or a list
// damaged across threads shows under the sanitizers).
TEST(OsipAllocator, BlocksMadeOnOneThreadAreFreedOnAnother)
{
    struct channel_t
    {
        std::mutex m;
        std::condition_variable cv;
        std::deque<std::pair<void*, size_t>> q;
        bool done = false;
    };
    channel_t to_b, to_a;
    std::atomic<int> bad{0};
    auto worker = [&bad](channel_t& out, channel_t& in, uint8_t seed) {
        const size_t sizes[] = {4, 16, 24, 60, 80, 200, 448, 900, 3000};
        bool in_done = false;
        for (int round = 0; round <= 20000 || !in_done; ++round) {
            if (round < 20000) {
                const size_t n = sizes[round % std::size(sizes)];
                void* p = core_alloc_malloc(n);
                fill(p, n, seed);
                std::lock_guard<std::mutex> lock(out.m);
                out.q.emplace_back(p, n);
                out.cv.notify_one();
            } else if (round == 20000) {
                std::lock_guard<std::mutex> lock(out.m);
                out.done = true;
                out.cv.notify_one();
            }
            std::deque<std::pair<void*, size_t>> got;
            {
                std::unique_lock<std::mutex> lock(in.m);
                if (round >= 20000)
                    in.cv.wait(lock, [&] { return !in.q.empty() || in.done; });
                got.swap(in.q);
                in_done = in.done && got.empty();
            }
            for (auto [p, n] : got) {
                if (!holds(p, n, uint8_t(seed ^ 0x5a)))
                    ++bad;
                core_alloc_free(p);
            }
        }
    };
    std::thread a([&] { worker(to_b, to_a, 0x11); });
    std::thread b([&] { worker(to_a, to_b, 0x11 ^ 0x5a); });
    a.join();
    b.join();
    EXPECT_EQ(0, bad.load());
}

// A thread that ends with full lists gives them back (the leak check of the
// sanitizer build fails this program otherwise), and frees that come after
// its lists were given back go straight to glibc.
TEST(OsipAllocator, AThreadsEndGivesItsBlocksBack)
{
    std::vector<void*> made;
    for (int t = 0; t < 4; ++t) {
        std::thread([&made] {
            std::vector<void*> blocks;
            for (size_t i = 0; i < 3000; ++i)
                blocks.push_back(core_alloc_malloc(i % 1024));
            for (void* b : blocks)
                core_alloc_free(b);
            EXPECT_GT(core_alloc_thread_cached(), 0u);
            for (int i = 0; i < 50; ++i)
                made.push_back(core_alloc_malloc(32)); // freed after this thread ended
        }).join();
    }
    std::thread([&made] {
        core_alloc_thread_release();
        EXPECT_EQ(0u, core_alloc_thread_cached());
        for (void* b : made)
            core_alloc_free(b);
        EXPECT_EQ(0u, core_alloc_thread_cached());
        void* p = core_alloc_malloc(32); // still served, from glibc
        ASSERT_NE(nullptr, p);
        core_alloc_free(p);
        EXPECT_EQ(0u, core_alloc_thread_cached());
    }).join();
}

// A pointer of the wrong allocator stops the program. Under a sanitizer the
// read of the header in front of a glibc block is itself reported.
TEST(OsipAllocatorDeathTest, APointerOfTheWrongAllocatorStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* kWrong = "was not made by osip_malloc|Sanitizer: heap-";
    EXPECT_DEATH(
        {
            char* s = strdup("from glibc");
            osip_free(s);
        },
        kWrong);
    EXPECT_DEATH(core_alloc_checked_free(strdup("from glibc")), kWrong);
    EXPECT_DEATH(core_alloc_free(strdup("from glibc")), kWrong);
    // Readable memory in front of the pointer: the magic value decides.
    EXPECT_DEATH(
        {
            auto* block = static_cast<char*>(calloc(1, 256));
            core_alloc_checked_free(block + 64);
        },
        "was not made by osip_malloc");
    EXPECT_DEATH(
        {
            auto* block = static_cast<char*>(calloc(1, 256));
            core_alloc_realloc(block + 64, 10);
        },
        "was not made by osip_malloc");
    // A block of one mode handed to the other.
    EXPECT_DEATH(core_alloc_checked_free(core_alloc_malloc(24)), "was made by the caching allocator");
}

TEST(OsipAllocatorDeathTest, ABlockFreedTwiceStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            void* p = core_alloc_malloc(24);
            core_alloc_free(p);
            core_alloc_free(p); // still in this thread's list
        },
        "freed twice");
}

} // namespace
