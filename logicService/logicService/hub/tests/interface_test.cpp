// The user interface's entry points over the running core: call control,
// the statistics panel and the video layout, each refusing while the core is
// not ready.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "LogicInterface.h"
#include "LogicLayout.h"
#include "LogicService.h"
#include "QxsTalkApi.h"
#include "_QxsTalkRecordsApi.h"
#include "ZIZRegistryApi.h"
#include "WindowLayer.h"
#include "_QxsAccountManager.h"
#include "_QxsTalkManager.h"
#include "_chNamedObject.h"
#include "fake_h323_service.h"
#include "hub_fixture.h"
#include "loopback_socket.h"
#include "sip_cfg.h"
#include "sip_msg_ids.h"
#include "sip_service.h"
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
    EXPECT_EQ(getCallData(kCall), nullptr);
    EXPECT_FALSE(mute());
    EXPECT_FALSE(umute());
    EXPECT_FALSE(muteVideo());
    EXPECT_FALSE(unmuteVideo());
    EXPECT_FALSE(setCameraClose(true));
    EXPECT_EQ(getCameraState(), 1) << "a placeholder picture";
    switchCamera("Front");
    EXPECT_EQ(getCurrentCamera(), "");
    resetCamera();
    setVolumn(50);
    EXPECT_EQ(getVolumn(), 0);
    setAudioMode(1);
    playFile("/tmp/ring.wav");
    stopPlayFile();
    playDtmf('5');
    sendDtmf(kCall, '5');
    EXPECT_EQ(getAudioInputDeviceList(), std::nullopt);
    EXPECT_EQ(getAudioOutputDeviceList(), std::nullopt);
    EXPECT_FALSE(setAudioInputDevice("Mic"));
    EXPECT_FALSE(setAudioOutputDevice("Speaker"));
    EXPECT_EQ(getAudioInputDeviceName(), "");
    EXPECT_EQ(getAudioOutputDeviceName(), "");
    EXPECT_FALSE(startAudioInputRecord());
    stopAudioInputRecord();
    EXPECT_EQ(getAudioInputDeviceVol(), 0);
    EXPECT_EQ(getAudioOutputDeviceVol(), 0);
    EXPECT_TRUE(neighbourDouble::get().calls().empty());
    EXPECT_TRUE(sipuaDouble::get().calls().empty());

    EXPECT_EQ(getSipAccountState(0), -1);
    EXPECT_EQ(getH323AccountState(0), -1);
    EXPECT_FALSE(isSipAccountRegister());
    EXPECT_FALSE(isH323AccountRegister());
    EXPECT_FALSE(isCloudAccountRegister());
    EXPECT_FALSE(asyncLoginByPinCode("123456"));
    EXPECT_FALSE(asyncLoginByNumber("8001", "pw", true));
    EXPECT_FALSE(syncLastAccountState());
    cancelLogin();
    EXPECT_EQ(getNumberList(), std::nullopt);
    EXPECT_FALSE(deleteAccountByNumber("8001"));
    EXPECT_EQ(getCurrentNumber(), std::nullopt);
    EXPECT_EQ(getCurrentStatus(), 0);
    EXPECT_EQ(getPasswordByNumber("8001"), std::nullopt);
    EXPECT_EQ(getLastErrorMsg(), std::nullopt);
    audioEngineStatus(true);
    videoEngineStatus(true);
    EXPECT_TRUE(neighbourDouble::get().calls().empty());
    EXPECT_TRUE(sipuaDouble::get().calls().empty());

    // The camera list and the profiles have no readiness test; with no
    // TalkD there is no account to show.
    neighbourDouble::get().listCamera = {"Front"};
    EXPECT_EQ(getCameraList(), std::vector<std::string>{"Front"});
    EXPECT_EQ(getSipProfile(0), nullptr);
    EXPECT_EQ(getH323Profile(0), nullptr);
}

