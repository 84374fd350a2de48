// Shared enumerations of the delay-based estimator.
#pragma once

#include <cstdint>

namespace webrtc
{
enum BandwidthUsage
{
    kBwNormal = 0,
    kBwUnderUsing = 1,
    kBwOverUsing = 2,
};

enum RateControlState
{
    kRcHold = 0,
    kRcIncrease = 1,
    kRcDecrease = 2,
};

enum RateControlRegion
{
    kRcNearMax = 0,
    kRcAboveMax = 1,
    kRcMaxUnknown = 2,
};

struct OverUseDetectorOptions
{
    // A usable default: the values the delay-based estimators are known to start from.
    double start_slope = 8.0 / 512.0;
    double start_offset = 0.0;
    double start_err_cov[2][2] = {{100.0, 0.0}, {0.0, 1e-1}};
    double start_proc_noise[2] = {1e-10, 1e-2};
    double start_noise_avg = 0.0;
    double start_noise_var = 50.0;
    double start_threshold = 25.0;
};

struct RateControlInput
{
    BandwidthUsage _usage = kBwNormal;
    uint32_t _incoming_rate = 0;
    double _input_noise_var = 1.0;
};
} // namespace webrtc
