// CPU, glass-to-glass latency and memory of a 720p30 call through the video
// SDK beside an ffmpeg RTP pair doing the same job (x264 ultrafast, zero
// latency, one process per side). Each run lasts kSeconds; CPU is reported per
// side in percent of one core, memory as the resident growth of the process
// for the call, latency as the median and 90th percentile from a picture
// captured to the same picture drawn on the far side (glass_latency.h).
//
// Where the capture time is taken: for the SDK, when the camera's picture is
// drawn in the local preview (so the figure leaves out the preview's own
// drawing, a few milliseconds); for ffmpeg, when the benchmark hands the
// picture to the sender's input, and the far side's picture when the
// receiver's decoded picture reaches the benchmark.
//
// CPU is counted for the same work on both sides: over a window of kSeconds
// once everything runs, the benchmark's own process plus the processes it
// started, read from /proc while they run. So our camera's pattern drawing
// (in this process, or in an ffmpeg process where libavfilter cannot be
// opened) counts as the ffmpeg sender's own pattern source does, and neither
// side pays for start-ups: the ffmpeg pair runs a second longer at each end
// than the window it is measured in. The call's memory holds libavfilter's
// pages once the camera has drawn (the library stays loaded).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "glass_latency.h"
#include "mediasdk/MediaSdk.h"
#include "peer_process_core.h"
#include "peer_tools.h"
#include "process_cpu.h"
#include "webrtc/video_render.h"

namespace
{
constexpr int kSeconds = 4;

using processCpu::cpuSeconds;
using processCpu::runningChildrenCpuSeconds;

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
        glass::TimedSurface surface(1280, 720);
        glass::TimedSurface preview(320, 180);
        VideoRenderParams previewPlace;
        previewPlace.m_ulWindow = reinterpret_cast<uint64_t>(static_cast<webrtc::VideoRenderSurface*>(&preview));
        previewPlace.m_fRight = 1.0f;
        previewPlace.m_fBottom = 1.0f;
        source->AddPreview(previewPlace);
        VideoRenderParams place;
        place.m_ulWindow = reinterpret_cast<uint64_t>(static_cast<webrtc::VideoRenderSurface*>(&surface));
        place.m_fRight = 1.0f;
        place.m_fBottom = 1.0f;
        b->AddRender(place);
        b->Start(VSESS_DIRECTION_RECV);
        a->Start(VSESS_DIRECTION_SEND);
        engine->BindCaptureSource(source, VSESS_CAMERA);

        const double cpu0 = cpuSeconds(RUSAGE_SELF) + runningChildrenCpuSeconds();
        const size_t shown0 = surface.Shots().size();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The camera process is still running here: its CPU is read from /proc.
        const double cpu = cpuSeconds(RUSAGE_SELF) + runningChildrenCpuSeconds() - cpu0;
        const size_t shown = surface.Shots().size() - shown0;
        const long rssCall = ResidentKb() - rssBefore;
        const glass::Summary latency = glass::Latencies(preview.Shots(), surface.Shots(), t0 + std::chrono::seconds(1));

        source->RemovePreview(static_cast<webrtc::VideoRenderSurface*>(&preview));
        engine->UnBindCaptureSource(VSESS_CAMERA);
        b->StopRender();
        engine->DestroySession(a);
        engine->DestroySession(b);
        IVideoCaptureSource::DestroyInstance(source);
        IVideoCommunicationApi::DestroyInstance(engine);

