// The public-address helper on the test's own message thread, against a
// one-shot HTTP server on loopback.
#include <gtest/gtest.h>

#include "test_folder.h"

#include "main_thread_environment.h"
#include "wait_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Action.h"
#include "InternetIPv4Helper.h"
#include "NetworkService.h"
#include "_chMsgGroup.h"
#include "test_root_ready.h"

namespace
{
mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("ipv4helper_test_main", [] { InternetIPv4Helper::releaseInstance(); })));

class listener : public chMessageHandler
{
public:
    bool onGroup(msgObject& msg)
    {
        if (msg.message == NETWORK_MSG_PUBLIC_ADDRESS)
            m_listSeen.push_back({msg.wParam, msg.GetExtraData() ? std::string((const char*)msg.GetExtraData(),
                                                                                msg.GetExtraSize())
                                                                  : std::string()});
        return true;
    }
    std::vector<std::pair<uintptr_t, std::string>> m_listSeen;
};

// Accepts one connection, keeps the request and answers with the reply.
class oneShotServer
{
public:
    explicit oneShotServer(const std::string& strReply)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, (sockaddr*)&addr, sizeof(addr));
        socklen_t n = sizeof(addr);
        getsockname(m_fd, (sockaddr*)&addr, &n);
        m_nPort = ntohs(addr.sin_port);
        listen(m_fd, 1);
        m_thread = std::thread([this, strReply] {
            const int fdClient = accept(m_fd, nullptr, nullptr);
            char szBuffer[2048];
            std::string strRequest;
            while (strRequest.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t nRead = read(fdClient, szBuffer, sizeof(szBuffer));
                if (nRead <= 0)
                    break;
                strRequest.append(szBuffer, (size_t)nRead);
            }
            m_strRequest = strRequest;
            if (write(fdClient, strReply.data(), strReply.size()) < 0)
                perror("write");
            close(fdClient);
        });
    }
    ~oneShotServer()
    {
        m_thread.join();
        close(m_fd);
    }
    int port() const { return m_nPort; }
    std::string m_strRequest;

private:
    int m_fd = -1;
    int m_nPort = 0;
    std::thread m_thread;
};
// Mode 1 with the typed address (and a learnt one left from an earlier run).
void typedMode(chRegSection& nat, const char* typed, const char* learnt = nullptr)
{
    nat.SetIntValue("mode", 1);
    nat.SetTextValue("ManualNatAddr", typed);
    if (learnt)
        nat.SetTextValue("dynamic_addr", learnt);
    nat.FlushSection();
}
} // namespace

TEST(InternetIPv4Helper, ManualAddressThenLearntAddress)
{
    ASSERT_TRUE(g_bRootReady);
    listener sink;
    ASSERT_TRUE(msgJoinMessageGroup("networkGroup", &sink, static_cast<msgMethod>(&listener::onGroup)));
    chRegSection nat("/config/network.ini", "static_nat");
    typedMode(nat, "198.51.100.9");

    InternetIPv4Helper& helper = InternetIPv4Helper::getInstance();
    EXPECT_TRUE(InternetIPv4Helper::hasInstance());
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, !sink.m_listSeen.empty()));
    EXPECT_EQ(sink.m_listSeen[0].first, 1u);
    EXPECT_EQ(sink.m_listSeen[0].second, std::string("198.51.100.9", 13));

    // Mode 2 against a local service: the host name goes in Host:, and only
    // the valid address after "is:" is kept.
    oneShotServer server("HTTP/1.0 200 OK\r\n\r\nYour IP is:192.0.2.7\r\n");
    chRegKey url("/config/network.ini", "Network", "RequestUrl");
    url.SetTextValue(("http://127.0.0.1:" + std::to_string(server.port()) + "/ip").c_str());
    url.FlushKey();
    nat.SetIntValue("mode", 2);
    nat.FlushSection();
    msgObject notice(0x9001);
    helper.onNatConfigChanged(notice);
    EXPECT_EQ(helper.mode(), 2);
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, !helper.lookupInProgress()));
    chRegSection check("/config/network.ini", "static_nat");
    EXPECT_STREQ(check.GetTextValue("dynamic_addr", "").c_str(), "192.0.2.7");
    helper.onNatConfigChanged(notice);
    EXPECT_STREQ(check.GetTextValue("addr", "").c_str(), "192.0.2.7");
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_listSeen.size() >= 3));
    EXPECT_EQ(sink.m_listSeen.back().first, 1u);
    EXPECT_EQ(sink.m_listSeen.back().second, std::string("192.0.2.7", 10));
    msgLeaveMessageGroup("networkGroup", &sink);
    InternetIPv4Helper::releaseInstance();
    EXPECT_NE(server.m_strRequest.find("GET /ip HTTP/1.0\r\n"), std::string::npos) << server.m_strRequest;
    EXPECT_NE(server.m_strRequest.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos)
        << server.m_strRequest;
}

