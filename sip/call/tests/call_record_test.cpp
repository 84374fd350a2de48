// Call records, RTP port pairs and media-line classification.
#include "cu_call.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "sdp_fixture.h"
#include "test_table.h"

namespace
{
sipua_port_pool_t makePool(uint16_t min, uint16_t max, uint16_t next)
{
    sipua_port_pool_t pool{};
    pool.min_port = min;
    pool.max_port = max;
    pool.next_port = next;
    pool.tab_size = static_cast<uint16_t>(((max - min) / 2 + 7) / 8);
    pool.bit_mask_tab.assign(pool.tab_size, 0);
    return pool;
}

const auto kAlwaysFree = [](uint16_t) { return true; };

TEST(RtpPorts, FallbackRangeHandsOutEveryEvenPairOnceAndWraps)
{
    sipua_port_pool_t pool = makePool(11780, 11880, 11840);
    std::vector<uint16_t> got;
    for (int i = 0; i < 50; ++i)
        got.push_back(cu_alloc_rtp_port(&pool, kAlwaysFree));
    EXPECT_EQ(got.front(), 11840);
    EXPECT_EQ(got[19], 11878);
    EXPECT_EQ(got[20], 11780) << "the walk wraps to the start of the range";
    const std::set<uint16_t> unique(got.begin(), got.end());
    EXPECT_EQ(unique.size(), 50u);
    EXPECT_EQ(*unique.begin(), 11780);
    EXPECT_EQ(*unique.rbegin(), 11878) << "11880 has no RTCP port in range";
    EXPECT_EQ(cu_alloc_rtp_port(&pool, kAlwaysFree), 0) << "a full range gives 0";
}

TEST(RtpPorts, FreedPairComesBackAndStrayFreesChangeNothing)
{
    sipua_port_pool_t pool = makePool(10000, 10016, 10000);
    std::vector<uint16_t> got;
    for (int i = 0; i < 8; ++i)
        got.push_back(cu_alloc_rtp_port(&pool, kAlwaysFree));
    EXPECT_EQ(got, (std::vector<uint16_t>{10000, 10002, 10004, 10006, 10008, 10010, 10012, 10014}));
    EXPECT_EQ(cu_alloc_rtp_port(&pool, kAlwaysFree), 0);
    const std::vector<uint8_t> full = pool.bit_mask_tab;
    for (int stray : {0, 9998, 10018, 65535})
        cu_free_rtp_port(&pool, stray);
    EXPECT_EQ(pool.bit_mask_tab, full);
    cu_free_rtp_port(&pool, 10014);
    EXPECT_EQ(cu_alloc_rtp_port(&pool, kAlwaysFree), 10014);
}

TEST(RtpPorts, PairThatCannotBeBoundIsSkippedButStaysFree)
{
    sipua_port_pool_t pool = makePool(20000, 20010, 20000);
    bool busy = true;
    auto bindable = [&](uint16_t port) { return port != 20000 || !busy; };
    EXPECT_EQ(cu_alloc_rtp_port(&pool, bindable), 20002);
    busy = false;
    for (int i = 0; i < 3; ++i)
        cu_alloc_rtp_port(&pool, bindable);
    EXPECT_EQ(cu_alloc_rtp_port(&pool, bindable), 20000) << "the skipped pair was never marked taken";
}

TEST(RtpPorts, CursorOutsideTheRangeDoesNotHang)
{
    sipua_port_pool_t pool = makePool(30000, 30004, 30004);
    EXPECT_EQ(cu_alloc_rtp_port(&pool, kAlwaysFree), 30000);
    EXPECT_EQ(cu_alloc_rtp_port(&pool, kAlwaysFree), 30002);
    EXPECT_EQ(cu_alloc_rtp_port(&pool, kAlwaysFree), 0);
}

TEST(RtpPorts, RealBindCheckSkipsAPortInUse)
{
    // Hold the RTCP port of the first candidate on the any-address.
    sipua_port_pool_t pool = makePool(0, 0, 0);
    uint16_t base = 0;
    int fd = -1;
    for (uint16_t p = 40000; p < 40200 && fd < 0; p += 2)
    {
        if (!cu_udp_pair_bindable(p))
            continue;
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(p + 1));
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        {
            close(fd);
            fd = -1;
            continue;
        }
        base = p;
    }
    ASSERT_GE(fd, 0);
    pool = makePool(base, static_cast<uint16_t>(base + 20), base);
    const uint16_t got = cu_alloc_rtp_port(&pool);
    EXPECT_NE(got, 0);
    EXPECT_NE(got, base);
    close(fd);
}

