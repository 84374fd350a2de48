// The frame-delivery core of every capture: sinks ordered by priority, a
// one-frame mailbox between the producer's thread and the capture's delivery
// thread, and the optional image processing of camera frames.
#pragma once

#include <atomic>
#include <list>
#include <memory>

#include "IVideoCapture.h"
#include "com_lock.h"
#include "com_user_thread.h"
#include "os_event.h"
#include "process_thread.h"
#include "webrtc/i420_video_frame.h"
#include "webrtc/video_processing.h"

class QxsVideoCaptureBase
{
public:
    QxsVideoCaptureBase();
    virtual ~QxsVideoCaptureBase();
    QxsVideoCaptureBase(const QxsVideoCaptureBase&) = delete;
    QxsVideoCaptureBase& operator=(const QxsVideoCaptureBase&) = delete;

    // One pass of the delivery thread; false ends the thread.
    virtual bool CapturedProcess();

    bool AddSink(IVideoFrameDeliverySink* sink);
    bool RemoveSink(IVideoFrameDeliverySink* sink);
    bool ClearAllSinks();
    bool HasSinks();

    // The mailbox: the newest frame replaces one not yet delivered.
    void OnIncomingCapturedFrame(int id, webrtc::I420VideoFrame& frame);
    void DeliveryFrame(webrtc::I420VideoFrame& frame);

    int StartProcessThread();
    int StopProcessThread();
    void DeInit();

    void GetBestFormat(unsigned long& width, unsigned long& height, unsigned long& frame_rate);

    static bool CaptureProcessThreadFun(void* data);

protected:
    // Trace lines name their object; the concrete capture says which.
    const void* TraceSelf() const { return this; }
    void ImageProcessPrivate(webrtc::I420VideoFrame& frame);
    bool CreateImageProcessModule();
    void FreeProcessing();

    std::list<IVideoFrameDeliverySink*> m_Sinks;
    CMyMutex m_SinkLock;
    std::atomic<bool> m_bStarted{false};
    bool m_bFramePending = false;
    ComUserThread* m_pThread = nullptr;
    int m_ImageProcessFlags = 0;
    webrtc::VideoProcessingModule* m_pImageProcess = nullptr;
    std::unique_ptr<webrtc::VideoProcessingModule::FrameStats> m_pDeflickerStats;
    std::unique_ptr<webrtc::VideoProcessingModule::FrameStats> m_pBrightnessStats;
    webrtc::I420VideoFrame m_LatestFrame;
    webrtc::I420VideoFrame m_WorkFrame;
    std::unique_ptr<webrtc::EventWrapper> m_pFrameEvent;
    CMyMutex m_FrameLock;
    CMyMutex m_StartLock;
    webrtc::ProcessThread* m_pProcessThread = nullptr;
    // Wait results since the last frame that ended otherwise than by the
    // event; only the first of a silent stretch is traced.
    std::atomic<unsigned long> m_SilentWaits{0};
    // Frames come steadily while started (a camera), so a silence is worth a
    // line; a picture that stands still comes only when asked for.
    bool m_bSteadyFrames = true;
    std::atomic<bool> m_bStopping{false}; // the delivery thread is being ended
};
