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
#include <fstream>
#include <string>

#include "cu_sdp.h"
#include "peer_process.h"
#include "silent_wav.h"
#include "test_folder.h"

namespace
{
TEST(PeerSdp, BaresipOfferIsAnsweredWithACommonCodecAndItsEvents)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    writeSilentWav(dir / "tone.wav");
    std::ofstream(dir / "config") << "poll_method epoll\nsip_listen 127.0.0.1:0\nnet_interface 127.0.0.1\n"
                                  << "audio_source aufile," << (dir / "tone.wav") << "\n"
                                  << "audio_player alsa,null\naudio_alert alsa,null\n"
                                  << "rtp_ports 30000-30100\nmodule_path /usr/lib/baresip/modules\n"
                                  << "module g711.so\nmodule g722.so\nmodule alsa.so\nmodule aufile.so\n"
                                  << "module_tmp uuid.so\nmodule_tmp account.so\nmodule_app menu.so\n";
    std::ofstream(dir / "accounts") << "<sip:caller@127.0.0.1>;regint=0\n";
    std::ofstream(dir / "contacts") << "";

    testSupport::peerProcess peer;
    const std::string dial = "/dial sip:callee@127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(peer.start({"baresip", "-f", dir.path(), "-e", dial, "-t", "20"}, dir / "baresip.log"));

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
    ASSERT_TRUE(got) << "no INVITE from baresip; its log:\n" << peer.log();
    const size_t body = invite.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    const std::string offer = invite.substr(body + 4);
    std::printf("baresip offered:\n%s\n", offer.c_str());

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
} // namespace
