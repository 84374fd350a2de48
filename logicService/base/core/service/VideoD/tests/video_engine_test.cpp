// The video engine adapter against the SDK double: stream starts and their
// failures, records handed to the SDK, statistics, render placement per
// window, and SDK events as "mediaGroup" messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VideoEngine.h"
#include "WindowLayer.h"
#include "sdk_double.h"
#include "test_table.h"

namespace
{
struct Post
{
    unsigned int message;
    uintptr_t w;
    intptr_t l;
    std::vector<unsigned char> extra;
};

class Env : public videoEngineEnv
{
public:
    std::vector<Post> posts;
    int mainCall = -1, mainW = 0, mainH = 0, shareW = -1, shareH = -1;

    std::string configuredCamera() override { return ""; }
    std::string appRoot() override { return "/app"; }
    bool fileExists(const std::string&) override { return true; }
    IVideoCommunicationApi* engine() override { return nullptr; }
    bool mainStreamsRunning() override { return false; }
    void postMediaGroup(unsigned int, const void*, int) override {}
    void setCameraSourceData(bool, bool) override {}
    void setCaptureSize(int, int) override {}
    void startRetryTimer(int) override {}
    void stopRetryTimer() override {}
    void postMedia(unsigned int message, uintptr_t w, intptr_t l, const void* extra, int size) override
    {
        Post p{message, w, l, {}};
        if (extra != nullptr)
            p.extra.assign(static_cast<const unsigned char*>(extra), static_cast<const unsigned char*>(extra) + size);
        posts.push_back(p);
    }
    void setMainStreamReceived(int callId, int w, int h) override
    {
        mainCall = callId;
        mainW = w;
        mainH = h;
    }
    void setShareReceived(int w, int h) override
    {
        shareW = w;
        shareH = h;
    }
};

bool windowBounds(void*, double* x, double* y, double* w, double* h)
{
    *x = 0;
    *y = 0;
    *w = 800;
    *h = 600;
    return true;
}

const char kKey[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNk"; // 30 bytes

media::VideoInfo videoInfo()
{
    media::VideoInfo v;
    v.socket.m_strRemoteIP = "10.0.0.2";
    v.socket.m_strLocalIp = "10.0.0.1";
    v.socket.m_nRemoteRtpPort = 5004;
    v.socket.m_nLocalRtpPort = 6004;
    v.m_codecEnc.m_strName = "H.264";
    v.m_codecEnc.m_nPayload = 96;
    v.m_codecEnc.m_nSampleRate = 30;
    v.m_codecEnc.m_dwVideoSize = (1280u << 16) | 720u;
    v.m_codecEnc.m_nPacketMode = 1;
    v.m_codecDec = v.m_codecEnc;
    media::CodecInfo c = v.m_codecEnc;
    c.m_strName = "H.263";
    v.m_listAvalidEncCodecs.push_back(c);
    v.m_listAvalidEncCodecs.push_back(c);
    v.m_strSrtpParamEnc = std::string("1 AES_CM_128_HMAC_SHA1_80 inline:").append(kKey).c_str();
    v.m_strSrtpParamDec = std::string("1 AES_CM_128_HMAC_SHA1_32 inline:").append(kKey).c_str();
    v.m_strRtcpParamDec = "nack pli";
    return v;
}

media::ShareInfo shareInfo()
{
    media::ShareInfo s;
    s.socket.m_strRemoteIP = "10.0.0.2";
    s.socket.m_nRemoteRtpPort = 5006;
    s.m_codecCodec.m_strName = "H.264";
    s.m_codecCodec.m_dwVideoSize = (1920u << 16) | 1080u;
    s.m_codecCodec.m_nSampleRate = 5;
    return s;
}

class VideoEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sdk_double::reset();
        sdk_double::script().cameras = {{"USB Camera", "usb-1", {[] {
                                              VideoCaptureParams p;
                                              p.m_ulWidth = 640;
                                              p.m_ulHeight = 480;
                                              p.m_ulFrameRate = 30;
                                              return p;
                                          }()}}};
        setNativeViewBoundsReader(windowBounds);
    }
    void TearDown() override { setNativeViewBoundsReader(nullptr); }

    Env env;
};

TEST_F(VideoEngineTest, StartUpFailureIsReportedNotFatal)
{
    sdk_double::script().startupFails = true;
    VideoEngine engine(env);
    EXPECT_FALSE(engine.Start(nullptr));
    EXPECT_EQ(nullptr, engine.sdkEngine());
    // Without an engine nothing starts, nothing crashes.
    EXPECT_EQ(engine.StartStream(3, videoInfo()), media::StartResult::Failed);
    EXPECT_EQ(nullptr, engine.CreateVideoChannel(3, false));
    engine.DestroyVideoChannel(nullptr);
}

