// VP8 packing: one-byte descriptors, partitions cut at the maximum payload
// size, the non-reference flag, and frames without a usable partition table.
#include <gtest/gtest.h>

#include <vector>

#include "EcodedFrameExtraInfo.h"
#include "IQxsEncPacketing.h"
#include "QxsEncVP8Packer.h"
#include "QxsRtpPacket.h"

namespace
{
struct Frame
{
    Frame(const std::vector<unsigned int>& parts, unsigned int non_reference)
    {
        extra.fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(parts.size()));
        unsigned int at = 0;
        for (size_t i = 0; i < parts.size(); ++i)
        {
            extra.fragmentation.fragmentationOffset[i] = at;
            extra.fragmentation.fragmentationLength[i] = parts[i];
            at += parts[i];
        }
        extra.vp8.non_reference = non_reference;
        bytes.resize(at);
        for (unsigned int i = 0; i < at; ++i)
            bytes[i] = static_cast<unsigned char>(i * 13);
    }
    EcodedFrameExtraInfo extra;
    std::vector<unsigned char> bytes;
};

struct Packer
{
    Packer()
    {
        IQxsEncPacketing::CreateInstance(p, QXS_VIDEO_CODEC_VP8, 0);
        p->UpdateCfgedPktMtuSize(1350, false);
    }
    ~Packer() { IQxsEncPacketing::DestroyInstance(p); }
    int Pack(Frame& f, QxsEncodedRtpPktsInfo& info, bool with_extra = true)
    {
        QxsEncodingBuffer buf;
        buf._virtual_buffer = f.bytes.data();
        buf.m_ulDataLen = f.bytes.size();
        buf.m_pExtraInfo = with_extra ? &f.extra : nullptr;
        return p->Packeting(buf, info);
    }
    IQxsEncPacketing* p = nullptr;
};

TEST(VP8Packing, PartitionsBecomeDescribedPieces)
{
    struct Expect
    {
        int payload;
        unsigned char descriptor;
        bool marker;
    };
    struct Case
    {
        const char* name;
        std::vector<unsigned int> parts;
        unsigned int non_reference;
        std::vector<Expect> packets;
        bool key;
    };
    const Case cases[] = {
        {"one partition of 2000", {2000}, 0, {{1350, 0x10, false}, {652, 0x00, true}}, true},
        {"100 and 3000",
         {100, 3000},
         0,
         {{101, 0x10, false}, {1350, 0x11, false}, {1350, 0x01, false}, {303, 0x01, true}},
         true},
        {"non-reference frame", {50}, 1, {{51, 0x30, true}}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Packer packer;
        Frame f(c.parts, c.non_reference);
        QxsEncodedRtpPktsInfo info;
        ASSERT_EQ(packer.Pack(f, info), 0);
        EXPECT_EQ(info.key, c.key);
        ASSERT_EQ(info.media_count, c.packets.size());
        std::vector<unsigned char> rebuilt;
        for (size_t i = 0; i < c.packets.size(); ++i)
        {
            QxsRtpPacket& p = info.packets[i];
            EXPECT_EQ(p.get_payload_size(), c.packets[i].payload) << i;
            EXPECT_EQ(p.get_payload_ptr()[0], c.packets[i].descriptor) << i;
            EXPECT_EQ(p.get_marker_flag(), c.packets[i].marker) << i;
            rebuilt.insert(rebuilt.end(), p.get_payload_ptr() + 1, p.get_payload_ptr() + p.get_payload_size());
        }
        EXPECT_EQ(rebuilt, f.bytes);
    }
}

TEST(VP8Packing, PartitionIndexKeepsItsLowFourBits)
{
    std::vector<unsigned int> parts(18, 10);
    Packer packer;
    Frame f(parts, 0);
    QxsEncodedRtpPktsInfo info;
    ASSERT_EQ(packer.Pack(f, info), 0);
    ASSERT_EQ(info.media_count, 18u);
    EXPECT_EQ(info.packets[17].get_payload_ptr()[0], 0x10 | 1); // partition 17
}

TEST(VP8Packing, RefusesFramesWithoutAUsableTable)
{
    Packer packer;
    Frame f({100, 200}, 0);
    QxsEncodedRtpPktsInfo info;
    EXPECT_EQ(packer.Pack(f, info, false), -1);
    EXPECT_EQ(info.media_count, 0u);
    Frame gap({100, 200}, 0);
    gap.extra.fragmentation.fragmentationOffset[1] = 150; // leaves bytes 100..149 out
    EXPECT_EQ(packer.Pack(gap, info), -1);
    Frame beyond({100, 200}, 0);
    beyond.bytes.resize(250); // the table names bytes past the frame
    EXPECT_EQ(packer.Pack(beyond, info), -1);
}
} // namespace

// The descriptor's optional fields (not written while X is 0): lengths and
// the picture ID in its one- and two-byte forms.
TEST(VP8Packing, OptionalDescriptorFieldsFollowTheLayout)
{
    struct Row
    {
        short picture_id;
        short tl0;
        signed char tid;
        int id_len;
        int extra_len;
        std::vector<unsigned char> id_bytes;
    };
    const Row rows[] = {
        {-1, -1, -1, 0, 0, {}},
        {-1, 3, -1, 0, 2, {}},
        {0, -1, -1, 1, 2, {0x00}},
        {127, -1, 2, 1, 3, {0x7f}},
        {128, 7, 1, 2, 5, {0x80, 0x80}},
        {0x7fff, -1, -1, 2, 3, {0xff, 0xff}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.picture_id);
        QxsEncVP8Packer packer;
        VP8EncoderFeedBackInfo info;
        info.picture_id = r.picture_id;
        info.tl0_pic_idx = r.tl0;
        info.temporal_idx = r.tid;
        packer.VP8InfoStructCast(info);
        EXPECT_FALSE(packer.XFieldPresent());
        EXPECT_EQ(packer.PictureIdLength(), r.id_len);
        EXPECT_EQ(packer.PictureIdPresent(), r.id_len > 0);
        EXPECT_EQ(packer.TL0PicIdxFieldPresent(), r.tl0 != -1);
        EXPECT_EQ(packer.TIDFieldPresent(), r.tid != -1);
        EXPECT_FALSE(packer.KeyIdxFieldPresent());
        EXPECT_EQ(packer.PayloadDescriptorExtraLength(), r.extra_len);

        unsigned char out[3] = {0xEE, 0xEE, 0xEE};
        ASSERT_EQ(packer.WritePictureID(out, sizeof(out)), r.id_len);
        EXPECT_EQ(std::vector<unsigned char>(out, out + r.id_len), r.id_bytes);
        EXPECT_EQ(out[r.id_len], 0xEE);
        if (r.id_len > 0)
        {
            EXPECT_EQ(packer.WritePictureID(out, static_cast<unsigned long>(r.id_len - 1)), -1);
        }
        EXPECT_EQ(packer.WriteExtensionFields(out, sizeof(out)), 0);
    }
}
