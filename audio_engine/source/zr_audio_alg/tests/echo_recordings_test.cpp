// Our send chain on the recordings of both ends talking that the echo
// benchmark judges it on beside PulseAudio's WebRTC echo canceller
// (bench/voice_aec/echo_recordings_bench.cpp): no cut of our speech over
// 20 ms, no more of our double-talk frames down than the reference lets
// down, and no more echo left than the reference leaves.
#include "echo_recordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

// The references' figures, measured by echo_recordings_bench: Debian's
// webrtc-audio-processing 0.3 set up as PulseAudio's module-echo-cancel sets
// it up (the library), and the module itself with its gain control off
// (bench/voice_aec/pulseaudio_echo_cancel.sh): the cuts of our speech over
// 20 ms, the share of our double-talk frames more than 10 dB down, and the
// echo return loss enhancement after the first second (with the echo path).
// Ours, as the program runs it (its gain control included), lets no more of
// our frames down than either and removes at least as much echo as each
// reference that cut none of our words: on "both start together" the
// library removes 36 dB by cutting 50 ms of our words (7% of them down),
// which is no figure to reach.
struct Expected
{
    const char* name;
    bool echo;
    unsigned libraryCuts;
    double libraryDownPct, libraryErleDb;
    unsigned moduleCuts;
    double moduleDownPct, moduleErleDb;
};

const Expected kExpected[] = {
    {"far end interrupts after a silence", false, 0, 0.0, 0, 0, 0.0, 0},
    {"far end interrupts after a silence", true, 0, 0.0, 8.3, 0, 0.0, 11.4},
    {"far end interrupts, other voices", false, 0, 0.0, 0, 0, 0.0, 0},
    {"far end interrupts, other voices", true, 0, 0.0, -2.8, 0, 0.0, 0.8},
    {"both start together", false, 0, 0.0, 0, 0, 0.0, 0},
    {"both start together", true, 1, 7.1, 36.3, 0, 0.0, 16.3},
    {"we start while the far end talks", false, 4, 11.4, 0, 5, 6.6, 0},
    {"we start while the far end talks", true, 0, 0.0, 4.1, 6, 14.5, 1.9},
    {"far end interrupts our first words", false, 0, 0.0, 0, 0, 0.0, 0},
    {"far end interrupts our first words", true, 0, 0.0, 4.8, 0, 0.0, 8.5},
    {"far end interrupts, a word after the reset", false, 0, 3.8, 0, 0, 0.0, 0},
    {"far end interrupts, a word after the reset", true, 0, 3.8, 4.1, 0, 0.0, 2.0},
    {"long double talk, the path changes", false, 0, 0.0, 0, 0, 0.0, 0},
    {"long double talk, the path changes", true, 0, 0.2, -1.4, 0, 0.2, 0.7},
};

// The echo ours must remove at least: the most that a reference which cut
// none of our words removes (or either's, if both cut).
double erleToReach(const Expected& e)
{
    if (e.libraryCuts > 0 && e.moduleCuts == 0)
        return e.moduleErleDb;
    if (e.moduleCuts > 0 && e.libraryCuts == 0)
        return e.libraryErleDb;
    return std::max(e.libraryErleDb, e.moduleErleDb);
}

TEST(EchoRecordings, OurWordsPassWholeAndTheEchoGoesAsWithTheReference)
{
    for (const Expected& e : kExpected)
    {
        SCOPED_TRACE(std::string(e.name) + (e.echo ? ", echo path" : ", no echo path"));
        const echo_recordings::Recording* r = nullptr;
        for (const auto& candidate : echo_recordings::recordings())
            if (std::string(candidate.name) == e.name)
                r = &candidate;
        ASSERT_NE(r, nullptr);
        const echo_recordings::Take t = echo_recordings::make(*r, e.echo);
        const echo_recordings::Figures f = echo_recordings::judgeOurs(t);
        EXPECT_EQ(f.cuts, 0u) << "the longest " << f.longestMs << " ms, the first at "
                              << (f.cutFrames.empty() ? 0 : f.cutFrames[0]) * 10 << " ms";
        EXPECT_GT(f.doubleTalkFrames, 50u);
        EXPECT_LE(f.downPct, std::min(e.libraryDownPct, e.moduleDownPct))
            << "of our double-talk frames more than 10 dB down";
        if (e.echo)
            EXPECT_GE(f.erleDb, erleToReach(e))
                << "dB of echo return loss enhancement after the first second, as the program runs";
    }
}

} // namespace
