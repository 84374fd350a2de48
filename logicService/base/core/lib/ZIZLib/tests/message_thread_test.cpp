// Message threads, posting, sending and calls across real threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "_chMisc.h"
#include "_chMessage.h"
#include "message_test_util.h"

namespace
{
// Starts the worker and waits until its loop runs with its handler in place.
void startWorker(testWorker& worker)
{
    ASSERT_TRUE(worker.Start());
    chThreadSnap snap(worker.m_idTaskAtStart.load());
    ASSERT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);
}

std::vector<unsigned int> idsOf(const std::vector<testHandler::seen>& list, unsigned int uMin = 0x100)
{
    std::vector<unsigned int> ids;
    for (const testHandler::seen& s : list)
        if (s.uMessage >= uMin && s.uMessage < 0x8000)
            ids.push_back(s.uMessage);
    return ids;
}
} // namespace

TEST(MessageThread, StartsRegistersAndHandlesPostsInOrder)
{
    testWorker worker("msgtest.order");
    startWorker(worker);
    chThreadSnap snap(chConstStringT<char>("msgtest.order"));
    ASSERT_TRUE(snap.IsThreadAlive());
    for (unsigned int i = 0; i < 5; ++i)
        EXPECT_TRUE(snap.PostThreadMsgEx(TEST_MSG_RECORD, i, 0, 3, "abc", 0));
    EXPECT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 9, 0), 9);
    std::vector<testHandler::seen> seen = worker.handler()->snapshot();
    std::vector<uintptr_t> order;
    for (const testHandler::seen& s : seen)
        if (s.uMessage == TEST_MSG_RECORD)
        {
            order.push_back(s.wParam);
            EXPECT_EQ(s.strData, "abc");
        }
    EXPECT_EQ(order, (std::vector<uintptr_t>{0, 1, 2, 3, 4}));
    // 0x8001 is the first message every thread handles.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().uMessage, (unsigned)MSG_THREAD_REGISTERED);
    worker.Stop();
    EXPECT_FALSE(snap.IsThreadAlive());
    EXPECT_FALSE(snap.PostThreadMsg(TEST_MSG_RECORD, 0, 0));
    EXPECT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 3, 0), -1);
}

TEST(MessageThread, SendWithTimeoutZeroWithdrawsItsMessage)
{
    testWorker worker("msgtest.withdraw");
    startWorker(worker);
    chThreadSnap snap(chConstStringT<char>("msgtest.withdraw"));
    testGate gate;
    ASSERT_TRUE(snap.PostThreadMsg(TEST_MSG_BUSY, 0, (intptr_t)&gate));
    EXPECT_TRUE(gate.waitEntered());
    EXPECT_EQ(snap.SendThreadMsgEx(TEST_MSG_RECORD, 42, 0, 0, NULL, 0), -1);
    gate.open();
    EXPECT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 2, 0), 2);
    for (const testHandler::seen& s : worker.handler()->snapshot())
        EXPECT_FALSE(s.uMessage == TEST_MSG_RECORD && s.wParam == 42) << "the withdrawn send was handled";
}

TEST(MessageThread, ReplyThenKeepWorking)
{
    testWorker worker("msgtest.reply");
    startWorker(worker);
    chThreadSnap snap(chConstStringT<char>("msgtest.reply"));
    testGate gate;
    // The sender gets 5 while the handler still waits on the gate.
    EXPECT_EQ(snap.SendThreadMsgEx(TEST_MSG_REPLY_WORK, 0, (intptr_t)&gate, 0, NULL, -1), 5);
    gate.open();
    EXPECT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 4, 0), 4);
    // A handler that neither replies nor sets a result gives -1.
    EXPECT_EQ(snap.SendThreadMsg(TEST_MSG_RECORD, 0, 0), -1);
}

