#pragma once
// Mouth to ear between two ends that share one PulseAudio: a mouth plays a
// 40 ms burst of 1 kHz into one end's microphone sink (silence between
// bursts), and recorders of that sink's monitor (the mouth) and of the
// other end's speaker monitor (the ear) mark the first loud sample after
// each is armed, in 10 ms fragments. The delay is the time between the two
// onsets: both recordings are read the same way, so what reading adds
// cancels out. Each recorder and the mouth run on a thread of their own.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mouthEar
{
using steadyClock = std::chrono::steady_clock;
inline constexpr int kBurstMs = 40;
// A mouth sample this loud is the burst; an ear's threshold is the caller's.
inline constexpr int kMouthLevel = 4000;

inline pa_simple* openStream(const std::string& server, pa_stream_direction_t dir, const std::string& device,
                             unsigned rate)
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
    const uint32_t fragment = rate / 100;
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = fragment * 4;
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = fragment * 2;
    int error = 0;
    return pa_simple_new(server.c_str(), "mouth_to_ear", dir, device.c_str(), "bench", &spec, nullptr, &attr,
                         &error);
}

// The onset of the first loud thing after arm(), kept for the caller's
// thread; recorders mark it from threads of their own.
class armedOnset
{
public:
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onset = {};
        m_armed = true;
    }
    steadyClock::time_point onset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onset;
    }

protected:
    bool armed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_armed;
    }
    void mark(steadyClock::time_point at)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_armed)
            return;
        m_onset = at;
        m_armed = false;
    }

private:
    std::mutex m_mutex;
    bool m_armed = false;
    steadyClock::time_point m_onset{};
};

// A recording of a monitor, on a thread of its own: the onset of the first
// loud sample after arm().
class onsetRecorder : public armedOnset
{
public:
    bool start(const std::string& server, const std::string& monitor, int threshold, unsigned rate)
    {
        m_threshold = threshold;
        m_rate = rate;
        m_stream = openStream(server, PA_STREAM_RECORD, monitor, rate);
        if (m_stream == nullptr)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~onsetRecorder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream != nullptr)
            pa_simple_free(m_stream);
    }

private:
    void run()
    {
        const size_t fragment = m_rate / 100;
        std::vector<int16_t> samples(fragment);
        int error = 0;
        while (!m_stop && pa_simple_read(m_stream, samples.data(), fragment * 2, &error) == 0)
        {
            const auto now = steadyClock::now();
            if (!armed())
                continue;
            for (size_t i = 0; i < fragment; ++i)
                if (std::abs(int(samples[i])) >= m_threshold)
                {
                    // The fragment's last sample arrived now.
                    mark(now - std::chrono::microseconds(int64_t(fragment - i) * 1000000 / m_rate));
                    break;
                }
        }
    }
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_threshold = 0;
    unsigned m_rate = 0;
};

// A mouth: plays silence into a sink without pause, and a burst when asked;
// a steady tone instead of the silence while one is set.
class mouth
{
public:
    bool start(const std::string& server, const std::string& sink, unsigned rate)
    {
        m_rate = rate;
        m_stream = openStream(server, PA_STREAM_PLAYBACK, sink, rate);
        if (m_stream == nullptr)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~mouth()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream != nullptr)
            pa_simple_free(m_stream);
    }
    void burst() { m_left = m_rate * kBurstMs / 1000; }
    void tone(double freq) { m_tone = freq; }

private:
    void run()
    {
        const size_t fragment = m_rate / 100;
        const unsigned burst = m_rate * kBurstMs / 1000;
        std::vector<int16_t> samples(fragment);
        int error = 0;
        while (!m_stop)
        {
            for (size_t i = 0; i < fragment; ++i)
            {
                const unsigned left = m_left.load();
                if (left > 0)
                {
                    samples[i] = int16_t(12000.0 * std::sin(2.0 * M_PI * 1000.0 * (burst - left) / m_rate));
                    m_left = left - 1;
                }
                else
                {
                    const double freq = m_tone.load();
                    m_phase = freq > 0 ? std::fmod(m_phase + 2.0 * M_PI * freq / m_rate, 2.0 * M_PI) : 0.0;
                    samples[i] = freq > 0 ? int16_t(8000.0 * std::sin(m_phase)) : 0;
                }
            }
            if (pa_simple_write(m_stream, samples.data(), fragment * 2, &error) != 0)
                return;
        }
    }
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_left{0};
    std::atomic<double> m_tone{0};
    double m_phase = 0;
    unsigned m_rate = 0;
};

// One burst from a mouth to an ear: the delay in seconds, < 0 when it was
// not heard within 2 s. `also` (when given) is armed with the others, for a
// caller that marks where the burst was on the way (the wire). `pause`
// waits, the caller's way (an event loop may need to run).
inline double
measureOnce(mouth& m, onsetRecorder& mouthHeard, onsetRecorder& earHeard, armedOnset* also,
            const std::function<bool(const std::function<bool()>&, std::chrono::milliseconds)>& waitFor)
{
    mouthHeard.arm();
    earHeard.arm();
    if (also != nullptr)
        also->arm();
    m.burst();
    const bool heard = waitFor(
        [&] {
            return mouthHeard.onset() != steadyClock::time_point{} &&
                   earHeard.onset() != steadyClock::time_point{};
        },
        std::chrono::milliseconds(2000));
    // The burst's tail and what the far end's echo canceller leaves pass.
    waitFor([] { return false; }, std::chrono::milliseconds(300));
    if (!heard)
        return -1.0;
    return std::chrono::duration<double>(earHeard.onset() - mouthHeard.onset()).count();
}
} // namespace mouthEar
