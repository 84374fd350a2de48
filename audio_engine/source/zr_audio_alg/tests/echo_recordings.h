// Recordings of both ends talking, made with espeak-ng (the same text and
// voice give the same samples every time), for judging a whole send chain
// beside another: our words (the near end) at the microphone, the far end's
// words at the loudspeaker, with or without an echo path from one to the
// other. The far end interrupts after a silence (the call's echo front end
// resets the canceller as the loudspeaker starts again after one), both
// start together, we start while the far end talks, and long double talk;
// several voices and languages. Each ends (or begins) with the far end
// talking alone for a second or so, where the echo left is measured.
//
// A chain's output is judged against its own output for the same
// microphone with the far end silent: a frame of our speech that comes out
// more than 10 dB below that (after the chain's usual gain) is "down"; a
// run of more than two such frames (over 20 ms) is a cut.
#pragma once

#include "audio_extMic_interface.h"
#include "echo_scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace echo_recordings
{

constexpr int kRate = 16000;
constexpr size_t kFrame = 160;

// A stretch of one end's speech: `text` in `voice` from `fromS` on, cut (with
// a 10 ms fade) at `toS` if it runs longer.
struct Words
{
    const char* voice;
    const char* text;
    double fromS, toS;
};

// The echo path: the far end through a room (a decaying noise tail of
// 60-200 ms behind a bulk delay) at an echo return loss; with `changeAtS`
// set, the path after that moment is another room with its own delay and
// loss, as when the loudspeaker or the microphone is moved.
struct EchoPath
{
    int delayMs;
    double erlDb;
    unsigned seed;
    double changeAtS = 0;
    int delay2Ms = 0;
    double erl2Db = 0;
};

struct Recording
{
    const char* name;
    double seconds;
    std::vector<Words> near, far;
    // Where the echo front end resets the canceller: the far end's first
    // sound after a silence long enough to suspend it.
    std::vector<double> resetsS;
    EchoPath path;
};

// The set, in order. Each stands without and with its echo path.
inline const std::vector<Recording>& recordings()
{
    static const std::vector<Recording> all = {
        {"far end interrupts after a silence",
         8.0,
         {{"en-us",
           "I was about to say that the second measurement looks wrong to me, because the numbers from "
           "the lab do not match what we saw on the line last Tuesday afternoon.",
           0.3, 4.6}},
         {{"de", "Entschuldigung, darf ich kurz unterbrechen? Die Zahlen sind von gestern.", 2.5, 5.6},
          {"de", "Ja, genau, das meine ich.", 6.6, 8.0}},
         {2.5},
         {60, 25, 21}},
        {"far end interrupts, other voices",
         7.0,
         {{"fr",
           "Nous avons deja envoye le rapport hier soir, et la reponse du client est arrivee ce matin "
           "vers neuf heures, avec quelques questions sur les couts.",
           0.2, 3.5}},
         {{"en-gb", "Sorry, could you repeat the last part? The line was breaking up.", 1.6, 5.0}},
         {1.6},
         {200, 40, 22}},
        {"both start together",
         6.0,
         {{"en-us+f3", "Hello, can you hear me? I think we both started at the same time again.", 0.3, 3.0}},
         {{"es", "Hola, si, te escucho bien. Empezamos a la vez otra vez, perdona.", 0.3, 6.0}},
         {},
         {20, 20, 23}},
        {"we start while the far end talks",
         7.0,
         {{"it",
           "Scusa se ti interrompo, ma credo che la data della consegna sia sbagliata di una settimana.", 2.0,
           7.0}},
         {{"en-us+m3",
           "So the plan for the next release is to finish the audio work first, then the video "
           "work, and then we run the whole test suite twice before we ship anything at all.",
           0.2, 7.0}},
         {},
         {120, 30, 24}},
        {"far end interrupts our first words",
         4.5,
         {{"en-us+f3",
           "I was about to say that the second measurement looks wrong to me, because the numbers "
           "from the lab do not match what we saw.",
           0.3, 2.6}},
         {{"it", "Sorry, may I interrupt for a moment? The numbers are from yesterday.", 1.5, 4.5}},
         {1.5},
         {40, 30, 26}},
        {"far end interrupts, a word after the reset",
         4.5,
         {{"en-us",
           "I was about to say that the second measurement looks wrong to me, because the numbers "
           "from the lab do not match what we saw.",
           0.3, 2.6}},
         {{"de", "Sorry, may I interrupt for a moment? The numbers are from yesterday.", 1.5, 4.5}},
         {1.5},
         {100, 35, 27}},
        {"long double talk, the path changes",
         10.0,
         {{"de",
           "Ich glaube, wir sollten die Messungen noch einmal wiederholen, bevor wir irgendetwas "
           "entscheiden, denn die Werte von letzter Woche sind nicht vollstaendig, und ohne sie koennen "
           "wir nicht sagen, ob die Aenderung etwas gebracht hat.",
           0.5, 8.5}},
         {{"en-us",
           "The results from the second site came in this morning, and they look much better than the "
           "first ones, although the network there was busy for most of the afternoon and the calls "
           "dropped twice during the longest test.",
           0.4, 10.0}},
         {},
         {80, 30, 25, 5.0, 160, 35}},
    };
    return all;
}

inline std::vector<double> place(const std::vector<Words>& words, size_t n, double peak)
{
    std::vector<double> out(n, 0.0);
    for (const Words& w : words)
    {
        const std::vector<int16_t> s = echo_scenario::speech(w.text, peak, w.voice);
        const size_t from = size_t(w.fromS * kRate), to = std::min(n, size_t(w.toS * kRate));
        const size_t fade = kRate / 100;
        for (size_t i = from; i < to && i - from < s.size(); i++)
        {
            const double g = to - i < fade ? double(to - i) / fade : 1.0;
            out[i] += s[i - from] * g;
        }
    }
    return out;
}

// A room: `delayMs` of bulk delay, then a decaying noise tail, scaled so that
// far reaches the microphone `erlDb` below itself.
inline std::vector<double> room(int delayMs, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const size_t bulk = size_t(delayMs) * kRate / 1000;
    const int tail = 1600;
    const double tau = (0.06 + 0.14 * (seed % 4) / 3.0) / 6.91 * kRate;
    std::vector<double> h(bulk + tail, 0.0);
    double e = 0;
    for (int k = 0; k < tail; k++)
    {
        h[bulk + k] = gauss(rng) * std::exp(-k / tau);
        e += h[bulk + k] * h[bulk + k];
    }
    for (auto& v : h)
        v /= std::sqrt(e);
    return h;
}

inline std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h, size_t from,
                                    size_t to)
{
    std::vector<double> y(x.size(), 0.0);
    size_t first = 0;
    while (first < h.size() && h[first] == 0.0)
        first++;
    for (size_t i = from; i < to; i++)
    {
        double acc = 0;
        for (size_t k = first; k < h.size() && k <= i; k++)
            acc += h[k] * x[i - k];
        y[i] = acc;
    }
    return y;
}

