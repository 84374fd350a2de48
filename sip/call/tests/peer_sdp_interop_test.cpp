// A real peer's offer: baresip dials a UDP socket of ours on loopback; its
// INVITE's SDP is negotiated against our local SDP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cu_sdp.h"
#include "sip_cfg.h"
#include "peer_process.h"
#include "silent_wav.h"
#include "test_folder.h"

namespace
{
// The SDP of the INVITE baresip sends to a UDP socket of ours; `modules`
// and `options` are added to its configuration.
std::string baresipOffer(const testFolder& dir, const std::string& modules, const std::string& options)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    writeSilentWav(dir / "tone.wav");
    std::ofstream(dir / "config") << "poll_method epoll\nsip_listen 127.0.0.1:0\nnet_interface 127.0.0.1\n"
                                  << "audio_source aufile," << (dir / "tone.wav") << "\n"
                                  << "audio_player alsa,null\naudio_alert alsa,null\n"
                                  << "rtp_ports 30000-30100\nmodule_path /usr/lib/baresip/modules\n"
                                  << "module g711.so\nmodule g722.so\nmodule alsa.so\nmodule aufile.so\n" << modules
                                  << "module_tmp uuid.so\nmodule_tmp account.so\nmodule_app menu.so\n" << options;
    std::ofstream(dir / "accounts") << "<sip:caller@127.0.0.1>;regint=0\n";
    std::ofstream(dir / "contacts") << "";

    testSupport::peerProcess peer;
    const std::string dial = "/dial sip:callee@127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(peer.start({"baresip", "-f", dir.path(), "-e", dial, "-t", "20"}, dir / "baresip.log"));

    std::string invite;
    const bool got = static_cast<bool>(testSupport::waitUntil(
        "baresip's INVITE arrived",
        [&] {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 1)
            {
                char buf[8192];
                const ssize_t n = recv(fd, buf, sizeof(buf), 0);
                if (n > 0)
                    invite.assign(buf, static_cast<size_t>(n));
            }
            return invite.find("INVITE ") == 0;
        },
        testSupport::yieldStep, std::chrono::seconds(20)));
    // Killed at once: a graceful quit would wait for its CANCEL to time out.
    peer.stop(std::chrono::seconds(0));
    close(fd);
    EXPECT_TRUE(got) << "no INVITE from baresip; its log:\n" << peer.log();
    const size_t body = invite.find("\r\n\r\n");
    if (body == std::string::npos)
        return std::string();
    const std::string offer = invite.substr(body + 4);
    std::printf("baresip offered:\n%s\n", offer.c_str());
    return offer;
}

TEST(PeerSdp, BaresipOfferIsAnsweredWithACommonCodecAndItsEvents)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string offer = baresipOffer(dir, "", "");
    ASSERT_FALSE(offer.empty());

    nat_ctx_t nat{};
    call_neg_t neg{};
    neg.nat = &nat;
    neg.local_port[LOCAL_AUDIO_PORT] = 11780;
    snprintf(neg.sdp_ip, sizeof(neg.sdp_ip), "127.0.0.1");
    phone_cfg phone{};
    cu_sdp_t* remote = cu_sdp_parse(offer.c_str());
    ASSERT_NE(remote, nullptr) << offer;
    ASSERT_EQ(cn_check_sdp_in_incoming_msg(&neg, remote, &phone), 0);
    cn_set_local_sdp(&neg, cu_sdp_parse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                        "m=audio 11780 RTP/AVP 9 8 0 101\r\na=rtpmap:9 G722/8000\r\n"
                                        "a=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\n"
                                        "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendrecv\r\n"));
    ASSERT_EQ(cn_negotiate_sdp(&neg, &phone), 0) << offer;
    const sdp_media_t* answer = neg.local_sdp->media(0);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer->m_port, "11780");
    const char* chosen = static_cast<const char*>(osip_list_get(&answer->m_payloads, 0));
    ASSERT_NE(chosen, nullptr);
    EXPECT_NE(offer.find(std::string("a=rtpmap:") + chosen + " "), std::string::npos)
        << "the answer's codec is one baresip offered: " << chosen << "\n" << offer;
    if (offer.find("telephone-event/8000") != std::string::npos)
    {
        EXPECT_GE(neg.local_sdp->media_ext(0)->te_payload, 96) << "baresip's events were agreed";
    }

    sip_channels_t channels;
    cu_build_internal_channels_t(&neg, &channels, &phone);
    ASSERT_EQ(channels.count, 1);
    EXPECT_EQ(channels.channels[0].channel_type, SIP_CALL_CHANNEL_TYPE_AUDIO);
    EXPECT_NE(channels.channels[0].remote.rtp_port, 0);
    EXPECT_EQ(std::string(channels.channels[0].remote.codec.codec_name),
              std::string(channels.channels[0].local.codec.codec_name));
    cu_sdp_free(neg.local_sdp);
    cu_sdp_free(neg.remote_sdp);
}

