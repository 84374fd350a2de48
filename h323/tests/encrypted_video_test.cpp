// An H.323 call with video between the service's endpoint and a stack
// endpoint, with H.235 media encryption asked for on our line. The video
// channel report's keys go the way VideoD takes them (its session records)
// into a video SDK session of ours; the far end is an SDK session keyed with
// the stack endpoint's own channel keys. The camera's H.264 runs both ways
// through a relay that keeps what crosses it: ffmpeg finds no picture in the
// payloads as they were on the wire, and finds pictures once they are
// decrypted under the channel's key. A far end that does not ask for
// encryption gives a clear fallback: no keys, and a wire that decodes as is.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VideoStreamRecords.h"
#include "answering_peer.h"
#include "ffmpeg_receiver.h"
#include "h323/h235.h"
#include "h323_app.h"
#include "h323_caps.h"
#include "h323_endpoint.h"
#include "h323_facade.h"
#include "h323_log.h"
#include "loopback_socket.h"
#include "mediasdk/MediaSdk.h"
#include "peer_tools.h"
#include "rtpcbc/rtp_payload_cbc.h"
#include "wait_until.h"
#include "webrtc/video_render.h"

namespace
{
std::mutex g_lock;
std::vector<std::pair<int, h323_channel_t>> g_channels; // the channel reports, by call
std::string g_mediaTrace;                               // every trace line of the media libraries

void OnMediaTrace(int, const char* text, int length)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_mediaTrace.append(text, static_cast<size_t>(length));
}

void record(int event, int call, const void* data)
{
    if (event != H323EventOpenLogicChannel || data == nullptr)
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    g_channels.emplace_back(call, *static_cast<const h323_channel_t*>(data));
}

// The call's report of a channel type, once it came.
bool channelReport(int call, int type, h323_channel_t& out)
{
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& c : g_channels)
        if (c.first == call && c.second.channel_type == type)
        {
            out = c.second;
            return true;
        }
    return false;
}

// The answering stack endpoint with H.264 as well, asking for encryption or not.
struct VideoPeer : AnsweringPeer
{
    explicit VideoPeer(bool asksForEncryption)
    {
        GetCapabilities().SetCapability(
            0, h323::H323Capabilities::kNewSet,
            h323::H323GenericVideoCapability::H264("H.264-1080BP", 64, 85, 492, 32, 20480));
        if (asksForEncryption)
            SetH235MediaEncryption(h323::MediaEncryptionMode::Request);
    }
    // The media key of its video channel, received or sent; empty when none.
    std::string VideoKey(bool received)
    {
        std::shared_ptr<h323::H323Connection> c = Call();
        if (!c)
            return {};
        auto held = c->Lock();
        auto* channel = dynamic_cast<h323::H323_RTPChannel*>(c->FindChannel(2, received));
        return channel != nullptr ? channel->GetMediaKey() : std::string();
    }
};

// A UDP relay between our session and the far one that keeps each RTP
// datagram it forwards: what ours sends at `ToFar()` leaves `ToOurs()` for the
// far session's RTP port, and the other way. RTCP goes between the sessions
// directly.
class WireRelay
{
public:
    WireRelay(uint16_t oursRtp, uint16_t farRtp) : m_oursRtp(oursRtp), m_farRtp(farRtp)
    {
        const int base = testSupport::freeListenPorts(2);
        m_toFarPort = static_cast<uint16_t>(base);
        m_toOursPort = static_cast<uint16_t>(base + 1);
        m_toFar = Bound(m_toFarPort);
        m_toOurs = Bound(m_toOursPort);
        m_ok = base != 0 && m_toFar >= 0 && m_toOurs >= 0 && pipe(m_wake) == 0;
        if (m_ok)
            m_thread = std::thread([this] { Run(); });
    }
    ~WireRelay()
    {
        if (m_thread.joinable())
        {
            const char c = 0;
            (void)!write(m_wake[1], &c, 1);
            m_thread.join();
        }
        for (int fd : {m_toFar, m_toOurs, m_wake[0], m_wake[1]})
            if (fd >= 0)
                close(fd);
    }
    bool Ok() const { return m_ok; }
    uint16_t ToFar() const { return m_toFarPort; }
    uint16_t ToOurs() const { return m_toOursPort; }
    // The RTP datagrams our session sent.
    std::vector<std::string> FromOurs()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_fromOurs;
    }

