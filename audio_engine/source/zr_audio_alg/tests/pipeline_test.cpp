// Single-mic pipeline behind the three exported entry points: argument checks, buffering,
// loss handling, resynchronisation, the status word, the echo reset, and echo removal end to end.
#include <gtest/gtest.h>

#include "test_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio_extMic_interface.h"
#include "echo_scenario.h"
#include "source/mic/audio_alg_mms.h"
#include "source/mic/audio_alg_swm.h"
#include "source/apm/agc/apm_agc_analog_agc.h"

namespace
{

struct Instance
{
    std::unique_ptr<uint8_t[]> memory{new uint8_t[0xA0000]};
    swmObj* obj() { return reinterpret_cast<swmObj*>(memory.get()); }
    void* raw() { return memory.get(); }
};

std::vector<int16_t> frameOf(int16_t value)
{
    return std::vector<int16_t>(160, value);
}

// The modules' state is the process's: each test starts from a disarmed
// library, as a process does, and leaves it so.
class SwmEntryPoints : public ::testing::Test
{
protected:
    void SetUp() override { audio_extMic_deInit(); }
    void TearDown() override { audio_extMic_deInit(); }
};

TEST_F(SwmEntryPoints, WiringAndArgumentChecks)
{
    ASSERT_EQ(audio_extMic_init(), 0);
    EXPECT_EQ(AEW_External_reset, &exMic_swm_reset);
    EXPECT_EQ(AEW_External_push, &exMic_swm_push);
    EXPECT_EQ(AEW_External_process, &exMic_swm_process);
    Instance inst;
    uint8_t header[12] = {0};
    std::vector<int16_t> frame = frameOf(100), out = frameOf(7);
    unsigned status = 0;

    // Nothing works before the first reset.
    EXPECT_EQ(AEW_External_push(inst.raw(), header, frame.data(), 160), -1);
    EXPECT_EQ(AEW_External_process(inst.raw(), out.data(), frame.data(), &status, 160), -1);
    EXPECT_EQ(exMic_swm_echo_reset(inst.raw()), -1);

    EXPECT_EQ(AEW_External_reset(nullptr, 0xA0000, 160, 2), -1);
    EXPECT_EQ(AEW_External_reset(inst.raw(), 0xA0000, 160, 3), -1);
    EXPECT_EQ(AEW_External_reset(inst.raw(), 0xA0000, 160, -1), -1);
    EXPECT_EQ(AEW_External_reset(inst.raw(), 0xA0000, 4000, 2), -1);
    for (int spk : {0, 1, 2})
    {
        EXPECT_EQ(AEW_External_reset(inst.raw(), 0xA0000, 160, spk), 0);
        EXPECT_EQ(inst.obj()->spktype, spk);
    }
    EXPECT_LE(audioAlg_swm_getObjSize(), 0xA0000);

    // Before the first push, process succeeds and leaves the output alone.
    EXPECT_EQ(AEW_External_process(inst.raw(), out.data(), frame.data(), &status, 160), 0);
    EXPECT_EQ(out, frameOf(7));

    EXPECT_EQ(AEW_External_push(inst.raw(), header, frame.data(), 0), -1);
    EXPECT_EQ(AEW_External_push(inst.raw(), nullptr, frame.data(), 160), -1);
    EXPECT_EQ(AEW_External_push(inst.raw(), header, nullptr, 160), -1);
    EXPECT_EQ(AEW_External_process(inst.raw(), out.data(), frame.data(), &status, 159), -1);
    EXPECT_EQ(AEW_External_process(inst.raw(), out.data(), frame.data(), nullptr, 160), -1);
    EXPECT_EQ(AEW_External_process(inst.raw(), out.data(), nullptr, &status, 160), -1);
}

TEST_F(SwmEntryPoints, DeInitDisarmsUntilTheNextReset)
{
    ASSERT_EQ(audio_extMic_init(), 0);
    Instance inst;
    uint8_t header[12] = {0};
    std::vector<int16_t> frame = frameOf(100), out = frameOf(7);
    unsigned status = 0;
    ASSERT_EQ(AEW_External_reset(inst.raw(), 0xA0000, 160, 2), 0);
    ASSERT_EQ(AEW_External_push(inst.raw(), header, frame.data(), 160), 0);
    ASSERT_EQ(AEW_External_process(inst.raw(), out.data(), frame.data(), &status, 160), 0);

    ASSERT_EQ(audio_extMic_deInit(), 0);
    EXPECT_EQ(AEW_External_push(inst.raw(), header, frame.data(), 160), -1);
    out = frameOf(7);
    EXPECT_EQ(AEW_External_process(inst.raw(), out.data(), frame.data(), &status, 160), -1);
    EXPECT_EQ(out, frameOf(7));
    EXPECT_EQ(exMic_swm_echo_reset(inst.raw()), -1);
    std::vector<int16_t> block(6 * 160, 0);
    EXPECT_EQ(exMic_mms_push(inst.raw(), header, block.data(), (int)block.size(), 0, 0), -1);
    EXPECT_EQ(exMic_mms_process(inst.raw(), out.data(), frame.data(), &status, 160), -1);

    // A new init and reset bring the instance back.
    ASSERT_EQ(audio_extMic_init(), 0);
    ASSERT_EQ(AEW_External_reset(inst.raw(), 0xA0000, 160, 2), 0);
    EXPECT_EQ(AEW_External_push(inst.raw(), header, frame.data(), 160), 0);
    EXPECT_EQ(AEW_External_process(inst.raw(), out.data(), frame.data(), &status, 160), 0);
    EXPECT_EQ(exMic_swm_echo_reset(inst.raw()), 0);
}

TEST(SwmPipeline, PushThenProcessReturnsTheBlockAtOnce)
{
    Instance inst;
    ASSERT_EQ(exMic_swm_reset(inst.raw(), 0xA0000, 160, 2), 0);
    uint8_t header[12] = {0};
    std::vector<int16_t> near = frameOf(0), far = frameOf(0), out = frameOf(7);
    for (int i = 0; i < 160; i++)
    {
        near[i] = (int16_t)(3000 * std::sin(i * 0.3));
    }
    unsigned status = 99;
    ASSERT_EQ(exMic_swm_push(inst.raw(), header, near.data(), 160), 0);
    ASSERT_EQ(exMic_swm_process(inst.raw(), out.data(), far.data(), &status, 160), 0);
    EXPECT_EQ(inst.obj()->capLen, 0);
    EXPECT_EQ(inst.obj()->outLen, 0) << "the processed block was returned";
    EXPECT_NE(out, frameOf(7));
    EXPECT_LE(status, 32767u);

    // No new near samples: nothing to process and nothing waiting, so zeros come out.
    out = frameOf(7);
    ASSERT_EQ(exMic_swm_process(inst.raw(), out.data(), far.data(), &status, 160), 0);
    EXPECT_EQ(out, frameOf(0));
}

TEST(SwmPipeline, TwoBlocksWhenThreeAreBuffered)
{
    Instance inst;
    ASSERT_EQ(exMic_swm_reset(inst.raw(), 0xA0000, 160, 2), 0);
    uint8_t header[12] = {0};
    std::vector<int16_t> frame = frameOf(500), out(160);
    for (int i = 0; i < 3; i++)
    {
        ASSERT_EQ(exMic_swm_push(inst.raw(), header, frame.data(), 160), 0);
    }
    swmObj* obj = inst.obj();
    obj->playLen = 480; // far end already buffered (silence)
    unsigned status;
    ASSERT_EQ(exMic_swm_process(inst.raw(), out.data(), frame.data(), &status, 160), 0);
    EXPECT_EQ(obj->capLen, 160);
    EXPECT_GE(obj->playLen, 320);
    EXPECT_LE(obj->playLen, 321);
    EXPECT_EQ(obj->outLen, 160) << "two blocks processed, one returned";
}

// The gain control's microphone level belongs to its instance, in both
// pipelines: a second stream (or the next call) in the same process starts
// from its own level and follows only what it hears itself. The pipelines'
// fixed-digital mode passes the level through unchanged, so each instance's
// gain control is switched to the adaptive mode here, in which the level
// moves from block to block.
TEST(Pipelines, EachInstanceKeepsItsOwnGainControlLevel)
{
    struct Pipeline
    {
        const char* name;
        // Resets the instance in `memory`; its gain control.
        AgcInst* (*start)(void* memory);
        // One 10 ms frame of `near` (16 kHz) through the instance; its level after it.
        int32_t (*step)(void* memory, const std::vector<int16_t>& near);
    };
    static const Pipeline pipelines[] = {
        {"single microphone",
         [](void* m) -> AgcInst* {
             return exMic_swm_reset(m, 0xA0000, 160, 2) == 0 ? &reinterpret_cast<swmObj*>(m)->agc : nullptr;
         },
         [](void* m, const std::vector<int16_t>& near) {
             uint8_t header[12] = {0};
             std::vector<int16_t> far(160, 0), out(160);
             unsigned status = 0;
             EXPECT_EQ(exMic_swm_push(m, header, near.data(), 160), 0);
             EXPECT_EQ(exMic_swm_process(m, out.data(), far.data(), &status, 160), 0);
             return reinterpret_cast<swmObj*>(m)->agcLevel;
         }},
        {"three microphones",
         [](void* m) -> AgcInst* {
             // Its instance, aligned within the memory, fits in the single pipeline's.
             return audioAlg_mms_getObjSize() + 16 <= 0xA0000 && exMic_mms_reset(m, 0, 160, 1, 3, 1) == 0
                        ? &audioAlg_mms_instance(m)->agc
                        : nullptr;
         },
         [](void* m, const std::vector<int16_t>& near) {
             uint8_t header[12] = {0};
             std::vector<int16_t> block(near), far(160, 0), out(160);
             block.insert(block.end(), near.begin(), near.end());
             block.insert(block.end(), near.begin(), near.end());
             unsigned status = 0;
             EXPECT_EQ(exMic_mms_push(m, header, block.data(), (int)block.size(), 0, 0), 0);
             EXPECT_EQ(exMic_mms_process(m, out.data(), far.data(), &status, 160), 0);
             return audioAlg_mms_instance(m)->agcLevel;
         }},
    };
    constexpr int kFrames = 600;
    for (const Pipeline& p : pipelines)
    {
        TABLE_ROW_TRACE(pipelines, p);
        const auto start = [&](Instance& inst) {
            AgcInst* agc = p.start(inst.raw());
            ASSERT_NE(agc, nullptr) << p.name;
            ASSERT_EQ(Apm_AgcInit(agc, 0, 255, 1, 16000), 0);
            ASSERT_EQ(Apm_AgcSetConfig(agc, Apm_AgcPackConfig(23, 2, 0)), 0);
        };
        // A 440 Hz tone at `amplitude`, frame `frame` of it.
        const auto step = [&](Instance& inst, int frame, double amplitude) {
            std::vector<int16_t> near(160);
            for (int i = 0; i < 160; i++)
                near[i] =
                    (int16_t)std::lround(amplitude * std::sin(2 * M_PI * 440 * (frame * 160 + i) / 16000.0));
            return p.step(inst.raw(), near);
        };
        // A quiet talker's level alone in the process.
        Instance alone;
        ASSERT_NO_FATAL_FAILURE(start(alone));
        std::vector<int32_t> expected;
        for (int f = 0; f < kFrames; f++)
            expected.push_back(step(alone, f, 300));
        ASSERT_NE(*std::min_element(expected.begin(), expected.end()),
                  *std::max_element(expected.begin(), expected.end()))
            << p.name << ": the adaptive gain control moves its level";
        // Block by block the pipeline hands its gain control the level it gave
        // the block before, as the gain control carries it on its own (in the
        // adaptive mode without the microphone's analysis its level follows time
        // alone, not the samples).
        AgcInst own;
        ASSERT_EQ(Apm_AgcInit(&own, 0, 255, 1, 16000), 0);
        ASSERT_EQ(Apm_AgcSetConfig(&own, Apm_AgcPackConfig(23, 2, 0)), 0);
        std::vector<int32_t> carried;
        int32_t level = 0;
        for (int f = 0; f < kFrames; f++)
        {
            std::vector<int16_t> block(160, 0);
            uint8_t saturation = 0;
            ASSERT_EQ(Apm_AgcProcess(&own, block.data(), nullptr, 160, block.data(), nullptr, level, &level,
                                     0, &saturation),
                      0);
            carried.push_back(level);
        }
        EXPECT_EQ(expected, carried) << p.name << ": the level carried from block to block";

        // The same talker as a second stream, started while a loud one runs beside it.
        Instance first, second;
        ASSERT_NO_FATAL_FAILURE(start(first));
        for (int f = 0; f < kFrames / 2; f++)
            step(first, f, 20000);
        ASSERT_NO_FATAL_FAILURE(start(second));
        std::vector<int32_t> got;
        for (int f = 0; f < kFrames; f++)
        {
            step(first, kFrames / 2 + f, 20000);
            got.push_back(step(second, f, 300));
        }
        EXPECT_EQ(got, expected) << p.name << ": the second stream's level follows its own talker alone";
    }
}

TEST(SwmPipeline, LossStatisticsAndProtection)
{
    struct Case
    {
        uint16_t last, seq;
        int16_t lost;
    };
    const Case cases[] = {{0, 0, 0}, {0, 5, 640}, {10, 13, 320}, {10, 11, 0}, {13, 12, 0}, {65535, 0, 0}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        g_SwmLastSeqNumber = c.last;
        uint8_t header[12] = {0x80, 0x00, (uint8_t)(c.seq >> 8), (uint8_t)(c.seq & 0xFF)};
        EXPECT_EQ(audioAlg_swmLossFramesStat(header, 160), c.lost) << c.last << "->" << c.seq;
        EXPECT_EQ(g_SwmLastSeqNumber, c.seq);
        uint16_t word;
        std::memcpy(&word, header + 2, 2);
        EXPECT_EQ(word, c.seq) << "header converted to host order in place";
    }

    Instance inst;
    ASSERT_EQ(exMic_swm_reset(inst.raw(), 0xA0000, 160, 2), 0);
    swmObj* obj = inst.obj();
    for (int i = 0; i < 500; i++)
    {
        obj->playBuf[i] = (int16_t)i;
    }
    obj->playLen = 500;
    obj->lossLen = 320;
    audioAlg_swmLossFramesProtect(obj);
    EXPECT_EQ(obj->playLen, 180);
    EXPECT_EQ(obj->playBuf[0], 320);
    obj->lossLen = 1000;
    audioAlg_swmLossFramesProtect(obj);
    EXPECT_EQ(obj->playLen, 0);
    // A loss count that wrapped negative in 16 bits drops nothing instead of corrupting memory.
    obj->playLen = 100;
    obj->lossLen = -17536;
    audioAlg_swmLossFramesProtect(obj);
    EXPECT_EQ(obj->playLen, 100);
}

TEST(SwmPipeline, ResynchronisesWhenSidesDrift)
{
    Instance inst;
    ASSERT_EQ(exMic_swm_reset(inst.raw(), 0xA0000, 160, 2), 0);
    uint8_t header[12] = {0};
    std::vector<int16_t> frame = frameOf(200), out(160);
    for (int i = 0; i < 6; i++)
    {
        ASSERT_EQ(exMic_swm_push(inst.raw(), header, frame.data(), 160), 0);
    }
    int before = g_SwmDiffResetCount;
    unsigned status;
    ASSERT_EQ(exMic_swm_process(inst.raw(), out.data(), frame.data(), &status, 160), 0);
    EXPECT_EQ(g_SwmDiffResetCount, before + 1);
    EXPECT_EQ(inst.obj()->capLen, 0);
    EXPECT_EQ(inst.obj()->playLen, 0);

    // Capture overflow: more than 1280 buffered samples drops the push.
    for (int i = 0; i < 8; i++)
    {
        ASSERT_EQ(exMic_swm_push(inst.raw(), header, frame.data(), 160), 0);
    }
    EXPECT_EQ(inst.obj()->capLen, 1280);
    ASSERT_EQ(exMic_swm_push(inst.raw(), header, frame.data(), 160), 0);
    EXPECT_EQ(inst.obj()->capLen, 1280);
}

// Runs the echo scenario through the entry points the way the echo backend does.
std::vector<int16_t> runBackend(void* inst, const echo_scenario::Scenario& s, size_t frames,
                                unsigned* lastStatus)
{
    std::vector<int16_t> out(frames * 160);
    for (size_t f = 0; f < frames; f++)
    {
        uint8_t header[12] = {0};
        std::vector<int16_t> rec(s.mic.begin() + f * 160, s.mic.begin() + (f + 1) * 160);
        AEW_External_push(inst, header, rec.data(), 160);
        AEW_External_process(inst, rec.data(), &s.far[f * 160], lastStatus, 160);
        std::copy(rec.begin(), rec.end(), out.begin() + f * 160);
    }
    return out;
}

TEST(SwmPipeline, RemovesEchoAndStatusStartsDefined)
{
    echo_scenario::Scenario s = echo_scenario::make(12.0, false);
    size_t frames = s.mic.size() / 160;
    // Memory full of garbage: everything the pipeline reads must be set by the reset.
    Instance a, b;
    std::memset(a.raw(), 0xA5, 0xA0000);
    std::memset(b.raw(), 0x00, 0xA0000);
    audio_extMic_init();
    unsigned statusA = 12345, statusB = 54321;
    ASSERT_EQ(AEW_External_reset(a.raw(), 0xA0000, 160, 2), 0);
    std::vector<int16_t> outA = runBackend(a.raw(), s, frames, &statusA);
    ASSERT_EQ(AEW_External_reset(b.raw(), 0xA0000, 160, 2), 0);
    std::vector<int16_t> outB = runBackend(b.raw(), s, frames, &statusB);
    EXPECT_EQ(outA, outB) << "the result does not depend on the memory's previous content";
    EXPECT_EQ(statusA, statusB);
    EXPECT_LE(statusA, 32767u);

    // Over the second half, where the far end talks, little of the echo is left.
    size_t from = s.mic.size() / 2;
    double reduction = echo_scenario::erleDb(s.mic, outA, s.far, from, frames * 160);
    std::printf("echo reduction through the pipeline: %.1f dB\n", reduction);
    EXPECT_GT(reduction, 15.0);
}

TEST(SwmPipeline, NearEndTalkerLeavesInTheCallThatTookItIn)
{
    // A talker after half a second of room noise, nobody at the far end.
    echo_scenario::Scenario s;
    const std::vector<int16_t> talk =
        echo_scenario::speech("Hello, can everybody hear me in the room?", 6000);
    const size_t from = 8000, to = from + talk.size() / 160 * 160;
    s.mic.assign(to + 4 * 160, 0);
    s.far.assign(s.mic.size(), 0);
    std::mt19937 rng(9);
    std::normal_distribution<double> gauss(0.0, 10.0);
    for (size_t i = 0; i < s.mic.size(); i++)
        s.mic[i] = (int16_t)std::lround(gauss(rng) + (i >= from && i < to ? talk[i - from] : 0));
    Instance inst;
    audio_extMic_init();
    ASSERT_EQ(AEW_External_reset(inst.raw(), 0xA0000, 160, 2), 0);
    unsigned status = 0;
    const std::vector<int16_t> out = runBackend(inst.raw(), s, s.mic.size() / 160, &status);

    // The stages together (high-pass, canceller, gain, shapers) lag the
    // talker by 87 samples: the canceller's residual-echo stage's 64 (its
    // gain filter's delay) and the minimum-phase filters' delay at the
    // voice's low frequencies. A stage that waits for its next frame adds
    // 160, a linear-phase 160-tap filter 80; every such sample is one more on
    // the send path.
    int best = -1;
    double bestCorr = -1;
    for (int lag = 0; lag <= 3 * 160; lag++)
    {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = from; i < to; i++)
        {
            xy += (double)s.mic[i] * out[i + lag];
            xx += (double)s.mic[i] * s.mic[i];
            yy += (double)out[i + lag] * out[i + lag];
        }
        const double c = xy / std::sqrt(std::max(xx * yy, 1.0));
        if (c > bestCorr)
        {
            bestCorr = c;
            best = lag;
        }
    }
    EXPECT_LT(best, 120) << "the talker leaves " << best << " samples late";
    // The shapers' phase leaves a correlation of 0.68 at the best lag (0.44
    // with the linear-phase high-pass): the talker does pass.
    EXPECT_GT(bestCorr, 0.5);
}

