// A receiver's picture-loss indication (PLI) to a sending channel of a real
// engine on loopback, over real sockets: the next picture the encoder takes
// after the request reached it is a key frame, not one or two pictures later.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IQxsVideoEngine.h"
#include "QxsVideoChannel.h"
#include "channel_test_support.h"
#include "wait_until.h"

namespace key_frame_on_pli
{
using Clock = std::chrono::steady_clock;
constexpr uint8_t kPt = 96;
constexpr uint32_t kPeerSsrc = 0x5eed1234;
const char kIp[] = "127.0.0.1";

// Whether an H.264 RTP payload carries (a piece of) an IDR picture: a single
// NAL unit, a fragment of one (FU-A) or one inside an aggregate (STAP-A).
bool CarriesIdr(const uint8_t* p, size_t n)
{
    if (n < 2)
        return false;
    const int type = p[0] & 0x1f;
    if (type == 28)
        return (p[1] & 0x1f) == 5;
    if (type == 24)
    {
        for (size_t at = 1; at + 2 < n;)
        {
            const size_t size = size_t(p[at]) << 8 | p[at + 1];
            if ((p[at + 2] & 0x1f) == 5)
                return true;
            at += 2 + size;
        }
        return false;
    }
    return type == 5;
}

// The far end's RTP socket: each picture the channel sends (a distinct RTP
// timestamp), whether it is a key frame, and when its first packet came.
class Receiver
{
public:
    struct Picture
    {
        uint32_t ts = 0;
        bool key = false;
        bool complete = false; // its last packet (the marker bit) came
        Clock::time_point first;
    };
    explicit Receiver(int fd) : m_fd(fd)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~Receiver()
    {
        m_run = false;
        m_thread.join();
    }
    std::vector<Picture> Pictures() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_pictures;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_pictures.size();
    }
    // Pictures whose last packet came.
    size_t Complete() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<size_t>(
            std::count_if(m_pictures.begin(), m_pictures.end(), [](const Picture& p) { return p.complete; }));
    }
    uint32_t Ssrc() const { return m_ssrc.load(); }
    // The last sequence number that came.
    uint16_t LastSeq() const { return m_seq.load(); }

private:
    void Run()
    {
        uint8_t buf[2048];
        while (m_run)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            const Clock::time_point at = Clock::now();
            if (n < 12 || (buf[1] & 0x7f) != kPt)
                continue;
            size_t header = 12 + 4 * size_t(buf[0] & 0x0f);
            if ((buf[0] & 0x10) != 0 && size_t(n) >= header + 4)
                header += 4 + 4 * (size_t(buf[header + 2]) << 8 | buf[header + 3]);
            if (size_t(n) <= header)
                continue;
            const uint32_t ts =
                uint32_t(buf[4]) << 24 | uint32_t(buf[5]) << 16 | uint32_t(buf[6]) << 8 | buf[7];
            m_ssrc = uint32_t(buf[8]) << 24 | uint32_t(buf[9]) << 16 | uint32_t(buf[10]) << 8 | buf[11];
            m_seq = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
            const bool idr = CarriesIdr(buf + header, size_t(n) - header);
            const bool marker = (buf[1] & 0x80) != 0;
            std::lock_guard<std::mutex> g(m_lock);
            auto it = std::find_if(m_pictures.begin(), m_pictures.end(),
                                   [&](const Picture& p) { return p.ts == ts; });
            if (it == m_pictures.end())
                m_pictures.push_back({ts, idr, marker, at});
            else
            {
                it->key = it->key || idr;
                it->complete = it->complete || marker;
            }
        }
    }
    const int m_fd;
    std::atomic<bool> m_run{true};
    std::atomic<uint32_t> m_ssrc{0};
    std::atomic<uint16_t> m_seq{0};
    mutable std::mutex m_lock;
    std::vector<Picture> m_pictures;
    std::thread m_thread;
};

// A camera driven by the test, one picture at a time; it notes when the
// encoder passes a key-frame request on to it (the moment the request has
// reached the encoder).
class HandCamera : public channel_test::FrameSource
{
public:
    void Show()
    {
        webrtc::I420VideoFrame f;
        channel_test::GradientFrame(f, m_shown);
        ++m_shown;
        DeliverToSinks(f);
    }
    long RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN pattern, const void*, unsigned long) override
    {
        if (pattern == REQUEST_KEY_FRAME)
            ++keyRequests;
        return 0;
    }
    int Shown() const { return m_shown; }
    std::atomic<int> keyRequests{0};

