// When the echo canceller gives out what it took in: the near-end talker
// must leave in the same call (the send path waits for nothing else), at
// its level and without a seam at the frame borders, while the echo tests
// beside this one keep the far end's echo out.
#include "echo_scenario.h"
#include "source/apm/aec/apm_aex_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

using echo_scenario::kFrame;
using echo_scenario::kRate;

// A fresh canceller fed mic frame by frame with a silent far end.
std::vector<int16_t> nearOnly(const std::vector<int16_t>& mic)
{
    auto st = std::make_unique<AexState>();
    EXPECT_EQ(Apm_AexInit(st.get(), kFrame, 4800, kRate, 1, 0.2f), AEX_OK);
    std::vector<int16_t> out(mic.size(), 0);
    for (size_t f = 0; f + kFrame <= mic.size(); f += kFrame)
    {
        int16_t far[kFrame] = {};
        Apm_AexProcess(st.get(), &mic[f], far, &out[f]);
    }
    Apm_AexDeInit(st.get());
    return out;
}

// Normalised correlation of out[i + lag] with in[i] over [from, to).
double correlation(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int lag, size_t from,
                   size_t to)
{
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i < to; i++)
    {
        const double x = in[i], y = out[i + lag];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xy / std::sqrt(std::max(xx * yy, 1.0));
}

TEST(EchoCancellerTiming, NearEndSpeechLeavesInTheCallThatTookItIn)
{
    // A second of room noise, then a talker with nobody at the far end.
    const std::vector<int16_t> talk =
        echo_scenario::speech("Can you hear me now? I am talking to you from the meeting room.", 16000);
    const size_t from = kRate, to = kRate + talk.size() / kFrame * kFrame;
    std::vector<int16_t> mic(to + 2 * kFrame, 0);
    std::mt19937 rng(5);
    std::normal_distribution<double> gauss(0.0, 20.0);
    for (auto& v : mic)
        v = (int16_t)std::lround(gauss(rng));
    for (size_t i = from; i < to; i++)
        mic[i] = (int16_t)std::clamp(mic[i] + talk[i - from], -32768, 32767);
    const std::vector<int16_t> out = nearOnly(mic);

    // The lag at which the output follows the talker best: the delay of
    // the residual-echo stage's gain filter and nothing else. A stage that
    // gives out the frame before the one it took (a lag of a whole frame or
    // more) keeps every packet 10 ms longer on the send path.
    int best = -1;
    double bestCorr = -1;
    for (int lag = 0; lag <= 2 * kFrame; lag++)
    {
        const double c = correlation(mic, out, lag, from, to);
        if (c > bestCorr)
        {
            bestCorr = c;
            best = lag;
        }
    }
    EXPECT_LE(best, AEX_NLP_DELAY) << "the talker comes out " << best << " samples late";
    // The talker passes whole (a correlation of 0.996 is measured) and at its
    // level: the noise suppressor takes a fraction of a dB.
    EXPECT_GT(bestCorr, 0.98);
    const double levelDb =
        20 * std::log10(echo_scenario::rms(std::vector<int16_t>(out.begin() + best, out.end()), from, to) /
                        echo_scenario::rms(mic, from, to));
    EXPECT_NEAR(levelDb, 0.0, 1.0);
}

// What is left of out over [from, from + n) after the best-fitting sine of
// frequency hz, against out's power there (dB).
double residualAfterSine(const std::vector<int16_t>& out, double hz, size_t from, size_t n)
{
    double a = 0, b = 0, yy = 0;
    echo_scenario::fitSine(out, hz, from, from + n, &a, &b);
    for (size_t i = from; i < from + n; i++)
        yy += (double)out[i] * out[i];
    double r = 0;
    for (size_t i = from; i < from + n; i++)
    {
        const double v =
            out[i] - a * std::sin(2 * M_PI * hz * i / kRate) - b * std::cos(2 * M_PI * hz * i / kRate);
        r += v * v;
    }
    return 10 * std::log10(std::max(r, 1.0) / std::max(yy, 1.0));
}

TEST(EchoCancellerTiming, SteadyToneHasNoSeamAtFrameBorders)
{
    // Frames are put together from two blocks' gains: where one block hands
    // over to the next, the tone must go on as one sine. Each 10 ms piece
    // centred on a frame border is fitted with a sine of its own (the
    // suppressor may lower a steady tone slowly); a seam or a dip at the
    // hand-over leaves a residual of -20 dB or more, the clean tone -45 dB.
    constexpr double kHz = 440.0;
    std::vector<int16_t> mic(2 * kRate);
    for (size_t i = 0; i < mic.size(); i++)
        mic[i] = (int16_t)std::lround(6000 * std::sin(2 * M_PI * kHz * i / kRate));
    const std::vector<int16_t> out = nearOnly(mic);
    double worst = -200;
    for (size_t border = kRate / 2; border + kFrame < mic.size(); border += kFrame)
        worst = std::max(worst, residualAfterSine(out, kHz, border - kFrame / 2, kFrame));
    EXPECT_LT(worst, -35.0);
}

} // namespace
