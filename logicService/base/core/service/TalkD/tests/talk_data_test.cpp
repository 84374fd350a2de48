// The talk data: records, texts of the states, the queries of a call, the
// talk-data lock and the pool's refusal of requests that do not fit.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "talk_fixture.h"
#include "test_table.h"
#include "wait_until.h"

namespace
{
class TalkData : public talkTest
{
};

TEST_F(TalkData, NewCallRecordStartsEmpty)
{
    TalkAutoLock lock;
    dataQxsCall* p = uCTalkDataHelper::dataNew<dataQxsCall>();
    EXPECT_EQ(p->m_idCall, -1);
    EXPECT_EQ(p->m_eCallStatus, CS_UNKNOWN);
    EXPECT_FALSE(p->m_pAccount.hasData());
    EXPECT_EQ(p->getProtocol(), 0);
    EXPECT_TRUE(p->m_strUserName.empty() && p->m_strDisplayName.empty() && p->m_strExtNumber.empty());
    EXPECT_FALSE(p->m_bIncomingCall || p->m_bCallEstablished || p->m_bLocalHangup || p->m_bShareStreamAsSend);
    EXPECT_EQ(p->m_streamAudio.eState, MSS_CLOSED);
    EXPECT_EQ(p->m_streamVideo.eState, MSS_CLOSED);
    EXPECT_EQ(p->m_streamShare.eState, MSS_CLOSED);
    EXPECT_EQ(p->m_streamAudio.payloadDtmf, -1);
    EXPECT_EQ(p->m_streamAudio.localCodec.payload, -1);
    EXPECT_EQ(p->m_streamVideo.localCodec.payload, 0);
    uCTalkDataHelper::dataDelete(p);
}

TEST_F(TalkData, StateTexts)
{
    const struct
    {
        int nValue;
        const char* lpszCall;
        const char* lpszShare;
        const char* lpszAccount;
    } cases[] = {
        {-1, "Unknow", "Unknow", "Unknow"},           {0, "Unplaced", "Unknow", "Disable"},
        {1, "Connecting", "Openning", "Registering"}, {2, "Ringback", "Opened", "Registered"},
        {3, "Talking", "Closing", "Register Fail"},   {4, "Finished", "Closed", "Unregistering"},
        {5, "Ringing", "Unknow", "Unregistered"},     {6, "Unknow", "Unknow", "RegisteredOnBoot"},
        {7, "Unknow", "Unknow", "Unknow"},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_STREQ(dataCall::callState2String((CallStateE)c.nValue), c.lpszCall);
        EXPECT_STREQ(dataQxsCall::shareState2String((MediaStreamStateE)c.nValue), c.lpszShare);
        EXPECT_STREQ(dataAccount::accountState2String(c.nValue), c.lpszAccount);
    }
}

TEST_F(TalkData, RegisteredOnBootDoesNotCountAsRegistered)
{
    dataAccount a;
    a.m_eRegState = 6;
    EXPECT_FALSE(a.isRegisted());
    a.m_eRegState = 2;
    EXPECT_TRUE(a.isRegisted());
}

TEST_F(TalkData, EncryptionFollowsTheKeyOfTheTalkingStream)
{
    dataQxsAccount* pAccount = addAccount(PROTOCOL_SIP, 0);
    dataQxsCall* pVideo = addTalkingCall(1, pAccount, true, false);
    dataQxsCall* pAudio = addTalkingCall(2, pAccount, false, false);
    TalkAutoLock lock;
    const std::string str32(32, 'k'), str33(33, 'k');
    pAudio->m_streamAudio.channelReceive.srtpKey = chConstStringT<char>(str32.c_str());
    EXPECT_FALSE(pAudio->isCallEncrypt()) << "32 characters are not a key";
    pAudio->m_streamAudio.channelReceive.srtpKey = chConstStringT<char>(str33.c_str());
    EXPECT_TRUE(pAudio->isCallEncrypt());

    pVideo->m_streamAudio.channelReceive.srtpKey = chConstStringT<char>(str33.c_str());
    EXPECT_FALSE(pVideo->isCallEncrypt()) << "a video talk needs its video key too";
    pVideo->m_streamVideo.channelReceive.srtpKey = chConstStringT<char>(str33.c_str());
    EXPECT_TRUE(pVideo->isCallEncrypt());
    pVideo->m_streamAudio.channelReceive.srtpKey = chConstStringT<char>(str32.c_str());
    EXPECT_FALSE(pVideo->isCallEncrypt()) << "a video talk whose audio is clear is not encrypted";
}

TEST_F(TalkData, AudioInOneDirectionIsNeitherAudioNorVideoTalking)
{
    dataQxsCall* p = addTalkingCall(3, addAccount(PROTOCOL_SIP, 0), false, false);
    TalkAutoLock lock;
    EXPECT_TRUE(p->isAudioTalking());
    p->m_streamAudio.channelReceive.hasData = false;
    EXPECT_FALSE(p->isAudioTalking());
    EXPECT_FALSE(p->isVideoTalking());
}

TEST_F(TalkData, SiteNameUpdatesTheDisplayName)
{
    const struct
    {
        const char* lpszUser;
        const char* lpszDisplay;
        const char* lpszSite;
        const char* lpszExpected;
    } cases[] = {
        {"1001", "1001", "Board room", "Board room"}, // display was the user: the site name wins
        {"1001", "Alice", "Board room", "Alice"},     // a name of its own stays
        {"1001", "", "", "1001"},                     // empty: the user is copied in
        {"1001", "Alice", "", "Alice"},               // an empty site leaves a name alone
    };
    TalkAutoLock lock;
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        dataQxsCall* p = uCTalkDataHelper::dataNew<dataQxsCall>();
        p->m_strUserName = chConstStringT<char>(c.lpszUser);
        p->m_strDisplayName = chConstStringT<char>(c.lpszDisplay);
        EXPECT_TRUE(p->setupSiteName(c.lpszSite));
        EXPECT_STREQ(p->m_strDisplayName.c_str(), c.lpszExpected);
        EXPECT_STREQ(p->m_strSiteName.c_str(), c.lpszSite);
        uCTalkDataHelper::dataDelete(p);
    }
}

