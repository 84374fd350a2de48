#include "QxsLocalRateCalculation.h"

#include <algorithm>

#include "com_trace.h"

void QxsStatusStatis::Update(unsigned long v, unsigned long good, unsigned long congested, unsigned long divisor)
{
    bool very_good = false;
    if (v >= congested)
    {
        ++_congested_nums;
        _balanced_nums = _good_nums = 0;
    }
    else if (v >= good)
    {
        ++_balanced_nums;
        _congested_nums = _good_nums = 0;
    }
    else
    {
        ++_good_nums;
        _congested_nums = _balanced_nums = 0;
        very_good = v < good / 5;
    }
    const unsigned long level = v / (divisor == 0 ? 1 : divisor);
    if (_initialized)
    {
        if (level > _last_level)
        {
            ++_increase_times;
            _decrease_cycles = 0;
        }
        else if (level < _last_level)
        {
            ++_decrease_cycles;
            _increase_times = 0;
        }
        if (very_good)
            _increase_times = 0;
    }
    else
    {
        _initialized = true;
    }
    _last_level = level;
}

void DecreaseHistoryItem::Set(unsigned long a, unsigned long b, unsigned long c, unsigned long d, long long now)
{
    ++_set_count;
    _last_value = d;
    if (_set_count == 1)
    {
        _first_value = a;
        _second_value = b;
        _third_value = c;
        _first_time = now;
        return;
    }
    _third_value = (_third_value * 3 + c) / 4;
    _first_value = (_first_value / 4) * 3 + a / 4;
    _second_value = (_second_value / 4) * 3 + b / 4;
}

void QxsTrendRecorder::Update(unsigned long v, long long now, unsigned long high, unsigned long low)
{
    if (v >= high)
    {
        ++_recorded_count;
        if (!_recording)
        {
            _recording = true;
            _recorded_count = 1;
            _start_time = now;
            _below_count = 0;
        }
    }
    if (_recording && v < low && ++_below_count >= 2)
    {
        _recorded_count = 0;
        _recording = false;
        _below_count = 0;
    }
}

bool QxsRateComputeOpt::CouldOpt(long long now, unsigned long interval, unsigned long first)
{
    const long long diff = now - _last_opt_time;
    bool grant = false;
    if (_opts == 0)
        grant = first == 0 || diff >= static_cast<long long>(first);
    else
        grant = diff >= static_cast<long long>(interval);
    if (grant)
    {
        ++_opts;
        _last_opt_time = now;
    }
    return grant;
}

QxsBandWidthIncreaseOpt::QxsBandWidthIncreaseOpt(long long now) : _reset_time(now)
{
}

int QxsBandWidthIncreaseOpt::CouldIncrease(long long now, unsigned long wait, unsigned long times,
                                           unsigned long silent)
{
    ++_continous_increase_times;
    const long long diff = now - _last_increase_time;
    const bool paced = _increase_cycles == 0 ||
                       (_continous_increase_times > times && diff >= static_cast<long long>(wait)) ||
                       diff > 4 * static_cast<long long>(wait);
    if (!paced || now - _reset_time <= static_cast<long long>(silent))
        return 0;
    ++_increase_cycles;
    _last_increase_time = now;
    _continous_increase_times = 0;
    if (_force_opt == 0)
    {
        _force_opt = 1;
        return 1;
    }
    _force_opt = 0;
    return 2;
}

int QxsBandWidthIncreaseOpt::ResetStatus(long long now, bool reset)
{
    if (reset)
    {
        _last_increase_time = 0;
        _continous_increase_times = 0;
        _increase_cycles = 0;
        _force_opt = 0;
        _reset_time = now;
    }
    return _force_opt == 1 ? 2 : 0;
}

void QxsNetLearning::InputSample(unsigned long s)
{
    if (_last_sample == 0)
    {
        _expected = s;
        _last_sample = s;
        _credibility = 1;
        return;
    }
    const unsigned long up = std::clamp(_expected / 10, 51200ul, 204800ul);
    const unsigned long down = std::max(_expected / 20, 40960ul);
    const bool near = (s >= _expected && s - _expected < up) || (s <= _expected && _expected - s < down);
    if (near)
    {
        _expected = (_expected / 5) * 4 + s / 5;
        ++_credibility;
    }
    else
    {
        _credibility = std::min(_credibility, 16ul) >> (s > _expected ? 2 : 1);
        if (_credibility > 2)
        {
            _expected = (_expected / 5) * 4 + s / 5;
        }
        else
        {
            _expected = s;
            if (_credibility == 0)
                _credibility = 1;
        }
    }
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "InputSample" << ", expect=" << (_expected >> 10) << "K"
                                                 << ", last=" << (_last_sample >> 10) << "K"
                                                 << ", cred=" << _credibility);
    _last_sample = s;
}

void QxsRecvRateFilter::Reset(unsigned long rate)
{
    _filtered_rate = rate;
    _last_recv_rate = rate;
    _abnormal_count = 0;
    _abnormal_rate = 0;
    _abnormal_start = 0;
}

