// Render modules: one per window surface, several incoming streams each
// placed by a z-order and a rectangle (fractions of the surface), mirrored on
// request, and a bitmap drawn over them. Every change redraws the whole
// picture and presents it to the surface the user interface provides.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "webrtc/i420_video_frame.h"

namespace webrtc
{

// What the user interface gives a render module to draw into. Present is
// called on the thread that delivered the frame.
class VideoRenderSurface
{
public:
    virtual ~VideoRenderSurface() = default;
    virtual void GetSize(int& width, int& height) = 0;
    // B, G, R, A rows of `width` x `height` pixels; valid during the call.
    virtual void Present(const uint8_t* bgra, int stride, int width, int height) = 0;
    // A surface may lend the picture it will show next instead: B, G, R, A
    // rows of `width` x `height` pixels, `width` * 4 bytes apart, of any old
    // content, which the module overwrites whole and hands back with
    // PresentLent. Null (the default, or another size): the module draws
    // into a canvas of its own and calls Present.
    virtual uint8_t* LendPicture(int /*width*/, int /*height*/) { return nullptr; }
    virtual void PresentLent() {}
};

// A surface of memory, for tests and off-screen use.
class MemoryRenderSurface : public VideoRenderSurface
{
public:
    // `lend`: the module draws straight into the surface's pixels.
    MemoryRenderSurface(int width, int height, bool lend = false)
        : width_(width), height_(height), lend_(lend)
    {
    }
    void GetSize(int& width, int& height) override;
    void Present(const uint8_t* bgra, int stride, int width, int height) override;
    uint8_t* LendPicture(int width, int height) override;
    void PresentLent() override;
    // 0xAARRGGBB of a pixel of the last presented picture; 0 outside.
    uint32_t Pixel(int x, int y);
    // Pictures presented, and of them the ones drawn into lent pixels.
    int Presents();
    int LentPresents();

private:
    std::mutex lock_;
    int width_, height_;
    const bool lend_;
    std::vector<uint8_t> pixels_;
    int presents_ = 0;
    int lent_presents_ = 0;
};

class VideoRenderCallback
{
public:
    virtual ~VideoRenderCallback() = default;
    virtual int32_t RenderFrame(uint64_t stream_id, const I420VideoFrame& frame) = 0;
};

// A stream's queue of frames for a mixer: take is the first operation, put
// the second. One frame deep: a put replaces a frame not taken.
class VideoRenderFrames
{
public:
    virtual ~VideoRenderFrames() = default;
    virtual int32_t TakeFrame(I420VideoFrame& frame) = 0;
    virtual int32_t PutFrame(I420VideoFrame& frame) = 0;
};

// The bitmap record of an on-screen display as this module reads it: the
// address of B, G, R, A pixels, width, height, row length in bytes, an unused
// word, and the opacity 0 (transparent) to 255.
struct VideoRenderBitmap
{
    uint64_t pixels = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t stride = 0;
    uint64_t reserved = 0;
    uint16_t alpha = 255;
};

constexpr int kRenderDefault = 7;

class VideoRender
{
public:
    // A module drawing into `window`, a VideoRenderSurface*; null for a null
    // window.
    static VideoRender* CreateVideoRender(int32_t id, void* window, bool full_screen, int render_type);
    static void DestroyVideoRender(VideoRender* module);

    virtual ~VideoRender() = default;
    virtual void* Window() = 0;
    virtual VideoRenderCallback* AddIncomingRenderStream(uint64_t stream_id, uint32_t z_order, float left, float top,
                                                         float right, float bottom) = 0;
    virtual int32_t StartRender(uint64_t stream_id) = 0;
    virtual int32_t DeleteIncomingRenderStream(uint64_t stream_id) = 0;
    virtual uint32_t GetNumIncomingRenderStreams() = 0;
    virtual int32_t ConfigureRenderer(uint64_t stream_id, uint32_t z_order, float left, float top, float right,
                                      float bottom) = 0;
    virtual int32_t MirrorRenderStream(uint64_t stream_id, bool enable, bool mirror_x_axis, bool mirror_y_axis) = 0;
    virtual int32_t SetBitmap(const void* bitmap, uint8_t picture_id, const void* color_key, float left, float top,
                              float right, float bottom) = 0;
    virtual VideoRenderFrames* GetFrameQueue(uint64_t stream_id) = 0;
};

} // namespace webrtc
