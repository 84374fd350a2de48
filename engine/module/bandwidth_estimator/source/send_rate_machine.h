// The send rate towards a peer that tells us only what its receiver reports
// say (loss of the interval, the round trip of our last sender report), its
// requests for pictures it lost (PLI, FIR) and perhaps a receiver's limit
// (REMB, TMMBR): one state machine, its states named, each transition
// decided in Decide() and made, with its reason logged, in Enter().
// docs/ARCHITECTURE.md ("Rate control") gives its signals, states and rules.
//
//   state       what it means                      leaves on
//   Start       the start rate is a guess          clean report: Steady;
//                                                  a loss: Decreased (a start
//                                                  sent whole into a full queue
//                                                  drains it at half the rate
//                                                  it settles at)
//               a modest one (below the ceiling)   clean: Recovering at once,
//                                                  Steady once the sound has
//                                                  said the link is narrow
//                                                  (for the call); loss without a
//                                                  queue: Steady at a lossy
//                                                  link's floor; with one:
//                                                  Decreased
//   Steady      the rate is carried                clean report below the
//                                                  ceiling: Recovering (a step up)
//   Recovering  climbing while reports are clean   clean: a further step;
//               (past what the link carried at
//               the last congestion by a probe,
//               halved after each that failed)
//                                                  congested: Decreased; a
//                                                  queue growing or
//                                                  overflowing after the
//                                                  climb: Decreased, below
//                                                  the rate before it
//   Decreased   cut to below what got through;     clean: Steady (Recovering
//               waits for the cut to show          from the second report on);
//                                                  still congested, not
//                                                  draining: cut again; a
//                                                  queue that stands without
//                                                  loss while the far end's
//                                                  video fills a narrow way
//                                                  back: Steady, that round
//                                                  trip the path's own
//   (any)       a burst of lost pictures: Decreased (from Recovering,
//               below the rate before the climb, no higher than the
//               burst's cut); not once cut. Uncut since the ceiling,
//               after reports that lost nothing, one request is a burst
//   Outage      reports stopped (a gap) with no    the next report is judged
//               queue before it; the rate is       from the state before
//               kept, the loss ignored (after a
//               full queue the gap is congestion)
//
// What got through is what the link carried of the packets the report
// covers, over their send times (QxsSendHistory), when the report's
// sequence numbers come with it; otherwise the report's loss of the last
// second's send rate.
//
// A report is read into signals first (Read()); the queue is the round trip
// above the smallest a clean report showed (all of it until one has):
//   congested  a queue stands: the round trip above the smallest seen is
//              long with loss beside it (an overflowing queue), or long or
//              growing in two fresh measurements in a row (a queue filling);
//   lossy      loss without a queue in two reports in a row (a lossy link:
//              a short outage inside one interval gives one such report);
//   clean      little loss and no queue.
// A round trip repeated to the millisecond is the same measurement (no
// sender report of ours got through since) and tells of no queue now; a long
// round trip alone is a long path, not a queue, and one that jumps from
// short to long without loss and stays there is a longer path, after one
// report's watch (two when the first showed only part of the step).
//
// The link estimate an overflowing queue's cut takes is the video's room:
// what got through of it less what the sound lost beside it; what got
// through of the video bounds it from above (carried past that, the link
// changed).
//
// The call's sound has receiver reports of its own (OnVoiceReport()), from
// the same far end over the same uplink (between the video's from a peer
// that reports its streams apart; baresip reports both together): its queue is
// its round trip above the smallest it showed, its loss what its sequence
// numbers say. A climb whose voice report shows the queue filling or the
// sound losing filled the uplink: the video goes back below the rate before
// the climb at once (below what the link carried less the sound's rate
// when the sound loses), without waiting for its own report; no climb while
// the last voice report shows a queue. The start, and a queue the sound
// shows after a cut, are left to the video's own reports.
// The sound's jitter says how narrow the uplink is: its small, evenly
// spaced packets wait behind our frames at the narrowest link for as long
// as one takes to cross it. A sound's report at the modest start that says
// the link is narrow (or shows a queue the start alone filled) keeps the
// start for the call, and a climb out of it that the sound's report coming
// with the video's (it tells of the link before the climb) says so goes
// back to the start.
//
// Every fresh round trip, the video's and the sound's, goes to a climb watch
// (QxsClimbWatch): since a climb, one that shows its queue takes the climb
// back before the queue passes 100 ms (`Signals::climb_queue`), and what
// failed climbs reached and the far end's link bound the next climb into the
// unknown (ClimbRate()).
#pragma once

