// What a climb of the video's rate learns of the queue it makes, from every
// round trip the call's RTCP measures (the video's receiver reports and the
// sound's: both cross the same uplink), and what the climbs that failed
// taught of the link: one signal that stops a climb, one bound for the next.
//
// A peer that reports every few seconds shows a climb past the link only a
// report later, when the excess has queued for the whole interval: a step
// 10 % too far, held 5 s, queues 500 ms. So a climb goes no further than
// the link is likely to carry (the narrowest of what a failed climb
// reached and what the far end's frames crossed on their way to us), and
// past it only by a step whose excess queues at most `kProbeQueueMs` in one
// interval of the reports, and not while the last reading shows a queue;
// and a reading of either stream that shows the
// queue `kStopQueueMs` over the path's own since the climb stops it before
// it passes `kQueueBudgetMs`.
#pragma once

class QxsClimbWatch
{
public:
    // What a climb may queue over the path's own round trip.
    static constexpr unsigned long kQueueBudgetMs = 100;
    // A reading this far over the path's own round trip, grown since the
    // climb by `kGrownMs`, stops it.
    static constexpr unsigned long kStopQueueMs = 40;
    static constexpr unsigned long kGrownMs = 20;
    // A probe past what the link is likely to carry queues at most this much
    // over one interval of the reports.
    static constexpr unsigned long kProbeQueueMs = 50;
    // No probe while the last readings (those of one moment: the video's
    // and the sound's reports come together) show this much queue: the
    // link is near full.
    static constexpr unsigned long kHoldQueueMs = 20;
    // Of the link the far end's frames crossed to us, the way out is taken
    // to leave the video this share, less the sound.
    static constexpr unsigned long kOtherWayPercent = 75;
    // Readings this close together are of one moment.
    static constexpr long long kOneMomentMs = 1500;

    // A fresh round trip of either stream at `now`; `clean`: its report
    // lost little (only such a one may be the path's own).
    void OnRoundTrip(unsigned long rtt, bool clean, long long now);
    // The path's own round trip is `rtt` from now on (a longer path, or a
    // far end's queue we do not fill).
    void Rebase(unsigned long rtt);
    // The last reading's queue over the path's own round trip.
    unsigned long Queue() const { return _queue; }

    // A climb was made at `now`.
    void ClimbStarted(long long now);
    // Since the last climb, the last reading of either stream shows the
    // queue it makes: back below it before the queue passes the budget.
    bool Stops() const { return _stops; }
    // The climb to `reached` ended in a cut at `now` (a queue, loss, lost
    // pictures): the link carries less, for `kFailedForMs` (a peer that
    // reports every 5 s shows no cap that lifts before a climb finds it).
    void ClimbFailed(unsigned long reached, long long now);
    static constexpr long long kFailedForMs = 12000;
    // The link carries more than the climbs found (a cap lifted).
    void LinkChanged() { _failed = 0; }
    unsigned long Failed() const { return _failed; }

    // The rate the climb at `now` from `from` to `next` goes to, reports
    // `interval_ms` apart; `other_way` the link the far end's frames crossed
    // to us (bit/s, 0: not known), `voice` what the sound sends (bit/s).
    unsigned long Bound(unsigned long from, unsigned long next, long long now, long long interval_ms,
                        unsigned long other_way, unsigned long voice) const;

private:
    unsigned long _own = 0;
    unsigned long _queue = 0;
    // The longest queue of the last readings within `kOneMomentMs` of one
    // another, and when the last came.
    unsigned long _recent = 0;
    long long _last_at = 0;
    unsigned long _queue_at_climb = 0;
    long long _climb_at = 0;
    bool _stops = false;
    unsigned long _failed = 0;
    long long _failed_at = 0;
};
