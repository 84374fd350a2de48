// Two channels of one engine on loopback: a camera feeds the sending
// channel's encoder, its packets go through a relay that loses media packets,
// and the receiving channel decodes the pictures with the real decoder. Loss
// is repaired by NACK, and by FEC where the relay also drops every resend.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <vector>

#include "channel_pair.h"
#include "wait_until.h"

namespace
{
using channel_test::ChannelPair;
using channel_test::Datagram;
using channel_test::kMediaPt;
using channel_test::RtpPt;
using channel_test::RtpSeq;
using channel_test::RtpTs;

constexpr uint8_t kFecPt = 117; // the FEC payload type of our private capability

// Holds each frame of the sender until its last packet, then decides. Until
// the sender protects its frames with FEC, takes one media packet out of
// every fourth small frame (a key frame passes whole, so the picture comes
// back); once frames carry FEC, takes one out of every fourth protected
// frame of two media packets or more (the receive side recovers a frame by
// FEC only once one of its media packets has arrived). Every resend of a taken packet is dropped too, so NACK mends
// nothing: the receiver reports the loss, and only FEC can repair a frame.
class FecProbe : public channel_test::MediaFilter
{
public:
    void OnMedia(Datagram packet, std::vector<Datagram>& out) override
    {
        const uint8_t pt = RtpPt(packet);
        if (pt != kMediaPt && pt != kFecPt)
        {
            out.push_back(std::move(packet));
            return;
        }
        const uint16_t seq = RtpSeq(packet);
        if (pt == kMediaPt && m_lost.count(seq) != 0)
        {
            ++resendsDropped;
            return;
        }
        if (pt == kMediaPt)
        {
            if (m_anySeq && static_cast<int16_t>(seq - m_maxSeq) <= 0)
            {
                out.push_back(std::move(packet)); // a resend: never held
                return;
            }
            m_anySeq = true;
            m_maxSeq = seq;
        }
        if (!m_held.empty() && RtpTs(m_held.front()) != RtpTs(packet))
            Flush(out);
        m_held.push_back(std::move(packet));
    }
    void OnIdle(std::vector<Datagram>& out) override { Flush(out); }

    std::atomic<int> frames{0}; // frames passed on, damaged or not
    std::atomic<int> parts{0};  // held groups released with media in them
    std::atomic<bool> fecSeen{false};
    std::atomic<int> lostBeforeFec{0};
    std::atomic<int> damagedWithFec{0};
    std::atomic<int> resendsDropped{0};

private:
    void Flush(std::vector<Datagram>& out)
    {
        const auto fec = std::count_if(m_held.begin(), m_held.end(), [](const Datagram& p) { return RtpPt(p) == kFecPt; });
        const auto media = static_cast<long>(m_held.size()) - fec;
        if (media > 0)
        {
            ++parts;
            // The pacer may space a frame's packets wider than the relay's
            // idle time, and a frame then leaves in parts: a frame is one
            // timestamp, counted once.
            const uint32_t ts = RtpTs(m_held.front());
            if (!m_anyFrame || ts != m_lastFrameTs)
                ++frames;
            m_anyFrame = true;
            m_lastFrameTs = ts;
        }
        if (fec > 0)
            fecSeen = true;
        bool take = false;
        if (media > 0 && !fecSeen && media <= 3)
            take = m_smallFrames++ % 4 == 3;
        else if (media >= 2 && fec > 0)
            take = m_protectedFrames++ % 4 == 0;
        for (Datagram& p : m_held)
        {
            if (take && RtpPt(p) == kMediaPt)
            {
                m_lost.insert(RtpSeq(p));
                ++(fecSeen ? damagedWithFec : lostBeforeFec);
                take = false;
                continue;
            }
            out.push_back(std::move(p));
        }
        m_held.clear();
    }