#include <array>
#include <cstddef>

#include "IQxsRateEvaluateGroup.h"
#include "climb_watch.h"

class QxsSendRateMachine
{
public:
    enum class State
    {
        kStart,
        kSteady,
        kRecovering,
        kDecreased,
        kOutage,
    };
    static const char* Name(State s);

    // What one report says.
    struct Signals
    {
        long long now = 0;
        long long interval_ms = 0; // since the last report, 0 for the first
        bool gap = false;          // reports stopped for longer than their interval
        bool fresh_rtt = false;    // a new round-trip measurement
        unsigned long rtt = 0;     // when fresh
        unsigned long queue_ms = 0;
        unsigned long grown_ms = 0;  // how much longer the queue is than at the last fresh round trip
        unsigned long fallen_ms = 0; // how much shorter
        unsigned long loss = 0;      // percent, of this report's interval
        unsigned long sent = 0;      // what we sent, bit/s
        unsigned long carried = 0;   // what the link carried over the report's span, bit/s (0: not known)
        long long carried_since = 0; // when the span's first packet was sent
        long long carried_until = 0; // and its last (0: not known)
        // What was carried had the lost packets been more often the full
        // ones (0: not known).
        unsigned long carried_short_kept = 0;
        bool congested = false;
        bool lossy = false;
        bool clean = false;
        // The report came late after one that showed a full queue: the
        // reports between were lost in it (congestion, not an outage).
        bool lost_in_queue = false;
        // The round trip jumped from short to long without loss: watched
        // for one report more before it counts as a queue.
        bool path_watch = false;
        // The long round trip is the path's own now (see `RebasePath()`).
        bool path_changed = false;
        // A voice report: the round trip, queue and loss are the sound's,
        // `voice_rate` what the sound sends, bit/s.
        bool voice = false;
        unsigned long voice_rate = 0;
        // A voice report: the far end's interarrival jitter of the sound,
        // ms, ours of the far end's sound (the path's the other way), and
        // whether they say our frames hold a narrow link (see
        // `kNarrowJitterMs`).
        unsigned long jitter = 0;
        unsigned long rx_jitter = 0;
        bool narrow = false;
        // A burst of the far end's requests for pictures it lost.
        bool picture_loss = false;
        // Since the last climb, a round trip of either stream shows the
        // queue it makes (see QxsClimbWatch).
        bool climb_queue = false;
    };

    // What the call's sound says of the uplink in one of its reports.
    struct VoiceReport
    {
        unsigned long rtt = 0;    // ms, 0: none
        unsigned long jitter = 0; // ms, the far end's interarrival jitter of the sound
        unsigned long loss = 0;   // percent of its interval (the block's fraction)
        unsigned long highest_seq = 0;
        unsigned long cumulative_lost = 0;
        unsigned long send_rate = 0; // bit/s, 0: not known
        // ms, our own interarrival jitter of the far end's sound (0 before
        // any of it arrived)
        unsigned long rx_jitter = 0;
        // kbit/s, the narrowest link the far end's video crossed on its way
        // to us (0: not known)
        unsigned long rx_link_kbps = 0;
    };

