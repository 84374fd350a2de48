// What the user interface observes: the core's group messages, posted as
// TalkD, the media services and the directories post them, become the
// notifications with their exact names and user info; calls drive the
// media services.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "LogicLayout.h"
#include "LogicService.h"
#include "QxsTalkApi.h"
#include "TalkDataDef.h"
#include "VolumeData.h"
#include "ZIZRegistryApi.h"
#include "_QxsAccountManager.h"
#include "_QxsTalkManager.h"
#include "_chMsgGroup.h"
#include "fake_h323_service.h"
#include "hub_fixture.h"
#include "sipua_double.h"
#include "test_table.h"
#include "wait_until.h"

namespace
{
class Notifications : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Listening from before the start: the SIP service reports that it
        // runs from its own thread, at any time after the start, and its
        // notice may be handled before startCoreReady returns.
        noteRecorder start;
        // A far end is taken for gone after this much silence (30 s in use).
        setenv("CONFCLIENT_MEDIA_SILENCE_MS", std::to_string(kSilenceMs).c_str(), 1);
        startCoreReady();
        ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable()));
        ASSERT_TRUE(WAIT_UNTIL(!start.seen("ServiceInitFinish").empty()));
        // Whatever the start posted is handled before the first test listens:
        // the shell's report passes TalkD and the account thread on its way,
        // so the count must hold over a few marks sent one after the other.
        size_t marks = start.seen("H323ServiceErrorNotify").size();
        int stable = 0;
        ASSERT_TRUE(WAIT_UNTIL(([&] {
            const size_t before = start.seen("ServiceInitFinish").size();
            send("utilGroup", 0, 0, 0);
            if (!WAIT_UNTIL(start.seen("H323ServiceErrorNotify").size() > marks))
                return false;
            marks = start.seen("H323ServiceErrorNotify").size();
            stable = start.seen("ServiceInitFinish").size() == before ? stable + 1 : 0;
            return stable >= 3;
        }())));
    }
    static void TearDownTestSuite()
    {
        StopLogicService();
        fakeH323Service::get().reset();
    }

    void SetUp() override
    {
        neighbourDouble::get().reset();
        TalkAutoLock lock;
        dataQxsAccount* pAccount = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_P2P);
        ASSERT_NE(pAccount, nullptr);
        m_idAccount = pAccount->m_idAccount;
        dataQxsCall* p = QxsCallHelper::allocIncomingCall(kCall, pAccount, "peer");
        ASSERT_NE(p, nullptr);
        p->m_strDisplayName = chConstStringT<char>("Peer Name");
        p->m_bCallEstablished = true;
        p->m_eCallStatus = CS_TALKING;
        setStreams(p, true, true, true);
    }
    void TearDown() override
    {
        settle();
        TalkAutoLock lock;
        QxsCallHelper::setCallPassed(kCall);
        QxsCallHelper::freeCall(kCall);
    }

    static void setStreams(dataQxsCall* p, bool bAudio, bool bVideo, bool bShare)
    {
        p->m_streamAudio.channelSend.hasData = p->m_streamAudio.channelReceive.hasData = bAudio;
        p->m_streamVideo.channelSend.hasData = p->m_streamVideo.channelReceive.hasData = bVideo;
        p->m_streamShare.channelSend.hasData = p->m_streamShare.channelReceive.hasData = bShare;
    }
    template <class F> void changeCall(F fn)
    {
        TalkAutoLock lock;
        fn(QxsCallHelper::findCall(kCall));
    }

    static void send(const char* lpszGroup, unsigned uMessage, unsigned long wParam, long lParam,
                     const void* pExtra = nullptr, int nExtra = 0)
    {
        ASSERT_TRUE(msgPostGroupMessageEx(lpszGroup, uMessage, wParam, lParam, nExtra, pExtra));
    }
    // Everything posted before has been handled: the LogicService thread
    // takes its messages in order, and this one ends with a notification.
    void settle()
    {
        const size_t n = notes.seen("H323ServiceErrorNotify").size();
        send("utilGroup", 0, 0, 0);
        ASSERT_TRUE(WAIT_UNTIL(notes.seen("H323ServiceErrorNotify").size() > n));
    }
    // The notifications after the handling of what was sent, without the settle marks.
    std::vector<seenNote> seenNow()
    {
        settle();
        std::vector<seenNote> list;
        for (seenNote& s : notes.seen())
            if (s.note.strName != "H323ServiceErrorNotify")
                list.push_back(s);
        return list;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> list;
        for (const seenNote& s : seenNow())
            list.push_back(s.note.strName);
        return list;
    }
    static int intOf(const seenNote& s, const char* lpszKey)
    {
        const int* p = s.note.intValue(lpszKey);
        EXPECT_NE(p, nullptr) << s.note.strName << " lacks " << lpszKey;
        return p == nullptr ? -12345 : *p;
    }
    static std::string textOf(const seenNote& s, const char* lpszKey)
    {
        const std::string* p = s.note.textValue(lpszKey);
        EXPECT_NE(p, nullptr) << s.note.strName << " lacks " << lpszKey;
        return p == nullptr ? "<none>" : *p;
    }
    static std::vector<std::string> keysOf(const seenNote& s)
    {
        std::vector<std::string> list;
        for (const auto& [key, value] : s.note.mapInfo)
            list.push_back(key);
        return list;
    }

    static constexpr int kCall = 4101;
    static constexpr int kSilenceMs = 2000;
    int m_idAccount = -1;
    noteRecorder notes;
};

