#include "webrtc/video_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "webrtc/video_conversion.h"

namespace webrtc
{

void MemoryRenderSurface::GetSize(int& width, int& height)
{
    std::lock_guard<std::mutex> lock(lock_);
    width = width_;
    height = height_;
}

void MemoryRenderSurface::Present(const uint8_t* bgra, int stride, int width, int height)
{
    std::lock_guard<std::mutex> lock(lock_);
    width_ = width;
    height_ = height;
    pixels_.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(&pixels_[static_cast<size_t>(y) * width * 4], bgra + static_cast<ptrdiff_t>(stride) * y,
                    static_cast<size_t>(width) * 4);
    ++presents_;
}

uint32_t MemoryRenderSurface::Pixel(int x, int y)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || pixels_.empty())
        return 0;
    const uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

int MemoryRenderSurface::Presents()
{
    std::lock_guard<std::mutex> lock(lock_);
    return presents_;
}

uint8_t* MemoryRenderSurface::LendPicture(int width, int height)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!lend_ || width != width_ || height != height_)
        return nullptr;
    pixels_.resize(static_cast<size_t>(width) * height * 4);
    return pixels_.data();
}

void MemoryRenderSurface::PresentLent()
{
    std::lock_guard<std::mutex> lock(lock_);
    ++presents_;
    ++lent_presents_;
}

int MemoryRenderSurface::LentPresents()
{
    std::lock_guard<std::mutex> lock(lock_);
    return lent_presents_;
}

namespace
{

class RenderModule;

class Stream : public VideoRenderCallback, public VideoRenderFrames
{
public:
    Stream(RenderModule* owner, uint64_t id) : owner_(owner), id_(id) {}
    int32_t RenderFrame(uint64_t stream_id, const I420VideoFrame& frame) override;
    int32_t TakeFrame(I420VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        if (!queued_.HasPicture())
            return -1;
        frame.SwapFrame(&queued_);
        queued_ = I420VideoFrame();
        return 0;
    }
    int32_t PutFrame(I420VideoFrame& frame) override
    {
        if (!frame.HasPicture())
            return -1;
        std::lock_guard<std::mutex> lock(queue_lock_);
        queued_.SwapFrame(&frame);
        return 0;
    }

    RenderModule* owner_;
    uint64_t id_;
    // Guarded by the module's lock.
    uint32_t z = 0;
    float left = 0, top = 0, right = 1, bottom = 1;
    bool started = false, mirror = false, mirror_x = false, mirror_y = false;
    I420VideoFrame last;

private:
    std::mutex queue_lock_;
    I420VideoFrame queued_;
};

class RenderModule : public VideoRender
{
public:
    explicit RenderModule(VideoRenderSurface* surface) : surface_(surface) {}
    void* Window() override { return surface_; }

    VideoRenderCallback* AddIncomingRenderStream(uint64_t stream_id, uint32_t z_order, float left, float top,
                                                 float right, float bottom) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (streams_.count(stream_id) != 0 || !ValidRect(left, top, right, bottom))
            return nullptr;
        auto s = std::make_unique<Stream>(this, stream_id);
        s->z = z_order;
        s->left = left;
        s->top = top;
        s->right = right;
        s->bottom = bottom;
        Stream* raw = s.get();
        streams_[stream_id] = std::move(s);
        return raw;
    }

