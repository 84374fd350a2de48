// Receive-side hot paths beside libavcodec doing the same or the nearest
// public job:
//  - RTP intake, frame assembly and depacketizing of a 10,000 packet/s stream
//    with reordering, beside libavcodec's H.264 parser splitting the same
//    access units out of an Annex B byte stream (libavformat's RTP
//    depacketizer has no public entry point that is not a socket);
//  - one access unit through our decoder wrapper beside bare
//    avcodec_send_packet / avcodec_receive_frame;
//  - the picture size from an SPS beside av_parser_parse2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "IQxsDecoder.h"
#include "QxsFrameBuff.h"
#include "QxsHelpFun.h"
#include "QxsRtpPacket.h"
#include "sent_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace
{
using Bytes = std::vector<unsigned char>;

// 100 frames of 1,200-byte packets: 10 packets each, the first frame a key
// frame. At 100 frames per second this is the 10,000 packet/s stream.
struct Stream
{
    Stream()
    {
        uint16_t seq = 1;
        for (int f = 0; f < 100; ++f)
        {
            const Bytes au = recv_test::SyntheticAu(f == 0, 11500, static_cast<unsigned char>(f));
            const auto sent = recv_test::SendFrame(au, seq, 900u * (f + 1), -1);
            seq = static_cast<uint16_t>(seq + sent.media.size());
            // Swap neighbours inside each frame: reordering on the wire.
            auto media = sent.media;
            for (size_t i = 0; i + 1 < media.size(); i += 3)
                std::swap(media[i], media[i + 1]);
            for (auto& m : media)
                packets.push_back(m);
            annexb.insert(annexb.end(), au.begin(), au.end());
        }
    }
    std::vector<Bytes> packets;
    Bytes annexb;
};

const Stream& TheStream()
{
    static const Stream s;
    return s;
}

class NullChannel : public IQxsFrameBufferChannel
{
public:
    void GetDecodeBuffer(unsigned char*& buffer, unsigned long& capacity) override
    {
        buffer = storage.data();
        capacity = storage.size();
    }
    int ReturnDecodeBuffer(unsigned char*, unsigned long, bool, unsigned long, bool) override { return 0; }
    void OnDecoding(const QxsFrameData& unit, long long, bool& failed) override
    {
        bytes += unit.GetLength();
        failed = false;
    }
    void OnUrgentFeedBack(bool) override {}
    void SendNackIndication(const QxsNackFrameSequsArray&) override {}
    std::vector<unsigned char> storage = std::vector<unsigned char>(256 * 1024);
    uint64_t bytes = 0;
};

void BM_Ours_IntakeAndDepacketize(benchmark::State& state)
{
    const Stream& s = TheStream();
    for (auto _ : state)
    {
        NullChannel ch;
        QxsVideoFrameBuffer fb;
        QxsVideoCodecInfo info;
        fb.Init(&ch, info, 0, true);
        long long now = 1000;
        for (const auto& p : s.packets)
        {
            webrtc::WebRtcRTPHeader h;
            h.header.markerBit = (p[1] & 0x80) != 0;
            h.header.payloadType = p[1] & 0x7f;
            h.header.sequenceNumber = static_cast<uint16_t>((p[2] << 8) | p[3]);
            h.header.timestamp = QxsReadBe32(p.data() + 4);
            h.type_video.codec = webrtc::kRTPVideoH264;
            h.type_video.h264NalType = (p[12] & 0x1f) == 28 ? (p[13] & 0x1f) : (p[12] & 0x1f);
            int w = 0, hgt = 0, prof = 0;
            fb.InputPacket(ComMessageBlock(p.data(), p.size()), h, w, hgt, prof, now);
            if (h.header.markerBit)
            {
                fb.FrameByDecoding(nullptr, 0, now);
                now += 10;
            }
        }
        fb.FrameByDecoding(nullptr, 0, now + 1000);
        benchmark::DoNotOptimize(ch.bytes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.packets.size()));
}
BENCHMARK(BM_Ours_IntakeAndDepacketize)->Unit(benchmark::kMillisecond);

void BM_Libavcodec_H264ParserSplit(benchmark::State& state)
{
    const Stream& s = TheStream();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    for (auto _ : state)
    {
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        const uint8_t* in = s.annexb.data();
        int left = static_cast<int>(s.annexb.size());
        uint64_t bytes = 0;
        while (left > 0)
        {
            uint8_t* out = nullptr;
            int outLen = 0;
            const int used = av_parser_parse2(parser, ctx, &out, &outLen, in, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            in += used;
            left -= used;
            bytes += static_cast<uint64_t>(outLen);
        }
        uint8_t* out = nullptr;
        int outLen = 0;
        av_parser_parse2(parser, ctx, &out, &outLen, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        benchmark::DoNotOptimize(bytes + static_cast<uint64_t>(outLen));
        av_parser_close(parser);
        avcodec_free_context(&ctx);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.packets.size()));
}
BENCHMARK(BM_Libavcodec_H264ParserSplit)->Unit(benchmark::kMillisecond);

// 25 pictures of 640 x 360 H.264 (one GOP) made by libx264 through
// libavcodec, the units both decode benches feed.
struct EncodedUnits
{
    EncodedUnits()
    {
        const AVCodec* enc = avcodec_find_encoder_by_name("libx264");
        if (enc == nullptr)
            return;
        AVCodecContext* c = avcodec_alloc_context3(enc);
        c->width = 640;
        c->height = 360;
        c->time_base = {1, 25};
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->gop_size = 25;
        c->max_b_frames = 0;
        c->thread_count = 1;
        if (avcodec_open2(c, enc, nullptr) < 0)
        {
            avcodec_free_context(&c);
            return;
        }
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = 640;
        f->height = 360;
        av_frame_get_buffer(f, 0);
        AVPacket* p = av_packet_alloc();
        for (int i = 0; i < 25; ++i)
        {
            av_frame_make_writable(f);
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < 640; ++x)
                    f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 3);
            for (int y = 0; y < 180; ++y)
                for (int x = 0; x < 320; ++x)
                {
                    f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + y + i);
                    f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(64 + x);
                }
            f->pts = i;
            avcodec_send_frame(c, f);
            while (avcodec_receive_packet(c, p) == 0)
            {
                units.emplace_back(p->data, p->data + p->size);
                av_packet_unref(p);
            }
        }
        avcodec_send_frame(c, nullptr);
        while (avcodec_receive_packet(c, p) == 0)
        {
            units.emplace_back(p->data, p->data + p->size);
            av_packet_unref(p);
        }
        av_packet_free(&p);
        av_frame_free(&f);
        avcodec_free_context(&c);
    }
    std::vector<Bytes> units;
};

