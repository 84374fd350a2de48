// Conversion and scaling at 1080p beside libswscale called directly; frame
// delivery through the capture mailbox to N sinks beside a plain one-slot
// queue that hands the same frame to the same sinks without a copy; window capture of a 1080p window (frames
// per second and CPU per frame) beside ffmpeg -f x11grab on the same private Xvfb, its start-up taken out.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "QxsVideoCaptureBase.h"
#include "peer_process_core.h"
#include "data_capture_module.h"
#include "webrtc/video_conversion.h"

extern "C" {
#include <libswscale/swscale.h>
}

extern char** environ;

namespace
{
constexpr int kW = 1920;
constexpr int kH = 1080;

std::vector<uint8_t> Pattern()
{
    std::vector<uint8_t> bgra(static_cast<size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
        {
            uint8_t* p = &bgra[(static_cast<size_t>(y) * kW + x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    return bgra;
}

void BM_ArgbToI420_Ours(benchmark::State& state)
{
    const std::vector<uint8_t> src = Pattern();
    webrtc::I420VideoFrame f;
    for (auto _ : state)
    {
        f.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2);
        webrtc::ConvertToI420(webrtc::kARGB, src.data(), 0, 0, kW, kH, src.size(), webrtc::kRotateNone, &f);
        benchmark::DoNotOptimize(f.buffer(webrtc::kYPlane));
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArgbToI420_Ours)->Unit(benchmark::kMillisecond);

void BM_ArgbToI420_Swscale(benchmark::State& state)
{
    const std::vector<uint8_t> src = Pattern();
    std::vector<uint8_t> y(static_cast<size_t>(kW) * kH), u(y.size() / 4), v(y.size() / 4);
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_YUV420P,
                                     SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    const uint8_t* sp[4] = {src.data(), nullptr, nullptr, nullptr};
    const int ss[4] = {kW * 4, 0, 0, 0};
    uint8_t* dp[4] = {y.data(), u.data(), v.data(), nullptr};
    const int ds[4] = {kW, kW / 2, kW / 2, 0};
    for (auto _ : state)
    {
        sws_scale(sws, sp, ss, 0, kH, dp, ds);
        benchmark::DoNotOptimize(y.data());
    }
    sws_freeContext(sws);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArgbToI420_Swscale)->Unit(benchmark::kMillisecond);

webrtc::I420VideoFrame Frame1080()
{
    const std::vector<uint8_t> src = Pattern();
    webrtc::I420VideoFrame f;
    f.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2);
    webrtc::ConvertToI420(webrtc::kARGB, src.data(), 0, 0, kW, kH, src.size(), webrtc::kRotateNone, &f);
    return f;
}

void BM_ScaleTo720_Ours(benchmark::State& state)
{
    const webrtc::I420VideoFrame f = Frame1080();
    std::vector<uint8_t> out(1280 * 720 * 4);
    for (auto _ : state)
    {
        webrtc::ConvertI420ToBGRA(f, out.data(), 1280 * 4, 1280, 720);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ScaleTo720_Ours)->Unit(benchmark::kMillisecond);

void BM_ScaleTo720_Swscale(benchmark::State& state)
{
    const webrtc::I420VideoFrame f = Frame1080();
    std::vector<uint8_t> out(1280 * 720 * 4);
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    const uint8_t* sp[4] = {f.buffer(webrtc::kYPlane), f.buffer(webrtc::kUPlane), f.buffer(webrtc::kVPlane), nullptr};
    const int ss[4] = {f.stride(webrtc::kYPlane), f.stride(webrtc::kUPlane), f.stride(webrtc::kVPlane), 0};
    uint8_t* dp[4] = {out.data(), nullptr, nullptr, nullptr};
    const int ds[4] = {1280 * 4, 0, 0, 0};
    for (auto _ : state)
    {
        sws_scale(sws, sp, ss, 0, kH, dp, ds);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_ScaleTo720_Swscale)->Unit(benchmark::kMillisecond);

// Delivery: one 1080p frame from the producer to N sinks and back.
struct CountingSink : IVideoFrameDeliverySink
{
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        benchmark::DoNotOptimize(frame.buffer(webrtc::kYPlane)[0]);
        if (last)
        {
            std::lock_guard<std::mutex> lock(*m);
            ++*done;
            cv->notify_one();
        }
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return -1; }
    int GetDeliveryPriority() override { return 5; }
    bool last = false;
    std::mutex* m = nullptr;
    std::condition_variable* cv = nullptr;
    long* done = nullptr;
};

struct Base : QxsVideoCaptureBase
{
};

void BM_Delivery_Mailbox(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Base base;
    std::mutex m;
    std::condition_variable cv;
    long done = 0;
    std::vector<CountingSink> sinks(static_cast<size_t>(n));
    for (CountingSink& s : sinks)
        base.AddSink(&s);
    // The list is walked in priority order; equal priorities put the last
    // added first, so the first added is served last.
    sinks.front().last = true;
    sinks.front().m = &m;
    sinks.front().cv = &cv;
    sinks.front().done = &done;
    base.StartProcessThread();
    webrtc::I420VideoFrame frame = Frame1080();
    long expect = 0;
    for (auto _ : state)
    {
        // The producer's object comes back with the slot's previous buffers;
        // give it a picture again (a camera fills its own buffer each time).
        if (!frame.HasPicture())
            frame.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2);
        base.OnIncomingCapturedFrame(0, frame);
        ++expect;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done >= expect; });
    }
    base.DeInit();
}
BENCHMARK(BM_Delivery_Mailbox)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the same delivery through a plain one-slot queue of the same
// shape: the producer swaps its frame into the slot (no copy; it gets the
// slot's previous buffers back, as from the mailbox), a thread takes it and
// hands the one frame to the same N sinks in turn, the last signals.
void BM_Delivery_SwapQueue(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::mutex m;
    std::condition_variable cv;
    std::mutex dm;
    std::condition_variable done_cv;
    webrtc::I420VideoFrame slot;
    bool full = false;
    long done = 0;
    bool stop = false;
    std::vector<CountingSink> sinks(static_cast<size_t>(n));
    sinks.back().last = true;
    sinks.back().m = &dm;
    sinks.back().cv = &done_cv;
    sinks.back().done = &done;
    std::thread consumer([&] {
        webrtc::I420VideoFrame taken;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return stop || full; });
                if (stop)
                    return;
                taken.SwapFrame(&slot);
                full = false;
            }
            for (CountingSink& s : sinks)
                s.OnDeliveryFrame(taken);
        }
    });
    webrtc::I420VideoFrame frame = Frame1080();
    long expect = 0;
    for (auto _ : state)
    {
        if (!frame.HasPicture())
            frame.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2);
        {
            std::lock_guard<std::mutex> lock(m);
            slot.SwapFrame(&frame);
            full = true;
        }
        cv.notify_one();
        ++expect;
        std::unique_lock<std::mutex> lock(dm);
        done_cv.wait(lock, [&] { return done >= expect; });
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_one();
    consumer.join();
}
BENCHMARK(BM_Delivery_SwapQueue)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A private 1920 x 1080 Xvfb with one full-screen window of a pattern.
class Display1080
{
public:
    Display1080()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        xvfb_.passDescriptor(fds[1], 5);
        const bool started =
            xvfb_.start({"Xvfb", "-displayfd", "5", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, "/dev/null");
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (started && number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0)
        {
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return;
        name_.assign(1, ':');
        name_.append(number, 0, number.find('\n'));
        display_ = XOpenDisplay(name_.c_str());
        if (display_ == nullptr)
            return;
        // Without a window manager: the window is the screen's only client,
        // listed by hand the way a manager lists it.
        XSetWindowAttributes a{};
        a.background_pixel = 0x3366cc;
        a.override_redirect = True;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kW, kH, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
        XMapRaised(display_, window_);
        const unsigned long list[1] = {window_};
        XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False),
                        XInternAtom(display_, "WINDOW", False), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 1);
        XSync(display_, False);
    }
    ~Display1080()
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
        xvfb_.stop();
    }
    bool ok() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }
    unsigned long window() const { return window_; }