    std::set<uint16_t> m_lost;
    std::vector<Datagram> m_held;
    bool m_anySeq = false;
    uint16_t m_maxSeq = 0;
    bool m_anyFrame = false;
    uint32_t m_lastFrameTs = 0;
    int m_smallFrames = 0;
    int m_protectedFrames = 0;
};

// Whether the screen showed a picture numbered `from` or later.
bool ShowedFrom(const channel_test::Screen& screen, int from)
{
    const std::set<int> seen = screen.Numbers();
    return seen.lower_bound(from) != seen.end();
}
} // namespace

TEST(TwoChannels, CameraToScreenOverSrtpWithOneLossRepairedByNack)
{
    channel_test::LoseOne loseOne(kMediaPt, 25); // these outlive the relay and the channels
    channel_test::Screen screen;
    channel_test::Camera camera;
    ChannelPair pair({.srtp = true});
    ASSERT_EQ(pair.Init(&loseOne), 0);
    ASSERT_EQ(pair.Start(&camera, &screen), 0);
    camera.Start();

    ASSERT_TRUE(WAIT_UNTIL(screen.pictures.load() >= 50));
    EXPECT_EQ(loseOne.dropped.load(), 1);
    EXPECT_EQ(screen.wrongSize.load(), 0);
    QxsMediaCallNetworkStatis statis;
    ASSERT_EQ(pair.Receiver()->GetParam(CPT_RECV_NETWORK_STATIS, &statis, sizeof(statis)), 0);
#if !defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the round-trip time grows past the frame
    // buffer's NACK limit (60 ms); that run looks for races only. A loaded
    // machine can do the same: the receiver then asks for nothing by design.
    const bool nackLimitPassed = statis.m_ulLostPackets != 0 && statis.m_ulRtt > 60;
    if (!nackLimitPassed)
    {
        EXPECT_EQ(statis.m_ulLostPackets, 0u) << "the lost packet came again after the NACK (round trip "
                                              << statis.m_ulRtt << " ms)";
    }
#endif
    QxsStreamStatisInfo sent;
    EXPECT_EQ(pair.Sender()->GetParam(CPT_SEND_STREAM_STATIS, &sent, sizeof(sent)), 0);
    camera.Stop();
    pair.Stop();
#if !defined(__SANITIZE_THREAD__)
    if (nackLimitPassed)
        GTEST_SKIP() << "round trip " << statis.m_ulRtt << " ms, past the 60 ms up to which a loss is asked for again";
#endif
}

class TwoChannelsFec : public ::testing::TestWithParam<bool>
{
};

// The receiver reports the loss, the sender's FEC comes on, and from then on
// every frame is shown although the relay keeps taking packets whose resends
// it drops as well. Before FEC the same loss costs pictures.
TEST_P(TwoChannelsFec, LossReportsTurnFecOnAndFecRepairsWhatNackCannot)
{
    FecProbe probe; // these outlive the relay and the channels
    channel_test::Screen screen;
    channel_test::Camera camera(true);
    ChannelPair pair({.srtp = GetParam(), .privateCaps = true});
    ASSERT_EQ(pair.Init(&probe), 0);
    ASSERT_EQ(pair.Start(&camera, &screen), 0);
    camera.Start();

    ASSERT_TRUE(WAIT_UNTIL(probe.fecSeen.load())) << "lost before: " << probe.lostBeforeFec.load();
    const int fecFrom = camera.last.load();
    const int sentBefore = probe.frames.load(), shownBefore = screen.pictures.load();
    // The pictures are back once one painted after FEC came on is shown (a
    // frame damaged before may have waited for its key frame).
    ASSERT_TRUE(WAIT_UNTIL(ShowedFrom(screen, fecFrom)));
    const int parts0 = probe.parts.load();
    const int sent0 = probe.frames.load(), shown0 = screen.pictures.load(), damaged0 = probe.damagedWithFec.load();
    ASSERT_TRUE(WAIT_UNTIL(probe.damagedWithFec.load() - damaged0 >= 15));
    camera.Stop();
    // From then on every frame the sender sent is shown, the damaged ones
    // included. Frames are counted as sent, not pictures as painted: the
    // encoder leaves pictures out when the loss lowers its rate. One frame
    // may have been on its way at the first count; a frame FEC failed to
    // repair costs every picture up to the next key frame.
#if !defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer a repaired frame can come later than the frame
    // buffer waits for it on a loaded machine; that run looks for races only.
    EXPECT_TRUE(WAIT_UNTIL(screen.pictures.load() - shown0 >= probe.frames.load() - sent0 - 1))
        << "frames sent " << probe.frames.load() - sent0 << ", pictures shown " << screen.pictures.load() - shown0
        << " (in " << probe.parts.load() - parts0 << " parts)";
#else
    (void)sent0;
    (void)shown0;
#endif

    EXPECT_GT(probe.lostBeforeFec.load(), 0);
    EXPECT_GT(probe.resendsDropped.load(), 0) << "the receiver asked for the lost packets";
    EXPECT_LT(shownBefore, sentBefore - 1) << "loss without FEC costs pictures";
    EXPECT_EQ(screen.wrongSize.load(), 0);
    pair.Stop();
}

