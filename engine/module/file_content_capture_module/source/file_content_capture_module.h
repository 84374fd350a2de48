// libdocsource: a picture file as a content source. The file is decoded
// once; the picture is handed to the callback as an I420 frame from the
// source's own thread: at the start, then twice a second, or, while the
// repeats are off, only when asked for.
#pragma once

#include "data_capture_defines.h"

#if defined(DOCSOURCE_BUILDING)
#define DOCSOURCE_API __attribute__((visibility("default")))
#else
#define DOCSOURCE_API
#endif

namespace webrtc
{
class I420VideoFrame;
}

class FileContentDataCallback
{
public:
    virtual ~FileContentDataCallback() = default;
    virtual void OnIncomingCapturedFrame(webrtc::I420VideoFrame& frame) = 0;
};

class DOCSOURCE_API FileContentCaptureModule
{
public:
    // A source for the file at `path` (`length` bytes, not necessarily
    // terminated). A file that cannot be read still gives a source, which
    // delivers nothing.
    static FileContentCaptureModule* CreateDataCaptureModule(const char* path, unsigned long length);
    static void DestroyDataCaptureModule(FileContentCaptureModule*& module);

    virtual int RegisterCaptureDataCallback(FileContentDataCallback* callback) = 0;
    virtual int DeRegisterCaptureDataCallback() = 0;
    virtual int StartCapture() = 0;
    virtual int StopCapture() = 0;
    // Twice a second (the default) or only on request: a picture that never
    // changes needs no repeats where its users keep the last one.
    virtual void SetRepeatDelivery(bool repeat) = 0;
    // One delivery at once (a user that has no picture yet).
    virtual void RequestDelivery() = 0;
    virtual ~FileContentCaptureModule() = default;
};

class FileContentCaptureExternal
{
public:
    virtual int IncomingFrame(unsigned char* frame, long length, QXS_VIDEOCON_FRAME_TYPE type, long width,
                              long height, long long capture_time) = 0;

protected:
    virtual ~FileContentCaptureExternal() = default;
};
