// libscreencap: a capturer of one application window (with the same
// application's windows above it) or of the whole desktop, which hands I420
// frames of the requested size to a callback from its own thread.
#pragma once

#include "data_capture_defines.h"

#if defined(SCREENCAP_BUILDING)
#define SCREENCAP_API __attribute__((visibility("default")))
#else
#define SCREENCAP_API
#endif

namespace webrtc
{
class I420VideoFrame;
}

class DataCaptureDataCallback
{
public:
    virtual ~DataCaptureDataCallback() = default;
    virtual void OnIncomingCapturedFrame(webrtc::I420VideoFrame& frame) = 0;
};

class SCREENCAP_API DataCaptureModule
{
public:
    // A capturer of the X11 window number `window` (its low 32 bits), or of
    // the desktop when it is 0 or names a monitor (RandR output id); null
    // when it is neither or there is no display. Name and length are unused.
    static DataCaptureModule* CreateDataCaptureModule(void* window, const char* name, unsigned long length);
    // Deletes a capturer made above and clears the pointer; anything else is
    // left alone. Stop it first.
    static void DestroyDataCaptureModule(DataCaptureModule*& module);

    virtual int RegisterCaptureDataCallback(DataCaptureDataCallback* callback) = 0;
    // Returns once a delivery in progress has ended.
    virtual int DeRegisterCaptureDataCallback() = 0;
    virtual int StartCapture(const DataCaptureCapability& format) = 0;
    virtual int StopCapture() = 0;
    virtual ~DataCaptureModule() = default;
};

class DataCaptureExternal
{
public:
    virtual int IncomingFrame(unsigned char* frame, long length, const DataCaptureCapability& format,
                              long long capture_time) = 0;

protected:
    virtual ~DataCaptureExternal() = default;
};
