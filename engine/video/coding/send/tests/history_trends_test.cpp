// The sender's rules that read a history rather than one report: the probe's
// limit test over a train of answers, and the FEC status and redundancy over
// a run of loss and bandwidth reports. Each table feeds series in which one
// quantity rises, falls or stays steady while the others are held, and
// checks the decision after every step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QxsActiveProbe.h"
#include "QxsFecStatusPolicy.h"
#include "sender_test_support.h"
#include "test_table.h"

namespace
{

using sendtest::RecordingEndpoint;

// ---- probe ---------------------------------------------------------------------------

// One answer of the peer: receive rate as a share of what we sent, jitter,
// loss and the round trip it came back in.
struct Answer
{
    double rate;
    unsigned j;
    unsigned l;
    unsigned long long rtt = 100;
};

// Sends a train for 400 ms at 1 Mbit/s, then hands it the answers; returns
// one character per answer: 'L' when the train counted it as limited.
std::string LimitedPerAnswer(const std::vector<Answer>& answers, QxsActiveProbeRequest& req)
{
    RecordingEndpoint ep;
    req.StartProbe(1000000, 1212);
    for (long long t = 0; t <= 400; t += 20)
        req.DoProbe(t, &ep);
    unsigned long long bytes = 0;
    for (const auto& p : ep.m_Private)
        bytes += p.size();
    const double sent = static_cast<double>(bytes) * 8000.0 / 400.0;
    std::string out;
    for (const Answer& a : answers)
    {
        QxsAppProbeResponseInfo info;
        info.SetInfo(static_cast<unsigned>(sent * a.rate), a.j, static_cast<unsigned>(req.GetTransactionId()), 0,
                     static_cast<unsigned short>(a.l));
        const unsigned long long before = req.GetLimitedCnts();
        req.OnRecvProbeResponse(info, 500, a.rtt);
        out += req.GetLimitedCnts() > before ? 'L' : '.';
    }
    return out;
}

TEST(ProbeTrendTest, EachQuantityRisingFallingOrSteadyDecidesTheLimit)
{
    const struct
    {
        const char* name;
        std::vector<Answer> answers;
        std::string limited;
    } series[] = {
        {"all steady and clean", {{1, 20, 0}, {1, 20, 0}, {1, 20, 0}, {1, 20, 0}, {1, 20, 0}, {1, 20, 0}}, "......"},
        // Loss: only a loss that keeps rising past 15 % limits the path.
        {"loss rises, jitter steady", {{1, 20, 0}, {1, 20, 4}, {1, 20, 8}, {1, 20, 12}, {1, 20, 16}, {1, 20, 20}},
         "....LL"},
        {"loss falls, jitter steady", {{1, 20, 24}, {1, 20, 20}, {1, 20, 16}, {1, 20, 12}, {1, 20, 8}, {1, 20, 4}},
         "......"},
        {"loss steady at 20 %", {{1, 20, 20}, {1, 20, 20}, {1, 20, 20}, {1, 20, 20}, {1, 20, 20}, {1, 20, 20}},
         "......"},
        {"loss rises but stays low", {{1, 20, 0}, {1, 20, 3}, {1, 20, 6}, {1, 20, 9}, {1, 20, 12}, {1, 20, 15}},
         "......"},
        // Jitter: more than three rises above 30 ms limit, a fall never does.
        {"jitter rises, no loss", {{1, 35, 0}, {1, 45, 0}, {1, 55, 0}, {1, 65, 0}, {1, 75, 0}, {1, 85, 0}}, "....LL"},
        {"jitter falls, no loss", {{1, 95, 0}, {1, 85, 0}, {1, 75, 0}, {1, 65, 0}, {1, 55, 0}, {1, 45, 0}}, "......"},
        {"jitter steady at 60 ms", {{1, 60, 0}, {1, 60, 0}, {1, 60, 0}, {1, 60, 0}, {1, 60, 0}, {1, 60, 0}}, "......"},
        {"jitter steady above 100 ms", {{1, 120, 0}, {1, 120, 0}, {1, 120, 0}}, "LLL"},
        // Receive rate: a gap over a tenth of the send rate at jitter above 50 ms.
        {"receive rate falls, jitter steady", {{1, 60, 0}, {0.96, 60, 0}, {0.92, 60, 0}, {0.88, 60, 0}, {0.84, 60, 0}},
         "...LL"},
        {"receive rate rises, jitter steady", {{0.8, 60, 0}, {0.84, 60, 0}, {0.88, 60, 0}, {0.92, 60, 0}, {0.96, 60, 0}},
         "LLL.."},
        {"receive rate falls at low jitter", {{1, 40, 0}, {0.9, 40, 0}, {0.8, 40, 0}, {0.72, 40, 0}, {0.6, 40, 0}},
         "....L"},
        // A receive-rate limit is taken back once the jitter has fallen three times.
        {"jitter falls while the receive rate stays low", {{0.8, 90, 0}, {0.8, 80, 0}, {0.8, 70, 0}, {0.8, 60, 0}},
         "LLL."},
    };
    for (const auto& s : series)
    {
        SCOPED_TRACE(s.name);
        QxsActiveProbeRequest req;
        EXPECT_EQ(LimitedPerAnswer(s.answers, req), s.limited);
    }
}

TEST(ProbeTrendTest, TheTrainKeepsTheLeastRoundTripOfItsAnswers)
{
    const struct
    {
        const char* name;
        std::vector<unsigned long long> rtts;
        unsigned long long least;
    } series[] = {
        {"rising", {40, 80, 120, 160}, 40},
        {"falling", {160, 120, 80, 40}, 40},
        {"steady", {90, 90, 90}, 90},
        {"one dip", {100, 30, 100, 100}, 30},
    };
    for (const auto& s : series)
    {
        SCOPED_TRACE(s.name);
        std::vector<Answer> answers;
        for (unsigned long long rtt : s.rtts)
            answers.push_back({1, 20, 0, rtt});
        QxsActiveProbeRequest req;
        LimitedPerAnswer(answers, req);
        EXPECT_EQ(req.GetMinRTTMills(), s.least);
        // The least round trip sets how long a train may run: duration 300 +
        // least + 100 ms from its first send.
        bool over = false;
        EXPECT_TRUE(req.CheckProbeDoing(static_cast<long long>(400 + s.least), 300, over));
        EXPECT_FALSE(req.CheckProbeDoing(static_cast<long long>(401 + s.least), 300, over));
        EXPECT_TRUE(over);
    }
}

// ---- FEC status ----------------------------------------------------------------------

// A status holder past its learning time, at `status`, with no loss events.
QxsInterFecStatusInfo StableAt(int status)
{
    QxsInterFecStatusInfo info(0);
    info.UpdateLossInfo(0, 11000);
    info.SetFecStatusPrivate(status, 11000);
    return info;
}

TEST(FecStatusTrendTest, RisingLossStepsUpFallingLossStepsDownAfterTheHold)
{
    const struct
    {
        const char* name;
        int from;
        long long every; // ms between reports, the first at 12 s
        std::vector<unsigned long long> loss;
        std::vector<int> status;
    } series[] = {
        {"rising: one class a report up to 4, then one every 2 s or more",
         -1,
         1000,
         {1, 3, 4, 10, 11, 25, 26, 26, 26, 26, 26},
         {0, 1, 2, 3, 4, 4, 4, 5, 5, 5, 6}},
        {"falling: held 8 s at the worst class seen meanwhile, then to 2 and below",
         6,
         2000,
         {20, 12, 8, 3, 1, 0, 0, 0, 0, 0, 0, 0},
         {6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 2}},
        {"steady at the held class", 3, 2000, {10, 10, 10, 10, 10, 10}, {3, 3, 3, 3, 3, 3}},
        {"steady below the held class", 3, 2000, {4, 4, 4, 4, 4, 4}, {3, 3, 3, 3, 3, 2}},
        {"steady above the held class", 4, 1000, {30, 30, 30, 30, 30, 30}, {5, 5, 5, 6, 6, 6}},
        {"a single bad report past 40 % is ignored", 2, 1000, {4, 45, 4, 4}, {2, 2, 2, 2}},
    };
    for (const auto& s : series)
    {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.loss.size(), s.status.size());
        QxsInterFecStatusInfo info = StableAt(s.from);
        std::vector<int> got;
        for (size_t i = 0; i < s.loss.size(); ++i)
            got.push_back(info.UpdateLossInfo(s.loss[i], 12000 + static_cast<long long>(i) * s.every));
        EXPECT_EQ(got, s.status);
    }
}

