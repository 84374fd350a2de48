// Capture sources: a camera by unique id, a window by handle or a picture
// file, each with previews drawn into the user interface's windows.
#include <cstring>
#include <map>
#include <string>

#include "ICaptureEngineStation.h"
#include "IRenderEngineStation.h"
#include "sdk_internal.h"

namespace mediasdk
{
namespace
{
// The camera format closest to the request: the exact size if listed, else
// the smallest at least as large, else the largest.
bool PickCapability(const std::string& id, const tagVieCaptureSourceInfo& info, QxsVideoCaptureCapability& pick)
{
    const auto len = static_cast<unsigned>(id.size());
    const int n = ICaptureEngineStation::NumberOfCapabilities(id.c_str(), len);
    bool found = false, exact = false;
    for (int i = 0; i < n && !exact; ++i)
    {
        QxsVideoCaptureCapability c;
        if (ICaptureEngineStation::GetCaptureCapability(id.c_str(), len, static_cast<unsigned>(i), c) != 0)
            continue;
        const bool covers = c.width >= info.m_ulWidth && c.height >= info.m_ulHeight;
        exact = c.width == info.m_ulWidth && c.height == info.m_ulHeight;
        const bool pickCovers = pick.width >= info.m_ulWidth && pick.height >= info.m_ulHeight;
        if (!found || exact || (covers && (!pickCovers || c.width * c.height < pick.width * pick.height)) ||
            (!covers && !pickCovers && c.width * c.height > pick.width * pick.height))
            pick = c;
        found = true;
    }
    if (found && info.m_ulFrameRate != 0 && info.m_ulFrameRate < pick.maxFPS)
        pick.maxFPS = info.m_ulFrameRate;
    return found;
}

class CaptureSource : public IVideoCaptureSource
{
public:
    explicit CaptureSource(const tagVieCaptureSourceInfo& info) : m_info(info) {}
    ~CaptureSource() override
    {
        for (auto& [window, render] : m_previews)
            DropPreview(render);
        Stop();
        if (m_camera != nullptr)
            ICaptureEngineStation::DestroyCapture(m_camera);
        if (m_content != nullptr)
            ICaptureEngineStation::DestroyContentCapture(m_content);
    }

    int Open();
    int Start() override;
    int Stop() override;
    int AddPreview(const VideoRenderParams& preview) override;
    int UpdatePreview(const VideoRenderParams& preview) override;
    int RemovePreview(void* window) override;
    int UpdateCapturedOrientation(int degrees) override;
    const tagVieCaptureSourceInfo* CaptureSourceInfo() const override { return &m_info; }

    IVideoFrameProvider* Provider() const
    {
        if (!m_started)
            return nullptr;
        return m_camera != nullptr ? static_cast<IVideoFrameProvider*>(m_camera) : m_content;
    }

private:
    IVideoFrameProvider* AnyProvider() const
    {
        return m_camera != nullptr ? static_cast<IVideoFrameProvider*>(m_camera) : m_content;
    }
    void DropPreview(IVideoRender*& render)
    {
        AnyProvider()->DisconnectToDelivery(render);
        render->StopRender();
        IRenderEngineStation::Destroy(render);
    }