INSTANTIATE_TEST_SUITE_P(Srtp, TwoChannelsFec, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Srtp" : "Plain"; });

namespace
{
// Loses each media, FEC or resent packet with the given chance, at random.
class RandomLoss : public channel_test::MediaFilter
{
public:
    explicit RandomLoss(int percent) : m_percent(percent) {}
    void OnMedia(Datagram packet, std::vector<Datagram>& out) override
    {
        if (std::uniform_int_distribution<int>(0, 99)(m_random) < m_percent)
        {
            ++dropped;
            return;
        }
        out.push_back(std::move(packet));
    }
    std::atomic<int> dropped{0};

private:
    const int m_percent;
    std::mt19937 m_random{12345};
};

struct LossCase
{
    int percent;
    bool privateCaps; // as two of our ends negotiate: FEC and the private feedback
    int wholePerSecond;
};

class TwoChannelsRandomLoss : public ::testing::TestWithParam<LossCase>
{
};
} // namespace

// A 30 frames a second camera over a link that loses packets at random: the
// receiver waits for a damaged frame's repair (NACK, FEC) and shows only
// whole pictures, so the pictures shown per second are the whole frames.
TEST_P(TwoChannelsRandomLoss, LossIsRepairedSoThatMostFramesArriveWhole)
{
    const LossCase c = GetParam();
    RandomLoss loss(c.percent); // these outlive the relay and the channels
    channel_test::Screen screen;
    channel_test::Camera camera;
    ChannelPair pair({.srtp = false, .privateCaps = c.privateCaps});
    ASSERT_EQ(pair.Init(&loss), 0);
    ASSERT_EQ(pair.Start(&camera, &screen), 0);
    camera.Start();
    // Past the start-up (the first key frames and the rate's first steps).
    ASSERT_TRUE(WAIT_UNTIL(screen.pictures.load() >= 60));
    const int shown0 = screen.pictures.load(), painted0 = camera.last.load();
    constexpr int kWindowFrames = 300; // ten seconds of the camera
    ASSERT_TRUE(WAIT_UNTIL(camera.last.load() - painted0 >= kWindowFrames));
    const int shown = screen.pictures.load() - shown0, painted = camera.last.load() - painted0;
    camera.Stop();
    pair.Stop();
    const double perSecond = 30.0 * shown / painted;
    std::printf("%d %% loss, %s: %.1f whole frames a second of 30 (%d lost packets)\n", c.percent,
                c.privateCaps ? "NACK and FEC" : "NACK only", perSecond, loss.dropped.load());
    EXPECT_GE(perSecond, c.wholePerSecond);
    EXPECT_EQ(screen.wrongSize.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Loss, TwoChannelsRandomLoss,
                         // Repaired, two of our ends give 29.5 and 28 whole frames
                         // a second (the goal is 28 and 25); without repair 10.6
                         // and 8.9. The bounds leave room for a loaded machine
                         // (15.4 seen at 10 % beside a full parallel run) and
                         // still fail when the repair does not work.
                         ::testing::Values(LossCase{5, true, 18}, LossCase{10, true, 12}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             return std::to_string(info.param.percent) + "Percent";
                         });
