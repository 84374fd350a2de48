#include <pj/grp_lock.h>

#include <gtest/gtest.h>

#include <test_gate.h>

#include <string>
#include <thread>

namespace {
std::string g_order;

TEST(GrpLock, DestructionWaitsForTheLastHolderAndRunsHandlersInOrder)
{
    g_order.clear();
    pj_grp_lock_t* glock;
    ASSERT_EQ(pj_grp_lock_create_w_handler(nullptr, nullptr, (void*)"a", [](void* m) { g_order += (const char*)m; },
                                           &glock),
              PJ_SUCCESS);
    pj_grp_lock_add_handler(glock, nullptr, (void*)"b", [](void* m) { g_order += (const char*)m; });
    pj_grp_lock_add_handler(glock, nullptr, (void*)"x", [](void* m) { g_order += (const char*)m; });
    EXPECT_EQ(pj_grp_lock_del_handler(glock, (void*)"y", [](void*) {}), PJ_ENOTFOUND);

    testGate inside, leave;
    std::thread holder([&] {
        pj_grp_lock_acquire(glock);
        inside.enter();
        EXPECT_TRUE(leave.wait());
        EXPECT_EQ(pj_grp_lock_release(glock), PJ_EGONE);
    });
    EXPECT_TRUE(inside.waitEntered());
    // The owner drops its reference while another thread holds the lock.
    EXPECT_EQ(pj_grp_lock_dec_ref(glock), PJ_SUCCESS);
    EXPECT_EQ(g_order, "");
    // The lock is held elsewhere, so it cannot be taken here.
    EXPECT_EQ(pj_grp_lock_tryacquire(glock), PJ_EBUSY);
    leave.open();
    holder.join();
    EXPECT_EQ(g_order, "abx");
}

TEST(GrpLock, RecursiveAcquireAndDecRefToZeroReportsGone)
{
    pj_grp_lock_t* glock;
    ASSERT_EQ(pj_grp_lock_create(nullptr, nullptr, &glock), PJ_SUCCESS);
    pj_grp_lock_acquire(glock);
    pj_grp_lock_acquire(glock);
    EXPECT_EQ(pj_grp_lock_get_ref(glock), 3);
    EXPECT_EQ(pj_grp_lock_release(glock), PJ_SUCCESS);
    EXPECT_EQ(pj_grp_lock_release(glock), PJ_SUCCESS);
    EXPECT_EQ(pj_grp_lock_dec_ref(glock), PJ_EGONE);
}
} // namespace
