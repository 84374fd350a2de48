// Content sharing through the SDK: a window of a private X server captured
// as the content source of a content session, and ffmpeg on the far side
// decoding the window's colour; on an encrypted call the content goes out
// under the sending key and a receiving content session decrypts it with its
// receiving key.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "mediasdk/MediaSdk.h"
#include "webrtc/video_render.h"
#include "peer_tools.h"
#include "wait_until.h"
#include "xvfb_session.h"

namespace
{
// ffmpeg on the far side: decodes three pictures of what arrives at `port`
// (SRTP under `keyText` when given) into out.rgb of `dir`. Joined when it is
// destroyed, also when a failed assertion leaves the test early.
class FfmpegReceiver
{
public:
    FfmpegReceiver(const peer_tools::TempDir& dir, uint16_t port, const char* keyText)
    {
        {
            std::ofstream sdp(dir / "in.sdp");
            sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                << "m=video " << port << (keyText ? " RTP/SAVP" : " RTP/AVP") << " 96\r\n"
                << "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
            if (keyText)
                sdp << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << keyText << "\r\n";
        }
        m_thread = std::jthread([this, &dir] {
            m_result = peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-protocol_whitelist",
                                        "file,udp,rtp,srtp", "-i", dir / "in.sdp", "-frames:v", "3", "-f",
                                        "rawvideo", "-pix_fmt", "rgb24", dir / "out.rgb"},
                                       dir / "rx.out", dir / "rx.err", std::chrono::seconds(30));
        });
    }
    int result() const { return m_result.load(); }
    void join() { m_thread.join(); }

private:
    std::atomic<int> m_result{-1};
    std::jthread m_thread;
};

// The middle of the last of ffmpeg's three pictures has the window's colour (0x3366cc).
void ExpectTheWindowDecoded(const peer_tools::TempDir& dir, int result)
{
    ASSERT_EQ(0, result) << peer_tools::ReadText(dir / "rx.err");
    const std::vector<unsigned char> rgb = peer_tools::ReadBytes(dir / "out.rgb");
    ASSERT_EQ(3u * 320 * 240 * 3, rgb.size());
    const size_t at = 2u * 320 * 240 * 3 + (120u * 320 + 160u) * 3;
    EXPECT_NEAR(0x33, rgb[at], 24);
    EXPECT_NEAR(0x66, rgb[at + 1], 24);
    EXPECT_NEAR(0xcc, rgb[at + 2], 24);
}

// The window as a started content source of 320 x 240 at 10 pictures a second.
IVideoCaptureSource* StartedWindowSource(Window window)
{
    tagVieCaptureSourceInfo info;
    info.m_ulWidth = 320;
    info.m_ulHeight = 240;
    info.m_ulFrameRate = 10;
    info.m_ulSourceType = VIE_SOURCE_WINDOW;
    info.m_ulWindow = window;
    IVideoCaptureSource* source = nullptr;
    if (IVideoCaptureSource::CreateInstance(source, info) != MEDIASDK_OK)
        return nullptr;
    if (source->Start() != MEDIASDK_OK)
    {
        IVideoCaptureSource::DestroyInstance(source);
        return nullptr;
    }
    return source;
}

MediaVideoCodecArray ContentCodecs()
{
    MediaVideoCodecArray codecs;
    for (MediaVideoCodecSide* side : {&codecs.m_stSend, &codecs.m_stRecv})
    {
        side->m_stNegotiated.m_ucPayloadType = 96;
        side->m_stNegotiated.m_ulWidth = 320;
        side->m_stNegotiated.m_ulHeight = 240;
        side->m_stNegotiated.m_ulFrameRate = 10;
        side->m_stNegotiated.m_ulBitRate = 300000;
        side->m_stNegotiated.m_ulSingleNal = 0;
        side->m_arAvailable[0] = side->m_stNegotiated;
        side->m_ulCount = 1;
    }
    return codecs;
}

bool NearColour(uint32_t rgb, uint32_t want)
{
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((rgb >> shift) & 0xff) - static_cast<int>((want >> shift) & 0xff)) > 24)
            return false;
    return true;
}

