// The content and BFCP lines of the SDP, the reading of a peer's BFCP line,
// the ICE attributes of an instance's information, and the STUN rewrite.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bfcp_double.h"
#include "cu_ice.h"
#include "cu_sdp.h"
#include "sdp_fixture.h"
#include "test_table.h"

namespace
{

// Every attribute of the line as "field:value" (or "field"), joined by "|".
std::string allAttrs(const sdp_media_t* m)
{
    std::string s;
    for (int i = 0; i < osip_list_size(&m->a_attributes); ++i)
    {
        auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&m->a_attributes, i));
        s += std::string(s.empty() ? "" : "|") + a->a_att_field + (a->a_att_value ? ":" + std::string(a->a_att_value) : "");
    }
    return s;
}

const std::string kHead = "v=0\no=- 1 1 IN IP4 192.0.2.10\ns=-\nc=IN IP4 192.0.2.10\nt=0 0\n";

struct LineFixture : ::testing::Test
{
    line_cfg line{};
    phone_cfg phone{};
    call_neg_t neg{};
    nat_ctx_t nat{};
    cu_sdp_t* sdp = nullptr;

    void SetUp() override
    {
        neg.cid = 7;
        neg.nat = &nat;
        neg.local_port[LOCAL_AUDIO_PORT] = 11780;
        neg.local_port[LOCAL_VIDEO_PORT] = 11782;
        neg.local_port[LOCAL_CONTENT_PORT] = 11786;
        neg.local_port[LOCAL_BFCP_PORT] = 11788;
        snprintf(line.video_codecs[0].payload_type, sizeof(line.video_codecs[0].payload_type), "H264");
        line.video_codecs[0].rtpmap = 99;
        line.video_codecs[0].samplerate = 90000;
        line.video_codecs[0].channel = 1;
        snprintf(line.video_codecs[0].para, sizeof(line.video_codecs[0].para),
                 "profile-level-id=42e01f; packetization-mode=1");
        sdp = cuSdp(kHead);
        bfcpDouble().reset();
    }
    void TearDown() override { cu_sdp_free(sdp); }
};

TEST_F(LineFixture, ContentLinesByProtectionAndLimits)
{
    struct Case
    {
        int srtp, option;
        const char* protos; // the m-lines' protocols, joined by "|"
        const char* crypto; // per line: 1 with crypto, 0 without
    };
    const Case cases[] = {
        {0, 0, "RTP/AVP", "0"},
        {1, 0, "RTP/AVP", "1"},
        {1, 1, "RTP/SAVP|RTP/AVP", "10"},
        {2, 0, "RTP/SAVP", "1"},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        cu_sdp_free(sdp);
        sdp = cuSdp(kHead);
        line.enable_srtp = c.srtp;
        line.srtp_offer = c.option;
        EXPECT_EQ(cs_add_ext_video(&neg, sdp, 3, &line, &phone), 0);
        std::string protos, crypto;
        for (int i = 0; i < sdp->media_count(); ++i)
        {
            const sdp_media_t* m = sdp->media(i);
            protos += std::string(i ? "|" : "") + m->m_proto;
            crypto += cu_media_attr(m, "crypto") != nullptr ? "1" : "0";
            EXPECT_STREQ(m->m_port, "11786");
            EXPECT_EQ(attrs(m, "content"), "slides");
            EXPECT_EQ(attrs(m, "label"), "3");
        }
        EXPECT_EQ(protos, c.protos);
        EXPECT_EQ(crypto, c.crypto);
    }

    // Limits: level 12 is raised to 3.2; level 40 stays; bandwidth as TIAS.
    struct Limits
    {
        uint8_t level;
        const char* fmtp;
    };
    const Limits limits[] = {
        {12, "99 profile-level-id=42e020; max-mbps=216000; max-fs=5120; packetization-mode=1"},
        {40, "99 profile-level-id=42e028; max-mbps=1000; max-fs=2000; packetization-mode=1"},
    };
    line.enable_srtp = 0;
    neg.video_bandwidth = 1024000;
    for (const Limits& l : limits)
    {
        TABLE_ROW_TRACE(limits, l);
        cu_sdp_free(sdp);
        sdp = cuSdp(kHead);
        neg.content_video = {l.level, {}, 1000, 2000};
        cs_add_ext_video(&neg, sdp, 0, &line, &phone);
        ASSERT_EQ(sdp->media_count(), 1);
        EXPECT_EQ(attrs(sdp->media(0), "fmtp"), l.fmtp);
        EXPECT_EQ(attrs(sdp->media(0), "label"), "") << "no label for 0";
        auto* b = static_cast<sdp_bandwidth_t*>(osip_list_get(&sdp->media(0)->b_bandwidths, 0));
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b->b_bwtype, "TIAS");
        EXPECT_STREQ(b->b_bandwidth, "1024000");
    }
}

