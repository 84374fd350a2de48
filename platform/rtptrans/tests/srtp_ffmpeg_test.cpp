// ffmpeg as an independent SRTP sender: it streams H.264 over SRTP from the
// ports we expect our peer on, and every packet must pass our authentication
// and come out as valid H.264 payload, with no loss and the peer's SRTCP
// sender reports read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "com_message_block.h"
#include "rtp_transport.h"
#include "loopback_socket.h"
#include "wait_until.h"
#include "webrtc/webrtc_rtp_header.h"

using namespace RtpTransportModule;

namespace
{
// A port for the code under test to bind later, below the system's ephemeral
// range: a port the system handed out and took back can be handed to another
// test's socket before it is bound again.
uint16_t FreeUdpPort()
{
    return static_cast<uint16_t>(testSupport::freeListenPorts(1));
}

std::string Base64(const std::vector<uint8_t>& in)
{
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3)
    {
        const uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? uint32_t(in[i + 1]) << 8 : 0) |
                           (i + 2 < in.size() ? in[i + 2] : 0);
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += i + 1 < in.size() ? t[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? t[v & 63] : '=';
    }
    return out;
}

struct Sink : RtpFeedBack, RtcpFeedBack
{
    std::mutex lock;
    std::vector<uint8_t> nalTypes;
    std::atomic<int> packets{0}, senderReports{0};
    int32_t OnVideoDataCallBack(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader*) override
    {
        std::lock_guard<std::mutex> g(lock);
        const uint8_t* p = packet.GetReadPtr();
        const unsigned long n = packet.GetReadableLength();
        const size_t header = 12 + 4u * (p[0] & 0x0f);
        if (n > header)
            nalTypes.push_back(p[header]);
        ++packets;
        return 0;
    }
    void OnPacketTimeout() override {}
    void OnReceivedKeepAlivePacket() override {}
    void OnPeriodicDeadOrAlive(RTPAliveStatus) override {}
    int32_t OnInitializeDecoder(char, RtpCodecTypes) override { return 0; }
    void OnIncomingSSRCChanged(unsigned long) override {}
    void OnIncomingCSRCChanged(unsigned long, bool) override {}
    void OnReceivedPacket(RtpPacketType) override {}
    void OnPayloadTypeChanged(uint8_t, uint8_t) override {}
    void OnAppDataReceived(uint8_t, unsigned long, uint16_t, const uint8_t*) override {}
    void OnREMBReceived(unsigned long) override {}
    void OnNetworkStatisticsRecved(uint8_t, uint16_t, unsigned long) override {}
    void OnNackReceived(const uint16_t*, int) override {}
    void OnRTCPPacketTimeout() override {}
    void OnReceivedIntraFrameRequest() override {}
    void OnSendReportReceived(unsigned long) override { ++senderReports; }
    void OnReceiveReportReceived(unsigned long) override {}
};
} // namespace

TEST(SrtpFromFfmpeg, EveryPacketAuthenticatesAndDecrypts)
{
    std::vector<uint8_t> key(30);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(17 * i + 5);
    const uint16_t ourRtp = FreeUdpPort(), ourRtcp = FreeUdpPort();
    const uint16_t peerRtp = FreeUdpPort(), peerRtcp = FreeUdpPort();

    static const char ip[] = "127.0.0.1";
    QxsStreamEncryptInfo srtp;
    srtp.m_bEnabled = 1;
    srtp.m_enSendSuite = srtp.m_enRecvSuite = QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
    srtp.m_pSendKey = srtp.m_pRecvKey = key.data();
    srtp.m_ulSendKeyLen = srtp.m_ulRecvKeyLen = 30;
    rtptrans::RtpTransport t;
    ASSERT_EQ(t.Init(1, {ip, 9, ourRtp, ourRtcp}, {ip, 9, peerRtp, peerRtcp}, {}, srtp, {}), 0);
    CPayloadInfo h264;
    h264.payload_type = 96;
    h264.codec = kRtpCodecH264;
    t.RegisterRecvPayload(h264);
    Sink sink;
    t.RegisterRtpFeedBack(&sink);
    t.RegisterRtcpFeedBack(&sink);
    ASSERT_EQ(t.Start(2), 0);

    const std::string url = "srtp://127.0.0.1:" + std::to_string(ourRtp) + "?rtcpport=" + std::to_string(ourRtcp) +
                            "&localrtpport=" + std::to_string(peerRtp) + "&localrtcpport=" +
                            std::to_string(peerRtcp) + "&pkt_size=1200";
    const std::string cmd = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 "
                            "-frames:v 25 -c:v libx264 -preset ultrafast -tune zerolatency -profile:v baseline "
                            "-pix_fmt yuv420p -g 25 -bf 0 -f rtp -payload_type 96 "
                            "-srtp_out_suite AES_CM_128_HMAC_SHA1_80 -srtp_out_params " +
                            Base64(key) + " '" + url + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_TRUE(WAIT_UNTIL(sink.packets.load() >= 25));
    ASSERT_TRUE(WAIT_UNTIL(sink.senderReports.load() >= 1));

    uint8_t fraction = 0;
    uint64_t lost = 0, jitter = 0, discarded = 0;
    ASSERT_EQ(t.GetRecvStatistics(fraction, lost, jitter, nullptr, &discarded), 0);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(discarded, 0u) << "packets failed authentication";
    std::lock_guard<std::mutex> g(sink.lock);
    bool sawIdr = false;
    for (uint8_t nal : sink.nalTypes)
    {
        EXPECT_EQ(nal & 0x80, 0) << "forbidden bit set: payload not decrypted";
        const uint8_t type = nal & 0x1f;
        EXPECT_TRUE((type >= 1 && type <= 8) || type == 24 || type == 28) << "NAL type " << int(type);
        sawIdr |= type == 5 || (type == 28);
    }
    EXPECT_TRUE(sawIdr);
    t.Stop();
}
