// The send-side calculation against a peer that sends receiver reports only,
// over a simulated link on a fake clock: a rate cap with a drop-tail queue,
// random loss, a one-way delay and outages, the call's audio in the same
// queue. The sender sends what the calculation gives it; the receiver counts
// what arrives and reports every few seconds the way a plain SIP peer does
// (loss of the interval, the round trip of our last sender report), and a
// whole call of a minute runs in milliseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

#include "QxsLocalRateCalculation.h"
#include "send_history.h"

namespace simulated_link
{
constexpr unsigned long kMax = 1200000;
constexpr unsigned long kAudio = 80000; // the call's sound on the same link
constexpr long long kTickMs = 5;
constexpr unsigned long kPacketBytes = 1200;
constexpr unsigned long kAudioBytes = 200; // 50 a second

// One way of the link: packets wait in a drop-tail queue in front of the
// cap, then cross in the delay; random loss and outages drop them.
class Link
{
public:
    unsigned long capBps = 0; // 0: no cap
    long long queueMs = 300;  // what waits beyond this is dropped
    long long delayMs = 10;
    unsigned long lossPermille = 0;
    bool down = false;

    // True when the packet is taken; `arrives` is when it reaches the far end.
    bool Send(long long now, unsigned long bytes, long long& arrives)
    {
        if (down || Random() % 1000 < lossPermille)
            return false;
        long long leaves = now;
        if (capBps != 0)
        {
            const double free = std::max<double>(_busyUntil, static_cast<double>(now));
            if (free - static_cast<double>(now) > static_cast<double>(queueMs))
                return false;
            _busyUntil = free + static_cast<double>(bytes) * 8000.0 / static_cast<double>(capBps);
            leaves = static_cast<long long>(_busyUntil);
        }
        arrives = leaves + delayMs;
        return true;
    }
    // How long a packet sent now waits in the queue.
    long long QueueMs(long long now) const
    {
        return capBps == 0 ? 0 : std::max<long long>(0, static_cast<long long>(_busyUntil) - now);
    }

private:
    uint32_t Random()
    {
        _seed = _seed * 1664525u + 1013904223u;
        return _seed >> 8;
    }
    double _busyUntil = 0;
    uint32_t _seed = 12345;
};

// A call: our video and sound go out over `out`, the peer's reports come
// back over `back` (the same outages, the same delay).
class Call
{
public:
    explicit Call(long long reportEveryMs) : _reportEvery(reportEveryMs), _calc(Cfg(), 0) {}

    Link out;
    unsigned long backDelayMs = 10;
    // A receiver's limit sent with each report, 0 for none.
    unsigned long remb = 0;

    // Runs the call until `until`; `each` is called every second.
    template <class F> void RunUntil(long long until, F&& each)
    {
        for (; _now < until; _now += kTickMs)
        {
            if (_now % 1000 == 0)
            {
                _sentLastSecond[(_now / 1000) % 2] = 0;
                each(_now);
            }
            if (_now % 1000 == 500)
                SendReport(); // our sender report, its time echoed back
            SendFor(kTickMs);
            Receive();
            DeliverReports();
        }
    }
    void RunUntil(long long until)
    {
        RunUntil(until, [](long long) {});
    }
    unsigned long Rate() const { return _calc.GetEvaluatedBandWidth(); }
    long long Now() const { return _now; }
    std::string Trace() const { return _trace; }
    QxsBandWidthCalculation& Calc() { return _calc; }

private:
    static QxsBandwidthConfigureInfo Cfg()
    {
        QxsBandwidthConfigureInfo c;
        c._cfged_min_rate = 49152;
        c._cfged_max_rate = kMax;
        return c;
    }
    struct InFlight
    {
        long long arrives;
        unsigned long seq;      // a video packet's, 0 for others
        long long senderReport; // the sender report's time, 0 for media
    };
    struct Report
    {
        long long arrives;
        QxsNetStatInfo stat;
    };