class EntryPoints : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        startCoreReady();
        // The SIP service's event entry, kept for the tests that play the
        // user agent's reports (each test starts the agent's log afresh).
        s_fnAgentEvent = sipuaDouble::get().callback;
        s_pAgentApp = sipuaDouble::get().app;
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
        {
            TalkAutoLock lock;
            QxsCallHelper::setShareLocalContent(false);
            for (int id : QxsCallHelper::getCallIdList())
            {
                QxsCallHelper::setCallPassed(id);
                QxsCallHelper::freeCall(id);
            }
        }
        // What the ended calls posted (a share stopped) is handled here, not
        // in the next test's window.
        waitCoreHandledPosts();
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
    // The user agent reports the line's registration state, as it does when
    // the registrar answers.
    static void reportRegistration(int nLine, int nState)
    {
        ASSERT_NE(s_fnAgentEvent, nullptr);
        sip_reason_info reason;
        sip_reason_info_fill(&reason, 0, nState == 2 ? 200 : 403, nState == 2 ? "OK" : "Forbidden");
        s_fnAgentEvent(s_pAgentApp, nullptr, nLine, nState, SIP_REG_UPDATE_REGISTER, &reason, sizeof reason);
    }
    // Puts the registration states of the SIP, H.323 and cloud accounts back
    // as they were: later tests dial through them.
    struct keptAccountStates
    {
        keptAccountStates()
        {
            TalkAutoLock lock;
            for (int i = 0; i < 3; ++i)
                anState[i] = account(i)->m_eRegState;
        }
        ~keptAccountStates()
        {
            TalkAutoLock lock;
            for (int i = 0; i < 3; ++i)
                account(i)->m_eRegState = anState[i];
        }
        static dataQxsAccount* account(int i)
        {
            return i == 0 ? tk_getSipAccount() : i == 1 ? tk_getH323Account() : tk_getCloudAccount();
        }
        int anState[3];
    };
    static inline sipua_evt_cb s_fnAgentEvent = nullptr;
    static inline void* s_pAgentApp = nullptr;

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
        {true,
         kCall,
         VIDEO_TYPE_REMOTE,
         {10, 20, 400, 300},
         "setDisplayLayout 1 10 58 410 282 2",
         1280.f / 720},
        // 4:3 content into 500x200: 266 wide, 117 right.
        {true,
         kCall,
         VIDEO_TYPE_SHARE_RECEIVE,
         {0, 0, 500, 200},
         "setDisplayLayout 1 117 0 383 200 4",
         640.f / 480},
        // Sizes of another call, no call, content sent: the full bounds.
        {true, kCall + 7, VIDEO_TYPE_REMOTE, {0, 0, 400, 300}, "setDisplayLayout 1 0 0 400 300 2", -1},
        {false, kCall, VIDEO_TYPE_REMOTE, {0, 0, 400, 300}, "setDisplayLayout 1 0 0 400 300 2", -1},
        {false, kCall, VIDEO_TYPE_SHARE_RECEIVE, {0, 0, 400, 300}, "setDisplayLayout 1 0 0 400 300 4", -1},
        {true, kCall, VIDEO_TYPE_SHARE_SEND, {0, 0, 400, 300}, "setDisplayLayout 1 0 0 400 300 3", -1},
        // The camera's shape needs no call: in a call 1:1 into 400x300 gives
        // 300x300, 50 right; between calls the preview fills the whole view.
        {true, kCall, VIDEO_TYPE_CAMERA, {0, 0, 400, 300}, "setDisplayLayout 1 50 0 350 300 1", 1.0f},
        {false, -1, VIDEO_TYPE_CAMERA, {0, 0, 400, 300}, "setDisplayLayout 1 0 0 400 300 1", 1.0f},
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

