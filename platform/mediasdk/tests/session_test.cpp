// The SDK over the real media libraries: two sessions of one engine on
// loopback, the synthetic camera bound as the camera source of the sending
// one, the received video drawn into a memory surface; and the refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mediasdk/MediaSdk.h"
#include "loopback_socket.h"
#include "wait_until.h"
#include "webrtc/video_render.h"

namespace
{
// A port for the code under test to bind later, below the system's ephemeral
// range: a port the system handed out and took back can be handed to another
// test's socket before it is bound again.
uint16_t FreeUdpPort()
{
    return static_cast<uint16_t>(testSupport::freeListenPorts(1));
}

std::atomic<int> g_traceLines{0};
std::atomic<bool> g_traceLineWhole{true};
void OnTraceLine(int level, const char* text, int length)
{
    if (text == nullptr || length <= 0 || text[length - 1] != '\n' || level < 3 || level > 7)
        g_traceLineWhole = false;
    ++g_traceLines;
}

std::atomic<int> g_events{0};
void OnEvent(int, int, int, int, const void*)
{
    ++g_events;
}

class MediaSdkSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The synthetic camera is listed only when asked for.
        setenv("CONFCLIENT_SYNTHETIC_CAMERA", "1", 1);
        ASSERT_EQ(MEDIASDK_OK, MediaEngineGlobal::Startup(OnEvent));
    }
    static void TearDownTestSuite() { EXPECT_EQ(MEDIASDK_OK, MediaEngineGlobal::Shutdown()); }

    void SetUp() override { ASSERT_EQ(MEDIASDK_OK, IVideoCommunicationApi::CreateInstance(m_engine)); }
    void TearDown() override
    {
        if (m_source != nullptr)
        {
            m_engine->UnBindCaptureSource(VSESS_CAMERA);
            IVideoCaptureSource::DestroyInstance(m_source);
        }
        for (IVideoSessionApi* s : {m_a, m_b})
            if (s != nullptr)
                m_engine->DestroySession(s);
        EXPECT_EQ(MEDIASDK_OK, IVideoCommunicationApi::DestroyInstance(m_engine));
    }

    static MediaVideoCodecArray Codecs()
    {
        MediaVideoCodecArray a;
        for (MediaVideoCodecSide* side : {&a.m_stSend, &a.m_stRecv})
        {
            side->m_stNegotiated.m_ucPayloadType = 96;
            side->m_stNegotiated.m_ulWidth = 320;
            side->m_stNegotiated.m_ulHeight = 240;
            side->m_stNegotiated.m_ulBitRate = 512000;
            side->m_stNegotiated.m_ulSingleNal = 0;
            side->m_arAvailable[0] = side->m_stNegotiated;
            side->m_ulCount = 1;
        }
        return a;
    }

    IVideoCommunicationApi* m_engine = nullptr;
    IVideoSessionApi* m_a = nullptr;
    IVideoSessionApi* m_b = nullptr;
    IVideoCaptureSource* m_source = nullptr;
};