private:
    testSupport::peerProcessCore xvfb_;
    std::string name_;
    Display* display_ = nullptr;
    unsigned long window_ = 0;
};

double CpuSeconds(int who)
{
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct FrameCounter : DataCaptureDataCallback
{
    void OnIncomingCapturedFrame(webrtc::I420VideoFrame&) override
    {
        std::lock_guard<std::mutex> lock(m);
        ++frames;
        cv.notify_one();
    }
    std::mutex m;
    std::condition_variable cv;
    long frames = 0;
};

void BM_WindowCapture1080_Ours(benchmark::State& state)
{
    Display1080 display;
    if (!display.ok())
    {
        state.SkipWithError("no Xvfb");
        return;
    }
    setenv("DISPLAY", display.name().c_str(), 1);
    DataCaptureModule* cap = DataCaptureModule::CreateDataCaptureModule(
        reinterpret_cast<void*>(static_cast<uintptr_t>(display.window())), nullptr, 0);
    if (cap == nullptr)
    {
        state.SkipWithError("no capturer");
        return;
    }
    FrameCounter counter;
    DataCaptureCapability format;
    format.width = kW;
    format.height = kH;
    format.frameRate = 2000; // no pacing: as fast as it goes
    cap->RegisterCaptureDataCallback(&counter);
    cap->StartCapture(format);
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    long expect = 0;
    for (auto _ : state)
    {
        std::unique_lock<std::mutex> lock(counter.m);
        expect = counter.frames + 1;
        counter.cv.wait(lock, [&] { return counter.frames >= expect; });
    }
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    cap->DeRegisterCaptureDataCallback();
    cap->StopCapture();
    DataCaptureModule::DestroyDataCaptureModule(cap);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = cpu * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WindowCapture1080_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Wall and CPU seconds of one ffmpeg x11grab run of `frames` frames (wall < 0: no ffmpeg).
struct GrabRun
{
    double wall = -1;
    double cpu = 0;
};
GrabRun RunX11grab(const std::string& display, int frames)
{
    const std::string count = std::to_string(frames);
    const char* argv[] = {"ffmpeg",     "-nostdin",    "-loglevel",   "error",     "-f", "x11grab",
                          "-framerate", "1000",        "-video_size", "1920x1080", "-i", display.c_str(),
                          "-frames:v",  count.c_str(), "-pix_fmt",    "yuv420p",   "-f", "null",
                          "-",          nullptr};
    pid_t pid = -1;
    const auto t0 = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return {};
    int status = 0;
    rusage r{};
    wait4(pid, &status, 0, &r);
    GrabRun run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
              static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.wall = -1;
    return run;
}

// ffmpeg's own start-up (process, libraries, the X connection, its first
// frame) is not capture: each iteration runs it for a short and a long count
// of frames, and only the difference counts, per frame, as ours counts only
// frames from a running capturer.
void BM_WindowCapture1080_FfmpegX11grab(benchmark::State& state)
{
    Display1080 display;
    if (!display.ok())
    {
        state.SkipWithError("no Xvfb");
        return;
    }
    constexpr int kShort = 30;
    constexpr int kLong = 330;
    for (auto _ : state)
    {
        const GrabRun shortRun = RunX11grab(display.name(), kShort);
        const GrabRun longRun = RunX11grab(display.name(), kLong);
        if (shortRun.wall < 0 || longRun.wall < 0 || longRun.wall <= shortRun.wall)
        {
            state.SkipWithError("ffmpeg x11grab did not run");
            return;
        }
        const double wall = longRun.wall - shortRun.wall;
        const double cpu = longRun.cpu - shortRun.cpu;
        state.SetIterationTime(wall / (kLong - kShort));
        state.counters["fps"] = (kLong - kShort) / wall;
        state.counters["cpu_ms_per_frame"] = cpu * 1000 / (kLong - kShort);
        state.counters["startup_ms"] = (shortRun.wall - wall * kShort / (kLong - kShort)) * 1000;
    }
}
BENCHMARK(BM_WindowCapture1080_FfmpegX11grab)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
} // namespace
