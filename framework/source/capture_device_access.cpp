#include "capture_device_access.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "com_trace.h"
#include "vie_convert.h"

#define DVM_TAG "[DVM]:"

namespace
{
constexpr unsigned int kNameSize = 512;
constexpr unsigned int kUniqueIdSize = 2048;

// A unique id handed in with its length, printable whether or not it is
// terminated.
std::string IdText(const char* id, unsigned int length)
{
    return id != nullptr ? std::string(id, strnlen(id, length)) : std::string();
}
} // namespace

int ICaptureDeviceAccess::Init(VideoEngineEventCallback callback)
{
    return ICaptureEngineStation::InitDevice(callback);
}

int ICaptureDeviceAccess::Uninit()
{
    return ICaptureEngineStation::DeinitDevice();
}

unsigned long ICaptureDeviceAccess::GetNumberOfVideoCaptureDevices()
{
    const int n = ICaptureEngineStation::NumberOfCaptureDevices();
    return n > 0 ? static_cast<unsigned long>(n) : 0ul;
}

int ICaptureDeviceAccess::EnumCaptureDevicesUniqueName(unsigned long capacity, tagVideoDeviceInfo* devices,
                                                       unsigned long* count)
{
    if (devices == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_DEBUG, DVM_TAG << "EnumCaptureDevicesUniqueName" << " input param deviceInfo is a NULL point!");
        return -1;
    }
    const unsigned long n = std::min(GetNumberOfVideoCaptureDevices(), capacity);
    unsigned long filled = 0;
    int res = 0;
    for (unsigned long i = 0; i < n; ++i)
    {
        res = GetSpecificVideoCaptureDeviceInfo(i, devices + i);
        if (res != 0)
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "EnumCaptureDevicesUniqueName" << " , GetDeviceInfo failed! num=" << i);
            break;
        }
        ++filled;
    }
    if (count != nullptr)
        *count = filled;
    return res;
}

int ICaptureDeviceAccess::GetSpecificVideoCaptureDeviceInfo(unsigned long index, tagVideoDeviceInfo* device)
{
    char name[kNameSize] = {};
    char id[kUniqueIdSize] = {};
    if (ICaptureEngineStation::GetCaptureDevice(static_cast<unsigned int>(index), name, kNameSize, id, kUniqueIdSize) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "GetSpecificVideoCaptureDeviceInfo" << " get capture device failed! deviceNumber=" << index);
        return -1;
    }
    // The station may fill a field to its end without NUL: never read past it.
    const size_t nameLen = strnlen(name, kNameSize);
    const size_t idLen = strnlen(id, kUniqueIdSize);
    std::memcpy(device->m_szDeviceName, name, nameLen);
    device->m_ulDeviceNameLen = static_cast<uint32_t>(nameLen);
    std::memcpy(device->m_szUniqueId, id, idLen);
    device->m_ulUniqueIdLen = static_cast<uint32_t>(idLen);
    const int caps = ICaptureEngineStation::NumberOfCapabilities(id, static_cast<unsigned int>(idLen));
    device->m_ulCapabilityNum = caps > 0 ? static_cast<uint32_t>(caps) : 0u;
    return 0;
}

int ICaptureDeviceAccess::EnumCaptureCapbilityByUniqueName(const char* id, unsigned int id_length,
                                                           unsigned long capacity,
                                                           tagVideoDeviceCaptureCapability* capabilities,
                                                           unsigned long* count)
{
    if (capabilities == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_DEBUG, DVM_TAG << "EnumCaptureCapbilityByUniqueName" << " input param captureCapability is a NULL point!");
        return -1;
    }
    if (id == nullptr || id_length == 0)
    {
        COM_TRACE(MTRACE_LEVEL_DEBUG, DVM_TAG << "EnumCaptureCapbilityByUniqueName" << " input deviceId is NULL!");
        return -1;
    }
    const int total = ICaptureEngineStation::NumberOfCapabilities(id, id_length);
    const unsigned long n = std::min(total > 0 ? static_cast<unsigned long>(total) : 0ul, capacity);
    unsigned long filled = 0;
    for (unsigned long i = 0; i < n; ++i)
    {
        if (GetSpecificVideoCaptureCapbility(id, id_length, i, capabilities + i) != 0)
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "EnumCaptureCapbilityByUniqueName" << " , GetCaptureCapability failed! deviceUniqueId="
                                                   << IdText(id, id_length).c_str() << " , num=" << i);
            break;
        }
        ++filled;
    }
    if (count != nullptr)
        *count = filled;
    std::sort(capabilities, capabilities + filled, CapabilityLessCompare);
    return 0;
}