TEST(MessageThread, CallsRunTheNamedMethodWithData)
{
    testWorker worker("msgtest.calls");
    startWorker(worker);
    chThreadSnap snap(chConstStringT<char>("msgtest.calls"));
    testHandler* pHandler = worker.handler();
    EXPECT_EQ(
        snap.MsgSyncCall(pHandler, static_cast<msgMethod>(&testHandler::other), 0x55, 1, 0, 0, NULL, -1), 77);
    msgResult result = snap.MsgSyncGetResult(pHandler, NULL, TEST_MSG_RECORD, 2, 0, 4, "data", -1);
    EXPECT_EQ(result.GetResult(), -1);
    std::vector<testHandler::seen> seen = pHandler->snapshot();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].uMessage, 0x10055u);
    EXPECT_EQ(seen.back().uMessage, (unsigned)TEST_MSG_RECORD);
    EXPECT_EQ(seen.back().strData, "data");
}

TEST(MessageThread, CancelRemovesOnlyQueuedPostsOfThatKind)
{
    testWorker worker("msgtest.cancel");
    startWorker(worker);
    chThreadSnap snap(chConstStringT<char>("msgtest.cancel"));
    testHandler* pHandler = worker.handler();
    testGate gate;
    ASSERT_TRUE(snap.PostThreadMsg(TEST_MSG_BUSY, 0, (intptr_t)&gate));
    EXPECT_TRUE(gate.waitEntered());
    snap.PostThreadMsg(0x123, 0, 0);
    snap.PostThreadMsg(0x123, 1, 0);
    snap.MsgAsyncCall(pHandler, static_cast<msgMethod>(&testHandler::other), 0x123, 2, 0, 0, NULL, 0);
    snap.MsgAsyncCall(pHandler, NULL, 0x124, 3, 0, 0, NULL, 0);
    EXPECT_EQ(snap.CancelThreadMsg(0x123), 2);
    EXPECT_EQ(snap.CancelMsgCall(pHandler, NULL, 0x123), 0); // only calls whose method is null
    EXPECT_EQ(snap.CancelMsgCall(pHandler, static_cast<msgMethod>(&testHandler::other), 0x123), 1);
    gate.open();
    EXPECT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);
    std::vector<unsigned int> ids = idsOf(pHandler->snapshot(), 0x120);
    EXPECT_EQ(ids, (std::vector<unsigned int>{0x124}));
}

// A handler destroyed while a post, an asynchronous call and a waiting
// synchronous call to it are queued: the calls are dropped, the waiting
// sender returns -1 without touching a released message.
TEST(MessageThread, HandlerDestroyedWithCallsQueued)
{
    testWorker worker("msgtest.destroy");
    startWorker(worker);
    chThreadSnap snap(chConstStringT<char>("msgtest.destroy"));
    testHandler* pVictim = new testHandler(&worker);
    testGate gate;
    ASSERT_TRUE(snap.PostThreadMsg(TEST_MSG_BUSY, 0, (intptr_t)&gate));
    EXPECT_TRUE(gate.waitEntered());
    ASSERT_TRUE(snap.MsgAsyncCall(pVictim, static_cast<msgMethod>(&testHandler::other), 1, 0, 0, 0, NULL, 0));
    std::atomic<long> lSyncResult(0);
    std::thread sender(
        [&]
        {
            chThreadSnap target(chConstStringT<char>("msgtest.destroy"));
            lSyncResult = target.MsgSyncCall(pVictim, static_cast<msgMethod>(&testHandler::other), 2, 0, 0, 0,
                                             NULL, -1);
        });
    // Wait until the synchronous call is queued behind the busy message.
    const auto queuedCalls = [&]
    {
        int n = 0;
        msgAutoLock lock;
        for (msg_iterator it = snap.GetTaskObject()->begin(); it.hasData(); ++it)
            n += (*it).GetState() == msgObject::stateQueued && (*it).message == MSG_PROXY_CALL;
        return n;
    };
    EXPECT_TRUE(WAIT_UNTIL(worker.HasMessagePending(MSG_PROXY_CALL) && queuedCalls() >= 2));
    delete pVictim;
    sender.join();
    EXPECT_EQ(lSyncResult.load(), -1);
    gate.open();
    EXPECT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 6, 0), 6);
}

