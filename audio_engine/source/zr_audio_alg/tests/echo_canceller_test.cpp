// The echo canceller on a synthetic echo path, its interface and its reset.
#include "echo_scenario.h"
#include "source/apm/aec/apm_aex_stages.h"

#include <gtest/gtest.h>

#include "test_table.h"

#include <cstring>
#include <memory>
#include <random>

namespace
{

using echo_scenario::kFrame;

std::unique_ptr<AexState> makeCanceller()
{
    auto st = std::make_unique<AexState>();
    EXPECT_EQ(Apm_AexInit(st.get(), 160, 4800, 16000, 1, 0.2f), 0);
    return st;
}

// Runs mic and far through the canceller from sample `from` to `to`; returns the output.
std::vector<int16_t> cancel(AexState* st, const std::vector<int16_t>& mic, const std::vector<int16_t>& far,
                            size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, mic.size());
    std::vector<int16_t> out(mic.size(), 0);
    for (size_t f = from; f + kFrame <= to; f += kFrame)
    {
        int16_t farFrame[kFrame];
        std::memcpy(farFrame, &far[f], sizeof(farFrame));
        Apm_AexProcess(st, &mic[f], farFrame, &out[f]);
    }
    return out;
}

const echo_scenario::Scenario& farOnly()
{
    static const echo_scenario::Scenario s = echo_scenario::make(20, false);
    return s;
}

const echo_scenario::Scenario& doubleTalk()
{
    static const echo_scenario::Scenario s = echo_scenario::make(20, true);
    return s;
}

// Thresholds: the echo is 45 dB above the background noise, so the noise does
// not cap the measure below 40 dB. After 14 s of speech the linear filter
// alone removes 20-25 dB of this 128 ms room and the residual-echo stage
// takes the rest; 30 dB of echo return loss enhancement is where the echo of
// a loud loudspeaker sinks below the room noise of a quiet office.
constexpr double kConvergedErleDb = 30.0;

TEST(EchoCanceller, ConvergesOnASyntheticRoom)
{
    const auto& s = farOnly();
    auto st = makeCanceller();
    const auto out = cancel(st.get(), s.mic, s.far);
    const size_t n = s.mic.size();
    EXPECT_GT(echo_scenario::erleDb(s.echo, out, s.far, n - 6 * 16000, n), kConvergedErleDb);
    EXPECT_EQ(st->converged, 1);
    // The bulk delay of 480 samples puts the echo's main energy in block 3.
    EXPECT_EQ(Apm_AexGetDelay(st.get()), 3);
    int32_t farEnergy = 0, nearToEcho = -1;
    Apm_AexGetFarEng(st.get(), &farEnergy);
    Apm_AexGetNearToEcho(st.get(), &nearToEcho);
    EXPECT_GT(farEnergy, 0);
    EXPECT_GE(nearToEcho, 0);
    EXPECT_LE(nearToEcho, 3072);
    EXPECT_GE(st->skewRatio, 0.9999);
    EXPECT_LE(st->skewRatio, 1.0001);
}

TEST(EchoCanceller, DoubleTalkNeitherDivergesNorRemovesTheNearTalker)
{
    const auto& s = doubleTalk();
    auto st = makeCanceller();
    const auto out = cancel(st.get(), s.mic, s.far);
    const size_t n = s.mic.size();
    // After the near-end talker stops the filter still cancels the echo.
    EXPECT_GT(echo_scenario::erleDb(s.echo, out, s.far, n - 4 * 16000, n), kConvergedErleDb - 5);
    EXPECT_EQ(st->divergeCount, 0);
    // During double talk the near-end speech passes (within 10 dB).
    const double nearRms = echo_scenario::rms(s.nearSpeech, s.dtBegin, s.dtEnd);
    const double outRms = echo_scenario::rms(out, s.dtBegin, s.dtEnd);
    EXPECT_GT(20 * std::log10(outRms / nearRms), -10.0);
}

