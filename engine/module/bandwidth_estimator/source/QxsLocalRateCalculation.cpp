#include "QxsLocalRateCalculation.h"

#include <cmath>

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

void QxsRateEstimateByLoss::ForgetLossEpisode()
{
    ResetDecreaseStatus(false);
    _dec_flag = false;
    _avg_trend.Reset();
    _mid_trend.Reset();
    _high_trend.Reset();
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
    : _cfged_min_rate(cfg._cfged_min_rate), _cfged_max_rate(cfg._cfged_max_rate), _increase_pacing(now)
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

bool QxsQueueDelayWatch::Update(const QxsNetStatInfo& stat, long long now, unsigned long min_rtt)
{
    // A report without a round trip (none measured in it) says nothing.
    if (stat._rtt == 0 || min_rtt == 0)
        return false;
    // Nor does one that repeats the last round trip to the millisecond: no
    // sender report came back between the two, the queue it tells of may be
    // gone.
    if (stat._rtt == _last_rtt)
        return false;
    _last_rtt = stat._rtt;
    const unsigned long previous = _queue_ms;
    _interval_ms = _last_time != 0 && now > _last_time ? static_cast<unsigned long>(now - _last_time) : 0;
    _last_time = now;
    _loss = std::min<unsigned long>(stat._loss, 100);
    _queue_ms = stat._rtt > min_rtt ? stat._rtt - min_rtt : 0;
    _grown_ms = _queue_ms > previous ? _queue_ms - previous : 0;
    // Until the lower rate can show in the round trip (see NoteDecrease) the
    // same queue asks for nothing more.
    if (_decreased_at != 0 && now < _hold_until)
        return false;
    if (_episode_base != 0 && _drained_at == 0 && _queue_ms <= kHighMs / 2)
    {
        _drained_at = now;
        _settle_due = true;
    }
    // One report of a long round trip may be a spike; a queue stands when
    // two reports in a row show it, or when it already drops packets.
    // After a decrease, a queue below the one it answered is draining, if
    // slowly (a rate just below the link's empties it over seconds).
    const bool standing = _queue_ms > kHighMs && (previous > kHighMs || _loss >= kOverflowLoss);
    const bool below_answered = _episode_base != 0 && _queue_ms + kDrainMs < _queue_at_decrease;
    return standing && _queue_ms + kDrainMs >= previous && !below_answered;
}

void QxsQueueDelayWatch::NoteDecrease(long long now, unsigned long before, unsigned long send_rate)
{
    // The sender keeps to a lower rate from its next frame (it does not wait
    // for its own send-rate window to show it); the round trip shows it once
    // the queue that stood at the decrease has crossed the link and a sender
    // report sent after it has come back, a report interval and a second
    // later. A queue still standing then is not draining, and asks again.
    _decreased_at = now;
    _hold_until =
        now + static_cast<long long>(std::max<unsigned long>(_interval_ms, 1000) + 1000 + _queue_ms);
    if (_episode_base == 0)
        _episode_base = before;
    _queue_at_decrease = _queue_ms;
    const unsigned long sent = send_rate != 0 ? std::min(send_rate, before) : before;
    _settle_rate = std::min(Delivered(sent) / 100 * (100 - kSettleMargin), _episode_base);
    _drained_at = 0;
    _settle_due = false;
}

unsigned long QxsQueueDelayWatch::TakeSettleRate()
{
    if (!_settle_due)
        return 0;
    _settle_due = false;
    return _settle_rate;
}

void QxsQueueDelayWatch::EndEpisode()
{
    _episode_base = 0;
    _queue_at_decrease = 0;
    _settle_rate = 0;
    _drained_at = 0;
    _settle_due = false;
}

unsigned long QxsQueueDelayWatch::Delivered(unsigned long sent) const
{
    // What the link delivered: a queue that overflows drops what the link
    // cannot carry (the reported loss); one still growing holds it back
    // instead, and what was sent over the interval took the interval plus
    // that growth to cross. Reports closer than a second apart count as a
    // second, and the growth at most as long as the interval.
    const unsigned long interval = std::max<unsigned long>(_interval_ms, 1000);
    const unsigned long grown = std::min(_grown_ms, interval);
    if (_loss >= kOverflowLoss)
        return sent / 100 * (100 - _loss);
    return static_cast<unsigned long>(static_cast<unsigned long long>(sent) * interval / (interval + grown));
}

unsigned long QxsQueueDelayWatch::ProposeRate(unsigned long evaluated, unsigned long send_rate) const
{
    const unsigned long sent = send_rate != 0 ? std::min(send_rate, evaluated) : evaluated;
    // Below the delivered rate by a share that grows with the queue: 15 %
    // for a short queue, up to 30 % for one of half a second or more.
    const unsigned long margin =
        std::min<unsigned long>(kSettleMargin + (_queue_ms - std::min(_queue_ms, kHighMs)) / 25, 30);
    unsigned long next = Delivered(sent) / 100 * (100 - margin);
    if (evaluated > 40960 && next + 40960 > evaluated)
        next = evaluated - 40960;
    return std::min(next, evaluated);
}

bool QxsBandWidthCalculation::UpdateNetworkInfo(const QxsNetStatInfo& stat, long long now)
{
    _net_stat = stat;
    NotePathRtt(stat);
    if (EndsAnOutage(now) && !_private_capset)
    {
        // Its loss is the outage's (what was sent while nothing crossed),
        // not the link's: the rate before the outage stands, and the next
        // report judges the link again.
        _last_report_at = now;
        _delay_predictor.UpdateMinRTT(stat._rtt);
        if (_state != QxsRateState::Outage)
            _state_before_outage = _state;
        EnterState(QxsRateState::Outage, "a report after a silence of the reports", now);
        return false;
    }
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
    // A standing queue is congestion whatever the two predictors say: they
    // see jumps of the round trip and loss, not a queue that has filled and
    // stays full.
    const bool qc = !_private_capset && _queue_watch.Update(_net_stat, now, _delay_predictor.GetMinRTT());
    // While a standing queue's episode lasts, its loss and its longer round
    // trip were answered by its decrease: the other rules judge them against
    // the rate before it, and lower the rate only below what it chose.
    const unsigned long episode_base = _queue_watch.EpisodeBase();
    const unsigned long loss_base =
        episode_base != 0 ? std::max(episode_base, _evaluated_rate) : _evaluated_rate;
    const bool episode_jc = jc && episode_base != 0;

    unsigned long unconfirmed = 0;
    const int start_drain = _private_capset ? 0 : StartDrainReport(now);
    const bool sc = start_drain == 0 && !_private_capset && UnconfirmedStartDecrease(unconfirmed);

    if (start_drain != 0)
    {
        // The start's own queue: its loss and round trip were answered by
        // the drain, judged by nothing else (see StartDrainReport).
        outcome = 6;
    }
    else if (sc)
    {
        RecvRateFilterReset(old_status);
        _net_status = QXS_NET_STATUS_CONGESTED;
        ResetIncreaseOpt(now, true);
        _dec_by_loss = true;
        _net_once_bad = true;
        SetEvalutedBandWidth(unconfirmed, true);
        // A start that overflowed the link's queue (the whole rate sent,
        // most of it lost, the round trip a standing queue's) drains it
        // below the rate it is to settle at: the queue, as long as the round
        // trip, empties in about as long again while the call's sound keeps
        // its place, and the rate settles when a report shows it gone.
        if (_start_settle_rate != 0)
            SetEvalutedBandWidth(std::max(_start_settle_rate / 2, kMinEvaluatedRate), false);
        outcome = 5;
    }
    else if (lc || (jc && !episode_jc) || qc)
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
        if (qc)
        {
            const unsigned long by_queue = _queue_watch.ProposeRate(_evaluated_rate, _net_stat._send_rate);
            COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                                  << "UpdateNetworkInfo"
                                                  << ", queue=" << _queue_watch.GetQueueMs()
                                                  << ", byqueue=" << K(by_queue) << ", other=" << K(next));
            if (by_queue < next)
            {
                next = by_queue;
                _dec_by_loss = false;
                outcome = 2;
            }
            if (next < _evaluated_rate)
                _queue_watch.NoteDecrease(now, _evaluated_rate, _net_stat._send_rate);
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
        else
        {
            RewindIncreaseBw(false);
        }
    }
    SettleAfterQueueEpisode(now);
    DetermineBalanceRate();
    if (old_status == QXS_NET_STATUS_GOOD && _net_status != QXS_NET_STATUS_GOOD)
        ClearStepsArray();
    if (_private_capset)
    {
        _remb_limit = _net_stat._remb_rate;
        if (RembRateLessThan(_evaluated_rate))
            SetEvalutedBandWidth(_remb_limit, false);
    }
    else
    {
        UpdateRembByPublic(0, now);
    }
    DecideState(now, ViewOf(stat), old_rate, start_drain == 2 ? 7 : outcome);
    COM_TRACE_THIS(
        MTRACE_LEVEL_INFO, "[BWEST]:"
                               << "UpdateNetworkInfo"
                               << ", opt=" << outcome << ", jc=" << (jc ? 1 : 0) << ", lc=" << (lc ? 1 : 0)
                               << ", sr=" << K(_net_stat._send_rate) << ", rr=" << K(_net_stat._recv_rate)
                               << ", bw=" << K(_evaluated_rate) << ", remb=" << K(_net_stat._remb_rate)
                               << ", jit=" << _net_stat._jitter << ", loss=" << _net_stat._loss
                               << ", rtt=" << _net_stat._rtt << ", balr=" << K(GetBalancedEvtedRate())
                               << ", recvbal=" << K(_recv_balance_rate) << ", minrtt="
                               << _delay_predictor.GetMinRTT() << ", bad=" << (_net_once_bad ? 1 : 0)
                               << ", trate=" << K(_cfged_max_rate) << ", p=" << (_private_capset ? 1 : 0)
                               << ", frecv=" << K(_recv_filter.GetFilteredRecvRate())
                               << ", state=" << QxsRateStateName(_state));
    return _evaluated_rate != old_rate || _net_once_bad != old_bad;
}

