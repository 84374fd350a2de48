// The send side of a call: session proxies, the split between camera,
// content and audio, readjusts at the heartbeat, and loss from the peer's
// per-stream counts matched against what was sent.
#include <gtest/gtest.h>

#include <vector>

#include "QxsInterHelpFuns.h"
#include "QxsLocalBandwidthEstimate.h"

namespace
{
struct RecordingObserver : IQxsLocalBandwidthEstimateObserver
{
    void OnBandwidthChanged(unsigned int rate) override { rates.push_back(rate); }
    std::vector<unsigned int> rates;
};

struct FixedAudio : IQxsAppNetAdpterCallBack
{
    unsigned long rate = 0;
    unsigned long GetCurrentBitRate() override { return rate; }
    void OnNetAdapterEvent() override {}
    unsigned long GetCfgedMinBitRate() override { return 0; }
    unsigned long GetCfgedMaxBitRate() override { return 0; }
};

QxsBandwidthConfigureInfo Cfg(unsigned long max)
{
    QxsBandwidthConfigureInfo c;
    c._cfged_min_rate = 49152;
    c._cfged_max_rate = max;
    return c;
}

struct Call
{
    explicit Call(unsigned long leg_max = 0) : leg(Cfg(leg_max), 0) {}
    QxsLocalRateEstimateProxy* Add(unsigned long session, unsigned long max, RecordingObserver& obs)
    {
        IQxsLocalBandwidthEstimation* est = nullptr;
        EXPECT_EQ(leg.CreateEstimateProxy(session, &obs, est, Cfg(max)), 0);
        return static_cast<QxsLocalRateEstimateProxy*>(est);
    }
    QxsLocalRateEstimateLeg leg;
};

TEST(LocalLeg, FirstStreamKeepsItsStartRate)
{
    Call call;
    RecordingObserver obs;
    QxsLocalRateEstimateProxy* cam = call.Add(0, 0, obs);
    EXPECT_EQ(cam->GetEvaluatedRate(), 2097152u);
    IQxsLocalBandwidthEstimation* dup = nullptr;
    EXPECT_EQ(call.leg.CreateEstimateProxy(0, &obs, dup, Cfg(1)), -1);
    IQxsLocalBandwidthEstimation* est = cam;
    IQxsLocalBandwidthEstimation* other = reinterpret_cast<IQxsLocalBandwidthEstimation*>(&obs);
    EXPECT_EQ(call.leg.DestroyEstimateProxy(0, other), -1); // not this session's estimator
    EXPECT_EQ(call.leg.DestroyEstimateProxy(1, est), -1);   // no such session
    EXPECT_EQ(call.leg.DestroyEstimateProxy(0, est), 0);
    EXPECT_EQ(est, nullptr);
    EXPECT_TRUE(call.leg.IsEmpty());
}

TEST(Allocation, SplitsBetweenCameraAndContent)
{
    struct Case
    {
        const char* name;
        unsigned long cam_max, ds_max, total;
        unsigned long cam, ds;
    };
    const Case cases[] = {
        {"thirds", 2097152, 2097152, 3000000, 1000000, 2000000},
        {"camera capped, content takes the margin", 500000, 4000000, 3000000, 500000, 2500000},
        {"both capped, the margin is lost", 400000, 600000, 3000000, 400000, 600000},
        {"a remainder of the thirds goes to nobody", 4000000, 4000000, 3000002, 1000000, 2000000},
        {"shares above 8,388,608 are cut", 9000000, 20000000, 30000000, 8388608, 8388608},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Call call;
        RecordingObserver cam_obs;
        RecordingObserver ds_obs;
        QxsLocalRateEstimateProxy* cam = call.Add(0, c.cam_max, cam_obs);
        QxsLocalRateEstimateProxy* ds = call.Add(1, c.ds_max, ds_obs);
        call.leg.AllocateBandwidthByMutex(cam, c.total);
        cam->WorkOnHearBeat();
        ds->WorkOnHearBeat();
        EXPECT_EQ(cam->GetEvaluatedRate(), c.cam);
        EXPECT_EQ(ds->GetEvaluatedRate(), c.ds);
    }
}

TEST(Allocation, AudioShareComesFromTheRegisteredProxy)
{
    Call call;
    RecordingObserver obs;
    FixedAudio audio;
    audio.rate = 300000;
    QxsLocalRateEstimateProxy* cam = call.Add(0, 4000000, obs);
    QxsLocalRateEstimateProxy* ds = call.Add(1, 4000000, obs);
    ASSERT_EQ(call.leg.RegisterAudioApp(&audio), 0);
    // Unpolled, the audio counts as 0.
    call.leg.AllocateBandwidthByMutex(nullptr, 3000000);
    cam->WorkOnHearBeat();
    ds->WorkOnHearBeat();
    EXPECT_EQ(cam->GetEvaluatedRate(), 1000000u);
    EXPECT_EQ(call.leg.RegisterAudioApp(&audio), -1);
    EXPECT_EQ(call.leg.DeRegisterAudioApp(), 0);
    EXPECT_EQ(call.leg.DeRegisterAudioApp(), -1);
    // A poll of the audio proxy reads the callback and smooths.
    QxsAudioRateDummyProxy poll(&audio);
    EXPECT_EQ(poll.GetEvaluatedBandWidth(), 300000u);
    EXPECT_EQ(poll.GetExpectedBandWidthbps(), 300000u);
    audio.rate = 100000;
    poll.GetUsedBandWidthbps();
    EXPECT_EQ(poll.GetExpectedBandWidthbps(), 300000u / 4 * 3 + 100000u / 4);
}

TEST(Allocation, OthersTakeTheirShareAtTheHeartbeat)
{
    Call call;
    RecordingObserver cam_obs;
    RecordingObserver ds_obs;
    QxsLocalRateEstimateProxy* cam = call.Add(0, 4000000, cam_obs);
    QxsLocalRateEstimateProxy* ds = call.Add(1, 4000000, ds_obs);
    call.leg.AllocateBandwidthByMutex(cam, 3000000);
    EXPECT_EQ(cam->GetEvaluatedRate(), 1000000u); // the initiator at once
    EXPECT_EQ(ds->GetEvaluatedRate(), 4000000u);  // the other waits
    call.leg.AllocateBandwidthByMutex(cam, 2400000); // a newer share replaces the waiting one
    ds->WorkOnHearBeat();
    EXPECT_EQ(ds->GetEvaluatedRate(), 1600000u);
    EXPECT_EQ(ds_obs.rates, (std::vector<unsigned int>{1600000}));
    ds->WorkOnHearBeat(); // nothing waiting: no notification
    EXPECT_EQ(ds_obs.rates.size(), 1u);
    // A share less than 3,072 bit/s from the current rate is left out.
    struct Case
    {
        unsigned long total;
        unsigned long expected;
    };
    const Case cases[] = {
        {3 * (1600000 + 3070) / 2, 1600000},        // 3,070 away: kept
        {3 * (1600000 + 3072) / 2, 1600000 + 3072}, // 3,072 away: taken
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.total);
        call.leg.AllocateBandwidthByMutex(nullptr, c.total);
        ds->WorkOnHearBeat();
        EXPECT_EQ(ds->GetEvaluatedRate(), c.expected);
    }
}

