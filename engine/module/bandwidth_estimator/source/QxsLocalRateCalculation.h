// The predictors the send-side rate calculation asks what the peer's
// statistics mean: loss-driven and delay-driven decreases, increase pacing,
// the learned capacity and the filtered receive rate, with the small
// classifiers and recorders they share with the receive side. None locks:
// each lives inside its owner and is called under the owner's serialisation.
#pragma once

#include <algorithm>
#include <list>

#include "IQxsRateEvaluateGroup.h"
#include "QxsInterHelpFuns.h"

// A three-level classifier (good, balanced, congested) with a trend counter
// on value / divisor.
class QxsStatusStatis
{
public:
    void Update(unsigned long v, unsigned long good, unsigned long congested, unsigned long divisor);
    void Reset() { *this = QxsStatusStatis(); }
    void ResetIncreaseNums() { _increase_times = 0; }
    unsigned long GetCongestedNums() const { return _congested_nums; }
    unsigned long GetBalancedNums() const { return _balanced_nums; }
    unsigned long GetGoodNums() const { return _good_nums; }
    unsigned long GetIncreasTimes() const { return _increase_times; }
    unsigned long GetDecreaseCycles() const { return _decrease_cycles; }

private:
    unsigned long _congested_nums = 0;
    unsigned long _balanced_nums = 0;
    unsigned long _good_nums = 0;
    unsigned long _last_level = 0;
    unsigned long _increase_times = 0;
    unsigned long _decrease_cycles = 0;
    bool _initialized = false;
};

// Running averages of three values over a decrease episode.
struct DecreaseHistoryItem
{
    void Set(unsigned long a, unsigned long b, unsigned long c, unsigned long d, long long now);
    void Reset() { _set_count = 0; }

    unsigned long _first_value = 0;
    unsigned long _second_value = 0;
    unsigned long _third_value = 0;
    unsigned long _set_count = 0;
    unsigned long _last_value = 0;
    long long _first_time = 0;
};

// Episodes of a value at or above a high mark, ended by two samples below a
// low mark.
class QxsTrendRecorder
{
public:
    void Update(unsigned long v, long long now, unsigned long high, unsigned long low);
    bool RecordedElapsed(long long now, unsigned long ms) const
    {
        return _recording && now - _start_time > static_cast<long long>(ms);
    }
    unsigned long GetRecordedCount() const { return _recorded_count; }
    void Reset()
    {
        _recording = false;
        _recorded_count = 0;
    }

private:
    long long _start_time = 0;
    unsigned long _below_count = 0;
    unsigned long _recorded_count = 0;
    bool _recording = false;
};

// A spacing window for repeated operations.
class QxsRateComputeOpt
{
public:
    bool CouldOpt(long long now, unsigned long interval, unsigned long first);
    unsigned long GetOpts() const { return _opts; }
    void Reset(long long now)
    {
        _opts = 0;
        _last_opt_time = now;
    }

private:
    long long _last_opt_time = 0;
    unsigned long _opts = 0;
};

class QxsBandWidthIncreaseOpt
{
public:
    explicit QxsBandWidthIncreaseOpt(long long now);
    // 0 refused; 1 and 2 alternate on the granted ones.
    int CouldIncrease(long long now, unsigned long wait, unsigned long times, unsigned long silent);
    int ResetStatus(long long now, bool reset);
    unsigned long GetIncreaseCycles() const { return _increase_cycles; }
    unsigned long GetContinousIncreaseTimes() const { return _continous_increase_times; }

private:
    long long _last_increase_time = 0;
    long long _reset_time;
    unsigned long _continous_increase_times = 0;
    unsigned long _increase_cycles = 0;
    int _force_opt = 0;
};

// Learns the rate at which congestion tends to start.
class QxsNetLearning
{
public:
    void InputSample(unsigned long s);
    unsigned long GetExpected() const { return _expected; }
    unsigned long GetCredibility() const { return _credibility; }

private:
    unsigned long _expected = 0;
    unsigned long _credibility = 0;
    unsigned long _last_sample = 0;
};

