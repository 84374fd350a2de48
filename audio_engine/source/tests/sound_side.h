#pragma once
// What the engine's sound device hears and plays, on the loopback driver's
// hooks: a microphone of tone bursts and a tapped speaker that keeps its last
// seconds and counts all it played.
#include "goertzel.h"

#include <pj/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

struct soundSide
{
    std::mutex mutex;
    std::vector<pj_int16_t> speaker; // the last seconds played
    size_t played = 0;               // all samples played
    double micHz = 1000.0;
    uint64_t micPhase = 0;

    static void capture(void* user, pj_int16_t* samples, unsigned count)
    {
        auto* self = static_cast<soundSide*>(user);
        // Bursts of the tone with pauses, as speech comes: the noise
        // suppressor of the capture path takes a steady tone for noise.
        for (unsigned i = 0; i < count; ++i, ++self->micPhase)
        {
            const bool on = (self->micPhase % 4000) < 2400;
            samples[i] = on ? static_cast<pj_int16_t>(8000.0 * std::sin(2.0 * M_PI * self->micHz *
                                                                          double(self->micPhase) / 16000.0))
                            : 0;
        }
    }
    static void playback(void* user, const pj_int16_t* samples, unsigned count)
    {
        auto* self = static_cast<soundSide*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->speaker.insert(self->speaker.end(), samples, samples + count);
        self->played += count;
        if (self->speaker.size() > 16000 * 4)
            self->speaker.erase(self->speaker.begin(), self->speaker.begin() + 16000);
    }
    // The share of hz in the last n samples played (0 before that many came).
    double share(double hz, size_t n = 3200)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (speaker.size() < n)
            return 0.0;
        return testSupport::toneShare(speaker.data() + speaker.size() - n, n, hz, 16000.0);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return speaker.size();
    }
    // How much has been played: the mark for bestShareSince.
    size_t mark()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return played;
    }
    // The largest share of hz in a window of n samples played after the mark
    // (windows half a window apart): a short tone counts however late it is
    // looked for, as long as it is among the last seconds kept.
    double bestShareSince(size_t mark, double hz, size_t n)
    {
        std::lock_guard<std::mutex> guard(mutex);
        const size_t dropped = played - speaker.size();
        double best = 0.0;
        for (size_t at = mark > dropped ? mark - dropped : 0; at + n <= speaker.size(); at += n / 2)
            best = std::max(best, testSupport::toneShare(speaker.data() + at, n, hz, 16000.0));
        return best;
    }
};