TEST_F(Notifications, CallEventsCarryTheCallSnapshot)
{
    struct row
    {
        unsigned uMessage;
        int idCall;
        long lParam;
        const char* lpszName;
        bool bAccount; // the snapshot names the owner account
        bool bHold;
    };
    const row rows[] = {
        {0x301002, kCall, 0, "TalkConnectingNotify", true, false},
        {0x301003, kCall, 0, "TalkRingbackNotify", true, false},
        {0x301006, kCall, 0, "TalkIncomingNotify", true, false},
        {0x301007, kCall, 1, "TalkRemoteHoldNotify", false, true},
        {0x301007, kCall, 0, "TalkRemoteHoldNotify", false, false},
        {0x301008, kCall, 0, "TalkFarMuteNotify", false, false},
        {0x30100c, kCall, 0, "TalkAutoAnswerNotify", false, false},
        // A call TalkD no longer knows: only its id.
        {0x301002, 4999, 0, "TalkConnectingNotify", false, false},
        {0x301008, 4999, 0, "TalkFarMuteNotify", false, false},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << std::hex << r.uMessage << std::dec << " call " << r.idCall);
        notes.clear();
        send("talkGroup", r.uMessage, r.idCall, r.lParam);
        const auto list = seenNow();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].note.strName, r.lpszName);
        EXPECT_TRUE(list[0].bOnLogicThread);
        EXPECT_EQ(keysOf(list[0]), std::vector<std::string>{"TalkData"});
        auto pData = list[0].note.talkData("TalkData");
        ASSERT_NE(pData, nullptr);
        EXPECT_EQ(pData->m_iCallID(), r.idCall);
        EXPECT_EQ(pData->m_iAccountID(), r.bAccount ? m_idAccount : 0);
        EXPECT_EQ(pData->m_bHold(), r.bHold);
        EXPECT_FALSE(pData->m_isTalking()) << "set by the established notice only";
        if (r.idCall == kCall)
        {
            ASSERT_NE(pData->m_strRemoteUserName(), nullptr);
            EXPECT_EQ(*pData->m_strRemoteUserName(), "peer");
            ASSERT_NE(pData->m_strRemoteDisplayName(), nullptr);
            EXPECT_EQ(*pData->m_strRemoteDisplayName(), "Peer Name");
        }
        else
        {
            EXPECT_EQ(pData->m_strRemoteUserName(), nullptr);
            EXPECT_EQ(pData->m_strRemoteDisplayName(), nullptr);
        }
    }
    notes.clear();
    send("talkGroup", 0x30100b, kCall, 0);
    send("talkGroup", 0x301103, kCall, 0);
    send("talkGroup", 0x301999, kCall, 0);
    EXPECT_TRUE(names().empty());
}

