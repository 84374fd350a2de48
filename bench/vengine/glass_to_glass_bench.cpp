// Glass to glass on loopback: each picture carries its number in the luma
// plane (16 blocks, light = 1), the receiving channel's sink reads it back,
// and the time from handing the picture to the sending channel's encoder to
// its decoded delivery is one iteration. Beside it, libavcodec's H.264
// encoder and decoder on the same pictures in one thread.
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
#include <libavutil/opt.h>
}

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

void BM_LibavcodecEncodeDecode(benchmark::State& state)
{
    const AVCodec* encCodec = avcodec_find_encoder(AV_CODEC_ID_H264);
    const AVCodec* decCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* enc = encCodec ? avcodec_alloc_context3(encCodec) : nullptr;
    AVCodecContext* dec = decCodec ? avcodec_alloc_context3(decCodec) : nullptr;
    if (enc == nullptr || dec == nullptr)
    {
        state.SkipWithError("no H.264 codec");
        return;
    }
    enc->width = kW;
    enc->height = kH;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 30};
    enc->bit_rate = 1000000;
    enc->max_b_frames = 0;
    enc->thread_count = 1;
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
    dec->thread_count = 1;
    dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(enc, encCodec, nullptr) < 0 || avcodec_open2(dec, decCodec, nullptr) < 0)
    {
        state.SkipWithError("codec did not open");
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
