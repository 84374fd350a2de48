// NAT traversal against real peers: coturn on loopback, and tshark as an
// independent decoder of what we encode.
#include <pj/ioqueue.h>
#include <pjnath/stun_sock.h>

#include "coturn.h"
#include "stun_test_util.h"

#include <wait_until.h>

#include <cstdio>
#include <fstream>

namespace {
using NatInterop = LoopbackFixture;

TEST_F(NatInterop, StunSocketLearnsItsAddressFromCoturn)
{
    CoturnServer turn;
    ASSERT_TRUE(turn.start()) << "turnserver did not come up (see " << turn.dir() << ")";
    struct Result
    {
        int op = 0;
        pj_status_t status = -1;
    } result;
    pj_stun_sock_cb cb{};
    cb.on_status = [](pj_stun_sock* s, int op, pj_status_t st) -> pj_bool_t {
        auto* r = static_cast<Result*>(pj_stun_sock_get_user_data(s));
        r->op = op;
        r->status = st;
        return PJ_TRUE;
    };
    pj_stun_sock_cfg scfg;
    pj_stun_sock_cfg_default(&scfg);
    pj_str_t lo = pj_str("127.0.0.1");
    pj_sockaddr_init(AF_INET, &scfg.bound_addr, &lo, 0);
    pj_stun_sock* sock;
    ASSERT_EQ(pj_stun_sock_create(&cfg, "coturn", AF_INET, &cb, &scfg, &result, &sock), PJ_SUCCESS);
    ASSERT_EQ(pj_stun_sock_start(sock, &lo, (pj_uint16_t)turn.port(), nullptr), PJ_SUCCESS);
    ASSERT_TRUE(testSupport::waitUntil("result.status != -1", [&] { return result.status != -1; }, [&] { pump(); }));
    EXPECT_EQ(result.status, PJ_SUCCESS);
    EXPECT_EQ(result.op, PJ_STUN_SOCK_BINDING_OP);
    pj_stun_sock_info info;
    pj_stun_sock_get_info(sock, &info);
    // On loopback the server sees us as we are.
    EXPECT_EQ(pj_sockaddr_cmp(&info.mapped_addr, &info.bound_addr), 0);
    pj_stun_sock_destroy(sock);
    pump();
}

// Writes UDP datagrams to port 3478 as a pcap file of raw IPv4 frames.
void writePcap(const std::string& path, const std::vector<std::vector<pj_uint8_t>>& payloads)
{
    std::ofstream f(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(228); // raw IPv4
    uint32_t sec = 1;
    for (const auto& p : payloads) {
        std::vector<uint8_t> frame(28 + p.size());
        uint16_t total = (uint16_t)frame.size();
        frame[0] = 0x45;
        frame[2] = (uint8_t)(total >> 8);
        frame[3] = (uint8_t)total;
        frame[8] = 64;
        frame[9] = 17;
        const uint8_t src[4] = {127, 0, 0, 1}, dst[4] = {127, 0, 0, 2};
        std::memcpy(&frame[12], src, 4);
        std::memcpy(&frame[16], dst, 4);
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (frame[i] << 8) | frame[i + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        frame[10] = (uint8_t)(~sum >> 8);
        frame[11] = (uint8_t)~sum;
        uint16_t udpLen = (uint16_t)(8 + p.size());
        frame[20] = 0xC3;
        frame[21] = 0x50; // 50000
        frame[22] = 0x0D;
        frame[23] = 0x96; // 3478
        frame[24] = (uint8_t)(udpLen >> 8);
        frame[25] = (uint8_t)udpLen;
        std::memcpy(&frame[28], p.data(), p.size());
        put32(sec++);
        put32(0);
        put32((uint32_t)frame.size());
        put32((uint32_t)frame.size());
        f.write(reinterpret_cast<const char*>(frame.data()), (std::streamsize)frame.size());
    }
}

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST_F(NatInterop, TsharkDecodesOurMessagesWithoutErrors)
{
    std::vector<std::vector<pj_uint8_t>> packets;
    pj_sockaddr v4, v6;
    pj_str_t t4 = pj_str("192.0.2.1:32853"), t6 = pj_str("[2001:db8::7]:4000");
    pj_sockaddr_parse(AF_INET, 0, &t4, &v4);
    pj_sockaddr_parse(AF_INET6, 0, &t6, &v6);
    pj_str_t user = pj_str("alice"), realm = pj_str("loopback.test"), nonce = pj_str("abcdef0123456789");

    pj_stun_msg* m;
    pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &m);
    pj_str_t ice = pj_str("frag:frag");
    pj_stun_msg_add_string_attr(pool, m, PJ_STUN_ATTR_USERNAME, &ice);
    pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_PRIORITY, 0x6e0001ff);
    pj_uint64_t tie = 0x1122334455667788ull;
    pj_stun_msg_add_uint64_attr(pool, m, PJ_STUN_ATTR_ICE_CONTROLLING, &tie);
    pj_stun_msg_add_empty_attr(pool, m, PJ_STUN_ATTR_USE_CANDIDATE);
    pj_stun_msg_add_msgint_attr(pool, m);
    pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_FINGERPRINT, 0);
    packets.push_back(encode(m, "password"));

