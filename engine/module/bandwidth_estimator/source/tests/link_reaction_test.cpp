// The send rate towards a peer that sends receiver reports only (loss,
// jitter, round trip), report by report on a fake clock: which state each
// report moves the state machine to and the rate it chooses. A queue that
// stands lowers the rate below what the link delivered and asks for nothing
// more while it drains; a round trip repeated is no new reading; a long path
// is no queue; a gap in the reports is an outage whose loss is not the
// link's; loss that lasts lowers the rate in steps to a floor.
#include <gtest/gtest.h>

#include "QxsLocalRateCalculation.h"
#include "send_rate_machine.h"

namespace link_reaction
{
QxsNetStatInfo RrReport(unsigned long send, unsigned long rtt, unsigned long loss)
{
    QxsNetStatInfo s;
    s._rtt = rtt;
    s._jitter = 5;
    s._loss = loss;
    s._send_rate = send;
    return s;
}

QxsBandwidthConfigureInfo RrCfg(unsigned long max)
{
    QxsBandwidthConfigureInfo c;
    c._cfged_min_rate = 49152;
    c._cfged_max_rate = max;
    return c;
}

// A clean second of reports at the maximum: the smallest round trip is 20 ms.
void CleanStart(QxsBandWidthCalculation& calc, long long& now)
{
    for (int i = 0; i < 5; ++i, now += 1000)
        calc.UpdateNetworkInfo(RrReport(1200000, 20, 0), now);
}
} // namespace link_reaction

using namespace link_reaction;

using State = QxsSendRateMachine::State;

namespace link_reaction
{
// One scripted report and what the machine makes of it.
struct Step
{
    long long afterMs; // since the last report
    unsigned long sent, rtt, loss;
    State state;
    unsigned long atLeast, atMost; // the rate after it
    // A far end's request for a picture it lost instead of a report.
    bool picture = false;
};

// A far end's request for a picture it lost, `afterMs` after the last step.
Step Pli(long long afterMs, State state, unsigned long atLeast, unsigned long atMost)
{
    return {afterMs, 0, 0, 0, state, atLeast, atMost, true};
}

// The machine's state and rate after report `i`.
void ExpectAfter(const QxsSendRateMachine& m, int i, State state, unsigned long atLeast, unsigned long atMost)
{
    EXPECT_EQ(std::string(QxsSendRateMachine::Name(m.GetState())), QxsSendRateMachine::Name(state))
        << "report " << i;
    EXPECT_GE(m.Rate(), atLeast) << "report " << i;
    EXPECT_LE(m.Rate(), atMost) << "report " << i;
}

void Replay(const char* what, const std::vector<Step>& steps)
{
    SCOPED_TRACE(what);
    QxsSendRateMachine m(1200000, 1200000);
    long long now = 0;
    int i = 0;
    for (const Step& s : steps)
    {
        now += s.afterMs;
        if (s.picture)
            m.OnPictureLoss(now);
        else
            m.OnReport(RrReport(s.sent, s.rtt, s.loss), now);
        ExpectAfter(m, i, s.state, s.atLeast, s.atMost);
        ++i;
    }
}

constexpr unsigned long kStart = 1200000;
} // namespace link_reaction

TEST(LinkReaction, EachReportMovesTheMachineAsTheLinkSays)
{
    // Reports a second apart unless said otherwise; the smallest round trip
    // is 20 ms.
    const std::vector<Step> clean = {{1000, kStart, 20, 0, State::kSteady, kStart, kStart},
                                     {1000, kStart, 21, 0, State::kSteady, kStart, kStart}};
    // The video's room by a full queue that drops 20 %: what got through of
    // it less what the sound lost beside it.
    constexpr unsigned long kRoom = kStart / 100 * 80 - QxsSendRateMachine::kVoiceRateGuess / 100 * 20;
    struct Case
    {
        const char* what;
        std::vector<Step> then;
    };
    const Case cases[] = {
        // A full queue of 600 ms that drops 20 %: what got through (80 %,
        // 960 kbit/s) less the margin of a long queue (30 %). The reports
        // after it, from under the same queue while it drains (its round
        // trip shorter each time, its overflow's loss still counted), ask
        // for nothing more; the first clean one settles at what got through
        // less 15 %, but no more than 15 % above the cut; once 8 s have
        // passed since the cut a clean report climbs back to what got
        // through less what the call's sound lost beside it (its 20 % of
        // 83 kbit/s), then past it by a probe of 7 % a second, on to the
        // ceiling once the link carried 5 % more than what got through.
        {"a queue overflows, then drains",
         {{1000, kStart, 620, 20, State::kDecreased, kStart * 8 / 10 * 69 / 100, kStart * 8 / 10 * 70 / 100},
          {1000, 672000, 560, 15, State::kDecreased, 660000, 672000},
          {1000, 672000, 300, 8, State::kDecreased, 660000, 672000},
          {1000, 672000, 25, 0, State::kSteady, 672000 * 115 / 100 - 1000, 672000 * 115 / 100},
          {2000, 772800, 22, 0, State::kSteady, 672000 * 115 / 100 - 1000, 672000 * 115 / 100},
          {2000, 772800, 21, 0, State::kSteady, 672000 * 115 / 100 - 1000, 672000 * 115 / 100},
          {1000, 772800, 22, 0, State::kRecovering, kRoom - 1000, kRoom},
          {1000, kRoom, 21, 0, State::kRecovering, kRoom * 107 / 100 - 1000, kRoom * 107 / 100 + 1000},
          {1000, kRoom * 107 / 100, 21, 0, State::kRecovering, kRoom * 107 / 100 * 107 / 100 - 1000,
           kRoom * 107 / 100 * 107 / 100 + 1000},
          {1000, kRoom * 107 / 100 * 107 / 100, 21, 0, State::kRecovering,
           kRoom * 107 / 100 * 107 / 100 * 107 / 100 - 1000, kStart},
          {1000, kStart, 21, 0, State::kRecovering, kStart, kStart}}},
        // A queue that grows without loss: the sender's 1.2 Mbit/s took
        // 1.2 s to cross in a second. Two steps from short may be a longer
        // path that the first report showed in part; the third is a queue.
        {"a queue grows in three reports",
         {{1000, kStart, 220, 0, State::kSteady, kStart, kStart},
          {1000, kStart, 420, 0, State::kSteady, kStart, kStart},
          {1000, kStart, 620, 0, State::kDecreased, kStart * 10 / 12 * 70 / 100,
           kStart * 10 / 12 * 76 / 100}}},
        // One long round trip is a spike; a repeated one is the same reading
        // again, not a second.
        {"a round trip repeated is not a second reading",
         {{1000, kStart, 400, 0, State::kSteady, kStart, kStart},
          {1000, kStart, 400, 0, State::kSteady, kStart, kStart}}},
        // A queue still there after the cut has shown, not shorter, and the
        // loss going on: the cut was not enough.
        {"a queue that does not drain after the cut",
         {{1000, kStart, 620, 20, State::kDecreased, 600000, 672000},
          {3000, 672000, 630, 20, State::kDecreased, 672000 * 8 / 10 * 69 / 100,
           672000 * 8 / 10 * 70 / 100}}},
        // Heavy loss in one report without a queue (a short outage inside
        // one interval) is not answered; in two it is lasting loss.
        {"loss without a queue, once then twice",
         {{1000, kStart, 20, 60, State::kSteady, kStart, kStart},
          {1000, kStart, 21, 0, State::kSteady, kStart, kStart},
          {1000, kStart, 20, 10, State::kSteady, kStart, kStart},
          {1000, kStart, 21, 10, State::kDecreased, kStart * 8 / 10 - 1000, kStart * 8 / 10}}},
        // Lasting loss cut for; a report moments later, of packets sent
        // before the cut, is no second reading of it.
        {"lasting loss, then a report moments after its cut",
         {{1000, kStart, 20, 10, State::kSteady, kStart, kStart},
          {1000, kStart, 21, 79, State::kDecreased, kStart / 2, kStart / 2},
          {336, kStart, 21, 75, State::kDecreased, kStart / 2, kStart / 2}}},
        // Reports stopped for 6 s: the one that ends the gap counts the
        // outage's loss; the rate stays, and the next clean report takes
        // the machine back.
        {"an outage",
         {{6000, kStart, 20, 50, State::kOutage, kStart, kStart},
          {1000, kStart, 20, 0, State::kSteady, kStart, kStart}}},
        // The same gap after a report that showed a long queue: the reports
        // between were lost in it, and the one that ends the gap is read as
        // the congestion it shows (what got through less the margin of a
        // long queue).
        {"a report lost in a full queue",
         {{1000, kStart, 220, 0, State::kSteady, kStart, kStart},
          {6000, kStart, 620, 20, State::kDecreased, kStart * 8 / 10 * 69 / 100,
           kStart * 8 / 10 * 70 / 100}}},
        // The rate settled on a report whose round trip was the one before
        // again; the next shows the queue the cut answered still long but
        // falling fast: it drains, and is not cut for again.
        {"the tail of a queue the cut answered, after the rate settled",
         {{1000, kStart, 620, 20, State::kDecreased, kStart * 8 / 10 * 69 / 100, kStart * 8 / 10 * 70 / 100},
          {2000, 672000, 620, 0, State::kSteady, 772000, 773000},
          {1000, 772800, 200, 0, State::kSteady, 772000, 773000},
          {1000, 772800, 25, 0, State::kSteady, 772000, 773000}}},
        // Reports a second apart or less as a queue drains: one that pauses
        // for half a second has not stopped, and is not cut for again.
        {"a queue the cut answered that pauses as it drains",
         {{1000, kStart, 620, 77, State::kDecreased, kStart / 100 * 23 / 100 * 69,
           kStart / 100 * 23 / 100 * 70},
          {1000, 608000, 621, 68, State::kDecreased, 190000, 194000},
          {1000, 193000, 511, 2, State::kDecreased, 190000, 194000},
          {1000, 193000, 324, 0, State::kDecreased, 190000, 194000},
          {500, 193000, 327, 0, State::kDecreased, 190000, 194000},
          {1000, 193000, 121, 0, State::kDecreased, 190000, 194000},
          {1000, 193000, 37, 0, State::kSteady, 220000, 223000}}},
        // A lasting loss's step, then a report of far less than that rate
        // sent (the encoder not back up to it), losing at the tail of the
        // queue from before the step: no cut from what got through of it.
        {"a lasting loss, then a report of far less sent than the rate",
         {{1000, kStart, 20, 6, State::kSteady, kStart, kStart},
          {1000, kStart, 20, 35, State::kDecreased, kStart / 2 - 1024, kStart / 2},
          {2000, 250000, 341, 7, State::kDecreased, kStart / 2 - 1024, kStart / 2}}},
        // After the cut too: the queue stands, losing, past the gap.
        {"a report lost in the queue a cut answered",
         {{1000, kStart, 620, 20, State::kDecreased, kStart * 8 / 10 * 69 / 100, kStart * 8 / 10 * 70 / 100},
          {4000, 672000, 625, 14, State::kDecreased, 672000 * 86 / 100 * 69 / 100,
           672000 * 86 / 100 * 70 / 100}}},
    };
    for (const Case& c : cases)
    {
        std::vector<Step> steps = clean;
        steps.insert(steps.end(), c.then.begin(), c.then.end());
        Replay(c.what, steps);
    }
}

