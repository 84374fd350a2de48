// Recorded calls' first seconds through the send pipeline: both ends talk,
// there is no echo path (the far end's sound never reached the microphone),
// and our words must leave as they leave with the far end silent.
#include "audio_extMic_interface.h"
#include "echo_scenario.h"
#include "goertzel.h"
#include "muted_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

using echo_scenario::kFrame;

// The microphone's frame, then the far end's, 160 samples each, for each 10 ms.
struct RecordedCall
{
    std::vector<int16_t> mic, far;
};

RecordedCall load(const char* path)
{
    RecordedCall c;
    FILE* fp = std::fopen(path, "rb");
    EXPECT_NE(fp, nullptr) << path;
    if (!fp)
        return c;
    int16_t frame[2 * kFrame];
    while (std::fread(frame, sizeof(int16_t), 2 * kFrame, fp) == 2 * kFrame)
    {
        c.mic.insert(c.mic.end(), frame, frame + kFrame);
        c.far.insert(c.far.end(), frame + kFrame, frame + 2 * kFrame);
    }
    std::fclose(fp);
    return c;
}

std::vector<int16_t> send(const std::vector<int16_t>& mic, const std::vector<int16_t>& far)
{
    std::unique_ptr<uint8_t[]> inst(new uint8_t[0xA0000]());
    EXPECT_EQ(exMic_swm_reset(inst.get(), 0xA0000, kFrame, 2), 0);
    std::vector<int16_t> out(mic.size(), 0);
    unsigned status = 0;
    for (size_t f = 0; f + kFrame <= mic.size(); f += kFrame)
    {
        uint8_t header[12] = {0};
        EXPECT_EQ(exMic_swm_push(inst.get(), header, &mic[f], kFrame), 0);
        EXPECT_EQ(exMic_swm_process(inst.get(), &out[f], &far[f], &status, kFrame), 0);
    }
    return out;
}

// Our words through the pipeline beside the far end of the call recorded in
// `file`, against the same words with the far end silent: no run over 20 ms
// more than 10 dB down (or over `framesDown` frames).
void expectOurWordsLeaveWhole(const char* file, size_t framesDown = 2)
{
    constexpr double kActiveRangeDb = 25, kMutedDb = 10;
    const RecordedCall c = load((std::string(ZR_AUDIO_TEST_DATA "/") + file).c_str());
    ASSERT_GE(c.mic.size(), 160 * kFrame);
    const std::vector<int16_t> alone = send(c.mic, std::vector<int16_t>(c.mic.size(), 0));
    const std::vector<int16_t> out = send(c.mic, c.far);
    const std::vector<double> ref = mutedRuns::frameDb(alone.data(), alone.size(), kFrame);
    const std::vector<double> outDb = mutedRuns::frameDb(out.data(), out.size(), kFrame);
    const mutedRuns::Result r = mutedRuns::find(ref, outDb, 0, kActiveRangeDb, kMutedDb, 1);
    ASSERT_GT(r.activeFrames, 50u);
    std::printf(
        "of %zu frames of our speech, %zu runs over 20 ms more than %.0f dB down, the longest %zu ms, the "
        "deepest %.1f dB\n",
        r.activeFrames, r.longerThan(2), kMutedDb, r.longest() * 10, r.deepest());
    EXPECT_EQ(r.longerThan(framesDown), 0u)
        << "the longest " << r.longest() * 10 << " ms, the deepest " << r.deepest() << " dB";
}

// The two voices' onsets lined up at the residual echo stage's 280-290 ms
// lags, coherent there as an echo path for eight frames; the stage kept that
// path and cut our words 14-29 dB at 0.6-0.84 s and 1.18-1.32 s.
TEST(DoubleTalkRecorded, OurWordsAreNotCutWhereTheFarEndsFirstWordsOnsetMatchedOurs)
{
    expectOurWordsLeaveWhole("onsets_matched_call.pcm");
}

// A call on two loaded cores, both talking from its first half second: the
// far end's power coherent with ours by chance alone, taken for echo, came to
// a quarter to a half of our words', and the start-up's overdrive and mute cut
// them 15-18 dB for 30-60 ms at 0.52 and 1.11 s.
TEST(DoubleTalkRecorded, OurWordsAreNotCutByTheFarEndsChanceCoherenceAtTheCallsStart)
{
    expectOurWordsLeaveWhole("start_up_double_talk_call.pcm");
}

// The program's call with baresip on one loaded core, both talking from the
// first frame (the first 1.6 s): the two voices' harmonics lined up for a
// tenth of a second, the linear stage adapted to that match and its echo
// estimate stood for nearly all of our words; the start-up's mute and its
// 7.5-fold overdrive cut them 24-33 dB for 80 ms at 0.46 s.
TEST(DoubleTalkRecorded, OurWordsAreNotCutWhereTheLinearStageTookAMatchOfTheVoicesForEcho)
{
    expectOurWordsLeaveWhole("first_half_second_double_talk_call.pcm");
}

