// The receive side: the REMB computation replayed on a fake clock, the remote
// leg fed with packets (REMB reports, trouble triggers, private feedback),
// and a decoding channel that holds its own lock while calling the leg from
// one thread and takes it in the callbacks on another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "QxsRemoteBandwidthEstimate.h"

namespace
{
TEST(RemoteRateCompute, CalmStreamAndCap)
{
    QxsRemoteRateCompute calm;
    long long now = 0;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(calm.InputParas(5, 1000000, 0, now += 1000)) << i;
    EXPECT_EQ(calm.GetRembRate(), 3145728u);

    QxsRemoteRateCompute capped;
    capped.SetMaxIncomingRate(1000000);
    EXPECT_TRUE(capped.InputParas(5, 1000000, 0, 1000));
    EXPECT_EQ(capped.GetRembRate(), 1000000u);
    // Reported again 4 s after the last report, never earlier.
    EXPECT_FALSE(capped.InputParas(5, 1000000, 0, 4999));
    EXPECT_TRUE(capped.InputParas(5, 1000000, 0, 5000));
}

TEST(RemoteRateCompute, LossDecreasesToNinetyPercentOfWhatArrives)
{
    QxsRemoteRateCompute rc;
    long long now = 0;
    EXPECT_FALSE(rc.InputParas(5, 800000, 7, now += 1000));
    EXPECT_TRUE(rc.InputParas(5, 800000, 8, now += 1000));
    EXPECT_EQ(rc.GetRembRate(), 720000u);
    // The next decrease waits 3 s.
    EXPECT_FALSE(rc.InputParas(5, 700000, 9, now += 1000));
    EXPECT_EQ(rc.GetRembRate(), 720000u);
    // Never below 49,152.
    QxsRemoteRateCompute low;
    low.InputParas(5, 20000, 7, 1000);
    low.InputParas(5, 20000, 8, 2000);
    EXPECT_EQ(low.GetRembRate(), 49152u);
    // More arriving than computed (by over 51,200): no decrease.
    QxsRemoteRateCompute over;
    over.SetMaxIncomingRate(500000);
    over.InputParas(5, 600000, 7, 1000);
    over.InputParas(5, 600000, 8, 2000);
    EXPECT_EQ(over.GetRembRate(), 500000u);
}

TEST(RemoteRateCompute, JitterThresholdsFollowTheMinimumRtt)
{
    struct Case
    {
        unsigned long rtt;
        unsigned long good, congested, divisor;
    };
    const Case cases[] = {{201, 80, 250, 15}, {200, 50, 150, 10}, {3, 50, 150, 10}};
    for (const auto& c : cases)
    {
        QxsRemoteRateCompute rc;
        rc.UpdateRTT(c.rtt);
        unsigned long g = 0, k = 0, d = 0;
        rc.GetThresholdJitter(g, k, d);
        EXPECT_EQ(g, c.good) << c.rtt;
        EXPECT_EQ(k, c.congested) << c.rtt;
        EXPECT_EQ(d, c.divisor) << c.rtt;
    }
}

struct Observer : IQxsRemoteBandWidthEstimationObserver
{
    void OnReceiveBitrateChanged(unsigned long remb, unsigned long recv) override
    {
        rembs.push_back(remb);
        recvs.push_back(recv);
    }
    void OnNetMonitorFeedback(const QxsNetMonitorFeedback& fb) override { feedbacks.push_back(fb); }
    std::vector<unsigned long> rembs;
    std::vector<unsigned long> recvs;
    std::vector<QxsNetMonitorFeedback> feedbacks;
};

webrtc::RTPHeader Header(unsigned short seq, unsigned int ts)
{
    webrtc::RTPHeader h;
    h.sequenceNumber = seq;
    h.timestamp = ts;
    return h;
}

// A 30 fps stream of 4 packets a frame, 1,000 bytes each; drop(f, p) loses packets.
template <class Drop>
void Feed(IQxsRemoteBandWidthEstimation* est, int frames, long long& now, unsigned short& seq, unsigned int& ts,
          Drop drop)
{
    for (int f = 0; f < frames; ++f)
    {
        for (int p = 0; p < 4; ++p, ++seq)
            if (!drop(f, p))
                est->IncomingPacket(now + p, 1000, Header(seq, ts), false, 0);
        now += 33;
        ts += 3000;
    }
}

TEST(RemoteLeg, ReportsRembAndSpeedsUpOnLoss)
{
    QxsRemoteRateEstimateLeg leg;
    Observer obs;
    IQxsRemoteBandWidthEstimation* est = nullptr;
    ASSERT_EQ(leg.CreateEstimation(0, &obs, est), 0);
    IQxsRemoteBandWidthEstimation* dup = nullptr;
    EXPECT_EQ(leg.CreateEstimation(0, &obs, dup), -1);
    est->SetMaxRecvRate(2000000);
    long long now = 10000;
    unsigned short seq = 0;
    unsigned int ts = 90000;
    Feed(est, 60, now, seq, ts, [](int, int) { return false; });
    ASSERT_FALSE(obs.rembs.empty());
    EXPECT_EQ(obs.rembs.front(), 2000000u);
    // Heavy loss: the REMB falls.
    Feed(est, 120, now, seq, ts, [](int f, int p) { return p == 0 && f % 2 == 0; });
    EXPECT_LT(obs.rembs.back(), 2000000u);
    EXPECT_TRUE(obs.feedbacks.empty()); // no private feedback in this leg
    IQxsRemoteBandWidthEstimation* wrong = dup;
    EXPECT_EQ(leg.DestroyEstimation(0, wrong), -1);
    EXPECT_EQ(leg.DestroyEstimation(0, est), 0);
    EXPECT_EQ(est, nullptr);
    EXPECT_TRUE(leg.IsEmpty());
}

TEST(RemoteLeg, PrivateFeedbackReplacesRemb)
{
    QxsRemoteRateEstimateLeg leg;
    leg.EnablePrivateFeedback();
    Observer cam_obs;
    Observer ds_obs;
    IQxsRemoteBandWidthEstimation* cam = nullptr;
    IQxsRemoteBandWidthEstimation* ds = nullptr;
    ASSERT_EQ(leg.CreateEstimation(1, &ds_obs, ds), 0);
    ASSERT_EQ(leg.CreateEstimation(0, &cam_obs, cam), 0);
    long long now = 10000;
    unsigned short seq = 0;
    unsigned int ts = 90000;
    // 3 s of content packets: feedback goes through the camera session's observer.
    Feed(ds, 90, now, seq, ts, [](int, int) { return false; });
    EXPECT_TRUE(ds_obs.rembs.empty());
    EXPECT_TRUE(cam_obs.rembs.empty());
    ASSERT_GE(cam_obs.feedbacks.size(), 4u);
    EXPECT_LE(cam_obs.feedbacks.size(), 6u); // at most one per 600 ms
    const QxsNetMonitorFeedback& last = cam_obs.feedbacks.back();
    EXPECT_EQ(last._stream_recvs._nums, 2);
    EXPECT_EQ(last._stream_recvs._items[1]._session, 1);
    EXPECT_GT(last._stream_recvs._items[1]._recvs, 0);
    EXPECT_GT(last._recv_kbps, 900); // 4 x 1,000 bytes at 30 fps
    EXPECT_EQ(last._loss, 0);
    EXPECT_EQ(last._by_mills, 0u); // no ping yet
    EXPECT_EQ(last._linger, 0u);
    EXPECT_EQ(leg.DestroyEstimation(0, cam), 0);
    EXPECT_EQ(leg.DestroyEstimation(1, ds), 0);
}

// A decoding channel whose own lock is held both around its calls into the
// leg and inside the leg's callbacks.
struct LockingChannel : IQxsRemoteBandWidthEstimationObserver
{
    void OnReceiveBitrateChanged(unsigned long, unsigned long) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
    }
    void OnNetMonitorFeedback(const QxsNetMonitorFeedback&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
    }
    std::mutex mutex;
    std::atomic<int> calls{0};
};

