// The send pacer: batch and paced sending, the budget and its credit, latency
// trimming, the key-frame filter after loss, and resends for NACKs.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "QxsNackEvents.h"
#include "QxsNextSendController.h"
#include "sender_test_support.h"
#include "test_table.h"

namespace
{

using sendtest::MakePacket;
using sendtest::RecordingEndpoint;

struct Frame
{
    bool key = false;
    unsigned short index = 0;
    long long now = 0;
    bool fec = false;
};

QxsPacketedDataFrameInfo Info(const Frame& f)
{
    QxsPacketedDataFrameInfo info;
    info.m_bKey = f.key;
    info.m_usIndex = f.index;
    info.m_llSendMs = f.now;
    info.m_bFec = f.fec;
    return info;
}

class SendPacerTest : public ::testing::Test
{
protected:
    // One packet through the pacer; returns its result.
    int Send(unsigned short seq, const Frame& f, unsigned long long rate, bool limited, int len = 1200,
             unsigned int ts = 0)
    {
        auto p = MakePacket(seq, len, ts);
        return m_Pacer.SendPacket(*p, Info(f), rate, &m_Endpoint, limited, m_bNeedKey);
    }
    // Starts the paced mode and queues `count` packets at time `now` (no
    // budget has grown yet, so they all wait).
    void QueuePaced(unsigned short first, int count, long long now, unsigned long long rate, int len = 1200)
    {
        Send(first, {false, 0, now}, rate, true, len); // the first paced packet goes out at once
        for (int i = 1; i <= count; ++i)
            Send(static_cast<unsigned short>(first + i), {false, static_cast<unsigned short>(i), now}, rate, true,
                 len);
        m_Endpoint.m_Sent.clear();
    }

    QxsNextSendController m_Pacer;
    RecordingEndpoint m_Endpoint;
    bool m_bNeedKey = false;
};

TEST_F(SendPacerTest, BatchModeSendsAtOnceWhileNothingIsQueued)
{
    for (unsigned short i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Send(i, {false, i, 100 + i}, 1000000, false), 1200);
        EXPECT_EQ(m_Pacer.LastSendMs(), 100 + i);
    }
    EXPECT_EQ(m_Endpoint.SentSeqs(), (std::vector<unsigned short>{0, 1, 2}));
    EXPECT_FALSE(m_Endpoint.m_Sent[0].had_copy);

    m_Endpoint.m_bFail = true; // a failed new packet is lost, not queued
    EXPECT_EQ(Send(3, {false, 0, 110}, 1000000, false), -1);
    EXPECT_EQ(m_Pacer.QueuedPackets(), 0u);
}

TEST_F(SendPacerTest, BatchModeDrainsALeftQueueOneByOneAndTwoOnEveryFifthCall)
{
    QueuePaced(100, 10, 0, 1000000);
    ASSERT_EQ(m_Pacer.QueuedPackets(), 10u);

    const size_t expected_after_call[] = {1, 2, 3, 4, 6};
    for (int call = 0; call < 5; ++call)
    {
        SCOPED_TRACE(call);
        Send(static_cast<unsigned short>(200 + call), {false, 0, 10 + call}, 1000000, false);
        EXPECT_EQ(m_Endpoint.m_Sent.size(), expected_after_call[call]);
    }
    // Oldest first, each from its queued copy; the new packets wait behind.
    EXPECT_EQ(m_Endpoint.SentSeqs(), (std::vector<unsigned short>{101, 102, 103, 104, 105, 106}));
    EXPECT_TRUE(m_Endpoint.m_Sent[0].had_copy);
    EXPECT_EQ(m_Pacer.QueuedPackets(), 10u - 6u + 5u);
}

TEST_F(SendPacerTest, PacedBudgetGrowsWithTimeAndLeftoverBecomesCredit)
{
    QueuePaced(1, 1, 0, 1000000); // 1 went out, 2 waits
    ASSERT_EQ(m_Pacer.QueuedPackets(), 1u);

    // 12 ms at 1,000,000 bit/s: 1,500 bytes. The queued 1,200-byte packet goes,
    // the new one does not fit the 300 left, which become 2 ms of credit.
    EXPECT_EQ(Send(3, {false, 0, 12}, 1000000, true), 1200);
    EXPECT_EQ(m_Endpoint.SentSeqs(), (std::vector<unsigned short>{2}));
    EXPECT_EQ(m_Pacer.QueuedPackets(), 1u);
    EXPECT_EQ(m_Pacer.LastSendMs(), 10);

    // Nothing fits: nothing sent, the last-send time stays.
    EXPECT_EQ(Send(4, {false, 1, 12}, 1000000, true), -1);
    EXPECT_EQ(m_Pacer.LastSendMs(), 10);

    // After a long pause the credit is at most 50 ms.
    m_Pacer.DoSendImpl(&m_Endpoint, 5000);
    EXPECT_EQ(m_Endpoint.SentSeqs(), (std::vector<unsigned short>{2, 3, 4}));
    EXPECT_EQ(m_Pacer.LastSendMs(), 5000 - 50);
}

