// The outgoing rate split: the worked examples as one table, the auto policy,
// pending rates, refusals, and the floor that keeps an encoder off rate 0.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "QxsOutgoingBandWidthManger.h"
#include "fake_channel.h"
#include "test_table.h"

namespace
{
struct FakeChannel : FakeChannelBase
{
    std::vector<QxsUpdateBitRateInfo> told;
    int SetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length) override
    {
        EXPECT_EQ(type, CHANN_PARAM_UPDATE_BITRATE);
        EXPECT_EQ(length, 24u);
        told.push_back(*static_cast<QxsUpdateBitRateInfo*>(value));
        return 0;
    }
};

unsigned long AllocatedOf(const QxsOutgoingBandWidthManger& m, const IQxsVideoChannel* c)
{
    for (const auto& e : m.Endpoints())
        if (e.sendptr == c)
            return e.allbr;
    return ~0ul;
}
} // namespace

TEST(OutgoingBandwidth, AddingSplitsByWaterFilling)
{
    // One registered endpoint A (target = allocation), then B is added.
    const struct
    {
        const char* what;
        unsigned long rate;
        QXS_VIDEO_STREAM_PATTERN aPattern;
        unsigned long aTarget;
        QXS_VIDEO_STREAM_PATTERN bPattern;
        unsigned long bTarget;
        unsigned long bGranted;
        long aTold; // -1: A not told
    } cases[] = {
        {"content satisfied, camera takes the rest", 2000000, VSP_CAMERA_VIDEO, 1500000, VSP_CONTENT_VIDEO, 1000000,
         1000000, 934464},
        {"both capped, budget left over", 12000000, VSP_CAMERA_VIDEO, 8000000, VSP_CONTENT_VIDEO, 6000000, 2097152,
         4194304},
        {"room for everybody in whole kbit", 4000000, VSP_CAMERA_VIDEO, 1000000, VSP_CAMERA_VIDEO, 1000000, 1000000,
         -1},
        {"target below the floor", 4000000, VSP_CAMERA_VIDEO, 1000000, VSP_CAMERA_VIDEO, 40000, 49152, -1},
        {"rate within the audio reserve", 130000, VSP_CAMERA_VIDEO, 100000, VSP_CAMERA_VIDEO, 1000000, 49152, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        QxsOutgoingBandWidthManger m;
        FakeChannel a, b;
        m.NewOutgoingRate(c.rate);
        unsigned long granted = 0;
        m.AddSendEndpt(&a, c.aTarget, VS_VAL_720P, c.aPattern, 1, granted);
        // Make A's allocation its target, as the examples start from.
        ASSERT_EQ(m.Endpoints().size(), 1u);
        const_cast<QxsOutgoingBandWidthManger::SendEndptInfo&>(m.Endpoints().front()).allbr = c.aTarget;
        a.told.clear();
        m.AddSendEndpt(&b, c.bTarget, VS_VAL_1080P, c.bPattern, 2, granted);
        EXPECT_EQ(granted, c.bGranted);
        EXPECT_EQ(m.Endpoints().size(), 2u);
        if (c.aTold < 0)
            EXPECT_TRUE(a.told.empty());
        else
        {
            ASSERT_EQ(a.told.size(), 1u);
            EXPECT_EQ(a.told[0].m_ulBitRate, static_cast<unsigned long>(c.aTold));
            EXPECT_EQ(a.told[0].m_stVideoSize, VS_VAL_720P) << "told with its registered size";
            EXPECT_EQ(AllocatedOf(m, &a), static_cast<unsigned long>(c.aTold));
        }
        EXPECT_TRUE(b.told.empty()) << "the endpoint being added is never told";
    }
}

TEST(OutgoingBandwidth, RemovalRedistributesToTheUnsatisfied)
{
    QxsOutgoingBandWidthManger m;
    FakeChannel a, b, c;
    m.NewOutgoingRate(2000000);
    unsigned long g = 0;
    m.AddSendEndpt(&a, 1500000, VS_VAL_720P, VSP_CAMERA_VIDEO, 1, g);
    m.AddSendEndpt(&b, 400000, VS_VAL_CIF, VSP_CAMERA_VIDEO, 2, g);
    m.AddSendEndpt(&c, 1000000, VS_VAL_720P, VSP_CAMERA_VIDEO, 3, g);
    ASSERT_EQ(AllocatedOf(m, &b), 400000u);
    a.told.clear();
    b.told.clear();
    m.RemoveSendEndpt(&c, 3);
    EXPECT_TRUE(b.told.empty()) << "B already has its target";
    ASSERT_FALSE(a.told.empty());
    EXPECT_EQ(a.told.back().m_ulBitRate, 1468928u);
    EXPECT_EQ(AllocatedOf(m, &a), 1468928u);

    const size_t before = a.told.size();
    m.RemoveSendEndpt(&c, 3); // not registered any more
    EXPECT_EQ(m.Endpoints().size(), 2u);
    EXPECT_EQ(a.told.size(), before);
}

TEST(OutgoingBandwidth, AutoPolicyAndPendingRate)
{
    QxsOutgoingBandWidthManger m;
    FakeChannel a, b;
    unsigned long g = 0;
    m.AddSendEndpt(&a, 700000, VS_VAL_720P, VSP_CAMERA_VIDEO, 1, g);
    EXPECT_EQ(g, 700000u);
    EXPECT_TRUE(m.Endpoints().empty());
    EXPECT_EQ(m.UpdateTargetBitRate(300000, VS_VAL_CIF, VSP_CAMERA_VIDEO, 1, g), 0);
    EXPECT_EQ(g, 300000u);

    m.NewOutgoingRate(1000000);
    m.AddSendEndpt(&a, 700000, VS_VAL_720P, VSP_CAMERA_VIDEO, 1, g);
    m.AddSendEndpt(&a, 700000, VS_VAL_720P, VSP_CAMERA_VIDEO, 1, g); // twice: one entry
    EXPECT_EQ(m.Endpoints().size(), 1u);

    m.NewOutgoingRate(0); // waits for the registry to empty
    EXPECT_EQ(m.GetOutgoingRate(), 1000000u);
    m.RemoveSendEndpt(&a, 1);
    EXPECT_EQ(m.GetOutgoingRate(), 1000000u);
    m.AddSendEndpt(&b, 500000, VS_VAL_720P, VSP_CAMERA_VIDEO, 2, g);
    EXPECT_TRUE(m.IsAutoPolicy());
    EXPECT_TRUE(m.Endpoints().empty());
    EXPECT_EQ(g, 500000u);
}

TEST(OutgoingBandwidth, UpdateRefusalsAndGrants)
{
    QxsOutgoingBandWidthManger m;
    FakeChannel a, b;
    m.NewOutgoingRate(2000000);
    unsigned long g = 0;
    m.AddSendEndpt(&a, 1000000, VS_VAL_720P, VSP_CAMERA_VIDEO, 1, g);
    m.AddSendEndpt(&b, 800000, VS_VAL_720P, VSP_CAMERA_VIDEO, 2, g);

    EXPECT_EQ(m.UpdateTargetBitRate(49151, VS_VAL_CIF, VSP_CAMERA_VIDEO, 1, g), -1);
    EXPECT_EQ(g, 0u);
    EXPECT_EQ(m.UpdateTargetBitRate(600000, VS_VAL_CIF, VSP_CONTENT_VIDEO, 1, g), -1) << "no such (leg, pattern)";

    // A asks for more than its half: it gets what B leaves, and is not told.
    a.told.clear();
    ASSERT_EQ(m.UpdateTargetBitRate(3000000, VS_VAL_1080P, VSP_CAMERA_VIDEO, 1, g), 0);
    EXPECT_EQ(g, 2000000u - 2 * 65536 - 800000);
    EXPECT_TRUE(a.told.empty());
    EXPECT_EQ(AllocatedOf(m, &a), g);
}

TEST(OutgoingBandwidth, UpdateWithinTheReserveNeverGrantsZero)
{
    QxsOutgoingBandWidthManger m;
    FakeChannel a;
    m.NewOutgoingRate(100000); // above one camera's reserve
    unsigned long g = 0;
    m.AddSendEndpt(&a, 60000, VS_VAL_CIF, VSP_CAMERA_VIDEO, 1, g);
    m.NewOutgoingRate(60000); // pending; does not apply while A is registered
    ASSERT_EQ(m.UpdateTargetBitRate(80000, VS_VAL_CIF, VSP_CAMERA_VIDEO, 1, g), 0);
    EXPECT_NE(g, 0u);

    // The reserve of two cameras eats the whole rate.
    QxsOutgoingBandWidthManger n;
    FakeChannel x, y;
    n.NewOutgoingRate(131072);
    n.AddSendEndpt(&x, 60000, VS_VAL_CIF, VSP_CAMERA_VIDEO, 1, g);
    n.AddSendEndpt(&y, 60000, VS_VAL_CIF, VSP_CAMERA_VIDEO, 2, g);
    EXPECT_EQ(g, 49152u);
    ASSERT_EQ(n.UpdateTargetBitRate(90000, VS_VAL_CIF, VSP_CAMERA_VIDEO, 1, g), 0);
    EXPECT_EQ(g, 49152u) << "an encoder given 0 stops sending";
    for (const auto& t : y.told)
        EXPECT_NE(t.m_ulBitRate, 0u);
}