    // A queue this long (round trip above its smallest) stands.
    static constexpr unsigned long kQueueMs = 150;
    // Below this, a queue is gone; with loss above it, a queue overflows.
    static constexpr unsigned long kShortQueueMs = 60;
    // Loss below this is clean; from `kLossyPercent` in two reports, lossy.
    static constexpr unsigned long kCleanLossPercent = 3;
    static constexpr unsigned long kLossyPercent = 5;
    // A report that covers fewer of our packets than this is not read (see
    // OnReport).
    static constexpr unsigned long kFewestPacketsRead = 10;
    // A cut goes this far below what got through (more for a long queue,
    // up to `kMaxMarginPercent`, so that it drains): room for the call's
    // sound, which the rate does not count.
    static constexpr unsigned long kMarginPercent = 15;
    static constexpr unsigned long kMaxMarginPercent = 30;
    // Once the queue a cut answered has drained, the rate settles this far
    // below what got through.
    static constexpr unsigned long kSettleMarginPercent = 15;
    static constexpr unsigned long kSettleAboveCutPercent = 15;
    // No climb for this long after a cut; after the start's, which shows
    // the link never carried more, for `kStartHoldMs`.
    static constexpr long long kClimbHoldMs = 8000;
    static constexpr long long kStartHoldMs = 15000;
    // A start sent whole that lost this much overflowed the link's queue.
    static constexpr unsigned long kStartOverflowLoss = 20;
    static constexpr unsigned long kStartMaxMarginPercent = 50;
    // The climb: this factor per second of clean link, at most
    // `kClimbPerReport` from one report to the next.
    static constexpr double kClimbPerSecond = 1.3;
    static constexpr double kClimbPerReport = 3.5;
    // Near what the link carried at the last congestion the climb probes:
    // this factor per second of the report's interval beyond it, at most
    // `kProbePerReport` (what a probe sends too much waits in the queue
    // until the next report shows it), until clean reports have shown the
    // link carrying `kBeyondPercent` more for `kBeyondMs`.
    static constexpr double kProbePerSecond = 1.07;
    static constexpr double kProbePerReport = 1.15;
    // A probe that filled a queue halves the next one, down to this; one
    // carried without a queue raises the estimate to what it carried and
    // doubles the next one (a probe carried by `kBeyondPercent` or more
    // ends the estimate: the link has changed).
    static constexpr double kSmallestProbe = 1.04;
    static constexpr unsigned long kBeyondPercent = 5;
    static constexpr long long kBeyondMs = 3000;
    // Reports this far apart are a peer's that reports seldom.
    static constexpr long long kLongIntervalMs = 3000;
    // The sound's rate when its reports do not say (G.711 in 20 ms packets
    // with its headers).
    static constexpr unsigned long kVoiceRateGuess = 83200;
    // A voice report that showed a queue or loss keeps the video from
    // climbing for this long (until the next one, or the video's own):
    // past a peer's video report between two of the sound's, short of the
    // next pair from one that sends both together every 5 s (baresip's
    // sound showed a queue of 298 ms, stale, and held the climb of the
    // video's report of the next pair: after a 400 kbit/s cap lifted the
    // rate was back 16 s later).
    static constexpr long long kVoiceTroubleMs = 4500;
    // The sound's packets are small and evenly spaced; on their way they
    // wait behind our frames at the narrowest link for as long as a frame
    // takes to cross it, and the far end's interarrival jitter of the sound
    // shows it (at the modest start: 10-13 ms over 256 kbit/s, 3-4 ms over
    // 400 kbit/s, 0-2 over 2 Mbit/s). From this much, the link is too
    // narrow for a climb from the start: its queue would fill within a
    // fraction of the seconds until the next report could show it, and the
    // sound with it.
    // A path with jitter of its own (a busy radio link) gives the sound as
    // much of it, however wide the link: it shows as much the other way, in
    // the far end's sound that reaches us (baresip's 9-12 ms over 256 kbit/s
    // up came with 1-3 ms of ours over the 2 Mbit/s down; over a path of
    // 40 +- 20 ms each way, 8-11 ms of the sound's and 7-13 of ours, with
    // 86-104 ms of round trip). There the sound's jitter says narrow
    // only when it is over `kSelfMadeShare` times the path's the other way,
    // nor does a round trip's queue, whose reading such a path's jitter
    // makes vary as much. Jitter both ways with a round trip of
    // `kStandingQueueRttMs` or more at the call's start is no path's own:
    // a queue stands both ways, the far end's video filling a link narrow
    // both ways (17 ms of the sound's jitter and 17-19 of ours, 383-393 ms
    // of round trip, under a 300 kbit/s cap both ways). A path that long
    // with jitter of its own is taken for such a link: its video keeps the
    // start, the voice safe.
    static constexpr unsigned long kNarrowJitterMs = 5;
    static constexpr unsigned long kSelfMadeShare = 2;
    static constexpr unsigned long kStandingQueueRttMs = 250;
    // Nor is jitter both ways a path's own when the far end's frames came
    // to us over a link narrower than this, as the spacing of their packets
    // shows (300 kbit/s under that cap; a path's jitter shows no one link):
    // the far end's video keeps that link's queue full, and a link narrow
    // one way is taken for narrow both ways.
    static constexpr unsigned long kNarrowOtherWayKbps = 1000;
    // The far end's frames came to us over a link narrower than this: that
    // link bounds a climb from the start, where the sound's jitter alone
    // would keep the start (a link narrow one way only shows the other way
    // wide).
    static constexpr unsigned long kBoundedOtherWayKbps = 1500;
    // A voice report this soon after the video's report that climbed tells
    // of the link before the climb.
    static constexpr long long kSameReportsMs = 1500;
    // After a cut, a queue that stands (no shorter than at the cut, or no
    // longer falling), without loss, with what got through at least this
    // share of what was sent, is one our cut cannot drain when the far
    // end's frames cross a narrow link on their way to us (its video keeps
    // that queue full).
    static constexpr unsigned long kCarriedAllPercent = 90;
    // A queue shown in this many fresh round trips in a row after a cut
    // stands.
    static constexpr unsigned long kStoodReports = 3;

