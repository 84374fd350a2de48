// Our send chain (high-pass, echo canceller with its residual-echo stage and
// noise suppressor, gain control, shaping) beside PulseAudio's WebRTC echo
// canceller on recordings of both ends talking (echo_recordings.h), each
// without an echo path and with a synthetic one. The reference is Debian's
// webrtc-audio-processing, linked and set up as PulseAudio's
// module-echo-cancel sets it up for aec_method=webrtc by default: the
// high-pass filter, the echo canceller (no drift compensation, the delay
// found by the canceller itself), noise suppression at its high level, the
// analog gain control starting at volume 85 (its recommended volume is fed
// back as the next frame's, but no hardware volume follows it), and voice
// detection. Our chain is reset where the program's echo front end resets it
// (the far end's first sound after a silence); the reference is not.
//
// Figures per recording: cuts of our speech over 20 ms (runs of frames more
// than 10 dB below the chain's own output with the far end silent: count and
// longest), the share of our double-talk frames more than 10 dB down, and
// the echo return loss enhancement after the first second. A table of both
// chains follows the benchmarks' own report; the timing is CPU per 10 ms
// frame over the whole recording.
#include "echo_recordings.h"

#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using echo_recordings::kFrame;
using echo_recordings::kRate;

std::vector<int16_t> referenceChain(const std::vector<int16_t>& mic, const std::vector<int16_t>& far)
{
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(false));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    apm->high_pass_filter()->Enable(true);
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    apm->noise_suppression()->Enable(true);
    apm->gain_control()->set_analog_level_limits(0, 255);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveAnalog);
    apm->gain_control()->Enable(true);
    apm->voice_detection()->Enable(true);
    int level = 85;
    std::vector<int16_t> out(mic.size(), 0);
    for (size_t f = 0; f + kFrame <= mic.size(); f += kFrame)
    {
        webrtc::AudioFrame farFrame, nearFrame;
        farFrame.UpdateFrame(0, 0, &far[f], kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                             webrtc::AudioFrame::kVadUnknown, 1);
        nearFrame.UpdateFrame(0, 0, &mic[f], kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                              webrtc::AudioFrame::kVadUnknown, 1);
        apm->ProcessReverseStream(&farFrame);
        apm->set_stream_delay_ms(0);
        apm->gain_control()->set_stream_analog_level(level);
        apm->ProcessStream(&nearFrame);
        level = apm->gain_control()->stream_analog_level();
        std::memcpy(&out[f], nearFrame.data_, sizeof(int16_t) * kFrame);
    }
    return out;
}

struct Row
{
    std::string name;
    bool echo;
    echo_recordings::Figures ours, reference;
};
std::map<std::string, Row> g_rows;

const echo_recordings::Take& takeOf(size_t index, bool echo)
{
    static std::map<std::pair<size_t, bool>, echo_recordings::Take> cache;
    auto it = cache.find({index, echo});
    if (it == cache.end())
        it = cache
                 .emplace(std::make_pair(index, echo),
                          echo_recordings::make(echo_recordings::recordings()[index], echo))
                 .first;
    return it->second;
}

std::string keyOf(size_t index, bool echo)
{
    char k[16];
    std::snprintf(k, sizeof(k), "%02zu%c", index, echo ? 'e' : 'n');
    return k;
}

void report(benchmark::State& state, const echo_recordings::Figures& f)
{
    state.counters["cuts"] = double(f.cuts);
    state.counters["longest_cut_ms"] = double(f.longestMs);
    state.counters["double_talk_down_pct"] = f.downPct;
    if (state.range(1) != 0)
        state.counters["ERLE_dB"] = f.erleDb;
}

// Runs one chain over the benchmark's take and keeps its figures in the table.
template <class Judge> void runChain(benchmark::State& state, bool ours, const Judge& judge)
{
    const size_t index = size_t(state.range(0));
    const bool echo = state.range(1) != 0;
    const echo_recordings::Take& t = takeOf(index, echo);
    echo_recordings::Figures fig;
    for (auto _ : state)
        fig = judge(t);
    Row& row = g_rows[keyOf(index, echo)];
    row.name = t.name;
    row.echo = echo;
    (ours ? row.ours : row.reference) = fig;
    report(state, fig);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(2 * t.mic.size() / kFrame));
}

void BM_OurChain(benchmark::State& state)
{
    runChain(state, true, echo_recordings::judgeOurs);
}

// With ECHO_RECORDINGS_DUMP set to a folder, each take's microphone, far end
// and the reference's output are written there as raw 16 kHz s16le mono
// ("<index><e|n>.mic.raw", ".far.raw", ".reference.raw"), for replaying them
// through another canceller, PulseAudio's module-echo-cancel among them.
void dump(const std::string& key, const char* what, const std::vector<int16_t>& samples)
{
    const char* dir = std::getenv("ECHO_RECORDINGS_DUMP");
    if (!dir || !*dir)
        return;
    const std::string path = std::string(dir) + "/" + key + "." + what + ".raw";
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(samples.data(), sizeof(int16_t), samples.size(), f);
        std::fclose(f);
    }
    else
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

void BM_PulseAudioWebrtc(benchmark::State& state)
{
    const std::string key = keyOf(size_t(state.range(0)), state.range(1) != 0);
    runChain(state, false, [&key](const echo_recordings::Take& t) {
        const std::vector<int16_t> out = referenceChain(t.mic, t.far);
        dump(key, "mic", t.mic);
        dump(key, "far", t.far);
        dump(key, "reference", out);
        const std::vector<int16_t> alone = referenceChain(t.micAlone, std::vector<int16_t>(t.far.size(), 0));
        return echo_recordings::judge(t, out, alone);
    });
}

void recordingsArgs(benchmark::internal::Benchmark* b)
{
    for (size_t i = 0; i < echo_recordings::recordings().size(); i++)
        for (int echo : {0, 1})
            b->Args({int64_t(i), echo});
}

BENCHMARK(BM_PulseAudioWebrtc)->Apply(recordingsArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurChain)->Apply(recordingsArgs)->Iterations(1)->Unit(benchmark::kMillisecond);

void printTable()
{
    if (g_rows.empty())
        return;
    std::printf("\n%-38s %-5s | %-24s | %-24s\n", "recording", "echo", "ours: cuts/longest down ERLE",
                "reference: cuts/longest down ERLE");
    for (const auto& entry : g_rows)
    {
        const Row& r = entry.second;
        const auto cell = [&](const echo_recordings::Figures& f) {
            char c[64];
            if (r.echo)
                std::snprintf(c, sizeof(c), "%2zu/%4zu ms %5.1f%% %5.1f dB", f.cuts, f.longestMs, f.downPct,
                              f.erleDb);
            else
                std::snprintf(c, sizeof(c), "%2zu/%4zu ms %5.1f%%     -   ", f.cuts, f.longestMs, f.downPct);
            return std::string(c);
        };
        std::printf("%-38s %-5s | %-28s | %-28s\n", r.name.c_str(), r.echo ? "path" : "none",
                    cell(r.ours).c_str(), cell(r.reference).c_str());
    }
}

} // namespace

// Not BENCHMARK_MAIN: the table follows the report. (The webrtc-audio-processing
// shared library exports a main() of its own, which this one shadows.)
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    benchmark::Shutdown();
    return 0;
}