const char* QxsRateStateName(QxsRateState s)
{
    switch (s)
    {
    case QxsRateState::Start:
        return "start";
    case QxsRateState::Steady:
        return "steady";
    case QxsRateState::Decreased:
        return "decreased";
    case QxsRateState::Recovering:
        return "recovering";
    case QxsRateState::Outage:
        return "outage";
    }
    return "?";
}

void QxsBandWidthCalculation::EnterState(QxsRateState next, const char* why, long long now)
{
    if (next == _state)
        return;
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                          << "RateState"
                                          << ", from=" << QxsRateStateName(_state)
                                          << ", to=" << QxsRateStateName(next) << ", why=" << why << ", evt="
                                          << K(_evaluated_rate) << ", after_ms=" << now - _state_since);
    _state = next;
    _state_since = now;
    _clean_reports = 0;
    if (next == QxsRateState::Recovering)
        _last_growth_at = now;
}

bool QxsBandWidthCalculation::EndsAnOutage(long long now)
{
    const long long last = _previous_report_at;
    _previous_report_at = now;
    if (last == 0 || now <= last)
        return false;
    const long long gap = now - last;
    _last_report_gap = gap;
    // The interval is known from the first gap (see kIntervalsKnown).
    if (_report_intervals >= kIntervalsKnown && gap > _report_interval * 3 / 2 + 1000)
        return true;
    // Reports closer than this are parts of one (a compound's blocks).
    if (gap >= 200)
    {
        _report_interval = _report_interval == 0 ? gap : (_report_interval + gap) / 2;
        ++_report_intervals;
    }
    return false;
}