    void SendFor(long long ms)
    {
        // A moving picture: it takes all the rate it is given.
        _videoCredit += static_cast<double>(Rate()) * static_cast<double>(ms) / 8000.0;
        while (_videoCredit >= kPacketBytes)
        {
            _videoCredit -= kPacketBytes;
            _sentLastSecond[(_now / 1000) % 2] += kPacketBytes * 8;
            ++_videoSent;
            _history.OnSent(static_cast<uint16_t>(_videoSent), _now, kPacketBytes);
            long long at = 0;
            if (out.Send(_now, kPacketBytes, at))
                _flight.push_back({at, _videoSent, 0});
        }
        if (_now % 20 == 0)
        {
            long long at = 0;
            if (out.Send(_now, kAudioBytes, at))
                _flight.push_back({at, 0, 0});
        }
    }
    void SendReport()
    {
        long long at = 0;
        if (out.Send(_now, 60, at))
            _flight.push_back({at, 0, _now});
    }
    void Receive()
    {
        for (auto it = _flight.begin(); it != _flight.end();)
        {
            if (it->arrives > _now)
            {
                ++it;
                continue;
            }
            if (it->seq != 0)
            {
                ++_videoReceived;
                _highestSeq = std::max(_highestSeq, it->seq);
            }
            if (it->senderReport != 0)
            {
                _lastSr = it->senderReport;
                _lastSrArrived = it->arrives;
            }
            it = _flight.erase(it);
        }
        if (_now - _lastReportAt < _reportEvery)
            return;
        _lastReportAt = _now;
        // The peer's receiver report: the loss of its interval as a
        // receiver counts it (what the highest sequence number says was
        // sent less what arrived: nothing during an outage, all of it in the
        // first report after), the round trip of our last sender report
        // (the same again when none arrived since).
        const unsigned long expected = _highestSeq - _highestAtReport;
        const unsigned long got = _videoReceived - _receivedAtReport;
        _highestAtReport = _highestSeq;
        _receivedAtReport = _videoReceived;
        if (out.down)
            return; // lost on the way back
        Report r{_now + static_cast<long long>(backDelayMs), QxsNetStatInfo()};
        r.stat._jitter = 5;
        r.stat._loss = expected > got ? (expected - got) * 100 / expected : 0;
        // The block's highest sequence number and cumulative loss, with
        // which the sender measures what the link carried.
        r.stat._seq_known = true;
        r.stat._highest_seq = _highestSeq;
        r.stat._cumulative_lost = _highestSeq - _videoReceived;
        r.stat._rtt =
            static_cast<unsigned long>(_lastSrArrived - _lastSr + static_cast<long long>(backDelayMs));
        _reports.push_back(r);
    }
    void DeliverReports()
    {
        while (!_reports.empty() && _reports.front().arrives <= _now)
        {
            QxsNetStatInfo stat = _reports.front().stat;
            _reports.pop_front();
            stat._send_rate = _sentLastSecond[((_now / 1000) + 1) % 2];
            if (stat._send_rate == 0)
                stat._send_rate = Rate();
            stat._carried_rate = _history.OnReport(static_cast<uint32_t>(stat._highest_seq),
                                                   static_cast<uint32_t>(stat._cumulative_lost),
                                                   &stat._carried_since, &stat._carried_until);
            _calc.UpdateNetworkInfo(stat, _now);
            if (remb != 0)
                _calc.UpdateRembByPublic(remb, _now);
            _trace += " " + std::to_string(_now / 1000) + "s:" + std::to_string(Rate() / 1000) + "k(l" +
                      std::to_string(stat._loss) + ",r" + std::to_string(stat._rtt) + ")";
        }
    }

    long long _reportEvery;
    QxsBandWidthCalculation _calc;
    long long _now = 0;
    double _videoCredit = 0;
    unsigned long _sentLastSecond[2] = {0, 0};
    unsigned long _videoSent = 0;
    unsigned long _videoReceived = 0;
    unsigned long _highestSeq = 0;
    unsigned long _highestAtReport = 0;
    unsigned long _receivedAtReport = 0;
    long long _lastReportAt = 0;
    long long _lastSr = 0;
    long long _lastSrArrived = 0;
    QxsSendHistory _history;
    std::deque<InFlight> _flight;
    std::deque<Report> _reports;
    std::string _trace;
};
} // namespace simulated_link

using namespace simulated_link;

class SimulatedLink : public ::testing::TestWithParam<long long>
{
};

// Every case for a peer that reports every 5 s (a plain SIP phone) and
// every second.
INSTANTIATE_TEST_SUITE_P(ReportEvery, SimulatedLink, ::testing::Values(5000, 1000),
                         [](const ::testing::TestParamInfo<long long>& p) {
                             return std::to_string(p.param / 1000) + "s";
                         });

TEST_P(SimulatedLink, ACapThatFallsIsFollowedWithinTwoReports)
{
    Call call(GetParam());
    call.out.capBps = 2000000;
    call.RunUntil(20000);
    ASSERT_GE(call.Rate(), kMax * 9 / 10) << call.Trace();
    call.out.capBps = 400000;
    // Two reports after the cap fell, and the time for the second to come
    // back, the video and the sound fit under it.
    call.RunUntil(20000 + 2 * GetParam() + 200);
    EXPECT_LE(call.Rate() + kAudio, 400000u) << call.Trace();
    // Then it keeps near what the link leaves the video, probing above it
    // now and then (for a report's interval each time: every 5 s, a probe
    // overflows the queue for 5 s): the queue the sound waits in is short
    // on average.
    unsigned long lowest = kMax;
    long long queued = 0;
    int seconds = 0;
    call.RunUntil(60000, [&](long long) {
        lowest = std::min(lowest, call.Rate());
        queued += call.out.QueueMs(call.Now());
        ++seconds;
    });
    EXPECT_GE(lowest, (400000u - kAudio) / 2) << "the video yields, but not all of it: " << call.Trace();
    std::printf("report every %lld ms: the queue %lld ms on average\n", GetParam(), queued / seconds);
    EXPECT_LE(queued / seconds, 200) << call.Trace();
}

