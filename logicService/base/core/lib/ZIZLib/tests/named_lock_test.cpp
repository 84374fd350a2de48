// Named locks: handles of one name share one lock, across threads.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "_chNamedLock.h"
#include "test_folder.h"
#include "zizlib_test_util.h"

namespace
{
bool isRegistered(const std::string& strName)
{
    bool bCreate = false;
    NamedCriticalSection* p = GetNamedCriticalSection(view(strName), bCreate);
    if (p == NULL)
        return false;
    ReleaseNamedCriticalSection(view(strName));
    return true;
}
} // namespace

TEST(NamedMutex, HandlesOfOneNameShareOneLock)
{
    const std::string strName = uniqueTestName("mutex1");
    chMutex first, second;
    ASSERT_TRUE(first.OpenMutex(view(strName)));
    ASSERT_TRUE(second.OpenMutex(view(strName)));
    EXPECT_TRUE(first.IsCreateByMe());
    EXPECT_FALSE(second.IsCreateByMe());
    // A new mutex starts free.
    EXPECT_FALSE(first.IsLocked());

    std::mutex logLock;
    std::vector<std::string> log;
    auto note = [&](const char* what)
    {
        std::lock_guard<std::mutex> g(logLock);
        log.push_back(what);
    };

    ASSERT_TRUE(first.Lock(5000));
    EXPECT_TRUE(first.IsLockedByThisThread());
    std::thread other(
        [&]
        {
            EXPECT_FALSE(first.IsLockedByThisThread());
            note("other waits");
            second.Lock(-1);
            note("other holds");
            EXPECT_TRUE(second.IsLockedByThisThread());
            second.Unlock();
        });
    for (;;)
    {
        std::lock_guard<std::mutex> g(logLock);
        if (!log.empty())
            break;
    }
    note("first unlocks");
    first.Unlock();
    other.join();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "first unlocks"); // the other thread got the lock only after this
    EXPECT_EQ(log[2], "other holds");

    first.CloseMutex();
    EXPECT_TRUE(isRegistered(strName)); // the second handle keeps the section
    second.CloseMutex();
    EXPECT_FALSE(isRegistered(strName));

    chMutex again;
    again.OpenMutex(view(strName));
    EXPECT_TRUE(again.IsCreateByMe());
    again.CloseMutex();
}

TEST(NamedMutex, ExcludesAcrossHandlesOfManyThreads)
{
    const std::string strName = uniqueTestName("count");
    long nCounter = 0; // guarded by the named lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                chMutex m;
                m.OpenMutex(view(strName));
                for (int i = 0; i < 2000; ++i)
                {
                    m.Lock();
                    ++nCounter;
                    m.Unlock();
                }
                m.CloseMutex();
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(nCounter, 8000);
    EXPECT_FALSE(isRegistered(strName));
}

TEST(NamedMutex, RegistryLookupAndCase)
{
    const std::string strName = uniqueTestName("Case");
    bool bCreate = false;
    EXPECT_EQ(GetNamedCriticalSection(view(strName), bCreate), nullptr);
    EXPECT_FALSE(isRegistered(strName));

    chMutex upper, lower;
    upper.OpenMutex(view(strName));
    std::string strLower = strName;
    for (char& c : strLower)
        c = (char)tolower(c);
    lower.OpenMutex(view(strLower));
    EXPECT_TRUE(upper.IsCreateByMe());
    EXPECT_TRUE(lower.IsCreateByMe()); // names differing in case are different sections
    upper.Lock();
    lower.Lock(); // a different lock: does not block
    lower.Unlock();
    upper.Unlock();
    upper.CloseMutex();
    lower.CloseMutex();
}

TEST(NamedMutex, UnlockOfFreeMutexWarnsOnly)
{
    chMutex m;
    m.OpenMutex(view(uniqueTestName("free")));
    testing::internal::CaptureStderr();
    m.Unlock();
    const std::string strOut = testing::internal::GetCapturedStderr();
    EXPECT_NE(strOut.find("Try to unlock a NOLOCKED Mutex."), std::string::npos);
    EXPECT_FALSE(m.IsLocked());
    EXPECT_TRUE(m.Lock());
    m.Unlock();
    m.CloseMutex();
}

TEST(NamedEvent, EventIsTheNamedLock)
{
    const std::string strName = uniqueTestName("event");
    chEvent event;
    ASSERT_TRUE(event.OpenEvent(view(strName)));
    // Reset on a free lock leaves it free (no release of an unheld lock).
    EXPECT_TRUE(event.ResetEvent());
    EXPECT_TRUE(event.WaitEvent(-1));
    // Released from another thread: defined for this lock.
    std::thread setter([&] { EXPECT_TRUE(event.SetEvent()); });
    setter.join();
    EXPECT_TRUE(event.WaitEvent(-1));
    EXPECT_TRUE(event.SetEvent());
    event.CloseEvent();
    EXPECT_FALSE(isRegistered(strName));
}

using NamedLockDeathTest = testing::Test;

TEST(NamedLockDeathTest, MisuseStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            chMutex m;
            m.OpenMutex(chConstStringT<char>("death_open"));
            m.Lock();
            std::thread t([&] { m.Unlock(); });
            t.join();
        },
        "m_idLockedThread == zizGetCurrentThreadId\\(\\)");
    EXPECT_DEATH(
        {
            iSemaphore s;
            s.OpenSemaphore(chConstStringT<char>("death_destroy"));
        },
        "m_pCriticalSection == NULL");
    EXPECT_DEATH(
        {
            iSemaphore s;
            s.SemaphoreAddValue(-1, -1);
        },
        "m_pCriticalSection != NULL");
    EXPECT_DEATH(
        {
            chMutex m;
            m.OpenMutex(chConstStringT<char>("death_close"));
            m.Lock();
            m.CloseMutex();
        },
        "m_idLockedThread == 0");
}
