// Offer/answer negotiation: the answer cut from a peer's offer, the local
// offer trimmed by a peer's answer, direction and hold, crypto, feedback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cu_sdes.h"
#include "cu_sdp.h"
#include "sdp_fixture.h"
#include "test_table.h"

namespace
{
std::string direction(const sdp_media_t* m)
{
    unsigned index = 0, d = 0;
    return cu_find_media_direction(m, &index, &d) ? cu_get_direction_string(static_cast<int>(d)) : "none";
}

const std::string kHead = "v=0\no=- 1 1 IN IP4 192.0.2.10\ns=-\nc=IN IP4 192.0.2.10\nt=0 0\n";
const std::string kPeerHead = "v=0\no=- 7 7 IN IP4 203.0.113.5\ns=-\nc=IN IP4 203.0.113.5\nt=0 0\n";
const std::string kLocalAudio = "m=audio 11780 RTP/AVP 9 0 8 101\na=rtpmap:9 G722/8000\na=rtpmap:0 PCMU/8000\n"
                                "a=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"
                                "a=sendrecv\n";

struct NegFixture : ::testing::Test
{
    call_neg_t neg{};
    nat_ctx_t nat{};
    phone_cfg phone{};

    void SetUp() override { neg.nat = &nat; }
    void TearDown() override
    {
        cu_sdp_free(neg.local_sdp);
        cu_sdp_free(neg.remote_sdp);
        cu_sdp_free(neg.offer_sdp);
    }
    // A new call's negotiation record (a table's next row).
    void fresh()
    {
        TearDown();
        neg = call_neg_t{};
        neg.nat = &nat;
    }
    // The peer offers; we answer from `local`.
    int answer(const std::string& local, const std::string& offer)
    {
        EXPECT_EQ(cn_check_sdp_in_incoming_msg(&neg, cuSdp(offer), &phone), 0);
        EXPECT_EQ(neg.neg_state, NEG_STATE_REMOTE_OFFER);
        cn_set_local_sdp(&neg, cuSdp(local));
        EXPECT_EQ(neg.neg_state, NEG_STATE_BOTH);
        return cn_negotiate_sdp(&neg, &phone);
    }
    // We offer `local`; the peer answers.
    int offer(const std::string& local, const std::string& peerAnswer)
    {
        cn_set_local_sdp(&neg, cuSdp(local));
        neg.offer_sdp = cu_sdp_clone(neg.local_sdp);
        EXPECT_EQ(neg.neg_state, NEG_STATE_LOCAL_OFFER);
        return cn_check_sdp_in_incoming_msg(&neg, cuSdp(peerAnswer), &phone);
    }
};

TEST_F(NegFixture, AudioCodecChoiceByOrderAndMulti)
{
    struct Case
    {
        const char* offer;
        bool prefer_local, multi;
        const char* answer;
    } cases[] = {
        {"m=audio 5000 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000\n", false, false, "audio 11780 RTP/AVP 0 101"},
        {"m=audio 5000 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000\n", true, false, "audio 11780 RTP/AVP 0 101"},
        {"m=audio 5000 RTP/AVP 0 8 9 101\na=rtpmap:101 telephone-event/8000\n", true, false,
         "audio 11780 RTP/AVP 9 101"},
        {"m=audio 5000 RTP/AVP 0 8 9 101\na=rtpmap:101 telephone-event/8000\n", false, false,
         "audio 11780 RTP/AVP 0 101"},
        {"m=audio 5000 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000\n", false, true,
         "audio 11780 RTP/AVP 0 8 101"},
        {"m=audio 5000 RTP/AVP 101 8\na=rtpmap:101 telephone-event/8000\n", false, false, "audio 11780 RTP/AVP 8 101"},
        {"m=audio 5000 RTP/AVP 96 101\na=rtpmap:96 telephone-event/8000\na=rtpmap:101 telephone-event/8000\n"
         "a=rtpmap:96 opus/48000/2\n",
         false, false, ""},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        TearDown();
        neg = {};
        neg.nat = &nat;
        neg.set_flag(neg_bit::prefer_local, c.prefer_local);
        neg.set_flag(neg_bit::answer_multi_codecs, c.multi);
        const int rc = answer(kHead + kLocalAudio, kPeerHead + c.offer);
        if (c.answer[0] == '\0')
        {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(neg.neg_state, NEG_STATE_DONE);
        EXPECT_FALSE(neg.flag(neg_bit::answer_was_remote));
        ASSERT_EQ(neg.local_sdp->media_count(), 1);
        EXPECT_EQ(mline(neg.local_sdp->media(0)), c.answer);
        EXPECT_EQ(neg.local_sdp->media_ext(0)->te_payload, 101);
    }
}

TEST_F(NegFixture, UnsupportedOnlyCodecAndSecondAudioLineGetPortZero)
{
    EXPECT_EQ(answer(kHead + kLocalAudio, kPeerHead + "m=audio 5000 RTP/AVP 18\n"), -1)
        << "no audio accepted is a failure";
    TearDown();
    neg = {};
    neg.nat = &nat;
    ASSERT_EQ(answer(kHead + kLocalAudio + "m=audio 11790 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n",
                     kPeerHead + "m=audio 5000 RTP/AVP 0\nm=audio 5002 RTP/AVP 0\nm=message 9 TCP/MSRP *\n"),
              0);
    ASSERT_EQ(neg.local_sdp->media_count(), 3) << "every offered line is answered";
    EXPECT_EQ(mline(neg.local_sdp->media(0)), "audio 11780 RTP/AVP 0");
    EXPECT_EQ(mline(neg.local_sdp->media(1)), "audio 0 RTP/AVP 0");
    EXPECT_EQ(mline(neg.local_sdp->media(2)), "message 0 TCP/MSRP *");
}

TEST_F(NegFixture, AnswerTakesThePeersVideoPayloadNumbers)
{
    const std::string local = kHead + kLocalAudio +
                              "m=video 11782 RTP/AVP 96 34\na=rtpmap:96 H264/90000\n"
                              "a=fmtp:96 profile-level-id=42e01f; packetization-mode=1\na=rtpmap:34 H263/90000\n";
    ASSERT_EQ(answer(local, kPeerHead + "m=audio 5000 RTP/AVP 0\nm=video 6000 RTP/AVP 109\n"
                                        "a=rtpmap:109 H264/90000\na=fmtp:109 profile-level-id=42801f;packetization-mode=1\n"),
              0);
    const sdp_media_t* v = neg.local_sdp->media(1);
    EXPECT_EQ(mline(v), "video 11782 RTP/AVP 109");
    EXPECT_EQ(attrs(v, "rtpmap"), "109 H264/90000");
    EXPECT_EQ(attrs(v, "fmtp"), "109 profile-level-id=42e01f; packetization-mode=1");
    EXPECT_TRUE(neg.flag(neg_bit::video_neg_done));
}

TEST_F(NegFixture, IncompatibleH264ProfileIsNotAgreed)
{
    const std::string local = kHead + kLocalAudio +
                              "m=video 11782 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 profile-level-id=42e01f\n";
    ASSERT_EQ(answer(local, kPeerHead + "m=audio 5000 RTP/AVP 0\nm=video 6000 RTP/AVP 109\n"
                                        "a=rtpmap:109 H264/90000\na=fmtp:109 profile-level-id=640028\n"),
              0);
    EXPECT_EQ(mline(neg.local_sdp->media(1)), "video 0 RTP/AVP 109");
}

TEST_F(NegFixture, PeerAnswerWithOtherNumberMapsBackToOurs)
{
    const std::string local = kHead + kLocalAudio +
                              "m=video 11782 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
                              "a=fmtp:96 profile-level-id=42e01f; packetization-mode=1\n";
    ASSERT_EQ(offer(local, kPeerHead + "m=audio 5000 RTP/AVP 8 101\na=rtpmap:101 telephone-event/8000\n"
                                       "m=video 6000 RTP/AVP 109\na=rtpmap:109 H264/90000\n"
                                       "a=fmtp:109 profile-level-id=42e01f;packetization-mode=1\n"),
              0);
    EXPECT_EQ(neg.neg_state, NEG_STATE_DONE);
    EXPECT_TRUE(neg.flag(neg_bit::answer_was_remote));
    EXPECT_EQ(mline(neg.local_sdp->media(0)), "audio 11780 RTP/AVP 8 101");
    EXPECT_EQ(attrs(neg.local_sdp->media(0), "rtpmap"), "8 PCMA/8000|101 telephone-event/8000");
    const cu_media_ext_t* ext = neg.local_sdp->media_ext(1);
    ASSERT_EQ(ext->pt_map_cnt, 1);
    EXPECT_EQ(ext->pt_map[0].own, 96);
    EXPECT_EQ(ext->pt_map[0].peer, 109);

    neg.local_port[LOCAL_AUDIO_PORT] = 11780;
    neg.local_port[LOCAL_VIDEO_PORT] = 11782;
    sip_channels_t set;
    cu_build_internal_channels_t(&neg, &set, &phone);
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(set.channels[1].remote.codec.payload, 109);
    EXPECT_EQ(set.channels[1].local.codec.payload, 96) << "our side keeps our number";
    EXPECT_EQ(set.channels[0].remote.dtmf_payload, 101);
}

TEST_F(NegFixture, PeerRejectingEverythingFailsAndRejectedLinesGetPortZero)
{
    EXPECT_EQ(offer(kHead + kLocalAudio, kPeerHead + "m=audio 0 RTP/AVP 0\n"), -1);
    EXPECT_STREQ(neg.local_sdp->media(0)->m_port, "0");
}

TEST_F(NegFixture, DirectionAndHoldFollowThePeer)
{
    struct Step
    {
        const char* peer;  // peer offer's audio attributes / connection
        const char* addr;
        const char* ours;
        bool remote_hold;
    } steps[] = {
        {"a=sendonly\n", "203.0.113.5", "recvonly", true},
        {"a=sendrecv\n", "203.0.113.5", "sendrecv", false},
        {"a=inactive\n", "203.0.113.5", "inactive", true},
        {"", "0.0.0.0", "sendrecv", true},
        {"a=recvonly\n", "203.0.113.5", "sendonly", false},
    };
    for (const Step& s : steps)
    {
        TABLE_ROW_TRACE(steps, s);
        neg.neg_state = NEG_STATE_DONE;
        cu_sdp_free(neg.local_sdp);
        neg.local_sdp = nullptr;
        const std::string peer = std::string("v=0\no=- 7 7 IN IP4 203.0.113.5\ns=-\nc=IN IP4 ") + s.addr +
                                 "\nt=0 0\nm=audio 5000 RTP/AVP 0\n" + s.peer;
        ASSERT_EQ(answer(kHead + kLocalAudio, peer), 0);
        EXPECT_EQ(direction(neg.local_sdp->media(0)), s.ours);
        EXPECT_EQ(neg.flag(neg_bit::remote_hold), s.remote_hold);
    }
}

TEST_F(NegFixture, HoldOfferAndItsAnswer)
{
    neg.offer_sdp = cuSdp(kHead + kLocalAudio);
    neg.neg_state = NEG_STATE_DONE;
    ASSERT_EQ(cn_set_local_sdp_hold(&neg, 1, &phone), 0);
    EXPECT_TRUE(neg.flag(neg_bit::local_hold));
    EXPECT_EQ(neg.neg_state, NEG_STATE_LOCAL_OFFER);
    EXPECT_EQ(direction(neg.local_sdp->media(0)), "sendonly");
    EXPECT_STREQ(neg.local_sdp->msg->o_sess_version, "2");
    ASSERT_EQ(cn_check_sdp_in_incoming_msg(&neg, cuSdp(kPeerHead + "m=audio 5000 RTP/AVP 0\na=recvonly\n"), &phone),
              0);
    EXPECT_EQ(direction(neg.local_sdp->media(0)), "sendonly");
    EXPECT_FALSE(neg.flag(neg_bit::remote_hold));

    neg.set_flag(neg_bit::rfc2543_hold, true);
    ASSERT_EQ(cn_set_local_sdp_hold(&neg, 1, &phone), 0);
    EXPECT_STREQ(neg.local_sdp->msg->c_connection->c_addr, "0.0.0.0");
    EXPECT_EQ(direction(neg.local_sdp->media(0)), "inactive");
    ASSERT_EQ(cn_check_sdp_in_incoming_msg(&neg, cuSdp(kPeerHead + "m=audio 5000 RTP/AVP 0\na=inactive\n"), &phone),
              0);
    neg.set_flag(neg_bit::rfc2543_hold, false);
    ASSERT_EQ(cn_set_local_sdp_hold(&neg, 0, &phone), 0);
    EXPECT_FALSE(neg.flag(neg_bit::local_hold));
    EXPECT_EQ(direction(neg.local_sdp->media(0)), "sendrecv");
}

TEST_F(NegFixture, OneCryptoSuiteIsKeptWithThePeersTag)
{
    const std::string local = kHead +
                              "m=audio 11780 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n"
                              "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                              "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\n"
                              "a=crypto:3 F8_128_HMAC_SHA1_80 inline:CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\n";
    ASSERT_EQ(answer(local, kPeerHead + "m=audio 5000 RTP/SAVP 0\n"
                                        "a=crypto:5 AES_CM_128_HMAC_SHA1_32 inline:ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\n"),
              0);
    const sdp_media_t* a = neg.local_sdp->media(0);
    EXPECT_EQ(attrs(a, "crypto"), "5 AES_CM_128_HMAC_SHA1_32 inline:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");
    EXPECT_STREQ(a->m_proto, "RTP/SAVP");
    EXPECT_EQ(attrs(neg.remote_sdp->media(0), "crypto"),
              "5 AES_CM_128_HMAC_SHA1_32 inline:ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
}

TEST_F(NegFixture, OverlongPeerCryptoIsRefusedNotCut)
{
    const std::string local = kHead +
                              "m=audio 11780 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n"
                              "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
    const std::string longKey(120, 'K');
    // No suite is agreed from a value that cannot be carried whole, and a
    // secured line without an agreed key is never answered.
    EXPECT_EQ(answer(local, kPeerHead +
                                "m=audio 5000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
                                longKey + "\n"),
              CN_ERR_NO_KEY);
}

TEST_F(NegFixture, FeedbackKeptOnlyWhereBothSidesHaveIt)
{
    const std::string local = kHead +
                              "m=video 11782 RTP/AVP 34\na=rtpmap:34 H263/90000\na=rtcp-fb:* ccm fir\n"
                              "a=rtcp-fb:* nack pli\n";
    phone.neg_success_type = 1;
    ASSERT_EQ(answer(local, kPeerHead + "m=video 6000 RTP/AVP 34\na=rtcp-fb:* nack\na=rtcp-fb:* ccm fir\n"), 0);
    EXPECT_EQ(attrs(neg.local_sdp->media(0), "rtcp-fb"), "* ccm fir");
    EXPECT_EQ(attrs(neg.remote_sdp->media(0), "rtcp-fb"), "* ccm fir");
}

TEST_F(NegFixture, RejectedUdpBfcpIsOfferedAgainOverTcp)
{
    const std::string local = kHead + kLocalAudio + "m=application 11786 UDP/BFCP *\na=floorctrl:c-s\n";
    ASSERT_EQ(offer(local, kPeerHead + "m=audio 5000 RTP/AVP 0\nm=application 0 UDP/BFCP *\n"), 0);
    EXPECT_TRUE(neg.flag(neg_bit::bfcp_need_renogotiate));
    EXPECT_STREQ(neg.offer_sdp->media(1)->m_proto, "TCP/BFCP");
}

TEST_F(NegFixture, SdpWhileAnOfferIsUnansweredIsIgnored)
{
    ASSERT_EQ(cn_check_sdp_in_incoming_msg(&neg, cuSdp(kPeerHead + "m=audio 5000 RTP/AVP 0\n"), &phone), 0);
    const cu_sdp_t* first = neg.remote_sdp;
    EXPECT_EQ(cn_check_sdp_in_incoming_msg(&neg, cuSdp(kPeerHead + "m=audio 6000 RTP/AVP 8\n"), &phone), 0);
    EXPECT_EQ(neg.remote_sdp, first);
    EXPECT_EQ(neg.neg_state, NEG_STATE_REMOTE_OFFER);
    EXPECT_EQ(cn_check_sdp_in_incoming_msg(&neg, nullptr, &phone), 0);
}
} // namespace

namespace
{
TEST_F(NegFixture, ThreeMediaSecuredOfferIsAnsweredLineByLine)
{
    const std::string local = kHead +
                              "m=audio 11780 RTP/SAVP 9 0 101\na=rtpmap:9 G722/8000\na=rtpmap:0 PCMU/8000\n"
                              "a=rtpmap:101 telephone-event/8000\n"
                              "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                              "a=sendrecv\nm=video 11782 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
                              "m=application 11784 RTP/AVP 100\na=rtpmap:100 H224/4800\na=sendrecv\n";
    ASSERT_EQ(answer(local, kPeerHead + "m=audio 5000 RTP/SAVP 9 0 101\na=rtpmap:9 G722/8000\n"
                                        "a=rtpmap:101 telephone-event/8000\n"
                                        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\n"
                                        "m=video 6000 RTP/AVP 109\na=rtpmap:109 H264/90000\n"
                                        "m=application 7000 RTP/AVP 100\na=rtpmap:100 H224/4800\n"),
              0);
    ASSERT_EQ(neg.local_sdp->media_count(), 3);
    EXPECT_EQ(mline(neg.local_sdp->media(0)), "audio 11780 RTP/SAVP 9 101");
    EXPECT_EQ(mline(neg.local_sdp->media(1)), "video 11782 RTP/AVP 109");
    EXPECT_EQ(mline(neg.local_sdp->media(2)), "application 11784 RTP/AVP 100");
}
} // namespace

namespace
{
// Negotiation cuts the peer's SDP down to what was agreed; the SDP as it
// came stays whole, so answering the same offer again (after the local
// codecs changed, or unchanged) starts from everything the peer offered.
TEST_F(NegFixture, TheOfferStaysWholeForTheNextNegotiation)
{
    const std::string offer = kPeerHead + "m=audio 5000 RTP/AVP 0 8 9 101\na=rtpmap:101 telephone-event/8000\n"
                                          "a=rtcp-fb:* nack\n";
    const std::string pcmuOnly = kHead + "m=audio 11780 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\n"
                                         "a=rtpmap:101 telephone-event/8000\na=sendrecv\n";
    const std::string pcmaOnly = kHead + "m=audio 11780 RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\n"
                                         "a=rtpmap:101 telephone-event/8000\na=sendrecv\n";
    ASSERT_EQ(answer(pcmuOnly, offer), 0);
    EXPECT_EQ(mline(neg.local_sdp->media(0)), "audio 11780 RTP/AVP 0 101");
    EXPECT_EQ(mline(neg.remote_sdp->media(0)), "audio 5000 RTP/AVP 0 101") << "cut to what was agreed";
    ASSERT_NE(neg.remote_sdp->whole, nullptr);
    const SdpPtr asSent = parseSdp(offer);
    EXPECT_EQ(printSdp(neg.remote_sdp->whole->msg), printSdp(asSent.get()));

    struct Case
    {
        const char* name;
        const std::string& local;
        const char* answer;
    } cases[] = {
        {"the same local SDP", pcmuOnly, "audio 11780 RTP/AVP 0 101"},
        {"the local codec changed", pcmaOnly, "audio 11780 RTP/AVP 8 101"},
        {"back to the first", pcmuOnly, "audio 11780 RTP/AVP 0 101"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cn_set_local_sdp(&neg, cuSdp(c.local));
        neg.neg_state = NEG_STATE_BOTH;
        ASSERT_EQ(cn_negotiate_sdp(&neg, &phone), 0);
        EXPECT_EQ(mline(neg.local_sdp->media(0)), c.answer);
        EXPECT_EQ(neg.local_sdp->media_ext(0)->te_payload, 101);
        EXPECT_EQ(neg.remote_sdp->media_ext(0)->te_payload, 101);
        EXPECT_EQ(printSdp(neg.remote_sdp->whole->msg), printSdp(asSent.get()));
    }
    // A copy of the record carries the whole offer too.
    cu_sdp_t* copy = cu_sdp_clone(neg.remote_sdp);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->whole, nullptr);
    EXPECT_EQ(printSdp(copy->whole->msg), printSdp(asSent.get()));
    cu_sdp_free(copy);
}
} // namespace

namespace
{
// Our audio line in each SRTP mode: 0 off, 1 offered (RTP/AVP with keys), 1
// with the option of two lines (protected, then plain), 2 required.
const std::string kOurKeys =
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
    "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\n"
    "a=crypto:3 F8_128_HMAC_SHA1_80 inline:CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\n";
std::string ourLine(const char* proto, bool keys)
{
    return std::string("m=audio 11780 ") + proto + " 0\na=rtpmap:0 PCMU/8000\n" + (keys ? kOurKeys : "");
}
const std::string kModeOff = ourLine("RTP/AVP", false);
const std::string kModeOffered = ourLine("RTP/AVP", true);
const std::string kModeTwoLines = ourLine("RTP/SAVP", true) + ourLine("RTP/AVP", false);
const std::string kModeRequired = ourLine("RTP/SAVP", true);

const std::string kGoodKey = "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ";
std::string peerLine(const char* proto, const std::string& crypto)
{
    return std::string("m=audio 5000 ") + proto + " 0\na=rtpmap:0 PCMU/8000\n" + crypto;
}
std::string good80(const std::string& tag = "1")
{
    return "a=crypto:" + tag + " AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + "\n";
}

// The answer to a peer's offer: refused (CN_ERR_NO_KEY, or -1 when no line
// was secured), or one line keeping the offer's transport, with the one
// crypto line of ours under the peer's tag, or none.
TEST_F(NegFixture, TheAnswerCarriesOneRunnableKeyOrTheSecuredLineIsRefused)
{
    struct Case
    {
        const char* what;
        const std::string& local;
        std::string offer;
        int result;
        const char* proto;  // of the answer's audio line
        const char* crypto; // the answer's crypto value up to its key
    } cases[] = {
        {"required, a good key", kModeRequired, peerLine("RTP/SAVP", good80()), 0, "RTP/SAVP",
         "1 AES_CM_128_HMAC_SHA1_80 inline:"},
        {"required, no key", kModeRequired, peerLine("RTP/SAVP", ""), CN_ERR_NO_KEY, "", ""},
        {"required, best-effort offer with a good key", kModeRequired, peerLine("RTP/AVP", good80()), 0,
         "RTP/AVP", "1 AES_CM_128_HMAC_SHA1_80 inline:"},
        {"required, best-effort offer with an unknown suite", kModeRequired,
         peerLine("RTP/AVP", "a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + kGoodKey + kGoodKey + "\n"),
         CN_ERR_NO_KEY, "", ""},
        {"required, plain offer", kModeRequired, peerLine("RTP/AVP", ""), -1, "", ""},
        {"offered, a good key", kModeOffered, peerLine("RTP/SAVP", good80("7")), 0, "RTP/SAVP",
         "7 AES_CM_128_HMAC_SHA1_80 inline:"},
        {"offered, best-effort offer with a good key", kModeOffered, peerLine("RTP/AVP", good80()), 0,
         "RTP/AVP", "1 AES_CM_128_HMAC_SHA1_80 inline:"},
        {"offered, best-effort offer with unusable keys falls back to plain", kModeOffered,
         peerLine("RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + "|2^1\n"), 0,
         "RTP/AVP", ""},
        {"offered, secured offer without a usable key", kModeOffered,
         peerLine("RTP/SAVP", "a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + kGoodKey + "\n"), CN_ERR_NO_KEY, "",
         ""},
        {"two lines, best-effort offer with a good key", kModeTwoLines, peerLine("RTP/AVP", good80()), 0,
         "RTP/AVP", "1 AES_CM_128_HMAC_SHA1_80 inline:"},
        {"two lines, best-effort offer with unusable keys: the plain line", kModeTwoLines,
         peerLine("RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + " UNENCRYPTED_SRTP\n"),
         0, "RTP/AVP", ""},
        {"two lines, secured offer without a usable key", kModeTwoLines, peerLine("RTP/SAVP", ""),
         CN_ERR_NO_KEY, "", ""},
        {"off, best-effort offer", kModeOff, peerLine("RTP/AVP", good80()), 0, "RTP/AVP", ""},
        {"off, secured offer", kModeOff, peerLine("RTP/SAVP", good80()), -1, "", ""},
        // The first runnable line of the offer is the one taken, its tag as written.
        {"a good _32 line after unusable ones", kModeRequired,
         peerLine("RTP/SAVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey +
                                  "|1:4\n"
                                  "a=crypto:123456789 AES_CM_128_HMAC_SHA1_32 inline:" +
                                  kGoodKey + "\n"),
         0, "RTP/SAVP", "123456789 AES_CM_128_HMAC_SHA1_32 inline:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fresh();
        ASSERT_EQ(answer(kHead + c.local, kPeerHead + c.offer), c.result);
        if (c.result != 0)
            continue;
        const sdp_media_t* a = neg.local_sdp->media(0);
        EXPECT_STREQ(a->m_proto, c.proto);
        const std::string crypto = attrs(a, "crypto");
        EXPECT_EQ(crypto.substr(0, strlen(c.crypto)), c.crypto);
        EXPECT_EQ(crypto.find('|'), std::string::npos) << "one crypto line: " << crypto;
        // The channel's two keys: ours and the peer's, or neither.
        EXPECT_EQ(attrs(neg.remote_sdp->media(0), "crypto").empty(), crypto.empty());
    }
}

// The peer's key lines as the media run them, and why the others are not.
TEST(SdesLine, OnlyWhatTheMediaRunIsTaken)
{
    const std::string key = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
    struct Case
    {
        std::string value;
        bool taken;
    } cases[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key, true},
        {"123456789 aes_cm_128_hmac_sha1_32 inline:" + key, true},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^31", true},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^48 KDR=0 WSH=128 -FOO", true},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^30", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^49", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1048576", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1:4", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^31|1:4", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + ";inline:" + key, false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNENCRYPTED_SRTP", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNAUTHENTICATED_SRTP", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " KDR=1", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(0, 39) + "=", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "AAAA", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(40, '!'), false},
        {"1 AES_CM_128_HMAC_SHA1_80 uri:http://192.0.2.1/key", false},
        {"1 F8_128_HMAC_SHA1_80 inline:" + key, false},
        {"1 AES_256_CM_HMAC_SHA1_80 inline:" + key, false},
        {"1 AEAD_AES_128_GCM inline:" + key, false},
        {"-1 AES_CM_128_HMAC_SHA1_80 inline:" + key, false},
        {"4294967296 AES_CM_128_HMAC_SHA1_80 inline:" + key, false},
        {"1AES_CM_128_HMAC_SHA1_80 inline:" + key, false},
        {"1 AES_CM_128_HMAC_SHA1_80", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        cu_sdes_line_t line;
        const char* why = cu_sdes_refusal(c.value.c_str(), &line);
        EXPECT_EQ(why == nullptr, c.taken) << (why ? why : "");
        if (c.taken)
            EXPECT_EQ(line.tag, c.value.substr(0, c.value.find(' ')));
    }
}

// Once a line has run encrypted it stays encrypted for the call, in every
// mode: a later offer that would take it to the clear is refused whole
// (CN_ERR_KEY_DROPPED), while new keys are taken. A call that started in the
// clear in the offered mode may go on so.
TEST_F(NegFixture, ALineThatRanEncryptedIsNeverAnsweredInTheClearLater)
{
    const std::string f8 = "a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + kGoodKey + "\n";
    struct Case
    {
        const char* what;
        const std::string& local;
        std::string first, later;
        int result; // of the later offer
        bool keyed; // the later answer carries a key
    } cases[] = {
        {"offered, keyed RTP/AVP then plain", kModeOffered, peerLine("RTP/AVP", good80()),
         peerLine("RTP/AVP", ""), CN_ERR_KEY_DROPPED, false},
        {"offered, RTP/SAVP then plain", kModeOffered, peerLine("RTP/SAVP", good80()),
         peerLine("RTP/AVP", ""), CN_ERR_KEY_DROPPED, false},
        {"offered, keyed then only an unusable key", kModeOffered, peerLine("RTP/AVP", good80()),
         peerLine("RTP/AVP", f8), CN_ERR_KEY_DROPPED, false},
        {"required, keyed then plain", kModeRequired, peerLine("RTP/SAVP", good80()), peerLine("RTP/AVP", ""),
         CN_ERR_KEY_DROPPED, false},
        {"offered, keyed then a new key", kModeOffered, peerLine("RTP/AVP", good80()),
         peerLine("RTP/SAVP", good80("2")), 0, true},
        {"offered, started plain then plain", kModeOffered, peerLine("RTP/AVP", ""), peerLine("RTP/AVP", ""),
         0, false},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        fresh();
        ASSERT_EQ(answer(kHead + c.local, kPeerHead + c.first), 0);
        ASSERT_EQ(answer(kHead + c.local, kPeerHead + c.later), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(attrs(neg.local_sdp->media(0), "crypto").empty(), !c.keyed);
    }
}

// Every line that ran encrypted is held to it, not only the first: a later
// offer that keeps the sound's key but takes the picture to the clear is
// refused as well, and one that keys both again is taken.
TEST_F(NegFixture, AVideoLineThatRanEncryptedIsNeverAnsweredInTheClearLater)
{
    const std::string ourVideo = "m=video 11782 RTP/AVP 96\na=rtpmap:96 H264/90000\n" + kOurKeys;
    auto peerVideo = [](const std::string& crypto) {
        return "m=video 6000 RTP/AVP 96\na=rtpmap:96 H264/90000\n" + crypto;
    };
    const std::string local = kHead + kModeOffered + ourVideo;
    ASSERT_EQ(answer(local, kPeerHead + peerLine("RTP/AVP", good80()) + peerVideo(good80())), 0);
    ASSERT_FALSE(attrs(neg.local_sdp->media(1), "crypto").empty());
    EXPECT_EQ(answer(local, kPeerHead + peerLine("RTP/AVP", good80("2")) + peerVideo("")),
              CN_ERR_KEY_DROPPED);
    fresh();
    ASSERT_EQ(answer(local, kPeerHead + peerLine("RTP/AVP", good80()) + peerVideo(good80())), 0);
    EXPECT_EQ(answer(local, kPeerHead + peerLine("RTP/AVP", good80("2")) + peerVideo(good80("3"))), 0);
    EXPECT_FALSE(attrs(neg.local_sdp->media(1), "crypto").empty());
}

// A refused offer leaves the session as it was agreed, with its keys, and
// the next offer is negotiated from there.
TEST_F(NegFixture, ARefusedOfferLeavesTheAgreementAsItWas)
{
    ASSERT_EQ(answer(kHead + kModeOffered, kPeerHead + peerLine("RTP/AVP", good80())), 0);
    const std::string ours = attrs(neg.local_sdp->media(0), "crypto");
    const std::string theirs = attrs(neg.remote_sdp->media(0), "crypto");
    ASSERT_FALSE(ours.empty());
    {
        cn_agreed_t agreed(neg);
        ASSERT_EQ(answer(kHead + kModeOffered, kPeerHead + peerLine("RTP/AVP", "")), CN_ERR_KEY_DROPPED);
        agreed.restore(neg);
    }
    EXPECT_EQ(neg.neg_state, NEG_STATE_DONE);
    EXPECT_EQ(attrs(neg.local_sdp->media(0), "crypto"), ours);
    EXPECT_EQ(attrs(neg.remote_sdp->media(0), "crypto"), theirs);
    ASSERT_EQ(answer(kHead + kModeOffered, kPeerHead + peerLine("RTP/SAVP", good80("2"))), 0);
    EXPECT_FALSE(attrs(neg.local_sdp->media(0), "crypto").empty());
}

// Our own later offer answered without the key of a line that ran
// encrypted: the line is refused, never kept in the clear.
TEST_F(NegFixture, OurLaterOfferAnsweredWithoutAKeyIsRefusedForAnEncryptedLine)
{
    ASSERT_EQ(answer(kHead + kModeOffered, kPeerHead + peerLine("RTP/AVP", good80())), 0);
    cu_sdp_free(neg.offer_sdp);
    neg.offer_sdp = nullptr;
    EXPECT_EQ(offer(kHead + kModeOffered, kPeerHead + peerLine("RTP/AVP", "")), CN_ERR_NO_KEY);
}

// Our offer trimmed by the peer's answer: a line offered or answered as
// secured keeps media only under a key of ours the peer took by its tag and
// suite; otherwise it is refused, and with no line left the result names the
// key.
TEST_F(NegFixture, AnAnswerThatDropsOrChangesOurKeysRefusesTheLine)
{
    struct Case
    {
        const char* what;
        const std::string& local;
        std::string answer;
        int result;
    } cases[] = {
        {"our suite under our tag", kModeRequired,
         peerLine("RTP/SAVP", "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + kGoodKey + "\n"), 0},
        {"no key", kModeRequired, peerLine("RTP/SAVP", ""), CN_ERR_NO_KEY},
        {"a suite we did not offer", kModeRequired,
         peerLine("RTP/SAVP", "a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + kGoodKey + kGoodKey + "\n"),
         CN_ERR_NO_KEY},
        {"our suite under another tag", kModeRequired,
         peerLine("RTP/SAVP", "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + "\n"), CN_ERR_NO_KEY},
        {"the one suite we offer but cannot run", kModeRequired,
         peerLine("RTP/SAVP", "a=crypto:3 F8_128_HMAC_SHA1_80 inline:" + kGoodKey + "\n"), CN_ERR_NO_KEY},
        {"a malformed key", kModeRequired,
         peerLine("RTP/SAVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:ZZZ\n"), CN_ERR_NO_KEY},
        {"best-effort keys taken", kModeOffered, peerLine("RTP/AVP", good80()), 0},
        {"best-effort keys taken, the key malformed", kModeOffered,
         peerLine("RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + "|1:4\n"),
         CN_ERR_NO_KEY},
        {"best-effort keys not taken: plain", kModeOffered, peerLine("RTP/AVP", ""), 0},
        {"best-effort offer answered secured without a key", kModeOffered, peerLine("RTP/SAVP", ""),
         CN_ERR_NO_KEY},
        {"refused with port 0", kModeRequired, "m=audio 0 RTP/SAVP 0\n", -1},
        // Port 0 refuses whatever the address: not a key's fault, and never a silent call.
        {"refused with port 0 on 0.0.0.0", kModeRequired, "m=audio 0 RTP/SAVP 0\nc=IN IP4 0.0.0.0\n", -1},
        {"refused with port 0 on 0.0.0.0, no SRTP", kModeOff, "m=audio 0 RTP/AVP 0\nc=IN IP4 0.0.0.0\n", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fresh();
        ASSERT_EQ(offer(kHead + c.local, kPeerHead + c.answer), c.result);
        const sdp_media_t* l = neg.local_sdp->media(0);
        const std::string ours = attrs(l, "crypto"), theirs = attrs(neg.remote_sdp->media(0), "crypto");
        if (c.result == 0 && strcmp(l->m_port, "0") != 0)
        {
            // Keys both ways, or none at all.
            EXPECT_EQ(ours.empty(), theirs.empty()) << ours << " / " << theirs;
            EXPECT_EQ(ours.empty(), c.answer.find("crypto") == std::string::npos);
        }
        else
            EXPECT_STREQ(l->m_port, "0");
    }
}
} // namespace
