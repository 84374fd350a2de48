// H.263 pictures made by ffmpeg through our RFC 2190 packetizer: packet
// sizes, headers and marker, and the pictures rebuilt by our depacketizer
// byte for byte and decoded like ffmpeg decodes the originals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "IQxsEncPacketing.h"
#include "QxsStructInfo.h"
#include "RtpH263Info.h"
#include "RtpH263StreamParser.h"
#include "decode_test_support.h"
#include "recv_test_packets.h"

using namespace decode_test;

namespace
{
struct PackedPicture
{
    int result = -1;
    bool key = false;
    std::vector<recv_test::Bytes> payloads;
    std::vector<bool> markers;
};

PackedPicture Pack(IQxsEncPacketing& packer, const Bytes& picture)
{
    PackedPicture out;
    QxsEncodingBuffer buf;
    buf._virtual_buffer = const_cast<unsigned char*>(picture.data());
    buf.m_ulDataLen = picture.size();
    QxsEncodedRtpPktsInfo info;
    out.result = packer.Packeting(buf, info);
    out.key = info.key;
    for (unsigned long i = 0; i < info.media_count; ++i)
    {
        QxsRtpPacket& p = info.packets[i];
        out.payloads.emplace_back(p.get_payload_ptr(), p.get_payload_ptr() + p.get_payload_size());
        out.markers.push_back(p.get_marker_flag());
    }
    return out;
}

// The picture our depacketizer rebuilds from the payloads.
Bytes Rebuild(const PackedPicture& p, webrtc::RTPVideoCodecTypes codec)
{
    QxsDataBlocks blocks;
    uint16_t seq = 100;
    for (const auto& pl : p.payloads)
        blocks.InsertBlock(seq, recv_test::RtpBlock(seq, pl)), ++seq;
    Bytes storage(512 * 1024);
    QxsFrameData unit;
    unit.Assign(0, false, 0, storage.data(), storage.size(), 0, false);
    const int res = blocks.DumpDataBlockForH263(unit, codec);
    blocks.Clear();
    if (res != 0)
        return {};
    return Bytes(storage.begin(), storage.begin() + static_cast<long>(unit.GetLength()));
}

struct Case
{
    const char* name;
    QXS_VIDEO_CODEC_TYPE codec;
    std::vector<std::string> encode;
    int w, h;
    size_t gop;
    bool modeB;      // some packet must be cut inside a GOB (else either may happen)
    bool gobHeaders; // the pictures carry GOB headers
};

TEST(H263Packing, FfmpegPicturesRoundTripAndDecode)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const Case cases[] = {
        {"QCIF, small pictures", QXS_VIDEO_CODEC_H263, {"-c:v", "h263", "-g", "5", "-q:v", "10", "-f", "h263"}, 176, 144,
         5, false, false},
        {"CIF, one GOB per picture, large: mode B", QXS_VIDEO_CODEC_H263,
         {"-c:v", "h263", "-g", "3", "-q:v", "2", "-f", "h263"}, 352, 288, 3, true, false},
        {"CIF with GOB headers", QXS_VIDEO_CODEC_H263,
         {"-c:v", "h263", "-g", "3", "-q:v", "12", "-ps", "400", "-f", "h263"}, 352, 288, 3, false, true},
        {"4CIF inter pictures with motion", QXS_VIDEO_CODEC_H263,
         {"-c:v", "h263", "-g", "6", "-q:v", "4", "-f", "h263"}, 704, 576, 6, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        peer_tools::TempDir dir;
        ASSERT_TRUE(Encode(dir, "src.h263", c.w, c.h, 6, c.encode));
        const auto pictures = SplitAtPictureStart(peer_tools::ReadBytes(dir / "src.h263"));
        ASSERT_EQ(6u, pictures.size());
        IQxsEncPacketing* packer = nullptr;
        ASSERT_EQ(0, IQxsEncPacketing::CreateInstance(packer, c.codec, 0));
        std::unique_ptr<IQxsEncPacketing, void (*)(IQxsEncPacketing*)> guard(
            packer, [](IQxsEncPacketing* p) { IQxsEncPacketing::DestroyInstance(p); });
        packer->UpdateCfgedPktMtuSize(1200, false);
        const unsigned long M = packer->GetCurrentPktMtuSize();

        IQxsDecoder* decoder = nullptr;
        ASSERT_EQ(0, IQxsDecoderFactory::Create(decoder, c.codec));
        std::unique_ptr<IQxsDecoder, void (*)(IQxsDecoder*)> dguard(decoder, [](IQxsDecoder* d) {
            d->DeInit();
            IQxsDecoderFactory::Destroy(d);
        });
        CollectingCallback sink;
        decoder->UpdateDecodedCallback(&sink);
        QxsDecoderParam param;
        param.m_enCodecType = c.codec;
        ASSERT_EQ(0, decoder->Init(param));

        bool sawModeB = false;
        int maxGobs = 0;
        for (size_t i = 0; i < pictures.size(); ++i)
        {
            SCOPED_TRACE(i);
            const PackedPicture p = Pack(*packer, pictures[i]);
            ASSERT_EQ(0, p.result);
            ASSERT_FALSE(p.payloads.empty());
            EXPECT_EQ(i % c.gop == 0, p.key);
            H263Information scan;
            const H263Info* info = nullptr;
            ASSERT_EQ(0, scan.GetInfo(pictures[i].data(), static_cast<uint32_t>(pictures[i].size()), info));
            maxGobs = std::max<int>(maxGobs, info->numOfGOBs);
            for (size_t k = 0; k < p.payloads.size(); ++k)
            {
                EXPECT_LE(p.payloads[k].size(), M);
                EXPECT_EQ(k + 1 == p.payloads.size(), p.markers[k]);
                sawModeB = sawModeB || (p.payloads[k][0] & 0x80) != 0;
                RTPPayloadParser parser(kRtpH263Video, p.payloads[k].data(),
                                        static_cast<unsigned short>(p.payloads[k].size()));
                RTPPayloadParser::RTPPayload parsed;
                ASSERT_TRUE(parser.Parse(parsed));
                EXPECT_EQ(p.key ? 0u : 1u, parsed.frameType);
            }
            const Bytes rebuilt = Rebuild(p, webrtc::kRTPVideoH263);
            ASSERT_EQ(pictures[i], rebuilt);
            unsigned char* buf = nullptr;
            unsigned long cap = 0;
            decoder->GetDecodeBuffer(buf, cap);
            std::memcpy(buf, rebuilt.data(), rebuilt.size());
            ASSERT_EQ(0, decoder->ReturnDecodeBuffer(buf, rebuilt.size(), false, 0, false));
        }
        if (c.modeB)
        {
            EXPECT_TRUE(sawModeB);
        }
        EXPECT_EQ(c.gobHeaders, maxGobs > 1);
        EXPECT_EQ(ReferenceHashes(dir, "src.h263"), sink.Hashes());
    }
}

TEST(H263Information, RefusedPicturesAndGobScan)
{
    H263Information info;
    const H263Info* out = nullptr;
    const Bytes shortPic{0, 0, 0x80, 0x02, 0x0c, 0x10, 0, 0};
    EXPECT_EQ(-1, info.GetInfo(shortPic.data(), static_cast<uint32_t>(shortPic.size()), out));
    Bytes fmt0(40, 0x55);
    fmt0[0] = 0;
    fmt0[1] = 0;
    fmt0[2] = 0x80;
    fmt0[4] = 0x00; // source format 0
    EXPECT_EQ(-1, info.GetInfo(fmt0.data(), static_cast<uint32_t>(fmt0.size()), out));
    // QCIF with one GOB header, for GN 5, starting one bit into its byte.
    Bytes qcif(60, 0x55);
    qcif[0] = 0;
    qcif[1] = 0;
    qcif[2] = 0x80;
    qcif[4] = 2 << 2;
    qcif[30] = 0x80; // its top bit belongs to GOB 0, then 7 zeros
    qcif[31] = 0x00; // 8 zeros
    qcif[32] = static_cast<unsigned char>(0x40 | (5 << 1)); // a zero, the 1, then GN 5 at bits 5-1
    ASSERT_EQ(0, info.GetInfo(qcif.data(), static_cast<uint32_t>(qcif.size()), out));
    EXPECT_EQ(2, out->numOfGOBs);
    EXPECT_EQ(30u, out->ptrGOBbuffer[1]);
    EXPECT_EQ(1, out->ptrGOBbufferSBit[1]);
    EXPECT_EQ(5, out->ptrGroupNum[1]);
    EXPECT_EQ(55, out->ptrNumOfMBs[0]);
    EXPECT_EQ(44, out->ptrNumOfMBs[1]);
    // A custom 640 x 480 picture: 40 macroblocks per GOB, 1200 in all.
    uint16_t w = 0, h = 0;
    const Bytes plus{0, 0, 0x80, 0x02, 7 << 2, 0x80 | (6 << 4), 0, 0, 0, 39, static_cast<unsigned char>((3 << 6) | 7), 8 << 4};
    H263StreamFrameSizeGetter::GetH263FrameSize(plus.data(), w, h);
    EXPECT_EQ(640, w);
    EXPECT_EQ(480, h);
}
} // namespace

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace
{
// libavcodec's H.263 encoder at a fixed quantiser (intra every 4th picture),
// with the macroblock offsets for RFC 2190 when asked, and a picture to fill.
bool OpenH263Encoder(int w, int h, int quant, bool mbInfo, AVCodecContext*& c, AVFrame*& f)
{
    const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_H263);
    if (enc == nullptr)
        return false;
    c = avcodec_alloc_context3(enc);
    c->width = w;
    c->height = h;
    c->time_base = {1, 25};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 4;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * quant;
    if (mbInfo)
        av_opt_set_int(c->priv_data, "mb_info", 300, 0);
    f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    return avcodec_open2(c, enc, nullptr) == 0 && av_frame_get_buffer(f, 0) == 0;
}