// Settings changed while the helper runs, each through the section's own
// change notice: the typed address replaces the announced one (an address
// learnt in an earlier mode-2 run is still stored and must not come back),
// and the mode switches between none, typed and learnt in every direction.
TEST(InternetIPv4Helper, TypedAddressAndModeChangedAfterStartUp)
{
    ASSERT_TRUE(g_bRootReady);
    listener sink;
    ASSERT_TRUE(msgJoinMessageGroup("networkGroup", &sink, static_cast<msgMethod>(&listener::onGroup)));
    chRegSection nat("/config/network.ini", "static_nat");
    typedMode(nat, "198.51.100.9", "203.0.113.77");
    chRegKey url("/config/network.ini", "Network", "RequestUrl");
    oneShotServer server("HTTP/1.0 200 OK\r\n\r\nYour IP is:192.0.2.7\r\n");
    url.SetTextValue(("http://127.0.0.1:" + std::to_string(server.port()) + "/ip").c_str());
    url.FlushKey();
    InternetIPv4Helper::getInstance();
    using seen = std::pair<uintptr_t, std::string>;
    auto text = [](const char* address) { return std::string(address, strlen(address) + 1); };
    std::vector<seen> expected{{1u, text("198.51.100.9")}};
    ASSERT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_listSeen == expected));

    const struct
    {
        const char* name;
        std::function<void()> change;
        std::vector<seen> announced; // in this order, after what came before
        const char* addr;            // [static_nat] "addr" afterwards
    } steps[] = {
        {"a new typed address",
         [&] { nat.SetTextValue("ManualNatAddr", "198.51.100.20"); },
         {{1u, text("198.51.100.20")}},
         "198.51.100.20"},
        {"typed to none", [&] { nat.SetIntValue("mode", 0); }, {{0u, text("")}}, ""},
        {"none to typed",
         [&] { nat.SetIntValue("mode", 1); },
         {{1u, text("198.51.100.20")}},
         "198.51.100.20"},
        // The old learnt address is cleared first, then the new one is learnt.
        {"typed to learnt",
         [&] { nat.SetIntValue("mode", 2); },
         {{0u, text("")}, {1u, text("192.0.2.7")}},
         "192.0.2.7"},
        {"learnt to none", [&] { nat.SetIntValue("mode", 0); }, {{0u, text("")}}, ""},
        // Typed while no public address is used: announced once the mode asks for it.
        {"typed while none, then none to typed",
         [&] {
             nat.SetTextValue("ManualNatAddr", "198.51.100.31");
             nat.SetIntValue("mode", 1);
         },
         {{1u, text("198.51.100.31")}},
         "198.51.100.31"},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.change();
        nat.FlushSection();
        expected.insert(expected.end(), step.announced.begin(), step.announced.end());
        chRegSection check("/config/network.ini", "static_nat");
        // "addr" is written before each announcement.
        EXPECT_TRUE(PUMP_UNTIL(g_pEnvironment, sink.m_listSeen.size() >= expected.size()));
        EXPECT_EQ(sink.m_listSeen, expected);
        EXPECT_STREQ(check.GetTextValue("addr", "x").c_str(), step.addr);
    }
    msgLeaveMessageGroup("networkGroup", &sink);
    InternetIPv4Helper::releaseInstance();
}
