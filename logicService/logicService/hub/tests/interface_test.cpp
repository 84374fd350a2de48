// The user interface's entry points over the running core: call control,
// the statistics panel and the video layout, each refusing while the core is
// not ready.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogicInterface.h"
#include "LogicLayout.h"
#include "LogicService.h"
#include "QxsTalkApi.h"
#include "WindowLayer.h"
#include "_QxsAccountManager.h"
#include "_QxsTalkManager.h"
#include "_chNamedObject.h"
#include "fake_h323_service.h"
#include "hub_fixture.h"
#include "sipua_double.h"
#include "test_table.h"
#include "wait_until.h"

namespace
{
std::string textOf(const bridgeText& text)
{
    return text == nullptr ? "(nil)" : *text;
}

// A native view as the tests make it: its bounds in its own coordinates.
struct testView
{
    double x, y, width, height;
};

bool testBounds(void* pView, double* pX, double* pY, double* pWidth, double* pHeight)
{
    const testView* p = static_cast<const testView*>(pView);
    *pX = p->x, *pY = p->y, *pWidth = p->width, *pHeight = p->height;
    return true;
}

void setSizes(int cameraWidth, int cameraHeight, int callId, int streamWidth, int streamHeight, int shareWidth,
              int shareHeight)
{
    videoData& data = videoData::getVideoData();
    uCSystemNamedObjectHelper::getInstance()->Lock();
    data.cameraData.width = cameraWidth;
    data.cameraData.height = cameraHeight;
    data.streamData = {callId, streamWidth, streamHeight};
    data.shareData = {shareWidth, shareHeight};
    uCSystemNamedObjectHelper::getInstance()->Unlock();
}

constexpr int kCall = 4201;

// Nothing may reach the core while it is not running.
TEST(EntryPointsNotReady, RefuseWithoutTouchingTheCore)
{
    prepareCoreWorld();
    ASSERT_FALSE(isInitSucess());
    neighbourDouble::get().reset();
    sipuaDouble::get().reset();
    EXPECT_EQ(makeCall(0, true, "sip:2001@127.0.0.1", 0), -1);
    EXPECT_FALSE(answer(kCall));
    EXPECT_FALSE(refuse(kCall));
    EXPECT_EQ(getCallStatistics(kCall), nullptr);
    updateCaptureOrientation(90);
    EXPECT_FALSE(isSupportDataShare());
    EXPECT_FALSE(startDataShare(77));
    EXPECT_FALSE(updateDataShare(77));
    stopDataShare();
    EXPECT_TRUE(neighbourDouble::get().calls().empty());
    EXPECT_TRUE(sipuaDouble::get().calls().empty());
}

class EntryPoints : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        startCoreReady();
    }
    static void TearDownTestSuite()
    {
        StopLogicService();
        fakeH323Service::get().reset();
    }

    void SetUp() override
    {
        neighbourDouble::get().reset();
        sipuaDouble::get().reset();
        setNativeViewBoundsReader(&testBounds);
        setMainScreenSizeReader(nullptr);
        setSizes(0, 0, -1, 0, 0, 0, 0);
    }
    void TearDown() override
    {
        setNativeViewBoundsReader(nullptr);
        setSizes(0, 0, -1, 0, 0, 0, 0);
        TalkAutoLock lock;
        QxsCallHelper::setShareLocalContent(false);
        for (int id : QxsCallHelper::getCallIdList())
        {
            QxsCallHelper::setCallPassed(id);
            QxsCallHelper::freeCall(id);
        }
    }

    // A call in talk on the account of that protocol (none: no account).
    static void addCall(int idCall, int nProtocol, bool bVideo, MediaStreamStateE eShare)
    {
        TalkAutoLock lock;
        dataQxsAccount* pAccount =
            nProtocol == 0 ? nullptr : QxsAccountHelper::findAccount(nProtocol, ACCOUNT_INDEX_P2P);
        ASSERT_TRUE(nProtocol == 0 || pAccount != nullptr);
        dataQxsCall* p = QxsCallHelper::allocIncomingCall(idCall, pAccount, "1001");
        ASSERT_NE(p, nullptr);
        p->m_strDisplayName = chConstStringT<char>("Alice");
        p->m_strUserAgent = chConstStringT<char>("Peer 1.0");
        p->m_bCallEstablished = true;
        p->m_eCallStatus = CS_TALKING;
        p->m_streamAudio.channelSend.hasData = p->m_streamAudio.channelReceive.hasData = true;
        p->m_streamVideo.channelSend.hasData = p->m_streamVideo.channelReceive.hasData = bVideo;
        p->m_streamShare.eState = eShare;
    }
    static void setSession(int idCall)
    {
        SessionInfo info;
        info.stream[STAT_AUDIO_SEND] = {"G.722", 64, 16, 0, 1, 3, 20, ""};
        info.stream[STAT_AUDIO_RECV] = {"G.722", 63, 16, 0, 2, 7, 25, ""};
        info.stream[STAT_VIDEO_SEND] = {"H.264", 1024, 30, (1280 << 16) | 720, 0, 0, 12, "BP"};
        info.stream[STAT_VIDEO_RECV] = {"H.264", 2048, 25, (1920 << 16) | 1080, 4, 40, 30, "HP"};
        info.stream[STAT_CONTENT] = {"H.264", 512, 5, (1920 << 16) | 1200, 0, 0, 0, "MP"};
        neighbourDouble::get().mapSession[idCall] = info;
    }
};

