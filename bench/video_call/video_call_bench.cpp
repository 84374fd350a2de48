// A video call through the whole program beside baresip, on the same machine,
// both ends held to the same picture size, frame rate, bit rate and codec
// (H.264), with the audio of the call (PCMU) going both ways as well.
//
// baresip calls the program through kamailio; the program answers by itself.
// The program's camera is the synthetic camera (ffmpeg's testsrc2 pattern,
// drawn inside the program by libavfilter, so its drawing counts in the
// program's CPU); baresip's is a file of the same pattern, read by its
// avformat module (inside baresip, so its reading counts in baresip's CPU).
// baresip decodes the program's video into a display of no window; the
// program draws baresip's into its call view on Qt's offscreen platform.
//
// After the call has settled, both processes are sampled for kWindow: CPU
// (user + system, % of one core), and tshark on the loopback counts each
// direction's video: frames a second (distinct RTP timestamps) and bit rate
// (RTP packets' bytes). A camera process of the program (the ffmpeg program
// drawing the pattern where libavfilter cannot be opened) is reported apart.
// Counters: program_cpu, baresip_cpu and their ratio program/baresip; each
// side's sent fps and kbit/s, so a CPU figure is read beside the work done.
#include "program_call.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace
{
using namespace programCall;

// The work both ends are held to.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kBitrate = 1310720;
constexpr auto kSettle = std::chrono::seconds(6);
constexpr auto kWindow = std::chrono::seconds(15);
constexpr int kBaresipRtp = 30200;
// baresip's camera file is raw pictures, so reading it costs baresip little
// more than a camera would; its avformat source stops at the file's end, so
// the file lasts past the window.
constexpr int kCameraSeconds = 40;

// CPU time of a process (user + system) in seconds, < 0 when it is gone.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14)
            utime = std::stoull(f);
        else if (i == 15)
            stime = std::stoull(f);
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The children of a process (the program's camera).
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d))
    {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent)
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

double cpuOfAll(const std::vector<pid_t>& pids)
{
    double sum = 0;
    for (pid_t p : pids)
        sum += std::max(0.0, cpuSeconds(p));
    return sum;
}

// One direction's video on the wire within the window.
struct videoFlow
{
    std::set<unsigned long> timestamps; // one per picture
    unsigned long long bytes = 0;
    std::set<int> payloadTypes;
};

// tshark's lines "epoch,src,dst,pt,rtp timestamp,udp length": the video
// (payload types 96..127) of each direction between from and to (epoch).
std::map<bool, videoFlow> videoOnWire(const std::string& path, double from, double to)
{
    std::map<bool, videoFlow> flows;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
    {
        double epoch = 0;
        int src = 0, dst = 0, pt = -1, length = 0;
        unsigned long ts = 0;
        if (std::sscanf(l.c_str(), "%lf,%d,%d,%d,%lu,%d", &epoch, &src, &dst, &pt, &ts, &length) != 6 ||
            pt < 96 || epoch < from || epoch > to)
            continue;
        const bool toBaresip = dst >= kBaresipRtp && dst < kBaresipRtp + 10;
        const bool fromBaresip = src >= kBaresipRtp && src < kBaresipRtp + 10;
        if (toBaresip == fromBaresip)
            continue;
        videoFlow& f = flows[fromBaresip];
        f.timestamps.insert(ts);
        f.bytes += static_cast<unsigned long long>(std::max(0, length - 8));
        f.payloadTypes.insert(pt);
    }
    return flows;
}

double wallNow()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