    // This many of the far end's requests for a lost picture within
    // `kPictureLossWindowMs`, all made after the last cut could show, are a
    // burst: the link drops our frames. A burst cuts what we send, the
    // video and the sound together, to `kPictureLossCutPercent` of it: the
    // queue the burst answered is full at the cut, and drains only at what
    // the link carries past the cut while the requests' key frames pass
    // through it (cut to a quarter after a 400 kbit/s cap fell under
    // 1.3 Mbit/s, the two together took 86 % of the link, the queue stood
    // near full for seconds, and the sound lost up to 1.8 % of its packets
    // over the 10 s after the fall; to a fifth they take 69 %).
    static constexpr size_t kPictureLossBurst = 2;
    static constexpr long long kPictureLossWindowMs = 1000;
    static constexpr unsigned long kPictureLossCutPercent = 20;

    QxsSendRateMachine(unsigned long start_rate, unsigned long max_rate);

    // One receiver report at `now`; returns the rate.
    unsigned long OnReport(const QxsNetStatInfo& stat, long long now);
    // One receiver report of the call's sound at `now`; returns the rate.
    unsigned long OnVoiceReport(const VoiceReport& report, long long now);
    // The receiver's limit (0: none); a limit below the rate is followed at once.
    unsigned long OnReceiverLimit(unsigned long limit, long long now);
    // The far end asked for a picture it lost (a PLI or FIR) at `now`;
    // returns the rate. A burst of such requests is loss now, a receiver
    // report's interval before the report can show it. Uncut since the
    // ceiling, after reports of both streams that lost nothing and before
    // the next is due, one request is a burst.
    unsigned long OnPictureLoss(long long now);
    // A rate from outside (a probe's result, the application's reset);
    // `limited`: the link is known to carry no more.
    void SetRate(unsigned long rate, bool limited, const char* why, long long now);
    void SetMaxRate(unsigned long max_rate);