TEST_F(EntryPoints, StatisticsComeFromTheCallRecordAndTheMediaServices)
{
    struct row
    {
        int nProtocol; // 0: the call has no account
        bool bVideo;
        MediaStreamStateE eShare;
        bool bSender;
        const char* lpszProtocol;
        const char* lpszVideoCodecRecv;
        const char* lpszShareSend;
        const char* lpszShareRecv;
        const char* lpszTotalSend;
        const char* lpszTotalRecv;
    } rows[] = {
        {PROTOCOL_SIP, false, MSS_OPENED, false, "SIP", "(nil)", "(nil)", "(nil)", "(64 kb/s)", "(63 kb/s)"},
        {PROTOCOL_SIP, true, MSS_CLOSED, false, "SIP", "H.264 High Profile", "(nil)", "(nil)", "(1088 kb/s)",
         "(2111 kb/s)"},
        {PROTOCOL_SIP, true, MSS_OPENING, true, "SIP", "H.264 High Profile", "(nil)", "(nil)", "(1088 kb/s)",
         "(2111 kb/s)"},
        {PROTOCOL_SIP, true, MSS_OPENED, false, "SIP", "H.264 High Profile", "(nil)", "1920*1200", "(1088 kb/s)",
         "(2623 kb/s)"},
        {PROTOCOL_SIP, true, MSS_OPENED, true, "SIP", "H.264 High Profile", "1920*1200", "(nil)", "(1600 kb/s)",
         "(2111 kb/s)"},
        {PROTOCOL_H323, false, MSS_CLOSED, false, "H.323", "(nil)", "(nil)", "(nil)", "(64 kb/s)", "(63 kb/s)"},
        {0, false, MSS_CLOSED, false, "H.323", "(nil)", "(nil)", "(nil)", "(64 kb/s)", "(63 kb/s)"},
    };
    for (const row& r : rows)
    {
        TABLE_ROW_TRACE(rows, r);
        addCall(kCall, r.nProtocol, r.bVideo, r.eShare);
        {
            TalkAutoLock lock;
            QxsCallHelper::setShareLocalContent(r.bSender);
        }
        setSession(kCall);
        neighbourDouble::get().reset();
        setSession(kCall);
        const auto stats = getCallStatistics(kCall);
        ASSERT_NE(stats, nullptr);
        EXPECT_EQ(neighbourDouble::get().calls(), std::vector<std::string>{"mediaGetSessionStatistics 4201"});
        EXPECT_EQ(stats->m_iCallID(), kCall);
        EXPECT_EQ(textOf(stats->m_strName()), "Alice");
        EXPECT_EQ(textOf(stats->m_strNumber()), "1001");
        EXPECT_EQ(textOf(stats->m_strUserAgent()), "Peer 1.0");
        EXPECT_EQ(textOf(stats->m_strProtocol()), r.lpszProtocol);
        EXPECT_EQ(textOf(stats->m_strAudioBandwidthSend()), "64 kb/s");
        EXPECT_EQ(textOf(stats->m_strVideoCodecRecv()), r.lpszVideoCodecRecv);
        EXPECT_EQ(textOf(stats->m_strShareResolutionSend()), r.lpszShareSend);
        EXPECT_EQ(textOf(stats->m_strShareResolutionRecv()), r.lpszShareRecv);
        EXPECT_EQ(textOf(stats->m_strTotalBandwidthSend()), r.lpszTotalSend);
        EXPECT_EQ(textOf(stats->m_strTotalBandwidthRecv()), r.lpszTotalRecv);
        TearDown();
    }
}