int ICaptureDeviceAccess::GetSpecificVideoCaptureCapbility(const char* id, unsigned int id_length,
                                                           unsigned long index,
                                                           tagVideoDeviceCaptureCapability* capability)
{
    QxsVideoCaptureCapability c;
    if (ICaptureEngineStation::GetCaptureCapability(id, id_length, static_cast<unsigned int>(index), c) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "GetSpecificVideoCaptureCapbility" << " , get capability failed! deviceUniqueId="
                                               << IdText(id, id_length).c_str() << " , index=" << index);
        return -1;
    }
    capability->m_ulWidth = c.width;
    capability->m_ulHeight = c.height;
    capability->m_ulMaxFps = c.maxFPS;
    capability->m_ulRawType = ConvertInternalRawTypeToExternal(c.rawType);
    capability->m_ulExpectedDelay = c.expectedCaptureDelay;
    capability->m_ulOrientation = c.orientation;
    capability->m_bInterlaced = c.interlaced != 0;
    return 0;
}

bool ICaptureDeviceAccess::CapabilityLessCompare(const tagVideoDeviceCaptureCapability& a,
                                                 const tagVideoDeviceCaptureCapability& b)
{
    const uint32_t pa = a.m_ulWidth * a.m_ulHeight;
    const uint32_t pb = b.m_ulWidth * b.m_ulHeight;
    return pa > pb;
}

uint32_t ICaptureDeviceAccess::ConvertInternalRawTypeToExternal(QXS_VIDEOCON_FRAME_TYPE raw)
{
    const auto v = static_cast<uint32_t>(raw);
    if (v <= 4)
        return v;
    if (v >= 6 && v <= 14)
        return v - 1;
    return kVideoUnknown;
}

int ICaptureDeviceAccess::DisplayCaptureSettingsDialogBox(const char* id, const char* title, void* parent,
                                                          unsigned long x, unsigned long y)
{
    return ICaptureEngineStation::DisplayCaptureSettingsDialogBox(id, title, parent, x, y);
}

IVideoCapture* ICaptureDeviceAccess::CreateVideoCaptureDevice(const char* id, unsigned int id_length)
{
    if (id == nullptr || id_length == 0)
    {
        COM_TRACE(MTRACE_LEVEL_DEBUG, DVM_TAG << "CreateVideoCaptureDevice" << " input deviceId is NULL!");
        return nullptr;
    }
    IVideoCapture* capture = nullptr;
    if (ICaptureEngineStation::CreateCapture(id, id_length, capture) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "CreateVideoCaptureDevice" << " Create video capture failed!");
        capture = nullptr;
    }
    return capture;
}

int ICaptureDeviceAccess::ReleaseVideoCaptureDevice(IVideoCapture*& capture)
{
    const int res = ICaptureEngineStation::DestroyCapture(capture);
    if (res != 0)
        COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "ReleaseVideoCaptureDevice" << " Release video capture failed!");
    return res;
}

IVideoRender* ICaptureDeviceAccess::CreateRenderDevice()
{
    IVideoRender* render = nullptr;
    if (IRenderEngineStation::Create(render) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "CreateRenderDevice" << " Create render failed!");
        render = nullptr;
    }
    return render;
}

int ICaptureDeviceAccess::ReleaseRenderDevice(IVideoRender* render)
{
    const int res = IRenderEngineStation::Destroy(render);
    if (res != 0)
        COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "ReleaseRenderDevice" << " Release render failed!");
    return res;
}

IOnScreenDisplay* ICaptureDeviceAccess::CreateOSDDevice(void* window)
{
    IOnScreenDisplay* display = nullptr;
    if (IRenderEngineStation::CreateOnScreenDisplay(window, display) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "CreateOSDDevice" << " Create OSDDevice failed!");
        display = nullptr;
    }
    return display;
}