    int32_t StartRender(uint64_t stream_id) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = streams_.find(stream_id);
        if (it == streams_.end())
            return -1;
        it->second->started = true;
        return 0;
    }

    int32_t DeleteIncomingRenderStream(uint64_t stream_id) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (streams_.erase(stream_id) == 0)
            return -1;
        Redraw();
        return 0;
    }

    uint32_t GetNumIncomingRenderStreams() override
    {
        std::lock_guard<std::mutex> lock(lock_);
        return static_cast<uint32_t>(streams_.size());
    }

    int32_t ConfigureRenderer(uint64_t stream_id, uint32_t z_order, float left, float top, float right,
                              float bottom) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = streams_.find(stream_id);
        if (it == streams_.end() || !ValidRect(left, top, right, bottom))
            return -1;
        Stream& s = *it->second;
        s.z = z_order;
        s.left = left;
        s.top = top;
        s.right = right;
        s.bottom = bottom;
        Redraw();
        return 0;
    }

    int32_t MirrorRenderStream(uint64_t stream_id, bool enable, bool mirror_x_axis, bool mirror_y_axis) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = streams_.find(stream_id);
        if (it == streams_.end())
            return -1;
        it->second->mirror = enable;
        it->second->mirror_x = mirror_x_axis;
        it->second->mirror_y = mirror_y_axis;
        Redraw();
        return 0;
    }

    int32_t SetBitmap(const void* bitmap, uint8_t, const void*, float left, float top, float right,
                      float bottom) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (bitmap == nullptr)
        {
            bitmap_pixels_.clear();
            Redraw();
            return 0;
        }
        const VideoRenderBitmap& b = *static_cast<const VideoRenderBitmap*>(bitmap);
        if (b.pixels == 0 || b.width == 0 || b.height == 0 || b.width > 8192 || b.height > 8192 ||
            b.stride < b.width * 4 || !ValidRect(left, top, right, bottom))
            return -1;
        const uint8_t* src = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(b.pixels));
        bitmap_pixels_.resize(b.width * b.height * 4);
        for (uint64_t y = 0; y < b.height; ++y)
            std::memcpy(&bitmap_pixels_[y * b.width * 4], src + y * b.stride, b.width * 4);
        bitmap_w_ = static_cast<int>(b.width);
        bitmap_h_ = static_cast<int>(b.height);
        bitmap_alpha_ = std::min<uint16_t>(b.alpha, 255);
        bitmap_rect_[0] = left;
        bitmap_rect_[1] = top;
        bitmap_rect_[2] = right;
        bitmap_rect_[3] = bottom;
        Redraw();
        return 0;
    }

    VideoRenderFrames* GetFrameQueue(uint64_t stream_id) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = streams_.find(stream_id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    int32_t Render(Stream& s, const I420VideoFrame& frame)
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!s.started || !frame.HasPicture())
            return -1;
        const int w = frame.width();
        const int h = frame.height();
        if (s.last.CreateFrame(frame.allocated_size(kYPlane), frame.buffer(kYPlane), frame.allocated_size(kUPlane),
                               frame.buffer(kUPlane), frame.allocated_size(kVPlane), frame.buffer(kVPlane), w, h,
                               frame.stride(kYPlane), frame.stride(kUPlane), frame.stride(kVPlane)) != 0)
            return -1;
        Redraw();
        return 0;
    }

