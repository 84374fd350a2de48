// A receiving channel of a real engine on loopback: ffmpeg's own RTP packets
// of an H.264 file reach it over SRTP from a peer transport, one packet is
// held back until the channel's NACK asks for it, and every picture the
// channel decodes equals ffmpeg's decode of the file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <thread>

#include "IQxsVideoEngine.h"
#include "QxsVideoChannel.h"
#include "channel_test_support.h"
#include "decode_test_support.h"
#include "rtp_transport.h"
#include "wait_until.h"

using namespace decode_test;
using namespace RtpTransportModule;

namespace
{
using channel_test::BoundUdp;
using channel_test::FreeUdpPort;
const char kIp[] = "127.0.0.1";

// Whether some socket of this machine is bound to the UDP port.
bool UdpPortBound(uint16_t port)
{
    std::ifstream udp("/proc/net/udp");
    char hex[8];
    std::snprintf(hex, sizeof(hex), ":%04X ", port);
    std::string line;
    std::getline(udp, line);
    while (std::getline(udp, line))
    {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if ((local + " ").find(hex) != std::string::npos)
            return true;
    }
    return false;
}

// ffmpeg packetizes the file as RTP (payload type 96) into a socket of ours.
std::vector<Bytes> CaptureRtp(const peer_tools::TempDir& dir, const std::string& file)
{
    uint16_t port = 0;
    const int fd = BoundUdp(port);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    std::vector<Bytes> packets;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        unsigned char buf[2048];
        for (;;)
        {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, done ? 200 : 50) <= 0)
            {
                if (done)
                    return;
                continue;
            }
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n > 12)
                packets.emplace_back(buf, buf + n);
        }
    });
    peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", dir / file, "-c:v", "copy", "-f", "rtp",
                     "-payload_type", "96", "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200"},
                    dir / "rtp.out", dir / "rtp.err");
    done = true;
    reader.join();
    close(fd);
    return packets;
}

// The sending peer: answers NACKs from the packets it keeps.
struct Peer : RtcpFeedBack
{
    void OnAppDataReceived(uint8_t, unsigned long, uint16_t, const uint8_t*) override {}
    void OnREMBReceived(unsigned long) override {}
    void OnNetworkStatisticsRecved(uint8_t, uint16_t, unsigned long) override {}
    void OnNackReceived(const uint16_t* list, int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            ++nacked;
            auto it = bySeq.find(list[i]);
            if (it != bySeq.end())
                transport->SendRtpPacket(it->second->data(), static_cast<uint32_t>(it->second->size()));
        }
    }
    void OnRTCPPacketTimeout() override {}
    void OnReceivedIntraFrameRequest() override { ++intraRequests; }
    void OnSendReportReceived(unsigned long) override {}
    void OnReceiveReportReceived(unsigned long) override {}

    rtptrans::RtpTransport* transport = nullptr;
    std::map<uint16_t, const Bytes*> bySeq;
    std::atomic<int> nacked{0};
    std::atomic<int> intraRequests{0};
};
} // namespace