struct CallTableFixture : ::testing::Test
{
    sipua_port_pool_t pool = makePool(11780, 11880, 11780);
    line_cfg line{};
    phone_cfg phone{};
    cu_ua_t ua;
    std::string vpn;

    void SetUp() override
    {
        ua.rtp_cfg = &pool;
        ua.phone = &phone;
        ua.line = [this](int) { return &line; };
        ua.guess_localip = [](int) { return std::string("192.0.2.10"); };
        ua.vpn_addr = [this] { return vpn; };
        ua.pair_bindable = kAlwaysFree;
        snprintf(phone.static_nat_addr, sizeof(phone.static_nat_addr), "198.51.100.7");
    }
    void TearDown() override
    {
        for (auto& call : ua.call_info_array)
            if (call.cid != 0)
                cu_free_call_info_t(&pool, &call);
    }
};

TEST_F(CallTableFixture, ThirtyOneCallsAtMostAndSlotsComeBack)
{
    for (int cid = 1; cid <= 31; ++cid)
        ASSERT_NE(cu_alloc_call_info(&ua, cid, 0, 0), nullptr) << cid;
    EXPECT_EQ(cu_alloc_call_info(&ua, 99, 0, 0), nullptr);
    call_info_t* call = cu_find_call_info(&ua, 17);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call - ua.call_info_array, 17) << "slot 0 is never handed out";
    const uint16_t port = call->neg.local_port[LOCAL_AUDIO_PORT];
    cu_free_call_info_t(&pool, call);
    EXPECT_EQ(cu_find_call_info(&ua, 17), nullptr);
    EXPECT_EQ(cu_find_call_info(&ua, 0), nullptr) << "a free slot is not found by id 0";
    call_info_t* again = cu_alloc_call_info(&ua, 99, 0, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again - ua.call_info_array, 17);
    (void)port;
}

TEST_F(CallTableFixture, VideoCallTakesItsPortsAndFreeReturnsThem)
{
    line.bfcp_enable = 1;
    line.fecc_enable = 1;
    line.enable_srtp = 2;
    call_info_t* call = cu_alloc_call_info(&ua, 5, 1, 1);
    ASSERT_NE(call, nullptr);
    const call_neg_t& neg = call->neg;
    EXPECT_EQ(neg.local_port[LOCAL_AUDIO_PORT], 11780);
    EXPECT_EQ(neg.local_port[LOCAL_VIDEO_PORT], 11782);
    EXPECT_EQ(neg.local_port[LOCAL_BFCP_PORT], 11784);
    EXPECT_EQ(neg.local_port[LOCAL_CONTENT_PORT], 11786);
    EXPECT_EQ(neg.local_port[LOCAL_H224_PORT], 11788);
    EXPECT_EQ(neg.local_port_cnt, 3);
    EXPECT_EQ(call->call_opt.call_mask & 1, 1);
    EXPECT_TRUE(neg.flag(neg_bit::bfcp_enable));
    EXPECT_TRUE(neg.flag(neg_bit::do_ice_connect_check));
    EXPECT_EQ(neg.sdp_opt[0], 2);
    EXPECT_STREQ(neg.sdp_ip, "192.0.2.10");
    EXPECT_EQ(call->caller_id_state, 4);
    cu_free_call_info_t(&pool, call);
    EXPECT_EQ(call->cid, 0);
    for (uint8_t byte : pool.bit_mask_tab)
        EXPECT_EQ(byte, 0) << "every port pair is back";
}

