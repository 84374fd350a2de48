// Content captures: a window or the screen (libscreencap), a picture file
// (libdocsource) or a document an application draws (IDocDeliveryApi),
// each shared by source with a locked reference count.
#pragma once

#include <string>

#include "QxsVideoCaptureBase.h"
#include "com_ref_count.h"
#include "data_capture_module.h"
#include "file_content_capture_module.h"

class QxsContencCapBase : public IVideoContentCapture,
                          public QxsVideoCaptureBase,
                          public CRefCountBase<CReferOperatMulti>
{
public:
    long ConnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long DisconnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long RequestByDelivery(IVideoFrameDelivery* delivery, REQUEST_PATTERN pattern, const void* data,
                           unsigned long length) override;
    int Start(const DataCaptureCapability& format) override;
    int Stop() override;

    virtual bool SameCapSource(const QxsContentCapInfo& info) const;
    virtual int StartCaptureInvoke(const DataCaptureCapability& format) = 0;
    virtual int StopCaptureInvoke() = 0;
};

class QxsAppWinCapture : public QxsContencCapBase, public DataCaptureDataCallback
{
public:
    QxsAppWinCapture(void* window, const char* name, unsigned long long name_length);
    ~QxsAppWinCapture() override;
    bool SameCapSource(const QxsContentCapInfo& info) const override;
    int StartCaptureInvoke(const DataCaptureCapability& format) override;
    int StopCaptureInvoke() override;
    void OnIncomingCapturedFrame(webrtc::I420VideoFrame& frame) override;

private:
    void ReleaseCapturer();
    void* _hwnd;
    std::string m_Name;
    DataCaptureModule* m_pCapturer = nullptr;
};

// The picture stands still: a sink that keeps the last frame (a preview) gets
// it when it connects; the picture is repeated twice a second only while a sink
// that needs a steady stream (an encoder) is connected. In between nothing runs.
class QxsStaticFileCap : public QxsContencCapBase, public FileContentDataCallback
{
public:
    QxsStaticFileCap(const char* path, unsigned long long length);
    ~QxsStaticFileCap() override;
    long ConnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long DisconnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long RequestByDelivery(IVideoFrameDelivery* delivery, REQUEST_PATTERN pattern, const void* data,
                           unsigned long length) override;
    bool SameCapSource(const QxsContentCapInfo& info) const override;
    int StartCaptureInvoke(const DataCaptureCapability& format) override;
    int StopCaptureInvoke() override;
    void OnIncomingCapturedFrame(webrtc::I420VideoFrame& frame) override;

private:
    void ReleaseSource();
    // Whether a connected sink needs the picture repeated.
    bool NeedsRepeats();
    // The source's repeats follow the sinks; `deliver` asks for one delivery.
    void UpdateSource(bool deliver);
    const char* _fileName; // null when no path was given
    std::string m_Path;
    CMyMutex m_SourceLock; // m_pSource, between the callers' threads
    FileContentCaptureModule* m_pSource = nullptr;
};

class QxsDocCap : public QxsContencCapBase
{
public:
    explicit QxsDocCap(IDocDeliveryApi* provider) : _delivery_api(provider) {}
    ~QxsDocCap() override;
    bool SameCapSource(const QxsContentCapInfo& info) const override;
    long RequestByDelivery(IVideoFrameDelivery* delivery, REQUEST_PATTERN pattern, const void* data,
                           unsigned long length) override;
    int StartCaptureInvoke(const DataCaptureCapability& format) override;
    int StopCaptureInvoke() override;
    bool CapturedProcess() override;

private:
    IDocDeliveryApi* _delivery_api;
    webrtc::I420VideoFrame m_DocFrame;
};