void QxsRecvRateFilter::RecvRate(unsigned long r, long long now)
{
    if (r == 0)
        return;
    if (_filtered_rate == 0)
    {
        Reset(r);
        return;
    }
    if (r < _filtered_rate / 10)
    {
        if (_abnormal_count++ == 0)
            _abnormal_start = now;
        _abnormal_rate = r;
        if (_abnormal_count > 5 && now - _abnormal_start > 5000)
            Reset(_abnormal_rate);
        return;
    }
    if (QxsInterHelpFuns::Distance(r, _filtered_rate) < 5120)
        return;
    const unsigned long n = QxsInterHelpFuns::BitRateMoreThan(r, _last_recv_rate) ? 8 : 3;
    _filtered_rate = (_filtered_rate / n) * (n - 1) + r / n;
    _last_recv_rate = r;
    _abnormal_count = 0;
    _abnormal_rate = 0;
    _abnormal_start = 0;
}

bool QxsRateEstimateByLoss::CheckCongested(unsigned long limit) const
{
    const unsigned long congested = _loss_status.GetCongestedNums();
    return _los > limit || (congested >= 2 && _loss_status.GetIncreasTimes() > 0) || congested >= 4 ||
           (!_private_capset && congested >= 2);
}

void QxsRateEstimateByLoss::ResetDecreaseStatus(bool all)
{
    _ref_history.Reset();
    _recent_history.Reset();
    if (all)
    {
        _dec_count = 0;
        _last_dec_time = 0;
        _improve_count = 0;
        _decreased_once = false;
    }
}

void QxsRateEstimateByLoss::NotifyIncrease(unsigned long increase_cycles)
{
    if (increase_cycles > 3)
        ResetDecreaseStatus(true);
}

void QxsRateEstimateByLoss::UpdateLoss(const QxsNetStatInfo& stat, long long now, unsigned long headroom)
{
    _los = stat._loss;
    _avg_loss = _los != 0 ? (_avg_loss * 3 + _los + 2) / 4 : (_avg_loss * 2) / 3;
    const unsigned long revf = _dec_count + (headroom + 51200) / 102400;
    const unsigned long congestion_limit = std::min(revf + 15, 30ul);
    const unsigned long classifier_limit = std::min(revf + 10, 18ul);
    _loss_status.Update(_los, 3, classifier_limit, 1);
    _avg_trend.Update(_avg_loss, now, 5, 3);
    const unsigned long c = std::min(revf + 22, 50ul);
    _high_trend.Update(_los, now, c, c - 6);
    const unsigned long e = std::min(revf + 16, 40ul);
    _mid_trend.Update(_los, now, e, e - 5);
    const bool good = _loss_status.GetGoodNums() > 4;
    int decision = 0;

    if (_state != 2)
    {
        if (CheckCongested(congestion_limit))
        {
            _state = 2;
            _ref_history.Set(stat._send_rate, stat._recv_rate, _avg_loss, 0, now);
            _recent_history.Reset();
            _dec_flag = true;
            decision = 10;
        }
        else
        {
            _state = good ? 0 : 1;
        }
    }
    else
    {
        _recent_history.Set(stat._send_rate, stat._recv_rate, _los, 0, now);
        const long long wait = std::min<long long>(static_cast<long long>(headroom / 409600 + 2) * 1000, 4000);
        if (_high_trend.RecordedElapsed(now, static_cast<unsigned long>(wait)) && _high_trend.GetRecordedCount() > 3)
        {
            decision = 1;
        }
        else if (_mid_trend.RecordedElapsed(now, static_cast<unsigned long>(wait)) &&
                 _mid_trend.GetRecordedCount() > 2 && _loss_status.GetIncreasTimes() > 0)
        {
            decision = 3;
        }
        else if (_recent_history._set_count > 3 && now - _recent_history._first_time > 3000)
        {
            if (good)
            {
                _state = 0;
                ResetDecreaseStatus(false);
            }
            else if (CheckCongested(congestion_limit))
            {
                if (!_private_capset)
                {
                    decision = 5;
                }
                else if (_dec_count <= 3 && _loss_status.GetCongestedNums() > 4 &&
                         _loss_status.GetIncreasTimes() > 0)
                {
                    decision = 7;
                }
                else
                {
                    const unsigned long n = std::min(_improve_count / 3 + 2, 4ul);
                    if (_ref_history._third_value > _recent_history._third_value + n)
                    {
                        decision = 6;
                        ++_improve_count;
                    }
                }
            }
        }
        if (decision != 0)
        {
            _dec_flag = true;
            _ref_history = _recent_history;
            _recent_history.Reset();
            _avg_trend.Reset();
            _mid_trend.Reset();
            _high_trend.Reset();
        }
    }
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "UpdateLoss" << ", contdec=" << decision << ", stat=" << _state
                                                 << ", avgloss=" << _avg_loss << ", los=" << _los
                                                 << ", decs=" << _dec_count << ", revf=" << revf
                                                 << ", decflag=" << (_dec_flag ? 1 : 0)
                                                 << ", obsloss=" << _recent_history._third_value);
}

