// The calling thread as a message thread on a fake clock: queue order by due
// tick, delayed posts, the inline send to one's own thread, timers, signals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "_chHandlerHelper.h"
#include "_chMessage.h"
#include "_chMisc.h"
#include "message_test_util.h"

namespace
{
std::atomic<uint64_t> g_uFakeMs(1000000);

chTick fakeTick()
{
    chTick tick;
    const uint64_t uMs = g_uFakeMs.load();
    tick.m_nSeconds = (decltype(tick.m_nSeconds))(uMs / 1000);
    tick.m_nMicroseconds = (decltype(tick.m_nMicroseconds))((uMs % 1000) * 1000);
    return tick;
}

class fireCounter : public chMessageHandler
{
public:
    explicit fireCounter(chThreadLocal* pHost) : chMessageHandler(pHost) {}
    bool onFire(msgObject& msg)
    {
        EXPECT_EQ(msg.message, (unsigned)MSG_TIMER);
        m_listFireMs.push_back(g_uFakeMs.load());
        m_uLastId = msg.wParam;
        if (m_pTimerToCheck != NULL)
            m_bRunningInside = m_pTimerToCheck->IsTimerRuning();
        return true;
    }
    bool onReply(msgObject& msg)
    {
        msg.ResetExtraData(8, "12345678");
        msg.ReplyMessage(11);
        return true;
    }
    void onSignal(chSignal* pSignal, unsigned long wParam, long, int, void*)
    {
        m_listSignal.push_back((int)wParam);
        if (m_bDisconnectSelf)
            pSignal->disconnect(this, static_cast<signalMethod>(&fireCounter::onSignal));
    }
    void onSignalOther(chSignal*, unsigned long wParam, long, int, void*)
    {
        m_listSignal.push_back(100 + (int)wParam);
    }

    std::vector<uint64_t> m_listFireMs;
    std::vector<int> m_listSignal;
    uintptr_t m_uLastId = 0;
    chThreadTimer* m_pTimerToCheck = NULL;
    bool m_bRunningInside = true;
    bool m_bDisconnectSelf = false;
};

#define FIRE static_cast<msgMethod>(&fireCounter::onFire)

class MessageLocal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chTimer::SetTickSourceForTest(fakeTick);
        m_pThread = new chThreadLocal(chConstStringT<char>("msgtest.local"));
        ASSERT_TRUE(m_pThread->AttachCurrentThread());
        m_pHandler = new testHandler(m_pThread);
        m_pThread->AddMessageHandler(m_pHandler);
        EXPECT_EQ(m_pThread->ProcessOneMessageFromQueue(), (unsigned)MSG_THREAD_REGISTERED);
    }
    void TearDown() override
    {
        delete m_pHandler;
        m_pThread->DetachThread();
        delete m_pThread;
        chTimer::SetTickSourceForTest(NULL);
    }
    void advance(uint64_t uMs) { g_uFakeMs += uMs; }
    // One loop pass that never waits.
    unsigned int pass() { return m_pThread->ProcessThreadMessageOnce(0); }

    chThreadLocal* m_pThread = NULL;
    testHandler* m_pHandler = NULL;
};
} // namespace

TEST_F(MessageLocal, QueueOrdersByDueTickAndDelayedPostsWait)
{
    chThreadSnap self = chThreadSnap::currentThread();
    EXPECT_TRUE(self.PostThreadMsgEx(TEST_MSG_RECORD, 1, 0, 0, NULL, 30));
    EXPECT_TRUE(self.PostThreadMsgEx(TEST_MSG_RECORD, 2, 0, 0, NULL, 0));
    EXPECT_TRUE(self.PostThreadMsgEx(TEST_MSG_RECORD, 3, 0, 0, NULL, 10));
    EXPECT_TRUE(self.PostThreadMsgEx(TEST_MSG_RECORD, 4, 0, 0, NULL, 0));
    EXPECT_TRUE(self.PostThreadMsgEx(TEST_MSG_RECORD, 5, 0, 0, NULL, 10));
    EXPECT_EQ(m_pThread->ProcessOneMessageFromQueue(), (unsigned)TEST_MSG_RECORD);
    EXPECT_EQ(m_pThread->ProcessOneMessageFromQueue(), (unsigned)TEST_MSG_RECORD);
    EXPECT_EQ(m_pThread->ProcessOneMessageFromQueue(), 0u); // nothing due yet
    EXPECT_TRUE(m_pThread->HasMessagePending(TEST_MSG_RECORD));
    EXPECT_FALSE(m_pThread->HasMessageQueued());
    unsigned int uWait = 0;
    {
        msgAutoLock lock;
        EXPECT_EQ(self.GetTaskObject()->readMessage(&uWait), nullptr);
    }
    EXPECT_EQ(uWait, 10u);
    advance(10);
    EXPECT_EQ(pass(), (unsigned)TEST_MSG_RECORD);
    EXPECT_EQ(pass(), (unsigned)TEST_MSG_RECORD);
    EXPECT_EQ(pass(), 0u);
    advance(20);
    EXPECT_EQ(pass(), (unsigned)TEST_MSG_RECORD);
    std::vector<uintptr_t> order;
    for (const testHandler::seen& s : m_pHandler->snapshot())
        if (s.uMessage == TEST_MSG_RECORD)
            order.push_back(s.wParam);
    EXPECT_EQ(order, (std::vector<uintptr_t>{2, 4, 3, 5, 1}));
    {
        msgAutoLock lock;
        EXPECT_EQ(self.GetTaskObject()->readMessage(&uWait), nullptr);
    }
    EXPECT_EQ(uWait, 0xFFFFFFFFu);
}

