// Active probing: segments, send steps and their packets, the limit test,
// the responder's measurement, and whole probes over a simulated path.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <vector>

#include "QxsActiveProbe.h"
#include "QxsRtpPacket.h"
#include "QxsSequOpt.h"
#include "sender_test_support.h"
#include "test_table.h"

namespace
{

using Bytes = std::vector<unsigned char>;
using sendtest::RecordingEndpoint;

TEST(ProbeTest, SegmentsOnTheWayToTheTarget)
{
    const struct
    {
        unsigned long long target;
        std::vector<unsigned long long> segs;
    } cases[] = {
        {2457600, {307200, 1382400, 2457600}},
        {1048576, {307200, 1048576}},
        {409600, {204800, 409600}},
        {1049600, {307200, 678400, 1049600}},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        QxsActiveProbeEx probe;
        probe.StartProbe(c.target, 1212, 0);
        ASSERT_EQ(probe.TotalSegments(), c.segs.size());
        for (size_t i = 0; i < c.segs.size(); ++i)
            EXPECT_EQ(probe.SegmentRate(i), c.segs[i]);
        EXPECT_EQ(probe.Request().GetCurrentRate(), c.segs[0]);
        EXPECT_TRUE(probe.IsEnabled());
    }
}

TEST(ProbeTest, SendStepsPaceTheTrainAtItsRate)
{
    QxsActiveProbeRequest req;
    RecordingEndpoint ep;
    req.StartProbe(1000000, 1212);
    req.DoProbe(0, &ep); // the first step: one packet
    const struct
    {
        long long now;
        size_t packets;
    } steps[] = {{9, 0}, {20, 2}, {120, 10}, {1120, 50}};
    size_t before = ep.m_Private.size();
    EXPECT_EQ(before, 1u);
    for (const auto& s : steps)
    {
        TABLE_ROW_TRACE(steps, s);
        req.DoProbe(s.now, &ep);
        EXPECT_EQ(ep.m_Private.size() - before, s.packets);
        for (size_t i = before; i < ep.m_Private.size(); ++i)
        {
            EXPECT_EQ(ep.m_Private[i].size(), 1212u);
            EXPECT_EQ(QxsRtpPacket::get_timestamp(ep.m_Private[i].data()), static_cast<unsigned int>(s.now * 90));
        }
        before = ep.m_Private.size();
    }
    for (size_t i = 0; i < ep.m_Private.size(); ++i)
        EXPECT_EQ(QxsRtpPacket::get_sequence_number(ep.m_Private[i].data()), i);
}

TEST(ProbeTest, AnMtuOfNothingOrTooLittleStillMakesWholeProbePackets)
{
    const struct
    {
        unsigned long long size;
        size_t sent;
    } cases[] = {{0, 1212}, {5, 28}, {28, 28}, {1350, 1350}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        QxsActiveProbeRequest req;
        RecordingEndpoint ep;
        req.StartProbe(1000000, c.size);
        req.DoProbe(0, &ep);
        req.DoProbe(20, &ep);
        ASSERT_GE(ep.m_Private.size(), 2u);
        EXPECT_EQ(ep.m_Private[1].size(), c.sent);
    }
}

TEST(ProbeTest, WireBytesOfProbeAndForceFeedbackPackets)
{
    QxsActiveProbeRequest req;
    for (int i = 0; i < 5; ++i)
        req.StartProbe(500000, 1212); // transaction id 5
    RecordingEndpoint ep;
    req.DoProbe(1000, &ep);
    ASSERT_EQ(ep.m_Private.size(), 1u);
    const Bytes& p = ep.m_Private[0];
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1], 125);
    EXPECT_EQ(QxsRtpPacket::get_ssrc(const_cast<unsigned char*>(p.data())), 0u);
    EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 24), (Bytes{2, 0, 0, 0, 0, 5, 0, 0, 0, 0x03, 0xE8, 0}));
    EXPECT_EQ(std::count(p.begin() + 24, p.end(), 0), 1212 - 24);

    req.ForceFeedBack(1010, &ep); // refused while the train runs
    EXPECT_EQ(ep.m_Private.size(), 1u);
    bool over = false;
    req.CheckProbeDoing(5000, 300, over);
    ASSERT_TRUE(over);
    req.ForceFeedBack(5000, &ep);
    ASSERT_EQ(ep.m_Private.size(), 2u);
    const Bytes expected{
        0x80, 125, 0x00, 0x01,  // V=2, PT 125, the probe's sequence number 1
        0x00, 0x06, 0xDD, 0xD0, // timestamp 5000 x 90
        0, 0, 0, 0,             // SSRC 0
        2,                      // message type
        0,                      // reserved
        0x00, 0x00, 0x00, 0x05, // transaction id
        1,                      // force feedback
        0x00, 0x00, 0x13, 0x88, // send time 5000
        0,                      // padding to 4 bytes
        0, 0, 0, 0,             // filler
    };
    EXPECT_EQ(ep.m_Private[1], expected);
}