unsigned long QxsRateEstimateByLoss::DecreaseRate(long long now, unsigned long evt, unsigned long sr,
                                                  unsigned long rr)
{
    if (!_dec_flag)
        return evt;
    _dec_flag = false;
    const unsigned long old = evt;
    int kind = 0;
    const bool heavy = _loss_status.GetDecreaseCycles() > 3 && _los < 30;
    if (_private_capset && evt > rr / 6 * 5)
    {
        const unsigned long base = (rr > 16384 ? rr : evt) / 10 * 9;
        if (heavy || evt < base)
        {
            evt = evt / 25 * 24;
            kind = 1;
        }
        else
        {
            evt = std::min(base, old / 12 * 11);
            kind = 2;
        }
        if (_los > 30 && (_loss_status.GetIncreasTimes() > 0 || !_decreased_once))
        {
            evt = evt / 15 * 14;
            kind = 3;
        }
    }
    else if (rr == 0)
    {
        const unsigned long l = std::min(_los, 60ul);
        const unsigned long limit = std::max(sr, evt) / 100 * (100 - l);
        evt = evt > limit ? limit : evt / 12 * 11;
        kind = 4;
    }
    if (evt < old)
    {
        if (!heavy && old - evt < 40960 && old > 40960)
            evt = old - 40960;
        _decreased_once = true;
        _last_dec_time = now;
        ++_dec_count;
    }
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "DecreaseRate" << ", evt=" << evt << ", opt=" << kind
                                                 << ", decnum=" << _dec_count << ", recvrate=" << rr);
    return evt;
}

bool QxsRateEstimateByLoss::SlightlyChanged(long long now) const
{
    return _avg_trend.RecordedElapsed(now, 4000) && _avg_trend.GetRecordedCount() > 1;
}

unsigned long QxsRateEstimateByLoss::SlightlyAdjust(long long /*now*/, unsigned long evt, unsigned long sr) const
{
    if (sr > evt && sr - evt > 102400)
        return evt;
    const unsigned long p = std::clamp(_avg_loss, 4ul, 10ul);
    const unsigned long limit = std::max(sr, evt) / 100 * (100 - p);
    const unsigned long step = std::max(evt / 15, 40960ul);
    if (evt > step)
        evt -= step;
    return std::min(evt, limit);
}

QxsNetPredictByJittAndRtt::Thresholds QxsNetPredictByJittAndRtt::GetThresholds() const
{
    if (_min_rtt < 200)
        return {_min_rtt + 75, _min_rtt + 150, 10, 60, 120, 5};
    if (_min_rtt < 500)
        return {_min_rtt + 100, _min_rtt + 300, 20, 90, 180, 10};
    return {_min_rtt + 200, _min_rtt + 500, 30, 120, 240, 10};
}

void QxsNetPredictByJittAndRtt::UpdateMinRTT(unsigned long rtt)
{
    if (rtt == 0)
        return;
    if (!_min_rtt_known || rtt < _min_rtt)
    {
        _min_rtt = std::max(rtt, 10ul);
        _min_rtt_known = true;
    }
}

void QxsNetPredictByJittAndRtt::UpdateParas(const QxsNetStatInfo& stat, long long /*now*/)
{
    UpdateMinRTT(stat._rtt);
    _cur_rtt = stat._rtt;
    _cur_jitter = stat._jitter;
    _cur_send_rate = stat._send_rate;
    const Thresholds t = GetThresholds();
    _rtt_status.Update(stat._rtt, t.rtt_good, t.rtt_congested, t.rtt_divisor);
    _jitter_status.Update(stat._jitter, t.jitter_good, t.jitter_congested, t.jitter_divisor);
    if (_cur_jitter <= t.jitter_good / 3)
        _jitter_status.ResetIncreaseNums();
    if (_rtt_status.GetGoodNums() > 0)
        _rtt_status.ResetIncreaseNums();
    if (CheckNetGood())
    {
        _good_rtt = _cur_rtt;
        _good_jitter = _cur_jitter;
    }
}

bool QxsNetPredictByJittAndRtt::CheckNetGood() const
{
    const QxsStatusStatis& j = _jitter_status;
    const QxsStatusStatis& r = _rtt_status;
    if (j.GetIncreasTimes() > 3 || (r.GetIncreasTimes() > 2 && r.GetGoodNums() == 0))
        return false;
    return j.GetGoodNums() > 2 && r.GetGoodNums() > 2;
}

bool QxsNetPredictByJittAndRtt::IsCongested()
{
    if (!_private_capset)
        return CheckRttBadStatus(_cur_rtt);
    const QxsStatusStatis& j = _jitter_status;
    return (j.GetCongestedNums() > 2 && j.GetIncreasTimes() > 1) ||
           (j.GetBalancedNums() > 4 && j.GetIncreasTimes() > 5) ||
           (CheckCongestedByRTT() && _rtt_status.GetIncreasTimes() > 0);
}

bool QxsNetPredictByJittAndRtt::CheckRttBadStatus(unsigned long r)
{
    if (_smoothed_rtt == 0)
    {
        _smoothed_rtt = r;
        return false;
    }
    const unsigned long limit = r > 200 ? r / 2 : 100;
    const unsigned long step = r > 200 ? 50 : 30;
    if (r > _smoothed_rtt && (r - _smoothed_rtt) / step > limit / step)
        ++_rtt_bad_count;
    const unsigned long old = _smoothed_rtt;
    _smoothed_rtt = (r + 4 * old) / 5;
    if (old / step > _smoothed_rtt / step)
        _rtt_bad_count = 0;
    if (_rtt_bad_count > 1)
    {
        _rtt_bad_count = 0;
        return true;
    }
    return false;
}