// One recording made ready for a chain: the microphone with and without the
// far end's echo, both ends' clean speech and the resets' frames.
struct Take
{
    std::string name;
    bool withEcho = false;
    std::vector<int16_t> near, far, echo, mic, micAlone;
    std::vector<size_t> resetFrames;
};

inline std::vector<int16_t> toInt16(const std::vector<double>& v)
{
    std::vector<int16_t> out(v.size());
    for (size_t i = 0; i < v.size(); i++)
        out[i] = (int16_t)std::lround(std::clamp(v[i], -32768.0, 32767.0));
    return out;
}

// Our words peak at -12 dBFS, the far end's at -4 dBFS; the room noise at
// the microphone is 80 dB below full scale.
inline Take make(const Recording& r, bool withEcho, double seconds = 0)
{
    Take t;
    t.name = r.name;
    t.withEcho = withEcho;
    const size_t n =
        size_t((seconds > 0 ? std::min(seconds, r.seconds) : r.seconds) * kRate) / kFrame * kFrame;
    const std::vector<double> near = place(r.near, n, 8000), far = place(r.far, n, 20000);
    std::vector<double> echo(n, 0.0);
    if (withEcho)
    {
        const EchoPath& p = r.path;
        const size_t change = p.changeAtS > 0 ? std::min(n, size_t(p.changeAtS * kRate)) : n;
        // The room's response has unit energy: the echo lies about erlDb below the far end.
        const auto part = [&](int delayMs, double erlDb, unsigned seed, size_t from, size_t to) {
            const std::vector<double> e = convolve(far, room(delayMs, seed), from, to);
            const double g = std::pow(10.0, -erlDb / 20.0);
            for (size_t i = from; i < to; i++)
                echo[i] = e[i] * g;
        };
        part(p.delayMs, p.erlDb, p.seed, 0, change);
        if (change < n)
            part(p.delay2Ms, p.erl2Db, p.seed + 100, change, n);
    }
    std::mt19937 rng(5);
    std::normal_distribution<double> gauss(0.0, 3.0);
    std::vector<double> mic(n), alone(n);
    for (size_t i = 0; i < n; i++)
    {
        const double noise = gauss(rng);
        mic[i] = near[i] + echo[i] + noise;
        alone[i] = near[i] + noise;
    }
    t.near = toInt16(near);
    t.far = toInt16(far);
    t.echo = toInt16(echo);
    t.mic = toInt16(mic);
    t.micAlone = toInt16(alone);
    for (double s : r.resetsS)
        if (size_t(s * kRate) < n)
            t.resetFrames.push_back(size_t(s * kRate) / kFrame);
    return t;
}

