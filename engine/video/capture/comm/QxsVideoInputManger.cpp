#include "QxsVideoInputManger.h"

#include <cstring>

#include "QxsContentCapture.h"
#include "QxsVideoCaptureImpl.h"
#include "com_trace.h"

#define VIM_ERR(op, detail) COM_ERROR_TRACE_THIS("[VIM]:" << op << detail)
#define VIM_INFO(op, detail) COM_INFO_TRACE_THIS("[VIM]:" << op << detail)

namespace
{
constexpr size_t kMaxCameras = 10;

std::string CameraKey(const char* unique_id, unsigned int length)
{
    return std::string(unique_id, strnlen(unique_id, length));
}
} // namespace

QxsVideoInputManger& QxsVideoInputManger::GetInstance()
{
    static QxsVideoInputManger instance;
    return instance;
}

bool QxsVideoInputManger::EnsureDeviceInfo()
{
    if (!m_pDeviceInfo)
        m_pDeviceInfo.reset(webrtc::VideoCaptureFactory::CreateDeviceInfo(0));
    COM_ASSERTE_RETURN(m_pDeviceInfo != nullptr, false);
    return true;
}

int QxsVideoInputManger::InitDevice(VideoEngineEventCallback callback)
{
    m_Callback = callback;
    EnsureDeviceInfo();
    if (m_pProcessThread == nullptr)
        m_pProcessThread = webrtc::ProcessThread::CreateProcessThread();
    if (m_pProcessThread != nullptr)
        m_pProcessThread->Start(); // a running thread refuses; that is fine
    return 0;
}

int QxsVideoInputManger::DeinitDevice()
{
    if (m_pProcessThread != nullptr)
    {
        m_pProcessThread->Stop();
        webrtc::ProcessThread::DestroyProcessThread(m_pProcessThread);
        m_pProcessThread = nullptr;
    }
    m_pDeviceInfo.reset();
    m_Callback = nullptr;
    return 0;
}

int QxsVideoInputManger::NumberOfCaptureDevices()
{
    if (!EnsureDeviceInfo())
        return 0;
    return static_cast<int>(m_pDeviceInfo->NumberOfDevices());
}

int QxsVideoInputManger::GetCaptureDevice(unsigned int index, char* name, unsigned int name_size, char* unique_id,
                                          unsigned int unique_id_size)
{
    if (!EnsureDeviceInfo())
        return -1;
    return m_pDeviceInfo->GetDeviceName(index, name, name_size, unique_id, unique_id_size);
}

int QxsVideoInputManger::NumberOfCapabilities(const char* unique_id, unsigned int length)
{
    if (unique_id == nullptr || length == 0 || !EnsureDeviceInfo())
        return 0;
    const int n = m_pDeviceInfo->NumberOfCapabilities(CameraKey(unique_id, length).c_str());
    return n < 0 ? 0 : n;
}

int QxsVideoInputManger::GetCaptureCapability(const char* unique_id, unsigned int length, unsigned int index,
                                              QxsVideoCaptureCapability& capability)
{
    if (unique_id == nullptr || length == 0 || !EnsureDeviceInfo())
        return -1;
    const std::string key = CameraKey(unique_id, length);
    webrtc::VideoCaptureCapability cap;
    const int32_t rv = m_pDeviceInfo->GetCapability(key.c_str(), index, cap);
    if (rv != 0)
        return rv;
    webrtc::VideoCaptureRotation rotation = webrtc::kCameraRotate0;
    unsigned int degrees = 0;
    if (m_pDeviceInfo->GetOrientation(key.c_str(), rotation) == 0)
    {
        degrees = rotation == webrtc::kCameraRotate90    ? 90
                  : rotation == webrtc::kCameraRotate180 ? 180
                  : rotation == webrtc::kCameraRotate270 ? 270
                                                         : 0;
    }
    capability.width = static_cast<uint32_t>(cap.width);
    capability.height = static_cast<uint32_t>(cap.height);
    capability.maxFPS = static_cast<uint32_t>(cap.maxFPS);
    capability.rawType = CaptureCommonHelper::VideoRawWebrtcTypeToCustom(cap.rawType);
    capability.expectedCaptureDelay = static_cast<uint32_t>(cap.expectedCaptureDelay);
    capability.orientation = degrees;
    capability.interlaced = cap.interlaced ? 1 : 0;
    return 0;
}

int QxsVideoInputManger::DisplayCaptureSettingsDialogBox(const char* unique_id, const char* title, void* parent,
                                                         unsigned long x, unsigned long y)
{
    if (unique_id == nullptr || title == nullptr || parent == nullptr || !EnsureDeviceInfo())
        return -1;
    return m_pDeviceInfo->DisplayCaptureSettingsDialogBox(unique_id, title, parent, static_cast<uint32_t>(x),
                                                          static_cast<uint32_t>(y));
}

int QxsVideoInputManger::CreateCapture(const char* unique_id, unsigned int length, IVideoCapture*& capture)
{
    if (m_Cameras.size() >= kMaxCameras || unique_id == nullptr || length == 0)
        return -1;
    const std::string key = CameraKey(unique_id, length);
    auto it = m_Cameras.find(key);
    if (it != m_Cameras.end())
    {
        it->second.AddReferCount();
        capture = it->second.m_pCapture;
        return 0;
    }
    auto impl = std::make_unique<QxsVideoCaptureImpl>(++m_CaptureId);
    const int rv = impl->AllocateCaptureDevice(unique_id, length);
    if (rv != 0)
    {
        VIM_ERR("CreateCapture", ", Allocate Capture Device Failed! res=" << rv);
        impl->ReleaseCaptureDevice();
        return -1;
    }
    CaptureRefCount& entry = m_Cameras[key];
    entry.m_pCapture = impl.release();
    entry.AddReferCount();
    capture = entry.m_pCapture;
    return 0;
}

