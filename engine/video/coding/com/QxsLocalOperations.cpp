#include "QxsLocalOperations.h"

#include "com_trace.h"

int IQxsVideoLocalOperating::SetDisplayLayout(QXS_VIDEO_INPUT_CHANNEL_TYPE input_port, const QxsVideoDisplayInfo& info)
{
    const unsigned int channel = info.m_bPreview ? static_cast<unsigned int>(input_port) : 0;
    COM_TRACE(MTRACE_LEVEL_INFO, "[LLO]:SetDisplayLayout, inputport=" << static_cast<int>(input_port) << ", preview="
                                                                       << (info.m_bPreview ? 1 : 0) << ", chanid=" << channel);
    if (QxsDisplayLayout::GetInstance()->SetLayout(info, channel) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[LLO]:SetDisplayLayout, set failed");
    }
    return 0;
}

int IQxsVideoLocalOperating::SetLoopBackResolution(QXS_VIDEO_INPUT_CHANNEL_TYPE input_port, QXS_VIDEO_SIZE_TYPE size)
{
    COM_TRACE(MTRACE_LEVEL_INFO, "[LLO]:SetLoopBackResolution, inputport=" << static_cast<int>(input_port)
                                                                            << ", size=" << size.Packed());
    return 0;
}

int IQxsVideoLocalOperating::SetNativeWindow(void*)
{
    return 0;
}

int IQxsVideoLocalOperating::StartLocalPreview(const QxsVideoSourceParams&)
{
    return 0;
}

int IQxsVideoLocalOperating::StopLocalPreview()
{
    return 0;
}

int IQxsVideoLocalOperating::UpdateLocalCaptureSource(const QxsVideoSourceParams&)
{
    return 0;
}

int IQxsVideoLocalOperating::UpdateDisplayWindow(void*)
{
    return 0;
}

int IQxsVideoDeviceFun::GetCaptureDeviceResolution(QXS_VIDEO_INPUT_CHANNEL_TYPE, QxsVideoDeviceCaptureResolution& out)
{
    out.m_ulWidth = VS_VAL_1080P.m_ulWidth;
    out.m_ulHeight = VS_VAL_1080P.m_ulHeight;
    return 0;
}

int IQxsVideoDeviceFun::GetDisplayDeviceParames(QXS_VIDEO_DISPLAY_DEVICE_TYPE, QxsVideoDisplayDeviceParams& out)
{
    out.m_ulWidth = VS_VAL_1080P.m_ulWidth;
    out.m_ulHeight = VS_VAL_1080P.m_ulHeight;
    out.m_ulFrameRate = 30;
    return 0;
}

int IQxsVideoDeviceFun::SetDisplayDeviceParams(QXS_VIDEO_DISPLAY_DEVICE_TYPE, const QxsVideoDisplayDeviceParams&)
{
    return 0;
}

void IQxsVideoDeviceFun::SetSubsysLogLevel(int)
{
    COM_TRACE(MTRACE_LEVEL_WARNING, "SetSubsysLogLevel, not impl!");
}

int IQxsVideoMuteOpt::MuteVideo(unsigned long long, const QxsVideoImageData&)
{
    return 0;
}

int IQxsVideoMuteOpt::UnMuteVideo(unsigned long long)
{
    return 0;
}

int IQxsVideoOSDFun::OSDOperation(const QxsVideoOsdDisplayInfo&)
{
    return 0;
}

int QxsSystemComFun::SystemInit()
{
    return 0;
}

int QxsSystemComFun::SystemUninit()
{
    return 0;
}

int QxsSystemComFun::AvSubSystemInit()
{
    return 0;
}

int QxsSystemComFun::AvSubSystemUninit()
{
    return 0;
}

QxsDisplayLayout* QxsDisplayLayout::GetInstance()
{
    static QxsDisplayLayout s_layout;
    return &s_layout;
}

int QxsDisplayLayout::SetLayout(const QxsVideoDisplayInfo& info, unsigned int channel_id)
{
    COM_TRACE(MTRACE_LEVEL_INFO, "[LAYOUT]:SetLayout, chanId=" << channel_id << ", displaydev=" << info.m_iDisplayDevice
                                                                << ", winidx=" << info.m_uiWinIndex << ", totwins="
                                                                << info.m_uiWinCount << ", itindx=" << m_ulIndex << ", olc="
                                                                << (info.m_bOlc ? 1 : 0) << ", preview=" << (info.m_bPreview ? 1 : 0));
    return 0;
}

QxsMcuSettingManger* QxsMcuSettingManger::GetInstance()
{
    static QxsMcuSettingManger s_manager;
    return &s_manager;
}
