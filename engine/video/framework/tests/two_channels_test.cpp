// Two channels of one engine on loopback: a camera feeds the sending
// channel's encoder, its packets go over SRTP through a relay that loses one
// media packet, the receiving channel asks for it by NACK and decodes every
// picture with the real decoder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "IQxsVideoEngine.h"
#include "QxsVideoChannel.h"
#include "channel_test_support.h"
#include "wait_until.h"
#include "webrtc/i420_video_frame.h"

namespace
{
using channel_test::BoundUdp;
using channel_test::FreeUdpPort;
const char kIp[] = "127.0.0.1";

sockaddr_in To(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Stands between the two channels: each channel's remote is the relay, so
// both see only their negotiated peer. RTP from the sender loses the packet
// numbered `lose`; everything else passes both ways.
class Relay
{
public:
    Relay() : m_fds{BoundUdp(m_ports[0]), BoundUdp(m_ports[1]), BoundUdp(m_ports[2]), BoundUdp(m_ports[3])} {}
    ~Relay()
    {
        m_run = false;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_fds)
            close(fd);
    }
    // Ports the sender talks to (RTP, RTCP) and the receiver talks to.
    uint16_t SenderSideRtp() const { return m_ports[0]; }
    uint16_t SenderSideRtcp() const { return m_ports[1]; }
    uint16_t ReceiverSideRtp() const { return m_ports[2]; }
    uint16_t ReceiverSideRtcp() const { return m_ports[3]; }

    void Start(uint16_t senderRtp, uint16_t senderRtcp, uint16_t receiverRtp, uint16_t receiverRtcp, int lose)
    {
        m_dest[0] = To(receiverRtp);  // sender's RTP goes to the receiver
        m_dest[1] = To(receiverRtcp);
        m_dest[2] = To(senderRtp);    // receiver's RTP (keep-alive) to the sender
        m_dest[3] = To(senderRtcp);   // receiver's RTCP (NACK) to the sender
        m_lose = lose;
        m_thread = std::thread([this] { Loop(); });
    }
    std::atomic<int> dropped{0};

private:
    void Loop()
    {
        unsigned char buf[2048];
        int media = 0;
        while (m_run)
        {
            pollfd p[4];
            for (int i = 0; i < 4; ++i)
                p[i] = {m_fds[i], POLLIN, 0};
            if (poll(p, 4, 20) <= 0)
                continue;
            for (int i = 0; i < 4; ++i)
            {
                if (!(p[i].revents & POLLIN))
                    continue;
                const ssize_t n = recv(m_fds[i], buf, sizeof(buf), 0);
                if (n <= 0)
                    continue;
                // Media RTP from the sender (payload type 96): lose one.
                if (i == 0 && n > 12 && (buf[1] & 0x7f) == 96 && media++ == m_lose)
                {
                    ++dropped;
                    continue;
                }
                const int out = i < 2 ? i + 2 : i - 2; // leave by the other side's socket
                sendto(m_fds[out], buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&m_dest[i]),
                       sizeof(sockaddr_in));
            }
        }
    }

    uint16_t m_ports[4] = {};
    int m_fds[4];
    sockaddr_in m_dest[4] = {};
    int m_lose = -1;
    std::atomic<bool> m_run{true};
    std::thread m_thread;
};

class Screen : public IVideoFrameDeliverySink
{
public:
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        if (frame.width() == 320 && frame.height() == 240)
            ++pictures;
        else
            ++wrongSize;
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return 0; }
    int GetDeliveryPriority() override { return 5; }
    std::atomic<int> pictures{0};
    std::atomic<int> wrongSize{0};
};
} // namespace

