#pragma once
// Runs of speech muted on its way: what a talker said (the reference) and
// what came out, both cut into 10 ms frames. A frame counts where the
// reference talks (within `activeRangeDb` of its loudest frame); it is
// muted where what came out lies more than `depthDb` below the reference
// after the path's usual gain (the median over the active frames). A run is
// consecutive muted frames; a frame where the reference pauses ends it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mutedRuns
{
struct Run
{
    size_t firstFrame;
    size_t frames;
    double depthDb; // the deepest frame's, against the usual gain
};

struct Result
{
    size_t activeFrames = 0;
    double gainDb = 0; // the path's usual gain
    std::vector<Run> runs;
    size_t longest() const
    {
        size_t l = 0;
        for (const Run& r : runs)
            l = std::max(l, r.frames);
        return l;
    }
    double deepest() const
    {
        double d = 0;
        for (const Run& r : runs)
            d = std::min(d, r.depthDb);
        return d;
    }
    // Runs of more than `frames` frames.
    size_t longerThan(size_t frames) const
    {
        return size_t(
            std::count_if(runs.begin(), runs.end(), [frames](const Run& r) { return r.frames > frames; }));
    }
};

// Level of each whole frame, dB of full scale's 1 (silence at -60).
inline std::vector<double> frameDb(const int16_t* samples, size_t count, size_t frame)
{
    std::vector<double> db;
    for (size_t at = 0; at + frame <= count; at += frame)
    {
        double e = 0;
        for (size_t i = at; i < at + frame; i++)
            e += double(samples[i]) * samples[i];
        db.push_back(10 * std::log10(std::max(e / double(frame), 1e-6)));
    }
    return db;
}

// The frame of the reference that the first frame out stands for: the lag
// at which the two envelopes (floored `rangeDb` under their loudest) match
// best, out covering no more than the reference holds after it.
inline size_t align(const std::vector<double>& ref, const std::vector<double>& out, double rangeDb)
{
    const auto floored = [rangeDb](const std::vector<double>& v) {
        const double top = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
        std::vector<double> f(v.size());
        double mean = 0;
        for (size_t i = 0; i < v.size(); i++)
            mean += (f[i] = std::max(v[i], top - rangeDb)) / double(v.size());
        for (double& x : f)
            x -= mean;
        return f;
    };
    const std::vector<double> r = floored(ref), o = floored(out);
    size_t best = 0;
    double bestScore = -1e300;
    for (size_t lag = 0; lag + o.size() <= r.size(); lag++)
    {
        double s = 0;
        for (size_t i = 0; i < o.size(); i++)
            s += r[lag + i] * o[i];
        if (s > bestScore)
        {
            bestScore = s;
            best = lag;
        }
    }
    return best;
}

// The muted runs of `out` against `ref`, frame i of out standing for frame
// lag + i of the reference; runs of `minFrames` frames or more are kept.
inline Result find(const std::vector<double>& ref, const std::vector<double>& out, size_t lag,
                   double activeRangeDb, double depthDb, size_t minFrames)
{
    Result res;
    if (ref.empty() || out.empty())
        return res;
    const double loudest = *std::max_element(ref.begin(), ref.end());
    const auto active = [&](size_t i) {
        return lag + i < ref.size() && ref[lag + i] >= loudest - activeRangeDb;
    };
    std::vector<double> loss;
    for (size_t i = 0; i < out.size(); i++)
        if (active(i))
            loss.push_back(out[i] - ref[lag + i]);
    res.activeFrames = loss.size();
    if (loss.empty())
        return res;
    std::nth_element(loss.begin(), loss.begin() + long(loss.size() / 2), loss.end());
    res.gainDb = loss[loss.size() / 2];
    Run cur{0, 0, 0};
    const auto close = [&] {
        if (cur.frames >= minFrames)
            res.runs.push_back(cur);
        cur = {0, 0, 0};
    };
    for (size_t i = 0; i < out.size(); i++)
    {
        if (!active(i))
        {
            close();
            continue;
        }
        const double d = out[i] - ref[lag + i] - res.gainDb;
        if (d >= -depthDb)
        {
            close();
            continue;
        }
        if (cur.frames == 0)
            cur.firstFrame = i;
        cur.frames++;
        cur.depthDb = std::min(cur.depthDb, d);
    }
    close();
    return res;
}
} // namespace mutedRuns