std::map<std::string, CaptureRefCount>::iterator QxsVideoInputManger::FindCamera(const IVideoCapture* capture)
{
    for (auto it = m_Cameras.begin(); it != m_Cameras.end(); ++it)
    {
        if (static_cast<const IVideoCapture*>(it->second.m_pCapture) == capture)
            return it;
    }
    return m_Cameras.end();
}

int QxsVideoInputManger::DestroyCapture(IVideoCapture*& capture)
{
    if (capture == nullptr)
        return -1;
    auto it = FindCamera(capture);
    if (it == m_Cameras.end())
        return -1;
    if (it->second.ReleaseReferCount() > 0)
        return 0;
    QxsVideoCaptureImpl* impl = it->second.m_pCapture;
    impl->ReleaseCaptureDevice();
    m_Cameras.erase(it);
    delete impl;
    capture = nullptr;
    if (m_Cameras.empty())
        m_pDeviceInfo.reset();
    return 0;
}

int QxsVideoInputManger::CreateContentCapture(const QxsContentCapInfo& info, IVideoContentCapture*& capture)
{
    const bool valid = info.handle != nullptr &&
                       ((info.type == 1 && info.handleSize == 8) || (info.type == 2 && info.handleSize != 0) ||
                        (info.type == 3 && info.handleSize == 8));
    if (!valid)
    {
        VIM_ERR("CreateContentCapture", ", invalid para");
        return -1;
    }
    for (QxsContencCapBase* c : m_Contents)
    {
        if (c->SameCapSource(info))
        {
            c->AddReferCount();
            capture = c;
            return 0;
        }
    }
    VIM_INFO("CreateContentCapture", ", type=" << info.type);
    QxsContencCapBase* made = nullptr;
    if (info.type == 1)
        made = new QxsAppWinCapture(info.handle, info.name, info.name != nullptr ? info.nameLength : 0);
    else if (info.type == 2)
        made = new QxsStaticFileCap(static_cast<const char*>(info.handle), info.handleSize);
    else
        made = new QxsDocCap(static_cast<IDocDeliveryApi*>(info.handle));
    made->AddReferCount();
    m_Contents.push_back(made);
    capture = made;
    return 0;
}

std::list<QxsContencCapBase*>::iterator QxsVideoInputManger::FindContent(const IVideoContentCapture* capture)
{
    for (auto it = m_Contents.begin(); it != m_Contents.end(); ++it)
    {
        if (static_cast<const IVideoContentCapture*>(*it) == capture)
            return it;
    }
    return m_Contents.end();
}

int QxsVideoInputManger::DestroyContentCapture(IVideoContentCapture*& capture)
{
    IVideoContentCapture* con_cap = capture;
    COM_ASSERTE_RETURN(con_cap != NULL, 0);
    auto it = FindContent(con_cap);
    if (it == m_Contents.end())
    {
        VIM_ERR("DestroyContentCapture", ", not found, cap=" << static_cast<const void*>(con_cap));
        return -1;
    }
    QxsContencCapBase* c = *it;
    if (c->GetReferCount() == 1)
        m_Contents.erase(it);
    c->ReleaseReferCount(); // the last one destroys the capture
    capture = nullptr;
    return 0;
}

int QxsVideoInputManger::StartCapture(const IVideoCapture* capture, const QxsVideoCaptureCapability& capability,
                                      IVideoFrameDeliverySink* sink, IMAGE_PROCESS_TYPE flags)
{
    if (capture == nullptr)
    {
        VIM_ERR("StartCapture", ", capptr=NULL");
        return -1;
    }
    auto it = FindCamera(capture);
    if (it == m_Cameras.end())
    {
        VIM_ERR("StartCapture", ", not found, capptr=" << static_cast<const void*>(capture));
        return -1;
    }
    return it->second.m_pCapture->StartCaptureInvoke(capability, sink, flags);
}

int QxsVideoInputManger::StopCapture(const IVideoCapture* capture, bool force)
{
    if (capture == nullptr)
    {
        VIM_ERR("StopCapture", ", capptr=NULL");
        return -1;
    }
    auto it = FindCamera(capture);
    if (it == m_Cameras.end())
    {
        VIM_ERR("StopCapture", ", not found, capptr=" << static_cast<const void*>(capture));
        return -1;
    }
    if (it->second.m_Count != 1)
        return 0;
    return it->second.m_pCapture->StopCaptureInvoke(force);
}

int QxsVideoInputManger::StartContentCapture(const IVideoContentCapture* capture, const DataCaptureCapability& format)
{
    auto it = FindContent(capture);
    if (it == m_Contents.end())
    {
        VIM_ERR("StartContentCapture", ", not found, capptr=" << static_cast<const void*>(capture));
        return -1;
    }
    return (*it)->StartCaptureInvoke(format);
}

int QxsVideoInputManger::StopContentCapture(const IVideoContentCapture* capture)
{
    auto it = FindContent(capture);
    if (it == m_Contents.end())
    {
        VIM_ERR("StopContentCapture", ", not found, capptr=" << static_cast<const void*>(capture));
        return -1;
    }
    if ((*it)->GetReferCount() != 1)
        return 0;
    return (*it)->StopCaptureInvoke();
}

void QxsVideoInputManger::NotifyEvent(tagEventId event, int size, const void* data)
{
    VideoEngineEventCallback cb = m_Callback;
    if (cb != nullptr)
        cb(event, 0, 0, size, data);
}
