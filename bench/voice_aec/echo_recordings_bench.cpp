// Our send chain (high-pass, echo canceller with its residual-echo stage and
// noise suppressor, gain control, shaping) beside PulseAudio's WebRTC echo
// canceller on recordings of both ends talking (echo_recordings.h), each
// without an echo path and with a synthetic one. Two references:
// - the library: Debian's webrtc-audio-processing, linked and set up as
//   PulseAudio's module-echo-cancel sets it up for aec_method=webrtc by
//   default: the high-pass filter, the echo canceller (no drift
//   compensation, the delay found by the canceller itself), noise
//   suppression at its high level, the analog gain control starting at
//   volume 85 (its recommended volume is fed back as the next frame's, but
//   no hardware volume follows it), and voice detection;
// - the module itself: PulseAudio's module-echo-cancel aec_method=webrtc in
//   a private daemon, with its gain control off, driven by
//   pulseaudio_echo_cancel.sh beside this program. Its sinks run in real
//   time (a minute and a half for the set), so this program does not run it:
//   given ECHO_RECORDINGS_MODULE (the folder of the module's recorded
//   outputs, which the script passes), it judges them; otherwise its column
//   holds the figures the script gave (kModuleFigures).
// Our chain is reset where the program's echo front end resets it (the far
// end's first sound after a silence); the references are not. Ours runs
// twice: as the program runs it, and without its gain control, as the
// references run (the module's is off; the library's analog one recommends
// a volume that no hardware follows, so it applies no gain).
//
// Figures per recording: cuts of our speech over 20 ms (runs of frames more
// than 10 dB below the chain's own output with the far end silent: count and
// longest), the share of our double-talk frames more than 10 dB down, and
// the echo return loss enhancement after the first second. Each chain's gain
// on our speech is taken out of both (its output with the far end silent is
// the measure of our words; the enhancement is lifted by that gain), so a
// chain with a gain control and one without compare on equal terms. A table
// of the chains follows the benchmarks' own report; the timing is CPU per
// 10 ms frame over the whole recording.
#include "echo_recordings.h"

#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cmath>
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
    echo_recordings::Figures ours, oursFlat, reference, module;
    bool moduleMeasured = false; // module: judged now from the module's outputs, not the recorded figures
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
enum class Chain
{
    Ours,
    OursFlat, // without its gain control

    Library,
    Module
};

template <class Judge> void runChain(benchmark::State& state, Chain chain, const Judge& judge)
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
    (chain == Chain::Ours       ? row.ours
     : chain == Chain::OursFlat ? row.oursFlat
     : chain == Chain::Library  ? row.reference
                                : row.module) = fig;
    row.moduleMeasured |= chain == Chain::Module;
    report(state, fig);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(2 * t.mic.size() / kFrame));
}

void BM_OurChain(benchmark::State& state)
{
    runChain(state, Chain::Ours,
             [](const echo_recordings::Take& t) { return echo_recordings::judgeOurs(t); });
}

// Our chain without its gain control, as the references run: the figures to
// set beside theirs (its gain control holds its gain over the echo left, so
// the two come near).
void BM_OurChainNoGainControl(benchmark::State& state)
{
    runChain(state, Chain::OursFlat,
             [](const echo_recordings::Take& t) { return echo_recordings::judgeOurs(t, false); });
}

// With ECHO_RECORDINGS_DUMP set to a folder, each take's microphone, far end
// and the reference's output are written there as raw 16 kHz s16le mono
// ("<index><e|n>.mic.raw", ".far.raw", ".reference.raw", and ".micalone.raw",
// the microphone without the far end's echo), for replaying them through
// another canceller: pulseaudio_echo_cancel.sh replays them through
// PulseAudio's module-echo-cancel.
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
    runChain(state, Chain::Library, [&key](const echo_recordings::Take& t) {
        const std::vector<int16_t> out = referenceChain(t.mic, t.far);
        dump(key, "mic", t.mic);
        dump(key, "micalone", t.micAlone);
        dump(key, "far", t.far);
        dump(key, "reference", out);
        const std::vector<int16_t> alone = referenceChain(t.micAlone, std::vector<int16_t>(t.far.size(), 0));
        return echo_recordings::judge(t, out, alone);
    });
}

