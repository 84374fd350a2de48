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

// Both envelopes floored `rangeDb` under their loudest, less their mean.
inline std::vector<double> flooredEnvelope(const std::vector<double>& v, double rangeDb)
{
    const double top = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    std::vector<double> f(v.size());
    double mean = 0;
    for (size_t i = 0; i < v.size(); i++)
        mean += (f[i] = std::max(v[i], top - rangeDb)) / double(v.size());
    for (double& x : f)
        x -= mean;
    return f;
}

// The frame of the reference that the first frame out stands for: the lag
// at which the two envelopes (floored `rangeDb` under their loudest) match
// best, out covering no more than the reference holds after it.
inline size_t align(const std::vector<double>& ref, const std::vector<double>& out, double rangeDb)
{
    const std::vector<double> r = flooredEnvelope(ref, rangeDb), o = flooredEnvelope(out, rangeDb);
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

// The reference frame each frame out stands for, where the two may slip
// against each other on the way (samples lost or silence put in before the
// sound left): for each `step` frames, `lag` moved by the shift of at most
// `maxShift` frames at which the envelopes match best over the `window`
// frames around them. A muted stretch lowers the match at every shift
// alike, so it does not move the lag.
inline std::vector<size_t> followLag(const std::vector<double>& ref, const std::vector<double>& out,
                                     size_t lag, double rangeDb, size_t window, size_t step, size_t maxShift)
{
    const std::vector<double> r = flooredEnvelope(ref, rangeDb), o = flooredEnvelope(out, rangeDb);
    std::vector<size_t> lags(out.size(), lag);
    for (size_t at = 0; at < out.size(); at += step)
    {
        const size_t from = at + step / 2 > window / 2 ? at + step / 2 - window / 2 : 0;
        const size_t to = std::min(out.size(), from + window);
        long best = 0;
        double bestScore = -1e300;
        for (long shift = -long(maxShift); shift <= long(maxShift); shift++)
        {
            if (long(lag) + shift < 0)
                continue;
            const size_t l = size_t(long(lag) + shift);
            double s = 0;
            for (size_t i = from; i < to && l + i < r.size(); i++)
                s += r[l + i] * o[i];
            // The smaller shift wins a tie, the global lag first.
            if (s > bestScore + 1e-9 || (s > bestScore - 1e-9 && std::labs(shift) < std::labs(best)))
            {
                bestScore = s;
                best = shift;
            }
        }
        for (size_t i = at; i < std::min(out.size(), at + step); i++)
            lags[i] = size_t(long(lag) + best);
    }
    return lags;
}

// The muted runs of `out` against `ref`, frame i of out standing for frame
// lags[i] + i of the reference; runs of `minFrames` frames or more are kept.
inline Result find(const std::vector<double>& ref, const std::vector<double>& out,
                   const std::vector<size_t>& lags, double activeRangeDb, double depthDb, size_t minFrames)
{
    Result res;
    if (ref.empty() || out.empty() || lags.size() < out.size())
        return res;
    const double loudest = *std::max_element(ref.begin(), ref.end());
    const auto at = [&](size_t i) { return lags[i] + i; };
    const auto active = [&](size_t i) { return at(i) < ref.size() && ref[at(i)] >= loudest - activeRangeDb; };
    std::vector<double> loss;
    for (size_t i = 0; i < out.size(); i++)
        if (active(i))
            loss.push_back(out[i] - ref[at(i)]);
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
        const double d = out[i] - ref[at(i)] - res.gainDb;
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

// The same, every frame out standing for frame lag + i of the reference.
inline Result find(const std::vector<double>& ref, const std::vector<double>& out, size_t lag,
                   double activeRangeDb, double depthDb, size_t minFrames)
{
    return find(ref, out, std::vector<size_t>(out.size(), lag), activeRangeDb, depthDb, minFrames);
}
} // namespace mutedRuns
