// CPU per frame of the camera send path beside bare libx264 doing the same
// encoding. Both figures come from the same run of this program:
//
// - BM_SendPath720p30: the synthetic camera (the pattern drawn in this
//   process by libavfilter, or by the ffmpeg program on a pipe where that
//   library cannot be opened), the capture's delivery, the encoder, the
//   packetizer and the sender, through
//   the video SDK: one engine, one send-only session at 1280x720, 30 frames a
//   second, H.264 at kBitRate, its RTP taken by a far end in this program
//   that answers with receiver reports, as a real one does, so that the
//   sender climbs from its modest start to the configured rate and frame rate
//   before the window opens. CPU is this process's plus the camera process's
//   over kSeconds once the stream runs at that rate; frames are the distinct
//   RTP time stamps that arrived, and fps and kbit_s say what was measured.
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
#include <algorithm>
#include <chrono>
#include <cmath>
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
// The longest the sender may take to climb from its modest start to the
// configured rate on the far end's reports.
constexpr int kClimbSeconds = 20;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;
// The send path's figure of this run, for the ratio the bare side prints.
double g_sendPathMsPerFrame = 0;

using processCpu::cpuSeconds;
using processCpu::runningChildrenCpuSeconds;

// The far end of the stream on a loopback RTP port and the RTCP port above
// it: counts distinct time stamps and bytes from the moment Mark() is called,
// and answers as a receiver does, with a receiver report about the stream
// every kReportMs (loss, interarrival jitter, the highest sequence number and
// the last sender report with the delay since it, from which the sender
// takes the round trip). Without these reports the sender keeps its modest
// start for the call.
class RtpSink
{
public:
    RtpSink(uint16_t port, uint16_t senderRtcpPort)
    {
        m_fd = Bind(port);
        m_rtcpFd = Bind(static_cast<uint16_t>(port + 1));
        m_sender.sin_family = AF_INET;
        m_sender.sin_port = htons(senderRtcpPort);
        m_sender.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = m_fd >= 0 && m_rtcpFd >= 0;
        if (m_ok)
            m_thread = std::thread([this] { Loop(); });
    }
    ~RtpSink()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_fd, m_rtcpFd})
            if (fd >= 0)
                close(fd);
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
    // Bits a second over the last whole second.
    double LastSecondKbits() const { return static_cast<double>(m_lastSecondBytes.load()) * 8 / 1000; }
    size_t LastSecondFrames() const { return m_lastSecondFrames; }
    int ReportsSent() const { return m_reports; }