TEST_F(EntryPoints, MediaAndDeviceCommandsReachTheMediaServices)
{
    struct row
    {
        const char* lpszWhat;
        std::function<bool()> fnDo; // the entry point's own result
        const char* lpszCall;
    } rows[] = {
        {"mute", [] { return mute(); }, "mediaSetAudioMute 1"},
        {"umute", [] { return umute(); }, "mediaSetAudioMute 0"},
        {"muteVideo", [] { return muteVideo(); }, "mediaMuteVideoInput 1"},
        {"unmuteVideo", [] { return unmuteVideo(); }, "mediaMuteVideoInput 0"},
        {"setCameraClose", [] { return setCameraClose(true); }, "mediaSetCameraClose 1"},
        {"switchCamera", [] { return switchCamera("USB Cam"), true; }, "mediaSwitchCamera USB Cam"},
        {"resetCamera", [] { return resetCamera(), true; }, "mediaResetCameraSource"},
        {"setVolumn", [] { return setVolumn(70), true; }, "mediaSetVolumn 70"},
        {"setAudioMode", [] { return setAudioMode(3), true; }, "mediaSetAudioMode 3"},
        {"playFile", [] { return playFile("/r/ring.wav"), true; }, "mediaStartRingPlay /r/ring.wav 1"},
        {"stopPlayFile", [] { return stopPlayFile(), true; }, "mediaStopRingPlay"},
        {"playDtmf", [] { return playDtmf('#'), true; }, "mediaPlayDTMFTone #"},
        {"setAudioInputDevice", [] { return setAudioInputDevice("Mic 2"); }, "mediaSetAudioInputDevice Mic 2"},
        {"setAudioOutputDevice", [] { return setAudioOutputDevice("Out"); }, "mediaSetAudioOutputDevice Out"},
        {"startAudioInputRecord", [] { return startAudioInputRecord(); }, "mediaStartAudioInputRecord"},
        {"stopAudioInputRecord", [] { return stopAudioInputRecord(), true; }, "mediaStopAudioInputRecord"},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.lpszWhat);
        neighbourDouble::get().reset();
        EXPECT_TRUE(r.fnDo());
        // Only calls of that name: the hub may still be tidying up after the
        // previous test on its own thread.
        const std::string strCall = r.lpszCall;
        EXPECT_EQ(neighbourDouble::get().calls(strCall.substr(0, strCall.find(' '))), std::vector<std::string>{strCall});
    }
    // The answers the media services give where they are passed on.
    neighbourDouble::get().bDeviceAccepted = false;
    neighbourDouble::get().bRecordStarts = false;
    EXPECT_FALSE(setAudioInputDevice("Gone"));
    EXPECT_FALSE(setAudioOutputDevice("Gone"));
    EXPECT_FALSE(startAudioInputRecord());
}

TEST_F(EntryPoints, MediaAnswersAreCheckedBeforeTheyAreShown)
{
    neighbourDouble& media = neighbourDouble::get();
    struct row
    {
        int nLevel;
        int nShown;
    } levels[] = {{0, 0}, {64, 64}, {128, 128}, {129, 0}, {-1, 0}};
    for (const row& r : levels)
    {
        TABLE_ROW_TRACE(levels, r);
        media.nInputLevel = media.nOutputLevel = r.nLevel;
        EXPECT_EQ(getAudioInputDeviceVol(), r.nShown);
        EXPECT_EQ(getAudioOutputDeviceVol(), r.nShown);
    }
    media.nVolume = -3;
    EXPECT_EQ(getVolumn(), 0);
    media.nVolume = 80;
    EXPECT_EQ(getVolumn(), 80);
    media.nCameraState = 1;
    EXPECT_EQ(getCameraState(), 1);
    media.nCameraState = 0;
    EXPECT_EQ(getCameraState(), 0);

    media.listInputDevice = {"Built-in Mic", "Headset Mic"};
    media.listOutputDevice = {"Speakers"};
    EXPECT_EQ(getAudioInputDeviceList(), (std::vector<std::string>{"Built-in Mic", "Headset Mic"}));
    EXPECT_EQ(getAudioOutputDeviceList(), std::vector<std::string>{"Speakers"});
    media.listOutputDevice.clear();
    EXPECT_EQ(getAudioOutputDeviceList(), std::vector<std::string>{}) << "none present is an empty list, not nil";
    media.strInputDevice = "Headset Mic";
    EXPECT_EQ(getAudioInputDeviceName(), "Headset Mic");
    EXPECT_EQ(getAudioOutputDeviceName(), "");

    // The camera in use counts only while it is present.
    media.listCamera = {"Front", "USB Cam"};
    media.strCurrentCamera = "USB Cam";
    EXPECT_EQ(getCurrentCamera(), "USB Cam");
    media.listCamera = {"Front"};
    EXPECT_EQ(getCurrentCamera(), "") << "unplugged";
    media.strCurrentCamera = "Fron";
    EXPECT_EQ(getCurrentCamera(), "") << "names compare exactly";
    media.reset();
    EXPECT_EQ(getCurrentCamera(), "");
    EXPECT_EQ(media.calls(), std::vector<std::string>{"mediaGetCurrentCamera"}) << "no camera: no list asked";
}

