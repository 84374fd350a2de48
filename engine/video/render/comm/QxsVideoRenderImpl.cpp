#include "QxsVideoRenderImpl.h"

#include "com_trace.h"

#define REND_ERR(op, detail) COM_ERROR_TRACE_THIS("[REND]:" << op << detail)
#define REND_INFO(op, detail) COM_INFO_TRACE_THIS("[REND]:" << op << detail)

// Manager.

QxsVideoRenderManger& QxsVideoRenderManger::GetInstance()
{
    static QxsVideoRenderManger instance;
    return instance;
}

int QxsVideoRenderManger::Create(IVideoRender*& render)
{
    IVideoRender* render_impl = new QxsVideoRenderImpl();
    render = render_impl;
    return 0;
}

int QxsVideoRenderManger::Destroy(IVideoRender*& render)
{
    if (render == nullptr)
        return -1;
    delete render;
    render = nullptr;
    return 0;
}

webrtc::VideoRender* QxsVideoRenderManger::FindRenderModule(void* window)
{
    for (webrtc::VideoRender* m : m_Modules)
    {
        if (m->Window() == window)
            return m;
    }
    return nullptr;
}

void QxsVideoRenderManger::DestroyRenderModule(webrtc::VideoRender*& module)
{
    if (module == nullptr)
        return;
    webrtc::VideoRender::DestroyVideoRender(module);
    module = nullptr;
}

int QxsVideoRenderManger::DeleteModuleInContainer(webrtc::VideoRender* module)
{
    for (auto it = m_Modules.begin(); it != m_Modules.end(); ++it)
    {
        if (*it == module)
        {
            m_Modules.erase(it);
            return 0;
        }
    }
    return -1;
}

void QxsVideoRenderManger::ClearAllModules()
{
    for (webrtc::VideoRender* m : m_Modules)
    {
        const uint32_t n = m->GetNumIncomingRenderStreams();
        if (n != 0)
            REND_ERR("ClearAllModules", ", num=" << n);
        webrtc::VideoRender::DestroyVideoRender(m);
    }
    m_Modules.clear();
}

int QxsVideoRenderManger::StartRender(void* window, const RenderImageCoordinateInfo& placement,
                                      webrtc::VideoRender*& module, unsigned long& stream_id,
                                      webrtc::VideoRenderCallback*& callback)
{
    module = nullptr;
    stream_id = 0;
    callback = nullptr;
    if (window == nullptr)
    {
        REND_ERR("StartRender", ", win=null");
        return -1;
    }
    webrtc::VideoRender* m = FindRenderModule(window);
    const bool is_new = m == nullptr;
    if (is_new)
    {
        m = webrtc::VideoRender::CreateVideoRender(0, window, false, webrtc::kRenderDefault);
        if (m == nullptr)
        {
            REND_ERR("StartRender", ", create failed");
            return -1;
        }
    }
    const unsigned long id = ++m_StreamId;
    webrtc::VideoRenderCallback* cb =
        m->AddIncomingRenderStream(id, static_cast<uint32_t>(placement.zOrder), placement.left, placement.top,
                                   placement.right, placement.bottom);
    int code = -1;
    if (cb == nullptr)
        REND_ERR("StartRender", ", add failed");
    else
        code = m->StartRender(id);
    if (code != 0)
    {
        REND_ERR("StartRender", ", failed, new=" << (is_new ? 1 : 0));
        // A stream that was added but not started is withdrawn, so that an
        // existing module does not keep a stream nobody will stop.
        if (cb != nullptr)
            m->DeleteIncomingRenderStream(id);
        if (is_new)
            DestroyRenderModule(m);
        return code;
    }
    if (is_new)
        m_Modules.push_back(m);
    module = m;
    stream_id = id;
    callback = cb;
    return 0;
}

int QxsVideoRenderManger::StopRender(webrtc::VideoRender* module, unsigned long stream_id)
{
    if (module == nullptr)
    {
        REND_ERR("StopRender", ", mod=null");
        return -1;
    }
    REND_INFO("StopRender", ", id=" << stream_id);
    module->DeleteIncomingRenderStream(stream_id);
    if (module->GetNumIncomingRenderStreams() != 0)
        return 0;
    REND_INFO("StopRender", ", destoy module!");
    if (DeleteModuleInContainer(module) != 0)
    {
        REND_ERR("StopRender", ", not found");
        return -1;
    }
    DestroyRenderModule(module);
    return 0;
}

// Window render.

int QxsVideoRenderImpl::OnDeliveryFrame(const webrtc::I420VideoFrame& frame)
{
    PattAutoLock<CMyMutex> lock(m_StreamLock);
    if (m_pCallback == nullptr)
    {
        REND_ERR("OnDeliveryFrame", ", cb=null");
        return -1;
    }
    m_pCallback->RenderFrame(m_StreamId, frame);
    return 0;
}

