// The whole service against a gatekeeper of its own (Erlang's aligned-PER
// codec, platform/h323/tests/erl/gk_peer.erl) on loopback: start, the tick's
// registration through the command queue, the event thread and the RAS
// client, then the stop's unregistration and the exit.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "loopback_socket.h"
#include "../../sip/shell/tests/settings_fixture.h"
#include "erl_peer.h"
#include "facade_double.h"
#include "h323_service.h"
#include "wait_until.h"

namespace
{
// A port for a listener the code under test opens later: below the ephemeral
// range, so that no outgoing connection takes it in the meantime.
uint16_t freeTcpPort()
{
    return static_cast<uint16_t>(testSupport::freeListenPorts(1));
}

class Registration : public testSettings
{
protected:
    bool seen(unsigned message, unsigned long lParam)
    {
        for (const ClientEvent& e : client.snapshot())
            if (e.message == message && e.lParam == lParam)
                return true;
        return false;
    }
    // Reads the gatekeeper's report up to a line that starts with prefix.
    bool gkSaw(h323test::ChildProcess& gk, const std::string& prefix)
    {
        std::string line;
        while (gk.readLine(line, std::chrono::seconds(20)))
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    void registerAndStop(bool authenticate);
    EventRecorder client;
};

// Start, register, stop with its unregistration, exit; with authentication on,
// the gatekeeper requires and checks the password hash token of each request.
void Registration::registerAndStop(bool authenticate)
{
    if (!h323test::HaveErlang())
        GTEST_SKIP() << "Erlang is not installed";
    h323test::ChildProcess gk(
        std::vector<std::string>{h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "gk_peer", "main"},
        h323test::ErlDir());
    std::string line;
    ASSERT_TRUE(gk.readLine(line)) << "the gatekeeper did not start";
    ASSERT_EQ(line.rfind("listening ", 0), 0u) << line;
    const std::string gkPort = line.substr(10);
    if (authenticate)
    {
        ASSERT_TRUE(gk.send("auth gk-secret"));
        ASSERT_TRUE(gkSaw(gk, "ok"));
        set("account_h323.gk_auth.enable", "1", "0");
        set("account_h323.gk_username", "alice", "");
        set("account_h323.gk_password", "gk-secret", "");
    }

    set("account_h323.enable", "1", "0");
    set("account_h323.gk_mode", "2", "0");
    set("account_h323.extension", "1001", "");
    set("account_h323.name", "confclient", "");
    set("account_h323.gk_server.1.address", "127.0.0.1", "");
    set("account_h323.gk_server.1.port", gkPort, "");
    set("account_h323.h323_port", std::to_string(freeTcpPort()), "");

    // The core hands its network first: a loopback address the service
    // counts as usable.
    h323_network_t network{};
    network.status = 1;
    network.ip4[0] = 127, network.ip4[3] = 2;
    ASSERT_EQ(h323_service_set_option(nullptr, 2, &network, sizeof(network)), 0);

    static char name[] = "h323", l[] = "-l", any[] = "any=7", m[] = "-m", out[] = "stdout";
    static char* argv[] = {name, l, any, m, out, nullptr};
    ASSERT_EQ(h323_service_init2(nullptr, 5, argv, &EventRecorder::callback, &client), 0);
    ASSERT_TRUE(WAIT_UNTIL(seen(H323_MSG_SERVICE_STATUS, 0)));
    h323_service_start(nullptr);
    ASSERT_TRUE(seen(H323_MSG_SERVICE_STATUS, 2));

    ASSERT_TRUE(gkSaw(gk, "rx gatekeeperRequest"));
    ASSERT_TRUE(gkSaw(gk, "rx registrationRequest"));
    if (authenticate)
    {
        EXPECT_TRUE(gkSaw(gk, "auth registrationRequest ok alice"));
    }
    ASSERT_TRUE(WAIT_UNTIL(seen(H323_MSG_ACCOUNT_STATE, 2)));
    EXPECT_EQ(h323_query_reg_status(nullptr), 2);

    h323_service_stop(nullptr);
    ASSERT_TRUE(gkSaw(gk, "rx unregistrationRequest"));
    if (authenticate)
    {
        EXPECT_TRUE(gkSaw(gk, "auth unregistrationRequest ok alice"));
    }
    ASSERT_TRUE(WAIT_UNTIL(seen(H323_MSG_SERVICE_STATUS, 3)));
    EXPECT_EQ(h323_service_exit(nullptr), 0);
    EXPECT_TRUE(seen(H323_MSG_SERVICE_STATUS, 4));
    std::vector<unsigned long> states;
    for (const ClientEvent& e : client.snapshot())
        if (e.message == H323_MSG_ACCOUNT_STATE && (states.empty() || states.back() != e.lParam))
            states.push_back(e.lParam);
    EXPECT_EQ(states, (std::vector<unsigned long>{1, 2, 4, 5}));
}

TEST_F(Registration, TheServiceRegistersWithTheGatekeeperAndUnregistersAtStop)
{
    registerAndStop(false);
}

// The gatekeeper user and password of the account reach the gatekeeper
// client: a gatekeeper that checks the H.235 password hash registers us.
TEST_F(Registration, AuthenticationCredentialsReachTheGatekeeper)
{
    registerAndStop(true);
}
} // namespace
