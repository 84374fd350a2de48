#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "com_message_block.h"

namespace
{

using Bytes = std::vector<unsigned char>;

TEST(MessageBlock, BlockWithoutStorageReadsAndWritesNothing)
{
    ComMessageBlock none(nullptr, 100);
    const unsigned char data[3] = {1, 2, 3};
    EXPECT_EQ(none.Write(data, 3), 0u);
    EXPECT_EQ(none.GetWritableCapacity(), 0u);
    EXPECT_EQ(none.Read(nullptr, 3), 0u);
    EXPECT_EQ(none.FillByte(7, 3), 0u);
    ComMessageBlock empty(0);
    EXPECT_EQ(empty.GetReadableLength(), 0u);
    EXPECT_EQ(empty.Write(data, 3), 0u);
}

TEST(MessageBlock, WritesAndReadsAreClippedToTheBlock)
{
    ComMessageBlock block(10);
    const Bytes six = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(block.Write(six.data(), 6), 6u);
    EXPECT_EQ(block.GetReadableLength(), 6u);
    EXPECT_EQ(block.GetWritableCapacity(), 4u);
    const Bytes ten(10, 9);
    EXPECT_EQ(block.Write(ten.data(), 10), 4u);
    EXPECT_EQ(block.Write(ten.data(), 1), 0u);

    EXPECT_EQ(block.Read(nullptr, 3), 3u); // skips
    EXPECT_EQ(block.GetReadableLength(), 7u);
    unsigned char out[16] = {};
    EXPECT_EQ(block.Read(out, 2, false), 2u); // peeks
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(block.Read(out, 100), 7u);
    EXPECT_EQ((Bytes(out, out + 7)), (Bytes{4, 5, 6, 9, 9, 9, 9}));

    block.ResetStatus();
    EXPECT_EQ(block.GetReadableLength(), 0u);
    EXPECT_EQ(block.GetWritableCapacity(), 10u);
}

TEST(MessageBlock, OffsetOperationsDoNotMoveCursors)
{
    Bytes twelve(12);
    for (unsigned char i = 0; i < 12; ++i)
        twelve[i] = i;
    ComMessageBlock block(twelve.data(), 12);
    unsigned char out[4] = {};
    EXPECT_EQ(block.ReadByOffset(out, 4, 10), 2u);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 11);
    EXPECT_EQ(block.ReadByOffset(out, 4, 12), 0u);
    EXPECT_EQ(block.GetReadableLength(), 12u);

    ComMessageBlock room(8);
    const unsigned char v[3] = {7, 8, 9};
    EXPECT_EQ(room.WriteByOffset(v, 3, 6), 2u);
    EXPECT_EQ(room.WriteByOffset(v, 3, 8), 0u);
    EXPECT_EQ(room.GetWritableCapacity(), 8u);
    EXPECT_EQ(room.Write(nullptr, 8), 8u); // reserves
    EXPECT_EQ(room.ReadByOffset(out, 2, 6), 2u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 8);
}

TEST(MessageBlock, CopiesShareBytesButNotCursors)
{
    ComMessageBlock a(8);
    a.FillByte(0, 4, true);
    ComMessageBlock b(a);
    const unsigned char x = 0x55;
    EXPECT_EQ(b.WriteByOffset(&x, 1, 0), 1u);
    EXPECT_EQ(b.Write(&x, 1), 1u);
    EXPECT_EQ(a.GetReadableLength(), 4u);
    EXPECT_EQ(b.GetReadableLength(), 5u);
    ComMessageBlock c(2);
    c = b;
    c = c;
    EXPECT_EQ(c.GetReadableLength(), 5u);
    // The bytes written through b beyond a's write pointer are in the shared block.
    EXPECT_EQ(c.GetReadPtr()[4], 0x55);
}

TEST(MessageBlock, CopiesOnManyThreadsFreeTheBlockOnce)
{
    ComMessageBlock block(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [block]
            {
                for (int i = 0; i < 1000; ++i)
                {
                    ComMessageBlock copy(block);
                    EXPECT_EQ(copy.GetWritableCapacity(), 64u);
                }
            });
    for (auto& t : threads)
        t.join();
}