TEST_F(LineFixture, BfcpAttributesWrittenFromTheRecord)
{
    struct Case
    {
        bfcp_floor_param_t p;
        const char* port;
        const char* attrs;
    };
    const Case cases[] = {
        {{"", 0, 1, 0, 0, 0, 1, 0, 2, 0}, "9", "floorctrl:c-s|setup:actpass|connection:new"},
        {{"", 5070, 1, 12, 3, 4, 1, 1, 1, 1},
         "5070",
         "floorctrl:c-only|setup:passive|connection:existing|confid:12|userid:4|floorid:1 m-stream:3"},
        {{"", 0, 1, 12, 0, 4, 1, 2, 3, 7}, "9", "floorctrl:s-only|setup:holdconn|connection|confid:12|userid:4"},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        cu_sdp_t* one = cuSdp(kHead + "m=application 9 UDP/BFCP *\n");
        cs_add_bfcp_attribute(one->media(0), &c.p);
        EXPECT_STREQ(one->media(0)->m_port, c.port);
        EXPECT_EQ(allAttrs(one->media(0)), c.attrs);
        cu_sdp_free(one);
    }
}

TEST_F(LineFixture, PeerBfcpLineRead)
{
    struct Case
    {
        const char* line;
        uint16_t transport;
        int floorctrl, setup, connection;
        uint32_t confid;
        uint16_t userid, floorid;
        uint32_t mstream;
    };
    const Case cases[] = {
        {"m=application 5070 UDP/BFCP *\na=floorctrl:c-only\na=setup:actpass\na=connection:new\na=confid:4321\n"
         "a=userid:2\na=floorid:2 mstrm:3\n",
         1, 1, 2, 0, 4321, 2, 2, 3},
        {"m=application 5070 tcp/bfcp *\na=floorctrl:s-only\na=setup:holdconn\na=connection:existing\n", 2, 2, 3, 1,
         0, 0, 0, 0},
        {"m=application 5070 TCP/BFCP *\na=floorctrl:both\na=setup:sometimes\na=connection\n", 2, -1, -1, -1, 0, 0, 0,
         0},
        {"m=application 5070 UDP/BFCP *\n", 1, 0, 0, 0, 0, 0, 0, 0},
        // Values that do not fit their fields are refused, never cut.
        {"m=application 5070 UDP/BFCP *\na=confid:99999999999\na=userid:70000\na=floorid:x\n", 1, 0, 0, 0, 0, 0, 0,
         0},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        cu_sdp_t* peer = cuSdp(kHead + c.line);
        bfcp_floor_param_t p;
        memset(&p, 0x5a, sizeof(p));
        EXPECT_EQ(cs_media_to_bfcp_param(peer->media(0), "203.0.113.5", &p), 0);
        EXPECT_STREQ(p.address, "203.0.113.5");
        EXPECT_EQ(p.port, 5070);
        EXPECT_EQ(p.transport, c.transport);
        EXPECT_EQ(p.floorctrl, c.floorctrl);
        EXPECT_EQ(p.setup, c.setup);
        EXPECT_EQ(p.connection, c.connection);
        EXPECT_EQ(p.conf_id, c.confid);
        EXPECT_EQ(p.user_id, c.userid);
        EXPECT_EQ(p.floor_id, c.floorid);
        EXPECT_EQ(p.m_stream, c.mstream);
        cu_sdp_free(peer);
    }
    cu_sdp_t* peer = cuSdp(kHead + "m=application 5070 UDP/BFCP *\n");
    bfcp_floor_param_t p{};
    cs_media_to_bfcp_param(peer->media(0), std::string(60, '1').c_str(), &p);
    EXPECT_STREQ(p.address, "") << "an address over 47 characters is refused";
    cu_sdp_free(peer);
}