std::vector<int16_t> readRaw(const std::string& path)
{
    std::vector<int16_t> samples;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        int16_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, sizeof(int16_t), 4096, f)) > 0)
            samples.insert(samples.end(), buf, buf + n);
        std::fclose(f);
    }
    return samples;
}

// Absolute sums over 10 ms windows every millisecond.
std::vector<double> envelope(const std::vector<int16_t>& v)
{
    constexpr size_t kHop = kRate / 1000;
    std::vector<double> env;
    for (size_t i = 0; i + kFrame <= v.size(); i += kHop)
    {
        double s = 0;
        for (size_t j = i; j < i + kFrame; j++)
            s += std::abs(int(v[j]));
        env.push_back(s);
    }
    return env;
}

// The take in a recording of it that began earlier (the recorder starts
// before the players, and the daemon adds its latency): the offset whose
// envelope matches the microphone's best, to the millisecond, then to the
// sample within a millisecond either side. What the recording lacks at its
// end is silence.
std::vector<int16_t> alignedTo(const std::vector<int16_t>& recorded, const std::vector<int16_t>& mic)
{
    constexpr size_t kHop = kRate / 1000;
    const std::vector<double> er = envelope(recorded), em = envelope(mic);
    size_t best = 0;
    double bestScore = -1;
    for (size_t o = 0; o + em.size() / 2 < er.size(); o++)
    {
        double s = 0, rr = 1e-9;
        for (size_t t = 0; t < em.size() && t + o < er.size(); t++)
        {
            s += er[t + o] * em[t];
            rr += er[t + o] * er[t + o];
        }
        s /= std::sqrt(rr);
        if (s > bestScore)
        {
            bestScore = s;
            best = o;
        }
    }
    size_t from = best * kHop;
    bestScore = -1e300;
    const size_t lo = from >= kHop ? from - kHop : 0;
    for (size_t o = lo; o <= from + kHop && o < recorded.size(); o++)
    {
        double s = 0;
        for (size_t t = 0; t < mic.size() && t + o < recorded.size(); t++)
            s += double(recorded[t + o]) * mic[t];
        if (s > bestScore)
        {
            bestScore = s;
            best = o;
        }
    }
    std::vector<int16_t> out(mic.size(), 0);
    for (size_t t = 0; t < out.size() && t + best < recorded.size(); t++)
        out[t] = recorded[t + best];
    return out;
}

// The module's outputs for a take, recorded by pulseaudio_echo_cancel.sh
// into ECHO_RECORDINGS_MODULE: "<key>.module.raw" (the take) and
// "<key>.module-alone.raw" (its microphone without the echo, the far end
// silent).
void BM_PulseAudioModule(benchmark::State& state, const char* dir)
{
    const std::string base = std::string(dir) + "/" + keyOf(size_t(state.range(0)), state.range(1) != 0);
    const std::vector<int16_t> out = readRaw(base + ".module.raw"),
                               alone = readRaw(base + ".module-alone.raw");
    if (out.empty() || alone.empty())
    {
        state.SkipWithError(("no module output in " + base + ".module*.raw").c_str());
        return;
    }
    runChain(state, Chain::Module, [&](const echo_recordings::Take& t) {
        return echo_recordings::judge(t, alignedTo(out, t.mic), alignedTo(alone, t.micAlone));
    });
}