// Smooths the receive rate the peer reports: follows a fall with weight 1/3,
// a rise with 1/8, and jumps to a collapsed rate that lasts.
class QxsRecvRateFilter
{
public:
    void RecvRate(unsigned long rate, long long now);
    void Reset(unsigned long rate);
    unsigned long GetFilteredRecvRate() const { return _filtered_rate; }

private:
    unsigned long _filtered_rate = 0;
    unsigned long _last_recv_rate = 0;
    unsigned long _abnormal_count = 0;
    unsigned long _abnormal_rate = 0;
    long long _abnormal_start = 0;
};

// For a peer without the private capabilities (no receive rate reported),
// watches the queue that builds up on the path when the send rate is above
// what the link carries: the round trip above the smallest one seen. A queue
// that stands above `kHighMs` and does not drain asks for a decrease below
// the rate the link delivered over the last report interval (the send rate
// less the reported loss, less the share of it that went into the queue),
// with a margin so the queue empties and other traffic on the link (the
// call's audio) keeps its room.
//
// From that decrease until the queue has drained and the loss it caused has
// passed, the watch holds an episode: the loss and the longer round trip
// reported meanwhile are that queue's own, which the decrease already
// answered, so the other rules judge them against the rate before it (one
// estimate, the lower of the rules, not one cut after the other). Once the
// queue has drained, the rate may settle at the delivered rate less the
// lasting margin `kSettleMargin`, the deeper cut having served to empty it.
class QxsQueueDelayWatch
{
public:
    static constexpr unsigned long kHighMs = 150;
    static constexpr unsigned long kDrainMs = 30;
    static constexpr unsigned long kOverflowLoss = 5;
    static constexpr unsigned long kSettleMargin = 15;
    // How long after the queue drained its loss is still taken as its own.
    static constexpr long long kEpisodeTailMs = 8000;

    // Takes one report; true when the queue stands and is not draining, and
    // the last decrease it asked for has had the time to show.
    bool Update(const QxsNetStatInfo& stat, long long now, unsigned long min_rtt);
    // The rate to fall to, given the evaluated and the sent rate.
    unsigned long ProposeRate(unsigned long evaluated, unsigned long send_rate) const;
    // The rate was lowered from `before` at `now` while the queue stood,
    // `send_rate` being the sent rate the decrease was judged on.
    void NoteDecrease(long long now, unsigned long before, unsigned long send_rate);
    unsigned long GetQueueMs() const { return _queue_ms; }
    // While an episode lasts, the rate before its first decrease; else 0.
    unsigned long EpisodeBase() const { return _episode_base; }
    // Once per episode, when its queue has drained: the rate to settle at
    // (0 for none). Taken by the caller.
    unsigned long TakeSettleRate();
    // When the episode's queue drained (0 while it has not).
    long long DrainedAt() const { return _drained_at; }
    void EndEpisode();

private:
    unsigned long Delivered(unsigned long sent) const;

    long long _last_time = 0;
    long long _decreased_at = 0;
    long long _hold_until = 0;
    unsigned long _last_rtt = 0;
    unsigned long _queue_ms = 0;
    unsigned long _grown_ms = 0;
    unsigned long _interval_ms = 0;
    unsigned long _loss = 0;
    unsigned long _episode_base = 0;
    unsigned long _queue_at_decrease = 0;
    unsigned long _settle_rate = 0;
    long long _drained_at = 0;
    bool _settle_due = false;
};

class QxsRateEstimateByLoss
{
public:
    void UpdateLoss(const QxsNetStatInfo& stat, long long now, unsigned long headroom);
    unsigned long DecreaseRate(long long now, unsigned long evaluated, unsigned long send_rate,
                               unsigned long filtered_recv_rate);
    bool SlightlyChanged(long long now) const;
    unsigned long SlightlyAdjust(long long now, unsigned long evaluated, unsigned long send_rate) const;
    bool IsCongested() const { return _state == 2; }
    bool IsGood() const { return _state == 0; }
    void NotifyIncrease(unsigned long increase_cycles);
    void SetPrivateCapset() { _private_capset = true; }
    unsigned long GetAvgLoss() const { return _avg_loss; }
    // Forgets the loss seen so far (its trends and decrease histories): it
    // was answered otherwise.
    void ForgetLossEpisode();

private:
    bool CheckCongested(unsigned long limit) const;
    void ResetDecreaseStatus(bool all);