TEST_F(Notifications, EstablishedCallStartsItsMediaThenTellsTheTalkingState)
{
    send("talkGroup", 0x301004, kCall, 0);
    send("talkGroup", 0x30100d, kCall, 2); // only the video restarts
    const auto list = seenNow();
    ASSERT_EQ(list.size(), 2u);
    for (const seenNote& s : list)
    {
        EXPECT_EQ(s.note.strName, "TalkEstablishedNotify");
        auto pData = s.note.talkData("TalkData");
        ASSERT_NE(pData, nullptr);
        EXPECT_TRUE(pData->m_isTalking());
        EXPECT_TRUE(pData->m_isVideoTalking());
        EXPECT_FALSE(pData->m_isAudioTalking());
        EXPECT_FALSE(pData->m_isCallEncrypt());
        EXPECT_EQ(pData->m_iAccountID(), m_idAccount);
    }
    EXPECT_EQ(neighbourDouble::get().calls(),
              (std::vector<std::string>{"mediaSetVideoRunningStatus 1", "StartMediaStream 4101 0",
                                        "mediaSetVideoRunningStatus 1", "StartMediaStream 4101 1"}));

    // Audio only: the camera is not started; a call with no stream at all
    // is reported and still told as established, never a stop.
    for (bool bAudio : {true, false})
    {
        SCOPED_TRACE(bAudio);
        notes.clear();
        neighbourDouble::get().reset();
        changeCall([bAudio](dataQxsCall* p) { setStreams(p, bAudio, false, false); });
        send("talkGroup", 0x301004, kCall, 0);
        const auto listOne = seenNow();
        ASSERT_EQ(listOne.size(), 1u);
        EXPECT_EQ(listOne[0].note.talkData("TalkData")->m_isAudioTalking(), bAudio);
        EXPECT_EQ(neighbourDouble::get().calls(), std::vector<std::string>{"StartMediaStream 4101 0"});
    }

    // A call that is gone, or whose record went while its media started: nothing told.
    notes.clear();
    neighbourDouble::get().reset();
    send("talkGroup", 0x301004, 4999, 0);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(neighbourDouble::get().calls().empty());
    neighbourDouble::get().fnStartMediaStream = [](int) { return MediaStart::Failed; };
    send("talkGroup", 0x301004, kCall, 0);
    EXPECT_TRUE(names().empty());
}

// The audio engine takes one stream: the call a transfer placed starts only
// once the transferred call's session is gone, also when that call's far end
// hung up first and its end is still on its way to this thread.
TEST_F(Notifications, ACallPlacedByATransferStopsTheTransferredCallsMediaFirst)
{
    constexpr int kNew = 4102;
    for (const bool bTransferredEnded : {false, true})
    {
        SCOPED_TRACE(bTransferredEnded);
        notes.clear();
        neighbourDouble::get().reset();
        {
            TalkAutoLock lock;
            dataQxsCall* p = QxsCallHelper::allocOutgoingCall(kNew);
            ASSERT_NE(p, nullptr);
            p->m_pAccount.setPointer(QxsCallHelper::findCall(kCall)->m_pAccount.data());
            p->m_idTransferredCall = kCall;
            p->m_bCallEstablished = true;
            p->m_eCallStatus = CS_TALKING;
            setStreams(p, true, false, false);
            if (bTransferredEnded)
                QxsCallHelper::setCallPassed(kCall);
        }
        send("talkGroup", 0x301004, kNew, 0);
        EXPECT_EQ(names(), std::vector<std::string>{"TalkEstablishedNotify"});
        EXPECT_EQ(neighbourDouble::get().calls(),
                  (std::vector<std::string>{"mediaDestroySession 4101", "StartMediaStream 4102 0"}));
        TalkAutoLock lock;
        QxsCallHelper::setCallPassed(kNew);
        QxsCallHelper::freeCall(kNew);
    }
}

TEST_F(Notifications, FinishedCallTearsDownItsMediaAndUnmutes)
{
    for (const bool bExtra : {true, false})
    {
        SCOPED_TRACE(bExtra);
        notes.clear();
        neighbourDouble::get().reset();
        devSetInputMute(true);
        devSetOutputMute(true);
        const int32_t nCode = 487;
        // Finished calls are told whether or not TalkD still has the record.
        send("talkGroup", 0x301005, 4999, 3, bExtra ? &nCode : nullptr, bExtra ? 4 : 0);
        const auto list = seenNow();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].note.strName, "TalkFinishedNotify");
        EXPECT_EQ(keysOf(list[0]), (std::vector<std::string>{"CallID", "CallResult", "FinishCode"}));
        EXPECT_EQ(intOf(list[0], "CallID"), 4999);
        EXPECT_EQ(intOf(list[0], "CallResult"), 3);
        EXPECT_EQ(intOf(list[0], "FinishCode"), bExtra ? 487 : 0);
        EXPECT_EQ(neighbourDouble::get().calls(),
                  (std::vector<std::string>{"mediaMuteVideoInput 0", "mediaDestroySession 4999"}));
        EXPECT_FALSE(devGetInputMute());
        EXPECT_FALSE(devGetOutputMute());
    }
}

