// Automatic gain control: the gain table, configuration checks, block handling, overload
// protection, levelling of quiet and loud speech, and the analog level recommendation.
#include <gtest/gtest.h>

#include "test_table.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "source/apm/agc/apm_agc_analog_agc.h"
#include "voice_signals.h"

namespace
{

AgcInst g_agc;

void initPipelineAgc(AgcInst* agc)
{
    ASSERT_EQ(Apm_AgcInit(agc, 0, 255, 3, 16000), 0);
    ASSERT_EQ(Apm_AgcSetConfig(agc, Apm_AgcPackConfig(23, 2, 0)), 0);
}

TEST(GainControl, PipelineGainTable)
{
    initPipelineAgc(&g_agc);
    EXPECT_EQ(g_agc.compGainDb, 25);
    EXPECT_EQ(g_agc.refLevelDb, 25);
    const int32_t expected[14] = {9322,  11494, 14813, 18640, 22988, 29626, 37270,
                                  45934, 58894, 71700, 80048, 82228, 82576, 82616};
    for (int i = 0; i < 14; i++)
    {
        EXPECT_EQ(g_agc.digital.gainCurve[i], expected[i]) << i;
    }
    for (int i = 14; i < 32; i++)
    {
        EXPECT_TRUE(g_agc.digital.gainCurve[i] == 82616 || g_agc.digital.gainCurve[i] == 82624) << i;
    }
    AgcConfig used;
    ASSERT_EQ(Apm_AgcGetConfig(&g_agc, &used), 0);
    EXPECT_EQ(used.targetDbfs, 23);
    EXPECT_EQ(used.compGainDb, 2);
    EXPECT_EQ(used.limiterOn, 0);
    EXPECT_EQ(apmAgcGenFuncTable[17], 6279);
    EXPECT_EQ(apmAgcTargetLevelTable[0], 134209536);
}

TEST(GainControl, ConfigurationErrors)
{
    Apm_AgcDeInit(&g_agc);
    EXPECT_EQ(Apm_AgcSetConfig(&g_agc, Apm_AgcPackConfig(23, 2, 0)), -1);
    EXPECT_EQ(g_agc.errorCode, 18001);
    initPipelineAgc(&g_agc);
    int32_t table[32];
    std::copy(g_agc.digital.gainCurve, g_agc.digital.gainCurve + 32, table);
    struct Case
    {
        int16_t target, gain;
        uint8_t limiter;
        int16_t error;
    };
    const Case cases[] = {{32, 2, 0, 18003}, {-1, 2, 0, 18003}, {23, 2, 2, 18003}, {0, -2, 0, 0}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        g_agc.errorCode = 0;
        EXPECT_EQ(Apm_AgcSetConfig(&g_agc, Apm_AgcPackConfig(c.target, c.gain, c.limiter)), -1) << c.target;
        EXPECT_EQ(g_agc.errorCode, c.error) << c.target;
        EXPECT_TRUE(std::equal(table, table + 32, g_agc.digital.gainCurve)) << "table unchanged";
    }
    EXPECT_EQ(Apm_AgcGetConfig(&g_agc, nullptr), -1);
    EXPECT_EQ(g_agc.errorCode, 18002);
    // A highest level of 2^26 initialises but reports failure.
    EXPECT_EQ(Apm_AgcInit(&g_agc, 0, 1 << 26, 3, 16000), -1);
    EXPECT_EQ(g_agc.readyMark, 42);
    EXPECT_EQ(Apm_AgcInit(&g_agc, 10, 5, 3, 16000), -1);
}

TEST(GainControl, BlockLengthsAndLevelPassThrough)
{
    initPipelineAgc(&g_agc);
    std::vector<int16_t> in(320, 100), out(320);
    int32_t level = -5;
    uint8_t sat = 9;
    EXPECT_EQ(Apm_AgcProcess(&g_agc, in.data(), nullptr, 240, out.data(), nullptr, 77, &level, 0, &sat), -1);
    EXPECT_EQ(Apm_AgcProcess(&g_agc, in.data(), nullptr, 320, out.data(), nullptr, 77, &level, 0, &sat), 0);
    EXPECT_EQ(level, 77);
    EXPECT_EQ(sat, 0);
    EXPECT_EQ(Apm_AgcProcess(nullptr, in.data(), nullptr, 160, out.data(), nullptr, 0, &level, 0, &sat), -1);
    EXPECT_EQ(Apm_AgcProcess(&g_agc, nullptr, nullptr, 160, out.data(), nullptr, 0, &level, 0, &sat), -1);
}

TEST(GainControl, SilenceUsesTheQuietGainAndLoudSquareWaveSaturates)
{
    initPipelineAgc(&g_agc);
    std::vector<int16_t> block(160, 0);
    int32_t level;
    uint8_t sat;
    for (int i = 0; i < 20; i++)
    {
        ASSERT_EQ(
            Apm_AgcProcess(&g_agc, block.data(), nullptr, 160, block.data(), nullptr, 0, &level, 0, &sat), 0);
    }
    EXPECT_EQ(g_agc.digital.slowEnv, 0);
    EXPECT_EQ(g_agc.digital.fastEnv, 0);

    // Full-scale square wave right after silence: the gain is far above what fits, the overload
    // guard brings it down, and the samples saturate instead of wrapping.
    for (int b = 0; b < 5; b++)
    {
        std::vector<int16_t> in(160), out(160);
        for (int i = 0; i < 160; i++)
        {
            in[i] = ((b * 160 + i) / 20) % 2 ? 32767 : -32767;
        }
        ASSERT_EQ(Apm_AgcProcess(&g_agc, in.data(), nullptr, 160, out.data(), nullptr, 0, &level, 0, &sat),
                  0);
        for (int i = 0; i < 160; i++)
        {
            ASSERT_EQ(out[i] > 0, in[i] > 0) << b << ":" << i;
            ASSERT_GE(std::abs((int)out[i]), 1000) << b << ":" << i;
        }
    }
}

// Active-speech level (dBFS) of x over the blocks where the reference speech is active.
double activeLevelDb(const std::vector<int16_t>& x, const std::vector<int16_t>& ref)
{
    double e = 0;
    size_t n = 0;
    for (size_t b = 0; b + 160 <= ref.size() && b + 160 <= x.size(); b += 160)
    {
        double r = 0;
        for (int i = 0; i < 160; i++)
        {
            r += (double)ref[b + i] * ref[b + i];
        }
        if (std::sqrt(r / 160) > 1500)
        {
            for (int i = 0; i < 160; i++)
            {
                e += (double)x[b + i] * x[b + i];
            }
            n += 160;
        }
    }
    return 10 * std::log10(e / (double)n / (32768.0 * 32768.0));
}

// The single-mic pipeline's chain: pre-gain x3 with saturation, then the gain control.
std::vector<int16_t> pipelineGain(const std::vector<int16_t>& in)
{
    initPipelineAgc(&g_agc);
    std::vector<int16_t> out(in.size() / 160 * 160);
    int32_t level = 0;
    uint8_t sat = 0;
    for (size_t b = 0; b + 160 <= in.size(); b += 160)
    {
        int16_t block[160];
        for (int i = 0; i < 160; i++)
        {
            int32_t v = 3 * in[b + i];
            block[i] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
        Apm_AgcProcess(&g_agc, block, nullptr, 160, &out[b], nullptr, level, &level, 0, &sat);
    }
    return out;
}

TEST(GainControl, BringsQuietAndLoudSpeechTowardsTarget)
{
    const std::vector<int16_t>& s = voice_signals::defaultSpeech();
    ASSERT_GT(s.size(), 16000u);
    std::vector<double> base = voice_signals::toDouble(s);
    double baseDb = activeLevelDb(s, s);
    auto scaled = [&](double db) {
        std::vector<double> v = base;
        for (double& x : v)
        {
            x *= std::pow(10.0, (db - baseDb) / 20.0);
        }
        return voice_signals::toInt16(v);
    };
    std::vector<int16_t> quiet = scaled(-42.0), loud = scaled(-12.0);
    double quietIn = activeLevelDb(quiet, s), loudIn = activeLevelDb(loud, s);
    double quietOut = activeLevelDb(pipelineGain(quiet), s), loudOut = activeLevelDb(pipelineGain(loud), s);
    std::printf("quiet %.1f -> %.1f dBFS, loud %.1f -> %.1f dBFS\n", quietIn, quietOut, loudIn, loudOut);
    EXPECT_GT(quietOut, quietIn + 6.0) << "quiet speech is raised";
    EXPECT_LT(loudOut, loudIn) << "loud speech is lowered";
    EXPECT_LT(loudOut - quietOut, (loudIn - quietIn) - 8.0) << "the spread between them shrinks";
}

// The median over the blocks where the reference speech is active of each block's gain (dB).
double medianBlockGainDb(const std::vector<int16_t>& out, const std::vector<int16_t>& in,
                         const std::vector<int16_t>& ref)
{
    std::vector<double> gains;
    for (size_t b = 0; b + 160 <= ref.size() && b + 160 <= out.size(); b += 160)
    {
        double r = 0, eo = 0, ei = 0;
        for (int i = 0; i < 160; i++)
        {
            r += (double)ref[b + i] * ref[b + i];
            eo += (double)out[b + i] * out[b + i];
            ei += (double)in[b + i] * in[b + i];
        }
        if (std::sqrt(r / 160) > 1500)
        {
            gains.push_back(10 * std::log10((eo + 1) / (ei + 1)));
        }
    }
    std::nth_element(gains.begin(), gains.begin() + long(gains.size() / 2), gains.end());
    return gains[gains.size() / 2];
}

// Our words, then what an echo canceller leaves of the far end's (the same speech 20 dB down,
// reported as echo or not), then our words again, through the pipeline's chain: the gain on each
// part (dB, the median of its active blocks' gains).
struct ThreeParts
{
    double words, residue, wordsAfter;
};

ThreeParts gainsOverWordsResidueWords(double wordsDbfs, bool residueReported)
{
    const std::vector<int16_t>& s = voice_signals::defaultSpeech();
    const double baseDb = activeLevelDb(s, s);
    const auto scaled = [&](double db) {
        std::vector<double> v = voice_signals::toDouble(s);
        for (double& x : v)
        {
            x *= std::pow(10.0, (db - baseDb) / 20.0);
        }
        return voice_signals::toInt16(v);
    };
    const std::vector<int16_t> words = scaled(wordsDbfs), residue = scaled(wordsDbfs - 20.0);
    const size_t n = s.size() / 160 * 160;
    initPipelineAgc(&g_agc);
    std::vector<int16_t> out[3];
    int32_t level = 0;
    uint8_t sat = 0;
    for (int part = 0; part < 3; part++)
    {
        const std::vector<int16_t>& in = part == 1 ? residue : words;
        const int16_t echo = part == 1 && residueReported ? 1 : 0;
        out[part].resize(n);
        for (size_t b = 0; b < n; b += 160)
        {
            int16_t block[160];
            for (int i = 0; i < 160; i++)
            {
                int32_t v = 3 * in[b + i];
                block[i] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
            }
            EXPECT_EQ(Apm_AgcProcess(&g_agc, block, nullptr, 160, &out[part][b], nullptr, level, &level, echo,
                                     &sat),
                      0);
        }
    }
    return {medianBlockGainDb(out[0], words, s), medianBlockGainDb(out[1], residue, s),
            medianBlockGainDb(out[2], words, s)};
}

// Where the far end plays and we do not talk, what the echo canceller leaves gets no more gain
// than our words' louder syllables got: the compressor's gain rises as the level falls, and lifted
// that residue 5-12 dB above our words' median gain (now 1.6 dB below it for a quiet talker to
// 3.5 dB above it for a loud one, whose syllables' gains spread widest). Our words before and after are
// levelled as without the echo, a loud talker included.
TEST(GainControl, HoldsItsGainWhileTheFarEndsEchoIsAllThereIs)
{
    for (double wordsDbfs : {-36.0, -24.0, -12.0})
    {
        SCOPED_TRACE(std::to_string(wordsDbfs) + " dBFS");
        const ThreeParts held = gainsOverWordsResidueWords(wordsDbfs, true);
        const ThreeParts free = gainsOverWordsResidueWords(wordsDbfs, false);
        std::printf("%.0f dBFS: words %+.1f dB, residue %+.1f dB (unreported %+.1f), words after %+.1f dB\n",
                    wordsDbfs, held.words, held.residue, free.residue, held.wordsAfter);
        EXPECT_LE(held.residue, held.words + 4.0) << "the echo's residue got more gain than our words";
        EXPECT_GT(free.residue, free.words + 3.0) << "without the report the residue is lifted (the scene)";
        EXPECT_NEAR(held.words, free.words, 0.1);
        EXPECT_NEAR(held.wordsAfter, free.wordsAfter, 1.0)
            << "our words after the echo are levelled as without it";
    }
    // The loud talker is still brought down, the quiet one up.
    EXPECT_LT(gainsOverWordsResidueWords(-12.0, true).wordsAfter, -3.0);
    EXPECT_GT(gainsOverWordsResidueWords(-36.0, true).wordsAfter, 3.0);
}

TEST(GainControl, AnalogModeLowersTheLevelOfClippingInput)
{
    static AgcInst agc;
    ASSERT_EQ(Apm_AgcInit(&agc, 0, 255, 1, 16000), 0);
    const std::vector<int16_t>& s = voice_signals::defaultSpeech();
    ASSERT_GT(s.size(), 16000u);
    int32_t level = 200, out = 0;
    uint8_t sat = 0;
    bool warned = false;
    for (size_t b = 0; b + 160 <= s.size(); b += 160)
    {
        int16_t block[160];
        for (int i = 0; i < 160; i++)
        {
            int32_t v = 40 * s[b + i];
            block[i] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
        ASSERT_EQ(AGC_ZR_AddMic(&agc, block, nullptr, 160), 0);
        ASSERT_EQ(Apm_AgcProcess(&agc, block, nullptr, 160, block, nullptr, level, &out, 0, &sat), 0);
        warned |= sat != 0;
        level = out;
    }
    EXPECT_LT(level, 150) << "heavily clipped speech makes the recommended level fall";
    EXPECT_GE(level, agc.levelFloor);
    (void)warned;
}

} // namespace
