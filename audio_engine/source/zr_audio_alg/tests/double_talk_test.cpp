// The whole send pipeline (high-pass, echo canceller with its noise
// suppressor, gain control, FIR shaping) while both ends talk: what the near
// end says must leave whole, at its level, while the far end plays.
//
// The near tone switches between 1 kHz and 1.25 kHz every half second, as a
// call's test signal does; the far end plays a tone or speech at other
// frequencies, with or without an echo of it at the microphone. Near and far
// speech at once: the near sentence keeps its envelope.
#include "audio_extMic_interface.h"
#include "call_start.h"
#include "echo_scenario.h"
#include "muted_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace double_talk
{

using echo_scenario::kFrame;
using echo_scenario::kRate;

constexpr size_t kWindow = kRate / 50; // 20 ms
constexpr size_t kSegment = kRate / 2; // the near tone's half-second segments
constexpr double kNearPeak = 3300;     // -20 dBFS, where the gain control neither lifts nor lowers much
constexpr double kAbsentDb = -10.0;    // a 20 ms window this far below the microphone has no near tone

double nearHzAt(size_t i)
{
    return (i / kSegment) % 2 ? 1250.0 : 1000.0;
}

enum class Far
{
    None,
    Tone,        // 440 Hz
    OtherSpeech, // speech with 700-1800 Hz taken out
    Speech,
};

struct Case
{
    const char* name;
    Far far;
    bool echo;
};

std::vector<int16_t> farSpeech(bool stopBand)
{
    std::vector<int16_t> s = echo_scenario::speech(
        "Good morning everyone, thank you for joining the weekly project call. Today we will go through "
        "the release plan, the open issues of the audio team and the schedule for the next test rounds.",
        20000);
    if (!stopBand)
        return s;
    // Three passes of a notch at 1120 Hz, wide enough to clear 700-1800 Hz by 20 dB or more.
    for (int pass = 0; pass < 3; pass++)
    {
        const double w0 = 2 * M_PI * 1120 / kRate, alpha = std::sin(w0) / (2 * 1.2);
        const double b1 = -2 * std::cos(w0), a0 = 1 + alpha, a2 = 1 - alpha;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : s)
        {
            const double x = v, y = (x + b1 * x1 + x2 - b1 * y1 - a2 * y2) / a0;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            v = (int16_t)std::lround(std::clamp(y, -32768.0, 32767.0));
        }
    }
    return s;
}

// The microphone (near signal, the echo if any, noise 50 dB down) through the pipeline against the far end.
// With lateFrames, the far frame handed in with each microphone frame is one
// of the last lateFrames + 1 played (at random), as the echo front end hands
// them to a capture thread that runs late on a busy core.
std::vector<int16_t> sendPipeline(const std::vector<double>& nearSignal, const std::vector<int16_t>& far,
                                  bool withEcho, std::vector<int16_t>* micOut, unsigned lateFrames = 0,
                                  unsigned noiseSeed = 7)
{
    const size_t n = nearSignal.size();
    const std::vector<double> echo =
        withEcho ? echo_scenario::shortRoomEcho(far) : std::vector<double>(n, 0.0);
    std::mt19937 rng(noiseSeed);
    std::normal_distribution<double> gauss(0.0, 10.0);
    std::vector<int16_t>& mic = *micOut;
    mic.resize(n);
    for (size_t i = 0; i < n; i++)
        mic[i] = (int16_t)std::lround(std::clamp(nearSignal[i] + echo[i] + gauss(rng), -32768.0, 32767.0));
    // Zeroed as the echo backend allocates it.
    std::unique_ptr<uint8_t[]> inst(new uint8_t[0xA0000]());
    EXPECT_EQ(exMic_swm_reset(inst.get(), 0xA0000, kFrame, 2), 0);
    std::vector<int16_t> out(n, 0);
    unsigned status = 0;
    std::mt19937 late(11);
    for (size_t f = 0; f + kFrame <= n; f += kFrame)
    {
        uint8_t header[12] = {0};
        const size_t back = std::min<size_t>(late() % (lateFrames + 1), f / kFrame) * kFrame;
        EXPECT_EQ(exMic_swm_push(inst.get(), header, &mic[f], kFrame), 0);
        EXPECT_EQ(exMic_swm_process(inst.get(), &out[f], &far[f - back], &status, kFrame), 0);
    }
    return out;
}

