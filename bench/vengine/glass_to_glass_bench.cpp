// Glass to glass on loopback: each picture carries its number in the luma
// plane (16 blocks, light = 1), the receiving channel's sink reads it back,
// and the time from handing the picture to the sending channel's encoder to
// its decoded delivery is one iteration. Beside it, the same pictures through
// an ffmpeg-to-ffplay RTP pipeline built from their libraries (libx264 through
// libavcodec, libavformat's RTP muxer to a UDP port, libavformat's SDP/RTP
// demuxer on a receive thread, the H.264 decoder), and libavcodec's encoder
// and decoder in one thread with no network at all.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "IQxsVideoEngine.h"
#include "QxsVideoChannel.h"
#include "channel_test_support.h"
#include "webrtc/i420_video_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr int kW = 320, kH = 240;
using Clock = std::chrono::steady_clock;

void Paint(uint8_t* y, int stride, int number) { channel_test::PaintNumber(y, stride, kW, kH, number); }
using channel_test::ReadNumber;

class Source : public channel_test::FrameSource
{
public:
    void Deliver(int number)
    {
        webrtc::I420VideoFrame f;
        channel_test::NumberedFrame(f, number);
        DeliverToSinks(f);
    }
};

class Screen : public IVideoFrameDeliverySink
{
public:
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        if (frame.width() == kW && frame.height() == kH)
            last = ReadNumber(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane));
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return 0; }
    int GetDeliveryPriority() override { return 5; }
    std::atomic<int> last{-1};
};

void BM_ChannelPairGlassToGlass(benchmark::State& state)
{
    static const char ip[] = "127.0.0.1";
    IQxsVideoEngine* engine = nullptr;
    IQxsVideoEngine::CreateEngine(engine, 0);
    IQxsVideoChannel* sender = nullptr;
    IQxsVideoChannel* receiver = nullptr;
    engine->CreateChannel(sender, VSP_CAMERA_VIDEO);
    engine->CreateChannel(receiver, VSP_CAMERA_VIDEO);
    QxsCodecParamsWrapper codecs;
    for (QxsVideoCodecInfo* c : {&codecs.m_stSendDefault, &codecs.m_stRecvDefault})
    {
        c->m_ucPayloadType = 96;
        c->m_stVideoSize = QXS_VIDEO_SIZE_TYPE(kW, kH);
        c->m_ulBitRate = 1000000;
        c->m_enPacketizedMode = QXS_PACKETIZED_NON_INTERLEAVED;
    }
    using channel_test::FreeUdpPort;
    const uint16_t ar = FreeUdpPort(), ac = FreeUdpPort(), br = FreeUdpPort(), bc = FreeUdpPort();
    QxsVideoStreamInfo stream;
    stream.m_ulStreamId = 1;
    const int a = sender->Init(stream, {ip, 9, ar, ac}, {ip, 9, br, bc}, {}, codecs, {}, {});
    stream.m_ulStreamId = 2;
    const int b = receiver->Init(stream, {ip, 9, br, bc}, {ip, 9, ar, ac}, {}, codecs, {}, {});
    Screen screen;
    Source source;
    if (a != 0 || b != 0 || receiver->Start(QXS_VIDEO_ORIENT_RECV) != 0 ||
        receiver->ConnectToDelivery(&screen) != 0 || sender->Start(QXS_VIDEO_ORIENT_SEND) != 0 ||
        sender->ConnectToFrameProvider(&source) != 0)
    {
        state.SkipWithError("channels did not start");
        return;
    }
    int number = 0;
    int lost = 0;
    for (auto _ : state)
    {
        ++number;
        const auto start = Clock::now();
        source.Deliver(number);
        while (screen.last.load() != number && Clock::now() - start < std::chrono::milliseconds(500))
            std::this_thread::yield();
        const auto took = Clock::now() - start;
        if (screen.last.load() != number)
            ++lost;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        // A camera's pace, so that the encoder's frame-rate control keeps every picture.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40));
    }
    state.counters["not_seen"] = lost;
    sender->DisconnectToFrameProvider(&source);
    sender->Stop(QXS_VIDEO_ORIENT_BOTH);
    receiver->Stop(QXS_VIDEO_ORIENT_BOTH);
    engine->DestroyChannel(sender);
    engine->DestroyChannel(receiver);
    IQxsVideoEngine::DestroyEngine(engine);
}
BENCHMARK(BM_ChannelPairGlassToGlass)->UseManualTime()->Iterations(100);