TEST_F(VideoEngineTest, MainStreamRecordsAndTheCameraBinding)
{
    VideoEngine engine(env);
    ASSERT_TRUE(engine.Start(nullptr));
    EXPECT_EQ(117, engine.privateCapacity().m_ucPayloadType);
    const size_t mark = sdk_double::log().size();
    ASSERT_EQ(engine.StartStream(7, videoInfo()), media::StartResult::Ok);
    ASSERT_EQ(1u, sdk_double::sessions().size());
    const sdk_double::SessionRecord& r = sdk_double::sessions()[0];
    EXPECT_EQ(7, r.callId);
    EXPECT_EQ(VSESS_DIRECTION_BOTH, r.started);
    EXPECT_EQ(3u, r.codecs.m_stSend.m_ulCount); // the negotiated codec, then the list of two
    EXPECT_EQ(MEDIA_VIDEO_CODEC_H263, r.codecs.m_stSend.m_arAvailable[1].m_nCodecType);
    EXPECT_EQ(1u, r.codecs.m_stRecv.m_ulCount);
    EXPECT_EQ(1280u, r.codecs.m_stSend.m_stNegotiated.m_ulWidth);
    EXPECT_EQ(0u, r.codecs.m_stRecv.m_stNegotiated.m_ulWidth); // the send side only
    EXPECT_EQ(0u, r.codecs.m_stSend.m_stNegotiated.m_ulSingleNal);
    EXPECT_EQ(MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, r.encrypt.m_stSend.m_ulSuite);
    EXPECT_EQ(MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_32, r.encrypt.m_stRecv.m_ulSuite);
    EXPECT_EQ("0123456789abcdef0123456789abcd", r.sendKey);
    EXPECT_EQ(MEDIA_KEYFRAME_REQUEST_PLI, r.rtcp.m_ulKeyFrameRequest);
    EXPECT_EQ("10.0.0.2", r.remoteIp);
    EXPECT_NE(std::string::npos, sdk_double::logSince(mark).find("bind 0 usb-1"));
    // The second stream does not bind again; the last one to end unbinds.
    ASSERT_EQ(engine.StartStream(8, videoInfo()), media::StartResult::Ok);
    EXPECT_TRUE(engine.StopStream(7));
    EXPECT_EQ(std::string::npos, sdk_double::logSince(mark).find("unbind 0"));
    EXPECT_TRUE(engine.StopStream(8));
    EXPECT_NE(std::string::npos, sdk_double::logSince(mark).find("unbind 0"));
    EXPECT_FALSE(engine.StopStream(8));
    EXPECT_TRUE(sdk_double::sessions()[0].destroyed);
}

TEST_F(VideoEngineTest, FailedStartsAreFailures)
{
    VideoEngine engine(env);
    ASSERT_TRUE(engine.Start(nullptr));
    media::VideoInfo noPeer = videoInfo();
    noPeer.socket.m_nRemoteRtpPort = 0;
    media::VideoInfo vp8 = videoInfo();
    vp8.m_codecEnc.m_strName = "VP8";
    const struct
    {
        const char* what;
        media::VideoInfo info;
        bool refuse, failInit, failStart;
    } cases[] = {
        {"no peer port", noPeer, false, false, false},
        {"unknown codec", vp8, false, false, false},
        {"session refused", videoInfo(), true, false, false},
        {"init failed", videoInfo(), false, true, false},
        {"start failed", videoInfo(), false, false, true},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        SCOPED_TRACE(c.what);
        sdk_double::script().refuseSessions = c.refuse;
        sdk_double::script().failInit = c.failInit;
        sdk_double::script().failStart = c.failStart;
        EXPECT_EQ(engine.StartStream(4, c.info), media::StartResult::Failed);
        EXPECT_EQ(nullptr, engine.findVideoStreamById(4));
        for (const auto& s : sdk_double::sessions())
            EXPECT_TRUE(s.destroyed);
    }
}