TEST_F(CallTableFixture, SdpAddressPrefersVpnThenStaticNat)
{
    line.nat_type = 3;
    phone.static_nat = 1;
    call_info_t* call = cu_alloc_call_info(&ua, 1, 0, 0);
    ASSERT_NE(call, nullptr);
    EXPECT_STREQ(call->neg.sdp_ip, "198.51.100.7");
    EXPECT_STREQ(call->neg.guess_ip, "192.0.2.10");
    vpn = "10.8.0.2";
    call = cu_alloc_call_info(&ua, 2, 0, 0);
    ASSERT_NE(call, nullptr);
    EXPECT_STREQ(call->neg.sdp_ip, "10.8.0.2");
}

// An account set to the public address while none is in use (mode none, or
// no address): our own address, never an empty or a stale one.
TEST_F(CallTableFixture, SdpAddressIsOurOwnWhileNoPublicAddressIsSet)
{
    line.nat_type = 3;
    const struct
    {
        const char* name;
        int staticNat;
        const char* addr;
    } cases[] = {{"mode none, an old address left", 0, "198.51.100.7"}, {"no address", 1, ""}};
    int cid = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        phone.static_nat = c.staticNat;
        snprintf(phone.static_nat_addr, sizeof(phone.static_nat_addr), "%s", c.addr);
        call_info_t* call = cu_alloc_call_info(&ua, cid++, 0, 0);
        ASSERT_NE(call, nullptr);
        EXPECT_STREQ(call->neg.sdp_ip, "192.0.2.10");
    }
}

TEST(MediaLines, ChannelTypeOfEachKindOfLine)
{
    struct Case
    {
        const char* mline;
        const char* attrs;
        int type;
        int port_idx;
    } cases[] = {
        {"m=audio 5000 RTP/AVP 0", "", SIP_CALL_CHANNEL_TYPE_AUDIO, LOCAL_AUDIO_PORT},
        {"m=video 5002 RTP/AVP 96", "a=content:main\n", SIP_CALL_CHANNEL_TYPE_VIDEO, LOCAL_VIDEO_PORT},
        {"m=video 5004 RTP/AVP 96", "a=content:slides\n", SIP_CALL_CHANNEL_TYPE_EXTVIDEO, LOCAL_CONTENT_PORT},
        {"m=application 5006 rtp/avp 100", "", SIP_CALL_CHANNEL_TYPE_H224, -1},
        {"m=application 5008 TCP/TLS/BFCP *", "", SIP_CALL_CHANNEL_TYPE_BFCP, LOCAL_BFCP_PORT},
        {"m=message 5010 TCP/MSRP *", "", SIP_CALL_CHANNEL_TYPE_NONE, -1},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        SdpPtr sdp = parseSdp(sdpHead() + c.mline + "\n" + c.attrs);
        ASSERT_TRUE(sdp);
        const int type = cu_get_channel_type(mediaAt(sdp.get(), 0));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(cu_channel_type_to_port_idx(type), c.port_idx);
    }
}

TEST(MediaLines, DirectionSearchPrefersSendrecvAndReportsAbsence)
{
    SdpPtr sdp = parseSdp(sdpHead() + "a=recvonly\nm=audio 5000 RTP/AVP 0\na=ptime:20\na=INACTIVE\na=sendonly\n"
                                      "m=audio 5002 RTP/AVP 0\n");
    ASSERT_TRUE(sdp);
    unsigned index = 0, direction = 9;
    ASSERT_NE(cu_find_media_direction(mediaAt(sdp.get(), 0), &index, &direction), nullptr);
    EXPECT_EQ(direction, 1u) << "sendonly is searched before inactive";
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(cu_find_media_direction(mediaAt(sdp.get(), 1), &index, &direction), nullptr);
    EXPECT_EQ(index, static_cast<unsigned>(-1));
    EXPECT_EQ(direction, 0u);
    cu_sdp_find_attr_direction(sdp.get(), &direction);
    EXPECT_EQ(direction, 2u);
    EXPECT_STREQ(cu_get_direction_string(3), "inactive");
}
} // namespace