// A fresh canceller, the far end talking alone from the call's first word:
// the echo must go from the start, before the linear stage has learnt the
// path or the delay estimate has found it. The echo return loss enhancement
// over each stretch of the first four seconds, for paths of 30, 100 and
// 200 ms bulk delay (the 200 ms one's 128 ms tail runs past the linear
// stage's 300 ms, so the residual-echo stage takes more of it).
// Thresholds: the first half second holds the frames before the echo path
// has shown at its lag for long enough (60-80 ms of the first far word's
// echo, of 300-450 ms of echo in that half second, taken down only as far
// as a lag still being shown may take: 3 dB), so 12 dB there (measured
// 14-18; 11-15.5 where those frames passed whole);
// from then on the path is known at its lag from each far word's first
// frame: 25 dB over the next half second (the 200 ms path shows last), 45
// dB up to 2 s and 55 dB on (measured: 30-80, 50-67 and 63-65 dB). A stage
// that counted the path afresh at each far word let the first 80 ms of each
// word's echo through: 28-37 dB up to 2 s and 37-50 dB on.
TEST(EchoCanceller, EchoIsRemovedFromTheCallsStart)
{
    struct Stretch
    {
        double from, to, minDb;
    };
    const Stretch stretches[] = {{0.0, 0.5, 12.0}, {0.5, 1.0, 25.0}, {1.0, 2.0, 45.0}, {2.0, 4.0, 55.0}};
    for (const int bulkMs : {30, 100, 200})
    {
        const echo_scenario::Scenario s = echo_scenario::make(4, false, 1, bulkMs * 16);
        auto st = makeCanceller();
        const auto out = cancel(st.get(), s.mic, s.far);
        for (const Stretch& t : stretches)
        {
            const double db =
                echo_scenario::erleDb(s.echo, out, s.far, (size_t)(t.from * 16000), (size_t)(t.to * 16000));
            std::printf("%d ms path, %.1f-%.1f s: the echo leaves %.1f dB down\n", bulkMs, t.from, t.to, db);
            EXPECT_GT(db, t.minDb) << bulkMs << " ms path, " << t.from << "-" << t.to << " s";
        }
    }
}

TEST(EchoCanceller, SilenceGivesSilence)
{
    auto st = makeCanceller();
    std::vector<int16_t> zeros(100 * kFrame, 0);
    const auto out = cancel(st.get(), zeros, zeros);
    for (int16_t v : out)
        ASSERT_EQ(v, 0);
    EXPECT_EQ(st->divergeCount, 0);
    EXPECT_EQ(st->nearShift, 0);
}

TEST(EchoCancellerLinearStage, SilentMicrophoneAddsNoGradient)
{
    auto st = makeCanceller();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-15000, 15000);
    std::vector<int16_t> far(200 * kFrame), mic(200 * kFrame, 0);
    for (auto& v : far)
        v = (int16_t)d(rng);
    cancel(st.get(), mic, far);
    for (int k = 0; k < st->numBlocks * st->fftSize; k++)
        ASSERT_EQ(st->bgWeights[k], 0) << k;
}

TEST(EchoCancellerLinearStage, ClippingSuspendsAdaptation)
{
    const struct
    {
        const char* what;
        int16_t farSample, nearSample;
        int hold;
    } cases[] = {
        // Set to M + 1 = 31 before the gradient step, which counts this frame: 30 more frames follow.
        {"far end clips after pre-emphasis", -32768, 100, 30},
        // Seen at the output, after the gradient step: the next frame does not adapt.
        {"near end at 32000", 0, 32000, 1},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        auto st = makeCanceller();
        int16_t far[kFrame] = {}, near[kFrame] = {}, linear[kFrame];
        far[0] = 32767;
        far[1] = c.farSample;
        near[5] = c.nearSample;
        AexMdfProcess(st.get(), near, far, linear);
        EXPECT_EQ(st->adaptHold, c.hold) << c.what;
    }
}