private:
    int m_shown = 0;
};

// A sending channel whose RTP goes to `rtpFd`'s port and whose RTCP peer is
// `rtcpFd`'s; its own RTCP port in `ownRtcp`.
class SendingChannel
{
public:
    bool Start(uint16_t peerRtp, uint16_t peerRtcp, IVideoFrameProvider* camera)
    {
        if (IQxsVideoEngine::CreateEngine(m_engine, 0) != 0 ||
            m_engine->CreateChannel(m_channel, VSP_CAMERA_VIDEO) != 0)
            return false;
        QxsCodecParamsWrapper codecs;
        for (QxsVideoCodecInfo* c : {&codecs.m_stSendDefault, &codecs.m_stRecvDefault})
        {
            c->m_ucPayloadType = kPt;
            c->m_stVideoSize = QXS_VIDEO_SIZE_TYPE(320, 240);
            c->m_ulBitRate = 1000000;
            c->m_enPacketizedMode = QXS_PACKETIZED_NON_INTERLEAVED;
        }
        QxsVideoStreamInfo stream;
        stream.m_ulStreamId = 7;
        const auto [ownRtp, ownRtcpPort] = channel_test::FreeUdpPorts<2>();
        ownRtcp = ownRtcpPort;
        auto* sender = static_cast<CQxsVideoChannel*>(m_channel);
        if (sender->Init(stream, {kIp, 9, ownRtp, ownRtcp}, {kIp, 9, peerRtp, peerRtcp}, {}, codecs, {},
                         {}) != 0 ||
            sender->Start(QXS_VIDEO_ORIENT_SEND) != 0 || sender->ConnectToFrameProvider(camera) != 0)
            return false;
        m_camera = camera;
        return true;
    }
    ~SendingChannel()
    {
        if (m_channel != nullptr)
        {
            if (m_camera != nullptr)
                m_channel->DisconnectToFrameProvider(m_camera);
            m_channel->Stop(QXS_VIDEO_ORIENT_BOTH);
            m_engine->DestroyChannel(m_channel);
        }
        if (m_engine != nullptr)
            IQxsVideoEngine::DestroyEngine(m_engine);
    }
    uint16_t ownRtcp = 0;

private:
    IQxsVideoEngine* m_engine = nullptr;
    IQxsVideoChannel* m_channel = nullptr;
    IVideoFrameProvider* m_camera = nullptr;
};

// A receiver report with a PLI for `mediaSsrc`, from the far end's RTCP socket.
void SendPli(int rtcpFd, uint16_t toPort, uint32_t mediaSsrc)
{
    std::vector<uint8_t> packet;
    const auto word = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            packet.push_back(static_cast<uint8_t>(v >> shift));
    };
    // RR without report blocks, then PSFB (206) format 1: PLI.
    word(0x80c90001);
    word(kPeerSsrc);
    word(0x81ce0002);
    word(kPeerSsrc);
    word(mediaSsrc);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(rtcpFd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}
// A receiver report of the stream that says it all came (no loss, no
// jitter, no sender report of the channel's seen yet).
void SendCleanReport(int rtcpFd, uint16_t toPort, uint32_t mediaSsrc, uint16_t highestSeq)
{
    std::vector<uint8_t> packet;
    const auto word = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            packet.push_back(static_cast<uint8_t>(v >> shift));
    };
    word(0x81c90007);
    word(kPeerSsrc);
    word(mediaSsrc);
    word(0); // fraction and cumulative lost
    word(highestSeq);
    word(0); // jitter
    word(0); // LSR
    word(0); // DLSR
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(rtcpFd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Shows pictures `pace` apart until one leaves whole, and gives that one:
// the encoder's frame-rate control drops a picture that comes early for its
// rate (a loaded machine delays some and bunches others), and then the next
// one shown is the one the encoder takes. One picture is in flight at a time
// unless one takes more than a second to arrive.
bool ShowUntilOneLeaves(HandCamera& camera, const Receiver& far, std::chrono::milliseconds pace,
                        Receiver::Picture& out)
{
    const size_t before = far.Count();
    const auto left = [&] {
        const std::vector<Receiver::Picture> pictures = far.Pictures();
        if (pictures.size() <= before || !pictures[before].complete)
            return false;
        out = pictures[before];
        return true;
    };
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline)
    {
        std::this_thread::sleep_for(pace);
        camera.Show();
        const Clock::time_point next = std::min(deadline, Clock::now() + std::chrono::seconds(1));
        while (Clock::now() < next && !left())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (left())
            return true;
    }
    return false;
}

