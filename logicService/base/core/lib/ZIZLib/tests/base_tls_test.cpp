// Per-thread objects and the scratch string.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "_chMisc.h"
#include "zizTlsObject.h"

TEST(TlsObject, ThreadsGetTheirOwnStringAndKeepIt)
{
    chReferenceStringT<char>& mine = getTlsObject<chReferenceStringT<char>>();
    mine = "main thread";
    chReferenceStringT<char>* pOther = nullptr;
    std::thread t(
        [&]
        {
            chReferenceStringT<char>& other = getTlsObject<chReferenceStringT<char>>();
            EXPECT_TRUE(other.empty());
            other = "worker";
            pOther = &other;
            EXPECT_EQ(&getTlsObject<chReferenceStringT<char>>(), &other);
        });
    t.join();
    EXPECT_NE(pOther, &mine);
    EXPECT_EQ(&getTlsObject<chReferenceStringT<char>>(), &mine);
    EXPECT_STREQ(mine.c_str(), "main thread");
}

TEST(TlsObject, EndedThreadsAreDroppedWhenANewThreadArrives)
{
    chTlsObject<int> registry;
    registry.getObject() = 1;
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i)
    {
        std::thread t(
            [&]
            {
                registry.getObject() = 2;
                ids.push_back(zizGetCurrentTaskId());
            });
        t.join();
    }
    // Let the kernel finish with the ended threads (bounded yielding).
    for (int id : ids)
        for (int i = 0; i < 100000 && zizIsValidTaskID(id); ++i)
            zizSwitchToThread();
    std::thread t([&] { registry.getObject() = 3; });
    t.join();
    EXPECT_EQ(registry.size(), 2); // the main thread and the last arrival
    EXPECT_EQ(registry.getObject(), 1);
}