TEST_F(EntryPoints, DtmfLeavesByTheCallsProtocolAndTheAccountsMode)
{
    ASSERT_EQ(zizGetRegistryInt("account.ini", "1", "dtmf.type", -7), -7) << "the mode starts absent";
    struct row
    {
        int nProtocol;
        int nSendPayload;
        int nMode; // -1: leave as it is
        const char* lpszMedia;
        const char* lpszSignalled; // the stack command, or "" for none
    } rows[] = {
        {PROTOCOL_SIP, 101, -1, "mediaSendDTMFKey 4201 5 1", ""}, // absent: RFC 2833, as the stack offers
        {PROTOCOL_SIP, 101, 2, "", "sipua_info_send"},
        {PROTOCOL_SIP, 101, 1, "mediaSendDTMFKey 4201 5 1", ""},
        {PROTOCOL_SIP, 101, 3, "mediaSendDTMFKey 4201 5 1", "sipua_info_send"}, // RFC 2833 and SIP INFO
        {PROTOCOL_SIP, 128, 0, "mediaSendDTMFKey 4201 5 0", ""},
        {PROTOCOL_SIP, 101, 7, "mediaSendDTMFKey 4201 5 0", ""},
        // H.323 ignores the mode.
        {PROTOCOL_H323, 128, 1, "mediaPlayDTMFTone 5", "h323_call_send_dtmf"},
        {PROTOCOL_H323, 101, 2, "mediaSendDTMFKey 4201 5 1", ""},
    };
    for (const row& r : rows)
    {
        TABLE_ROW_TRACE(rows, r);
        if (r.nMode >= 0)
        {
            ASSERT_TRUE(zizSetRegistryInt("account.ini", "1", "dtmf.type", r.nMode));
        }
        addCall(kCall, r.nProtocol, false, MSS_CLOSED);
        {
            TalkAutoLock lock;
            QxsCallHelper::findCall(kCall)->m_streamAudio.channelSend.dtmfPayload = (int8_t)r.nSendPayload;
        }
        neighbourDouble::get().reset();
        sipuaDouble::get().reset();
        // The H.323 service keeps its callback: only what this row adds counts.
        const size_t nH323Before = fakeH323Service::get().calls("h323_call_send_dtmf").size();
        sendDtmf(kCall, '5');
        // The stack commands run on TalkD while the entry point waits.
        const auto listSip = sipuaDouble::get().calls("sipua_info_send");
        auto listH323 = fakeH323Service::get().calls("h323_call_send_dtmf");
        listH323.erase(listH323.begin(), listH323.begin() + nH323Before);
        const std::string strSignalled = r.lpszSignalled;
        EXPECT_EQ(listSip.size(), strSignalled == "sipua_info_send" ? 1u : 0u);
        EXPECT_EQ(listH323.size(), strSignalled == "h323_call_send_dtmf" ? 1u : 0u);
        if (!listSip.empty())
        {
            EXPECT_NE(listSip[0].find("kind=1"), std::string::npos) << listSip[0];
        }
        if (!listH323.empty())
        {
            EXPECT_EQ(listH323[0].strText, "5");
        }
        const std::string strMedia = r.lpszMedia;
        EXPECT_EQ(neighbourDouble::get().calls(),
                  strMedia.empty() ? std::vector<std::string>{} : std::vector<std::string>{strMedia});
        TearDown();
    }
    // No such call: nothing at all.
    neighbourDouble::get().reset();
    sendDtmf(kCall + 5, '5');
    EXPECT_TRUE(neighbourDouble::get().calls().empty());
    // The mode reads as absent again for the next run in this process.
    ASSERT_TRUE(zizSetRegistryString("account.ini", "1", "dtmf.type", ""));
    EXPECT_EQ(zizGetRegistryInt("account.ini", "1", "dtmf.type", -7), -7);
}