// A reset learns the echo path afresh (the filters, the delay estimate and
// the start-up counters as in a fresh instance) but keeps what the room's
// noise and our own voice taught it: the noise suppressor's state, the
// comfort noise's level and whether we were heard talking by ourselves.
TEST(EchoCanceller, ResetLearnsTheEchoPathAfreshAndKeepsTheNoiseEstimate)
{
    const auto& s = doubleTalk();
    const size_t split = 12 * 16000;
    auto used = makeCanceller();
    cancel(used.get(), s.mic, s.far, 0, split);
    ASSERT_NE(used->frameCount, 0);
    ASSERT_NE(used->cngFrames, 0);
    const AexNsInst nsBefore = used->ns;
    const int32_t cngFramesBefore = used->cngFrames, aloneBefore = used->nearAloneSeen;
    ASSERT_EQ(Apm_AexReset(used.get()), 0);
    auto fresh = makeCanceller();
    EXPECT_EQ(used->frameCount, fresh->frameCount);
    EXPECT_EQ(used->startupFrames, 0);
    EXPECT_EQ(used->startupMuteFrames, 0);
    EXPECT_EQ(used->delayIndex, 0);
    EXPECT_EQ(std::memcmp(used->bgWeights, fresh->bgWeights, sizeof(used->bgWeights)), 0);
    EXPECT_EQ(std::memcmp(used->fgWeights, fresh->fgWeights, sizeof(used->fgWeights)), 0);
    EXPECT_EQ(std::memcmp(used->lagPath, fresh->lagPath, sizeof(used->lagPath)), 0);
    EXPECT_EQ(std::memcmp(&used->ns, &nsBefore, sizeof(nsBefore)), 0) << "the noise estimate was dropped";
    EXPECT_EQ(used->cngFrames, cngFramesBefore);
    EXPECT_EQ(used->nearAloneSeen, aloneBefore);
}

TEST(EchoCanceller, DeInitAndInitGiveAFreshInstance)
{
    const auto& s = farOnly();
    const size_t split = 3 * 16000;
    auto used = makeCanceller();
    cancel(used.get(), s.mic, s.far, 0, split);

    // DeInit followed by Init gives the same instance as a fresh one.
    Apm_AexDeInit(used.get());
    ASSERT_EQ(Apm_AexInit(used.get(), 160, 4800, 16000, 1, 0.2f), 0);
    auto fresh2 = makeCanceller();
    EXPECT_EQ(cancel(used.get(), s.mic, s.far, 0, split), cancel(fresh2.get(), s.mic, s.far, 0, split));

    AexState cleared;
    std::memset(&cleared, 0, sizeof(cleared));
    EXPECT_EQ(Apm_AexReset(&cleared), AEX_ERR_NOT_READY)
        << "an instance never initialised has nothing to reset to";
}

TEST(EchoCanceller, InitialState)
{
    auto st = makeCanceller();
    const struct
    {
        const char* name;
        long got, expected;
    } cases[] = {
        {"numBlocks", st->numBlocks, 30},    {"fftSize", st->fftSize, 320},
        {"specSmooth", st->specSmooth, 327}, {"betaEcho", st->betaEcho, 655},
        {"betaErr", st->betaErr, 163},       {"anaWindow[0]", st->anaWindow[0], -1},
        {"preEmph", st->preEmph, 29491},     {"blockWeights[0]", st->blockWeights[0] > 0, 1},
        {"cngSeed", (long)st->cngSeed, 777}, {"overDrive", st->overDrive, 512},
        {"bandDiv", st->bandDiv, 2},         {"cngMinTrack[0]", (long)st->cngMinTrack[0], 8192},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(c.got, c.expected) << c.name;
    }
    long sum = 0;
    for (int j = 0; j < 30; j++)
        sum += st->blockWeights[j];
    EXPECT_NEAR(sum, 26214, 30);
    EXPECT_EQ(st->skewRatio, 0.99997);
    EXPECT_EQ(st->echoStatus, 0.0f);
}

