// The echo canceller's configuration check: what Apm_AexInit refuses, and how
// a refused instance behaves when its caller runs it anyway. Buffers are
// exactly one frame long, so the sanitizers see any access past a frame; a
// division by zero in a zeroed state stops the test as well.
#include "echo_scenario.h"
#include "source/apm/aec/apm_aex_stages.h"

#include <gtest/gtest.h>

#include "test_table.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr int kFarChunk = 160;

struct Refused
{
    int frame;
    int tail;
    int rate;
    int code;
};

// The frame is checked first, then the tail, then the rate.
const Refused kRefused[] = {
    {0, 4800, 16000, AEX_ERR_FRAME_SIZE},
    {-160, 4800, 16000, AEX_ERR_FRAME_SIZE},
    {1, 4800, 16000, AEX_ERR_FRAME_SIZE},
    {80, 4800, 16000, AEX_ERR_FRAME_SIZE}, // 60 blocks of 80: past the 30 the buffers hold
    {159, 4800, 16000, AEX_ERR_FRAME_SIZE},
    {161, 4800, 16000, AEX_ERR_FRAME_SIZE},
    {320, 4800, 16000, AEX_ERR_FRAME_SIZE},
    {480, 4800, 16000, AEX_ERR_FRAME_SIZE}, // the largest block the single-mic pipeline buffers
    {80, 0, 0, AEX_ERR_FRAME_SIZE},
    {160, INT_MIN, 16000, AEX_ERR_TAIL_LENGTH},
    {160, 0, 16000, AEX_ERR_TAIL_LENGTH},
    {160, 1, 16000, AEX_ERR_TAIL_LENGTH},
    {160, 160, 16000, AEX_ERR_TAIL_LENGTH}, // one block: the weight constraint's rotation divides by M - 1
    {160, 4801, 16000, AEX_ERR_TAIL_LENGTH},
    {160, 9600, 16000, AEX_ERR_TAIL_LENGTH},
    {160, INT_MAX, 16000, AEX_ERR_TAIL_LENGTH},
    {160, 4800, 0, AEX_ERR_SAMPLE_RATE},
    {160, 4800, -16000, AEX_ERR_SAMPLE_RATE},
    {160, 4800, 8000, AEX_ERR_SAMPLE_RATE},
    {160, 4800, 32000, AEX_ERR_SAMPLE_RATE},
    {160, 4800, 48000, AEX_ERR_SAMPLE_RATE},
};

std::vector<int16_t> ramp(size_t n, int start, int step)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (int16_t)((start + step * (int)i) % 30000);
    return v;
}

// Runs frames through an instance that is not ready: each near frame comes
// out unchanged, the far frame is left alone and the far end resamples 1:1.
void expectPassesThrough(AexState* st, size_t frame)
{
    const size_t len = std::max<size_t>(frame, 1);
    for (int f = 0; f < 20; f++)
    {
        SCOPED_TRACE(f);
        const std::vector<int16_t> near = ramp(len, 100 * f, 7), far = ramp(len, 50 * f + 3, -11);
        std::vector<int16_t> farIo = far, out(len, -1), inPlace = near;
        ASSERT_EQ(Apm_AexProcess(st, near.data(), farIo.data(), out.data()), AEX_ERR_NOT_READY);
        ASSERT_EQ(out, frame > 0 ? near : std::vector<int16_t>(len, -1));
        ASSERT_EQ(farIo, far);
        ASSERT_EQ(Apm_AexProcess(st, inPlace.data(), farIo.data(), inPlace.data()), AEX_ERR_NOT_READY);
        ASSERT_EQ(inPlace, near);

        std::vector<int16_t> resampled(kFarChunk + 1, -1);
        const std::vector<int16_t> chunk = ramp(kFarChunk, 9 * f, 13);
        int count = -1;
        Apm_AexSkewResample(st, chunk.data(), kFarChunk, resampled.data(), &count);
        ASSERT_EQ(count, kFarChunk);
        ASSERT_TRUE(std::equal(chunk.begin(), chunk.end(), resampled.begin()));
    }
}