// A call whose media encryption could not start (its media start hung it
// up) finishes with a code that says so, whatever TalkD's end code; its next
// finish, or another call's, does not.
TEST_F(Notifications, ACallHungUpForItsEncryptionFinishesWithThatReason)
{
    notes.clear();
    neighbourDouble::get().fnStartMediaStream = [](int) { return MediaStart::NoEncryption; };
    send("talkGroup", 0x301004, kCall, 0);
    settle();
    EXPECT_TRUE(notes.seen("TalkEstablishedNotify").empty()) << "a call that is gone is not announced";
    const int32_t nCode = 200;
    send("talkGroup", 0x301005, kCall, 2, &nCode, 4);
    send("talkGroup", 0x301005, kCall, 2, &nCode, 4);
    neighbourDouble::get().fnStartMediaStream = [](int) { return MediaStart::Failed; };
    send("talkGroup", 0x301004, kCall, 0);
    send("talkGroup", 0x301005, kCall, 2, &nCode, 4);
    settle();
    const auto listFinished = notes.seen("TalkFinishedNotify");
    ASSERT_EQ(listFinished.size(), 3u);
    EXPECT_EQ(intOf(listFinished[0], "FinishCode"), kTalkFinishNoEncryption);
    EXPECT_EQ(intOf(listFinished[0], "CallResult"), 2);
    EXPECT_EQ(intOf(listFinished[1], "FinishCode"), 200);
    EXPECT_EQ(intOf(listFinished[2], "FinishCode"), 200);
}

TEST_F(Notifications, ContentSharingFollowsTheCall)
{
    // Negotiated 1280 x 720 at 25; call 4999 negotiated nothing.
    neighbourDouble::get().mapEncNego[kCall] = (uint64_t(25) << 32) | (1280u << 16) | 720u;
    struct row
    {
        unsigned uMessage;
        int idCall;
        long lParam;
        std::vector<std::string> listName;
        std::vector<std::string> listMedia;
    };
    const unsigned long hShare = tk_getShareHandle();
    const std::string strHandle = std::to_string(hShare);
    const row rows[] = {
        {0x301201, kCall, 1, {"ScreenShareSendNotify"},
         {"mediaStartShareSend 4101 1 " + strHandle, "mediaUpdateEncParams 4101 1 1280 720 25"}},
        {0x301201, 4999, 0, {"ScreenShareReceivedNotify"},
         {"mediaStartShareRecv 4999 0", "mediaUpdateEncParams 4999 1 768 448 30"}},
        {0x301202, kCall, 0, {}, {"mediaStopShareStream 4101", "mediaStartShareRecv 4101 0"}},
        {0x301202, kCall, 1, {}, {"mediaStopShareStream 4101", "mediaStartShareSend 4101 1 " + strHandle}},
        {0x301203, 4999, 1, {"ScreenShareStopedNotify"},
         {"mediaStopShareStream 4999", "mediaUpdateEncParams 4999 1 0 0 0"}},
        {0x301204, kCall, 1, {}, {}},
        {0x301204, 4999, 0, {"ScreenShareStopedNotify", "ScreenShareReceivedNotify"},
         {"mediaStopShareStream 4999", "mediaStartShareRecv 4999 0", "mediaUpdateEncParams 4999 1 768 448 30"}},
        {0x301205, kCall, 0, {}, {"mediaOpenShareStream 4101 0"}},
        {0x301207, kCall, 0, {}, {"mediaStopShareStream 4101", "mediaStartShareSend 4101 1 " + strHandle}},
        {0x301209, 4999, 0, {"ScreenShareStopedNotify"},
         {"mediaStopShareAsSource", "mediaUpdateEncParams 4999 1 0 0 0"}},
        {0x301501, kCall, 0, {}, {"UpdateCodecList 4101"}},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << std::hex << r.uMessage << std::dec << " call " << r.idCall << " l "
                                        << r.lParam);
        notes.clear();
        auto mapEnc = neighbourDouble::get().mapEncNego;
        neighbourDouble::get().reset();
        neighbourDouble::get().mapEncNego = mapEnc;
        send("talkGroup", r.uMessage, r.idCall, r.lParam);
        const auto list = seenNow();
        std::vector<std::string> listName;
        for (const seenNote& s : list)
        {
            listName.push_back(s.note.strName);
            EXPECT_EQ(intOf(s, "CallID"), r.idCall);
        }
        EXPECT_EQ(listName, r.listName);
        EXPECT_EQ(neighbourDouble::get().calls(), r.listMedia);
        // "ShareSend" only where the stop says which side sent.
        for (const seenNote& s : list)
            if (s.note.strName == "ScreenShareStopedNotify")
            {
                if (r.uMessage == 0x301209)
                    EXPECT_EQ(s.note.intValue("ShareSend"), nullptr);
                else
                    EXPECT_EQ(intOf(s, "ShareSend"), 1);
            }
    }
}

