// Receive-side hot paths beside libavcodec doing the same or the nearest
// public job:
//  - RTP intake, frame assembly and depacketizing of a 10,000 packet/s stream
//    with reordering, beside libavcodec's H.264 parser splitting the same
//    access units out of an Annex B byte stream;
//  - the same stream over loopback UDP into our frame buffer, beside
//    libavformat's RTP demuxer (its SDP input: UDP receive thread, reorder
//    queue, H.264 depacketizer), which has no public entry point but a
//    socket;
//  - one access unit through our decoder wrapper beside bare
//    avcodec_send_packet / avcodec_receive_frame;
//  - the picture size from an SPS beside av_parser_parse2.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IQxsDecoder.h"
#include "QxsFrameBuff.h"
#include "QxsHelpFun.h"
#include "QxsRtpPacket.h"
#include "sent_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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
            // Swap neighbours inside each frame but the first: reordering on
            // the wire once the stream runs (libavformat's demuxer drops a
            // stream's first packets when they come out of order).
            auto media = sent.media;
            for (size_t i = 0; f > 0 && i + 1 < media.size(); i += 3)
                std::swap(media[i], media[i + 1]);
            for (auto& m : media)
                packets.push_back(m);
            annexb.insert(annexb.end(), au.begin(), au.end());
            auBytes.push_back(au.size());
        }
    }
    std::vector<Bytes> packets;
    Bytes annexb;
    std::vector<size_t> auBytes; // of each frame, start codes included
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
        state.counters["out_bytes"] = static_cast<double>(ch.bytes);
    }
    state.counters["in_bytes"] = static_cast<double>(s.annexb.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.packets.size()));
}
BENCHMARK(BM_Ours_IntakeAndDepacketize)->Unit(benchmark::kMillisecond);

// A UDP socket on loopback: bound to a free port, or connected to one.
int LoopbackSocket(unsigned short bindPort, unsigned short connectPort, unsigned short* bound = nullptr)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(bindPort);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (bound != nullptr)
        *bound = ntohs(a.sin_port);
    if (connectPort != 0)
    {
        a.sin_port = htons(connectPort);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    return fd;
}

// Sends the stream frame by frame, numbers and times running on from one
// round to the next; `after` runs once each frame is on the wire.
template <class AfterFrame> void SendRound(int fd, uint64_t round, AfterFrame after)
{
    const Stream& s = TheStream();
    const uint16_t seqStep = static_cast<uint16_t>(round * s.packets.size());
    const uint32_t tsStep = static_cast<uint32_t>(round * 100 * 900);
    Bytes out;
    size_t inFrame = 0;
    size_t frame = 0;
    for (size_t i = 0; i < s.packets.size(); ++i)
    {
        const Bytes& p = s.packets[i];
        out = p;
        QxsWriteBe16(out.data() + 2, static_cast<uint16_t>(QxsReadBe16(out.data() + 2) + seqStep));
        QxsWriteBe32(out.data() + 4, QxsReadBe32(out.data() + 4) + tsStep);
        send(fd, out.data(), out.size(), 0);
        ++inFrame;
        // A frame ends where the timestamp changes (its marker packet may
        // have been reordered before its last packet).
        if (i + 1 == s.packets.size() || QxsReadBe32(s.packets[i + 1].data() + 4) != QxsReadBe32(p.data() + 4))
        {
            after(inFrame, s.auBytes[frame++]);
            inFrame = 0;
        }
    }
}

void BM_Ours_UdpIntakeAndDepacketize(benchmark::State& state)
{
    TheStream();
    unsigned short port = 0;
    const int rx = LoopbackSocket(0, 0, &port);
    const int tx = LoopbackSocket(0, port);
    NullChannel ch;
    QxsVideoFrameBuffer fb;
    QxsVideoCodecInfo info;
    fb.Init(&ch, info, 0, true);
    long long now = 1000;
    Bytes buf(2048);
    uint64_t round = 0;
    for (auto _ : state)
    {
        SendRound(tx, round++, [&](size_t packets, size_t) {
            for (size_t i = 0; i < packets; ++i)
            {
                const ssize_t n = recv(rx, buf.data(), buf.size(), 0);
                if (n < 12)
                    continue;
                webrtc::WebRtcRTPHeader h;
                h.header.markerBit = (buf[1] & 0x80) != 0;
                h.header.payloadType = buf[1] & 0x7f;
                h.header.sequenceNumber = QxsReadBe16(buf.data() + 2);
                h.header.timestamp = QxsReadBe32(buf.data() + 4);
                h.type_video.codec = webrtc::kRTPVideoH264;
                h.type_video.h264NalType = (buf[12] & 0x1f) == 28 ? (buf[13] & 0x1f) : (buf[12] & 0x1f);
                int w = 0, hgt = 0, prof = 0;
                fb.InputPacket(ComMessageBlock(buf.data(), static_cast<unsigned long>(n)), h, w, hgt, prof, now);
            }
            fb.FrameByDecoding(nullptr, 0, now);
            now += 10;
        });
    }
    state.counters["out_bytes_per_round"] = static_cast<double>(ch.bytes) / static_cast<double>(round);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TheStream().packets.size()));
    fb.DeInit();
    close(tx);
    close(rx);
}
BENCHMARK(BM_Ours_UdpIntakeAndDepacketize)->Unit(benchmark::kMillisecond);

