#include "overuse_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "com_trace.h"

namespace webrtc
{
OveruseDetector::OveruseDetector(const OverUseDetectorOptions& options)
    : _settings(options), _slope_est(options.start_slope), _offset_est(options.start_offset),
      _noise_avg(options.start_noise_avg), _noise_var(options.start_noise_var),
      _detect_threshold(options.start_threshold)
{
    std::memcpy(_err_cov, options.start_err_cov, sizeof _err_cov);
    std::memcpy(_proc_noise, options.start_proc_noise, sizeof _proc_noise);
}

void OveruseDetector::Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp, int64_t now)
{
    _last_packet_time = now;
    bool new_frame = static_cast<int64_t>(rtp_timestamp) != _cur_frame._rtp_ts;
    if (timestamp_ms >= 0)
    {
        if (_prev_frame_sample._ts_ms == -1 && _cur_frame._ts_ms == -1)
            SwitchTimeBase();
        new_frame = timestamp_ms != _cur_frame._ts_ms;
    }
    if (_cur_frame._rtp_ts == -1)
    {
        _cur_frame._rtp_ts = rtp_timestamp;
        _cur_frame._ts_ms = timestamp_ms;
    }
    else if (!PacketInOrder(rtp_timestamp, timestamp_ms))
    {
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[RBE]:" << "Update" << ", wrong order");
        return;
    }
    else if (new_frame)
    {
        _cur_frame._single_small = _cur_frame._packets == 1 && _cur_frame._bytes < 100;
        if (_prev_frame_sample._complete_time >= 0 && !_cur_frame._single_small)
        {
            int64_t t_delta = 0;
            double ts_delta = 0;
            TimeDeltas(_cur_frame, _prev_frame_sample, t_delta, ts_delta);
            if (t_delta < 0 || ts_delta < 0)
                COM_ERROR_TRACE_THIS("[RBE]:" << "Update" << ", t_delta=" << static_cast<long long>(t_delta)
                                              << ", ts_delta" << ts_delta);
            UpdateKalman(t_delta, ts_delta, _cur_frame._bytes, _prev_frame_sample._bytes);
        }
        if (!_cur_frame._single_small)
            _prev_frame_sample = _cur_frame;
        _cur_frame = FrameSample();
        _cur_frame._rtp_ts = rtp_timestamp;
        _cur_frame._ts_ms = timestamp_ms;
    }
    _cur_frame._bytes += packet_size;
    ++_cur_frame._packets;
    _cur_frame._complete_time = now;
}

void OveruseDetector::SetRateControlRegion(RateControlRegion region)
{
    if (region == kRcNearMax || region == kRcAboveMax)
        _detect_threshold = _settings.start_threshold / 2;
    else if (region == kRcMaxUnknown)
        _detect_threshold = _settings.start_threshold;
}

void OveruseDetector::SwitchTimeBase()
{
    _cur_frame._bytes = 0;
    _cur_frame._complete_time = -1;
    _cur_frame._rtp_ts = -1;
    _prev_frame_sample = _cur_frame;
}

bool OveruseDetector::InOrderTimestamp(uint32_t a, uint32_t b)
{
    return static_cast<uint32_t>(a - b) < 0x80000000u;
}

bool OveruseDetector::PacketInOrder(uint32_t rtp_ts, int64_t ts_ms) const
{
    if (_cur_frame._ts_ms == -1 && _cur_frame._rtp_ts > -1)
        return InOrderTimestamp(rtp_ts, static_cast<uint32_t>(_cur_frame._rtp_ts));
    if (_cur_frame._ts_ms <= 0)
        return true;
    return ts_ms > _cur_frame._ts_ms;
}

void OveruseDetector::TimeDeltas(const FrameSample& current, const FrameSample& prev, int64_t& t_delta,
                                 double& ts_delta)
{
    if (_delta_count < 1000)
        ++_delta_count;
    if (current._ts_ms == -1)
        ts_delta = static_cast<uint32_t>(static_cast<uint32_t>(current._rtp_ts) - static_cast<uint32_t>(prev._rtp_ts)) /
                   90.0;
    else
        ts_delta = static_cast<double>(current._ts_ms - prev._ts_ms);
    t_delta = current._complete_time - prev._complete_time;
}

double OveruseDetector::UpdateMinFramePeriod(double ts_delta)
{
    if (_frame_period_hist.size() >= 60)
        _frame_period_hist.pop_front();
    double min_period = ts_delta;
    for (double d : _frame_period_hist)
        min_period = std::min(min_period, d);
    _frame_period_hist.push_back(ts_delta);
    return min_period;
}

