// Two of our endpoints in one service: call 1 is the floor server (its peer
// offered "c-only"), call 2 the client (its peer offered "s-only"); they talk
// over real loopback sockets, by UDP and by TCP.
#include "bfcp_roles.h"
#include "bfcp_service.h"
#include "sipua_neighbours.h"

#include "loopback_socket.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <pj/types.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace
{
struct Events
{
    std::mutex lock;
    std::vector<std::pair<int, int>> list; // (cid, event)
    bool has(int cid, int ev)
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& e : list)
            if (e.first == cid && e.second == ev)
                return true;
        return false;
    }
};

void onState(int cid, int ev, void* user)
{
    auto* e = static_cast<Events*>(user);
    std::lock_guard<std::mutex> g(e->lock);
    e->list.emplace_back(cid, ev);
}

bfcp_floor_param_t peerParam(int port, int transport, int floorctrl, int setup, uint16_t floor = 0)
{
    bfcp_floor_param_t p{};
    std::snprintf(p.address, sizeof p.address, "127.0.0.1");
    p.port = uint16_t(port);
    p.transport = uint16_t(transport);
    p.floorctrl = floorctrl;
    p.setup = setup;
    p.floor_id = floor;
    return p;
}

class BfcpService : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        bfcp_cfg_t cfg{};
        cfg.stun_ka_interval = 180;
        ASSERT_EQ(bfcp_init(&cfg, onState, &events), 0);
    }
    void TearDown() override { bfcp_exit(); }
    static int freePort()
    {
        // Free for UDP and TCP alike.
        for (;;)
        {
            int port = 0;
            int u = testSupport::bindLoopback(SOCK_DGRAM, &port);
            sockaddr_in a = testSupport::loopbackAddress(port);
            int t = socket(AF_INET, SOCK_STREAM, 0);
            bool ok = bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(t);
            close(u);
            if (ok)
                return port;
        }
    }
    // The session of `cid` on a port free for UDP and TCP other than `other`, or 0. A port that
    // another program took between the probe and the session's bind is replaced (test programs
    // run side by side).
    static int createSession(int cid, int other = 0)
    {
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            const int port = freePort();
            if (port == other)
                continue;
            const int rc = bfcp_session_create(cid, port, 0, 0, 0);
            if (rc == 0)
                return port;
            bfcp_end_call(cid);
            if (rc != PJ_STATUS_FROM_OS(EADDRINUSE))
            {
                ADD_FAILURE() << "bfcp_session_create: " << rc;
                return 0;
            }
        }
        ADD_FAILURE() << "no free port in 20 attempts";
        return 0;
    }
    Events events;
};

TEST_P(BfcpService, FloorRequestGrantAndReleaseBetweenTwoEndpoints)
{
    const int transport = GetParam();
    const int serverPort = createSession(1);
    ASSERT_NE(serverPort, 0);
    const int clientPort = createSession(2, serverPort);
    ASSERT_NE(clientPort, 0);
    // Call 1 heard "c-only" (so it serves); call 2 heard the server's answer.
    const bfcp_floor_param_t offer = peerParam(clientPort, transport, 1, 0);
    ASSERT_EQ(bfcp_on_receive_sdp(1, &offer), 0);
    bfcp_floor_param_t local{};
    ASSERT_EQ(bfcp_get_floor_param(1, &local), 1);
    EXPECT_EQ(local.floorctrl, 2);
    EXPECT_EQ(local.setup, 1);
    bfcp_floor_param_t answer = peerParam(serverPort, transport, local.floorctrl, local.setup, local.floor_id);
    answer.conf_id = local.conf_id;
    answer.user_id = local.user_id;
    ASSERT_EQ(bfcp_on_receive_sdp(2, &answer), 0);
    ASSERT_EQ(bfcp_get_floor_param(2, &local), 1);
    EXPECT_EQ(local.floorctrl, 1);
    EXPECT_EQ(local.floor_id, answer.floor_id);

    bfcp_start(2);
    ASSERT_TRUE(WAIT_UNTIL(events.has(2, BFCP_EV_LOCAL_GRANTED)));
    ASSERT_TRUE(WAIT_UNTIL(events.has(1, BFCP_EV_PEER_GRANTED)));
    EXPECT_EQ(bfcp_server_floor_holder(1), 2);

    bfcp_stop(2);
    ASSERT_TRUE(WAIT_UNTIL(events.has(2, BFCP_EV_LOCAL_RELEASED)));
    ASSERT_TRUE(WAIT_UNTIL(events.has(1, BFCP_EV_PEER_RELEASED)));

    // The server side takes the floor: the client hears the peer has it.
    bfcp_start(1);
    EXPECT_TRUE(events.has(1, BFCP_EV_LOCAL_GRANTED));
    EXPECT_EQ(bfcp_server_floor_holder(1), 1);
    ASSERT_TRUE(WAIT_UNTIL(events.has(2, BFCP_EV_PEER_GRANTED)));
    bfcp_stop(1);
    ASSERT_TRUE(WAIT_UNTIL(events.has(2, BFCP_EV_PEER_RELEASED)));

    bfcp_end_call(1);
    bfcp_end_call(2);
    EXPECT_EQ(bfcp_session_find_session(1), nullptr);
    EXPECT_EQ(bfcp_get_floor_param(2, &local), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, BfcpService, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Udp" : "Tcp"; });

TEST_F(BfcpService, RoleFollowsThePeersFloorctrlAndSetup)
{
    struct Row
    {
        int floorctrl, setup;
        int expectCtrl;
    } rows[] = {{2, 1, 1}, {1, 1, 2}, {0, 1, 1}, {0, 0, 2}, {0, 2, 1}, {0, 3, 1}, {7, 0, 1}};
    int cid = 10;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(cid);
        bfcp_floor_param_t peer = peerParam(9, 1, r.floorctrl, r.setup, 4);
        bfcp_on_receive_sdp(cid, &peer);
        bfcp_floor_param_t local{};
        ASSERT_EQ(bfcp_get_floor_param(cid, &local), 1);
        EXPECT_EQ(local.floorctrl, r.expectCtrl);
        bfcp_end_call(cid);
        ++cid;
    }
    bfcp_floor_param_t none{};
    EXPECT_EQ(bfcp_get_floor_param(99, &none), 0);
    EXPECT_EQ(none.floorctrl, 0);
    EXPECT_EQ(none.setup, 2);
}

TEST_F(BfcpService, ServersWithoutAFloorGetFloorsTwoApart)
{
    bfcp_floor_param_t peer = peerParam(9, 1, 1, 0, 0);
    bfcp_on_receive_sdp(20, &peer);
    bfcp_on_receive_sdp(21, &peer);
    bfcp_floor_param_t a{}, b{};
    bfcp_get_floor_param(20, &a);
    bfcp_get_floor_param(21, &b);
    EXPECT_EQ(b.floor_id, a.floor_id + 2);
    EXPECT_EQ(b.user_id, (a.user_id + 1) % 1000);
    EXPECT_EQ(b.conf_id, (a.conf_id + 1) % 100);
    bfcp_end_call(20);
    bfcp_end_call(21);
}
} // namespace