TEST_F(MediaSdkSession, CameraFramesCrossLoopbackUnderSrtpIntoTheSurface)
{
    CameraDeviceName cams[64];
    int count = 0;
    ASSERT_EQ(MEDIASDK_OK, IVideoDeviceAccess::EnumCameraDevices(cams, 64, count));
    int synthetic = -1;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(cams[i].m_szUniqueId, "synthetic:testsrc2") == 0)
            synthetic = i;
    ASSERT_GE(synthetic, 0);
    VideoCaptureParams caps[64];
    int ncaps = 0;
    ASSERT_EQ(MEDIASDK_OK, IVideoDeviceAccess::GetCameraCapabilityByUniqueId(
                               cams[synthetic].m_szUniqueId,
                               static_cast<int>(std::strlen(cams[synthetic].m_szUniqueId)), caps, 64, ncaps));
    ASSERT_GT(ncaps, 0);
    EXPECT_NE(99u, caps[0].m_ulPixelFormat);

    tagVieCaptureSourceInfo info;
    info.m_ulWidth = 320;
    info.m_ulHeight = 240;
    info.m_ulFrameRate = 30;
    info.m_ulSourceType = VIE_SOURCE_CAMERA;
    info.m_ulTextLength = static_cast<uint32_t>(std::strlen(cams[synthetic].m_szUniqueId));
    std::memcpy(info.m_szText, cams[synthetic].m_szUniqueId, info.m_ulTextLength);
    ASSERT_EQ(MEDIASDK_OK, IVideoCaptureSource::CreateInstance(m_source, info));
    ASSERT_EQ(MEDIASDK_OK, m_source->Start());

    ASSERT_EQ(MEDIASDK_OK, m_engine->CreateSession(m_a, 1, 0));
    ASSERT_EQ(MEDIASDK_OK, m_engine->CreateSession(m_b, 2, 0));
    EXPECT_EQ(0, m_a->SessionType());

    const uint16_t aRtp = FreeUdpPort(), bRtp = FreeUdpPort();
    MediaTransportAddrInfo addrA{"127.0.0.1", aRtp, static_cast<uint16_t>(aRtp + 1), "127.0.0.1", bRtp,
                                 static_cast<uint16_t>(bRtp + 1)};
    MediaTransportAddrInfo addrB{"127.0.0.1", bRtp, static_cast<uint16_t>(bRtp + 1), "127.0.0.1", aRtp,
                                 static_cast<uint16_t>(aRtp + 1)};
    uint8_t keyA[30], keyB[30];
    for (int i = 0; i < 30; ++i)
    {
        keyA[i] = static_cast<uint8_t>(7 * i + 1);
        keyB[i] = static_cast<uint8_t>(13 * i + 5);
    }
    MediaEncryptParams encA, encB;
    encA.m_stSend = {MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, keyA, 30};
    encA.m_stRecv = {MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, keyB, 30};
    encB.m_stSend = encA.m_stRecv;
    encB.m_stRecv = encA.m_stSend;
    const MediaVideoCodecArray codecs = Codecs();
    ASSERT_EQ(MEDIASDK_OK, m_a->Init({}, codecs, {}, addrA, {}, encA));
    ASSERT_EQ(MEDIASDK_OK, m_b->Init({}, codecs, {}, addrB, {}, encB));
    // The SDK copied the keys: the caller's buffers may be wiped at once.
    std::memset(keyA, 0, sizeof keyA);
    std::memset(keyB, 0, sizeof keyB);

    webrtc::MemoryRenderSurface surface(320, 240);
    VideoRenderParams place;
    place.m_ulWindow = reinterpret_cast<uint64_t>(static_cast<webrtc::VideoRenderSurface*>(&surface));
    place.m_fRight = 1.0f;
    place.m_fBottom = 1.0f;
    ASSERT_EQ(MEDIASDK_OK, m_b->AddRender(place));
    ASSERT_EQ(MEDIASDK_OK, m_b->Start(VSESS_DIRECTION_BOTH));
    ASSERT_EQ(MEDIASDK_OK, m_a->Start(VSESS_DIRECTION_BOTH));
    // The camera is bound after the session started: it still reaches the encoder.
    ASSERT_EQ(MEDIASDK_OK, m_engine->BindCaptureSource(m_source, VSESS_CAMERA));

    ASSERT_TRUE(WAIT_UNTIL(surface.Presents() >= 5));
    // testsrc2 is colourful: the middle of the picture is not black or empty.
    const uint32_t mid = surface.Pixel(160, 120);
    EXPECT_NE(0u, mid & 0x00ffffffu);

    VideoStatistics recv;
    ASSERT_EQ(MEDIASDK_OK, m_b->GetRecvStatistics(recv));
    EXPECT_EQ(0u, recv.m_ulCodec);
    EXPECT_EQ(MEDIASDK_OK, m_a->SendKeyFrame());
    EXPECT_EQ(MEDIASDK_OK, m_a->ResetBitrate(256000));

    EXPECT_EQ(MEDIASDK_OK, m_b->StopRender());
    const int shown = surface.Presents();
    EXPECT_EQ(MEDIASDK_OK, m_engine->UnBindCaptureSource(VSESS_CAMERA));
    EXPECT_EQ(MEDIASDK_OK, m_a->Stop());
    EXPECT_EQ(MEDIASDK_OK, m_b->Stop());
    EXPECT_EQ(shown, surface.Presents());
}

