// CPU per 10 ms frame and echo return loss enhancement (ERLE) of our echo
// canceller, speexdsp's speex_echo_cancellation (same 4800-sample filter) and
// webrtc-audio-processing's echo canceller, on the same 20 s synthetic echo
// scenario (espeak-ng speech through a 128 ms room behind a 30 ms delay, with
// noise 45 dB below the echo). Each benchmark first runs the whole scenario
// once to measure ERLE over its last 6 s, then times frame after frame.
// Argument 1 runs the double-talk scenario instead (a near-end talker at the
// echo's level from 40 % to 65 % of the run): the first run then measures the
// near-end loss, how far the canceller lowered the talker while both spoke,
// and the timing covers frames with and without double talk alike.
// Counters: ERLE_dB (what reaches the far end), ERLE_linear_dB (our linear
// stage alone, comparable with speexdsp's linear canceller), near_end_loss_dB,
// and on our canceller the CPU ratios against the two others measured in the
// same run on the same scenario.
#include "echo_scenario.h"
#include "source/apm/aec/apm_aex_kernels.h"
#include "source/apm/aec/apm_aex_stages.h"

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

namespace
{

using echo_scenario::kFrame;

const echo_scenario::Scenario& scenarioOf(bool doubleTalk)
{
    static const echo_scenario::Scenario single = echo_scenario::make(20, false);
    static const echo_scenario::Scenario both = echo_scenario::make(20, true);
    return doubleTalk ? both : single;
}

// The scenario of the benchmark running now.
const echo_scenario::Scenario* g_scene = nullptr;

const echo_scenario::Scenario& scenario()
{
    return *g_scene;
}

const echo_scenario::Scenario& selectScenario(benchmark::State& state)
{
    g_scene = &scenarioOf(state.range(0) != 0);
    return *g_scene;
}

// Processes frame f: mic and far in, echo-free frame out.
using FrameFn = std::function<void(size_t f, int16_t* out)>;

std::vector<int16_t> fullRun(const FrameFn& process)
{
    const auto& s = scenario();
    std::vector<int16_t> out(s.mic.size(), 0);
    for (size_t f = 0; f + kFrame <= s.mic.size(); f += kFrame)
        process(f, &out[f]);
    return out;
}

double erleOfFullRun(const FrameFn& process)
{
    const auto& s = scenario();
    const std::vector<int16_t> out = fullRun(process);
    return echo_scenario::erleDb(s.echo, out, s.far, s.mic.size() - 6 * 16000, s.mic.size());
}

// dB by which the output lies below the near-end talker while both talk.
double nearEndLossOfFullRun(const FrameFn& process)
{
    const auto& s = scenario();
    const std::vector<int16_t> out = fullRun(process);
    const double nearRms = echo_scenario::rms(s.nearSpeech, s.dtBegin, s.dtEnd);
    const double outRms = echo_scenario::rms(out, s.dtBegin, s.dtEnd);
    return 20 * std::log10(std::max(nearRms, 1.0) / std::max(outRms, 1.0));
}

// The first, untimed run's figure: ERLE, or the near-end loss under double talk.
void reportQuality(benchmark::State& state, const FrameFn& process)
{
    if (state.range(0) != 0)
        state.counters["near_end_loss_dB"] = nearEndLossOfFullRun(process);
    else
        state.counters["ERLE_dB"] = erleOfFullRun(process);
}

double threadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Times the frames of the scenario in a loop; returns CPU microseconds per frame.
double timeFrames(benchmark::State& state, const FrameFn& process)
{
    const auto& s = scenario();
    const size_t frames = s.mic.size() / kFrame;
    int16_t out[kFrame];
    size_t f = 0;
    const double start = threadCpuSeconds();
    long count = 0;
    for (auto _ : state)
    {
        process((f % frames) * kFrame, out);
        benchmark::DoNotOptimize(out);
        f++;
        count++;
    }
    const double us = (threadCpuSeconds() - start) * 1e6 / std::max(1L, count);
    state.counters["cpu_us_per_frame"] = us;
    return us;
}

// CPU per frame of the references, by scenario (0: echo only, 1: double talk).
double gSpeexUs[2] = {0, 0}, gWebrtcUs[2] = {0, 0};

struct Speex
{
    SpeexEchoState* st;
    Speex()
    {
        st = speex_echo_state_init(kFrame, 4800);
        int rate = 16000;
        speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    ~Speex() { speex_echo_state_destroy(st); }
    void operator()(size_t f, int16_t* out)
    {
        const auto& s = scenario();
        speex_echo_cancellation(st, &s.mic[f], &s.far[f], out);
    }
};

// A reference canceller: ERLE of one full run of a fresh instance, then timing of another.
template <typename Canceller> double runReference(benchmark::State& state)
{
    selectScenario(state);
    {
        Canceller once;
        reportQuality(state, std::ref(once));
    }
    Canceller timed;
    return timeFrames(state, std::ref(timed));
}

void BM_SpeexEchoCancellation(benchmark::State& state)
{
    gSpeexUs[state.range(0) != 0] = runReference<Speex>(state);
}

struct Webrtc
{
    std::unique_ptr<webrtc::AudioProcessing> apm;
    Webrtc()
    {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        apm.reset(webrtc::AudioProcessing::Create(config));
        apm->echo_cancellation()->enable_drift_compensation(false);
        apm->echo_cancellation()->Enable(true);
    }
    void operator()(size_t f, int16_t* out)
    {
        const auto& s = scenario();
        webrtc::AudioFrame far, near;
        far.UpdateFrame(0, 0, &s.far[f], kFrame, 16000, webrtc::AudioFrame::kNormalSpeech,
                        webrtc::AudioFrame::kVadUnknown, 1);
        near.UpdateFrame(0, 0, &s.mic[f], kFrame, 16000, webrtc::AudioFrame::kNormalSpeech,
                         webrtc::AudioFrame::kVadUnknown, 1);
        apm->ProcessReverseStream(&far);
        apm->set_stream_delay_ms(0);
        apm->ProcessStream(&near);
        std::memcpy(out, near.data_, sizeof(int16_t) * kFrame);
    }
};

void BM_WebrtcEchoCanceller(benchmark::State& state)
{
    gWebrtcUs[state.range(0) != 0] = runReference<Webrtc>(state);
}

struct Ours
{
    std::unique_ptr<AexState> st = std::make_unique<AexState>();
    bool linearOnly;
    explicit Ours(bool linear, const AexKernels* kernels = nullptr) : linearOnly(linear)
    {
        // The linear stage is called directly below: it must never see a refused (zeroed) instance.
        if (Apm_AexInit(st.get(), kFrame, 4800, 16000, 1, 0.2f) != AEX_OK)
            throw std::runtime_error("the echo canceller refused the benchmark's configuration");
        if (kernels == nullptr)
            return;
        // As on a processor without AVX2: these block loops and the
        // transform's butterflies of the same kind.
        st->kernels = kernels;
        const int vector = kernels == aex_kernels_portable() ? 0 : kernels == aex_kernels_avx2() ? 1 : 2;
        fixed_fft_plan_init(&st->fft.forward, vector);
        fixed_fft_plan_init(&st->fft.inverse, vector);
    }
    ~Ours() { Apm_AexDeInit(st.get()); }
    void operator()(size_t f, int16_t* out)
    {
        const auto& s = scenario();
        int16_t far[kFrame];
        std::memcpy(far, &s.far[f], sizeof(far));
        if (linearOnly)
            AexMdfProcess(st.get(), &s.mic[f], far, out);
        else
            Apm_AexProcess(st.get(), &s.mic[f], far, out);
    }
};

void runOurs(benchmark::State& state, const AexKernels* kernels)
{
    const bool doubleTalk = state.range(0) != 0;
    selectScenario(state);
    {
        Ours once(false, kernels);
        reportQuality(state, std::ref(once));
    }
    if (!doubleTalk)
    {
        Ours linear(true, kernels);
        state.counters["ERLE_linear_dB"] = erleOfFullRun(std::ref(linear));
    }
    Ours timed(false, kernels);
    const double us = timeFrames(state, std::ref(timed));
    if (gSpeexUs[doubleTalk] > 0)
        state.counters["cpu_ratio_vs_speex"] = us / gSpeexUs[doubleTalk];
    if (gWebrtcUs[doubleTalk] > 0)
        state.counters["cpu_ratio_vs_webrtc"] = us / gWebrtcUs[doubleTalk];
}

// The best path this processor runs.
void BM_OurEchoCanceller(benchmark::State& state)
{
    runOurs(state, nullptr);
}

// The plain C path throughout, as on a processor without vector units the
// canceller knows.
void BM_OurEchoCancellerPlainC(benchmark::State& state)
{
    runOurs(state, aex_kernels_portable());
}

// A processor with SSE4.1 but without AVX2.
void BM_OurEchoCancellerSse41(benchmark::State& state)
{
    if (aex_kernels_sse41() == nullptr)
    {
        state.SkipWithError("no SSE4.1 block loops on this build or processor");
        return;
    }
    runOurs(state, aex_kernels_sse41());
}

// Registration order is run order: the two references first, so that our
// benchmark can report its ratios against them.
BENCHMARK(BM_SpeexEchoCancellation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebrtcEchoCanceller)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurEchoCanceller)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurEchoCancellerPlainC)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurEchoCancellerSse41)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

// The webrtc-audio-processing shared library exports a main() of its own
// (a packaging leftover), which would shadow the one of benchmark_main.
BENCHMARK_MAIN();
