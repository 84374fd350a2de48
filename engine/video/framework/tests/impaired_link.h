// A link between the relay's two sides that behaves like a bottleneck for
// the sender's RTP and RTCP: every packet takes a propagation time; with a
// cap, packets leave at most at `rateBps` (IP and UDP headers counted), waits in a queue of at most `queueMs`
// of that rate and is dropped at its tail when the queue is full, and loses packets at random with a given
// percentage. What the sender offers is counted per second, so a test sees the rate the sender chose, not
// what the link let through. A steady flow of the link's own (a call's audio beside the video: a packet of
// `flowBytes` every 20 ms) may share the queue; it is not forwarded, only its waits and drops are counted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

#include "channel_relay.h"

namespace channel_test
{
class ImpairedLink : public MediaFilter
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kPacketOverhead = 28; // IPv4 and UDP headers
    static constexpr std::chrono::milliseconds kPropagation{20};

    // A rate of 0 means no cap.
    ImpairedLink(uint64_t rateBps, int queueMs, int lossPercent)
        : m_rate(rateBps), m_queueMs(queueMs), m_loss(lossPercent), m_random(7)
    {
    }

    void SetRate(uint64_t rateBps)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_rate = rateBps;
    }
    void SetSteadyFlow(size_t flowBytes)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_flowBytes = flowBytes;
    }
    // Every packet waits a further `meanMs` ± `spreadMs` (uniform), in order.
    void SetJitter(int meanMs, int spreadMs)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_jitterMean = meanMs;
        m_jitterSpread = spreadMs;
    }
    void SetLoss(int percent)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_loss = percent;
    }

    void OnMedia(Datagram packet, std::vector<Datagram>& out) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        const Clock::time_point now = Clock::now();
        AddFlow(now);
        CountOffered(now, packet.size() + kPacketOverhead);
        if (m_loss > 0 && static_cast<int>(m_random() % 100) < m_loss)
        {
            ++lost;
            Release(now, out);
            return;
        }
        Release(now, out);
        if (Enqueue(now, std::move(packet), false))
            Release(now, out);
        else
            ++overflowed;
    }

    void OnIdle(std::vector<Datagram>& out) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        const Clock::time_point now = Clock::now();
        AddFlow(now);
        Release(now, out);
    }
    int TickMs() const override { return 2; }
    bool WantsRtcp() const override { return true; }

    // The rate the sender offered in the last whole second, bit/s.
    uint64_t OfferedBps() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lastSecondBytes * 8;
    }
    // The longest time a packet waited in the queue during the last whole second.
    int LastSecondQueueMs() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lastSecondWaitMs;
    }
    // What became of the steady flow's packets: delivered, their mean and
    // largest delay across the link (ms), runs of missing ones and the
    // longest of them (ms between two delivered packets).
    struct FlowFigures
    {
        int delivered = 0;
        int dropped = 0;
        int64_t meanDelayMs = 0;
        int64_t maxDelayMs = 0;
        int gaps = 0;
        int64_t longestGapMs = 0;
    };
    FlowFigures TakeFlowFigures()
    {
        std::lock_guard<std::mutex> g(m_lock);
        FlowFigures f{m_flowDelivered,
                      m_flowDropped - m_flowDroppedTaken,
                      m_flowDelivered != 0 ? m_flowDelaySum / m_flowDelivered : 0,
                      m_flowDelayMax,
                      m_flowGaps,
                      m_flowLongestGapMs};
        m_flowDroppedTaken = m_flowDropped;
        m_flowDelivered = 0;
        m_flowDelaySum = m_flowDelayMax = 0;
        m_flowGaps = 0;
        m_flowLongestGapMs = 0;
        return f;
    }
    // The steady flow's packets dropped at the full queue.
    int FlowDropped() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_flowDropped;
    }

    std::atomic<int> lost{0};
    std::atomic<int> overflowed{0};