    tagVieCaptureSourceInfo m_info;
    std::string m_text;
    IVideoCapture* m_camera = nullptr;
    IVideoContentCapture* m_content = nullptr;
    bool m_started = false;
    std::map<uint64_t, IVideoRender*> m_previews;
};

RenderImageCoordinateInfo ToPlacement(const VideoRenderParams& p)
{
    RenderImageCoordinateInfo c;
    c.zOrder = static_cast<unsigned long long>(p.m_lZOrder);
    c.left = p.m_fLeft;
    c.top = p.m_fTop;
    c.right = p.m_fRight;
    c.bottom = p.m_fBottom;
    return c;
}

int CaptureSource::Open()
{
    if (m_info.m_ulTextLength > kVieCaptureSourceTextSize - 1)
        return MEDIASDK_BAD_PARAM;
    m_text.assign(m_info.m_szText, m_info.m_ulTextLength);
    switch (m_info.m_ulSourceType)
    {
    case VIE_SOURCE_CAMERA:
        if (m_text.empty())
            return MEDIASDK_BAD_PARAM;
        return ICaptureEngineStation::CreateCapture(m_text.c_str(), static_cast<unsigned>(m_text.size()), m_camera) ==
                           0 &&
                       m_camera != nullptr
                   ? MEDIASDK_OK
                   : MEDIASDK_ENGINE_FAILED;
    case VIE_SOURCE_WINDOW:
    case VIE_SOURCE_PICTURE:
    {
        QxsContentCapInfo c;
        if (m_info.m_ulSourceType == VIE_SOURCE_WINDOW)
        {
            if (m_info.m_ulWindow == 0)
                return MEDIASDK_BAD_PARAM;
            c.type = 1;
            c.handle = reinterpret_cast<void*>(m_info.m_ulWindow);
            c.handleSize = 8;
        }
        else
        {
            if (m_text.empty())
                return MEDIASDK_BAD_PARAM;
            c.type = 2;
            c.handle = m_text.data();
            c.handleSize = m_text.size();
        }
        return ICaptureEngineStation::CreateContentCapture(c, m_content) == 0 && m_content != nullptr
                   ? MEDIASDK_OK
                   : MEDIASDK_ENGINE_FAILED;
    }
    default:
        return MEDIASDK_BAD_PARAM;
    }
}

int CaptureSource::Start()
{
    if (m_started)
        return MEDIASDK_OK;
    int res = -1;
    if (m_camera != nullptr)
    {
        QxsVideoCaptureCapability cap;
        if (!PickCapability(m_text, m_info, cap))
            return MEDIASDK_ENGINE_FAILED;
        res = m_camera->StartCapture(cap, nullptr, IMAGE_PROCESS_NONE);
        if (res == 0 && m_info.m_ulOrientation != 0)
            m_camera->SetRotateCapturedFrames(m_info.m_ulOrientation);
    }
    else
    {
        DataCaptureCapability format;
        format.width = m_info.m_ulWidth;
        format.height = m_info.m_ulHeight;
        format.frameRate = m_info.m_ulFrameRate != 0 ? m_info.m_ulFrameRate : 5;
        format.rawType = QXS_VIDEOCON_I420;
        res = m_content->Start(format);
    }
    if (res != 0)
        return MEDIASDK_ENGINE_FAILED;
    m_started = true;
    return MEDIASDK_OK;
}

int CaptureSource::Stop()
{
    if (!m_started)
        return MEDIASDK_OK;
    m_started = false;
    if (m_camera != nullptr)
        m_camera->StopCapture(false);
    else
        m_content->Stop();
    return MEDIASDK_OK;
}

int CaptureSource::AddPreview(const VideoRenderParams& preview)
{
    // A mirrored preview has left above right; either order is a placement.
    if (preview.m_ulWindow == 0 || preview.m_fLeft == preview.m_fRight || preview.m_fBottom <= preview.m_fTop)
        return MEDIASDK_BAD_PARAM;
    RemovePreview(reinterpret_cast<void*>(preview.m_ulWindow));
    IVideoRender* r = nullptr;
    if (IRenderEngineStation::Create(r) != 0 || r == nullptr)
        return MEDIASDK_ENGINE_FAILED;
    RenderImageCoordinateInfo placement = ToPlacement(preview);
    const bool mirror = placement.left > placement.right;
    if (mirror)
        std::swap(placement.left, placement.right);
    if (r->StartRender(reinterpret_cast<void*>(preview.m_ulWindow), placement) != 0 ||
        (mirror && r->MirrorRenderStream(true, false, true) != 0) || AnyProvider()->ConnectToDelivery(r) != 0)
    {
        r->StopRender();
        IRenderEngineStation::Destroy(r);
        return MEDIASDK_ENGINE_FAILED;
    }
    m_previews[preview.m_ulWindow] = r;
    return MEDIASDK_OK;
}

int CaptureSource::UpdatePreview(const VideoRenderParams& preview)
{
    auto it = m_previews.find(preview.m_ulWindow);
    if (it == m_previews.end())
        return AddPreview(preview);
    return AddPreview(preview); // placement and mirroring both follow the record
}

int CaptureSource::RemovePreview(void* window)
{
    auto it = m_previews.find(reinterpret_cast<uint64_t>(window));
    if (it == m_previews.end())
        return MEDIASDK_BAD_PARAM;
    DropPreview(it->second);
    m_previews.erase(it);
    return MEDIASDK_OK;
}

int CaptureSource::UpdateCapturedOrientation(int degrees)
{
    if (m_camera == nullptr)
        return MEDIASDK_BAD_PARAM;
    if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270)
        return MEDIASDK_BAD_PARAM;
    m_info.m_ulOrientation = static_cast<uint32_t>(degrees);
    return m_camera->SetRotateCapturedFrames(static_cast<ROTATE_IMAGE_TYPE>(degrees)) == 0 ? MEDIASDK_OK
                                                                                            : MEDIASDK_ENGINE_FAILED;
}
} // namespace

