#include "capture_source.h"

#include <algorithm>
#include <cstring>

#include "com_trace.h"
#include "vie_convert.h"

std::vector<VieCaptureSourceImp*> ICaptureSource::_sources;

namespace
{
// The text bytes in use, never beyond the field.
bool TextLengthInField(int32_t length)
{
    return length > 0 && length <= kVieCaptureSourceTextSize;
}
} // namespace

bool VieCaptureSourceImp::SameSource(const tagVieCaptureSourceInfo& a, const tagVieCaptureSourceInfo& b)
{
    if (a.m_ulSourceType != b.m_ulSourceType)
        return false;
    switch (a.m_ulSourceType)
    {
    case kCapturedSourceWindow:
    case kCapturedSourceDocument:
        return a.m_pHandle == b.m_pHandle;
    case kCapturedSourceCamera:
    case kCapturedSourceImageFile:
        return a.m_iTextLength == b.m_iTextLength && TextLengthInField(a.m_iTextLength) &&
               std::memcmp(a.m_szText, b.m_szText, static_cast<size_t>(a.m_iTextLength)) == 0;
    default:
        return false;
    }
}

bool VieCaptureSourceImp::CheckParamValid(const tagVieCaptureSourceInfo& info)
{
    switch (info.m_ulSourceType)
    {
    case kCapturedSourceWindow:
        if (info.m_iTextLength > kVieCaptureSourceTextSize)
        {
            COM_TRACE(MTRACE_LEVEL_INFO, "CheckParamValid" << "url_len wrong , len = " << info.m_iTextLength);
            return false;
        }
        return info.m_pHandle != nullptr;
    case kCapturedSourceDocument:
        return info.m_pHandle != nullptr;
    case kCapturedSourceCamera:
    case kCapturedSourceImageFile:
        // A length outside the text field would send the station reading past it.
        return TextLengthInField(info.m_iTextLength) && info.m_szText[0] != '\0';
    default:
        return false;
    }
}

int ICaptureSource::CreateInstance(ICaptureSource*& source, const tagVieCaptureSourceInfo& info)
{
    source = nullptr;
    if (!VieCaptureSourceImp::CheckParamValid(info))
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "CreateInstance" << ", invalid params");
        return -1;
    }
    VieCaptureSourceImp* found = nullptr;
    for (VieCaptureSourceImp* s : _sources)
    {
        if (VieCaptureSourceImp::SameSource(*s->GetCaptureSourceInfo(), info))
        {
            COM_TRACE(MTRACE_LEVEL_INFO, "CreateInstance" << ", source existed");
            found = s;
            break;
        }
    }
    if (found == nullptr)
    {
        found = new VieCaptureSourceImp(info);
        _sources.push_back(found);
    }
    found->AddReferCount();
    source = found;
    return 0;
}

int ICaptureSource::DestroyInstance(ICaptureSource*& ptr)
{
    COM_ASSERTE_RETURN(ptr != NULL, -1);
    const bool found = std::find(_sources.begin(), _sources.end(), ptr) != _sources.end();
    COM_ASSERTE_RETURN(found, -1);
    ptr->ReleaseReferCount();
    ptr = nullptr;
    return 0;
}

VieCaptureSourceImp::VieCaptureSourceImp(const tagVieCaptureSourceInfo& info) : info_(info)
{
    COM_INFO_TRACE_THIS("VieCaptureSourceImp" << ", constructor");
}

VieCaptureSourceImp::~VieCaptureSourceImp()
{
    state_ = kDestroying;
    for (RenderPair& p : previews_)
        DropPreview(p.render);
    previews_.clear();
    wrapper_.StopCapture();
    auto it = std::find(_sources.begin(), _sources.end(), this);
    const bool found = it != _sources.end();
    if (found)
        _sources.erase(it);
    COM_INFO_TRACE_THIS("~VieCaptureSourceImp" << ", deconstructor, found=" << (found ? 1 : 0));
}

void VieCaptureSourceImp::DropPreview(IVideoRender* render)
{
    wrapper_.DisconnectToDelivery(render);
    render->StopRender();
    ICaptureDeviceAccess::ReleaseRenderDevice(render);
}

int VieCaptureSourceImp::Start()
{
    COM_INFO_TRACE_THIS("Start" << ", stat=" << state_);
    if (state_ == kCapturing)
        return 0;
    if (wrapper_.StartCapture(info_) != 0)
    {
        COM_ERROR_TRACE_THIS("Start" << ", start failed");
        return -1;
    }
    state_ = kCapturing;
    return 0;
}

int VieCaptureSourceImp::Stop()
{
    COM_INFO_TRACE_THIS("Stop");
    return 0;
}

int VieCaptureSourceImp::AddPreview(void* win, const tagRenderCoordinate& coordinate, bool mirror_x, bool mirror_y)
{
    COM_ASSERTE_RETURN(win != NULL, -1);
    COM_INFO_TRACE_THIS("AddPreview" << ", win=" << ComTraceObjectTag(win));
    if (!wrapper_.CaptureExisted())
    {
        COM_ERROR_TRACE_THIS("AddPreview" << ", no capture");
        return -1;
    }
    for (const RenderPair& p : previews_)
    {
        if (p.window == win)
        {
            COM_ERROR_TRACE_THIS("AddPreview" << ", find render");
            return -1;
        }
    }
    IVideoRender* render = ICaptureDeviceAccess::CreateRenderDevice();
    if (render == nullptr)
    {
        COM_ERROR_TRACE_THIS("AddPreview" << ", create failed");
        return -1;
    }
    int res = render->StartRender(win, RenderPlacementConvert(coordinate));
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("AddPreview" << ", start render failed");
        ICaptureDeviceAccess::ReleaseRenderDevice(render);
        return res;
    }
    res = render->MirrorRenderStream(true, mirror_x, mirror_y);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("AddPreview" << ", set mirror failed");
        render->StopRender();
        ICaptureDeviceAccess::ReleaseRenderDevice(render);
        return res;
    }
    res = wrapper_.ConnectToDelivery(render);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("AddPreview" << ", connect delivery failed");
        render->StopRender();
        ICaptureDeviceAccess::ReleaseRenderDevice(render);
        return res;
    }
    previews_.push_back({win, render});
    return 0;
}

int VieCaptureSourceImp::UpdatePreviewCoordinate(void* win, const tagRenderCoordinate& coordinate)
{
    COM_ASSERTE_RETURN(win != NULL, -1);
    COM_INFO_TRACE_THIS("UpdatePreviewCoordinate" << ", win=" << ComTraceObjectTag(win));
    for (const RenderPair& p : previews_)
        if (p.window == win)
            return p.render->UpdateRenderCoordinte(RenderPlacementConvert(coordinate));
    COM_ERROR_TRACE_THIS("UpdatePreviewCoordinate" << ", not founder render");
    return -1;
}

int VieCaptureSourceImp::RemovePreview(void* win)
{
    COM_ASSERTE_RETURN(win != NULL, -1);
    COM_INFO_TRACE_THIS("RemovePreview" << ", win=" << ComTraceObjectTag(win));
    for (auto it = previews_.begin(); it != previews_.end(); ++it)
    {
        if (it->window == win)
        {
            IVideoRender* render = it->render;
            previews_.erase(it);
            DropPreview(render);
            return 0;
        }
    }
    COM_ERROR_TRACE_THIS("RemovePreview" << ", not founder render");
    return -1;
}

int VieCaptureSourceImp::UpdateCapturedImageOrientation(int degrees)
{
    return wrapper_.UpdateImageOrientation(degrees);
}
