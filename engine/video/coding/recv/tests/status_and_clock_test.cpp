// The decoder status table, the NACK list message built from the frame
// buffer's requests, and the RTP-to-local-time extrapolator.
#include <gtest/gtest.h>

#include <cmath>

#include "QxsAppMsg.h"
#include "QxsDecodersQuery.h"
#include "timestamp_extrapolator.h"

class QXMTimestampExtrapolatorTestPeer
{
public:
    static bool Detect(QXMTimestampExtrapolator& e, double error) { return e.DelayChangeDetection(error, false); }
    static double W1(const QXMTimestampExtrapolator& e) { return e._w[1]; }
    static int Wraps(const QXMTimestampExtrapolator& e) { return e._wrapArounds; }
    static long long Start(const QXMTimestampExtrapolator& e) { return e._startMs; }
};

namespace
{
// A table whose decoders report the statuses the test gives.
class ReportingTable : public QxsDecodersQuery
{
public:
    using QxsDecodersQuery::QxsDecodersQuery;
    std::vector<std::pair<unsigned int, unsigned int>> reports;

protected:
    std::vector<std::pair<unsigned int, unsigned int>> GatherStatuses() override { return reports; }
};

TEST(DecoderStatusTable, EntriesAreHandedOutOnceAndBounded)
{
    ReportingTable t(1000);
    unsigned int status = 77;
    bool flag = true;
    unsigned long value = 5;
    t.reports = {{1, 10}, {2, 20}};
    EXPECT_EQ(0, t.DoQuery(1060, 9, status, flag, value));
    EXPECT_EQ(77u, status) << "within 60 ms of the last query nothing runs";
    EXPECT_EQ(0u, t.GetCount());
    t.DoQuery(1061, 9, status, flag, value);
    EXPECT_EQ(2u, t.GetCount());
    EXPECT_EQ(1061, t.GetLastQueryTime());
    t.reports.clear();
    t.DoQuery(1062, 2, status, flag, value);
    EXPECT_EQ(20u, status);
    t.ClearStatus(42); // not there: nothing changes
    EXPECT_EQ(1u, t.GetCount());
    t.ClearStatus(1);
    EXPECT_EQ(0u, t.GetCount());
    EXPECT_EQ(0u, t.GetHighWater()) << "the last entry out resets the mark";
    EXPECT_TRUE(flag);
    EXPECT_EQ(5u, value);

    for (unsigned int id = 100; id < 165; ++id)
        t.AddToArray(id, id);
    EXPECT_EQ(64u, t.GetCount()) << "the 65th id is not stored";

    IQxsDecodersStatusQuery* q = nullptr;
    ASSERT_EQ(0, IQxsDecodersStatusQuery::CreateInstance(q));
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(0, IQxsDecodersStatusQuery::DestroyInstance(q));
    EXPECT_EQ(nullptr, q);
}

TEST(NackListMessage, BuiltFromTheFrameBuffersRequests)
{
    QxsNackFrameSequsArray a;
    a.SetFrameNackSequs({5, 6, 7}, 900);
    a.SetFrameNackSequs({11, 12}, 1800);
    a.SetSsrcAndLatestSequ(0xCAFE, 14);
    QxsNSDNackSequsMsg m;
    m.CastByNackFrameArray(a);
    ASSERT_EQ(5u, m.GetCount());
    const unsigned short want[] = {5, 6, 7, 11, 12};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(want[i], m.GetLostSequs()[i]);
    EXPECT_EQ(0xCAFEu, m.GetMediaSsrc());
    EXPECT_EQ(14, m.GetLatestSequ());
    // A fifth frame does not fit; a long list is cut to 16.
    a.SetFrameNackSequs({1}, 1);
    a.SetFrameNackSequs(std::vector<unsigned short>(40, 3), 2);
    EXPECT_FALSE(a.HaveCapability());
    a.SetFrameNackSequs({9}, 3);
    EXPECT_EQ(4, a._frame_num);
    EXPECT_EQ(16, a._frames[3]._count);
}

class FixedClockExtrapolator : public QXMTimestampExtrapolator
{
public:
    FixedClockExtrapolator() : QXMTimestampExtrapolator(1, 2) {}
    long long now = 0;

protected:
    long long NowMs() const override { return now; }
};

TEST(TimestampExtrapolator, EmptyThenOnePairThenTheFittedLine)
{
    FixedClockExtrapolator e;
    e.Reset(0);
    EXPECT_EQ(0u, e.ExtrapolateTimestamp(100));
    EXPECT_EQ(-1, e.ExtrapolateLocalTime(9000));
    e.Update(1000, 90000, false);
    EXPECT_EQ(1100, e.ExtrapolateLocalTime(99000));
    EXPECT_EQ(90000u + 4500u, e.ExtrapolateTimestamp(1050));
    for (int i = 1; i < 50; ++i)
        e.Update(1000 + 40 * i, 90000 + 3600 * i, false);
    EXPECT_NEAR(90000.0 + 3600 * 60, e.ExtrapolateTimestamp(1000 + 40 * 60), 2.0);
    EXPECT_NEAR(1000 + 40 * 60, e.ExtrapolateLocalTime(90000 + 3600 * 60), 1.0);
    // An older timestamp without a wrap is ignored.
    const unsigned int before = e.ExtrapolateTimestamp(5000);
    e.Update(3000, 1000, false);
    EXPECT_EQ(before, e.ExtrapolateTimestamp(5000));
}

TEST(TimestampExtrapolator, WrapMovesTheLineByOneFullTurn)
{
    FixedClockExtrapolator e;
    e.Reset(0);
    const unsigned int start = 0xFFFFFFFFu - 295 - 90 * 400;
    for (int i = 0; i <= 10; ++i)
        e.Update(40 * i, start + 3600u * i, false);
    const int wrapsBefore = QXMTimestampExtrapolatorTestPeer::Wraps(e);
    // Past the wrap the line keeps predicting the same steady clock.
    for (int i = 11; i <= 20; ++i)
        e.Update(40 * i, start + 3600u * i, false);
    EXPECT_EQ(wrapsBefore + 1, QXMTimestampExtrapolatorTestPeer::Wraps(e));
    EXPECT_EQ(start + 3600u * 25, e.ExtrapolateTimestamp(40 * 25));

    // The 296-below-the-wrap then 200 case counts one forward wrap.
    FixedClockExtrapolator w;
    w.Reset(0);
    w.Update(0, 0xFFFFFFFFu - 295, false);
    const double w1 = QXMTimestampExtrapolatorTestPeer::W1(w);
    w.Update(0, 200, false);
    EXPECT_EQ(1, QXMTimestampExtrapolatorTestPeer::Wraps(w));
    EXPECT_NE(w1, QXMTimestampExtrapolatorTestPeer::W1(w));
}

TEST(TimestampExtrapolator, ResetAfterTenSilentSecondsAndDelayAlarm)
{
    FixedClockExtrapolator e;
    e.Reset(0);
    e.Update(1000, 90000, false);
    e.now = 77777;
    e.Update(11001, 990000, false);
    EXPECT_EQ(77777, QXMTimestampExtrapolatorTestPeer::Start(e)) << "the clock, not tMs";

    FixedClockExtrapolator d;
    for (int i = 1; i <= 150; ++i)
        ASSERT_FALSE(QXMTimestampExtrapolatorTestPeer::Detect(d, 9000.0)) << i;
    EXPECT_TRUE(QXMTimestampExtrapolatorTestPeer::Detect(d, 9000.0));
    EXPECT_FALSE(QXMTimestampExtrapolatorTestPeer::Detect(d, 9000.0)) << "starts again from 0";
    for (int i = 1; i <= 150; ++i)
        ASSERT_FALSE(QXMTimestampExtrapolatorTestPeer::Detect(d, -7000.0)) << i;
    EXPECT_TRUE(QXMTimestampExtrapolatorTestPeer::Detect(d, -7000.0)) << "the negative side";
}
} // namespace