TEST_F(MediaSdkSession, RefusalsAreResultsNotCrashes)
{
    ASSERT_EQ(MEDIASDK_OK, m_engine->CreateSession(m_a, 3, 1));
    EXPECT_EQ(1, m_a->SessionType());
    IVideoSessionApi* none = nullptr;
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_engine->CreateSession(none, 4, 7));
    EXPECT_EQ(nullptr, none);
    // Nothing runs before Init.
    EXPECT_EQ(MEDIASDK_NOT_STARTED, m_a->Start(VSESS_DIRECTION_SEND));
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_a->Start(9));
    VideoStatistics st;
    EXPECT_EQ(MEDIASDK_NOT_STARTED, m_a->GetSendStatistics(st));
    // No remote address, a count beyond the array, an overlong key.
    const MediaVideoCodecArray codecs = Codecs();
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_a->Init({}, codecs, {}, {}, {}, {}));
    MediaTransportAddrInfo addr{"127.0.0.1", FreeUdpPort(), 0, "127.0.0.1", FreeUdpPort(), 0};
    MediaVideoCodecArray tooMany = codecs;
    tooMany.m_stSend.m_ulCount = 33;
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_a->Init({}, tooMany, {}, addr, {}, {}));
    static const uint8_t key[100] = {};
    MediaEncryptParams longKey;
    longKey.m_stSend = {MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, key, 100};
    longKey.m_stRecv = longKey.m_stSend;
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_a->Init({}, codecs, {}, addr, {}, longKey));
    // A key for one direction only cannot be carried.
    MediaEncryptParams oneSided;
    oneSided.m_stSend = {MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, key, 30};
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_a->Init({}, codecs, {}, addr, {}, oneSided));
    // A render needs a window and a non-empty placement.
    VideoRenderParams nowhere;
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_a->AddRender(nowhere));
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_a->ResetEncodeParams(0, 30, 0, 720));
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_engine->BindCaptureSource(nullptr, VSESS_CAMERA));

    // Sources: a long or empty unique id, a window of 0, an unknown type.
    char longId[3000];
    std::memset(longId, 'x', sizeof longId);
    VideoCaptureParams caps[4];
    int n = 5;
    EXPECT_EQ(MEDIASDK_BAD_PARAM, IVideoDeviceAccess::GetCameraCapabilityByUniqueId(longId, 3000, caps, 4, n));
    EXPECT_EQ(0, n);
    IVideoCaptureSource* src = nullptr;
    tagVieCaptureSourceInfo info;
    EXPECT_EQ(MEDIASDK_BAD_PARAM, IVideoCaptureSource::CreateInstance(src, info));
    info.m_ulTextLength = 5000;
    EXPECT_EQ(MEDIASDK_BAD_PARAM, IVideoCaptureSource::CreateInstance(src, info));
    tagVieCaptureSourceInfo window;
    window.m_ulSourceType = VIE_SOURCE_WINDOW;
    EXPECT_EQ(MEDIASDK_BAD_PARAM, IVideoCaptureSource::CreateInstance(src, window));
    window.m_ulSourceType = 9;
    EXPECT_EQ(MEDIASDK_BAD_PARAM, IVideoCaptureSource::CreateInstance(src, window));
    EXPECT_EQ(nullptr, src);
    EXPECT_EQ(MEDIASDK_FAILED, MediaEngineGlobal::Startup(OnEvent));
}

// The media libraries' trace lines go to the receiver handed over, whole and
// at a trace level, and no longer once it is taken back.
TEST_F(MediaSdkSession, TraceLinesReachTheReceiverUntilItIsTakenBack)
{
    g_traceLines = 0;
    MediaEngineGlobal::SetTraceReceiver(&OnTraceLine);
    ASSERT_EQ(MEDIASDK_OK, m_engine->CreateSession(m_a, 3, 1));
    const MediaVideoCodecArray codecs = Codecs();
    EXPECT_EQ(MEDIASDK_BAD_PARAM, m_a->Init({}, codecs, {}, {}, {}, {}));
    MediaEngineGlobal::SetTraceReceiver(nullptr);
    const int nSeen = g_traceLines;
    EXPECT_GT(nSeen, 0);
    EXPECT_TRUE(g_traceLineWhole);
    ASSERT_EQ(MEDIASDK_OK, m_engine->CreateSession(m_b, 4, 1));
    EXPECT_EQ(nSeen, g_traceLines);
}

TEST_F(MediaSdkSession, PrivateCapabilityOfTheEngine)
{
    MediaVideoPrivateCapacity caps;
    ASSERT_EQ(MEDIASDK_OK, MediaEngineGlobal::GetPrivateCapset(caps));
    EXPECT_EQ(117, caps.m_ucPayloadType);
    EXPECT_STREQ("da-zor", caps.m_szPayloadName);
    EXPECT_EQ(90000u, caps.m_ulClockRate);
    EXPECT_STREQ("zr-capset=15;zr-ver=1;zr-ext=19", caps.m_szCapability);
}
} // namespace
