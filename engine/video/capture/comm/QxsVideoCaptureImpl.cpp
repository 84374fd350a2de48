#include "QxsVideoCaptureImpl.h"

#include <cstring>

#include "QxsVideoInputManger.h"
#include "com_trace.h"

#define CAP_ERR(op, detail) COM_ERROR_TRACE_THIS("[CAP]:" << op << detail)
#define CAP_INFO(op, detail) COM_INFO_TRACE_THIS("[CAP]:" << op << detail)

webrtc::RawVideoType CaptureCommonHelper::VideoRawCustomTypeToWebrtc(int type)
{
    if (type >= 0 && type <= 4)
        return static_cast<webrtc::RawVideoType>(type);
    if (type >= 6 && type <= 14)
        return static_cast<webrtc::RawVideoType>(type - 1);
    return webrtc::kVideoUnknown;
}

QXS_VIDEOCON_FRAME_TYPE CaptureCommonHelper::VideoRawWebrtcTypeToCustom(int type)
{
    if (type >= 0 && type <= 4)
        return static_cast<QXS_VIDEOCON_FRAME_TYPE>(type);
    if (type >= 5 && type <= 13)
        return static_cast<QXS_VIDEOCON_FRAME_TYPE>(type + 1);
    return QXS_VIDEOCON_UNKNOWN;
}

QxsVideoCaptureImpl::QxsVideoCaptureImpl(int id) : m_Id(id)
{
    m_pProcessThread = QxsVideoInputManger::GetInstance().GetWorkProcessThread();
}

QxsVideoCaptureImpl::~QxsVideoCaptureImpl()
{
    if (m_pCapture != nullptr)
    {
        {
            PattAutoLock<CMyMutex> lock(m_StartLock);
            StopCapturePrivate();
        }
        ReleaseModule();
    }
    StopProcessThread();
}

long QxsVideoCaptureImpl::ConnectToDelivery(IVideoFrameDeliverySink* sink)
{
    if (sink == nullptr)
    {
        CAP_ERR("ConnectToDelivery", ", sink=null");
        return -1;
    }
    if (!AddSink(sink))
    {
        CAP_ERR("ConnectToDelivery", ", existed, sink=" << static_cast<const void*>(sink));
        return -1;
    }
    return 0;
}

long QxsVideoCaptureImpl::DisconnectToDelivery(IVideoFrameDeliverySink* sink)
{
    if (sink == nullptr)
    {
        CAP_ERR("DisconnectToDelivery", ", sink=null");
        return -1;
    }
    if (!RemoveSink(sink))
    {
        CAP_ERR("DisconnectToDelivery", ", not found");
        return -1;
    }
    return 0;
}

long QxsVideoCaptureImpl::RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN, const void*, unsigned long)
{
    return 0;
}

int QxsVideoCaptureImpl::StartCapture(const QxsVideoCaptureCapability& capability, IVideoFrameDeliverySink* sink,
                                      IMAGE_PROCESS_TYPE flags)
{
    return QxsVideoInputManger::GetInstance().StartCapture(this, capability, sink, flags);
}

int QxsVideoCaptureImpl::StopCapture(bool force)
{
    QxsVideoInputManger::GetInstance().StopCapture(this, force);
    return 0;
}

int QxsVideoCaptureImpl::SetRotateCapturedFrames(ROTATE_IMAGE_TYPE degrees)
{
    if (m_pCapture == nullptr)
    {
        CAP_ERR("SetRotateCapturedFrames", ", cap=null");
        return -1;
    }
    webrtc::VideoCaptureRotation code = webrtc::kCameraRotate0;
    if (degrees == 90)
        code = webrtc::kCameraRotate90;
    else if (degrees == 180)
        code = webrtc::kCameraRotate180;
    else if (degrees == 270)
        code = webrtc::kCameraRotate270;
    return m_pCapture->SetCaptureRotation(code);
}

int QxsVideoCaptureImpl::SetCaptureDelay(unsigned int milliseconds)
{
    if (m_pCapture == nullptr)
    {
        CAP_ERR("SetCaptureDelay", ", cap=null");
        return -1;
    }
    m_pCapture->SetCaptureDelay(static_cast<int32_t>(milliseconds));
    return 0;
}

void QxsVideoCaptureImpl::OnIncomingCapturedFrame(int32_t id, webrtc::I420VideoFrame& frame)
{
    QxsVideoCaptureBase::OnIncomingCapturedFrame(id, frame);
}

void QxsVideoCaptureImpl::OnCaptureDelayChanged(int32_t, int32_t)
{
}

void QxsVideoCaptureImpl::OnCaptureFrameRate(int32_t, uint32_t)
{
}

void QxsVideoCaptureImpl::OnNoPictureAlarm(int32_t, webrtc::VideoCaptureAlarm alarm)
{
    QxsVideoInputManger::GetInstance().NotifyEvent(
        alarm == webrtc::Cleared ? EVENT_CAMERA_NO_PICTURE_CLEARED : EVENT_CAMERA_NO_PICTURE_RAISED, 0, nullptr);
}