TEST(LocalLeg, PauseAndResumeAreNotReportedAsRates)
{
    Call call;
    RecordingObserver obs;
    QxsLocalRateEstimateProxy* cam = call.Add(0, 4000000, obs);
    cam->SetReAdjustBandWidthFlag(0);
    cam->WorkOnHearBeat();
    EXPECT_EQ(cam->GetEvaluatedRate(), 0u);
    EXPECT_TRUE(obs.rates.empty());
    cam->SetReAdjustBandWidthFlag(500000);
    cam->WorkOnHearBeat();
    EXPECT_TRUE(obs.rates.empty());
    cam->UpdateTargetBitRate(0); // refused
    EXPECT_EQ(cam->GetMaxBitRate(), 4000000u);
}

TEST(LossFeedback, SentCountsAgainstReceivedCounts)
{
    Call call;
    RecordingObserver obs;
    QxsLocalRateEstimateProxy* cam = call.Add(0, 4000000, obs);
    // 21 frames, 10 packets each, 40 ms apart (3,600 timestamp units); the
    // last is not finished, so 20 frames are counted.
    long long now = 1000;
    for (unsigned int f = 0; f < 21; ++f)
        for (int p = 0; p < 10; ++p)
            cam->OnSendingPacket(now += 4, 1000, 90000 + f * 3600, p == 9,
                                 static_cast<unsigned short>(f * 10 + p));
    struct Case
    {
        const char* name;
        QxsStreamRecvsInfo item;
        int result;
        unsigned long loss;
    };
    const unsigned int last = 90000 + 19 * 3600;
    const Case cases[] = {
        {"ten sent, five received: over at least 40", {last, 0, 5, 0}, 0, 13},
        {"whole window, 190 of 200", {last, 19 * 40, 190, 0}, 0, 5},
        {"more received than sent", {last, 0, 11, 0}, -1, 0},
        {"unknown session", {last, 100, 5, 7}, -1, 0},
        {"window across the start frame", {last, 40, 20, 0}, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned long loss = 99;
        QxsStreamRecvsInfo item = c.item;
        if (item._interval == 0 && c.loss == 13)
        {
            // One frame: latest - 1 ms of timestamps reaches only the last frame.
            item._interval = 1;
        }
        EXPECT_EQ(cam->UpdateLossFbInfo(&item, 1, loss), c.result);
        EXPECT_EQ(loss, c.loss);
    }
    unsigned long loss = 0;
    EXPECT_EQ(cam->UpdateLossFbInfo(nullptr, 0, loss), -1);
}

TEST(PacketCounter, WindowsWrapAndKeep120Frames)
{
    QxsPacketCounter counter;
    for (unsigned int f = 0; f < 130; ++f)
        counter.UpdateFramePktCounts(0xFFFFFFFFu - 50 * 3600 + f * 3600, 2);
    const unsigned int newest = 0xFFFFFFFFu - 50 * 3600 + 129 * 3600; // past the wrap
    EXPECT_EQ(counter.GetPktCounts(newest, 10 * 3600), 22u); // 11 frames, both ends included
    EXPECT_EQ(counter.GetPktCounts(newest, 0xFFFFFFF), 240u); // only 120 frames are kept
}
} // namespace

