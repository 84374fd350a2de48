// libvrender: window renders (frame sinks drawing into a window surface,
// several streams per window), dummy renders that keep the latest frame for
// a mixer, and on-screen displays. The native window handed to it is the
// user interface's surface (webrtc::VideoRenderSurface*).
#pragma once

#include <cstdint>

#include "QxsEngineRecords.h" // IVideoFrameDelivery, IVideoFrameProvider

#if defined(VRENDER_BUILDING)
#define VRENDER_API __attribute__((visibility("default")))
#else
#define VRENDER_API
#endif

namespace webrtc
{
class I420VideoFrame;
}

// Placement of a stream: z-order and the rectangle as fractions of the window.
struct RenderImageCoordinateInfo
{
    unsigned long long zOrder = 0;
    float left = 0.0f;
    float top = 0.0f;
    float right = 1.0f;
    float bottom = 1.0f;
};

class IImageQueueByMixer
{
public:
    virtual int QueueImage(webrtc::I420VideoFrame& frame) = 0;
    virtual int DequeueImage(webrtc::I420VideoFrame& frame) = 0;
    virtual ~IImageQueueByMixer() = default;
};

class IVideoRender : public IVideoFrameDelivery, public IImageQueueByMixer
{
public:
    ~IVideoRender() override = default;
    virtual int StartRender(void* window, const RenderImageCoordinateInfo& placement) = 0;
    virtual int StopRender() = 0;
    virtual int UpdateRenderCoordinte(const RenderImageCoordinateInfo& placement) = 0;
    virtual int MirrorRenderStream(bool enable, bool mirror_x_axis, bool mirror_y_axis) = 0;
};

// The flat media API's header carries the same record under the same guard.
#ifndef QXS_OSD_BITMAP_DATA_DEFINED
#define QXS_OSD_BITMAP_DATA_DEFINED
#pragma pack(push, 1)
// Five words and a 16-bit value, handed unchanged to the render module: the
// address of B, G, R, A pixels, width, height, row length in bytes, an unused
// word, and the opacity 0 to 255.
struct OSDBitmapData
{
    uint64_t word[5] = {0, 0, 0, 0, 0};
    uint16_t value = 0;
};
#pragma pack(pop)
#endif
static_assert(sizeof(OSDBitmapData) == 42, "OSDBitmapData is 42 bytes");

class IOnScreenDisplay
{
public:
    virtual ~IOnScreenDisplay() = default;
    virtual int SetDisplayBitmap(const OSDBitmapData* bitmap, const RenderImageCoordinateInfo& placement) = 0;
};

class VRENDER_API IRenderEngineStation
{
public:
    static int Create(IVideoRender*& render);
    static int Destroy(IVideoRender*& render);
    static int CreateOnScreenDisplay(void* window, IOnScreenDisplay*& display);
    static int DestroyOnScreenDisplay(IOnScreenDisplay*& display);
    static int CreateDummyRender(IVideoRender*& render);
    static int DestroyDummyRender(IVideoRender*& render);
};
