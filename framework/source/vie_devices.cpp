// The exported device, capture-source, on-screen-display and mixer functions.
#include "capture_source.h"
#include "com_trace.h"
#include "vie_convert.h"

#define VIE_CAPSRC_INVALID_HANDLE nullptr
#define VIE_MIXER_INVALID_HANDLE nullptr

VIE_API unsigned long GetNumberOfVideoCaptureDevices()
{
    return ICaptureDeviceAccess::GetNumberOfVideoCaptureDevices();
}

VIE_API int EnumCaptureDevicesUniqueName(unsigned long capacity, tagVideoDeviceInfo* devices, unsigned long* count)
{
    return ICaptureDeviceAccess::EnumCaptureDevicesUniqueName(capacity, devices, count);
}

VIE_API int EnumCaptureCapbilityByUniqueName(const char* unique_id, unsigned int id_length, unsigned long capacity,
                                             tagVideoDeviceCaptureCapability* capabilities, unsigned long* count)
{
    return ICaptureDeviceAccess::EnumCaptureCapbilityByUniqueName(unique_id, id_length, capacity, capabilities, count);
}

VIE_API int DisplayCaptureSettingsDialogBox(const char* unique_id, const char* title, void* parent, unsigned long x,
                                            unsigned long y)
{
    return ICaptureDeviceAccess::DisplayCaptureSettingsDialogBox(unique_id, title, parent, x, y);
}

VIE_API int VieCreateCaptureSource(ICaptureSource** hdl, const tagVieCaptureSourceInfo* info)
{
    COM_ASSERTE_RETURN(hdl != NULL, -1);
    *hdl = nullptr;
    if (info == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "VieCreateCaptureSource" << ", info=null");
        return -1;
    }
    ICaptureSource* source = nullptr;
    if (ICaptureSource::CreateInstance(source, *info) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "VieCreateCaptureSource" << ", create instance failed");
        return -1;
    }
    *hdl = source;
    return 0;
}

VIE_API int VieDestroyCaptureSource(ICaptureSource** hdl)
{
    COM_ASSERTE_RETURN(hdl != NULL, -1);
    COM_ASSERTE_RETURN(*hdl != VIE_CAPSRC_INVALID_HANDLE, -1);
    ICaptureSource* copy = *hdl;
    ICaptureSource::DestroyInstance(copy);
    *hdl = nullptr;
    return 0;
}

VIE_API int VieCapSourceStart(ICaptureSource* hdl)
{
    COM_ASSERTE_RETURN(hdl != VIE_CAPSRC_INVALID_HANDLE, -1);
    return hdl->Start();
}

VIE_API int VieCapSourceStop(ICaptureSource* hdl)
{
    COM_ASSERTE_RETURN(hdl != VIE_CAPSRC_INVALID_HANDLE, -1);
    return hdl->Stop();
}

VIE_API int VieCapSourceAddPreview(ICaptureSource* hdl, void* window, const tagRenderCoordinate* coordinate,
                                   int mirror_x, int mirror_y)
{
    COM_ASSERTE_RETURN(hdl != VIE_CAPSRC_INVALID_HANDLE, -1);
    COM_ASSERTE_RETURN(coordinate != NULL, -1);
    return hdl->AddPreview(window, *coordinate, mirror_x != 0, mirror_y != 0);
}

VIE_API int VieCapSourceUpdatePreviewCoordinate(ICaptureSource* hdl, void* window,
                                                const tagRenderCoordinate* coordinate)
{
    COM_ASSERTE_RETURN(hdl != VIE_CAPSRC_INVALID_HANDLE, -1);
    COM_ASSERTE_RETURN(coordinate != NULL, -1);
    return hdl->UpdatePreviewCoordinate(window, *coordinate);
}

VIE_API int VieCapSourceRemovePreview(ICaptureSource* hdl, void* window)
{
    COM_ASSERTE_RETURN(hdl != VIE_CAPSRC_INVALID_HANDLE, -1);
    return hdl->RemovePreview(window);
}

VIE_API int VieCapSourceUpdateImageOrientation(ICaptureSource* hdl, int degrees)
{
    COM_ASSERTE_RETURN(hdl != VIE_CAPSRC_INVALID_HANDLE, -1);
    return hdl->UpdateCapturedImageOrientation(degrees);
}

VIE_API const tagVieCaptureSourceInfo* VieGetCaptureSourceInfo(ICaptureSource* hdl)
{
    COM_ASSERTE_RETURN(hdl != VIE_CAPSRC_INVALID_HANDLE, nullptr);
    return hdl->GetCaptureSourceInfo();
}

VIE_API int VieCreateOnScreenDisplay(IOnScreenDisplay** hdl, void* window)
{
    COM_ASSERTE_RETURN(hdl != NULL, -1);
    *hdl = nullptr;
    if (window == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "VieCreateOnScreenDisplay" << ", win=null");
        return -1;
    }
    IOnScreenDisplay* display = ICaptureDeviceAccess::CreateOSDDevice(window);
    if (display == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "VieCreateOnScreenDisplay" << ", create instance failed");
        return -1;
    }
    *hdl = display;
    return 0;
}

VIE_API int VieDestroyOnScreenDisplay(IOnScreenDisplay** hdl)
{
    COM_ASSERTE_RETURN(hdl != NULL, -1);
    COM_ASSERTE_RETURN(*hdl != NULL, -1);
    IOnScreenDisplay* copy = *hdl;
    ICaptureDeviceAccess::ReleaseOSDDevice(copy);
    *hdl = nullptr;
    return 0;
}

VIE_API int VieOnScreenDisplaySetBitmap(IOnScreenDisplay* hdl, const OSDBitmapData* bitmap,
                                        const tagRenderCoordinate* coordinate)
{
    COM_ASSERTE_RETURN(hdl != NULL, -1);
    if (coordinate == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "VieOnScreenDisplaySetBitmap" << ", coordinate=null");
        return -1;
    }
    const RenderImageCoordinateInfo placement = RenderPlacementConvert(*coordinate);
    // No bitmap clears the display.
    OSDBitmapData copy;
    if (bitmap != nullptr)
    {
        for (int i = 0; i < 5; ++i)
            copy.word[i] = bitmap->word[i];
        copy.value = bitmap->value;
    }
    // The display's refusal is the caller's failure.
    const int res = hdl->SetDisplayBitmap(bitmap != nullptr ? &copy : nullptr, placement);
    if (res != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "VieOnScreenDisplaySetBitmap" << ", set bitmap failed, res=" << res);
        return -1;
    }
    return 0;
}

VIE_API int VieCreateMixer(void**)
{
    return -1;
}

VIE_API int VieDestroyMixer(void**)
{
    return -1;
}

VIE_API int VieUpdateMixerLayout(void* hdl, const VideoMixLayoutInfo*, int num)
{
    COM_ASSERTE_RETURN(hdl != VIE_MIXER_INVALID_HANDLE, -1);
    COM_ASSERTE_RETURN(num > 0, -1);
    // The system has no mixer of its own: no layout takes effect.
    return -1;
}