TEST(ProbeTest, LimitTest)
{
    const struct
    {
        const char* name;
        unsigned long long s, r, j, l;
        bool same;
        bool limited;
        unsigned long long limit;
    } cases[] = {
        {"receive rate well below send rate, jitter 60", 1024000, 819200, 60, 0, true, true, 819200},
        {"small gap, jitter 120", 1024000, 1000000, 120, 0, true, true, 1000000},
        {"small gap, low jitter", 1024000, 1000000, 20, 0, true, false, 0},
        {"large gap counts only in the same train", 1024000, 600000, 40, 0, false, false, 0},
        {"three gaps and jitter 40", 1024000, 600000, 40, 0, true, true, 600000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsActiveProbeRequest req;
        unsigned long long limit = 0;
        EXPECT_EQ(req.CheckNetLimited(limit, c.s, c.r, c.j, c.l, c.same), c.limited);
        if (c.limited)
        {
            EXPECT_EQ(limit, c.limit);
        }
    }
}

TEST(ProbeTest, AnAnswerEventReachesItsEndpointWithItsArrivalTime)
{
    RecordingEndpoint ep;
    QxsAppProbeResponseInfo info;
    info.SetInfo(800000, 12, 7, 1000, 0);
    QxsProbeResponseEvent event(&ep, info, 1234);
    EXPECT_EQ(event.GetType(), 19u);
    event.OnEventFire();
    QxsProbeResponseEvent orphan(nullptr, info, 1);
    orphan.OnEventFire(); // the check is logged, nothing runs
    ASSERT_EQ(ep.m_ProbeAnswers.size(), 1u);
    EXPECT_EQ(ep.m_ProbeAnswers[0], (std::pair<unsigned int, long long>{7, 1234}));
}

TEST(ProbeTest, SequenceAndTimestampOrder)
{
    EXPECT_TRUE(CQxsSequOpt::LessThan(65535, 0));
    EXPECT_TRUE(CQxsSequOpt::MoreThan(0, 65535));
    EXPECT_EQ(CQxsSequOpt::Distance(65530, 5), 12);
    EXPECT_FALSE(CQxsTimeStampOpt::LessThan(0, 0x80000000u));
    EXPECT_TRUE(CQxsTimeStampOpt::LessThan(0, 0x7fffffffu));
}

// A probe packet as the sender makes it.
Bytes ProbePacket(unsigned int tid, unsigned short seq, unsigned int send_ms, bool force = false, size_t len = 1212)
{
    Bytes b(len, 0);
    b[0] = 0x80;
    b[1] = 125;
    QxsWriteBe16(&b[2], seq);
    QxsWriteBe32(&b[4], send_ms * 90);
    b[12] = 2;
    QxsWriteBe32(&b[14], tid);
    b[18] = force ? 1 : 0;
    QxsWriteBe32(&b[19], send_ms);
    return b;
}

TEST(ProbeResponderTest, LossRateBitRateAndAnswers)
{
    const struct
    {
        unsigned short expected;
        unsigned short counted;
        unsigned short loss;
    } cases[] = {{30, 24, 20}, {20, 10, 0}, {40, 40, 0}, {21, 20, 5}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        QxsActiveProbeResponse resp;
        bool due = false;
        // Packets 1 .. expected, of which the first `counted` - 1 and the last arrive.
        for (unsigned short s = 1; s < c.counted; ++s)
            ASSERT_EQ(resp.OnRecvProbePacket(s, ProbePacket(1, s, 100).data(), 1212, due), 0);
        resp.OnRecvProbePacket(100, ProbePacket(1, c.expected, 200).data(), 1212, due);
        EXPECT_TRUE(due); // a new send step (timestamp)
        EXPECT_EQ(resp.GetLossRate(), c.loss);
    }

    QxsActiveProbeResponse resp;
    bool due = false;
    resp.OnRecvProbePacket(1000, ProbePacket(1, 1, 10).data(), 1000, due);
    EXPECT_TRUE(due);
    resp.OnRecvProbePacket(1001, ProbePacket(1, 2, 10).data(), 1000, due);
    EXPECT_FALSE(due); // same send step
    resp.OnRecvProbePacket(1079, ProbePacket(1, 3, 40).data(), 1000, due);
    EXPECT_EQ(resp.GetBitRate(), 0u); // 79 ms
    resp.OnRecvProbePacket(1080, ProbePacket(1, 4, 41).data(), 1000, due);
    EXPECT_EQ(resp.GetBitRate(), 4000u * 8000 / 80);
    EXPECT_EQ(resp.MakeResponse()._send_mills, 41u);

    // An older train's packet is dropped; a force feedback of the current one
    // asks for an answer at once.
    resp.OnRecvProbePacket(1100, ProbePacket(2, 5, 50).data(), 1000, due);
    EXPECT_EQ(resp.GetTractionId(), 2u);
    resp.OnRecvProbePacket(1101, ProbePacket(1, 6, 20).data(), 1000, due);
    EXPECT_FALSE(due);
    EXPECT_EQ(resp.GetTractionId(), 2u);
    resp.OnRecvProbePacket(1102, ProbePacket(2, 7, 50, true, 28).data(), 28, due);
    EXPECT_TRUE(due);

    // Too short, or a body that does not decode: refused.
    Bytes shortp = ProbePacket(2, 8, 60, false, 23);
    EXPECT_EQ(resp.OnRecvProbePacket(1103, shortp.data(), shortp.size(), due), 1);
    EXPECT_EQ(resp.OnRecvProbePacket(1103, nullptr, 0, due), 1);
}

// A path with a bottleneck: packets queue at its rate, cross in `one_way`
// ms, and every due answer comes back after the same delay.
struct ProbeRun
{
    unsigned long long rate = 0;
    bool limited = false;
    unsigned long long min_rtt = 0;
    long long ended_ms = -1;
};

ProbeRun RunProbe(unsigned long long target, double capacity_bps, long long one_way)
{
    QxsActiveProbeEx probe;
    QxsActiveProbeResponse resp;
    RecordingEndpoint ep;
    std::multimap<long long, Bytes> to_receiver;
    std::multimap<long long, QxsAppProbeResponseInfo> to_sender;
    double link_free = 0;
    ProbeRun run;
    probe.StartProbe(target, 1212, 0);
    for (long long now = 0; now < 10000; ++now)
    {
        for (auto it = to_sender.begin(); it != to_sender.end() && it->first <= now; it = to_sender.erase(it))
            probe.OnRecvProbeResponse(it->second, now, static_cast<unsigned long long>(now - it->second._send_mills));
        bool over = false;
        if (probe.CheckProbeDoing(now, over, &ep))
            probe.DoProbe(now, &ep);
        else if (over)
        {
            probe.GetProbeResult(run.rate, run.limited, run.min_rtt);
            run.ended_ms = now;
            break;
        }
        for (Bytes& b : ep.m_Private)
        {
            link_free = std::max(link_free, static_cast<double>(now)) + b.size() * 8000.0 / capacity_bps;
            to_receiver.emplace(static_cast<long long>(std::ceil(link_free)) + one_way, std::move(b));
        }
        ep.m_Private.clear();
        for (auto it = to_receiver.begin(); it != to_receiver.end() && it->first <= now; it = to_receiver.erase(it))
        {
            bool due = false;
            resp.OnRecvProbePacket(now, it->second.data(), it->second.size(), due);
            if (due)
                to_sender.emplace(now + one_way, resp.MakeResponse());
        }
    }
    return run;
}

TEST(ProbeTest, AWideOpenPathReportsTheTargetUnlimited)
{
    const ProbeRun run = RunProbe(2457600, 20e6, 20);
    ASSERT_GE(run.ended_ms, 0);
    EXPECT_FALSE(run.limited);
    EXPECT_EQ(run.rate, 2457600u);
    EXPECT_NEAR(static_cast<double>(run.min_rtt), 40.0, 3.0);
}

TEST(ProbeTest, ABottleneckIsFoundBelowTheTarget)
{
    const ProbeRun run = RunProbe(2457600, 1000000, 20);
    ASSERT_GE(run.ended_ms, 0);
    EXPECT_TRUE(run.limited);
    EXPECT_GT(run.rate, 500000u);
    EXPECT_LE(run.rate, 1000000u);
}

} // namespace