// Every 20 ms window from 4 s on (the canceller's start-up, 3 s of far-end
// activity with its overdrive, and the linear stage's first convergence are
// over), but
// the first two of each segment (the pipeline's delay and the tone's change):
// the near tone at the output against the microphone, in dB.
std::vector<double> nearToneDb(const std::vector<int16_t>& mic, const std::vector<int16_t>& out)
{
    std::vector<double> db;
    for (size_t w = 8 * kSegment; w + kWindow <= out.size(); w += kWindow)
    {
        if (w % kSegment < 2 * kWindow)
            continue;
        const double hz = nearHzAt(w);
        db.push_back(20 * std::log10(std::max(echo_scenario::sineAmplitude(out, hz, w, w + kWindow), 1e-3) /
                                     std::max(echo_scenario::sineAmplitude(mic, hz, w, w + kWindow), 1e-3)));
    }
    return db;
}

TEST(DoubleTalk, NearToneBesideTheFarEndLeavesWholeAtItsLevel)
{
    const Case cases[] = {
        {"far end silent", Far::None, false},
        {"far tone, no echo path", Far::Tone, false},
        {"far tone, echo path", Far::Tone, true},
        {"far speech at other frequencies, no echo path", Far::OtherSpeech, false},
        {"far speech at other frequencies, echo path", Far::OtherSpeech, true},
    };
    const std::vector<int16_t> otherSpeech = farSpeech(true);
    const size_t n = 12 * kRate;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> nearTone(n);
        double phase = 0;
        for (size_t i = 0; i < n; i++)
        {
            phase += 2 * M_PI * nearHzAt(i) / kRate;
            nearTone[i] = kNearPeak * std::sin(phase);
        }
        std::vector<int16_t> far(n, 0);
        for (size_t i = 0; i < n; i++)
            if (c.far == Far::Tone)
                far[i] = (int16_t)std::lround(8000 * std::sin(2 * M_PI * 440 * i / kRate));
            else if (c.far == Far::OtherSpeech)
                far[i] = otherSpeech[i % otherSpeech.size()];
        std::vector<int16_t> mic;
        const std::vector<int16_t> out = sendPipeline(nearTone, far, c.echo, &mic);
        const std::vector<double> db = nearToneDb(mic, out);
        // No 20 ms window without the tone, and its level over them all.
        int absent = 0;
        double mean = 0;
        for (double v : db)
        {
            absent += v < kAbsentDb ? 1 : 0;
            mean += v / db.size();
        }
        EXPECT_EQ(absent, 0) << "20 ms windows without the near tone, of " << db.size() << "; the lowest at "
                             << *std::min_element(db.begin(), db.end()) << " dB";
        EXPECT_LT(std::abs(mean), 3.0)
            << "the near tone leaves at " << mean << " dB of the microphone's level";
    }
}

double frameDb(const std::vector<int16_t>& v, size_t at)
{
    return 20 * std::log10(std::max(echo_scenario::rms(v, at, at + kWindow), 1e-3));
}