    unsigned long Rate() const { return _rate; }
    State GetState() const { return _state; }
    unsigned long Limit() const { return _limit; }
    unsigned long MinRtt() const { return _min_rtt; }
    // What the link carried of the video at the last congestion (0: not
    // known, or the link has since carried more).
    unsigned long LinkEstimate() const { return _link_estimate; }
    // The rate is below what the link once carried: a cut has been made and
    // not yet climbed back to the ceiling.
    bool Limited() const { return _limited; }

private:
    struct Decision
    {
        State next;
        unsigned long rate;
        const char* why;
        // For a cut: the rate to settle at once its queue drained (0: what
        // got through less `SettleMargin`).
        unsigned long settle = 0;
        // A queue's cut: what got through is what the link carries.
        bool estimates = false;
        // The link was shown to lose on its own (see `_own_loss`).
        bool own_loss = false;
        // The report's round trip is the path's own from now on.
        bool rebase = false;
        // A cut on the far end's requests for lost pictures alone, for the
        // next report to bear out.
        bool picture_cut = false;
    };

    Signals Read(const QxsNetStatInfo& stat, long long now);
    // Decide() by the signal and the state it finds: a burst of lost
    // pictures, the sound's report, and the video's report at the start,
    // after a cut, and while the rate is carried or climbs.
    // The state a signal is judged from (an outage's: the one before it),
    // and the decision that changes nothing.
    State From() const { return _state == State::kOutage ? _before_outage : _state; }
    Decision Stay() const { return {_state == State::kOutage ? From() : _state, _rate, "unchanged"}; }
    Decision DecideLostPictures() const;
    Decision DecideVoice(const Signals& s, long long now) const;
    Decision DecideStart(const Signals& s) const;
    Decision DecideDecreased(const Signals& s, long long now) const;
    Decision DecideCarried(const Signals& s) const;
    Signals ReadVoice(const VoiceReport& report, long long now);
    // What the uplink carries for the video by a voice report that lost:
    // the link drops what it cannot carry from both streams alike.
    unsigned long VoiceShare(const Signals& s) const;
    // What the uplink leaves the video by a video report whose queue
    // overflowed, `share` what got through of the video's own packets.
    unsigned long VideoRoom(const Signals& s, unsigned long share, long long now) const;
    // A video's share of an overflow less what the sound lost beside it
    // (`voice_loss` percent of what it sends), no less than half the share.
    unsigned long ShareLessSound(unsigned long share, unsigned long voice_loss) const;
    Decision Decide(const Signals& s, long long now) const;
    void Enter(const Decision& d, const Signals& s, long long now);
    unsigned long Ceiling() const;
    unsigned long Delivered(const Signals& s) const;
    unsigned long CutRate(const Signals& s) const;
    // A first overflow's report (a queue's cut from a rate that held) that
    // lost at least `kOverflowLossPercent`, and whose reading with the lost
    // packets the longest ones is known and lower.
    bool FirstOverflow(const Signals& s) const;
    static constexpr unsigned long kOverflowLossPercent = 20;
    // The sound lost under half the share of its packets the video lost
    // beside it: the queue kept the short packets.
    static bool ShortKept(unsigned long voice_loss, unsigned long video_loss)
    {
        return 2 * voice_loss < video_loss;
    }
    // A sound's report moments after an overflow's cut that shows the queue
    // kept the short packets: the cut, the settle and the estimate go down
    // to what the link carried of the video's full ones.
    void TakeShortKept(const Signals& voice, long long now);
    // An overflow's margin for the sound's loss beside the video: half the
    // loss, up to `kMaxMarginPercent`.
    unsigned long LossMargin(const Signals& s) const;
    // How far below what got through a cut settles once its queue drained.
    unsigned long SettleMargin(const Signals& s) const;
    // The path's own round trip, for the sound's queue (0: none yet).
    unsigned long VoiceBase() const;
    Decision StartCut(const Signals& s) const;
    bool ClimbAllowed(const Signals& s) const;
    // No climb and no cut since a modest start (below the ceiling).
    bool AtModestStart() const;
    // The last video report climbed out of the modest start, moments ago.
    bool FirstClimbJustMade(long long now) const;
    bool HoldOver(const Signals& s) const;
    // The report's packets were sent after the last cut: what got through
    // of them tells of the rate since.
    bool SpanAfterCut(const Signals& s) const;
    unsigned long ClimbRate(const Signals& s) const;
    unsigned long LossyRate(const Signals& s) const;
    // After a cut: a queue that stands without loss, all we sent carried,
    // while the far end's frames came over a narrow link: the far end's
    // own queue.
    bool FarEndsQueue(const Signals& s) const;
    // The round trip `rtt` is the path's own from now on (a longer path,
    // or a queue we do not fill).
    void RebasePath(unsigned long rtt);
    // Below this the queue is gone: `kShortQueueMs`, or `kQueueMs` while a
    // far end's queue is the path's own (its video makes it vary by as
    // much: 118-205 ms of round trip under a 300 kbit/s cap both ways, while
    // we sent 113-141 kbit/s of the 214 the link left us, read as our
    // climbs' queue, cut the rate to 84 kbit/s).
    unsigned long ShortQueue() const;