TEST(MediaSdkContentShare, WindowReachesTheFarSideAsContent)
{
    if (!peer_tools::HaveTool("ffmpeg") || !peer_tools::HaveTool("Xvfb"))
        GTEST_SKIP() << "ffmpeg or Xvfb is not installed";
    XvfbSession x;
    ASSERT_TRUE(x.Start(true));
    setenv("DISPLAY", x.name().c_str(), 1);
    const Window shared = x.MakeWindow(100, 100, 320, 240, 0x3366cc, 4242);

    peer_tools::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const uint16_t theirs = peer_tools::FreeRtpPort();
    FfmpegReceiver receiver(dir, theirs, nullptr);
    ASSERT_TRUE(peer_tools::WaitUdpBound(theirs, std::chrono::seconds(10)));

    ASSERT_EQ(MEDIASDK_OK, MediaEngineGlobal::Startup(nullptr));
    IVideoCommunicationApi* engine = nullptr;
    ASSERT_EQ(MEDIASDK_OK, IVideoCommunicationApi::CreateInstance(engine));
    IVideoSessionApi* session = nullptr;
    ASSERT_EQ(MEDIASDK_OK, engine->CreateSession(session, 21, 1));
    EXPECT_EQ(1, session->SessionType());
    MediaVideoCodecArray codecs = ContentCodecs();
    codecs.m_stRecv = MediaVideoCodecSide(); // a sender only
    const uint16_t ours = peer_tools::FreeRtpPort();
    ASSERT_EQ(MEDIASDK_OK, session->Init({}, codecs, {},
                                         {"127.0.0.1", ours, static_cast<uint16_t>(ours + 1), "127.0.0.1", theirs,
                                          static_cast<uint16_t>(theirs + 1)},
                                         {}, {}));
    ASSERT_EQ(MEDIASDK_OK, session->Start(VSESS_DIRECTION_SEND));
    IVideoCaptureSource* source = StartedWindowSource(shared);
    ASSERT_NE(nullptr, source);
    ASSERT_EQ(MEDIASDK_OK, engine->BindCaptureSource(source, VSESS_CONTENT));

    EXPECT_TRUE(WAIT_UNTIL(receiver.result() >= 0));
    engine->UnBindCaptureSource(VSESS_CONTENT);
    source->Stop();
    IVideoCaptureSource::DestroyInstance(source);
    session->Stop();
    engine->DestroySession(session);
    IVideoCommunicationApi::DestroyInstance(engine);
    EXPECT_EQ(MEDIASDK_OK, MediaEngineGlobal::Shutdown());
    receiver.join();
    ExpectTheWindowDecoded(dir, receiver.result());
}