int ICaptureDeviceAccess::ReleaseOSDDevice(IOnScreenDisplay*& display)
{
    const int res = IRenderEngineStation::DestroyOnScreenDisplay(display);
    if (res != 0)
        COM_TRACE(MTRACE_LEVEL_ERROR, DVM_TAG << "ReleaseOSDDevice" << " Release OSDDevice failed!");
    return res;
}

int ICaptureDeviceAccess::CreateContentCapture(const QxsContentCapInfo& info, IVideoContentCapture*& capture)
{
    return ICaptureEngineStation::CreateContentCapture(info, capture);
}

int ICaptureDeviceAccess::DestroyContentCapture(IVideoContentCapture*& capture)
{
    return ICaptureEngineStation::DestroyContentCapture(capture);
}

// ---- VieCaptureWrapper ----

VieCaptureWrapper::~VieCaptureWrapper()
{
    if (CaptureExisted())
        StopCapture();
}

int VieCaptureWrapper::StartContent(IVideoContentCapture*& field, const QxsContentCapInfo& request,
                                    const DataCaptureCapability& format, const char* create_failed,
                                    const char* start_failed)
{
    const int created = ICaptureDeviceAccess::CreateContentCapture(request, field);
    if (created != 0 || field == nullptr)
    {
        COM_ERROR_TRACE_THIS("StartCapture" << create_failed);
        field = nullptr;
        return created != 0 ? created : -1;
    }
    const int res = field->Start(format);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("StartCapture" << start_failed);
        field->Stop();
        ICaptureDeviceAccess::DestroyContentCapture(field);
        field = nullptr;
        return res;
    }
    return 0;
}

int VieCaptureWrapper::StartCapture(const tagVieCaptureSourceInfo& info)
{
    // The text of a record is bounded by its field whatever its length says.
    const int32_t textLen = std::clamp<int32_t>(info.m_iTextLength, 0, kVieCaptureSourceTextSize);
    switch (info.m_ulSourceType)
    {
    case kCapturedSourceCamera:
    {
        camera_capture =
            ICaptureDeviceAccess::CreateVideoCaptureDevice(info.m_szText, static_cast<unsigned int>(textLen));
        if (camera_capture == nullptr)
        {
            COM_ERROR_TRACE_THIS("StartCapture" << ", create capture failed");
            return -1;
        }
        QxsVideoCaptureCapability format;
        VideoDataTypeCast::CaptureCapabilityCast(info.m_stFormat, format);
        const int res = camera_capture->StartCapture(format, nullptr, IMAGE_PROCESS_NONE);
        if (res != 0)
        {
            COM_ERROR_TRACE_THIS("StartCapture" << ", start capture failed");
            camera_capture->StopCapture(false);
            ICaptureDeviceAccess::ReleaseVideoCaptureDevice(camera_capture);
            camera_capture = nullptr;
            return res;
        }
        return 0;
    }
    case kCapturedSourceWindow:
    {
        QxsContentCapInfo request;
        request.handle = info.m_pHandle;
        request.handleSize = 8;
        request.name = info.m_szText;
        request.nameLength = static_cast<unsigned long long>(textLen);
        request.type = 1;
        DataCaptureCapability format;
        format.width = info.m_stFormat.m_ulWidth;
        format.height = info.m_stFormat.m_ulHeight;
        format.frameRate = info.m_stFormat.m_ulMaxFps;
        format.rawType = VideoDataTypeCast::QxsRawTypeCast(info.m_stFormat.m_ulRawType);
        return StartContent(screen_capture, request, format, ", create content capture failed",
                            ", start content capture failed");
    }
    case kCapturedSourceImageFile:
    {
        QxsContentCapInfo request;
        request.handle = const_cast<char*>(info.m_szText);
        request.handleSize = static_cast<unsigned long long>(textLen);
        request.type = 2;
        return StartContent(static_file_capture, request, DataCaptureCapability(), ", create file capture failed",
                            ", start file capture failed");
    }
    case kCapturedSourceDocument:
    {
        QxsContentCapInfo request;
        request.handle = info.m_pHandle;
        request.handleSize = 8;
        request.type = 3;
        return StartContent(doc_capture, request, DataCaptureCapability(), ", create doc capture failed",
                            ", start doc capture failed");
    }
    default:
        COM_ASSERTE_RETURN(false, -1);
    }
}