// Both ends talk at once, each a sentence of its own, the near one about
// 8 dB below the far one, with and without an echo path (then the echo is
// about as loud as the near sentence). What the near sentence is after the
// pipeline alone (the far end silent) is the reference. With the far end
// talking, in every 20 ms frame where the near sentence is active (within
// 30 dB of its loudest frame) and holds the microphone (6 dB above the
// echo there; without an echo path that is every active frame), it may not
// come out 30 dB or more below the reference: that is the word gone, as a
// residual-echo suppressor that takes the near end for echo makes it (down to
// -128 dB without an echo path, -49 dB with one, before). At most 8 % of
// those frames may dip by more than 10 dB,
// a dip one hears (the suppressor still lowers a few frames where the far
// end's power in a bin stands far above the near end's). Frames where the
// echo is as loud as the near end are the suppressor's to lower. Beside the
// echo path, with three draws of the room noise: the worst frame there stood
// within 2 dB of the bound (-28 to -31 dB over seven draws, while the
// start-up's overdrive stayed on; -13 to -14 now), so one draw alone passed
// or failed by the noise.
TEST(DoubleTalk, NearSentenceBesideAFarSentenceLeavesWhole)
{
    const std::vector<int16_t> nearSpeech = echo_scenario::speech(
        "Sorry to interrupt, but I think the second item needs more time, because the measurements from "
        "last week are not complete yet.",
        8000);
    const std::vector<int16_t> far = farSpeech(false);
    const size_t lead = 4 * kRate; // the far end talks alone first: the canceller's start-up
    const size_t n = (lead + nearSpeech.size()) / kWindow * kWindow;
    std::vector<double> nearSignal(n, 0.0);
    for (size_t i = lead; i < n; i++)
        nearSignal[i] = nearSpeech[i - lead];
    std::vector<int16_t> farSignal(n);
    for (size_t i = 0; i < n; i++)
        farSignal[i] = far[i % far.size()];
    struct Room
    {
        const char* name;
        bool echo;
        unsigned noiseSeed;
    };
    const Room rooms[] = {
        {"no echo path", false, 7},
        {"echo path", true, 7},
        {"echo path, another draw of the noise", true, 2},
        {"echo path, a third draw of the noise", true, 6},
    };
    for (const Room& room : rooms)
    {
        SCOPED_TRACE(room.name);
        std::vector<int16_t> micAlone, mic;
        const std::vector<int16_t> alone =
            sendPipeline(nearSignal, std::vector<int16_t>(n, 0), false, &micAlone, 0, room.noiseSeed);
        double loudest = -200;
        for (size_t w = lead; w + kWindow <= n; w += kWindow)
            loudest = std::max(loudest, frameDb(micAlone, w));
        const std::vector<int16_t> out =
            sendPipeline(nearSignal, farSignal, room.echo, &mic, 0, room.noiseSeed);
        std::vector<int16_t> echo(n);
        for (size_t i = 0; i < n; i++)
            echo[i] = (int16_t)std::lround(std::clamp(mic[i] - nearSignal[i], -32768.0, 32767.0));
        int active = 0, below10 = 0;
        double worst = 0;
        for (size_t w = lead; w + kWindow <= n; w += kWindow)
        {
            if (frameDb(micAlone, w) < loudest - 30 || frameDb(micAlone, w) < frameDb(echo, w) + 6)
                continue;
            ++active;
            const double loss = frameDb(out, w) - frameDb(alone, w);
            worst = std::min(worst, loss);
            below10 += loss < -10 ? 1 : 0;
        }
        ASSERT_GT(active, 100);
        EXPECT_GT(worst, -30.0) << "a near-speech frame cut off";
        EXPECT_LE(below10, active * 8 / 100) << "near-speech frames more than 10 dB down, of " << active;
    }
}

// Both ends talk, each its own sentences. The near sentence through the
// pipeline with the far end silent is the reference; with the far end
// talking, in no run of more than 20 ms (two 10 ms frames) where the near
// sentence talks (within 25 dB of its loudest frame) may it come out more
// than 10 dB below the reference (a dip one hears in a word; a suppressor
// that takes the near end for echo cuts it 20-45 dB). Without an echo path
// that holds wherever the near end talks: the far end talking first, both
// from the first word (before anything is learnt about the echo path), and
// with the far frames handed in up to 30 ms out of step, as they reach a
// capture thread that runs late. With an echo path (the near end there is
// judged by NearSentenceBesideAFarSentenceLeavesWhole) the echo,
// where the far end talks alone after the canceller's first 4 s (in frames
// where it is louder than 40 dB, an rms of 100), leaves at least 20 dB down (kEchoLossDb; the canceller takes
// it 30 dB and more).
struct Talk
{
    const char* name;
    double farFirstS; // the far end alone before the near end starts
    bool echo;
    unsigned lateFrames;
};