private:
    static int Bound(uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = To(port);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        {
            close(fd);
            return -1;
        }
        return fd;
    }
    static sockaddr_in To(uint16_t port) { return testSupport::loopbackAddress(port); }
    void Run()
    {
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_toFar, POLLIN, 0}, {m_toOurs, POLLIN, 0}};
        char buf[2048];
        while (poll(fds, 3, -1) >= 0 && !(fds[0].revents & POLLIN))
        {
            if (fds[1].revents & POLLIN)
            {
                const ssize_t n = recv(m_toFar, buf, sizeof buf, 0);
                const sockaddr_in to = To(m_farRtp);
                if (n > 0)
                {
                    {
                        std::lock_guard<std::mutex> guard(m_lock);
                        m_fromOurs.emplace_back(buf, static_cast<size_t>(n));
                    }
                    sendto(m_toOurs, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to);
                }
            }
            if (fds[2].revents & POLLIN)
            {
                const ssize_t n = recv(m_toOurs, buf, sizeof buf, 0);
                const sockaddr_in to = To(m_oursRtp);
                if (n > 0)
                    sendto(m_toFar, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to);
            }
        }
    }

    const uint16_t m_oursRtp, m_farRtp;
    uint16_t m_toFarPort = 0, m_toOursPort = 0;
    int m_toFar = -1, m_toOurs = -1;
    int m_wake[2] = {-1, -1};
    bool m_ok = false;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_fromOurs;
};

// The H.264 elementary stream in RTP payloads (single NAL units, STAP-A and
// FU-A, as our packetizer writes them), in Annex B form.
std::string AnnexB(const std::vector<std::string>& packets)
{
    std::string out;
    const std::string start("\0\0\0\1", 4);
    for (const std::string& p : packets)
    {
        const size_t header = rtpcbc::RtpHeaderSize(p);
        if (header == 0 || header >= p.size())
            continue;
        const std::string n = p.substr(header);
        const int type = n[0] & 0x1f;
        if (type >= 1 && type <= 23)
            out += start + n;
        else if (type == 24)
            for (size_t i = 1; i + 2 <= n.size();)
            {
                const size_t len =
                    (static_cast<unsigned char>(n[i]) << 8) | static_cast<unsigned char>(n[i + 1]);
                if (i + 2 + len > n.size())
                    break;
                out += start + n.substr(i + 2, len);
                i += 2 + len;
            }
        else if (type == 28 && n.size() > 2)
        {
            if (n[1] & 0x80)
                out += start + static_cast<char>((n[0] & 0xe0) | (n[1] & 0x1f));
            out += n.substr(2);
        }
    }
    return out;
}

// The pictures ffmpeg decodes from an H.264 elementary stream.
size_t DecodedPictures(const peer_tools::TempDir& dir, const std::string& name, const std::string& stream)
{
    {
        std::ofstream f(dir / (name + ".h264"), std::ios::binary);
        f << stream;
    }
    peer_tools::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "h264", "-i", dir / (name + ".h264"),
                     "-f", "framemd5", dir / (name + ".md5")},
                    dir / (name + ".out"), dir / (name + ".err"));
    return ffmpeg_receiver::PictureHashes(peer_tools::ReadText(dir / (name + ".md5"))).size();
}

void OnMediaEvent(int, int, int, int, const void*) {}

