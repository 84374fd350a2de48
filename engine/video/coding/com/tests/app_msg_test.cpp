// The private messages: golden bytes of every PDU and of the NACK list, and
// refusal of short, overfull or damaged messages.
#include <gtest/gtest.h>

#include <vector>

#include "QxsAppMsg.h"

namespace
{
using Bytes = std::vector<unsigned char>;

template <class Msg> Bytes EncodeToBlock(Msg& msg)
{
    ComMessageBlock block(msg.GetLength());
    if (msg.Encode(block) != 0)
        return {};
    const unsigned char* p = block.GetReadPtr();
    return Bytes(p, p + block.GetReadableLength());
}

TEST(AppMsgWire, GoldenBytes)
{
    QxsAppProbeResponseInfo resp;
    resp.SetInfo(0x01020304, 0x05060708, 0x0A0B0C0D, 0x11121314, 0x2122);
    QxsProbeResponseMsg m3(resp);
    EXPECT_EQ(EncodeToBlock(m3), (Bytes{3, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x12,
                                        0x13, 0x14, 0x21, 0x22, 0}));

    QxsPingRequestSt ping;
    ping.SetInfo(0xA1A2A3A4, 0);
    QxsPingRequestMsg m4(ping);
    EXPECT_EQ(EncodeToBlock(m4), (Bytes{4, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0, 0, 0, 0}));

    QxsAppLossEventInfo loss;
    QxsAppLossEventInfo::SetRequestKeyFrameFlag(loss._flags);
    QxsAppLossEventInfo::SetPacketLossFlag(loss._flags);
    loss._key_timestamp = 0x90000001;
    loss._mills = 0x00ABCDEF;
    QxsLossEventMsg m7(loss);
    EXPECT_EQ(EncodeToBlock(m7), (Bytes{7, 0, 0, 3, 0x90, 0, 0, 1, 0, 0xAB, 0xCD, 0xEF}));

    QxsAppNetFeedbackInfo fb;
    fb._jitter = 0x0102;
    fb._recv_kbps = 0x0304;
    fb._end_ts = 0x05060708;
    fb._interval = 0x090A;
    fb._loss = 11;
    fb._remb_rate = 0x0C0D0E0F;
    fb._ping_request.SetInfo(0x10111213, 0x14151617);
    fb._ping_response._by_mills = 0x18191A1B;
    fb._ping_response._linger = 0x1C1D1E1F;
    fb._stream_recvs._infoarr._nums = 1;
    fb._stream_recvs._infoarr._items[0] = {0x20212223, 0x2425, 0x2627, 1};
    QxsNetFeedbackMsg m8(fb);
    ASSERT_EQ(m8.GetLength(), 48u);
    const Bytes expected8 = {8,    1,    2,    3,    4,    5,    6,    7,    8,    9,    0x0A, 11,
                             0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                             0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0,    0,    0,    0,
                             1,    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 1,    0,    0};
    EXPECT_EQ(EncodeToBlock(m8), expected8);

    // The probe request goes in place into an RTP payload.
    unsigned char payload[16];
    std::fill(std::begin(payload), std::end(payload), 0xEE);
    ComBufferBlockWrapper wrap(payload, 12);
    QxsProbeRequestInfo req;
    req.SetInfo(0x31323334, 0x41424344, 1);
    QxsProbeRequestMsg m2(req);
    ASSERT_EQ(m2.Encode(wrap), 0);
    EXPECT_EQ(Bytes(payload, payload + 13), (Bytes{2, 0, 0x31, 0x32, 0x33, 0x34, 1, 0x41, 0x42, 0x43, 0x44, 0, 0xEE}));
}

TEST(AppMsgWire, DecodesWhatItEncodes)
{
    for (unsigned char n = 0; n < 4; ++n)
    {
        SCOPED_TRACE(static_cast<int>(n));
        QxsAppNetFeedbackInfo fb;
        fb._loss = 7;
        fb._stream_recvs._infoarr._nums = n;
        for (unsigned char i = 0; i < n; ++i)
            fb._stream_recvs._infoarr._items[i] = {1000u + i, 20, static_cast<unsigned short>(30 + i), i};
        QxsNetFeedbackMsg out(fb);
        EXPECT_EQ(out.GetLength(), 40u + 8u * n);
        Bytes wire = EncodeToBlock(out);
        ASSERT_EQ(wire.size(), 40u + 8u * n);
        ComMessageBlock in(wire.data(), wire.size());
        EXPECT_EQ(QxsNetFeedbackMsg::PeekPduType(in), 8);
        QxsNetFeedbackMsg back;
        ASSERT_EQ(back.Decode(in), 0);
        EXPECT_EQ(back.GetInfo()._loss, 7);
        ASSERT_EQ(back.GetInfo()._stream_recvs._infoarr._nums, n);
        if (n > 0)
        {
            EXPECT_EQ(back.GetInfo()._stream_recvs._infoarr._items[n - 1]._recvs, 30 + n - 1);
        }
    }
    EXPECT_EQ(QxsProbeRequestMsg().GetLength(), 12u);
    EXPECT_EQ(QxsProbeResponseMsg().GetLength(), 24u);
    EXPECT_EQ(QxsPingRequestMsg().GetLength(), 12u);
    EXPECT_EQ(QxsLossEventMsg().GetLength(), 12u);

    ComMessageBlock empty(16);
    EXPECT_EQ(QxsLossEventMsg::PeekPduType(empty), 0);
    unsigned char probe[12] = {2, 0, 0, 0, 0, 9, 1, 0, 0, 0, 5, 0};
    ComBufferBlockWrapper w(probe, sizeof probe);
    EXPECT_EQ(QxsProbeRequestMsg::PeekPduType(w), 2);
    QxsProbeRequestMsg req;
    ASSERT_EQ(req.Decode(w), 0);
    EXPECT_EQ(req.GetInfo()._transaction_id, 9u);
    EXPECT_EQ(req.GetInfo()._force_feedback, 1);
    EXPECT_EQ(req.GetInfo()._send_mills, 5u);
}

TEST(AppMsgWire, RefusesShortOrOverfullMessages)
{
    // Four stream entries do not travel.
    QxsAppNetFeedbackInfo four;
    four._stream_recvs._infoarr._nums = 4;
    QxsNetFeedbackMsg m(four);
    ComMessageBlock block(64);
    EXPECT_NE(m.Encode(block), 0);

    QxsAppNetFeedbackInfo one;
    one._stream_recvs._infoarr._nums = 1;
    QxsNetFeedbackMsg good(one);
    Bytes wire = EncodeToBlock(good);
    ASSERT_EQ(wire.size(), 48u);
    struct Case
    {
        const char* name;
        size_t keep;
        int count_byte;
    };
    const Case cases[] = {
        {"cut inside the ping response", 30, -1},
        {"cut inside the stream entries", 40, -1},
        {"count byte 4", 48, 4},
        {"count byte 255", 48, 255},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes b(wire.begin(), wire.begin() + c.keep);
        if (c.count_byte >= 0)
            b[36] = static_cast<unsigned char>(c.count_byte);
        ComMessageBlock in(b.data(), b.size());
        QxsNetFeedbackMsg back;
        EXPECT_EQ(back.Decode(in), -1);
    }

    // Probe request: 11 bytes hold it without padding, 10 do not.
    QxsProbeRequestInfo req;
    req.SetInfo(1, 2, 0);
    for (auto [size, result] : {std::pair<unsigned long, int>{12, 0}, {11, 0}, {10, -1}})
    {
        unsigned char buf[12] = {};
        ComBufferBlockWrapper w(buf, size);
        QxsProbeRequestMsg msg(req);
        EXPECT_EQ(msg.Encode(w), result) << size;
    }
    // A block longer than the PDU leaves 4 or more bytes after the body.
    QxsLossEventMsg loss;
    ComMessageBlock big(16);
    EXPECT_EQ(loss.Encode(big), -1);
}

TEST(NackList, WireFormatAndLimits)
{
    QxsNSDNackSequsMsg nack;
    const unsigned short seqs[5] = {10, 11, 65535, 0, 7};
    nack.SetLostSequ(seqs, 5);
    nack.SetMediaSsrc(0xDEADBEEF);
    nack.SetLatestSequ(0x1234);
    ASSERT_EQ(nack.GetLength(), 64u);
    ComMessageBlock block(nack.GetLength());
    ASSERT_EQ(nack.Encode(block), 0);
    const unsigned char* p = block.GetReadPtr();
    ASSERT_EQ(block.GetReadableLength(), 64u);
    EXPECT_EQ(Bytes(p, p + 16), (Bytes{0, 0, 0, 5, 0xDE, 0xAD, 0xBE, 0xEF, 0, 10, 0, 0, 0x12, 0x34, 0, 0}));
    EXPECT_EQ(Bytes(p + 28, p + 40), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0, 0, 0x12, 0x34, 0, 0}));

    QxsNSDNackSequsMsg back;
    ASSERT_EQ(back.Decode(block), 0);
    EXPECT_EQ(back.GetCount(), 5u);
    EXPECT_EQ(back.GetLostSequs()[2], 65535);
    EXPECT_EQ(back.GetMediaSsrc(), 0xDEADBEEFu);
    EXPECT_EQ(back.GetLatestSequ(), 0x1234);

    Bytes wire(p, p + 64);
    auto decode = [](Bytes b) {
        ComMessageBlock in(b.data(), b.size());
        QxsNSDNackSequsMsg m;
        return m.Decode(in);
    };
    Bytes nonzero = wire;
    nonzero[4 + 12 + 6] = 1; // reserved half-word of entry 1
    EXPECT_EQ(decode(nonzero), -1);
    Bytes too_many = wire;
    too_many[3] = 65;
    EXPECT_EQ(decode(too_many), -1);
    EXPECT_EQ(decode(Bytes(wire.begin(), wire.begin() + 50)), -1); // cut short

    QxsNSDNackSequsMsg full;
    std::vector<unsigned short> sixty(60, 1);
    full.SetLostSequ(sixty.data(), 60);
    std::vector<unsigned short> ten(10, 2);
    full.SetLostSequ(ten.data(), 10);
    EXPECT_EQ(full.GetCount(), 60u);
    full.SetLostSequ(ten.data(), 4);
    ComMessageBlock b64(full.GetLength());
    ASSERT_EQ(full.Encode(b64), 0);
    EXPECT_EQ(b64.GetReadableLength(), 772u);
}

TEST(AppMsgFlags, LossEventFlags)
{
    QxsAppLossEventInfo info;
    QxsAppLossEventInfo::SetRequestKeyFrameFlag(info._flags);
    EXPECT_EQ(info.SetIncompletedFrameDecodeFlag(false)._flags, 1);
    EXPECT_EQ(info.SetIncompletedFrameDecodeFlag(true)._flags, 5);
    EXPECT_TRUE(info.HaveRequestKeyFrameFlag());
    EXPECT_FALSE(info.HavePacketLossFlag());
    EXPECT_TRUE(info.EnableIncompleteFrameDecode());
    QxsAppLossEventInfo::DisableRequestKeyFrameFlag(info._flags);
    EXPECT_EQ(info._flags, 4);
    EXPECT_EQ(QxsAppName("mnfb"), 0x6D6E6662ul);
}
} // namespace