#include "QxsFeedbackTimers.h"

#include <vector>

namespace
{
TEST(KeyFrameRequestLimiter, BurstGivesOneRequestNowAndOneAfterTheInterval)
{
    QxsKeyFrameRequestTrigger t;
    EXPECT_TRUE(t.Assign(1000, 1800)) << "idle: through";
    EXPECT_FALSE(t.Assign(1100, 1800));
    EXPECT_FALSE(t.Assign(1200, 1800));
    EXPECT_EQ(3u, t.GetPendingCount());
    EXPECT_FALSE(t.Askfor(2799)) << "not due";
    EXPECT_EQ(1100u, t.NeedWaitMills(1500, 1700));
    EXPECT_EQ(500u, t.NeedWaitMills(500, 1700));
    EXPECT_TRUE(t.Askfor(2800)) << "the held-back requests: one more";
    EXPECT_FALSE(t.Askfor(4600)) << "nothing held since: the burst ends";
    EXPECT_EQ(0u, t.GetPendingCount());
    EXPECT_TRUE(t.Assign(4601, 400));
    // A key frame just sent counts as the request served.
    t.ResetByKeyFrame(5000);
    EXPECT_FALSE(t.Assign(5100, 400));
    EXPECT_TRUE(t.Assign(5400, 400));
}

// The sender's use of the limiter, step by step at 30 fps (450 ms spacing):
// a peer's request (Assign), a key frame that answered one (ResetByKeyFrame),
// one the encoder made on its own (ResetByUnaskedKeyFrame) and a delta frame
// with nothing new asked (Askfor). True: a request goes to the encoder.
struct LimiterStep
{
    long long at;
    char what; // 'R' request, 'K' key frame asked for, 'U' unasked key frame, 'F' delta frame
    bool sends;
};
struct LimiterCase
{
    const char* name;
    std::vector<LimiterStep> steps;
};

TEST(KeyFrameRequestLimiter, WhichRequestsReachTheEncoder)
{
    constexpr unsigned long kSpacing = 450;
    const LimiterCase cases[] = {
        {"the first request goes through", {{1000, 'R', true}, {1033, 'F', false}}},
        {"a burst before its key frame gets that one key frame and no more",
         {{1000, 'R', true},
          {1004, 'R', false},
          {1009, 'R', false},
          {1020, 'R', false},
          {1033, 'K', false},
          {1066, 'F', false},
          {1483, 'F', false},
          {1516, 'F', false}}},
        {"a request right after the key frame it caused is held, then asked for once",
         {{1000, 'R', true},
          {1033, 'K', false},
          {1100, 'R', false},
          {1200, 'R', false},
          {1466, 'F', false},
          {1483, 'F', true},
          {1516, 'F', false},
          {1950, 'F', false}}},
        {"a request long after a key frame it caused goes through, frames or not",
         {{1000, 'R', true}, {1033, 'K', false}, {1600, 'R', true}}},
        {"a request just after the encoder's own key frame goes through",
         {{1000, 'R', true}, {1033, 'K', false}, {1500, 'F', false}, {2600, 'U', false}, {2690, 'R', true}}},
        {"a request just after the encoder's first key frame goes through",
         {{500, 'U', false}, {520, 'R', true}}},
        {"the encoder's own key frame serves the requests held before it",
         {{1000, 'R', true},
          {1100, 'R', false},
          {1200, 'R', false},
          {1300, 'U', false},
          {1450, 'F', false},
          {1460, 'R', true}}},
        {"the encoder's own key frame does not cut the spacing after an answered one",
         {{1000, 'R', true}, {1033, 'K', false}, {1100, 'U', false}, {1200, 'R', false}}},
    };
    for (const LimiterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsKeyFrameRequestTrigger t;
        for (const LimiterStep& s : c.steps)
        {
            bool sends = false;
            if (s.what == 'R')
                sends = t.Assign(s.at, kSpacing);
            else if (s.what == 'F')
                sends = t.Askfor(s.at);
            else if (s.what == 'K')
                t.ResetByKeyFrame(s.at);
            else
                t.ResetByUnaskedKeyFrame();
            EXPECT_EQ(s.sends, sends) << s.what << " at " << s.at;
        }
    }
}

TEST(StatisticsTimer, PeriodicReportsWithPacedUrgentOnes)
{
    QxsAppNetStatisTimer t;
    EXPECT_FALSE(t.DoUrget(200, 0, 0)) << "not started";
    EXPECT_EQ(500u, t.NeedWaitMills(500, 0));
    t.Start(1000, 0);
    EXPECT_FALSE(t.IsTrigged(999));
    EXPECT_EQ(1u, t.NeedWaitMills(500, 999));
    EXPECT_TRUE(t.IsTrigged(1000));
    t.ResetTimer(1000);
    EXPECT_TRUE(t.DoUrget(200, 1300, 0)) << "first urgent report goes at once";
    EXPECT_FALSE(t.DoUrget(200, 1400, 0)) << "within 200 ms of it: deferred";
    EXPECT_FALSE(t.DoUrget(200, 1450, 0));
    EXPECT_FALSE(t.IsTrigged(1499));
    EXPECT_TRUE(t.IsTrigged(1500)) << "the deferred one 200 ms after the last report";
    t.ResetTimer(1500);
    EXPECT_FALSE(t.IsTrigged(2499)) << "back to the 1000 ms period";
    EXPECT_TRUE(t.DoUrget(200, 2600, 0)) << "deferred report sent 1100 ms ago";
}
} // namespace
