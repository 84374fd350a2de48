// Noise suppression and gain control: ours beside webrtc-audio-processing's on the same 16 kHz
// speech (espeak-ng) in stationary noise at about 6 dB SNR. Reports CPU per 10 ms frame, the
// ratios to the reference, and the noise reduction of both suppressors in speech pauses.
#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <time.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ns_harness.h"
#include "source/apm/agc/apm_agc_analog_agc.h"
#include "voice_signals.h"

namespace
{

constexpr int kFrame = 160;

struct Signal
{
    std::vector<double> speech, noise;
    std::vector<int16_t> mix;
    std::vector<bool> pause; // frames without speech
};

const Signal& signal()
{
    static const Signal s = []
    {
        Signal r;
        const std::vector<int16_t>& sp = voice_signals::defaultSpeech();
        r.speech = voice_signals::toDouble(sp);
        r.speech.resize(r.speech.size() / kFrame * kFrame);
        r.noise = voice_signals::noise(r.speech.size(), voice_signals::rms(r.speech) / 2.0, 11);
        std::vector<double> m(r.speech.size());
        for (size_t i = 0; i < m.size(); i++)
        {
            m[i] = r.speech[i] + r.noise[i];
        }
        r.mix = voice_signals::toInt16(m);
        for (size_t f = 0; f < r.speech.size() / kFrame; f++)
        {
            r.pause.push_back(voice_signals::rms(r.speech, f * kFrame, (f + 1) * kFrame) < 30.0);
        }
        return r;
    }();
    return s;
}

// Noise reduction in pauses after the first 1.5 s: input noise power over output power; the
// output lags the input by `delay` samples.
double noiseReductionDb(const std::vector<double>& out, size_t delay)
{
    const Signal& s = signal();
    double ein = 0, eout = 0;
    for (size_t f = 150; f + 1 < s.pause.size(); f++)
    {
        if (!s.pause[f])
        {
            continue;
        }
        for (size_t i = f * kFrame; i < (f + 1) * kFrame; i++)
        {
            ein += s.noise[i] * s.noise[i];
            eout += out[i + delay] * out[i + delay];
        }
    }
    return 10 * std::log10(ein / std::max(eout, 1.0));
}

double gWebrtcNsUs = 0, gWebrtcAgcUs = 0;

std::unique_ptr<webrtc::AudioProcessing> makeWebrtc(bool ns, bool agc)
{
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    if (ns)
    {
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
        apm->noise_suppression()->Enable(true);
    }
    if (agc)
    {
        // The same configuration as our pipelines: fixed digital, target 23 dB below full scale,
        // 25 dB compression gain, no limiter.
        apm->gain_control()->set_mode(webrtc::GainControl::kFixedDigital);
        apm->gain_control()->set_target_level_dbfs(23);
        apm->gain_control()->set_compression_gain_db(25);
        apm->gain_control()->enable_limiter(false);
        apm->gain_control()->Enable(true);
    }
    return apm;
}

void webrtcFrame(webrtc::AudioProcessing* apm, const int16_t* in, int16_t* out)
{
    webrtc::AudioFrame frame;
    frame.UpdateFrame(0, 0, in, kFrame, 16000, webrtc::AudioFrame::kNormalSpeech,
                      webrtc::AudioFrame::kVadUnknown, 1);
    apm->ProcessStream(&frame);
    std::memcpy(out, frame.data_, sizeof(int16_t) * kFrame);
}

// Thread CPU time in seconds: the per-frame figures stay meaningful on a loaded machine.
double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double perFrameUs(const benchmark::State& state, double seconds)
{
    return state.iterations() ? seconds * 1e6 / (double)state.iterations() : 0.0;
}

void BM_WebrtcNoiseSuppression(benchmark::State& state)
{
    const Signal& s = signal();
    {
        auto apm = makeWebrtc(true, false);
        std::vector<double> out(s.mix.size() + kFrame, 0.0);
        int16_t o[kFrame];
        for (size_t f = 0; f < s.mix.size() / kFrame; f++)
        {
            webrtcFrame(apm.get(), &s.mix[f * kFrame], o);
            for (int i = 0; i < kFrame; i++)
            {
                out[f * kFrame + i] = o[i];
            }
        }
        state.counters["noise_reduction_dB"] = noiseReductionDb(out, 0);
    }
    auto apm = makeWebrtc(true, false);
    size_t frames = s.mix.size() / kFrame, f = 0;
    int16_t o[kFrame];
    double t0 = cpuSeconds();
    for (auto _ : state)
    {
        webrtcFrame(apm.get(), &s.mix[f * kFrame], o);
        benchmark::DoNotOptimize(o);
        f = (f + 1) % frames;
    }
    gWebrtcNsUs = perFrameUs(state, cpuSeconds() - t0);
    state.counters["us_per_frame"] = gWebrtcNsUs;
}

void BM_OurNoiseSuppression(benchmark::State& state)
{
    const Signal& s = signal();
    {
        ns_harness::Result r = ns_harness::run(s.speech, s.noise);
        std::vector<double> out(r.speechOut.size() + kFrame, 0.0);
        for (size_t i = 0; i < r.speechOut.size(); i++)
        {
            out[i] = r.speechOut[i] + r.noiseOut[i];
        }
        state.counters["noise_reduction_dB"] = noiseReductionDb(out, kFrame);
    }
    // Timed: the suppressor as the canceller runs it (window, transform, gains).
    static AnsNsxInst ns;
    Apm_AnsInit(&ns, 16000);
    Apm_AnsSetConfig(&ns, 0, 6553);
    apm_fft_table fft;
    apm_fixfft_init(&fft, ns_harness::kWin);
    int16_t buf[ns_harness::kWin] = {0}, spectrum[ns_harness::kWin], gains[161];
    size_t frames = s.mix.size() / kFrame, f = 0;
    double t0 = cpuSeconds();
    for (auto _ : state)
    {
        std::memmove(buf, buf + kFrame, kFrame * sizeof(int16_t));
        std::memcpy(buf + kFrame, &s.mix[f * kFrame], kFrame * sizeof(int16_t));
        int q = ns_harness::analyse(&fft, buf, spectrum);
        Apm_AnsSetNormShift(&ns, q);
        Apm_AnsProcess(&ns, buf, nullptr, spectrum, gains);
        benchmark::DoNotOptimize(gains);
        f = (f + 1) % frames;
    }
    double us = perFrameUs(state, cpuSeconds() - t0);
    apm_fixfft_destroy(&fft);
    state.counters["us_per_frame"] = us;
    if (gWebrtcNsUs > 0)
    {
        state.counters["cpu_ratio_vs_webrtc"] = us / gWebrtcNsUs;
    }
}

void BM_WebrtcGainControl(benchmark::State& state)
{
    const Signal& s = signal();
    auto apm = makeWebrtc(false, true);
    size_t frames = s.mix.size() / kFrame, f = 0;
    int16_t o[kFrame];
    double t0 = cpuSeconds();
    for (auto _ : state)
    {
        webrtcFrame(apm.get(), &s.mix[f * kFrame], o);
        benchmark::DoNotOptimize(o);
        f = (f + 1) % frames;
    }
    gWebrtcAgcUs = perFrameUs(state, cpuSeconds() - t0);
    state.counters["us_per_frame"] = gWebrtcAgcUs;
}

void BM_OurGainControl(benchmark::State& state)
{
    const Signal& s = signal();
    static AgcInst agc;
    Apm_AgcInit(&agc, 0, 255, 3, 16000);
    Apm_AgcSetConfig(&agc, Apm_AgcPackConfig(23, 2, 0));
    size_t frames = s.mix.size() / kFrame, f = 0;
    int16_t o[kFrame];
    int32_t level = 0;
    uint8_t sat = 0;
    double t0 = cpuSeconds();
    for (auto _ : state)
    {
        Apm_AgcProcess(&agc, &s.mix[f * kFrame], nullptr, kFrame, o, nullptr, level, &level, 0, &sat);
        benchmark::DoNotOptimize(o);
        f = (f + 1) % frames;
    }
    double us = perFrameUs(state, cpuSeconds() - t0);
    state.counters["us_per_frame"] = us;
    if (gWebrtcAgcUs > 0)
    {
        state.counters["cpu_ratio_vs_webrtc"] = us / gWebrtcAgcUs;
    }
}

// Registration order is run order: each reference before ours, so that ours can report the ratio.
BENCHMARK(BM_WebrtcNoiseSuppression)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurNoiseSuppression)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebrtcGainControl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurGainControl)->Unit(benchmark::kMicrosecond);

} // namespace

// The webrtc-audio-processing shared library exports a main() of its own, which would shadow the
// one of benchmark_main.
BENCHMARK_MAIN();