void QxsBandWidthCalculation::NotePathRtt(const QxsNetStatInfo& stat)
{
    // Once a peer has measured round trips, a report of none is one of no
    // whole millisecond (a short path): the smallest the queues are judged
    // from. So is a clean one after the first report (a peer answers a
    // sender report within the first interval; only its first report may
    // have none to answer). A first report from under a start's queue must
    // not stay the smallest.
    unsigned long rtt = stat._rtt;
    _previous_rtt = _report_rtt;
    _report_rtt = rtt;
    const bool first = _reports_seen++ == 0;
    if (rtt != 0)
        _rtt_measured = true;
    else if (_rtt_measured || (!first && stat._loss < kEpisodeEndLoss))
    {
        _rtt_measured = true;
        rtt = 1;
    }
    else
        return;
    if (_path_rtt_min == 0 || rtt < _path_rtt_min)
        _path_rtt_min = rtt;
}

QxsBandWidthCalculation::LinkView QxsBandWidthCalculation::ViewOf(const QxsNetStatInfo& stat) const
{
    LinkView v;
    const unsigned long min_rtt = _path_rtt_min;
    v.has_rtt = stat._rtt != 0 && min_rtt != 0;
    v.queue_ms = v.has_rtt && stat._rtt > min_rtt ? stat._rtt - min_rtt : 0;
    v.loss = std::min<unsigned long>(stat._loss, 100);
    // The arrival jitter the peer measured (a picture's frames leave in
    // bursts) moves single round trips by as much: a queue below it may be
    // a burst's.
    v.noise_ms =
        std::max<unsigned long>(kGrowingQueueMs, std::min<unsigned long>(stat._jitter, kCleanQueueMs));
    // A report without a round trip (a peer that measured none, or one of
    // no milliseconds on a short path) is judged by its loss: a queue that
    // stands shows in the round trip of the reports beside it.
    v.clean = v.loss < kEpisodeEndLoss && v.queue_ms < kCleanQueueMs;
    // A queue overflows when it drops, or when it stood at the report before
    // too and is not draining.
    // (as the queue watch, a queue without loss counts from kHighMs: jitter
    // alone makes round trips of 100 ms more).
    // A round trip within kSameRttMs of the report before's is no new
    // measurement (the peer answered the same sender report again), and a
    // queue that drains overflows no more (the loss the receiver counts
    // lags behind it by the queue's length): neither shows an overflow.
    const unsigned long high = QxsQueueDelayWatch::kHighMs;
    const bool new_rtt = stat._rtt > _previous_rtt + kSameRttMs || stat._rtt + kSameRttMs < _previous_rtt;
    // Draining is judged per second of the reports' interval: a queue that
    // lost 100 ms over 5 s still holds (below the link it drains faster).
    const unsigned long interval_s =
        static_cast<unsigned long>(std::max<long long>(_report_interval, 1000) / 1000);
    const bool holds = v.queue_ms + QxsQueueDelayWatch::kDrainMs * interval_s >= _last_queue_ms;
    v.overflow = v.has_rtt && new_rtt && holds &&
                 ((v.queue_ms >= kFallQueueMs && v.loss >= QxsQueueDelayWatch::kOverflowLoss) ||
                  (v.queue_ms > high && _last_queue_ms > high));
    return v;
}

