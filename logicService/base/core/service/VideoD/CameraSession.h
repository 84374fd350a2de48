#pragma once
// The one local video source of VideoD: the camera, a picture standing in
// for it (closed, muted, no camera, camera failed to open) or a shared
// window. It chooses the source, creates it through the video SDK before it
// releases the old one, binds it to the SDK engine while main streams run,
// keeps its preview placed, retries a camera that failed to open every 3 s
// and reports the source to the rest of the core. Runs on the VideoD thread.

#include <stdint.h>

#include <string>

#include "CoreMessages.h"
#include "RenderPlacement.h"
#include "mediasdk/MediaSdk.h"

// What the session needs of the adapter and of the core around it.
class cameraSessionHost
{
public:
    virtual ~cameraSessionHost() = default;
    // "user.ini" [switchEquipment] "Camera".
    virtual std::string configuredCamera() = 0;
    // The application root (pictures under "/phone/resource/").
    virtual std::string appRoot() = 0;
    virtual bool fileExists(const std::string& path) = 0;
    // The SDK engine (null before it exists) and whether main streams run.
    virtual IVideoCommunicationApi* engine() = 0;
    virtual bool mainStreamsRunning() = 0;
    // "mediaGroup" with wParam 0 and lParam 0, and optional extra data.
    virtual void postMediaGroup(unsigned int message, const void* extra, int size) = 0;
    // The camera part of the shared video data, under its lock.
    virtual void setCameraSourceData(bool realSource, bool opened) = 0;
    virtual void setCaptureSize(int width, int height) = 0;
    // The retry timer: onTestHardwareCameraOpened every `periodMs` until stopped.
    virtual void startRetryTimer(int periodMs) = 0;
    virtual void stopRetryTimer() = 0;
};

enum CameraState
{
    CAMERA_STATE_NORMAL = 0,
    CAMERA_STATE_CLOSED = 1, // also: no camera
    CAMERA_STATE_MUTED = 2,
};

constexpr int kCameraRetryMs = 3000;
extern const char kShareAsCameraName[]; // "use-share-as-camera"

class cameraSession
{
public:
    explicit cameraSession(cameraSessionHost& host) : m_host(host) {}
    virtual ~cameraSession();
    cameraSession(const cameraSession&) = delete;
    cameraSession& operator=(const cameraSession&) = delete;

    bool StartSession();
    void StopSession();
    bool onResetCameraSource();
    bool resetCameraSource() { return onResetCameraSource(); }
    bool StartShareAsSource(uint64_t window, int width, int height);
    bool StopShareAsSource();
    bool MuteVideoInput(bool mute);
    bool SetCameraClose(bool close);
    bool SetVideoRunningStatus(bool running);
    bool SwitchCamera(const std::string& name);
    bool vmdGetCurrentCamera(std::string& name) const;
    bool UpdateCapturedOrientation(int angle);
    int GetCameraState() const;
    // A hot-plug message of "hotplugGroup" (0xc0004); others are ignored.
    bool onDeviceChanged(unsigned int message, bool plugged);
    // The retry timer's tick.
    bool onTestHardwareCameraOpened();
    // Places the preview (window null: removes it).
    bool SetRender(void* window, const chRect& rect, int z);

    bool queryCurrentCameraSourceName(std::string& name);
    std::string getCameraUuidByName(std::string& name);
    bool fetchVieCaptureSourceInfoByUuid(const std::string& uid, tagVieCaptureSourceInfo& record);
    bool fetchVieCaptureSourceInfoByFile(const std::string& path, tagVieCaptureSourceInfo& record);

    IVideoCaptureSource* cameraSource() const { return m_pCameraSoruce; }
    const std::string& currentSourceName() const { return m_strSourceName; }
    bool started() const { return m_bStarted; }

    std::string fileCameraNotExist() const { return m_host.appRoot() + "/phone/resource/camera-not-exist.jpg"; }
    std::string fileCameraMute() const { return m_host.appRoot() + "/phone/resource/camera-mute.jpg"; }
    std::string fileCameraFail() const { return m_host.appRoot() + "/phone/resource/camera-open-fail.jpg"; }
    std::string fileCameraClose() const { return fileCameraNotExist(); }

protected:
    // The SDK engine the camera binds to, and whether main streams run; the
    // adapter answers these itself.
    virtual IVideoCommunicationApi* cameraEngine() { return m_host.engine(); }
    virtual bool cameraStreamsRunning() { return m_host.mainStreamsRunning(); }

private:
    // Steps shared by the camera and the shared-window resets.
    void dropRetrySource();
    void detachCurrentSource();
    void attachNewSource(tagVieCaptureSourceInfo& record, bool realSource, bool mirror);
    void releaseSource(IVideoCaptureSource*& source);

    cameraSessionHost& m_host;
    renderInfo m_preview;
    IVideoCaptureSource* m_pRetrySource = nullptr;
    IVideoCaptureSource* m_pCameraSoruce = nullptr;
    std::string m_strSourceName;
    std::string m_strCameraName;
    bool m_bCameraMute = false;
    bool m_bCameraClose = false;
    bool m_bStarted = false;
    bool m_bShareAsSource = false;
    uint64_t m_shareWindow = 0;
    uint32_t m_shareSize = 0; // width << 16 | height
};