TEST_F(TalkData, TraceTextNamesCallStateAndShare)
{
    dataQxsCall* p = addTalkingCall(0x6000123, addAccount(PROTOCOL_SIP, 0));
    TalkAutoLock lock;
    EXPECT_STREQ(p->toTraceString().c_str(), "Call 100663587 peer (Talking) shareSender=0 (Closed)");
}

TEST_F(TalkData, ReleaseHandsTheLockOverAndReLockRestoresTheDepth)
{
    TalkMutex& mutex = talkMutex();
    TalkAutoLock a;
    TalkAutoLock b;
    TalkAutoLock c;
    ASSERT_EQ(mutex.GetLockedTimes(), 3);
    const int nTimes = mutex.Release();
    EXPECT_EQ(nTimes, 3);
    EXPECT_FALSE(mutex.IsLocked());
    std::atomic<bool> bOtherLocked{false};
    std::thread other([&] {
        TalkAutoLock lock;
        bOtherLocked = true;
    });
    other.join();
    EXPECT_TRUE(bOtherLocked) << "another thread takes the lock while it is given up";
    mutex.ReLock(nTimes);
    EXPECT_EQ(mutex.GetLockedTimes(), 3);
    EXPECT_TRUE(mutex.IsLockedByThisThread());
    EXPECT_EQ(TalkMutex().Release(), 0) << "a thread that holds nothing gives nothing";
}

TEST_F(TalkData, PoolRefusesWhatDoesNotFitInsteadOfStopping)
{
    TalkAutoLock lock;
    EXPECT_FALSE(uCTalkDataHelper::hasRoomFor(talkDataRegionSize));
    EXPECT_EQ(uCTalkDataHelper::tryAlloc(talkDataRegionSize), nullptr);
    void* p = uCTalkDataHelper::tryAlloc(64);
    ASSERT_NE(p, nullptr);
    uCTalkDataHelper::getInstance()->manager()->m_pool.free(p);
}

TEST_F(TalkData, GlobalRecordIsOneNamedRecord)
{
    TalkAutoLock lock;
    QxsGlobalData* p = QxsGlobalData::getInstance();
    EXPECT_EQ(uCTalkDataHelper::getInstance()->manager()->m_cabin.GetNamedObject<QxsGlobalData>("QxsGlobalData"), p);
    EXPECT_FALSE(p->m_bSharing);
}
} // namespace
