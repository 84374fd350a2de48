// FEC status from reported loss, extra FEC packets from spare bandwidth, and
// which FEC packets of a frame one endpoint needs.
#include <gtest/gtest.h>

#include <vector>

#include "IQxsEncPacketing.h"
#include "QxsFecStatusPolicy.h"
#include "QxsRtpPacket.h"
#include "test_table.h"

namespace
{

TEST(FecStatusTest, LossClasses)
{
    const struct
    {
        unsigned long loss;
        int status;
    } cases[] = {{0, -1}, {1, 0}, {3, 1}, {4, 2}, {10, 3}, {11, 4}, {25, 6}, {26, 7}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(QxsFecStatusGetter::GetFecStatus(c.loss), c.status);
    }
}

TEST(FecStatusTest, StartUpWindowFollowsTheFirstRoundTrip)
{
    const struct
    {
        std::vector<unsigned long long> rtts;
        unsigned long long space;
    } cases[] = {{{100, 1000, 300}, 2200}, {{1000, 100}, 2200}, {{1000}, 3000}, {{5000}, 4000}, {{}, 2000}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        QxsInterFecStatusInfo info(0);
        for (unsigned long long r : c.rtts)
            info.UpdateRTT(r);
        EXPECT_EQ(info.GetSpaceMs(), c.space);
    }
}

TEST(FecStatusTest, StepsUpThroughLearningAndOneClassAtATimeAboveFour)
{
    QxsInterFecStatusInfo info(0);
    const struct
    {
        long long now;
        unsigned long long loss;
        int status;
        bool changed;
    } steps[] = {
        {1500, 30, -1, false},  // start-up window: ignored
        {5000, 30, 3, true},    // learning: capped at 10 %
        {12000, 30, 4, true},   // stable: one step, to at least 4
        {13000, 30, 4, false},  // within 2 s of the last step up
        {15000, 30, 5, true},   // 3 s after it
        {15100, 45, 5, false},  // above 40 %: a bad report
    };
    for (const auto& s : steps)
    {
        TABLE_ROW_TRACE(steps, s);
        EXPECT_EQ(info.UpdateLossInfo(s.loss, s.now), s.status);
        EXPECT_EQ(info.IsStatusChanged(), s.changed);
    }
}

// Brings a status holder to `status`, stable, with no pending loss events.
QxsInterFecStatusInfo StableAt(int status)
{
    QxsInterFecStatusInfo info(0);
    info.UpdateLossInfo(0, 11000); // ends learning
    info.SetFecStatusPrivate(status, 11000);
    return info;
}

TEST(FecStatusTest, StepsDownAfterTheHoldTime)
{
    {
        SCOPED_TRACE("class 6, 2 % for more than 8 s: straight to 2");
        QxsInterFecStatusInfo info = StableAt(6);
        EXPECT_EQ(info.UpdateLossInfo(2, 20000), 6);
        EXPECT_EQ(info.UpdateLossInfo(2, 28000), 6);
        EXPECT_EQ(info.UpdateLossInfo(2, 28001), 2);
    }
    {
        SCOPED_TRACE("a 12 % report inside the hold: down to 4");
        QxsInterFecStatusInfo info = StableAt(6);
        info.UpdateLossInfo(2, 20000);
        info.UpdateLossInfo(12, 24000);
        EXPECT_EQ(info.UpdateLossInfo(2, 28001), 4);
    }
    {
        SCOPED_TRACE("class 1 needs more than 60 s");
        QxsInterFecStatusInfo info = StableAt(1);
        info.UpdateLossInfo(0, 20000);
        EXPECT_EQ(info.UpdateLossInfo(0, 80000), 1);
        EXPECT_EQ(info.UpdateLossInfo(0, 80001), 0);
    }
}

TEST(FecStatusTest, AnOldLossEventDoesNotHoldTheStatusUpOnACleanNetwork)
{
    QxsInterFecStatusInfo info = StableAt(4);
    info.UpdateRawLoss(true, 12000); // the last loss the peer reported
    EXPECT_EQ(info.GetAccumedFrameLosts(), 1u);
    // Only clean reports follow, and no further loss event.
    EXPECT_EQ(info.UpdateLossInfo(0, 14000), 4); // the event is recent: held
    EXPECT_EQ(info.UpdateLossInfo(0, 17000), 4); // expired: observation starts
    EXPECT_EQ(info.GetAccumedFrameLosts(), 0u);
    EXPECT_EQ(info.UpdateLossInfo(0, 25001), 2);
}

TEST(FecStatusTest, WithPrivateFeedbackHeavyLossNeedsLossEvents)
{
    QxsInterFecStatusInfo info = StableAt(4);
    info.SetInternalFbEnabled();
    EXPECT_EQ(info.UpdateLossInfo(30, 20000), 4);
    info.UpdateRawLoss(true, 20100);
    info.UpdateRawLoss(true, 20200);
    EXPECT_EQ(info.UpdateLossInfo(30, 20300), 5);
    EXPECT_EQ(info.GetAccumedFrameLosts(), 0u);
}

TEST(FecRedundancyTest, SpareBandwidthBuysExtraFecPackets)
{
    QxsFecRedundancyPolicy p;
    // Updates every 200 ms: the ninth unloaded one starts redundancy.
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_FALSE(p.UpdateRate(800000, i * 200, 12, 2000000));
    }
    EXPECT_TRUE(p.UpdateRate(800000, 1600, 12, 2000000));
    EXPECT_EQ(p.GetRedFecs(), 6u); // 900,000 x 12 / 800,000 = 13, cut to 6

    // Loaded (rate not below 2 Mbit/s): down by one, then reset.
    EXPECT_TRUE(p.UpdateRate(2200000, 1800, 12, 5000000));
    EXPECT_EQ(p.GetRedFecs(), 5u);
    EXPECT_TRUE(p.UpdateRate(2200000, 2000, 12, 5000000));
    EXPECT_EQ(p.GetRedFecs(), 0u);

    // A rate above the bandwidth resets at once; a long run starts after 4 s
    // with four updates.
    QxsFecRedundancyPolicy q;
    q.UpdateRate(100000, 0, 2, 1000000);
    q.UpdateRate(100000, 1000, 2, 1000000);
    q.UpdateRate(100000, 2000, 2, 1000000);
    EXPECT_TRUE(q.UpdateRate(100000, 4001, 2, 1000000));
    EXPECT_EQ(q.GetRedFecs(), 6u);
    EXPECT_TRUE(q.UpdateRate(1200000, 4200, 2, 1000000));
    EXPECT_EQ(q.GetRedFecs(), 0u);
}

TEST(FecRedundancyTest, OnlyTheFecPacketsTheStatusAsksForAreOwnNeed)
{
    int status = -1;
    for (int s = 0; s < 8; ++s)
    {
        if (QxsFecStatusGetter::GetFecPktCnts(s, 10) == 2)
        {
            status = s;
            break;
        }
    }
    ASSERT_GE(status, 0);
    const struct
    {
        unsigned char index, count;
        bool beyond;
    } cases[] = {{0, 4, false}, {1, 4, false}, {2, 4, true}, {3, 4, true}, {0, 2, false}, {0, 1, false}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        unsigned char bytes[12 + 20] = {0x80, 127};
        bytes[12 + 4] = c.index;
        bytes[12 + 5] = c.count;
        bytes[12 + 6] = 10; // media packets of the frame
        QxsRtpPacket fec(bytes, sizeof bytes);
        EXPECT_EQ(QxsFecBeyondOwnNeed(fec, status), c.beyond);
    }
}

} // namespace