unsigned long QxsBandWidthCalculation::DeliveredBy(const LinkView& view, unsigned long sent,
                                                   unsigned long last_queue_ms) const
{
    // What crossed the link of what was sent over the last interval: the
    // loss taken off, and what the queue's growth held back.
    const unsigned long interval = static_cast<unsigned long>(std::max<long long>(_report_interval, 1000));
    const unsigned long grown =
        std::min(view.queue_ms > last_queue_ms ? view.queue_ms - last_queue_ms : 0, interval);
    return static_cast<unsigned long>(static_cast<unsigned long long>(sent / 100 * (100 - view.loss)) *
                                      interval / (interval + grown));
}

void QxsBandWidthCalculation::DecideState(long long now, const LinkView& view, unsigned long before,
                                          int outcome)
{
    // Outcomes of the rules (UpdateNetworkInfo): 1 loss, 2 delay or queue,
    // 3 balanced, 4 good, 5 the start cut, 6 the start's drain, 7 drained.
    const QxsRateState from = _state == QxsRateState::Outage ? _state_before_outage : _state;
    if (_private_capset)
    {
        // Between two of our ends the rules decide (the peer reports what it
        // receives); the states only follow them.
        if (_evaluated_rate < before)
            EnterState(QxsRateState::Decreased, "a rule lowered the rate", now);
        else if (outcome == 4)
            EnterState(QxsRateState::Steady, "the network is good", now);
        return;
    }
    // A clean report while recovering: the balanced rules' trims (they
    // follow increases, not the link) are not taken.
    if (from == QxsRateState::Recovering && view.clean && outcome == 3 && _evaluated_rate < before)
        SetEvalutedBandWidth(before, false);
    // After a fall (or a climb that found the link), the loss of the reports
    // that follow is the fall's own (the queue that overflowed, loss
    // averages that lag behind the link):
    // the loss rules and the trims do not cut again for it before the lower
    // rate can show, nor while the queue it answered still drains (the
    // receiver counts a packet lost only once later ones came through that
    // queue), nor for a report that lost nothing itself. A queue the cut did
    // not drain is still judged, by the queue rule and the overflow below.
    const bool after_a_cut =
        from == QxsRateState::Decreased || (from == QxsRateState::Steady && now < _decrease_shows_at);
    const bool draining = view.has_rtt && view.queue_ms >= kGrowingQueueMs && view.queue_ms <= _last_queue_ms;
    // A report that lost nothing itself is no reason for a loss rule's cut
    // in any state (the averages it follows lag behind the link: an outage's
    // loss, a fall's).
    if (_evaluated_rate < before && (outcome == 1 || outcome == 3) &&
        (view.loss < kEpisodeEndLoss || (after_a_cut && (now < _decrease_shows_at || draining))))
    {
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                              << "RateState, " << QxsRateStateName(from)
                                              << ", kept=" << K(before) << ", refused=" << K(_evaluated_rate)
                                              << ", loss=" << view.loss
                                              << ", shows_in_ms=" << _decrease_shows_at - now);
        SetEvalutedBandWidth(before, false);
    }
    const char* fall = nullptr;
    if (_evaluated_rate < before)
    {
        fall = outcome == 1   ? "loss"
               : outcome == 2 ? "a queue or the round trip"
               : outcome == 5 ? "the start was not carried"
                              : "the balanced rules' trim";
    }
    else if (from == QxsRateState::Decreased && now < _decrease_shows_at)
    {
        // The last decrease cannot show yet: this report tells of before it.
        if (view.has_rtt)
            _last_queue_ms = view.queue_ms;
        return;
    }
    if (fall == nullptr && !_private_capset && view.overflow && from != QxsRateState::Start && outcome != 6 &&
        _start_settle_rate == 0 && (from != QxsRateState::Decreased || now >= _decrease_shows_at))
    {
        // Loss with a standing queue: the link carries less than it did (a
        // cap that fell). The rate falls at once below what got through (the
        // loss taken off, and what the queue's growth held back), by the
        // queue's margin, unless the rules already went lower.
        const unsigned long sent =
            _net_stat._send_rate != 0 ? std::min(_net_stat._send_rate, before) : before;
        const unsigned long margin = std::min<unsigned long>(
            QxsQueueDelayWatch::kSettleMargin +
                (view.queue_ms - std::min(view.queue_ms, QxsQueueDelayWatch::kHighMs)) / 25,
            30);
        const unsigned long next = DeliveredBy(view, sent, _last_queue_ms) / 100 * (100 - margin);
        if (next < _evaluated_rate)
        {
            _net_status = QXS_NET_STATUS_CONGESTED;
            _net_once_bad = true;
            ResetIncreaseOpt(now, true);
            _queue_watch.NoteDecrease(now, _evaluated_rate, _net_stat._send_rate);
            SetEvalutedBandWidth(next, true);
            if (fall == nullptr)
                fall = "the link carries less (loss with a standing queue)";
        }
    }
    const unsigned long last_queue = _last_queue_ms;
    if (view.has_rtt)
        _last_queue_ms = view.queue_ms;
    if (fall != nullptr)
    {
        const unsigned long sent =
            _net_stat._send_rate != 0 ? std::min(_net_stat._send_rate, before) : before;
        const unsigned long delivered = DeliveredBy(view, sent, last_queue);
        // A fall where the last one found the link is the same bottleneck:
        // the next climb waits longer (a cap that stays is not probed every
        // few seconds); a fall elsewhere starts afresh.
        const bool same = _fall_link_rate != 0 && delivered < _fall_link_rate / 4 * 5 &&
                          delivered > _fall_link_rate / 4 * 3;
        if (from == QxsRateState::Recovering && same)
            _recover_wait = std::min(_recover_wait * 2, kMaxRecoverWait);
        else if (from == QxsRateState::Start || outcome == 5)
            // The start's rate was a guess the link never carried: nothing
            // to come back to soon.
            _recover_wait = kMaxRecoverWait;
        else if (from != QxsRateState::Decreased)
            _recover_wait = 1;
        // Only a fall with a standing queue found what the link carries;
        // random loss found nothing of its rate, and one report that lost
        // little among lossy ones does not show it gone: two in a row do.
        _fall_link_rate = view.queue_ms >= kFallQueueMs ? delivered : 0;
        if (_fall_link_rate == 0)
            _recover_wait = std::max<unsigned long>(_recover_wait, 2);
        // The lower rate shows once the queue that stood has drained (below
        // the link by the margin, about three times as long as it is) and a
        // sender report sent after has come back.
        _decrease_shows_at =
            now + std::max<long long>(1000 + 3 * static_cast<long long>(view.queue_ms), kDecreaseShowsMs);
        _settled_below_link = false;
        _state = from;
        EnterState(QxsRateState::Decreased, fall, now);
        _clean_reports = 0;
        return;
    }
    if (_settled_below_link && (from == QxsRateState::Decreased || from == QxsRateState::Recovering))
    {
        // The queue drained and the rate settled below what got through
        // while it stood: that is the link's rate. After a fall the rate is
        // held there until a probe finds more; a climb goes on from there,
        // slowly.
        _settled_below_link = false;
        _fall_link_rate = _evaluated_rate / (100 - QxsQueueDelayWatch::kSettleMargin) * 100;
        _probe_wait_ms = kProbeWaitMs;
        if (from == QxsRateState::Decreased)
        {
            EnterState(QxsRateState::Steady, "the queue drained, the rate settled below the link it showed",
                       now);
            return;
        }
    }
    _settled_below_link = false;
    switch (from)
    {
    case QxsRateState::Start:
        if (_start_confirmed)
            EnterState(QxsRateState::Steady, "a clean report showed the start carried", now);
        else if (_state == QxsRateState::Outage)
            EnterState(QxsRateState::Start, "reports again", now);
        break;
    case QxsRateState::Decreased:
        if (_state == QxsRateState::Outage)
            EnterState(QxsRateState::Decreased, "reports again", now);
        if (outcome == 7)
        {
            EnterState(QxsRateState::Steady, "the start's queue drained", now);
            break;
        }
        if (!view.clean)
        {
            _clean_reports = 0;
            break;
        }
        if (now >= _decrease_shows_at && ++_clean_reports >= _recover_wait)
        {
            _probing = false;
            // The link carried the rate while the queue drained: it is at
            // least that, however low a fall's overflow made it look.
            if (_fall_link_rate != 0)
                _fall_link_rate = std::max(_fall_link_rate, _evaluated_rate);
            EnterState(QxsRateState::Recovering, "clean reports after the decrease", now);
            // The clean report is the first step's reason already.
            _last_growth_at = now - std::max<long long>(_last_report_gap, 1000);
            Recover(now);
        }
        break;
    case QxsRateState::Recovering:
        if (_state == QxsRateState::Outage)
            EnterState(QxsRateState::Recovering, "reports again", now);
        if (PassedTheLink(view, last_queue))
            FoundTheLink(now, view, last_queue);
        else if (view.clean)
            Recover(now);
        break;
    case QxsRateState::Steady:
    case QxsRateState::Outage:
        EnterState(QxsRateState::Steady, "reports again", now);
        // Once a climb found the link, steady holds below it for a while,
        // then, after that long without a queue, probes above it: a cap that
        // lifted is found by the probe (a rate the link carries with a queue
        // standing is at the link already).
        if (view.queue_ms >= view.noise_ms)
            _queue_seen_at = now;
        // A queue that builds under a rate a climb or settle chose, past
        // what a picture's frame bursts make on a narrow link (a climb
        // stops earlier, at the jitter): it was above the link after all.
        if (_fall_link_rate != 0 && view.has_rtt && view.queue_ms >= kCleanQueueMs &&
            PassedTheLink(view, last_queue))
        {
            _probing = false;
            FoundTheLink(now, view, last_queue);
            break;
        }
        if (_fall_link_rate != 0 && view.clean && view.queue_ms < view.noise_ms &&
            now - std::max(_state_since, _queue_seen_at) >= _probe_wait_ms &&
            _evaluated_rate < GetMaxRate() && (_remb_limit == 0 || _evaluated_rate < _remb_limit))
        {
            _probing = true;
            EnterState(QxsRateState::Recovering, "probing above the link the last climb found", now);
            _last_growth_at = now - std::max<long long>(_last_report_gap, 1000);
            Recover(now);
        }
        break;
    }
}