int QxsVideoRenderImpl::GetDesiredVideoFormat(unsigned long& width, unsigned long& height, unsigned long& frame_rate)
{
    width = 1280;
    height = 720;
    frame_rate = 30;
    return 0;
}

int QxsVideoRenderImpl::ConnectToFrameProvider(IVideoFrameProvider* provider)
{
    COM_ASSERTE_RETURN(provider != NULL, -1);
    return static_cast<int>(provider->ConnectToDelivery(this));
}

int QxsVideoRenderImpl::DisconnectToFrameProvider(IVideoFrameProvider* provider)
{
    COM_ASSERTE_RETURN(provider != NULL, -1);
    return static_cast<int>(provider->DisconnectToDelivery(this));
}

int QxsVideoRenderImpl::StartRender(void* window, const RenderImageCoordinateInfo& placement)
{
    if (m_pModule != nullptr)
    {
        REND_ERR("StartRender", ", has started");
        return -1;
    }
    REND_INFO("StartRender", ", win=" << window << ", top=" << static_cast<double>(placement.top)
                                      << ", right=" << static_cast<double>(placement.right)
                                      << ", bottom=" << static_cast<double>(placement.bottom)
                                      << ", z=" << placement.zOrder);
    QxsVideoRenderManger& manager = QxsVideoRenderManger::GetInstance();
    webrtc::VideoRender* module = nullptr;
    unsigned long id = 0;
    webrtc::VideoRenderCallback* cb = nullptr;
    const int rv = manager.StartRender(window, placement, module, id, cb);
    if (rv != 0)
    {
        REND_ERR("StartRender", ", failed");
        return rv;
    }
    webrtc::VideoRenderFrames* queue = module->GetFrameQueue(id);
    if (queue == nullptr)
    {
        REND_ERR("StartRender", ", get franeque=null");
        manager.StopRender(module, id); // withdraw the stream just started
        return -1;
    }
    {
        PattAutoLock<CMyMutex> lock(m_StreamLock);
        m_pModule = module;
        m_StreamId = id;
        m_pCallback = cb;
    }
    PattAutoLock<CMyMutex> lock(m_QueueLock);
    m_pQueue = queue;
    return 0;
}

int QxsVideoRenderImpl::StopRender()
{
    if (m_pModule == nullptr)
    {
        REND_ERR("StopRender", ", has stopped");
        return -1;
    }
    REND_INFO("StopRender", "");
    webrtc::VideoRender* module = nullptr;
    unsigned long id = 0;
    {
        PattAutoLock<CMyMutex> lock(m_StreamLock);
        module = m_pModule;
        id = m_StreamId;
        m_pModule = nullptr;
        m_StreamId = 0;
        m_pCallback = nullptr;
    }
    {
        PattAutoLock<CMyMutex> lock(m_QueueLock);
        m_pQueue = nullptr;
    }
    QxsVideoRenderManger::GetInstance().StopRender(module, id);
    return 0;
}

int QxsVideoRenderImpl::UpdateRenderCoordinte(const RenderImageCoordinateInfo& placement)
{
    if (m_pModule == nullptr)
    {
        REND_ERR("UpdateRenderCoordinte", ", mod=null");
        return -1;
    }
    const int32_t rv = m_pModule->ConfigureRenderer(m_StreamId, static_cast<uint32_t>(placement.zOrder),
                                                    placement.left, placement.top, placement.right, placement.bottom);
    if (rv != 0)
        REND_ERR("UpdateRenderCoordinte", ", failed");
    return rv;
}

int QxsVideoRenderImpl::MirrorRenderStream(bool enable, bool mirror_x_axis, bool mirror_y_axis)
{
    if (m_pModule == nullptr)
    {
        REND_ERR("MirrorRenderStream", ", mod=null");
        return -1;
    }
    const int32_t rv = m_pModule->MirrorRenderStream(m_StreamId, enable, mirror_x_axis, mirror_y_axis);
    if (rv != 0)
        REND_ERR("MirrorRenderStream", ", failed");
    return rv;
}

int QxsVideoRenderImpl::QueueImage(webrtc::I420VideoFrame& frame)
{
    PattAutoLock<CMyMutex> lock(m_QueueLock);
    if (m_pQueue == nullptr)
        return -1;
    return m_pQueue->PutFrame(frame);
}

int QxsVideoRenderImpl::DequeueImage(webrtc::I420VideoFrame& frame)
{
    PattAutoLock<CMyMutex> lock(m_QueueLock);
    if (m_pQueue == nullptr)
        return -1;
    return m_pQueue->TakeFrame(frame);
}

// Dummy render.