TEST_F(LineFixture, BfcpLineCreatesTheSessionOrTakesTheRole)
{
    // No role yet: a session on the BFCP port, mapped by STUN, announced in the line.
    nat.common_data.ctx_type = 1;
    nat.stun_ctx.entry[8].mapped_port = 40000;
    phone.sig_passback_enable = 1;
    ASSERT_EQ(cs_add_bfcp_media(sdp, &neg, 0, &phone), 0);
    ASSERT_EQ(bfcpDouble().sessions.count(7), 1u);
    const BfcpDouble::Session s = bfcpDouble().sessions[7];
    EXPECT_EQ(s.bind, 11788);
    EXPECT_EQ(s.mapped, 40000);
    EXPECT_EQ(s.loop, 0);
    EXPECT_EQ(s.follow, 1);
    EXPECT_EQ(mline(sdp->media(0)), "application 40000 UDP/BFCP *");
    EXPECT_EQ(allAttrs(sdp->media(0)), "floorctrl:c-s|setup:actpass|connection:new");

    // With a role the line is written from its parameters; a peer that only
    // speaks TCP/BFCP gets a TCP line.
    bfcpDouble().reset();
    bfcpDouble().roles[7] = {"", 6000, 2, 9, 3, 5, 1, 0, 1, 0};
    neg.remote_sdp = cuSdp(kHead + "m=application 7000 TCP/BFCP *\n");
    ASSERT_EQ(cs_add_bfcp_media(sdp, &neg, 0, &phone), 0);
    EXPECT_TRUE(bfcpDouble().sessions.empty());
    EXPECT_EQ(mline(sdp->media(1)), "application 6000 TCP/BFCP *");
    EXPECT_EQ(allAttrs(sdp->media(1)),
              "floorctrl:c-s|setup:passive|connection:new|confid:9|userid:5|floorid:1 m-stream:3");
    cu_sdp_free(neg.remote_sdp);
}

TEST_F(LineFixture, ContentAddedBesideAnExistingBfcpLine)
{
    neg.offer_sdp = cuSdp(kHead + "m=audio 11780 RTP/AVP 0\nm=video 11782 RTP/AVP 99\n"
                                  "m=application 11788 UDP/BFCP *\na=floorctrl:c-s\na=setup:actpass\n");
    neg.set_flag(neg_bit::bfcp_transport, true); // transport 1, UDP
    bfcpDouble().roles[7] = {"", 11788, 1, 44, 3, 2, 1, 1, 0, 1};
    cs_add_bfcp_ext_media(&neg, &line, &phone);
    const cu_sdp_t* o = neg.offer_sdp;
    ASSERT_EQ(o->media_count(), 4);
    EXPECT_EQ(attrs(o->media(1), "content"), "main");
    EXPECT_EQ(attrs(o->media(1), "label"), "1");
    EXPECT_EQ(allAttrs(o->media(2)),
              "floorctrl:c-only|setup:active|connection:existing|confid:44|userid:2|floorid:1 m-stream:3");
    EXPECT_EQ(attrs(o->media(3), "content"), "slides");
    EXPECT_EQ(attrs(o->media(3), "label"), "3") << "the floor's m-stream labels the content line";
    EXPECT_TRUE(neg.flag(neg_bit::bfcp_extv_added));
    cu_sdp_free(neg.offer_sdp);
}