TEST(TwoChannels, CameraToScreenOverSrtpWithOneLossRepairedByNack)
{
    IQxsVideoEngine* engine = nullptr;
    ASSERT_EQ(IQxsVideoEngine::CreateEngine(engine, 0), 0);
    IQxsVideoChannel* sendIf = nullptr;
    IQxsVideoChannel* recvIf = nullptr;
    ASSERT_EQ(engine->CreateChannel(sendIf, VSP_CAMERA_VIDEO), 0);
    ASSERT_EQ(engine->CreateChannel(recvIf, VSP_CAMERA_VIDEO), 0);
    auto* sender = static_cast<CQxsVideoChannel*>(sendIf);
    auto* receiver = static_cast<CQxsVideoChannel*>(recvIf);

    unsigned char keyA[30], keyB[30];
    for (int i = 0; i < 30; ++i)
    {
        keyA[i] = static_cast<unsigned char>(5 * i + 3);
        keyB[i] = static_cast<unsigned char>(11 * i + 1);
    }
    QxsStreamEncryptInfo srtpA;
    srtpA.m_bEnabled = 1;
    srtpA.m_enSendSuite = srtpA.m_enRecvSuite = QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
    srtpA.m_pSendKey = keyA;
    srtpA.m_pRecvKey = keyB;
    srtpA.m_ulSendKeyLen = srtpA.m_ulRecvKeyLen = 30;
    QxsStreamEncryptInfo srtpB = srtpA;
    srtpB.m_pSendKey = keyB;
    srtpB.m_pRecvKey = keyA;

    QxsCodecParamsWrapper codecs;
    for (QxsVideoCodecInfo* c : {&codecs.m_stSendDefault, &codecs.m_stRecvDefault})
    {
        c->m_ucPayloadType = 96;
        c->m_stVideoSize = QXS_VIDEO_SIZE_TYPE(320, 240);
        c->m_ulBitRate = 600000;
        c->m_enPacketizedMode = QXS_PACKETIZED_NON_INTERLEAVED;
    }
    QxsVideoRtcpParamsInfo rtcp;
    rtcp.m_ulRtcpCapset = 1 | 4; // generic NACK
    QxsVideoStreamInfo stream;
    stream.m_ulFeatures = 15 & ~QXS_FEATURE_RECV_BUFFER; // incomplete frames wait for their NACK

    Relay relay;
    const uint16_t aRtp = FreeUdpPort(), aRtcp = FreeUdpPort(), bRtp = FreeUdpPort(), bRtcp = FreeUdpPort();
    stream.m_ulStreamId = 1;
    ASSERT_EQ(sender->Init(stream, {kIp, 9, aRtp, aRtcp}, {kIp, 9, relay.SenderSideRtp(), relay.SenderSideRtcp()}, {},
                           codecs, srtpA, rtcp),
              0);
    stream.m_ulStreamId = 2;
    ASSERT_EQ(receiver->Init(stream, {kIp, 9, bRtp, bRtcp},
                             {kIp, 9, relay.ReceiverSideRtp(), relay.ReceiverSideRtcp()}, {}, codecs, srtpB, rtcp),
              0);
    relay.Start(aRtp, aRtcp, bRtp, bRtcp, 25);

    Screen screen;
    ASSERT_EQ(receiver->Start(QXS_VIDEO_ORIENT_RECV), 0);
    ASSERT_EQ(receiver->ConnectToDelivery(&screen), 0);
    ASSERT_EQ(sender->Start(QXS_VIDEO_ORIENT_SEND), 0);
    channel_test::Camera camera;
    ASSERT_EQ(sender->ConnectToFrameProvider(&camera), 0);
    camera.Start();

    ASSERT_TRUE(WAIT_UNTIL(screen.pictures.load() >= 50));
    EXPECT_EQ(relay.dropped.load(), 1);
    EXPECT_EQ(screen.wrongSize.load(), 0);
    QxsMediaCallNetworkStatis statis;
    ASSERT_EQ(receiver->GetParam(CPT_RECV_NETWORK_STATIS, &statis, sizeof(statis)), 0);
#if !defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the round-trip time grows past the frame
    // buffer's NACK limit (60 ms); that run looks for races only.
    EXPECT_EQ(statis.m_ulLostPackets, 0u) << "the lost packet came again after the NACK";
#endif
    QxsStreamStatisInfo sent;
    EXPECT_EQ(sender->GetParam(CPT_SEND_STREAM_STATIS, &sent, sizeof(sent)), 0);

    camera.Stop();
    EXPECT_EQ(sender->DisconnectToFrameProvider(&camera), 0);
    EXPECT_EQ(sender->Stop(QXS_VIDEO_ORIENT_BOTH), 0);
    EXPECT_EQ(receiver->Stop(QXS_VIDEO_ORIENT_BOTH), 0);
    EXPECT_EQ(engine->DestroyChannel(sendIf), 0);
    EXPECT_EQ(engine->DestroyChannel(recvIf), 0);
    EXPECT_EQ(IQxsVideoEngine::DestroyEngine(engine), 0);
}