bool QxsNetPredictByJittAndRtt::CheckCongestedByRTT() const
{
    return (_rtt_status.GetCongestedNums() > 2 && _cur_jitter > 50) ||
           (_cur_rtt > 3 * std::max(_min_rtt, 500ul) && _rtt_status.GetDecreaseCycles() <= 3);
}

bool QxsNetPredictByJittAndRtt::CheckCongestSerious() const
{
    return _cur_jitter > 400 && _jitter_status.GetIncreasTimes() >= 2;
}

bool QxsNetPredictByJittAndRtt::CouldSlightlyAdjusted() const
{
    const QxsStatusStatis& j = _jitter_status;
    if ((j.GetBalancedNums() > 1 || j.GetCongestedNums() > 0) && j.GetIncreasTimes() > 2)
        return true;
    return j.GetIncreasTimes() > 6;
}

bool QxsNetPredictByJittAndRtt::IsOverLoaded() const
{
    return _jitter_status.GetCongestedNums() > 0 && _jitter_status.GetIncreasTimes() > 2;
}

unsigned long QxsNetPredictByJittAndRtt::GetRateByLatencyWithoutRecvRate() const
{
    const unsigned long b = std::max(_min_rtt, 500ul);
    const unsigned long s = _cur_send_rate;
    if (_cur_rtt > 6 * b || _cur_jitter > 3000)
        return s / 3;
    if (_cur_rtt > 3 * b || _cur_jitter > 1500)
        return s / 2;
    const unsigned long d = std::clamp(s / 10, 20480ul, 102400ul);
    return s > d ? s - d : s;
}

unsigned long QxsNetPredictByJittAndRtt::DecreaseBandWidth(long long now, unsigned long evt, unsigned long rr)
{
    const unsigned long old = evt;
    int kind = 0;
    if (_private_capset)
    {
        if (evt > _cur_send_rate && QxsInterHelpFuns::BitRateMoreThanEqual(evt - _cur_send_rate, 102400) &&
            QxsInterHelpFuns::Distance(_cur_send_rate, rr) < 40960)
        {
            kind = 1;
        }
        else if (rr > 0)
        {
            evt = std::max(std::min(rr, evt), old / 12 * 11);
            kind = 2;
        }
        if (CheckCongestSerious())
        {
            evt = evt / 10 * 9;
            kind = 3;
        }
    }
    else
    {
        evt = std::min(old, GetRateByLatencyWithoutRecvRate());
        kind = 4;
    }
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "DecreaseBandWidth" << ", opt=" << kind << ", recvrate=" << rr
                                                 << ", evalrate=" << evt << ", old=" << old);
    return evt < old ? DetermineDecreaseRate(now, evt, old) : evt;
}

unsigned long QxsNetPredictByJittAndRtt::DetermineDecreaseRate(long long now, unsigned long cand, unsigned long old)
{
    unsigned long next = old;
    ++_dec_num;
    if (_dec_num == 1)
    {
        if (_good_rtt == 0)
        {
            _good_rtt = _cur_rtt;
            _good_jitter = _cur_jitter;
        }
        _avg_rtt = _cur_rtt;
        _avg_jitter = _cur_jitter;
        _last_dec_time = now;
        _real_dec = 1;
        next = cand;
    }
    else
    {
        _avg_rtt = (3 * _avg_rtt + _cur_rtt + 2) / 4;
        _avg_jitter = (3 * _avg_jitter + _cur_jitter + 2) / 4;
        if (now - _last_dec_time >= 3000)
        {
            const QxsStatusStatis& j = _jitter_status;
            const QxsStatusStatis& r = _rtt_status;
            const bool due = (_avg_rtt > _good_rtt + 260 && r.GetIncreasTimes() > 2) ||
                             (_avg_jitter > _good_jitter + 150 && j.GetIncreasTimes() > 5) ||
                             (j.GetCongestedNums() > 2 && j.GetIncreasTimes() > 2 && r.GetCongestedNums() > 2);
            if (due)
            {
                _last_dec_time = now;
                ++_real_dec;
                if (_real_dec < 50)
                {
                    const unsigned long k = _real_dec + 9;
                    next = old / (k + 1) * k;
                }
            }
        }
    }
    if (next < old && old - next < 40960 && old > 40960)
        next = old - 40960;
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "DetermineDecreaseRate" << ", decnum=" << _dec_num
                                                 << ", rttdec=" << _good_rtt << ", avgrtt=" << _avg_rtt
                                                 << ", avgjit=" << _avg_jitter << ", newrate=" << next
                                                 << ", realdec=" << _real_dec);
    return next;
}

namespace
{
unsigned long K(unsigned long rate)
{
    return rate >> 10;
}
} // namespace

QxsBandWidthCalculation::QxsBandWidthCalculation(const QxsBandwidthConfigureInfo& cfg, long long now)
    : _cfged_min_rate(cfg._cfged_min_rate), _cfged_max_rate(cfg._cfged_max_rate), _increase_pacing(now),
      _machine(cfg._cfged_max_rate != 0 ? cfg._cfged_max_rate : kDefaultMaxRate,
               cfg._cfged_max_rate != 0 ? cfg._cfged_max_rate : kDefaultMaxRate)
{
    _evaluated_rate = GetMaxRate();
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "QxsBandWidthCalculation" << ", evtbw=" << K(_evaluated_rate));
}