TEST(FecStatusTrendTest, TheStartUpWindowFollowsTheLeastRoundTripSeen)
{
    const struct
    {
        const char* name;
        std::vector<unsigned long long> rtts;
        unsigned long long space;
    } series[] = {
        {"rising", {300, 600, 900, 1200}, 2300},
        {"falling", {1200, 900, 600, 300}, 2300},
        {"steady", {500, 500, 500}, 2500},
        {"steady beyond the cap", {2500, 2500}, 4000},
    };
    for (const auto& s : series)
    {
        SCOPED_TRACE(s.name);
        QxsInterFecStatusInfo info(0);
        for (unsigned long long r : s.rtts)
            info.UpdateRTT(r);
        EXPECT_EQ(info.GetSpaceMs(), s.space);
        // Reports inside the window change nothing; the first after it does.
        EXPECT_EQ(info.UpdateLossInfo(30, static_cast<long long>(s.space) - 1), -1);
        EXPECT_EQ(info.UpdateLossInfo(30, static_cast<long long>(s.space)), 3);
    }
}

// ---- FEC redundancy ------------------------------------------------------------------

TEST(FecRedundancyTrendTest, SpareBandwidthThatLastsBuysFecAndLoadTakesItBack)
{
    // Reports every 200 ms at a sent rate of 800 kbit/s with 12 packets a
    // frame; the bandwidth changes.
    const struct
    {
        const char* name;
        std::vector<unsigned long long> bandwidth;
        std::vector<unsigned long long> reds;
    } series[] = {
        {"bandwidth rises from loaded to spare",
         {900000, 900000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
        {"bandwidth falls from spare to loaded",
         {2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 900000, 900000},
         {0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 0}},
        {"bandwidth falls below the rate", {2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000,
                                            2000000, 700000},
         {0, 0, 0, 0, 0, 0, 0, 0, 6, 0}},
        {"bandwidth steady and loaded", {900000, 900000, 900000, 900000, 900000, 900000, 900000, 900000, 900000,
                                         900000},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a little spare: one packet", {1000000, 1000000, 1000000, 1000000, 1000000, 1000000, 1000000, 1000000,
                                        1000000},
         {0, 0, 0, 0, 0, 0, 0, 0, 2}},
    };
    for (const auto& s : series)
    {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.bandwidth.size(), s.reds.size());
        QxsFecRedundancyPolicy p;
        std::vector<unsigned long long> got;
        for (size_t i = 0; i < s.bandwidth.size(); ++i)
        {
            p.UpdateRate(800000, static_cast<long long>(i) * 200, 12, s.bandwidth[i]);
            got.push_back(p.GetRedFecs());
        }
        EXPECT_EQ(got, s.reds);
    }
}

} // namespace
