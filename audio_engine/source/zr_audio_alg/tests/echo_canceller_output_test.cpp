// The echo canceller's output, pinned bit for bit: a fixed 16 s call (two
// synthetic talkers, a room that changes half-way, double talk, a clipped
// burst, a silent far end, a far-end delay change) run through the whole
// canceller and through its linear stage alone, each folded into a 64-bit
// digest. The figures are the output of the canceller as written in plain
// fixed-point C; any faster path (vector kernels, another transform order)
// must give the very same samples, so a digest that moves is a fault unless
// the algorithm itself was meant to change.
//
// The input is made here with integer and IEEE basic arithmetic only (no
// speech synthesiser, no libm), so it does not change with the installed
// tools. The residual-echo stage computes in float (powf, tanh): the digests
// hold for x86-64 builds, where those give the same results at -O1 and -O2.
#include "source/apm/aec/apm_aex_kernels.h"
#include "source/apm/aec/apm_aex_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr int kFrame = 160;
constexpr int kRate = 16000;

struct Rng
{
    uint64_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 16);
    }
    // Uniform in [-1, 1).
    double uniform() { return (double)(next() & 0xFFFFFF) / 8388608.0 - 1.0; }
};

// A talker: glottal pulses at a gliding pitch through two formant resonators,
// fricative noise now and then, in syllables of 120-280 ms with pauses.
std::vector<double> talker(size_t n, uint64_t seed, int basePeriod, double a1, double a2, double b1, double b2)
{
    Rng rng{seed};
    std::vector<double> out(n, 0.0);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    size_t i = 0;
    while (i < n)
    {
        const size_t syllable = (size_t)(1920 + rng.next() % 2560);
        const size_t pause = (size_t)(rng.next() % 3) == 0 ? (size_t)(800 + rng.next() % 4000) : 320;
        const bool fricative = rng.next() % 4 == 0;
        int period = basePeriod + (int)(rng.next() % 30);
        int phase = 0;
        for (size_t k = 0; k < syllable && i < n; k++, i++)
        {
            // Rises over 20 ms, falls over the last 40 ms.
            double env = 1.0;
            if (k < 320)
                env = k / 320.0;
            else if (syllable - k < 640)
                env = (syllable - k) / 640.0;
            double x = 0;
            if (fricative)
                x = 0.15 * rng.uniform();
            else if (phase++ >= period)
            {
                phase = 0;
                x = 1.0;
                if (k % 8 == 0)
                    period += (int)(rng.next() % 3) - 1;
            }
            const double y = x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            const double z = y + b1 * z1 + b2 * z2;
            z2 = z1;
            z1 = z;
            out[i] = env * z;
        }
        for (size_t k = 0; k < pause && i < n; k++, i++)
        {
            const double y = a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            const double z = y + b1 * z1 + b2 * z2;
            z2 = z1;
            z1 = z;
            out[i] = 0.0;
        }
    }
    double peak = 1e-9;
    for (double v : out)
        peak = std::max(peak, v < 0 ? -v : v);
    for (double& v : out)
        v /= peak;
    return out;
}

// A room: 30 ms of bulk delay, then 64 ms of decaying noise.
std::vector<double> room(uint64_t seed)
{
    Rng rng{seed};
    std::vector<double> h(480 + 1024, 0.0);
    double decay = 1.0;
    for (size_t k = 480; k < h.size(); k++)
    {
        h[k] = decay * rng.uniform();
        decay *= 0.9955;
    }
    return h;
}

int16_t clip16(double v)
{
    v = v < 0 ? v - 0.5 : v + 0.5;
    return (int16_t)std::clamp(v, -32768.0, 32767.0);
}

struct Call
{
    std::vector<int16_t> far, mic;
    size_t delayChange = 0; // sample from which the far end is declared 20 ms late
};

const Call& call()
{
    static const Call c = [] {
        Call c;
        const size_t n = 16 * kRate;
        // Two voices: a lower pitch and formants near 1.3 / 1.3 kHz, a higher pitch near 0.6 / 2.6 kHz.
        const std::vector<double> farTalk = talker(n, 0x9E3779B97F4A7C15ull, 110, 1.6807, -0.9409, 1.3456, -0.9216);
        const std::vector<double> nearTalk = talker(n, 0xD1B54A32D192ED03ull, 70, 1.8081, -0.9409, 0.9852, -0.9025);
        c.far.resize(n);
        for (size_t i = 0; i < n; i++)
            c.far[i] = clip16(20000 * farTalk[i]);
        // The far end falls silent from 13 s to 14 s.
        std::fill(c.far.begin() + 13 * kRate, c.far.begin() + 14 * kRate, (int16_t)0);

        const std::vector<double> roomA = room(7), roomB = room(11);
        std::vector<double> echo(n, 0.0);
        for (size_t i = 0; i < n; i++)
        {
            const std::vector<double>& h = i < 9 * kRate ? roomA : roomB; // the laptop is moved at 9 s
            double acc = 0;
            for (size_t k = 480; k < h.size() && k <= i; k++)
                acc += h[k] * c.far[i - k];
            echo[i] = 0.05 * acc;
        }
        Rng noise{0x5DEECE66Dull};
        c.mic.resize(n);
        for (size_t i = 0; i < n; i++)
        {
            double v = echo[i] + 30.0 * noise.uniform();
            if (i >= 5 * kRate && i < 7 * kRate) // double talk at the echo's level
                v += 4000 * nearTalk[i];
            if (i >= 11 * kRate && i < 11 * kRate + 3200) // the near talker shouts into the microphone
                v += 60000 * nearTalk[i];
            c.mic[i] = clip16(v);
        }
        c.delayChange = 15 * kRate;
        return c;
    }();
    return c;
}

