// Locks, the static-object lock, reference counts and singletons.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "_chBaseClass.h"
#include "wait_until.h"

TEST(ThreadLock, NestedLocksReleaseOnlyOnLastUnlock)
{
    chThreadLock<chCriticalSection> lock;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lock.Lock());
    EXPECT_EQ(lock.GetLockedTimes(), 3);

    std::atomic<bool> bOtherHas(false);
    std::atomic<bool> bTrying(false);
    std::thread t(
        [&]
        {
            bTrying = true;
            lock.Lock();
            bOtherHas = true;
            lock.Unlock();
        });
    EXPECT_TRUE(WAIT_UNTIL(bTrying));
    lock.Unlock();
    lock.Unlock();
    // Still held once: the other thread cannot have the lock yet.
    EXPECT_FALSE(bOtherHas.load());
    EXPECT_TRUE(lock.IsLockedByThisThread());
    lock.Unlock();
    t.join();
    EXPECT_TRUE(bOtherHas.load());
    EXPECT_FALSE(lock.IsLocked());
}

TEST(CriticalSection, OwnerIsSeenOnlyByHolder)
{
    chCriticalSection cs;
    EXPECT_FALSE(cs.IsLockedByThisThread());
    ASSERT_TRUE(cs.Lock());
    EXPECT_TRUE(cs.IsLockedByThisThread());
    bool bOtherSees = true;
    std::thread t([&] { bOtherSees = cs.IsLockedByThisThread(); });
    t.join();
    EXPECT_FALSE(bOtherSees);
    cs.Unlock();
    EXPECT_FALSE(cs.IsLocked());
}

TEST(CriticalSection, UnlockOfFreeSectionWarnsOnly)
{
    chCriticalSection cs;
    testing::internal::CaptureStderr();
    cs.Unlock();
    std::string strOut = testing::internal::GetCapturedStderr();
    EXPECT_NE(strOut.find("Try to unlock a NOLOCKED CriticalSection."), std::string::npos);
    EXPECT_FALSE(cs.IsLocked());
    EXPECT_TRUE(cs.Lock());
    cs.Unlock();
}

TEST(MutexLocal, LockReportsTrueAndAutoLockReleases)
{
    chMutex_Local m;
    EXPECT_TRUE(m.IsCreateByMe());
    {
        chAutoLock<chMutex_Local> guard(&m);
        EXPECT_TRUE(guard.IsLocked());
        EXPECT_TRUE(m.IsLockedByThisThread());
    }
    EXPECT_FALSE(m.IsLocked());
    {
        chAutoLock<chCriticalSection> guard(&m);
        EXPECT_TRUE(m.IsLockedByThisThread());
    }
    EXPECT_FALSE(m.IsLocked());
}

TEST(Interlocked, ConcurrentDecrementsNeverSeeZeroTwice)
{
    int nOne = 1;
    EXPECT_EQ(zizInterlockedDecrement(nOne), 0);
    EXPECT_EQ(zizInterlockedIncrement(nOne), 1);
    for (int round = 0; round < 200; ++round)
    {
        int nCount = 2;
        int a = -1, b = -1;
        std::thread t1([&] { a = zizInterlockedDecrement(nCount); });
        std::thread t2([&] { b = zizInterlockedDecrement(nCount); });
        t1.join();
        t2.join();
        EXPECT_EQ(a + b, 1);
        EXPECT_NE(a, b);
    }
}

TEST(ReadWriteLock, ReadersShareWriterExcludes)
{
    chReadWriteLock rw;
    EXPECT_TRUE(rw.LockRead());
    EXPECT_TRUE(rw.tryLockRead());
    EXPECT_EQ(rw.UnlockRead(), 0);
    EXPECT_EQ(rw.UnlockRead(), 0);
    EXPECT_TRUE(rw.LockWrite());
    bool bRead = true;
    std::thread t([&] { bRead = rw.tryLockRead(); });
    t.join();
    EXPECT_FALSE(bRead);
    EXPECT_EQ(rw.UnlockWrite(), 0);
}

namespace
{
struct ReEnteringSingleton
{
    ReEnteringSingleton();
    static ReEnteringSingleton* getInstance()
    {
        static std::atomic<ReEnteringSingleton*> s_pObj(nullptr);
        static int s_eSta = 0;
        return chSingletonInstance(s_pObj, s_eSta, "ReEnteringSingleton s_objTest",
                                   []
                                   {
                                       static ReEnteringSingleton s_obj;
                                       return &s_obj;
                                   });
    }
};
ReEnteringSingleton::ReEnteringSingleton()
{
    getInstance();
}

struct CountedSingleton
{
    static inline std::atomic<int> s_nConstructed{0};
    CountedSingleton() { ++s_nConstructed; }
    static CountedSingleton* getInstance()
    {
        static std::atomic<CountedSingleton*> s_pObj(nullptr);
        static int s_eSta = 0;
        return chSingletonInstance(s_pObj, s_eSta, "CountedSingleton s_obj",
                                   []
                                   {
                                       static CountedSingleton s_obj;
                                       return &s_obj;
                                   });
    }
};
} // namespace

TEST(Singleton, ConcurrentFirstCallsBuildOnce)
{
    CountedSingleton* results[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&results, i] { results[i] = CountedSingleton::getInstance(); });
    for (std::thread& t : threads)
        t.join();
    for (CountedSingleton* p : results)
        EXPECT_EQ(p, results[0]);
    EXPECT_EQ(CountedSingleton::s_nConstructed.load(), 1);
}

TEST(LockDeath, FatalChecks)
{
    EXPECT_DEATH(ReEnteringSingleton::getInstance(), "re-enter construct of ReEnteringSingleton s_objTest");
    EXPECT_DEATH(
        {
            chCriticalSection cs;
            cs.Lock();
            std::thread t([&] { cs.Unlock(); });
            t.join();
        },
        "m_idLockedThread == zizGetCurrentThreadId\\(\\)");
    EXPECT_DEATH(
        {
            auto* p = new chCriticalSection;
            p->Lock();
            delete p;
        },
        "m_idLockedThread == 0");
    EXPECT_DEATH(
        {
            auto* p = new chThreadLock<chCriticalSection>;
            p->Lock();
            delete p;
        },
        "m_nLockedTimes == 0");
    EXPECT_DEATH(
        {
            chThreadLock<chCriticalSection> lock;
            lock.Unlock();
        },
        "");
    EXPECT_DEATH(chAutoLock<chCriticalSection>(nullptr), "pLock != NULL");
}

namespace
{
// An inner lock whose system call can be made to fail.
class FailingLock
{
public:
    bool bFail = false;
    bool bHeld = false;
    bool Lock()
    {
        if (bFail)
            return false;
        bHeld = true;
        return true;
    }
    void Unlock() { bHeld = false; }
    bool IsLockedByThisThread() const { return bHeld; }
};
} // namespace

TEST(ThreadLock, FailedInnerLockIsNotCountedAsHeld)
{
    chThreadLock<FailingLock> lock;
    lock.bFail = true;
    EXPECT_FALSE(lock.Lock());
    EXPECT_EQ(lock.GetLockedTimes(), 0);
    lock.bFail = false;
    EXPECT_TRUE(lock.Lock());
    EXPECT_EQ(lock.GetLockedTimes(), 1);
    lock.Unlock();
    EXPECT_FALSE(lock.bHeld);
    chAutoLock<FailingLock> guard(&lock);
    EXPECT_TRUE(guard.IsLocked());
}