TEST_F(EntryPoints, StatisticsRefuseWithoutVideoServiceOrCallAndShowZerosWithoutNumbers)
{
    addCall(kCall, PROTOCOL_SIP, true, MSS_CLOSED);
    neighbourDouble::get().bVideoReady = false;
    EXPECT_EQ(getCallStatistics(kCall), nullptr);
    EXPECT_TRUE(neighbourDouble::get().calls().empty());
    neighbourDouble::get().bVideoReady = true;
    EXPECT_EQ(getCallStatistics(kCall + 1), nullptr);
    EXPECT_TRUE(neighbourDouble::get().calls().empty());
    // The media services know nothing of the call: zeros and empty names.
    const auto stats = getCallStatistics(kCall);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(textOf(stats->m_strAudioCodecSend()), "");
    EXPECT_EQ(textOf(stats->m_strVideoResolutionRecv()), "0*0");
    EXPECT_EQ(textOf(stats->m_strTotalBandwidthRecv()), "(0 kb/s)");
}

TEST_F(EntryPoints, LayoutFitsTheFirstCallsVideoIntoTheView)
{
    struct row
    {
        bool bCall;
        int streamCallId; // whose received sizes are stored
        int layoutType;
        testView view;
        const char* lpszLayout;
        float ratio;
    } rows[] = {
        // 16:9 into 400x300: 224 high (float ratio), 38 down.
        {true, kCall, VIDEO_TYPE_REMOTE, {10, 20, 400, 300}, "setDisplayLayout 1 10 58 410 282 2", 1280.f / 720},
        // 4:3 content into 500x200: 266 wide, 117 right.
        {true, kCall, VIDEO_TYPE_SHARE_RECEIVE, {0, 0, 500, 200}, "setDisplayLayout 1 117 0 383 200 4", 640.f / 480},
        // Sizes of another call, no call, content sent: the full bounds.
        {true, kCall + 7, VIDEO_TYPE_REMOTE, {0, 0, 400, 300}, "setDisplayLayout 1 0 0 400 300 2", -1},
        {false, kCall, VIDEO_TYPE_REMOTE, {0, 0, 400, 300}, "setDisplayLayout 1 0 0 400 300 2", -1},
        {false, kCall, VIDEO_TYPE_SHARE_RECEIVE, {0, 0, 400, 300}, "setDisplayLayout 1 0 0 400 300 4", -1},
        {true, kCall, VIDEO_TYPE_SHARE_SEND, {0, 0, 400, 300}, "setDisplayLayout 1 0 0 400 300 3", -1},
        // The camera needs no call: 1:1 into 400x300 gives 300x300, 50 right.
        {false, -1, VIDEO_TYPE_CAMERA, {0, 0, 400, 300}, "setDisplayLayout 1 50 0 350 300 1", 1.0f},
    };
    for (const row& r : rows)
    {
        TABLE_ROW_TRACE(rows, r);
        if (r.bCall)
            addCall(kCall, PROTOCOL_SIP, true, MSS_CLOSED);
        setSizes(480, 480, r.streamCallId, 1280, 720, 640, 480);
        neighbourDouble::get().reset();
        EXPECT_FLOAT_EQ(getRatio(r.layoutType), r.ratio);
        testView view = r.view;
        setLayout(&view, 0, r.layoutType);
        EXPECT_EQ(neighbourDouble::get().calls(), std::vector<std::string>{r.lpszLayout});
        TearDown();
        setNativeViewBoundsReader(&testBounds);
    }
    // A missing view: an empty rectangle, still passed on.
    neighbourDouble::get().reset();
    setLayout(nullptr, 0, VIDEO_TYPE_CAMERA);
    EXPECT_EQ(neighbourDouble::get().calls(), std::vector<std::string>{"setDisplayLayout 0 0 0 0 0 1"});
}