// The same kind of call's first 1.6 s, where the two voices matched as
// closely as an echo for 80 ms at 0.64 s (coherent at 0.9-0.97 at the delay
// estimate's lag, a path on trial at another lag at 0.99): the start-up's
// mute and overdrive cut our words 29 dB for 120 ms there; without them the
// stage's own suppression still took 16 dB for 80 ms.
TEST(DoubleTalkRecorded, OurWordsAreNotCutWhereTheVoicesMatchedAsCloselyAsAnEcho)
{
    expectOurWordsLeaveWhole("voices_as_coherent_as_an_echo_call.pcm");
}

// Where the linear stage fits our words to the far end's by chance, no path
// is trusted, and what is not trusted takes 6 dB at most: not one frame of
// our words more than 10 dB down, however many frames the estimate follows
// the microphone for.
TEST(DoubleTalkRecorded, WhereTheVoicesMatchedByChanceNoFrameOfOursGoesMoreThan10DbDown)
{
    for (const char* file :
         {"first_half_second_double_talk_call.pcm", "voices_as_coherent_as_an_echo_call.pcm"})
    {
        SCOPED_TRACE(file);
        expectOurWordsLeaveWhole(file, 0);
    }
}

// The same kind of call's first 3.5 s: at the end of the start-up (3 s of
// far activity), the far end's coherence with our words at the delay
// estimate's lag, above what chance makes, came to three quarters of them
// for 60 ms, and the start-up's overdrive made that a 13 dB cut of 30 ms
// at 3.21 s (where the call test's measure began once, a run of 50 ms).
TEST(DoubleTalkRecorded, OurWordsAreNotCutAtTheStartUpsEndByTheFarEndsCoherenceAtTheDelayEstimate)
{
    expectOurWordsLeaveWhole("start_up_end_double_talk_call.pcm");
}

// Our steady 1 kHz tone beside the far end's speech, from one call over a
// lossy link: its first 2.5 s (the tone from the first frame, the far end's
// speech from 40 ms on), and 2.5 s from after the far end's 5 s silence (the
// tone alone for 0.46 s, then the far end's next passage). A steady tone is
// its own floor, so it was never shown to talk by itself, and the stage took
// the linear stage's chance fit of it to the far end's speech (7 dB of the
// tone off) for echo shown, under the start-up's overdrive: 120-270 ms of
// the tone 30-125 dB down from 0.35 s, and 190 ms 41 dB down at 2.3 s of the
// second.
TEST(DoubleTalkRecorded, OurSteadyToneIsNotCutWhereTheLinearStageFittedItToTheFarEndsSpeech)
{
    for (const char* file :
         {"tone_from_the_calls_start_call.pcm", "tone_as_the_far_end_talks_again_call.pcm"})
    {
        SCOPED_TRACE(file);
        expectOurWordsLeaveWhole(file);
    }
}

// Another such call's first 8.7 s (the far end's first passage, its 5 s
// silence and the start of its next passage), the 1 kHz tone itself
// measured frame by frame against its usual level, as the call test
// measures what the program sends: after the start-up mute, the linear
// stage's chance fit of the tone to the far end's speech went out in its own
// output and took the tone 12-15 dB down for 30 ms at 8.56 s (its power fell
// only 6 dB: the stage's output kept other sound there).
TEST(DoubleTalkRecorded, OurSteadyToneIsNotTakenDownByTheLinearStagesChanceFitAfterTheStartUpMute)
{
    const RecordedCall c = load(ZR_AUDIO_TEST_DATA "/tone_after_the_start_up_mute_call.pcm");
    ASSERT_GE(c.mic.size(), 300 * kFrame);
    const std::vector<int16_t> out = send(c.mic, c.far);
    std::vector<double> db;
    for (size_t at = 0; at + kFrame <= out.size(); at += kFrame)
        db.push_back(20 *
                     std::log10(std::max(testSupport::toneAmplitude(&out[at], kFrame, 1000, 16000), 1e-3)));
    std::vector<double> sorted = db;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    // From 1 s on (the call's first second is the other fixture's): the
    // longest run of frames more than 10 dB under the usual level.
    size_t run = 0, longest = 0, at = 0;
    double deepest = 0;
    for (size_t i = 100; i < db.size(); i++)
    {
        run = db[i] < usual - 10 ? run + 1 : 0;
        deepest = std::min(deepest, db[i] - usual);
        if (run > longest)
        {
            longest = run;
            at = i + 1 - run;
        }
    }
    EXPECT_LE(longest, 2u) << longest * 10 << " ms from " << at * 10 << " ms, the deepest " << deepest
                           << " dB";
}

} // namespace
