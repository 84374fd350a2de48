// The NACK history: what a request finds, in which order, and how long
// packets stay.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "QxsCorrectSenderByNack.h"
#include "sender_test_support.h"
#include "test_table.h"

namespace
{

using sendtest::MakePacket;

std::vector<unsigned short> Seqs(const std::list<QxsRtpPacket*>& out)
{
    std::vector<unsigned short> v;
    for (QxsRtpPacket* p : out)
        v.push_back(p->get_sequence_number());
    return v;
}

void Store(QxsCorrectSenderByNack& h, std::vector<unsigned short> seqs, long long now)
{
    for (unsigned short s : seqs)
        h.SavePacket(*MakePacket(s, 100), nullptr, now);
}

std::vector<unsigned short> Range(unsigned short first, int count)
{
    std::vector<unsigned short> v;
    for (int i = 0; i < count; ++i)
        v.push_back(static_cast<unsigned short>(first + i));
    return v;
}

TEST(NackHistoryTest, FindsEveryStoredNumberOnceInAscendingOrder)
{
    struct Case
    {
        std::vector<unsigned short> stored;
        std::list<unsigned short> requested;
        std::vector<unsigned short> found;
    };
    const Case cases[] = {
        {Range(100, 100), {150, 120, 199}, {120, 150, 199}},
        // A number newer than the history must not hide the smaller ones.
        {Range(100, 100), {150, 250, 120}, {120, 150}},
        // Nor one older than the history, nor one sent twice.
        {Range(100, 100), {50, 150, 150, 120}, {120, 150}},
        // A gap in the history (an unknown number between stored ones).
        {{100, 101, 103, 104}, {104, 102, 101}, {101, 104}},
        // Across the wrap of the 16-bit numbers.
        {Range(65530, 12), {2, 65533}, {65533, 2}},
        {Range(65530, 12), {0, 65535, 65530, 5}, {65530, 65535, 0, 5}},
        {{}, {1, 2}, {}},
        {Range(100, 10), {}, {}},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        QxsCorrectSenderByNack history;
        Store(history, c.stored, 1000);
        std::list<unsigned short> req = c.requested;
        std::list<QxsRtpPacket*> out;
        EXPECT_EQ(history.GetPacketsToSend(req, out), c.found.size());
        EXPECT_EQ(Seqs(out), c.found);
        EXPECT_TRUE(req.empty());
    }
}

TEST(NackHistoryTest, CopiesAreTheSentBytesAndSurviveTheOriginal)
{
    QxsCorrectSenderByNack history;
    {
        auto p = MakePacket(7, 300, 90000);
        history.SavePacket(*p, nullptr, 0);
    }
    std::list<unsigned short> req{7};
    std::list<QxsRtpPacket*> out;
    ASSERT_EQ(history.GetPacketsToSend(req, out), 1u);
    QxsRtpPacket* copy = out.front();
    EXPECT_EQ(copy->get_packet_size(), 300);
    EXPECT_EQ(copy->get_timestamp(), 90000u);
    EXPECT_EQ(copy->get_buffer()[299], 7);
}

TEST(NackHistoryTest, PacketsAgeOutOnTheNextStoreAfterTwoSeconds)
{
    QxsCorrectSenderByNack history;
    Store(history, {10}, 1000);
    Store(history, {11}, 2000);

    // Nothing ages out while nothing is stored.
    std::list<unsigned short> req{10};
    std::list<QxsRtpPacket*> out;
    EXPECT_EQ(history.GetPacketsToSend(req, out), 1u);

    Store(history, {12}, 3000); // 10 is exactly 2000 ms old: kept
    EXPECT_EQ(history.Size(), 3u);
    Store(history, {13}, 3001); // now 2001 ms: gone
    EXPECT_EQ(history.Size(), 3u);
    req = {10, 11};
    EXPECT_EQ(history.GetPacketsToSend(req, out), 1u);
    EXPECT_EQ(Seqs(out), (std::vector<unsigned short>{11}));
}

TEST(NackHistoryTest, AClockSetBackDoesNotEmptyTheHistory)
{
    QxsCorrectSenderByNack history;
    Store(history, Range(1, 5), 100000);
    Store(history, {6}, 40000); // times read before and after a step back
    EXPECT_EQ(history.Size(), 6u);
}

} // namespace
