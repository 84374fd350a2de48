#include "QxsRemoteRateCompute.h"

#include "com_trace.h"

void QxsRemoteRateCompute::UpdateRTT(unsigned long rtt)
{
    _rtt = std::max(rtt, 10ul);
    if (_min_rtt == 0 || _min_rtt > _rtt)
        _min_rtt = _rtt;
}

void QxsRemoteRateCompute::GetThresholdJitter(unsigned long& good, unsigned long& congested,
                                              unsigned long& divisor) const
{
    if (_min_rtt > 200)
        good = 80, congested = 250, divisor = 15;
    else
        good = 50, congested = 150, divisor = 10;
}

bool QxsRemoteRateCompute::IsNetBadByLoss() const
{
    return (_loss_status.GetCongestedNums() >= 2 && _loss_status.GetIncreasTimes() > 0) ||
           _loss_status.GetCongestedNums() > 5;
}

bool QxsRemoteRateCompute::IsNetGood() const
{
    return _loss_status.GetGoodNums() >= 5 &&
           !(_jitter_status.GetGoodNums() <= 4 && _jitter_status.GetBalancedNums() >= 4) &&
           _jitter_status.GetIncreasTimes() < 3;
}

void QxsRemoteRateCompute::ResetDecreaseHistoryByLoss()
{
    _prev_decrease.Reset();
    _curr_decrease.Reset();
    _real_decreases = 0;
}

bool QxsRemoteRateCompute::InputParas(unsigned long jitter, unsigned long received_bps, unsigned long loss,
                                      long long now)
{
    unsigned long good = 0, congested = 0, divisor = 0;
    GetThresholdJitter(good, congested, divisor);
    _jitter_status.Update(jitter, good, congested, divisor);
    _loss_status.Update(loss, 3, _loss_congest_limit, 1);
    _jitter = jitter;
    _loss = loss;
    _recv_rate = received_bps;
    const unsigned long old = _calculated_rate;
    unsigned long status = 0;
    if (IsNetBadByLoss())
    {
        status = 2;
        DecreaseRate(now);
        _loss_congest_limit = std::min(_loss_congest_limit + 1, 15ul);
    }
    else if (IsNetGood())
    {
        status = 0;
        if (_avg_recv_rate != 0)
        {
            _old_recv_rate = _avg_recv_rate;
            _avg_recv_rate = 0;
        }
        ResetDecreaseHistoryByLoss();
        IncreaseRate(now);
        if (_increase_opt.GetOpts() > 2)
            _loss_congest_limit = 7;
    }
    else
    {
        status = 1;
        const unsigned long n = _increase_opt.GetOpts();
        if (n >= 1)
        {
            unsigned long step = n * 10240;
            COM_ASSERTE_RETURN(_calculated_rate > _last_calculated, false);
            step = std::min(std::max(step, _calculated_rate - _last_calculated), 102400ul);
            const unsigned long dec_steps = step;
            COM_ASSERTE_RETURN(_calculated_rate > dec_steps, false);
            _calculated_rate -= step;
            if (_last_calculated != 0)
                _last_calculated = _calculated_rate;
            _increase_opt.Reset(now);
        }
        if (_loss_status.GetBalancedNums() > 0 || _loss_status.GetCongestedNums() > 0)
            _increase_opt.Reset(now);
    }
    _calculated_rate = std::min(_calculated_rate, _max_incoming_rate != 0 ? _max_incoming_rate : kMaxRate);
    _status = status;
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "InputParas" << ", cal=" << _calculated_rate
                                                 << ", lasted=" << _last_calculated << ", st=" << _status
                                                 << ", jit=" << _jitter << ", recv=" << _recv_rate
                                                 << ", avgrecv=" << _avg_recv_rate << ", los=" << _loss
                                                 << ", minrtt=" << _min_rtt << ", rtt=" << _rtt
                                                 << ", maxincoming=" << _max_incoming_rate);
    bool report = false;
    if (_calculated_rate != old)
    {
        _reported = true;
        report = true;
    }
    else if (_reported && now - _last_report_time >= 4000)
    {
        report = true;
    }
    if (report)
        _last_report_time = now;
    return report;
}