// libavcodec's H.263 encoder reports, for RFC 2190 packetizers, the bit
// offset of macroblocks where it would cut; every one of them must be a
// macroblock boundary our picture reader found.
TEST(H263Information, MacroblockBoundariesMatchTheEncoders)
{
    AVCodecContext* c = nullptr;
    AVFrame* f = nullptr;
    ASSERT_TRUE(OpenH263Encoder(352, 288, 3, true, c, f));
    AVPacket* pkt = av_packet_alloc();
    int checked = 0;
    for (int i = 0; i < 6; ++i)
    {
        av_frame_make_writable(f);
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 352; ++x)
                f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>((x * 3 + y * 2 + i * 7) ^ (x * y >> 4));
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 176; ++x)
            {
                f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + ((x + i) & 31));
                f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(96 + ((y - i) & 63));
            }
        f->pts = i;
        ASSERT_EQ(0, avcodec_send_frame(c, f));
        while (avcodec_receive_packet(c, pkt) == 0)
        {
            SCOPED_TRACE(i);
            size_t infoSize = 0;
            const uint8_t* mbInfo = av_packet_get_side_data(pkt, AV_PKT_DATA_H263_MB_INFO, &infoSize);
            H263Information reader;
            const H263Info* info = nullptr;
            ASSERT_EQ(0, reader.GetInfo(pkt->data, static_cast<uint32_t>(pkt->size), info));
            ASSERT_EQ(1, info->numOfGOBs) << "no GOB headers in this stream";
            const H263MBInfo* mbs = nullptr;
            ASSERT_EQ(0, reader.GetMBInfo(pkt->data, static_cast<uint32_t>(pkt->size), 0, mbs));
            for (size_t k = 0; mbInfo != nullptr && k + 12 <= infoSize; k += 12)
            {
                const uint32_t bit = mbInfo[k] | (mbInfo[k + 1] << 8) | (mbInfo[k + 2] << 16) |
                                     (static_cast<uint32_t>(mbInfo[k + 3]) << 24);
                // The encoder counts macroblocks within its GOB rows (22 per
                // row at CIF); the reader numbers them across the picture.
                const unsigned mb = mbInfo[k + 5] * 22u + (mbInfo[k + 6] | (mbInfo[k + 7] << 8));
                if (mb == 0)
                    continue;
                ASSERT_LT(mb, info->totalNumOfMBs);
                EXPECT_EQ(bit, mbs->ptrBuffer[mb - 1]) << "macroblock " << mb;
                ++checked;
            }
            EXPECT_EQ(static_cast<uint32_t>(pkt->size) * 8, mbs->ptrBuffer[info->totalNumOfMBs - 1]);
            av_packet_unref(pkt);
        }
    }
    EXPECT_GT(checked, 20);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
}

