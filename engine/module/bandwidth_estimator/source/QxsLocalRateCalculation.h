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
#include "send_rate_machine.h"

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
    // A receiver report of the call's sound; towards a peer without our
    // private feedback it is the send rate machine's second view of the
    // uplink (the private feedback's own estimate has no use for it).
    bool UpdateVoiceReport(const QxsVoiceReportInfo& info, long long now);
    // The far end asked for a picture it lost; true when the rate changed.
    bool UpdatePictureLoss(long long now);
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

private:
    void RecvRateFilterReset(QXS_NET_STATUS_TYPE status);
    // Loss at `kLossyAvgLoss` percent on average or more for `kLossyLastingMs`
    // lowers the rate at most every `kLossyDecreaseMs`; true with `next` when
    // it does. Called on every report (it follows how long the loss lasts).
    // `base` is the rate the loss is judged against.
    bool LossyLinkDecrease(long long now, unsigned long base, unsigned long& next);
    static constexpr unsigned long kLossyAvgLoss = 7;
    static constexpr long long kLossyDecreaseMs = 3000;
    static constexpr long long kLossyLastingMs = 5000;
    // A peer without the private capabilities: the state machine's turn.
    bool UpdateByMachine(const QxsNetStatInfo& stat, long long now);
    // Takes the machine's rate after one of its signals (`what`, logged).
    bool FollowMachine(unsigned long rate, const char* what);
    void ResetIncreaseOpt(long long now, bool reset);
    unsigned long DecreaseRateByJitter(long long now, unsigned long filtered);
    void SetEvalutedBandWidth(unsigned long bw, bool record);
    bool CheckNetIsGood() const { return _delay_predictor.CheckNetGood() && _loss_estimator.IsGood(); }
    void IncreaseRate(long long now);
    void DetermineBalanceRate();
    unsigned long GetBalancedEvtedRate();
    bool IsOverLoaded(unsigned long gap, unsigned long percent) const;
    int GetRegion() const;
    int GetIncreaseOpt(long long now);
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
    long long _last_lossy_decrease = 0;
    long long _lossy_since = 0;
    // The send rate towards a peer without the private capabilities.
    QxsSendRateMachine _machine;
};
