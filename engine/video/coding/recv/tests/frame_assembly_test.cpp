// Frame records: bounds and completeness across the sequence wrap, frame
// types per codec, FEC recovery of lost packets from our own sender's FEC,
// and the NACK pacing of one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "IQxsEncPacketing.h"
#include "QxsFecUsers.h"
#include "QxsRtpPacket.h"
#include "QxsStructInfo.h"
#include "recv_test_packets.h"
#include "sent_frames.h"

using namespace recv_test;

namespace
{
constexpr auto kH264 = webrtc::kRTPVideoH264;

struct Frame : QxsVideoFrameInfo
{
    ~Frame() { ResetInternal(); }
    void Media(uint16_t seq, const Bytes& payload, unsigned long nal, bool marker = false, uint32_t ts = 9000)
    {
        AddBlock(seq, marker, ts, nal, RtpBlock(seq, payload, ts, marker), false, kH264, false, false, 10);
    }
};

TEST(FrameRecord, CompleteAcrossTheWrapOnlyWithEveryPacket)
{
    for (int missing = -1; missing < 10; ++missing)
    {
        SCOPED_TRACE(missing);
        Frame f;
        const uint16_t first = 65530;
        for (int i = 0; i < 10; ++i)
        {
            if (i == missing)
                continue;
            const uint16_t seq = static_cast<uint16_t>(first + i);
            const unsigned long nal = i == 0 ? 7 : i == 1 ? 8 : 5;
            f.Media(seq, {static_cast<unsigned char>(nal | 0x60), 0x88}, nal, i == 9);
        }
        // Any gap leaves it unjudged; also the loss of its first packet, the
        // SPS, though the rest runs gapless from the PPS to the marker.
        const int want = missing == -1 ? kQxsFrameRounded : kQxsFrameNotJudged;
        EXPECT_EQ(want, f.CheckRounded(-1, true, kH264, false));
        if (missing == -1)
        {
            EXPECT_EQ(65530, f.GetMinSequ());
            EXPECT_EQ(3, f.GetMaxSequId());
            EXPECT_EQ(7u, f.GetFrameType());
        }
    }
}

TEST(FrameRecord, StatusOfFramesThatAreNotKeyFrames)
{
    struct
    {
        const char* name;
        long previous;
        bool waitKey;
        unsigned char sliceByte1; // top bit: first_mb_in_slice is 0
        int status;
    } cases[] = {
        {"follows the previous frame", 99, false, 0x00, kQxsFrameRounded},
        {"follows, but a key frame is awaited", 99, true, 0x88, kQxsFrameOutOfSequence},
        {"gap before it, starts the picture", 97, false, 0x88, kQxsFrameOutOfSequence},
        {"gap before it, first slice missing", 97, false, 0x20, kQxsFrameNotJudged},
        {"nothing released before", -1, false, 0x88, kQxsFrameOutOfSequence},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Frame f;
        f.Media(100, {0x41, c.sliceByte1}, 1);
        f.Media(101, {0x41, 0x20}, 1, true);
        EXPECT_EQ(c.status, f.CheckRounded(c.previous, true, kH264, c.waitKey));
        // Once judged, the answer stays.
        if (c.status != kQxsFrameNotJudged)
        {
            EXPECT_EQ(c.status, f.CheckRounded(-1, false, kH264, !c.waitKey));
        }
    }
}

TEST(FrameRecord, H264FrameTypeConflictsAndStapA)
{
    Frame idrAndP;
    idrAndP.Media(1, {0x65, 0x88}, 5);
    idrAndP.Media(2, {0x41, 0x88}, 1);
    EXPECT_EQ(static_cast<uint64_t>(kQxsFrameIdr), idrAndP.GetFrameType());

    Frame spsAndP;
    spsAndP.Media(1, {0x67, 0x42}, 7);
    spsAndP.Media(2, {0x41, 0x88}, 1);
    EXPECT_EQ(static_cast<uint64_t>(kQxsFrameInter), spsAndP.GetFrameType());

    Frame stap;
    stap.Media(1, {0x18, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xce}, 24);
    EXPECT_EQ(static_cast<uint64_t>(kQxsFrameSps | kQxsFramePps), stap.GetFrameType());

    // A unit running past the payload is not read.
    Frame bad;
    bad.Media(1, {0x18, 0x00, 0x02, 0x67, 0x42, 0x00, 0x07, 0x68}, 24);
    EXPECT_EQ(static_cast<uint64_t>(kQxsFrameSps), bad.GetFrameType());
}

TEST(FrameRecord, MarkersDuplicatesAndForeignTimestamps)
{
    Frame f;
    f.Media(5, {0x41, 0x88}, 1, true);
    f.Media(7, {0x41, 0x00}, 1, true);
    f.Media(7, {0x41, 0x00}, 1);
    f.Media(6, {0x41, 0x00}, 1, false, 12345); // another frame's packet
    EXPECT_EQ(2u, f.GetDataBlockSize());
    EXPECT_EQ(7, f.GetMaxSequId());
    EXPECT_EQ(kQxsFrameNotJudged, f.CheckRounded(4, true, kH264, false)) << "6 is missing";
}

TEST(FrameRecord, H263AndVp8TypeFromTheFirstPacket)
{
    QxsVideoFrameInfo h263;
    h263.AddBlock(1, false, 90, 0, RtpBlock(1, {0, 0, 0, 0}), false, webrtc::kRTPVideoH263, false, false, 1);
    EXPECT_EQ(static_cast<uint64_t>(kQxsFrameInter), h263.GetFrameType());
    h263.AddBlock(0, false, 90, 0, RtpBlock(0, {0, 0, 0, 0}), false, webrtc::kRTPVideoH263, true, true, 1);
    h263.AddBlock(2, true, 90, 0, RtpBlock(2, {0, 0, 0, 0}), false, webrtc::kRTPVideoH263, false, false, 1);
    EXPECT_EQ(static_cast<uint64_t>(kQxsFrameKeyPicture), h263.GetFrameType());
    EXPECT_EQ(kQxsFrameRounded, h263.CheckRounded(-1, false, webrtc::kRTPVideoH263, false));
    h263.ResetInternal();

    QxsVideoFrameInfo vp8;
    vp8.AddBlock(1, true, 90, 0, RtpBlock(1, {0x00, 1}), false, webrtc::kRTPVideoVP8, true, false, 1);
    EXPECT_EQ(0u, vp8.GetFrameType());
    EXPECT_FALSE(vp8.HaveSliceRounded(webrtc::kRTPVideoVP8));
    vp8.ResetInternal();
}

TEST(FrameRecord, NackedAtMostThreeTimesWithSpacing)
{
    QxsVideoFrameInfo f;
    const long long rtt = 50;
    EXPECT_TRUE(f.TimesToDoNack(1000, rtt));
    f.SetDoNack(1000, rtt + 100);
    EXPECT_FALSE(f.TimesToDoNack(1080, rtt)) << "wait at least rtt + 30";
    EXPECT_TRUE(f.TimesToDoNack(1081, rtt));
    f.SetDoNack(1081, rtt + 100);
    EXPECT_TRUE(f.TimesToDoNack(1200, rtt));
    f.SetDoNack(1200, rtt + 100);
    EXPECT_FALSE(f.TimesToDoNack(5000, rtt));
    EXPECT_EQ(3, f.GetDoNackTimes());
    EXPECT_EQ(1000, f.GetStartDoNackMills());
    EXPECT_FALSE(f.CheckDoNackExpired(1150, rtt)) << "inside the window";
    EXPECT_TRUE(f.CheckDoNackExpired(1300, rtt));
    // Small round-trip times still wait 40 ms.
    QxsVideoFrameInfo g;
    g.SetDoNack(0, 100);
    EXPECT_FALSE(g.WouldDoNextNack(40, 0));
    EXPECT_TRUE(g.WouldDoNextNack(41, 0));
    g.SetDoNotNackFlag();
    EXPECT_TRUE(g.CheckDoNackExpired(0, 0));
    EXPECT_FALSE(g.GetNackedFlag());
}

SentFrame SendOneFrame(uint16_t first, int fecStatus)
{
    return SendFrame(SyntheticAu(true, 9000), first, 9000, fecStatus);
}

void Receive(QxsVideoFrameInfo& f, const Bytes& pkt, bool isFec)
{
    QxsRtpPacket p(const_cast<unsigned char*>(pkt.data()), static_cast<int>(pkt.size()));
    const unsigned char* pl = p.get_payload_ptr();
    unsigned long nal = pl[0] & 0x1f;
    if (nal == 28)
        nal = pl[1] & 0x1f;
    f.AddBlock(p.get_sequence_number(), p.get_marker_flag(), p.get_timestamp(), isFec ? 0 : nal,
               ComMessageBlock(pkt.data(), pkt.size()), isFec, kH264, false, false, 20);
}

TEST(FrameRecovery, LostPacketsRebuiltFromOurSendersFec)
{
    // Media packet indexes: -1 is the marker packet; "fecs" stands for as
    // many packets from the start as there are FEC packets, "fecs+1" one more.
    constexpr int kFecs = 1000, kFecsPlusOne = 1001;
    struct
    {
        const char* name;
        uint16_t first;
        std::vector<int> lostMedia;
        std::vector<int> lostFec;
        bool whole;
    } cases[] = {
        {"one lost", 1000, {2}, {}, true},
        {"first and marker lost, across the wrap", 65533, {0, -1}, {}, true},
        {"as many lost as FEC packets", 200, {kFecs}, {}, true},
        {"more lost than FEC can rebuild", 300, {kFecsPlusOne}, {}, false},
        {"media and FEC lost", 400, {5}, {0, 1}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SentFrame sent = SendOneFrame(c.first, 3);
        ASSERT_GE(sent.media.size(), 6u);
        ASSERT_GE(sent.fec.size(), 3u);
        const int nMedia = static_cast<int>(sent.media.size());
        std::vector<int> lostMedia;
        for (int l : c.lostMedia)
        {
            if (l == kFecs || l == kFecsPlusOne)
                for (int i = 0; i < static_cast<int>(sent.fec.size()) + (l == kFecsPlusOne); ++i)
                    lostMedia.push_back(i);
            else
                lostMedia.push_back(l < 0 ? nMedia + l : l);
        }
        QxsFecUser fec;
        ASSERT_EQ(0, fec.Init(QXS_FECPATT_RS, 127));
        QxsVideoFrameInfo f;
        auto lost = [](const std::vector<int>& l, size_t i) {
            return std::find(l.begin(), l.end(), static_cast<int>(i)) != l.end();
        };
        for (size_t i = 0; i < sent.fec.size(); ++i)
            if (!lost(c.lostFec, i))
                Receive(f, sent.fec[i], true);
        for (size_t i = 0; i < sent.media.size(); ++i)
            if (!lost(lostMedia, i))
                Receive(f, sent.media[i], false);
        if (c.first == 65533)
        {
            EXPECT_EQ(65534, f.GetMinSequ()) << "before recovery";
        }

        const int res = f.DoFecRecover(fec, 30, kH264);
        std::vector<unsigned char> storage(64 * 1024);
        QxsFrameData unit;
        unit.Assign(0, false, 0, storage.data(), storage.size(), 0, false);
        if (c.whole)
        {
            EXPECT_EQ(0, res);
            EXPECT_EQ(sent.media.size(), f.GetDataBlockSize());
            EXPECT_EQ(c.first, f.GetMinSequ());
            EXPECT_EQ(static_cast<uint16_t>(c.first + nMedia - 1), f.GetMaxSequId());
            EXPECT_TRUE(f.HasMarked());
            EXPECT_EQ(kQxsFrameRounded, f.CheckRounded(-1, true, kH264, false));
            ASSERT_EQ(0, f.DumpFrame(unit, kH264));
            EXPECT_EQ(sent.au, Bytes(storage.begin(), storage.begin() + unit.GetLength()));
            EXPECT_EQ(7u, unit.GetFrameType());
        }
        else
        {
            EXPECT_EQ(sent.media.size() - lostMedia.size(), f.GetDataBlockSize()) << "nothing rebuilt, res=" << res;
            EXPECT_NE(kQxsFrameRounded, f.CheckRounded(-1, true, kH264, false));
        }
        // The received packets carry their own header fields again.
        QxsRtpPacket* firstPkt = f.MediaBlocks().GetFirstRtpPkt();
        ASSERT_NE(nullptr, firstPkt);
        EXPECT_EQ(0xCAFEu, firstPkt->get_sync_source());
        EXPECT_EQ(96, firstPkt->get_payload_type());
        f.ResetInternal();
    }
}

TEST(FrameRecovery, FecOnlyFramesAndRefusedInputs)
{
    const SentFrame sent = SendOneFrame(5000, 3);
    ASSERT_FALSE(sent.fec.empty());
    QxsVideoFrameInfo f;
    EXPECT_EQ(-1, f.GetMaxSequId()) << "no packet at all";
    Receive(f, sent.fec[1], true);
    EXPECT_EQ(5000, f.GetMaxSequId());
    EXPECT_EQ(5000, f.GetMinSequ());
    EXPECT_TRUE(f.HasFecPackets());
    f.ResetInternal();

    QxsFecUser fec;
    ASSERT_EQ(0, fec.Init(QXS_FECPATT_RS, 127));
    QxsVideoFrameInfo noFec;
    Receive(noFec, sent.media[0], false);
    EXPECT_EQ(-1, noFec.DoFecRecover(fec, 0, kH264));
    noFec.ResetInternal();

    // The first media packet far above the FEC group's base: nothing touched.
    QxsVideoFrameInfo far;
    const SentFrame other = SendOneFrame(40000, 3);
    Receive(far, sent.fec[0], true);
    Receive(far, other.media[1], false);
    EXPECT_EQ(-1, far.DoFecRecover(fec, 0, kH264));
    EXPECT_EQ(40001, far.MediaBlocks().GetFirstRtpPkt()->get_sequence_number());
    far.ResetInternal();
}
} // namespace