    unsigned long _los = 0;
    unsigned long _avg_loss = 0;
    unsigned long _dec_count = 0;
    long long _last_dec_time = 0;
    int _state = 0;
    QxsStatusStatis _loss_status;
    DecreaseHistoryItem _ref_history;
    DecreaseHistoryItem _recent_history;
    unsigned long _improve_count = 0;
    bool _dec_flag = false;
    bool _private_capset = false;
    bool _decreased_once = false;
    QxsTrendRecorder _avg_trend;
    QxsTrendRecorder _high_trend;
    QxsTrendRecorder _mid_trend;
};

class QxsNetPredictByJittAndRtt
{
public:
    struct Thresholds
    {
        unsigned long rtt_good, rtt_congested, rtt_divisor, jitter_good, jitter_congested, jitter_divisor;
    };

    void UpdateParas(const QxsNetStatInfo& stat, long long now);
    bool IsCongested();
    bool CheckNetGood() const;
    bool CouldSlightlyAdjusted() const;
    bool IsOverLoaded() const;
    unsigned long DecreaseBandWidth(long long now, unsigned long evaluated, unsigned long filtered_recv_rate);
    void UpdateMinRTT(unsigned long rtt);
    unsigned long GetMinRTT() const { return _min_rtt; }
    void ResetDecreaseStatus()
    {
        _dec_num = 0;
        _real_dec = 0;
    }
    void SetPrivateCapset() { _private_capset = true; }
    Thresholds GetThresholds() const;
    const QxsStatusStatis& RttStatus() const { return _rtt_status; }

private:
    bool CheckRttBadStatus(unsigned long rtt);
    bool CheckCongestedByRTT() const;
    bool CheckCongestSerious() const;
    unsigned long GetRateByLatencyWithoutRecvRate() const;
    unsigned long DetermineDecreaseRate(long long now, unsigned long candidate, unsigned long old);

    QxsStatusStatis _jitter_status;
    QxsStatusStatis _rtt_status;
    unsigned long _cur_jitter = 0;
    unsigned long _cur_rtt = 0;
    unsigned long _min_rtt = 0;
    bool _min_rtt_known = false;
    bool _private_capset = false;
    unsigned long _cur_send_rate = 0;
    unsigned long _smoothed_rtt = 0;
    unsigned long _rtt_bad_count = 0;
    unsigned long _dec_num = 0;
    unsigned long _good_rtt = 0;
    unsigned long _good_jitter = 0;
    unsigned long _avg_rtt = 0;
    unsigned long _avg_jitter = 0;
    unsigned long _real_dec = 0;
    long long _last_dec_time = 0;
};

// Where the send-side controller is with the link (docs/ARCHITECTURE.md,
// "Rate control", has the table of what moves it between them):
// - Start: the configured maximum, not yet shown to be carried;
// - Steady: the link carries the rate; increases are paced; once a climb
//   found the link's rate, a probe above it now and then;
// - Decreased: a rule lowered the rate; the lower rate must show in a report
//   before anything is judged again, and the fall's own loss cuts no more;
// - Recovering: after a decrease the link is clean again (or a probe from
//   steady): the rate climbs, slowly near the link's rate the last fall or
//   climb found, fast elsewhere, until a queue starts to build;
// - Outage: no report came for much longer than the reports' interval; the
//   report that ends it tells of the outage, not of the link, and lowers
//   nothing.
enum class QxsRateState
{
    Start,
    Steady,
    Decreased,
    Recovering,
    Outage,
};
const char* QxsRateStateName(QxsRateState s);

// The send-side rate of one call leg from what the peer reports: decreases on
// loss or delay congestion, paced increases while the network is good, slight
// trims while it is balanced, the peer's REMB as a ceiling, a learned
// bottleneck, and forced FEC as part of a private peer's increases.
class QxsBandWidthCalculation
{
public:
    static constexpr unsigned long kDefaultMaxRate = 8388608;
    static constexpr unsigned long kMinEvaluatedRate = 65536;

    // now: the millisecond clock at creation (the increase pacing's start).
    QxsBandWidthCalculation(const QxsBandwidthConfigureInfo& cfg, long long now);
    ~QxsBandWidthCalculation();
    QxsBandWidthCalculation(const QxsBandWidthCalculation&) = delete;
    QxsBandWidthCalculation& operator=(const QxsBandWidthCalculation&) = delete;