// A stream agreed as encrypted whose crypto text gives no usable suite (one
// this side cannot run) is refused for that reason: no session is opened,
// so nothing is sent in the clear.
TEST_F(VideoEngineTest, AStreamWhoseEncryptionCannotStartIsRefusedForThatReason)
{
    VideoEngine engine(env);
    ASSERT_TRUE(engine.Start(nullptr));
    for (const bool bSend : {true, false})
    {
        SCOPED_TRACE(bSend ? "send" : "receive");
        media::VideoInfo v = videoInfo();
        (bSend ? v.m_strSrtpParamEnc : v.m_strSrtpParamDec) =
            std::string("1 F8_128_HMAC_SHA1_80 inline:").append(kKey).c_str();
        EXPECT_EQ(engine.StartStream(4, v), media::StartResult::NoEncryption);
        EXPECT_EQ(nullptr, engine.findVideoStreamById(4));
        EXPECT_TRUE(sdk_double::sessions().empty());
    }
}

TEST_F(VideoEngineTest, CodecListsAreBounded)
{
    VideoEngine engine(env);
    ASSERT_TRUE(engine.Start(nullptr));
    media::VideoInfo v = videoInfo();
    v.m_listAvalidEncCodecs.clear();
    for (int i = 0; i < 40; ++i)
        v.m_listAvalidEncCodecs.push_back(v.m_codecEnc);
    ASSERT_EQ(engine.StartStream(1, v), media::StartResult::Ok);
    EXPECT_EQ(32u, sdk_double::sessions()[0].codecs.m_stSend.m_ulCount);
}

TEST_F(VideoEngineTest, ContentStreamsStatisticsAndShareWindow)
{
    VideoEngine engine(env);
    ASSERT_TRUE(engine.Start(nullptr));
    ASSERT_TRUE(engine.StartShareStream(5, shareInfo(), true));
    sdk_double::SessionRecord& r = sdk_double::sessions().back();
    EXPECT_EQ(1, r.content);
    EXPECT_EQ(VSESS_DIRECTION_SEND, r.started);
    EXPECT_EQ(1u, r.codecs.m_stSend.m_ulCount);
    EXPECT_EQ(0u, r.codecs.m_stRecv.m_ulCount);
    r.send.m_ulBitRate = 999;
    r.send.m_ulWidth = 1920;
    r.send.m_ulHeight = 1080;
    r.send.m_ulProfile = 2;
    media::SessionInfo info;
    EXPECT_TRUE(engine.ReadSessionStatistics(5, info));
    EXPECT_STREQ("H.264", info.m_stream[media::SessionInfo::SHARE].m_strCodecName.c_str());
    EXPECT_EQ(0, info.m_stream[media::SessionInfo::SHARE].m_nBandwidth);
    EXPECT_EQ((1920u << 16) | 1080u, info.m_stream[media::SessionInfo::SHARE].m_dwResolution);
    EXPECT_STREQ("HP", info.m_stream[media::SessionInfo::SHARE].m_strProfile.c_str());
    // A window as the content source; a missing window is refused.
    EXPECT_FALSE(engine.SetShareWindow(0, shareInfo()));
    EXPECT_TRUE(engine.SetShareWindow(0x400001, shareInfo()));
    EXPECT_NE(nullptr, engine.contentSource());
    EXPECT_TRUE(engine.SendKeyFrame(5, false));
    // Stopped: the entry stays, reports nothing and takes no key-frame request.
    EXPECT_TRUE(engine.StopShareStream(5));
    EXPECT_EQ(nullptr, engine.contentSource());
    EXPECT_EQ(0, env.shareW);
    media::SessionInfo none;
    EXPECT_FALSE(engine.ReadSessionStatistics(5, none));
    EXPECT_FALSE(engine.SendKeyFrame(5, false));
    EXPECT_NE(nullptr, engine.findShareStreamById(5));
    EXPECT_TRUE(engine.DestroyShareStream(5));
    EXPECT_EQ(nullptr, engine.findShareStreamById(5));
    // A peer without an address gets no content stream.
    media::ShareInfo noPeer = shareInfo();
    noPeer.socket.m_strRemoteIP = "";
    EXPECT_FALSE(engine.StartShareStream(6, noPeer, false));
    EXPECT_FALSE(engine.CreateShareStream(6, noPeer));
}