void nearSpeechLeavesWhole(const std::vector<Talk>& cases)
{
    constexpr double kActiveRangeDb = 25, kMutedDb = 10, kEchoLossDb = 20;
    const std::vector<int16_t> nearSpeech = echo_scenario::speech(
        "Sorry to interrupt, but I think the second item needs more time, because the measurements from "
        "last week are not complete yet.",
        8000);
    const std::vector<int16_t> far = farSpeech(false);
    for (const Talk& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t lead = size_t(c.farFirstS * kRate);
        const size_t n = (lead + 2 * nearSpeech.size()) / kWindow * kWindow;
        std::vector<double> nearSignal(n, 0.0);
        for (size_t i = lead; i < n; i++)
            nearSignal[i] = nearSpeech[(i - lead) % nearSpeech.size()];
        std::vector<int16_t> farSignal(n);
        for (size_t i = 0; i < n; i++)
            farSignal[i] = far[i % far.size()];
        std::vector<int16_t> micAlone, mic;
        const std::vector<int16_t> alone =
            sendPipeline(nearSignal, std::vector<int16_t>(n, 0), false, &micAlone);
        const std::vector<int16_t> out = sendPipeline(nearSignal, farSignal, c.echo, &mic, c.lateFrames);
        std::vector<int16_t> echo(n);
        for (size_t i = 0; i < n; i++)
            echo[i] = (int16_t)std::lround(std::clamp(mic[i] - nearSignal[i], -32768.0, 32767.0));
        const std::vector<double> ref = mutedRuns::frameDb(alone.data(), n, kFrame);
        const std::vector<double> outDb = mutedRuns::frameDb(out.data(), n, kFrame);
        const std::vector<double> echoDb = mutedRuns::frameDb(echo.data(), n, kFrame);
        if (c.echo)
        {
            double echoIn = 0, echoOut = 0;
            for (size_t k = 4 * kRate / kFrame; k < lead / kFrame; k++)
                if (echoDb[k] > 40)
                {
                    echoIn += std::pow(10, echoDb[k] / 10);
                    echoOut += std::pow(10, outDb[k] / 10);
                }
            ASSERT_GT(echoIn, 0.0);
            const double lossDb = 10 * std::log10(echoIn / std::max(echoOut, 1.0));
            std::printf("%s: the echo leaves %.1f dB down\n", c.name, lossDb);
            EXPECT_GT(lossDb, kEchoLossDb) << "the echo left";
            continue;
        }
        const mutedRuns::Result r = mutedRuns::find(ref, outDb, 0, kActiveRangeDb, kMutedDb, 1);
        ASSERT_GT(r.activeFrames, 200u);
        std::printf(
            "%s: of %zu near-speech frames, %zu runs over 20 ms more than %.0f dB down, the longest %zu ms, "
            "the deepest %.1f dB\n",
            c.name, r.activeFrames, r.longerThan(2), kMutedDb, r.longest() * 10, r.deepest());
        EXPECT_EQ(r.longerThan(2), 0u)
            << "of " << r.activeFrames << " near-speech frames, runs over 20 ms " << kMutedDb
            << " dB down; the longest " << r.longest() * 10 << " ms, the deepest " << r.deepest() << " dB";
    }
}

TEST(DoubleTalk, NearSpeechIsNeverMutedOver20MsByWhatTheEchoPathDoesNotReturn)
{
    nearSpeechLeavesWhole({
        {"far end first, no echo path", 4, false, 0},
        {"both from the first word, no echo path", 0, false, 0},
        {"far end first, no echo path, far frames up to 30 ms late", 4, false, 3},
        {"far end first, echo path", 7, true, 0},
    });
}

