// Effects: FIR shaper impulse response, saturation, table responses, the capture EQ curve, and
// the pipelines' high-pass filter near its corner.
#include <gtest/gtest.h>

#include "test_table.h"

#include <cmath>
#include <complex>
#include <vector>

#include "signal_processing_library.h"
#include "source/mms/mms_effects.h"

namespace
{

double tableResponseDb(const float* h, double f)
{
    std::complex<double> s = 0;
    for (int n = 0; n < MMS_FRAME; n++)
    {
        s += (double)h[n] * std::polar(1.0, -2 * M_PI * f * n / 16000.0);
    }
    return 20 * std::log10(std::abs(s));
}

// Steady-state gain in dB of a processor fed a sine, measured after it has settled.
template <typename F> double sineGainDb(F process, double freq, double amplitude, int frames = 60)
{
    double ein = 0, eout = 0;
    int16_t in[160], out[160];
    for (int f = 0; f < frames; f++)
    {
        for (int i = 0; i < 160; i++)
        {
            in[i] = (int16_t)std::lround(amplitude * std::sin(2 * M_PI * freq * (f * 160 + i) / 16000.0));
        }
        process(in, out);
        if (f >= frames / 2)
        {
            for (int i = 0; i < 160; i++)
            {
                ein += (double)in[i] * in[i];
                eout += (double)out[i] * out[i];
            }
        }
    }
    return 10 * std::log10(eout / ein);
}

TEST(FirShaper, ImpulseGivesTheQ14Taps)
{
    for (const float* table :
         {capBBEFirFilterSWM, capBBEFirFilterMMS, playBBEFirFilter, fHpFilter, fHpFilterMinPhase})
    {
        MmsBBEInst fir;
        Mms_EffectsBBEInit(&fir, table);
        int16_t frame[160] = {16384};
        Mms_EffectsBBEProcess(&fir, frame, frame); // in place
        for (int n = 0; n < 160; n++)
        {
            ASSERT_EQ(frame[n], (int16_t)(table[n] * 16384.0f)) << n;
        }
        int16_t zeros[160] = {0};
        Mms_EffectsBBEProcess(&fir, zeros, zeros);
        for (int n = 0; n < 160; n++)
        {
            ASSERT_EQ(zeros[n], 0) << n;
        }
    }
    EXPECT_FLOAT_EQ(capBBEFirFilterSWM[2], -1.28931952f);
    EXPECT_FLOAT_EQ(fHpFilter[80], -fHpFilter[79]);
}

TEST(FirShaper, LoudInputSaturatesInsteadOfWrapping)
{
    MmsBBEInst fir;
    Mms_EffectsBBEInit(&fir, capBBEFirFilterMMS);
    std::vector<int16_t> x(160 * 6);
    for (size_t i = 0; i < x.size(); i++)
    {
        x[i] = (i / 40) % 2 ? 32767 : -32768; // full-scale square wave, 200 Hz
    }
    int wrongSign = 0, clipped = 0;
    for (size_t f = 0; f < 6; f++)
    {
        int16_t out[160];
        Mms_EffectsBBEProcess(&fir, &x[f * 160], out);
        for (int n = 0; n < 160; n++)
        {
            size_t idx = f * 160 + n;
            double ref = 0;
            for (int k = 0; k < 160 && k <= (int)idx; k++)
            {
                ref += (double)(int16_t)(capBBEFirFilterMMS[k] * 16384.0f) * x[idx - k];
            }
            ref /= 16384.0;
            double expected = std::max(-32768.0, std::min(32767.0, std::floor(ref)));
            if (std::fabs(expected) >= 32767)
            {
                clipped++;
            }
            if (std::fabs(out[n] - expected) > 1.0)
            {
                wrongSign++;
            }
        }
    }
    EXPECT_GT(clipped, 50) << "the test signal must overload the filter";
    EXPECT_EQ(wrongSign, 0);
}

TEST(FirShaper, TableResponsesFollowTheShapingCurves)
{
    const double freqs[] = {50, 100, 200, 500, 1000, 2000, 4000, 6000, 7800};
    struct Row
    {
        const float* table;
        double db[9];
    };
    const Row rows[] = {
        {capBBEFirFilterSWM, {5.7, 5.1, 3.7, 1.9, 1.5, 1.7, 2.8, 3.8, 4.2}},
        {capBBEFirFilterMMS, {7.0, 6.1, 4.0, 0.6, 0.1, 2.4, 6.6, 8.9, 9.7}},
        {playBBEFirFilter, {0.7, 0.4, -0.2, -0.8, -0.5, 0.8, 3.6, 5.5, 6.1}},
        {fHpFilter, {-36.1, -13.8, -1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
    };
    for (const Row& r : rows)
    {
        TABLE_ROW_TRACE(rows, r);
        for (int i = 0; i < 9; i++)
        {
            double tol = r.db[i] < -20 ? 4.0 : 1.0;
            EXPECT_NEAR(tableResponseDb(r.table, freqs[i]), r.db[i], tol) << freqs[i] << " Hz";
        }
    }
    // The fixed-point shaper follows its table: fHpFilter cuts 100 Hz, passes 1 kHz.
    MmsBBEInst hp;
    Mms_EffectsBBEInit(&hp, fHpFilter);
    auto run = [&](const int16_t* in, int16_t* out) { Mms_EffectsBBEProcess(&hp, in, out); };
    EXPECT_NEAR(sineGainDb(run, 1000.0, 8000.0), 0.0, 0.3);
    EXPECT_NEAR(sineGainDb(run, 100.0, 8000.0), -13.8, 2.0);
}

// The capture pipeline's high-pass: the minimum-phase taps keep the
// linear-phase table's magnitude but not its 79.5 samples of delay.
TEST(FirShaper, MinimumPhaseHighPassKeepsTheMagnitudeWithoutTheDelay)
{
    for (double f = 20; f < 8000; f += 10)
    {
        const double want = tableResponseDb(fHpFilter, f);
        if (want > -40)
        {
            ASSERT_NEAR(tableResponseDb(fHpFilterMinPhase, f), want, 0.1) << f << " Hz";
        }
    }
    // The onset of a 1 kHz burst (the mouth-to-ear bench's) through the
    // fixed-point shaper: 1 sample late; the linear-phase table makes it 80.
    for (const float* table : {fHpFilter, fHpFilterMinPhase})
    {
        MmsBBEInst hp;
        Mms_EffectsBBEInit(&hp, table);
        std::vector<int16_t> in(4 * 160, 0), out(in.size());
        for (size_t i = 160; i < in.size(); i++)
            in[i] = (int16_t)std::lround(8000 * std::sin(2 * M_PI * 1000.0 * (double)i / 16000.0));
        for (size_t f = 0; f < in.size(); f += 160)
            Mms_EffectsBBEProcess(&hp, &in[f], &out[f]);
        size_t onset = 0;
        while (onset < out.size() && std::abs(out[onset]) < 4000)
            onset++;
        const size_t inOnset = 160 + 2; // sin reaches 4000 (half the amplitude) on its third sample
        EXPECT_NEAR((double)onset - inOnset, table == fHpFilter ? 80.0 : 1.0, 3.0)
            << (table == fHpFilter ? "fHpFilter" : "fHpFilterMinPhase");
    }
}

TEST(CaptureEq, SilenceStaysSilentAndTheCurveIsApplied)
{
    static MmsEQInst eq;
    Mms_EffectsEQInit(&eq);
    int16_t zeros[160] = {0}, out[160];
    for (int f = 0; f < 4; f++)
    {
        Mms_EffectsEQProcess(&eq, zeros, out);
        for (int i = 0; i < 160; i++)
        {
            ASSERT_EQ(out[i], 0);
        }
    }
    auto run = [&](const int16_t* in, int16_t* o) { Mms_EffectsEQProcess(&eq, in, o); };
    // Bin 60 (3 kHz) has gain 0.5, bin 20 (1 kHz) 1.15, bin 40 (2 kHz) 1.0.
    EXPECT_NEAR(sineGainDb(run, 3000.0, 10000.0), 20 * std::log10(0.5), 0.5);
    EXPECT_NEAR(sineGainDb(run, 1000.0, 10000.0), 20 * std::log10(1.15), 0.5);
    EXPECT_NEAR(sineGainDb(run, 2000.0, 10000.0), 0.0, 0.5);
    Mms_EffectsEQDeInit(&eq);
}

TEST(HighPass, ResponseNearTheCorner)
{
    // The pipelines' second-order high-pass: about -3 dB near 87 Hz, a small rise around
    // 150-200 Hz, flat above, and a strong cut at 30 Hz.
    int16_t state[SPL_HPF_STATE_LEN];
    auto run = [&](const int16_t* in, int16_t* out)
    {
        std::copy(in, in + 160, out);
        Spl_Filter(state, out, 160);
    };
    struct Case
    {
        double freq, db, tol;
    };
    const Case cases[] = {{87.0, -3.0, 1.0}, {175.0, 0.7, 0.5}, {1000.0, 0.0, 0.2}, {30.0, -21.5, 2.0}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        Spl_InitializeFilter(state, 16000);
        EXPECT_NEAR(sineGainDb(run, c.freq, 8000.0, 100), c.db, c.tol) << c.freq << " Hz";
    }
}

} // namespace