struct Figures
{
    size_t cuts = 0;      // runs of our speech over 20 ms more than 10 dB down
    size_t longestMs = 0; // the longest of them (0 without one)
    double downPct = 0;   // of our double-talk frames, the share more than 10 dB down
    size_t doubleTalkFrames = 0;
    double erleDb = 0;             // echo return loss enhancement after the first second (with an echo path)
    std::vector<size_t> cutFrames; // where each cut begins
};

inline double frameDb(const std::vector<int16_t>& v, size_t f)
{
    double e = 0;
    for (size_t i = f * kFrame; i < (f + 1) * kFrame; i++)
        e += double(v[i]) * v[i];
    return 10 * std::log10(std::max(e / kFrame, 1e-6));
}

// The figures of a chain's output `out` for take t, `alone` being the same
// chain's output for the microphone without the far end's sound (the far end
// silent). Our speech counts in a frame within 25 dB of its loudest frame
// where it holds the microphone (6 dB above the echo; without an echo path,
// every such frame). The ERLE counts frames after the first second where the
// echo sounds (within 30 dB of its loudest frame) and we are silent (40 dB
// below our loudest) for 100 ms around them: the echo at the microphone against what the chain
// sent, lifted by the chain's usual gain on our speech, so that a chain that
// raises everything by its gain control is not taken for one that keeps the
// echo.
inline Figures judge(const Take& t, const std::vector<int16_t>& out, const std::vector<int16_t>& alone)
{
    const size_t frames = t.mic.size() / kFrame;
    std::vector<double> nearDb(frames), echoDb(frames), farDb(frames), outDb(frames), aloneDb(frames),
        micDb(frames);
    for (size_t f = 0; f < frames; f++)
    {
        nearDb[f] = frameDb(t.near, f);
        echoDb[f] = frameDb(t.echo, f);
        farDb[f] = frameDb(t.far, f);
        outDb[f] = frameDb(out, f);
        aloneDb[f] = frameDb(alone, f);
        micDb[f] = frameDb(t.micAlone, f);
    }
    const double nearTop = *std::max_element(nearDb.begin(), nearDb.end());
    const double farTop = *std::max_element(farDb.begin(), farDb.end());
    const double echoTop = *std::max_element(echoDb.begin(), echoDb.end());
    std::vector<char> ours(frames);
    std::vector<double> loss, gain;
    for (size_t f = 0; f < frames; f++)
    {
        ours[f] = nearDb[f] >= nearTop - 25 && (!t.withEcho || nearDb[f] >= echoDb[f] + 6);
        if (ours[f])
        {
            loss.push_back(outDb[f] - aloneDb[f]);
            gain.push_back(aloneDb[f] - micDb[f]);
        }
    }
    Figures fig;
    if (loss.empty())
        return fig;
    std::nth_element(loss.begin(), loss.begin() + long(loss.size() / 2), loss.end());
    std::nth_element(gain.begin(), gain.begin() + long(gain.size() / 2), gain.end());
    const double usual = loss[loss.size() / 2], chainGainDb = gain[gain.size() / 2];
    size_t run = 0, down = 0;
    const auto close = [&](size_t f) {
        if (run > 2)
        {
            fig.cuts++;
            fig.longestMs = std::max(fig.longestMs, run * 10);
            fig.cutFrames.push_back(f - run);
        }
        run = 0;
    };
    for (size_t f = 0; f < frames; f++)
    {
        if (!ours[f])
        {
            close(f);
            continue;
        }
        const bool isDown = outDb[f] - aloneDb[f] - usual < -10;
        if (farDb[f] >= farTop - 40)
        {
            fig.doubleTalkFrames++;
            down += isDown;
        }
        if (isDown)
            run++;
        else
            close(f);
    }
    close(frames);
    fig.downPct = fig.doubleTalkFrames ? 100.0 * down / fig.doubleTalkFrames : 0;
    if (t.withEcho)
    {
        double ee = 0, eo = 0;
        for (size_t f = kRate / kFrame; f < frames; f++)
        {
            bool quiet = echoDb[f] >= echoTop - 30;
            for (size_t g = f >= 10 ? f - 10 : 0; g < std::min(frames, f + 11) && quiet; g++)
                quiet = nearDb[g] < nearTop - 40;
            if (!quiet)
                continue;
            for (size_t i = f * kFrame; i < (f + 1) * kFrame; i++)
            {
                ee += double(t.echo[i]) * t.echo[i];
                eo += double(out[i]) * out[i];
            }
        }
        fig.erleDb = 10 * std::log10(std::max(ee, 1.0) / std::max(eo, 1.0)) + chainGainDb;
    }
    return fig;
}

