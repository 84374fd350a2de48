// The socket select thread with real message threads and socket pairs.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "_chMessage.h"
#include "message_test_util.h"
#include "trace_test_util.h"
#include "zizSelectThread.h"

namespace
{
// The process's main task is the first thread that uses the message system;
// when it detaches the process is ending and the select thread is released
// for good. Tests of this program attach and detach its main thread as an
// ordinary message thread, so before any test a worker that lives for the
// whole run is made the main task, as an application's main thread is. It
// ends with the program, after the last repetition of the tests, so that no
// thread and no block of it is left at exit.
class mainTaskEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // A death test's own process runs one test and keeps no thread.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty())
            return;
        if (!m_pMainTask)
        {
            m_pMainTask = std::make_unique<testWorker>("zizlibtest.main");
            m_pMainTask->Start();
        }
        ASSERT_TRUE(m_pMainTask->IsRunning());
        chProcessLocal::s_idTaskMainThread = m_pMainTask->m_idTaskAtStart.load();
    }
    void End() { m_pMainTask.reset(); }

private:
    std::unique_ptr<testWorker> m_pMainTask;
};
mainTaskEnvironment* const g_pMainTask =
    static_cast<mainTaskEnvironment*>(::testing::AddGlobalTestEnvironment(new mainTaskEnvironment));

class mainTaskEnd : public ::testing::EmptyTestEventListener
{
    void OnTestProgramEnd(const ::testing::UnitTest&) override { g_pMainTask->End(); }
};
[[maybe_unused]] const bool g_bMainTaskEnds =
    (::testing::UnitTest::GetInstance()->listeners().Append(new mainTaskEnd), true);

// Records readiness messages; the test waits for a count without sleeping.
class socketHandler : public chMessageHandler
{
public:
    explicit socketHandler(chThreadLocal* pHost) : chMessageHandler(pHost) {}
    bool onReady(msgObject& msg)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listSeen.push_back({msg.message, (int)msg.wParam, (int)msg.lParam});
        m_cond.notify_all();
        return true;
    }
    struct ready
    {
        unsigned int uMessage;
        int fd;
        int nType;
    };
    std::vector<ready> waitFor(size_t nCount)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, testSupport::kWaitLimit, [&] { return m_listSeen.size() >= nCount; });
        return m_listSeen;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listSeen.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<ready> m_listSeen;
};

const msgMethod kOnReady = static_cast<msgMethod>(&socketHandler::onReady);

struct socketPair
{
    int fd[2] = {-1, -1};
    socketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~socketPair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

class SelectThread : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_worker.Start());
        m_snap = chThreadSnap(m_worker.m_idTaskAtStart.load());
        ASSERT_EQ(m_snap.SendThreadMsg(TEST_MSG_ECHO, 1, 0), 1);
        m_pHandler = new socketHandler(&m_worker);
    }
    void TearDown() override
    {
        destroyHandler();
        m_worker.Stop();
    }
    // A handler is destroyed on its host thread, never while that thread may
    // be dispatching to it.
    void destroyHandler()
    {
        std::function<void()> fn = [this]
        {
            delete m_pHandler;
            m_pHandler = nullptr;
        };
        ASSERT_EQ(m_snap.SendThreadMsg(TEST_MSG_RUN, 0, (intptr_t)&fn), 1);
    }
    // Lets the worker run everything queued so far.
    void drainWorker() { ASSERT_EQ(m_snap.SendThreadMsg(TEST_MSG_ECHO, 2, 0), 2); }

    testWorker m_worker{"selecttest"};
    chThreadSnap m_snap;
    socketHandler* m_pHandler = nullptr;
    systemLogCapture m_log;
};
} // namespace

TEST_F(SelectThread, ReadinessReachesTheHandlerOncePerRunAndStopsAtDisconnect)
{
    socketPair pair;
    ASSERT_TRUE(msgConnectReadEvent(pair.fd[0], m_pHandler, kOnReady, false));
    ASSERT_TRUE(msgConnectWriteEvent(pair.fd[0], m_pHandler, kOnReady, true));
    EXPECT_FALSE(msgConnectReadEvent(pair.fd[0], m_pHandler, kOnReady, false));
    EXPECT_NE(m_log.take().find("AddSelect exist fd for same type"), std::string::npos);

    // The once write registration fires at once and is gone.
    std::vector<socketHandler::ready> seen = m_pHandler->waitFor(1);
    EXPECT_EQ(seen[0].uMessage, (unsigned)MSG_SOCKET_READY);
    EXPECT_EQ(seen[0].fd, pair.fd[0]);
    EXPECT_EQ(seen[0].nType, SELECT_EVENT_WRITE);
    EXPECT_FALSE(msgResumeEvent(pair.fd[0], SELECT_EVENT_WRITE));

    // Unread data keeps the socket readable: one message per handler run.
    ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
    seen = m_pHandler->waitFor(3);
    EXPECT_EQ(seen[1].nType, SELECT_EVENT_READ);
    EXPECT_EQ(seen[2].nType, SELECT_EVENT_READ);

    EXPECT_TRUE(msgDisconnectReadEvent(pair.fd[0]));
    drainWorker();
    const size_t nAfter = m_pHandler->count();
    drainWorker();
    EXPECT_EQ(m_pHandler->count(), nAfter);
    EXPECT_FALSE(msgDisconnectReadEvent(pair.fd[0]));
    EXPECT_EQ(EventSelectorThread::getInstance()->entryCount(), 0);
}

TEST_F(SelectThread, DescriptorClosedBeforeDisconnectIsDroppedWithAWarning)
{
    socketPair pair;
    socketPair other;
    const int fdClosed = pair.fd[0];
    ASSERT_TRUE(msgConnectReadEvent(fdClosed, m_pHandler, kOnReady, false));
    close(pair.fd[0]);
    pair.fd[0] = -1;
    // Any change wakes the thread, which then finds the closed descriptor.
    ASSERT_TRUE(msgConnectReadEvent(other.fd[0], m_pHandler, kOnReady, false));
    std::string strLog;
    EXPECT_TRUE(WAIT_UNTIL((strLog += m_log.take()).find("drop closed fd") != std::string::npos));
    EXPECT_FALSE(msgDisconnectReadEvent(fdClosed));
    EXPECT_TRUE(msgDisconnectReadEvent(other.fd[0]));
}

TEST_F(SelectThread, DescriptorsAbove1024Work)
{
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur <= 1500)
        GTEST_SKIP() << "open-file limit below 1501";
    socketPair pair;
    const int fdHigh = fcntl(pair.fd[0], F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(fdHigh, 1500);
    ASSERT_TRUE(msgConnectReadEvent(fdHigh, m_pHandler, kOnReady, true));
    ASSERT_EQ(write(pair.fd[1], "y", 1), 1);
    std::vector<socketHandler::ready> seen = m_pHandler->waitFor(1);
    EXPECT_EQ(seen[0].fd, fdHigh);
    close(fdHigh);
}

TEST_F(SelectThread, DestroyedHandlerLosesItsRegistrations)
{
    socketPair pair;
    ASSERT_TRUE(msgConnectReadEvent(pair.fd[0], m_pHandler, kOnReady, false));
    ASSERT_TRUE(msgConnectWriteEvent(pair.fd[1], m_pHandler, kOnReady, false));
    EXPECT_EQ(EventSelectorThread::getInstance()->entryCount(), 2);
    destroyHandler();
    EXPECT_EQ(EventSelectorThread::getInstance()->entryCount(), 0);
    drainWorker();
}