// baresip's offer with H.264 video from a still camera.
std::string baresipVideoOffer(const testFolder& dir)
{
    return baresipOffer(dir, "module avcodec.so\nmodule fakevideo.so\n",
                        "video_source fakevideo,nil\nvideo_display fakevideo,nil\navcodec_h264enc libx264\n");
}

// A line with PCMU audio and video H.264 (mode 1) and H.263.
void setVideoCodecs(line_cfg& line)
{
    auto set = [](line_codec& c, const char* name, int pt, const char* para) {
        snprintf(c.payload_type, sizeof(c.payload_type), "%s", name);
        c.rtpmap = pt;
        c.samplerate = 90000;
        snprintf(c.para, sizeof(c.para), "%s", para);
    };
    set(line.video_codecs[0], "H264", 96, "profile-level-id=42e01f;packetization-mode=1");
    set(line.video_codecs[1], "H263", 34, "");
    snprintf(line.audio_codecs[0].payload_type, sizeof(line.audio_codecs[0].payload_type), "PCMU");
    line.audio_codecs[0].samplerate = 8000;
}

// Our local SDP of audio and video from `line`.
cu_sdp_t* localOffer(call_neg_t& neg, const line_cfg& line, const phone_cfg& phone)
{
    neg.local_port[LOCAL_AUDIO_PORT] = 11780;
    neg.local_port[LOCAL_VIDEO_PORT] = 11782;
    snprintf(neg.sdp_ip, sizeof(neg.sdp_ip), "127.0.0.1");
    cu_sdp_t* local = cu_sdp_parse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n");
    if (local == nullptr)
        return nullptr;
    cs_add_media(local, CS_MEDIA_AUDIO, &neg, &line, &phone);
    cs_add_media(local, CS_MEDIA_VIDEO, &neg, &line, &phone);
    return local;
}

// Our offer from `line`, as text.
std::string offerText(const line_cfg& line)
{
    nat_ctx_t nat{};
    call_neg_t neg{};
    neg.nat = &nat;
    phone_cfg phone{};
    cu_sdp_t* offer = localOffer(neg, line, phone);
    if (offer == nullptr)
        return std::string();
    char* text = nullptr;
    sdp_message_to_str(offer->msg, &text);
    const std::string out = text != nullptr ? text : "";
    osip_free(text);
    cu_sdp_free(offer);
    return out;
}

// Negotiates the peer's `sdp` against our SDP from `line`: as our answer to
// the peer's offer, or (`peerAnswers`) as the peer's answer to our offer,
// which trims our offer to what was agreed. 0 when negotiated; ours is
// neg.local_sdp.
int negotiate(const std::string& sdp, const line_cfg& line, nat_ctx_t& nat, call_neg_t& neg,
              bool peerAnswers = false)
{
    neg.nat = &nat;
    phone_cfg phone{};
    cu_sdp_t* local = localOffer(neg, line, phone);
    cu_sdp_t* remote = cu_sdp_parse(sdp.c_str());
    if (local == nullptr || remote == nullptr)
        return -100;
    if (peerAnswers)
        cn_set_local_sdp(&neg, local);
    if (cn_check_sdp_in_incoming_msg(&neg, remote, &phone) != 0)
        return -101;
    if (!peerAnswers)
        cn_set_local_sdp(&neg, local);
    return cn_negotiate_sdp(&neg, &phone);
}

// The "rtcp-fb" values of a media line, one per line.
std::string feedbackOf(const sdp_media_t* media)
{
    std::string out;
    for (int i = 0; media != nullptr && i < osip_list_size(&media->a_attributes); ++i)
    {
        auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&media->a_attributes, i));
        if (a->a_att_field != nullptr && strcmp(a->a_att_field, "rtcp-fb") == 0 && a->a_att_value != nullptr)
            out += std::string(a->a_att_value) + "\n";
    }
    return out;
}

// A line as the program reads it from its settings, with codecs set.
line_cfg configuredLine()
{
    line_cfg line{};
    cfg_server_init();
    cfg_server_read_line_cfg(&line, 0);
    cfg_server_exit();
    memset(line.video_codecs, 0, sizeof(line.video_codecs));
    memset(line.audio_codecs, 0, sizeof(line.audio_codecs));
    setVideoCodecs(line);
    return line;
}

