#include "QxsContentCapture.h"

#include <algorithm>
#include <cstring>

#include "QxsVideoInputManger.h"
#include "com_trace.h"

#define CAP_ERR(op, detail) COM_ERROR_TRACE_THIS("[CAP]:" << op << detail)
#define CAP_INFO(op, detail) COM_INFO_TRACE_THIS("[CAP]:" << op << detail)

namespace
{
// A document provider with nothing to show is asked again after this long,
// so that a provider that does not pace itself cannot spin the thread.
constexpr unsigned long kEmptyDocumentWaitMs = 20;
} // namespace

long QxsContencCapBase::ConnectToDelivery(IVideoFrameDeliverySink* sink)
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

long QxsContencCapBase::DisconnectToDelivery(IVideoFrameDeliverySink* sink)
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

long QxsContencCapBase::RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN, const void*, unsigned long)
{
    return 0;
}

int QxsContencCapBase::Start(const DataCaptureCapability& format)
{
    return QxsVideoInputManger::GetInstance().StartContentCapture(this, format);
}

int QxsContencCapBase::Stop()
{
    return QxsVideoInputManger::GetInstance().StopContentCapture(this);
}

bool QxsContencCapBase::SameCapSource(const QxsContentCapInfo&) const
{
    return false;
}

// Window or screen.

QxsAppWinCapture::QxsAppWinCapture(void* window, const char* name, unsigned long long name_length) : _hwnd(window)
{
    if (name != nullptr)
        m_Name.assign(name, name_length);
}

QxsAppWinCapture::~QxsAppWinCapture()
{
    ReleaseCapturer();
    StopProcessThread();
}

bool QxsAppWinCapture::SameCapSource(const QxsContentCapInfo& info) const
{
    return info.type == 1 && info.handle != nullptr && info.handle == _hwnd;
}

int QxsAppWinCapture::StartCaptureInvoke(const DataCaptureCapability& format)
{
    COM_ASSERTE_RETURN(_hwnd != NULL, -1);
    if (m_bStarted || m_pCapturer != nullptr)
    {
        CAP_INFO("StartCaptureInvoke", ", has started");
        return 0;
    }
    if (StartProcessThread() != 0)
    {
        CAP_ERR("StartCaptureInvoke", ", create thread failed");
        return -1;
    }
    m_pCapturer = DataCaptureModule::CreateDataCaptureModule(_hwnd, m_Name.empty() ? nullptr : m_Name.data(),
                                                             m_Name.size());
    if (m_pCapturer == nullptr)
    {
        CAP_ERR("StartCaptureInvoke", ", create datacap module failed");
        return -1;
    }
    const int rv = m_pCapturer->StartCapture(format);
    if (rv != 0)
    {
        CAP_ERR("StartCaptureInvoke", ", start failed");
        return rv;
    }
    m_pCapturer->RegisterCaptureDataCallback(this);
    m_bStarted = true;
    return 0;
}

void QxsAppWinCapture::ReleaseCapturer()
{
    m_bStarted = false;
    if (m_pCapturer == nullptr)
        return;
    m_pCapturer->DeRegisterCaptureDataCallback();
    m_pCapturer->StopCapture();
    DataCaptureModule::DestroyDataCaptureModule(m_pCapturer);
    m_pCapturer = nullptr;
}

int QxsAppWinCapture::StopCaptureInvoke()
{
    if (HasSinks())
        return 0;
    ReleaseCapturer();
    DeInit();
    ClearAllSinks();
    return 0;
}

void QxsAppWinCapture::OnIncomingCapturedFrame(webrtc::I420VideoFrame& frame)
{
    QxsVideoCaptureBase::OnIncomingCapturedFrame(0, frame);
}

// Picture file.

QxsStaticFileCap::QxsStaticFileCap(const char* path, unsigned long long length)
{
    m_bSteadyFrames = false;
    if (path != nullptr)
        m_Path.assign(path, length);
    _fileName = path != nullptr ? m_Path.c_str() : nullptr;
}

QxsStaticFileCap::~QxsStaticFileCap()
{
    ReleaseSource();
    StopProcessThread();
}

bool QxsStaticFileCap::NeedsRepeats()
{
    PattAutoLock<CMyMutex> lock(m_SinkLock);
    return std::any_of(m_Sinks.begin(), m_Sinks.end(),
                       [](IVideoFrameDeliverySink* sink) { return !sink->KeepsLastFrame(); });
}

void QxsStaticFileCap::UpdateSource(bool deliver)
{
    const bool repeat = NeedsRepeats();
    PattAutoLock<CMyMutex> lock(m_SourceLock);
    if (m_pSource == nullptr)
        return; // the start delivers at once
    m_pSource->SetRepeatDelivery(repeat);
    if (deliver)
        m_pSource->RequestDelivery();
}

