// The rate a sending channel chooses follows the link its packets cross:
// under a capped link it comes below the cap and leaves room for the call's
// audio, under heavy loss it comes down, and once the link clears it goes up
// again. Two channels of one engine on loopback, a busy camera, and a relay
// that caps, queues and loses the sender's RTP and RTCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "channel_pair.h"
#include "impaired_link.h"
#include "wait_until.h"

namespace
{
using channel_test::ChannelPair;
using channel_test::ImpairedLink;
using namespace std::chrono_literals;

constexpr uint64_t kCap = 300000;
constexpr size_t kAudioBytes = 160; // 64 kbit/s of payload, 75 kbit/s on the link
constexpr uint64_t kAudioOnLink = (kAudioBytes + ImpairedLink::kPacketOverhead) * 8 * 50;

::testing::AssertionResult Within(std::chrono::seconds limit, const char* what,
                                  const std::function<bool()>& cond)
{
    return testSupport::waitUntil(
        what, cond, [] { std::this_thread::sleep_for(50ms); }, limit);
}

class RateFollowsLink : public ::testing::Test
{
protected:
    void StartAt(uint64_t bitRate)
    {
        ASSERT_EQ(m_pair.Init(&m_link), 0);
        ASSERT_EQ(m_pair.Start(&m_camera, &m_screen), 0);
        m_camera.Start();
        // The busy picture takes what the encoder is given.
        ASSERT_TRUE(Within(15s, "the sender reaches its target", [&] {
            return m_link.OfferedBps() > bitRate * 2 / 3;
        })) << m_link.OfferedBps();
        std::this_thread::sleep_for(3s); // the round trip of the clean link is known
    }

    ImpairedLink m_link{0, 600, 0}; // outlives the relay and the channels
    channel_test::Screen m_screen;
    channel_test::Camera m_camera{false, true};
    // Without NACK, as with a far end that did not negotiate it: resends
    // would hide the loss from the receiver's reports.
    ChannelPair m_pair{{.srtp = false, .bitRate = 1200000, .nack = false}};
};
} // namespace

TEST_F(RateFollowsLink, UnderACapItComesBelowTheCapWithRoomForAudioAndRisesWhenTheCapGoes)
{
    ASSERT_NO_FATAL_FAILURE(StartAt(1200000));
    m_link.SetRate(kCap);
    m_link.SetSteadyFlow(kAudioBytes);
    // Below the cap with the audio beside it, and the queue emptied: the
    // audio no longer waits behind the video nor is dropped.
    uint64_t capped = 0;
    EXPECT_TRUE(Within(10s, "video and audio fit the cap with the queue drained",
                       [&] {
                           capped = m_link.OfferedBps();
                           return capped != 0 && capped + kAudioOnLink < kCap &&
                                  m_link.LastSecondQueueMs() < 150;
                       }))
        << "video offers " << capped << " bit/s, the audio's packets wait up to "
        << m_link.LastSecondQueueMs() << " ms";
    const int droppedThen = m_link.FlowDropped();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(m_link.FlowDropped(), droppedThen)
        << "audio dropped at the full queue after the rate came down";
    EXPECT_LT(m_link.LastSecondQueueMs(), 200);

    // Once the cap goes, the rate climbs again.
    m_link.SetRate(0);
    EXPECT_TRUE(Within(30s, "the rate rises when the link clears",
                       [&] { return m_link.OfferedBps() > std::max<uint64_t>(capped, 150000) * 3 / 2; }))
        << "still " << m_link.OfferedBps() << " bit/s after the cap went (" << capped << " under it)";
}

// The queue's decrease and the loss of the queue's own overflow are one
// answer to one bottleneck: the video settles below the cap with the audio
// beside it, but near what the link leaves it (the cap less the audio less a
// margin of 15 to 30 %), not at half of that after a second cut for the same
// loss; and the audio waits little behind it.
TEST(RateFollowsLinkCaps, UnderEachCapTheVideoSettlesInABandBelowTheCapBesideTheAudio)
{
    for (const uint64_t cap : {uint64_t{300000}, uint64_t{600000}})
    {
        SCOPED_TRACE(cap);
        ImpairedLink link{0, 600, 0}; // outlives the relay and the channels
        channel_test::Screen screen;
        channel_test::Camera camera{false, true};
        ChannelPair pair{{.srtp = false, .bitRate = 1200000, .nack = false}};
        ASSERT_EQ(pair.Init(&link), 0);
        ASSERT_EQ(pair.Start(&camera, &screen), 0);
        camera.Start();
        ASSERT_TRUE(Within(15s, "the sender reaches its target", [&] { return link.OfferedBps() > 800000; }))
            << link.OfferedBps();
        std::this_thread::sleep_for(3s);

        link.SetRate(cap);
        link.SetSteadyFlow(kAudioBytes);
        ASSERT_TRUE(Within(12s, "video and audio fit the cap with the queue drained",
                           [&] {
                               const uint64_t offered = link.OfferedBps();
                               return offered != 0 && offered + kAudioOnLink < cap &&
                                      link.LastSecondQueueMs() < 150;
                           }))
            << "video offers " << link.OfferedBps() << " bit/s, the audio waits up to "
            << link.LastSecondQueueMs() << " ms";
        // The rate it settles at, over the following seconds.
        link.TakeFlowFigures();
        uint64_t sum = 0, highest = 0;
        int worstQueue = 0;
        constexpr int kSeconds = 6;
        for (int i = 0; i < kSeconds; ++i)
        {
            std::this_thread::sleep_for(1s);
            sum += link.OfferedBps();
            highest = std::max(highest, link.OfferedBps());
            worstQueue = std::max(worstQueue, link.LastSecondQueueMs());
        }
        const uint64_t settled = sum / kSeconds;
        const uint64_t room = cap - kAudioOnLink;
        EXPECT_GE(settled, room * 65 / 100) << "the video uses what the link leaves it";
        EXPECT_LT(settled + kAudioOnLink, cap) << "with room for the audio";
        const ImpairedLink::FlowFigures audio = link.TakeFlowFigures();
        EXPECT_EQ(audio.dropped, 0);
        EXPECT_LT(audio.meanDelayMs, 100)
            << "the audio waits behind the video (max " << audio.maxDelayMs << " ms)";
        EXPECT_LT(worstQueue, 250);
        camera.Stop();
        pair.Stop();
    }
}

TEST_F(RateFollowsLink, TenPercentLossBringsTheRateDown)
{
    ASSERT_NO_FATAL_FAILURE(StartAt(1200000));
    const uint64_t before = m_link.OfferedBps();
    m_link.SetLoss(10);
    EXPECT_TRUE(Within(30s, "the rate comes down to half under loss",
                       [&] { return m_link.OfferedBps() < before / 2; }))
        << "still " << m_link.OfferedBps() << " bit/s of " << before;
}
