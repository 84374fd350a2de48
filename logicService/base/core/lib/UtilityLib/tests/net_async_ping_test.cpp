// The asynchronous pinger and traceroute on a real message thread against
// 127.0.0.1: replies through the select thread, intervals through timers.
#include <gtest/gtest.h>

#include "private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/capability.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "netAsyncPing.h"
#include "wait_until.h"

namespace
{
// What a probe object reported, recorded on its thread.
struct report
{
    unsigned long uCode;
    int nTimeToLive; // pinger: of the answer; traceroute: the probe's hop
    int nRoundTrip;
    std::string strHop;
};

class probeThread : public chThreadLocal
{
public:
    using starter = std::function<bool(probeThread&)>;
    explicit probeThread(starter fnStart, const char* lpszName = "icmptest")
        : chThreadLocal(chConstStringT<char>(lpszName)), m_fnStart(std::move(fnStart))
    {
    }
    ~probeThread() override { Stop(); }

    bool AfterThreadLaunched() override
    {
        m_pRecorder = new recorder(this);
        AddMessageHandler(m_pRecorder);
        m_pPinger = new AsyncPinger;
        m_pTrace = new AsyncTraceroute;
        m_pPinger->m_signalResult.connect(m_pRecorder, static_cast<signalMethod>(&recorder::onPing));
        m_pTrace->m_signalResult.connect(m_pRecorder, static_cast<signalMethod>(&recorder::onTrace));
        const bool bStarted = m_fnStart(*this);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStarted = bStarted;
        m_bLaunched = true;
        m_cond.notify_all();
        return true;
    }
    bool BeforeThreadShutdown() override
    {
        delete m_pPinger;
        delete m_pTrace;
        delete m_pRecorder;
        return chThreadLocal::BeforeThreadShutdown();
    }

    bool started()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, testSupport::kWaitLimit, [this] { return m_bLaunched; });
        return m_bStarted;
    }
    // The reports once the final code arrived (bounded, so a fault cannot hang the run).
    std::vector<report> waitForCode(unsigned long uFinal)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(20),
                        [&] { return !m_listReport.empty() && m_listReport.back().uCode == uFinal; });
        return m_listReport;
    }

    AsyncPinger* m_pPinger = nullptr;
    AsyncTraceroute* m_pTrace = nullptr;

private:
    class recorder : public chMessageHandler
    {
    public:
        explicit recorder(probeThread* pOwner) : chMessageHandler(pOwner), m_pOwner(pOwner) {}
        void onPing(chSignal*, unsigned long uCode, long, int, void*)
        {
            m_pOwner->add({uCode, m_pOwner->m_pPinger->m_nTimeToLive, m_pOwner->m_pPinger->m_nRoundTrip, ""});
        }
        void onTrace(chSignal*, unsigned long uCode, long, int, void*)
        {
            AsyncTraceroute* p = m_pOwner->m_pTrace;
            m_pOwner->add({uCode, p->m_nTimeToLive, p->m_nRoundTrip, std::string(p->m_strLastHop.c_str())});
        }

    private:
        probeThread* m_pOwner;
    };

    void add(const report& r)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listReport.push_back(r);
        m_cond.notify_all();
    }

    starter m_fnStart;
    recorder* m_pRecorder = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bLaunched = false;
    bool m_bStarted = false;
    std::vector<report> m_listReport;
};

std::vector<unsigned long> codesOf(const std::vector<report>& list)
{
    std::vector<unsigned long> listCode;
    for (const report& r : list)
        listCode.push_back(r.uCode);
    return listCode;
}

// Set in a re-run of these tests where raw sockets are forbidden.
const char kDatagramOnly[] = "ICMP_TEST_DATAGRAM_ONLY";

// The select thread lives as long as the process's first message thread:
// one is kept for the whole run, started by the first test that needs it and
// stopped with the program, after the last repetition of the tests, so that
// nothing of it is left at exit.
class icmpMainThread
{
public:
    probeThread& get()
    {
        if (!m_pThread)
        {
            m_pThread = std::make_unique<probeThread>([](probeThread&) { return true; }, "icmptest.main");
            m_pThread->Start();
        }
        return *m_pThread;
    }
    void end() { m_pThread.reset(); }

private:
    std::unique_ptr<probeThread> m_pThread;
};
icmpMainThread* const g_pIcmpMainThread = new icmpMainThread;

