// A call's start with both ends talking and no echo path, as the double-talk
// tests and the sweep over many of them build it: two espeak-ng voices, each
// from a point of its sentence, ours some time after (or before) the far
// end's first sound, at their levels, noise 50 dB down at the microphone, and
// the far frames handed in up to `lateFrames` frames late (a capture thread
// that runs late on a loaded core). Our words through the send pipeline
// beside the far end are held against the same words with the far end
// silent: runs of frames more than 10 dB down where they talk (within 25 dB
// of their loudest frame).
#pragma once

#include "audio_extMic_interface.h"
#include "muted_runs.h"
#include "voice_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace call_start
{

constexpr int kRate = 16000;
constexpr size_t kFrame = 160;

struct Talker
{
    std::string voice, text;
    double fromS; // where in the sentence the call begins, after its first sound
    double peak;
};

struct Call
{
    Talker near, far;
    double oursAfterS; // our first sound after the far end's (before it when negative)
    unsigned lateFrames;
};

// Speech of `text` in `voice`, its peak at 20000; empty when the tools fail.
inline std::vector<int16_t> speak(const std::string& voice, const std::string& text)
{
    std::vector<int16_t> s = voice_signals::speech(text, voice);
    int m = 1;
    for (int16_t v : s)
        m = std::max(m, std::abs((int)v));
    for (auto& v : s)
        v = (int16_t)std::lround(v * 20000.0 / m);
    return s;
}

// The first sample of the sound: the first 10 ms frame over an rms of 200.
inline size_t soundStart(const std::vector<int16_t>& s)
{
    for (size_t at = 0; at + kFrame <= s.size(); at += kFrame)
    {
        double e = 0;
        for (size_t i = at; i < at + kFrame; i++)
            e += double(s[i]) * s[i];
        if (std::sqrt(e / kFrame) > 200)
            return at;
    }
    return 0;
}

inline std::vector<int16_t> send(const std::vector<int16_t>& mic, const std::vector<int16_t>& far,
                                 unsigned lateFrames, unsigned lateSeed)
{
    std::unique_ptr<uint8_t[]> inst(new uint8_t[0xA0000]());
    exMic_swm_reset(inst.get(), 0xA0000, kFrame, 2);
    std::vector<int16_t> in = mic, ref = far, out(mic.size(), 0);
    unsigned status = 0;
    std::mt19937 late(lateSeed);
    for (size_t f = 0; f + kFrame <= in.size(); f += kFrame)
    {
        uint8_t header[12] = {0};
        const size_t back = std::min<size_t>(late() % (lateFrames + 1), f / kFrame) * kFrame;
        exMic_swm_push(inst.get(), header, &in[f], kFrame);
        exMic_swm_process(inst.get(), &out[f], &ref[f - back], &status, kFrame);
    }
    return out;
}

struct Outcome
{
    mutedRuns::Result runs;
    size_t farFirstFrame = 0; // the far end's first sound
    size_t downFrames = 0;    // frames of our speech more than 10 dB down, in runs of any length
};

// The call's first `frames` frames, with the two talkers' speech given.
inline Outcome run(const Call& c, const std::vector<int16_t>& ns, const std::vector<int16_t>& fs,
                   size_t frames, unsigned seed)
{
    const size_t n = frames * kFrame;
    const size_t nearFrom = soundStart(ns) + size_t(c.near.fromS * kRate) / kFrame * kFrame;
    const size_t farFrom = soundStart(fs) + size_t(c.far.fromS * kRate) / kFrame * kFrame;
    const long nearAt = std::max(0L, long(c.oursAfterS * kRate)),
               farAt = std::max(0L, -long(c.oursAfterS * kRate));
    std::vector<int16_t> mic(n), far(n, 0);
    std::mt19937 noise(7 + seed);
    std::normal_distribution<double> gauss(0.0, 10.0);
    for (size_t i = 0; i < n; i++)
    {
        const long k = long(i) - nearAt;
        const double v = k >= 0 && nearFrom + size_t(k) < ns.size() ? ns[nearFrom + size_t(k)] : 0.0;
        mic[i] =
            (int16_t)std::lround(std::clamp(v * c.near.peak / 20000.0 + gauss(noise), -32768.0, 32767.0));
        const long j = long(i) - farAt;
        if (j >= 0 && farFrom + size_t(j) < fs.size())
            far[i] = (int16_t)std::lround(fs[farFrom + size_t(j)] * c.far.peak / 20000.0);
    }
    const std::vector<int16_t> alone = send(mic, std::vector<int16_t>(n, 0), 0, 11);
    const std::vector<int16_t> out = send(mic, far, c.lateFrames, 11 + seed);
    Outcome o;
    const std::vector<double> aloneDb = mutedRuns::frameDb(alone.data(), n, kFrame),
                              outDb = mutedRuns::frameDb(out.data(), n, kFrame);
    o.runs = mutedRuns::find(aloneDb, outDb, 0, 25, 10, 3);
    for (const mutedRuns::Run& r : mutedRuns::find(aloneDb, outDb, 0, 25, 10, 1).runs)
        o.downFrames += r.frames;
    o.farFirstFrame = size_t(farAt) / kFrame;
    return o;
}

} // namespace call_start
