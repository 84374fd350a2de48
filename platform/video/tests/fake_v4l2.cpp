#include "fake_v4l2.h"

#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>
#include <string>
#include <sys/mman.h>

namespace
{
constexpr int kCamFd = 100;
struct Size
{
    uint32_t w, h;
    std::vector<uint32_t> fps;
};
const Size kSizes[] = {{640, 480, {30, 15}}, {320, 240, {30}}};
} // namespace

int FakeV4l2::Open(const char* path)
{
    const std::string p(path);
    if (p == "/dev/video0" || p == "/dev/video2")
    {
        ++open_count;
        return kCamFd;
    }
    if (p == "/dev/video1")
        return kCamFd + 1;
    errno = ENOENT;
    return -1;
}

int FakeV4l2::Close(int fd)
{
    if (fd == kCamFd)
        --open_count;
    return 0;
}

int FakeV4l2::Ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (request == VIDIOC_QUERYCAP)
    {
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memset(cap, 0, sizeof *cap);
        std::strcpy(reinterpret_cast<char*>(cap->card), fd == kCamFd ? "Fake Cam" : "Fake Output");
        std::strcpy(reinterpret_cast<char*>(cap->bus_info), fd == kCamFd ? "usb-0000:00:14.0-1" : "platform:out");
        cap->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        cap->device_caps = fd == kCamFd ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING) : V4L2_CAP_VIDEO_OUTPUT;
        return 0;
    }
    if (fd != kCamFd)
    {
        errno = EINVAL;
        return -1;
    }
    switch (request)
    {
    case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        if (d->index > 1)
            break;
        // A format the capture does not know is skipped.
        d->pixelformat = d->index == 0 ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_SGRBG10;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        if (s->pixel_format != V4L2_PIX_FMT_YUYV || s->index >= 2)
            break;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = kSizes[s->index].w;
        s->discrete.height = kSizes[s->index].h;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        for (const Size& s : kSizes)
            if (s.w == iv->width && s.h == iv->height && iv->index < s.fps.size())
            {
                iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                iv->discrete.numerator = 1;
                iv->discrete.denominator = s.fps[iv->index];
                return 0;
            }
        break;
    }
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // The nearest size the camera has: the smaller one unless 640 wide.
        const Size& s = f->fmt.pix.width >= 640 ? kSizes[0] : kSizes[1];
        f->fmt.pix.width = width = s.w;
        f->fmt.pix.height = height = s.h;
        f->fmt.pix.pixelformat = fourcc = V4L2_PIX_FMT_YUYV;
        return 0;
    }
    case VIDIOC_S_PARM: return 0;
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        buffers_.assign(r->count, std::vector<uint8_t>(static_cast<size_t>(width) * height * 2));
        queued_.clear();
        done_.clear();
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers_.size())
            break;
        b->length = static_cast<uint32_t>(buffers_[b->index].size());
        b->m.offset = b->index;
        return 0;
    }
    case VIDIOC_QBUF: queued_.push_back(static_cast<v4l2_buffer*>(arg)->index); return 0;
    case VIDIOC_DQBUF: {
        if (done_.empty())
        {
            errno = EAGAIN;
            return -1;
        }
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->index = done_.front();
        b->bytesused = static_cast<uint32_t>(buffers_[b->index].size());
        done_.pop_front();
        return 0;
    }
    case VIDIOC_STREAMON: streaming = true; return 0;
    case VIDIOC_STREAMOFF: streaming = false; return 0;
    default: break;
    }
    errno = EINVAL;
    return -1;
}

void* FakeV4l2::Mmap(size_t length, int, off_t offset)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (static_cast<size_t>(offset) >= buffers_.size() || buffers_[offset].size() != length)
        return MAP_FAILED;
    return buffers_[offset].data();
}

int FakeV4l2::Munmap(void*, size_t)
{
    return 0;
}

int FakeV4l2::Poll(int, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(lock_);
    ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !done_.empty(); });
    return done_.empty() ? 0 : 1;
}

bool FakeV4l2::ProduceCornerFrame(uint8_t corner, uint8_t rest)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!streaming || queued_.empty())
        return false;
    const uint32_t i = queued_.front();
    queued_.pop_front();
    std::vector<uint8_t>& b = buffers_[i];
    for (uint32_t y = 0; y < height; ++y)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            const size_t at = (static_cast<size_t>(y) * width + x) * 2;
            if (at + 1 >= b.size())
                continue;
            b[at] = x < width / 2 && y < height / 2 ? corner : rest;
            b[at + 1] = 128; // U for even x, V for odd x: no colour
        }
    }
    done_.push_back(i);
    ready_.notify_all();
    return true;
}

bool FakeV4l2::ProduceFrame(uint8_t y, uint8_t u, uint8_t v)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!streaming || queued_.empty())
        return false;
    const uint32_t i = queued_.front();
    queued_.pop_front();
    std::vector<uint8_t>& b = buffers_[i];
    for (size_t k = 0; k + 3 < b.size(); k += 4)
    {
        b[k] = y;
        b[k + 1] = u;
        b[k + 2] = y;
        b[k + 3] = v;
    }
    done_.push_back(i);
    ready_.notify_all();
    return true;
}