// A thread that stops draining its queue: posts are refused once the pool is
// full, nothing ends the process, and everything queued is handled later.
TEST(MessageThread, FullPoolRefusesPostsInsteadOfEndingTheProcess)
{
    testWorker worker("msgtest.full");
    startWorker(worker);
    chThreadSnap snap(chConstStringT<char>("msgtest.full"));
    testGate gate;
    ASSERT_TRUE(snap.PostThreadMsg(TEST_MSG_BUSY, 0, (intptr_t)&gate));
    EXPECT_TRUE(gate.waitEntered());
    char szBlock[1024] = {0};
    int nQueued = 0;
    while (snap.PostThreadMsgEx(TEST_MSG_RECORD, (uintptr_t)nQueued, 0, sizeof(szBlock), szBlock, 0))
        ++nQueued;
    EXPECT_GT(nQueued, 10);
    EXPECT_FALSE(snap.PostThreadMsgEx(TEST_MSG_RECORD, 0, 0, sizeof(szBlock), szBlock, 0));
    gate.open();
    EXPECT_EQ(snap.SendThreadMsg(TEST_MSG_ECHO, 8, 0), 8);
    int nHandled = 0;
    for (const testHandler::seen& s : worker.handler()->snapshot())
        nHandled += s.uMessage == TEST_MSG_RECORD && s.strData.size() == sizeof(szBlock);
    EXPECT_EQ(nHandled, nQueued);
}

TEST(MessageThread, BroadpostReachesMessageThreadsOnly)
{
    testWorker a("msgtest.bcast.a");
    testWorker b("msgtest.bcast.b");
    startWorker(a);
    startWorker(b);
    chThreadSnap::BroadpostThreadMsgEx(0x177, 5, 0, 2, "hi");
    EXPECT_EQ(a.snap().SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);
    EXPECT_EQ(b.snap().SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);
    for (testWorker* p : {&a, &b})
    {
        bool bFound = false;
        for (const testHandler::seen& s : p->handler()->snapshot())
            bFound = bFound || (s.uMessage == 0x177 && s.strData == "hi");
        EXPECT_TRUE(bFound);
    }
}

TEST(MessageThread, GroupFanOutWithData)
{
    testWorker a("msgtest.group.a");
    testWorker b("msgtest.group.b");
    startWorker(a);
    startWorker(b);
    const chConstStringT<char> strGroup("msgtest.fanout");
    EXPECT_FALSE(chThreadGroupSnap(strGroup).IsThreadGroupAlive());
    // Joining happens on each handler's own thread.
    struct joiner : chMessageHandler
    {
        explicit joiner(chThreadLocal* p) : chMessageHandler(p) {}
        bool join(msgObject& msg)
        {
            testHandler* pHandler = (testHandler*)msg.wParam;
            msgJoinMessageGroup(chConstStringT<char>("msgtest.fanout"), pHandler, NULL);
            msgJoinMessageGroup(chConstStringT<char>("msgtest.fanout"), pHandler,
                                static_cast<msgMethod>(&testHandler::other));
            return true;
        }
    };
    joiner ja(&a), jb(&b);
    a.snap().MsgSyncCall(&ja, static_cast<msgMethod>(&joiner::join), 0, (uintptr_t)a.handler(), 0, 0, NULL,
                         -1);
    b.snap().MsgSyncCall(&jb, static_cast<msgMethod>(&joiner::join), 0, (uintptr_t)b.handler(), 0, 0, NULL,
                         -1);
    chThreadGroupSnap group(strGroup);
    ASSERT_TRUE(group.IsThreadGroupAlive());
    EXPECT_TRUE(group.PostGroupMessageEx(0x300, 7, 0, 4, "wxyz"));
    EXPECT_EQ(a.snap().SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);
    EXPECT_EQ(b.snap().SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);
    for (testWorker* p : {&a, &b})
    {
        int nPlain = 0, nOther = 0;
        for (const testHandler::seen& s : p->handler()->snapshot())
        {
            nPlain += s.uMessage == 0x300 && s.wParam == 7 && s.strData == "wxyz";
            nOther += s.uMessage == 0x10300;
        }
        EXPECT_EQ(nPlain, 1);
        EXPECT_EQ(nOther, 1);
    }
    // Case matters in group names.
    EXPECT_FALSE(chThreadGroupSnap(chConstStringT<char>("MSGTEST.FANOUT")).IsThreadGroupAlive());
    // Synchronous group send waits for each listener in turn.
    EXPECT_TRUE(group.SendGroupMessageEx(0x301, 0, 0, 0, NULL, -1));
    int nSent = 0;
    for (testWorker* p : {&a, &b})
        for (const testHandler::seen& s : p->handler()->snapshot())
            nSent += s.uMessage == 0x301;
    EXPECT_EQ(nSent, 2);
    // Once its listeners' threads end the group is left without listeners.
    a.Stop();
    b.Stop();
    EXPECT_TRUE(group.PostGroupMessage(0x302, 0, 0));
}

