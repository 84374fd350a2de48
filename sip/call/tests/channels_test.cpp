// The channel set and codec list as the core reads them, byte by byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cu_call.h"
#include "sdp_fixture.h"
#include "sip_params.h"
#include "test_table.h"

namespace
{

template <typename T>
T at(const void* base, size_t offset)
{
    T v;
    memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof(T));
    return v;
}

struct Negotiated : ::testing::Test
{
    call_neg_t neg{};
    nat_ctx_t nat{};
    phone_cfg phone{};

    void SetUp() override
    {
        neg.nat = &nat;
        neg.local_port[LOCAL_AUDIO_PORT] = 11780;
        neg.local_port[LOCAL_VIDEO_PORT] = 11782;
        snprintf(neg.sdp_ip, sizeof(neg.sdp_ip), "192.0.2.10");
        snprintf(phone.default_rtcp_fb, sizeof(phone.default_rtcp_fb), "auto-ext");
        phone.call_out_max_bandwidth = 2048000;
    }
    void TearDown() override
    {
        cu_sdp_free(neg.local_sdp);
        cu_sdp_free(neg.remote_sdp);
    }
    void use(const std::string& local, const std::string& remote)
    {
        neg.local_sdp = cuSdp(local);
        neg.remote_sdp = cuSdp(remote);
        ASSERT_TRUE(neg.local_sdp && neg.remote_sdp);
    }
};

const std::string kLocal = "v=0\no=- 1 1 IN IP4 192.0.2.10\ns=-\nc=IN IP4 192.0.2.10\nt=0 0\n"
                           "m=audio 11780 RTP/AVP 9 0 101\na=rtpmap:9 G722/8000\na=rtpmap:0 PCMU/8000\n"
                           "a=rtpmap:101 telephone-event/8000\na=sendrecv\n"
                           "m=video 11782 RTP/AVP 109\nb=TIAS:1024000\na=rtpmap:109 H264/90000\n"
                           "a=fmtp:109 profile-level-id=42e01f; packetization-mode=1\n";

TEST_F(Negotiated, ChannelSetFieldsSitAtTheirOffsets)
{
    use(kLocal, "v=0\no=- 2 2 IN IP4 203.0.113.5\ns=-\nc=IN IP4 203.0.113.5\nt=0 0\n"
                "m=video 6000 RTP/AVP 96\nb=AS:512\na=rtpmap:96 H264/90000\n"
                "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\na=rtcp-fb:96 nack pli\n"
                "a=rtcp-fb:96 ccm fir\n"
                "m=audio 5000 RTP/AVP 9 101\na=rtpmap:101 telephone-event/8000\na=rtcp:5005\na=sendonly\n"
                "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20\n");
    neg.remote_sdp->media_ext(1)->te_payload = 101;
    neg.local_sdp->media_ext(0)->te_payload = 101;
    neg.set_flag(neg_bit::remote_hold, true);
    sip_channels_t set;
    memset(&set, 0xAB, sizeof(set));
    cu_build_internal_channels_t(&neg, &set, &phone);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&set);
    EXPECT_EQ(at<int32_t>(raw, 0), 2) << "hold_state: remote hold";
    EXPECT_EQ(at<int32_t>(raw, 4), 1) << "call_flag: media ready without ICE";
    ASSERT_EQ(at<int32_t>(raw, 8), 2);

    // Audio comes first: the local SDP's order decides.
    const uint8_t* audio = raw + 12;
    EXPECT_EQ(at<int32_t>(audio, 0), SIP_CALL_CHANNEL_TYPE_AUDIO);
    const uint8_t* local = audio + 4;
    const uint8_t* remote = audio + 396;
    EXPECT_EQ(at<uint16_t>(remote, 0), 2);
    EXPECT_EQ(ntohs(at<uint16_t>(remote, 2)), 5000);
    EXPECT_EQ(memcmp(remote + 4, "\xCB\x00\x71\x05", 4), 0) << "203.0.113.5";
    EXPECT_EQ(ntohs(at<uint16_t>(remote, 30)), 5005) << "the rtcp attribute";
    EXPECT_EQ(remote[56], 1) << "sendonly";
    EXPECT_EQ(remote[57], 20);
    EXPECT_EQ(remote[58], 101);
    EXPECT_EQ(at<int32_t>(remote, 380), 8000);
    EXPECT_EQ(at<int32_t>(remote, 64), 9);
    EXPECT_STREQ(reinterpret_cast<const char*>(remote + 72), "G722");
    EXPECT_STREQ(reinterpret_cast<const char*>(remote + 232),
                 "1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20");
    EXPECT_STREQ(reinterpret_cast<const char*>(remote + 328), "external");
    EXPECT_EQ(ntohs(at<uint16_t>(local, 2)), 11780);
    EXPECT_EQ(at<uint32_t>(local, 4), 0u) << "local side binds the any-address";
    EXPECT_EQ(ntohs(at<uint16_t>(local, 30)), 11781);
    EXPECT_EQ(at<int32_t>(local, 64), 9) << "the local side takes the peer's choice";

    const uint8_t* video = raw + 12 + 788;
    EXPECT_EQ(at<int32_t>(video, 0), SIP_CALL_CHANNEL_TYPE_VIDEO);
    const uint8_t* vr = video + 396;
    EXPECT_EQ(at<int32_t>(vr, 60), 512000) << "AS is kbit/s, capped by the local 1024000";
    EXPECT_EQ(at<int32_t>(video + 4, 60), 1024000) << "TIAS is already bit/s";
    EXPECT_EQ(at<int32_t>(vr, 64 + 40), SIP_VIDEO_TYPE_H264);
    EXPECT_EQ(vr[64 + 46], 31) << "level_idc";
    EXPECT_EQ(at<int32_t>(vr, 64 + 48), 108000) << "max_mbps";
    EXPECT_STREQ(reinterpret_cast<const char*>(vr + 328), "96 nack pli;96 ccm fir");
    EXPECT_EQ(memcmp(raw + 12 + 2 * 788, std::string(788 * 4, '\0').data(), 788 * 4), 0)
        << "unused channels are zero";
}