bool QxsBandWidthCalculation::PassedTheLink(const LinkView& view, unsigned long last_queue_ms) const
{
    if (!view.has_rtt)
        return false;
    return view.queue_ms >= kCleanQueueMs ||
           (view.queue_ms >= view.noise_ms && view.queue_ms >= last_queue_ms + kGrowingQueueStepMs);
}

void QxsBandWidthCalculation::FoundTheLink(long long now, const LinkView& view, unsigned long last_queue_ms)
{
    // What got through while the queue grew is what the link carries; the
    // rate settles below it by the lasting margin, so the queue drains and
    // the call's sound keeps its room.
    const unsigned long sent =
        _net_stat._send_rate != 0 ? std::min(_net_stat._send_rate, _evaluated_rate) : _evaluated_rate;
    const unsigned long link = DeliveredBy(view, sent, last_queue_ms);
    const unsigned long next = link / 100 * (100 - QxsQueueDelayWatch::kSettleMargin);
    // A probe that finds the link where the last climb did: the cap stays,
    // the next probe waits longer.
    const bool same =
        _fall_link_rate != 0 && link < _fall_link_rate / 100 * 115 && link > _fall_link_rate / 100 * 85;
    _probe_wait_ms = _probing && same ? std::min(_probe_wait_ms * 2, kMaxProbeWaitMs) : kProbeWaitMs;
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                          << "RateState, " << QxsRateStateName(_state) << ", a queue builds"
                                          << ", queue=" << view.queue_ms << ", link=" << K(link)
                                          << ", new=" << K(next) << ", evt=" << K(_evaluated_rate)
                                          << ", probe_wait_ms=" << _probe_wait_ms);
    _fall_link_rate = link;
    if (next != 0 && next < _evaluated_rate)
        SetEvalutedBandWidth(next, true);
    // The queue the climb built drains first: until then its reports tell
    // of the climb, not of the lower rate.
    _decrease_shows_at =
        now + std::max<long long>(1000 + 3 * static_cast<long long>(view.queue_ms), kDecreaseShowsMs);
    EnterState(QxsRateState::Steady, "the climb passed the link (a queue builds)", now);
}