private:
    static constexpr int kReportMs = 1000;
    static constexpr uint32_t kOwnSsrc = 0x5eed0001;

    static int Bind(uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int big = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        {
            close(fd);
            return -1;
        }
        return fd;
    }
    static uint32_t Read32(const uint8_t* p)
    {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    static void Put32(std::vector<uint8_t>& out, uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    }
    static double NowSeconds()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void OnRtp(const uint8_t* p, size_t n, double now)
    {
        const uint16_t seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
        const uint32_t ts = Read32(p + 4);
        m_ssrc = Read32(p + 8);
        if (m_received == 0)
            m_baseSeq = m_maxSeq = seq;
        else if (static_cast<int16_t>(seq - m_maxSeq) > 0)
        {
            if (seq < m_maxSeq)
                m_cycles += 65536;
            m_maxSeq = seq;
        }
        ++m_received;
        // Interarrival jitter in 90 kHz units, as a receiver computes it.
        const double transit = now * 90000.0 - ts;
        if (m_received > 1)
            m_jitter += (std::abs(transit - m_transit) - m_jitter) / 16;
        m_transit = transit;
        m_secondBytes += n;
        m_secondStamps.insert(ts);
        if (!m_count)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_stamps.insert(ts);
        m_bytes += static_cast<uint64_t>(n);
    }

    void OnRtcp(const uint8_t* p, size_t n, double now)
    {
        // A sender report: its NTP time's middle 32 bits, for the next report's round trip.
        if (n >= 28 && (p[0] >> 6) == 2 && p[1] == 200)
        {
            m_lastSr = Read32(p + 10);
            m_lastSrAt = now;
        }
    }

    void SendReport(double now)
    {
        if (m_received == 0)
            return;
        const uint32_t highest = m_cycles + m_maxSeq;
        const int64_t expected = static_cast<int64_t>(highest) - m_baseSeq + 1;
        const int64_t lost = std::max<int64_t>(expected - static_cast<int64_t>(m_received), 0);
        const int64_t expectedNow = expected - m_expectedPrior;
        const int64_t receivedNow = static_cast<int64_t>(m_received - m_receivedPrior);
        m_expectedPrior = expected;
        m_receivedPrior = m_received;
        const int64_t lostNow = expectedNow - receivedNow;
        const uint32_t fraction =
            expectedNow > 0 && lostNow > 0 ? static_cast<uint32_t>((lostNow << 8) / expectedNow) : 0;
        std::vector<uint8_t> rr;
        Put32(rr, 0x81u << 24 | 201u << 16 | 7u); // V=2, one block, RR, 8 words
        Put32(rr, kOwnSsrc);
        Put32(rr, m_ssrc);
        Put32(rr, std::min<uint32_t>(fraction, 255) << 24 | (static_cast<uint32_t>(lost) & 0xffffff));
        Put32(rr, highest);
        Put32(rr, static_cast<uint32_t>(m_jitter));
        Put32(rr, m_lastSr);
        Put32(rr, m_lastSr == 0 ? 0 : static_cast<uint32_t>((now - m_lastSrAt) * 65536));
        if (sendto(m_rtcpFd, rr.data(), rr.size(), 0, reinterpret_cast<const sockaddr*>(&m_sender),
                   sizeof m_sender) == static_cast<ssize_t>(rr.size()))
            ++m_reports;
    }

    void Loop()
    {
        std::vector<uint8_t> buf(65536);
        double nextReport = NowSeconds() + kReportMs / 1000.0;
        double nextSecond = NowSeconds() + 1;
        while (!m_stop)
        {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_rtcpFd, POLLIN, 0}};
            poll(p, 2, 20);
            const double now = NowSeconds();
            for (int i = 0; i < 2; ++i)
            {
                if ((p[i].revents & POLLIN) == 0)
                    continue;
                const ssize_t n = recv(p[i].fd, buf.data(), buf.size(), 0);
                if (n >= 12 && i == 0)
                    OnRtp(buf.data(), static_cast<size_t>(n), now);
                else if (n > 0 && i == 1)
                    OnRtcp(buf.data(), static_cast<size_t>(n), now);
            }
            if (now >= nextReport)
            {
                SendReport(now);
                nextReport = now + kReportMs / 1000.0;
            }
            if (now >= nextSecond)
            {
                m_lastSecondBytes = m_secondBytes;
                m_lastSecondFrames = m_secondStamps.size();
                m_secondBytes = 0;
                m_secondStamps.clear();
                nextSecond += 1;
            }
        }
    }

    int m_fd = -1;
    int m_rtcpFd = -1;
    sockaddr_in m_sender{};
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_count{false};
    std::mutex m_lock; // the time stamps
    std::set<uint32_t> m_stamps;
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<int> m_reports{0};
    // What the receiver keeps for its reports (the loop's thread only).
    uint32_t m_ssrc = 0;
    uint16_t m_baseSeq = 0, m_maxSeq = 0;
    uint32_t m_cycles = 0;
    uint64_t m_received = 0, m_receivedPrior = 0;
    int64_t m_expectedPrior = 0;
    double m_jitter = 0, m_transit = 0;
    uint32_t m_lastSr = 0;
    double m_lastSrAt = 0;
    uint64_t m_secondBytes = 0;
    std::set<uint32_t> m_secondStamps;
    std::atomic<uint64_t> m_lastSecondBytes{0};
    std::atomic<size_t> m_lastSecondFrames{0};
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
        RtpSink sink(far, static_cast<uint16_t>(local + 1));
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
        // The camera starts and the sender climbs from its modest start on
        // the sink's reports: the window opens once a whole second carried
        // the configured frame rate and nine tenths of the configured rate
        // (or after kClimbSeconds, and the counters say what it reached).
        const auto climbEnd = std::chrono::steady_clock::now() + std::chrono::seconds(kClimbSeconds);
        while (std::chrono::steady_clock::now() < climbEnd &&
               (sink.LastSecondFrames() + 1 < static_cast<size_t>(kFps) ||
                sink.LastSecondKbits() < 0.9 * kBitRate / 1000))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double climbed = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                             (climbEnd - std::chrono::seconds(kClimbSeconds)))
                                   .count();
        // Two seconds more at the reached rate, so the encoder has settled on it.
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
        state.counters["climb_s"] = climbed;
        state.counters["reports"] = sink.ReportsSent();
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
