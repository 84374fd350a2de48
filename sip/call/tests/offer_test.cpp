// The local SDP offer as text, its SDES keys and its editors.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cu_sdp.h"
#include "neighbours_double.h"
#include "sdp_fixture.h"
#include "sip_phone_ctx.h"
#include "test_table.h"

namespace
{
void setCodec(line_codec& c, const char* name, int payload, int rate = 8000, const char* para = "")
{
    snprintf(c.payload_type, sizeof(c.payload_type), "%s", name);
    c.rtpmap = payload;
    c.samplerate = rate;
    c.channel = 1;
    snprintf(c.para, sizeof(c.para), "%s", para);
}

std::string text(const cu_sdp_t* sdp)
{
    std::string s = printSdp(sdp->msg);
    std::string out;
    for (char c : s)
        if (c != '\r')
            out += c;
    return out;
}

struct OfferFixture : ::testing::Test
{
    line_cfg line{};
    phone_cfg phone{};
    cu_ua_t ua;
    call_neg_t neg{};
    nat_ctx_t nat{};

    void SetUp() override
    {
        ua.line = [this](int) { return &line; };
        ua.phone = &phone;
        neg.nat = &nat;
        neg.local_port[LOCAL_AUDIO_PORT] = 11780;
        neg.local_port[LOCAL_VIDEO_PORT] = 11782;
        neg.local_port[LOCAL_H224_PORT] = 11784;
        snprintf(neg.sdp_ip, sizeof(neg.sdp_ip), "192.0.2.10");
        setCodec(line.audio_codecs[0], "PCMU", 0);
        setCodec(line.audio_codecs[1], "PCMA", 8);
        line.ptime = 20;
        line.dtmf_type = 1;
        line.dtmf_payload = 101;
        cs_reset_session_id_for_tests(20000);
    }
    cu_sdp_t* build(int video = 0)
    {
        cu_sdp_t* sdp = nullptr;
        EXPECT_EQ(cs_create_local_sdp(&ua, 0, 1, video, &neg, &sdp), 0);
        return sdp;
    }
};

TEST_F(OfferFixture, AudioOfferTextAndSessionIds)
{
    setCodec(line.audio_codecs[2], "iLBC", 97);  // no library here: never offered
    cu_sdp_t* sdp = build();
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(text(sdp), "v=0\n"
                         "o=- 20000 20000 IN IP4 192.0.2.10\n"
                         "s=SDP data\n"
                         "c=IN IP4 192.0.2.10\n"
                         "t=0 0\n"
                         "m=audio 11780 RTP/AVP 0 8 101\n"
                         "a=rtpmap:0 PCMU/8000\n"
                         "a=rtpmap:8 PCMA/8000\n"
                         "a=ptime:20\n"
                         "a=sendrecv\n"
                         "a=rtpmap:101 telephone-event/8000\n"
                         "a=fmtp:101 0-15\n");
    cu_sdp_t* again = cu_sdp_parse(printSdp(sdp->msg).c_str());
    ASSERT_NE(again, nullptr) << "oSIP2 reads back what it printed";
    EXPECT_EQ(text(again), text(sdp));
    cu_sdp_t* second = build();
    EXPECT_STREQ(second->msg->o_sess_id, "20001");
    cs_incr_sdp_version(second);
    EXPECT_STREQ(second->msg->o_sess_version, "20002");
    cu_sdp_free(sdp);
    cu_sdp_free(again);
    cu_sdp_free(second);
}

TEST_F(OfferFixture, OptionalSrtpOffersProtectedThenPlainWithFreshFullLengthKeys)
{
    line.enable_srtp = 1;
    line.srtp_offer = 1;
    cu_sdp_t* sdp = build();
    ASSERT_EQ(sdp->media_count(), 2);
    EXPECT_STREQ(sdp->media(0)->m_proto, "RTP/SAVP");
    EXPECT_STREQ(sdp->media(1)->m_proto, "RTP/AVP");
    EXPECT_STREQ(sdp->media(0)->m_port, sdp->media(1)->m_port);
    EXPECT_EQ(cu_media_attr(sdp->media(1), "crypto"), nullptr);
    const char* const suites[] = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "F8_128_HMAC_SHA1_80"};
    std::string keys[3];
    int n = 0;
    for (int i = 0; i < osip_list_size(&sdp->media(0)->a_attributes); ++i)
    {
        auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&sdp->media(0)->a_attributes, i));
        if (strcmp(a->a_att_field, "crypto") != 0)
            continue;
        ASSERT_LT(n, 3);
        const std::string v = a->a_att_value;
        EXPECT_EQ(v.rfind(std::to_string(n + 1) + " " + suites[n] + " inline:", 0), 0u) << v;
        keys[n] = v.substr(v.find("inline:") + 7);
        ASSERT_EQ(keys[n].size(), 40u);
        unsigned char raw[31];
        EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(keys[n].data()), 40), 30);
        ++n;
    }
    EXPECT_EQ(n, 3);
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[1], keys[2]);
    cu_sdp_free(sdp);
}

