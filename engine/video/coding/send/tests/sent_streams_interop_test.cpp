// What a whole encoder instance puts on the wire, read back by tshark: a camera
// thread, the x264 encoder, the packetizer and two peers, each sending over its
// own UDP socket on loopback. Every datagram that arrives is written to a
// capture file of its stream, and tshark must read, per stream, one SSRC, the
// peer's own payload type, sequence numbers running without a gap from the
// peer's first number (one stream across the 16-bit wrap), and exactly one
// marker per frame, on the frame's last packet. (The SSRC is the transport's
// to write; here it must only stay the same.)
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "QxsEncoderImpl.h"
#include "encoder_test_support.h"
#include "engine_doubles.h"
#include "engine_fakes.h"
#include "loopback_socket.h"
#include "peer_tools.h"
#include "wait_until.h"

namespace
{
using peer_tools::Lines;
using peer_tools::ReadText;
using namespace std::chrono_literals;

constexpr unsigned char kPrivatePt = 125; // the in-band probe and ping packets

// A loopback UDP socket the kernel gave a free port.
class UdpReceiver
{
public:
    UdpReceiver() : m_fd(testSupport::bindLoopback(SOCK_DGRAM | SOCK_NONBLOCK, &m_port))
    {
        // Room for seconds of both streams, so that a capture thread held
        // back on a loaded machine loses nothing: past the system's limit
        // where the test may (as root), up to that limit otherwise.
        const int size = 4 << 20;
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~UdpReceiver() { close(m_fd); }
    int fd() const { return m_fd; }
    unsigned short port() const { return m_fd < 0 ? 0 : static_cast<unsigned short>(m_port); }

private:
    int m_port = 0;
    int m_fd;
};

// The peer's transport: every packet the endpoint hands over goes out as one
// datagram.
class UdpTransport : public IQxsEncodingCallBack
{
public:
    explicit UdpTransport(unsigned short port) : m_Tx(port) {}
    int SendData(const unsigned char* data, unsigned long long length, long long) override
    {
        if (!m_Tx.Send(data, static_cast<size_t>(length)))
            return -1;
        ++m_iSent;
        return 0;
    }
    std::atomic<int> m_iSent{0};

private:
    peer_tools::UdpSender m_Tx;
};

struct Stream
{
    const char* name;
    unsigned char multi_pt;  // mode 0
    unsigned char single_pt; // mode 1
    unsigned short first_seq;
    bool qos;
};

struct Row
{
    unsigned int pt;
    unsigned int seq;
    bool marker;
    unsigned long long ts;
    std::string ssrc;
};

std::vector<Row> TsharkRows(const peer_tools::TempDir& dir, const std::string& pcap, unsigned short port)
{
    const std::string out = pcap + ".txt";
    const int rc = peer_tools::Run({"tshark", "-r", pcap, "-d", "udp.port==" + std::to_string(port) + ",rtp", "-T",
                                    "fields", "-E", "separator=,", "-e", "rtp.version", "-e", "rtp.p_type", "-e",
                                    "rtp.seq", "-e", "rtp.marker", "-e", "rtp.timestamp", "-e", "rtp.ssrc"},
                                   out, dir / "tshark.err");
    EXPECT_EQ(rc, 0) << ReadText(dir / "tshark.err");
    std::vector<Row> rows;
    for (const std::string& line : Lines(ReadText(out)))
    {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string s; std::getline(ss, s, ',');)
            f.push_back(s);
        EXPECT_EQ(f.size(), 6u) << line;
        if (f.size() != 6)
            continue;
        EXPECT_EQ(f[0], "2") << "tshark reads an RTP version 2 packet: " << line;
        // tshark prints the marker as True/False or 1/0 by version.
        rows.push_back({static_cast<unsigned int>(std::stoul(f[1])), static_cast<unsigned int>(std::stoul(f[2])),
                        f[3] == "1" || f[3] == "True", std::stoull(f[4]), f[5]});
    }
    return rows;
}

TEST(SentStreamsInterop, TsharkReadsEachPeersNumbersMarkersAndPayloadTypes)
{
    if (!peer_tools::HaveTool("tshark"))
        GTEST_SKIP() << "tshark is installed by scripts/setup.sh";
    peer_tools::TempDir dir;
    ASSERT_TRUE(dir.ok());

    const Stream streams[] = {
        {"peer a", 96, 97, 65400, true}, // crosses the wrap; estimation on (probes)
        {"peer b", 100, 101, 5000, false},
    };
    UdpReceiver rx[2];
    for (const UdpReceiver& r : rx)
        ASSERT_NE(r.port(), 0);

    // Drains both sockets into one capture file each until asked to stop and
    // nothing more comes.
    std::atomic<int> received[2] = {0, 0};
    std::jthread capture([&](std::stop_token stop) {
        peer_tools::PcapWriter pcap[2] = {{dir / "a.pcap", rx[0].port()}, {dir / "b.pcap", rx[1].port()}};
        unsigned char buf[2048];
        int idle = 0;
        while (!stop.stop_requested() || idle < 3)
        {
            pollfd fds[2] = {{rx[0].fd(), POLLIN, 0}, {rx[1].fd(), POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0)
            {
                idle += stop.stop_requested() ? 1 : 0;
                continue;
            }
            idle = 0;
            for (int i = 0; i < 2; ++i)
                for (ssize_t n; (n = recv(rx[i].fd(), buf, sizeof buf, 0)) > 0;)
                {
                    pcap[i].Add(buf, static_cast<size_t>(n));
                    ++received[i];
                }
        }
        pcap[0].Close();
        pcap[1].Close();
    });

    enginefake::Hoster hoster;
    enginefake::CameraProvider camera(320, 240);
    std::unique_ptr<UdpTransport> tx[2];
    std::chrono::steady_clock::time_point sendingFrom;
    {
        CRefCountAutoPtr<IQxsEncodeInterface> enc(
            IQxsEncodeInterface::CreateInstace(QXS_ENCODER_IMPL_DEFAULT, QXS_VIDEO_ENCODER_LAYER_0, &hoster));
        ASSERT_NE(enc.GetPtr(), nullptr);
        ASSERT_EQ(enc->Init(VSP_CAMERA_VIDEO, QXS_VIDEO_CODEC_H264), 0);
        ASSERT_EQ(enc->ConnectToFrameProvider(&camera), 0);
        IQxsCodingSenderInterface* senders[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i)
        {
            tx[i] = std::make_unique<UdpTransport>(rx[i].port());
            QxsVideoCodecInfo codec;
            codec.m_enCodecType = QXS_VIDEO_CODEC_H264;
            codec.m_ucPayloadType = streams[i].single_pt;
            codec.m_ulBitRate = 500000;
            codec.m_stVideoSize = {320, 240};
            codec.m_enFrameRate = FR_30;
            codec.m_ulPacketMtuSize = 600; // several packets per frame
            codec.m_enProfile = QXS_PROFILE_BASELINE;
            codec.m_enPacketizedMode = QXS_PACKETIZED_NON_INTERLEAVED;
            QxsPayloadInfoWrapper payloads;
            payloads.m_ulSetNums = 1;
            payloads.m_stPayloadSets[0].m_enProfileId = QXS_PROFILE_BASELINE;
            payloads.m_stPayloadSets[0].m_usPtModeMask = 3;
            payloads.m_stPayloadSets[0].m_ucMultiSlicePt = streams[i].multi_pt;
            payloads.m_stPayloadSets[0].m_ucSingleSlicePt = streams[i].single_pt;
            QxsVideoStreamInfo stream;
            stream.m_ulStreamId = 7;
            stream.m_ulFeatures = streams[i].qos ? 15 : 14;
            QxsEncodePtrProvider encoders;
            encoders.AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0, CRefCountAutoPtr<IQxsEncodeInterface>(enc.GetPtr()));
            QxsVideoSendStatusRestore restore;
            restore.m_usNextSequ = streams[i].first_seq;
            restore.m_bValid = true;
            ASSERT_EQ(enc->AddCodingSender(tx[i].get(), stream, codec, senders[i], encoders, QXS_VIDEO_ENCODER_LAYER_0,
                                           QxsVideoPrivParamsInfo(), payloads, restore, QxsVideoRtcpParamsInfo()),
                      0);
        }
        sendingFrom = std::chrono::steady_clock::now();
        camera.Start();
        // Past the wrap of peer a and some 40 frames on each.
        ASSERT_TRUE(WAIT_UNTIL(tx[0]->m_iSent > 300 && tx[1]->m_iSent > 300 && camera.m_iFrames > 40));
        camera.Stop();
        for (IQxsCodingSenderInterface*& sender : senders)
        {
            IQxsCodingSenderInterface* s = sender;
            ASSERT_EQ(enc->RemoveCodingSender(sender), 0);
            s->DeInit();
            delete s;
        }
        enc->DeInit();
    }
    // No two frames are stamped further apart than the whole sending lasted.
    const auto sendingMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sendingFrom).count();
    const unsigned int maxStep = static_cast<unsigned int>(sendingMs + 1) * 90u;
    ASSERT_TRUE(WAIT_UNTIL(received[0] == tx[0]->m_iSent && received[1] == tx[1]->m_iSent));
    capture.request_stop();
    capture.join();