        state.SetIterationTime(wall);
        state.counters["cpu_pct_per_side"] = 100.0 * cpu / wall / 2.0;
        state.counters["frames_shown_per_s"] = static_cast<double>(shown) / wall;
        state.counters["call_rss_MB"] = static_cast<double>(rssCall) / 1024.0;
        state.counters["glass_p50_ms"] = latency.p50_ms;
        state.counters["glass_p90_ms"] = latency.p90_ms;
        state.counters["glass_pictures"] = static_cast<double>(latency.matched);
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
        // Each side runs a second before and after the measured window.
        const std::string runFor = std::to_string(kSeconds + 2);
        testSupport::peerProcessCore rx, tx;
        if (!rx.start({"ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
                       "-i", dir / "in.sdp", "-t", runFor, "-f", "null", "-"},
                      dir / "rx.out", dir / "rx.err"))
        {
            state.SkipWithError("the ffmpeg receiver did not start");
            break;
        }
        peer_tools::WaitUdpBound(port, std::chrono::seconds(10));
        if (!tx.start({"ffmpeg",
                       "-nostdin",
                       "-loglevel",
                       "error",
                       "-re",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=1280x720:rate=30",
                       "-t",
                       runFor,
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-tune",
                       "zerolatency",
                       "-b:v",
                       "2M",
                       "-pix_fmt",
                       "yuv420p",
                       "-f",
                       "rtp",
                       "-payload_type",
                       "96",
                       "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200"},
                      dir / "tx.out", dir / "tx.err"))
        {
            state.SkipWithError("the ffmpeg sender did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu0 = runningChildrenCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        const double cpu = runningChildrenCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        tx.waitExit(std::chrono::seconds(kSeconds + 10));
        rx.waitExit(std::chrono::seconds(kSeconds + 10));
        state.SetIterationTime(wall);
        state.counters["cpu_pct_per_side"] = 100.0 * cpu / wall / 2.0;
    }
}
BENCHMARK(BM_FfmpegPair720p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same pictures through an ffmpeg sender and receiver: the benchmark
// feeds the sender 720p30 test-pattern pictures at their pace through a pipe
// and reads the receiver's decoded pictures from another.
void BM_FfmpegLatency720p30(benchmark::State& state)
{
    if (!peer_tools::HaveTool("ffmpeg"))
    {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    constexpr int kW = 1280, kH = 720, kRate = 30;
    constexpr size_t kFrame = size_t(kW) * kH * 3 / 2;
    for (auto _ : state)
    {
        peer_tools::TempDir dir;
        // Two seconds of the pattern, sent in a loop (pictures a second apart differ).
        if (peer_tools::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                             "testsrc2=size=1280x720:rate=30", "-frames:v", "60", "-pix_fmt", "yuv420p", "-f",
                             "rawvideo", dir / "pattern.yuv"},
                            dir / "gen.out", dir / "gen.err") != 0)
        {
            state.SkipWithError("ffmpeg could not make the pattern");
            break;
        }
        const std::vector<unsigned char> pattern = peer_tools::ReadBytes(dir / "pattern.yuv");
        const size_t pictures = pattern.size() / kFrame;
        const uint16_t port = peer_tools::FreeRtpPort();
        {
            std::ofstream sdp(dir / "in.sdp");
            sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                << "a=fmtp:96 packetization-mode=1\r\n";
        }
        const std::string txPipe = dir / "tx.yuv", rxPipe = dir / "rx.yuv";
        if (pictures == 0 || mkfifo(txPipe.c_str(), 0600) != 0 || mkfifo(rxPipe.c_str(), 0600) != 0)
        {
            state.SkipWithError("no pattern or no pipes");
            break;
        }
        testSupport::peerProcessCore rx, tx;
        if (!rx.start({"ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp", "-flags",
                       "low_delay", "-probesize", "100000", "-analyzeduration", "300000", "-i", dir / "in.sdp", "-f",
                       "rawvideo", "-pix_fmt", "yuv420p", "-flush_packets", "1", "-y", rxPipe},
                      dir / "rx.out", dir / "rx.err"))
        {
            state.SkipWithError("the ffmpeg receiver did not start");
            break;
        }
        std::vector<glass::Shot> drawn;
        std::thread reader([&] {
            const int fd = open(rxPipe.c_str(), O_RDONLY);
            if (fd < 0)
                return;
            std::vector<unsigned char> picture(kFrame);
            size_t have = 0;
            ssize_t n;
            while ((n = read(fd, picture.data() + have, kFrame - have)) > 0)
            {
                have += static_cast<size_t>(n);
                if (have == kFrame)
                {
                    drawn.push_back(glass::FromLuma(picture.data(), kW, kW, kH));
                    have = 0;
                }
            }
            close(fd);
        });
        peer_tools::WaitUdpBound(port, std::chrono::seconds(10));
        // Not started, the sender leaves the pipe unopened: the feed below
        // gives up after its wait, and the receiver draws nothing.
        tx.start({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                  "1280x720", "-framerate", std::to_string(kRate), "-i", txPipe, "-c:v", "libx264", "-preset",
                  "ultrafast", "-tune", "zerolatency", "-b:v", "2M", "-pix_fmt", "yuv420p", "-f", "rtp",
                  "-payload_type", "96", "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200"},
                 dir / "tx.out", dir / "tx.err");
        std::vector<glass::Shot> captured;
        const auto t0 = glass::Clock::now();
        {
            // The sender opens its input once it runs (no reader yet: ENXIO).
            int fd = -1;
            while ((fd = open(txPipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
                   glass::Clock::now() < t0 + std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (fd >= 0)
                fcntl(fd, F_SETFL, 0);
            for (int i = 0; fd >= 0 && i < kSeconds * kRate; ++i)
            {
                std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000000LL * i / kRate));
                const unsigned char* p = pattern.data() + (static_cast<size_t>(i) % pictures) * kFrame;
                captured.push_back(glass::FromLuma(p, kW, kW, kH));
                size_t off = 0;
                ssize_t n;
                while (off < kFrame && (n = write(fd, p + off, kFrame - off)) > 0)
                    off += static_cast<size_t>(n);
            }
            if (fd >= 0)
                close(fd);
        }
        tx.waitExit(std::chrono::seconds(10));
        // The last pictures on their way, then the receiver is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rx.stop();
        // A reader still waiting for a receiver that never wrote is let go.
        const int unblock = open(rxPipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0)
            close(unblock);
        reader.join();
        if (drawn.empty())
        {
            const std::string why = "the receiver drew nothing: " + peer_tools::ReadText(dir / "rx.err") +
                                    peer_tools::ReadText(dir / "tx.err");
            state.SkipWithError(why.c_str());
            break;
        }
        const glass::Summary latency = glass::Latencies(captured, drawn, t0 + std::chrono::seconds(1));
        state.SetIterationTime(std::chrono::duration<double>(glass::Clock::now() - t0).count());
        state.counters["frames_shown_per_s"] = static_cast<double>(drawn.size()) / kSeconds;
        state.counters["glass_p50_ms"] = latency.p50_ms;
        state.counters["glass_p90_ms"] = latency.p90_ms;
        state.counters["glass_pictures"] = static_cast<double>(latency.matched);
    }
}
BENCHMARK(BM_FfmpegLatency720p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
} // namespace
