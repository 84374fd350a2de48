// The message system's C interface over callback threads, and the named
// shared objects.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "_chNamedObject.h"
#include "_chThreadSnap.h"
#include "zizMessage.h"

namespace
{
std::atomic<int> g_nIdle(0);
std::atomic<int> g_nQuit(0);

long testCallback(simpMSG* pMsg)
{
    switch (pMsg->message)
    {
    case 0x400:
        return (long)pMsg->wParam * 2;
    case 0x401:
        // Extra data length, and a reply before returning wins over the return.
        msgReplyThreadMessage(pMsg, msgGetMessageExtraSize(pMsg) * 10 +
                                        (msgGetMessageExtraData(pMsg) != NULL &&
                                         memcmp(msgGetMessageExtraData(pMsg), "abc", 3) == 0));
        return 999;
    case 0x402:
        msgResetMessageExtraData(pMsg, 4, "back");
        return 1;
    case MSG_THREAD_IDLE:
        ++g_nIdle;
        g_nIdle.notify_all();
        return 0;
    case MSG_THREAD_QUIT:
        ++g_nQuit;
        return 0;
    }
    return 0;
}

std::atomic<int> g_nWorkRuns(0);
void* workMethod(void*)
{
    ++g_nWorkRuns;
    return NULL;
}

struct videoData
{
    videoData() : nWidth(640), nHeight(480) {}
    int nWidth;
    int nHeight;
};
} // namespace

TEST(MessageCInterface, CallbackThreadSendsPostsAndStops)
{
    g_nQuit = 0;
    g_nIdle = 0;
    _HTHREAD_* hThread = msgLaunchCallbackWorkThread("msgtest.callback", testCallback);
    ASSERT_NE(hThread, nullptr);
    EXPECT_EQ(msgGetThreadByName("msgtest.callback"), hThread);
    EXPECT_EQ(msgSendMsgToThread(hThread, 0x400, 21, 0), 42);
    EXPECT_EQ(msgSendMsgToThreadEx(hThread, 0x401, 0, 0, 3, "abc"), 31);
    EXPECT_TRUE(msgPostMsgToThread(hThread, 0x400, 1, 0));
    chThreadSnap snap(msgHTHREAD2Task(hThread));
    msgResult result = snap.GetThreadMsgResult(0x402, 0, 0, 0, NULL, -1);
    EXPECT_EQ(result.GetResult(), 1);
    ASSERT_EQ(result.GetExtraSize(), 4);
    EXPECT_EQ(memcmp(result.GetExtraData(), "back", 4), 0);
    // The thread goes idle only when it finds its queue empty, which can come
    // after the last reply has already woken this thread: every message so far
    // may have been queued before it looked. Nothing more is queued now, so it
    // must go idle before it blocks; wait for that instead of assuming it.
    g_nIdle.wait(0);

    msgUnlaunchWorkThread("msgtest.callback");
    EXPECT_EQ(g_nQuit.load(), 1);
    EXPECT_EQ(msgGetThreadByName("msgtest.callback"), nullptr);
    bool bAlive = true;
    EXPECT_EQ(msgSendMsgToThreadRaw(hThread, 0x400, 1, 0, 0, NULL, -1, &bAlive), -1);
    EXPECT_FALSE(bAlive);
    EXPECT_FALSE(msgPostMsgToThread(hThread, 0x400, 1, 0));
}

TEST(MessageCInterface, WorkThreadRunsItsMethodAndEnds)
{
    g_nWorkRuns = 0;
    EXPECT_EQ(msgLaunchWorkThread(workMethod, "msgtest.work", NULL), 1);
    msgUnlaunchWorkThread("msgtest.work"); // joins once the method has returned
    EXPECT_EQ(g_nWorkRuns.load(), 1);
    EXPECT_EQ(msgGetThreadByName("msgtest.work"), nullptr);
}

TEST(NamedObject, SharedByNameAndSize)
{
    videoData* pFirst =
        uCSystemNamedObjectHelper::GetNamedObject<videoData>(chConstStringT<char>("videoData"));
    pFirst->nWidth = 1280;
    videoData* pSecond =
        uCSystemNamedObjectHelper::GetNamedObject<videoData>(chConstStringT<char>("videoData"));
    EXPECT_EQ(pFirst, pSecond);
    EXPECT_EQ(pSecond->nWidth, 1280); // not constructed again

    uCSystemNamedObjectHelper* pHelper = uCSystemNamedObjectHelper::getInstance();
    pHelper->Lock();
    chNamedObjectManager& objects = pHelper->objects();
    bool bCreated = false;
    void* pX = objects.GetNamedObject(chConstStringT<char>("x"), 36, &bCreated);
    EXPECT_TRUE(bCreated);
    EXPECT_EQ(objects.GetNamedObject(chConstStringT<char>("x"), 36, &bCreated), pX);
    EXPECT_FALSE(bCreated);
    EXPECT_EQ(objects.GetNamedObject(chConstStringT<char>("x"), 20, &bCreated), pX);
    void* pUpper = objects.GetNamedObject(chConstStringT<char>("X"), 8, &bCreated);
    EXPECT_TRUE(bCreated);
    EXPECT_NE(pUpper, pX);
    EXPECT_EQ(objects.FindNamedObject(chConstStringT<char>("never")), nullptr);
    objects.FreeNamedObject(chConstStringT<char>("never"));
    objects.FreeNamedObject(chConstStringT<char>("x"));
    objects.FreeObject(pUpper);
    EXPECT_EQ(objects.FindNamedObject(chConstStringT<char>("x")), nullptr);
    EXPECT_EQ(objects.FindNamedObject(chConstStringT<char>("videoData")), pFirst);
    pHelper->Unlock();
}
