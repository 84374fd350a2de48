// The flat API's access to the capture and render stations (cameras, their
// capabilities, content captures, window renders, on-screen displays) and the
// holder of one running capture of any source kind.
#pragma once

#include "ICaptureEngineStation.h"
#include "IQxsVideoChannel.h"
#include "IRenderEngineStation.h"
#include "mediaapi/VieApi.h"

class ICaptureDeviceAccess
{
public:
    static int Init(VideoEngineEventCallback callback);
    static int Uninit();
    static unsigned long GetNumberOfVideoCaptureDevices();
    static int EnumCaptureDevicesUniqueName(unsigned long capacity, tagVideoDeviceInfo* devices, unsigned long* count);
    static int GetSpecificVideoCaptureDeviceInfo(unsigned long index, tagVideoDeviceInfo* device);
    static int EnumCaptureCapbilityByUniqueName(const char* id, unsigned int id_length, unsigned long capacity,
                                                tagVideoDeviceCaptureCapability* capabilities, unsigned long* count);
    static int GetSpecificVideoCaptureCapbility(const char* id, unsigned int id_length, unsigned long index,
                                                tagVideoDeviceCaptureCapability* capability);
    // a before b exactly when a has more pixels.
    static bool CapabilityLessCompare(const tagVideoDeviceCaptureCapability& a,
                                      const tagVideoDeviceCaptureCapability& b);
    static uint32_t ConvertInternalRawTypeToExternal(QXS_VIDEOCON_FRAME_TYPE raw);
    static int DisplayCaptureSettingsDialogBox(const char* id, const char* title, void* parent, unsigned long x,
                                               unsigned long y);
    static IVideoCapture* CreateVideoCaptureDevice(const char* id, unsigned int id_length);
    static int ReleaseVideoCaptureDevice(IVideoCapture*& capture);
    static IVideoRender* CreateRenderDevice();
    static int ReleaseRenderDevice(IVideoRender* render);
    static IOnScreenDisplay* CreateOSDDevice(void* window);
    static int ReleaseOSDDevice(IOnScreenDisplay*& display);
    static int CreateContentCapture(const QxsContentCapInfo& info, IVideoContentCapture*& capture);
    static int DestroyContentCapture(IVideoContentCapture*& capture);
};

// One running capture: a camera, a window or the screen, an image file or an
// application document. Each held capture is one station reference.
class VieCaptureWrapper
{
public:
    VieCaptureWrapper() = default;
    ~VieCaptureWrapper();

    int StartCapture(const tagVieCaptureSourceInfo& info);
    // 0; -1 when nothing was held.
    int StopCapture();
    int ConnectToProvider(uint32_t source_type, IQxsVideoChannel* channel);
    int DisconnectToProvider(IQxsVideoChannel* channel);
    int ConnectToDelivery(IVideoFrameDeliverySink* sink);
    int DisconnectToDelivery(IVideoFrameDeliverySink* sink);
    int UpdateImageOrientation(int degrees);
    bool CaptureExisted() const
    {
        return camera_capture != nullptr || screen_capture != nullptr || static_file_capture != nullptr ||
               doc_capture != nullptr;
    }

private:
    int StartContent(IVideoContentCapture*& field, const QxsContentCapInfo& request,
                     const DataCaptureCapability& format, const char* create_failed, const char* start_failed);

    IVideoCapture* camera_capture = nullptr;
    IVideoContentCapture* screen_capture = nullptr;
    IVideoContentCapture* static_file_capture = nullptr;
    IVideoContentCapture* doc_capture = nullptr;
};
