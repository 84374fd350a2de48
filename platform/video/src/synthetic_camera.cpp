// The synthetic camera: ffmpeg's lavfi testsrc2 pattern as raw I420 frames on
// a pipe, at the requested size and real-time pace (-re). The command line is
// fixed; only the numbers of the requested format go into it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "video_capture_impl.h"

extern char** environ;

namespace webrtc
{

namespace
{

std::atomic<int> g_enabled{-1}; // -1: not decided yet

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
        // for the reader, which takes a frame in a few reads instead of one
        // wake-up per 64 KiB. Without the right to grow past the system's
        // limit the limit is taken; the default size still works.
        const int frame_size = current_.width * current_.height * 3 / 2;
        if (fcntl(fds[0], F_SETPIPE_SZ, frame_size) < 0)
        {
            fcntl(fds[0], F_SETPIPE_SZ, std::min(frame_size, PipeSizeLimit()));
        }
        fd_ = fds[0];
        stop_ = false;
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
        stop_ = true;
        kill(pid_, SIGKILL); // our own pattern generator: nothing to finish
        if (reader_.joinable())
        {
            reader_.join();
        }
        close(fd_);
        fd_ = -1;
        int status = 0;
        while (waitpid(pid_, &status, 0) == -1 && errno == EINTR)
        {
        }
        pid_ = -1;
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

    void ReadLoop()
    {
        const size_t frame_size = static_cast<size_t>(current_.width) * current_.height * 3 / 2;
        std::vector<uint8_t> buffer(frame_size);
        size_t have = 0;
        while (!stop_)
        {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
            {
                continue;
            }
            const ssize_t n = read(fd_, buffer.data() + have, frame_size - have);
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
                IncomingFrame(buffer.data(), frame_size, current_.width, current_.height, kVideoI420, 0);
                have = 0;
            }
        }
    }

    std::mutex api_lock_;
    bool started_ = false;
    std::atomic<bool> stop_{false};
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
