// Noise suppressor: configuration checks, the gain floor, tone lowering and the SNR gain on
// speech in stationary noise.
#include <gtest/gtest.h>

#include <cstring>

#include "ns_harness.h"
#include "voice_signals.h"

namespace
{

AnsNsxInst g_ns;

TEST(NoiseSuppressor, InitAndConfigurationChecks)
{
    EXPECT_EQ(Apm_AnsInit(&g_ns, 44100), -1);
    EXPECT_EQ(Apm_AnsInit(nullptr, 16000), -1);
    ASSERT_EQ(Apm_AnsInit(&g_ns, 16000), 0);
    EXPECT_EQ(g_ns.magnLen, 161);
    EXPECT_EQ(g_ns.anaLen, 320);
    EXPECT_EQ(g_ns.toneStartBin, 20);
    EXPECT_EQ(Apm_AnsSetConfig(&g_ns, 2, 6553), 0);
    EXPECT_EQ(g_ns.overdrive, 282);
    EXPECT_EQ(g_ns.gainBound, 2048);
    EXPECT_EQ(Apm_AnsSetConfig(&g_ns, 4, 100), -1);
    EXPECT_EQ(g_ns.overdrive, 282);
    EXPECT_EQ(g_ns.floorLevel, 6553);
    // Floor weights: tanh curve around bin 55.
    EXPECT_EQ(g_ns.floorWeight[10], 16383);
    EXPECT_EQ(g_ns.floorWeight[55], 8192);
    EXPECT_EQ(g_ns.floorWeight[120], 0);

    int16_t block[320] = {0};
    int16_t spectrum[320] = {0};
    int16_t gains[161];
    std::fill(gains, gains + 161, 1234);
    EXPECT_EQ(Apm_AnsProcess(&g_ns, block, nullptr, spectrum, gains), 0);
    EXPECT_EQ(gains[0], 1234) << "an all-zero block leaves the gains unwritten";
    EXPECT_EQ(g_ns.blockIndex, -1);

    Apm_AnsDeInit(&g_ns);
    EXPECT_EQ(Apm_AnsProcess(&g_ns, block, nullptr, spectrum, gains), -1);
    ASSERT_EQ(Apm_AnsInit(&g_ns, 32000), 0);
    EXPECT_EQ(Apm_AnsProcess(&g_ns, block, nullptr, spectrum, gains), -1) << "32000 Hz needs the upper band";
}

TEST(NoiseSuppressor, RaisesSnrOfSpeechInStationaryNoise)
{
    const std::vector<int16_t>& s = voice_signals::defaultSpeech();
    ASSERT_GT(s.size(), 16000u);
    std::vector<double> speech = voice_signals::toDouble(s);
    double speechRms = voice_signals::rms(speech);
    std::vector<double> noise = voice_signals::noise(speech.size(), speechRms / 2.0, 11); // about 6 dB SNR
    ns_harness::Result r = ns_harness::run(speech, noise);
    // Skip the first 1.5 s (start-up model) and account for the one-block delay of the output.
    size_t from = 24000;
    double inSnr = 20 * std::log10(voice_signals::rms(speech, from) / voice_signals::rms(noise, from));
    double outSnr = 20 * std::log10(voice_signals::rms(r.speechOut, from + 160) /
                                    voice_signals::rms(r.noiseOut, from + 160));
    double noiseReduction =
        20 * std::log10(voice_signals::rms(noise, from) / voice_signals::rms(r.noiseOut, from + 160));
    RecordProperty("snr_gain_db", std::to_string(outSnr - inSnr));
    std::printf("SNR in %.1f dB, out %.1f dB, noise reduction %.1f dB\n", inSnr, outSnr, noiseReduction);
    EXPECT_GT(outSnr - inSnr, 3.0);
    EXPECT_GT(noiseReduction, 6.0);
    // Speech keeps most of its level.
    double speechLoss =
        20 * std::log10(voice_signals::rms(speech, from) / voice_signals::rms(r.speechOut, from + 160));
    EXPECT_LT(speechLoss, 4.0);
}

TEST(NoiseSuppressor, FloorHoldsLowBinsAndLetsHighBinsGo)
{
    std::vector<double> silence(16000 * 4, 0.0);
    std::vector<double> noise = voice_signals::noise(silence.size(), 500.0, 3);
    ns_harness::Result r = ns_harness::run(silence, noise, 6553, false);
    int minLow = 16384, minHigh = 16384;
    for (size_t b = 200; b < r.gains.size(); b++)
    {
        minLow = std::min<int>(minLow, r.gains[b][10]);
        minHigh = std::min<int>(minHigh, r.gains[b][120]);
    }
    EXPECT_GE(minLow, (16383 * 6553) >> 15);
    EXPECT_LT(minLow, 4500) << "noise alone is pushed down to the floor";
    EXPECT_LT(minHigh, 800);
}

TEST(NoiseSuppressor, FaintSteadyToneIsLoweredALoudOneIsNot)
{
    // A steady 3 kHz sine (bin 60) in noise: once the tone detector acts (after block 400) the
    // bin's tone factor falls to the neighbour-to-peak power ratio; before, it stays 1.0. Only a
    // faint tone (hum, whine) is lowered: a tone as loud as speech is the talker's.
    struct Case
    {
        double amplitude, noiseRms;
        bool lowered;
    };
    for (const Case c : {Case{250.0, 30.0, true}, Case{3000.0, 300.0, false}})
    {
        SCOPED_TRACE(c.amplitude);
        auto sine = [&](size_t blocks) {
            std::vector<double> tone(160 * blocks);
            for (size_t i = 0; i < tone.size(); i++)
            {
                tone[i] = c.amplitude * std::sin(2 * M_PI * 3000.0 * (double)i / 16000.0);
            }
            return tone;
        };
        std::vector<double> tone = sine(380);
        ns_harness::run(tone, voice_signals::noise(tone.size(), c.noiseRms, 5), 6553, false);
        EXPECT_EQ(ns_harness::instance().toneFactor[60], 16384);
        tone = sine(600);
        ns_harness::run(tone, voice_signals::noise(tone.size(), c.noiseRms, 5), 6553, false);
        const AnsNsxInst& ns = ns_harness::instance();
        if (c.lowered)
        {
            EXPECT_LT(ns.toneFactor[60], 1600);
        }
        else
        {
            EXPECT_EQ(ns.toneFactor[60], 16384);
        }
        EXPECT_EQ(ns.toneFactor[40], 16384);
        EXPECT_EQ(ns.toneFactor[100], 16384);
    }
}

} // namespace

namespace
{
// A loud tone at the top of the band (every other sample at full swing) drives
// the pink-noise regression's band-count product past 32 bits; it is formed
// without overflow (the sanitizer stops on the old signed overflow) and the
// noise model and gains stay in range.
TEST(NoiseSuppressor, LoudToneAtTheTopOfTheBandKeepsTheNoiseModelInRange)
{
    const size_t n = 16000 * 2;
    std::vector<double> top(n);
    for (size_t i = 0; i < n; i++)
        top[i] = (i % 2) ? 32000.0 : -32000.0;
    const ns_harness::Result r = ns_harness::run(top, std::vector<double>(n, 0.0), 6553, false);
    const AnsNsxInst& ns = ns_harness::instance();
    EXPECT_GE(ns.pinkNoiseExp, 0);
    ASSERT_FALSE(r.gains.empty());
    for (int g : r.gains.back())
    {
        EXPECT_GE(g, 0);
        EXPECT_LE(g, 16384);
    }
}
} // namespace