struct Digest
{
    uint64_t h = 0xCBF29CE484222325ull;
    void add(uint64_t v, int bytes)
    {
        for (int b = 0; b < bytes; b++)
        {
            h ^= (v >> (8 * b)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    }
    void add16(const int16_t* v, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            add((uint16_t)v[i], 2);
    }
};

struct CallDigests
{
    uint64_t output;
    uint64_t levels;
};

// Runs the call through a fresh canceller with the given block loops;
// linearOnly stops after the linear stage.
CallDigests runCall(bool linearOnly, const AexKernels* kernels)
{
    const Call& c = call();
    auto st = std::make_unique<AexState>();
    EXPECT_EQ(Apm_AexInit(st.get(), kFrame, 4800, kRate, 1, 0.2f), 0);
    st->kernels = kernels;
    if (kernels != aex_kernels_avx2())
    {
        // As on a processor without AVX2: the transform's SSE4.1 butterflies
        // beside the SSE4.1 block loops, plain C beside plain C.
        const int vector = kernels == aex_kernels_portable() ? 0 : 2;
        fixed_fft_plan_init(&st->fft.forward, vector);
        fixed_fft_plan_init(&st->fft.inverse, vector);
    }
    Digest out, levels;
    for (size_t f = 0; f + kFrame <= c.mic.size(); f += kFrame)
    {
        if (f == c.delayChange)
            Apm_AexSetFarDelay(st.get(), 2);
        int16_t far[kFrame], result[kFrame];
        std::memcpy(far, &c.far[f], sizeof(far));
        if (linearOnly)
            AexMdfProcess(st.get(), &c.mic[f], far, result);
        else
            Apm_AexProcess(st.get(), &c.mic[f], far, result);
        out.add16(result, kFrame);
        int32_t nearToEcho = 0, farEnergy = 0;
        Apm_AexGetNearToEcho(st.get(), &nearToEcho);
        Apm_AexGetFarEng(st.get(), &farEnergy);
        levels.add((uint32_t)Apm_AexGetDelay(st.get()), 4);
        levels.add((uint32_t)nearToEcho, 4);
        levels.add((uint32_t)farEnergy, 4);
        levels.add((uint32_t)st->dtdLevel, 4);
        levels.add((uint32_t)st->converged, 4);
    }
    // The filters at the end carry the whole adaptation history.
    for (int k = 0; k < st->numBlocks * st->fftSize; k++)
        levels.add((uint32_t)st->bgWeights[k], 4);
    levels.add16(st->fgWeights, (size_t)st->numBlocks * st->fftSize);
    Apm_AexDeInit(st.get());
    return {out.h, levels.h};
}

// Each version of the block loops this build has and this processor runs,
// each with the transform's butterflies of the same kind.
std::vector<const AexKernels*> kernelVersions()
{
    std::vector<const AexKernels*> v{aex_kernels_portable()};
    if (aex_kernels_avx2() != nullptr)
        v.push_back(aex_kernels_avx2());
    if (aex_kernels_sse41() != nullptr)
        v.push_back(aex_kernels_sse41());
    return v;
}

TEST(EchoCancellerOutput, WholeCancellerGivesThePinnedSamples)
{
    for (const AexKernels* kernels : kernelVersions())
    {
        SCOPED_TRACE(kernels->name);
        const CallDigests r = runCall(false, kernels);
        EXPECT_EQ(r.output, 0x7604cecb50cb9b59ull) << std::hex << r.output;
        EXPECT_EQ(r.levels, 0xbee5068e2a67d70full) << std::hex << r.levels;
    }
}

TEST(EchoCancellerOutput, LinearStageGivesThePinnedSamples)
{
    for (const AexKernels* kernels : kernelVersions())
    {
        SCOPED_TRACE(kernels->name);
        const CallDigests r = runCall(true, kernels);
        EXPECT_EQ(r.output, 0xbb914b6d2c4149faull) << std::hex << r.output;
        EXPECT_EQ(r.levels, 0x2fbfb43f20e1e9b4ull) << std::hex << r.levels;
    }
}

} // namespace