// KillTimer from another thread while the timer keeps firing on its host:
// no fire runs once the kill has returned and nothing reads a released fire.
TEST(MessageThread, KillTimerFromAnotherThreadRacesPendingFires)
{
    testWorker worker("msgtest.timerrace");
    startWorker(worker);
    struct arming : chMessageHandler
    {
        explicit arming(chThreadLocal* p) : chMessageHandler(p) {}
        bool arm(msgObject& msg)
        {
            ((chThreadTimer*)msg.wParam)->SetTimer(0, this, static_cast<msgMethod>(&arming::fire));
            return true;
        }
        bool fire(msgObject&)
        {
            ++nFires;
            return true;
        }
        std::atomic<int> nFires{0};
    };
    arming armer(&worker);
    chThreadTimer timer;
    for (int i = 0; i < 200; ++i)
    {
        worker.snap().MsgSyncCall(&armer, static_cast<msgMethod>(&arming::arm), 0, (uintptr_t)&timer, 0, 0,
                                  NULL, -1);
        timer.KillTimer();
        EXPECT_FALSE(timer.IsTimerRuning());
    }
    // After the last kill, a round trip through the queue sees no further fire.
    EXPECT_EQ(worker.snap().SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);
    const int nFires = armer.nFires.load();
    EXPECT_EQ(worker.snap().SendThreadMsg(TEST_MSG_ECHO, 2, 0), 2);
    EXPECT_EQ(armer.nFires.load(), nFires);
}

// Posts only (nothing else wakes the worker): bursts from several threads, a
// post while the worker is busy, one while it is idle and a delayed one all
// arrive, so no post is left waiting for a wake-up that never comes.
TEST(MessageThread, PostsAloneAlwaysWakeTheWorker)
{
    testWorker worker("msgtest.wake");
    startWorker(worker);
    chThreadSnap snap(chConstStringT<char>("msgtest.wake"));
    auto recorded = [&worker]
    {
        size_t n = 0;
        for (const testHandler::seen& s : worker.handler()->snapshot())
            n += s.uMessage == TEST_MSG_RECORD || s.uMessage == TEST_MSG_BUSY;
        return n;
    };

    const int kThreads = 3;
    const int kEach = 60;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back(
            [&snap, t]
            {
                for (int i = 0; i < kEach; ++i)
                    EXPECT_TRUE(snap.PostThreadMsg(TEST_MSG_RECORD, (uintptr_t)(t * 1000 + i), 0));
            });
    for (std::thread& poster : posters)
        poster.join();
    ASSERT_TRUE(WAIT_UNTIL(recorded() == size_t(kThreads * kEach))) << recorded();

    // One post while the worker is inside a handler, then released.
    testGate gate;
    ASSERT_TRUE(snap.PostThreadMsg(TEST_MSG_BUSY, 0, (intptr_t)&gate));
    ASSERT_TRUE(gate.waitEntered());
    ASSERT_TRUE(snap.PostThreadMsg(TEST_MSG_RECORD, 1, 0));
    gate.open();
    ASSERT_TRUE(WAIT_UNTIL(recorded() == size_t(kThreads * kEach + 2))) << recorded();

    // Idle worker: a single post, then a delayed one posted after it.
    ASSERT_TRUE(snap.PostThreadMsg(TEST_MSG_RECORD, 2, 0));
    ASSERT_TRUE(snap.PostThreadMsgEx(TEST_MSG_RECORD, 3, 0, 0, NULL, 20));
    ASSERT_TRUE(WAIT_UNTIL(recorded() == size_t(kThreads * kEach + 4))) << recorded();
    std::vector<uintptr_t> last;
    for (const testHandler::seen& s : worker.handler()->snapshot())
        if (s.uMessage == TEST_MSG_RECORD && s.wParam < 1000 && s.wParam >= 1 && s.wParam <= 3)
            last.push_back(s.wParam);
    // Thread 0's burst also used 1 to 3; the last three records are ours.
    ASSERT_GE(last.size(), 3u);
    EXPECT_EQ(std::vector<uintptr_t>(last.end() - 3, last.end()), (std::vector<uintptr_t>{1, 2, 3}));
}