TEST_F(EntryPoints, CallDataIsASnapshotOfTheRecord)
{
    EXPECT_EQ(getCallData(kCall), nullptr);
    addCall(kCall, PROTOCOL_SIP, true, MSS_CLOSED);
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(kCall);
        p->m_bFarMute = true;
        // A video call is encrypted when its audio and its video carry keys.
        const char* const lpszAudioKey = "0123456789abcdef0123456789abcdef0123";
        p->m_streamAudio.channelReceive.srtpKey = chConstStringT<char>(lpszAudioKey);
        p->m_streamVideo.channelReceive.srtpKey = chConstStringT<char>("0123456789abcdef0123456789abcdef0123");
    }
    setDndOn();
    auto pData = getCallData(kCall);
    ASSERT_NE(pData, nullptr);
    EXPECT_EQ(pData->m_iCallID(), kCall);
    EXPECT_EQ(pData->m_iCallState(), (int)CS_TALKING);
    EXPECT_EQ(pData->m_iAccountID(), ACCOUNT_INDEX_P2P);
    EXPECT_EQ(textOf(pData->m_strRemoteUserName()), "1001");
    EXPECT_EQ(textOf(pData->m_strRemoteDisplayName()), "Alice");
    EXPECT_TRUE(pData->m_isTalking());
    EXPECT_TRUE(pData->m_isVideoTalking());
    EXPECT_FALSE(pData->m_isAudioTalking());
    EXPECT_TRUE(pData->m_isCallEncrypt());
    EXPECT_TRUE(pData->m_bMute());
    EXPECT_FALSE(pData->m_bHold());
    EXPECT_TRUE(pData->m_bDND());
    setDndOff();

    // Audio only, held, on no account.
    addCall(kCall + 1, 0, false, MSS_CLOSED);
    {
        TalkAutoLock lock;
        QxsCallHelper::findCall(kCall + 1)->m_bRemoteHold = true;
    }
    pData = getCallData(kCall + 1);
    ASSERT_NE(pData, nullptr);
    EXPECT_EQ(pData->m_iAccountID(), 0) << "no owning account";
    EXPECT_FALSE(pData->m_isVideoTalking());
    EXPECT_TRUE(pData->m_isAudioTalking());
    EXPECT_FALSE(pData->m_isCallEncrypt());
    EXPECT_TRUE(pData->m_bHold());
    EXPECT_FALSE(pData->m_bDND());
}

std::string stored(const char* lpszDocument, const char* lpszSection, const char* lpszKey)
{
    char sz[256];
    zizGetRegistryString(lpszDocument, lpszSection, lpszKey, sz, sizeof sz, "(none)");
    return sz;
}

TEST_F(EntryPoints, SipProfileRoundTripNeverShowsThePassword)
{
    const keptAccountStates kept;
    auto pIn = std::make_shared<SipAccountProfile>();
    pIn->setM_bEnable(true);
    pIn->setM_strUserName(bridgeMakeText("2001"));
    pIn->setM_strDisplayName(bridgeMakeText("Büro 2001"));
    pIn->setM_strAuthName(bridgeMakeText("auth2001"));
    pIn->setM_strRegisterName(bridgeMakeText("not written"));
    pIn->setM_strPassword(bridgeMakeText("s3cret"));
    pIn->setM_strServer(bridgeMakeText("sip.example.test"));
    pIn->setM_iPort(5070);
    pIn->setM_bEnableOutbound(true);
    pIn->setM_strOutboundServer(bridgeMakeText("proxy.example.test"));
    pIn->setM_iOutboundPort(5080);
    pIn->setM_iTransPort(1);
    pIn->setM_iServerExpires(600);
    setSipProfile(0, pIn);
    EXPECT_EQ(stored("account.ini", "1", "password"), "s3cret");

    const auto pOut = getSipProfile(0);
    ASSERT_NE(pOut, nullptr);
    EXPECT_TRUE(pOut->m_bEnable());
    EXPECT_EQ(textOf(pOut->m_strUserName()), "2001");
    EXPECT_EQ(textOf(pOut->m_strDisplayName()), "Büro 2001");
    EXPECT_EQ(textOf(pOut->m_strAuthName()), "auth2001");
    EXPECT_EQ(textOf(pOut->m_strRegisterName()), "auth2001") << "the authentication name";
    EXPECT_EQ(textOf(pOut->m_strPassword()), "********");
    EXPECT_EQ(textOf(pOut->m_strServer()), "sip.example.test");
    EXPECT_EQ(pOut->m_iPort(), 5070);
    EXPECT_TRUE(pOut->m_bEnableOutbound());
    EXPECT_EQ(textOf(pOut->m_strOutboundServer()), "proxy.example.test");
    EXPECT_EQ(pOut->m_iOutboundPort(), 5080);
    EXPECT_EQ(pOut->m_iTransPort(), 1);
    EXPECT_EQ(pOut->m_iServerExpires(), 600);
    {
        // The state is the account's, not the stored profile's.
        TalkAutoLock lock;
        tk_getSipAccount()->m_eRegState = 2;
    }
    EXPECT_EQ(getSipProfile(0)->m_iState(), 2);

    // The page hands back what it was shown: the stored password stays.
    pOut->setM_strServer(bridgeMakeText("sip2.example.test"));
    setSipProfile(0, pOut);
    EXPECT_EQ(stored("account.ini", "1", "password"), "s3cret");
    EXPECT_EQ(stored("account.ini", "1", "sip_server.1.address"), "sip2.example.test");
    setSipProfile(0, nullptr); // nothing to write
    pOut->setM_bEnable(false);
    setSipProfile(0, pOut);
    EXPECT_TRUE(WAIT_UNTIL([] {
        TalkAutoLock lock;
        return !tk_getSipAccount()->enabled;
    }()));
}