TEST(SwmPipeline, EchoResetRestartsTheCanceller)
{
    echo_scenario::Scenario s = echo_scenario::make(4.0, false);
    Instance inst;
    audio_extMic_init();
    ASSERT_EQ(AEW_External_reset(inst.raw(), 0xA0000, 160, 2), 0);
    unsigned status;
    runBackend(inst.raw(), s, s.mic.size() / 160, &status);
    AexState* aec = &inst.obj()->aec;
    ASSERT_GT(aec->frameCount, 0);
    bool adapted = false;
    for (int i = 0; i < AEX_MAX_WEIGHTS && !adapted; i++)
    {
        adapted = aec->bgWeights[i] != 0;
    }
    ASSERT_TRUE(adapted);
    ASSERT_EQ(exMic_swm_echo_reset(inst.raw()), 0);
    EXPECT_EQ(aec->frameCount, 0);
    for (int i = 0; i < AEX_MAX_WEIGHTS; i++)
    {
        ASSERT_EQ(aec->bgWeights[i], 0) << i;
        ASSERT_EQ(aec->fgWeights[i], 0) << i;
    }
    EXPECT_EQ(g_swmPushStartFlag, 1) << "the pipeline keeps running";
}

TEST(EntryPoints, FrameSizesTheCancellerCannotServeAreRefusedUntouched)
{
    // The single-mic reset took up to 480 samples and the multi-mic one up to 160: with fewer than 160
    // the canceller needed more tail blocks than it holds, with more its stages ran past their buffers.
    audio_extMic_init();
    Instance running;
    ASSERT_EQ(AEW_External_reset(running.raw(), 0xA0000, 160, 2), 0);
    const int32_t swmArmed = g_swmModuleInitFlag, pushStarted = g_swmPushStartFlag;
    const int32_t mmsArmed = g_mmsModuleInitFlag;
    const size_t mmsBytes = (size_t)audioAlg_mms_getObjSize() + 16;
    const int sizes[] = {-160, 1, 80, 159, 161, 320, 480};
    for (int framesize : sizes)
    {
        SCOPED_TRACE(framesize);
        std::vector<uint8_t> swm(0xA0000, 0x5A), mms(mmsBytes, 0x5A);
        EXPECT_EQ(AEW_External_reset(swm.data(), 0xA0000, framesize, 2), -1);
        EXPECT_EQ(exMic_mms_reset(mms.data(), 0, framesize, 0, 5, 1), -1);
        auto untouched = [](const std::vector<uint8_t>& m) {
            return std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 0x5A; });
        };
        EXPECT_TRUE(untouched(swm));
        EXPECT_TRUE(untouched(mms));
    }
    EXPECT_EQ(g_swmModuleInitFlag, swmArmed);
    EXPECT_EQ(g_swmPushStartFlag, pushStarted);
    EXPECT_EQ(g_mmsModuleInitFlag, mmsArmed);

    // Called directly, the pipeline's own initialisation reports the refusal and leaves its canceller out.
    Instance direct;
    EXPECT_EQ(audioAlg_swmInit(direct.obj(), 80, 2), AEX_ERR_FRAME_SIZE);
    EXPECT_EQ(direct.obj()->swmConfig.aecEnable, 0);
    EXPECT_EQ(direct.obj()->aec.ready, 0);

    // With the module armed by another instance, an instance never reset has no canceller to reset.
    std::vector<uint8_t> zeroed(0xA0000, 0);
    EXPECT_EQ(exMic_swm_echo_reset(zeroed.data()), -1);
    EXPECT_EQ(exMic_swm_echo_reset(running.raw()), 0);
}

} // namespace
