// Packetizing one 100 KB H.264 access unit (parameter sets and one IDR slice)
// into RTP packets of at most 1,350 payload bytes: our packetizer beside
// libavformat's RTP muxer (FU-A, the same packet size, output to memory).
// Our figure without FEC carries its ratio to the muxer's; the run with
// Reed-Solomon FEC shows what the parity adds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "IQxsEncPacketing.h"

namespace
{
constexpr size_t kFrameBytes = 100 * 1024;
constexpr int kPayload = 1350;

double g_lavf_ns = 0;

std::vector<unsigned char> AccessUnit()
{
    std::vector<unsigned char> au = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x0d, 0xda, 0x05, 0x07, 0xec, 0x04, 0x40,
                                     0, 0, 0, 1, 0x68, 0xce, 0x0f, 0xc8, 0, 0, 0, 1, 0x65};
    while (au.size() < kFrameBytes)
        au.push_back(static_cast<unsigned char>(1 + std::rand() % 255)); // no start code inside
    return au;
}

int CountPacket(void* opaque, uint8_t*, int size)
{
    *static_cast<size_t*>(opaque) += static_cast<size_t>(size);
    return size;
}

void BM_LavfRtpMuxer(benchmark::State& state)
{
    const auto au = AccessUnit();
    AVFormatContext* oc = nullptr;
    avformat_alloc_output_context2(&oc, nullptr, "rtp", nullptr);
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = 1280;
    st->codecpar->height = 720;
    st->time_base = AVRational{1, 90000};
    size_t written = 0;
    const int buf_size = kPayload + 12;
    auto* buf = static_cast<unsigned char*>(av_malloc(buf_size));
    oc->pb = avio_alloc_context(buf, buf_size, 1, &written, nullptr, CountPacket, nullptr);
    oc->pb->max_packet_size = buf_size;
    if (avformat_write_header(oc, nullptr) < 0)
    {
        state.SkipWithError("rtp muxer refused the stream");
        return;
    }
    AVPacket* pkt = av_packet_alloc();
    int64_t pts = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        av_new_packet(pkt, static_cast<int>(au.size()));
        std::copy(au.begin(), au.end(), pkt->data);
        pkt->pts = pkt->dts = pts;
        pts += 3000;
        pkt->stream_index = 0;
        av_write_frame(oc, pkt);
        av_packet_unref(pkt);
    }
    g_lavf_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() /
                static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(au.size()));
    av_packet_free(&pkt);
    av_write_trailer(oc);
    av_freep(&oc->pb->buffer);
    avio_context_free(&oc->pb);
    avformat_free_context(oc);
}

void RunOurs(benchmark::State& state, int fec_status)
{
    const auto au = AccessUnit();
    IQxsEncPacketing* packer = nullptr;
    IQxsEncPacketing::CreateInstance(packer, QXS_VIDEO_CODEC_H264, fec_status >= 0 ? 127 : 0);
    packer->UpdateCfgedPktMtuSize(kPayload, false);
    packer->SetFecStatus(fec_status, 0);
    QxsEncodingBuffer buf;
    buf._virtual_buffer = const_cast<unsigned char*>(au.data());
    buf.m_ulDataLen = au.size();
    unsigned long packets = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        QxsEncodedRtpPktsInfo info;
        packer->Packeting(buf, info);
        packets = info.total_count;
        benchmark::DoNotOptimize(info.packets);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() /
                      static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(au.size()));
    state.counters["packets"] = static_cast<double>(packets);
    if (fec_status < 0 && g_lavf_ns > 0)
        state.counters["ratio_vs_lavf"] = ns / g_lavf_ns;
    IQxsEncPacketing::DestroyInstance(packer);
}

void BM_OursPacketize(benchmark::State& state)
{
    RunOurs(state, -1);
}

void BM_OursPacketizeWithFec(benchmark::State& state)
{
    RunOurs(state, 3);
}
} // namespace

BENCHMARK(BM_LavfRtpMuxer);
BENCHMARK(BM_OursPacketize);
BENCHMARK(BM_OursPacketizeWithFec);
