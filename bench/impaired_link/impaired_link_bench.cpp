// A camera call between two channels of the engine over an impaired link:
// the sending channel's RTP and RTCP cross a link of our own (the test
// relay with its impaired-link filter) that loses packets at random,
// jitters them, caps the rate (300 or 600 kbit/s) behind a 600 ms queue or
// cuts them off, while a steady audio-like flow (a 160-byte packet every 20
// ms, 75 kbit/s on the link) shares that link, its loss and its queue. The
// camera shows numbered, noisy pictures at 25 a second, so the encoder
// spends the rate it is given and the receiver's screen tells which
// pictures it showed (a damaged one is shown too, as in the program, when
// its number still reads right).
//
// Per condition, over the last 10 s of it (after 10 s to settle), the row's
// counters: send_kbps (what the sender offered the link), audio_share
// (of the flow's packets due, the share delivered), audio_gaps and
// audio_gap_ms (runs of missing flow packets and the longest, ms between two
// delivered ones), audio_delay_ms and audio_delay_max (the flow's time
// across the link: 20 ms propagation, jitter, queue), shown_fps (distinct
// pictures shown a second) and freeze_ms (the longest time without a new
// picture). Under the cap, settle_s is the time from the cap to the first
// second in which video and flow fit it with the queue below 150 ms. After
// the outage, back_ms is the time from the link's return to the first
// picture taken after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "channel_pair.h"
#include "impaired_link.h"

namespace
{
using channel_test::ChannelPair;
using channel_test::ImpairedLink;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kAudioBytes = 160;
constexpr uint64_t kAudioOnLink = (kAudioBytes + ImpairedLink::kPacketOverhead) * 8 * 50;

// Remembers when each picture first showed; a number the camera has not
// shown yet is a damaged picture read wrong, and is left out.
class Arrivals : public IVideoFrameDeliverySink
{
public:
    explicit Arrivals(const channel_test::Camera& camera) : m_camera(camera) {}
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        if (frame.width() != 320 || frame.height() != 240)
            return 0;
        const int n = channel_test::ReadNumber(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane));
        std::lock_guard<std::mutex> g(m_lock);
        if (n > m_highest && n <= m_camera.last.load())
        {
            m_highest = n;
            m_shown.push_back({Clock::now(), n});
        }
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return 0; }
    int GetDeliveryPriority() override { return 5; }

    struct Shown
    {
        Clock::time_point at;
        int number;
    };
    std::vector<Shown> Since(Clock::time_point from) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<Shown> out;
        for (const Shown& s : m_shown)
            if (s.at >= from)
                out.push_back(s);
        return out;
    }

private:
    const channel_test::Camera& m_camera;
    mutable std::mutex m_lock;
    int m_highest = 0;
    std::vector<Shown> m_shown;
};

enum Condition
{
    kClean,
    kLoss2,
    kLoss5,
    kLoss10,
    kJitter,
    kCap300,
    kCap600,
    kOutage3s
};

void Run(benchmark::State& state, Condition condition)
{
    for (auto _ : state)
    {
        ImpairedLink link(0, 600, 0); // outlives the relay and the channels
        channel_test::Camera camera(true, true);
        Arrivals screen(camera);
        // Without NACK and FEC, as with a far end that negotiated neither,
        // and damaged frames decoded as the program's streams do.
        ChannelPair pair({.srtp = false, .bitRate = 1200000, .nack = false, .releaseIncomplete = true});
        if (pair.Init(&link) != 0 || pair.Start(&camera, &screen) != 0)
        {
            state.SkipWithError("the channels did not start");
            return;
        }
        link.SetSteadyFlow(kAudioBytes);
        camera.Start();
        std::this_thread::sleep_for(6s);

        const uint64_t cap = condition == kCap300 ? 300000 : condition == kCap600 ? 600000 : 0;
        const Clock::time_point start = Clock::now();
        double settle = -1, back = -1;
        switch (condition)
        {
        case kClean:
            break;
        case kLoss2:
            link.SetLoss(2);
            break;
        case kLoss5:
            link.SetLoss(5);
            break;
        case kLoss10:
            link.SetLoss(10);
            break;
        case kJitter:
            link.SetJitter(40, 20);
            break;
        case kCap300:
            link.SetRate(300000);
            break;
        case kCap600:
            link.SetRate(600000);
            break;
        case kOutage3s:
        {
            link.SetLoss(100);
            std::this_thread::sleep_for(3s);
            link.SetLoss(0);
            const Clock::time_point restored = Clock::now();
            const int lastBefore = camera.last.load();
            for (int i = 0; i < 100 && back < 0; ++i)
            {
                std::this_thread::sleep_for(20ms);
                for (const Arrivals::Shown& s : screen.Since(restored))
                    if (s.number > lastBefore)
                    {
                        back = std::chrono::duration<double, std::milli>(s.at - restored).count();
                        break;
                    }
            }
            break;
        }
        }
        for (int second = 0; second < 10; ++second)
        {
            std::this_thread::sleep_for(1s);
            if (cap != 0 && settle < 0 && link.OfferedBps() + kAudioOnLink < cap &&
                link.LastSecondQueueMs() < 150)
                settle = std::chrono::duration<double>(Clock::now() - start).count();
        }
        link.TakeFlowFigures();
        const Clock::time_point from = Clock::now();
        uint64_t offered = 0;
        for (int second = 0; second < 10; ++second)
        {
            std::this_thread::sleep_for(1s);
            offered += link.OfferedBps();
            if (cap != 0 && settle < 0 && link.OfferedBps() + kAudioOnLink < cap &&
                link.LastSecondQueueMs() < 150)
                settle = std::chrono::duration<double>(Clock::now() - start).count();
        }
        const Clock::time_point to = Clock::now();
        const ImpairedLink::FlowFigures audio = link.TakeFlowFigures();
        const std::vector<Arrivals::Shown> shown = screen.Since(from);
        double freeze = 0;
        Clock::time_point previous = from;
        for (const Arrivals::Shown& s : shown)
        {
            freeze = std::max(freeze, std::chrono::duration<double, std::milli>(s.at - previous).count());
            previous = s.at;
        }
        freeze = std::max(freeze, std::chrono::duration<double, std::milli>(to - previous).count());
        const double seconds = std::chrono::duration<double>(to - from).count();
        const int due = audio.delivered + audio.dropped;
        state.counters["send_kbps"] = static_cast<double>(offered) / 10 / 1000;
        state.counters["audio_share"] = due != 0 ? static_cast<double>(audio.delivered) / due : 0;
        state.counters["audio_gaps"] = audio.gaps;
        state.counters["audio_gap_ms"] = static_cast<double>(audio.longestGapMs);
        state.counters["audio_delay_ms"] = static_cast<double>(audio.meanDelayMs);
        state.counters["audio_delay_max"] = static_cast<double>(audio.maxDelayMs);
        state.counters["shown_fps"] = static_cast<double>(shown.size()) / seconds;
        state.counters["freeze_ms"] = freeze;
        if (cap != 0)
            state.counters["settle_s"] = settle;
        if (condition == kOutage3s)
            state.counters["back_ms"] = back;
        camera.Stop();
        pair.Stop();
    }
}
} // namespace

BENCHMARK_CAPTURE(Run, Clean, kClean)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Run, Loss2, kLoss2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Run, Loss5, kLoss5)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Run, Loss10, kLoss10)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Run, Jitter40x20, kJitter)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Run, Cap300k, kCap300)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Run, Cap600k, kCap600)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Run, Outage3s, kOutage3s)->Iterations(1)->Unit(benchmark::kSecond);
