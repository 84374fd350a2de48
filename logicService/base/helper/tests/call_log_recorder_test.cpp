// The call-log recorder: scenarios of talk events, as TalkD posts them to
// "talkGroup", turned into call-log rows and the missed-call count.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "CallLogManager.h"
#include "PhoneBookApi.h"
#include "PhoneBookManager.h"
#include "ZIZRegistryApi.h"
#include "_QxsAccountManager.h"
#include "_QxsTalkManager.h"
#include "_TalkData.h"
#include "_chByteCollecter.h"
#include "_chMsgGroup.h"
#include "main_thread_environment.h"
#include "test_folder.h"
#include "test_table.h"
#include "wait_until.h"

namespace
{
mainThreadEnvironment* g_pMain = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("calllog_test_main")));
const bool s_bRoot = [] {
    const std::string strRoot = testRoot();
    mkdir((strRoot + "/data").c_str(), 0700);
    return true;
}();

struct row
{
    int eType;
    int eStream;
    std::string strNumber;
    std::string strName;
    bool bCloud;
    unsigned int uProtocol;
};

std::vector<row> rows()
{
    std::vector<row> list;
    const PhoneBookDataArray results = pb_getCallLogList(CLT_ALL, chConstStringT<char>(""));
    pbAutoLock lock;
    for (int i = 0; i < results.size(); ++i)
        if (const dataCallLog* p = results[i].toCallLog())
            list.push_back({p->m_eType, p->m_iStreamType, p->m_strNumber.c_str(), p->m_strName.c_str(),
                            p->m_bCloudCallLog, p->m_uProtocol});
    return list;
}

int missCount()
{
    return zizGetRegistryInt("user.ini", "MissCalls", "nMissCallCount", 0);
}

dataQxsAccount* account(unsigned uProtocol, int nIndex, const char* lpszServer)
{
    TalkAutoLock lock;
    dataQxsAccount* p = QxsAccountHelper::findAccount(uProtocol, nIndex);
    if (p == nullptr)
        p = QxsAccountHelper::alloc(uProtocol, nIndex);
    p->m_strServer = chConstStringT<char>(lpszServer);
    p->enabled = true;
    p->m_eRegState = 2;
    return p;
}

void post(unsigned int uMessage, int idCall, long lParam = 0)
{
    msgPostGroupMessage(chConstStringT<char>("talkGroup"), uMessage, idCall, lParam);
}

class recorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pb_clearCallLog(CLT_ALL);
        zizSetRegistryInt("user.ini", "MissCalls", "nMissCallCount", 0);
        zizSetRegistryInt("user.ini", "CallControl", "bSaveCallHistory", 1);
        m_pSip = account(PROTOCOL_SIP, 0, "sip.test");
        m_pCloud = account(PROTOCOL_SIP, ACCOUNT_INDEX_CLOUD, "cloud.test");
        m_pH323 = account(PROTOCOL_H323, 0, "gk.test");
        CallLogManager::getInstance();
    }
    void TearDown() override { CallLogManager::releaseInstance(); }

    // A call as TalkD keeps it, moved to the finished calls.
    static void call(int id, dataQxsAccount* pAccount, bool bIncoming, const char* lpszUser, const char* lpszServer,
                     const char* lpszExt = "", bool bVideo = false)
    {
        TalkAutoLock lock;
        dataQxsCall* p = bIncoming ? QxsCallHelper::allocIncomingCall(id, pAccount, chConstStringT<char>(lpszUser))
                                   : QxsCallHelper::allocOutgoingCall(id);
        p->m_pAccount.setPointer(pAccount);
        p->m_strUserName = chConstStringT<char>(lpszUser);
        p->m_strServerName = chConstStringT<char>(lpszServer);
        p->m_strExtNumber = chConstStringT<char>(lpszExt);
        p->m_strVoipName = chConstStringT<char>("Far End");
        p->m_eCallStatus = CS_TALKING;
        for (dataStream* s : {(dataStream*)&p->m_streamAudio, (dataStream*)&p->m_streamVideo})
        {
            const bool bOn = s == &p->m_streamAudio || bVideo;
            s->channelSend.hasData = bOn;
            s->channelReceive.hasData = bOn;
        }
    }
    static void establish(int id)
    {
        {
            TalkAutoLock lock;
            QxsCallHelper::findCall(id)->m_bCallEstablished = true;
        }
        post(0x301004, id);
        // The recorder looks at the live call when it hears the event.
        drain();
    }
    static void finish(int id, int nReason)
    {
        {
            TalkAutoLock lock;
            QxsCallHelper::setCallPassed(id);
        }
        post(0x301005, id, nReason);
    }
    // Lets the recorder hear everything posted so far.
    static void drain() { ASSERT_TRUE(PUMP_UNTIL(g_pMain, !g_pMain->thread()->HasMessageQueued())); }
    static bool waitRows(size_t n) { return PUMP_UNTIL(g_pMain, rows().size() == n); }

    dataQxsAccount* m_pSip = nullptr;
    dataQxsAccount* m_pCloud = nullptr;
    dataQxsAccount* m_pH323 = nullptr;
};