TEST_F(Notifications, SharedWindowAsCameraTakesTheScreenSize)
{
    for (const bool bScreen : {true, false})
    {
        SCOPED_TRACE(bScreen);
        setMainScreenSizeReader(bScreen ? +[](double* w, double* h) {
            *w = 1920.7;
            *h = 1080.2;
            return true;
        }
                                        : nullptr);
        notes.clear();
        neighbourDouble::get().reset();
        send("talkGroup", 0x301208, kCall, 77);
        EXPECT_EQ(names(), std::vector<std::string>{"ScreenShareSendNotify"});
        EXPECT_EQ(neighbourDouble::get().calls(),
                  std::vector<std::string>{bScreen ? "mediaStartShareAsSource 77 1920 1080"
                                                   : "mediaStartShareAsSource 77 0 0"});
    }
    setMainScreenSizeReader(nullptr);
}

TEST_F(Notifications, KeyFramesAndBitRatesGoToTheRightStream)
{
    const uint32_t uRate = 512000;
    struct row
    {
        const char* lpszWhat;
        unsigned uMessage;
        int idCall;
        long lParam;
        bool bExtra;
        bool bShare; // the call has a content stream
        std::vector<std::string> listMedia;
    };
    // The SIP call sends a content key frame too while sharing is active.
    const bool bSharing = tk_hasShareStream();
    const row rows[] = {
        {"SIP key frame", 0x301301, kCall, 0, false, true,
         bSharing ? std::vector<std::string>{"mediaSendKeyFrame 4101 1", "mediaSendKeyFrame 4101 0"}
                  : std::vector<std::string>{"mediaSendKeyFrame 4101 1"}},
        {"SIP key frame, no content stream", 0x301301, kCall, 0, false, false, {"mediaSendKeyFrame 4101 1"}},
        {"key frame for a call that is gone", 0x301301, 4999, 1, false, true, {}},
        {"main bit rate", 0x301302, kCall, 1, true, true, {"mediaResetVideoBitrate 4101 1 512000"}},
        {"bit rate without data", 0x301302, kCall, 1, false, true, {}},
        {"bit rate for a call that is gone", 0x301302, 4999, 1, true, true, {}},
        {"content bit rate", 0x301302, kCall, 0, true, true,
         bSharing ? std::vector<std::string>{"mediaResetVideoBitrate 4101 0 512000"} : std::vector<std::string>{}},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.lpszWhat);
        neighbourDouble::get().reset();
        changeCall([&r](dataQxsCall* p) { setStreams(p, true, true, r.bShare); });
        send("talkGroup", r.uMessage, r.idCall, r.lParam, r.bExtra ? &uRate : nullptr, r.bExtra ? 4 : 0);
        EXPECT_TRUE(names().empty());
        EXPECT_EQ(neighbourDouble::get().calls(), r.listMedia);
    }
}

TEST_F(Notifications, AccountAndServiceStates)
{
    // Protocol 2, state -1 in the upper half.
    send("accountGroup", 0x300001, 7, long((0xffffu << 16) | 2u));
    send("accountGroup", 0x300001, 3, long((2u << 16) | 1u));
    auto list = seenNow();
    ASSERT_EQ(list.size(), 2u);
    const int expected[2][3] = {{2, -1, 7}, {1, 2, 3}};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(list[i].note.strName, "AccountStateChangeNotify");
        EXPECT_EQ(intOf(list[i], "AccountProtocol"), expected[i][0]);
        EXPECT_EQ(intOf(list[i], "AccountState"), expected[i][1]);
        EXPECT_EQ(intOf(list[i], "AccountID"), expected[i][2]);
    }

    // The SIP service failed: told why, AudioD not started, readiness kept.
    struct row
    {
        long lParam; // the port found taken
        const char* lpszReason;
    } failures[] = {{0, "SIP service failed to start"}, {5060, "SIP port 5060 is in use"},
                    {70000, "SIP service failed to start"}};
    for (const row& r : failures)
    {
        TABLE_ROW_TRACE(failures, r);
        notes.clear();
        send("accountGroup", 0x300004, 0, r.lParam);
        list = seenNow();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].note.strName, "ServiceInitFinish");
        EXPECT_EQ(intOf(list[0], "InitResult"), 0);
        EXPECT_EQ(textOf(list[0], "InitFailReason"), r.lpszReason);
        EXPECT_TRUE(neighbourDouble::get().calls("startAudio").empty());
        EXPECT_TRUE(isInitSucess());
    }
}