// A peer that reports every 5 s: a queue overflows and drops half of what
// we send, the sound's share of it among it. The climb back probes 15 %
// past the video's room; carried clean and without a queue for a whole
// interval, though short of 5 % past the video's own share (the encoder
// climbs to a new rate within the interval), it shows the link changed:
// the rate goes back at once to what it was before the congestion.
// The far end asks for each picture it loses (baresip twice a second while
// it has none whole): two such requests within a second are a queue that
// overflows now, seconds before a report can show it, and what we send, the
// video and the sound together, is cut to a fifth at once. Requests after
// the cut cut no further: the reports judge whether it drains the queue. A
// call's start asks for its first picture, an outage loses pictures, and a
// link that loses on its own loses them whatever the rate: none of them
// cuts.
TEST(LinkReaction, ABurstOfRequestsForLostPicturesCutsAtOnce)
{
    const std::vector<Step> clean = {{1000, kStart, 20, 0, State::kSteady, kStart, kStart},
                                     {1000, kStart, 21, 0, State::kSteady, kStart, kStart}};
    // Of the video and the sound together; the sound keeps its rate.
    constexpr unsigned long kVoice = QxsSendRateMachine::kVoiceRateGuess;
    constexpr unsigned long kCut =
        (kStart + kVoice) / 100 * QxsSendRateMachine::kPictureLossCutPercent - kVoice;
    // Until a report can show the cut, its queue drains at half that; the
    // report that can settles it there.
    constexpr unsigned long kDrain = kCut / 2;
    const auto then = [&](const std::vector<Step>& before, const std::vector<Step>& after) {
        std::vector<Step> steps = before;
        steps.insert(steps.end(), after.begin(), after.end());
        return steps;
    };
    // After reports that lost nothing, one request is a burst: the link
    // that carried everything drops a picture.
    const std::vector<Step> burst = then(clean, {Pli(100, State::kDecreased, kDrain, kDrain)});
    Replay("a request after clean reports", burst);
    // A request when a report is due and has not come: an outage may have
    // lost the picture, and a burst takes two.
    Replay("a request when a report is overdue", then(clean, {Pli(1500, State::kSteady, kStart, kStart),
                                                              Pli(500, State::kDecreased, kDrain, kDrain)}));
    // After a report that lost, a burst takes two requests within a second:
    // a link that loses now and then loses pictures too.
    const std::vector<Step> lost = then(clean, {{1000, kStart, 20, 1, State::kSteady, kStart, kStart}});
    Replay("a burst after a report that lost", then(lost, {Pli(100, State::kSteady, kStart, kStart),
                                                           Pli(500, State::kDecreased, kDrain, kDrain)}));
    Replay("more requests after the cut", then(burst, {Pli(500, State::kDecreased, kDrain, kDrain),
                                                       Pli(1000, State::kDecreased, kDrain, kDrain),
                                                       Pli(500, State::kDecreased, kDrain, kDrain)}));
    // The first report after the cut counts the overflow before it, and
    // judges nothing: requests after it cut again.
    const std::vector<Step> overflow = then(burst, {{1000, kCut, 21, 2, State::kSteady, kCut, kCut}});
    Replay("a report of the overflow before the cut",
           then(overflow, {Pli(100, State::kSteady, kCut, kCut), Pli(500, State::kDecreased, 0, kCut - 1)}));
    // The report after it loses 2 % without a queue: the far end lost those
    // pictures on a link that loses on its own, and its requests cut no
    // more. One without loss bore the cut out: they cut again.
    Replay("a report without loss after the cut",
           then(overflow, {{1000, kCut, 21, 0, State::kSteady, kCut, kCut},
                           Pli(100, State::kSteady, kCut, kCut),
                           Pli(500, State::kDecreased, 0, kCut - 1)}));
    Replay("a cut the next report does not bear out",
           then(overflow, {{1000, kCut, 21, 2, State::kSteady, kCut, kCut},
                           Pli(100, State::kSteady, kCut, kCut),
                           Pli(500, State::kSteady, kCut, kCut)}));
    // The cut showed a queue overflowing: a report late after it was lost
    // there, not in an outage (under a cap both ways the rate then stayed
    // above the link for 15 s, the reports of an outage judging nothing).
    // The next report that comes tells more: after one on time, a gap is an
    // outage.
    Replay("the report after the cut lost in the queue",
           then(burst, {{4000, kCut, 21, 30, State::kDecreased, kCut, kCut}}));
    // It answered an overflow no report read: the report late after it that
    // loses nothing shows a queue draining (or the far end's, on the way
    // back), and cuts no further than where the cut settles.
    Replay("the report after the cut lost, then a queue without loss",
           then(burst, {{9000, kDrain, 171, 0, State::kDecreased, kCut, kCut}}));
    Replay("a gap after a report came", then(burst, {{1000, kCut, 22, 0, State::kSteady, kCut, kCut},
                                                     {4000, kCut, 22, 30, State::kOutage, kCut, kCut}}));
    // A queue's cut that left the rate above the link: once it could show,
    // the far end still losing pictures takes what we send to a fifth of
    // what we sent before the congestion.
    const std::vector<Step> queueCut =
        then(clean, {{1000, kStart, 620, 50, State::kDecreased, kCut + 1, kStart}});
    Replay("a burst after a queue's cut could show",
           then(queueCut, {Pli(1700, State::kDecreased, kCut + 1, kStart),
                           Pli(300, State::kDecreased, kDrain, kDrain)}));
    Replay("requests more than a second apart after a report that lost",
           then(lost, {Pli(100, State::kSteady, kStart, kStart), Pli(1100, State::kSteady, kStart, kStart),
                       Pli(1100, State::kSteady, kStart, kStart)}));
    Replay("the call's start asks for its first picture",
           {Pli(100, State::kStart, kStart, kStart), Pli(100, State::kStart, kStart, kStart),
            Pli(100, State::kStart, kStart, kStart)});
    Replay("an outage", then(clean, {{10000, kStart, 20, 0, State::kOutage, kStart, kStart},
                                     Pli(100, State::kOutage, kStart, kStart),
                                     Pli(100, State::kOutage, kStart, kStart)}));
    // Two reports that lose 8 % without a queue: the link loses on its own,
    // and the rate steps down to what that leaves.
    constexpr unsigned long kLossy = kStart / 100 * 84;
    Replay("a link that loses on its own",
           then(clean, {{1000, kStart, 20, 8, State::kSteady, kStart, kStart},
                        {1000, kStart, 20, 8, State::kDecreased, kLossy, kLossy},
                        Pli(100, State::kDecreased, kLossy, kLossy),
                        Pli(100, State::kDecreased, kLossy, kLossy)}));
}