    State _state = State::kStart;
    State _before_outage = State::kStart;
    unsigned long _rate;
    unsigned long _max_rate;
    unsigned long _limit = 0;
    bool _limited = false;

    // Signals kept from report to report.
    long long _last_report = 0;
    // The rate at the first report when it was below the ceiling (a modest
    // start), 0 otherwise.
    unsigned long _start_rate = 0;
    bool _first_read = false;
    // The highest sequence number of the last report read (when known).
    unsigned long _last_highest = 0;
    bool _last_highest_known = false;
    long long _usual_interval = 0;
    unsigned long _min_rtt = 0;
    unsigned long _last_rtt = 0;
    unsigned long _last_queue_ms = 0;
    bool _last_lossy = false;
    bool _last_queue_long = false;
    bool _last_queue_rising = false;
    // The last fresh round trip showed a queue long or overflowing.
    bool _last_queue_full = false;
    // A round trip that jumped from short to long without loss, watched
    // (0: none).
    unsigned long _path_watch_rtt = 0;
    // That jump came straight from a short round trip (not in two steps).
    bool _path_watch_first = false;
    // The last fresh round trip jumped from short to between short and long
    // without loss (the first half of a longer path, perhaps).
    bool _jumped_from_short = false;
    // The narrowest link the far end's frames crossed to us, by the last
    // voice report (0: not known).
    unsigned long _rx_link_kbps = 0;
    // Since the last congestion's estimate: whether the sound's reports
    // said the far end's frames came over a narrow link, and how many in a
    // row since say they come over a wide one with the sound's round trip
    // at the path's own.
    bool _rx_narrow_seen = false;
    unsigned long _rx_wide_clear = 0;
    // The round trip a queue of the far end's made the path's own (0:
    // none), and the path's own before it.
    unsigned long _far_queue_rtt = 0;
    // The rate that far end's queue was taken at.
    unsigned long _far_queue_rate = 0;
    unsigned long _far_queue_base = 0;

