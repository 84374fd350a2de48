#include "QxsVideoCaptureBase.h"

#include <algorithm>

#include "com_thread_manager.h"
#include "com_trace.h"

#define CAP_ERR(op, detail) COM_ERROR_TRACE_THIS("[CAP]:" << op << detail)
#define CAP_INFO(op, detail) COM_INFO_TRACE_THIS("[CAP]:" << op << detail)

QxsVideoCaptureBase::QxsVideoCaptureBase() : m_pFrameEvent(webrtc::EventWrapper::Create())
{
}

QxsVideoCaptureBase::~QxsVideoCaptureBase()
{
    StopProcessThread();
    FreeProcessing();
}

bool QxsVideoCaptureBase::AddSink(IVideoFrameDeliverySink* sink)
{
    PattAutoLock<CMyMutex> lock(m_SinkLock);
    for (IVideoFrameDeliverySink* s : m_Sinks)
    {
        if (s == sink)
            return false;
    }
    const int priority = sink->GetDeliveryPriority();
    auto it = m_Sinks.begin();
    while (it != m_Sinks.end() && (*it)->GetDeliveryPriority() < priority)
        ++it;
    m_Sinks.insert(it, sink);
    return true;
}

bool QxsVideoCaptureBase::RemoveSink(IVideoFrameDeliverySink* sink)
{
    PattAutoLock<CMyMutex> lock(m_SinkLock);
    for (auto it = m_Sinks.begin(); it != m_Sinks.end(); ++it)
    {
        if (*it == sink)
        {
            m_Sinks.erase(it);
            return true;
        }
    }
    return false;
}

bool QxsVideoCaptureBase::ClearAllSinks()
{
    PattAutoLock<CMyMutex> lock(m_SinkLock);
    const bool had = !m_Sinks.empty();
    m_Sinks.clear();
    return had;
}

bool QxsVideoCaptureBase::HasSinks()
{
    PattAutoLock<CMyMutex> lock(m_SinkLock);
    return !m_Sinks.empty();
}

void QxsVideoCaptureBase::OnIncomingCapturedFrame(int /*id*/, webrtc::I420VideoFrame& frame)
{
    {
        PattAutoLock<CMyMutex> lock(m_FrameLock);
        m_LatestFrame.SwapFrame(&frame);
        m_bFramePending = true;
    }
    if (m_pFrameEvent)
        m_pFrameEvent->Set();
}

bool QxsVideoCaptureBase::CaptureProcessThreadFun(void* data)
{
    return static_cast<QxsVideoCaptureBase*>(data)->CapturedProcess();
}

bool QxsVideoCaptureBase::CapturedProcess()
{
    if (!m_pFrameEvent)
        return false;
    // A started capture whose frames come steadily (a camera) notes the first
    // half second without one; otherwise the thread sleeps until a frame or
    // the stop comes.
    const bool watch = m_bStarted && m_bSteadyFrames && m_SilentWaits == 0;
    const webrtc::EventTypeWrapper wait = m_pFrameEvent->Wait(watch ? 500 : webrtc::WEBRTC_EVENT_INFINITE);
    if (m_bStopping)
        return false; // its owner joins the thread
    if (wait != webrtc::kEventSignaled)
    {
        // One line when the silence begins.
        if (m_SilentWaits++ == 0 && m_bStarted)
            CAP_ERR("CapturedProcess", ", wait=" << static_cast<int>(wait));
    }
    for (;;)
    {
        {
            PattAutoLock<CMyMutex> lock(m_FrameLock);
            if (!m_bFramePending)
                return true;
            m_bFramePending = false;
            m_WorkFrame.SwapFrame(&m_LatestFrame);
        }
        m_SilentWaits = 0;
        DeliveryFrame(m_WorkFrame);
        // A camera's buffers go round for its next frames; a picture that
        // stands still comes again only when asked for (at most twice a
        // second), so its buffers are not kept between deliveries.
        if (!m_bSteadyFrames)
            m_WorkFrame = webrtc::I420VideoFrame();
    }
}

void QxsVideoCaptureBase::DeliveryFrame(webrtc::I420VideoFrame& frame)
{
    ImageProcessPrivate(frame);
    PattAutoLock<CMyMutex> lock(m_SinkLock);
    for (IVideoFrameDeliverySink* sink : m_Sinks)
    {
        if (frame.HasPicture())
            sink->OnDeliveryFrame(frame);
    }
}

