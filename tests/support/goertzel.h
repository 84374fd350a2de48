#pragma once
// Tone detection for audio tests: the Goertzel power of one frequency beside
// the signal's total power, so a test asks "is this tone there, and does it
// dominate" without an FFT.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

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

// Amplitude of the sine at freq in the samples (a sine of amplitude A on a
// whole number of its periods gives A).
inline double toneAmplitude(const int16_t* samples, size_t count, double freq, double rate)
{
    if (count == 0)
        return 0.0;
    const double coeff = 2.0 * std::cos(2.0 * M_PI * freq / rate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double s0 = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = std::max(s1 * s1 + s2 * s2 - coeff * s1 * s2, 0.0);
    return 2.0 * std::sqrt(power) / static_cast<double>(count);
}

// The shares of freq in the windows of a recording that hold a loud tone
// without a gap: the least and the most of them, and how many windows there
// were. A gap is a run of four or more near-silent samples, as a sound server
// plays while a client held back on a loaded machine is late; a tone of some
// thousands at a few hundred hertz or more passes near zero for one sample
// at a crossing. Windows start a tenth of a window apart.
struct toneWindows
{
    double least = 1.0;
    double most = 0.0;
    size_t windows = 0;
};
inline toneWindows toneShareWithoutGaps(const int16_t* samples, size_t count, double freq, double rate,
                                        size_t window)
{
    constexpr int kQuiet = 500;
    toneWindows out;
    if (window == 0)
        return out;
    // lastGap[i]: one past the last sample before i that ends a gap's fourth sample or later (0: none).
    std::vector<size_t> lastGap(count + 1, 0);
    size_t run = 0;
    for (size_t i = 0; i < count; ++i)
    {
        run = std::abs(int(samples[i])) < kQuiet ? run + 1 : 0;
        lastGap[i + 1] = run >= 4 ? i + 1 : lastGap[i];
    }
    for (size_t at = 0; at + window <= count; at += std::max<size_t>(window / 10, 1))
    {
        if (lastGap[at + window] > at)
            continue;
        const double share = toneShare(samples + at, window, freq, rate);
        out.least = std::min(out.least, share);
        out.most = std::max(out.most, share);
        ++out.windows;
    }
    return out;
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

// A recording cut into frames of `frame` samples, each holding the tone or
// not (its share of the frame at least a half, the frame louder than
// near-silence): how many frames there were and held it, and the runs
// without it between the first frame with it and the last (gaps), in frames.
struct toneFrames
{
    size_t frames = 0;
    size_t withTone = 0;
    size_t gaps = 0;
    size_t longestGap = 0;
};
inline toneFrames toneInFrames(const int16_t* samples, size_t count, double freq, double rate, size_t frame)
{
    constexpr double kQuiet = 100;
    toneFrames out;
    if (frame == 0)
        return out;
    size_t run = 0;
    bool seen = false;
    for (size_t at = 0; at + frame <= count; at += frame)
    {
        ++out.frames;
        const bool tone =
            toneShare(samples + at, frame, freq, rate) >= 0.5 && rms(samples + at, frame) >= kQuiet;
        if (!tone)
        {
            run += seen ? 1 : 0;
            continue;
        }
        ++out.withTone;
        if (run > 0)
        {
            ++out.gaps;
            out.longestGap = std::max(out.longestGap, run);
        }
        run = 0;
        seen = true;
    }
    return out;
}

} // namespace testSupport