// The camera is driven picture by picture, so "the next picture" is exact:
// after each PLI the test waits until the request has reached the encoder
// (the encoder passes it on to its camera), then shows pictures until one
// leaves (one the frame-rate control drops was never taken), which must be a
// key frame. No wall-clock bound: a slow machine only stretches the waits,
// and the uneven pace it gives makes the encoder reopen at new rates, with
// key frames of its own. Before the request went to the encoder at once, the
// picture after it left as a delta frame and the key frame came one or two
// pictures later.
TEST(KeyFrameOnPli, TheNextPictureAfterAPliReachesTheEncoderIsAKeyFrame)
{
    uint16_t peerRtp = 0, peerRtcp = 0;
    const int rtpFd = channel_test::BoundUdp(peerRtp);
    const int rtcpFd = channel_test::BoundUdp(peerRtcp);
    ASSERT_GE(rtpFd, 0);
    ASSERT_GE(rtcpFd, 0);
    {
        Receiver far(rtpFd);
        HandCamera camera;
        SendingChannel channel;
        ASSERT_TRUE(channel.Start(peerRtp, peerRtcp, &camera));
        constexpr std::chrono::milliseconds kPace{33};
        Receiver::Picture sent;
        // Pictures for 2.7 s first: the two key frames a sender asks for
        // after its start (at 0.5 and 2 s) are over, and so is the limiter's
        // spacing after them.
        for (int i = 0; i < 80; ++i)
            ASSERT_TRUE(ShowUntilOneLeaves(camera, far, kPace, sent)) << "picture " << camera.Shown();
        ASSERT_NE(far.Ssrc(), 0u);
        constexpr int kPlis = 5;
        for (int pli = 0; pli < kPlis; ++pli)
        {
            SCOPED_TRACE(pli);
            const int requests = camera.keyRequests.load();
            SendPli(rtcpFd, channel.ownRtcp, far.Ssrc());
            ASSERT_TRUE(WAIT_UNTIL(camera.keyRequests.load() > requests))
                << "the PLI did not reach the encoder";
            ASSERT_TRUE(ShowUntilOneLeaves(camera, far, kPace, sent));
            EXPECT_TRUE(sent.key) << "the picture after the PLI is a delta frame";
            // Past the limiter's spacing (450 ms at 30 fps) with delta frames.
            for (int i = 0; i < 18; ++i)
                ASSERT_TRUE(ShowUntilOneLeaves(camera, far, kPace, sent));
        }
    }
    close(rtpFd);
    close(rtcpFd);
}