sockaddr_storage v4(const char* ip, int port)
{
    sockaddr_storage ss{};
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return ss;
}

sice_cand_t cand(const char* foundation, int comp, int transport, int type, const char* ip, int port,
                 const char* rel = nullptr, int relPort = 0)
{
    sice_cand_t c{};
    snprintf(c.foundation, sizeof(c.foundation), "%s", foundation);
    c.comp_id = static_cast<uint8_t>(comp);
    c.transport = transport;
    c.type = type;
    c.prio = 100u + static_cast<uint32_t>(comp);
    c.addr = v4(ip, port);
    if (rel != nullptr)
        c.rel_addr = v4(rel, relPort);
    return c;
}

TEST(IceAttributes, GatheredThenCompleted)
{
    sice_info_t info{};
    info.comp_cnt = 2;
    snprintf(info.ufrag, sizeof(info.ufrag), "uf");
    snprintf(info.pwd, sizeof(info.pwd), "pw");
    info.cand_cnt = 3;
    info.cand[0] = cand("Ha", 1, 0, 0, "10.0.0.2", 4000);
    info.cand[1] = cand("Hb", 2, 0, 0, "10.0.0.2", 4001);
    info.cand[2] = cand("Sa", 1, 0, 1, "198.51.100.1", 5000, "10.0.0.2", 4000);
    cu_sdp_t* sdp = cuSdp(kHead + "m=audio 11780 RTP/AVP 0\na=rtcp:11781\na=sendrecv\n");
    sdp_media_t* m = sdp->media(0);
    cs_remove_media_ice_attr(m);
    cs_media_add_ice_attribute(m, &info);
    EXPECT_EQ(allAttrs(m), "sendrecv|candidate:Ha 1 UDP 101 10.0.0.2 4000 typ host|"
                           "candidate:Hb 2 UDP 102 10.0.0.2 4001 typ host|"
                           "candidate:Sa 1 UDP 101 198.51.100.1 5000 typ srflx raddr 10.0.0.2 rport 4000|"
                           "ice-ufrag:uf|ice-pwd:pw");
    EXPECT_STREQ(m->m_port, "11780");

    // Completed: the selected local pair gives the port and "rtcp"; both
    // remote components are named.
    info.valid_pair_cnt = 2;
    info.valid_local[0] = cand("Ra", 1, 0, 3, "203.0.113.9", 6000, "198.51.100.1", 5000);
    info.valid_local[1] = cand("Rb", 2, 0, 3, "203.0.113.9", 6001, "198.51.100.1", 5001);
    info.valid_remote[0] = cand("P", 1, 0, 0, "192.0.2.50", 7000);
    info.valid_remote[1] = cand("P", 2, 0, 0, "192.0.2.50", 7001);
    cs_remove_media_ice_attr(m);
    cs_media_add_ice_attribute(m, &info);
    EXPECT_EQ(allAttrs(m), "sendrecv|"
                           "candidate:Ra 1 UDP 101 203.0.113.9 6000 typ relay raddr 198.51.100.1 rport 5000|"
                           "candidate:Rb 2 UDP 102 203.0.113.9 6001 typ relay raddr 198.51.100.1 rport 5001|"
                           "rtcp:6001|remote-candidates:1 192.0.2.50 7000 2 192.0.2.50 7001|ice-ufrag:uf|ice-pwd:pw");
    EXPECT_STREQ(m->m_port, "6000");

    // One component (BFCP): no "rtcp", one remote candidate.
    info.valid_pair_cnt = 1;
    cs_remove_media_ice_attr(m);
    cs_media_add_ice_attribute(m, &info);
    EXPECT_EQ(attrs(m, "rtcp"), "");
    EXPECT_EQ(attrs(m, "remote-candidates"), "1 192.0.2.50 7000");

    cs_remove_ice_attr(sdp);
    EXPECT_EQ(allAttrs(m), "sendrecv");
    cu_sdp_free(sdp);
}

