// The synthetic camera: ffmpeg's testsrc2 pattern as I420 frames at the
// requested size and a real-time pace. The pattern is drawn in the program
// by libavfilter (test_pattern.h) and copied once into the frame handed on;
// where that library cannot be opened, the ffmpeg program draws it and sends
// raw I420 frames on a pipe (-re). Its command line is fixed; only the
// numbers of the requested format go into it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "test_pattern.h"
#include "video_capture_impl.h"

extern char** environ;

namespace webrtc
{

namespace
{

std::atomic<int> g_enabled{-1}; // -1: not decided yet
std::atomic<bool> g_in_process{true};

// The largest pipe an unprivileged process may ask for.
int PipeSizeLimit()
{
    int limit = 1 << 20;
    if (FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r"))
    {
        if (std::fscanf(f, "%d", &limit) != 1 || limit <= 0)
        {
            limit = 1 << 20;
        }
        std::fclose(f);
    }
    return limit;
}

class SyntheticCapture : public VideoCaptureImpl
{
public:
    explicit SyntheticCapture(int32_t id) : VideoCaptureImpl(id, kSyntheticCameraId) {}

    int32_t StartCapture(const VideoCaptureCapability& capability) override
    {
        std::lock_guard<std::mutex> lock(api_lock_);
        if (started_)
        {
            return 0;
        }
        // Even sizes within 16..4096, 1..60 frames per second.
        current_ = capability;
        current_.width = std::clamp(capability.width & ~1, 16, 4096);
        current_.height = std::clamp(capability.height & ~1, 16, 4096);
        current_.maxFPS = std::clamp(capability.maxFPS, 1, 60);
        current_.rawType = kVideoI420;
        stop_ = false;
        if (g_in_process)
        {
            std::string error;
            pattern_ = TestPattern::Create(current_.width, current_.height, current_.maxFPS, error);
            if (pattern_ != nullptr)
            {
                started_ = true;
                reader_ = std::thread([this] { PatternLoop(); });
                return 0;
            }
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
        {
            return -1;
        }
        const std::string source = "testsrc2=size=" + std::to_string(current_.width) + "x" +
                                   std::to_string(current_.height) + ":rate=" + std::to_string(current_.maxFPS);
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re",      "-f",
                                         "lavfi",  "-i",       source,     "-pix_fmt", "yuv420p", "-f",
                                         "rawvideo", "pipe:1"};
        std::vector<char*> argv;
        for (std::string& a : args)
        {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const int rv = posix_spawnp(&pid_, "ffmpeg", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rv != 0)
        {
            close(fds[0]);
            pid_ = -1;
            return -1;
        }
        // A pipe that holds a whole frame: ffmpeg's writes then do not wait
        // for the reader, which takes the frame in one read (ReadLoop).
        // Without the right to grow past the system's limit the limit is
        // taken; the default size still works, in more reads.
        const int frame_size = current_.width * current_.height * 3 / 2;
        if (fcntl(fds[0], F_SETPIPE_SZ, frame_size) < 0)
        {
            fcntl(fds[0], F_SETPIPE_SZ, std::min(frame_size, PipeSizeLimit()));
        }
        fd_ = fds[0];
        started_ = true;
        reader_ = std::thread([this] { ReadLoop(); });
        return 0;
    }

    int32_t StopCapture() override
    {
        std::lock_guard<std::mutex> lock(api_lock_);
        if (!started_)
        {
            return 0;
        }
        {
            std::lock_guard<std::mutex> wake(wake_lock_);
            stop_ = true;
        }
        wake_.notify_all();
        if (pid_ > 0)
        {
            kill(pid_, SIGKILL); // our own pattern generator: nothing to finish
        }
        if (reader_.joinable())
        {
            reader_.join();
        }
        pattern_.reset();
        if (fd_ >= 0)
        {
            close(fd_);
            fd_ = -1;
        }
        if (pid_ > 0)
        {
            int status = 0;
            while (waitpid(pid_, &status, 0) == -1 && errno == EINTR)
            {
            }
            pid_ = -1;
        }
        started_ = false;
        return 0;
    }

    bool CaptureStarted() override
    {
        std::lock_guard<std::mutex> lock(api_lock_);
        return started_;
    }

    int32_t CaptureSettings(VideoCaptureCapability& settings) override
    {
        std::lock_guard<std::mutex> lock(api_lock_);
        settings = current_;
        return 0;
    }

private:
    ~SyntheticCapture() override { StopCapture(); }

    // Picture n of the pattern is handed on n frame periods after the start;
    // after a stall of over a second the count starts again rather than
    // catching up in a burst, as a camera's frames would come.
    void PatternLoop()
    {
        using Clock = std::chrono::steady_clock;
        const int fps = current_.maxFPS;
        I420VideoFrame frame;
        Clock::time_point start = Clock::now();
        int64_t n = 0;
        std::unique_lock<std::mutex> wake(wake_lock_);
        while (!stop_)
        {
            wake.unlock();
            // The capture's sink may have taken the frame's buffers in
            // exchange for others; Next shapes them again.
            if (pattern_->Next(frame) != 0)
            {
                return;
            }
            IncomingI420Frame(frame, 0);
            wake.lock();
            ++n;
            Clock::time_point due = start + std::chrono::nanoseconds(n * 1000000000 / fps);
            if (Clock::now() > due + std::chrono::seconds(1))
            {
                start = due = Clock::now();
                n = 0;
            }
            wake_.wait_until(wake, due, [this] { return stop_.load(); });
        }
    }

    // ffmpeg writes a frame as a burst of 32 KiB writes. The reader waits
    // until the rest of the frame is in the pipe (or the pipe is as full as
    // it gets) and takes it in one read straight into the planes of the frame
    // it hands on: one wake-up per frame instead of one per write, no pipe
    // lock fought over with the writer, and no copy between the pipe and the
    // encoder. The wait is bounded, so a writer that stalls mid-frame is read
    // from all the same.
    void WaitForRest(size_t rest, size_t capacity)
    {
        constexpr int kMaxWaits = 20; // 20 x 250 us: a frame's burst takes well under 1 ms
        for (int i = 0; i < kMaxWaits && !stop_; ++i)
        {
            int available = 0;
            if (ioctl(fd_, FIONREAD, &available) != 0 || available < 0 ||
                static_cast<size_t>(available) >= std::min(rest, capacity))
            {
                return;
            }
            const timespec pause{0, 250000};
            nanosleep(&pause, nullptr);
        }
    }

    void ReadLoop()
    {
        // Even sizes (StartCapture), so the planes hold no padding and the
        // pipe's bytes are the three planes one after the other.
        const int w = current_.width;
        const int h = current_.height;
        const size_t plane_size[kNumOfPlanes] = {static_cast<size_t>(w) * h,
                                                 static_cast<size_t>(w / 2) * (h / 2),
                                                 static_cast<size_t>(w / 2) * (h / 2)};
        const size_t frame_size = plane_size[0] + plane_size[1] + plane_size[2];
        const int pipe_size = fcntl(fd_, F_GETPIPE_SZ);
        // What the pipe can hold with room left for one of ffmpeg's writes.
        const size_t capacity = pipe_size > (64 << 10) ? static_cast<size_t>(pipe_size) - (32 << 10) : 1;
        I420VideoFrame frame;
        size_t have = 0;
        while (!stop_)
        {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
            {
                continue;
            }
            // The frame's buffers may have gone to the capture's sink in
            // exchange for others: shape them before the first byte.
            if (have == 0 && frame.Shape(w, h, w, w / 2, w / 2) != 0)
            {
                break;
            }
            WaitForRest(frame_size - have, capacity);
            iovec iov[kNumOfPlanes];
            int count = 0;
            size_t offset = have;
            for (int i = 0; i < kNumOfPlanes; ++i)
            {
                if (offset >= plane_size[i])
                {
                    offset -= plane_size[i];
                    continue;
                }
                iov[count].iov_base = frame.buffer(static_cast<PlaneType>(i)) + offset;
                iov[count].iov_len = plane_size[i] - offset;
                offset = 0;
                ++count;
            }
            const ssize_t n = readv(fd_, iov, count);
            if (n <= 0)
            {
                if (n < 0 && errno == EINTR)
                {
                    continue;
                }
                break; // ffmpeg ended
            }
            have += static_cast<size_t>(n);
            if (have == frame_size)
            {
                IncomingI420Frame(frame, 0);
                have = 0;
            }
        }
    }

    std::mutex api_lock_;
    bool started_ = false;
    std::atomic<bool> stop_{false};
    std::mutex wake_lock_; // the pattern's pace: its wait and the stop
    std::condition_variable wake_;
    std::unique_ptr<TestPattern> pattern_; // null when the ffmpeg program draws
    pid_t pid_ = -1;
    int fd_ = -1;
    VideoCaptureCapability current_;
    std::thread reader_;
};

} // namespace

bool SyntheticCameraEnabled()
{
    int e = g_enabled.load();
    if (e < 0)
    {
        const char* env = std::getenv("CONFCLIENT_SYNTHETIC_CAMERA");
        e = env != nullptr && std::strcmp(env, "1") == 0 ? 1 : 0;
        g_enabled = e;
    }
    return e == 1;
}

void VideoCaptureFactory::SetSyntheticCameraEnabled(bool enabled)
{
    g_enabled = enabled ? 1 : 0;
}

void SetSyntheticPatternInProcess(bool in_process)
{
    g_in_process = in_process;
}

void SyntheticCapabilities(std::deque<VideoCaptureCapability>& out)
{
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{640, 360}, std::pair{320, 240}})
    {
        VideoCaptureCapability c;
        c.width = w;
        c.height = h;
        c.maxFPS = 30;
        c.rawType = kVideoI420;
        out.push_back(c);
    }
}

VideoCaptureModule* CreateSyntheticCapture(int32_t id)
{
    return new SyntheticCapture(id);
}

} // namespace webrtc
