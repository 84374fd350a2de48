// A steady near-end tone while a steady tone plays at the far end. With
// tones 300 Hz apart, a whole number of cycles of their difference fits one
// 10 ms hop: the near and far spectra keep the same phase relation from block
// to block, so wherever one tone leaks into the other's bins the smoothed
// near/far coherence climbs towards 1, and a suppressor that takes it for
// echo removes the near-end tone.
#include "audio_extMic_interface.h"
#include "echo_scenario.h"
#include "source/apm/aec/apm_aex_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

using echo_scenario::kFrame;
using echo_scenario::kRate;

std::vector<int16_t> tone(double hz, double amplitude, size_t n)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (int16_t)std::lround(amplitude * std::sin(2 * M_PI * hz * i / kRate));
    return v;
}

// Amplitude of the best-fitting sine of frequency hz in v over [from, to).
double sineAmplitude(const std::vector<int16_t>& v, double hz, size_t from, size_t to)
{
    double a = 0, b = 0;
    echo_scenario::fitSine(v, hz, from, to, &a, &b);
    return std::hypot(a, b);
}

struct ToneCall
{
    double nearDb; // the near tone at the output against the microphone (dB)
    double echoDb; // the far tone's echo at the output against the microphone (dB)
    double share;  // the near tone's share of the output's power
};

// Eight seconds of a 1 kHz near-end tone and a 700 Hz far-end tone at the
// levels a call with a peer sending a tone measured at the canceller (peaks
// of 8000 and 1400), measured over the last three (the start-up suppression
// is over by then). With echo the far tone reaches the microphone through a
// 30 ms bulk delay and a short decaying room, 6 dB down.
ToneCall runToneCall(bool withEcho, bool pipeline)
{
    const size_t n = 8 * kRate;
    const std::vector<int16_t> nearTone = tone(1000, 8000, n);
    const std::vector<int16_t> far = tone(700, 1400, n);
    std::vector<double> echo(n, 0.0);
    if (withEcho)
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
        for (size_t i = bulk; i < n; i++)
            for (int k = 0; k < tail && (size_t)k + bulk <= i; k++)
                echo[i] += rir[k] * far[i - bulk - k];
    }
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, 10.0);
    std::vector<int16_t> mic(n);
    for (size_t i = 0; i < n; i++)
        mic[i] = (int16_t)std::lround(std::clamp(nearTone[i] + echo[i] + gauss(rng), -32768.0, 32767.0));

    std::vector<int16_t> out(n, 0);
    if (pipeline)
    {
        std::unique_ptr<uint8_t[]> inst(new uint8_t[0xA0000]);
        EXPECT_EQ(exMic_swm_reset(inst.get(), 0xA0000, kFrame, 2), 0);
        unsigned status = 0;
        for (size_t f = 0; f + kFrame <= n; f += kFrame)
        {
            uint8_t header[12] = {0};
            EXPECT_EQ(exMic_swm_push(inst.get(), header, &mic[f], kFrame), 0);
            EXPECT_EQ(exMic_swm_process(inst.get(), &out[f], &far[f], &status, kFrame), 0);
        }
    }
    else
    {
        auto st = std::make_unique<AexState>();
        EXPECT_EQ(Apm_AexInit(st.get(), kFrame, 4800, kRate, 1, 0.2f), AEX_OK);
        for (size_t f = 0; f + kFrame <= n; f += kFrame)
        {
            int16_t farFrame[kFrame];
            std::copy(far.begin() + f, far.begin() + f + kFrame, farFrame);
            Apm_AexProcess(st.get(), &mic[f], farFrame, &out[f]);
        }
        Apm_AexDeInit(st.get());
    }

    const size_t from = n - 3 * kRate, to = n;
    ToneCall r;
    r.nearDb = 20 * std::log10(std::max(sineAmplitude(out, 1000, from, to), 1e-3) /
                               sineAmplitude(mic, 1000, from, to));
    const double a = sineAmplitude(out, 1000, from, to);
    r.share = a * a / 2 / std::max(std::pow(echo_scenario::rms(out, from, to), 2), 1e-9);
    r.echoDb = withEcho ? 20 * std::log10(std::max(sineAmplitude(out, 700, from, to), 1e-3) /
                                          sineAmplitude(mic, 700, from, to))
                        : 0.0;
    return r;
}

// The noise suppressor takes a steady tone down by 14 dB even with the far
// end silent, and the start-up overdrive a little more; the pipeline's gain
// stage brings it up again. A suppressor that takes the tone for echo takes
// it down by 45 dB or more, and what is left of it is mostly not the tone.
struct ToneCase
{
    const char* name;
    bool withEcho;
    bool pipeline;
    double minNearDb; // the near tone at the output against the microphone
};

TEST(EchoCancellerTone, NearToneBesideAFarTonePassesAndItsEchoGoes)
{
    const ToneCase cases[] = {
        {"canceller, no echo path", false, false, -30.0},
        {"canceller, echo path", true, false, -30.0},
        {"pipeline, no echo path", false, true, -20.0},
        {"pipeline, echo path", true, true, -20.0},
    };
    for (const ToneCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ToneCall r = runToneCall(c.withEcho, c.pipeline);
        EXPECT_GT(r.nearDb, c.minNearDb) << "the near-end tone comes out " << r.nearDb << " dB";
        // What is heard is the tone (a share of 0.5 is the call tests' limit).
        EXPECT_GT(r.share, 0.9) << "the near-end tone's share of the output";
        if (c.withEcho)
        {
            EXPECT_LT(r.echoDb, -20.0) << "the far tone's echo comes out " << r.echoDb << " dB";
        }
    }
}

} // namespace