TEST(StunRewrite, PortsAndAddressesFromTheMappedEntries)
{
    cu_stun_entry_t entries[CU_STUN_ENTRY_CNT] = {};
    for (int i = 0; i < CU_STUN_ENTRY_CNT; ++i)
    {
        entries[i].mapped_port = static_cast<uint16_t>(30000 + i);
        snprintf(entries[i].addr, sizeof(entries[i].addr), "198.51.100.77");
    }
    cu_sdp_t* sdp = cuSdp(kHead + "m=audio 11780 RTP/AVP 0\na=rtcp:11781\nm=video 11782 RTP/AVP 99\n"
                                  "m=video 11786 RTP/AVP 99\na=content:slides\n"
                                  "m=application 11784 RTP/AVP 100\na=rtpmap:100 H224/4800\n"
                                  "m=application 11788 UDP/BFCP *\n");
    cs_modify_sdp_by_stun(sdp, entries);
    const std::string text = printSdp(sdp->msg);
    EXPECT_NE(text.find("o=- 1 1 IN IP4 198.51.100.77"), std::string::npos) << text;
    EXPECT_NE(text.find("c=IN IP4 198.51.100.77"), std::string::npos) << text;
    const struct
    {
        const char* port;
        const char* rtcp;
    } want[] = {{"30000", "30001"}, {"30002", "30003"}, {"30004", "30005"}, {"30006", "30007"}, {"30008", "30009"}};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_STREQ(sdp->media(i)->m_port, want[i].port);
        EXPECT_EQ(attrs(sdp->media(i), "rtcp"), want[i].rtcp) << "one rtcp line, the mapped one";
    }
    cu_sdp_free(sdp);
}

TEST(BfcpNegotiation, PeerOfferedBfcpIsAnsweredAndHandedToTheService)
{
    bfcpDouble().reset();
    nat_ctx_t nat{};
    call_neg_t neg{};
    neg.cid = 9;
    neg.nat = &nat;
    neg.local_port[LOCAL_BFCP_PORT] = 11788;
    phone_cfg phone{};
    const std::string local = kHead + "m=audio 11780 RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=sendrecv\n"
                                      "m=application 11788 TCP/BFCP *\na=floorctrl:c-s\n";
    const std::string peer = "v=0\no=- 7 7 IN IP4 203.0.113.5\ns=-\nc=IN IP4 203.0.113.5\nt=0 0\n"
                             "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"
                             "m=application 5070 TCP/BFCP *\na=floorctrl:c-only\na=setup:active\na=confid:77\n"
                             "a=userid:3\na=floorid:2 mstrm:3\n";
    ASSERT_EQ(cn_check_sdp_in_incoming_msg(&neg, cuSdp(peer), &phone), 0);
    cn_set_local_sdp(&neg, cuSdp(local));
    ASSERT_EQ(cn_negotiate_sdp(&neg, &phone), 0);
    ASSERT_EQ(bfcpDouble().received.size(), 1u);
    const bfcp_floor_param_t& got = bfcpDouble().received[0].second;
    EXPECT_EQ(bfcpDouble().received[0].first, 9);
    EXPECT_STREQ(got.address, "203.0.113.5");
    EXPECT_EQ(got.transport, 2);
    EXPECT_EQ(got.conf_id, 77u);
    EXPECT_EQ(got.floor_id, 2);
    EXPECT_TRUE(neg.flag(neg_bit::bfcp_peer_client)) << "c-only with a floor id";
    EXPECT_EQ((neg.flags >> neg_bit::bfcp_transport) & 3u, 2u);
    ASSERT_EQ(neg.local_sdp->media_count(), 2);
    EXPECT_EQ(mline(neg.local_sdp->media(1)), "application 11788 TCP/BFCP *");
    EXPECT_EQ(bfcpDouble().sessions.count(9), 1u) << "the answer's line opened the call's session";
    cu_sdp_free(neg.local_sdp);
    cu_sdp_free(neg.remote_sdp);
}
} // namespace