// Each direction of an encrypted call has its own key: the main stream's
// send key comes from the sending crypto text and its receive key from the
// receiving one. On the content stream the content travels under the
// stream's key (a sender's send key, a receiver's receive key) and the
// receiver's feedback under the other direction's key, so the session is
// protected both ways.
TEST_F(VideoEngineTest, EachDirectionTakesItsOwnKeyOnTheMainAndContentStreams)
{
    const char kOtherKey[] = "ZmVkY2JhOTg3NjU0MzIxMGZlZGNiYTk4NzY1NDMy"; // "fedcba9876543210fedcba98765432"
    VideoEngine engine(env);
    ASSERT_TRUE(engine.Start(nullptr));
    media::VideoInfo main = videoInfo();
    main.m_strSrtpParamDec = std::string("1 AES_CM_128_HMAC_SHA1_80 inline:").append(kOtherKey).c_str();
    ASSERT_EQ(engine.StartStream(7, main), media::StartResult::Ok);
    {
        const sdk_double::SessionRecord& r = sdk_double::sessions().back();
        EXPECT_EQ("0123456789abcdef0123456789abcd", r.sendKey);
        EXPECT_EQ("fedcba9876543210fedcba98765432", r.recvKey);
    }
    for (const bool sender : {true, false})
    {
        SCOPED_TRACE(sender ? "content sender" : "content receiver");
        media::ShareInfo share = shareInfo();
        share.m_strSrtpParam = std::string("1 AES_CM_128_HMAC_SHA1_32 inline:").append(kOtherKey).c_str();
        share.m_strSrtpParamOther = std::string("1 AES_CM_128_HMAC_SHA1_80 inline:").append(kKey).c_str();
        ASSERT_TRUE(engine.StartShareStream(7, share, sender));
        const sdk_double::SessionRecord& r = sdk_double::sessions().back();
        EXPECT_EQ(1, r.content);
        const MediaEncryptKeyInfo& content = sender ? r.encrypt.m_stSend : r.encrypt.m_stRecv;
        const MediaEncryptKeyInfo& feedback = sender ? r.encrypt.m_stRecv : r.encrypt.m_stSend;
        EXPECT_EQ(MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_32, content.m_ulSuite);
        EXPECT_EQ(MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80, feedback.m_ulSuite);
        EXPECT_EQ("fedcba9876543210fedcba98765432", sender ? r.sendKey : r.recvKey);
        EXPECT_EQ("0123456789abcdef0123456789abcd", sender ? r.recvKey : r.sendKey);
        EXPECT_TRUE(engine.DestroyShareStream(7));
    }
    EXPECT_TRUE(engine.StopStream(7));
}

TEST_F(VideoEngineTest, LayoutsPerWindow)
{
    VideoEngine engine(env);
    ASSERT_TRUE(engine.Start(nullptr));
    ASSERT_EQ(engine.StartStream(7, videoInfo()), media::StartResult::Ok);
    const unsigned long W1 = 0x1001, W2 = 0x2002;
    const chRect win(0, 0, 800, 600);

    EXPECT_FALSE(engine.SetLayout(media::DisplayMonitor(0, win)));
    EXPECT_FALSE(engine.SetLayout(media::DisplayMonitor(W1, chRect(0, 0, 0, 600))));

    media::DisplayMonitor a(W1, win);
    a.AddVideoLayout(7, chRect(0, 0, 800, 600), 0).AddCameraLayout(chRect(600, 450, 800, 600), 1);
    ASSERT_TRUE(engine.SetLayout(a));
    ASSERT_EQ(1u, engine.displays().size());
    EXPECT_EQ(2, engine.displays().at(W1).m_listLayout.size());
    const std::vector<std::string>& renders = sdk_double::sessions()[0].renders;
    ASSERT_FALSE(renders.empty());
    EXPECT_EQ("add " + std::to_string(W1), renders.back());

    // Call 7's video moves to W2: it leaves W1, and W1's camera stays tracked.
    media::DisplayMonitor b(W2, win);
    b.AddVideoLayout(7, chRect(0, 0, 400, 300), 0);
    ASSERT_TRUE(engine.SetLayout(b));
    EXPECT_EQ("add " + std::to_string(W2), renders.back());
    ASSERT_EQ(2u, engine.displays().size());
    EXPECT_EQ(1, engine.displays().at(W1).m_listLayout.size());
    EXPECT_EQ(media::LAYOUT_CAMERA, engine.displays().at(W1).m_listLayout.begin()->m_eType);

    // A later layout of W1 can still remove the camera it shows.
    const size_t mark = sdk_double::log().size();
    media::DisplayMonitor c(W1, win);
    c.AddShareRecvLayout(chRect(0, 0, 10, 10), 0);
    ASSERT_TRUE(engine.SetLayout(c));
    EXPECT_NE(std::string::npos, sdk_double::logSince(mark).find("remove preview")) << sdk_double::logSince(mark);
    EXPECT_EQ(0u, engine.displays().count(W1)); // nothing placed: no share stream
    // Re-placing the stored window with the greatest handle (W2: call 7).
    const size_t before = renders.size();
    EXPECT_TRUE(engine.UpdateRenderAfterVideoStart());
    ASSERT_EQ(before + 2, renders.size());
    EXPECT_EQ("stop", renders[before]);
    EXPECT_EQ("add " + std::to_string(W2), renders[before + 1]);
    // A layout naming a call without a stream stores nothing for it.
    media::DisplayMonitor d(W2, win);
    d.AddVideoLayout(99, chRect(0, 0, 10, 10), 0);
    ASSERT_TRUE(engine.SetLayout(d));
    EXPECT_EQ(0u, engine.displays().count(W2));
    EXPECT_FALSE(engine.UpdateRenderAfterVideoStart());
}