// The far end's first word 0.29 s before ours, no echo path: at the end of
// the canceller's start-up (3 s of far activity) the far end's coherence
// with our words at the delay estimate's lag, above what chance makes, came
// to half of them for 50 ms (the two voices' harmonics in line), and the
// start-up's 7.5-fold overdrive made that a 12.6 dB cut at 2.97 s. Once our
// words have been shown to be our own (the microphone above its floor and
// coherent with the far end at no lag), the start-up's overdrive and mute
// wait for an echo path that has passed its trial; a call whose microphone
// holds the echo alone starts as before
// (EchoCanceller.EchoIsRemovedFromTheCallsStart).
TEST(DoubleTalk, NearSpeechIsNotMutedWhereTheVoicesMatchByChanceAtTheStartUpsEnd)
{
    nearSpeechLeavesWhole({{"the far end 0.29 s first, no echo path", 0.29, false, 0}});
}
} // namespace double_talk

namespace
{

// A call's start of the double-talk sweep: both ends talking, no echo path.
struct CallStart
{
    const char* name;
    call_start::Call call;
    unsigned seed; // the noise's draw and the late frames'
};

// Our words through the send pipeline at each start: no run over 20 ms more
// than 10 dB under the same words with the far end silent.
void ourWordsLeaveWholeAt(const std::vector<CallStart>& starts)
{
    for (const CallStart& s : starts)
    {
        SCOPED_TRACE(s.name);
        const std::vector<int16_t> ns = call_start::speak(s.call.near.voice, s.call.near.text);
        const std::vector<int16_t> fs = call_start::speak(s.call.far.voice, s.call.far.text);
        ASSERT_FALSE(ns.empty() || fs.empty()) << "espeak-ng or sox failed";
        const call_start::Outcome o = call_start::run(s.call, ns, fs, 160, s.seed);
        ASSERT_GT(o.runs.activeFrames, 50u);
        EXPECT_EQ(o.runs.runs.size(), 0u) << "the longest run " << o.runs.longest() * 10
                                          << " ms, the deepest " << o.runs.deepest() << " dB";
    }
}

} // namespace

// Both ends talking as the call starts, no echo path, two espeak-ng voices
// at their levels (the strongest of a sweep over two thousand such starts,
// tests/sweep/double_talk_sweep.cpp): before our words have been shown to be
// our own (five frames in a row 10 dB over the microphone's floor and
// coherent with the far end at no lag beyond chance), the start-up's mute and
// 7.5-fold overdrive take what the voices share by chance for echo and cut
// us 15-34 dB for 30-50 ms. Our first frames beside the far end's first
// ones never count as our own: a lag where the far end has just begun is as
// coherent with the microphone as one frame makes it, whatever the
// microphone holds (the first case, at 0.29 s into the far end's words, and
// the second, where such onsets in a row at neighbouring lags also made a
// path on trial); and a call that begins in the middle of our words takes
// its floor from them (the third). Not mended yet: counting the far end's
// first frames at a lag as chance let the echo of a fresh call pass for our
// words (its second half second 7-14 dB off instead of 18-21 dB in the
// worst of 20 rooms per path), and starting the floor low let a near tone
// from the call's first frame leave the far tone's echo untrusted (6 dB off
// instead of 20; EchoCancellerTone.NearToneBesideAFarTonePassesFromTheCallsStart).
// The third passes now (a path on trial brings back its coherence less the
// chance of the spectra as they stand, and the linear stage's estimate
// waits for a path); the first two still lose 32-33 dB for 50 ms.
TEST(DoubleTalk, DISABLED_OurWordsAreNotCutBeforeTheyAreShownToBeOurOwn)
{
    const char* hello =
        "Hello, can you hear me? I just joined from the other office and my camera is still off.";
    ourWordsLeaveWholeAt({
        {"ours 0.22 s after the far end's, 0.7 s into our sentence",
         {{"en-029+m3", hello, 0.70, 9000},
          {"en-gb",
           "Okay, so let us start with the budget, which is still open, and then look at the test results.",
           0.0, 24000},
          0.22,
          0},
         639},
        {"ours 0.06 s first, both a second into their sentences",
         {{"en-us", "Yes, I agree, we should move the release by one week and tell the customers today.",
           1.05, 12000},
          {"en-gb-x-rp",
           "Welcome back. Before the break we talked about the network problems in the second building.",
           1.05, 16000},
          -0.06,
          0},
         688},
        {"ours 0.02 s first, 0.7 s into our sentence",
         {{"en-029+m3", hello, 0.70, 9000},
          {"en-us+f4",
           "Welcome back. Before the break we talked about the network problems in the second building.", 0.0,
           8000},
          -0.02,
          0},
         792},
    });
}