TEST_F(Notifications, DirectoryNetworkCameraAndCloudNotices)
{
    zizSetRegistryInt("user.ini", "MissCalls", "nMissCallCount", 4);
    const double adRatio[2] = {4.0 / 3, 16.0 / 9};
    const char szAddress[] = "203.0.113.9";
    struct row
    {
        const char* lpszGroup;
        unsigned uMessage;
        unsigned long wParam;
        long lParam;
        const void* pExtra;
        int nExtra;
        const char* lpszName; // null: nothing is posted
        std::vector<std::pair<std::string, std::string>> listInfo; // key -> value as text; "-" no dictionary
    };
    const row rows[] = {
        {"PhoneBookGroup", 0xa0001, 0, 0, nullptr, 0, "TalkMissCallNotify", {{"MissCall", "4"}}},
        {"PhoneBookGroup", 0xa0030, 1, 0, nullptr, 0, "CloudContactChangeNotify",
         {{"CloudContactChangeType", "CloudContactEnable"}, {"CloudContactMsgExtra", "1"}}},
        {"PhoneBookGroup", 0xa0030, 0, 0, nullptr, 0, "CloudContactChangeNotify",
         {{"CloudContactChangeType", "CloudContactEnable"}, {"CloudContactMsgExtra", "0"}}},
        {"PhoneBookGroup", 0xa0031, 0, 0, nullptr, 0, "CloudContactChangeNotify",
         {{"CloudContactChangeType", "CloudContactUpdate"}}},
        {"PhoneBookGroup", 0xa0032, 0, 0, nullptr, 0, "CloudContactChangeNotify",
         {{"CloudContactChangeType", "CloudContactUpdateResult"}, {"CloudContactMsgExtra", "1"}}},
        {"PhoneBookGroup", 0xa0033, 0, 0, nullptr, 0, "CloudContactChangeNotify",
         {{"CloudContactChangeType", "CloudContactUpdateResult"}, {"CloudContactMsgExtra", "0"}}},
        {"mediaGroup", 0xd0007, 9, 1, adRatio, sizeof(adRatio), "VideoSizeChangeNotify",
         {{"CallID", "9"}, {"Ratio", std::to_string(16.0 / 9)}, {"VideoType", "4"}}},
        {"mediaGroup", 0xd0007, 9, 0, adRatio, sizeof(adRatio), "VideoSizeChangeNotify",
         {{"CallID", "9"}, {"Ratio", std::to_string(16.0 / 9)}, {"VideoType", "2"}}},
        {"mediaGroup", 0xd0007, 9, 0, nullptr, 0, nullptr, {}},
        {"mediaGroup", 0xd0009, 0, 0, nullptr, 0, "CameraOpenResultNotify", {{"Result", "1"}}},
        {"mediaGroup", 0xd000a, 0, 0, nullptr, 0, "CameraOpenResultNotify", {{"Result", "0"}}},
        {"mediaGroup", 0xd0004, 0, 0, nullptr, 0, nullptr, {}},
        {"mediaGroup", 0xd0008, 0, 0, nullptr, 0, nullptr, {}},
        {"utilGroup", 2, 0, 0, nullptr, 0, nullptr, {}},
        {"networkGroup", 0xb0007, 1, 0, szAddress, sizeof(szAddress), "NATStatusChangeNotify",
         {{"NATIPAddress", "203.0.113.9"}, {"NATSuccess", "1"}}},
        {"networkGroup", 0xb0007, 0, 0, szAddress, sizeof(szAddress), "NATStatusChangeNotify", {{"NATSuccess", "0"}}},
        // An address without its terminator ends with the data.
        {"networkGroup", 0xb0007, 1, 0, szAddress, 4, "NATStatusChangeNotify",
         {{"NATIPAddress", "203."}, {"NATSuccess", "1"}}},
        {"cloud_account_msg_group", 0x8000, 0, 1, nullptr, 0, "CloudContactAccountNotify",
         {{"CloudAccountChangeType", "CloudAccountStatus"}}},
        {"cloud_account_msg_group", 0x8000, 0, 2, nullptr, 0, "CloudContactAccountNotify",
         {{"CloudAccountChangeType", "CloudAccountLoginFail"}}},
        {"cloud_account_msg_group", 0x8000, 0, 3, nullptr, 0, "CloudContactAccountNotify",
         {{"CloudAccountChangeType", "CloudAccountDelete"}}},
        {"cloud_account_msg_group", 0x8000, 0, 4, nullptr, 0, "CloudContactAccountNotify",
         {{"CloudAccountChangeType", "CloudAccountAdd"}}},
        {"cloud_account_msg_group", 0x8000, 0, 0, nullptr, 0, "CloudContactAccountNotify",
         {{"CloudAccountChangeType", ""}}},
        {"cloud_account_msg_group", 0x8000, 0, 5, nullptr, 0, "CloudContactAccountNotify",
         {{"CloudAccountChangeType", ""}}},
        {"cloud_account_msg_group", 0x8001, 0, 1, nullptr, 0, nullptr, {}},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.lpszGroup << " " << std::hex << r.uMessage << std::dec << " w "
                                        << r.wParam << " l " << r.lParam);
        notes.clear();
        send(r.lpszGroup, r.uMessage, r.wParam, r.lParam, r.pExtra, r.nExtra);
        const auto list = seenNow();
        if (r.lpszName == nullptr)
        {
            EXPECT_TRUE(list.empty());
            continue;
        }
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].note.strName, r.lpszName);
        EXPECT_TRUE(list[0].note.bHasInfo);
        std::vector<std::pair<std::string, std::string>> listInfo;
        for (const auto& [key, value] : list[0].note.mapInfo)
        {
            if (const int* p = std::get_if<int>(&value))
                listInfo.emplace_back(key, std::to_string(*p));
            else if (const double* p = std::get_if<double>(&value))
                listInfo.emplace_back(key, std::to_string(*p));
            else if (const std::string* p = std::get_if<std::string>(&value))
                listInfo.emplace_back(key, *p);
        }
        EXPECT_EQ(listInfo, r.listInfo);
    }

    // Notifications without user info.
    notes.clear();
    send("networkGroup", 0xb0002, 0, 0);
    const auto list = seenNow();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].note.strName, "NetworkChangeNotify");
    EXPECT_FALSE(list[0].note.bHasInfo);
    EXPECT_FALSE(notes.seen("H323ServiceErrorNotify").back().note.bHasInfo);
}