// Posts only, from four threads, over rounds that each begin with the worker
// idle (its queue drained and its wake-ups dropped just before it waits): a
// post that found a wake-up still pending, or came between the drop and the
// wait, must still get its message handled. Each round waits with a deadline.
TEST(MessageThread, PostsFromSeveralThreadsNeverWaitForAWakeUpThatDoesNotCome)
{
    testWorker worker("msgtest.rounds");
    startWorker(worker);
    chThreadSnap snap(chConstStringT<char>("msgtest.rounds"));
    std::atomic<size_t> nRecorded{0};
    auto recorded = [&worker]
    {
        size_t n = 0;
        for (const testHandler::seen& s : worker.handler()->snapshot())
            n += s.uMessage == TEST_MSG_RECORD;
        return n;
    };
    const int kThreads = 4;
    size_t nExpected = 0;
    for (int round = 0; round < 30; ++round)
    {
        const int nEach = 1 + round % 5; // single posts and short bursts
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back(
                [&snap, nEach]
                {
                    for (int i = 0; i < nEach; ++i)
                        EXPECT_TRUE(snap.PostThreadMsg(TEST_MSG_RECORD, 0, 0));
                });
        for (std::thread& poster : posters)
            poster.join();
        nExpected += size_t(kThreads * nEach);
        ASSERT_TRUE(WAIT_UNTIL((nRecorded = recorded()) == nExpected))
            << "round " << round << ": " << nRecorded.load() << " of " << nExpected;
    }
}

// A thread that took a task record (to wait for a reply) and ended without
// unregistering: from its end on, it is no longer alive and takes no posts.
TEST(MessageThread, ThreadEndedWithoutUnregisteringTakesNoPosts)
{
    testWorker worker("msgtest.ended");
    startWorker(worker);
    chThreadSnap target(chConstStringT<char>("msgtest.ended"));
    std::atomic<int> idEnded{0};
    std::thread(
        [&]
        {
            EXPECT_EQ(target.SendThreadMsg(TEST_MSG_ECHO, 6, 0), 6); // makes its own record
            idEnded = zizGetCurrentTaskId();
        })
        .join();
    chThreadSnap ended(idEnded.load());
    ASSERT_EQ(ended.GetTaskId(), idEnded.load()) << "its record stays until the next registration";
    EXPECT_FALSE(ended.IsThreadAlive());
    chThreadSnap again(idEnded.load());
    EXPECT_FALSE(again.PostThreadMsg(TEST_MSG_RECORD, 0, 0));
    // A running thread's record is alive.
    EXPECT_EQ(target.SendThreadMsg(TEST_MSG_ECHO, 7, 0), 7);
    chThreadSnap mine(zizGetCurrentTaskId());
    EXPECT_TRUE(mine.IsThreadAlive());
}