void QxsBandWidthCalculation::Recover(long long now)
{
    const double seconds = std::min(static_cast<double>(now - _last_growth_at) / 1000.0, kRecoverStepsS);
    _last_growth_at = now;
    if (seconds <= 0)
        return;
    // Near the rate where the link last overflowed, slowly: a cap that
    // stays shows in the queue before it drops the sound; past it, or far
    // below it, fast.
    const unsigned long near_from = _fall_link_rate / 100 * 85, near_to = _fall_link_rate / 100 * 105;
    const bool near_fall = _fall_link_rate != 0 && _evaluated_rate >= near_from && _evaluated_rate < near_to;
    // A probe from steady that passed the found link's band clean: the cap
    // lifted, and the climb goes back faster. So does a climb after a fall
    // that passed it, when the reports come seconds apart (a queue shows
    // only at the next report whichever the step, and the band's report
    // already showed none).
    const bool past = _fall_link_rate != 0 && _evaluated_rate >= near_to &&
                      (_probing || _report_interval >= kSlowReportsMs);
    const double growth = near_fall ? kProbeGrowth : past ? kLiftedGrowth : kRecoverGrowth;
    unsigned long next =
        static_cast<unsigned long>(static_cast<double>(_evaluated_rate) * std::pow(growth, seconds));
    // Below the band's end, no further than that end in one step (reports
    // seconds apart would otherwise take the rate far past the link before
    // a queue could show); past it only from a report taken there.
    if (_fall_link_rate != 0 && _evaluated_rate < near_to)
        next = std::min(next, near_to);
    if (next > _evaluated_rate)
        SetEvalutedBandWidth(next, true);
    if (_evaluated_rate >= GetMaxRate() || (_remb_limit != 0 && _evaluated_rate >= _remb_limit))
        EnterState(QxsRateState::Steady, "back at the ceiling", now);
}

