// Accounts: state changes and their messages, loading from the settings,
// configuration changes, the finders and new call ids.
#include <gtest/gtest.h>

#include <set>

#include "talk_fixture.h"
#include "test_table.h"

namespace
{
class Accounts : public talkTest
{
protected:
    std::vector<seenMessage> accountMessages()
    {
        std::vector<seenMessage> list;
        for (const seenMessage& m : seen())
            if ((m.uMessage & 0xFFFF00) == 0x300000)
                list.push_back(m);
        return list;
    }
};

TEST_F(Accounts, StateChangeRules)
{
    const struct
    {
        unsigned uProtocol;
        int nIndex;
        const char* lpszServer;
        int nAsked;
        int nExpected;
    } cases[] = {
        {PROTOCOL_H323, 0, "", 2, 5},           // no gatekeeper: always unregistered
        {PROTOCOL_H323, 0, "gk.test", 2, 2},
        {PROTOCOL_SIP, 0, "", 3, 5},            // a failure without a server is "unregistered"
        {PROTOCOL_SIP, 0, "", 2, 2},
        {PROTOCOL_SIP, 1, "", 3, 3},            // the cloud account keeps its failure
        {PROTOCOL_H323, 16, "", 2, 2},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        dataQxsAccount* p = addAccount(c.uProtocol, c.nIndex, c.lpszServer, false);
        TalkAutoLock lock;
        p->m_eRegState = -1;
        p->changeAccountState(c.nAsked);
        EXPECT_EQ(p->m_eRegState, c.nExpected);
        QxsAccountHelper::clearGhostAccountData();
    }
}

TEST_F(Accounts, StateChangesAreAnnouncedOnce)
{
    dataQxsAccount* p = addAccount(PROTOCOL_SIP, 0, "sip.test", true);
    {
        TalkAutoLock lock;
        p->m_eRegState = -1;
        p->changeAccountState(2);
        p->changeAccountState(2); // the same state again: nothing
        p->changeAccountState(3);
    }
    const std::vector<seenMessage> list = accountMessages();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].uMessage, (unsigned)MSG_ACCOUNT_STATE_CHANGED);
    EXPECT_EQ(list[0].wParam, 0u);
    EXPECT_EQ((uint32_t)list[0].lParam, 0x20002u);
    EXPECT_EQ(list[1].uMessage, (unsigned)MSG_ACCOUNT_REGISTERED);
    EXPECT_EQ(list[1].lParam, 2);
    EXPECT_EQ(list[2].uMessage, (unsigned)MSG_ACCOUNT_STATE_CHANGED);
    EXPECT_EQ((uint32_t)list[2].lParam, 0x30002u);
    EXPECT_EQ(list[3].uMessage, (unsigned)MSG_ACCOUNT_UNREGISTERED);
    EXPECT_EQ(list[3].lParam, 2);
}

TEST_F(Accounts, LoadedFromSettingsInOrderAndDisabledUntilReported)
{
    set("account.1.enable", "1", "0");
    set("account.1.sip_server.1.address", "sip.example.test", "");
    set("account.1.user_name", "1001", "");
    set("default.account_h323.enable", "1", "0");
    set("default.account_h323.name", "room", "");
    set("account_h323.gk_server.1.address", "gk.example.test", "");
    QxsAccountManager::getInstance();
    {
        TalkAutoLock lock;
        const struct
        {
            unsigned uProtocol;
            int nIndex;
            const char* lpszServer;
            const char* lpszUser;
            bool bEnabled;
        } expected[] = {
            {PROTOCOL_H323, 0, "gk.example.test", "room", true}, {PROTOCOL_SIP, 0, "sip.example.test", "1001", true},
            {PROTOCOL_SIP, 1, "", "", false},                     {PROTOCOL_H323, 16, "127.0.0.1", "", true},
            {PROTOCOL_SIP, 16, "127.0.0.1", "", false},
        };
        const auto& list = uCTalkDataHelper::getInstance()->manager()->m_listAccount;
        ASSERT_EQ(list.size(), 5);
        auto it = list.begin();
        for (const auto& e : expected)
        {
            TABLE_ROW_TRACE(expected, e);
            const dataQxsAccount* p = (*it).data();
            EXPECT_EQ(p->m_eProtocol, e.uProtocol);
            EXPECT_EQ(p->m_idAccount, e.nIndex);
            EXPECT_STREQ(p->m_strServer.c_str(), e.lpszServer);
            EXPECT_STREQ(p->m_strUser.c_str(), e.lpszUser);
            EXPECT_EQ(p->enabled, e.bEnabled);
            EXPECT_EQ(p->m_eRegState, 0) << "Disable until a report or a change arrives";
            ++it;
        }
    }
    EXPECT_TRUE(accountMessages().empty()) << "loading posts nothing";
    QxsAccountManager::releaseInstance();
}

