// The incoming rate split (smallest expectation first, floor 81,920) and the
// data-share frame-rate switch.
#include <gtest/gtest.h>

#include <vector>

#include "QxsNetAdpterPolicy.h"
#include "QxsIncomingBandWidthManager.h"
#include "fake_channel.h"
#include "test_table.h"

namespace
{
struct RecvChannel : FakeChannelBase
{
    std::vector<unsigned long> shares;
    int SetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length) override
    {
        EXPECT_EQ(type, CHANN_PARAM_MAX_RECV_RATE);
        EXPECT_EQ(length, 8u);
        shares.push_back(*static_cast<unsigned long*>(value));
        return 0;
    }
    unsigned long Last() const { return shares.empty() ? 0 : shares.back(); }
};
} // namespace

TEST(IncomingBandwidth, SplitSmallestFirstWithFloor)
{
    const struct
    {
        const char* what;
        unsigned long max;
        QXS_VIDEO_STREAM_PATTERN aType;
        unsigned long aRate;
        QXS_VIDEO_STREAM_PATTERN bType;
        unsigned long bRate;
        unsigned long aShare, bShare;
    } cases[] = {
        {"content left over goes to the camera", 1048576, VSP_CAMERA_VIDEO, 1966080, VSP_CONTENT_VIDEO, 300000, 683040,
         300000},
        {"below the reserve: everybody gets the floor", 100000, VSP_CAMERA_VIDEO, 500000, VSP_CAMERA_VIDEO, 600000, 81920,
         81920},
        {"plenty: each its expectation", 10000000, VSP_CAMERA_VIDEO, 1000000, VSP_CONTENT_VIDEO, 2000000, 1000000,
         2000000},
        {"tiny expectation lifted to the floor", 10000000, VSP_CAMERA_VIDEO, 1000, VSP_CONTENT_VIDEO, 2000000, 81920,
         2000000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        QxsIncomingBandWidthManager m;
        RecvChannel a, b;
        m.AddRecvChannel(&a, c.aRate, c.aType);
        m.AddRecvChannel(&b, c.bRate, c.bType);
        EXPECT_TRUE(a.shares.empty() && b.shares.empty()) << "allocated without a limit";
        m.SetIncomingRate(c.max);
        EXPECT_EQ(a.Last(), c.aShare);
        EXPECT_EQ(b.Last(), c.bShare);
    }
}

TEST(IncomingBandwidth, OrderDuplicatesAndRemoval)
{
    QxsIncomingBandWidthManager m;
    RecvChannel a, b, c;
    m.SetIncomingRate(3000000);
    m.AddRecvChannel(&a, 500000, VSP_CAMERA_VIDEO);
    m.AddRecvChannel(&b, 500000, VSP_CAMERA_VIDEO); // equal rate: after a
    m.AddRecvChannel(&c, 100000, VSP_CAMERA_VIDEO);
    m.AddRecvChannel(&a, 900000, VSP_CAMERA_VIDEO); // duplicate: ignored
    std::vector<IQxsVideoChannel*> order;
    for (const auto& e : m.Channels())
        order.push_back(e.chanid);
    EXPECT_EQ(order, (std::vector<IQxsVideoChannel*>{&c, &a, &b}));

    const size_t told = a.shares.size();
    m.SetIncomingRate(0); // no limit: shares stay
    EXPECT_EQ(a.shares.size(), told);
    m.SetIncomingRate(3000000);
    EXPECT_EQ(a.shares.size(), told) << "an unchanged share is not sent again";

    // Without c there is more for a and b; c hears nothing.
    m.SetIncomingRate(2 * 65536 + 3 * 200000);
    const size_t cTold = c.shares.size();
    m.RemoveRecvChannel(&c);
    EXPECT_EQ(c.shares.size(), cTold);
    EXPECT_EQ(a.Last(), 300000u);
    EXPECT_EQ(b.Last(), 300000u);
    m.RemoveRecvChannel(&c); // not registered
    EXPECT_EQ(m.Channels().size(), 2u);
}

TEST(DataShareSwitch, FrameRateFollowsWhatIsReceived)
{
    QxsFrameRateAdpterByDsSwitch s;
    EXPECT_EQ(s.QueryDataShareSwitchFrameRate(15), 15u) << "off: the encoder keeps its rate";
    s.SetRecvingFrameRate(10); // ignored while off
    s.NotifyDataSharingSwithOpt(0);
    ASSERT_TRUE(s.IsDataShareSwitchMode());
    EXPECT_EQ(s.QueryDataShareSwitchFrameRate(15), 15u) << "nothing received yet";

    const struct
    {
        unsigned long recv, desired, expected;
    } cases[] = {
        {30, 30, 30}, // step 30
        {15, 15, 30}, // step 30
        {30, 15, 15}, // step 15
        {30, 10, 10}, // step 10
        {30, 5, 5},   // step 5
        {30, 1, 1},   // step 1
        {20, 15, 20}, // step (450 + 10) / 20 = 23 -> 20
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        s.NotifyDataSharingSwithOpt(1);
        s.NotifyDataSharingSwithOpt(0);
        s.SetRecvingFrameRate(c.recv);
        EXPECT_EQ(s.QueryDataShareSwitchFrameRate(c.desired), c.expected);
    }

    // A change under 4 fps is not taken; the repeated switch keeps the rate.
    s.SetRecvingFrameRate(22);
    EXPECT_EQ(s.QueryDataShareSwitchFrameRate(15), 20u);
    s.NotifyDataSharingSwithOpt(0);
    s.SetRecvingFrameRate(10);
    EXPECT_EQ(s.QueryDataShareSwitchFrameRate(15), 30u) << "(450 + 5) / 10 = 45";
    s.NotifyDataSharingSwithOpt(1);
    EXPECT_FALSE(s.IsDataShareSwitchMode());
}