// A burst of requests for lost pictures after a climb: the climb overflowed,
// or the link fell under it, and the rate goes back below where it started,
// and no higher than a burst's cut of what the climb sends drains it.
TEST(LinkReaction, ABurstOfRequestsForLostPicturesAfterAClimbTakesItBack)
{
    using M = QxsSendRateMachine;
    constexpr unsigned long kVoice = M::kVoiceRateGuess;
    // The machine sends no less than 64 kbit/s.
    const auto drain = [](unsigned long climbed, unsigned long before) {
        const unsigned long burst = (climbed + kVoice) / 100 * M::kPictureLossCutPercent - kVoice;
        return std::max(65536UL, std::min(burst / 2, before / 100 * (100 - M::kMarginPercent)));
    };
    for (const unsigned long modest : {131072UL, 409600UL})
    {
        SCOPED_TRACE(modest);
        QxsSendRateMachine m(4 * kStart, 4 * kStart);
        m.SetRate(modest, false, "the start", 0);
        m.OnReport(RrReport(modest, 20, 0), 5000);
        ASSERT_EQ(m.GetState(), State::kRecovering);
        const unsigned long climbed = m.Rate();
        ASSERT_GT(climbed, 2 * modest);
        m.OnPictureLoss(5400);
        m.OnPictureLoss(5900);
        EXPECT_EQ(m.GetState(), State::kDecreased);
        EXPECT_EQ(m.Rate(), drain(climbed, modest));
        EXPECT_LT(m.Rate(), modest / 100 * (100 - M::kMarginPercent) + 1);
    }
}

// A cut on lost pictures reads nothing of the link; the queue's cut after
// it does, from the rate the first one left. Once reports show the link
// carrying more (a cap that lifted), the climb goes back at once to the rate
// before the first cut, not to the one between.
TEST(LinkReaction, ALiftAfterACutOnLostPicturesGoesBackToTheRateBeforeIt)
{
    QxsSendRateMachine m(kStart, kStart);
    long long now = 0;
    m.OnReport(RrReport(kStart, 20, 0), now += 5000);
    m.OnReport(RrReport(kStart, 21, 0), now += 5000);
    m.OnPictureLoss(now += 300);
    m.OnPictureLoss(now += 500);
    ASSERT_EQ(m.GetState(), State::kDecreased);
    const unsigned long pictureCut = m.Rate();
    ASSERT_LT(pictureCut, kStart / 2);
    // The queue the cut answered still overflows once the cut could show.
    m.OnReport(RrReport(pictureCut, 620, 50), now += 4200);
    ASSERT_EQ(m.GetState(), State::kDecreased);
    ASSERT_LT(m.Rate(), pictureCut);
    ASSERT_NE(m.LinkEstimate(), 0u);
    // Then clean reports that carry well past the estimate.
    m.OnReport(RrReport(2 * m.LinkEstimate(), 21, 0), now += 5000);
    EXPECT_EQ(m.LinkEstimate(), 0u) << "the link carrying more did not end the estimate";
    m.OnReport(RrReport(m.Rate(), 21, 0), now += 5000);
    EXPECT_EQ(m.GetState(), State::kRecovering);
    EXPECT_EQ(m.Rate(), kStart) << "not back to the rate before the cut on lost pictures";
}

// A cap both ways: the far end's frames come over 300 kbit/s, and its video
// keeps the queue on the way back full. A cut on lost pictures takes the
// rate far below the link, and the report after it is lost. The queue that
// stands after it without loss, all sent carried, is the far end's: no
// further cut, and what was carried bounds the climb under that queue (no
// climb 3.5 times up into it). Once it goes, the climb goes back at once to
// the rate before the cut.
TEST(LinkReaction, AFarEndsQueueAfterACutOnLostPicturesBoundsTheClimbUntilItGoes)
{
    QxsSendRateMachine m(kStart, kStart);
    long long now = 0;
    unsigned long seq = 1000;
    const auto voice = [&](unsigned long rtt) {
        QxsSendRateMachine::VoiceReport r;
        r.rtt = rtt;
        r.jitter = 12;
        r.rx_jitter = 15;
        r.rx_link_kbps = 300;
        r.highest_seq = seq += 250;
        m.OnVoiceReport(r, now);
    };
    m.OnReport(RrReport(kStart, 20, 0), now += 5000);
    voice(21);
    m.OnReport(RrReport(kStart, 21, 0), now += 5000);
    m.OnPictureLoss(now += 300);
    m.OnPictureLoss(now += 500);
    ASSERT_EQ(m.GetState(), State::kDecreased);
    const unsigned long drain = m.Rate();
    // The report after the cut is lost; the one after it shows the far
    // end's queue.
    m.OnReport(RrReport(drain, 171, 0), now += 9200);
    voice(168);
    EXPECT_EQ(m.Rate(), 2 * drain) << "cut again for a queue without loss, or still draining";
    m.OnReport(RrReport(drain, 172, 0), now += 5000);
    voice(170);
    EXPECT_EQ(m.GetState(), State::kSteady);
    // At the rate the cut settles at.
    const unsigned long held = m.Rate();
    EXPECT_EQ(held, 2 * drain);
    for (int i = 0; i < 3; ++i)
    {
        m.OnReport(RrReport(held, 172, 0), now += 5000);
        voice(170);
        EXPECT_LE(m.Rate(), held) << "climbed into the far end's queue, report " << i;
    }
    // The cap lifts: the round trip is the path's own again.
    m.OnReport(RrReport(held, 22, 0), now += 5000);
    EXPECT_EQ(m.Rate(), kStart) << "not back to the rate before the cut on lost pictures";
}

TEST(LinkReaction, ASeldomReportersProbeCarriedPastTheVideosRoomEndsTheEstimate)
{
    constexpr unsigned long kShare = kStart / 2;
    constexpr unsigned long kRoom = kShare - QxsSendRateMachine::kVoiceRateGuess / 100 * 50;
    constexpr unsigned long kProbed = kRoom * 115 / 100;
    constexpr unsigned long kCarried = kRoom * 112 / 100; // short of 5 % past the share
    static_assert(kCarried < kShare * 105 / 100);
    Replay(
        "a lift found by the first probe",
        {{5000, kStart, 20, 0, State::kSteady, kStart, kStart},
         {5000, kStart, 21, 0, State::kSteady, kStart, kStart},
         {5000, kStart, 620, 50, State::kDecreased, kShare * 69 / 100, kShare * 70 / 100},
         {5000, kShare * 70 / 100, 25, 0, State::kSteady, kShare * 70 / 100, kShare * 70 / 100 * 115 / 100},
         {5000, kShare * 70 / 100 * 115 / 100, 21, 0, State::kRecovering, kProbed - 1000, kProbed + 1000},
         {5000, kCarried, 21, 0, State::kRecovering, kStart, kStart}});
    // A report that carried more than we sent tells of a queue's backlog
    // crossing the link, not of a lift: it is judged against the share.
    QxsSendRateMachine m(kStart, kStart);
    long long now = 0;
    m.OnReport(RrReport(kStart, 20, 0), now += 5000);
    m.OnReport(RrReport(kStart, 21, 0), now += 5000);
    m.OnReport(RrReport(kStart, 620, 50), now += 5000);
    m.OnReport(RrReport(kShare * 70 / 100, 25, 0), now += 5000);
    ASSERT_NE(m.LinkEstimate(), 0u);
    QxsNetStatInfo backlog = RrReport(kShare * 70 / 100, 21, 0);
    backlog._carried_rate = kCarried;
    m.OnReport(backlog, now += 5000);
    EXPECT_NE(m.LinkEstimate(), 0u) << "a backlog read as a lift";
    EXPECT_LT(m.Rate(), kStart);
}

// A cap's overflow whose round trip no report shows yet reads as a lossy
// link's loss. The next report, of packets mostly sent before that cut,
// carried less than the cut rate: the link's, not a lossy link's share;
// the rate steps no further than a long queue's margin below it.
TEST(LinkReaction, ALastingLossThatCarriedLessThanTheCutRateStepsNoFurtherThanBelowIt)
{
    constexpr unsigned long kCarried = 518000;
    QxsSendRateMachine m(kStart, kStart);
    long long now = 0;
    m.OnReport(RrReport(kStart, 20, 0), now += 1000);
    m.OnReport(RrReport(kStart, 21, 0), now += 1000);
    m.OnReport(RrReport(kStart, 20, 10), now += 1000);
    m.OnReport(RrReport(kStart, 21, 51), now += 1000);
    ASSERT_EQ(m.GetState(), State::kDecreased);
    ASSERT_EQ(m.Rate(), kStart / 2);
    QxsNetStatInfo before = RrReport(kStart / 100 * 53, 21, 42);
    before._carried_rate = kCarried;
    before._carried_since = now - 600;
    m.OnReport(before, now += 1000);
    EXPECT_GE(m.Rate(), kCarried / 100 * 70) << "stepped down as a lossy link";
    EXPECT_LT(m.Rate(), kCarried);
}

