// Multi-mic modules and pipeline: echo-path combination and selection, microphone mixing with
// hysteresis, the detector's off switch, and the pipeline's entry points and reference handling.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio_extMic_interface.h"
#include "source/mic/audio_alg_mms.h"
#include "voice_signals.h"

namespace
{

using Mics = int16_t[MMS_MAX_MICS][MMS_BLOCK];

void fill(Mics& mics, const int16_t (&levels)[MMS_MAX_MICS], int phase = 0)
{
    for (int c = 0; c < MMS_MAX_MICS; c++)
    {
        for (int i = 0; i < MMS_BLOCK; i++)
        {
            mics[c][i] = (int16_t)(((i + phase) % 16 < 8 ? 1 : -1) * levels[c]);
        }
    }
}

TEST(MmsEchoPath, ModeZeroSumsScaledActiveMics)
{
    MmsEchoObj sel;
    Mms_EchoInit(&sel, 5, 0);
    Mics mics;
    fill(mics, {1000, 2000, 3000, 4000, 5000});
    float scores[3] = {0.2f, 0.3f, 0.5f};
    int16_t out[MMS_BLOCK];
    Mms_EchoSetMicState(&sel, 3, 0);
    Mms_EchoSetMicState(&sel, 4, 0);
    Mms_EchoProcess(&sel, scores, mics, out);
    // Neither mic 3 nor 4 active: channels 0..2 at 16384/32768, 3..4 at 0.
    EXPECT_EQ(out[0], (16384 * (1000 + 2000 + 3000)) >> 15);
    Mms_EchoSetMicState(&sel, 3, 1);
    Mms_EchoProcess(&sel, scores, mics, out);
    // One of them active: 8192 for 0..2, 16384 for the active one (mic 4 stays off).
    EXPECT_EQ(out[0], (8192 * 6000 + 16384 * 4000) >> 15);
}

TEST(MmsEchoPath, SelectionFadesBetweenMixAndEchoPath)
{
    MmsEchoObj sel;
    Mms_EchoInit(&sel, 5, 1);
    std::vector<int16_t> echoPath(MMS_BLOCK, 1000), mix(MMS_BLOCK, 1000), out(MMS_BLOCK);
    Mms_EchoSetEchoState(&sel, 3000); // no echo
    Mms_EchoSetFarendEng(&sel, 0);
    for (int b = 0; b < 40; b++)
    {
        Mms_EchoSelection(&sel, echoPath.data(), mix.data(), out.data());
    }
    for (auto& v : echoPath)
    {
        v = 4000;
    }
    Mms_EchoSetFarendEng(&sel, 500); // echo starts
    Mms_EchoSelection(&sel, echoPath.data(), mix.data(), out.data());
    EXPECT_LT(out[0], 4000);
    for (int i = 9; i < MMS_BLOCK; i++)
    {
        ASSERT_EQ(out[i], 4000) << i;
    }
    Mms_EchoSetFarendEng(&sel, 0);
    Mms_EchoSetEchoState(&sel, 3000); // echo ends: back to the mix over 640 samples
    std::vector<int16_t> all;
    for (int b = 0; b < 5; b++)
    {
        Mms_EchoSelection(&sel, echoPath.data(), mix.data(), out.data());
        all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_NEAR(all[0], 4000, 20);
    EXPECT_NEAR(all[319], (4000 + all[700]) / 2, 60) << "linear halfway";
    EXPECT_EQ(all[700], all[799]) << "settled on the level-matched mix";
    EXPECT_LT(all[700], 4000);
}

TEST(MmsMix, HysteresisAndPreferenceForTheFirstThree)
{
    MmsMixObj mix;
    Mms_MixInit(&mix, 160, 5);
    Mics mics;
    int16_t out[MMS_BLOCK];
    // Silence never changes the main channel.
    fill(mics, {0, 10, 20, 30, 40});
    for (int b = 0; b < 20; b++)
    {
        Mms_MixProcess(&mix, mics, out);
    }
    EXPECT_EQ(mix.curOrder[0], 0);
    // Channel 1 louder by 10 %: not enough to take over from channel 0.
    fill(mics, {3000, 3300, 100, 100, 100});
    for (int b = 0; b < 50; b++)
    {
        Mms_MixProcess(&mix, mics, out);
    }
    EXPECT_EQ(mix.curOrder[0], 0);
    // Channel 1 at twice the level takes over and the output follows it after the crossfade.
    fill(mics, {3000, 6000, 100, 100, 100});
    for (int b = 0; b < 50; b++)
    {
        Mms_MixProcess(&mix, mics, out);
    }
    EXPECT_EQ(mix.curOrder[0], 1);
    EXPECT_EQ(out[0], mics[1][0]);
    // Channel 4 loudest, but by less than the smoothed ratio 1454/1024: the best of 0..2 is used.
    fill(mics, {100, 5000, 100, 100, 6500});
    for (int b = 0; b < 50; b++)
    {
        Mms_MixProcess(&mix, mics, out);
    }
    EXPECT_EQ(mix.curOrder[0], 1);
    // Clearly louder (3x) channel 4 wins once the ratio has risen.
    fill(mics, {100, 2000, 100, 100, 6500});
    for (int b = 0; b < 100; b++)
    {
        Mms_MixProcess(&mix, mics, out);
    }
    EXPECT_EQ(mix.curOrder[0], 4);
}

TEST(MmsMainPath, OffSwitchLeavesScoresAtZero)
{
    static MmsMainPathObj det;
    Mms_MainPathDetectInit(&det, 1);
    Mics mics;
    fill(mics, {3000, 2000, 1000, 0, 0});
    std::vector<int16_t> far(MMS_BLOCK, 2000);
    float scores[3] = {0, 0, 0};
    for (int b = 0; b < 300; b++)
    {
        Mms_MainPathDetectProcess(&det, mics, far.data(), MMS_BLOCK, 0, scores);
    }
    EXPECT_EQ(scores[0], 0.0f);
    EXPECT_EQ(det.valid, 0);
    Mms_MainPathDetectDeInit(&det);
    float sorted[4];
    int idx[4];
    const float v[4] = {0.1f, 0.7f, 0.3f, 0.5f};
    Mms_MainPathDetectSort(v, 4, sorted, idx);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[3], 0);
    EXPECT_FLOAT_EQ(MMS_FrameAbs(far.data(), MMS_BLOCK), 1000.0f);
}

struct MmsInstance
{
    std::unique_ptr<uint8_t[]> memory;
    MmsInstance() : memory(new uint8_t[audioAlg_mms_getObjSize() + 16]) {}
    void* raw() { return memory.get(); }
    mmsObj* obj() { return audioAlg_mms_instance(memory.get()); }
};

// The modules' state is the process's: each test starts from a disarmed
// library, as a process does, and leaves it so.
class MmsPipeline : public ::testing::Test
{
protected:
    void SetUp() override { audio_extMic_deInit(); }
    void TearDown() override { audio_extMic_deInit(); }
};

TEST_F(MmsPipeline, EntryPointsAndReferenceChannel)
{
    MmsInstance inst;
    uint8_t header[12] = {0};
    std::vector<int16_t> block(6 * 160, 0), out(160, 7), far(160, 9000);
    unsigned status;
    EXPECT_EQ(exMic_mms_push(inst.raw(), header, block.data(), (int)block.size(), 0, 0), -1)
        << "before reset";
    EXPECT_EQ(exMic_mms_reset(nullptr, 0, 160, 0, 5, 0), -1);
    EXPECT_EQ(exMic_mms_reset(inst.raw(), 0, 160, 2, 5, 0), -1);
    EXPECT_EQ(exMic_mms_reset(inst.raw(), 0, 160, 0, 5, 3), -1);
    ASSERT_EQ(exMic_mms_reset(inst.raw(), 0, 160, 0, 5, 0), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(inst.obj()) % 16, 0u);
    EXPECT_EQ(exMic_mms_process(inst.raw(), out.data(), far.data(), &status, 100), -1);
    EXPECT_EQ(exMic_mms_push(inst.raw(), header, block.data(), 0, 0, 0), -1);

    // spktype 0: the sixth channel of the pushed block is the reference; process ignores far.
    for (int i = 0; i < 160; i++)
    {
        block[5 * 160 + i] = (int16_t)(1000 + i);
    }
    ASSERT_EQ(exMic_mms_push(inst.raw(), header, block.data(), (int)block.size(), 0, 0), 0);
    EXPECT_EQ(inst.obj()->capLen, 160);
    EXPECT_EQ(inst.obj()->playLen, 160);
    EXPECT_EQ(inst.obj()->playBuf[5], 1005);
    // Interleaved: sample i of channel j at i * 6 + j.
    std::vector<int16_t> inter(6 * 80, 0);
    for (int i = 0; i < 80; i++)
    {
        inter[i * 6 + 5] = (int16_t)(-i);
        inter[i * 6 + 2] = (int16_t)(i * 3);
    }
    ASSERT_EQ(exMic_mms_push(inst.raw(), header, inter.data(), (int)inter.size(), 0, 1), 0);
    EXPECT_EQ(inst.obj()->playBuf[160 + 7], -7);
    EXPECT_EQ(inst.obj()->capBuf[2][160 + 7], 21);
    ASSERT_EQ(exMic_mms_process(inst.raw(), out.data(), far.data(), &status, 160), 0);
    EXPECT_LE(status, 32767u);
    EXPECT_EQ(inst.obj()->capLen, 80);
    EXPECT_EQ(inst.obj()->playLen, 80) << "the far frame of process was not appended";
}

TEST_F(MmsPipeline, ProcessesSpeechFromThreeMicrophones)
{
    const std::vector<int16_t>& s = voice_signals::defaultSpeech();
    ASSERT_GT(s.size(), 32000u);
    MmsInstance inst;
    ASSERT_EQ(exMic_mms_reset(inst.raw(), 0, 160, 1, 3, 1), 0);
    std::vector<int16_t> silence(160, 0), out(160);
    double ein = 0, eout = 0;
    unsigned status;
    for (size_t b = 0; b + 160 <= 32000; b += 160)
    {
        std::vector<int16_t> block(3 * 160);
        for (int i = 0; i < 160; i++)
        {
            block[i] = s[b + i];
            block[160 + i] = (int16_t)(s[b + i] / 2);
            block[320 + i] = (int16_t)(s[b + i] / 4);
        }
        uint8_t header[12] = {0};
        ASSERT_EQ(exMic_mms_push(inst.raw(), header, block.data(), (int)block.size(), 0, 0), 0);
        ASSERT_EQ(exMic_mms_process(inst.raw(), out.data(), silence.data(), &status, 160), 0);
        for (int i = 0; i < 160; i++)
        {
            ein += (double)s[b + i] * s[b + i];
            eout += (double)out[i] * out[i];
        }
    }
    EXPECT_GT(eout, ein * 0.05) << "near-end speech without far end passes the pipeline";
}

} // namespace
