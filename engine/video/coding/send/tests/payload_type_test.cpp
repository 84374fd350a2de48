// Which payload type a peer's frames go out under.
#include <gtest/gtest.h>

#include "QxsPayloadTypeAssigner.h"
#include "test_table.h"

namespace
{

QxsPayloadInfoWrapper TwoProfiles()
{
    QxsPayloadInfoWrapper w;
    // {single-slice type, multi-slice type, mode mask, profile}: mode 0
    // (single NAL units, several slices) uses the multi-slice type.
    w.m_stPayloadSets[0] = {98, 97, 3, QXS_PROFILE_BASELINE};
    w.m_stPayloadSets[1] = {100, 0, 2, QXS_PROFILE_MAIN};
    w.m_ulSetNums = 2;
    return w;
}

TEST(PayloadTypeTest, ProfileAndModePickThePeersType)
{
    const QxsPayloadInfoWrapper sets = TwoProfiles();
    const struct
    {
        QXS_VIDEO_ENCODING_PROFILE profile;
        QXS_VIDEO_ENC_PACKETIZED_MODE mode;
        unsigned char pt;
    } cases[] = {
        {QXS_PROFILE_BASELINE, QXS_PACKETIZED_SINGLE_NAL, 97},
        {QXS_PROFILE_BASELINE, QXS_PACKETIZED_NON_INTERLEAVED, 98},
        {QXS_PROFILE_MAIN, QXS_PACKETIZED_NON_INTERLEAVED, 100},
        {QXS_PROFILE_MAIN, QXS_PACKETIZED_SINGLE_NAL, 111}, // none given: the configured type
        {QXS_PROFILE_HIGH, QXS_PACKETIZED_SINGLE_NAL, 111},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        QxsPayloadTypeAssigner a;
        a.Init(sets, 111);
        EXPECT_TRUE(a.NeedsAssign(c.profile));
        EXPECT_EQ(a.AssignPayloadType(true, c.profile, c.mode), c.pt);
        EXPECT_EQ(a.CurrentPayloadType(), c.pt);
        EXPECT_FALSE(a.NeedsAssign(c.profile));
        EXPECT_FALSE(a.NeedsAssign(QXS_PROFILE_UNKNOWN));
    }
}

TEST(PayloadTypeTest, PeerCapabilityLookups)
{
    QxsPayloadTypeAssigner a;
    a.Init(TwoProfiles(), 111);
    EXPECT_EQ(a.GetSupportedProfileId(), QXS_PROFILE_MAIN);
    EXPECT_EQ(a.GetPtModeByProfileId(QXS_PROFILE_MAIN), 2);
    EXPECT_EQ(a.GetPtModeByProfileId(QXS_PROFILE_HIGH), 0);
    EXPECT_EQ(a.GetPayloadTypeByParams(QXS_PROFILE_BASELINE, QXS_PACKETIZED_NON_INTERLEAVED), 98);
    EXPECT_EQ(a.GetPayloadTypeByParams(QXS_PROFILE_MAIN, QXS_PACKETIZED_SINGLE_NAL), 0);
    EXPECT_EQ(a.GetDefaultPayloadByPrivate(), 97);

    QxsPayloadTypeAssigner empty;
    empty.Init(QxsPayloadInfoWrapper(), 111);
    EXPECT_EQ(empty.GetSupportedProfileId(), QXS_PROFILE_BASELINE);
    EXPECT_EQ(empty.GetDefaultPayloadByPrivate(), 0);
    EXPECT_EQ(empty.AssignPayloadType(false, QXS_PROFILE_HIGH, QXS_PACKETIZED_SINGLE_NAL), 111);

    // A count past the array is read as the array.
    QxsPayloadInfoWrapper bad = TwoProfiles();
    bad.m_ulSetNums = 1000;
    QxsPayloadTypeAssigner b;
    b.Init(bad, 111);
    EXPECT_EQ(b.GetPtModeByProfileId(QXS_PROFILE_HIGH), 0);

    // Two entries for one profile: the first decides.
    QxsPayloadInfoWrapper twice = TwoProfiles();
    twice.m_stPayloadSets[1] = {120, 121, 1, QXS_PROFILE_BASELINE};
    QxsPayloadTypeAssigner t;
    t.Init(twice, 111);
    EXPECT_EQ(t.GetPtModeByProfileId(QXS_PROFILE_BASELINE), 3);
    EXPECT_EQ(t.GetPayloadPrivate(QXS_PROFILE_BASELINE, QXS_PACKETIZED_SINGLE_NAL), 97);
}

} // namespace