int QxsVideoCaptureImpl::AllocateCaptureDevice(const char* unique_id, unsigned int length)
{
    if (unique_id == nullptr || length == 0)
    {
        CAP_ERR("AllocateCaptureDevice", ", invalid params");
        return -1;
    }
    if (m_pCapture != nullptr)
    {
        CAP_ERR("AllocateCaptureDevice", ", cap existed");
        return -1;
    }
    // The id must name one camera exactly: a prefix of a camera's id would
    // open another camera, or a second capture of one already open.
    const std::string wanted(unique_id, strnlen(unique_id, length));
    bool found = false;
    QxsVideoInputManger& manager = QxsVideoInputManger::GetInstance();
    const int count = length < 1025 ? manager.NumberOfCaptureDevices() : 0;
    for (int i = 0; i < count && !found; ++i)
    {
        char name[256] = {0};
        char id[1024] = {0};
        if (manager.GetCaptureDevice(static_cast<unsigned int>(i), name, sizeof name, id, sizeof id) == 0)
            found = wanted == id;
    }
    if (!found)
    {
        CAP_ERR("AllocateCaptureDevice", ", device name error");
        return -1;
    }
    if (StartProcessThread() != 0)
        return -1;
    m_pCapture = webrtc::VideoCaptureFactory::Create(m_Id, wanted.c_str());
    if (m_pCapture == nullptr)
    {
        CAP_ERR("AllocateCaptureDevice", ", capmod=null");
        return -1;
    }
    // The factory's reference is the capture's one.
    m_pCapture->RegisterCaptureDataCallback(*this);
    m_pCapture->RegisterCaptureCallback(*this);
    m_pCapture->EnableNoPictureAlarm(true);
    return 0;
}

int QxsVideoCaptureImpl::StartCaptureInvoke(const QxsVideoCaptureCapability& capability,
                                            IVideoFrameDeliverySink* sink, IMAGE_PROCESS_TYPE flags)
{
    if (m_pCapture == nullptr)
    {
        CAP_ERR("StartCaptureInvoke", ", cap=null");
        return -1;
    }
    if (sink != nullptr)
        AddSink(sink);
    webrtc::VideoCaptureCapability cap;
    cap.width = static_cast<int32_t>(capability.width);
    cap.height = static_cast<int32_t>(capability.height);
    cap.maxFPS = static_cast<int32_t>(capability.maxFPS);
    cap.expectedCaptureDelay = static_cast<int32_t>(capability.expectedCaptureDelay);
    cap.rawType = CaptureCommonHelper::VideoRawCustomTypeToWebrtc(capability.rawType);
    cap.interlaced = capability.interlaced != 0;
    CAP_INFO("StartCaptureInvoke", ", width=" << capability.width << ", height=" << capability.height
                                              << ", fps=" << capability.maxFPS
                                              << ", raw=" << static_cast<int>(capability.rawType)
                                              << ", imgprocess=" << static_cast<int>(flags));
    m_ImageProcessFlags = flags;
    return DoCaptureStart(cap);
}

int QxsVideoCaptureImpl::DoCaptureStart(webrtc::VideoCaptureCapability capability)
{
    CAP_INFO("DoCaptureStart", ", cap_width=" << capability.width << ", cap_height=" << capability.height
                                              << ", cap_fps=" << capability.maxFPS
                                              << ", started=" << static_cast<int>(m_bStarted));
    if (capability.width == 0)
    {
        capability.width = 352;
        capability.height = 288;
    }
    if (capability.maxFPS == 0)
        capability.maxFPS = 30;
    int rv = 0;
    {
        PattAutoLock<CMyMutex> lock(m_StartLock);
        if (m_bStarted)
        {
            webrtc::VideoCaptureCapability now;
            m_pCapture->CaptureSettings(now);
            if (now.width != capability.width || now.height != capability.height || now.maxFPS != capability.maxFPS)
            {
                StopCapturePrivate();
                rv = StartCapturePrivate(capability);
            }
        }
        else
        {
            rv = StartCapturePrivate(capability);
        }
    }
    if (rv != 0)
        CAP_ERR("DoCaptureStart", ", res=" << rv);
    return rv;
}

int QxsVideoCaptureImpl::StartCapturePrivate(const webrtc::VideoCaptureCapability& capability)
{
    if (m_pCapture == nullptr)
    {
        CAP_ERR("StartCapturePrivate", ", cap=null");
        return -1;
    }
    CAP_INFO("StartCapturePrivate",
             ", width=" << capability.width << ", height=" << capability.height << ", fps=" << capability.maxFPS);
    if (m_bStarted)
        return 0;
    const int32_t rv = m_pCapture->StartCapture(capability);
    if (rv != 0)
    {
        CAP_ERR("StartCapturePrivate", ", failed, res=" << rv);
        return rv;
    }
    m_bStarted = true;
    if (m_pProcessThread != nullptr)
        m_pProcessThread->RegisterModule(m_pCapture);
    return 0;
}

void QxsVideoCaptureImpl::StopCapturePrivate()
{
    if (m_pCapture == nullptr)
    {
        m_bStarted = false;
        return;
    }
    CAP_INFO("StopCapturePrivate", "");
    if (!m_bStarted)
        return;
    if (m_pProcessThread != nullptr)
        m_pProcessThread->DeRegisterModule(m_pCapture);
    m_bStarted = false;
    const int32_t rv = m_pCapture->StopCapture();
    if (rv != 0)
        CAP_ERR("StopCapturePrivate", ", failed, res=" << rv);
}

int QxsVideoCaptureImpl::StopCaptureInvoke(bool force)
{
    if (!HasSinks() || force)
    {
        PattAutoLock<CMyMutex> lock(m_StartLock);
        StopCapturePrivate();
    }
    return 0;
}

void QxsVideoCaptureImpl::ReleaseModule()
{
    if (m_pCapture == nullptr)
        return;
    m_pCapture->DeRegisterCaptureDataCallback();
    m_pCapture->DeRegisterCaptureCallback();
    m_pCapture->Release();
    m_pCapture = nullptr;
}

int QxsVideoCaptureImpl::ReleaseCaptureDevice()
{
    if (ClearAllSinks())
        CAP_ERR("ReleaseCaptureDevice", ", force cleared");
    {
        PattAutoLock<CMyMutex> lock(m_StartLock);
        StopCapturePrivate();
    }
    ReleaseModule();
    DeInit();
    return 0;
}
