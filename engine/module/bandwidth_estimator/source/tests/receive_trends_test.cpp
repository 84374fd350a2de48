// The rate a receiver asks its sender for (the REMB value) reads the history
// of loss, jitter, round trip and receive rate. Each row replays one report a
// second in which one quantity rises, falls or stays steady while the others
// are held, and checks when the asked rate was first lowered and first
// raised.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "QxsRemoteRateCompute.h"

namespace
{
struct RembReport
{
    unsigned long jitter = 5;
    unsigned long received = 850000;
    unsigned long loss = 0;
    unsigned long rtt = 100;
};

struct RembMoves
{
    long long firstDown = -1;
    long long firstUp = -1;
};

// Two lossy reports bring the asked rate to 900,000 first; then `at(i)` gives
// report i, sent at 3 s + i s.
RembMoves ReplayReports(const std::function<RembReport(int)>& at, int reports = 60)
{
    QxsRemoteRateCompute rc;
    rc.InputParas(5, 1000000, 7, 1000);
    rc.InputParas(5, 1000000, 8, 2000);
    EXPECT_EQ(rc.GetRembRate(), 900000u);
    unsigned long last = rc.GetRembRate();
    RembMoves m;
    for (int i = 0; i < reports; ++i)
    {
        const RembReport r = at(i);
        const long long now = 3000 + 1000LL * i;
        rc.UpdateRTT(r.rtt);
        rc.InputParas(r.jitter, r.received, r.loss, now);
        if (rc.GetRembRate() < last && m.firstDown < 0)
            m.firstDown = now;
        if (rc.GetRembRate() > last && m.firstUp < 0)
            m.firstUp = now;
        last = rc.GetRembRate();
    }
    return m;
}

TEST(ReceiveRateTrendTest, EachQuantityRisingFallingOrSteadyMovesTheAskedRate)
{
    const struct
    {
        const char* name;
        std::function<RembReport(int)> at;
        long long firstDown;
        long long firstUp;
    } series[] = {
        // Clean and calm: up once 30 s have passed since the last decrease.
        // Loss counts from 3 % and is congested from a limit that starts at 7 %
        // and grows with each bad report; a decrease waits 3 s after the last.
        {"all steady and clean", [](int) { return RembReport{}; }, -1, 32000},
        // Loss
        {"loss rises", [](int i) { return RembReport{5, 850000, static_cast<unsigned long>(std::min(i, 15))}; }, 12000,
         -1},
        {"loss falls from 14 %",
         [](int i) { return RembReport{5, 850000, static_cast<unsigned long>(std::max(14 - i, 0))}; }, 6000, 44000},
        {"loss steady at 5 %", [](int) { return RembReport{5, 850000, 5}; }, -1, -1},
        {"loss steady at 10 %", [](int) { return RembReport{5, 850000, 10}; }, 5000, -1},
        // Jitter (below the 50 ms at which it stops counting as good)
        {"jitter rises", [](int i) { return RembReport{static_cast<unsigned long>(std::min(10 + 2 * i, 48))}; }, -1, -1},
        {"jitter falls", [](int i) { return RembReport{static_cast<unsigned long>(std::max(48 - 2 * i, 10))}; }, -1, 32000},
        {"jitter steady at 30 ms", [](int) { return RembReport{30}; }, -1, 32000},
        {"jitter steady at 60 ms", [](int) { return RembReport{60}; }, -1, -1},
        // Round trip: the least one seen sets how much jitter is good.
        {"round trip steady at 300 ms, jitter 60 ms", [](int) { return RembReport{60, 850000, 0, 300}; }, -1, 32000},
        {"round trip rises from 150 ms, jitter 60 ms",
         [](int i) { return RembReport{60, 850000, 0, static_cast<unsigned long>(150 + 10 * i)}; }, -1, -1},
        {"round trip falls from 400 ms, jitter 60 ms",
         [](int i) { return RembReport{60, 850000, 0, static_cast<unsigned long>(std::max(400 - 20 * i, 100))}; }, -1,
         -1},
        // Receive rate: asking for more is pointless while far less arrives.
        {"receive rate rises", [](int i) { return RembReport{5, static_cast<unsigned long>(850000 + 20000 * i)}; }, -1,
         32000},
        {"receive rate falls",
         [](int i) { return RembReport{5, static_cast<unsigned long>(std::max(850000 - 20000 * i, 300000))}; }, -1, -1},
    };
    for (const auto& s : series)
    {
        SCOPED_TRACE(s.name);
        const RembMoves m = ReplayReports(s.at);
        EXPECT_EQ(m.firstDown, s.firstDown);
        EXPECT_EQ(m.firstUp, s.firstUp);
    }
}
} // namespace