bool QxsBandWidthCalculation::UnconfirmedStartDecrease(unsigned long& next)
{
    if (_start_confirmed || _net_once_bad || _net_stat._send_rate == 0)
        return false;
    const unsigned long sent = std::min(_net_stat._send_rate, _evaluated_rate);
    const unsigned long loss = std::min<unsigned long>(_net_stat._loss, 100);
    // A clean report at half the rate or more shows the start carried, with
    // or without a round trip (a short path's is under a millisecond).
    if (loss < kEpisodeEndLoss)
    {
        if (sent >= _evaluated_rate / 2)
            _start_confirmed = true;
        return false;
    }
    if (_net_stat._rtt == 0)
        return false;
    // Loss of a rate in use is the lasting-loss rule's, unless the round
    // trip shows the queue it overflowed (a sender that uses its whole
    // start: a moving picture).
    const unsigned long rtt = _net_stat._rtt;
    if (sent >= _evaluated_rate / 2 && rtt < QxsQueueDelayWatch::kHighMs)
        return false;
    // The margin of a standing queue as long as the whole round trip, which
    // grows on to half for a queue of a second that the start filled: the
    // call's sound on the same link is not in the rate sent, and the queue
    // must drain before the next report, seconds away. A start sent whole
    // that overflowed the queue (most of it lost) counts its loss in
    // packets, and an overflowing queue keeps a frame's small packets more
    // often than its full ones: fewer bytes got through than the loss says,
    // and its margin starts at twice the lasting one. Less loss at a long
    // round trip may be a long path's own: the lasting margin.
    const bool overflow = sent >= _evaluated_rate / 2 && loss >= kStartOverflowLoss;
    const unsigned long base =
        overflow ? 2 * QxsQueueDelayWatch::kSettleMargin : QxsQueueDelayWatch::kSettleMargin;
    const unsigned long margin =
        std::min<unsigned long>(base + (rtt - std::min(rtt, QxsQueueDelayWatch::kHighMs)) / 25, 50);
    next = sent / 100 * (100 - loss) / 100 * (100 - margin);
    if (overflow)
    {
        _start_settle_rate = next;
        // A round trip no queue could hold (a peer's broken report) waits
        // no longer than the longest one that could.
        _start_hold_until =
            _last_report_at + static_cast<long long>(std::min<unsigned long>(rtt, kMaxQueueRttMs)) + 1000;
    }
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                          << "UnconfirmedStartDecrease"
                                          << ", sent=" << K(sent) << ", loss=" << loss << ", rtt=" << rtt
                                          << ", new=" << K(next) << ", evt=" << K(_evaluated_rate));
    return true;
}

int QxsBandWidthCalculation::StartDrainReport(long long now)
{
    _last_report_at = now;
    if (_start_settle_rate == 0)
        return 0;
    // Until the drained queue can show in the round trip (the queue that
    // stood at the cut has crossed the link and a sender report sent after
    // it has come back) a report tells of the queue the cut answered.
    if (now < _start_hold_until)
        return 1;
    const unsigned long settle = _start_settle_rate;
    _start_settle_rate = 0;
    // A report without a standing queue: the loss it still counts was the
    // start's queue's own, and the rate settles. One that still shows a
    // queue finds the link slower than the start's report said: the other
    // rules judge it from the drain rate.
    if (_net_stat._rtt == 0 || _net_stat._rtt >= QxsQueueDelayWatch::kHighMs)
        return 0;
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                          << "StartDrainReport"
                                          << ", drained, settle=" << K(settle)
                                          << ", evt=" << K(_evaluated_rate) << ", rtt=" << _net_stat._rtt
                                          << ", loss=" << _net_stat._loss);
    if (settle > _evaluated_rate)
        SetEvalutedBandWidth(settle, false);
    _loss_estimator.ForgetLossEpisode();
    _lossy_since = 0;
    return 2;
}