    bool UpdateNetworkInfo(const QxsNetStatInfo& stat, long long now);
    void UpdateRembByPublic(unsigned long remb, long long now);
    void UpdateNetCapacity(unsigned long rate, bool limited, unsigned long rtt);
    bool ForceResetNetRate(unsigned long rate);
    void ForceFecRateReport(unsigned long rate);
    void GetForceFecOpterationMode(QxsForceFecOptInfo& info);
    void UpdateConfiguredBitRate(const QxsBandwidthConfigureInfo& cfg);
    void SetPrivateCapset();
    unsigned long GetEvaluatedBandWidth() const { return _evaluated_rate; }
    QXS_NET_STATUS_TYPE GetNetworkStatus() const { return _net_status; }
    bool IsNetOnceBad() const { return _net_once_bad; }
    unsigned long GetMaxRate() const { return _cfged_max_rate != 0 ? _cfged_max_rate : kDefaultMaxRate; }
    bool NeedAllocateBandWidth() const { return _net_once_bad || RembRateLessThan(GetMaxRate()); }
    bool RembRateLessThan(unsigned long rate) const { return _remb_limit != 0 && _remb_limit < rate; }
    unsigned long GetFilteredRecvRate() const { return _recv_filter.GetFilteredRecvRate(); }
    QxsRateState GetRateState() const { return _state; }

    // Recovering climbs by this factor a second (at most kRecoverStepsS
    // seconds' worth per report): from a fifth of the rate back to all of
    // it in about 12 s, or three reports five seconds apart.
    static constexpr double kRecoverGrowth = 1.15;
    // From 15 % below to 5 % above the link rate the last fall or climb
    // found (where a cap that stays shows in the queue first), it climbs by
    // this instead; from below it, fast, but in one step no further than
    // the band's end.
    static constexpr double kProbeGrowth = 1.08;
    // A probe from steady that passed that band without a queue found the
    // cap gone: it climbs on by this (and so does a climb after a fall that
    // passed it, with reports kSlowReportsMs apart).
    static constexpr double kLiftedGrowth = 1.25;
    // Reports this far apart or more come seconds apart (baresip's).
    static constexpr long long kSlowReportsMs = 3000;
    static constexpr double kRecoverStepsS = 5;
    // A report whose round trip stands this far above the smallest one and
    // that lost kOverflowLoss or more, or whose queue stood so at the report
    // before and is not draining, tells of a queue that overflows: the link
    // carries less than the rate (a cap that fell).
    static constexpr unsigned long kFallQueueMs = 100;
    // Round trips of two reports this close are one measurement (the same
    // sender report answered twice, its delay rounded apart).
    static constexpr unsigned long kSameRttMs = 2;
    // A report is clean below this loss and with a queue below this.
    static constexpr unsigned long kCleanQueueMs = 60;
    // A report later than this many intervals (and a second) after the last
    // ends an outage.
    static constexpr long long kOutageIntervals = 2;
    // The clean reports Recovering waits for after a fall at the same link
    // rate as the last one, doubled at each such fall up to this.
    static constexpr unsigned long kMaxRecoverWait = 4;
    // The least time after a decrease before a report can show it.
    static constexpr long long kDecreaseShowsMs = 1500;
    // A queue from this long (or from the arrival jitter the peer reports,
    // if longer) that grew by kGrowingQueueStepMs or more since the report
    // before, or one of kCleanQueueMs, tells a climb that it passed what
    // the link carries.
    static constexpr unsigned long kGrowingQueueMs = 15;
    static constexpr unsigned long kGrowingQueueStepMs = 10;
    // How long steady holds the rate a climb found before it probes above
    // it again; doubled at each probe that finds the link where the last
    // one did, up to kMaxProbeWaitMs.
    static constexpr long long kProbeWaitMs = 2000;
    static constexpr long long kMaxProbeWaitMs = 4000;

private:
    // What one report shows of the link, for the state machine.
    struct LinkView
    {
        unsigned long queue_ms = 0;
        unsigned long loss = 0;
        // The least queue told apart from the round trip's own spread.
        unsigned long noise_ms = 0;
        bool has_rtt = false;
        bool clean = false;
        bool overflow = false;
    };
    LinkView ViewOf(const QxsNetStatInfo& stat) const;
    void NotePathRtt(const QxsNetStatInfo& stat);
    // What crossed the link of `sent` over the last interval, the queue
    // having stood at `last_queue_ms` at the report before.
    unsigned long DeliveredBy(const LinkView& view, unsigned long sent, unsigned long last_queue_ms) const;
    // The one place the controller's state changes; each change is logged
    // with its reason.
    void EnterState(QxsRateState next, const char* why, long long now);
    // Decides the state after a report the rules judged (`before` the rate
    // before them, `outcome` which rule acted) and applies what the new
    // state asks (a cut for a fall, a climb while recovering).
    void DecideState(long long now, const LinkView& view, unsigned long before, int outcome);
    // True when this report ends an outage (see kOutageIntervals); keeps the
    // reports' interval.
    bool EndsAnOutage(long long now);
    void Recover(long long now);
    // Recovering, with the queue that `view` shows: true when the climb
    // passed what the link carries (the queue stands or grows).
    bool PassedTheLink(const LinkView& view, unsigned long last_queue_ms) const;
    // The climb passed the link: back below what got through, and steady.
    void FoundTheLink(long long now, const LinkView& view, unsigned long last_queue_ms);