// libx264 as ffmpeg runs it for live streaming (-preset ultrafast -tune
// zerolatency), one thread, no B-frames.
AVCodecContext* OpenH264Encoder(int bitRate)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (enc == nullptr)
        return nullptr;
    enc->width = kW;
    enc->height = kH;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 25};
    enc->bit_rate = bitRate;
    enc->max_b_frames = 0;
    enc->thread_count = 1;
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(enc, codec, nullptr) < 0)
        avcodec_free_context(&enc);
    return enc;
}

// The ffplay side: libavformat reads the stream an SDP describes (RTP on a
// UDP port, no reordering queue, no buffering) and the H.264 decoder shows
// each picture as soon as it is out; the last number seen is published.
class LibavRtpPlayer
{
public:
    ~LibavRtpPlayer() { Stop(); }
    bool Open(const std::string& sdpPath)
    {
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "protocol_whitelist", "file,udp,rtp", 0);
        av_dict_set(&opts, "reorder_queue_size", "0", 0);
        av_dict_set(&opts, "fflags", "nobuffer", 0);
        m_in = avformat_alloc_context();
        m_in->interrupt_callback = {&LibavRtpPlayer::Interrupted, this};
        const int r = avformat_open_input(&m_in, sdpPath.c_str(), av_find_input_format("sdp"), &opts);
        av_dict_free(&opts);
        if (r < 0 || m_in->nb_streams != 1)
            return false;
        const AVCodec* codec = avcodec_find_decoder(m_in->streams[0]->codecpar->codec_id);
        m_dec = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (m_dec == nullptr || avcodec_parameters_to_context(m_dec, m_in->streams[0]->codecpar) < 0)
            return false;
        m_dec->thread_count = 1;
        m_dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(m_dec, codec, nullptr) < 0)
            return false;
        m_thread = std::thread([this] { Loop(); });
        return true;
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        avcodec_free_context(&m_dec);
        avformat_close_input(&m_in);
    }
    static constexpr int kMaxNumber = 1024;
    std::atomic<int> last{-1};
    std::atomic<Clock::rep> shownAt[kMaxNumber] = {}; // when each numbered picture was decoded