TEST_F(Negotiated, ChannelSetSurvivesTheShellRepackByKey)
{
    // The peer's and our video come first; the shell keys each channel by
    // its type, so audio is found under 4096 whatever the SDP order.
    const std::string videoFirst = "v=0\no=- 1 1 IN IP4 192.0.2.10\ns=-\nc=IN IP4 192.0.2.10\nt=0 0\n"
                                   "m=video 11782 RTP/AVP 34\nm=audio 11780 RTP/AVP 0\n";
    use(videoFirst, "v=0\no=- 2 2 IN IP4 203.0.113.5\ns=-\nc=IN IP4 203.0.113.5\nt=0 0\n"
                    "m=video 6000 RTP/AVP 34\nm=audio 5000 RTP/AVP 0\n");
    sip_channels_t set;
    cu_build_internal_channels_t(&neg, &set, &phone);
    ASSERT_EQ(set.count, 2);
    ASSERT_EQ(set.channels[0].channel_type, SIP_CALL_CHANNEL_TYPE_VIDEO);

    alignas(8) uint8_t packed[8304];
    auto* map = reinterpret_cast<sip_map_info*>(packed);
    ASSERT_EQ(sip_map_info_init(map, SIP_MAP_CHANNELS), 0);
    for (int i = 0; i < set.count; ++i)
        ASSERT_EQ(sip_map_info_fill(map, SIP_MAP_CHANNELS, SIP_MAP_KEY_BASE + set.channels[i].channel_type - 1,
                                    &set.channels[i], sizeof(sip_channel_t)),
                  0);
    alignas(8) uint8_t record[8304];
    ASSERT_EQ(sip_map_info_recover(record, map, SIP_MAP_CHANNELS, map->size), 0);
    const sip_map_entry* table = sip_map_info_entries(record, SIP_MAP_CHANNELS);
    const auto* audio = static_cast<const sip_channel_t*>(table[0].data);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->channel_type, SIP_CALL_CHANNEL_TYPE_AUDIO);
    EXPECT_STREQ(audio->remote.codec.codec_name, "PCMU");
    EXPECT_STREQ(static_cast<const sip_channel_t*>(table[1].data)->remote.codec.codec_name, "H263");
}

TEST_F(Negotiated, LinesPairOnlyWithMatchingTypePortAndProtection)
{
    use("v=0\no=- 1 1 IN IP4 192.0.2.10\ns=-\nc=IN IP4 192.0.2.10\nt=0 0\n"
        "m=audio 11780 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\n"
        "m=video 0 RTP/AVP 34\nm=application 11790 RTP/AVP 100\n",
        "v=0\no=- 2 2 IN IP4 203.0.113.5\ns=-\nc=IN IP4 203.0.113.5\nt=0 0\n"
        "m=audio 5000 RTP/AVP 0\nm=video 6000 RTP/AVP 34\nm=application 7000 RTP/AVP 100\n");
    sip_channels_t set;
    cu_build_internal_channels_t(&neg, &set, &phone);
    EXPECT_EQ(set.count, 0) << "SAVP without a crypto answer, and a refused video line, give no channel";
    EXPECT_EQ(set.call_flag, 1 | 8) << "the camera-control line was agreed";

    sip_channels_t untouched;
    memset(&untouched, 0x5A, sizeof(untouched));
    cu_sdp_free(neg.remote_sdp);
    neg.remote_sdp = nullptr;
    cu_build_internal_channels_t(&neg, &untouched, &phone);
    EXPECT_EQ(untouched.count, 0x5A5A5A5A) << "without a remote SDP the set is left alone";
}