TEST(ChannelLoopback, SrtpVideoWithNackDecodesToFfmpegsPictures)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    peer_tools::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(Encode(dir, "a.h264", 320, 240, 10,
                       {"-c:v", "libx264", "-profile:v", "baseline", "-g", "10", "-bf", "0", "-qp", "10",
                        "-threads", "1", "-f", "h264"}));
    const auto want = ReferenceHashes(dir, "a.h264");
    ASSERT_EQ(want.size(), 10u);
    const auto packets = CaptureRtp(dir, "a.h264");
    ASSERT_GT(packets.size(), 12u) << "the key picture spans several packets";

    IQxsVideoEngine* engine = nullptr;
    ASSERT_EQ(IQxsVideoEngine::CreateEngine(engine, 0), 0);
    IQxsVideoChannel* channel = nullptr;
    ASSERT_EQ(engine->CreateChannel(channel, VSP_CAMERA_VIDEO), 0);

    unsigned char keyA[30], keyB[30];
    for (int i = 0; i < 30; ++i)
    {
        keyA[i] = static_cast<unsigned char>(3 * i + 1);
        keyB[i] = static_cast<unsigned char>(7 * i + 2);
    }
    const auto [chanRtp, chanRtcp, peerRtp, peerRtcp] = channel_test::FreeUdpPorts<4>();
    QxsStreamEncryptInfo chanSrtp;
    chanSrtp.m_bEnabled = 1;
    chanSrtp.m_enSendSuite = chanSrtp.m_enRecvSuite = QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
    chanSrtp.m_pSendKey = keyA;
    chanSrtp.m_pRecvKey = keyB;
    chanSrtp.m_ulSendKeyLen = chanSrtp.m_ulRecvKeyLen = 30;
    QxsVideoStreamInfo stream;
    stream.m_ulStreamId = 42;
    QxsCodecParamsWrapper codecs;
    codecs.m_stRecvDefault.m_ucPayloadType = 96;
    codecs.m_stSendDefault.m_ucPayloadType = 96;
    QxsVideoRtcpParamsInfo rtcp;
    rtcp.m_ulRtcpCapset = 1 | 4; // generic NACK
    ASSERT_EQ(channel->Init(stream, {kIp, 9, chanRtp, chanRtcp},
                            {kIp, 9, peerRtp, peerRtcp}, {}, codecs, chanSrtp, rtcp),
              0);
    // Wipe the caller's keys: the channel keeps its own copies.
    std::memset(keyA, 0, sizeof(keyA));
    std::memset(keyB, 0, sizeof(keyB));
    for (int i = 0; i < 30; ++i)
    {
        keyA[i] = static_cast<unsigned char>(3 * i + 1);
        keyB[i] = static_cast<unsigned char>(7 * i + 2);
    }
    ASSERT_EQ(channel->Start(QXS_VIDEO_ORIENT_RECV), 0);
    auto* chan = static_cast<CQxsVideoChannel*>(channel);
    PictureSink sink;
    ASSERT_EQ(chan->ConnectToDelivery(&sink), 0);

    QxsStreamEncryptInfo peerSrtp = chanSrtp;
    peerSrtp.m_pSendKey = keyB;
    peerSrtp.m_pRecvKey = keyA;
    rtptrans::RtpTransport peer;
    ASSERT_EQ(peer.Init(1, {kIp, 9, peerRtp, peerRtcp},
                        {kIp, 9, chanRtp, chanRtcp}, {}, peerSrtp, {}),
              0);
    Peer answers;
    answers.transport = &peer;
    for (const auto& p : packets)
        answers.bySeq[static_cast<uint16_t>(p[2] << 8 | p[3])] = &p;
    peer.RegisterRtcpFeedBack(&answers);
    ASSERT_EQ(peer.Start(3), 0);

    // The third packet of the key picture is lost until it is asked for.
    for (size_t i = 0; i < packets.size(); ++i)
        if (i != 2)
            peer.SendRtpPacket(packets[i].data(), static_cast<uint32_t>(packets[i].size()));
    ASSERT_TRUE(WAIT_UNTIL(sink.Count() >= want.size()));
    EXPECT_GE(answers.nacked.load(), 1);
    {
        std::lock_guard<std::mutex> g(sink.lock);
        EXPECT_EQ(sink.hashes, want);
    }
    QxsMediaCallNetworkStatis statis;
    EXPECT_EQ(channel->GetParam(CPT_RECV_NETWORK_STATIS, &statis, sizeof(statis)), 0);
    QxsStreamStatisInfo decoded;
    ASSERT_EQ(channel->GetParam(CPT_RECV_STREAM_STATIS, &decoded, sizeof(decoded)), 0);
    EXPECT_EQ(decoded.m_stVideoSize, QXS_VIDEO_SIZE_TYPE(320, 240));

    // A switcher's event 0 asks the peer for a key frame; others do nothing.
    const int intraBefore = answers.intraRequests.load();
    chan->OnEventNotify(1);
    chan->OnEventNotify(0);
    ASSERT_TRUE(WAIT_UNTIL(answers.intraRequests.load() > intraBefore));

    peer.RegisterRtcpFeedBack(nullptr);
    peer.Stop();
    EXPECT_EQ(channel->Stop(QXS_VIDEO_ORIENT_BOTH), 0);
    EXPECT_EQ(engine->DestroyChannel(channel), 0);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(IQxsVideoEngine::DestroyEngine(engine), 0);
}

