// A climb of the video's rate towards a peer that reports every 5 s watches
// the queue it makes: driven report by report on a fake clock. A climb that
// ended on lost pictures bounds the next one; the link the far end's frames
// crossed to us bounds a climb into the unknown; past what the link is
// likely to carry only steps the queue can take, none while a round trip
// shows a queue; and a round trip of the sound's, 40 ms over the path's own
// since the climb, takes it back before the queue passes 100 ms.
#include <gtest/gtest.h>

#include <cmath>

#include "send_rate_machine.h"

namespace climb_watch_test
{
using State = QxsSendRateMachine::State;
constexpr unsigned long kCeiling = 1200000;
constexpr unsigned long kModest = 131072;
constexpr long long kReportMs = 5000;
constexpr unsigned long kPathMs = 60;

QxsNetStatInfo VideoReport(unsigned long sent, unsigned long rtt)
{
    QxsNetStatInfo s;
    s._rtt = rtt;
    s._send_rate = sent;
    return s;
}

// The call's sound, reported beside the video's (baresip sends the two
// together), its round trip `rtt`; the far end's frames came to us over
// `rx_kbps` (0: not known).
struct Sound
{
    QxsSendRateMachine::VoiceReport r;
    Sound()
    {
        r.highest_seq = 1000;
        r.jitter = 1;
        r.send_rate = 80000;
    }
    void Send(QxsSendRateMachine& m, unsigned long rtt, unsigned long rx_kbps, long long now)
    {
        r.highest_seq += 250;
        r.rtt = rtt;
        r.rx_link_kbps = rx_kbps;
        m.OnVoiceReport(r, now);
    }
};

// A modest start, its first report clean: the first climb.
QxsSendRateMachine Climbed(long long& now)
{
    QxsSendRateMachine m(kCeiling, kCeiling);
    m.SetRate(kModest, false, "the start", 0);
    now = kReportMs;
    m.OnReport(VideoReport(kModest, kPathMs), now);
    return m;
}

// After a climb to the ceiling that the far end's lost pictures took back,
// the next climb goes halfway (by ratio) between the rate carried and the
// one that failed, not to the ceiling again (on a steady 1 Mbit/s link each
// climb to 1.2 Mbit/s filled the 400 ms queue, every 10 s), for 12 s.
TEST(ClimbWatch, AClimbThatEndedOnLostPicturesBoundsTheNextOne)
{
    long long now = 0;
    QxsSendRateMachine m = Climbed(now);
    m.OnReport(VideoReport(m.Rate(), kPathMs + 1), now += kReportMs);
    ASSERT_EQ(m.GetState(), State::kRecovering);
    const unsigned long failed = m.Rate();
    ASSERT_EQ(failed, kCeiling);
    m.OnPictureLoss(now += 800);
    m.OnPictureLoss(now += 400);
    ASSERT_EQ(m.GetState(), State::kDecreased);
    // Clean reports until the hold after the cut is over and it climbs.
    unsigned long from = m.Rate();
    for (int i = 0; i < 4 && m.GetState() != State::kRecovering; ++i)
    {
        from = m.Rate();
        m.OnReport(VideoReport(m.Rate(), kPathMs + (i % 2)), now += kReportMs);
    }
    ASSERT_EQ(m.GetState(), State::kRecovering);
    const double halfway = std::sqrt(double(from) * double(failed));
    EXPECT_LT(m.Rate(), failed) << "the climb went back to the rate that failed";
    EXPECT_LE(m.Rate(), static_cast<unsigned long>(halfway) + 1024);
    EXPECT_GT(m.Rate(), from);
    // 12 s after the failure the bound is gone (a cap that lifted shows no
    // other way): the climb goes as it would.
    const long long failedAt = now - 2 * kReportMs;
    while (now - failedAt <= QxsClimbWatch::kFailedForMs)
        m.OnReport(VideoReport(m.Rate(), kPathMs + 1), now += kReportMs);
    EXPECT_EQ(m.Rate(), failed) << "a climb that failed long ago still bounds the climb";
}

// The far end's frames came to us over 1 Mbit/s: a climb into the unknown
// goes no further than 75 % of that less the sound (room for our headers and
// the frames' bursts), then on in steps whose
// excess would queue 50 ms over a report's interval (1 % every 5 s), and
// none while a round trip shows a queue of 20 ms.
TEST(ClimbWatch, TheLinkTheFarEndsFramesCrossedBoundsAClimbIntoTheUnknown)
{
    constexpr unsigned long kOtherWay = 1000;
    constexpr unsigned long kLikely = kOtherWay * 1000 / 100 * QxsClimbWatch::kOtherWayPercent - 80000;
    long long now = 0;
    Sound sound;
    QxsSendRateMachine m(kCeiling, kCeiling);
    m.SetRate(kModest, false, "the start", 0);
    sound.Send(m, kPathMs, kOtherWay, now = kReportMs - 40);
    m.OnReport(VideoReport(kModest, kPathMs), now = kReportMs);
    ASSERT_EQ(m.GetState(), State::kRecovering);
    ASSERT_LT(m.Rate(), kLikely);
    sound.Send(m, kPathMs + 2, kOtherWay, now += kReportMs - 40);
    m.OnReport(VideoReport(m.Rate(), kPathMs + 1), now += 40);
    EXPECT_EQ(m.GetState(), State::kRecovering);
    EXPECT_GE(m.Rate(), kLikely - 1024);
    EXPECT_LE(m.Rate(), kLikely + 1024) << "past the link the far end's frames crossed";
    const unsigned long likely = m.Rate();
    sound.Send(m, kPathMs + 1, kOtherWay, now += kReportMs - 40);
    m.OnReport(VideoReport(m.Rate(), kPathMs + 2), now += 40);
    EXPECT_GT(m.Rate(), likely);
    EXPECT_LE(m.Rate(), likely / 100 * 101 + 1024) << "a step past it larger than the queue can take";
    // A round trip with 22 ms of queue: no step.
    const unsigned long held = m.Rate();
    sound.Send(m, kPathMs + 22, kOtherWay, now += kReportMs - 40);
    m.OnReport(VideoReport(m.Rate(), kPathMs + 3), now += 40);
    EXPECT_EQ(m.Rate(), held) << "stepped past the likely link while a round trip showed 22 ms of queue";
}

// Since a climb, the sound's round trip shows 45 ms over the path's own (the
// video's report comes seconds later): back below the rate before the
// climb at once, before that queue passes 100 ms. Within a moment of the
// climb the sound's report tells of the link before it, and a reading of
// 20 ms is no queue the climb made.
TEST(ClimbWatch, TheSoundsRoundTripSinceTheClimbTakesItBackBeforeTheQueuePassesTheBudget)
{
    struct Case
    {
        const char* what;
        long long afterClimbMs;
        unsigned long queueMs;
        State state;
    };
    const Case cases[] = {
        {"45 ms of queue 2.5 s after the climb", 2500, 45, State::kDecreased},
        {"20 ms of queue 2.5 s after the climb", 2500, 20, State::kRecovering},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        long long now = 0;
        Sound sound;
        QxsSendRateMachine m(kCeiling, kCeiling);
        m.SetRate(kModest, false, "the start", 0);
        sound.Send(m, kPathMs, 0, now = kReportMs - 40);
        m.OnReport(VideoReport(kModest, kPathMs), now = kReportMs);
        ASSERT_EQ(m.GetState(), State::kRecovering);
        sound.Send(m, kPathMs + c.queueMs, 0, now += c.afterClimbMs);
        EXPECT_EQ(QxsSendRateMachine::Name(m.GetState()), std::string(QxsSendRateMachine::Name(c.state)));
        if (c.state == State::kDecreased)
            EXPECT_LT(m.Rate(), kModest);
    }
    // The sound's report 40 ms after the video's that climbed without a
    // round trip of its own (the same one again) shows 45 ms: of the link
    // before the climb. Nor does the video's next report, again without one,
    // take the climb back for it.
    long long now = 0;
    Sound sound;
    QxsSendRateMachine m(kCeiling, kCeiling);
    m.SetRate(kModest, false, "the start", 0);
    sound.Send(m, kPathMs, 0, now = kReportMs - 40);
    m.OnReport(VideoReport(kModest, kPathMs), now = kReportMs);
    m.OnReport(VideoReport(m.Rate(), kPathMs), now += kReportMs);
    ASSERT_EQ(m.GetState(), State::kRecovering);
    const unsigned long climbed = m.Rate();
    sound.Send(m, kPathMs + 45, 0, now += 40);
    m.OnReport(VideoReport(climbed, kPathMs), now += kReportMs - 40);
    EXPECT_NE(m.GetState(), State::kDecreased) << "a reading of the link before the climb took it back";
    EXPECT_GE(m.Rate(), climbed);
}
} // namespace climb_watch_test