int QxsVideoCaptureBase::StartProcessThread()
{
    if (m_pThread != nullptr)
    {
        CAP_ERR("StartProcessThread", ", has started");
        return 0;
    }
    ComThreadManger* threadManger = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(threadManger != NULL, -1);
    if (threadManger->CreateUserThread(&QxsVideoCaptureBase::CaptureProcessThreadFun, this, m_pThread) != 0 ||
        m_pThread == nullptr)
    {
        m_pThread = nullptr;
        CAP_ERR("StartProcessThread", ", create thread failed");
        return -1;
    }
    return 0;
}

int QxsVideoCaptureBase::StopProcessThread()
{
    if (m_pThread == nullptr)
    {
        CAP_INFO("StopProcessThread", ", has stopped");
        return 0;
    }
    ComThreadManger* threadManger = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(threadManger != NULL, -1);
    // Wakes a thread that sleeps until the next frame.
    m_bStopping = true;
    if (m_pFrameEvent)
        m_pFrameEvent->Set();
    threadManger->DestroyThread(m_pThread);
    m_pThread = nullptr;
    m_bStopping = false;
    return 0;
}

void QxsVideoCaptureBase::DeInit()
{
    if (m_pFrameEvent)
        m_pFrameEvent->Set();
    StopProcessThread();
    FreeProcessing();
}

void QxsVideoCaptureBase::FreeProcessing()
{
    m_pDeflickerStats.reset();
    m_pBrightnessStats.reset();
    if (m_pImageProcess != nullptr)
    {
        webrtc::VideoProcessingModule::Destroy(m_pImageProcess);
        m_pImageProcess = nullptr;
    }
}

void QxsVideoCaptureBase::GetBestFormat(unsigned long& width, unsigned long& height, unsigned long& frame_rate)
{
    width = height = frame_rate = 0;
    PattAutoLock<CMyMutex> lock(m_SinkLock);
    for (IVideoFrameDeliverySink* sink : m_Sinks)
    {
        unsigned long w = 0, h = 0, f = 0;
        if (sink->GetDesiredVideoFormat(w, h, f) != 0)
            continue;
        width = std::max(width, w);
        height = std::max(height, h);
        frame_rate = std::max(frame_rate, f);
    }
}

bool QxsVideoCaptureBase::CreateImageProcessModule()
{
    if (m_pImageProcess != nullptr)
        return true;
    m_pImageProcess = webrtc::VideoProcessingModule::Create(0);
    if (m_pImageProcess == nullptr)
    {
        CAP_ERR("CreateImageProcessModule", ", failed");
        COM_ASSERTE(m_pImageProcess != NULL);
        return false;
    }
    return true;
}

void QxsVideoCaptureBase::ImageProcessPrivate(webrtc::I420VideoFrame& frame)
{
    const int flags = m_ImageProcessFlags;
    if (flags == 0 || !frame.HasPicture())
        return;
    using VPM = webrtc::VideoProcessingModule;
    if (flags & IMAGE_PROCESS_DEFLICKER)
    {
        if (!m_pDeflickerStats)
            m_pDeflickerStats = std::make_unique<VPM::FrameStats>();
        if (!CreateImageProcessModule())
            return;
        if (VPM::GetFrameStats(m_pDeflickerStats.get(), frame) == 0)
            m_pImageProcess->Deflickering(&frame, m_pDeflickerStats.get());
    }
    if (flags & IMAGE_PROCESS_DENOISE)
    {
        if (!CreateImageProcessModule())
            return;
        m_pImageProcess->Denoising(&frame);
    }
    if (flags & IMAGE_PROCESS_BRIGHTNESS_DETECT)
    {
        if (!m_pBrightnessStats)
            m_pBrightnessStats = std::make_unique<VPM::FrameStats>();
        if (!CreateImageProcessModule())
            return;
        if (VPM::GetFrameStats(m_pBrightnessStats.get(), frame) != 0)
            return;
        const int32_t verdict = m_pImageProcess->BrightnessDetection(frame, *m_pBrightnessStats);
        if (verdict != VPM::kNoWarning && verdict != VPM::kDarkWarning && verdict != VPM::kBrightWarning)
            CAP_ERR("ImageProcessPrivate", ", brightness detect failed");
    }
}