TEST_F(EntryPoints, H323ProfileIsTheOneAccountsWhateverTheIndex)
{
    auto pIn = std::make_shared<H323AccountProfile>();
    pIn->setM_bEnable(true);
    pIn->setM_strH323Name(bridgeMakeText("room-1"));
    pIn->setM_strExtension(bridgeMakeText("3001"));
    pIn->setM_strGatekeeperID(bridgeMakeText("gk-a"));
    pIn->setM_bGatekeeperVerify(true);
    pIn->setM_strGatekeeperUsername(bridgeMakeText("gkuser"));
    pIn->setM_strGatekeeperPassword(bridgeMakeText("gkpass"));
    pIn->setM_GatekeeperServer1(bridgeMakeText("10.0.0.1"));
    pIn->setM_GatekeeperServer1Port(1720);
    pIn->setM_GatekeeperServer2(bridgeMakeText("10.0.0.2"));
    pIn->setM_GatekeeperServer2Port(1721);
    pIn->setM_bH460Active(true);
    pIn->setM_GatekeeperType(2);
    const keptAccountStates kept;
    setH323Profile(9, pIn);
    for (int nIndex : {0, 5})
    {
        SCOPED_TRACE(nIndex);
        const auto p = getH323Profile(nIndex);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->m_bEnable());
        EXPECT_EQ(textOf(p->m_strH323Name()), "room-1");
        EXPECT_EQ(textOf(p->m_strExtension()), "3001");
        EXPECT_EQ(textOf(p->m_strGatekeeperID()), "gk-a");
        EXPECT_TRUE(p->m_bGatekeeperVerify());
        EXPECT_EQ(textOf(p->m_strGatekeeperUsername()), "gkuser");
        EXPECT_EQ(textOf(p->m_strGatekeeperPassword()), "********");
        EXPECT_EQ(textOf(p->m_GatekeeperServer1()), "10.0.0.1");
        EXPECT_EQ(p->m_GatekeeperServer1Port(), 1720);
        EXPECT_EQ(textOf(p->m_GatekeeperServer2()), "10.0.0.2");
        EXPECT_EQ(p->m_GatekeeperServer2Port(), 1721);
        EXPECT_TRUE(p->m_bH460Active());
        EXPECT_EQ(p->m_GatekeeperType(), 2);
        // Handing the masked profile back keeps the stored password.
        setH323Profile(0, p);
    }
    EXPECT_EQ(stored("default.ini", "account_h323", "gk_password"), "gkpass");
    pIn->setM_bEnable(false);
    setH323Profile(0, pIn);
    EXPECT_TRUE(WAIT_UNTIL([] {
        TalkAutoLock lock;
        return !tk_getH323Account()->enabled;
    }()));
}

TEST_F(EntryPoints, CallFeaturesRoundTrip)
{
    const auto pBefore = getCallFeatures(); // the call type steers later dials
    ASSERT_NE(pBefore, nullptr);
    if (pBefore->m_strCallType()->empty())
        pBefore->setM_strCallType(bridgeMakeText("Auto")); // what an absent type reads as
    auto pIn = std::make_shared<CallFeatures>();
    pIn->setM_strSiteName(bridgeMakeText("Board room"));
    pIn->setM_strCallType(bridgeMakeText("H.323"));
    pIn->setM_iUplinkBandwidth(2048);
    pIn->setM_iDownlinkBandwidth(4096);
    setCallFeatures(pIn);
    const auto pOut = getCallFeatures();
    ASSERT_NE(pOut, nullptr);
    EXPECT_EQ(textOf(pOut->m_strSiteName()), "Board room");
    EXPECT_EQ(textOf(pOut->m_strCallType()), "H.323");
    EXPECT_EQ(pOut->m_iUplinkBandwidth(), 2048);
    EXPECT_EQ(pOut->m_iDownlinkBandwidth(), 4096);
    setCallFeatures(pBefore);
}

