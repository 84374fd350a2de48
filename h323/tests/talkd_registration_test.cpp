// TalkD as the program runs it, over the real H.323 service and stack: it
// starts the service, the service registers TalkD's H.323 account with a
// gatekeeper (Erlang's aligned-PER codec) and TalkD's account follows the
// reports; stopping TalkD unregisters and ends the service.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "_QxsTalkManager.h"
#include "erl_peer.h"
#include "main_thread_environment.h"
#include "settings_fixture.h"
#include "sipp_peer.h"
#include "wait_until.h"

namespace
{
struct settingsRoot : testSettings
{
    static bool ready() { return !root().empty(); }
};
const bool g_bRoot = settingsRoot::ready();

mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("talkd_h323_main")));

class TalkdH323 : public testSettings
{
protected:
    static int h323State()
    {
        TalkAutoLock lock;
        const dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_H323, ACCOUNT_INDEX_USER);
        return p != nullptr ? p->m_eRegState : -1;
    }
    bool gkSaw(h323test::ChildProcess& gk, const std::string& prefix)
    {
        std::string line;
        while (gk.readLine(line, std::chrono::seconds(20)))
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    void SetUp() override
    {
        ASSERT_TRUE(g_bRoot);
        testSettings::SetUp();
        // Our own signalling ports: free ones, never the shared defaults.
        const int nPort = sippPeer::pickPort();
        set("sip.listen_port", std::to_string(nPort), "5060");
        set("sip.tls_listen_port", std::to_string(nPort + 1), "5061");
        set("account_h323.h323_port", std::to_string(sippPeer::pickPort()), "1720");
    }
    void TearDown() override { testSettings::TearDown(); }
};

TEST_F(TalkdH323, TheAccountRegistersThroughTheServiceAndUnregistersAtStop)
{
    if (!h323test::HaveErlang())
        GTEST_SKIP() << "Erlang is not installed";
    h323test::ChildProcess gk(std::vector<std::string>{h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(),
                                                       "-pa", ROUTE_GK_DIR, "-run", "route_gk", "main"},
                              h323test::ErlDir());
    std::string line;
    ASSERT_TRUE(gk.readLine(line)) << "the gatekeeper did not start";
    ASSERT_EQ(line.rfind("listening ", 0), 0u) << line;
    set("account_h323.enable", "1", "0");
    set("account_h323.gk_mode", "2", "0");
    set("account_h323.name", "alice", "");
    set("account_h323.extension", "1001", "");
    set("account_h323.gk_server.1.address", "127.0.0.1", "");
    set("account_h323.gk_server.1.port", line.substr(10), "");

    tk_startService();
    ASSERT_TRUE(gkSaw(gk, "registered 1001,alice"));
    ASSERT_TRUE(WAIT_UNTIL(h323State() == 2));
    tk_stopService();
    ASSERT_TRUE(gkSaw(gk, "unregistered"));
}
} // namespace