// The module's figures as pulseaudio_echo_cancel.sh gave them (Debian 12:
// pulseaudio 16.1+dfsg1-2+b1, webrtc-audio-processing 0.3-1+b1), by take
// key: cuts, the longest, the share of double-talk frames down, the
// enhancement. The sinks' real-time clocks move the module's frames against
// ours by a few milliseconds from run to run: a second run on an idle machine
// gave the same to 0.5 dB of enhancement and 1% of frames down (3 cuts of
// 120 ms at most instead of 5 of 90 ms on "we start while the far end talks"
// without a path); a third beside a four-job build differed more where the
// module cuts our words (none on "we start while the far end talks" with
// the path, 8 of 110 ms at most and 4.6 dB on "long double talk"), and its
// enhancement on "both start together" was 15.7 dB.
struct ModuleFigures
{
    const char* key;
    size_t cuts, longestMs;
    double downPct, erleDb;
};
const ModuleFigures kModuleFigures[] = {
    {"00n", 0, 0, 0.0, 0.0}, {"00e", 0, 0, 0.0, 11.4}, {"01n", 0, 0, 0.0, 0.0},  {"01e", 0, 0, 0.0, 0.8},
    {"02n", 0, 0, 0.0, 0.0}, {"02e", 0, 0, 0.0, 16.3}, {"03n", 5, 90, 6.6, 0.0}, {"03e", 6, 170, 14.5, 1.9},
    {"04n", 0, 0, 0.0, 0.0}, {"04e", 0, 0, 0.0, 8.5},  {"05n", 0, 0, 0.0, 0.0},  {"05e", 0, 0, 0.0, 2.0},
    {"06n", 0, 0, 0.0, 0.0}, {"06e", 0, 0, 0.2, 0.7},
};

void recordingsArgs(benchmark::internal::Benchmark* b)
{
    for (size_t i = 0; i < echo_recordings::recordings().size(); i++)
        for (int echo : {0, 1})
            b->Args({int64_t(i), echo});
}

BENCHMARK(BM_PulseAudioWebrtc)->Apply(recordingsArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurChain)->Apply(recordingsArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurChainNoGainControl)->Apply(recordingsArgs)->Iterations(1)->Unit(benchmark::kMillisecond);

void printTable()
{
    if (g_rows.empty())
        return;
    std::printf("\n%-42s %-4s | %-27s | %-27s | %-27s | %-27s\n", "recording", "echo",
                "ours: cuts/longest down ERLE", "ours, no gain control", "library: cuts/longest down ERLE",
                "module: cuts/longest down ERLE");
    for (auto& entry : g_rows)
    {
        Row& r = entry.second;
        bool recorded = false;
        if (!r.moduleMeasured)
            for (const ModuleFigures& m : kModuleFigures)
                if (entry.first == m.key)
                {
                    r.module.cuts = m.cuts;
                    r.module.longestMs = m.longestMs;
                    r.module.downPct = m.downPct;
                    r.module.erleDb = m.erleDb;
                    recorded = true;
                }
        const auto cell = [&](const echo_recordings::Figures& f) {
            char c[64];
            if (r.echo)
                std::snprintf(c, sizeof(c), "%2zu/%4zu ms %5.1f%% %5.1f dB", f.cuts, f.longestMs, f.downPct,
                              f.erleDb);
            else
                std::snprintf(c, sizeof(c), "%2zu/%4zu ms %5.1f%%     -   ", f.cuts, f.longestMs, f.downPct);
            return std::string(c);
        };
        std::printf("%-42s %-4s | %-27s | %-27s | %-27s | %-27s%s\n", r.name.c_str(),
                    r.echo ? "path" : "none", cell(r.ours).c_str(), cell(r.oursFlat).c_str(),
                    cell(r.reference).c_str(), r.moduleMeasured || recorded ? cell(r.module).c_str() : "-",
                    recorded ? " (recorded)" : "");
    }
}

} // namespace

// Not BENCHMARK_MAIN: the table follows the report. (The webrtc-audio-processing
// shared library exports a main() of its own, which this one shadows.)
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* dir = std::getenv("ECHO_RECORDINGS_MODULE"); dir && *dir)
        benchmark::RegisterBenchmark("BM_PulseAudioModule", BM_PulseAudioModule, dir)
            ->Apply(recordingsArgs)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    benchmark::Shutdown();
    return 0;
}