TEST_F(EntryPoints, AccountStatesFollowTheAccounts)
{
    const keptAccountStates kept;
    struct row
    {
        int nSipState, nH323State, nCloudState;
        bool bSip, bH323, bCloud;
    } rows[] = {
        {0, 0, 0, false, false, false},
        {2, 1, 3, true, false, false},
        {1, 2, 2, false, true, true},
    };
    for (const row& r : rows)
    {
        TABLE_ROW_TRACE(rows, r);
        {
            TalkAutoLock lock;
            tk_getSipAccount()->m_eRegState = r.nSipState;
            tk_getH323Account()->m_eRegState = r.nH323State;
            tk_getCloudAccount()->m_eRegState = r.nCloudState;
        }
        EXPECT_EQ(getSipAccountState(0), r.nSipState);
        EXPECT_EQ(getSipAccountState(1), -1) << "only the first account, even with a cloud account";
        EXPECT_EQ(getH323AccountState(7), r.nH323State);
        EXPECT_EQ(isSipAccountRegister(), r.bSip);
        EXPECT_EQ(isH323AccountRegister(), r.bH323);
        EXPECT_EQ(isCloudAccountRegister(), r.bCloud);
    }
}

TEST_F(EntryPoints, CloudLoginNeverHandsOutTheStoredPassword)
{
    neighbourDouble& cloud = neighbourDouble::get();
    cloud.listCloudAccount = {{"8001", "pw-8001"}, {"8002", ""}};
    cloud.strCloudNumber = "8001";
    cloud.nCloudStatus = 2;
    cloud.strCloudError = "timeout";
    EXPECT_EQ(getNumberList(), (std::vector<std::string>{"8001", "8002"}));
    EXPECT_EQ(getCurrentNumber(), "8001");
    EXPECT_EQ(getCurrentStatus(), 2);
    EXPECT_EQ(getLastErrorMsg(), "timeout");
    EXPECT_EQ(getPasswordByNumber("8001"), "********");
    EXPECT_EQ(getPasswordByNumber("8002"), "") << "none remembered";
    EXPECT_EQ(getPasswordByNumber("9999"), "");

    // The mask logs in with the remembered password; anything else is the
    // user's new password.
    EXPECT_TRUE(asyncLoginByNumber("8001", "********", true));
    EXPECT_TRUE(asyncLoginByNumber("8001", "typed", false));
    EXPECT_TRUE(asyncLoginByNumber("9999", "********", true));
    EXPECT_TRUE(asyncLoginByPinCode("246810"));
    EXPECT_TRUE(syncLastAccountState());
    cancelLogin();
    EXPECT_TRUE(deleteAccountByNumber("8002"));
    EXPECT_FALSE(deleteAccountByNumber("8002"));
    EXPECT_EQ(cloud.calls(), (std::vector<std::string>{
                                 "asyncLoginByNumber 8001 pw-8001 1", "asyncLoginByNumber 8001 typed 0",
                                 "asyncLoginByNumber 9999  1", "asyncLoginByPinCode 246810",
                                 "syncLastAccountState", "cancelLogin", "deleteAccountByNumber 8002",
                                 "deleteAccountByNumber 8002"}));
    EXPECT_EQ(getNumberList(), std::vector<std::string>{"8001"});
}

TEST_F(EntryPoints, EngineStatesGoToTheMediaServices)
{
    audioEngineStatus(false);
    videoEngineStatus(true);
    EXPECT_EQ(neighbourDouble::get().calls(),
              (std::vector<std::string>{"mediaSetAudioRunningStatus 0", "mediaSetVideoRunningStatus 1"}));
}

TEST_F(EntryPoints, CaptureOrientationGoesToTheMediaServices)
{
    updateCaptureOrientation(270);
    EXPECT_EQ(neighbourDouble::get().calls(), std::vector<std::string>{"mediaUpdateCapturedOrientation 270"});
}