TEST(ByteStream, WritesAndReadsNetworkOrder)
{
    ComMessageBlock block(16);
    ComNetworkBytesStreamT<ComMessageBlock> out(block);
    out << static_cast<unsigned int>(16909060) << static_cast<unsigned short>(0xA1B2)
        << static_cast<unsigned char>(0xFE);
    ASSERT_TRUE(out.IsGood());
    EXPECT_EQ((Bytes(block.GetReadPtr(), block.GetReadPtr() + 7)), (Bytes{1, 2, 3, 4, 0xA1, 0xB2, 0xFE}));

    ComNetworkBytesStreamT<ComMessageBlock> in(block);
    unsigned int u32 = 0;
    unsigned short u16 = 0;
    unsigned char u8 = 0;
    in >> u32 >> u16 >> u8;
    EXPECT_TRUE(in.IsGood());
    EXPECT_EQ(u32, 16909060u);
    EXPECT_EQ(u16, 0xA1B2);
    EXPECT_EQ(u8, 0xFE);
}

TEST(ByteStream, ShortReadAndWriteTurnTheStreamBadForGood)
{
    const unsigned char three[3] = {1, 2, 3};
    ComMessageBlock block(three, 3);
    ComNetworkBytesStreamT<ComMessageBlock> in(block);
    unsigned int value = 77;
    unsigned char byte = 5;
    in >> value >> byte;
    EXPECT_FALSE(in.IsGood());
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(byte, 5);
    EXPECT_EQ(block.GetReadableLength(), 0u); // the three bytes were consumed

    unsigned char buffer[3] = {};
    ComBufferBlockWrapper wrapper(buffer, 3, 0);
    ComNetworkBytesStreamT<ComBufferBlockWrapper> out(wrapper);
    out << static_cast<unsigned short>(0x0102) << static_cast<unsigned short>(0x0304)
        << static_cast<unsigned char>(9);
    EXPECT_FALSE(out.IsGood());
    EXPECT_EQ((Bytes(buffer, buffer + 3)), (Bytes{1, 2, 3}));
}

TEST(BufferWrapper, ClipsToTheBufferAndRefusesNullPointers)
{
    unsigned char buffer[4] = {};
    ComBufferBlockWrapper past(buffer, 4, 9);
    EXPECT_EQ(past.GetReadableLength(), 0u);
    EXPECT_EQ(past.GetWritableCapacity(), 0u);

    ComBufferBlockWrapper w(buffer, 4, 1);
    EXPECT_EQ(w.Write(nullptr, 2), 0u);
    EXPECT_EQ(w.FillByte(0xAA, 10, true), 3u);
    EXPECT_EQ(w.GetWritableCapacity(), 0u);
    ComBufferBlockWrapper r(buffer, 4, 2);
    unsigned char out[4] = {};
    EXPECT_EQ(r.Read(nullptr, 2), 0u);
    EXPECT_EQ(r.Read(out, 4), 2u);
    EXPECT_EQ(out[1], 0xAA);
}

struct Counted : CRefCountBase<CReferOperatSing>
{
    explicit Counted(int& destroyed) : m_Destroyed(destroyed) {}
    ~Counted() override { ++m_Destroyed; }
    int& m_Destroyed;
};

TEST(RefCount, LastReferenceDestroysOnceAndSelfAssignmentKeepsTheCount)
{
    int destroyed = 0;
    {
        CRefCountAutoPtr<Counted> p(new Counted(destroyed));
        EXPECT_EQ(p->GetReferCount(), 1);
        p = p.GetPtr();
        EXPECT_EQ(p->GetReferCount(), 1);
        CRefCountAutoPtr<Counted> q(p);
        EXPECT_EQ(p->GetReferCount(), 2);
        q = nullptr;
        EXPECT_EQ(p->GetReferCount(), 1);
    }
    EXPECT_EQ(destroyed, 1);
}

} // namespace
