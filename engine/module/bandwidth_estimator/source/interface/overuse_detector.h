// Delay-based over-use detection: a Kalman filter over the inter-frame delay
// variation that classifies the path as normal, over-using or under-using.
#pragma once

#include <list>

#include "bwe_defines.h"
#include "bwestimate_export.h"

namespace webrtc
{
class BWESTIMATE_API OveruseDetector
{
public:
    explicit OveruseDetector(const OverUseDetectorOptions& options);

    void Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp, int64_t now);
    BandwidthUsage State() const { return _usage; }
    double NoiseVar() const { return _noise_var; }
    void SetRateControlRegion(RateControlRegion region);
    int64_t time_of_last_received_packet() const { return _last_packet_time; }
    double OffsetEstimate() const { return _offset_est; }

private:
    struct FrameSample
    {
        uint32_t _bytes = 0;
        uint32_t _packets = 0;
        int64_t _complete_time = -1;
        int64_t _rtp_ts = -1;
        int64_t _ts_ms = -1;
        bool _single_small = false;
    };

    void SwitchTimeBase();
    bool PacketInOrder(uint32_t rtp_ts, int64_t ts_ms) const;
    static bool InOrderTimestamp(uint32_t a, uint32_t b);
    void TimeDeltas(const FrameSample& current, const FrameSample& prev, int64_t& t_delta, double& ts_delta);
    void UpdateKalman(int64_t t_delta, double ts_delta, uint32_t size, uint32_t prev_size);
    double UpdateMinFramePeriod(double ts_delta);
    void UpdateNoiseEstimate(double residual, double period, bool stable);
    static double CurrentDrift() { return 1.0; }
    BandwidthUsage Detect(double ts_delta);

    OverUseDetectorOptions _settings;
    FrameSample _cur_frame;
    FrameSample _prev_frame_sample;
    uint16_t _delta_count = 0;
    double _slope_est;
    double _offset_est;
    double _err_cov[2][2];
    double _proc_noise[2];
    double _noise_avg;
    double _noise_var;
    double _detect_threshold;
    std::list<double> _frame_period_hist;
    double _last_offset = 0;
    double _overuse_time = -1;
    uint16_t _overuse_count = 0;
    BandwidthUsage _usage = kBwNormal;
    int64_t _last_packet_time = -1;
};
} // namespace webrtc