TEST(EchoCancellerConfig, RefusedConfigurationsLeaveAnInstanceThatOnlyPassesThrough)
{
    for (const Refused& c : kRefused)
    {
        TABLE_ROW_TRACE(kRefused, c);
        EXPECT_EQ(Apm_AexCheckConfig(c.frame, c.tail, c.rate), c.code);
        auto st = std::make_unique<AexState>();
        std::memset(st.get(), 0xA5, sizeof(*st)); // whatever the memory held before
        ASSERT_EQ(Apm_AexInit(st.get(), c.frame, c.tail, c.rate, 1, 0.2f), c.code);
        EXPECT_EQ(st->ready, 0);
        EXPECT_EQ(st->numBlocks, 0);
        expectPassesThrough(st.get(), c.frame > 0 ? (size_t)c.frame : 0);
        EXPECT_EQ(Apm_AexReset(st.get()), AEX_ERR_NOT_READY);
        EXPECT_EQ(st->ready, 0) << "a refused reset does not revive the instance";
        Apm_AexDeInit(st.get());
    }
}

TEST(EchoCancellerConfig, ReleasedOrReinitialisedWithARefusalStopsCancelling)
{
    const auto s = echo_scenario::make(1, false);
    auto st = std::make_unique<AexState>();
    ASSERT_EQ(Apm_AexInit(st.get(), 160, 4800, 16000, 1, 0.2f), AEX_OK);
    std::vector<int16_t> far(s.far.begin(), s.far.begin() + 160), out(160);
    ASSERT_EQ(Apm_AexProcess(st.get(), s.mic.data(), far.data(), out.data()), AEX_OK);

    // A running instance asked for 320-sample frames is refused and cleared.
    ASSERT_EQ(Apm_AexInit(st.get(), 320, 4800, 16000, 1, 0.2f), AEX_ERR_FRAME_SIZE);
    expectPassesThrough(st.get(), 320);

    // A released instance has no frame left to pass through.
    ASSERT_EQ(Apm_AexInit(st.get(), 160, 4800, 16000, 1, 0.2f), AEX_OK);
    Apm_AexDeInit(st.get());
    expectPassesThrough(st.get(), 0);
}

TEST(EchoCancellerConfig, ShortestAndLongestTailsCancel)
{
    // An echo 5 ms late at half the far end's level fits even the shortest
    // filter (two blocks, 20 ms). Threshold: by the last two of six seconds
    // of speech each tail has taken the echo down by far more than 10 dB.
    const auto s = echo_scenario::make(6, false);
    const size_t n = s.far.size();
    std::vector<int16_t> mic(n, 0);
    for (size_t i = 80; i < n; i++)
        mic[i] = (int16_t)(s.far[i - 80] / 2);
    const struct
    {
        int tail;
        int blocks;
    } tails[] = {{161, 2}, {320, 2}, {4800, 30}};
    for (const auto& t : tails)
    {
        TABLE_ROW_TRACE(tails, t);
        auto st = std::make_unique<AexState>();
        ASSERT_EQ(Apm_AexInit(st.get(), 160, t.tail, 16000, 1, 0.2f), AEX_OK);
        EXPECT_EQ(st->numBlocks, t.blocks);
        std::vector<int16_t> out(n);
        for (size_t f = 0; f + 160 <= n; f += 160)
        {
            std::vector<int16_t> far(s.far.begin() + f, s.far.begin() + f + 160);
            ASSERT_EQ(Apm_AexProcess(st.get(), &mic[f], far.data(), &out[f]), AEX_OK);
        }
        const size_t from = n - 2 * 16000;
        const double erle = 20 * std::log10(echo_scenario::rms(mic, from, n) /
                                            std::max(1.0, echo_scenario::rms(out, from, n)));
        EXPECT_GT(erle, 10.0);
        Apm_AexDeInit(st.get());
    }
}

} // namespace