class H323EncryptedVideoCall : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The synthetic camera is listed only when asked for.
        setenv("CONFCLIENT_SYNTHETIC_CAMERA", "1", 1);
        ASSERT_EQ(MEDIASDK_OK, MediaEngineGlobal::Startup(OnMediaEvent));
        MediaEngineGlobal::SetTraceReceiver(&OnMediaTrace);
    }
    static void TearDownTestSuite()
    {
        MediaEngineGlobal::SetTraceReceiver(nullptr);
        EXPECT_EQ(MEDIASDK_OK, MediaEngineGlobal::Shutdown());
    }

    void SetUp() override
    {
        h323_set_facade(nullptr);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_channels.clear();
            g_mediaTrace.clear();
        }
        // The service's log at every level into a file the test reads.
        h323_log_init("h323", H323_LOG_FILE, 1, (m_dir / "h323.log").c_str());
        for (int module = H323_LOG_ANY; module <= H323_LOG_CONS; ++module)
            h323_log_set(module, 7);
        H323SetEventCallBack(record);
        H323SetAllocCidBack(alloc_cid);
        H323AddSupportCodec();
        ASSERT_EQ(MEDIASDK_OK, IVideoCommunicationApi::CreateInstance(m_engine));
        ASSERT_NO_FATAL_FAILURE(StartCamera());
    }
    void TearDown() override
    {
        for (IVideoSessionApi* s : {m_ours, m_far})
            if (s != nullptr)
                m_engine->DestroySession(s);
        if (m_camera != nullptr)
        {
            m_engine->UnBindCaptureSource(VSESS_CAMERA);
            IVideoCaptureSource::DestroyInstance(m_camera);
        }
        if (m_engine != nullptr)
        {
            EXPECT_EQ(MEDIASDK_OK, IVideoCommunicationApi::DestroyInstance(m_engine));
        }
        h323_capabilities().Clear();
        H323SetOptions(17, 0);
        H323Destory();
        H323Exit();
        H323SetEventCallBack(nullptr);
        H323FreeEP();
        H323ResetCodecsForTest();
        h323_log_exit();
    }

    // The service's log and the media libraries' trace so far.
    std::string Logs()
    {
        std::lock_guard<std::mutex> guard(g_lock);
        return peer_tools::ReadText(m_dir / "h323.log") + g_mediaTrace;
    }

    void StartCamera()
    {
        tagVieCaptureSourceInfo info;
        info.m_ulWidth = 320;
        info.m_ulHeight = 240;
        info.m_ulFrameRate = 30;
        info.m_ulSourceType = VIE_SOURCE_CAMERA;
        const char id[] = "synthetic:testsrc2";
        info.m_ulTextLength = sizeof id - 1;
        std::memcpy(info.m_szText, id, info.m_ulTextLength);
        ASSERT_EQ(MEDIASDK_OK, IVideoCaptureSource::CreateInstance(m_camera, info));
        ASSERT_EQ(MEDIASDK_OK, m_camera->Start());
    }

    // Our line with encryption asked for calls the peer; our video report.
    void Call(VideoPeer& peer, h323_channel_t& video)
    {
        H323EndPointUA& ep = h323_endpoint();
        for (int attempt = 0; attempt < 5 && !ep.IsLineEnabled(); ++attempt)
        {
            ep.listenPort_ = std::to_string(testSupport::freeListenPorts(1));
            ep.SetLineFeature(true);
        }
        ASSERT_TRUE(ep.IsLineEnabled());
        H323SetOptions(17, 1);
        ASSERT_NE(H323SetCapability(0, kH323NewSet, "PCMU", ""), -1);
        ASSERT_NE(H323SetCapability(0, kH323NewSet, "H264", "profile=64"), -1);
        ASSERT_TRUE(peer.StartListener({{127, 0, 0, 1}, 0}));
        h323_make_call_info_t request{};
        snprintf(request.callee, sizeof(request.callee), "127.0.0.1:%u", peer.GetListenerAddress().port);
        ASSERT_TRUE(ep.MakeCall(kCall, &request));
        ASSERT_TRUE(WAIT_UNTIL(channelReport(kCall, 2, video)));
        ASSERT_TRUE(WAIT_UNTIL(peer.Call() != nullptr));
    }

    // Our session under the report's keys as VideoD reads them, the far one
    // under `farKeys`, both sending the camera, each drawing what it receives.
    void RunVideo(const h323_channel_t& video, const MediaEncryptParams& farKeys)
    {
        const int ports = testSupport::freeListenPorts(4);
        ASSERT_NE(ports, 0);
        const uint16_t oursRtp = static_cast<uint16_t>(ports), farRtp = static_cast<uint16_t>(ports + 2);
        m_relay = std::make_unique<WireRelay>(oursRtp, farRtp);
        ASSERT_TRUE(m_relay->Ok());
        const MediaTransportAddrInfo ours{"127.0.0.1", oursRtp,          static_cast<uint16_t>(oursRtp + 1),
                                          "127.0.0.1", m_relay->ToFar(), static_cast<uint16_t>(farRtp + 1)};
        const MediaTransportAddrInfo far{"127.0.0.1",
                                         farRtp,
                                         static_cast<uint16_t>(farRtp + 1),
                                         "127.0.0.1",
                                         m_relay->ToOurs(),
                                         static_cast<uint16_t>(oursRtp + 1)};
        MediaVideoCodecArray codecs;
        for (MediaVideoCodecSide* side : {&codecs.m_stSend, &codecs.m_stRecv})
        {
            side->m_stNegotiated.m_ucPayloadType = video.local.codec.payload_type;
            side->m_stNegotiated.m_ulWidth = 320;
            side->m_stNegotiated.m_ulHeight = 240;
            side->m_stNegotiated.m_ulBitRate = 512000;
            side->m_arAvailable[0] = side->m_stNegotiated;
            side->m_ulCount = 1;
        }
        // The channel report's halves: what we send is under the local key.
        MediaEncryptParams oursKeys;
        StreamKeyBuffers keys;
        setupVideoEncryptParams(oursKeys, video.local.srtp_key, video.remote.srtp_key, keys);
        ASSERT_EQ(MEDIASDK_OK, m_engine->CreateSession(m_ours, 1, 0));
        ASSERT_EQ(MEDIASDK_OK, m_engine->CreateSession(m_far, 2, 0));
        ASSERT_EQ(MEDIASDK_OK, m_ours->Init({}, codecs, {}, ours, {}, oursKeys));
        ASSERT_EQ(MEDIASDK_OK, m_far->Init({}, codecs, {}, far, {}, farKeys));
        for (auto [session, surface] : {std::pair{m_ours, &m_oursSees}, std::pair{m_far, &m_farSees}})
        {
            VideoRenderParams place;
            place.m_ulWindow = reinterpret_cast<uint64_t>(static_cast<webrtc::VideoRenderSurface*>(surface));
            place.m_fRight = 1.0f;
            place.m_fBottom = 1.0f;
            ASSERT_EQ(MEDIASDK_OK, session->AddRender(place));
            ASSERT_EQ(MEDIASDK_OK, session->Start(VSESS_DIRECTION_BOTH));
        }
        ASSERT_EQ(MEDIASDK_OK, m_engine->BindCaptureSource(m_camera, VSESS_CAMERA));
        EXPECT_TRUE(WAIT_UNTIL(m_farSees.Presents() >= 5)) << "the far end shows our camera";
        EXPECT_TRUE(WAIT_UNTIL(m_oursSees.Presents() >= 5)) << "we show the far end's camera";
        EXPECT_EQ(MEDIASDK_OK, m_ours->Stop());
        EXPECT_EQ(MEDIASDK_OK, m_far->Stop());
    }

    static constexpr int kCall = 0x7201;
    IVideoCommunicationApi* m_engine = nullptr;
    IVideoCaptureSource* m_camera = nullptr;
    IVideoSessionApi* m_ours = nullptr;
    IVideoSessionApi* m_far = nullptr;
    webrtc::MemoryRenderSurface m_oursSees{320, 240}, m_farSees{320, 240};
    std::unique_ptr<WireRelay> m_relay;
    peer_tools::TempDir m_dir;
};