void QxsBandWidthCalculation::SettleAfterQueueEpisode(long long now)
{
    if (_queue_watch.EpisodeBase() == 0)
        return;
    // The queue drained: the deeper cut has served to empty it, and the rate
    // settles at what the link delivered less the lasting margin.
    const unsigned long settle = _queue_watch.TakeSettleRate();
    if (settle > _evaluated_rate)
    {
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                              << "SettleAfterQueueEpisode"
                                              << ", settle=" << K(settle) << ", evt=" << K(_evaluated_rate));
        SetEvalutedBandWidth(settle, false);
        _settled_below_link = true;
    }
    // The episode ends once the queue's loss has passed (the average the
    // loss rules follow has fallen below their lowest level), or a while
    // after the queue drained: loss that lasts beyond is the link's own.
    // What the loss estimator recorded of it is then forgotten.
    const long long drained = _queue_watch.DrainedAt();
    if (drained != 0 && (_loss_estimator.GetAvgLoss() < kEpisodeEndLoss ||
                         now - drained >= QxsQueueDelayWatch::kEpisodeTailMs))
    {
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                              << "SettleAfterQueueEpisode"
                                              << ", episode ends, avgloss=" << _loss_estimator.GetAvgLoss());
        _queue_watch.EndEpisode();
        _loss_estimator.ForgetLossEpisode();
        _lossy_since = 0;
    }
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
    if (_private_capset)
        return _delay_predictor.DecreaseBandWidth(now, _evaluated_rate, filtered);
    const unsigned long before = _evaluated_rate;
    if (RewindIncreaseBw(true) && _evaluated_rate < before)
    {
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "DecreaseRateByJitter" << ", rewind");
        return _evaluated_rate;
    }
    return _delay_predictor.DecreaseBandWidth(now, _evaluated_rate, filtered);
}

bool QxsBandWidthCalculation::RewindIncreaseBw(bool congested)
{
    if (_inc_steps.empty())
        return false;
    const unsigned long d = congested ? _inc_steps.back() * 2 : _inc_steps.back();
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "RewindIncreaseBw" << ", lastdec=" << K(d)
                                                 << ", incsteps=" << _inc_steps_count
                                                 << ", evt=" << K(_evaluated_rate)
                                                 << ", congested=" << (congested ? 1 : 0));
    bool lowered = false;
    if (d < _evaluated_rate)
    {
        SetEvalutedBandWidth(_evaluated_rate - d, false);
        lowered = true;
    }
    _inc_steps.pop_back();
    --_inc_steps_count;
    return lowered;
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
    if (!_private_capset)
    {
        unsigned long inc = step;
        if (_net_once_bad)
            inc = std::max(std::min(cur / 20, 81920ul), 40960ul);
        SetEvalutedBandWidth(cur + inc, true);
        if (_evaluated_rate > cur)
            StoreIncSteps(_evaluated_rate - cur);
        return;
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

void QxsBandWidthCalculation::StoreIncSteps(unsigned long step)
{
    _inc_steps.push_back(step);
    if (++_inc_steps_count > 3)
    {
        _inc_steps.pop_front();
        --_inc_steps_count;
    }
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
}

void QxsBandWidthCalculation::UpdateRembByPublic(unsigned long remb, long long now)
{
    if (_private_capset)
        return;
    if (remb == 0)
        remb = _remb_limit;
    if (remb == 0)
        return;
    if (_remb_limit == 0)
        _remb_limit = remb;
    const bool isdec = remb < _remb_limit;
    unsigned long next = _evaluated_rate;
    // A REMB below the rate caps it at once, whatever the network status:
    // the receiver cannot take more.
    if (isdec || _net_status != QXS_NET_STATUS_GOOD || _evaluated_rate > remb)
    {
        next = std::min(remb, _evaluated_rate);
    }
    else if (_evaluated_rate < remb)
    {
        if (_increase_pacing.CouldIncrease(now, 1000, 2, 0) != 0)
            next += _increase_pacing.GetIncreaseCycles() * 10240 + 51200;
        next = std::min(next, remb);
    }
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "UpdateRembByPublic" << ", evt=" << K(_evaluated_rate)
                                                 << ", newrate=" << K(next) << ", remb=" << K(remb)
                                                 << ", netstat=" << static_cast<int>(_net_status)
                                                 << ", isdec=" << (isdec ? 1 : 0));
    _remb_limit = remb;
    const unsigned long prior = _evaluated_rate;
    if (next != _evaluated_rate)
        SetEvalutedBandWidth(next, true);
    if (isdec && _evaluated_rate < prior)
    {
        // The receiver said at once what it can take: followed at once, and
        // judged like any other decrease.
        _decrease_shows_at = now + kDecreaseShowsMs;
        EnterState(QxsRateState::Decreased, "the receiver's REMB fell", now);
    }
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