private:
    static bool ValidRect(float l, float t, float r, float b)
    {
        return std::isfinite(l) && std::isfinite(t) && std::isfinite(r) && std::isfinite(b) && l >= 0 && t >= 0 &&
               r <= 1 && b <= 1 && l < r && t < b;
    }

    struct Rect
    {
        int x0, y0, x1, y1;
    };
    static Rect PlaceOf(const Stream& s, int sw, int sh)
    {
        return {static_cast<int>(s.left * sw), static_cast<int>(s.top * sh), static_cast<int>(s.right * sw),
                static_cast<int>(s.bottom * sh)};
    }

    // Opaque black (B, G, R, A) over the canvas outside `keep`, which the
    // lowest picture fills (an empty `keep`: the whole canvas). Each frame
    // would otherwise clear the whole canvas only to draw over most of it.
    static void ClearAround(uint8_t* canvas, int sw, int sh, Rect keep)
    {
        auto* px = reinterpret_cast<uint32_t*>(canvas);
        const uint32_t black = 0xFF000000u;
        const auto fill = [&](int y, int x0, int x1) {
            if (x1 > x0)
                std::fill_n(px + static_cast<size_t>(y) * sw + x0, x1 - x0, black);
        };
        for (int y = 0; y < sh; ++y)
            if (y < keep.y0 || y >= keep.y1)
                fill(y, 0, sw);
            else
            {
                fill(y, 0, keep.x0);
                fill(y, keep.x1, sw);
            }
    }

    // Composes every started stream with a picture, lowest z first, then the
    // bitmap, into the picture the surface lends (or the module's own
    // canvas), and presents the result.
    void Redraw()
    {
        int sw = 0, sh = 0;
        surface_->GetSize(sw, sh);
        if (sw <= 0 || sh <= 0 || sw > 16384 || sh > 16384)
            return;
        uint8_t* canvas = surface_->LendPicture(sw, sh);
        const bool lent = canvas != nullptr;
        if (lent)
            std::vector<uint8_t>().swap(own_canvas_); // the surface's picture is the canvas now
        else
        {
            own_canvas_.resize(static_cast<size_t>(sw) * sh * 4);
            canvas = own_canvas_.data();
        }
        std::vector<Stream*> order;
        for (auto& [id, s] : streams_)
            if (s->started && s->last.HasPicture())
            {
                const Rect r = PlaceOf(*s, sw, sh);
                if (r.x1 > r.x0 && r.y1 > r.y0)
                    order.push_back(s.get());
            }
        std::stable_sort(order.begin(), order.end(), [](Stream* a, Stream* b) { return a->z < b->z; });
        // The conversion writes every pixel of its place, opaque.
        ClearAround(canvas, sw, sh, order.empty() ? Rect{0, 0, 0, 0} : PlaceOf(*order.front(), sw, sh));
        for (Stream* s : order)
        {
            const Rect r = PlaceOf(*s, sw, sh);
            uint8_t* dst = canvas + (static_cast<size_t>(r.y0) * sw + r.x0) * 4;
            if (ConvertI420ToBGRA(s->last, dst, sw * 4, r.x1 - r.x0, r.y1 - r.y0, s->mirror && s->mirror_y,
                                  s->mirror && s->mirror_x) != 0 &&
                s == order.front())
                ClearAround(canvas, sw, sh, Rect{0, 0, 0, 0}); // nothing drawn there: black as before
        }
        if (!bitmap_pixels_.empty())
            DrawBitmap(canvas, sw, sh);
        if (lent)
            surface_->PresentLent();
        else
            surface_->Present(canvas, sw * 4, sw, sh);
    }

    void DrawBitmap(uint8_t* canvas, int sw, int sh)
    {
        const int x0 = static_cast<int>(bitmap_rect_[0] * sw), y0 = static_cast<int>(bitmap_rect_[1] * sh);
        const int x1 = static_cast<int>(bitmap_rect_[2] * sw), y1 = static_cast<int>(bitmap_rect_[3] * sh);
        for (int y = y0; y < y1; ++y)
        {
            const int by = (y - y0) * bitmap_h_ / (y1 - y0);
            for (int x = x0; x < x1; ++x)
            {
                const int bx = (x - x0) * bitmap_w_ / (x1 - x0);
                const uint8_t* src = &bitmap_pixels_[(static_cast<size_t>(by) * bitmap_w_ + bx) * 4];
                uint8_t* dst = canvas + (static_cast<size_t>(y) * sw + x) * 4;
                const unsigned a = src[3] * bitmap_alpha_ / 255;
                for (int k = 0; k < 3; ++k)
                    dst[k] = static_cast<uint8_t>((src[k] * a + dst[k] * (255 - a)) / 255);
            }
        }
    }

    VideoRenderSurface* surface_;
    std::mutex lock_;
    std::map<uint64_t, std::unique_ptr<Stream>> streams_;
    // The canvas of a surface that lends no picture; empty while one does.
    std::vector<uint8_t> own_canvas_;
    std::vector<uint8_t> bitmap_pixels_;
    int bitmap_w_ = 0, bitmap_h_ = 0;
    unsigned bitmap_alpha_ = 255;
    float bitmap_rect_[4] = {0, 0, 1, 1};
};

int32_t Stream::RenderFrame(uint64_t, const I420VideoFrame& frame)
{
    return owner_->Render(*this, frame);
}

} // namespace

VideoRender* VideoRender::CreateVideoRender(int32_t, void* window, bool, int)
{
    if (window == nullptr)
        return nullptr;
    return new RenderModule(static_cast<VideoRenderSurface*>(window));
}

void VideoRender::DestroyVideoRender(VideoRender* module)
{
    delete module;
}

} // namespace webrtc