TEST_F(SendPacerTest, BudgetArithmetic)
{
    struct Case
    {
        unsigned long long rate;
        long long ms;
        unsigned long long bytes;
        unsigned long long consume_bytes;
        long long consume_ms;
    };
    const Case cases[] = {
        {1000000, 12, 1500, 300, 2},
        {1000000, 0, 0, 125, 1},
        {1000000, -5, 0, 0, 0}, // before the last send: no budget
        {2097152, 10, 2621, 2621, 10},
        {999499, 8, 999, 63, 1}, // bits per millisecond rounded first
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        QxsNextSendController pacer;
        RecordingEndpoint ep;
        bool need = false;
        auto p = MakePacket(1);
        pacer.SendPacket(*p, Info({false, 0, 0}), c.rate, &ep, true, need); // takes the rate
        ASSERT_EQ(pacer.SendRate(), std::max(c.rate, QxsNextSendController::kMinSendRate));
        EXPECT_EQ(pacer.ComputeBytesLength(c.ms), c.bytes);
        EXPECT_EQ(pacer.ConsumeMills(c.consume_bytes), c.consume_ms);
    }
}

TEST_F(SendPacerTest, WithAnEmptyQueueThePaceFollowsTheCurrentEstimate)
{
    Send(1, {false, 0, 0}, 4000000, true);
    EXPECT_EQ(m_Pacer.SendRate(), 4000000u);
    // The estimate falls while nothing waits: the next packet's budget is
    // computed at the new rate (3 ms at 400 kbit/s is 150 bytes, too little).
    EXPECT_EQ(Send(2, {false, 0, 3}, 400000, true), -1);
    EXPECT_EQ(m_Pacer.SendRate(), 400000u);
    EXPECT_EQ(m_Pacer.QueuedPackets(), 1u);
    // Below the floor the pace stays at 245,760 bit/s.
    QxsNextSendController low;
    bool need = false;
    auto p = MakePacket(1);
    low.SendPacket(*p, Info({false, 0, 0}), 1000, &m_Endpoint, true, need);
    EXPECT_EQ(low.SendRate(), QxsNextSendController::kMinSendRate);
}