TEST_F(MessageLocal, MessageBeingFilledDoesNotBlockTheOneBehind)
{
    chThreadSnap self = chThreadSnap::currentThread();
    msgObject* pFilling = self.AllocThreadMessage(false, 0, NULL, 0);
    ASSERT_NE(pFilling, nullptr);
    pFilling->message = TEST_MSG_RECORD;
    pFilling->wParam = 1;
    self.PostThreadMsg(TEST_MSG_RECORD, 2, 0);
    EXPECT_EQ(m_pThread->ProcessOneMessageFromQueue(), (unsigned)TEST_MSG_RECORD);
    EXPECT_TRUE(self.EmitThreadMessage(pFilling));
    EXPECT_EQ(m_pThread->ProcessOneMessageFromQueue(), (unsigned)TEST_MSG_RECORD);
    std::vector<testHandler::seen> seen = m_pHandler->snapshot();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].wParam, 2u);
    EXPECT_EQ(seen[2].wParam, 1u);
}

TEST_F(MessageLocal, SendToOwnThreadRunsInlineWithReplyData)
{
    chThreadSnap self = chThreadSnap::currentThread();
    EXPECT_EQ(self.SendThreadMsg(TEST_MSG_ECHO, 7, 0), 7);
    EXPECT_FALSE(m_pThread->HasMessagePending(TEST_MSG_ECHO));
    fireCounter counter(m_pThread);
    msgResult result =
        self.MsgSyncGetResult(&counter, static_cast<msgMethod>(&fireCounter::onReply), 1, 0, 0, 0, NULL, -1);
    EXPECT_EQ(result.GetResult(), 11);
    ASSERT_EQ(result.GetExtraSize(), 8);
    EXPECT_EQ(memcmp(result.GetExtraData(), "12345678", 8), 0);
    msgResult moved = result;
    EXPECT_EQ(result.GetResult(), -1);
    EXPECT_EQ(result.GetExtraData(), nullptr);
    EXPECT_EQ(moved.GetExtraSize(), 8);
    // An own-thread wake-up sends nothing and succeeds; an unknown task fails.
    EXPECT_TRUE(g_uCSystemMessage.AwakeTask(zizGetCurrentTaskId()));
    EXPECT_FALSE(g_uCSystemMessage.AwakeTask(0x7FFFFFF0));
}

TEST_F(MessageLocal, TimerStaysOnItsGridAndSkipsMissedPeriods)
{
    fireCounter counter(m_pThread);
    chThreadTimer timer;
    EXPECT_EQ(timer.GetTimerID(), (uintptr_t)&timer);
    const uint64_t uStart = g_uFakeMs.load();
    timer.SetTimer(50, &counter, FIRE);
    EXPECT_EQ(m_pThread->m_queueTimer.GetNextTimerTicks(), 50);
    advance(175); // busy past three grid points
    EXPECT_EQ(pass(), (unsigned)MSG_TIMER_FIRE);
    EXPECT_EQ(pass(), 0u);
    ASSERT_EQ(counter.m_listFireMs.size(), 1u);
    EXPECT_EQ(m_pThread->m_queueTimer.GetNextTimerTicks(), 25); // next at start + 200, not + 225
    advance(25);
    pass();
    ASSERT_EQ(counter.m_listFireMs.size(), 2u);
    EXPECT_EQ(counter.m_listFireMs[1], uStart + 200);
    // Killed with its fire queued: the method does not run.
    advance(50);
    m_pThread->m_queueTimer.emitTimersOnTime(m_pThread);
    timer.KillTimer();
    EXPECT_FALSE(timer.IsTimerRuning());
    pass();
    pass();
    EXPECT_EQ(counter.m_listFireMs.size(), 2u);
    EXPECT_EQ(m_pThread->m_queueTimer.GetNextTimerTicks(), -1);
}