QxsBandWidthCalculation::~QxsBandWidthCalculation()
{
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "~QxsBandWidthCalculation");
}

void QxsBandWidthCalculation::SetPrivateCapset()
{
    _private_capset = true;
    _delay_predictor.SetPrivateCapset();
    _loss_estimator.SetPrivateCapset();
}

void QxsBandWidthCalculation::UpdateConfiguredBitRate(const QxsBandwidthConfigureInfo& cfg)
{
    _cfged_min_rate = cfg._cfged_min_rate;
    _cfged_max_rate = cfg._cfged_max_rate;
}

void QxsBandWidthCalculation::GetForceFecOpterationMode(QxsForceFecOptInfo& info)
{
    info = _force_fec_info;
    if (_force_fec_info._mode == 2 || _force_fec_info._mode == 3)
        _force_fec_info._mode = 0;
}

bool QxsBandWidthCalculation::UpdateNetworkInfo(const QxsNetStatInfo& stat, long long now)
{
    if (!_private_capset)
        return UpdateByMachine(stat, now);
    _net_stat = stat;
    const unsigned long old_rate = _evaluated_rate;
    const bool old_bad = _net_once_bad;
    const QXS_NET_STATUS_TYPE old_status = _net_status;
    int outcome = 0;
    if (IsValidRecvRate())
        _recv_filter.RecvRate(_net_stat._recv_rate, now);
    _delay_predictor.UpdateParas(stat, now);
    const unsigned long headroom = GetMaxRate() > _evaluated_rate ? GetMaxRate() - _evaluated_rate : 0;
    _loss_estimator.UpdateLoss(stat, now, headroom);
    // A burst (a key frame's packets lost together) raises the average loss
    // for a moment; loss that lasts keeps it up (LossyLinkDecrease).
    if (_loss_estimator.GetAvgLoss() < kLossyAvgLoss)
        _lossy_since = 0;
    else if (_lossy_since == 0)
        _lossy_since = now;
    const bool jc = _delay_predictor.IsCongested();
    const bool lc = _loss_estimator.IsCongested();
    const unsigned long loss_base = _evaluated_rate;

    if (lc || jc)
    {
        RecvRateFilterReset(old_status);
        _net_status = QXS_NET_STATUS_CONGESTED;
        ResetIncreaseOpt(now, true);
        const unsigned long f = _recv_filter.GetFilteredRecvRate();
        unsigned long next = _evaluated_rate;
        if (lc)
        {
            next = _loss_estimator.DecreaseRate(now, loss_base, _net_stat._send_rate, f);
            // The estimator stays congested without a decision of its own
            // while the loss holds below its levels of decision.
            unsigned long lossy = 0;
            if (next >= loss_base && LossyLinkDecrease(now, loss_base, lossy))
                next = std::min(next, lossy);
            next = std::min(next, _evaluated_rate);
            _dec_by_loss = true;
            outcome = 1;
        }
        else if (jc)
        {
            next = DecreaseRateByJitter(now, f);
            _dec_by_loss = false;
            outcome = 2;
        }
        if (next < _evaluated_rate)
        {
            _net_once_bad = true;
            SetEvalutedBandWidth(next, true);
        }
    }
    else if (CheckNetIsGood())
    {
        _net_status = QXS_NET_STATUS_GOOD;
        IncreaseRate(now);
        outcome = 4;
        _loss_estimator.NotifyIncrease(_increase_pacing.GetIncreaseCycles());
    }
    else
    {
        _net_status = QXS_NET_STATUS_BALANCED;
        outcome = 3;
        bool adjusted = false;
        unsigned long next = _evaluated_rate;
        if (LossyLinkDecrease(now, loss_base, next))
        {
            adjusted = next < _evaluated_rate;
        }
        else if (_continuous_incs >= 3 &&
                 (!_loss_estimator.IsGood() || _delay_predictor.CouldSlightlyAdjusted()))
        {
            const unsigned long step = std::min(std::max(_evaluated_rate / 15, 30720ul), _accumulated_increase);
            if (_evaluated_rate > step)
                next = _evaluated_rate - step;
            adjusted = true;
        }
        else if (_loss_estimator.SlightlyChanged(now) && _adjust_opt.GetOpts() == 0 &&
                 _adjust_opt.CouldOpt(now, 8000, 0))
        {
            if (_adjust_opt.GetOpts() == 1)
                _adjust_start_rate = _evaluated_rate;
            next = std::min(_loss_estimator.SlightlyAdjust(now, loss_base, _net_stat._send_rate),
                            _evaluated_rate);
            adjusted = next < _evaluated_rate;
        }
        ResetIncreaseOpt(now, adjusted);
        if (adjusted)
        {
            COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "UpdateNetworkInfo" << ", adjust, new=" << next
                                                         << ", oldevt=" << _evaluated_rate
                                                         << ", incs=" << _continuous_incs);
            RecvRateFilterReset(old_status);
            SetEvalutedBandWidth(next, true);
        }
    }
    DetermineBalanceRate();
    _remb_limit = _net_stat._remb_rate;
    if (RembRateLessThan(_evaluated_rate))
        SetEvalutedBandWidth(_remb_limit, false);
    COM_TRACE_THIS(MTRACE_LEVEL_INFO,
                   "[BWEST]:" << "UpdateNetworkInfo" << ", opt=" << outcome << ", jc=" << (jc ? 1 : 0)
                              << ", lc=" << (lc ? 1 : 0) << ", sr=" << K(_net_stat._send_rate)
                              << ", rr=" << K(_net_stat._recv_rate) << ", bw=" << K(_evaluated_rate)
                              << ", remb=" << K(_net_stat._remb_rate) << ", jit=" << _net_stat._jitter
                              << ", loss=" << _net_stat._loss << ", rtt=" << _net_stat._rtt
                              << ", balr=" << K(GetBalancedEvtedRate()) << ", recvbal=" << K(_recv_balance_rate)
                              << ", minrtt=" << _delay_predictor.GetMinRTT() << ", bad=" << (_net_once_bad ? 1 : 0)
                              << ", trate=" << K(_cfged_max_rate) << ", p=" << (_private_capset ? 1 : 0)
                              << ", frecv=" << K(_recv_filter.GetFilteredRecvRate()));
    return _evaluated_rate != old_rate || _net_once_bad != old_bad;
}