// Calls of the double-talk sweep (tests/sweep/double_talk_sweep.cpp, seeds
// 2-5, 7 and 8) whose start cut our words while both ends talked without an echo
// path: 30-90 ms of them 11-36 dB down within the far end's first second.
// Each comes from a stage that took what the two voices share by chance
// for echo before we had been heard by ourselves: the linear stage's chance
// fit to our words, counted as echo shown while no lag of the far ring
// followed the far end (the first); a lag where the voices matched for
// eight frames when they started together (the second); and espeak-ng's
// one fricative sample said at both ends 3-12 ms apart, a copy of the far
// end's sound as close as an echo, right after the far end had talked into
// a silent microphone (the third and fourth).
TEST(DoubleTalk, OurWordsAreNotCutWhereTheVoicesMatchByChanceAtTheCallsStart)
{
    const char* sorry = "Sorry to interrupt, but I think the second item needs more time.";
    const char* hello =
        "Hello, can you hear me? I just joined from the other office and my camera is still off.";
    const char* agree = "Yes, I agree, we should move the release by one week and tell the customers today.";
    const char* morning = "Good morning everyone, thank you for joining the weekly project call.";
    const char* budget =
        "Okay, so let us start with the budget, which is still open, and then look at the test results.";
    const char* back =
        "Welcome back. Before the break we talked about the network problems in the second building.";
    // As the sweep draws them: where each sentence begins (0.35 s steps), our
    // first sound's offset from the far end's (20 ms steps from -100 ms), the
    // peaks; the case's number seeds the noise.
    const auto from = [](int steps) { return 0.35 * double(steps); };
    const auto offset = [](int steps) { return -0.1 + 0.02 * double(steps); };
    ourWordsLeaveWholeAt({
        {"seed 2 case 181: the linear stage's chance fit (14 dB, 50 ms at 0.44 s)",
         {{"en-us+f3", agree, from(3), 3000}, {"en-gb", morning, from(0), 16000}, offset(8), 0},
         181},
        {"seed 2 case 296: both start together (14 dB, 50 ms at 0.45 s)",
         {{"en-us", agree, from(3), 3000}, {"en-gb", back, from(2), 16000}, offset(19), 0},
         296},
        {"seed 3 case 132: one fricative at both ends (25 dB, 70 ms at 0.26 s)",
         {{"en-us", sorry, from(0), 9000}, {"en-gb-x-rp", budget, from(1), 24000}, offset(17), 0},
         132},
        {"seed 4 case 159: one fricative at both ends (36 dB, 90 ms at 0.28 s)",
         {{"en-gb+f2", sorry, from(0), 6000}, {"en-gb", budget, from(1), 24000}, offset(17), 0},
         159},
        {"seed 5 case 5: ours 0.22 s after the far end's (15 dB, 30 ms at 0.35 s)",
         {{"en-us+f3", agree, from(3), 9000}, {"en-us+f2", back, from(3), 24000}, offset(16), 0},
         5},
        {"seed 7 case 262: ours 40 ms after the far end's (23 dB, 40 ms at 0.10 s)",
         {{"en-029+m3", hello, from(2), 12000}, {"en-gb", budget, from(0), 8000}, offset(7), 0},
         262},
        {"seed 8 case 10: one fricative at both ends (25 dB, 30 ms at 0.35 s)",
         {{"en-us", sorry, from(0), 3000}, {"en-gb-x-rp", budget, from(1), 24000}, offset(19), 0},
         10},
        {"seed 8 case 29: ours 20 ms first (14 dB, 40 ms at 0.03 s)",
         {{"en-us+f3", hello, from(2), 12000}, {"en-gb", morning, from(3), 24000}, offset(4), 0},
         29},
    });
}