// Under a cap that stays, the video keeps near what the link leaves it and
// probes above it only a little: no climb undoes the cut's work. A peer that
// reports every second shows a probe's queue within a second or two, and the
// queue the sound waits in never grows long; one that reports every 5 s
// shows it only 5 s on, and the queue is short on average.
TEST_P(SimulatedLink, UnderACapThatStaysTheVideoKeepsInABandAndTheQueueShort)
{
    constexpr unsigned long kCap = 300000;
    Call call(GetParam());
    call.RunUntil(15000);
    call.out.capBps = kCap;
    call.RunUntil(35000);
    unsigned long long sum = 0;
    long long longest = 0, queued = 0;
    int seconds = 0;
    call.RunUntil(95000, [&](long long) {
        sum += call.Rate();
        longest = std::max(longest, call.out.QueueMs(call.Now()));
        queued += call.out.QueueMs(call.Now());
        ++seconds;
    });
    const unsigned long mean = static_cast<unsigned long>(sum / static_cast<unsigned long long>(seconds));
    std::printf(
        "report every %lld ms: the video at %lu bit/s on average, the queue %lld ms on average, up to "
        "%lld ms\n",
        GetParam(), mean, queued / seconds, longest);
    EXPECT_GE(mean, (kCap - kAudio) * 65 / 100) << call.Trace();
    EXPECT_LT(mean + kAudio, kCap) << call.Trace();
    if (GetParam() <= 1000)
    {
        EXPECT_LT(longest, 250) << call.Trace();
    }
    EXPECT_LE(queued / seconds, 100) << call.Trace();
}

TEST_P(SimulatedLink, OnceTheCapLiftsTheRateIsBackWithin15Seconds)
{
    Call call(GetParam());
    call.out.capBps = 400000;
    unsigned long lowest = kMax;
    call.RunUntil(40000, [&](long long) { lowest = std::min(lowest, call.Rate()); });
    ASSERT_LE(lowest + kAudio, 400000u) << call.Trace();
    call.out.capBps = 2000000;
    call.RunUntil(55000);
    EXPECT_GE(call.Rate(), kMax * 9 / 10) << call.Trace();
}

TEST_P(SimulatedLink, AfterAnOutageTheRateIsBackWithin15Seconds)
{
    for (const long long outageMs : {5000, 10000})
    {
        SCOPED_TRACE(outageMs);
        Call call(GetParam());
        call.RunUntil(20000);
        ASSERT_GE(call.Rate(), kMax * 9 / 10) << call.Trace();
        call.out.down = true;
        call.RunUntil(20000 + outageMs);
        call.out.down = false;
        const long long back = call.Now();
        call.RunUntil(back + 15000);
        EXPECT_GE(call.Rate(), kMax * 9 / 10) << call.Trace();
        // And it stays: 30 s of clean link.
        unsigned long lowest = kMax;
        call.RunUntil(back + 30000, [&](long long) { lowest = std::min(lowest, call.Rate()); });
        EXPECT_GE(lowest, kMax * 9 / 10) << call.Trace();
    }
}

TEST_P(SimulatedLink, ALongRoundTripWithALittleLossIsNoCongestion)
{
    Call call(GetParam());
    call.out.delayMs = 150;
    call.backDelayMs = 150;
    call.out.lossPermille = 10;
    unsigned long lowest = kMax;
    call.RunUntil(60000, [&](long long) { lowest = std::min(lowest, call.Rate()); });
    EXPECT_GE(lowest, kMax * 9 / 10) << call.Trace();
}

TEST_P(SimulatedLink, TenPercentRandomLossBringsTheRateDown)
{
    Call call(GetParam());
    call.RunUntil(10000);
    call.out.lossPermille = 100;
    call.RunUntil(40000);
    EXPECT_LE(call.Rate(), kMax * 3 / 4) << call.Trace();
    // Without a queue to drain, the link's loss is not answered to nothing.
    EXPECT_GE(call.Rate(), kMax / 5) << call.Trace();
    // Once it ends the rate climbs back.
    call.out.lossPermille = 0;
    call.RunUntil(70000);
    EXPECT_GE(call.Rate(), kMax * 9 / 10) << call.Trace();
}

TEST_P(SimulatedLink, AReceiversLimitBelowTheRateIsFollowedAtOnce)
{
    Call call(GetParam());
    call.RunUntil(10000);
    ASSERT_GE(call.Rate(), kMax * 9 / 10) << call.Trace();
    call.Calc().UpdateRembByPublic(500000, call.Now());
    EXPECT_LE(call.Rate(), 500000u);
    // It stays a ceiling while the link is clean.
    unsigned long highest = 0;
    call.remb = 500000;
    call.RunUntil(40000, [&](long long) { highest = std::max(highest, call.Rate()); });
    EXPECT_LE(highest, 500000u) << call.Trace();
    // A higher limit lets it climb again.
    call.remb = 2000000;
    call.RunUntil(60000);
    EXPECT_GE(call.Rate(), kMax * 9 / 10) << call.Trace();
}
