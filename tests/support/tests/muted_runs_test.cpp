// Muted runs against a reference that slips: a word envelope, what came out
// the same envelope with a piece lost halfway (the rest shifted earlier),
// with or without a muted stretch of its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "muted_runs.h"

namespace
{

// Syllables of 12 to 28 frames at 0 dB with pauses of 6 to 14 at -60, a
// pattern that does not repeat within the window.
std::vector<double> words(size_t frames)
{
    std::vector<double> v;
    unsigned seed = 5;
    while (v.size() < frames)
    {
        seed = seed * 1103515245u + 12345u;
        const size_t talk = 12 + (seed >> 16) % 17, pause = 6 + (seed >> 8) % 9;
        v.insert(v.end(), talk, 0.0);
        v.insert(v.end(), pause, -60.0);
    }
    v.resize(frames);
    return v;
}

struct SlipCase
{
    const char* name;
    size_t lost;       // frames of the reference lost at frame 700 of what came out
    bool mutedStretch; // frames 300-309 of what came out 40 dB down
    size_t runsFollowed;
};

TEST(MutedRuns, ASlipIsFollowedAndAMutedStretchStillCounts)
{
    const SlipCase cases[] = {
        {"no slip, a muted stretch", 0, true, 1},
        {"6 frames lost, no muted stretch", 6, false, 0},
        {"6 frames lost and a muted stretch", 6, true, 1},
        {"25 frames lost, no muted stretch", 25, false, 0},
    };
    const std::vector<double> said = words(1600);
    for (const SlipCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t lag = 40;
        std::vector<double> sent;
        for (size_t i = 0; i < 1500; i++)
            sent.push_back(said[lag + i + (i >= 700 ? c.lost : 0)]);
        if (c.mutedStretch)
            for (size_t i = 300; i < 310; i++)
                sent[i] -= 40;
        const size_t found = mutedRuns::align(said, sent, 30);
        const std::vector<size_t> lags = mutedRuns::followLag(said, sent, found, 30, 200, 50, 30);
        EXPECT_EQ(lags.front(), lag);
        EXPECT_EQ(lags.back(), lag + c.lost);
        const mutedRuns::Result r = mutedRuns::find(said, sent, lags, 15, 10, 3);
        EXPECT_EQ(r.runs.size(), c.runsFollowed);
        if (c.mutedStretch && !r.runs.empty())
            EXPECT_EQ(r.runs.front().firstFrame, 300u);
        if (c.lost > 0)
            // One alignment for the whole window takes the words after the
            // slip for muted ones.
            EXPECT_GT(mutedRuns::find(said, sent, found, 15, 10, 3).runs.size(), c.runsFollowed + 3);
    }
}

} // namespace