IVideoFrameProvider* SourceProvider(IVideoCaptureSource* source)
{
    return source != nullptr ? static_cast<CaptureSource*>(source)->Provider() : nullptr;
}
} // namespace mediasdk

using namespace mediasdk;

int IVideoCaptureSource::CreateInstance(IVideoCaptureSource*& source, const tagVieCaptureSourceInfo& info)
{
    source = nullptr;
    if (!Started())
        return MEDIASDK_NOT_STARTED;
    auto* s = new CaptureSource(info);
    const int res = s->Open();
    if (res != MEDIASDK_OK)
    {
        delete s;
        return res;
    }
    source = s;
    return MEDIASDK_OK;
}

int IVideoCaptureSource::DestroyInstance(IVideoCaptureSource*& source)
{
    if (source == nullptr)
        return MEDIASDK_BAD_PARAM;
    delete static_cast<CaptureSource*>(source);
    source = nullptr;
    return MEDIASDK_OK;
}

int IVideoDeviceAccess::EnumCameraDevices(CameraDeviceName* devices, int capacity, int& count)
{
    count = 0;
    if (devices == nullptr || capacity <= 0)
        return MEDIASDK_BAD_PARAM;
    if (!Started())
        return MEDIASDK_NOT_STARTED;
    const int n = ICaptureEngineStation::NumberOfCaptureDevices();
    for (int i = 0; i < n && count < capacity; ++i)
    {
        CameraDeviceName d;
        if (ICaptureEngineStation::GetCaptureDevice(static_cast<unsigned>(i), d.m_szName, sizeof(d.m_szName) - 1,
                                                    d.m_szUniqueId, sizeof(d.m_szUniqueId) - 1) != 0)
            continue;
        devices[count++] = d;
    }
    return MEDIASDK_OK;
}

int IVideoDeviceAccess::GetCameraCapabilityByUniqueId(const char* unique_id, int length, VideoCaptureParams* params,
                                                      int capacity, int& count)
{
    count = 0;
    // A unique id longer than the record's text cannot name a camera of ours.
    if (unique_id == nullptr || length <= 0 || length >= static_cast<int>(kVieCaptureSourceTextSize) ||
        params == nullptr || capacity <= 0)
        return MEDIASDK_BAD_PARAM;
    if (!Started())
        return MEDIASDK_NOT_STARTED;
    const std::string id(unique_id, static_cast<size_t>(length));
    const auto len = static_cast<unsigned>(id.size());
    const int n = ICaptureEngineStation::NumberOfCapabilities(id.c_str(), len);
    if (n < 0)
        return MEDIASDK_ENGINE_FAILED;
    for (int i = 0; i < n && count < capacity; ++i)
    {
        QxsVideoCaptureCapability c;
        if (ICaptureEngineStation::GetCaptureCapability(id.c_str(), len, static_cast<unsigned>(i), c) != 0)
            continue;
        VideoCaptureParams p;
        p.m_ulWidth = c.width;
        p.m_ulHeight = c.height;
        p.m_ulFrameRate = c.maxFPS;
        p.m_ulOrientation = c.orientation;
        p.m_ulPixelFormat = static_cast<uint32_t>(c.rawType);
        p.m_ulCaptureDelay = c.expectedCaptureDelay;
        params[count++] = p;
    }
    return MEDIASDK_OK;
}