bool QxsBandWidthCalculation::UpdateVoiceReport(const QxsVoiceReportInfo& info, long long now)
{
    if (_private_capset)
        return false;
    QxsSendRateMachine::VoiceReport r;
    r.rtt = info._rtt;
    r.jitter = info._jitter;
    r.rx_jitter = info._rx_jitter;
    r.rx_link_kbps = info._rx_link_kbps;
    r.loss = info._loss;
    r.highest_seq = info._highest_seq;
    r.cumulative_lost = info._cumulative_lost;
    r.send_rate = info._send_rate;
    _machine.SetMaxRate(GetMaxRate());
    const unsigned long rate = _machine.OnVoiceReport(r, now);
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                          << "VoiceReport"
                                          << ", rtt=" << r.rtt << ", jit=" << r.jitter
                                          << ", rxjit=" << r.rx_jitter << ", rxlink=" << r.rx_link_kbps
                                          << ", loss=" << r.loss << ", seq=" << r.highest_seq
                                          << ", lost=" << r.cumulative_lost << ", sent=" << K(r.send_rate));
    return FollowMachine(rate, "VoiceReport");
}

bool QxsBandWidthCalculation::UpdatePictureLoss(long long now)
{
    if (_private_capset)
        return false;
    _machine.SetMaxRate(GetMaxRate());
    return FollowMachine(_machine.OnPictureLoss(now), "PictureLoss");
}

bool QxsBandWidthCalculation::FollowMachine(unsigned long rate, const char* what)
{
    const unsigned long old_rate = _evaluated_rate;
    const bool old_bad = _net_once_bad;
    _evaluated_rate = rate;
    if (rate != old_rate)
        COM_TRACE_THIS(MTRACE_LEVEL_INFO,
                       "[BWEST]:" << what << ", state=" << QxsSendRateMachine::Name(_machine.GetState())
                                  << ", bw=" << K(_evaluated_rate));
    _net_once_bad = _machine.Limited();
    if (_machine.GetState() == QxsSendRateMachine::State::kDecreased)
        _net_status = QXS_NET_STATUS_CONGESTED;
    return _evaluated_rate != old_rate || _net_once_bad != old_bad;
}

bool QxsBandWidthCalculation::UpdateByMachine(const QxsNetStatInfo& stat, long long now)
{
    _net_stat = stat;
    const unsigned long old_rate = _evaluated_rate;
    const bool old_bad = _net_once_bad;
    _machine.SetMaxRate(GetMaxRate());
    if (stat._remb_rate != 0)
        _machine.OnReceiverLimit(stat._remb_rate, now);
    _evaluated_rate = _machine.OnReport(stat, now);
    _remb_limit = _machine.Limit();
    _net_once_bad = _machine.Limited();
    switch (_machine.GetState())
    {
    case QxsSendRateMachine::State::kDecreased:
        _net_status = QXS_NET_STATUS_CONGESTED;
        break;
    case QxsSendRateMachine::State::kOutage:
        _net_status = QXS_NET_STATUS_BALANCED;
        break;
    default:
        _net_status = QXS_NET_STATUS_GOOD;
        break;
    }
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                          << "UpdateByMachine"
                                          << ", state=" << QxsSendRateMachine::Name(_machine.GetState())
                                          << ", sr=" << K(_net_stat._send_rate)
                                          << ", bw=" << K(_evaluated_rate) << ", loss=" << _net_stat._loss
                                          << ", rtt=" << _net_stat._rtt << ", jit=" << _net_stat._jitter
                                          << ", minrtt=" << _machine.MinRtt() << ", bad="
                                          << (_net_once_bad ? 1 : 0) << ", trate=" << K(_cfged_max_rate));
    return _evaluated_rate != old_rate || _net_once_bad != old_bad;
}

