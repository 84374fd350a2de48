// A rate controller with hold, increase and decrease states driven by the
// over-use classification and the incoming bit rate; and the incoming bit
// rate over a 500 ms window.
#pragma once

#include <list>

#include "bwe_defines.h"
#include "bwestimate_export.h"

namespace webrtc
{
class BWESTIMATE_API RemoteRateControl
{
public:
    RemoteRateControl();
    void Reset();
    int SetConfiguredBitRates(uint32_t min, uint32_t max);
    RateControlRegion Update(const RateControlInput* input, int64_t now);
    uint32_t UpdateBandwidthEstimate(int64_t now);
    uint32_t LatestEstimate() const { return _current_rate; }
    bool ValidEstimate() const { return _rate_initialized; }
    bool TimeToReduceFurther(int64_t now, uint32_t incoming) const;
    void SetRtt(uint32_t rtt) { _rtt_ms = rtt; }
    static void StateStr(RateControlState state, char* out);
    static void StateStr(BandwidthUsage usage, char* out);
    double RateIncreaseFactor(int64_t now, int64_t last, uint32_t reaction_ms, double noise_var) const;
    RateControlRegion Region() const { return _rc_region; }

private:
    uint32_t ChangeBitRate(uint32_t current, uint32_t incoming, double noise_var, int64_t now);
    void UpdateChangePeriod(int64_t now);
    void ChangeState(const RateControlInput& input, int64_t now);
    void ChangeState(RateControlState state);
    void ChangeRegion(RateControlRegion region);
    void UpdateMaxBitRateEstimate(float kbps);

    uint32_t _min_rate = 30000;
    uint32_t _max_rate = 30000000;
    uint32_t _current_rate = 30000000;
    uint32_t _max_hold_rate = 0;
    float _max_rate_avg_kbps = -1.0f;
    float _max_rate_var_kbps = 0.4f;
    RateControlState _rc_state = kRcHold;
    RateControlState _came_from_state = kRcDecrease;
    RateControlRegion _rc_region = kRcMaxUnknown;
    int64_t _last_rate_change_time = -1;
    RateControlInput _input;
    bool _updated = false;
    int64_t _first_estimate_time = -1;
    bool _rate_initialized = false;
    float _change_period_avg = 1000.0f;
    int64_t _last_period_time = -1;
    float _beta = 0.9f;
    uint32_t _rtt_ms = 200;
};

class BWESTIMATE_API BitRateStats
{
public:
    void Init();
    void Update(uint32_t size_bytes, int64_t now);
    uint32_t BitRate(int64_t now);

private:
    struct DataTimeSizeTuple
    {
        uint32_t _size_bytes;
        int64_t _time_ms;
    };
    void EraseOld(int64_t now);

    std::list<DataTimeSizeTuple> _samples;
    uint32_t _accumulated_bytes = 0;
};
} // namespace webrtc