    void RecvRateFilterReset(QXS_NET_STATUS_TYPE status);
    // Loss at `kLossyAvgLoss` percent on average or more for `kLossyLastingMs`
    // lowers the rate at most every `kLossyDecreaseMs`; true with `next` when
    // it does. Called on every report (it follows how long the loss lasts).
    // `base` is the rate the loss is judged against (see QxsQueueDelayWatch).
    bool LossyLinkDecrease(long long now, unsigned long base, unsigned long& next);
    static constexpr unsigned long kLossyAvgLoss = 7;
    static constexpr long long kLossyDecreaseMs = 3000;
    static constexpr long long kLossyLastingMs = 5000;
    // For a peer that reports neither what it receives nor a REMB, the
    // configured maximum the rate starts at is a guess until a report shows
    // it carried: a report whose loss reaches `kEpisodeEndLoss` while less
    // than half the rate was sent (a picture that asks for little, whose key
    // frames go out at the full rate) shows the link did not carry even
    // that, and so does one with that loss at half the rate or more whose
    // round trip is a standing queue's (a sender that uses its whole start
    // fills the link's queue at once). The rate then falls to what got through, less a margin that
    // grows with the round trip (its smallest is not known yet: the first
    // reports of a peer that reports every few seconds come from under the
    // queue), instead of waiting for the queue and lasting-loss rules'
    // second and third reports. True with `next` when it does; the start is
    // confirmed by a clean report at half the rate or more, or by the first
    // decrease of any rule.
    bool UnconfirmedStartDecrease(unsigned long& next);
    // After a start that overflowed the link's queue was cut to drain it: 0 when
    // this report is not about that drain; 1 while it cannot show yet; 2 when
    // it shows the queue gone and the rate settled at what the cut chose. A
    // report that still shows a queue ends the drain and returns 0. Called
    // on every report, first.
    int StartDrainReport(long long now);
    // The loss from which an unconfirmed start sent whole overflowed a
    // queue (it drains and takes the wider margin).
    static constexpr unsigned long kStartOverflowLoss = 20;
    // The longest round trip a queue on the path is taken to make.
    static constexpr unsigned long kMaxQueueRttMs = 5000;
    // Ends a standing queue's episode and lets the rate settle once the
    // queue drained (see QxsQueueDelayWatch); called on every report.
    void SettleAfterQueueEpisode(long long now);
    // Below this average loss a queue's overflow has passed: the loss
    // estimator's slight trims start at 5 and end below 3.
    static constexpr unsigned long kEpisodeEndLoss = 3;
    void ResetIncreaseOpt(long long now, bool reset);
    unsigned long DecreaseRateByJitter(long long now, unsigned long filtered);
    void SetEvalutedBandWidth(unsigned long bw, bool record);
    bool CheckNetIsGood() const { return _delay_predictor.CheckNetGood() && _loss_estimator.IsGood(); }
    void IncreaseRate(long long now);
    bool RewindIncreaseBw(bool congested);
    void DetermineBalanceRate();
    void ClearStepsArray()
    {
        _inc_steps.clear();
        _inc_steps_count = 0;
    }
    unsigned long GetBalancedEvtedRate();
    bool IsOverLoaded(unsigned long gap, unsigned long percent) const;
    int GetRegion() const;
    int GetIncreaseOpt(long long now);
    void StoreIncSteps(unsigned long step);
    unsigned long IncreaseRateByNetGood();
    bool IsValidRecvRate() const
    {
        return _net_stat._recv_rate != 0 &&
               _net_stat._recv_rate < _net_stat._send_rate + std::max(_net_stat._send_rate, 819200ul);
    }
    bool LessComRate(unsigned long max) const { return _evaluated_rate < std::min(max / 2, 786432ul); }
    bool LessWellRate(unsigned long max) const { return _evaluated_rate < std::min(max * 2 / 3, 1331200ul); }