TEST(SrtpLifetime, SettingToLifetimeText)
{
    struct Case
    {
        const char* setting;
        int mode;
        const char* lifetime;  // null: none written
    } cases[] = {{"2^31", 1, "2^31"}, {"2^60", 1, "2^48"}, {"2^5", 1, "2^10"}, {"100", 1, "2^10"},
                 {"5000", 1, "5000"}, {"", 1, nullptr},    {"0", 1, nullptr},  {"2^31", 2, nullptr},
                 {"abc", 1, "2^10"}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        char buf[32];
        const char* got = get_srtp_lifetime(c.setting, c.mode, buf, sizeof(buf));
        if (c.lifetime == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.lifetime);
    }
    sdp_media_t* m = nullptr;
    sdp_media_init(&m);
    ASSERT_EQ(add_crypto_attribute(m, "2^31"), 0);
    ASSERT_EQ(osip_list_size(&m->a_attributes), 1) << "with a lifetime only the first suite";
    const std::string v = static_cast<sdp_attribute_t*>(osip_list_get(&m->a_attributes, 0))->a_att_value;
    EXPECT_EQ(v.rfind("1 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u);
    EXPECT_EQ(v.substr(v.size() - 5), "|2^31");
    sdp_media_free(m);
}

// The audio fmtp lines of the offer, one offered codec at a time: the
// codec's parameters as they are, the PCMA VAD line when the account asks for
// it (its value the phone's VAD switch), none otherwise.
TEST_F(OfferFixture, AudioFmtpLinesOfTheOfferedCodecs)
{
    const struct
    {
        const char* codec;
        int payload, rate;
        const char* para;
        int vad, pcmaVad;
        const char* fmtp; // the line expected, null: none
    } rows[] = {
        {"PCMA", 8, 8000, "", 1, 1, "8 vad=yes"},
        {"PCMA", 8, 8000, "", 0, 1, "8 vad=no"},
        {"PCMA", 8, 8000, "", 1, 0, nullptr},
        {"PCMU", 0, 8000, "", 1, 1, nullptr},
        {"speex", 97, 16000, "vbr=on;mode=8", 0, 0, "97 vbr=on;mode=8"},
        {"G722", 9, 16000, "", 1, 1, nullptr},
    };
    for (const auto& r : rows)
    {
        TABLE_ROW_TRACE(rows, r);
        line = line_cfg{};
        setCodec(line.audio_codecs[0], r.codec, r.payload, r.rate, r.para);
        line.pcma_vad = r.pcmaVad;
        line.ptime = 20;
        phone.enable_vad = r.vad;
        const std::unique_ptr<cu_sdp_t, void (*)(cu_sdp_t*)> sdp(build(), cu_sdp_free);
        ASSERT_NE(sdp, nullptr);
        const std::string body = text(sdp.get());
        ASSERT_NE(body.find("a=rtpmap:" + std::to_string(r.payload) + " "), std::string::npos) << body;
        const std::string prefix = "a=fmtp:" + std::to_string(r.payload) + " ";
        const size_t at = body.find(prefix);
        if (r.fmtp == nullptr)
        {
            EXPECT_EQ(at, std::string::npos) << body;
        }
        else
        {
            ASSERT_NE(at, std::string::npos) << body;
            EXPECT_EQ(body.substr(at + 7, body.find('\n', at) - at - 7), r.fmtp);
        }
    }
}

TEST_F(OfferFixture, TelephoneEventsPerClockRate)
{
    struct Case
    {
        int dtmf16;
        const char* payloads;
        const char* second_map;
    } cases[] = {{100, "0 8 9 101 100", "100 telephone-event/16000"}, {0, "0 8 9 101 102", "102 telephone-event/16000"}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        setCodec(line.audio_codecs[2], "G722", 9, 16000);
        line.dtmf_payload_16 = c.dtmf16;
        phone.dtmf_with_3GPP = 1;
        cu_sdp_t* sdp = build();
        std::string listed;
        for (int p : {0, 1, 2, 3, 4})
        {
            auto* t = static_cast<const char*>(osip_list_get(&sdp->media(0)->m_payloads, p));
            listed += std::string(listed.empty() ? "" : " ") + (t ? t : "?");
        }
        EXPECT_EQ(listed, c.payloads);
        const std::string body = text(sdp);
        EXPECT_NE(body.find("a=rtpmap:101 telephone-event/8000"), std::string::npos);
        EXPECT_NE(body.find(std::string("a=rtpmap:") + c.second_map), std::string::npos) << body;
        cu_sdp_free(sdp);
    }
}

TEST_F(OfferFixture, VideoOfferCarriesLimitsBandwidthFeedbackAndCameraLine)
{
    setCodec(line.video_codecs[0], "H264", 96, 90000, "profile-level-id=42e01f; packetization-mode=1; max-br=900");
    setCodec(line.video_codecs[1], "H263", 34, 90000);
    setCodec(line.video_codecs[2], "VP8", 98, 90000);  // not offered: no library here
    snprintf(line.rtcp_fb, sizeof(line.rtcp_fb), " ccm fir ; nack pli;");
    line.fecc_enable = 1;
    neg.video_bandwidth = 1024000;
    neg.main_video = {31, {}, 108000, 3600};
    sip_stack_external_info_set_video_capacity(1);
    const int cameraReceivers = neighbours().camera_receive_inits;
    cu_sdp_t* sdp = build(1);
    // Offering the camera line starts the call's camera receive side.
    EXPECT_EQ(neighbours().camera_receive_inits, cameraReceivers + 1);
    const std::string body = text(sdp);
    EXPECT_NE(body.find("b=AS:1024\n"), std::string::npos);
    // H.264 in both packetization modes: mode 1 as listed, then mode 0
    // (no packetization-mode: single NAL units) on the next free type.
    EXPECT_NE(body.find("m=video 11782 RTP/AVP 96 97 34\nb=TIAS:1024000\n"), std::string::npos) << body;
    EXPECT_NE(body.find("a=fmtp:96 profile-level-id=42e01f; max-mbps=108000; max-fs=3600; packetization-mode=1\n"
                        "a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=42e01f; max-mbps=108000; max-fs=3600\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("a=rtcp-fb:ccm fir\na=rtcp-fb:nack pli\na=sendrecv\n"), std::string::npos) << body;
    EXPECT_NE(body.find("m=application 11784 RTP/AVP 100\na=rtpmap:100 H224/4800\na=sendrecv\n"),
              std::string::npos);
    EXPECT_EQ(body.find("VP8"), std::string::npos);
    cu_sdp_free(sdp);
}

TEST_F(OfferFixture, VideoCallOnADeviceWithoutVideoOffersAudioOnly)
{
    setCodec(line.video_codecs[0], "H264", 96, 90000);
    line.fecc_enable = 1;
    neg.video_bandwidth = 1024000;
    sip_stack_external_info_set_video_capacity(0);
    cu_sdp_t* sdp = build(1);
    const std::string body = text(sdp);
    EXPECT_NE(body.find("m=audio 11780 "), std::string::npos) << body;
    EXPECT_EQ(body.find("m=video"), std::string::npos) << body;
    EXPECT_EQ(body.find("m=application"), std::string::npos) << body;
    EXPECT_EQ(body.find("b=AS:"), std::string::npos) << body;
    cu_sdp_free(sdp);
}
} // namespace

namespace
{
TEST(AudioLineEditor, OneCodecLineKeepsPtimeAndGetsFreshKeys)
{
    SdpPtr sdp = parseSdp(sdpHead() + "m=audio 11780 RTP/SAVP 9 0 101\na=rtpmap:9 G722/8000\n"
                                      "a=rtpmap:101 telephone-event/8000\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:old-key!\n");
    ASSERT_TRUE(sdp);
    sip_media_t desc{};
    snprintf(desc.codec.codec_name, sizeof(desc.codec.codec_name), "PCMU");
    desc.codec.payload = 0;
    desc.codec.clock_rate = 8000;
    desc.ptime = 30;
    snprintf(desc.srtp_key, sizeof(desc.srtp_key), "1 AES_CM_128_HMAC_SHA1_80 inline:abc");
    cs_set_audio_param(mediaAt(sdp.get(), 0), &desc, 0);
    std::string body = printSdp(sdp.get());
    body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
    const std::string media = body.substr(body.find("m=audio"));
    EXPECT_EQ(media.substr(0, media.find("a=crypto")),
              "m=audio 11780 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=ptime:30\na=sendrecv\n");
    EXPECT_EQ(media.find("old-key!"), std::string::npos) << "the old key is gone";
    EXPECT_NE(media.find("a=crypto:3 F8_128_HMAC_SHA1_80 inline:"), std::string::npos);
    cs_set_audio_param(mediaAt(sdp.get(), 0), nullptr, 0);
}
} // namespace
