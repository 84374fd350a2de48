#pragma once
// Tone detection for audio tests: the Goertzel power of one frequency beside
// the signal's total power, so a test asks "is this tone there, and does it
// dominate" without an FFT.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace testSupport
{
// Share of the signal's power at freq (0..1; a clean sine at freq gives ~1).
inline double toneShare(const int16_t* samples, size_t count, double freq, double rate)
{
    if (count == 0)
        return 0.0;
    const double coeff = 2.0 * std::cos(2.0 * M_PI * freq / rate);
    double s1 = 0.0, s2 = 0.0, total = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double x = samples[i];
        total += x * x;
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (total <= 0.0)
        return 0.0;
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A over N samples: power = (A N / 2)^2, total = A^2 N / 2.
    return power / (total * static_cast<double>(count) / 2.0);
}

// Root-mean-square level of the samples.
inline double rms(const int16_t* samples, size_t count)
{
    if (count == 0)
        return 0.0;
    double total = 0.0;
    for (size_t i = 0; i < count; ++i)
        total += double(samples[i]) * samples[i];
    return std::sqrt(total / static_cast<double>(count));
}
} // namespace testSupport