TEST_F(SendPacerTest, QueueLatencyRaisesTheRateTrimsAndAsksForAKeyFrame)
{
    struct Case
    {
        const char* name;
        long long span;        // age of the newest queued packet over the oldest
        bool later_key;        // a key frame is queued behind older frames
        bool current_key;      // the new frame is a key frame
        unsigned long long rate;
        unsigned long long queued_after;
        bool need_key;
    };
    const unsigned long long bw = 600000;
    const Case cases[] = {
        {"450 ms: boost by a third, nothing dropped", 450, true, false, bw + 200000, 5, false},
        {"600 ms: the later key frame and what follows go", 600, true, false, bw + 307200, 2, true},
        {"600 ms, new key frame: it goes on", 600, true, true, bw + 307200, 3, false},
        {"600 ms without a later key frame: nothing dropped", 600, false, false, bw + 307200, 5, false},
        {"2100 ms: the queue is emptied", 2100, false, false, bw + 307200, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsNextSendController pacer;
        RecordingEndpoint ep;
        bool need = false;
        auto send = [&](unsigned short seq, bool key, unsigned short index, long long now, unsigned int ts) {
            auto p = MakePacket(seq, 1200, ts);
            return pacer.SendPacket(*p, Info({key, index, now}), bw, &ep, true, need);
        };
        send(1, false, 0, 0, 0); // starts the paced mode
        // Four queued packets: two of frame ts 100 at 0 ms, then two of frame
        // ts 200 (a key frame or not) at `span` ms; no time passes for the
        // budget because the first packet's send is at 0 and now stays low.
        send(2, false, 1, 0, 100);
        send(3, false, 2, 0, 100);
        pacer.ResetLastSendTimeMills(c.span);
        send(4, c.later_key, 3, c.span, 200);
        send(5, c.later_key, 4, c.span, 200);
        ASSERT_EQ(pacer.QueuedPackets(), 4u);

        const int r = send(6, c.current_key, 0, c.span, 300);
        EXPECT_EQ(pacer.SendRate(), c.rate);
        EXPECT_EQ(pacer.QueuedPackets(), c.queued_after);
        EXPECT_EQ(need, c.need_key);
        if (c.need_key)
        {
            EXPECT_EQ(r, 0);
        }
    }
}

TEST_F(SendPacerTest, AfterALossKeyRequestOnlyKeyFramePacketsPass)
{
    QueuePaced(1, 3, 0, 1000000);
    m_Pacer.SetKeyFrameRequByLossFlag(1000);

    EXPECT_EQ(Send(10, {false, 0, 1500}, 1000000, false), 0); // filtered, queue emptied
    EXPECT_EQ(m_Pacer.QueuedPackets(), 0u);
    EXPECT_FALSE(m_bNeedKey);

    // The endpoint is asked for a key frame again 2 s after the request, and
    // every 2 s while none comes.
    const struct
    {
        long long now;
        bool need;
    } steps[] = {{2999, false}, {3000, true}, {4000, false}, {4999, false}, {5000, true}};
    for (const auto& s : steps)
    {
        TABLE_ROW_TRACE(steps, s);
        EXPECT_EQ(Send(11, {false, 0, s.now}, 1000000, false), 0);
        EXPECT_EQ(m_bNeedKey, s.need);
    }
    EXPECT_TRUE(m_Endpoint.m_Sent.empty());

    EXPECT_EQ(Send(20, {true, 0, 5100}, 1000000, false), 1200); // the key frame clears the filter
    EXPECT_FALSE(m_Pacer.KeyRequestedByLoss());
    EXPECT_EQ(Send(21, {false, 1, 5100}, 1000000, false), 1200);
}

TEST_F(SendPacerTest, AHeaderOnlyQueuedItemIsDroppedAndEndsTheRound)
{
    Send(1, {false, 0, 0}, 1000000, true);
    Send(2, {false, 1, 0}, 1000000, true, 12);
    Send(3, {false, 2, 0}, 1000000, true);
    ASSERT_EQ(m_Pacer.QueuedPackets(), 2u);
    m_Endpoint.m_Sent.clear();

    m_Pacer.DoSendImpl(&m_Endpoint, 100); // budget for many packets
    EXPECT_TRUE(m_Endpoint.m_Sent.empty());
    EXPECT_EQ(m_Pacer.QueuedPackets(), 1u);
    m_Pacer.DoSendImpl(&m_Endpoint, 100);
    EXPECT_EQ(m_Endpoint.SentSeqs(), (std::vector<unsigned short>{3}));
}

TEST_F(SendPacerTest, AFailedQueuedSendIsDroppedAndAFailedNewPacedPacketIsQueued)
{
    QueuePaced(1, 1, 0, 1000000);
    m_Endpoint.m_bFail = true;
    m_Pacer.DoSendImpl(&m_Endpoint, 100);
    EXPECT_EQ(m_Pacer.QueuedPackets(), 0u);

    EXPECT_EQ(Send(5, {false, 0, 200}, 1000000, true), -1);
    EXPECT_EQ(m_Pacer.QueuedPackets(), 1u);
    m_Endpoint.m_bFail = false;
    m_Pacer.DoSendImpl(&m_Endpoint, 300);
    EXPECT_EQ(m_Endpoint.SentSeqs().back(), 5);
}

// Resends for NACKs: found in the history, capped, and charged to the pace.
class NackResendTest : public SendPacerTest
{
protected:
    void SetUp() override
    {
        m_Pacer.EnableNack();
        for (unsigned short s = 0; s < 300; ++s)
            m_Pacer.SaveByNack(*MakePacket(s, 1000), nullptr, 0);
    }
    unsigned long long Resend(std::list<unsigned short> seqs, long long now)
    {
        std::list<QxsRtpPacket*> out;
        m_Pacer.GetPacketsToSend(seqs, out);
        return m_Pacer.ResendPackets(out, &m_Endpoint, now);
    }
};

TEST_F(NackResendTest, OnlyWhenEnabledArePacketsKept)
{
    QxsNextSendController off;
    off.SaveByNack(*MakePacket(1), nullptr, 0);
    EXPECT_EQ(off.HistorySize(), 0u);
    EXPECT_EQ(m_Pacer.HistorySize(), 300u);
}

TEST_F(NackResendTest, OneRequestResendsAtMostItsCap)
{
    std::list<unsigned short> seqs;
    for (unsigned short s = 0; s < 200; ++s)
        seqs.push_back(s);
    // 2,097,152 bit/s: half of it for a second allows 131,072 bytes; the cap
    // per request is reached first.
    EXPECT_EQ(Resend(seqs, 100), QxsNextSendController::kMaxResendsPerRequest * 1000);
    ASSERT_EQ(m_Endpoint.m_Resent.size(), QxsNextSendController::kMaxResendsPerRequest);
    EXPECT_EQ(m_Endpoint.m_Resent.front().seq, 0);
    EXPECT_TRUE(m_Endpoint.m_Sent.empty()); // not through the media path
}

TEST_F(NackResendTest, RepeatedRequestsAreCappedPerSecond)
{
    // A peer asking for the same packets over and over within one second.
    unsigned long long total = 0;
    for (int i = 0; i < 20; ++i)
        total += Resend({10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 100 + i);
    EXPECT_LE(total, QxsNextSendController::kDefaultSendRate / 2 / 8);
    EXPECT_EQ(total, 131000u);
    // The next second has a new allowance.
    EXPECT_EQ(Resend({10}, 1100), 1000u);
}

TEST_F(NackResendTest, ResendsUseThePacingBudget)
{
    Send(1000, {false, 0, 0}, 1000000, true); // paced at 1,000,000 bit/s
    Send(1001, {false, 1, 0}, 1000000, true); // waits
    m_Endpoint.m_Sent.clear();

    // 10 packets of 1,000 bytes take 80 ms at that rate.
    EXPECT_EQ(Resend({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 20), 10000u);
    EXPECT_EQ(m_Pacer.LastSendMs(), 100);
    m_Pacer.DoSendImpl(&m_Endpoint, 99);
    EXPECT_TRUE(m_Endpoint.m_Sent.empty());
    m_Pacer.DoSendImpl(&m_Endpoint, 110);
    EXPECT_EQ(m_Endpoint.SentSeqs(), (std::vector<unsigned short>{1001}));
}

TEST(NackEventsTest, CarryTheRequestedNumbersToTheEndpoint)
{
    RecordingEndpoint ep;
    const unsigned short seqs[] = {5, 3, 9};

    QxsNSDNackSequsMsg msg;
    msg.SetLostSequ(seqs, 3);
    QxsNackListIndicationEvent list(&ep, msg);
    EXPECT_EQ(list.GetType(), 21u);
    list.OnEventFire();

    QxsNackListIndicationEvent empty_list(&ep, QxsNSDNackSequsMsg());
    empty_list.OnEventFire();

    QxsNackArrayExEvent array(&ep, seqs, 3);
    EXPECT_EQ(array.GetType(), 22u);
    array.OnEventFire();

    std::vector<unsigned short> many(257, 1);
    QxsNackArrayExEvent too_many(&ep, many.data(), many.size());
    too_many.OnEventFire();
    QxsNackArrayExEvent most(&ep, many.data(), 256);
    QxsNackArrayExEvent none(&ep, seqs, 0);

    const std::vector<unsigned short> asked{5, 3, 9};
    ASSERT_EQ(ep.m_Nacks.size(), 4u);
    EXPECT_EQ(ep.m_Nacks[0], asked);
    EXPECT_TRUE(ep.m_Nacks[1].empty());
    EXPECT_EQ(ep.m_Nacks[2], asked);
    EXPECT_TRUE(ep.m_Nacks[3].empty());
    EXPECT_EQ(most.Sequs().size(), 256u);
    EXPECT_TRUE(none.Sequs().empty());

    QxsNackArrayExEvent orphan(nullptr, seqs, 3);
    orphan.OnEventFire(); // logs the check, calls nothing
    EXPECT_EQ(ep.m_Nacks.size(), 4u);
}

} // namespace

namespace
{

// The packet path asks the filter before numbering: a filtered packet takes
// no number, so the numbers the peer sees have no gap.
TEST_F(SendPacerTest, TheKeyRequestFilterAnswersBeforeNumbering)
{
    m_Pacer.SetKeyFrameRequByLossFlag(0);
    unsigned short next_seq = 10;
    const struct
    {
        bool key;
        unsigned short index;
        bool filtered;
    } packets[] = {{false, 0, true}, {false, 1, true}, {true, 0, false}, {true, 1, false}, {false, 0, false}};
    for (const auto& p : packets)
    {
        TABLE_ROW_TRACE(packets, p);
        bool need = false;
        const QxsPacketedDataFrameInfo info = Info({p.key, p.index, 100});
        EXPECT_EQ(m_Pacer.FilterByKeyRequest(info, need), p.filtered);
        if (!p.filtered)
        {
            auto pkt = MakePacket(next_seq++);
            EXPECT_EQ(m_Pacer.SendPacket(*pkt, info, 1000000, &m_Endpoint, false, need), 1200);
        }
    }
    EXPECT_EQ(m_Endpoint.SentSeqs(), (std::vector<unsigned short>{10, 11, 12}));
}

} // namespace
