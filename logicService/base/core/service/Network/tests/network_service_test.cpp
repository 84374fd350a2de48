// The network service hosted in the test's own message thread.
#include <gtest/gtest.h>

#include "main_thread_environment.h"
#include "wait_until.h"

#include <arpa/inet.h>

#include <vector>

#include "NetworkService.h"
#include "_chMsgGroup.h"

namespace
{
mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("network_test_main")));

class listener : public chMessageHandler
{
public:
    bool onGroup(msgObject& msg)
    {
        m_listSeen.push_back({msg.message, msg.wParam, msg.lParam});
        return true;
    }
    bool onLookup(msgObject& msg)
    {
        ++m_nLookups;
        if (msg.GetExtraSize() == 4)
            memcpy(&m_uAddress, msg.GetExtraData(), 4);
        return true;
    }
    struct seen
    {
        unsigned int uMessage;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<seen> m_listSeen;
    int m_nLookups = 0;
    uint32_t m_uAddress = 0;
};

} // namespace

TEST(NetworkService, StartAnnouncesStateInOrderOnce)
{
    listener sink;
    ASSERT_TRUE(msgJoinMessageGroup("networkGroup", &sink, static_cast<msgMethod>(&listener::onGroup)));
    Service* pService = startnetworkService(true);
    ASSERT_NE(pService, nullptr);
    EXPECT_EQ(startnetworkService(true), pService);
    EXPECT_TRUE(netServiceRuning());
    EXPECT_EQ(pService->hostTaskId(), zizGetCurrentTaskId()) << "always hosted in the starting thread";
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_listSeen.size() >= 3));
    g_pEnvironment->thread()->ProcessThreadMessageOnce(0);
    ASSERT_EQ(sink.m_listSeen.size(), 3u) << "a second start posts nothing";
    EXPECT_EQ(sink.m_listSeen[0].uMessage, (unsigned)NETWORK_MSG_ADDRESS_CHANGED);
    EXPECT_EQ(sink.m_listSeen[1].uMessage,
              netIsCableConnected() ? (unsigned)NETWORK_MSG_CONNECTED : (unsigned)NETWORK_MSG_DISCONNECTED);
    EXPECT_EQ(sink.m_listSeen[2].uMessage, (unsigned)NETWORK_MSG_CONFLICT);
    EXPECT_EQ(sink.m_listSeen[2].wParam, 0u);
    EXPECT_EQ(sink.m_listSeen[2].lParam, 0);
    // Without a usable address there is no connection.
    if (!netIsUsableIPv4(netGetLocalIP_ipv4()))
    {
        EXPECT_FALSE(netIsCableConnected());
    }
    stopnetworkService(nullptr);
    EXPECT_FALSE(netServiceRuning()) << "stopped, although its host thread runs on";
    stopnetworkService(nullptr);
    msgLeaveMessageGroup("networkGroup", &sink);
}

TEST(NetworkService, DottedLookupAnswersLaterOnTheHandlersThread)
{
    listener sink;
    ActionFrame frame;
    netStartDNSActionEx("10.1.2.3", &sink, static_cast<msgMethod>(&listener::onLookup), false, &frame);
    EXPECT_EQ(sink.m_nLookups, 0) << "never inside the call";
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_nLookups == 1));
    char szText[INET_ADDRSTRLEN];
    in_addr addr;
    addr.s_addr = sink.m_uAddress;
    EXPECT_STREQ(inet_ntop(AF_INET, &addr, szText, sizeof(szText)), "10.1.2.3");

    netStartDNSActionEx("0.0.0.0", &sink, static_cast<msgMethod>(&listener::onLookup), false, &frame);
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_nLookups == 2));
    EXPECT_EQ(sink.m_uAddress, 0xFFFFFFFFu);
}

TEST(NetworkService, NameLookupRunsAsAnAction)
{
    listener sink;
    netStartDNSAction("localhost", &sink, static_cast<msgMethod>(&listener::onLookup));
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_nLookups == 1));
    in_addr addr;
    addr.s_addr = sink.m_uAddress;
    char szText[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &addr, szText, sizeof(szText)), "127.0.0.1");
}

namespace
{
// The address a test's network has: what each poll of the service reads.
in_addr g_addrFake{};
in_addr fakeAddress()
{
    return g_addrFake;
}
} // namespace

// A poll that finds a new address stores it and announces the change once:
// the next poll, with the same address, announces nothing (so SIP and H.323
// networking restart once per change, not every 5 s).
TEST(NetworkService, APollThatFindsANewAddressStoresItAndAnnouncesItOnce)
{
    listener sink;
    ASSERT_TRUE(msgJoinMessageGroup("networkGroup", &sink, static_cast<msgMethod>(&listener::onGroup)));
    auto* pService = static_cast<networkService*>(startnetworkService(true));
    ASSERT_NE(pService, nullptr);
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_listSeen.size() >= 3));
    sink.m_listSeen.clear();
    pService->m_pReadAddress = fakeAddress;
    struct Step
    {
        const char* address;
        bool announced;
    };
    const Step steps[] = {{"10.1.2.3", true}, {"10.1.2.3", false}, {"10.1.2.3", false}, {"10.1.9.9", true}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.address);
        ASSERT_EQ(inet_pton(AF_INET, step.address, &g_addrFake), 1);
        msgObject poll;
        pService->onSyncNetworkData(poll);
        // What the poll posted is queued already: take all of it.
        while (g_pEnvironment->thread()->ProcessThreadMessageOnce(0) != 0)
        {
        }
        EXPECT_EQ(netGetLocalIP_ipv4().s_addr, g_addrFake.s_addr) << "the polled address is the one readable";
        size_t changes = 0;
        for (const listener::seen& seen : sink.m_listSeen)
            changes += seen.uMessage == (unsigned)NETWORK_MSG_ADDRESS_CHANGED ? 1 : 0;
        EXPECT_EQ(changes, step.announced ? 1u : 0u);
        if (step.announced)
        {
            ASSERT_EQ(sink.m_listSeen.size(), 2u);
            EXPECT_EQ(sink.m_listSeen[1].uMessage, (unsigned)NETWORK_MSG_CONNECTED) << "a usable address";
        }
        sink.m_listSeen.clear();
    }
    pService->m_pReadAddress = networkReadLocalIPv4;
    stopnetworkService(nullptr);
    msgLeaveMessageGroup("networkGroup", &sink);
}