const EncodedUnits& Units()
{
    static const EncodedUnits u;
    return u;
}

class CountingSink : public IQxsDeocodedVideoCallback
{
public:
    void OnDecoded(webrtc::I420VideoFrame&) override { ++pictures; }
    int pictures = 0;
};

void BM_Ours_DecoderWrapper(benchmark::State& state)
{
    const auto& u = Units().units;
    if (u.empty())
    {
        state.SkipWithError("no libx264 encoder");
        return;
    }
    IQxsDecoder* d = nullptr;
    IQxsDecoderFactory::Create(d, QXS_VIDEO_CODEC_H264);
    CountingSink sink;
    d->UpdateDecodedCallback(&sink);
    QxsDecoderParam param;
    d->Init(param);
    unsigned char* buf = nullptr;
    unsigned long cap = 0;
    for (auto _ : state)
    {
        for (const auto& unit : u)
        {
            d->GetDecodeBuffer(buf, cap);
            std::memcpy(buf, unit.data(), unit.size());
            d->ReturnDecodeBuffer(buf, unit.size(), false, 0, false);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(u.size()));
    d->DeInit();
    IQxsDecoderFactory::Destroy(d);
}
BENCHMARK(BM_Ours_DecoderWrapper)->Unit(benchmark::kMillisecond);

void BM_Libavcodec_SendReceive(benchmark::State& state)
{
    const auto& u = Units().units;
    if (u.empty())
    {
        state.SkipWithError("no libx264 encoder");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(c, codec, nullptr);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    std::vector<unsigned char> buf(2 * 1024 * 1024);
    int pictures = 0;
    for (auto _ : state)
    {
        for (const auto& unit : u)
        {
            std::memcpy(buf.data(), unit.data(), unit.size());
            p->data = buf.data();
            p->size = static_cast<int>(unit.size());
            avcodec_send_packet(c, p);
            while (avcodec_receive_frame(c, f) == 0)
            {
                ++pictures;
                av_frame_unref(f);
            }
        }
    }
    benchmark::DoNotOptimize(pictures);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(u.size()));
    p->data = nullptr;
    p->size = 0;
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
}
BENCHMARK(BM_Libavcodec_SendReceive)->Unit(benchmark::kMillisecond);

// The first unit's SPS (behind its start code).
Bytes FirstSps()
{
    const auto& u = Units().units;
    if (u.empty())
        return {};
    const Bytes& k = u[0];
    for (size_t i = 0; i + 4 < k.size(); ++i)
        if (k[i] == 0 && k[i + 1] == 0 && k[i + 2] == 1 && (k[i + 3] & 0x1f) == 7)
        {
            size_t end = i + 3;
            while (end + 3 < k.size() && !(k[end] == 0 && k[end + 1] == 0 && k[end + 2] <= 1))
                ++end;
            return Bytes(k.begin() + static_cast<long>(i), k.begin() + static_cast<long>(end));
        }
    return {};
}

void BM_Ours_SpsSize(benchmark::State& state)
{
    const Bytes sps = FirstSps();
    if (sps.empty())
    {
        state.SkipWithError("no SPS");
        return;
    }
    for (auto _ : state)
    {
        int w = 0, h = 0;
        ICompressedVideoInfoGetter::GetSizeByH264(sps.data(), sps.size(), w, h);
        benchmark::DoNotOptimize(w + h);
    }
}
BENCHMARK(BM_Ours_SpsSize);

void BM_Libavcodec_ParserSpsSize(benchmark::State& state)
{
    const Bytes sps = FirstSps();
    if (sps.empty())
    {
        state.SkipWithError("no SPS");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    for (auto _ : state)
    {
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        uint8_t* out = nullptr;
        int outLen = 0;
        av_parser_parse2(parser, ctx, &out, &outLen, sps.data(), static_cast<int>(sps.size()), AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        av_parser_parse2(parser, ctx, &out, &outLen, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        benchmark::DoNotOptimize(parser->width + parser->height);
        av_parser_close(parser);
    }
    avcodec_free_context(&ctx);
}
BENCHMARK(BM_Libavcodec_ParserSpsSize);
} // namespace
