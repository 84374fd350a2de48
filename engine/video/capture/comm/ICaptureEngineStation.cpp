#include "ICaptureEngineStation.h"

#include "QxsVideoInputManger.h"

#define VIM QxsVideoInputManger::GetInstance()

int ICaptureEngineStation::InitDevice(VideoEngineEventCallback callback) { return VIM.InitDevice(callback); }
int ICaptureEngineStation::DeinitDevice() { return VIM.DeinitDevice(); }
int ICaptureEngineStation::NumberOfCaptureDevices() { return VIM.NumberOfCaptureDevices(); }

int ICaptureEngineStation::GetCaptureDevice(unsigned int index, char* name, unsigned int name_size, char* unique_id,
                                            unsigned int unique_id_size)
{
    return VIM.GetCaptureDevice(index, name, name_size, unique_id, unique_id_size);
}

int ICaptureEngineStation::NumberOfCapabilities(const char* unique_id, unsigned int length)
{
    return VIM.NumberOfCapabilities(unique_id, length);
}

int ICaptureEngineStation::GetCaptureCapability(const char* unique_id, unsigned int length, unsigned int index,
                                                QxsVideoCaptureCapability& capability)
{
    return VIM.GetCaptureCapability(unique_id, length, index, capability);
}

int ICaptureEngineStation::DisplayCaptureSettingsDialogBox(const char* unique_id, const char* title, void* parent,
                                                           unsigned long x, unsigned long y)
{
    return VIM.DisplayCaptureSettingsDialogBox(unique_id, title, parent, x, y);
}

int ICaptureEngineStation::CreateCapture(const char* unique_id, unsigned int length, IVideoCapture*& capture)
{
    return VIM.CreateCapture(unique_id, length, capture);
}

int ICaptureEngineStation::DestroyCapture(IVideoCapture*& capture) { return VIM.DestroyCapture(capture); }

int ICaptureEngineStation::CreateContentCapture(const QxsContentCapInfo& info, IVideoContentCapture*& capture)
{
    return VIM.CreateContentCapture(info, capture);
}

int ICaptureEngineStation::DestroyContentCapture(IVideoContentCapture*& capture)
{
    return VIM.DestroyContentCapture(capture);
}