TEST_F(Notifications, MediaServicesAskTalkDForKeyFramesBitRatesAndHangUps)
{
    // A dead stream of a call the far end holds: the call stays.
    changeCall([](dataQxsCall* p) { p->m_bRemoteHold = true; });
    send("mediaGroup", 0xd0003, kCall, 0);
    settle();
    changeCall([](dataQxsCall* p) {
        EXPECT_FALSE(p->m_bLocalHangup);
        p->m_bRemoteHold = false;
    });
    // The far video stops while its sound goes on: the call stays. The watch
    // may still follow the call from this report when the sound stops below
    // (it looks again only every few hundred milliseconds): the silence is
    // timed from here.
    const auto dead = std::chrono::steady_clock::now();
    neighbourDouble::get().mapAudioIdle[kCall] = 20;
    send("mediaGroup", 0xd0003, kCall, 0);
    settle();
    changeCall([](dataQxsCall* p) { EXPECT_FALSE(p->m_bLocalHangup) << "the sound is alive"; });
    // Sound and video both gone: the call goes on through the silence
    // limit, is then hung up, and its finish says why; TalkD then ends it.
    neighbourDouble::get().mapAudioIdle[kCall] = 1500;
    send("mediaGroup", 0xd0001, kCall, 0);
    settle();
    changeCall([](dataQxsCall* p) { EXPECT_FALSE(p->m_bLocalHangup) << "a second of silence may be a dip"; });
    ASSERT_TRUE(WAIT_UNTIL(!notes.seen("TalkFinishedNotify").empty()));
    // The watch counts whole milliseconds of its own clock: the end may come
    // a fraction of one before the test's clock says so (0.4 ms once, on two
    // loaded cores).
    EXPECT_GE(std::chrono::steady_clock::now() - dead, std::chrono::milliseconds(kSilenceMs - 1000 - 5));
    const auto listFinished = notes.seen("TalkFinishedNotify");
    EXPECT_EQ(intOf(listFinished[0], "CallID"), kCall);
    EXPECT_EQ(intOf(listFinished[0], "CallResult"), 0);
    EXPECT_EQ(intOf(listFinished[0], "FinishCode"), kTalkFinishNoMedia);
    EXPECT_FALSE(neighbourDouble::get().calls("mediaDestroySession 4101").empty());
}

