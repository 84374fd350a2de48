// The one entry of libvcapture: cameras and their capabilities, and the
// shared camera and content captures. Callers make one call at a time.
#pragma once

#include "IVideoCapture.h"
#include "vcapture_export.h"

class VCAPTURE_API ICaptureEngineStation
{
public:
    static int InitDevice(VideoEngineEventCallback callback);
    static int DeinitDevice();
    static int NumberOfCaptureDevices();
    static int GetCaptureDevice(unsigned int index, char* name, unsigned int name_size, char* unique_id,
                                unsigned int unique_id_size);
    static int NumberOfCapabilities(const char* unique_id, unsigned int length);
    static int GetCaptureCapability(const char* unique_id, unsigned int length, unsigned int index,
                                    QxsVideoCaptureCapability& capability);
    static int DisplayCaptureSettingsDialogBox(const char* unique_id, const char* title, void* parent,
                                               unsigned long x, unsigned long y);
    static int CreateCapture(const char* unique_id, unsigned int length, IVideoCapture*& capture);
    static int DestroyCapture(IVideoCapture*& capture);
    static int CreateContentCapture(const QxsContentCapInfo& info, IVideoContentCapture*& capture);
    static int DestroyContentCapture(IVideoContentCapture*& capture);
};