class icmpMainThreadEnd : public ::testing::EmptyTestEventListener
{
    void OnTestProgramEnd(const ::testing::UnitTest&) override { g_pIcmpMainThread->end(); }
};
[[maybe_unused]] const bool g_bIcmpMainThreadEnds =
    (::testing::UnitTest::GetInstance()->listeners().Append(new icmpMainThreadEnd), true);

class AsyncIcmp : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_pIcmpMainThread->get().started());
        icmpSocket objProbe;
        if (!objProbe.CreateSocket(chSocketAddr("127.0.0.1", 0)))
            GTEST_SKIP() << "no ICMP socket of either kind may be opened here";
        if (getenv(kDatagramOnly) != nullptr)
        {
            ASSERT_TRUE(objProbe.isDatagram());
        }
    }
};

TEST_F(AsyncIcmp, PingerReportsEachReplyThenFinishes)
{
    probeThread objThread([](probeThread& t) { return t.m_pPinger->StartPing("127.0.0.1", 2); });
    ASSERT_TRUE(objThread.Start());
    ASSERT_TRUE(objThread.started());
    const std::vector<report> list = objThread.waitForCode(PING_DONE);
    EXPECT_EQ(codesOf(list), (std::vector<unsigned long>{PING_REPLY, PING_REPLY, PING_DONE}));
    for (size_t i = 0; i + 1 < list.size(); ++i)
    {
        EXPECT_GT(list[i].nTimeToLive, 0);
        EXPECT_GE(list[i].nRoundTrip, 0);
    }
}

TEST_F(AsyncIcmp, StartFailsForATextThatIsNoAddressAndLeavesNothingRunning)
{
    probeThread objThread(
        [](probeThread& t)
        {
            const bool bPing = t.m_pPinger->StartPing("localhost", 3);
            const bool bTrace = t.m_pTrace->StartTrace("no address", 3, 1);
            return bPing || bTrace || t.m_pPinger->m_timerSend.IsTimerRuning() ||
                   t.m_pTrace->m_timerProbe.IsTimerRuning();
        });
    ASSERT_TRUE(objThread.Start());
    EXPECT_FALSE(objThread.started());
}

TEST_F(AsyncIcmp, TracerouteReachesLoopbackInOneHopAndEndsWhenItsProbesAreUsed)
{
    // Two probes per hop: both answered by the target itself at hop 1.
    probeThread objThread([](probeThread& t) { return t.m_pTrace->StartTrace("127.0.0.1", 5, 2); });
    ASSERT_TRUE(objThread.Start());
    ASSERT_TRUE(objThread.started());
    const std::vector<report> list = objThread.waitForCode(TRACE_DONE);
    EXPECT_EQ(codesOf(list), (std::vector<unsigned long>{TRACE_ANSWER, TRACE_ANSWER, TRACE_DONE}));
    for (const report& r : list)
    {
        EXPECT_EQ(r.nTimeToLive, 1);
        EXPECT_EQ(r.strHop, "127.0.0.1");
    }
}

TEST_F(AsyncIcmp, TracerouteWithNoHopsFinishesAtOnce)
{
    probeThread objThread([](probeThread& t) { return t.m_pTrace->StartTrace("127.0.0.1", 0, 3); });
    ASSERT_TRUE(objThread.Start());
    ASSERT_TRUE(objThread.started());
    EXPECT_EQ(codesOf(objThread.waitForCode(TRACE_DONE)), (std::vector<unsigned long>{TRACE_DONE}));
}

// A run of these tests ends with every thread stopped and every block given
// back: the heap counter's exit report stays silent.
TEST(AsyncIcmpExit, ARunLeavesNoThreadAndNoBlockBehind)
{
    if (getenv(kDatagramOnly) != nullptr)
        GTEST_SKIP() << "already a re-run";
    char szSelf[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof szSelf - 1), 0);
    const std::string strCommand =
        "'" + std::string(szSelf) + "' --gtest_filter=AsyncIcmp.TracerouteWithNoHopsFinishesAtOnce 2>&1";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::string strOutput;
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pPipe)) > 0)
        strOutput.append(buffer, n);
    const int nStatus = pclose(pPipe);
    ASSERT_TRUE(WIFEXITED(nStatus)) << strOutput;
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << strOutput;
    EXPECT_EQ(strOutput.find("leak("), std::string::npos) << strOutput;
    EXPECT_EQ(strOutput.find("NOT stoped"), std::string::npos) << strOutput;
}