namespace climb_watch_test
{
// The sound's jitter at the modest start says the link is narrow (its
// packets wait behind our frames and the far end's in one queue), while the
// far end's frames come to us over 970 kbit/s: that link bounds the climb,
// and the video climbs no further than it leaves less the sound, then by
// steps of 1 % (on a
// steady 1 Mbit/s link such readings held the video at its start for the
// call). A link narrow one way only (the far end's frames over 2 Mbit/s),
// one whose other way is not known, or one too narrow for a climb (300
// kbit/s) keeps the start.
TEST(ClimbWatch, AStartWhoseSoundSaysNarrowClimbsAsFarAsTheOtherWaysLinkLeaves)
{
    struct Case
    {
        const char* what;
        unsigned long otherWayKbps;
        bool climbs;
    };
    const Case cases[] = {
        {"the far end's frames over 970 kbit/s", 970, true},
        {"the far end's frames over 2 Mbit/s", 2000, false},
        {"the other way not known", 0, false},
        {"the far end's frames over 300 kbit/s", 300, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        long long now = 0;
        Sound sound;
        QxsSendRateMachine m(kCeiling, kCeiling);
        m.SetRate(kModest, false, "the start", 0);
        sound.r.jitter = 9;
        for (int i = 0; i < 4; ++i)
        {
            sound.Send(m, kPathMs + (i % 2), c.otherWayKbps, now += kReportMs - 40);
            m.OnReport(VideoReport(m.Rate(), kPathMs + (i % 2)), now += 40);
        }
        if (c.climbs)
        {
            EXPECT_GT(m.Rate(), kModest * 4);
            // The last reports' steps past it: 1 % each.
            EXPECT_LE(m.Rate(),
                      (c.otherWayKbps * 1000 / 100 * QxsClimbWatch::kOtherWayPercent - 80000) / 100 * 103 +
                          1024);
        }
        else
            EXPECT_EQ(m.Rate(), kModest);
    }
}
} // namespace climb_watch_test

namespace climb_watch_test
{
// The video's report climbs out of the modest start; the sound's report of
// the same moment, 40 ms later, shows jitter as much as the far end's sound
// has on its way to us (a path with jitter of its own) and no queue: the
// climb stands, whatever the other way shows. (Taking such jitter for a
// link that carries no more than it does held the video at 1 % a report
// over a wide path for the call.)
TEST(ClimbWatch, AClimbFromTheStartBesideThePathsOwnJitterStands)
{
    const struct
    {
        const char* what;
        unsigned long otherWayKbps;
    } cases[] = {{"nothing known the other way", 0},
                 {"the far end's frames over 2 Mbit/s", 2000},
                 {"the far end's frames over 970 kbit/s", 970}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        long long now = 0;
        Sound sound;
        QxsSendRateMachine m(kCeiling, kCeiling);
        m.SetRate(kModest, false, "the start", 0);
        m.OnReport(VideoReport(kModest, kPathMs), now = kReportMs);
        ASSERT_EQ(m.GetState(), State::kRecovering);
        ASSERT_GT(m.Rate(), 3 * kModest);
        const unsigned long climbed = m.Rate();
        sound.r.jitter = 9;
        sound.r.rx_jitter = 9;
        sound.Send(m, kPathMs + 2, c.otherWayKbps, now += 40);
        EXPECT_EQ(m.Rate(), climbed);
    }
}
} // namespace climb_watch_test
