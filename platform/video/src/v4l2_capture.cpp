// V4L2 cameras through the V4l2Io seam: listing (VIDIOC_QUERYCAP),
// capabilities (ENUM_FMT, ENUM_FRAMESIZES, ENUM_FRAMEINTERVALS) and mmap
// streaming on a reader thread.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "video_capture_impl.h"
#include "webrtc/v4l2_io.h"

namespace webrtc
{

namespace
{

class LibV4l2Io : public V4l2Io
{
public:
    int Open(const char* path) override { return v4l2_open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }
    int Close(int fd) override { return v4l2_close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        int rv;
        do
        {
            rv = v4l2_ioctl(fd, request, arg);
        } while (rv == -1 && errno == EINTR);
        return rv;
    }
    void* Mmap(size_t length, int fd, off_t offset) override
    {
        return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    int Munmap(void* address, size_t length) override { return v4l2_munmap(address, length); }
    int Poll(int fd, int timeout_ms) override
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeout_ms);
    }
};

LibV4l2Io g_default_io;
std::atomic<V4l2Io*> g_io{nullptr};

constexpr int kMaxDevices = 64;
constexpr uint32_t kBufferCount = 4;

class V4l2Capture : public VideoCaptureImpl
{
public:
    V4l2Capture(int32_t id, const CameraEntry& camera) : VideoCaptureImpl(id, camera.unique_id), path_(camera.path)
    {
    }