// Re-runs tests of this program in a child in a network namespace of its
// own (loopback up, datagram ICMP allowed to every group) with the variable
// strVariable set, after the given sysctl setting and optionally without the
// right to raw sockets; the child's exit code, -1 when no such child can be made.
// A test skipped in the child would mark the parent skipped: the filter
// names only tests that run there.
int rerunInPrivateNetwork(const char* lpszFilter, const char* lpszVariable, bool bDropRaw,
                          const char* lpszSysctl = nullptr)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (!enterPrivatePingNetwork())
            _exit(100);
        if (lpszSysctl != nullptr)
        {
            std::ofstream setting(lpszSysctl);
            setting << "1" << std::endl;
            if (!setting)
                _exit(100);
        }
        if (bDropRaw && prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0)
            _exit(100);
        setenv(lpszVariable, "1", 1);
        const std::string strFilter = std::string("--gtest_filter=") + lpszFilter;
        execl("/proc/self/exe", "net_async_ping", strFilter.c_str(), (char*)nullptr);
        _exit(100);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    const int nCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 99;
    return nCode == 100 ? -1 : nCode;
}

TEST(AsyncIcmpDatagram, PingerAndTracerouteRunOverTheUnprivilegedSocket)
{
    if (getenv(kDatagramOnly) != nullptr)
        GTEST_SKIP() << "already the re-run";
    icmpSocket objRaw;
    if (!objRaw.CreateSocket(chSocketAddr("127.0.0.1", 0), icmpSocket::kindRaw))
        GTEST_SKIP() << "raw sockets are forbidden here already: the other tests ran over the fallback";
    const int nResult = rerunInPrivateNetwork("AsyncIcmp.*-AsyncIcmp.SilentTarget*", kDatagramOnly, true);
    if (nResult < 0)
        GTEST_SKIP() << "no private network namespace may be made here";
    EXPECT_EQ(nResult, 0);
}

// Set in a re-run where loopback ignores echo requests.
const char kSilentTarget[] = "ICMP_TEST_SILENT_TARGET";

// Runs only in the re-run below: 127.0.0.1 there answers no echo request.
TEST_F(AsyncIcmp, SilentTargetGivesATimeoutPerIntervalOrProbe)
{
    if (getenv(kSilentTarget) == nullptr)
        GTEST_SKIP() << "runs in a network namespace that ignores echo requests";
    {
        probeThread objThread([](probeThread& t) { return t.m_pPinger->StartPing("127.0.0.1", 2); });
        ASSERT_TRUE(objThread.Start());
        ASSERT_TRUE(objThread.started());
        EXPECT_EQ(codesOf(objThread.waitForCode(PING_DONE)),
                  (std::vector<unsigned long>{PING_TIMEOUT, PING_TIMEOUT, PING_DONE}));
    }
    // One hop, one probe per hop: the finish test comes before the step to
    // the next hop, so hop 2 is probed too before the trace ends.
    probeThread objThread([](probeThread& t) { return t.m_pTrace->StartTrace("127.0.0.1", 1, 1); });
    ASSERT_TRUE(objThread.Start());
    ASSERT_TRUE(objThread.started());
    const std::vector<report> list = objThread.waitForCode(TRACE_DONE);
    EXPECT_EQ(codesOf(list), (std::vector<unsigned long>{TRACE_TIMEOUT, TRACE_TIMEOUT, TRACE_DONE}));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].nTimeToLive, 1);
    EXPECT_EQ(list[1].nTimeToLive, 2);
}

TEST(AsyncIcmpSilent, TimeoutsAgainstATargetThatNeverAnswers)
{
    if (getenv(kSilentTarget) != nullptr || getenv(kDatagramOnly) != nullptr)
        GTEST_SKIP() << "already a re-run";
    const int nResult = rerunInPrivateNetwork("AsyncIcmp.SilentTarget*", kSilentTarget, false,
                                              "/proc/sys/net/ipv4/icmp_echo_ignore_all");
    if (nResult < 0)
        GTEST_SKIP() << "no private network namespace may be made here";
    EXPECT_EQ(nResult, 0);
}
} // namespace
