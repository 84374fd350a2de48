// Both ends talking from a call's first frames, no echo path: the send
// pipeline over many pairs of espeak-ng voices, sentence starts, offsets of
// our first word against the far end's, levels and far frames handed in
// late. Each case's first 1.6 s beside the far end is held against the same
// words with the far end silent; a case is cut where our words lie more
// than 10 dB under that for over 20 ms in the far end's first second.
//
//   zr_audio_double_talk_sweep [cases] [seed] [case]   (the default: 300 cases, seed 1; a case alone)
//   zr_audio_double_talk_sweep echo [rooms]             (the default: 20 rooms)
//
// The second form is the other side: a call's start with the echo alone at
// the microphone (30, 100 and 200 ms paths, rooms of other draws), and how
// far the canceller takes it down over its first half second and the next.
//
// One line per cut case (its parameters, the run's start into the far
// end's activity, its length and depth), then the count, and the share of
// all our speech frames more than 10 dB down (in runs of any length). Not a
// test: the cases it finds become table cases of the double-talk tests.
#include "call_start.h"
#include "echo_scenario.h"
#include "source/apm/aec/apm_aex_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using call_start::kFrame;

const char* const kNearVoices[] = {"en-us", "en-gb-scotland", "en-us+f3", "en-029+m3", "en-gb+f2"};
const char* const kFarVoices[] = {"en-gb", "en-us+f2", "en-gb-x-rp", "en+m4", "en-us+f4"};
const char* const kNearTexts[] = {
    "Sorry to interrupt, but I think the second item needs more time.",
    "Hello, can you hear me? I just joined from the other office and my camera is still off.",
    "Yes, I agree, we should move the release by one week and tell the customers today.",
};
const char* const kFarTexts[] = {
    "Good morning everyone, thank you for joining the weekly project call.",
    "Okay, so let us start with the budget, which is still open, and then look at the test results.",
    "Welcome back. Before the break we talked about the network problems in the second building.",
};

// The echo at a call's start, the microphone holding nothing else.
int echoSide(int rooms)
{
    for (const int bulkMs : {30, 100, 200})
    {
        double sum[2] = {0, 0}, least[2] = {1e9, 1e9};
        for (int room = 1; room <= rooms; room++)
        {
            const echo_scenario::Scenario s = echo_scenario::make(1.2, false, unsigned(room), bulkMs * 16);
            std::fprintf(stderr, "ROOM %d %d\n", bulkMs, room);
            AexState st;
            std::memset(&st, 0, sizeof(st));
            Apm_AexInit(&st, 160, 4800, 16000, 1, 0.2f);
            std::vector<int16_t> out(s.mic.size(), 0);
            for (size_t f = 0; f + kFrame <= s.mic.size(); f += kFrame)
            {
                int16_t farFrame[kFrame];
                std::memcpy(farFrame, &s.far[f], sizeof(farFrame));
                Apm_AexProcess(&st, &s.mic[f], farFrame, &out[f]);
            }
            for (int half = 0; half < 2; half++)
            {
                const double db = echo_scenario::erleDb(s.echo, out, s.far, size_t(half * 8000),
                                                        size_t(half * 8000 + 8000));
                sum[half] += db;
                least[half] = std::min(least[half], db);
            }
        }
        std::printf("%d ms path, %d rooms: 0-0.5 s %.1f dB (least %.1f), 0.5-1.0 s %.1f dB (least %.1f)\n",
                    bulkMs, rooms, sum[0] / rooms, least[0], sum[1] / rooms, least[1]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "echo")
        return echoSide(argc > 2 ? std::atoi(argv[2]) : 20);
    const int cases = argc > 1 ? std::atoi(argv[1]) : 300;
    const unsigned seed = argc > 2 ? (unsigned)std::atoi(argv[2]) : 1;
    const int only = argc > 3 ? std::atoi(argv[3]) : -1; // run this case alone
    std::map<std::string, std::vector<int16_t>> voices;
    const auto get = [&](const std::string& voice, const std::string& text) -> const std::vector<int16_t>& {
        const std::string key = voice + "|" + text;
        auto it = voices.find(key);
        if (it == voices.end())
            it = voices.emplace(key, call_start::speak(voice, text)).first;
        return it->second;
    };
    std::mt19937 rng(seed);
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    int cut = 0;
    size_t down = 0, active = 0;
    for (int c = 0; c < cases; c++)
    {
        // Where in each sentence the call begins (its first word, or a later one), our first sound's
        // offset from the far end's (-100 to +300 ms), the levels, and far frames up to 30 ms late.
        call_start::Call call;
        const size_t nv = pick(5), nt = pick(3), fv = pick(5), ft = pick(3);
        call.near = {kNearVoices[nv], kNearTexts[nt], 0.35 * double(pick(4)), 0};
        call.far = {kFarVoices[fv], kFarTexts[ft], 0.35 * double(pick(4)), 0};
        call.oursAfterS = -0.1 + 0.02 * double(pick(21));
        call.near.peak = 3000.0 * double(1 + pick(4));
        call.far.peak = 8000.0 * double(1 + pick(3));
        call.lateFrames = unsigned(pick(2)) * 3;
        if (only >= 0 && c != only)
            continue;
        const std::vector<int16_t>& ns = get(call.near.voice, call.near.text);
        const std::vector<int16_t>& fs = get(call.far.voice, call.far.text);
        if (ns.empty() || fs.empty())
        {
            std::fprintf(stderr, "espeak-ng or sox failed\n");
            return 2;
        }
        const call_start::Outcome o = call_start::run(call, ns, fs, 160, unsigned(c));
        down += o.downFrames;
        active += o.runs.activeFrames;
        for (const mutedRuns::Run& r : o.runs.runs)
        {
            const double intoFar = double(long(r.firstFrame) - long(o.farFirstFrame)) * 0.01;
            if (intoFar > 1.0)
                continue;
            ++cut;
            std::printf(
                "case %d: near %s/%zu from %.2f s at %.0f, far %s/%zu from %.2f s at %.0f, ours %+.2f s, "
                "late %u: %zu ms at %.2f s into the far end, %.1f dB\n",
                c, kNearVoices[nv], nt, call.near.fromS, call.near.peak, kFarVoices[fv], ft, call.far.fromS,
                call.far.peak, call.oursAfterS, call.lateFrames, r.frames * 10, intoFar, r.depthDb);
            break;
        }
        std::fflush(stdout);
    }
    std::printf("%d of %d cases cut; %zu of %zu frames of our speech more than 10 dB down (%.2f%%)\n", cut,
                cases, down, active, active ? 100.0 * double(down) / double(active) : 0.0);
    return 0;
}
