#include "remote_rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace webrtc
{
RemoteRateControl::RemoteRateControl() = default;

void RemoteRateControl::Reset()
{
    *this = RemoteRateControl();
    _came_from_state = kRcHold;
}

int RemoteRateControl::SetConfiguredBitRates(uint32_t min, uint32_t max)
{
    if (min > max)
        return -1;
    _min_rate = min;
    _max_rate = max;
    _current_rate = std::clamp(_current_rate, min, max);
    return 0;
}

RateControlRegion RemoteRateControl::Update(const RateControlInput* input, int64_t now)
{
    if (input == nullptr)
        return _rc_region;
    if (!_rate_initialized && input->_incoming_rate > 0)
    {
        if (_first_estimate_time < 0)
        {
            _first_estimate_time = now;
        }
        else if (now - _first_estimate_time > 500)
        {
            _current_rate = input->_incoming_rate;
            _rate_initialized = true;
        }
    }
    if (_updated && _input._usage == kBwOverUsing)
    {
        _input._incoming_rate = input->_incoming_rate;
        _input._input_noise_var = input->_input_noise_var;
    }
    else
    {
        _updated = true;
        _input = *input;
    }
    return _rc_region;
}

uint32_t RemoteRateControl::UpdateBandwidthEstimate(int64_t now)
{
    _current_rate = ChangeBitRate(_current_rate, _input._incoming_rate, _input._input_noise_var, now);
    return _current_rate;
}

bool RemoteRateControl::TimeToReduceFurther(int64_t now, uint32_t incoming) const
{
    if (now - _last_rate_change_time >= 100)
        return true;
    if (_rate_initialized)
        return static_cast<int32_t>(_current_rate - incoming) > static_cast<int32_t>(1.05 * incoming);
    return false;
}

void RemoteRateControl::StateStr(RateControlState state, char* out)
{
    const char* name = state == kRcHold ? "HOLD" : state == kRcIncrease ? "INCREASE" : "DECREASE";
    std::strcpy(out, name);
}

void RemoteRateControl::StateStr(BandwidthUsage usage, char* out)
{
    const char* name = usage == kBwNormal ? "NORMAL" : usage == kBwUnderUsing ? "UNDER USING" : "OVER USING";
    std::strcpy(out, name);
}

void RemoteRateControl::UpdateChangePeriod(int64_t now)
{
    int64_t period = now - _last_period_time;
    if (period < 0)
        period = 0;
    _last_period_time = now;
    _change_period_avg = 0.9f * _change_period_avg + 0.1f * static_cast<float>(period);
}

void RemoteRateControl::ChangeState(RateControlState state)
{
    _came_from_state = _rc_state;
    _rc_state = state;
}

void RemoteRateControl::ChangeState(const RateControlInput& input, int64_t now)
{
    switch (input._usage)
    {
    case kBwOverUsing:
        if (_rc_state != kRcDecrease)
            ChangeState(kRcDecrease);
        break;
    case kBwUnderUsing:
        ChangeState(kRcHold);
        break;
    case kBwNormal:
        if (_rc_state == kRcHold)
        {
            _last_rate_change_time = now;
            ChangeState(kRcIncrease);
        }
        break;
    }
}

void RemoteRateControl::ChangeRegion(RateControlRegion region)
{
    _rc_region = region;
    _beta = region == kRcNearMax ? 0.95f : 0.9f;
}

double RemoteRateControl::RateIncreaseFactor(int64_t now, int64_t last, uint32_t reaction_ms, double noise_var) const
{
    const double B = 0.0407;
    const double b = 0.0025;
    const double c1 = -6700.0 / (33 * 33);
    const double c2 = 800.0;
    const double d = 0.85;
    double alpha = 1.005 + B / (1 + std::exp(b * (d * reaction_ms - (c1 * noise_var + c2))));
    alpha = std::clamp(alpha, 1.005, 1.3);
    if (last > -1)
        alpha = std::pow(alpha, (now - last) / 1000.0);
    if (_rc_region == kRcNearMax)
        alpha -= (alpha - 1.0) / 2.0;
    else if (_rc_region == kRcMaxUnknown)
        alpha += (alpha - 1.0) * 2.0;
    return alpha;
}

void RemoteRateControl::UpdateMaxBitRateEstimate(float kbps)
{
    const float alpha = 0.05f;
    _max_rate_avg_kbps = _max_rate_avg_kbps == -1.0f ? kbps : (1 - alpha) * _max_rate_avg_kbps + alpha * kbps;
    const float norm = std::max(_max_rate_avg_kbps, 1.0f);
    _max_rate_var_kbps = (1 - alpha) * _max_rate_var_kbps +
                         alpha * (_max_rate_avg_kbps - kbps) * (_max_rate_avg_kbps - kbps) / norm;
    _max_rate_var_kbps = std::clamp(_max_rate_var_kbps, 0.4f, 2.5f);
}

uint32_t RemoteRateControl::ChangeBitRate(uint32_t current, uint32_t incoming, double noise_var, int64_t now)
{
    if (!_updated)
        return _current_rate;
    _updated = false;
    UpdateChangePeriod(now);
    ChangeState(_input, now);
    const float kbps = static_cast<float>(incoming) / 1000.0f;
    const float std_max = std::sqrt(_max_rate_var_kbps * _max_rate_avg_kbps);
    bool recovery = false;
    switch (_rc_state)
    {
    case kRcHold:
        _max_hold_rate = std::max(_max_hold_rate, incoming);
        break;
    case kRcIncrease:
    {
        if (_max_rate_avg_kbps >= 0)
        {
            if (kbps > _max_rate_avg_kbps + 3 * std_max)
            {
                ChangeRegion(kRcMaxUnknown);
                _max_rate_avg_kbps = -1.0f;
            }
            else if (kbps > _max_rate_avg_kbps + 2.5f * std_max)
            {
                ChangeRegion(kRcAboveMax);
            }
        }
        const uint32_t response = _rtt_ms + static_cast<uint32_t>(static_cast<int>(_change_period_avg + 0.5f)) + 300;
        const double alpha = RateIncreaseFactor(now, _last_rate_change_time, response, noise_var);
        current = static_cast<uint32_t>(current * alpha) + 1000;
        if (_max_hold_rate > 0 && _beta * _max_hold_rate > current)
        {
            current = static_cast<uint32_t>(_beta * _max_hold_rate);
            _max_rate_avg_kbps = _beta * _max_hold_rate / 1000.0f;
            ChangeRegion(kRcNearMax);
            recovery = true;
        }
        _max_hold_rate = 0;
        _last_rate_change_time = now;
        break;
    }
    case kRcDecrease:
        if (incoming < _min_rate)
        {
            current = _min_rate;
        }
        else
        {
            current = static_cast<uint32_t>(_beta * incoming + 0.5);
            if (current > _current_rate)
            {
                if (_rc_region != kRcMaxUnknown)
                    current = static_cast<uint32_t>(_beta * _max_rate_avg_kbps * 1000 + 0.5f);
                current = std::min(current, _current_rate);
            }
            ChangeRegion(kRcNearMax);
            if (kbps < _max_rate_avg_kbps - 3 * std_max)
                _max_rate_avg_kbps = -1.0f;
            UpdateMaxBitRateEstimate(kbps);
        }
        ChangeState(kRcHold);
        _last_rate_change_time = now;
        break;
    }
    if (!recovery && (incoming > 100000 || current > 150000) && current > 1.5 * incoming)
    {
        current = _current_rate;
        _last_rate_change_time = now;
    }
    return current;
}

void BitRateStats::Init()
{
    _samples.clear();
    _accumulated_bytes = 0;
}

void BitRateStats::Update(uint32_t size_bytes, int64_t now)
{
    _samples.push_back({size_bytes, now});
    _accumulated_bytes += size_bytes;
    EraseOld(now);
}

void BitRateStats::EraseOld(int64_t now)
{
    while (!_samples.empty() && static_cast<float>(now - _samples.front()._time_ms) > 500.0f)
    {
        _accumulated_bytes -= _samples.front()._size_bytes;
        _samples.pop_front();
    }
}

uint32_t BitRateStats::BitRate(int64_t now)
{
    EraseOld(now);
    return static_cast<uint32_t>(static_cast<float>(_accumulated_bytes) * 8.0f * 1000.0f / 500.0f + 0.5f);
}
} // namespace webrtc