TEST_F(recorderTest, finishedCallsBecomeRows)
{
    struct Case
    {
        const char* lpszWhat;
        int nAccount; // 0 SIP, 1 cloud, 2 H.323
        bool bIncoming;
        const char* lpszUser;
        const char* lpszServer;
        const char* lpszExt;
        bool bEstablish;
        int nReason;
        row expected;
        int nMissAdded;
    };
    const Case cases[] = {
        {"dialled, never connected", 0, false, "1001", "sip.test", "22", false, 0,
         {CLT_DIALED, CLST_AUDIO, "1001##22", "Far End", false, 2}, 0},
        {"dialled through a foreign server", 0, false, "1001", "far.test", "22", true, 0,
         {CLT_DIALED, CLST_AUDIO, "1001@far.test##22", "Far End", false, 2}, 0},
        {"declined by the user", 0, true, "5001", "sip.test", "", false, 2,
         {CLT_RECEIVED, CLST_AUDIO, "5001", "Far End", false, 2}, 0},
        {"rang unanswered", 0, true, "5001", "", "", false, 0, {CLT_MISSED, CLST_AUDIO, "5001", "Far End", false, 2}, 1},
        {"caller of a foreign server", 0, true, "5001", "far.test", "", true, 0,
         {CLT_RECEIVED, CLST_AUDIO, "5001@far.test", "Far End", false, 2}, 0},
        {"the cloud account", 1, false, "8001", "cloud.test", "", true, 0,
         {CLT_DIALED, CLST_AUDIO, "8001", "Far End", true, 2}, 0},
        {"H.323", 2, false, "7001", "gk.test", "", true, 0, {CLT_DIALED, CLST_AUDIO, "7001", "Far End", false, 1}, 0},
    };
    dataQxsAccount* accounts[] = {m_pSip, m_pCloud, m_pH323};
    int id = 100;
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        SCOPED_TRACE(c.lpszWhat);
        pb_clearCallLog(CLT_ALL);
        const int nMiss = missCount();
        call(++id, accounts[c.nAccount], c.bIncoming, c.lpszUser, c.lpszServer, c.lpszExt);
        if (c.bEstablish)
            establish(id);
        finish(id, c.nReason);
        ASSERT_TRUE(waitRows(1));
        const row r = rows()[0];
        EXPECT_EQ(r.eType, c.expected.eType);
        EXPECT_EQ(r.eStream, c.expected.eStream);
        EXPECT_EQ(r.strNumber, c.expected.strNumber);
        EXPECT_EQ(r.strName, c.expected.strName);
        EXPECT_EQ(r.bCloud, c.expected.bCloud);
        EXPECT_EQ(r.uProtocol, c.expected.uProtocol);
        EXPECT_EQ(missCount(), nMiss + c.nMissAdded);
    }
}

TEST_F(recorderTest, overlappingCallsKeepTheirOwnMedia)
{
    // A video call is established, then an audio call; the video call ends
    // first and is logged as video, the audio call as audio.
    call(201, m_pSip, false, "1001", "sip.test", "", true);
    establish(201);
    call(202, m_pSip, true, "5001", "sip.test", "", false);
    establish(202);
    finish(201, 0);
    ASSERT_TRUE(waitRows(1));
    EXPECT_EQ(rows()[0].eStream, CLST_VIDEO);
    finish(202, 0);
    ASSERT_TRUE(waitRows(2));
    EXPECT_EQ(rows()[0].eStream, CLST_AUDIO);
    EXPECT_EQ(rows()[0].eType, CLT_RECEIVED);
}

TEST_F(recorderTest, declinedByTheCoreIsMissedAtOnce)
{
    chByteCollecter args(4 + 4 + 4 + 11 + 4);
    args << chConstStringT<char>("6001") << chConstStringT<char>("Busy Caller") << (unsigned int)2;
    msgPostGroupMessageEx(chConstStringT<char>("talkGroup"), 0x301103, 486, 0, args.size(), args.data());
    ASSERT_TRUE(waitRows(1));
    EXPECT_EQ(rows()[0].eType, CLT_MISSED);
    EXPECT_EQ(rows()[0].strNumber, "6001");
    EXPECT_EQ(rows()[0].strName, "Busy Caller");
    EXPECT_EQ(missCount(), 1);
    // A call gone from the finished calls and a conference call leave no row.
    post(0x301005, 999);
    {
        call(301, m_pSip, false, "1001", "sip.test");
        TalkAutoLock lock;
        QxsCallHelper::findCall(301)->m_bCallFromConference = true;
    }
    finish(301, 0);
    call(302, m_pSip, false, "1002", "sip.test");
    finish(302, 0);
    ASSERT_TRUE(waitRows(2));
    EXPECT_EQ(rows()[0].strNumber, "1002");
}

TEST_F(recorderTest, switchedOff)
{
    zizSetRegistryInt("user.ini", "CallControl", "bSaveCallHistory", 0);
    call(401, m_pSip, true, "5001", "", "");
    finish(401, 0);
    chByteCollecter args(4 + 4 + 4 + 1 + 4);
    args << chConstStringT<char>("6001") << chConstStringT<char>("x") << (unsigned int)2;
    msgPostGroupMessageEx(chConstStringT<char>("talkGroup"), 0x301103, 486, 0, args.size(), args.data());
    drain();
    zizSetRegistryInt("user.ini", "CallControl", "bSaveCallHistory", 1);
    // Switched on again: the next call is logged, the two before are not.
    call(402, m_pSip, false, "1001", "sip.test");
    finish(402, 0);
    ASSERT_TRUE(waitRows(1));
    EXPECT_EQ(rows()[0].strNumber, "1001");
    EXPECT_EQ(missCount(), 0);
}
} // namespace