TEST(PeerSdp, TheConfiguredVideoLineOffersFeedbackAndAnswersWhatThePeerOffersOfIt)
{
    const line_cfg line = configuredLine();
    {
        cu_sdp_t* offer = cu_sdp_parse(offerText(line).c_str());
        ASSERT_NE(offer, nullptr);
        EXPECT_EQ(feedbackOf(offer->media(1)), "* ccm fir\n* nack\n* nack pli\n") << "our offer";
        EXPECT_EQ(feedbackOf(offer->media(0)), "") << "audio has no feedback";
        cu_sdp_free(offer);
    }
    const std::string head = "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                             "m=audio 7000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                             "m=video 7002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                             "a=fmtp:96 packetization-mode=1\r\n";
    const struct
    {
        const char* name;
        const char* offered;
        const char* answered;
        const char* channel; // the peer's feedback as the video channel gets it
    } cases[] = {
        {"picture loss only", "a=rtcp-fb:* nack pli\r\n", "* nack pli\n", "* nack pli"},
        {"all three", "a=rtcp-fb:* nack\r\na=rtcp-fb:* nack pli\r\na=rtcp-fb:* ccm fir\r\n",
         "* ccm fir\n* nack\n* nack pli\n", "* nack;* nack pli;* ccm fir"},
        {"full intra request", "a=rtcp-fb:* ccm fir\r\n", "* ccm fir\n", "* ccm fir"},
        {"only what we lack", "a=rtcp-fb:* goog-remb\r\n", "", "* ccm fir"},
        {"none", "", "", "* ccm fir"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        nat_ctx_t nat{};
        call_neg_t neg{};
        ASSERT_EQ(negotiate(head + c.offered + "a=sendrecv\r\n", line, nat, neg), 0);
        EXPECT_EQ(feedbackOf(neg.local_sdp->media(1)), c.answered);
        sip_channels_t channels;
        phone_cfg phone{};
        cu_build_internal_channels_t(&neg, &channels, &phone);
        for (int i = 0; i < channels.count; ++i)
            if (channels.channels[i].channel_type == SIP_CALL_CHANNEL_TYPE_VIDEO)
            {
                EXPECT_STREQ(channels.channels[i].remote.rtcp_fb, c.channel)
                    << "what the video engine is told";
            }
        cu_sdp_free(neg.local_sdp);
        cu_sdp_free(neg.remote_sdp);
    }
}

// Two of our own lines: the private capability (FEC, private feedback) goes
// out with the video codecs, is agreed beside the one agreed codec and
// reaches the core in the codec list from the peer's line. A peer of
// another make, which does not list it, gets none; it is never agreed alone.
TEST(PeerSdp, OurPrivateCapabilityIsOfferedAndAgreedBesideTheVideoCodec)
{
    const char kCapability[] = "zr-capset=15;zr-ver=1;zr-ext=19";
    line_cfg ours = configuredLine();
    line_codec& priv = ours.video_codecs[2]; // the first free entry, as the settings add it
    snprintf(priv.payload_type, sizeof(priv.payload_type), "%s", "DA-ZOR");
    priv.rtpmap = 117;
    priv.channel = 1;
    priv.samplerate = 90000;
    snprintf(priv.para, sizeof(priv.para), "%s", kCapability);

    const std::string ourOffer = offerText(ours);
    EXPECT_NE(ourOffer.find("a=rtpmap:117 DA-ZOR/90000"), std::string::npos) << ourOffer;
    EXPECT_NE(ourOffer.find(std::string("a=fmtp:117 ") + kCapability), std::string::npos) << ourOffer;

    const std::string head = "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                             "m=audio 7000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const struct
    {
        const char* name;
        std::string offer;
        const char* payloads; // our video payloads after it, "" when rejected
        bool capability;      // the peer's capability in the codec list
        bool peerAnswers = false;
    } cases[] = {
        {"our own offer", ourOffer, "96 117", true},
        {"the capability listed first",
         head + "m=video 7002 RTP/AVP 117 96\r\na=rtpmap:117 DA-ZOR/90000\r\n" + "a=fmtp:117 " + kCapability +
             "\r\na=rtpmap:96 H264/90000\r\n" + "a=fmtp:96 packetization-mode=1\r\n",
         "96 117", true},
        {"a peer of another make",
         head + "m=video 7002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" +
             "a=fmtp:96 packetization-mode=1\r\n",
         "96", false},
        {"the capability alone",
         head + "m=video 7002 RTP/AVP 117\r\na=rtpmap:117 DA-ZOR/90000\r\n" + "a=fmtp:117 " + kCapability +
             "\r\n",
         "", false},
        {"our answer to our offer",
         head + "m=video 7002 RTP/AVP 96 117\r\na=rtpmap:96 H264/90000\r\n" +
             "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\na=rtpmap:117 DA-ZOR/90000\r\n" +
             "a=fmtp:117 " + kCapability + "\r\n",
         "96 117", true, true},
        {"an answer of the capability alone",
         head + "m=video 7002 RTP/AVP 117\r\na=rtpmap:117 DA-ZOR/90000\r\na=fmtp:117 " + kCapability + "\r\n",
         "", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        nat_ctx_t nat{};
        call_neg_t neg{};
        ASSERT_EQ(negotiate(c.offer, ours, nat, neg, c.peerAnswers), 0) << c.offer;
        const sdp_media_t* video = neg.local_sdp->media(1);
        ASSERT_NE(video, nullptr);
        std::string payloads;
        for (int i = 0; i < osip_list_size(&video->m_payloads); ++i)
            payloads += std::string(i > 0 ? " " : "") +
                        static_cast<const char*>(osip_list_get(&video->m_payloads, i));
        EXPECT_EQ(strcmp(video->m_port, "0") == 0 ? "" : payloads, c.payloads);
        sip_media_codec_array_t list{};
        cu_build_media_codec_array_t(&neg, &list);
        std::string peerCapability;
        for (int l = 0; l < list.count; ++l)
            for (const sip_codec_t& codec : list.lines[l].remote)
                if (strcmp(codec.codec_name, "DA-ZOR") == 0)
                    peerCapability = std::string(codec.ext_param.priv, strnlen(codec.ext_param.priv, 128));
        EXPECT_EQ(peerCapability, c.capability ? kCapability : "");
        cu_sdp_free(neg.local_sdp);
        cu_sdp_free(neg.remote_sdp);
    }
}

// baresip's own video offer: its picture-loss feedback is answered.
TEST(PeerSdp, BaresipsVideoFeedbackIsAnswered)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string offer = baresipVideoOffer(dir);
    ASSERT_NE(offer.find("a=rtcp-fb:"), std::string::npos) << "baresip offers no feedback:\n" << offer;
    nat_ctx_t nat{};
    call_neg_t neg{};
    ASSERT_EQ(negotiate(offer, configuredLine(), nat, neg), 0) << offer;
    const sdp_media_t* video = nullptr;
    for (int i = 0; i < neg.local_sdp->media_count(); ++i)
        if (strcmp(neg.local_sdp->media(i)->m_media, "video") == 0)
            video = neg.local_sdp->media(i);
    ASSERT_NE(video, nullptr);
    const std::string answered = feedbackOf(video);
    EXPECT_FALSE(answered.empty()) << "no feedback answered to:\n" << offer;
    std::string rest = answered;
    for (size_t at; (at = rest.find('\n')) != std::string::npos; rest.erase(0, at + 1))
        EXPECT_NE(offer.find("a=rtcp-fb:" + rest.substr(0, at) + "\r\n"), std::string::npos)
            << "answered what baresip did not offer: " << rest.substr(0, at);
    cu_sdp_free(neg.local_sdp);
    cu_sdp_free(neg.remote_sdp);
}

// baresip 1.0 sends and takes H.264 only in packetization mode 0. A line
// that lists H.264 in mode 1 alone offers mode 0 beside it, so the answer to
// baresip's offer carries video in the mode baresip asked for, and the
// channel set tells the video sender that mode.
TEST(PeerSdp, BaresipH264InSingleNalModeIsAnsweredFromALineListingMode1)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string offer = baresipVideoOffer(dir);
    ASSERT_FALSE(offer.empty());
    ASSERT_NE(offer.find("H264/90000"), std::string::npos) << offer;

    line_cfg line{};
    setVideoCodecs(line);
    nat_ctx_t nat{};
    call_neg_t neg{};
    ASSERT_EQ(negotiate(offer, line, nat, neg, true), 0) << offer;

    char* answerText = nullptr;
    sdp_message_to_str(neg.local_sdp->msg, &answerText);
    const std::string answer = answerText != nullptr ? answerText : "";
    osip_free(answerText);
    phone_cfg phone{};
    sip_channels_t channels;
    cu_build_internal_channels_t(&neg, &channels, &phone);
    const sip_channel_t* video = nullptr;
    for (int i = 0; i < channels.count; ++i)
        if (channels.channels[i].channel_type == SIP_CALL_CHANNEL_TYPE_VIDEO)
            video = &channels.channels[i];
    ASSERT_NE(video, nullptr) << "no video agreed with baresip's offer:\n" << offer << "answer:\n" << answer;
    EXPECT_STREQ(video->remote.codec.codec_name, "H264");
    EXPECT_EQ(video->remote.codec.ext_param.video.h264.packetization_mode, 0) << answer;
    EXPECT_EQ(video->local.codec.ext_param.video.h264.packetization_mode, 0) << "the sender packs single NAL units";
    EXPECT_NE(offer.find("a=rtpmap:" + std::to_string(video->remote.codec.payload) + " H264/90000"), std::string::npos)
        << "the answer takes baresip's payload type";
    cu_sdp_free(neg.local_sdp);
    cu_sdp_free(neg.remote_sdp);
}
} // namespace