    for (int i = 0; i < 2; ++i)
    {
        const Stream& s = streams[i];
        SCOPED_TRACE(s.name);
        const std::vector<Row> all = TsharkRows(dir, dir / (i == 0 ? "a.pcap" : "b.pcap"), rx[i].port());
        ASSERT_EQ(all.size(), static_cast<size_t>(received[i].load()));
        std::vector<Row> media;
        for (const Row& r : all)
            if (r.pt != kPrivatePt)
                media.push_back(r);
        ASSERT_GT(media.size(), 300u);

        std::map<std::string, int> ssrcs;
        for (const Row& r : media)
            ++ssrcs[r.ssrc];
        EXPECT_EQ(ssrcs.size(), 1u) << "one SSRC per stream";

        int markers = 0;
        int frames = 1;
        for (size_t n = 0; n < media.size(); ++n)
        {
            SCOPED_TRACE(testing::Message() << "packet " << n << ", seq " << media[n].seq);
            // Mode 1 on both peers: each stream carries its own mode-1 type.
            ASSERT_EQ(media[n].pt, s.single_pt);
            ASSERT_EQ(media[n].seq, static_cast<unsigned short>(s.first_seq + n)) << "gap-free from the first number";
            const bool last_of_frame = n + 1 == media.size() || media[n + 1].ts != media[n].ts;
            if (n + 1 < media.size())
            {
                frames += last_of_frame;
                // A frame's packets leave together and frames in order.
                ASSERT_TRUE(media[n + 1].ts == media[n].ts ||
                            static_cast<unsigned int>(media[n + 1].ts - media[n].ts) <= maxStep)
                    << media[n].ts << " then " << media[n + 1].ts << ", sent within " << sendingMs << " ms";
            }
            // The last frame may have been cut by the stop.
            if (n + 1 < media.size())
            {
                ASSERT_EQ(media[n].marker, last_of_frame) << "the marker sits on the frame's last packet only";
            }
            markers += media[n].marker;
        }
        EXPECT_GE(markers, frames - 1);
        EXPECT_GT(frames, 30) << "several packets per frame over some 40 frames";
        EXPECT_LT(frames * 2, static_cast<int>(media.size())) << "frames span several packets";
    }
    EXPECT_EQ(hoster.GetReferCount(), 0);
}

} // namespace