TEST_F(VideoEngineTest, SdkEventsAsMediaMessages)
{
    const int64_t eight = 0x1122334455667788;
    unsigned char sixteen[16] = {};
    std::memcpy(sixteen, &eight, 8);
    const uint32_t rate = 256000;
    std::memcpy(sixteen + 8, &rate, 4);
    const uint16_t sameRatio[4] = {640, 480, 1280, 960};
    const uint16_t wider[4] = {640, 480, 1280, 720};
    const uint16_t first[4] = {0, 0, 352, 288};
    const uint16_t noHeight[4] = {640, 480, 640, 0};
    const struct
    {
        int event, type, id, size;
        const void* data;
        int posts;
        unsigned int message;
    } cases[] = {
        {1, 2, 7, 8, &eight, 1, MEDIA_MSG_VIDEO_DEAD},
        {1, 2, 7, 4, &eight, 0, 0},
        {2, 2, 7, 8, &eight, 1, MEDIA_MSG_VIDEO_ALIVE},
        {2, 2, 7, 8, nullptr, 0, 0},
        {8, 2, 7, 8, &eight, 1, MEDIA_MSG_KEYFRAME_REQUEST},
        {9, 2, 7, 16, sixteen, 1, MEDIA_MSG_FLOW_CONTROL},
        {9, 2, 7, 8, sixteen, 0, 0},
        {3, 2, 7, 8, sameRatio, 0, 0},
        {3, 3, 7, 8, wider, 1, MEDIA_MSG_RECV_ASPECT},
        {3, 5, 7, 8, wider, 0, 0},
        {3, 3, 7, 8, first, 1, MEDIA_MSG_RECV_ASPECT},
        {3, 2, 7, 8, noHeight, 0, 0},
        {50000, 0, 0, 0, nullptr, 1, MEDIA_MSG_CAMERA_LOST},
        {50001, 0, 0, 0, nullptr, 1, MEDIA_MSG_CAMERA_BACK},
        {4, 2, 7, 0, nullptr, 0, 0},
        {777, 2, 7, 0, nullptr, 0, 0},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        env.posts.clear();
        VideoEngine::onVideoEngineEvent(env, c.event, c.type, c.id, c.size, c.data);
        ASSERT_EQ(static_cast<size_t>(c.posts), env.posts.size());
        if (c.posts == 1)
        {
            EXPECT_EQ(c.message, env.posts[0].message);
        }
    }
    env.posts.clear();
    VideoEngine::onVideoEngineEvent(env, 9, 2, 7, 16, sixteen);
    EXPECT_EQ(7u, env.posts[0].w);
    EXPECT_EQ(static_cast<intptr_t>(eight), env.posts[0].l);
    ASSERT_EQ(4u, env.posts[0].extra.size());
    env.posts.clear();
    VideoEngine::onVideoEngineEvent(env, 3, 3, 9, 8, wider);
    EXPECT_EQ(1, env.posts[0].l); // content
    ASSERT_EQ(16u, env.posts[0].extra.size());
    double ratios[2];
    std::memcpy(ratios, env.posts[0].extra.data(), 16);
    EXPECT_DOUBLE_EQ(640.0 / 480.0, ratios[0]);
    EXPECT_DOUBLE_EQ(1280.0 / 720.0, ratios[1]);
    EXPECT_EQ(1280, env.shareW);
    VideoEngine::onVideoEngineEvent(env, 3, 2, 7, 8, sameRatio);
    EXPECT_EQ(7, env.mainCall);
    EXPECT_EQ(960, env.mainH);
    // A stream's first picture: its size is kept, its ratio announced.
    env.posts.clear();
    VideoEngine::onVideoEngineEvent(env, 3, 2, 8, 8, first);
    EXPECT_EQ(8, env.mainCall);
    EXPECT_EQ(288, env.mainH);
    ASSERT_EQ(1u, env.posts.size());
    std::memcpy(ratios, env.posts[0].extra.data(), 16);
    EXPECT_DOUBLE_EQ(352.0 / 288.0, ratios[1]);
}
} // namespace