    int32_t StartCapture(const VideoCaptureCapability& capability) override
    {
        std::lock_guard<std::mutex> lock(api_lock_);
        if (started_)
        {
            return 0;
        }
        V4l2Io& io = GetV4l2Io();
        fd_ = io.Open(path_.c_str());
        if (fd_ < 0)
        {
            return -1;
        }
        if (Configure(io, capability) != 0)
        {
            ReleaseDevice(io);
            return -1;
        }
        started_ = true;
        stop_ = false;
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
        if (reader_.joinable())
        {
            reader_.join();
        }
        V4l2Io& io = GetV4l2Io();
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        io.Ioctl(fd_, VIDIOC_STREAMOFF, &type);
        ReleaseDevice(io);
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
    ~V4l2Capture() override { StopCapture(); }

    int Configure(V4l2Io& io, const VideoCaptureCapability& capability)
    {
        // The requested format, else the camera's first one.
        uint32_t fourcc = V4l2FormatOf(capability.rawType);
        if (fourcc == 0)
        {
            v4l2_fmtdesc desc{};
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (io.Ioctl(fd_, VIDIOC_ENUM_FMT, &desc) != 0)
            {
                return -1;
            }
            fourcc = desc.pixelformat;
        }
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<uint32_t>(capability.width);
        fmt.fmt.pix.height = static_cast<uint32_t>(capability.height);
        fmt.fmt.pix.pixelformat = fourcc;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (io.Ioctl(fd_, VIDIOC_S_FMT, &fmt) != 0)
        {
            return -1;
        }
        current_ = capability;
        current_.width = static_cast<int32_t>(fmt.fmt.pix.width);
        current_.height = static_cast<int32_t>(fmt.fmt.pix.height);
        current_.rawType = RawTypeOfV4l2(fmt.fmt.pix.pixelformat);
        if (current_.rawType == kVideoUnknown)
        {
            return -1;
        }
        if (capability.maxFPS > 0)
        {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe.numerator = 1;
            parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(capability.maxFPS);
            io.Ioctl(fd_, VIDIOC_S_PARM, &parm); // a camera without rate control keeps its own
        }
        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (io.Ioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0)
        {
            return -1;
        }
        for (uint32_t i = 0; i < req.count; ++i)
        {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (io.Ioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0)
            {
                return -1;
            }
            void* mem = io.Mmap(buf.length, fd_, buf.m.offset);
            if (mem == MAP_FAILED)
            {
                return -1;
            }
            buffers_.push_back({mem, buf.length});
            if (io.Ioctl(fd_, VIDIOC_QBUF, &buf) != 0)
            {
                return -1;
            }
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return io.Ioctl(fd_, VIDIOC_STREAMON, &type);
    }

    void ReleaseDevice(V4l2Io& io)
    {
        for (const Mapped& m : buffers_)
        {
            io.Munmap(m.address, m.length);
        }
        buffers_.clear();
        if (fd_ >= 0)
        {
            io.Close(fd_);
        }
        fd_ = -1;
    }

    void ReadLoop()
    {
        V4l2Io& io = GetV4l2Io();
        while (!stop_)
        {
            // Bounded wait, so that a stop is seen within 100 ms.
            if (io.Poll(fd_, 100) <= 0)
            {
                continue;
            }
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (io.Ioctl(fd_, VIDIOC_DQBUF, &buf) != 0)
            {
                continue;
            }
            if (buf.index < buffers_.size() && buf.bytesused <= buffers_[buf.index].length)
            {
                IncomingFrame(static_cast<const uint8_t*>(buffers_[buf.index].address), buf.bytesused,
                              current_.width, current_.height, current_.rawType, 0);
            }
            io.Ioctl(fd_, VIDIOC_QBUF, &buf);
        }
    }

    struct Mapped
    {
        void* address;
        size_t length;
    };

    const std::string path_;
    std::mutex api_lock_;
    bool started_ = false;
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    std::vector<Mapped> buffers_;
    VideoCaptureCapability current_;
    std::thread reader_;
};

} // namespace

void SetV4l2Io(V4l2Io* io)
{
    g_io = io;
}

V4l2Io& GetV4l2Io()
{
    V4l2Io* io = g_io.load();
    return io != nullptr ? *io : g_default_io;
}

void ListV4l2Cameras(std::deque<CameraEntry>& out)
{
    V4l2Io& io = GetV4l2Io();
    for (int i = 0; i < kMaxDevices; ++i)
    {
        const std::string path = "/dev/video" + std::to_string(i);
        const int fd = io.Open(path.c_str());
        if (fd < 0)
        {
            continue;
        }
        v4l2_capability cap{};
        if (io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0)
        {
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
            {
                const std::string card(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
                const std::string bus(reinterpret_cast<const char*>(cap.bus_info), strnlen(reinterpret_cast<const char*>(cap.bus_info), sizeof cap.bus_info));
                // The bus place names a camera across boots; one node per place.
                const std::string uid = "v4l2:" + (bus.empty() ? path : bus);
                bool seen = false;
                for (const CameraEntry& e : out)
                {
                    seen = seen || e.unique_id == uid;
                }
                if (!seen)
                {
                    out.push_back({card, uid, path});
                }
            }
        }
        io.Close(fd);
    }
}

int32_t V4l2Capabilities(const std::string& path, std::deque<VideoCaptureCapability>& out)
{
    V4l2Io& io = GetV4l2Io();
    const int fd = io.Open(path.c_str());
    if (fd < 0)
    {
        return -1;
    }
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; io.Ioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index)
    {
        const RawVideoType raw = RawTypeOfV4l2(desc.pixelformat);
        if (raw == kVideoUnknown)
        {
            continue;
        }
        v4l2_frmsizeenum size{};
        size.pixel_format = desc.pixelformat;
        for (size.index = 0; io.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index)
        {
            uint32_t w = 0, h = 0;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
            {
                w = size.discrete.width;
                h = size.discrete.height;
            }
            else
            {
                // Continuous or stepwise: the largest size stands for the range.
                w = size.stepwise.max_width;
                h = size.stepwise.max_height;
            }
            v4l2_frmivalenum ival{};
            ival.pixel_format = desc.pixelformat;
            ival.width = w;
            ival.height = h;
            int32_t best_fps = 0;
            for (ival.index = 0; io.Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index)
            {
                const v4l2_fract f =
                    ival.type == V4L2_FRMIVAL_TYPE_DISCRETE ? ival.discrete : ival.stepwise.min;
                if (f.numerator != 0)
                {
                    best_fps = std::max<int32_t>(best_fps, static_cast<int32_t>(f.denominator / f.numerator));
                }
                if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE)
                {
                    break;
                }
            }
            VideoCaptureCapability c;
            c.width = static_cast<int32_t>(w);
            c.height = static_cast<int32_t>(h);
            c.maxFPS = best_fps > 0 ? best_fps : 30;
            c.rawType = raw;
            out.push_back(c);
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
            {
                break;
            }
        }
    }
    io.Close(fd);
    return 0;
}

VideoCaptureModule* CreateV4l2Capture(int32_t id, const CameraEntry& camera)
{
    return new V4l2Capture(id, camera);
}

} // namespace webrtc
