// Actions on real action threads; the test's own thread is a message thread
// that pumps its queue until the awaited completion arrives (no sleeps).
#include <gtest/gtest.h>

#include "main_thread_environment.h"
#include "wait_until.h"
#include "test_gate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Action.h"

namespace
{
mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("action_test_main")));

// Ends with its result once its gate opens (no gate: at once).
class gatedAction : public Action
{
public:
    void AfterActionLoaded() override
    {
        ++s_nLoaded;
        if (m_pGate)
        {
            EXPECT_TRUE(m_pGate->wait());
        }
        exitAction(m_nResult);
    }
    void AfterActionCanceled() override { ++s_nCanceled; }
    void AfterActionFinished() override { ++s_nFinished; }

    testGate* m_pGate = nullptr;
    int m_nResult = 0;
    static std::atomic<int> s_nLoaded, s_nCanceled, s_nFinished;
};
std::atomic<int> gatedAction::s_nLoaded, gatedAction::s_nCanceled, gatedAction::s_nFinished;

// Stays running after it was loaded, until cancelled.
class lingeringAction : public Action
{
public:
    void AfterActionLoaded() override { m_bLoaded = true; }
    void AfterActionCanceled() override { m_bCanceled = true; }
    std::atomic<bool> m_bLoaded{false};
    std::atomic<bool> m_bCanceled{false};
};

class completionSink : public chMessageHandler
{
public:
    bool onDone(msgObject& msg)
    {
        m_listDone.push_back({msg.message, msg.wParam, msg.lParam,
                              msg.GetExtraData() ? std::string((const char*)msg.GetExtraData(), msg.GetExtraSize())
                                                 : std::string()});
        return true;
    }
    struct done
    {
        unsigned int uMessage;
        uintptr_t wParam;
        intptr_t lParam;
        std::string strData;
    };
    std::vector<done> m_listDone;
};

msgMethod sinkMethod()
{
    return static_cast<msgMethod>(&completionSink::onDone);
}

// A group's numbers, read under the pool lock (the action threads change
// them under it, after posting their completion).
int runningOf(const ActionGroup& group)
{
    chAutoLock<chCriticalSection> lock(&ActionHelper::getInstance().m_csPool);
    return group.m_nRunningCount;
}

int waitingOf(const ActionGroup& group)
{
    chAutoLock<chCriticalSection> lock(&ActionHelper::getInstance().m_csPool);
    return group.m_nWaitingCount;
}

} // namespace

TEST(Action, CompletionCarriesResultAndTheHeldActionsAddress)
{
    completionSink sink;
    ActionFrame frame;
    gatedAction& action = frame.getAction<gatedAction>();
    action.m_nResult = 42;
    ActionGroup group(2);
    ASSERT_TRUE(group.startAction(frame, &sink, sinkMethod(), true));
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, !sink.m_listDone.empty()));
    ASSERT_EQ(sink.m_listDone.size(), 1u);
    EXPECT_EQ(sink.m_listDone[0].uMessage, 0x8000u);
    EXPECT_EQ(sink.m_listDone[0].wParam, reinterpret_cast<uintptr_t>(&action));
    EXPECT_EQ(sink.m_listDone[0].lParam, 42);
    EXPECT_EQ(runningOf(group), 0);
}

TEST(Action, AsyncActionCompletesWithoutAddress)
{
    completionSink sink;
    std::atomic<int> nCalls{0};
    AsyncAction([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &nCalls, &sink, sinkMethod());
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, !sink.m_listDone.empty()));
    EXPECT_EQ(nCalls.load(), 1);
    EXPECT_EQ(sink.m_listDone[0].wParam, 0u);
    EXPECT_EQ(sink.m_listDone[0].lParam, 0);
}

TEST(Action, GroupLimitQueuesAndCancelledWaitingActionNeverRuns)
{
    completionSink sink;
    ActionGroup group(2);
    testGate gates[3];
    ActionFrame frames[3];
    const int nLoadedBefore = gatedAction::s_nLoaded;
    for (int i = 0; i < 3; ++i)
    {
        gatedAction& action = frames[i].getAction<gatedAction>();
        action.m_pGate = &gates[i];
        action.m_nResult = i;
        group.startAction(frames[i], &sink, sinkMethod(), true);
    }
    EXPECT_EQ(runningOf(group), 2);
    EXPECT_EQ(waitingOf(group), 1);
    EXPECT_TRUE(group.actionFull());

    // The waiting one is cancelled: it never runs.
    group.cancelAction(frames[2], 0);
    EXPECT_EQ(waitingOf(group), 0);
    gates[0].open();
    gates[1].open();
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_listDone.size() == 2));
    EXPECT_EQ(gatedAction::s_nLoaded - nLoadedBefore, 2);
    EXPECT_EQ(runningOf(group), 0);
}

TEST(Action, WaitingActionStartsWhenOneEnds)
{
    completionSink sink;
    ActionGroup group(1);
    testGate first;
    ActionFrame frames[2];
    frames[0].getAction<gatedAction>().m_pGate = &first;
    frames[1].getAction<gatedAction>().m_nResult = 7;
    group.startAction(frames[0], &sink, sinkMethod(), true);
    group.startAction(frames[1], &sink, sinkMethod(), true);
    EXPECT_EQ(waitingOf(group), 1);
    first.open();
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_listDone.size() == 2));
    EXPECT_EQ(sink.m_listDone[1].lParam, 7);
}

TEST(Action, CancelOfARunningActionRunsItsCancelStepAndSendsNothing)
{
    completionSink sink;
    ActionGroup group(3);
    ActionFrame frame;
    lingeringAction& action = frame.getAction<lingeringAction>();
    group.startAction(frame, &sink, sinkMethod(), true);
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, action.m_bLoaded.load()));
    // getAction on a running frame gives a new action and leaves the running one.
    ActionFrame other = frame;
    lingeringAction& fresh = frame.getAction<lingeringAction>();
    EXPECT_NE(&fresh, &action);
    EXPECT_EQ(other.pointer(), &action);

    group.cancelAction(other, 0);
    EXPECT_TRUE(action.m_bCanceled.load());
    EXPECT_EQ(runningOf(group), 0);
    g_pEnvironment->thread()->ProcessThreadMessageOnce(0);
    EXPECT_TRUE(sink.m_listDone.empty());
}

TEST(Action, SyncActionReturnsAfterItsFunction)
{
    std::atomic<int> nCalls{0};
    EXPECT_TRUE(SyncAction([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &nCalls, -1));
    EXPECT_EQ(nCalls.load(), 1);
}

TEST(Action, IdleThreadsAreTrimmedToFour)
{
    completionSink sink;
    ActionGroup group(8);
    testGate shared;
    ActionFrame frames[8];
    for (ActionFrame& frame : frames)
    {
        frame.getAction<gatedAction>().m_pGate = &shared;
        group.startAction(frame, &sink, sinkMethod(), true);
    }
    EXPECT_GE(ActionHelper::getInstance().runningThreadCount(), 8);
    shared.open();
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_listDone.size() == 8 &&
                                               ActionHelper::getInstance().runningThreadCount() == 0 &&
                                               ActionHelper::getInstance().idleThreadCount() <= 4));
    EXPECT_EQ(ActionHelper::getInstance().idleThreadCount(), 4);
}