TEST(ChannelLoopback, FfmpegDecodesWhatASendingChannelEmits)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    peer_tools::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const uint16_t peerRtp = FreeUdpPort();
    {
        std::ofstream sdp(dir / "in.sdp");
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=video " << peerRtp << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
            << "a=fmtp:96 packetization-mode=1\r\n";
    }
    // ffmpeg listens on the SDP's port and writes the MD5 and size of each
    // picture it decodes.
    std::atomic<int> ffmpegResult{-1};
    std::thread receiver([&] {
        ffmpegResult = peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-protocol_whitelist",
                                        "file,udp,rtp", "-i", dir / "in.sdp", "-frames:v", "15", "-f", "framemd5",
                                        dir / "out.md5"},
                                       dir / "ff.out", dir / "ff.err");
    });

    // The channel starts once ffmpeg listens, so that the first key
    // picture reaches it.
    ASSERT_TRUE(WAIT_UNTIL(UdpPortBound(peerRtp) || ffmpegResult.load() >= 0));
    IQxsVideoEngine* engine = nullptr;
    ASSERT_EQ(IQxsVideoEngine::CreateEngine(engine, 0), 0);
    IQxsVideoChannel* channel = nullptr;
    ASSERT_EQ(engine->CreateChannel(channel, VSP_CAMERA_VIDEO), 0);
    auto* sender = static_cast<CQxsVideoChannel*>(channel);
    QxsCodecParamsWrapper codecs;
    for (QxsVideoCodecInfo* c : {&codecs.m_stSendDefault, &codecs.m_stRecvDefault})
    {
        c->m_ucPayloadType = 96;
        c->m_stVideoSize = QXS_VIDEO_SIZE_TYPE(320, 240);
        c->m_ulBitRate = 600000;
        c->m_enPacketizedMode = QXS_PACKETIZED_NON_INTERLEAVED;
    }
    QxsVideoStreamInfo stream;
    stream.m_ulStreamId = 5;
    const auto [ownRtp, ownRtcp] = channel_test::FreeUdpPorts<2>();
    ASSERT_EQ(sender->Init(stream, {kIp, 9, ownRtp, ownRtcp},
                           {kIp, 9, peerRtp, static_cast<uint16_t>(peerRtp + 1)}, {}, codecs, {}, {}),
              0);
    ASSERT_EQ(sender->Start(QXS_VIDEO_ORIENT_SEND), 0);
    channel_test::Camera camera;
    ASSERT_EQ(sender->ConnectToFrameProvider(&camera), 0);
    camera.Start();
    EXPECT_TRUE(WAIT_UNTIL(ffmpegResult.load() >= 0));
    camera.Stop();
    sender->DisconnectToFrameProvider(&camera);
    sender->Stop(QXS_VIDEO_ORIENT_BOTH);
    engine->DestroyChannel(channel);
    IQxsVideoEngine::DestroyEngine(engine);
    if (receiver.joinable())
        receiver.join();
    ASSERT_EQ(ffmpegResult.load(), 0) << peer_tools::ReadText(dir / "ff.err");
    const std::string md5 = peer_tools::ReadText(dir / "out.md5");
    EXPECT_NE(md5.find("#dimensions 0: 320x240"), std::string::npos) << md5;
    int pictures = 0;
    for (size_t at = md5.find("\n0,"); at != std::string::npos; at = md5.find("\n0,", at + 1))
        ++pictures;
    EXPECT_EQ(pictures, 15);
}
