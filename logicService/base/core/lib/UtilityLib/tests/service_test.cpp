// Services on their own thread and hosted in the test's thread (a message
// thread attached by the action tests' environment), and named-service calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Service.h"
#include "wait_until.h"

namespace
{
class echoService : public Service
{
public:
    bool AfterServiceStarted() override
    {
        ++m_nStarted;
        m_idStartTask = zizGetCurrentTaskId();
        setNamedService("svc_test_echo", this, static_cast<msgMethod>(&echoService::onCall));
        return true;
    }
    void BeforeServiceStop() override
    {
        ++m_nStopped;
        setNamedService("svc_test_echo", nullptr, nullptr);
    }
    // Replies the sum of the two packed numbers; counts asynchronous calls.
    bool onCall(msgObject& msg)
    {
        int a = 0, b = 0;
        chByteBrusher args(msg.GetExtraData(), msg.GetExtraSize());
        args >> a >> b;
        ++m_nCalls;
        if (msg.message == SERVICE_CALL_MESSAGE)
            msg.ReplyMessage(args.isBroken() ? -2 : a + b);
        return true;
    }

    std::atomic<int> m_nStarted{0};
    std::atomic<int> m_nStopped{0};
    std::atomic<int> m_nCalls{0};
    std::atomic<int> m_idStartTask{0};
};

class hostedService : public Service
{
public:
    bool AfterServiceStarted() override
    {
        m_idStartTask = zizGetCurrentTaskId();
        return true;
    }
    void BeforeServiceStop() override { m_idStopTask = zizGetCurrentTaskId(); }
    int m_idStartTask = 0;
    int m_idStopTask = 0;
};
} // namespace

TEST(Service, OwnThreadServiceAnswersNamedCallsAndClearsItsRecord)
{
    echoService* pService = new echoService;
    ASSERT_TRUE(pService->setupService("svc_test_echo", false));
    ASSERT_NE(pService->m_pServiceThread, nullptr);

    chServiceSnap snap("svc_test_echo");
    chByteCollecter args(64);
    args << 20 << 22;
    EXPECT_EQ(snap.ServiceSyncCall(args), 42);
    EXPECT_EQ(pService->m_nStarted.load(), 1);
    EXPECT_NE(pService->m_idStartTask.load(), zizGetCurrentTaskId()) << "started on its own thread";
    EXPECT_STREQ(pService->m_pServiceThread->m_strThreadName.c_str(), "svc_test_echo");

    snap.ServiceASyncCall(args);
    EXPECT_EQ(snap.ServiceSyncCall(args), 42) << "the later sync call follows the async one";
    EXPECT_EQ(pService->m_nCalls.load(), 3);

    pService->cleanupService();
    EXPECT_EQ(pService->m_nStopped.load(), 1);
    EXPECT_FALSE(pService->m_bRuning);
    const msgListener& record = getNamedService("svc_test_echo");
    EXPECT_EQ(record.idHostTask, 0);
    EXPECT_EQ(record.pHandler, nullptr);
    delete pService;
}

TEST(Service, HostedServiceStartsAndStopsOnTheCallingThread)
{
    hostedService service;
    chThreadLocal* pHost = service.hostThread();
    ASSERT_NE(pHost, nullptr);
    const chReferenceStringT<char> strNameBefore = pHost->m_strThreadName;
    ASSERT_TRUE(service.setupService("svc_test_hosted", true));
    EXPECT_EQ(service.m_idStartTask, zizGetCurrentTaskId());
    EXPECT_TRUE(service.m_bRuning);
    // A thread with a name of its own keeps it.
    EXPECT_STREQ(pHost->m_strThreadName.c_str(), strNameBefore.c_str());
    service.cleanupService();
    EXPECT_EQ(service.m_idStopTask, zizGetCurrentTaskId());
    EXPECT_FALSE(service.m_bRuning);
}

TEST(Service, NamedRecordsStartEmpty)
{
    const msgListener& record = getNamedService("svc_test_never_registered");
    EXPECT_EQ(record.idHostTask, 0);
    EXPECT_EQ(record.pHandler, nullptr);
    EXPECT_EQ(&record, &getNamedService("svc_test_never_registered"));
}

// A service started and stopped again and again on threads of its own while
// another thread keeps opening it by name: every reading of the record is
// whole (ThreadSanitizer watches this test), and a call after the churn
// reaches the service that runs then.
TEST(Service, OpeningByNameWhileTheServiceComesAndGoes)
{
    std::atomic<bool> done{false};
    std::atomic<int> nOpened{0};
    std::atomic<int> nAbsent{0};
    std::thread opener([&] {
        while (!done)
        {
            chServiceSnap snap;
            if (snap.OpenService("svc_test_echo"))
                ++nOpened;
            else
                ++nAbsent;
        }
    });
    for (int i = 0; i < 20; ++i)
    {
        echoService service;
        ASSERT_TRUE(service.setupService("svc_test_echo", false));
        service.cleanupService();
    }
    echoService service;
    ASSERT_TRUE(service.setupService("svc_test_echo", false));
    ASSERT_TRUE(WAIT_UNTIL(nOpened.load() > 0)) << "the opener saw the running service";
    done = true;
    opener.join();

    chServiceSnap snap("svc_test_echo");
    chByteCollecter args(64);
    args << 40 << 2;
    EXPECT_EQ(snap.ServiceSyncCall(args), 42);
    service.cleanupService();
}