// Timestamp order with 32-bit wrap and the interval test the packet counter walks with.
TEST(TimestampOrder, IntervalAndWalkEnd)
{
    struct Row
    {
        unsigned int start, end, ts;
        bool in, stop;
    };
    const Row rows[] = {
        {1000, 2000, 1500, true, false},
        {1000, 2000, 1000, true, true},   // at start: counted, ends the walk
        {1000, 2000, 2000, true, false},  // at end: counted
        {1000, 2000, 2001, false, false}, // newer than end: skipped
        {1000, 2000, 999, false, true},   // before start: ends the walk
        {0xFFFFFF00u, 0x100, 0x10, true, false}, // across the wrap
        {0xFFFFFF00u, 0x100, 0xFFFFFEFFu, false, true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.ts);
        bool stop = !r.stop;
        EXPECT_EQ(QxsInterHelpFuns::TimeMillsInInterval(r.start, r.end, r.ts, stop), r.in);
        EXPECT_EQ(stop, r.stop);
    }
    EXPECT_TRUE(QxsInterHelpFuns::TsLessThan(0xFFFFFFF0u, 5));
    EXPECT_TRUE(QxsInterHelpFuns::TsMoreThan(5, 0xFFFFFFF0u));
    EXPECT_FALSE(QxsInterHelpFuns::TsLessThan(7, 7));
    // Exactly half a turn apart: neither lies before the other.
    EXPECT_FALSE(QxsInterHelpFuns::TsLessThan(0x80000000u, 0));
    EXPECT_FALSE(QxsInterHelpFuns::TsLessThan(0, 0x80000000u));
}