// Our send chain over mic against far, frame by frame as the echo front end
// calls it, the canceller reset before each frame of `resets`.
inline std::vector<int16_t> ourChain(const std::vector<int16_t>& mic, const std::vector<int16_t>& far,
                                     const std::vector<size_t>& resets)
{
    std::unique_ptr<uint8_t[]> inst(new uint8_t[0xA0000]());
    if (exMic_swm_reset(inst.get(), 0xA0000, kFrame, 2) != 0)
        throw std::runtime_error("the send chain refused its configuration");
    std::vector<int16_t> in = mic, ref = far, out(mic.size(), 0);
    unsigned status = 0;
    for (size_t f = 0; f + kFrame <= in.size(); f += kFrame)
    {
        if (std::find(resets.begin(), resets.end(), f / kFrame) != resets.end())
            exMic_swm_echo_reset(inst.get());
        uint8_t header[12] = {0};
        exMic_swm_push(inst.get(), header, &in[f], kFrame);
        exMic_swm_process(inst.get(), &out[f], &ref[f], &status, kFrame);
    }
    return out;
}

// Our chain's figures on take t.
inline Figures judgeOurs(const Take& t)
{
    const std::vector<int16_t> out = ourChain(t.mic, t.far, t.resetFrames);
    const std::vector<int16_t> alone = ourChain(t.micAlone, std::vector<int16_t>(t.far.size(), 0), {});
    return judge(t, out, alone);
}

} // namespace echo_recordings
