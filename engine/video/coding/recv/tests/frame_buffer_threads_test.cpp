// The frame buffer with its two threads: packets arrive on one thread while
// the decode thread releases frames, waiting on the wake event in between.
// Every frame comes out once, whole and in order. Run under ThreadSanitizer
// (tsan preset) as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "QxsFrameBuff.h"
#include "frame_buffer_harness.h"
#include "sent_frames.h"
#include "wait_until.h"

using namespace recv_test;

namespace
{
// A channel whose units are read by the test thread while the decode thread
// adds to them.
class LockedChannel : public FakeChannel
{
public:
    void OnDecoding(const QxsFrameData& unit, long long now, bool& failed) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        FakeChannel::OnDecoding(unit, now, failed);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return units.size();
    }
    std::vector<std::vector<unsigned char>> Units()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return units;
    }

private:
    std::mutex m_mutex;
};

TEST(FrameBufferThreads, PacketThreadAndDecodeThreadDeliverEveryFrameInOrder)
{
    constexpr int kFrames = 60;
    std::vector<SentFrame> frames;
    uint16_t seq = 65000; // across the wrap
    for (int f = 0; f < kFrames; ++f)
    {
        frames.push_back(SendFrame(SyntheticAu(f % 20 == 0, 2500 + 37 * f, static_cast<unsigned char>(f)), seq,
                                   static_cast<uint32_t>(3000 * (f + 1)), -1));
        seq = static_cast<uint16_t>(seq + frames.back().media.size());
    }
    LockedChannel channel;
    QxsVideoFrameBuffer buffer;
    QxsVideoCodecInfo info;
    ASSERT_EQ(0, buffer.Init(&channel, info, 2, false));
    std::atomic<long long> clock{1000};
    std::atomic<bool> stop{false};
    std::thread decode([&] {
        while (!stop.load())
            buffer.FrameByDecoding(nullptr, 20, clock.load());
    });
    std::atomic<bool> paced{true};
    std::thread packets([&] {
        for (const auto& f : frames)
        {
            // A camera's pace: never 50 frames ahead of the decoder (the
            // buffer trims itself then, on purpose).
            paced = paced && testSupport::waitUntil("decoder keeps up", [&] { return buffer.FrameCount() < 8; },
                                                    [] { std::this_thread::yield(); });
            for (const auto& m : f.media)
            {
                int w = 0, h = 0, p = 0;
                buffer.InputPacket(ComMessageBlock(m.data(), m.size()), HeaderFor(m, webrtc::kRTPVideoH264), w, h,
                                   p, clock.fetch_add(1));
            }
        }
    });
    packets.join();
    EXPECT_TRUE(paced);
    const bool all = testSupport::waitUntil("every frame delivered",
                                            [&] { return channel.Count() >= static_cast<size_t>(kFrames); },
                                            [] { std::this_thread::yield(); });
    stop = true;
    buffer.DeInit(); // wakes a waiting decode thread
    decode.join();
    ASSERT_TRUE(all);
    const auto units = channel.Units();
    ASSERT_EQ(static_cast<size_t>(kFrames), units.size());
    for (int f = 0; f < kFrames; ++f)
        EXPECT_EQ(frames[f].au, units[f]) << f;
}
} // namespace
