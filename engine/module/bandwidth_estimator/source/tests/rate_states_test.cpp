// The send-side controller over a modelled link: a sender that uses the
// whole rate it is given (a moving picture) beside the call's sound, a link
// with a rate, a queue of 600 ms that drops what overflows it, a round trip
// of its own, outages and random loss; the peer reports what it measured
// every report interval. Each case is a series of link phases and what the
// controller must have done by the end of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "QxsLocalRateCalculation.h"

namespace rate_states
{
constexpr double kAudio = 87000; // PCMU with its headers
constexpr double kQueueS = 0.6;  // the link's queue, in seconds of its rate
constexpr unsigned long kMax = 1280000;

struct Phase
{
    const char* what;
    double seconds;
    double linkBps;        // 0: an outage (nothing crosses, no report comes back)
    unsigned long pathRtt; // the round trip without a queue
    double randomLoss;     // per cent
    // What must hold at the phase's end (0: not judged):
    unsigned long videoAtMost;  // the rate given the video, at most
    unsigned long videoAtLeast; // and at least
    // Within this many seconds of the phase's start the rate is first at
    // most videoAtMost (or, for a rise, at least videoAtLeast); 0: only the
    // end is judged (a rise) or the mean (a bound at most).
    double within;
    QxsRateState stateAtEnd = QxsRateState::Start; // Start: not judged
};

class Link
{
public:
    explicit Link(double reportS) : m_reportS(reportS) {}

    // One report interval of sending at `video` bit/s; false during an
    // outage (no report).
    bool Interval(const Phase& p, unsigned long video, QxsNetStatInfo& report)
    {
        const double sent = (double(video) + kAudio) * m_reportS;
        if (p.linkBps == 0)
        {
            m_lostInOutage += sent;
            m_sentInOutage += sent;
            return false;
        }
        const double random = sent * p.randomLoss / 100;
        m_queue += sent - random - p.linkBps * m_reportS;
        double dropped = random + m_lostInOutage;
        const double room = p.linkBps * kQueueS;
        if (m_queue > room)
        {
            dropped += m_queue - room;
            m_queue = room;
        }
        m_queue = std::max(m_queue, 0.0);
        const double total = sent + m_sentInOutage;
        m_lostInOutage = m_sentInOutage = 0;
        report = QxsNetStatInfo();
        report._rtt = p.pathRtt + static_cast<unsigned long>(1000 * m_queue / p.linkBps) + (++m_n % 3);
        report._jitter = 5;
        report._loss = static_cast<unsigned long>(std::lround(100 * dropped / total));
        report._send_rate = video;
        return true;
    }

private:
    double m_reportS;
    double m_queue = 0;
    double m_lostInOutage = 0;
    double m_sentInOutage = 0;
    unsigned long m_n = 0;
};

QxsBandwidthConfigureInfo Cfg()
{
    QxsBandwidthConfigureInfo c;
    c._cfged_min_rate = 49152;
    c._cfged_max_rate = kMax;
    return c;
}

std::string Name(QxsRateState s)
{
    return QxsRateStateName(s);
}

// Runs the phases; each failure names the phase and the rates seen.
void RunPhases(const std::vector<Phase>& phases, double reportS)
{
    QxsBandWidthCalculation calc(Cfg(), 0);
    Link link(reportS);
    long long now = 0;
    for (const Phase& p : phases)
    {
        SCOPED_TRACE(p.what);
        std::string seen;
        // When the rate first met the phase's bound, and its mean after.
        double met = -1;
        double sum = 0;
        int counted = 0;
        const int reports = static_cast<int>(std::lround(p.seconds / reportS));
        for (int i = 1; i <= reports; ++i)
        {
            now += static_cast<long long>(reportS * 1000);
            QxsNetStatInfo r;
            const unsigned long video = calc.GetEvaluatedBandWidth();
            if (link.Interval(p, video, r))
                calc.UpdateNetworkInfo(r, now);
            const unsigned long after = calc.GetEvaluatedBandWidth();
            seen += " " + std::to_string(after / 1000) + "k/" + Name(calc.GetRateState());
            const bool ok = p.videoAtLeast != 0 ? after >= p.videoAtLeast : after <= p.videoAtMost;
            if (met < 0 && ok)
                met = i * reportS;
            if (met >= 0)
            {
                sum += after;
                ++counted;
            }
        }
        if (p.within != 0)
        {
            EXPECT_TRUE(met >= 0 && met <= p.within) << "met from " << met << " s; rates:" << seen;
        }
        // Under a bound that stays, the climbs that find whether it is still
        // there pass it for a report now and then: the mean keeps within
        // 10 % of it.
        if (p.videoAtMost != 0 && counted != 0)
        {
            EXPECT_LE(sum / counted, p.videoAtMost * 1.1) << seen;
        }
        if (p.videoAtLeast != 0)
        {
            EXPECT_GE(calc.GetEvaluatedBandWidth(), p.videoAtLeast) << seen;
        }
        if (p.stateAtEnd != QxsRateState::Start)
        {
            EXPECT_EQ(Name(calc.GetRateState()), Name(p.stateAtEnd)) << seen;
        }
    }
}

// What the video may take of a link beside the sound, and 90 % of what it
// takes of the rate before a fall (the maximum here).
constexpr unsigned long Beside(double link)
{
    return static_cast<unsigned long>(link - kAudio);
}
constexpr unsigned long kBack = kMax / 10 * 9;
} // namespace rate_states

using namespace rate_states;

class RateStates : public ::testing::TestWithParam<double>
{
};

TEST_P(RateStates, ACapThatFallsIsFollowedWithinTwoReportsAndOneThatLiftsWithin15s)
{
    const double r = GetParam();
    RunPhases(
        {
            {"a clean 2 Mbit/s link", 30, 2000000, 40, 0, 0, kBack, 0, QxsRateState::Steady},
            // Two reports; with reports a second apart, the queue of 600 ms
            // the fall filled must show first (a report interval, a second
            // and the queue after the first cut).
            {"the cap falls to 400 kbit/s", 20, 400000, 40, 0, Beside(400000), 0, std::max(2 * r, 5.0)},
            {"the cap lifts", 20, 2000000, 40, 0, 0, kBack, 15},
        },
        r);
}

TEST_P(RateStates, AnOutageIsNoLastingLoss)
{
    const double r = GetParam();
    RunPhases(
        {
            {"a clean 2 Mbit/s link", 30, 2000000, 40, 0, 0, kBack, 0, QxsRateState::Steady},
            {"a 5 s outage", 5, 0, 40, 0, 0, 0, 0},
            {"30 s of clean link", 30, 2000000, 40, 0, 0, kBack, 15, QxsRateState::Steady},
            {"a 10 s outage", 10, 0, 40, 0, 0, 0, 0},
            {"30 s of clean link", 30, 2000000, 40, 0, 0, kBack, 15, QxsRateState::Steady},
        },
        r);
}

TEST_P(RateStates, LossThatGoesAwayIsRecoveredFrom)
{
    const double r = GetParam();
    RunPhases(
        {
            {"a clean link", 20, 2000000, 40, 0, 0, kBack, 0},
            {"10 % random loss", 30, 2000000, 40, 10, kMax / 10 * 8, 0, 0},
            {"the loss is gone", 20, 2000000, 40, 0, 0, kBack, 15},
        },
        r);
}

// Our own peers report every second; baresip every five.
INSTANTIATE_TEST_SUITE_P(ReportIntervals, RateStates, ::testing::Values(1.0, 5.0),
                         [](const ::testing::TestParamInfo<double>& i) {
                             return "every" + std::to_string(int(i.param)) + "s";
                         });
