// The messages this system sends, read by tshark as an independent decoder:
// each primitive is recognised and nothing is malformed.
#include "bfcp_roles.h"
#include "bfcp_service.h"
#include "sipua_neighbours.h"

#include "loopback_socket.h"
#include "test_folder.h"
#include "udp_pcap.h"

#include <gtest/gtest.h>

#include <pj/grp_lock.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::string runCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

void onState(int, int, void*) {}

TEST(BfcpOnTheWire, TsharkDecodesEveryMessageWeSend)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed";
    bfcp_cfg_t cfg{};
    ASSERT_EQ(bfcp_init(&cfg, onState, nullptr), 0);
    int port = 0;
    close(testSupport::bindLoopback(SOCK_DGRAM, &port));
    bfcp_session_create(1, port, 0, 0, 0);
    bfcp_floor_param_t peer{};
    std::snprintf(peer.address, sizeof peer.address, "127.0.0.1");
    peer.port = 9;
    peer.transport = 1;
    peer.floorctrl = 1; // "c-only": this side serves
    peer.floor_id = 5;
    bfcp_on_receive_sdp(1, &peer);
    bfcp_session_t* s = bfcp_session_find_session(1);
    ASSERT_NE(s, nullptr);

    std::vector<testSupport::UdpDatagram> datagrams;
    {
        pj_grp_lock_acquire(bfcp_session_layer_lock());
        auto encode = [&](bfcp_msg_t* m) {
            uint8_t buf[1000];
            pj_size_t n = 0;
            ASSERT_EQ(bfcp_msg_encode(m, buf, sizeof buf, &n), PJ_SUCCESS);
            datagrams.push_back({uint16_t(port), 2345, std::vector<uint8_t>(buf, buf + n)});
        };
        const int requests[][2] = {{BFCP_PRI_FLOOR_REQUEST, 0},
                                   {BFCP_PRI_FLOOR_RELEASE, 0},
                                   {BFCP_PRI_FLOOR_REQ_STATUS, BFCP_STATUS_REVOKED},
                                   {BFCP_PRI_FLOOR_QUERY, 0},
                                   {BFCP_PRI_FLOOR_STATUS, BFCP_STATUS_GRANTED},
                                   {BFCP_PRI_HELLO, 0}};
        for (const auto& r : requests)
        {
            bfcp_msg_t* m = nullptr;
            ASSERT_EQ(bfcp_session_create_req(s, r[0], r[1], &m), PJ_SUCCESS);
            encode(m);
        }
        bfcp_msg_t* received = nullptr;
        bfcp_session_create_req(s, BFCP_PRI_FLOOR_REQUEST, 0, &received);
        const int responses[][2] = {{BFCP_PRI_FLOOR_REQ_STATUS, BFCP_STATUS_GRANTED},
                                    {BFCP_PRI_HELLO_ACK, 0},
                                    {BFCP_PRI_FLOOR_REQ_STATUS_ACK, 0},
                                    {BFCP_PRI_FLOOR_STATUS_ACK, 0}};
        for (const auto& r : responses)
        {
            bfcp_msg_t* m = nullptr;
            ASSERT_EQ(bfcp_session_create_response(s, received, r[0], r[1], &m), PJ_SUCCESS);
            encode(m);
        }
        pj_grp_lock_release(bfcp_session_layer_lock());
    }
    bfcp_end_call(1);
    bfcp_exit();

    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string pcap = dir / "bfcp.pcap";
    ASSERT_TRUE(testSupport::writeUdpPcap(pcap, datagrams));
    const std::string fields = runCommand("tshark -r " + pcap +
                                          " -d udp.port==2345,bfcp -T fields -E separator=@ -e bfcp.primitive"
                                          " -e _ws.malformed 2>/dev/null");
    EXPECT_EQ(fields, "1@\n2@\n4@\n7@\n8@\n11@\n4@\n12@\n14@\n16@\n");
}
} // namespace