    // The last cut: when, the queue it answered, when a report can show it.
    long long _cut_at = 0;
    long long _cut_shows_at = 0;
    unsigned long _queue_at_cut = 0;
    unsigned long _rtt_at_cut = 0;
    unsigned long _loss_at_cut = 0;
    unsigned long _reports_since_cut = 0;
    // Fresh round trips in a row since the last cut that showed a queue
    // without loss, the shortest of them, whether the last one grew again
    // past it, and whether that cut was itself a second one.
    unsigned long _stood_since_cut = 0;
    unsigned long _stood_lowest = 0;
    bool _stood_rose = false;
    bool _recut = false;
    unsigned long _settle_rate = 0;
    long long _hold_ms = kClimbHoldMs;
    // The rate the last climb started from.
    unsigned long _before_climb = 0;
    // When the last climb was made.
    long long _climb_at = 0;
    // What the link carried at the last congestion, and for how long clean
    // reports have shown it carrying more.
    unsigned long _link_estimate = 0;
    // What got through of the video's own packets at that congestion (the
    // estimate is less: the sound lost its part beside it).
    unsigned long _video_share = 0;
    long long _beyond_ms = 0;
    // How far past the estimate the next probe goes, per report.
    double _probe = kProbePerReport;
    // The rate carried before the congestion that set the estimate, and
    // the one the climb goes back to at once when a probe has shown the
    // link carrying more (0: none).
    unsigned long _before_congestion = 0;
    unsigned long _resume_rate = 0;
    // The rate before the first cut since the rate was last at the ceiling
    // (not limited): the rate before the congestion, whichever cut first
    // read the link.
    unsigned long _congestion_from = 0;
    // The most the link carried without a queue since the last cut that
    // estimated it.
    unsigned long _carried_clean = 0;

    // The sound's reports: the smallest round trip a clean one showed, the
    // last round trip and queue, its sequence numbers, and when the last
    // that showed a queue or loss came.
    unsigned long _voice_min_rtt = 0;
    unsigned long _voice_last_rtt = 0;
    unsigned long _voice_last_queue = 0;
    bool _voice_seq_known = false;
    unsigned long _voice_highest = 0;
    unsigned long _voice_lost = 0;
    long long _voice_trouble_at = 0;
    // What the sound sends, and its last report's loss and time.
    unsigned long _voice_rate = 0;
    unsigned long _voice_last_loss = 0;
    long long _voice_report_at = 0;
    // An overflow's cut, until the sound's report of the same moment: when
    // it came, its loss, what was carried had the lost packets been more
    // often the longest ones, and the reading the cut took.
    long long _overflow_at = 0;
    unsigned long _overflow_loss = 0;
    unsigned long _overflow_short_kept = 0;
    unsigned long _overflow_share = 0;
    // That voice report came with a video report (within `kSameReportsMs`
    // after it).
    bool _voice_trouble_paired = false;
    // When the video's last report had a fresh round trip without a queue
    // (0: it had not).
    long long _video_clear_at = 0;
    // A voice report at the modest start said the link is narrow: the
    // start is kept.
    bool _narrow_link = false;
    // When the far end's last requests for a lost picture came (0: none),
    // the oldest first.
    std::array<long long, kPictureLossBurst> _picture_loss_at{};
    // The last report read lost without a queue, as the one before it.
    bool _lossy_link = false;
    // When the last cut on lost pictures alone was made, until a report
    // bears it out (0: none), and whether one did not: the far end loses
    // pictures on a link that loses on its own.
    long long _picture_cut_at = 0;
    bool _pictures_lost_anyway = false;
    // A cut on lost pictures was made and no report has come since: it
    // shows a queue overflowing, as a report that showed one full.
    bool _picture_cut_unread = false;
    // That cut drains its queue below the rate it settles at until a report
    // can show it.
    bool _picture_drain = false;
    // The video's last report lost nothing.
    bool _last_lost_nothing = false;
    // The queue each round trip shows, whichever stream's, and what the
    // climbs that failed taught.
    QxsClimbWatch _climb_watch;
    // The modest start lost without a queue: the link loses on its own, and
    // a report is clean for the climb below `kLossyPercent` of loss (at
    // 2 % of random loss a third of the reports at the start's few packets
    // showed 3 % or more, and the climb waited 15 s for a clean one).
    bool _own_loss = false;
};
