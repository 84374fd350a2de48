// The captures of libvcapture as their users see them: camera captures
// (IVideoCapture) and content captures (IVideoContentCapture), both frame
// providers; the records that create and start them; the document provider
// an application implements; the engine's event callback.
#pragma once

#include <cstdint>

#include "QxsEngineRecords.h" // IVideoFrameProvider, IVideoFrameDeliverySink
#include "data_capture_defines.h"

namespace webrtc
{
class I420VideoFrame;
}

// Bit flags of the image processing a camera capture runs on its frames.
enum IMAGE_PROCESS_TYPE
{
    IMAGE_PROCESS_NONE = 0,
    IMAGE_PROCESS_DEFLICKER = 1,
    IMAGE_PROCESS_DENOISE = 2,
    IMAGE_PROCESS_BRIGHTNESS_DETECT = 4,
};

// Rotation of the captured picture in degrees: 0, 90, 180 or 270.
typedef unsigned int ROTATE_IMAGE_TYPE;

struct QxsVideoCaptureCapability
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxFPS = 0;
    QXS_VIDEOCON_FRAME_TYPE rawType = QXS_VIDEOCON_I420;
    uint32_t expectedCaptureDelay = 0;
    uint32_t orientation = 0; // degrees; filled when read, not used to start
    uint8_t interlaced = 0;
};

class IVideoCapture : public IVideoFrameProvider
{
public:
    virtual int StartCapture(const QxsVideoCaptureCapability& capability, IVideoFrameDeliverySink* sink,
                             IMAGE_PROCESS_TYPE flags) = 0;
    virtual int StopCapture(bool force) = 0;
    virtual int SetRotateCapturedFrames(ROTATE_IMAGE_TYPE degrees) = 0;
    virtual int SetCaptureDelay(unsigned int milliseconds) = 0;
};

// A content source request. Type 1: window or screen (handle = window or
// display number, size 8); 2: picture file (handle = path text, size = its
// length in bytes); 3: document (handle = IDocDeliveryApi*, size 8).
struct QxsContentCapInfo
{
    void* handle = nullptr;
    unsigned long long handleSize = 0;
    const char* name = nullptr;
    unsigned long long nameLength = 0;
    unsigned int type = 0;
};

class IVideoContentCapture : public IVideoFrameProvider
{
public:
    virtual int Start(const DataCaptureCapability& format) = 0;
    virtual int Stop() = 0;
};

// Supplied by an application that draws a document itself. Start, Stop and
// RequestKeyFrame come on the callers' threads, GetFrame on the capture's
// delivery thread, concurrently.
class IDocDeliveryApi
{
public:
    virtual ~IDocDeliveryApi() = default;
    virtual int Start() = 0;
    // Fills `frame` with the next picture; leaves it empty when there is none.
    // Paces the caller: returns when it has a picture or after a while.
    virtual int GetFrame(webrtc::I420VideoFrame& frame) = 0;
    virtual int RequestKeyFrame() = 0;
    virtual int Stop() = 0;
};

enum tagEventId
{
    EVENT_CAMERA_NO_PICTURE_RAISED = 50000,
    EVENT_CAMERA_NO_PICTURE_CLEARED = 50001,
};

// (event, stream type, stream id, data size, data)
typedef void (*VideoEngineEventCallback)(int event, int stream_type, int stream_id, int size, const void* data);