void QxsRemoteRateCompute::DecreaseRate(long long now)
{
    _increase_opt.Reset(now);
    _avg_recv_rate = _avg_recv_rate == 0 ? _recv_rate : _recv_rate / 5 + _avg_recv_rate / 5 * 4;
    _curr_decrease.Set(0, _recv_rate, _loss, _calculated_rate, now);
    if (!_decrease_opt.CouldOpt(now, 3000, 0))
        return;
    const unsigned long n = _decrease_opt.GetOpts();
    if (n == 3)
    {
        _prev_decrease = _curr_decrease;
        _real_decreases = 0;
    }
    else if (n > 3 && IsNetBadByLoss())
    {
        const unsigned long d = std::min(_real_decreases / 2, 4ul);
        if (_curr_decrease._third_value + d > _prev_decrease._third_value)
        {
            COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "DecreaseRate" << ", currlos=" << _curr_decrease._third_value
                                                         << ", prevlos=" << _prev_decrease._third_value
                                                         << ", realdec=" << _real_decreases
                                                         << ", recrate=" << _prev_decrease._last_value);
            return;
        }
        _prev_decrease = _curr_decrease;
        ++_real_decreases;
    }
    _curr_decrease.Reset();
    if (!(_recv_rate > _calculated_rate && _recv_rate - _calculated_rate > 51200))
    {
        const unsigned long r = _calculated_rate / 10 * 9;
        unsigned long next = r > _recv_rate ? _recv_rate : _recv_rate / 10 * 9;
        if (!_decreased)
            next = _recv_rate / 10 * 9;
        if (_avg_recv_rate > next && _avg_recv_rate - next > 102400)
            next = std::min(_calculated_rate / 10 * 9, _avg_recv_rate);
        next = std::min(std::max(next, kMinRate), _calculated_rate);
        SetNewRate(next);
    }
    _decreased = true;
}

void QxsRemoteRateCompute::IncreaseRate(long long now)
{
    _decrease_opt.Reset(now);
    if (_calculated_rate >= _recv_rate && _calculated_rate - _recv_rate >= 307200)
        return;
    unsigned long first = 30000;
    unsigned long then = 15000;
    if (_calculated_rate > 1310720)
    {
        first = 60000;
        then = 20000;
    }
    if (!_increase_opt.CouldOpt(now, then, first))
        return;
    unsigned long step = 40960;
    const unsigned long balanced = GetBalancedRate();
    if (balanced != 0 && QxsInterHelpFuns::Distance(balanced, _calculated_rate) <= 102400)
        step = 10240;
    SetNewRate(std::min(_calculated_rate + step, kMaxRate));
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "IncreaseRate" << ", rate=" << _calculated_rate
                                                 << ", top=" << _top_rate << ", bot=" << _bottom_rate
                                                 << ", oldrecv=" << _old_recv_rate);
}

void QxsRemoteRateCompute::SetNewRate(unsigned long rate)
{
    if (_last_calculated != 0)
    {
        if (_calculated_rate > _last_calculated && rate < _calculated_rate)
            _top_rate = _calculated_rate;
        else if (_calculated_rate < _last_calculated && rate > _calculated_rate)
            _bottom_rate = _calculated_rate;
    }
    _last_calculated = _calculated_rate;
    _calculated_rate = rate;
}

unsigned long QxsRemoteRateCompute::GetBalancedRate()
{
    if (_top_rate == 0 || _bottom_rate == 0)
        return _old_recv_rate;
    COM_ASSERTE_RETURN(_top_rate > _bottom_rate, 0);
    const unsigned long m = std::max(_top_rate / 10 * 7, (_top_rate + _bottom_rate) / 2);
    return m / 2 + _old_recv_rate / 2;
}
