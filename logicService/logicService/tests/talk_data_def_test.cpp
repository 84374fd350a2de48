// The bridge's value objects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TalkDataDef.h"

TEST(BridgeObjects, StartEmpty)
{
    TalkData call;
    EXPECT_EQ(call.m_iCallID(), 0);
    EXPECT_EQ(call.m_iAccountID(), 0) << "a call without an owning account keeps 0";
    EXPECT_FALSE(call.m_isTalking());
    EXPECT_EQ(call.m_strRemoteUserName(), nullptr);
    IDataCallLog log;
    EXPECT_EQ(log.m_objContact(), nullptr);
    EXPECT_EQ(log.m_tickBorn(), 0);
    IDataContact contact;
    EXPECT_EQ(contact.m_listNumber(), nullptr);
    EXPECT_EQ(contact.m_strJianPin(), nullptr);
}

TEST(BridgeObjects, SharedValuesStayAliveWhenSetAgain)
{
    TalkStatistics stats;
    stats.setM_strProtocol(bridgeMakeText("SIP"));
    stats.setM_strProtocol(stats.m_strProtocol());
    ASSERT_NE(stats.m_strProtocol(), nullptr);
    EXPECT_EQ(*stats.m_strProtocol(), "SIP");

    auto pair = std::make_shared<IPhoneNumPair>();
    pair->setM_strNum(bridgeMakeText("1001"));
    auto list = std::make_shared<IPhoneNumList>(IPhoneNumList{pair});
    auto contact = std::make_shared<IDataContact>();
    contact->setM_listNumber(list);
    IDataCallLog log;
    log.setM_objContact(contact);
    contact.reset();
    list.reset();
    pair.reset();
    ASSERT_NE(log.m_objContact(), nullptr) << "the holder owns what it was given";
    EXPECT_EQ(*log.m_objContact()->m_listNumber()->at(0)->m_strNum(), "1001");
}

TEST(BridgeObjects, ConcurrentSetterAndGetterSeeWholeValues)
{
    TalkData call;
    const bridgeText a = bridgeMakeText(std::string(64, 'a'));
    const bridgeText b = bridgeMakeText(std::string(64, 'b'));
    std::atomic<bool> bStop{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 20000; ++i)
                call.setM_strRemoteDisplayName(bridgeMakeText(*(i % 2 ? a : b)));
            bStop = true;
        });
    while (!bStop)
    {
        const bridgeText seen = call.m_strRemoteDisplayName();
        if (seen != nullptr)
        {
            ASSERT_TRUE(*seen == *a || *seen == *b);
        }
    }
    writer.join();
    EXPECT_NE(call.m_strRemoteDisplayName(), nullptr);
}