// A call whose far end went quiet is looked at again until the silence
// limit: one that is heard again in time, or held, or whose only dead stream
// is the content, is never ended.
TEST_F(Notifications, ASilenceTheFarEndRecoversFromKeepsTheCall)
{
    struct step
    {
        const char* what;
        unsigned message;
        long lParam;
        bool bHeld;
        int nAudioIdleAfter; // what the sound's idle time becomes after the report
        bool bVideoAlive;
    };
    const step steps[] = {
        {"sound back during the silence", 0xd0001, 0, false, 30, false},
        {"video back during the silence", 0xd0003, 0, false, 5000, true},
        {"held by the far end", 0xd0003, 0, true, 5000, false},
        {"only the content is silent", 0xd0003, 1, false, 5000, false},
    };
    for (const step& c : steps)
    {
        SCOPED_TRACE(c.what);
        changeCall([&](dataQxsCall* p) { p->m_bRemoteHold = c.bHeld; });
        neighbourDouble::get().mapAudioIdle[kCall] = 5000;
        send("mediaGroup", c.message, kCall, c.lParam);
        settle();
        neighbourDouble::get().mapAudioIdle[kCall] = c.nAudioIdleAfter;
        const auto start = std::chrono::steady_clock::now();
        auto reported = start;
        // Past the limit; the video transport reports a live stream now and
        // then while it lives.
        ASSERT_TRUE(WAIT_UNTIL(([&] {
            const auto now = std::chrono::steady_clock::now();
            if (c.bVideoAlive && now - reported > std::chrono::milliseconds(200))
            {
                send("mediaGroup", 0xd0004, kCall, 0);
                reported = now;
            }
            return now - start > std::chrono::milliseconds(kSilenceMs + 500);
        }())));
        settle();
        EXPECT_TRUE(notes.seen("TalkFinishedNotify").empty());
        changeCall([](dataQxsCall* p) { EXPECT_FALSE(p->m_bLocalHangup); });
    }
}
} // namespace

namespace
{
// A far end that drops out twice, each time for less than the silence limit
// but for longer than it taken together, keeps the call: each silence counts
// from its own start. When it then goes for good the call ends one limit
// after that last silence began, not sooner. (A dead report comes a second
// into a silence: the limit of 2 s leaves a second after it.)
TEST_F(Notifications, EachSilenceCountsFromItsOwnStart)
{
    const auto pass = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        return WAIT_UNTIL(std::chrono::steady_clock::now() >= until);
    };
    const auto firstSilence = std::chrono::steady_clock::now();
    for (int outage = 1; outage <= 2; ++outage)
    {
        SCOPED_TRACE(outage);
        neighbourDouble::get().mapAudioIdle[kCall] = 1500;
        send("mediaGroup", 0xd0001, kCall, 0);
        settle();
        ASSERT_TRUE(pass(kSilenceMs / 4)); // 1.5 s of this silence, with the second before the report
        neighbourDouble::get().mapAudioIdle[kCall] = 30;
        ASSERT_TRUE(pass(kSilenceMs / 4)); // heard again for a few of the watch's looks
        settle();
        ASSERT_TRUE(notes.seen("TalkFinishedNotify").empty()) << "ended by a silence shorter than the limit";
    }
    ASSERT_GT(std::chrono::steady_clock::now() - firstSilence, std::chrono::milliseconds(kSilenceMs - 1000))
        << "the two silences together pass the limit";
    neighbourDouble::get().mapAudioIdle[kCall] = 1500;
    const auto dead = std::chrono::steady_clock::now();
    send("mediaGroup", 0xd0001, kCall, 0);
    ASSERT_TRUE(WAIT_UNTIL(!notes.seen("TalkFinishedNotify").empty()));
    EXPECT_GE(std::chrono::steady_clock::now() - dead, std::chrono::milliseconds(kSilenceMs - 1000 - 100));
    EXPECT_EQ(intOf(notes.seen("TalkFinishedNotify")[0], "FinishCode"), kTalkFinishNoMedia);
}
} // namespace

// The far end's receiver reports on the call's sound go to the call's video
// as they come; one whose record is cut short goes nowhere.
TEST_F(Notifications, TheSoundsReceiverReportsGoToTheCallsVideo)
{
    const MediaVoiceReportMsg report{40, 3, 12, 5, 17, 83200, 9};
    send("mediaGroup", MEDIA_MSG_VOICE_REPORT, kCall, 0, &report, sizeof(report));
    send("mediaGroup", MEDIA_MSG_VOICE_REPORT, kCall, 0, &report, sizeof(report) - 4);
    settle();
    EXPECT_EQ(neighbourDouble::get().calls("mediaVoiceReport"),
              std::vector<std::string>{"mediaVoiceReport 4101 12 5 9"});
}