// An encrypted call with its own key for each direction. Our content goes
// out under our sending key: ffmpeg, given only that key, decrypts and
// decodes the window. A content session of the far side, whose receiving key
// is our sending key and whose own sending key is another, shows the window
// decrypted.
TEST(MediaSdkContentShare, EncryptedContentArrivesDecryptedUnderEachDirectionsKey)
{
    if (!peer_tools::HaveTool("ffmpeg") || !peer_tools::HaveTool("Xvfb"))
        GTEST_SKIP() << "ffmpeg or Xvfb is not installed";
    XvfbSession x;
    ASSERT_TRUE(x.Start(true));
    setenv("DISPLAY", x.name().c_str(), 1);
    const Window shared = x.MakeWindow(100, 100, 320, 240, 0x3366cc, 4243);

    uint8_t ourKey[30], theirKey[30];
    for (int i = 0; i < 30; ++i)
    {
        ourKey[i] = static_cast<uint8_t>(7 * i + 1);
        theirKey[i] = static_cast<uint8_t>(13 * i + 5);
    }
    const char kOurKeyText[] = "AQgPFh0kKzI5QEdOVVxjanF4f4aNlJuiqbC3vsXM"; // ourKey in base64

    peer_tools::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const uint16_t ffmpegPort = peer_tools::FreeRtpPort();
    FfmpegReceiver receiver(dir, ffmpegPort, kOurKeyText);
    ASSERT_TRUE(peer_tools::WaitUdpBound(ffmpegPort, std::chrono::seconds(10)));

    ASSERT_EQ(MEDIASDK_OK, MediaEngineGlobal::Startup(nullptr));
    IVideoCommunicationApi* ours = nullptr;
    IVideoCommunicationApi* theirs = nullptr;
    ASSERT_EQ(MEDIASDK_OK, IVideoCommunicationApi::CreateInstance(ours));
    ASSERT_EQ(MEDIASDK_OK, IVideoCommunicationApi::CreateInstance(theirs));
    const MediaVideoCodecArray codecs = ContentCodecs();
    MediaEncryptParams ourKeys, theirKeys;
    ourKeys.m_stSend = {MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, ourKey, 30};
    ourKeys.m_stRecv = {MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, theirKey, 30};
    theirKeys.m_stSend = ourKeys.m_stRecv;
    theirKeys.m_stRecv = ourKeys.m_stSend;

    // Our two content sessions, one to ffmpeg and one to the far side's.
    const uint16_t toFfmpeg = peer_tools::FreeRtpPort(), toFar = peer_tools::FreeRtpPort(),
                   farPort = peer_tools::FreeRtpPort();
    IVideoSessionApi* sendA = nullptr;
    IVideoSessionApi* sendB = nullptr;
    IVideoSessionApi* far = nullptr;
    ASSERT_EQ(MEDIASDK_OK, ours->CreateSession(sendA, 31, 1));
    ASSERT_EQ(MEDIASDK_OK, ours->CreateSession(sendB, 32, 1));
    ASSERT_EQ(MEDIASDK_OK, theirs->CreateSession(far, 33, 1));
    ASSERT_EQ(MEDIASDK_OK, sendA->Init({}, codecs, {},
                                       {"127.0.0.1", toFfmpeg, static_cast<uint16_t>(toFfmpeg + 1), "127.0.0.1",
                                        ffmpegPort, static_cast<uint16_t>(ffmpegPort + 1)},
                                       {}, ourKeys));
    ASSERT_EQ(MEDIASDK_OK, sendB->Init({}, codecs, {},
                                       {"127.0.0.1", toFar, static_cast<uint16_t>(toFar + 1), "127.0.0.1", farPort,
                                        static_cast<uint16_t>(farPort + 1)},
                                       {}, ourKeys));
    ASSERT_EQ(MEDIASDK_OK, far->Init({}, codecs, {},
                                     {"127.0.0.1", farPort, static_cast<uint16_t>(farPort + 1), "127.0.0.1", toFar,
                                      static_cast<uint16_t>(toFar + 1)},
                                     {}, theirKeys));
    webrtc::MemoryRenderSurface surface(320, 240);
    VideoRenderParams place;
    place.m_ulWindow = reinterpret_cast<uint64_t>(static_cast<webrtc::VideoRenderSurface*>(&surface));
    place.m_fRight = 1.0f;
    place.m_fBottom = 1.0f;
    ASSERT_EQ(MEDIASDK_OK, far->AddRender(place));
    ASSERT_EQ(MEDIASDK_OK, far->Start(VSESS_DIRECTION_RECV));
    ASSERT_EQ(MEDIASDK_OK, sendA->Start(VSESS_DIRECTION_SEND));
    ASSERT_EQ(MEDIASDK_OK, sendB->Start(VSESS_DIRECTION_SEND));

    IVideoCaptureSource* source = StartedWindowSource(shared);
    ASSERT_NE(nullptr, source);
    ASSERT_EQ(MEDIASDK_OK, ours->BindCaptureSource(source, VSESS_CONTENT));

    EXPECT_TRUE(WAIT_UNTIL(surface.Presents() >= 3 && NearColour(surface.Pixel(160, 120), 0x3366cc)))
        << std::hex << surface.Pixel(160, 120) << " after " << std::dec << surface.Presents() << " pictures";
    EXPECT_TRUE(WAIT_UNTIL(receiver.result() >= 0));
    ours->UnBindCaptureSource(VSESS_CONTENT);
    source->Stop();
    IVideoCaptureSource::DestroyInstance(source);
    for (IVideoSessionApi* s : {sendA, sendB})
        s->Stop();
    far->StopRender();
    far->Stop();
    ours->DestroySession(sendA);
    ours->DestroySession(sendB);
    theirs->DestroySession(far);
    IVideoCommunicationApi::DestroyInstance(ours);
    IVideoCommunicationApi::DestroyInstance(theirs);
    EXPECT_EQ(MEDIASDK_OK, MediaEngineGlobal::Shutdown());
    receiver.join();
    ExpectTheWindowDecoded(dir, receiver.result());
}
} // namespace
