// CPU and memory of a 720p30 call through the video SDK beside an ffmpeg
// RTP pair doing the same job (x264 ultrafast, zero latency, one process per
// side). Each run lasts kSeconds; CPU is reported per side in percent of one
// core, memory as the resident growth of the process for the call.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "mediasdk/MediaSdk.h"
#include "peer_tools.h"
#include "webrtc/video_render.h"

namespace
{
constexpr int kSeconds = 4;

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long ResidentKb()
{
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_SdkCall720p30(benchmark::State& state)
{
    setenv("CONFCLIENT_SYNTHETIC_CAMERA", "1", 1);
    if (MediaEngineGlobal::Startup(nullptr) != 0)
    {
        state.SkipWithError("SDK start-up failed");
        return;
    }
    for (auto _ : state)
    {
        const long rssBefore = ResidentKb();
        IVideoCommunicationApi* engine = nullptr;
        IVideoCommunicationApi::CreateInstance(engine);
        tagVieCaptureSourceInfo cam;
        cam.m_ulWidth = 1280;
        cam.m_ulHeight = 720;
        cam.m_ulFrameRate = 30;
        std::strcpy(cam.m_szText, "synthetic:testsrc2");
        cam.m_ulTextLength = static_cast<uint32_t>(std::strlen(cam.m_szText));
        IVideoCaptureSource* source = nullptr;
        if (IVideoCaptureSource::CreateInstance(source, cam) != 0 || source->Start() != 0)
        {
            state.SkipWithError("no synthetic camera");
            break;
        }
        IVideoSessionApi *a = nullptr, *b = nullptr;
        engine->CreateSession(a, 1, 0);
        engine->CreateSession(b, 2, 0);
        MediaVideoCodecArray codecs;
        for (MediaVideoCodecSide* side : {&codecs.m_stSend, &codecs.m_stRecv})
        {
            side->m_stNegotiated.m_ucPayloadType = 96;
            side->m_stNegotiated.m_ulWidth = 1280;
            side->m_stNegotiated.m_ulHeight = 720;
            side->m_stNegotiated.m_ulBitRate = 2000000;
            side->m_stNegotiated.m_ulSingleNal = 0;
            side->m_arAvailable[0] = side->m_stNegotiated;
            side->m_ulCount = 1;
        }
        const uint16_t pa = peer_tools::FreeRtpPort(), pb = peer_tools::FreeRtpPort();
        a->Init({}, codecs, {}, {"127.0.0.1", pa, static_cast<uint16_t>(pa + 1), "127.0.0.1", pb,
                                 static_cast<uint16_t>(pb + 1)}, {}, {});
        b->Init({}, codecs, {}, {"127.0.0.1", pb, static_cast<uint16_t>(pb + 1), "127.0.0.1", pa,
                                 static_cast<uint16_t>(pa + 1)}, {}, {});
        webrtc::MemoryRenderSurface surface(1280, 720);
        VideoRenderParams place;
        place.m_ulWindow = reinterpret_cast<uint64_t>(static_cast<webrtc::VideoRenderSurface*>(&surface));
        place.m_fRight = 1.0f;
        place.m_fBottom = 1.0f;
        b->AddRender(place);
        b->Start(VSESS_DIRECTION_RECV);
        a->Start(VSESS_DIRECTION_SEND);
        engine->BindCaptureSource(source, VSESS_CAMERA);

        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const int shown0 = surface.Presents();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        const int shown = surface.Presents() - shown0;
        const long rssCall = ResidentKb() - rssBefore;

        engine->UnBindCaptureSource(VSESS_CAMERA);
        b->StopRender();
        engine->DestroySession(a);
        engine->DestroySession(b);
        IVideoCaptureSource::DestroyInstance(source);
        IVideoCommunicationApi::DestroyInstance(engine);

        state.SetIterationTime(wall);
        state.counters["cpu_pct_per_side"] = 100.0 * cpu / wall / 2.0;
        state.counters["frames_shown_per_s"] = shown / wall;
        state.counters["call_rss_MB"] = static_cast<double>(rssCall) / 1024.0;
    }
    MediaEngineGlobal::Shutdown();
}
BENCHMARK(BM_SdkCall720p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FfmpegPair720p30(benchmark::State& state)
{
    if (!peer_tools::HaveTool("ffmpeg"))
    {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    for (auto _ : state)
    {
        peer_tools::TempDir dir;
        const uint16_t port = peer_tools::FreeRtpPort();
        {
            std::ofstream sdp(dir / "in.sdp");
            sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                << "a=fmtp:96 packetization-mode=1\r\n";
        }
        const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = std::chrono::steady_clock::now();
        peer_tools::Process rx({"ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
                                "-i", dir / "in.sdp", "-t", std::to_string(kSeconds), "-f", "null", "-"},
                               dir / "rx.out", dir / "rx.err");
        peer_tools::WaitUdpBound(port, std::chrono::seconds(10));
        peer_tools::Process tx({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                "testsrc2=size=1280x720:rate=30", "-t", std::to_string(kSeconds), "-c:v", "libx264",
                                "-preset", "ultrafast", "-tune", "zerolatency", "-b:v", "2M", "-pix_fmt", "yuv420p",
                                "-f", "rtp", "-payload_type", "96",
                                "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200"},
                               dir / "tx.out", dir / "tx.err");
        tx.Wait(std::chrono::seconds(kSeconds + 10));
        rx.Wait(std::chrono::seconds(kSeconds + 10));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
        state.SetIterationTime(wall);
        // Per second of video: the receiver's probing makes the run longer
        // than the kSeconds of pictures both sides handle.
        state.counters["cpu_pct_per_side"] = 100.0 * cpu / kSeconds / 2.0;
    }
}
BENCHMARK(BM_FfmpegPair720p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
} // namespace