TEST_F(MessageLocal, SingleShotRepeatCountAndPeriodZero)
{
    fireCounter counter(m_pThread);
    chThreadTimer once(0x77);
    counter.m_pTimerToCheck = &once;
    once.SingleShot(100, &counter, FIRE);
    advance(99);
    pass();
    EXPECT_TRUE(counter.m_listFireMs.empty());
    advance(1);
    pass();
    ASSERT_EQ(counter.m_listFireMs.size(), 1u);
    EXPECT_FALSE(counter.m_bRunningInside);
    EXPECT_FALSE(once.IsTimerRuning());
    EXPECT_EQ(counter.m_uLastId, 0x77u);
    counter.m_pTimerToCheck = NULL;

    chThreadTimer three;
    three.SetTimer(10, NULL, &counter, FIRE, 3);
    for (int i = 0; i < 5; ++i)
    {
        advance(10);
        pass();
    }
    EXPECT_EQ(counter.m_listFireMs.size(), 4u);
    EXPECT_FALSE(three.IsTimerRuning());

    chThreadTimer every;
    every.SetTimer(0, &counter, FIRE);
    for (int i = 0; i < 3; ++i)
        pass();
    EXPECT_EQ(counter.m_listFireMs.size(), 7u);
    // Setting a running timer restarts it from now with the new period.
    every.SetTimer(40, &counter, FIRE);
    EXPECT_EQ(m_pThread->m_queueTimer.GetNextTimerTicks(), 40);
    every.KillTimer();
}

TEST_F(MessageLocal, SignalsConnectEmitAndDisconnect)
{
    chSignal signal;
    fireCounter a(m_pThread);
    typedef void (chMessageHandler::*slotMethod)(chSignal*, unsigned long, long, int, void*);
    slotMethod onSignal = static_cast<slotMethod>(&fireCounter::onSignal);
    slotMethod onOther = static_cast<slotMethod>(&fireCounter::onSignalOther);
    EXPECT_TRUE(signal.connect(&a, onSignal));
    EXPECT_FALSE(signal.connect(&a, onSignal));
    EXPECT_TRUE(signal.connect(&a, onOther));
    signal.emitSignal(1, 0, 0, NULL);
    EXPECT_EQ(a.m_listSignal, (std::vector<int>{1, 101}));
    a.m_bDisconnectSelf = true;
    signal.emitSignal(2, 0, 0, NULL);
    signal.emitSignal(3, 0, 0, NULL);
    EXPECT_EQ(a.m_listSignal, (std::vector<int>{1, 101, 2, 102, 103}));
    EXPECT_EQ(signal.disconnect(&a, onSignal), 0);
    {
        fireCounter b(m_pThread);
        signal.connect(&b, onSignal);
        EXPECT_TRUE(handlerIsActiveObject(&b));
    }
    signal.emitSignal(4, 0, 0, NULL); // the destroyed handler is not called
    EXPECT_EQ(a.m_listSignal.back(), 104);
    EXPECT_EQ(signal.disconnect(&a), 1);
}

TEST_F(MessageLocal, HandlerListAndExitFunctions)
{
    testHandler other(m_pThread);
    EXPECT_TRUE(m_pThread->AddMessageHandler(&other));
    EXPECT_FALSE(m_pThread->AddMessageHandler(&other));
    EXPECT_TRUE(m_pThread->RemoveMessageHandler(&other));
    EXPECT_FALSE(m_pThread->RemoveMessageHandler(&other));

    static std::vector<char> s_listRun;
    s_listRun.clear();
    chExitMethodList list;
    chExitMethodWrap a([] { s_listRun.push_back('A'); }, &list);
    chExitMethodWrap b([] { s_listRun.push_back('B'); }, &list);
    {
        chExitMethodWrap c([] { s_listRun.push_back('C'); }, &list);
    }
    list.ExecuteOnExit();
    EXPECT_EQ(s_listRun, (std::vector<char>{'C', 'B', 'A'}));
}

TEST_F(MessageLocal, IdleMessageAndQuit)
{
    EXPECT_EQ(pass(), 0u); // idle dispatched, no wait
    chThreadSnap self = chThreadSnap::currentThread();
    self.PostThreadMsg(MSG_THREAD_QUIT, 3, 0);
    EXPECT_EQ(pass(), (unsigned)MSG_THREAD_QUIT);
    EXPECT_EQ(m_pThread->GetExitCode(), 3);
    EXPECT_EQ(pass(), (unsigned)MSG_THREAD_QUIT);
    EXPECT_FALSE(m_pThread->Dogsleep(50));
}