MediaEncryptParams CbcKeys(const std::string& send, const std::string& recv)
{
    MediaEncryptParams e;
    e.m_ulKeyPattern = MEDIA_KEY_PATTERN_H235;
    e.m_stSend = {MEDIA_ENCRYPT_H235_AES128, reinterpret_cast<const uint8_t*>(send.data()),
                  static_cast<uint32_t>(send.size())};
    e.m_stRecv = {MEDIA_ENCRYPT_H235_AES128, reinterpret_cast<const uint8_t*>(recv.data()),
                  static_cast<uint32_t>(recv.size())};
    return e;
}

TEST_F(H323EncryptedVideoCall, VideoBothWaysIsEncryptedUnderTheChannelKeys)
{
    VideoPeer peer(true);
    h323_channel_t video{};
    ASSERT_NO_FATAL_FAILURE(Call(peer, video));
    EXPECT_EQ(peer.Call()->GetMediaEncryption(), h323::MediaEncryptionResult::Encrypted);
    ASSERT_TRUE(WAIT_UNTIL(peer.VideoKey(true).size() == 16 && peer.VideoKey(false).size() == 16));
    const std::string peerReceives = peer.VideoKey(true), peerSends = peer.VideoKey(false);
    EXPECT_NE(peerReceives, peerSends) << "each direction has its own key";
    // The report names AES-128-CBC for both halves; VideoD takes them as such.
    for (const char* key : {video.local.srtp_key, video.remote.srtp_key})
    {
        std::vector<uint8_t> bytes;
        uint32_t pattern = MEDIA_KEY_PATTERN_SRTP;
        EXPECT_EQ(toQXS_ENCRYPTION_TYPE(key, bytes, pattern), MEDIA_ENCRYPT_H235_AES128);
        EXPECT_EQ(pattern, MEDIA_KEY_PATTERN_H235);
        EXPECT_EQ(bytes.size(), 16u);
    }

    // The far end holds the stack endpoint's keys: it hears us only if we
    // send under the key it receives with, and we it.
    ASSERT_NO_FATAL_FAILURE(RunVideo(video, CbcKeys(peerSends, peerReceives)));

    const std::vector<std::string> wire = m_relay->FromOurs();
    ASSERT_GT(wire.size(), 10u);
    std::vector<std::string> decrypted;
    size_t padded = 0;
    for (const std::string& p : wire)
    {
        std::string clear = p;
        padded += (p[0] & 0x20) != 0;
        if (rtpcbc::DecryptRtpPayload(peerReceives, clear, rtpcbc::RtpHeaderSize(clear)))
            decrypted.push_back(clear);
    }
    EXPECT_EQ(padded, wire.size()) << "every payload is padded to whole cipher blocks";
    EXPECT_EQ(decrypted.size(), wire.size()) << "every packet decrypts under the channel key";
    EXPECT_EQ(DecodedPictures(m_dir, "wire", AnnexB(wire)), 0u) << "a picture decodes from the wire as it is";
    EXPECT_GE(DecodedPictures(m_dir, "decrypted", AnnexB(decrypted)), 3u)
        << "no picture under the channel key";

    // No key reached a log or a trace, in Base64 or raw.
    const std::string logs = Logs();
    EXPECT_NE(logs.find("[H323]"), std::string::npos) << "the service's log was written";
    for (const char* text : {video.local.srtp_key, video.remote.srtp_key})
    {
        const std::string key = std::string(text).substr(std::string(text).find(':') + 1);
        EXPECT_EQ(logs.find(key), std::string::npos) << "a channel key in the log";
    }
    for (const std::string& raw : {peerReceives, peerSends})
        EXPECT_EQ(logs.find(raw), std::string::npos) << "a raw channel key in the log";
}

// The peer does not ask: the call falls back to clear, the report carries no
// keys, VideoD asks for no encryption, and the wire decodes as it is.
TEST_F(H323EncryptedVideoCall, PeerThatDoesNotAgreeGivesClearFallbackVideo)
{
    VideoPeer peer(false);
    h323_channel_t video{};
    ASSERT_NO_FATAL_FAILURE(Call(peer, video));
    EXPECT_EQ(peer.Call()->GetMediaEncryption(), h323::MediaEncryptionResult::Clear);
    // Our side's result is the clear fallback, which the service reports.
    EXPECT_TRUE(
        WAIT_UNTIL(Logs().find("H.235 media encryption refused by the far end") != std::string::npos));
    EXPECT_STREQ(video.local.srtp_key, "");
    EXPECT_STREQ(video.remote.srtp_key, "");
    EXPECT_TRUE(peer.VideoKey(true).empty());

    ASSERT_NO_FATAL_FAILURE(RunVideo(video, MediaEncryptParams{}));
    const std::vector<std::string> wire = m_relay->FromOurs();
    ASSERT_GT(wire.size(), 10u);
    EXPECT_GE(DecodedPictures(m_dir, "wire", AnnexB(wire)), 3u) << "the clear video does not decode";
}
} // namespace
