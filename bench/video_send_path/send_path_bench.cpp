// CPU per frame of the camera send path beside bare libx264 doing the same
// encoding. Both figures come from the same run of this program:
//
// - BM_SendPath720p30: the synthetic camera (the pattern drawn in this
//   process by libavfilter, or by the ffmpeg program on a pipe where that
//   library cannot be opened), the capture's delivery, the encoder, the
//   packetizer and the sender, through
//   the video SDK: one engine, one send-only session at 1280x720, 30 frames a
//   second, H.264 at kBitRate, its RTP drained by a socket of this program.
//   CPU is this process's plus the camera process's over kSeconds once the
//   stream runs; frames are the distinct RTP time stamps that arrived.
// - BM_BareX264_720p30: the same testsrc2 pictures (made by the same ffmpeg
//   pattern beforehand, held in memory) fed to libx264 directly at the same
//   pace, with the parameters our encoder builds for the same configuration
//   (QxsSoftEncoder::BuildX264Params), the access unit copied out once as the
//   encoder does. CPU is this process's over the same number of seconds.
//
// Counters: cpu_ms_per_frame, fps and kbit_s on both (the send path's camera
// process apart as well, camera_ms_per_frame); the bare side also prints
// send_path_over_bare, the ratio of the two cpu_ms_per_frame figures.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "QxsSoftEncoder.h"
#include "mediasdk/MediaSdk.h"
#include "peer_tools.h"
#include "process_cpu.h"

extern "C"
{
#include <x264.h>
}

namespace
{
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kBitRate = 2000000;
constexpr int kMtu = 1200;
constexpr int kSeconds = 6;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;
// The send path's figure of this run, for the ratio the bare side prints.
double g_sendPathMsPerFrame = 0;

using processCpu::cpuSeconds;
using processCpu::runningChildrenCpuSeconds;

// Counts what arrives on a loopback RTP port: distinct time stamps and bytes,
// from the moment Mark() is called.
class RtpSink
{
public:
    explicit RtpSink(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int big = 4 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        m_thread = std::thread([this] { Loop(); });
    }
    ~RtpSink()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    bool ok() const { return m_ok; }
    void Mark() { m_count = true; }
    void Freeze() { m_count = false; }
    size_t Frames()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stamps.size();
    }
    uint64_t Bytes() const { return m_bytes; }

private:
    void Loop()
    {
        std::vector<uint8_t> buf(65536);
        while (!m_stop)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
            if (n < 12 || !m_count)
                continue;
            const uint32_t ts =
                uint32_t(buf[4]) << 24 | uint32_t(buf[5]) << 16 | uint32_t(buf[6]) << 8 | buf[7];
            std::lock_guard<std::mutex> lock(m_lock);
            m_stamps.insert(ts);
            m_bytes += static_cast<uint64_t>(n);
        }
    }
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_count{false};
    std::mutex m_lock; // the time stamps
    std::set<uint32_t> m_stamps;
    std::atomic<uint64_t> m_bytes{0};
    std::thread m_thread;
};