// Macroblock stuffing belongs to no macroblock: eight stuffing codes (72 bits,
// so the picture stays byte-aligned) put before one macroblock of an intra
// picture leave the boundaries before it alone and move every later one by
// 72 bits; libavcodec decodes the stuffed picture to the same image.
TEST(H263Information, StuffingIsSkippedBetweenMacroblocks)
{
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H263);
    ASSERT_NE(nullptr, dec);
    AVCodecContext* c = nullptr;
    AVFrame* f = nullptr;
    ASSERT_TRUE(OpenH263Encoder(176, 144, 4, false, c, f));
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane == 0 ? 144 : 72); ++y)
            for (int x = 0; x < (plane == 0 ? 176 : 88); ++x)
                f->data[plane][y * f->linesize[plane] + x] = static_cast<uint8_t>(x * 5 + y * 3 + plane * 40);
    f->pts = 0;
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(0, avcodec_send_frame(c, f));
    ASSERT_EQ(0, avcodec_receive_packet(c, pkt));
    const Bytes plain(pkt->data, pkt->data + pkt->size);

    H263Information reader;
    const H263Info* info = nullptr;
    const H263MBInfo* mbs = nullptr;
    ASSERT_EQ(0, reader.GetInfo(plain.data(), static_cast<uint32_t>(plain.size()), info));
    ASSERT_EQ(0, reader.GetMBInfo(plain.data(), static_cast<uint32_t>(plain.size()), 0, mbs));
    const uint16_t total = info->totalNumOfMBs;
    const std::vector<uint32_t> before(mbs->ptrBuffer.begin(), mbs->ptrBuffer.begin() + total);

    // Stuffing before macroblock 40, that is at the end bit of macroblock 39.
    constexpr int kAt = 40;
    const uint32_t at = before[kAt - 1];
    auto bit = [](const Bytes& b, uint32_t i) { return (b[i / 8] >> (7 - i % 8)) & 1; };
    std::vector<int> bits;
    for (uint32_t i = 0; i < at; ++i)
        bits.push_back(bit(plain, i));
    for (int k = 0; k < 8; ++k)
        for (int b : {0, 0, 0, 0, 0, 0, 0, 0, 1})
            bits.push_back(b);
    for (uint32_t i = at; i < plain.size() * 8; ++i)
        bits.push_back(bit(plain, i));
    Bytes stuffed(bits.size() / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        stuffed[i / 8] = static_cast<unsigned char>(stuffed[i / 8] | (bits[i] << (7 - i % 8)));

    H263Information again;
    ASSERT_EQ(0, again.GetInfo(stuffed.data(), static_cast<uint32_t>(stuffed.size()), info));
    ASSERT_EQ(0, again.GetMBInfo(stuffed.data(), static_cast<uint32_t>(stuffed.size()), 0, mbs));
    for (int m = 0; m < total; ++m)
        EXPECT_EQ(before[m] + (m < kAt ? 0u : 72u), mbs->ptrBuffer[m]) << "macroblock " << m;

    // Both pictures decode to the same image.
    std::vector<Bytes> images;
    for (const Bytes* picture : std::vector<const Bytes*>{&plain, &stuffed})
    {
        AVCodecContext* d = avcodec_alloc_context3(dec);
        ASSERT_EQ(0, avcodec_open2(d, dec, nullptr));
        AVPacket* in = av_packet_alloc();
        ASSERT_EQ(0, av_new_packet(in, static_cast<int>(picture->size())));
        std::copy(picture->begin(), picture->end(), in->data);
        AVFrame* out = av_frame_alloc();
        ASSERT_EQ(0, avcodec_send_packet(d, in));
        avcodec_send_packet(d, nullptr);
        ASSERT_EQ(0, avcodec_receive_frame(d, out));
        Bytes image;
        for (int y = 0; y < 144; ++y)
            image.insert(image.end(), out->data[0] + y * out->linesize[0], out->data[0] + y * out->linesize[0] + 176);
        images.push_back(image);
        av_frame_free(&out);
        av_packet_free(&in);
        avcodec_free_context(&d);
    }
    EXPECT_EQ(images[0], images[1]);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
}
} // namespace
