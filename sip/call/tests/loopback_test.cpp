// Media loopback calls: the attributes offered or answered, the settlement of
// a line pair, and the loopback fields of the channel description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cu_loopback.h"
#include "cu_sdp.h"
#include "sdp_fixture.h"
#include "test_table.h"

namespace
{
const std::string kHead = "v=0\no=- 1 1 IN IP4 192.0.2.10\ns=-\nc=IN IP4 192.0.2.10\nt=0 0\n";
const std::string kAudio = "m=audio 11780 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";

phone_cfg defaults()
{
    phone_cfg p{};
    p.loopback_type = 3;
    p.loopback_mode = 1;
    p.loopback_pkt_mode = 3;
    p.loopback_pkt_encp_pl = 112;
    p.loopback_pkt_direct_pl = 113;
    return p;
}

struct LoopbackFixture : ::testing::Test
{
    call_neg_t neg{};
    nat_ctx_t nat{};
    phone_cfg phone = defaults();
    void SetUp() override
    {
        neg.nat = &nat;
        neg.local_sdp = cuSdp(kHead + kAudio);
    }
    void TearDown() override
    {
        cu_sdp_free(neg.local_sdp);
        cu_sdp_free(neg.remote_sdp);
    }
};

TEST_F(LoopbackFixture, LocalLineOfferedOrAnswered)
{
    struct Case
    {
        const char* name;
        int type, mode, pkt, isOffer;
        const char* peer; // the peer's SDP for an answer, "" for none
        const char* mline;
        const char* rtpmaps;
        const char* loopback;
        const char* role;
    };
    const Case cases[] = {
        {"offer with the defaults", 3, 1, 3, 1, "", "audio 11780 RTP/AVP 0 112 113",
         "0 PCMU/8000|112 encaprtp/8000|113 rtploopback/8000", "rtp-media-loopback rtp-pkt-loopback",
         "loopback-source"},
        {"media loopback only", 1, 1, 3, 1, "", "audio 11780 RTP/AVP 0", "0 PCMU/8000", "rtp-media-loopback",
         "loopback-source"},
        {"packet loopback, rtploopback only, as mirror", 2, 2, 2, 1, "", "audio 11780 RTP/AVP 0 113",
         "0 PCMU/8000|113 rtploopback/8000", "rtp-pkt-loopback", "loopback-mirror"},
        {"mode out of range", 3, 3, 3, 1, "", "audio 11780 RTP/AVP 0", "0 PCMU/8000", nullptr, nullptr},
        {"no type", 0, 1, 3, 1, "", "audio 11780 RTP/AVP 0", "0 PCMU/8000", nullptr, nullptr},
        {"answer to a plain offer", 1, 1, 1, 0, "m=audio 5000 RTP/AVP 0\n", "audio 11780 RTP/AVP 0", "0 PCMU/8000",
         nullptr, nullptr},
        {"answer to a loopback offer takes every type", 1, 1, 1, 0,
         "m=audio 5000 RTP/AVP 0\na=loopback:rtp-media-loopback\na=loopback-source\n",
         "audio 11780 RTP/AVP 0 112 113", "0 PCMU/8000|112 encaprtp/8000|113 rtploopback/8000",
         "rtp-media-loopback rtp-pkt-loopback", "loopback-source"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cu_sdp_free(neg.local_sdp);
        cu_sdp_free(neg.remote_sdp);
        neg.local_sdp = cuSdp(kHead + kAudio);
        neg.remote_sdp = c.peer[0] != '\0' ? cuSdp(kHead + c.peer) : nullptr;
        phone.loopback_type = c.type;
        phone.loopback_mode = c.mode;
        phone.loopback_pkt_mode = c.pkt;
        neg.set_flag(neg_bit::loopback_call, true); // a stale mark is cleared
        neg.pkt_loopback_pl = 112;
        cl_loopback_set_local_sdp(&neg, c.isOffer, &phone);
        const sdp_media_t* m = neg.local_sdp->media(0);
        EXPECT_EQ(mline(m), c.mline);
        EXPECT_EQ(attrs(m, "rtpmap"), c.rtpmaps);
        EXPECT_EQ(neg.pkt_loopback_pl, 0);
        EXPECT_EQ(neg.flag(neg_bit::loopback_call), c.loopback != nullptr);
        if (c.loopback == nullptr)
        {
            EXPECT_EQ(cu_media_attr(m, "loopback"), nullptr);
            continue;
        }
        EXPECT_EQ(attrs(m, "loopback"), c.loopback);
        EXPECT_NE(cu_media_attr(m, c.role), nullptr);
    }
}

TEST_F(LoopbackFixture, LinePairSettlement)
{
    struct Case
    {
        const char* name;
        int answering;
        const char* p;    // attributes of P
        const char* q;    // attributes of Q
        int pktPl;
        int rc;
        const char* pValue; // "loopback" values after a success
        const char* qRole;
    };
    const char* both = "a=loopback:rtp-media-loopback rtp-pkt-loopback\n";
    const std::string bothSource = std::string(both) + "a=loopback-source\n";
    const std::string sendonly = bothSource + "a=sendonly\n";
    const std::string inactive = bothSource + "a=inactive\n";
    const std::string bothMirror = std::string(both) + "a=loopback-mirror\n";
    const Case cases[] = {
        {"answer a source with a mirror", 1, bothSource.c_str(), bothSource.c_str(), 0, 0, "rtp-media-loopback",
         "loopback-mirror"},
        {"answer a mirror with a source", 1, "a=loopback:rtp-media-loopback\na=loopback-mirror\n",
         bothSource.c_str(), 0, 0, "rtp-media-loopback", "loopback-source"},
        {"packet loopback first, no packet payload agreed", 1,
         "a=loopback:rtp-pkt-loopback rtp-media-loopback\na=loopback-source\n", bothSource.c_str(), 0, -1, nullptr,
         nullptr},
        {"packet loopback first with a packet payload", 1,
         "a=loopback:rtp-pkt-loopback rtp-media-loopback\na=loopback-source\n", bothSource.c_str(), 113, 0,
         "rtp-pkt-loopback", "loopback-mirror"},
        {"offer without a role", 1, both, bothSource.c_str(), 0, -1, nullptr, nullptr},
        {"sendonly offer", 1, sendonly.c_str(), bothSource.c_str(), 0, -1, nullptr, nullptr},
        {"inactive offer passes the direction test", 1, inactive.c_str(), bothSource.c_str(),
         0, 0, "rtp-media-loopback", "loopback-mirror"},
        {"peer answers one type as mirror", 0, bothSource.c_str(),
         "a=loopback:rtp-media-loopback\na=loopback-mirror\n", 0, 0, "rtp-media-loopback", "loopback-mirror"},
        {"peer answer lists two types", 0, bothSource.c_str(), bothMirror.c_str(),
         0, -1, nullptr, nullptr},
        {"peer answer takes our own role", 0, bothSource.c_str(),
         "a=loopback:rtp-media-loopback\na=loopback-source\n", 0, -1, nullptr, nullptr},
        {"peer answer recvonly", 0, bothSource.c_str(),
         "a=loopback:rtp-media-loopback\na=loopback-mirror\na=recvonly\n", 0, -1, nullptr, nullptr},
        {"peer answer without loopback", 0, bothSource.c_str(), "a=sendrecv\n", 0, -1, nullptr, nullptr},
        {"nothing to settle", 0, "a=sendrecv\n", "a=sendrecv\n", 0, 0, nullptr, nullptr},
    };
    neg.set_flag(neg_bit::loopback_call, true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cu_sdp_t* p = cuSdp(kHead + kAudio + c.p);
        cu_sdp_t* q = cuSdp(kHead + kAudio + c.q);
        neg.pkt_loopback_pl = static_cast<uint8_t>(c.pktPl);
        EXPECT_EQ(cl_loopback_neg_media(&neg, p->media(0), q->media(0), c.answering), c.rc);
        if (c.pValue != nullptr)
        {
            EXPECT_EQ(attrs(p->media(0), "loopback"), c.pValue);
            EXPECT_EQ(attrs(q->media(0), "loopback"), c.pValue);
            const char* other = strcmp(c.qRole, "loopback-source") == 0 ? "loopback-mirror" : "loopback-source";
            EXPECT_NE(cu_media_attr(q->media(0), c.qRole), nullptr);
            EXPECT_EQ(cu_media_attr(q->media(0), other), nullptr) << "one role attribute";
        }
        cu_sdp_free(p);
        cu_sdp_free(q);
    }
    // Not a loopback call: nothing is settled, whatever the lines say.
    neg.set_flag(neg_bit::loopback_call, false);
    cu_sdp_t* p = cuSdp(kHead + kAudio + bothSource);
    cu_sdp_t* q = cuSdp(kHead + kAudio + "a=sendrecv\n");
    EXPECT_EQ(cl_loopback_neg_media(&neg, p->media(0), q->media(0), 1), 0);
    cu_sdp_free(p);
    cu_sdp_free(q);
}

TEST(LoopbackNames, TypesAndPacketEncodings)
{
    EXPECT_EQ(loopback_get_type("  rtp-pkt-loopback rtp-media-loopback"), 2);
    EXPECT_EQ(loopback_get_type("RTP-MEDIA-LOOPBACK"), 1);
    EXPECT_EQ(loopback_get_type("rtp-media-loopbackx"), 0);
    EXPECT_EQ(loopback_get_type(std::string(300, 'r').c_str()), 0);
    int kind = 0;
    EXPECT_EQ(cl_loopback_is_pkt_pl("rtploopback/8000", &kind), 1);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(cl_loopback_is_pkt_pl("EncapRTP", &kind), 1);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(cl_loopback_is_pkt_pl("PCMU/8000", &kind), 0);
    EXPECT_EQ(cl_loopback_is_pkt_pl("encaprtpx/8000", &kind), 0);
}

TEST_F(LoopbackFixture, PeerLoopbackOfferIsAnsweredAndReportedInTheChannels)
{
    // The peer is the source and offers both types and both packet encodings.
    neg.remote_sdp = nullptr;
    const std::string peer = "v=0\no=- 7 7 IN IP4 203.0.113.5\ns=-\nc=IN IP4 203.0.113.5\nt=0 0\n"
                             "m=audio 5000 RTP/AVP 0 112 113\na=rtpmap:0 PCMU/8000\na=rtpmap:112 encaprtp/8000\n"
                             "a=rtpmap:113 rtploopback/8000\na=loopback:rtp-media-loopback rtp-pkt-loopback\n"
                             "a=loopback-source\n";
    ASSERT_EQ(cn_check_sdp_in_incoming_msg(&neg, cuSdp(peer), &phone), 0);
    cu_sdp_t* local = cuSdp(kHead + kAudio);
    cn_set_local_sdp(&neg, local);
    cl_loopback_set_local_sdp(&neg, 0, &phone);
    ASSERT_TRUE(neg.flag(neg_bit::loopback_call));
    ASSERT_EQ(cn_negotiate_sdp(&neg, &phone), 0);
    const sdp_media_t* a = neg.local_sdp->media(0);
    EXPECT_EQ(attrs(a, "loopback"), "rtp-media-loopback");
    EXPECT_NE(cu_media_attr(a, "loopback-mirror"), nullptr);
    EXPECT_EQ(cu_media_attr(a, "loopback-source"), nullptr);
    EXPECT_EQ(neg.pkt_loopback_pl, 112) << "one packet-loopback payload is agreed";

    sip_channels_t channels{};
    cu_build_internal_channels_t(&neg, &channels);
    ASSERT_EQ(channels.count, 1);
    const sip_media_t& remote = channels.channels[0].remote;
    EXPECT_EQ(remote.loopback_type, 1);
    EXPECT_EQ(remote.loopback_role, 1);
    EXPECT_EQ(remote.loopback_pkt_type, 1);
    EXPECT_EQ(remote.loopback_pkt_pl, 112);
    EXPECT_EQ(channels.channels[0].local.loopback_role, 2);
}
} // namespace