TEST_F(EntryPoints, PlacedCallLeavesThroughTheRegisteredSipAccount)
{
    EXPECT_FALSE(isSipAccountRegister());
    // The account page enables the account; TalkD follows the settings.
    auto pProfile = std::make_shared<SipAccountProfile>();
    pProfile->setM_bEnable(true);
    pProfile->setM_strUserName(bridgeMakeText("1001"));
    pProfile->setM_strAuthName(bridgeMakeText("1001"));
    pProfile->setM_strPassword(bridgeMakeText("pw1001"));
    pProfile->setM_strServer(bridgeMakeText("127.0.0.1"));
    pProfile->setM_iPort(5060);
    setSipProfile(0, pProfile);
    ASSERT_TRUE(WAIT_UNTIL([] {
        TalkAutoLock lock;
        return tk_getSipAccount() != nullptr && tk_getSipAccount()->enabled;
    }()));
    EXPECT_EQ(makeCall(0, true, "2001", 2), ME_NO_USABLE_ACCOUNT) << "enabled, not yet registered";

    reportRegistration(0, 2);
    ASSERT_TRUE(WAIT_UNTIL(isSipAccountRegister()));
    EXPECT_EQ(getSipAccountState(0), 2);

    const int idCall = makeCall(0, false, "2001", 2);
    ASSERT_GT(idCall, 0);
    ASSERT_TRUE(WAIT_UNTIL(!sipuaDouble::get().calls("sipua_call_invite").empty()));
    const std::vector<std::string> invites = sipuaDouble::get().calls("sipua_call_invite");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].rfind("sipua_call_invite 0 ", 0), 0u) << invites[0] << ": the first line";
    EXPECT_STREQ(sipuaDouble::get().last_invite.callee, "2001");
    auto pData = getCallData(idCall);
    ASSERT_NE(pData, nullptr);
    EXPECT_EQ(pData->m_iAccountID(), ACCOUNT_INDEX_USER);
    EXPECT_EQ(textOf(pData->m_strRemoteUserName()), "2001");
    EXPECT_FALSE(pData->m_isTalking()) << "nobody answered yet";
    EXPECT_EQ(makeCall(0, true, "2002", 2), ME_CALL_PLACING) << "one call is being placed";

    hangup(idCall);
    ASSERT_TRUE(WAIT_UNTIL(!sipuaDouble::get().calls("sipua_call_hangup").empty()));
    // The registrar drops the line: calls stop again.
    reportRegistration(0, 3);
    ASSERT_TRUE(WAIT_UNTIL(!isSipAccountRegister()));
    pProfile->setM_bEnable(false);
    setSipProfile(0, pProfile);
}

TEST_F(EntryPoints, SipStartFailureSaysWhyAndLeavesH323Ready)
{
    // Another program holds the SIP port. The port is one below the system's
    // ephemeral range: a number the system hands out for UDP can be held over
    // TCP by another program's connection, and would still read as taken once
    // this test lets it go.
    const int nPort = testSupport::freeListenPorts(1);
    ASSERT_NE(nPort, 0);
    int fdTaken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fdTaken, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    ASSERT_EQ(bind(fdTaken, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(zizSetRegistryInt("/config/system/system.ini", "sipServerOptions", "SipPort", nPort));
    ASSERT_TRUE(WAIT_UNTIL(tk_isH323ServiceAvailable())) << "the H.323 service reports its start on its own";

    sip_app_t* pApp = static_cast<sip_app_t*>(s_pAgentApp);
    ASSERT_NE(pApp, nullptr);
    const std::string strTaken = "SIP port " + std::to_string(nPort) + " is in use";
    for (const char* lpszReason : {strTaken.c_str(), "SIP service failed to start"})
    {
        SCOPED_TRACE(lpszReason);
        noteRecorder notes;
        app_report_status(pApp, SIP_SERVICE_START_FAILED);
        ASSERT_TRUE(WAIT_UNTIL(!notes.seen("ServiceInitFinish").empty()));
        const LogicNotification note = notes.seen("ServiceInitFinish")[0].note;
        EXPECT_EQ(std::get<int>(note.mapInfo.at("InitResult")), 0);
        EXPECT_EQ(std::get<std::string>(note.mapInfo.at("InitFailReason")), lpszReason);
        EXPECT_FALSE(tk_isSipServiceAvailable());
        EXPECT_TRUE(tk_isH323ServiceAvailable());
        EXPECT_TRUE(isInitSucess());
        if (fdTaken >= 0)
            close(fdTaken); // the second round: the port is free, the cause unknown
        fdTaken = -1;
    }
    // The service starts after all.
    app_report_status(pApp, SIP_SERVICE_RUNNING);
    ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable()));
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