long QxsStaticFileCap::ConnectToDelivery(IVideoFrameDeliverySink* sink)
{
    const long rv = QxsContencCapBase::ConnectToDelivery(sink);
    if (rv == 0)
        UpdateSource(true);
    return rv;
}

long QxsStaticFileCap::DisconnectToDelivery(IVideoFrameDeliverySink* sink)
{
    const long rv = QxsContencCapBase::DisconnectToDelivery(sink);
    if (rv == 0)
        UpdateSource(false);
    return rv;
}

long QxsStaticFileCap::RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN pattern, const void*,
                                         unsigned long)
{
    if (pattern == REQUEST_KEY_FRAME)
        UpdateSource(true);
    return 0;
}

bool QxsStaticFileCap::SameCapSource(const QxsContentCapInfo& info) const
{
    return info.type == 2 && info.handle != nullptr && info.handleSize == m_Path.size() &&
           std::memcmp(info.handle, m_Path.data(), m_Path.size()) == 0;
}

int QxsStaticFileCap::StartCaptureInvoke(const DataCaptureCapability&)
{
    COM_ASSERTE_RETURN(_fileName != NULL, -1);
    if (m_bStarted || m_pSource != nullptr)
    {
        CAP_INFO("StartCaptureInvoke", ", has started");
        return 0;
    }
    if (StartProcessThread() != 0)
    {
        CAP_ERR("StartCaptureInvoke", ", create thread failed");
        return -1;
    }
    FileContentCaptureModule* source =
        FileContentCaptureModule::CreateDataCaptureModule(m_Path.data(), m_Path.size());
    if (source == nullptr)
    {
        CAP_ERR("StartCaptureInvoke", ", create video file module failed");
        return -1;
    }
    // Registered before the start: the first delivery comes at once.
    source->RegisterCaptureDataCallback(this);
    source->SetRepeatDelivery(NeedsRepeats());
    {
        PattAutoLock<CMyMutex> lock(m_SourceLock);
        m_pSource = source;
    }
    const int rv = source->StartCapture();
    if (rv != 0)
    {
        CAP_ERR("StartCaptureInvoke", ", start failed");
        return rv;
    }
    m_bStarted = true;
    return 0;
}

void QxsStaticFileCap::ReleaseSource()
{
    m_bStarted = false;
    FileContentCaptureModule* source = nullptr;
    {
        PattAutoLock<CMyMutex> lock(m_SourceLock);
        std::swap(source, m_pSource);
    }
    if (source == nullptr)
        return;
    source->DeRegisterCaptureDataCallback();
    source->StopCapture();
    FileContentCaptureModule::DestroyDataCaptureModule(source);
}

int QxsStaticFileCap::StopCaptureInvoke()
{
    if (HasSinks())
        return 0;
    ReleaseSource();
    DeInit();
    ClearAllSinks();
    return 0;
}

void QxsStaticFileCap::OnIncomingCapturedFrame(webrtc::I420VideoFrame& frame)
{
    QxsVideoCaptureBase::OnIncomingCapturedFrame(0, frame);
}

// Document.

QxsDocCap::~QxsDocCap()
{
    // The delivery thread calls this object's CapturedProcess: end it here,
    // before the members it uses go.
    StopProcessThread();
}

bool QxsDocCap::SameCapSource(const QxsContentCapInfo& info) const
{
    return info.type == 3 && info.handle != nullptr && info.handle == _delivery_api;
}

long QxsDocCap::RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN pattern, const void*, unsigned long)
{
    CAP_INFO("RequestByDelivery", ", requ=" << static_cast<int>(pattern));
    if (pattern == REQUEST_KEY_FRAME)
    {
        COM_ASSERTE_RETURN(_delivery_api != NULL, -1);
        _delivery_api->RequestKeyFrame();
    }
    return 0;
}

int QxsDocCap::StartCaptureInvoke(const DataCaptureCapability&)
{
    COM_ASSERTE_RETURN(_delivery_api != NULL, -1);
    _delivery_api->Start();
    StartProcessThread();
    return 0;
}

int QxsDocCap::StopCaptureInvoke()
{
    COM_ASSERTE_RETURN(_delivery_api != NULL, -1);
    _delivery_api->Stop();
    DeInit();
    return 0;
}

bool QxsDocCap::CapturedProcess()
{
    m_DocFrame = webrtc::I420VideoFrame();
    _delivery_api->GetFrame(m_DocFrame);
    if (m_DocFrame.HasPicture())
        DeliveryFrame(m_DocFrame);
    else if (m_pFrameEvent)
        m_pFrameEvent->Wait(kEmptyDocumentWaitMs); // woken at once by a stop
    return true;
}