TEST_F(Accounts, EnablingThePeerToPeerAccountRegistersIt)
{
    QxsAccountManager::getInstance();
    dataQxsAccount* pP2P = nullptr;
    {
        TalkAutoLock lock;
        pP2P = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_P2P);
        ASSERT_NE(pP2P, nullptr);
    }
    set("account.17.enable", "1", "0");
    set("account.17.sip_server.1.address", "", "");
    // The registry's change notice goes to every handler of the section.
    {
        msgObject msg(0x9001, 0, 0);
        QxsAccountHandler handler;
        TalkAutoLock lock; // the loaders run under the talk-data lock
        ASSERT_TRUE(handler.LoadP2PAccount(PROTOCOL_SIP)); // a handler on the same section
        handler.OnConfigChanged(msg);
        EXPECT_EQ(handler.account()->m_eRegState, 2);
        EXPECT_STREQ(handler.account()->m_strServer.c_str(), "") << "the configured address replaces 127.0.0.1";
        set("account.17.enable", "0", "0");
        handler.OnConfigChanged(msg);
        EXPECT_EQ(handler.account()->m_eRegState, 0);
    }
    QxsAccountManager::releaseInstance();
}

TEST_F(Accounts, FindersWalkInCreationOrder)
{
    dataQxsAccount* pH323 = addAccount(PROTOCOL_H323, 0, "gk.test");
    dataQxsAccount* pSip = addAccount(PROTOCOL_SIP, 0, "sip.test");
    dataQxsAccount* pCloud = addAccount(PROTOCOL_SIP, 1, "cloud.test");
    addAccount(PROTOCOL_H323, 16, "127.0.0.1");
    addAccount(PROTOCOL_SIP, 16, "127.0.0.1");
    TalkAutoLock lock;
    EXPECT_EQ(QxsAccountHelper::findUsableAccountByProtocol(PROTOCOL_SIP), pSip);
    EXPECT_EQ(QxsAccountHelper::findUsableAccountByProtocol(PROTOCOL_H323), pH323);
    EXPECT_EQ(QxsAccountHelper::findUsableAccountByServerName("cloud.test"), pCloud);
    EXPECT_EQ(QxsAccountHelper::findUsableAccountByServerName("CLOUD.test"), nullptr) << "case counts";
    EXPECT_EQ(QxsAccountHelper::findAccount(PROTOCOL_SIP, 1), pCloud);
    pSip->enabled = false;
    EXPECT_EQ(QxsAccountHelper::findUsableAccountByProtocol(PROTOCOL_SIP), pCloud) << "a disabled account is not usable";
}

TEST_F(Accounts, CallIdsAreInRangeAndDistinctWithinOneMillisecond)
{
    std::set<int> ids;
    for (int i = 0; i < 2000; ++i)
    {
        const int id = dataQxsAccount::voipGenCallId();
        EXPECT_GE(id, 0x6000000);
        EXPECT_LE(id, 0x6FFFFFF);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 2000u) << "calls dialled in the same millisecond share no id";
}
} // namespace