bool QxsBandWidthCalculation::LossyLinkDecrease(long long now, unsigned long base, unsigned long& next)
{
    // Loss that lasts (a lossy radio link) without the loss estimator's
    // congestion: every packet of a frame is a chance to lose it, so the
    // rate steps down by twice the loss every few seconds, to a quarter of
    // the maximum at the lowest, while the average loss stays high.
    const unsigned long avg = _loss_estimator.GetAvgLoss();
    const unsigned long floor = GetMaxRate() / 4;
    if (avg < kLossyAvgLoss || _lossy_since == 0 || now - _lossy_since < kLossyLastingMs || base <= floor ||
        (_last_lossy_decrease != 0 && now - _last_lossy_decrease < kLossyDecreaseMs))
        return false;
    _last_lossy_decrease = now;
    const unsigned long from =
        _net_stat._send_rate != 0 && base == _evaluated_rate ? std::min(_net_stat._send_rate, base) : base;
    next = std::max(floor, from / 100 * (100 - std::min<unsigned long>(2 * avg, 50)));
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                          << "LossyLinkDecrease"
                                          << ", avgloss=" << avg << ", new=" << K(next)
                                          << ", evt=" << K(_evaluated_rate));
    return true;
}

void QxsBandWidthCalculation::RecvRateFilterReset(QXS_NET_STATUS_TYPE status)
{
    if (IsValidRecvRate() &&
        (status == QXS_NET_STATUS_GOOD || _increase_pacing.GetContinousIncreaseTimes() > 0))
        _recv_filter.Reset(_net_stat._recv_rate);
}

void QxsBandWidthCalculation::ResetIncreaseOpt(long long now, bool reset)
{
    if (_increase_pacing.ResetStatus(now, reset) == 2)
    {
        _force_fec_info._mode = 3;
        _force_fec_info._rate = 0;
    }
}

unsigned long QxsBandWidthCalculation::DecreaseRateByJitter(long long now, unsigned long filtered)
{
    return _delay_predictor.DecreaseBandWidth(now, _evaluated_rate, filtered);
}

void QxsBandWidthCalculation::IncreaseRate(long long now)
{
    if (RembRateLessThan(_evaluated_rate) || _remb_limit == _evaluated_rate)
        return;
    const unsigned long cur = _evaluated_rate;
    unsigned long step = 61440;
    bool far = false;
    const int g = GetIncreaseOpt(now);
    if (g == 0)
        return;
    step = std::min(61440 + _increase_pacing.GetIncreaseCycles() * 30720, 245760ul);
    if (cur > _net_stat._send_rate && cur - _net_stat._send_rate > 204800)
    {
        far = true;
        step = 40960;
    }
    unsigned long fec_rate = 102400;
    unsigned int flag = 0;
    if (far)
    {
        fec_rate = cur;
        flag = 1;
    }
    else if (QxsInterHelpFuns::BitRateMoreThanEqual(cur, GetMaxRate()))
    {
        fec_rate = cur + cur / 10;
        _net_once_bad = false;
        flag = 1;
    }
    _force_fec_info._mode = static_cast<unsigned int>(g);
    _force_fec_info._flag = flag;
    _force_fec_info._rate = fec_rate;
    if (!_net_once_bad)
        SetEvalutedBandWidth(_evaluated_rate + step, true);
    else
        SetEvalutedBandWidth(IncreaseRateByNetGood(), true);
}

int QxsBandWidthCalculation::GetRegion() const
{
    const unsigned long e = _learning.GetExpected();
    if (e < 16384)
        return 3;
    if (_evaluated_rate > e)
        return 0;
    if (_evaluated_rate < e / 5 * 4)
        return 2;
    return 1;
}

int QxsBandWidthCalculation::GetIncreaseOpt(long long now)
{
    unsigned long wait = 4000;
    unsigned long times = 3;
    unsigned long silent = 10000;
    if (_net_once_bad)
    {
        const unsigned long max = GetMaxRate();
        if (LessComRate(max))
        {
            wait = 4000, times = 4, silent = 6000;
        }
        else if (LessWellRate(max))
        {
            wait = 6000, times = 6, silent = 10000;
        }
        else
        {
            wait = 8000, times = 8, silent = 20000;
        }
        const unsigned long cred = _learning.GetCredibility();
        const int region = GetRegion();
        if (cred > 0 && region == 1)
        {
            const unsigned long cycles = _increase_pacing.GetIncreaseCycles();
            wait = std::min(wait + cycles * 2000, 120000ul);
            times = std::min(times + cycles, 15ul);
            silent = cred * 10000 + 30000;
            if (_evaluated_rate < max / 8)
                silent = std::min(silent, 60000ul);
        }
        else if (region == 0 || region == 3)
        {
            wait *= 2;
            silent *= 2;
        }
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "GetIncreaseOpt" << ", bn=" << K(_learning.GetExpected())
                                                     << ", bottom=" << K(_bottom_rate) << ", top=" << K(_top_rate)
                                                     << ", wait=" << wait << ", slient=" << silent
                                                     << ", atwhere=" << region << ", cred=" << cred);
    }
    return _increase_pacing.CouldIncrease(now, wait, times, silent);
}

unsigned long QxsBandWidthCalculation::IncreaseRateByNetGood()
{
    const int region = GetRegion();
    const unsigned long step = region == 2 ? 51200 : region == 1 ? 10240 : 30720;
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "IncreaseRateByNetGood" << ", step=" << K(step)
                                                 << ", evt=" << K(_evaluated_rate) << ", atwhere=" << region
                                                 << ", decbyloss=" << (_dec_by_loss ? 1 : 0)
                                                 << ", recvbal=" << K(_recv_balance_rate));
    const unsigned long next = _evaluated_rate + step;
    if (next > _net_stat._send_rate && next - _net_stat._send_rate > 204800)
        return _evaluated_rate;
    return next;
}