int VieCaptureWrapper::StopCapture()
{
    const bool held = CaptureExisted();
    if (camera_capture != nullptr)
    {
        camera_capture->StopCapture(false);
        ICaptureDeviceAccess::ReleaseVideoCaptureDevice(camera_capture);
        camera_capture = nullptr;
    }
    for (IVideoContentCapture** field : {&screen_capture, &static_file_capture, &doc_capture})
    {
        if (*field != nullptr)
        {
            (*field)->Stop();
            ICaptureDeviceAccess::DestroyContentCapture(*field);
            *field = nullptr;
        }
    }
    return held ? 0 : -1;
}

int VieCaptureWrapper::ConnectToProvider(uint32_t source_type, IQxsVideoChannel* opt_chan)
{
    COM_ASSERTE_RETURN(opt_chan != NULL, -1);
    IVideoFrameProvider* capture = nullptr;
    switch (source_type)
    {
    case kCapturedSourceCamera:
        COM_ASSERTE_RETURN(camera_capture != NULL, -1);
        capture = camera_capture;
        break;
    case kCapturedSourceWindow:
        COM_ASSERTE_RETURN(screen_capture != NULL, -1);
        capture = screen_capture;
        break;
    case kCapturedSourceImageFile:
        COM_ASSERTE_RETURN(static_file_capture != NULL, -1);
        capture = static_file_capture;
        break;
    case kCapturedSourceDocument:
        COM_ASSERTE_RETURN(doc_capture != NULL, -1);
        capture = doc_capture;
        break;
    default:
        COM_ASSERTE_RETURN(false, -1);
    }
    return opt_chan->ConnectToFrameProvider(capture);
}

int VieCaptureWrapper::DisconnectToProvider(IQxsVideoChannel* opt_chan)
{
    COM_ASSERTE_RETURN(opt_chan != NULL, -1);
    bool held = false;
    for (IVideoFrameProvider* p : {static_cast<IVideoFrameProvider*>(camera_capture),
                                   static_cast<IVideoFrameProvider*>(screen_capture),
                                   static_cast<IVideoFrameProvider*>(static_file_capture),
                                   static_cast<IVideoFrameProvider*>(doc_capture)})
    {
        if (p != nullptr)
        {
            opt_chan->DisconnectToFrameProvider(p);
            held = true;
        }
    }
    return held ? 0 : -1;
}

int VieCaptureWrapper::ConnectToDelivery(IVideoFrameDeliverySink* sink)
{
    for (IVideoFrameProvider* p : {static_cast<IVideoFrameProvider*>(camera_capture),
                                   static_cast<IVideoFrameProvider*>(screen_capture),
                                   static_cast<IVideoFrameProvider*>(static_file_capture),
                                   static_cast<IVideoFrameProvider*>(doc_capture)})
    {
        if (p != nullptr)
            return static_cast<int>(p->ConnectToDelivery(sink));
    }
    COM_ASSERTE_RETURN(false, -1);
}

int VieCaptureWrapper::DisconnectToDelivery(IVideoFrameDeliverySink* sink)
{
    bool held = false;
    for (IVideoFrameProvider* p : {static_cast<IVideoFrameProvider*>(camera_capture),
                                   static_cast<IVideoFrameProvider*>(screen_capture),
                                   static_cast<IVideoFrameProvider*>(static_file_capture),
                                   static_cast<IVideoFrameProvider*>(doc_capture)})
    {
        if (p != nullptr)
        {
            p->DisconnectToDelivery(sink);
            held = true;
        }
    }
    return held ? 0 : -1;
}

int VieCaptureWrapper::UpdateImageOrientation(int degrees)
{
    if (camera_capture == nullptr)
    {
        COM_ERROR_TRACE_THIS("UpdateImageOrientation" << ", cam_captr=null");
        return -1;
    }
    int a = degrees % 360;
    if (a < 0)
        a += 360;
    if (a == 0 || a == 90 || a == 180 || a == 270)
        return camera_capture->SetRotateCapturedFrames(static_cast<ROTATE_IMAGE_TYPE>(a));
    COM_ERROR_TRACE_THIS("UpdateImageOrientation" << ", orient=" << degrees);
    return -1;
}