TEST_F(Negotiated, RemoteSideDetailsTable)
{
    struct Case
    {
        const char* media;  // remote audio line and attributes
        int te_payload;
        bool rtcp_equal;
        bool local_hold;
        int rtcp_port, dtmf_payload, dtmf_rate;
        const char* codec;
        int clock;
        int annexb;
        const char* srtp_key;
    } cases[] = {
        {"m=audio 5000 RTP/AVP 0\na=rtcp:5005\n", -1, false, false, 5005, 0, 0, "PCMU", 8000, 0, ""},
        {"m=audio 5000 RTP/AVP 0\n", -1, true, false, 5000, 0, 0, "PCMU", 8000, 0, ""},
        {"m=audio 5000 RTP/AVP 0\na=x-mediasettings:foo rtcpunsupported\n", -1, false, false, 0, 0, 0, "PCMU", 8000, 0,
         ""},
        {"m=audio 5000 RTP/AVP 0\na=x-mediasettings:holdrtcpunsupported\n", -1, false, false, 5001, 0, 0, "PCMU", 8000,
         0, ""},
        {"m=audio 5000 RTP/AVP 0\na=x-mediasettings:holdrtcpunsupported\n", -1, false, true, 0, 0, 0, "PCMU", 8000, 0,
         ""},
        {"m=audio 5000 RTP/AVP 9 101 102\na=rtpmap:9 G722/8000\na=rtpmap:101 telephone-event/8000\n"
         "a=rtpmap:102 telephone-event/16000\n",
         101, false, false, 5001, 101, 8000, "G722", 8000, 0, ""},
        {"m=audio 5000 RTP/AVP 96 101 102\na=rtpmap:96 opus/16000\na=rtpmap:101 telephone-event/8000\n"
         "a=rtpmap:102 telephone-event/16000\n",
         101, false, false, 5001, 102, 16000, "opus", 16000, 0, ""},
        {"m=audio 5000 RTP/AVP 18\na=fmtp:18 annexb=no\n", -1, false, false, 5001, 0, 0, "G729", 8000, 0, ""},
        {"m=audio 5000 RTP/AVP 18\na=fmtp:18 annexb=yes\n", -1, false, false, 5001, 0, 0, "G729", 8000, 1, ""},
        {"m=audio 5000 RTP/AVP 97\na=rtpmap:97 iLBC/8000\na=fmtp:97 mode=20\n", -1, false, false, 5001, 0, 0,
         "iLBC_15_2", 8000, 0, ""},
        {"m=audio 5000 RTP/AVP 97\na=rtpmap:97 iLBC/8000\n", -1, false, false, 5001, 0, 0, "iLBC_13_3", 8000, 0, ""},
        {"m=audio 5000 RTP/AVP 97\na=rtpmap:97 ThisEncodingNameIsFarTooLongForTheField/8000\n", -1, false, false,
         5001, 0, 0, "", 8000, 0, ""},
        {"m=audio 5000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
         "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzWVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20\n",
         -1, false, false, 5001, 0, 0, "PCMU", 8000, 0, ""},
        // Static types without a=rtpmap take the profile's clock, and the
        // telephone events of that clock go with them.
        {"m=audio 5000 RTP/AVP 8 101\na=rtpmap:101 telephone-event/8000\n", 101, false, false, 5001, 101, 8000,
         "PCMA", 8000, 0, ""},
        {"m=audio 5000 RTP/AVP 9 0 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n", 101, false, false,
         5001, 101, 8000, "G722", 8000, 0, ""},
        {"m=audio 5000 RTP/AVP 6\n", -1, false, false, 5001, 0, 0, "DVI4", 16000, 0, ""},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        cu_sdp_t* sdp = cuSdp(sdpHead() + c.media);
        ASSERT_NE(sdp, nullptr);
        sdp->media_ext(0)->te_payload = c.te_payload;
        neg.flags = 0;
        neg.set_flag(neg_bit::remote_rtcp_equal_rtp, c.rtcp_equal);
        neg.set_flag(neg_bit::local_hold, c.local_hold);
        sip_media_t m{};
        build_media_t(&m, sdp->media(0), sdp->media_ext(0), &neg, "203.0.113.5", 0, -1, 1, &phone);
        EXPECT_EQ(ntohs(m.rtcp_port), c.rtcp_port);
        EXPECT_EQ(m.dtmf_payload, c.dtmf_payload);
        EXPECT_EQ(m.dtmf_samplerate, c.dtmf_rate);
        EXPECT_STREQ(m.codec.codec_name, c.codec);
        EXPECT_EQ(m.codec.clock_rate, c.clock);
        EXPECT_EQ(m.codec.ext_param.audio.annexb, c.annexb);
        EXPECT_STREQ(m.srtp_key, c.srtp_key) << "an over-long key is refused, never cut";
        cu_sdp_free(sdp);
    }
}