TEST(LinkReaction, ALongPathIsNoQueueButTheStartsOwnLossIsNotCarried)
{
    // A round trip of 300 ms from the first report with 1 % loss: no queue,
    // nothing cut.
    Replay("a long path", {{5000, kStart, 300, 1, State::kSteady, kStart, kStart},
                           {5000, kStart, 310, 1, State::kSteady, kStart, kStart},
                           {5000, kStart, 305, 2, State::kSteady, kStart, kStart}});
    // Reports without a round trip until a cap falls: the first one to come
    // is from under the full queue, and all of it counts as queue (the
    // margin of a long one, 30 %).
    Replay("the first round trip from under a full queue",
           {{5000, kStart, 0, 0, State::kSteady, kStart, kStart},
            {5000, kStart, 0, 0, State::kSteady, kStart, kStart},
            {5000, 1174000, 595, 34, State::kDecreased, 1174000 / 100 * 66 / 100 * 69,
             1174000 / 100 * 66 / 100 * 70}});
    // The start rate is a guess: the first report that loses falls to what
    // got through less the margin, whatever the round trip.
    Replay("a start not carried",
           {{5000, 250000, 40, 6, State::kDecreased, 199000, 250000 / 100 * 94 / 100 * 85}});
}

TEST(LinkReaction, AReceiversLimitIsFollowedAtOnceAndBoundsTheClimb)
{
    QxsSendRateMachine m(1200000, 1200000);
    m.OnReport(RrReport(kStart, 20, 0), 1000);
    EXPECT_EQ(m.OnReceiverLimit(500000, 1500), 500000u);
    m.OnReport(RrReport(500000, 20, 0), 2500);
    m.OnReport(RrReport(500000, 20, 0), 3500);
    EXPECT_EQ(m.Rate(), 500000u) << "the climb stops at the limit";
    m.OnReceiverLimit(2000000, 4000);
    m.OnReport(RrReport(500000, 20, 0), 5000);
    EXPECT_GT(m.Rate(), 500000u) << "a higher limit lets it climb";
    EXPECT_EQ(QxsSendRateMachine::Name(m.GetState()), std::string("recovering"));
}

