// The SDK against ffmpeg as the far end of a video stream, both directions
// under SRTP with the keys an SDP of ours would carry: ffmpeg decodes the
// synthetic camera's pictures that our session sends, and ffmpeg's H.264
// pictures reach our memory surface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "mediasdk/MediaSdk.h"
#include "peer_process.h"
#include "peer_tools.h"
#include "wait_until.h"
#include "webrtc/video_render.h"

namespace
{
std::string Base64(const uint8_t* bytes, int n)
{
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, n);
    out.resize(static_cast<size_t>(len));
    return out;
}

void WriteSdp(const std::string& path, uint16_t port, const std::string& key)
{
    std::ofstream sdp(path);
    sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        << "m=video " << port << " RTP/SAVP 96\r\na=rtpmap:96 H264/90000\r\n"
        << "a=fmtp:96 packetization-mode=1\r\n"
        << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << key << "\r\n";
}

// The far end as one address, as a peer that sends and receives on one port
// would be: what we send at `Far()` goes on to ffmpeg's receiver, what
// ffmpeg's sender sends to `Entry()` reaches us from `Far()`. Our transport
// hears only the negotiated peer address.
class FarEnd
{
public:
    FarEnd(uint16_t receiverPort, uint16_t ourPort) : m_receiver(receiverPort), m_ours(ourPort)
    {
        m_far = Bound(m_farPort);
        m_entry = Bound(m_entryPort);
        pipe(m_wake);
        m_thread = std::thread([this] { Run(); });
    }
    ~FarEnd()
    {
        const char c = 0;
        (void)write(m_wake[1], &c, 1);
        m_thread.join();
        for (int fd : {m_far, m_entry, m_wake[0], m_wake[1]})
            close(fd);
    }
    uint16_t Far() const { return m_farPort; }
    uint16_t Entry() const { return m_entryPort; }

private:
    static int Bound(uint16_t& port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        return fd;
    }
    static sockaddr_in To(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    void Run()
    {
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_far, POLLIN, 0}, {m_entry, POLLIN, 0}};
        unsigned char buf[2048];
        while (poll(fds, 3, -1) >= 0 && !(fds[0].revents & POLLIN))
        {
            if (fds[1].revents & POLLIN)
            {
                const ssize_t n = recv(m_far, buf, sizeof buf, 0);
                const sockaddr_in to = To(m_receiver);
                if (n > 0)
                    sendto(m_far, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            if (fds[2].revents & POLLIN)
            {
                const ssize_t n = recv(m_entry, buf, sizeof buf, 0);
                const sockaddr_in to = To(m_ours);
                if (n > 0)
                    sendto(m_far, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
        }
    }

    const uint16_t m_receiver, m_ours;
    uint16_t m_farPort = 0, m_entryPort = 0;
    int m_far = -1, m_entry = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

TEST(MediaSdkWithFfmpeg, TwoWayVideoUnderSrtp)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    peer_tools::TempDir dir;
    ASSERT_TRUE(dir.ok());
    setenv("CONFCLIENT_SYNTHETIC_CAMERA", "1", 1);
    ASSERT_EQ(MEDIASDK_OK, MediaEngineGlobal::Startup(nullptr));

    uint8_t sendKey[30], recvKey[30];
    ASSERT_EQ(1, RAND_bytes(sendKey, sizeof sendKey));
    ASSERT_EQ(1, RAND_bytes(recvKey, sizeof recvKey));
    const uint16_t ours = peer_tools::FreeRtpPort();
    const uint16_t theirs = peer_tools::FreeRtpPort();
    WriteSdp(dir / "in.sdp", theirs, Base64(sendKey, 30));

    // ffmpeg listens for what we send and writes a checksum per picture.
    std::atomic<int> rxResult{-1};
    // Joined at the end, or when a failed assertion leaves the test early.
    std::jthread receiver([&] {
        rxResult = peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-protocol_whitelist",
                                    "file,udp,rtp,srtp", "-i", dir / "in.sdp", "-frames:v", "15", "-f", "framemd5",
                                    dir / "out.md5"},
                                   dir / "rx.out", dir / "rx.err", std::chrono::seconds(30));
    });
    ASSERT_TRUE(peer_tools::WaitUdpBound(theirs, std::chrono::seconds(10)));

    FarEnd far(theirs, ours);
    IVideoCommunicationApi* engine = nullptr;
    ASSERT_EQ(MEDIASDK_OK, IVideoCommunicationApi::CreateInstance(engine));
    tagVieCaptureSourceInfo cam;
    cam.m_ulWidth = 320;
    cam.m_ulHeight = 240;
    cam.m_ulFrameRate = 25;
    std::strcpy(cam.m_szText, "synthetic:testsrc2");
    cam.m_ulTextLength = static_cast<uint32_t>(std::strlen(cam.m_szText));
    IVideoCaptureSource* source = nullptr;
    ASSERT_EQ(MEDIASDK_OK, IVideoCaptureSource::CreateInstance(source, cam));
    ASSERT_EQ(MEDIASDK_OK, source->Start());
    ASSERT_EQ(MEDIASDK_OK, engine->BindCaptureSource(source, VSESS_CAMERA));

    IVideoSessionApi* session = nullptr;
    ASSERT_EQ(MEDIASDK_OK, engine->CreateSession(session, 11, 0));
    MediaVideoCodecArray codecs;
    for (MediaVideoCodecSide* side : {&codecs.m_stSend, &codecs.m_stRecv})
    {
        side->m_stNegotiated.m_ucPayloadType = 96;
        side->m_stNegotiated.m_ulWidth = 320;
        side->m_stNegotiated.m_ulHeight = 240;
        side->m_stNegotiated.m_ulFrameRate = 25;
        side->m_stNegotiated.m_ulBitRate = 600000;
        side->m_stNegotiated.m_ulSingleNal = 0;
        side->m_arAvailable[0] = side->m_stNegotiated;
        side->m_ulCount = 1;
    }
    // RTCP goes nowhere: the far end's RTCP port is closed.
    const MediaTransportAddrInfo addr{"127.0.0.1", ours, static_cast<uint16_t>(ours + 1), "127.0.0.1", far.Far(),
                                      peer_tools::FreeRtpPort()};
    MediaEncryptParams enc;
    enc.m_stSend = {MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, sendKey, 30};
    enc.m_stRecv = {MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, recvKey, 30};
    ASSERT_EQ(MEDIASDK_OK, session->Init({}, codecs, {}, addr, {}, enc));
    webrtc::MemoryRenderSurface surface(320, 240);
    VideoRenderParams place;
    place.m_ulWindow = reinterpret_cast<uint64_t>(static_cast<webrtc::VideoRenderSurface*>(&surface));
    place.m_fRight = 1.0f;
    place.m_fBottom = 1.0f;
    ASSERT_EQ(MEDIASDK_OK, session->AddRender(place));
    ASSERT_EQ(MEDIASDK_OK, session->Start(VSESS_DIRECTION_BOTH));

    // ffmpeg sends a red picture to us, encrypted with our receive key.
    std::vector<std::string> tx = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "color=c=red:size=320x240:rate=25", "-t", "4"};
    for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v",
                          "baseline", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0", "-f", "rtp", "-payload_type",
                          "96", "-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params"})
        tx.emplace_back(a);
    tx.push_back(Base64(recvKey, 30));
    tx.push_back("srtp://127.0.0.1:" + std::to_string(far.Entry()) + "?pkt_size=1200");
    testSupport::peerProcess sender;
    ASSERT_TRUE(sender.start(tx, dir / "tx.out", dir / "tx.err"));

    EXPECT_TRUE(WAIT_UNTIL(surface.Presents() >= 10)) << peer_tools::ReadText(dir / "tx.err");
    // Red, through H.264's colour conversion both ways.
    const uint32_t px = surface.Pixel(160, 120);
    EXPECT_GT((px >> 16) & 0xff, 200u) << std::hex << px;
    EXPECT_LT((px >> 8) & 0xff, 60u) << std::hex << px;
    EXPECT_LT(px & 0xff, 60u) << std::hex << px;
    EXPECT_TRUE(WAIT_UNTIL(rxResult.load() >= 0));
    sender.waitExit(std::chrono::seconds(10));
    receiver.join();

    engine->UnBindCaptureSource(VSESS_CAMERA);
    session->StopRender();
    session->Stop();
    engine->DestroySession(session);
    source->Stop();
    IVideoCaptureSource::DestroyInstance(source);
    IVideoCommunicationApi::DestroyInstance(engine);
    EXPECT_EQ(MEDIASDK_OK, MediaEngineGlobal::Shutdown());

    ASSERT_EQ(0, rxResult.load()) << peer_tools::ReadText(dir / "rx.err");
    const std::string md5 = peer_tools::ReadText(dir / "out.md5");
    EXPECT_NE(md5.find("#dimensions 0: 320x240"), std::string::npos) << md5;
    int pictures = 0;
    for (size_t at = md5.find("\n0,"); at != std::string::npos; at = md5.find("\n0,", at + 1))
        ++pictures;
    EXPECT_EQ(15, pictures);
}
} // namespace