    pj_stun_msg_create(pool, PJ_STUN_ALLOCATE_REQUEST, PJ_STUN_MAGIC, nullptr, &m);
    pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_REQ_TRANSPORT, 17u << 24);
    pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_LIFETIME, 600);
    pj_stun_msg_add_string_attr(pool, m, PJ_STUN_ATTR_USERNAME, &user);
    pj_stun_msg_add_string_attr(pool, m, PJ_STUN_ATTR_REALM, &realm);
    pj_stun_msg_add_string_attr(pool, m, PJ_STUN_ATTR_NONCE, &nonce);
    pj_stun_msg_add_msgint_attr(pool, m);
    pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_FINGERPRINT, 0);
    packets.push_back(encode(m, "0123456789abcdef"));

    pj_stun_msg_create(pool, PJ_STUN_BINDING_RESPONSE, PJ_STUN_MAGIC, nullptr, &m);
    pj_stun_msg_add_sockaddr_attr(pool, m, PJ_STUN_ATTR_XOR_MAPPED_ADDR, PJ_TRUE, &v4, sizeof(sockaddr_in));
    pj_stun_msg_add_sockaddr_attr(pool, m, PJ_STUN_ATTR_MAPPED_ADDR, PJ_FALSE, &v6, sizeof(sockaddr_in6));
    pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_FINGERPRINT, 0);
    packets.push_back(encode(m));

    pj_stun_msg_create(pool, PJ_STUN_SEND_INDICATION, PJ_STUN_MAGIC, nullptr, &m);
    pj_stun_msg_add_sockaddr_attr(pool, m, PJ_STUN_ATTR_XOR_PEER_ADDR, PJ_TRUE, &v4, sizeof(sockaddr_in));
    pj_stun_msg_add_binary_attr(pool, m, PJ_STUN_ATTR_DATA, (const pj_uint8_t*)"hello", 5);
    pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_FINGERPRINT, 0);
    packets.push_back(encode(m));

    pj_stun_msg_create(pool, PJ_STUN_CHANNEL_BIND_REQUEST, PJ_STUN_MAGIC, nullptr, &m);
    pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_CHANNEL_NUMBER, 0x40000000);
    pj_stun_msg_add_sockaddr_attr(pool, m, PJ_STUN_ATTR_XOR_PEER_ADDR, PJ_TRUE, &v6, sizeof(sockaddr_in6));
    packets.push_back(encode(m));

    pj_stun_msg_create(pool, PJ_STUN_ALLOCATE_REQUEST | PJ_STUN_ERROR_CLASS, PJ_STUN_MAGIC, nullptr, &m);
    pj_stun_msg_add_errcode_attr(pool, m, 420, nullptr);
    const pj_uint16_t unknown[] = {0x0031};
    pj_stun_msg_add_unknown_attr(pool, m, 1, unknown);
    pj_stun_msg_add_string_attr(pool, m, PJ_STUN_ATTR_REALM, &realm);
    packets.push_back(encode(m));

    char dir[] = "/tmp/stun-pcap-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/stun.pcap";
    writePcap(path, packets);
    std::string text = run("tshark -n -r '" + path + "' -V -d udp.port==3478,stun 2>&1");
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    ASSERT_NE(text.find("Session Traversal Utilities for NAT"), std::string::npos) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
    EXPECT_EQ(text.find("[Expert Info (Error"), std::string::npos) << text;
    // What tshark read back is what we meant.
    EXPECT_NE(text.find("XOR-MAPPED-ADDRESS: 192.0.2.1:32853"), std::string::npos) << text;
    EXPECT_NE(text.find("2001:db8::7"), std::string::npos) << text;
    EXPECT_NE(text.find("[CRC-32 Status: Good]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[CRC-32 Status: Bad]"), std::string::npos) << text;
    EXPECT_NE(text.find("Channel-Number: 0x4000"), std::string::npos) << text;
    EXPECT_NE(text.find("Error Reason Phrase: Unknown Attribute"), std::string::npos) << text;
}
} // namespace