TEST_F(EntryPoints, CallStateQuestionsFollowTheCalls)
{
    EXPECT_FALSE(isHasTalk());
    EXPECT_FALSE(isVideoTalking());
    addCall(kCall, PROTOCOL_SIP, false, MSS_CLOSED);
    EXPECT_TRUE(isHasTalk());
    EXPECT_FALSE(isVideoTalking()) << "audio only";
    addCall(kCall + 1, PROTOCOL_SIP, true, MSS_CLOSED);
    EXPECT_TRUE(isVideoTalking());
}

TEST_F(EntryPoints, SharingAWindowInACallThatCarriesContent)
{
    EXPECT_FALSE(isSupportDataShare()) << "no call";
    addCall(kCall, PROTOCOL_SIP, true, MSS_CLOSED);
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(kCall);
        p->m_streamShare.channelSend.hasData = p->m_streamShare.channelReceive.hasData = true;
    }
    EXPECT_TRUE(isSupportDataShare());
    EXPECT_TRUE(startDataShare(77));
    EXPECT_FALSE(startDataShare(77)) << "the same window again";
    EXPECT_FALSE(updateDataShare(77));
    EXPECT_TRUE(updateDataShare(78));
    EXPECT_TRUE(tk_isShareStreamAsSender());
    stopDataShare();
    EXPECT_FALSE(tk_isShareStreamAsSender());
}

TEST_F(EntryPoints, CaptureOrientationGoesToTheMediaServices)
{
    updateCaptureOrientation(270);
    EXPECT_EQ(neighbourDouble::get().calls(), std::vector<std::string>{"mediaUpdateCapturedOrientation 270"});
}

TEST_F(EntryPoints, CallControlReachesTheUserAgent)
{
    // The call manager's refusals come back unchanged.
    EXPECT_EQ(makeCall(0, true, "", 0), ME_EMPTY_DIAL);
    EXPECT_EQ(makeCall(0, true, nullptr, 0), ME_EMPTY_DIAL);
    EXPECT_FALSE(answer(kCall)) << "no such call";
    // No registered account here (and no other call yet).
    EXPECT_EQ(makeCall(0, true, "2001", 2), ME_NO_USABLE_ACCOUNT);
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_invite").empty());

    // An incoming call answered, then ended.
    addCall(kCall, PROTOCOL_SIP, false, MSS_CLOSED);
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(kCall);
        p->m_bCallEstablished = false;
        p->m_eCallStatus = CS_RINGING;
    }
    EXPECT_TRUE(answer(kCall));
    ASSERT_TRUE(WAIT_UNTIL(!sipuaDouble::get().calls("sipua_call_answer").empty()));
    hangup(kCall);
    ASSERT_TRUE(WAIT_UNTIL(!sipuaDouble::get().calls("sipua_call_hangup").empty()));

    // Refusing a ringing call rejects it at the user agent.
    addCall(kCall + 1, PROTOCOL_SIP, false, MSS_CLOSED);
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(kCall + 1);
        p->m_bCallEstablished = false;
        p->m_eCallStatus = CS_RINGING;
    }
    EXPECT_TRUE(refuse(kCall + 1));
    ASSERT_TRUE(WAIT_UNTIL(!sipuaDouble::get().calls("sipua_call_reject").empty()));
    EXPECT_TRUE(refuse(kCall + 99)) << "true whatever the call manager did";

    EXPECT_TRUE(setDndOn());
    EXPECT_TRUE(isDndOn());
    EXPECT_TRUE(setDndOff());
    EXPECT_FALSE(isDndOn());
}
} // namespace