    QXS_NET_STATUS_TYPE _net_status = QXS_NET_STATUS_GOOD;
    QxsNetStatInfo _net_stat;
    unsigned long _cfged_min_rate = 0;
    unsigned long _cfged_max_rate = 0;
    unsigned long _evaluated_rate = 0;
    bool _private_capset = false;
    QxsBandWidthIncreaseOpt _increase_pacing;
    bool _net_once_bad = false;
    std::list<unsigned long> _inc_steps;
    unsigned long _inc_steps_count = 0;
    unsigned long _continuous_incs = 0;
    unsigned long _remb_limit = 0;
    unsigned long _last_rate = 0;
    unsigned long _top_rate = 0;
    unsigned long _bottom_rate = 0;
    unsigned long _recv_balance_rate = 0;
    bool _dec_by_loss = false;
    QxsRateEstimateByLoss _loss_estimator;
    QxsNetPredictByJittAndRtt _delay_predictor;
    QxsForceFecOptInfo _force_fec_info;
    QxsRateComputeOpt _adjust_opt;
    unsigned long _adjust_start_rate = 0;
    QxsRecvRateFilter _recv_filter;
    unsigned long _accumulated_increase = 0;
    QxsNetLearning _learning;
    QxsQueueDelayWatch _queue_watch;
    long long _last_lossy_decrease = 0;
    long long _lossy_since = 0;
    bool _start_confirmed = false;
    // The rate a start that filled the queue settles at once it drained, 0
    // for none; the reports before `_start_hold_until` cannot show it.
    unsigned long _start_settle_rate = 0;
    long long _start_hold_until = 0;
    long long _last_report_at = 0;
    QxsRateState _state = QxsRateState::Start;
    QxsRateState _state_before_outage = QxsRateState::Start;
    long long _state_since = 0;
    // When the lower rate of the last decrease can show in a report.
    long long _decrease_shows_at = 0;
    // The link rate the last fall found (what was delivered), 0 for none.
    unsigned long _fall_link_rate = 0;
    unsigned long _recover_wait = 1;
    long long _probe_wait_ms = kProbeWaitMs;
    // The climb under way started from steady (a probe above the link the
    // last climb found), not after a fall.
    bool _probing = false;
    // When a steady report last showed a queue (see LinkView::noise_ms).
    long long _queue_seen_at = 0;
    // The rules settled the rate below the link a queue showed, since the
    // last decrease (taken by decreased).
    bool _settled_below_link = false;
    unsigned long _clean_reports = 0;
    long long _last_growth_at = 0;
    unsigned long _last_queue_ms = 0;
    // The usual interval between reports, and when the last one came.
    long long _report_interval = 0;
    long long _previous_report_at = 0;
    unsigned long _report_intervals = 0;
    long long _last_report_gap = 0;
    // The smallest round trip the state machine judges queues from.
    unsigned long _path_rtt_min = 0;
    bool _rtt_measured = false;
    unsigned long _reports_seen = 0;
    // The round trips of this report and of the one before.
    unsigned long _report_rtt = 0;
    unsigned long _previous_rtt = 0;
    // The reports' interval is taken as known after this many gaps (a
    // start's first reports may come closer together than the later ones;
    // an outage early in a call must still be seen as one).
    static constexpr unsigned long kIntervalsKnown = 2;
};