// libavformat's RTP demuxer over the same packets, described by an SDP file.
// Without its parser it gives the NAL units, reordered and depacketized, in
// one or more packets each; a frame is over when all its bytes came out. A
// read that waits over 2 s is an error.
void BM_Libavformat_RtpDemuxer(benchmark::State& state)
{
    unsigned short port = 0;
    // The demuxer binds the RTP port and the next one for RTCP.
    for (int tries = 0; tries < 20 && port == 0; ++tries)
    {
        const int probe = LoopbackSocket(0, 0, &port);
        close(probe);
        const int next = LoopbackSocket(static_cast<unsigned short>(port + 1), 0);
        if ((port & 1) != 0 || next < 0)
            port = 0;
        if (next >= 0)
            close(next);
    }
    char sdpPath[] = "/tmp/rtpdemux-XXXXXX";
    const int sdpFd = mkstemp(sdpPath);
    const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=bench\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=video " + std::to_string(port) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                            "a=fmtp:96 packetization-mode=1\r\n";
    if (port == 0 || sdpFd < 0 || write(sdpFd, sdp.data(), sdp.size()) != static_cast<ssize_t>(sdp.size()))
    {
        state.SkipWithError("no free port pair or temporary file");
        return;
    }
    close(sdpFd);
    struct Deadline
    {
        std::chrono::steady_clock::time_point until;
    } deadline{};
    AVFormatContext* ic = avformat_alloc_context();
    ic->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    ic->interrupt_callback.callback = [](void* d) {
        return std::chrono::steady_clock::now() > static_cast<Deadline*>(d)->until ? 1 : 0;
    };
    ic->interrupt_callback.opaque = &deadline;
    deadline.until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file,udp,rtp", 0);
    av_dict_set(&opts, "reorder_queue_size", "500", 0);
    ic->max_delay = 500000;
    const int opened = avformat_open_input(&ic, sdpPath, av_find_input_format("sdp"), &opts);
    av_dict_free(&opts);
    unlink(sdpPath);
    if (opened < 0)
    {
        state.SkipWithError("the SDP demuxer did not open");
        return;
    }
    const int tx = LoopbackSocket(0, port);
    AVPacket* pkt = av_packet_alloc();
    uint64_t round = 0;
    uint64_t bytes = 0;
    bool failed = false;
    // The demuxer takes its first packet as the start of the stream: one
    // access unit delimiter numbered just before the stream, so that the
    // stream's reordered first packets are waited for, not dropped as late.
    {
        Bytes aud = TheStream().packets.front();
        aud.resize(14);
        aud[1] = static_cast<unsigned char>(0x80 | 96);
        aud[12] = 0x09;
        aud[13] = 0xF0;
        // Numbered just below the first frame's lowest sequence number.
        uint16_t lowest = 0xFFFF;
        for (const auto& p : TheStream().packets)
            if (QxsReadBe32(p.data() + 4) == QxsReadBe32(TheStream().packets.front().data() + 4))
                lowest = std::min<uint16_t>(lowest, QxsReadBe16(p.data() + 2));
        // It also wants a few packets in order before it trusts a source.
        for (int k = 4; k >= 1 && !failed; --k)
        {
            QxsWriteBe16(aud.data() + 2, static_cast<uint16_t>(lowest - k));
            QxsWriteBe32(aud.data() + 4, static_cast<uint32_t>(0u - 900u * static_cast<unsigned>(k)));
            send(tx, aud.data(), aud.size(), 0);
            deadline.until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            failed = av_read_frame(ic, pkt) < 0;
            av_packet_unref(pkt);
        }
    }
    for (auto _ : state)
    {
        SendRound(tx, round++, [&](size_t, size_t frameBytes) {
            // The frame's NAL units come out as one or more packets each.
            const uint64_t until = bytes + frameBytes;
            while (bytes < until && !failed)
            {
                deadline.until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                if (av_read_frame(ic, pkt) < 0)
                {
                    failed = true;
                    break;
                }
                bytes += static_cast<uint64_t>(pkt->size);
                av_packet_unref(pkt);
            }
        });
        if (failed)
        {
            state.SkipWithError("the demuxer gave fewer bytes than were sent");
            break;
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TheStream().packets.size()));
    state.counters["out_bytes_per_round"] = static_cast<double>(bytes) / static_cast<double>(round);
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    close(tx);
}
BENCHMARK(BM_Libavformat_RtpDemuxer)->Unit(benchmark::kMillisecond);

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
