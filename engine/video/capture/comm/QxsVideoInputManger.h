// The process-wide manager of libvcapture: cameras and their capabilities,
// shared camera and content captures with their reference counts, the
// module process thread and the event callback. No lock: callers make one
// call at a time.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include "IVideoCapture.h"
#include "process_thread.h"
#include "webrtc/video_capture.h"

class QxsVideoCaptureImpl;
class QxsContencCapBase;

class CaptureRefCount
{
public:
    int AddReferCount() { return ++m_Count; }
    int ReleaseReferCount() { return --m_Count; }
    int m_Count = 0;
    QxsVideoCaptureImpl* m_pCapture = nullptr;
};

class QxsVideoInputManger
{
public:
    static QxsVideoInputManger& GetInstance();

    int InitDevice(VideoEngineEventCallback callback);
    int DeinitDevice();
    int NumberOfCaptureDevices();
    int GetCaptureDevice(unsigned int index, char* name, unsigned int name_size, char* unique_id,
                         unsigned int unique_id_size);
    int NumberOfCapabilities(const char* unique_id, unsigned int length);
    int GetCaptureCapability(const char* unique_id, unsigned int length, unsigned int index,
                             QxsVideoCaptureCapability& capability);
    int DisplayCaptureSettingsDialogBox(const char* unique_id, const char* title, void* parent, unsigned long x,
                                        unsigned long y);
    int CreateCapture(const char* unique_id, unsigned int length, IVideoCapture*& capture);
    int DestroyCapture(IVideoCapture*& capture);
    int CreateContentCapture(const QxsContentCapInfo& info, IVideoContentCapture*& capture);
    int DestroyContentCapture(IVideoContentCapture*& capture);

    int StartCapture(const IVideoCapture* capture, const QxsVideoCaptureCapability& capability,
                     IVideoFrameDeliverySink* sink, IMAGE_PROCESS_TYPE flags);
    int StopCapture(const IVideoCapture* capture, bool force);
    int StartContentCapture(const IVideoContentCapture* capture, const DataCaptureCapability& format);
    int StopContentCapture(const IVideoContentCapture* capture);
    webrtc::ProcessThread* GetWorkProcessThread() { return m_pProcessThread; }
    void NotifyEvent(tagEventId event, int size, const void* data);

    // For tests: how many cameras and content captures are open.
    size_t CameraCount() const { return m_Cameras.size(); }
    size_t ContentCount() const { return m_Contents.size(); }
    bool HasDeviceInfo() const { return m_pDeviceInfo != nullptr; }
    int LastCaptureId() const { return m_CaptureId; }

private:
    QxsVideoInputManger() = default;
    bool EnsureDeviceInfo();
    std::map<std::string, CaptureRefCount>::iterator FindCamera(const IVideoCapture* capture);
    std::list<QxsContencCapBase*>::iterator FindContent(const IVideoContentCapture* capture);

    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> m_pDeviceInfo;
    std::map<std::string, CaptureRefCount> m_Cameras;
    int m_CaptureId = 0;
    std::list<QxsContencCapBase*> m_Contents;
    webrtc::ProcessThread* m_pProcessThread = nullptr;
    VideoEngineEventCallback m_Callback = nullptr;
};