private:
    static int Interrupted(void* self) { return static_cast<LibavRtpPlayer*>(self)->m_stop.load() ? 1 : 0; }
    void Loop()
    {
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (!m_stop && av_read_frame(m_in, pkt) >= 0)
        {
            avcodec_send_packet(m_dec, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(m_dec, frame) == 0)
                if (frame->width == kW && frame->height == kH)
                {
                    const int n = ReadNumber(frame->data[0], frame->linesize[0]);
                    if (n >= 0 && n < kMaxNumber)
                        shownAt[n] = Clock::now().time_since_epoch().count();
                    last = n;
                }
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }

    AVFormatContext* m_in = nullptr;
    AVCodecContext* m_dec = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_LibavRtpGlassToGlass(benchmark::State& state)
{
    char folder[] = "/tmp/g2g-XXXXXX";
    if (mkdtemp(folder) == nullptr)
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string sdp = std::string(folder) + "/stream.sdp";
    const uint16_t port = static_cast<uint16_t>(channel_test::FreeUdpPort() & ~1); // RTP even, RTCP next
    {
        std::ofstream f(sdp);
        f << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=g2g\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
          << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
          << "a=fmtp:96 packetization-mode=1\r\n";
    }
    LibavRtpPlayer player;
    AVCodecContext* enc = OpenH264Encoder(1000000);
    AVFormatContext* out = nullptr;
    const std::string url = "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200";
    bool ready = player.Open(sdp) && enc != nullptr &&
                 avformat_alloc_output_context2(&out, nullptr, "rtp", url.c_str()) >= 0;
    AVStream* st = ready ? avformat_new_stream(out, nullptr) : nullptr;
    if (st != nullptr)
    {
        avcodec_parameters_from_context(st->codecpar, enc);
        st->time_base = enc->time_base;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "payload_type", "96", 0);
        ready = avio_open(&out->pb, url.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, &opts) >= 0;
        av_dict_free(&opts);
        out->flush_packets = 1;
    }
    else
        ready = false;
    AVFrame* in = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    in->format = AV_PIX_FMT_YUV420P;
    in->width = kW;
    in->height = kH;
    if (!ready || av_frame_get_buffer(in, 0) < 0)
    {
        state.SkipWithError("libav RTP pipeline did not start");
        ready = false;
    }
    // libavformat's H.264 parser hands a picture on when the next one begins,
    // so picture n is timed while picture n + 1 goes out: each iteration sends
    // one picture and times the one before it.
    std::vector<Clock::time_point> captured(LibavRtpPlayer::kMaxNumber);
    auto send = [&](int number) {
        captured[static_cast<size_t>(number)] = Clock::now(); // the picture's capture
        av_frame_make_writable(in);
        Paint(in->data[0], in->linesize[0], number);
        std::memset(in->data[1], 128, static_cast<size_t>(in->linesize[1]) * kH / 2);
        std::memset(in->data[2], 128, static_cast<size_t>(in->linesize[2]) * kH / 2);
        in->pts = number;
        avcodec_send_frame(enc, in);
        while (avcodec_receive_packet(enc, pkt) == 0)
        {
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = 0;
            av_write_frame(out, pkt);
            av_packet_unref(pkt);
        }
    };
    int number = 1;
    int lost = 0;
    int timed = 0;
    double afterNext = 0;
    if (ready)
        send(number);
    for (auto _ : state)
    {
        if (!ready)
            break;
        const auto pace = captured[static_cast<size_t>(number)] + std::chrono::milliseconds(40);
        std::this_thread::sleep_until(pace);
        send(number + 1);
        while (player.last.load() < number && Clock::now() - pace < std::chrono::milliseconds(500))
            std::this_thread::yield();
        const Clock::rep shown = player.shownAt[number].load();
        if (shown == 0)
        {
            ++lost;
            state.SetIterationTime(0.5);
        }
        else
        {
            const Clock::time_point at{Clock::duration(shown)};
            state.SetIterationTime(
                std::chrono::duration<double>(at - captured[static_cast<size_t>(number)]).count());
            // What is left once the next picture has gone out: the pipeline
            // itself, without the wait for the next picture.
            afterNext += std::chrono::duration<double, std::milli>(at - captured[static_cast<size_t>(number) + 1]).count();
            ++timed;
        }
        ++number;
    }
    state.counters["after_next_picture_ms"] = timed != 0 ? afterNext / timed : 0.0;
    state.counters["not_seen"] = lost;
    player.Stop();
    if (out != nullptr)
    {
        if (ready)
            av_write_trailer(out);
        avio_closep(&out->pb);
        avformat_free_context(out);
    }
    av_packet_free(&pkt);
    av_frame_free(&in);
    avcodec_free_context(&enc);
    std::remove(sdp.c_str());
    rmdir(folder);
}
BENCHMARK(BM_LibavRtpGlassToGlass)->UseManualTime()->Iterations(100);

void BM_LibavcodecEncodeDecode(benchmark::State& state)
{
    const AVCodec* decCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* enc = OpenH264Encoder(1000000);
    AVCodecContext* dec = decCodec ? avcodec_alloc_context3(decCodec) : nullptr;
    if (enc == nullptr || dec == nullptr)
    {
        state.SkipWithError("no H.264 codec");
        avcodec_free_context(&enc);
        avcodec_free_context(&dec);
        return;
    }
    dec->thread_count = 1;
    dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(dec, decCodec, nullptr) < 0)
    {
        state.SkipWithError("codec did not open");
        avcodec_free_context(&enc);
        avcodec_free_context(&dec);
        return;
    }
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    in->format = AV_PIX_FMT_YUV420P;
    in->width = kW;
    in->height = kH;
    av_frame_get_buffer(in, 0);
    int number = 0;
    for (auto _ : state)
    {
        ++number;
        av_frame_make_writable(in);
        Paint(in->data[0], in->linesize[0], number);
        std::memset(in->data[1], 128, static_cast<size_t>(in->linesize[1]) * kH / 2);
        std::memset(in->data[2], 128, static_cast<size_t>(in->linesize[2]) * kH / 2);
        in->pts = number;
        avcodec_send_frame(enc, in);
        while (avcodec_receive_packet(enc, pkt) == 0)
        {
            avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(dec, out) == 0)
                benchmark::DoNotOptimize(ReadNumber(out->data[0], out->linesize[0]));
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&in);
    av_frame_free(&out);
    avcodec_free_context(&enc);
    avcodec_free_context(&dec);
}
BENCHMARK(BM_LibavcodecEncodeDecode)->Iterations(100);
} // namespace
