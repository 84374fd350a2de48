#pragma once
// Glass-to-glass latency by picture: every picture captured and every picture
// drawn is kept as a 32 x 18 thumbnail of its brightness with the time it was
// seen. A drawn picture is the captured one it resembles most among those of
// the second before it (the moving test pattern makes neighbours differ), and
// its latency is the time between the two.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "webrtc/video_render.h"

namespace glass
{
constexpr int kThumbW = 32;
constexpr int kThumbH = 18;
using Clock = std::chrono::steady_clock;

struct Shot
{
    Clock::time_point at;
    std::array<uint16_t, kThumbW * kThumbH> thumb{};
};

// Block means of a plane of 8-bit brightness read through `value(x, y)`.
template <class Value> Shot Thumbnail(int width, int height, Value value)
{
    Shot s;
    s.at = Clock::now();
    std::array<uint32_t, kThumbW * kThumbH> sum{}, count{};
    for (int y = 0; y < height; y += 2)
    {
        const int by = y * kThumbH / height;
        for (int x = 0; x < width; x += 2)
        {
            const int i = by * kThumbW + x * kThumbW / width;
            sum[i] += value(x, y);
            ++count[i];
        }
    }
    for (size_t i = 0; i < sum.size(); ++i)
        s.thumb[i] = static_cast<uint16_t>(count[i] ? sum[i] * 16 / count[i] : 0);
    return s;
}

inline Shot FromBgra(const uint8_t* bgra, int stride, int width, int height)
{
    return Thumbnail(width, height, [&](int x, int y) {
        const uint8_t* p = bgra + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
        return (29u * p[0] + 150u * p[1] + 77u * p[2]) >> 8;
    });
}

inline Shot FromLuma(const uint8_t* luma, int stride, int width, int height)
{
    return Thumbnail(width, height, [&](int x, int y) { return luma[static_cast<size_t>(y) * stride + x]; });
}

// A render surface that keeps a shot of every picture drawn into it.
class TimedSurface : public webrtc::VideoRenderSurface
{
public:
    TimedSurface(int width, int height) : width_(width), height_(height) {}
    void GetSize(int& width, int& height) override
    {
        width = width_;
        height = height_;
    }
    void Present(const uint8_t* bgra, int stride, int width, int height) override
    {
        Shot s = FromBgra(bgra, stride, width, height);
        std::lock_guard<std::mutex> guard(lock_);
        shots_.push_back(s);
    }
    std::vector<Shot> Shots()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return shots_;
    }

private:
    const int width_, height_;
    std::mutex lock_;
    std::vector<Shot> shots_;
};

struct Summary
{
    double p50_ms = 0, p90_ms = 0;
    size_t matched = 0;
};

// The latencies of the drawn shots from `from` on (earlier ones are the
// start-up), each against the captured shot it resembles most.
inline Summary Latencies(const std::vector<Shot>& captured, const std::vector<Shot>& drawn, Clock::time_point from)
{
    std::vector<double> ms;
    size_t first = 0;
    for (const Shot& d : drawn)
    {
        if (d.at < from)
            continue;
        while (first < captured.size() && captured[first].at < d.at - std::chrono::seconds(1))
            ++first;
        uint64_t best = UINT64_MAX;
        const Shot* match = nullptr;
        for (size_t i = first; i < captured.size() && captured[i].at <= d.at; ++i)
        {
            uint64_t sad = 0;
            for (size_t k = 0; k < d.thumb.size(); ++k)
                sad += static_cast<uint64_t>(std::abs(int(d.thumb[k]) - int(captured[i].thumb[k])));
            if (sad < best)
            {
                best = sad;
                match = &captured[i];
            }
        }
        if (match != nullptr)
            ms.push_back(std::chrono::duration<double, std::milli>(d.at - match->at).count());
    }
    Summary s;
    s.matched = ms.size();
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    s.p50_ms = ms[ms.size() / 2];
    s.p90_ms = ms[ms.size() * 9 / 10];
    return s;
}
} // namespace glass