private:
    struct Queued
    {
        Clock::time_point in;
        Datagram packet;
        bool flow = false;
        std::chrono::milliseconds extra{0}; // jitter
    };

    bool Enqueue(Clock::time_point now, Datagram packet, bool flow)
    {
        const size_t bytes = (flow ? m_flowBytes : packet.size()) + kPacketOverhead;
        const uint64_t limit = m_rate / 8 * static_cast<uint64_t>(m_queueMs) / 1000;
        if (m_rate != 0 && m_queued + bytes > limit)
            return false;
        m_queued += bytes;
        std::chrono::milliseconds extra{0};
        if (m_jitterMean > 0 || m_jitterSpread > 0)
            extra = std::chrono::milliseconds(std::max(
                0, m_jitterMean - m_jitterSpread +
                       static_cast<int>(m_random() % static_cast<unsigned>(2 * m_jitterSpread + 1))));
        m_queue.push_back({now, std::move(packet), flow, extra});
        return true;
    }

    // The steady flow's packets due by now, every 20 ms.
    void AddFlow(Clock::time_point now)
    {
        if (m_flowBytes == 0)
        {
            m_nextFlow = now;
            return;
        }
        for (; m_nextFlow <= now; m_nextFlow += std::chrono::milliseconds(20))
        {
            if ((m_loss > 0 && static_cast<int>(m_random() % 100) < m_loss) || !Enqueue(m_nextFlow, {}, true))
                ++m_flowDropped;
        }
    }

    void CountOffered(Clock::time_point now, size_t bytes)
    {
        if (m_secondStart == Clock::time_point{})
            m_secondStart = now;
        while (now - m_secondStart >= std::chrono::seconds(1))
        {
            m_lastSecondBytes = m_secondBytes;
            m_lastSecondWaitMs = m_secondWaitMs;
            m_secondBytes = 0;
            m_secondWaitMs = 0;
            m_secondStart += std::chrono::seconds(1);
        }
        m_secondBytes += bytes;
    }

    // Sends from the head of the queue what the rate has let out by now.
    void Release(Clock::time_point now, std::vector<Datagram>& out)
    {
        while (!m_queue.empty())
        {
            // Every packet takes the link's propagation delay; with a cap it
            // waits its turn and then its time on the wire.
            const Clock::time_point earliest = m_queue.front().in + kPropagation + m_queue.front().extra;
            if (m_linkFreeAt < earliest)
                m_linkFreeAt = earliest;
            if (m_linkFreeAt > now)
                return;
            Queued q = std::move(m_queue.front());
            m_queue.pop_front();
            const size_t bytes = (q.flow ? m_flowBytes : q.packet.size()) + kPacketOverhead;
            m_queued -= bytes;
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - q.in - kPropagation - q.extra)
                    .count();
            m_secondWaitMs = std::max(m_secondWaitMs, static_cast<int>(wait));
            if (q.flow)
            {
                const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(now - q.in).count();
                ++m_flowDelivered;
                m_flowDelaySum += total;
                m_flowDelayMax = std::max<int64_t>(m_flowDelayMax, total);
                const auto due =
                    std::chrono::duration_cast<std::chrono::milliseconds>(q.in - m_lastFlowIn).count();
                if (m_lastFlowIn != Clock::time_point{} && due > 30)
                {
                    ++m_flowGaps;
                    m_flowLongestGapMs = std::max<int64_t>(m_flowLongestGapMs, due);
                }
                m_lastFlowIn = q.in;
            }
            if (m_rate != 0)
                m_linkFreeAt += std::chrono::microseconds(static_cast<int64_t>(bytes * 8 * 1000000 / m_rate));
            if (!q.flow)
                out.push_back(std::move(q.packet));
        }
    }

    mutable std::mutex m_lock;
    uint64_t m_rate;
    int m_queueMs;
    int m_loss;
    std::minstd_rand m_random;
    std::deque<Queued> m_queue;
    size_t m_flowBytes = 0;
    Clock::time_point m_nextFlow{};
    int m_flowDropped = 0;
    int m_flowDroppedTaken = 0;
    int m_flowDelivered = 0;
    int64_t m_flowDelaySum = 0;
    int64_t m_flowDelayMax = 0;
    int m_flowGaps = 0;
    int64_t m_flowLongestGapMs = 0;
    Clock::time_point m_lastFlowIn{};
    int m_jitterMean = 0;
    int m_jitterSpread = 0;
    size_t m_queued = 0;
    Clock::time_point m_linkFreeAt{};
    Clock::time_point m_secondStart{};
    uint64_t m_secondBytes = 0;
    uint64_t m_lastSecondBytes = 0;
    int m_secondWaitMs = 0;
    int m_lastSecondWaitMs = 0;
};
} // namespace channel_test