TEST(EchoCancellerDelayLine, ZeroDelayPassesAndSetDelayLags)
{
    AecDelayBuf buf;
    AEC_Delay_Buf_Init(&buf, kFrame);
    std::vector<int16_t> in(20 * kFrame);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (int16_t)(i + 1);
    // Delay 0: each frame comes back unchanged.
    for (int f = 0; f < 5; f++)
    {
        int16_t frame[kFrame];
        std::memcpy(frame, &in[f * kFrame], sizeof(frame));
        AEC_Delay_Buf_Put_Data(&buf, frame);
        AEC_Delay_Buf_Get_Data(&buf, frame, 0);
        ASSERT_EQ(std::memcmp(frame, &in[f * kFrame], sizeof(frame)), 0) << f;
    }
    // 50 ms: from now on the frame read is the one written 800 samples earlier.
    AEC_Delay_Buf_Init(&buf, kFrame);
    for (int f = 0; f < 20; f++)
    {
        int16_t frame[kFrame];
        std::memcpy(frame, &in[f * kFrame], sizeof(frame));
        AEC_Delay_Buf_Put_Data(&buf, frame);
        AEC_Delay_Buf_Get_Data(&buf, frame, 50);
        for (int i = 0; i < kFrame; i++)
        {
            const int src = f * kFrame + i - 800;
            ASSERT_EQ(frame[i], src < 0 ? 0 : in[src]) << f << ":" << i;
        }
    }
}

TEST(EchoCancellerDelayLine, EachInstanceKeepsItsOwnFarDelay)
{
    auto delayed = makeCanceller();
    auto plain = makeCanceller();
    EXPECT_EQ(Apm_AexSetFarDelay(delayed.get(), 5), 5);
    EXPECT_EQ(Apm_AexSetFarDelay(nullptr, 7), 7); // no instance: nothing changes
    ASSERT_EQ(Apm_AexReset(delayed.get()), 0);    // a reset keeps the delay
    // The far frame handed in comes back as the far end the canceller used.
    std::vector<int16_t> far(kFrame, 1000), mic(kFrame, 0), out(kFrame);
    std::vector<int16_t> farPlain = far, farDelayed = far;
    Apm_AexProcess(plain.get(), mic.data(), farPlain.data(), out.data());
    Apm_AexProcess(delayed.get(), mic.data(), farDelayed.data(), out.data());
    EXPECT_EQ(farPlain, far);
    EXPECT_EQ(farDelayed, std::vector<int16_t>(kFrame, 0)); // 50 ms behind: still the empty line
    Apm_AexDeInit(plain.get());
    Apm_AexDeInit(delayed.get());
}

TEST(EchoCancellerSkewResampler, UnitRatioDelaysByOneAndDriftAddsSamples)
{
    auto st = makeCanceller();
    st->skewRatio = 1.0;
    std::vector<int16_t> in(kFrame), out(kFrame + 1);
    for (int i = 0; i < kFrame; i++)
        in[i] = (int16_t)(100 * i - 5000);
    int count = 0;
    Apm_AexSkewResample(st.get(), in.data(), kFrame, out.data(), &count);
    ASSERT_EQ(count, kFrame);
    EXPECT_EQ(out[0], 0);
    for (int i = 1; i < kFrame; i++)
        EXPECT_EQ(out[i], in[i - 1]) << i;

    auto drift = makeCanceller();
    long produced = 0;
    for (int call = 0; call < 1250; call++) // 200000 samples
    {
        Apm_AexSkewResample(drift.get(), in.data(), kFrame, out.data(), &count);
        ASSERT_TRUE(count == kFrame || count == kFrame + 1) << count;
        produced += count;
    }
    EXPECT_NEAR(produced - 200000, 6, 1);
}

} // namespace