TEST(RemoteLeg, ChannelLockAndLegMutexDoNotDeadlock)
{
    for (bool private_feedback : {false, true})
    {
        SCOPED_TRACE(private_feedback);
        QxsRemoteRateEstimateLeg leg;
        if (private_feedback)
            leg.EnablePrivateFeedback();
        LockingChannel channel;
        IQxsRemoteBandWidthEstimation* est = nullptr;
        ASSERT_EQ(leg.CreateEstimation(0, &channel, est), 0);
        std::atomic<bool> stop{false};
        auto packets = std::async(std::launch::async, [&] {
            long long now = 10000;
            unsigned short seq = 0;
            unsigned int ts = 90000;
            while (!stop)
                Feed(est, 30, now, seq, ts, [](int f, int p) { return p == 1 && f % 3 == 0; });
        });
        auto control = std::async(std::launch::async, [&] {
            for (int i = 0; i < 2000 && !stop; ++i)
            {
                std::lock_guard<std::mutex> lock(channel.mutex);
                est->UpdateRTT(50 + i % 7);
                est->SetMaxRecvRate(1500000);
                est->UpdatePingRequestInfo(static_cast<unsigned int>(i));
            }
        });
        const bool done = control.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        stop = true;
        ASSERT_TRUE(done) << "the control thread is stuck: lock-order cycle";
        ASSERT_EQ(packets.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_GT(channel.calls.load(), 0);
        EXPECT_EQ(leg.DestroyEstimation(0, est), 0);
    }
}
} // namespace