TEST_F(Negotiated, LocalPayloadFollowsThePayloadMapOfAnAnswer)
{
    cu_sdp_t* sdp = cuSdp(sdpHead() + "m=video 11782 RTP/AVP 109\na=rtpmap:109 H264/90000\n");
    ASSERT_NE(sdp, nullptr);
    cu_media_ext_t* ext = sdp->media_ext(0);
    ext->pt_map_cnt = 2;
    ext->pt_map[0] = {99, 96};
    ext->pt_map[1] = {109, 96};
    sip_media_t m{};
    EXPECT_EQ(build_media_t(&m, sdp->media(0), ext, &neg, neg.sdp_ip, 11782, 96, 0, &phone), 96);
    neg.set_flag(neg_bit::answer_was_remote, true);
    EXPECT_EQ(build_media_t(&m, sdp->media(0), ext, &neg, neg.sdp_ip, 11782, 96, 0, &phone), 109)
        << "the last pair for the peer's 96 wins";
    EXPECT_STREQ(m.codec.codec_name, "H264");
    cu_sdp_free(sdp);
}

TEST_F(Negotiated, CodecListPairsLinesByPositionAndSkipsApplication)
{
    use(kLocal + "m=application 11790 RTP/AVP 100\n",
        "v=0\no=- 2 2 IN IP4 203.0.113.5\ns=-\nc=IN IP4 203.0.113.5\nt=0 0\n"
        "m=audio 5000 RTP/AVP 0 8 9 3 101\na=rtpmap:101 telephone-event/8000\n"
        "m=video 6000 RTP/AVP 96 34\na=rtpmap:96 H264/90000\nm=application 7000 RTP/AVP 100\n");
    neg.local_sdp->media_ext(0)->te_payload = 101;
    neg.remote_sdp->media_ext(0)->te_payload = 101;
    sip_media_codec_array_t list;
    cu_build_media_codec_array_t(&neg, &list);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(sip_media_codec_array_size(list), 4u + 2 * 2692);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&list);
    EXPECT_EQ(raw[4], 4) << "the larger of 2 local and 4 remote codecs; telephone-event is not listed";
    EXPECT_EQ(raw[5], SIP_CALL_CHANNEL_TYPE_AUDIO);
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 4 + 4 + 8), "G722");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 4 + 1348 + 3 * 168 + 8), "GSM");
    EXPECT_EQ(raw[4 + 2692], 2);
    EXPECT_EQ(raw[4 + 2692 + 1], SIP_CALL_CHANNEL_TYPE_VIDEO);
}

TEST(DisplayRecord, NamesUsersAndServers)
{
    struct Case
    {
        const char* header;
        const char* display, *user, *server;
    } cases[] = {
        {"\"Alice Smith\" <sip:alice;x=1@example.com>", "Alice Smith", "alice", "example.com"},
        {"Bob <sip:bob@example.com>", "Bob", "bob", "example.com"},
        {"<sip:example.com>", "", "example.com", "example.com"},
        {"\"Carol\" <tel:+15551234;phone-context=x>", "\"Carol\"", "+15551234", " "},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        osip_from_t* from = nullptr;
        ASSERT_EQ(osip_from_init(&from), 0);
        ASSERT_EQ(osip_from_parse(from, c.header), 0);
        sip_call_display_t out;
        cu_build_ua_call_display(from, &out);
        EXPECT_STREQ(out.display, c.display);
        EXPECT_STREQ(out.user, c.user);
        EXPECT_STREQ(out.server, c.server);
        osip_from_free(from);
    }
}
} // namespace
