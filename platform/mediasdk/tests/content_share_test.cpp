// Content sharing through the SDK: a window of a private X server captured
// as the content source of a content session, and ffmpeg on the far side
// decoding the window's colour.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "mediasdk/MediaSdk.h"
#include "peer_tools.h"
#include "wait_until.h"
#include "xvfb_session.h"

namespace
{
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
    {
        std::ofstream sdp(dir / "in.sdp");
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=video " << theirs << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
            << "a=fmtp:96 packetization-mode=1\r\n";
    }
    std::atomic<int> rxResult{-1};
    // Joined at the end, or when a failed assertion leaves the test early.
    std::jthread receiver([&] {
        rxResult = peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-protocol_whitelist",
                                    "file,udp,rtp", "-i", dir / "in.sdp", "-frames:v", "3", "-f", "rawvideo",
                                    "-pix_fmt", "rgb24", dir / "out.rgb"},
                                   dir / "rx.out", dir / "rx.err", std::chrono::seconds(30));
    });
    ASSERT_TRUE(peer_tools::WaitUdpBound(theirs, std::chrono::seconds(10)));

    ASSERT_EQ(MEDIASDK_OK, MediaEngineGlobal::Startup(nullptr));
    IVideoCommunicationApi* engine = nullptr;
    ASSERT_EQ(MEDIASDK_OK, IVideoCommunicationApi::CreateInstance(engine));
    IVideoSessionApi* session = nullptr;
    ASSERT_EQ(MEDIASDK_OK, engine->CreateSession(session, 21, 1));
    EXPECT_EQ(1, session->SessionType());
    MediaVideoCodecArray codecs;
    codecs.m_stSend.m_stNegotiated.m_ucPayloadType = 96;
    codecs.m_stSend.m_stNegotiated.m_ulWidth = 320;
    codecs.m_stSend.m_stNegotiated.m_ulHeight = 240;
    codecs.m_stSend.m_stNegotiated.m_ulFrameRate = 10;
    codecs.m_stSend.m_stNegotiated.m_ulBitRate = 300000;
    codecs.m_stSend.m_stNegotiated.m_ulSingleNal = 0;
    codecs.m_stSend.m_arAvailable[0] = codecs.m_stSend.m_stNegotiated;
    codecs.m_stSend.m_ulCount = 1;
    const uint16_t ours = peer_tools::FreeRtpPort();
    ASSERT_EQ(MEDIASDK_OK, session->Init({}, codecs, {},
                                         {"127.0.0.1", ours, static_cast<uint16_t>(ours + 1), "127.0.0.1", theirs,
                                          static_cast<uint16_t>(theirs + 1)},
                                         {}, {}));
    ASSERT_EQ(MEDIASDK_OK, session->Start(VSESS_DIRECTION_SEND));

    tagVieCaptureSourceInfo info;
    info.m_ulWidth = 320;
    info.m_ulHeight = 240;
    info.m_ulFrameRate = 10;
    info.m_ulSourceType = VIE_SOURCE_WINDOW;
    info.m_ulWindow = shared;
    IVideoCaptureSource* source = nullptr;
    ASSERT_EQ(MEDIASDK_OK, IVideoCaptureSource::CreateInstance(source, info));
    ASSERT_EQ(MEDIASDK_OK, source->Start());
    ASSERT_EQ(MEDIASDK_OK, engine->BindCaptureSource(source, VSESS_CONTENT));

    EXPECT_TRUE(WAIT_UNTIL(rxResult.load() >= 0));
    engine->UnBindCaptureSource(VSESS_CONTENT);
    source->Stop();
    IVideoCaptureSource::DestroyInstance(source);
    session->Stop();
    engine->DestroySession(session);
    IVideoCommunicationApi::DestroyInstance(engine);
    EXPECT_EQ(MEDIASDK_OK, MediaEngineGlobal::Shutdown());
    receiver.join();

    ASSERT_EQ(0, rxResult.load()) << peer_tools::ReadText(dir / "rx.err");
    const std::vector<unsigned char> rgb = peer_tools::ReadBytes(dir / "out.rgb");
    ASSERT_EQ(3u * 320 * 240 * 3, rgb.size());
    // The middle of the last picture has the window's colour (0x3366cc).
    const size_t at = 2u * 320 * 240 * 3 + (120u * 320 + 160u) * 3;
    EXPECT_NEAR(0x33, rgb[at], 24);
    EXPECT_NEAR(0x66, rgb[at + 1], 24);
    EXPECT_NEAR(0xcc, rgb[at + 2], 24);
}
} // namespace
