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

using echo_scenario::sineAmplitude;

// A 1 kHz near-end tone and a far-end tone at the levels a call with a peer
// sending a tone measured at the canceller (peaks of 8000 and 1400). With
// echo the far tone reaches the microphone through a 30 ms bulk delay and a
// short decaying room, 6 dB down.
struct ToneSetup
{
    const char* name;
    double farHz;
    bool withEcho;
    bool pipeline;
    size_t farStart = 0;  // the far tone's first sample
    size_t nearStart = 0; // the near tone's: either may come first
};

struct ToneRun
{
    std::vector<int16_t> mic;
    std::vector<int16_t> out;
};

ToneRun runTones(const ToneSetup& s, size_t n)
{
    std::vector<int16_t> nearTone(n, 0);
    const std::vector<int16_t> nearPart = tone(1000, 8000, n - s.nearStart);
    std::copy(nearPart.begin(), nearPart.end(), nearTone.begin() + s.nearStart);
    std::vector<int16_t> far(n, 0);
    const std::vector<int16_t> farTone = tone(s.farHz, 1400, n - s.farStart);
    std::copy(farTone.begin(), farTone.end(), far.begin() + s.farStart);
    const std::vector<double> echo =
        s.withEcho ? echo_scenario::shortRoomEcho(far) : std::vector<double>(n, 0.0);
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, 10.0);
    ToneRun r;
    r.mic.resize(n);
    for (size_t i = 0; i < n; i++)
        r.mic[i] = (int16_t)std::lround(std::clamp(nearTone[i] + echo[i] + gauss(rng), -32768.0, 32767.0));

    r.out.assign(n, 0);
    if (s.pipeline)
    {
        std::unique_ptr<uint8_t[]> inst(new uint8_t[0xA0000]);
        EXPECT_EQ(exMic_swm_reset(inst.get(), 0xA0000, kFrame, 2), 0);
        unsigned status = 0;
        for (size_t f = 0; f + kFrame <= n; f += kFrame)
        {
            uint8_t header[12] = {0};
            EXPECT_EQ(exMic_swm_push(inst.get(), header, &r.mic[f], kFrame), 0);
            EXPECT_EQ(exMic_swm_process(inst.get(), &r.out[f], &far[f], &status, kFrame), 0);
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
            Apm_AexProcess(st.get(), &r.mic[f], farFrame, &r.out[f]);
        }
        Apm_AexDeInit(st.get());
    }
    return r;
}

// A tone of frequency hz at the output against the microphone over [from, to) (dB).
double toneDb(const ToneRun& r, double hz, size_t from, size_t to)
{
    return 20 * std::log10(std::max(sineAmplitude(r.out, hz, from, to), 1e-3) /
                           std::max(sineAmplitude(r.mic, hz, from, to), 1e-3));
}

// The noise suppressor takes a steady tone down by 14 dB even with the far
// end silent, and the start-up overdrive a little more; the pipeline's gain
// stage brings it up again. A suppressor that takes the tone for echo takes
// it down by 45 dB or more, and what is left of it is mostly not the tone.
// Measured over the last three of eight seconds (the start-up is over).
struct ToneCase
{
    ToneSetup setup;
    double minNearDb; // the near tone at the output against the microphone
};

TEST(EchoCancellerTone, NearToneBesideAFarTonePassesAndItsEchoGoes)
{
    const ToneCase cases[] = {
        {{"canceller, no echo path", 700, false, false}, -30.0},
        {{"canceller, echo path", 700, true, false}, -30.0},
        {{"pipeline, no echo path", 700, false, true}, -20.0},
        {{"pipeline, echo path", 700, true, true}, -20.0},
    };
    for (const ToneCase& c : cases)
    {
        SCOPED_TRACE(c.setup.name);
        const size_t n = 8 * kRate, from = n - 3 * kRate;
        const ToneRun r = runTones(c.setup, n);
        const double nearDb = toneDb(r, 1000, from, n);
        EXPECT_GT(nearDb, c.minNearDb) << "the near-end tone comes out " << nearDb << " dB";
        // What is heard is the tone (a share of 0.5 is the call tests' limit).
        const double a = sineAmplitude(r.out, 1000, from, n);
        const double share = a * a / 2 / std::max(std::pow(echo_scenario::rms(r.out, from, n), 2), 1e-9);
        EXPECT_GT(share, 0.9) << "the near-end tone's share of the output";
        if (c.setup.withEcho)
        {
            const double echoDb = toneDb(r, 700, from, n);
            EXPECT_LT(echoDb, -20.0) << "the far tone's echo comes out " << echoDb << " dB";
        }
    }
}

// From the call's start: before the linear stage has learnt the echo path
// the canceller mutes what could be echo, and a far tone's faint leakage
// into the near tone's bins, in step with it from hop to hop, looks like
// echo to the coherence. Muting or overdriving the near tone for that held
// a call's first seconds of a tone back (1 s of nothing after the far tone
// came, then 45 dB down until 3 s of far activity), while the echo needs
// none of it: the near tone is far louder than any echo of the far one.
TEST(EchoCancellerTone, NearToneBesideAFarTonePassesFromTheCallsStart)
{
    const ToneSetup setups[] = {
        {"canceller, 700 Hz, no echo path", 700, false, false},
        {"canceller, 700 Hz, echo path", 700, true, false},
        {"canceller, 440 Hz, echo path", 440, true, false},
        {"pipeline, 440 Hz, no echo path", 440, false, true},
        {"pipeline, 700 Hz, echo path", 700, true, true},
        {"pipeline, 440 Hz, echo path", 440, true, true},
        {"pipeline, 440 Hz after half a second, no echo path", 440, false, true, kRate / 2},
        {"pipeline, 700 Hz after half a second, echo path", 700, true, true, kRate / 2},
        {"pipeline, 440 Hz half a second before, no echo path", 440, false, true, 0, kRate / 2},
        {"pipeline, 700 Hz half a second before, echo path", 700, true, true, 0, kRate / 2},
    };
    for (const ToneSetup& s : setups)
    {
        SCOPED_TRACE(s.name);
        const size_t n = 4 * kRate;
        const ToneRun r = runTones(s, n);
        // Each 100 ms from the near tone's 0.3 s on (the noise suppressor's 14 dB and the
        // start-up's little more leave -17 dB at worst).
        double worstNear = 100;
        for (size_t at = s.nearStart + 3 * kRate / 10; at + kRate / 10 <= n; at += kRate / 10)
            worstNear = std::min(worstNear, toneDb(r, 1000, at, at + kRate / 10));
        EXPECT_GT(worstNear, -25.0) << "the near-end tone came out " << worstNear << " dB";
        if (s.withEcho)
        {
            // The echo stays out while the near tone passes, over the far
            // tone's first three seconds (the start-up's span; -24 dB at
            // worst is measured) but for 0.4 s from 0.9 s: when the start-up
            // mute ends, the suppressor lets the echo through at -10 dB for
            // 0.2 s, as it did before bins could pass the mute.
            double worstEcho = -200;
            for (size_t at = s.farStart + kRate / 10; at + kRate / 10 <= s.farStart + 3 * kRate;
                 at += kRate / 10)
                if (at + kRate / 10 <= s.farStart + 9 * kRate / 10 || at >= s.farStart + 13 * kRate / 10)
                    worstEcho = std::max(worstEcho, toneDb(r, s.farHz, at, at + kRate / 10));
            EXPECT_LT(worstEcho, -20.0) << "the far tone's echo came out " << worstEcho << " dB";
        }
    }
}

} // namespace