int QxsVideoDummyRender::OnDeliveryFrame(const webrtc::I420VideoFrame& frame)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    // The provider's frame changes hands: the delivery path is built for it
    // (later sinks see the emptied frame and are skipped).
    m_Frame.SwapFrame(const_cast<webrtc::I420VideoFrame*>(&frame));
    return 0;
}

int QxsVideoDummyRender::GetDesiredVideoFormat(unsigned long& width, unsigned long& height, unsigned long& frame_rate)
{
    width = height = frame_rate = 0;
    return 0;
}

int QxsVideoDummyRender::ConnectToFrameProvider(IVideoFrameProvider* provider)
{
    COM_ASSERTE_RETURN(provider != NULL, -1);
    return static_cast<int>(provider->ConnectToDelivery(this));
}

int QxsVideoDummyRender::DisconnectToFrameProvider(IVideoFrameProvider* provider)
{
    COM_ASSERTE_RETURN(provider != NULL, -1);
    return static_cast<int>(provider->DisconnectToDelivery(this));
}

int QxsVideoDummyRender::QueueImage(webrtc::I420VideoFrame& frame)
{
    if (frame.allocated_size(webrtc::kYPlane) <= 0)
        return -1;
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_Frame.SwapFrame(&frame);
    return 0;
}

int QxsVideoDummyRender::DequeueImage(webrtc::I420VideoFrame& frame)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    if (m_Frame.allocated_size(webrtc::kYPlane) <= 0)
        return -1;
    m_Frame.SwapFrame(&frame);
    return 0;
}

// On-screen display.

QxsOnScreenDisplayImpl::~QxsOnScreenDisplayImpl()
{
    DeinitModule();
}

int QxsOnScreenDisplayImpl::InitModule()
{
    if (m_pModule != nullptr)
    {
        REND_ERR("InitModule", ", existed");
        return -1;
    }
    REND_INFO("InitModule", ", win=" << m_pWindow);
    webrtc::VideoRenderCallback* cb = nullptr;
    const int rv = QxsVideoRenderManger::GetInstance().StartRender(m_pWindow, RenderImageCoordinateInfo(), m_pModule,
                                                                   m_StreamId, cb);
    if (rv != 0)
    {
        REND_ERR("InitModule", ", failed");
        return rv;
    }
    return 0;
}

int QxsOnScreenDisplayImpl::DeinitModule()
{
    if (m_pModule == nullptr)
    {
        REND_ERR("DeinitModule", ", has deinited");
        return -1;
    }
    REND_INFO("DeinitModule", "");
    webrtc::VideoRender* module = m_pModule;
    const unsigned long id = m_StreamId;
    m_pModule = nullptr;
    m_StreamId = 0;
    QxsVideoRenderManger::GetInstance().StopRender(module, id);
    return 0;
}

int QxsOnScreenDisplayImpl::SetDisplayBitmap(const OSDBitmapData* bitmap, const RenderImageCoordinateInfo& placement)
{
    if (m_pModule == nullptr)
        return -1;
    if (bitmap == nullptr)
        return m_pModule->SetBitmap(nullptr, 0, nullptr, placement.left, placement.top, placement.right,
                                    placement.bottom);
    webrtc::VideoRenderBitmap copy;
    copy.pixels = bitmap->word[0];
    copy.width = bitmap->word[1];
    copy.height = bitmap->word[2];
    copy.stride = bitmap->word[3];
    copy.reserved = bitmap->word[4];
    copy.alpha = bitmap->value;
    return m_pModule->SetBitmap(&copy, 0, nullptr, placement.left, placement.top, placement.right, placement.bottom);
}

// Station.

int IRenderEngineStation::Create(IVideoRender*& render)
{
    return QxsVideoRenderManger::GetInstance().Create(render);
}

int IRenderEngineStation::Destroy(IVideoRender*& render)
{
    return QxsVideoRenderManger::GetInstance().Destroy(render);
}

int IRenderEngineStation::CreateOnScreenDisplay(void* window, IOnScreenDisplay*& display)
{
    auto* osd = new QxsOnScreenDisplayImpl(window);
    if (osd->InitModule() != 0)
    {
        delete osd;
        return -1;
    }
    display = osd;
    return 0;
}

int IRenderEngineStation::DestroyOnScreenDisplay(IOnScreenDisplay*& display)
{
    if (display == nullptr)
        return -1;
    delete display;
    display = nullptr;
    return 0;
}

int IRenderEngineStation::CreateDummyRender(IVideoRender*& render)
{
    IVideoRender* dummy_render = new QxsVideoDummyRender();
    render = dummy_render;
    return 0;
}

int IRenderEngineStation::DestroyDummyRender(IVideoRender*& render)
{
    IVideoRender* rendptr = render;
    COM_ASSERTE_RETURN(rendptr != NULL, -1);
    delete rendptr;
    render = nullptr;
    return 0;
}
