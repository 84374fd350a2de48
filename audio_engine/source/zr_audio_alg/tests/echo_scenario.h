// Synthetic hands-free echo scenario shared by the echo-canceller tests and
// benchmark: far-end speech made with espeak-ng, a room impulse response of
// exponentially decaying noise behind a bulk delay, background noise, and
// optionally a near-end talker.
#pragma once

#include "voice_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace echo_scenario
{

constexpr int kRate = 16000;
constexpr int kFrame = 160;

// Speech of the text at 16 kHz with its peak scaled to `peak`, in espeak-ng's
// `voice` (its default when empty).
inline std::vector<int16_t> speech(const std::string& text, double peak, const std::string& voice = "")
{
    std::vector<int16_t> samples = voice_signals::speech(text, voice);
    if (samples.empty())
        throw std::runtime_error("espeak-ng or sox failed");
    int m = 1;
    for (int16_t v : samples)
        m = std::max(m, std::abs((int)v));
    for (auto& v : samples)
        v = (int16_t)std::lround(v * peak / m);
    return samples;
}

struct Scenario
{
    std::vector<int16_t> far;        // loudspeaker signal
    std::vector<int16_t> echo;       // its echo at the microphone
    std::vector<int16_t> nearSpeech; // near-end talker (zeros without double talk)
    std::vector<int16_t> mic;        // echo + near-end talker + noise, saturated
    size_t dtBegin = 0, dtEnd = 0;   // double-talk span in samples
};

inline double rms(const std::vector<int16_t>& v, size_t from, size_t to)
{
    double e = 0;
    for (size_t i = from; i < to; i++)
        e += (double)v[i] * v[i];
    return std::sqrt(e / std::max<size_t>(1, to - from));
}

// seconds of far-end speech; the echo path is a 30 ms bulk delay (or `bulk` samples) followed by
// 128 ms of noise decaying with a 200 ms reverberation time, 6 dB below the
// far end; noise 45 dB below the echo. With doubleTalk a second voice talks
// at the echo's level from 40 % to 65 % of the signal.
inline Scenario make(double seconds, bool doubleTalk, unsigned seed = 1, int bulk = 480)
{
    static const char* farText =
        "Good morning everyone, thank you for joining the weekly project call. Today we will go through "
        "the release plan, the open issues of the audio team and the schedule for the next test rounds. "
        "Please keep your microphones muted when you are not speaking, and raise your hand if you have "
        "a question about any of the items on the agenda.";
    static const char* nearText =
        "Sorry to interrupt, but I think the second item needs more time, because the measurements from "
        "last week are not complete yet and we should look at them together before we decide anything.";
    Scenario s;
    const size_t n = (size_t)(seconds * kRate) / kFrame * kFrame;
    const std::vector<int16_t> talk = speech(farText, 20000);
    s.far.resize(n);
    for (size_t i = 0; i < n; i++)
        s.far[i] = talk[i % talk.size()];

    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const int tail = 2048;
    std::vector<double> rir(bulk + tail, 0.0);
    const double tau = 0.2 / 6.91 * kRate;
    for (int k = 0; k < tail; k++)
        rir[bulk + k] = gauss(rng) * std::exp(-k / tau);
    std::vector<double> echo(n, 0.0);
    for (size_t i = 0; i < n; i++)
    {
        double acc = 0;
        for (size_t k = bulk; k < rir.size() && k <= i; k++)
            acc += rir[k] * s.far[i - k];
        echo[i] = acc;
    }
    double ef = 0, ee = 0;
    for (size_t i = 0; i < n; i++)
    {
        ef += (double)s.far[i] * s.far[i];
        ee += echo[i] * echo[i];
    }
    const double g = 0.5 * std::sqrt(ef / std::max(ee, 1.0));
    s.echo.resize(n);
    for (size_t i = 0; i < n; i++)
        s.echo[i] = (int16_t)std::lround(std::clamp(echo[i] * g, -32768.0, 32767.0));

    s.nearSpeech.assign(n, 0);
    if (doubleTalk)
    {
        const std::vector<int16_t> other = speech(nearText, 20000);
        s.dtBegin = (size_t)(0.40 * n) / kFrame * kFrame;
        s.dtEnd = (size_t)(0.65 * n) / kFrame * kFrame;
        const double scale = rms(s.echo, 0, n) / std::max(1.0, rms(other, 0, other.size()));
        for (size_t i = s.dtBegin; i < s.dtEnd; i++)
            s.nearSpeech[i] = (int16_t)std::lround(other[(i - s.dtBegin) % other.size()] * scale);
    }
    const double noise = rms(s.echo, 0, n) * std::pow(10.0, -45.0 / 20.0);
    s.mic.resize(n);
    for (size_t i = 0; i < n; i++)
    {
        const double v = (double)s.echo[i] + s.nearSpeech[i] + noise * gauss(rng);
        s.mic[i] = (int16_t)std::lround(std::clamp(v, -32768.0, 32767.0));
    }
    return s;
}

// The echo of far at the microphone through a 30 ms bulk delay and a short
// decaying room (a 25 ms tail), 6 dB down.
inline std::vector<double> shortRoomEcho(const std::vector<int16_t>& far)
{
    std::mt19937 rng(3);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const int bulk = 480, tail = 400;
    std::vector<double> rir(tail);
    double e = 0;
    for (int k = 0; k < tail; k++)
    {
        rir[k] = gauss(rng) * std::exp(-k / 60.0);
        e += rir[k] * rir[k];
    }
    for (auto& h : rir)
        h *= 0.5 / std::sqrt(e);
    std::vector<double> echo(far.size(), 0.0);
    for (size_t i = bulk; i < far.size(); i++)
        for (int k = 0; k < tail && (size_t)k + bulk <= i; k++)
            echo[i] += rir[k] * far[i - bulk - k];
    return echo;
}

// The best-fitting a sin(w i) + b cos(w i) to v over [from, to), w = 2 pi hz / kRate.
inline void fitSine(const std::vector<int16_t>& v, double hz, size_t from, size_t to, double* a, double* b)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < to; i++)
    {
        const double sn = std::sin(2 * M_PI * hz * i / kRate), cs = std::cos(2 * M_PI * hz * i / kRate);
        ss += sn * sn;
        sc += sn * cs;
        cc += cs * cs;
        ys += v[i] * sn;
        yc += v[i] * cs;
    }
    const double det = ss * cc - sc * sc;
    *a = (ys * cc - yc * sc) / det;
    *b = (yc * ss - ys * sc) / det;
}

// Amplitude of the best-fitting sine of frequency hz in v over [from, to).
inline double sineAmplitude(const std::vector<int16_t>& v, double hz, size_t from, size_t to)
{
    double a = 0, b = 0;
    fitSine(v, hz, from, to, &a, &b);
    return std::hypot(a, b);
}

// Echo return loss enhancement over [from, to): echo power at the microphone
// over the power of what the canceller let through, counting only frames in
// which the far end is active.
inline double erleDb(const std::vector<int16_t>& echo, const std::vector<int16_t>& out,
                     const std::vector<int16_t>& far, size_t from, size_t to)
{
    double ee = 0, eo = 0;
    for (size_t f = from / kFrame; f < to / kFrame; f++)
    {
        if (rms(far, f * kFrame, (f + 1) * kFrame) < 300)
            continue;
        for (size_t i = f * kFrame; i < (f + 1) * kFrame; i++)
        {
            ee += (double)echo[i] * echo[i];
            eo += (double)out[i] * out[i];
        }
    }
    return 10 * std::log10(std::max(ee, 1.0) / std::max(eo, 1.0));
}

} // namespace echo_scenario
