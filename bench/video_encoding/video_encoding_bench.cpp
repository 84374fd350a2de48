// Encoding through QxsSoftEncoder / QxsSoftH263Encoder and scaling through our
// processing module, each beside the bare library call doing the same job.
// The bit rate is high enough that the drop filter never drops a frame, so
// both sides encode every frame; the counters report frames per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "QxsSoftEncoder.h"
#include "QxsSoftH263Encoder.h"
#include "webrtc/i420_video_frame.h"
#include "webrtc/video_processing.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
#include <x264.h>
}

namespace
{
int64_t g_now = 1000;
int64_t FakeNow()
{
    return g_now;
}

// A small set of panning textured frames, made once per size.
std::vector<webrtc::I420VideoFrame> MakeFrames(int w, int h, int count)
{
    std::vector<webrtc::I420VideoFrame> frames(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        webrtc::I420VideoFrame& f = frames[static_cast<size_t>(i)];
        f.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
            {
                const uint32_t x = static_cast<uint32_t>(c + i * 3), y = static_cast<uint32_t>(r + i);
                f.buffer(webrtc::kYPlane)[r * w + c] =
                    static_cast<uint8_t>(((x ^ y) & 0x7f) + ((((x / 4) * 2654435761u) ^ ((y / 4) * 40503u)) >> 13 & 0x3f));
            }
        std::memset(f.buffer(webrtc::kUPlane), 120, static_cast<size_t>(f.allocated_size(webrtc::kUPlane)));
        std::memset(f.buffer(webrtc::kVPlane), 136, static_cast<size_t>(f.allocated_size(webrtc::kVPlane)));
    }
    return frames;
}

QxsEncodingParam H264Params(int w, int h)
{
    QxsEncodingParam p;
    p.m_stVideoSize = QXS_VIDEO_SIZE_TYPE(static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
    p.m_uiFrameRate = 30;
    p.m_uiBitRate = 20000000;
    return p;
}

void BM_QxsSoftEncoder(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<webrtc::I420VideoFrame> frames = MakeFrames(w, h, 16);
    QxsSoftEncoder enc;
    enc.SetClock(&FakeNow);
    enc.Init(H264Params(w, h));
    size_t i = 0;
    int64_t encoded = 0;
    for (auto _ : state)
    {
        g_now += 33;
        encoded += enc.Encoding(frames[i++ % frames.size()]) == 0;
        QxsEncodingBuffer b;
        while (enc.QueuedFrames() > 0 && enc.GetEncodedDataBuffer(b) == 0)
            enc.ReturnEncodedDataBuffer(b);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(encoded), benchmark::Counter::kIsRate);
    enc.DeInit();
}

void BM_BareX264(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<webrtc::I420VideoFrame> frames = MakeFrames(w, h, 16);
    x264_param_t param;
    QxsSoftEncoder::BuildX264Params(H264Params(w, h), param);
    x264_t* x = x264_encoder_open(&param);
    x264_picture_t pic;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_I420;
    pic.img.i_plane = 3;
    size_t i = 0;
    int64_t pts = 0, encoded = 0;
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 2);
    for (auto _ : state)
    {
        const webrtc::I420VideoFrame& f = frames[i++ % frames.size()];
        for (int p = 0; p < 3; ++p)
        {
            pic.img.plane[p] = const_cast<uint8_t*>(f.buffer(static_cast<webrtc::PlaneType>(p)));
            pic.img.i_stride[p] = f.stride(static_cast<webrtc::PlaneType>(p));
        }
        pic.i_pts = pts++;
        x264_nal_t* nals = nullptr;
        int n = 0;
        x264_picture_t pic_out;
        if (x264_encoder_encode(x, &nals, &n, &pic, &pic_out) > 0)
        {
            // The same single copy of the access unit the encoder makes.
            size_t off = 0;
            for (int k = 0; k < n; ++k)
            {
                std::memcpy(out.data() + off, nals[k].p_payload, static_cast<size_t>(nals[k].i_payload));
                off += static_cast<size_t>(nals[k].i_payload);
            }
            ++encoded;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(encoded), benchmark::Counter::kIsRate);
    x264_encoder_close(x);
}

void BM_QxsScale(benchmark::State& state)
{
    const std::vector<webrtc::I420VideoFrame> frames = MakeFrames(1920, 1080, 2);
    webrtc::VideoProcessingModule* m = webrtc::VideoProcessingModule::Create(0);
    m->SetTargetResolution(1280, 720, 30);
    size_t i = 0;
    for (auto _ : state)
    {
        webrtc::I420VideoFrame* out = nullptr;
        benchmark::DoNotOptimize(m->PreprocessFrame(frames[i++ % frames.size()], &out));
    }
    webrtc::VideoProcessingModule::Destroy(m);
}

void BM_BareSwscale(benchmark::State& state)
{
    const std::vector<webrtc::I420VideoFrame> frames = MakeFrames(1920, 1080, 2);
    webrtc::I420VideoFrame dst;
    dst.CreateEmptyFrame(1280, 720, 1280, 640, 640);
    SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    size_t i = 0;
    for (auto _ : state)
    {
        const webrtc::I420VideoFrame& f = frames[i++ % frames.size()];
        const uint8_t* src[4] = {f.buffer(webrtc::kYPlane), f.buffer(webrtc::kUPlane), f.buffer(webrtc::kVPlane),
                                 nullptr};
        const int ss[4] = {f.stride(webrtc::kYPlane), f.stride(webrtc::kUPlane), f.stride(webrtc::kVPlane), 0};
        uint8_t* d[4] = {dst.buffer(webrtc::kYPlane), dst.buffer(webrtc::kUPlane), dst.buffer(webrtc::kVPlane),
                         nullptr};
        const int ds[4] = {1280, 640, 640, 0};
        benchmark::DoNotOptimize(sws_scale(sws, src, ss, 0, 1080, d, ds));
    }
    sws_freeContext(sws);
}

void BM_QxsSoftH263Encoder(benchmark::State& state)
{
    const std::vector<webrtc::I420VideoFrame> frames = MakeFrames(352, 288, 16);
    QxsSoftH263Encoder enc;
    enc.SetClock(&FakeNow);
    QxsEncodingParam p;
    p.m_enCodecType = QXS_VIDEO_CODEC_H263;
    p.m_stVideoSize = VS_VAL_CIF;
    p.m_uiFrameRate = 30;
    p.m_uiBitRate = 1000000;
    enc.Init(p);
    size_t i = 0;
    for (auto _ : state)
    {
        g_now += 33;
        enc.Encoding(frames[i++ % frames.size()]);
        QxsEncodingBuffer b;
        while (enc.QueuedFrames() > 0 && enc.GetEncodedDataBuffer(b) == 0)
            enc.ReturnEncodedDataBuffer(b);
    }
    enc.DeInit();
}

void BM_BareAvcodecH263(benchmark::State& state)
{
    const std::vector<webrtc::I420VideoFrame> frames = MakeFrames(352, 288, 16);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->bit_rate = 1000000;
    ctx->width = 352;
    ctx->height = 288;
    ctx->time_base = AVRational{1, 30};
    ctx->gop_size = 45;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->bit_rate_tolerance = 500000;
    ctx->qmin = 10;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    std::vector<unsigned char> out(102400);
    size_t i = 0;
    int64_t pts = 0;
    for (auto _ : state)
    {
        const webrtc::I420VideoFrame& f = frames[i++ % frames.size()];
        for (int p = 0; p < 3; ++p)
        {
            frame->data[p] = const_cast<uint8_t*>(f.buffer(static_cast<webrtc::PlaneType>(p)));
            frame->linesize[p] = f.stride(static_cast<webrtc::PlaneType>(p));
        }
        frame->width = 352;
        frame->height = 288;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->pts = pts++;
        avcodec_send_frame(ctx, frame);
        while (avcodec_receive_packet(ctx, pkt) == 0)
        {
            std::memcpy(out.data(), pkt->data, static_cast<size_t>(std::min<int>(pkt->size, 102400)));
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}
} // namespace

BENCHMARK(BM_QxsSoftEncoder)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareX264)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QxsScale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSwscale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QxsSoftH263Encoder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareAvcodecH263)->Unit(benchmark::kMicrosecond);