void QxsBandWidthCalculation::SetEvalutedBandWidth(unsigned long bw, bool record)
{
    const unsigned long val = bw;
    COM_ASSERTE_RETURN(val != 0, );
    if (QxsInterHelpFuns::BitRateMoreThanEqual(bw, GetMaxRate()))
        _net_once_bad = false;
    if (bw > _evaluated_rate)
    {
        _delay_predictor.ResetDecreaseStatus();
        ++_continuous_incs;
        _accumulated_increase += bw - _evaluated_rate;
    }
    else
    {
        _continuous_incs = 0;
        _accumulated_increase = 0;
    }
    if (_adjust_opt.GetOpts() != 0 && (bw >= _adjust_start_rate || _continuous_incs > 7))
        _adjust_opt.Reset(0);
    bw = std::min(bw, GetMaxRate());
    if (record)
    {
        if (_last_rate != 0)
        {
            if (_evaluated_rate > _last_rate && bw < _evaluated_rate)
            {
                _top_rate = _evaluated_rate;
                _learning.InputSample(_top_rate);
            }
            else if (_evaluated_rate < _last_rate && bw > _evaluated_rate)
            {
                _bottom_rate = _evaluated_rate;
            }
        }
        _last_rate = _evaluated_rate;
    }
    else if (_last_rate != 0)
    {
        _last_rate = bw;
    }
    if (_remb_limit != 0)
        bw = std::min(bw, _remb_limit);
    _evaluated_rate = std::max(bw, kMinEvaluatedRate);
    if (!_private_capset)
    {
        _machine.SetMaxRate(GetMaxRate());
        _machine.SetRate(_evaluated_rate, _net_once_bad, "set from outside", 0);
        _evaluated_rate = _machine.Rate();
    }
}

void QxsBandWidthCalculation::UpdateRembByPublic(unsigned long remb, long long now)
{
    if (_private_capset || remb == 0)
        return;
    const unsigned long before = _evaluated_rate;
    _evaluated_rate = _machine.OnReceiverLimit(remb, now);
    _remb_limit = _machine.Limit();
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                          << "UpdateRembByPublic"
                                          << ", evt=" << K(before) << ", newrate=" << K(_evaluated_rate)
                                          << ", remb=" << K(remb));
}

void QxsBandWidthCalculation::DetermineBalanceRate()
{
    if (_net_stat._recv_rate != 0 && IsOverLoaded(122880, 20))
        _recv_balance_rate = _recv_balance_rate == 0 ? _net_stat._recv_rate
                                                     : _recv_balance_rate / 10 * 9 + _net_stat._recv_rate / 10;
}

bool QxsBandWidthCalculation::IsOverLoaded(unsigned long gap, unsigned long percent) const
{
    const unsigned long rr = _net_stat._recv_rate;
    const unsigned long sr = _net_stat._send_rate;
    if (rr > sr)
        return false;
    if ((!_loss_estimator.IsGood() && _net_stat._loss > 8) || _delay_predictor.IsOverLoaded())
        return true;
    if (rr == 0 || sr <= rr)
        return false;
    if (sr - rr > gap)
        return true;
    const unsigned long p = static_cast<unsigned long>(static_cast<float>(rr) * 100.0f / static_cast<float>(sr));
    return 100 - p >= percent;
}

unsigned long QxsBandWidthCalculation::GetBalancedEvtedRate()
{
    if (_top_rate == 0 || _bottom_rate == 0)
        return _recv_balance_rate;
    COM_ASSERTE_RETURN(_top_rate > _bottom_rate, 0);
    const unsigned long b = std::max(_top_rate / 10 * 7, (_top_rate + _bottom_rate) / 2);
    return b / 2 + _recv_balance_rate / 2;
}

bool QxsBandWidthCalculation::ForceResetNetRate(unsigned long rate)
{
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "ForceResetNetRate" << ", cfgrate=" << _cfged_max_rate
                                                 << ", newcfg=" << rate << ", netbad=" << (_net_once_bad ? 1 : 0)
                                                 << ", remb=" << _remb_limit);
    if (rate == 0)
        rate = GetMaxRate();
    if ((_net_once_bad && rate > _evaluated_rate) || RembRateLessThan(rate))
    {
        COM_WARNING_TRACE_THIS("[BWEST]:" << "ForceResetNetRate" << ", return");
        return false;
    }
    SetEvalutedBandWidth(rate, false);
    return true;
}

void QxsBandWidthCalculation::UpdateNetCapacity(unsigned long rate, bool limited, unsigned long rtt)
{
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "UpdateNetCapacity" << ", rate=" << rate
                                                 << ", limited=" << (limited ? 1 : 0) << ", rtt=" << rtt);
    if (limited)
    {
        _net_status = QXS_NET_STATUS_BALANCED;
        _net_once_bad = true;
        rate = rate / 10 * 9;
    }
    else
    {
        _net_status = QXS_NET_STATUS_GOOD;
    }
    _delay_predictor.UpdateMinRTT(std::max(rtt, 10ul));
    SetEvalutedBandWidth(rate, true);
}

void QxsBandWidthCalculation::ForceFecRateReport(unsigned long rate)
{
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "ForceFecRateReport" << ", rate=" << rate);
    SetEvalutedBandWidth(_evaluated_rate + rate, true);
}