void OveruseDetector::UpdateNoiseEstimate(double residual, double period, bool stable)
{
    if (!stable)
        return;
    const double alpha = _delta_count <= 300 ? 0.01 : 0.002;
    const double beta = std::pow(1 - alpha, 30.0 * period / 1000.0);
    _noise_avg = beta * _noise_avg + (1 - beta) * residual;
    _noise_var = beta * _noise_var + (1 - beta) * (_noise_avg - residual) * (_noise_avg - residual);
    if (_noise_var < 1e-7)
        _noise_var = 1e-7;
}

void OveruseDetector::UpdateKalman(int64_t t_delta, double ts_delta, uint32_t size, uint32_t prev_size)
{
    const double min_period = UpdateMinFramePeriod(ts_delta);
    const double drift = CurrentDrift();
    const double t_ts = static_cast<double>(t_delta) - ts_delta / drift;
    const double h[2] = {static_cast<double>(size) - static_cast<double>(prev_size), 1.0};
    double (&E)[2][2] = _err_cov;
    const double scale = min_period / (1000.0 / 30.0);
    E[0][0] += _proc_noise[0] * scale;
    E[1][1] += _proc_noise[1] * scale;
    if ((_usage == kBwOverUsing && _offset_est < _last_offset) ||
        (_usage == kBwUnderUsing && _offset_est > _last_offset))
        E[1][1] += 10 * _proc_noise[1] * scale;
    const double Eh[2] = {E[0][0] * h[0] + E[0][1] * h[1], E[1][0] * h[0] + E[1][1] * h[1]};
    const double residual = t_ts - _slope_est * h[0] - _offset_est;
    const bool stable =
        _detect_threshold > std::min<int>(_delta_count, 60) * std::fabs(static_cast<float>(_offset_est));
    const double limit = 3 * std::sqrt(_noise_var);
    UpdateNoiseEstimate(std::fabs(static_cast<float>(residual)) < limit ? residual : limit, min_period, stable);
    const double denom = _noise_var + h[0] * Eh[0] + h[1] * Eh[1];
    const double K[2] = {Eh[0] / denom, Eh[1] / denom};
    const double IKh[2][2] = {{1.0 - K[0] * h[0], -K[0] * h[1]}, {-K[1] * h[0], 1.0 - K[1] * h[1]}};
    const double e00 = E[0][0], e01 = E[0][1], e10 = E[1][0], e11 = E[1][1];
    E[0][0] = e00 * IKh[0][0] + e10 * IKh[0][1];
    E[0][1] = e01 * IKh[0][0] + e11 * IKh[0][1];
    E[1][0] = e00 * IKh[1][0] + e10 * IKh[1][1];
    E[1][1] = e01 * IKh[1][0] + e11 * IKh[1][1];
    const bool positive = E[0][0] + E[1][1] >= 0 && E[0][0] * E[1][1] - E[0][1] * E[1][0] >= 0 && E[0][0] >= 0;
    if (!positive)
        COM_ERROR_TRACE_THIS("[BWEST]:" << "UpdateKalman" << ", e[0][0]=" << E[0][0] << ", e[0][1]=" << E[0][1]
                                        << ", e[1][0]=" << E[1][0] << ", e[1][1]=" << E[1][1]);
    _slope_est += K[0] * residual;
    _last_offset = _offset_est;
    _offset_est += K[1] * residual;
    Detect(ts_delta);
}

BandwidthUsage OveruseDetector::Detect(double ts_delta)
{
    if (_delta_count < 2)
        return kBwNormal;
    const double T = std::min<int>(_delta_count, 60) * _offset_est;
    if (std::fabs(static_cast<float>(T)) > _detect_threshold)
    {
        if (_offset_est > 0)
        {
            _overuse_time = _overuse_time == -1 ? ts_delta / 2 : _overuse_time + ts_delta;
            ++_overuse_count;
            if (_overuse_time > 100 && _overuse_count > 1 && _offset_est >= _last_offset)
            {
                _overuse_time = 0;
                _overuse_count = 0;
                _usage = kBwOverUsing;
            }
        }
        else
        {
            _overuse_time = -1;
            _overuse_count = 0;
            _usage = kBwUnderUsing;
        }
    }
    else
    {
        _overuse_time = -1;
        _overuse_count = 0;
        _usage = kBwNormal;
    }
    return _usage;
}
} // namespace webrtc