TEST(LinkReaction, LastingLossStepsTheRateDownToAFloorAndItRisesWhenLossEnds)
{
    // Ten percent of random loss reported once a second. Reported as 9 and
    // 11 in turn, it never reaches the loss estimator's congestion level
    // twice in a row; with 10 to 13 it does at once, and the estimator then
    // stays congested without a decision of its own at that loss.
    struct Case
    {
        const char* what;
        unsigned long losses[2];
    };
    const Case cases[] = {{"9 and 11 in turn", {9, 11}}, {"10 and 13 in turn", {13, 10}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QxsBandWidthCalculation calc(RrCfg(1200000), 0);
        long long now = 1000;
        CleanStart(calc, now);
        unsigned long lowest = calc.GetEvaluatedBandWidth();
        unsigned long at14s = 0;
        for (int i = 0; i < 40; ++i, now += 1000)
        {
            calc.UpdateNetworkInfo(RrReport(calc.GetEvaluatedBandWidth(), 20, c.losses[i % 2]), now);
            lowest = std::min(lowest, calc.GetEvaluatedBandWidth());
            if (i == 14)
                at14s = calc.GetEvaluatedBandWidth();
        }
        EXPECT_LE(at14s, 1200000u * 3 / 4) << "within a few seconds of lasting";
        EXPECT_EQ(lowest, 1200000u / 4) << "a quarter of the maximum at the lowest";
        // The loss ends: the rate climbs again.
        for (int i = 0; i < 60; ++i, now += 1000)
            calc.UpdateNetworkInfo(RrReport(calc.GetEvaluatedBandWidth(), 20, 0), now);
        EXPECT_GT(calc.GetEvaluatedBandWidth(), lowest * 3 / 2);
    }
}

namespace link_reaction
{
// One scripted report of the video's (`voice` false) or of the call's sound
// (its round trip, its block's fraction lost, and the packets its sequence
// numbers add since the last, `lost` of them lost), and the machine after.
struct MixedStep
{
    long long afterMs;
    bool voice;
    unsigned long sent, rtt, loss;
    unsigned long packets, lost; // the sound's
    State state;
    unsigned long atLeast, atMost;
    unsigned long jitter = 0;     // the sound's, ms
    unsigned long rxJitter = 0;   // ours of the far end's sound, ms
    unsigned long rxLinkKbps = 0; // the link the far end's video crossed to us
};

// Replays `steps` on a machine whose ceiling is kStart and whose rate was
// set to `start` before the first report.
void ReplayMixed(unsigned long start, const std::vector<MixedStep>& steps)
{
    QxsSendRateMachine m(kStart, kStart);
    m.SetRate(start, false, "the start", 0);
    long long now = 0;
    unsigned long highest = 1000, lost = 0;
    int i = 0;
    for (const MixedStep& s : steps)
    {
        now += s.afterMs;
        if (s.voice)
        {
            highest += s.packets;
            lost += s.lost;
            QxsSendRateMachine::VoiceReport r;
            r.rtt = s.rtt;
            r.jitter = s.jitter;
            r.rx_jitter = s.rxJitter;
            r.rx_link_kbps = s.rxLinkKbps;
            r.loss = s.loss;
            r.highest_seq = highest;
            r.cumulative_lost = lost;
            m.OnVoiceReport(r, now);
        }
        else
            m.OnReport(RrReport(s.sent, s.rtt, s.loss), now);
        ExpectAfter(m, i, s.state, s.atLeast, s.atMost);
        ++i;
    }
}
} // namespace link_reaction

// The sound's reports come between the video's (a peer that reports every
// 5 s on each stream, the streams apart): a climb that fills the uplink is taken back by the
// first of them, not the video's next one; loss with a queue at the start
// cuts to what the link carries less the sound; a queue the sound shows
// holds the next climb; loss without a queue (a lossy link) and a clean
// report move nothing.
TEST(LinkReaction, TheSoundsReportsBetweenTheVideosShowTheUplink)
{
    constexpr unsigned long kModest = 131072;
    constexpr unsigned long kClimbed =
        static_cast<unsigned long>(kModest * QxsSendRateMachine::kClimbPerReport);
    // From a modest start, a clean video report climbs 3.5 times at once;
    // the sound's clean report after it moves nothing.
    const std::vector<MixedStep> climb = {
        {5000, false, kModest, 20, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed},
        {2500, true, 0, 21, 0, 250, 0, State::kRecovering, kClimbed - 1024, kClimbed}};
    struct Case
    {
        const char* what;
        unsigned long start;
        std::vector<MixedStep> steps;
    };
    const Case cases[] = {
        // The sound's round trip 200 ms above its smallest, and growing: back
        // below the rate before the climb by the margin of a cut.
        {"a climb the sound's queue shows filling the uplink",
         kModest,
         {{2500, true, 0, 220, 0, 250, 0, State::kDecreased, kModest * 85 / 100 - 1024, kModest * 85 / 100}}},
        // The sound's next report still shows the queue the cut answered,
        // and its overflow's loss: it is left to the video's own reports
        // (cutting on it again cut far below what the link carries).
        {"the queue the cut answered, in the sound's next report",
         kModest,
         {{2500, true, 0, 220, 0, 250, 0, State::kDecreased, kModest * 85 / 100 - 1024, kModest * 85 / 100},
          {2500, true, 0, 520, 0, 250, 50, State::kDecreased, kModest * 85 / 100 - 1024,
           kModest * 85 / 100}}},
        // Losing 20 % of it by its sequence numbers (the block's fraction
        // says nothing) from under a queue: below the rate before the climb.
        {"a climb the sound loses in from under a queue",
         kModest,
         {{2500, true, 0, 120, 0, 250, 50, State::kDecreased, 65536, kModest * 85 / 100}}},
        {"a clean report of the sound during the climb",
         kModest,
         {{2500, true, 0, 22, 0, 250, 0, State::kRecovering, kClimbed - 1024, kClimbed}}},
        // 5 % lost without a queue: a lossy link's, not the climb's.
        {"loss of the sound without a queue during the climb",
         kModest,
         {{2500, true, 0, 22, 5, 250, 12, State::kRecovering, kClimbed - 1024, kClimbed}}},
        // The start the sound loses in is left to the video's own first
        // report, which drains the start's queue at half the rate it then
        // settles at.
        {"a start the sound loses in", kStart, {{2500, true, 0, 0, 80, 0, 0, State::kStart, kStart, kStart}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<MixedStep> steps = c.start == kModest ? climb : std::vector<MixedStep>{};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        ReplayMixed(c.start, steps);
    }
}

namespace link_reaction
{
// The start at the ceiling carried at `now`, then a rate set from outside
// below it, half the ceiling.
QxsSendRateMachine SetToHalf(long long now)
{
    QxsSendRateMachine m(kStart, kStart);
    m.OnReport(RrReport(kStart, 20, 0), now);
    m.SetRate(kStart / 2, false, "set from outside", now);
    return m;
}
} // namespace link_reaction

// A queue the sound's last report showed holds the video's next climb; the
// sound's next clean report lets it go.
TEST(LinkReaction, AQueueTheSoundShowsHoldsTheClimbUntilItsReportIsClean)
{
    long long now = 5000;
    QxsSendRateMachine m = SetToHalf(now);
    ASSERT_EQ(m.GetState(), State::kSteady);
    QxsSendRateMachine::VoiceReport r;
    r.highest_seq = 1000;
    r.rtt = 120; // 100 ms above the path's 20
    now += 2500;
    m.OnVoiceReport(r, now);
    now += 2500;
    m.OnReport(RrReport(kStart / 2, 21, 0), now);
    EXPECT_EQ(m.GetState(), State::kSteady) << "climbed beside the sound's queue";
    EXPECT_EQ(m.Rate(), kStart / 2);
    r.highest_seq += 250;
    r.rtt = 22;
    now += 2500;
    m.OnVoiceReport(r, now);
    now += 2500;
    m.OnReport(RrReport(kStart / 2, 20, 0), now);
    EXPECT_EQ(m.GetState(), State::kRecovering);
    EXPECT_GT(m.Rate(), kStart / 2);
}

// A queue the sound's report shows holds no climb when it is not the
// uplink's now. baresip reports both streams at once: when the sound's report
// shows a queue that the video's report of the same moment does not (a fresh
// round trip of its own, no queue), the sound's reading is of an older sender
// report of its own (a cap lifted just then). The sound's queue falling fast
// to short of long is the tail of one that drains (after a cap lifted, 71 ms
// of it, down from 449, held back the probe that would have found the link
// wider).
TEST(LinkReaction, ASoundQueueThatIsNotTheUplinksNowHoldsNoClimb)
{
    // One report after the machine was set to half its ceiling: the
    // video's (its sent rate and round trip) or the sound's (its round trip).
    struct Report
    {
        long long afterMs;
        bool voice;
        unsigned long sent, rtt;
    };
    struct Case
    {
        const char* what;
        std::vector<Report> reports;
    };
    const Case cases[] = {
        // Clean, with a round trip of its own, but too little sent to climb
        // from; the sound's queue just after it; the next video report
        // brings no round trip (the same one again).
        {"a queue the video's report of that moment does not show",
         {{5000, false, kStart / 8, 21}, {22, true, 0, 520}, {5000, false, kStart / 2, 21}}},
        {"the tail of a queue that drains",
         {{5000, true, 0, 470}, {5000, true, 0, 91}, {30, false, kStart / 2, 20}}},
        // The sound's queue came with a video report without a round trip
        // (the same one again; too little sent to climb from); the next
        // video report's is fresh and clean.
        // baresip's pairs come every 5 s: the sound's stale queue of one
        // pair (the video's report of it without a round trip of its own)
        // does not hold the next pair's video report.
        {"a queue of the pair before",
         {{5000, true, 0, 320}, {1, false, kStart / 8, 20}, {5000, false, kStart / 2, 20}}},
        {"a queue of the last report's moment",
         {{5000, false, kStart / 8, 20}, {30, true, 0, 180}, {4970, false, kStart / 2, 21}}},
        // The pair the other way round: the sound's report a moment before
        // the video's, whose fresh round trip shows no queue.
        {"a queue the video's report just after does not show",
         {{5000, false, kStart / 8, 20}, {4999, true, 0, 180}, {1, false, kStart / 2, 21}}},
        // The sound's round trip within a millisecond of its last: the same
        // sender report measured again (the video's report of the pair
        // without a round trip of its own).
        {"the sound's last queue read again",
         {{5000, true, 0, 162}, {5000, true, 0, 163}, {1, false, kStart / 2, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        long long now = 5000;
        QxsSendRateMachine m = SetToHalf(now);
        ASSERT_EQ(m.GetState(), State::kSteady);
        QxsSendRateMachine::VoiceReport r;
        r.highest_seq = 1000;
        for (const Report& rep : c.reports)
        {
            now += rep.afterMs;
            if (rep.voice)
            {
                r.rtt = rep.rtt;
                r.highest_seq += 250;
                m.OnVoiceReport(r, now);
            }
            else
                m.OnReport(RrReport(rep.sent, rep.rtt, 0), now);
        }
        EXPECT_EQ(m.GetState(), State::kRecovering) << "the sound's queue held the climb";
        EXPECT_GT(m.Rate(), kStart / 2);
    }
}

// The reports of a cap of 300 kbit/s that came on under 1.1 Mbit/s, as a
// loaded computer read them: the first cut's report measured the link over
// packets sent while the queue was still filling (796 kbit/s got through by
// their send times), two lasting-loss steps followed while no sender report
// came back (the round trip repeated), and the cut the standing queue asked
// for measured the link again, at 214 kbit/s. Once the queue drained, the
// rate settles below what that last measure found, not back at the first
// cut's settle (677 kbit/s, over twice the cap).
namespace link_reaction
{
// A report with what the link carried of the packets it covers.
struct CarriedReport
{
    long long at; // ms
    unsigned long sent, rtt, loss;
    unsigned long carried; // bit/s, 0: not known
    long long overMs;      // the span it was carried over
};

void OnCarriedReport(QxsSendRateMachine& m, const CarriedReport& r)
{
    QxsNetStatInfo s = RrReport(r.sent, r.rtt, r.loss);
    s._carried_rate = r.carried;
    s._carried_since = r.at - r.overMs;
    m.OnReport(s, r.at);
}
} // namespace link_reaction

TEST(LinkReaction, ACutThatMeasuresTheLinkLowerBoundsWhereTheRateSettles)
{
    using Report = CarriedReport;
    constexpr unsigned long K = 1024;
    const Report reports[] = {
        {0, 1260 * K, 0, 0, 0, 0},
        {1000, 1013 * K, 22, 0, 0, 0},
        {2000, 1152 * K, 22, 0, 0, 0},
        {3000, 1161 * K, 20, 0, 0, 0},
        {3859, 1093 * K, 129, 21, 796 * K, 900},  // a queue overflows: 1119 -> 677
        {3992, 1034 * K, 126, 39, 700 * K, 1000}, // packets sent before the cut
        {5017, 700 * K, 592, 72, 400 * K, 1700},  // the same
        {5675, 684 * K, 592, 66, 227 * K, 1284},  // the loss lasts: 677 -> 338
        {6011, 632 * K, 592, 66, 238 * K, 928},   // the loss lasts: 338 -> 279
        {7041, 397 * K, 588, 51, 230 * K, 1500},  // packets sent before that cut
        {7521, 332 * K, 588, 42, 220 * K, 1400},  // a round trip repeated
        {8007, 248 * K, 595, 37, 214 * K, 1123},  // the queue stands: 279 -> 150
        {8995, 151 * K, 375, 3, 160 * K, 1300},   // the queue drains
        {9292, 158 * K, 176, 0, 155 * K, 1000},
        {10083, 144 * K, 175, 0, 150 * K, 1000},
        {11008, 158 * K, 22, 0, 146 * K, 1064}, // drained: clean
    };
    QxsSendRateMachine m(1146000, 1146000);
    unsigned long lastCutMeasure = 0;
    for (const Report& r : reports)
    {
        const unsigned long before = m.Rate();
        OnCarriedReport(m, r);
        if (m.GetState() == State::kDecreased && m.Rate() < before)
            lastCutMeasure = m.LinkEstimate();
    }
    // What got through of the video less what the sound lost beside it.
    EXPECT_EQ(lastCutMeasure, 214 * K - QxsSendRateMachine::kVoiceRateGuess / 100 * 37)
        << "the replay reaches the cut that measured the link";
    EXPECT_EQ(std::string(QxsSendRateMachine::Name(m.GetState())), "steady");
    EXPECT_GE(m.Rate(), 150 * K) << "at least the cut rate, carried";
    EXPECT_LE(m.Rate(), 214 * K * 85 / 100) << "below what the link carried at the last cut";
}

// The reports of a cap of 300 kbit/s that came on under 1.1 Mbit/s, a
// report a second: the cut's rate, 145 kbit/s, is below what the link
// carried of a later report's packets (175 kbit/s, the queue's backlog among
// them), and that queue drains, though its round trip and loss have not
// shown it yet; or the report comes before the queue the cut answered can
// have crossed the link. No second cut lowers the estimate to the lower
// rate's own measure: once drained, the rate settles where the first cut
// left it.
TEST(LinkReaction, AQueueTheLinkDrainsFasterThanWeSendIsNotCutAgain)
{
    constexpr unsigned long K = 1024;
    struct Case
    {
        const char* what;
        std::vector<CarriedReport> after; // the cut, at 3 s
    };
    const Case cases[] = {
        {"the link carries more than the cut sends",
         {{4600, 159 * K, 591, 33, 175 * K, 1300}, {5600, 150 * K, 31, 0, 150 * K, 1000}}},
        // A second on: the 540 ms the cut answered cannot have crossed the
        // link yet, and the loss is still of them.
        {"the queue the cut answered has not crossed the link yet",
         {{3700, 159 * K, 565, 6, 150 * K, 900}, {4990, 150 * K, 31, 0, 150 * K, 1000}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<CarriedReport> reports = {
            {1000, 1119 * K, 21, 0, 1100 * K, 1000},
            {2000, 1119 * K, 20, 0, 1100 * K, 1000},
            {3000, 1100 * K, 560, 61, 207 * K, 1252}, // a queue overflows: 1119 -> 145
        };
        reports.insert(reports.end(), c.after.begin(), c.after.end());
        QxsSendRateMachine m(1146000, 1146000);
        for (const CarriedReport& r : reports)
            OnCarriedReport(m, r);
        EXPECT_EQ(std::string(QxsSendRateMachine::Name(m.GetState())), "steady");
        EXPECT_EQ(m.LinkEstimate(), 207 * K - QxsSendRateMachine::kVoiceRateGuess / 100 * 61)
            << "the estimate of the first cut stands";
        EXPECT_GE(m.Rate(), 207 * K * 75 / 100) << "settled below where the first cut measured the link";
    }
}

// A cap of 400 kbit/s falls under 1.1 Mbit/s, a report a second: the queue
// fills within the report's span and overflows. What got through of the
// video is what reached the far end between its two reports: the packets
// the report covers, over the time it took to receive them (about the time
// between the reports), not over the shorter time it took to send them
// while the queue filled. And the cut leaves the sound as much as the
// overflow dropped of it: half the loss, at least.
TEST(LinkReaction, AnOverflowsCutIsBelowWhatTheFarEndReceivedAndLeavesTheSoundWhatItLost)
{
    constexpr unsigned long K = 1024;
    struct Case
    {
        const char* what;
        long long sentOverMs;   // the report's packets were sent over this
        unsigned long received; // bit/s, what reached the far end over the report's second
    };
    const Case cases[] = {
        // 570 kbit/s by their send times: 450 over the second they took to
        // arrive.
        {"the queue filled within the report's span", 790, 570 * K / 100 * 79},
        // Sent over the whole second, through a queue as long at both ends.
        {"the queue as long at both ends of the span", 1000, 570 * K},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QxsSendRateMachine m(1146000, 1146000);
        for (const long long at : {1000, 2000})
            link_reaction::OnCarriedReport(m, {at, 1119 * K, 20, 0, 1100 * K, 1000});
        // The queue overflows: 298 ms above the path's round trip, half of
        // what was sent lost.
        QxsNetStatInfo overflow = RrReport(1100 * K, 318, 51);
        overflow._carried_rate = 570 * K;
        overflow._carried_since = 3000 - 1030;
        overflow._carried_until = overflow._carried_since + c.sentOverMs;
        m.OnReport(overflow, 3000);
        ASSERT_EQ(std::string(QxsSendRateMachine::Name(m.GetState())), "decreased");
        EXPECT_LE(m.LinkEstimate(), c.received) << "the link carried no more than reached the far end";
        EXPECT_LE(m.Rate(), c.received / 100 * 76) << "half the overflow's loss is left to the sound";
        EXPECT_GE(m.Rate(), c.received / 100 * 70);
    }
}

// Once the queue an overflow's cut answered has drained, the rate settles
// below what got through. Towards a peer that reports every few seconds, the
// margin the cut left the sound for what it lost beside the video lasts: the
// settle takes back no part of it. Towards one that reports every second it
// settles 15 % above the cut at most, as before. (A cap of 300 kbit/s both
// ways under 1.2 Mbit/s: three quarters of the packets lost, 282 kbit/s
// carried, then a clean report.)
TEST(LinkReaction, AnOverflowsSettleTowardsASeldomReporterKeepsTheSoundsMargin)
{
    constexpr unsigned long K = 1024;
    for (const long long interval : {5000LL, 1000LL})
    {
        SCOPED_TRACE(interval);
        QxsSendRateMachine m(1245184, 1245184);
        for (const long long at : {interval, 2 * interval})
            link_reaction::OnCarriedReport(m, {at, 1216 * K, 3, 0, 1190 * K, interval});
        link_reaction::OnCarriedReport(m, {3 * interval, 1231 * K, 1179, 76, 282 * K, interval + 1200});
        ASSERT_EQ(std::string(QxsSendRateMachine::Name(m.GetState())), "decreased");
        const unsigned long cut = m.Rate();
        link_reaction::OnCarriedReport(m, {4 * interval, 161 * K, 53, 0, 163 * K, interval});
        ASSERT_EQ(std::string(QxsSendRateMachine::Name(m.GetState())), "steady");
        if (interval >= QxsSendRateMachine::kLongIntervalMs)
            EXPECT_EQ(m.Rate(), cut) << "the sound's margin lasts";
        else
        {
            EXPECT_GT(m.Rate(), cut) << "the settle's step";
            EXPECT_LE(m.Rate(), cut / 100 * 115);
        }
    }
}

// A queue that counts bytes keeps short packets: the sound's beside the
// video, and a frame's last. When the sound's report of the same moment as an
// overflow shows it losing under half the video's share, what got through of
// the video was more often its short packets: the cut, the settle and the
// estimate are taken from the reading with the lost packets the full ones.
// baresip sends the sound's report a moment after the video's (a cap of 300
// kbit/s both ways under 1.2 Mbit/s: 76 % of the video lost, 282 kbit/s
// carried at the packets' mean length, 218 with the full ones lost).
TEST(LinkReaction, AnOverflowWhoseQueueKeptTheShortPacketsIsCutFromWhatItsFullOnesCarried)
{
    constexpr unsigned long K = 1024;
    constexpr unsigned long kMean = 282 * K, kShortKept = 218 * K;
    struct Case
    {
        const char* what;
        long long soundAfterMs; // the sound's report after the video's (negative: before)
        unsigned long soundLoss;
        bool shortKept;
        unsigned long videoLoss = 76;
        // A cut before: this report's packets straddle it.
        bool cutBefore = false;
        // The call's first report: the start overflowed.
        bool atStart = false;
    };
    const Case cases[] = {
        {"the sound lost far less, a moment after", 50, 18, true},
        {"the sound lost far less, a moment before", -50, 18, true},
        {"the sound lost as much: a queue that counts packets", 50, 70, false},
        {"the sound's report of another moment", 2500, 18, false},
        {"too little lost to tell", 50, 1, false, 15},
        {"a cut again, its packets sent while the first one's queue drained", 50, 18, false, 76, true},
        {"the start's overflow, whose cut takes a margin of its own", 50, 18, false, 76, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // useShortKept: the reading with the longest packets lost is the
        // only one; noShortKept: it is not known.
        const auto run = [&](bool useShortKept, unsigned long* estimate, bool noShortKept = false) {
            QxsSendRateMachine m(1245184, 1245184);
            for (const long long at : {5000LL, 10000LL})
                if (!c.atStart)
                    link_reaction::OnCarriedReport(m, {at, 1216 * K, 3, 0, 1190 * K, 5000});
            if (c.cutBefore)
                link_reaction::OnCarriedReport(m, {11000, 1216 * K, 600, 40, 700 * K, 1000});
            QxsSendRateMachine::VoiceReport sound;
            sound.rtt = 1100;
            sound.loss = c.soundLoss;
            sound.send_rate = 78 * K;
            constexpr long long kOverflowAt = 15000;
            if (c.soundAfterMs < 0)
                m.OnVoiceReport(sound, kOverflowAt + c.soundAfterMs);
            QxsNetStatInfo overflow = RrReport(1231 * K, 1179, c.videoLoss);
            overflow._carried_rate = useShortKept ? kShortKept : kMean;
            overflow._carried_short_kept = useShortKept || noShortKept ? 0 : kShortKept;
            overflow._carried_since = c.cutBefore ? 11200 : kOverflowAt - 6200;
            m.OnReport(overflow, kOverflowAt);
            if (c.soundAfterMs > 0)
                m.OnVoiceReport(sound, kOverflowAt + c.soundAfterMs);
            EXPECT_EQ(std::string(QxsSendRateMachine::Name(m.GetState())), "decreased");
            *estimate = m.LinkEstimate();
            return m.Rate();
        };
        unsigned long estimate = 0, fullEstimate = 0;
        const unsigned long rate = run(false, &estimate);
        // The same reports with only the one reading or the other.
        const unsigned long full = run(true, &fullEstimate);
        if (c.shortKept)
        {
            EXPECT_NEAR(static_cast<double>(rate), static_cast<double>(full), 1024.0);
            EXPECT_LE(estimate, kShortKept - 78 * K / 100 * c.soundLoss + 1024);
        }
        else
        {
            unsigned long meanEstimate = 0;
            EXPECT_EQ(rate, run(false, &meanEstimate, true)) << "cut from the mean reading";
            EXPECT_EQ(estimate, meanEstimate);
            EXPECT_NE(rate, full);
        }
    }
}

// A modest start (below the ceiling: the uplink is not known yet) climbs at
// its first clean report, unless the sound's packets, which wait behind our
// frames at a narrow link, arrive with a jitter that says the link is
// narrow: then it keeps the start. The sound's report that comes with the
// video's that climbed tells of the link before the climb: narrow, or a
// queue the start alone filled, is back to the start. Loss without a queue at a modest start is
// the link's own: a quarter of the maximum, as lasting loss keeps (the
// start rate on a narrow link); loss from under a queue is cut.
TEST(LinkReaction, AModestStartClimbsAtOnceUnlessTheSoundsJitterSaysTheLinkIsNarrow)
{
    constexpr unsigned long kModest = 131072;
    constexpr unsigned long kClimbed =
        static_cast<unsigned long>(kModest * QxsSendRateMachine::kClimbPerReport);
    constexpr unsigned long kNarrow = QxsSendRateMachine::kNarrowJitterMs;
    struct Case
    {
        const char* what;
        std::vector<MixedStep> steps;
    };
    const Case cases[] = {
        {"a wide link: the first clean report climbs",
         {{5000, false, kModest, 20, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed},
          {5000, false, kClimbed, 20, 0, 0, 0, State::kRecovering, kStart, kStart}}},
        // Held for the call: a later jitter of 1-2 ms over 300 kbit/s let a
        // climb through that overflowed the link.
        {"the sound's jitter says narrow: the start is held",
         {{4900, true, 0, 21, 0, 245, 0, State::kStart, kModest, kModest, kNarrow + 5},
          {100, false, kModest, 20, 0, 0, 0, State::kSteady, kModest, kModest},
          {4900, true, 0, 21, 0, 250, 0, State::kSteady, kModest, kModest, 1},
          {100, false, kModest, 20, 0, 0, 0, State::kSteady, kModest, kModest}}},
        // A path with jitter of its own (40 +- 20 ms each way) gives the
        // far end's sound as much on its way to us.
        {"the sound's jitter is the path's, as much the other way: the climb goes on",
         {{4900, true, 0, 95, 0, 245, 0, State::kStart, kModest, kModest, 13, 12},
          {100, false, kModest, 90, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed}}},
        // The far end's video fills a link narrow both ways: a queue stands.
        {"as much the other way, with a long round trip: a link narrow both ways",
         {{4900, true, 0, 390, 0, 245, 0, State::kStart, kModest, kModest, 17, 18},
          {100, false, kModest, 145, 0, 0, 0, State::kSteady, kModest, kModest}}},
        // The same jitter both ways with a short round trip, but the far
        // end's frames came to us over 300 kbit/s: its video fills that
        // link, and the link is taken for narrow both ways.
        {"as much the other way, the far end's frames spaced by a narrow link",
         {{4900, true, 0, 95, 0, 245, 0, State::kStart, kModest, kModest, 16, 17, 300},
          {100, false, kModest, 90, 0, 0, 0, State::kSteady, kModest, kModest}}},
        {"as much the other way, the far end's frames over a wide link: the path's jitter",
         {{4900, true, 0, 95, 0, 245, 0, State::kStart, kModest, kModest, 13, 12, 2400},
          {100, false, kModest, 90, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed}}},
        {"half of it the other way: the rest is our frames'",
         {{4900, true, 0, 21, 0, 245, 0, State::kStart, kModest, kModest, 12, 5},
          {100, false, kModest, 20, 0, 0, 0, State::kSteady, kModest, kModest}}},
        {"the sound's jitter just below narrow",
         {{4900, true, 0, 21, 0, 245, 0, State::kStart, kModest, kModest, kNarrow - 1},
          {100, false, kModest, 20, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed}}},
        {"the sound's report with the video's that climbed says narrow: back to the start",
         {{5000, false, kModest, 20, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed},
          {200, true, 0, 21, 0, 250, 0, State::kSteady, kModest, kModest, kNarrow + 5},
          {4800, false, kModest, 20, 0, 0, 0, State::kSteady, kModest, kModest}}},
        // The start's own bursts filled the link's queue: 520 ms above the
        // video's smallest round trip.
        {"the sound's report with the video's that climbed shows a queue: back to the start",
         {{5000, false, kModest, 20, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed},
          {200, true, 0, 540, 0, 250, 0, State::kSteady, kModest, kModest},
          {4800, false, kModest, 21, 0, 0, 0, State::kSteady, kModest, kModest}}},
        // The jitter then is of the bigger frames since the climb.
        {"the sound's jitter seconds after the climb",
         {{5000, false, kModest, 20, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed},
          {2500, true, 0, 21, 0, 125, 0, State::kRecovering, kClimbed - 1024, kClimbed, kNarrow + 5}}},
        {"a modest start that loses without a queue",
         {{5000, false, kModest, 20, 6, 0, 0, State::kRecovering, kStart / 4, kStart / 4}}},
        {"a modest start that loses without a queue, the sound's report with it says narrow",
         {{5000, false, kModest, 20, 6, 0, 0, State::kRecovering, kStart / 4, kStart / 4},
          {30, true, 0, 21, 0, 250, 0, State::kSteady, kModest, kModest, kNarrow + 1}}},
        {"a modest start that loses without a queue on a narrow link",
         {{4900, true, 0, 21, 0, 245, 0, State::kStart, kModest, kModest, kNarrow + 5},
          {100, false, kModest, 20, 6, 0, 0, State::kSteady, kModest, kModest}}},
        // Loss at a modest start comes with no queue its round trip shows,
        // however long: 300 ms is a long path's own. The link that loses on
        // its own is clean for the climb short of lossy loss.
        {"a modest start that loses over a long path, then climbs at 3 % of loss",
         {{5000, false, kModest, 300, 3, 0, 0, State::kRecovering, kStart / 4, kStart / 4},
          {5000, false, kStart / 4, 301, 3, 0, 0, State::kRecovering, kStart / 4 * 3, kStart},
          {5000, false, kStart, 300, 4, 0, 0, State::kRecovering, kStart, kStart}}},
        {"a modest start that loses from under a queue",
         {{5000, false, kModest, 400, 10, 0, 0, State::kDecreased, 65536, kModest * 85 / 100}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ReplayMixed(kModest, c.steps);
    }
}

// Round trips that grow without our rate's doing: a longer path that
// appears mid-call (a route that changed), and a queue the far end's own
// video keeps full on the way back when the link is narrow both ways. Each
// is the path's own once it shows steady without loss; a queue of ours
// that stops draining after a cut is cut again.
TEST(LinkReaction, ARoundTripOurRateDoesNotMakeIsThePathsOwn)
{
    constexpr unsigned long kModest = 131072;
    constexpr unsigned long kClimbed =
        static_cast<unsigned long>(kModest * QxsSendRateMachine::kClimbPerReport);
    // The link leaves the video 216 kbit/s: a cap of 300 with the sound
    // beside it. 1.2 Mbit/s sent into it loses 82 %, and the cut leaves the
    // sound 30 % of what got through.
    constexpr unsigned long kShare = kStart / 100 * 18;
    constexpr unsigned long kCut = kShare / 100 * 70;
    const std::vector<MixedStep> capped = {
        {5000, false, kStart, 20, 0, 0, 0, State::kSteady, kStart, kStart},
        {30, true, 0, 21, 0, 250, 0, State::kSteady, kStart, kStart, 0, 0, 300},
        {5000, false, kStart, 640, 82, 0, 0, State::kDecreased, kCut - 1024, kCut}};
    struct Case
    {
        const char* what;
        unsigned long start;
        bool afterCap; // the steps come after `capped`
        std::vector<MixedStep> steps;
    };
    const Case cases[] = {
        // 300 ms where there were 20, then again: no queue fills that fast
        // and stays still without loss.
        {"a long path appears at the ceiling",
         kStart,
         false,
         {{5000, false, kStart, 20, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 320, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 322, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 318, 0, 0, 0, State::kSteady, kStart, kStart}}},
        // The report that straddles the change shows half of it first.
        {"a long path appears in two reports",
         kStart,
         false,
         {{5000, false, kStart, 20, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 166, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 314, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 316, 0, 0, 0, State::kSteady, kStart, kStart}}},
        // The first half already long: the step that follows is watched
        // as well, and the path is taken once it holds.
        {"a long path appears in two reports, the first of them long",
         kStart,
         false,
         {{5000, false, kStart, 20, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 170, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 320, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 321, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 322, 0, 0, 0, State::kSteady, kStart, kStart}}},
        // Right after a climb too (the climb did not fill it: it stays).
        {"a long path appears after a climb",
         kModest,
         false,
         {{5000, false, kModest, 20, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed},
          {5000, false, kClimbed, 320, 0, 0, 0, State::kRecovering, kClimbed - 1024, kClimbed},
          {30, true, 0, 321, 0, 250, 0, State::kRecovering, kClimbed - 1024, kClimbed},
          {4970, false, kClimbed, 321, 0, 0, 0, State::kRecovering, kClimbed + 1024, kStart}}},
        // One that keeps growing is a queue: a second step may still be
        // the rest of a path the first report showed in part, a third is
        // not.
        {"a jump that keeps growing",
         kStart,
         false,
         {{5000, false, kStart, 20, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 320, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 420, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 520, 0, 0, 0, State::kDecreased, 65536, kStart * 80 / 100}}},
        // Or one that loses on its second step.
        {"a jump whose second step loses",
         kStart,
         false,
         {{5000, false, kStart, 20, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 320, 0, 0, 0, State::kSteady, kStart, kStart},
          {5000, false, kStart, 420, 5, 0, 0, State::kDecreased, 65536, kStart * 90 / 100}}},
        // The far end's frames come over 300 kbit/s: its video keeps the
        // queue full, 930 ms of it after the cut as before, without loss.
        // No further cut; the climb from there probes the link again.
        {"a queue the far end keeps full on the way back",
         kStart,
         true,
         {{5000, false, kCut, 930, 0, 0, 0, State::kSteady, kCut, kCut},
          {5000, false, kCut, 935, 0, 0, 0, State::kRecovering, kCut, kStart}}},
        // While that queue stands the climb settles below what got
        // through, and probes no further: a probe would only fill our own
        // queue behind it. Carried past the estimate, the estimate was
        // low, read under it, and no lift; the cap lifts as the queue goes.
        {"more carried while the far end's queue stands",
         kStart,
         true,
         {{5000, false, kCut, 930, 0, 0, 0, State::kSteady, kCut, kCut},
          {5000, false, kCut, 935, 0, 0, 0, State::kRecovering, kCut, kCut},
          // (No further than a long queue's cut below the estimate: the
          // estimate read from the overflow overstates the room.)
          {5000, false, kShare * 13 / 10, 932, 0, 0, 0, State::kRecovering, kCut,
           kShare * 13 / 10 / 100 * 70},
          {5000, false, kShare * 13 / 10, 40, 0, 0, 0, State::kRecovering, kStart, kStart}}},
        // The sound's report a moment after the video's that showed that
        // queue gone is of the same queue: no longer than it was, it is no
        // queue that the climb back filled.
        {"the sound's report of the far end's queue, a moment after the video's showed it gone",
         kStart,
         true,
         {{5000, false, kCut, 930, 0, 0, 0, State::kSteady, kCut, kCut},
          {30, true, 0, 935, 0, 250, 0, State::kSteady, kCut, kCut, 0, 0, 300},
          {4970, false, kCut, 40, 0, 0, 0, State::kRecovering, kStart, kStart},
          {100, true, 0, 900, 0, 250, 0, State::kRecovering, kStart, kStart, 0, 0, 300}}},
        // However long it reads: it came with the video's report that
        // climbed, and tells of the link before the climb.
        {"the sound's report that came with the video's that climbed",
         kStart,
         true,
         {{5000, false, kCut, 930, 0, 0, 0, State::kSteady, kCut, kCut},
          {30, true, 0, 935, 0, 250, 0, State::kSteady, kCut, kCut, 0, 0, 300},
          {4970, false, kCut, 40, 0, 0, 0, State::kRecovering, kStart, kStart},
          {100, true, 0, 1000, 0, 250, 0, State::kRecovering, kStart, kStart, 0, 0, 300}}},
        // Or as the far end's frames come over a wide link again, while
        // the video's reports have no fresh round trip.
        {"the far end's frames over a wide link again",
         kStart,
         true,
         {{5000, false, kCut, 930, 0, 0, 0, State::kSteady, kCut, kCut},
          {5000, false, kCut, 935, 0, 0, 0, State::kRecovering, kCut, kStart},
          {30, true, 0, 932, 0, 250, 0, State::kRecovering, kCut, kStart / 2, 0, 0, 2000},
          {4970, false, kCut * 16 / 10, 935, 0, 0, 0, State::kRecovering, kStart, kStart}}},
        // A cap both ways: the far end's frames came over a narrow link
        // after the cut, and over a wide one again in two of the sound's
        // reports in a row, its round trip the path's own: the cap lifted,
        // and the climb goes back at once to the rate before it (on the
        // sound's report, moments after the video's), however small the
        // probes have become.
        {"the far end's frames over a wide link again in two sound reports",
         kStart,
         true,
         {{30, true, 0, 300, 0, 250, 0, State::kDecreased, kCut - 1024, kCut, 0, 0, 300},
          {4970, false, kCut, 21, 0, 0, 0, State::kSteady, kCut, kShare},
          {30, true, 0, 21, 0, 250, 0, State::kSteady, kCut, kShare, 0, 0, 2000},
          {4970, false, kCut, 21, 0, 0, 0, State::kRecovering, kCut, kShare * 12 / 10},
          {30, true, 0, 22, 0, 250, 0, State::kRecovering, kStart, kStart, 0, 0, 2000},
          {4970, false, kStart, 21, 0, 0, 0, State::kSteady, kStart, kStart}}},
        // One wide reading while the sound's queue stands is the far end's
        // burst under the cap (8,152 kbit/s), and one clear one after it is
        // not two in a row: no lift.
        {"a burst of the far end's frames under the cap",
         kStart,
         true,
         {{30, true, 0, 300, 0, 250, 0, State::kDecreased, kCut - 1024, kCut, 0, 0, 300},
          {4970, false, kCut, 21, 0, 0, 0, State::kSteady, kCut, kShare},
          {30, true, 0, 500, 0, 250, 0, State::kSteady, kCut, kShare, 0, 0, 8152},
          {4970, false, kCut, 21, 0, 0, 0, State::kRecovering, kCut, kShare * 12 / 10},
          {30, true, 0, 22, 0, 250, 0, State::kRecovering, kCut, kShare * 12 / 10, 0, 0, 2000},
          {4970, false, kCut, 21, 0, 0, 0, State::kRecovering, kCut, kShare * 14 / 10}}},
        // Under a cap one way the video stays at the cut once its queue
        // drained (towards a peer that reports every few seconds the
        // sound's margin lasts) and probes past what got through; a probe
        // carried with more than 5 % to spare shows the cap lifted, and the
        // climb goes back at once to the rate before the cap (three and a
        // half times the probe, 870 kbit/s, was 90 % of it only a report
        // later).
        {"a probe carried once the cap lifted",
         kStart,
         true,
         {{5000, false, kCut, 21, 0, 0, 0, State::kSteady, kCut - 1024, kCut},
          {5000, false, kCut, 20, 0, 0, 0, State::kRecovering, kShare * 114 / 100, kShare * 116 / 100},
          {5000, false, kShare * 115 / 100, 21, 0, 0, 0, State::kRecovering, kStart, kStart}}},
        // A link narrow one way: the same queue is ours, and is cut again.
        {"a standing queue with the far end's frames over a wide link",
         kStart,
         true,
         {{30, true, 0, 21, 0, 250, 0, State::kDecreased, kCut - 1024, kCut, 0, 0, 2000},
          {4970, false, kCut, 930, 0, 0, 0, State::kDecreased, kCut - 1024, kCut},
          {5000, false, kCut, 935, 0, 0, 0, State::kDecreased, 65536, kCut * 75 / 100}}},
        // Our queue fell after the cut, then stopped, still long: it stands
        // (a 256 kbit/s uplink's stood at 330 ms for 35 s, read as draining).
        {"a queue that stops draining after the cut",
         kStart,
         true,
         {{30, true, 0, 21, 0, 250, 0, State::kDecreased, kCut - 1024, kCut, 0, 0, 2000},
          {4970, false, kCut, 350, 0, 0, 0, State::kDecreased, kCut - 1024, kCut},
          {5000, false, kCut, 348, 0, 0, 0, State::kDecreased, 65536, kCut * 80 / 100}}},
        // Our queue after the cut never goes short, though it falls by more
        // than a draining step between each two long readings, and grows
        // again: it stands, and is cut again, once.
        {"a queue that stays after the cut, however it moves",
         kStart,
         true,
         {{30, true, 0, 21, 0, 250, 0, State::kDecreased, kCut - 1024, kCut, 0, 0, 2000},
          {4970, false, kCut, 208, 0, 0, 0, State::kDecreased, kCut - 1024, kCut},
          {5000, false, kCut, 154, 0, 0, 0, State::kDecreased, kCut - 1024, kCut},
          {5000, false, kCut, 123, 0, 0, 0, State::kDecreased, kCut - 1024, kCut},
          {5000, false, kCut, 199, 0, 0, 0, State::kDecreased, 65536, kCut * 90 / 100},
          {5000, false, kCut * 85 / 100, 118, 0, 0, 0, State::kDecreased, 65536, kCut * 90 / 100},
          {5000, false, kCut * 85 / 100, 162, 0, 0, 0, State::kDecreased, 65536, kCut * 90 / 100}}},
        // The same with the far end's frames over a narrow link: its video
        // keeps that much queue, and our cut took the rest.
        {"the far end's queue that stands once ours drained",
         kStart,
         true,
         {{5000, false, kCut, 350, 0, 0, 0, State::kDecreased, kCut - 1024, kCut},
          {5000, false, kCut, 348, 0, 0, 0, State::kSteady, kCut, kCut}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<MixedStep> steps = c.afterCap ? capped : std::vector<MixedStep>{};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        ReplayMixed(c.start, steps);
    }
}
