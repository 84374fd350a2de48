// Window renders, the per-process manager of render modules (one per
// window), dummy renders and on-screen displays.
#pragma once

#include <list>

#include "IRenderEngineStation.h"
#include "com_lock.h"
#include "webrtc/i420_video_frame.h"
#include "webrtc/video_render.h"

class QxsVideoRenderManger
{
public:
    static QxsVideoRenderManger& GetInstance();
    int Create(IVideoRender*& render);
    int Destroy(IVideoRender*& render);
    int StartRender(void* window, const RenderImageCoordinateInfo& placement, webrtc::VideoRender*& module,
                    unsigned long& stream_id, webrtc::VideoRenderCallback*& callback);
    int StopRender(webrtc::VideoRender* module, unsigned long stream_id);
    webrtc::VideoRender* FindRenderModule(void* window);
    void DestroyRenderModule(webrtc::VideoRender*& module);
    int DeleteModuleInContainer(webrtc::VideoRender* module);
    void ClearAllModules();

    size_t ModuleCount() const { return m_Modules.size(); }
    unsigned long LastStreamId() const { return m_StreamId; }

private:
    QxsVideoRenderManger() = default;
    std::list<webrtc::VideoRender*> m_Modules;
    unsigned long m_StreamId = 0;
};

class QxsVideoRenderImpl : public IVideoRender
{
public:
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override;
    int GetDesiredVideoFormat(unsigned long& width, unsigned long& height, unsigned long& frame_rate) override;
    int GetDeliveryPriority() override { return 5; }
    // The window's render module keeps its stream's last picture and draws it
    // again when the placement changes.
    bool KeepsLastFrame() override { return true; }
    int ConnectToFrameProvider(IVideoFrameProvider* provider) override;
    int DisconnectToFrameProvider(IVideoFrameProvider* provider) override;
    int StartRender(void* window, const RenderImageCoordinateInfo& placement) override;
    int StopRender() override;
    int UpdateRenderCoordinte(const RenderImageCoordinateInfo& placement) override;
    int MirrorRenderStream(bool enable, bool mirror_x_axis, bool mirror_y_axis) override;
    int QueueImage(webrtc::I420VideoFrame& frame) override;
    int DequeueImage(webrtc::I420VideoFrame& frame) override;

    unsigned long StreamId() const { return m_StreamId; }
    webrtc::VideoRender* Module() const { return m_pModule; }

private:
    webrtc::VideoRender* m_pModule = nullptr;
    unsigned long m_StreamId = 0;
    CMyMutex m_StreamLock;
    webrtc::VideoRenderCallback* m_pCallback = nullptr;
    CMyMutex m_QueueLock;
    webrtc::VideoRenderFrames* m_pQueue = nullptr;
};

class QxsVideoDummyRender : public IVideoRender
{
public:
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override;
    int GetDesiredVideoFormat(unsigned long& width, unsigned long& height, unsigned long& frame_rate) override;
    int GetDeliveryPriority() override { return 5; }
    int ConnectToFrameProvider(IVideoFrameProvider* provider) override;
    int DisconnectToFrameProvider(IVideoFrameProvider* provider) override;
    int StartRender(void*, const RenderImageCoordinateInfo&) override { return 0; }
    int StopRender() override { return 0; }
    int UpdateRenderCoordinte(const RenderImageCoordinateInfo&) override { return 0; }
    int MirrorRenderStream(bool, bool, bool) override { return 0; }
    int QueueImage(webrtc::I420VideoFrame& frame) override;
    int DequeueImage(webrtc::I420VideoFrame& frame) override;

private:
    webrtc::I420VideoFrame m_Frame;
    CMyMutex m_Lock;
};

class QxsOnScreenDisplayImpl : public IOnScreenDisplay
{
public:
    explicit QxsOnScreenDisplayImpl(void* window) : m_pWindow(window) {}
    ~QxsOnScreenDisplayImpl() override;
    int SetDisplayBitmap(const OSDBitmapData* bitmap, const RenderImageCoordinateInfo& placement) override;
    virtual int InitModule();
    virtual int DeinitModule();

    unsigned long StreamId() const { return m_StreamId; }
    webrtc::VideoRender* Module() const { return m_pModule; }

private:
    void* m_pWindow;
    webrtc::VideoRender* m_pModule = nullptr;
    unsigned long m_StreamId = 0;
};