void videoCall(benchmark::State& state)
{
    callSetup setup;
    std::string why;
    bool ok = setup.start(why, true, {"CONFCLIENT_SYNTHETIC_CAMERA=1"});
    // baresip's camera: the program's pattern at the same size and rate.
    const std::string camera = setup.dir() + "/camera.y4m";
    testSupport::peerProcessCore tool, tshark;
    if (ok && tool.run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                            ":rate=" + std::to_string(kFps),
                        "-t", std::to_string(kCameraSeconds), "-pix_fmt", "yuv420p", camera},
                       setup.dir() + "/ffmpeg.log", std::chrono::seconds(120)) != 0)
    {
        ok = false;
        why = "ffmpeg made no camera file";
    }
    const std::string wire = setup.dir() + "/wire.txt";
    if (ok && (!tshark.start({"tshark", "-i",
                              "lo",     "-n",
                              "-f",     "udp",
                              "-o",     "udp.try_heuristic_first:TRUE",
                              "-o",     "rtp.heuristic_rtp:TRUE",
                              "-T",     "fields",
                              "-e",     "frame.time_epoch",
                              "-e",     "udp.srcport",
                              "-e",     "udp.dstport",
                              "-e",     "rtp.p_type",
                              "-e",     "rtp.timestamp",
                              "-e",     "udp.length",
                              "-E",     "separator=,"},
                             wire, setup.dir() + "/tshark.log") ||
               !waitFor([&] { return tshark.log().find("Capturing on") != std::string::npos; },
                        std::chrono::seconds(15))))
    {
        ok = false;
        why = "tshark did not start";
    }
    const std::string video =
        "module avcodec.so\nmodule avformat.so\nmodule fakevideo.so\nvideo_source avformat," + camera +
        "\nvideo_display fakevideo,nil\nvideo_size " + std::to_string(kWidth) + "x" +
        std::to_string(kHeight) + "\nvideo_fps " + std::to_string(kFps) + "\nvideo_bitrate " +
        std::to_string(kBitrate) + "\n";
    if (ok)
        ok = setup.startBaresip(why, setup.m_bs, "bs", 5090, kBaresipRtp, "bsmic", "bsspk",
                                "sip:carol@" + kHost + ":" + std::to_string(kRegistrar), video,
                                ";video_codecs=h264");
    if (ok && !waitFor([&] { return setup.established(setup.m_bs); }, std::chrono::seconds(20)))
    {
        ok = false;
        why = "no call:\n" + setup.m_bs.log();
    }
    if (!ok)
    {
        state.SkipWithError(why.c_str());
        for (auto _ : state)
        {
        }
        return;
    }
    std::this_thread::sleep_for(kSettle);
    const pid_t program = setup.programPid(), baresip = setup.m_bs.pid();
    for (auto _ : state)
    {
        const std::vector<pid_t> camera0 = childrenOf(program);
        const double p0 = cpuSeconds(program), b0 = cpuSeconds(baresip), c0 = cpuOfAll(camera0),
                     w0 = wallNow();
        std::this_thread::sleep_for(kWindow);
        const double p1 = cpuSeconds(program), b1 = cpuSeconds(baresip), c1 = cpuOfAll(camera0),
                     w1 = wallNow();
        const double seconds = w1 - w0;
        state.SetIterationTime(seconds);
        if (p0 < 0 || p1 < 0 || b0 < 0 || b1 < 0)
        {
            state.SkipWithError("a side of the call ended during the window");
            break;
        }
        // tshark writes its lines as it goes: the window's end is in the file
        // once it has stopped.
        tshark.stop();
        const auto flows = videoOnWire(wire, w0, w1);
        const auto flow = [&](bool fromBaresip) {
            const auto it = flows.find(fromBaresip);
            return it == flows.end() ? videoFlow{} : it->second;
        };
        const videoFlow ours = flow(false), theirs = flow(true);
        state.counters["program_cpu"] = 100.0 * (p1 - p0) / seconds;
        state.counters["program_camera_cpu"] = 100.0 * (c1 - c0) / seconds;
        state.counters["baresip_cpu"] = 100.0 * (b1 - b0) / seconds;
        state.counters["program/baresip"] = (b1 - b0) > 0 ? (p1 - p0) / (b1 - b0) : 0.0;
        state.counters["program_fps"] = double(ours.timestamps.size()) / seconds;
        state.counters["baresip_fps"] = double(theirs.timestamps.size()) / seconds;
        state.counters["program_kbps"] = 8.0 * double(ours.bytes) / seconds / 1000.0;
        state.counters["baresip_kbps"] = 8.0 * double(theirs.bytes) / seconds / 1000.0;
        if (ours.timestamps.empty() || theirs.timestamps.empty())
            state.SkipWithError("a direction carried no video in the window");
    }
}
} // namespace

BENCHMARK(videoCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    return programCall::runBenchmarks(argc, argv);
}