// A key frame the encoder makes on its own (here: the one it makes when the
// pictures slow down and it reopens at the slower rate) is not the answer to
// a PLI that comes after it: that PLI is a loss the peer saw since, and the
// next picture must still be a key frame. Counted as an answered request, it
// held such a PLI back for the limiter's whole spacing (450 ms at 30 fps),
// and the key frame came only when the spacing had passed.
TEST(KeyFrameOnPli, APliJustAfterAKeyFrameTheEncoderMadeOnItsOwnIsAnswered)
{
    uint16_t peerRtp = 0, peerRtcp = 0;
    const int rtpFd = channel_test::BoundUdp(peerRtp);
    const int rtcpFd = channel_test::BoundUdp(peerRtcp);
    ASSERT_GE(rtpFd, 0);
    ASSERT_GE(rtcpFd, 0);
    {
        Receiver far(rtpFd);
        HandCamera camera;
        SendingChannel channel;
        ASSERT_TRUE(channel.Start(peerRtp, peerRtcp, &camera));
        Receiver::Picture sent;
        // The video starts at a modest rate towards a far end without our
        // feedback, and the encoder at a third of the camera's rate there:
        // a clean report lets it climb to where it takes every picture.
        ASSERT_TRUE(ShowUntilOneLeaves(camera, far, std::chrono::milliseconds(33), sent));
        ASSERT_NE(far.Ssrc(), 0u);
        SendCleanReport(rtcpFd, channel.ownRtcp, far.Ssrc(), far.LastSeq());
        // Past the start-up key frames, as above.
        for (int i = 0; i < 80; ++i)
            ASSERT_TRUE(ShowUntilOneLeaves(camera, far, std::chrono::milliseconds(33), sent))
                << "picture " << camera.Shown();
        // Five pictures a second until the encoder follows the slower camera
        // with a key frame nobody asked for (it measures the rate once a
        // second, smoothed over a few seconds); on a loaded machine the
        // pictures only come slower still.
        constexpr std::chrono::milliseconds kSlow{200};
        const int requests = camera.keyRequests.load();
        bool own = false;
        for (int i = 0; i < 60 && !own; ++i)
        {
            ASSERT_TRUE(ShowUntilOneLeaves(camera, far, kSlow, sent)) << "picture " << camera.Shown();
            own = sent.key;
        }
        ASSERT_TRUE(own) << "the encoder made no key frame of its own when the pictures slowed down";
        ASSERT_EQ(requests, camera.keyRequests.load()) << "that key frame was asked for";
        SendPli(rtcpFd, channel.ownRtcp, far.Ssrc());
        ASSERT_TRUE(WAIT_UNTIL(camera.keyRequests.load() > requests)) << "the PLI did not reach the encoder";
        ASSERT_TRUE(ShowUntilOneLeaves(camera, far, kSlow, sent));
        EXPECT_TRUE(sent.key) << "the picture after the PLI is a delta frame";
    }
    close(rtpFd);
    close(rtcpFd);
}

// With a camera at 30 pictures a second, what a peer sees: the time from
// its PLI to the first packet of the key frame. Printed (a figure, not a
// check), beside the check that each PLI got its key frame at all.
TEST(KeyFrameOnPli, AtThirtyPicturesASecondEachPliGetsAKeyFrame)
{
    uint16_t peerRtp = 0, peerRtcp = 0;
    const int rtpFd = channel_test::BoundUdp(peerRtp);
    const int rtcpFd = channel_test::BoundUdp(peerRtcp);
    ASSERT_GE(rtpFd, 0);
    ASSERT_GE(rtcpFd, 0);
    std::vector<double> latencies;
    {
        Receiver far(rtpFd);
        channel_test::Camera camera;
        SendingChannel channel;
        ASSERT_TRUE(channel.Start(peerRtp, peerRtcp, &camera));
        camera.Start();
        // Past the start-up key frames (at 0.5 and 2 s).
        ASSERT_TRUE(WAIT_UNTIL(far.Count() >= 80));
        constexpr int kPlis = 8;
        for (int pli = 0; pli < kPlis; ++pli)
        {
            // Apart by more than the limiter's spacing, and off the
            // camera's beat by a different amount each time.
            std::this_thread::sleep_for(std::chrono::milliseconds(600 + 7 * pli));
            const Clock::time_point sent = Clock::now();
            SendPli(rtcpFd, channel.ownRtcp, far.Ssrc());
            const auto keyAfter = [&](Receiver::Picture& out) {
                for (const Receiver::Picture& p : far.Pictures())
                    if (p.key && p.first > sent)
                    {
                        out = p;
                        return true;
                    }
                return false;
            };
            Receiver::Picture key;
            ASSERT_TRUE(WAIT_UNTIL(keyAfter(key))) << "PLI " << pli << " got no key frame";
            latencies.push_back(std::chrono::duration<double, std::milli>(key.first - sent).count());
        }
        camera.Stop();
    }
    close(rtpFd);
    close(rtcpFd);
    std::string each;
    for (const double l : latencies)
        each += " " + std::to_string(static_cast<int>(l + 0.5));
    std::sort(latencies.begin(), latencies.end());
    std::printf("PLI to the key frame's first packet at 30 fps, ms: median %.1f, max %.1f; each:%s\n",
                latencies[latencies.size() / 2], latencies.back(), each.c_str());
}
} // namespace key_frame_on_pli