void BM_SendPath720p30(benchmark::State& state)
{
    if (!peer_tools::HaveTool("ffmpeg"))
    {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    setenv("CONFCLIENT_SYNTHETIC_CAMERA", "1", 1);
    if (MediaEngineGlobal::Startup(nullptr) != 0)
    {
        state.SkipWithError("SDK start-up failed");
        return;
    }
    for (auto _ : state)
    {
        const uint16_t local = peer_tools::FreeRtpPort(), far = peer_tools::FreeRtpPort();
        RtpSink sink(far);
        if (!sink.ok())
        {
            state.SkipWithError("no RTP port");
            break;
        }
        IVideoCommunicationApi* engine = nullptr;
        IVideoCommunicationApi::CreateInstance(engine);
        tagVieCaptureSourceInfo cam;
        cam.m_ulWidth = kWidth;
        cam.m_ulHeight = kHeight;
        cam.m_ulFrameRate = kFps;
        std::strcpy(cam.m_szText, "synthetic:testsrc2");
        cam.m_ulTextLength = static_cast<uint32_t>(std::strlen(cam.m_szText));
        IVideoCaptureSource* source = nullptr;
        if (IVideoCaptureSource::CreateInstance(source, cam) != 0 || source->Start() != 0)
        {
            state.SkipWithError("no synthetic camera");
            break;
        }
        IVideoSessionApi* session = nullptr;
        engine->CreateSession(session, 1, 0);
        MediaVideoCodecArray codecs;
        for (MediaVideoCodecSide* side : {&codecs.m_stSend, &codecs.m_stRecv})
        {
            side->m_stNegotiated.m_ucPayloadType = 96;
            side->m_stNegotiated.m_ulWidth = kWidth;
            side->m_stNegotiated.m_ulHeight = kHeight;
            side->m_stNegotiated.m_ulFrameRate = kFps;
            side->m_stNegotiated.m_ulBitRate = kBitRate;
            side->m_stNegotiated.m_ulPacketMtu = kMtu;
            side->m_stNegotiated.m_ulSingleNal = 0;
            side->m_arAvailable[0] = side->m_stNegotiated;
            side->m_ulCount = 1;
        }
        session->Init({}, codecs, {},
                      {"127.0.0.1", local, static_cast<uint16_t>(local + 1), "127.0.0.1", far,
                       static_cast<uint16_t>(far + 1)},
                      {}, {});
        session->Start(VSESS_DIRECTION_SEND);
        engine->BindCaptureSource(source, VSESS_CAMERA);
        // The camera process starts and the encoder settles on its rate.
        std::this_thread::sleep_for(std::chrono::seconds(2));

        const double camera0 = runningChildrenCpuSeconds();
        const double cpu0 = cpuSeconds(RUSAGE_SELF) + camera0;
        sink.Mark();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        const double camera = runningChildrenCpuSeconds() - camera0;
        const double cpu = cpuSeconds(RUSAGE_SELF) + camera + camera0 - cpu0;
        sink.Freeze();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t frames = sink.Frames();

        engine->UnBindCaptureSource(VSESS_CAMERA);
        engine->DestroySession(session);
        IVideoCaptureSource::DestroyInstance(source);
        IVideoCommunicationApi::DestroyInstance(engine);

        if (frames == 0)
        {
            state.SkipWithError("no frame was sent");
            break;
        }
        state.SetIterationTime(wall);
        g_sendPathMsPerFrame = 1000.0 * cpu / static_cast<double>(frames);
        state.counters["cpu_ms_per_frame"] = g_sendPathMsPerFrame;
        state.counters["camera_ms_per_frame"] = 1000.0 * camera / static_cast<double>(frames);
        state.counters["cpu_pct"] = 100.0 * cpu / wall;
        state.counters["fps"] = static_cast<double>(frames) / wall;
        state.counters["kbit_s"] = static_cast<double>(sink.Bytes()) * 8 / wall / 1000;
    }
    MediaEngineGlobal::Shutdown();
}
BENCHMARK(BM_SendPath720p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BareX264_720p30(benchmark::State& state)
{
    if (!peer_tools::HaveTool("ffmpeg"))
    {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    for (auto _ : state)
    {
        // The camera's own pattern, as many pictures as the window holds.
        peer_tools::TempDir dir;
        const std::string frames = std::to_string(kSeconds * kFps);
        if (peer_tools::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                             "testsrc2=size=1280x720:rate=30", "-frames:v", frames, "-pix_fmt", "yuv420p",
                             "-f", "rawvideo", dir / "pattern.yuv"},
                            dir / "gen.out", dir / "gen.err") != 0)
        {
            state.SkipWithError("ffmpeg could not make the pattern");
            break;
        }
        const std::vector<unsigned char> pattern = peer_tools::ReadBytes(dir / "pattern.yuv");
        const size_t pictures = pattern.size() / kFrameBytes;
        if (pictures == 0)
        {
            state.SkipWithError("no pattern");
            break;
        }
        QxsEncodingParam p;
        p.m_stVideoSize = QXS_VIDEO_SIZE_TYPE(kWidth, kHeight);
        p.m_uiFrameRate = kFps;
        p.m_uiBitRate = kBitRate;
        p.m_uiMaxSliceLen = kMtu;
        x264_param_t param;
        QxsSoftEncoder::BuildX264Params(p, param);
        x264_t* x = x264_encoder_open(&param);
        x264_picture_t pic;
        x264_picture_init(&pic);
        pic.img.i_csp = X264_CSP_I420;
        pic.img.i_plane = 3;
        pic.img.i_stride[0] = kWidth;
        pic.img.i_stride[1] = pic.img.i_stride[2] = kWidth / 2;
        std::vector<unsigned char> out(kFrameBytes);
        uint64_t bytes = 0;
        size_t encoded = 0;
        const auto period = std::chrono::microseconds(1000000 / kFps);
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < pictures; ++i)
        {
            std::this_thread::sleep_until(t0 + period * static_cast<int>(i));
            unsigned char* y = const_cast<unsigned char*>(pattern.data()) + i * kFrameBytes;
            pic.img.plane[0] = y;
            pic.img.plane[1] = y + kWidth * kHeight;
            pic.img.plane[2] = y + kWidth * kHeight * 5 / 4;
            pic.i_pts = static_cast<int64_t>(i) * 3000;
            x264_nal_t* nals = nullptr;
            int n = 0;
            x264_picture_t pic_out;
            if (x264_encoder_encode(x, &nals, &n, &pic, &pic_out) > 0)
            {
                size_t off = 0;
                for (int k = 0; k < n && off + static_cast<size_t>(nals[k].i_payload) <= out.size(); ++k)
                {
                    std::memcpy(out.data() + off, nals[k].p_payload, static_cast<size_t>(nals[k].i_payload));
                    off += static_cast<size_t>(nals[k].i_payload);
                }
                bytes += off;
                ++encoded;
            }
        }
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        x264_encoder_close(x);
        state.SetIterationTime(wall);
        const double msPerFrame = 1000.0 * cpu / static_cast<double>(encoded);
        state.counters["cpu_ms_per_frame"] = msPerFrame;
        if (g_sendPathMsPerFrame > 0)
            state.counters["send_path_over_bare"] = g_sendPathMsPerFrame / msPerFrame;
        state.counters["cpu_pct"] = 100.0 * cpu / wall;
        state.counters["fps"] = static_cast<double>(encoded) / wall;
        state.counters["kbit_s"] = static_cast<double>(bytes) * 8 / wall / 1000;
    }
}
BENCHMARK(BM_BareX264_720p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
} // namespace
