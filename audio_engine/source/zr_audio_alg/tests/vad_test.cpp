// Voice-activity detector: entry-point checks, the Gaussian kernel, hang-over and speech/noise
// discrimination on synthesised speech.
#include <gtest/gtest.h>

#include "test_table.h"

#include <cstring>

#include "source/apm/ans/vad/apm_ans_vad.h"
#include "source/apm/ans/vad/apm_ans_vad_internal.h"
#include "voice_signals.h"

namespace
{

struct VadFixture : ::testing::Test
{
    VadInst vad;
    void SetUp() override { ASSERT_EQ(Vad_Init(&vad), 0); }
};

TEST_F(VadFixture, RejectsBadRatesLengthsAndArguments)
{
    int16_t frame[960] = {0};
    struct Case
    {
        int rate, length, expected;
    };
    const Case cases[] = {{8000, 80, 0},    {8000, 240, 0},  {8000, 160, 0},   {16000, 160, 0},
                          {16000, 480, 0},  {32000, 960, 0}, {16000, 200, -1}, {16000, 80, -1},
                          {48000, 480, -1}, {32000, 160, -1}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(Vad_Process(&vad, c.rate, frame, c.length), c.expected) << c.rate << "/" << c.length;
    }
    EXPECT_EQ(Vad_Process(&vad, 16000, nullptr, 160), -1);
    EXPECT_EQ(Vad_Process(nullptr, 16000, frame, 160), -1);
    VadInst fresh;
    std::memset(&fresh, 0, sizeof(fresh));
    EXPECT_EQ(Vad_Process(&fresh, 16000, frame, 160), -1);
    EXPECT_EQ(Vad_set_mode(&fresh, 1), -1);
    EXPECT_EQ(Vad_set_mode(&vad, 4), -1);
    EXPECT_EQ(Vad_set_mode(&vad, 3), 0);
    EXPECT_EQ(vad.totalThr[1], 1050);

    int size = 0;
    EXPECT_EQ(Vad_AssignSize(&size), 0);
    EXPECT_EQ(size, 572);
    VadInst* out = &vad;
    EXPECT_EQ(Vad_Create(&out), -1);
    EXPECT_EQ(out, nullptr);
    char version[10];
    EXPECT_EQ(Vad_get_version(version, 9), -1);
    EXPECT_EQ(Vad_get_version(version, 10), 0);
    EXPECT_STREQ(version, "VAD 1.2.0");
}

TEST(VadGaussian, KernelValues)
{
    struct Case
    {
        int16_t x, mean, std;
        int32_t probability;
        int16_t delta;
    };
    // At the mean the kernel is exactly 1/std (1024 in Q10 times 1024); half a deviation away it is
    // 2^(-738/1024) formed from the mantissa table; far away it is 0.
    const Case cases[] = {
        {800, 6400, 128, 1048576, 0}, {816, 6400, 128, 670720, 2048}, {1000, 6400, 128, 0, 25600}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        int16_t delta = -1;
        EXPECT_EQ(Vad_GaussianProbability(c.x, c.mean, c.std, &delta), c.probability) << c.x;
        EXPECT_EQ(delta, c.delta) << c.x;
    }
}

TEST_F(VadFixture, SilenceIsNoSpeechAndLeavesModels)
{
    int16_t zeros[160] = {0};
    VadInst before = vad;
    for (int i = 0; i < 20; i++)
    {
        EXPECT_EQ(Vad_Process(&vad, 16000, zeros, 160), 0);
    }
    EXPECT_EQ(std::memcmp(before.noiseMeans, vad.noiseMeans, sizeof(vad.noiseMeans)), 0);
    EXPECT_EQ(std::memcmp(before.speechMeans, vad.speechMeans, sizeof(vad.speechMeans)), 0);
    EXPECT_EQ(std::memcmp(before.noiseStds, vad.noiseStds, sizeof(vad.noiseStds)), 0);
    EXPECT_EQ(vad.frameCounter, 0);
}

TEST_F(VadFixture, SpeechIsDetectedAndHangsOver)
{
    const std::vector<int16_t>& speech = voice_signals::defaultSpeech();
    ASSERT_GT(speech.size(), 16000u) << "espeak-ng/sox produced no speech";
    std::vector<double> noise = voice_signals::noise(speech.size(), 300.0, 7);
    int speechFrames = 0, speechHits = 0, quietFrames = 0, quietHits = 0;
    int run = 0;
    bool hangOverChecked = false;
    for (size_t b = 0; b + 160 <= speech.size(); b += 160)
    {
        int16_t frame[160];
        double e = 0.0;
        for (int i = 0; i < 160; i++)
        {
            e += (double)speech[b + i] * speech[b + i];
            frame[i] = (int16_t)(speech[b + i] + noise[b + i]);
        }
        int v = Vad_Process(&vad, 16000, frame, 160);
        double level = std::sqrt(e / 160.0);
        if (level > 1000)
        {
            speechFrames++;
            speechHits += v;
        }
        else if (level < 30)
        {
            quietFrames++;
            quietHits += v;
        }
        run = vad.vad == 1 ? run + 1 : 0; // a true speech decision, not a hang-over
        if (run > 6 && !hangOverChecked && b > 16000)
        {
            // After more than 6 speech frames, silence keeps the decision for overHangMax2 frames
            // (counted from the last true speech decision; the filters may ring for a frame or two).
            int16_t zeros[160] = {0};
            std::vector<int> raw, reported;
            for (int i = 0; i < 40; i++)
            {
                reported.push_back(Vad_Process(&vad, 16000, zeros, 160));
                raw.push_back(vad.vad);
            }
            int last = -1;
            for (int i = 0; i < 40; i++)
            {
                if (raw[i] == 1)
                {
                    last = i;
                }
            }
            ASSERT_LT(last, 5);
            for (int i = last + 1; i < 40; i++)
            {
                int expected = i - last <= vad.overHangMax2[0] ? 1 : 0;
                EXPECT_EQ(reported[i], expected) << i;
            }
            hangOverChecked = true;
            run = 0;
        }
    }
    EXPECT_TRUE(hangOverChecked);
    ASSERT_GT(speechFrames, 50);
    ASSERT_GT(quietFrames, 20);
    EXPECT_GT((double)speechHits / speechFrames, 0.9);
    EXPECT_LT((double)quietHits / quietFrames, (double)speechHits / speechFrames - 0.3);
}

// Full-scale input at every rate (a clipping microphone, the loud echo of a
// far end): square waves of many periods and a random full-scale signal keep
// the band filters' sums within range (the sanitizer build stops on an
// overflow) and the detector still answers.
TEST_F(VadFixture, FullScaleInputKeepsTheFiltersInRange)
{
    const struct
    {
        int rate, length;
    } rates[] = {{8000, 80}, {16000, 160}, {32000, 320}};
    for (const auto& r : rates)
        for (int halfPeriod = 0; halfPeriod <= 12; ++halfPeriod)
        {
            ASSERT_EQ(Vad_Init(&vad), 0);
            uint32_t seed = 12345u + static_cast<uint32_t>(halfPeriod);
            int16_t frame[320];
            for (int n = 0, at = 0; n < 100; ++n)
            {
                for (int i = 0; i < r.length; ++i, ++at)
                {
                    // Half-period 0: a random full-scale signal.
                    seed = seed * 1664525u + 1013904223u;
                    const bool high = halfPeriod == 0 ? (seed >> 31) != 0 : (at / halfPeriod) % 2 == 0;
                    frame[i] = high ? 32767 : -32768;
                }
                const int decision = Vad_Process(&vad, r.rate, frame, r.length);
                ASSERT_GE(decision, 0) << r.rate << " Hz, half period " << halfPeriod;
                ASSERT_LE(decision, 1) << r.rate << " Hz, half period " << halfPeriod;
            }
        }
}

TEST_F(VadFixture, FrameCounterStopsAtItsTopInsteadOfWrapping)
{
    // After 32767 frames with energy (about 5.5 minutes) the 16-bit counter must not turn
    // negative, which would reset the minimum tracking to its start value.
    std::vector<double> noise = voice_signals::noise(160 * 4, 2000.0, 9);
    vad.frameCounter = 32766;
    for (int f = 0; f < 4; f++)
    {
        int16_t frame[160];
        for (int i = 0; i < 160; i++)
        {
            frame[i] = (int16_t)noise[f * 160 + i];
        }
        ASSERT_GE(Vad_Process(&vad, 16000, frame, 160), 0);
        EXPECT_EQ(vad.frameCounter, 32767);
    }
    for (int c = 0; c < VAD_NUM_CHANNELS; c++)
    {
        EXPECT_NE(vad.meanValue[c], 1600) << "the smoothed minimum keeps tracking";
    }
}

} // namespace
