#include "CameraSession.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "zizTrace.h"

#define VIDEOD_I "I:VideoD"
#define VIDEOD_W "W:VideoD"
#define VIDEOD_D "I:VideoD"

const char kShareAsCameraName[] = "use-share-as-camera";

namespace
{
constexpr int kDeviceRoom = 64;
constexpr unsigned int kHotplugMessage = 0xc0004;

void setText(tagVieCaptureSourceInfo& record, const std::string& text)
{
    const size_t n = std::min(text.size(), static_cast<size_t>(kVieCaptureSourceTextSize - 1));
    std::memcpy(record.m_szText, text.data(), n);
    record.m_szText[n] = '\0';
    record.m_ulTextLength = static_cast<uint32_t>(n);
}
} // namespace

cameraSession::~cameraSession()
{
    StopSession();
}

bool cameraSession::StartSession()
{
    if (m_bStarted)
        return true;
    onResetCameraSource();
    return true;
}

std::string cameraSession::getCameraUuidByName(std::string& name)
{
    zizModuleTrace(6, VIDEOD_I, "EnumCameraDevices...");
    static CameraDeviceName devices[kDeviceRoom];
    int count = 0;
    const int res = IVideoDeviceAccess::EnumCameraDevices(devices, kDeviceRoom, count);
    zizModuleTrace(6, VIDEOD_I, "EnumCameraDevices ret %d count %d strName=%s", res, count, name.c_str());
    if (res == 0 && count > 0)
    {
        zizModuleTrace(6, VIDEOD_I, "EnumCameraDevices...end:%s", name.c_str());
        count = std::min(count, kDeviceRoom);
        if (name.empty())
        {
            name = devices[0].m_szName;
            return devices[0].m_szUniqueId;
        }
        for (int i = 0; i < count; ++i)
            if (name == devices[i].m_szName)
                return devices[i].m_szUniqueId;
    }
    zizModuleTrace(6, VIDEOD_I, "EnumCameraDevices...return null");
    return std::string();
}

bool cameraSession::queryCurrentCameraSourceName(std::string& name)
{
    if (m_bCameraClose)
    {
        name = fileCameraClose();
        return false;
    }
    if (m_bCameraMute)
    {
        name = fileCameraMute();
        return false;
    }
    std::string camera = m_strCameraName.empty() ? m_host.configuredCamera() : m_strCameraName;
    const std::string uid = getCameraUuidByName(camera);
    m_strCameraName = camera;
    if (uid.empty())
    {
        name = fileCameraNotExist();
        return false;
    }
    name = uid;
    return true;
}

bool cameraSession::fetchVieCaptureSourceInfoByUuid(const std::string& uid, tagVieCaptureSourceInfo& record)
{
    // A unique id that cannot be carried names no camera of ours.
    if (uid.empty() || uid.size() > kVieCaptureSourceTextSize - 1)
        return false;
    static VideoCaptureParams caps[kDeviceRoom];
    int count = 0;
    if (IVideoDeviceAccess::GetCameraCapabilityByUniqueId(uid.c_str(), static_cast<int>(uid.size()), caps,
                                                          kDeviceRoom, count) != 0 ||
        count <= 0)
        return false;
    count = std::min(count, kDeviceRoom);
    for (int i = 0; i < count; ++i)
    {
        const VideoCaptureParams& c = caps[i];
        if (c.m_ulWidth > 1280 || c.m_ulHeight > 720 || c.m_ulFrameRate < 20)
            continue;
        record = tagVieCaptureSourceInfo();
        record.m_ulWidth = c.m_ulWidth;
        record.m_ulHeight = c.m_ulHeight;
        record.m_ulFrameRate = c.m_ulFrameRate;
        record.m_ulPixelFormat = c.m_ulPixelFormat;
        record.m_ulCaptureDelay = c.m_ulCaptureDelay;
        record.m_ulOrientation = c.m_ulOrientation;
        record.m_ulSourceType = VIE_SOURCE_CAMERA;
        setText(record, uid);
        zizModuleTrace(6, VIDEOD_I, "Camera param: %dx%d@%d", static_cast<int>(c.m_ulWidth),
                       static_cast<int>(c.m_ulHeight), static_cast<int>(c.m_ulFrameRate));
        return true;
    }
    return false;
}

bool cameraSession::fetchVieCaptureSourceInfoByFile(const std::string& path, tagVieCaptureSourceInfo& record)
{
    if (!m_host.fileExists(path))
        zizModuleTrace(4, VIDEOD_W, "File not exist:%s", path.c_str());
    if (path.size() > kVieCaptureSourceTextSize - 1)
        zizModuleTrace(4, VIDEOD_W, "strFilePath.length() <= sizeof(stCameraCapInfo.url) - 1");
    record = tagVieCaptureSourceInfo();
    record.m_ulSourceType = VIE_SOURCE_PICTURE;
    record.m_ulWidth = 1280;
    record.m_ulHeight = 720;
    record.m_ulFrameRate = 5;
    setText(record, path);
    return true;
}

void cameraSession::releaseSource(IVideoCaptureSource*& source)
{
    if (source == nullptr)
        return;
    source->Stop();
    IVideoCaptureSource::DestroyInstance(source);
    source = nullptr;
}

void cameraSession::dropRetrySource()
{
    if (m_pRetrySource == nullptr)
        return;
    m_host.stopRetryTimer();
    releaseSource(m_pRetrySource);
}

void cameraSession::detachCurrentSource()
{
    if (m_pCameraSoruce == nullptr)
        return;
    if (m_preview.window() != nullptr)
        m_pCameraSoruce->RemovePreview(m_preview.window());
    if (cameraStreamsRunning() && cameraEngine() != nullptr)
        cameraEngine()->UnBindCaptureSource(VSESS_CAMERA);
}

void cameraSession::attachNewSource(tagVieCaptureSourceInfo& record, bool realSource, bool mirror)
{
    IVideoCaptureSource* old = m_pCameraSoruce;
    IVideoCaptureSource* source = nullptr;
    int res = IVideoCaptureSource::CreateInstance(source, record);
    if (res != 0 && record.m_ulSourceType != VIE_SOURCE_PICTURE)
    {
        // A source the SDK refuses to make is shown as the open failure.
        zizModuleTrace(4, VIDEOD_W, "fail to create capture source:%s, result %d", m_strSourceName.c_str(), res);
        fetchVieCaptureSourceInfoByFile(fileCameraFail(), record);
        realSource = false;
        res = IVideoCaptureSource::CreateInstance(source, record);
    }
    bool opened = false;
    if (res == 0 && source != nullptr)
        opened = source->Start() == 0;
    m_pCameraSoruce = source;
    if (old != nullptr)
        releaseSource(old);
    else
        zizModuleTrace(4, VIDEOD_W, "old camera capture source is null, do not need to destroy");
    if (m_pCameraSoruce == nullptr)
    {
        // Not even a picture could be made: no source until the next reset.
        zizModuleTrace(4, VIDEOD_W, "no capture source for %s", m_strSourceName.c_str());
        m_host.setCameraSourceData(false, false);
        return;
    }
    if (!opened && record.m_ulSourceType == VIE_SOURCE_CAMERA)
    {
        zizModuleTrace(4, VIDEOD_W, "fail to open camera:%s", m_strSourceName.c_str());
        m_pRetrySource = m_pCameraSoruce;
        m_pCameraSoruce = nullptr;
        tagVieCaptureSourceInfo fail;
        fetchVieCaptureSourceInfoByFile(fileCameraFail(), fail);
        if (IVideoCaptureSource::CreateInstance(m_pCameraSoruce, fail) == 0 && m_pCameraSoruce != nullptr)
            m_pCameraSoruce->Start();
        m_host.startRetryTimer(kCameraRetryMs);
        if (m_pCameraSoruce == nullptr)
        {
            m_host.setCameraSourceData(realSource, false);
            return;
        }
    }
    const tagVieCaptureSourceInfo* info = m_pCameraSoruce->CaptureSourceInfo();
    const uint32_t type = info != nullptr ? info->m_ulSourceType : record.m_ulSourceType;
    zizModuleTrace(6, VIDEOD_I, "cameraSession::onResetCameraSource cap type %d", static_cast<int>(type));
    m_host.postMediaGroup(type == VIE_SOURCE_PICTURE ? MEDIA_MSG_PICTURE_SOURCE : MEDIA_MSG_CAMERA_SOURCE, nullptr,
                          0);
    if (cameraStreamsRunning() && cameraEngine() != nullptr)
        cameraEngine()->BindCaptureSource(m_pCameraSoruce, VSESS_CAMERA);
    if (m_preview.window() != nullptr)
        m_pCameraSoruce->AddPreview(previewRecord(m_preview.record(), mirror ? "Front Camera" : ""));
    m_host.setCameraSourceData(realSource, realSource && opened);
    if (info != nullptr && info->m_ulHeight != 0)
    {
        m_host.setCaptureSize(static_cast<int>(info->m_ulWidth), static_cast<int>(info->m_ulHeight));
        const double ratio = static_cast<double>(info->m_ulWidth) / static_cast<double>(info->m_ulHeight);
        m_host.postMediaGroup(MEDIA_MSG_CAPTURE_ASPECT, &ratio, sizeof ratio);
    }
}

bool cameraSession::onResetCameraSource()
{
    zizModuleTrace(6, VIDEOD_I, "cameraSession::onResetCameraSource...");
    m_bStarted = true;
    const bool mirror = m_strCameraName == "Front Camera";
    std::string name;
    const bool camera = queryCurrentCameraSourceName(name);
    zizModuleTrace(6, VIDEOD_I, "cameraSession::onResetCameraSource...[%s]", name.c_str());
    dropRetrySource();
    detachCurrentSource();
    m_strSourceName = name;
    tagVieCaptureSourceInfo record;
    bool realSource = false;
    if (camera)
    {
        realSource = fetchVieCaptureSourceInfoByUuid(name, record);
        if (!realSource)
        {
            m_strSourceName = fileCameraNotExist();
            fetchVieCaptureSourceInfoByFile(m_strSourceName, record);
        }
    }
    else
        fetchVieCaptureSourceInfoByFile(name, record);
    attachNewSource(record, realSource, mirror);
    return true;
}

bool cameraSession::StartShareAsSource(uint64_t window, int width, int height)
{
    zizModuleTrace(6, VIDEOD_I, "cameraSession::StartShareAsSource...");
    if (window == 0 || width <= 0 || height <= 0 || width > 0xffff || height > 0xffff)
    {
        // A window the SDK cannot capture: the camera stays.
        zizModuleTrace(4, VIDEOD_W, "share as source refused: window %s, %d x %d", window ? "set" : "none", width,
                       height);
        return true;
    }
    m_bStarted = true;
    m_bShareAsSource = true;
    m_shareWindow = window;
    m_shareSize = static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(height);
    zizModuleTrace(6, VIDEOD_I, "cameraSession::m_bCameraMute[%d], m_bCameraClose[%d]", m_bCameraMute,
                   m_bCameraClose);
    dropRetrySource();
    const tagVieCaptureSourceInfo* current = m_pCameraSoruce != nullptr ? m_pCameraSoruce->CaptureSourceInfo() : nullptr;
    tagVieCaptureSourceInfo record = current != nullptr ? *current : tagVieCaptureSourceInfo();
    detachCurrentSource();
    bool realSource = false;
    if (m_bCameraClose || m_bCameraMute)
    {
        m_strSourceName = m_bCameraClose ? fileCameraClose() : fileCameraMute();
        fetchVieCaptureSourceInfoByFile(m_strSourceName, record);
    }
    else
    {
        m_strSourceName = kShareAsCameraName;
        record.m_ulSourceType = VIE_SOURCE_WINDOW;
        record.m_ulWindow = window;
        record.m_ulWidth = static_cast<uint32_t>(width);
        record.m_ulHeight = static_cast<uint32_t>(height);
        if (record.m_ulFrameRate == 0)
            record.m_ulFrameRate = 15;
        record.m_ulTextLength = 0;
        record.m_szText[0] = '\0';
        realSource = true;
    }
    attachNewSource(record, realSource, false);
    return true;
}

bool cameraSession::StopShareAsSource()
{
    m_bShareAsSource = false;
    m_shareWindow = 0;
    m_shareSize = 0;
    return onResetCameraSource();
}

bool cameraSession::MuteVideoInput(bool mute)
{
    if (m_bCameraMute == mute)
        return true;
    zizModuleTrace(7, VIDEOD_D, "MuteVideoInput %d", mute);
    m_bCameraMute = mute;
    if (m_bShareAsSource)
        return StartShareAsSource(m_shareWindow, static_cast<int>(m_shareSize >> 16),
                                  static_cast<int>(m_shareSize & 0xffff));
    return onResetCameraSource();
}

bool cameraSession::SetCameraClose(bool close)
{
    if (m_bCameraClose == close)
        return true;
    zizModuleTrace(7, VIDEOD_D, "CloseVideoInput %d", close);
    m_bCameraClose = close;
    if (m_bShareAsSource)
        return StartShareAsSource(m_shareWindow, static_cast<int>(m_shareSize >> 16),
                                  static_cast<int>(m_shareSize & 0xffff));
    return onResetCameraSource();
}

bool cameraSession::SetVideoRunningStatus(bool running)
{
    zizModuleTrace(7, VIDEOD_D, "SetVideoRunningStatus %d", running);
    if (running)
        onResetCameraSource();
    else
        StopSession();
    return true;
}

bool cameraSession::SwitchCamera(const std::string& name)
{
    if (name != m_strCameraName)
    {
        m_strCameraName = name;
        onResetCameraSource();
    }
    return true;
}

bool cameraSession::vmdGetCurrentCamera(std::string& name) const
{
    name = m_strCameraName;
    return !name.empty();
}

bool cameraSession::UpdateCapturedOrientation(int angle)
{
    // Only a camera turns; a picture or a shared window is left alone, and
    // its path is never taken for a camera's unique id.
    if (m_pCameraSoruce == nullptr)
        return true;
    const tagVieCaptureSourceInfo* info = m_pCameraSoruce->CaptureSourceInfo();
    if (info == nullptr || info->m_ulSourceType != VIE_SOURCE_CAMERA)
        return true;
    tagVieCaptureSourceInfo record;
    const int base = fetchVieCaptureSourceInfoByUuid(m_strSourceName, record)
                         ? static_cast<int>(record.m_ulOrientation)
                         : 0;
    std::string lower = m_strCameraName;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const int a = ((angle % 360) + 360) % 360;
    const int orientation = lower.find("front") != std::string::npos ? (base + a) % 360 : (base - a + 360) % 360;
    m_pCameraSoruce->UpdateCapturedOrientation(orientation);
    return true;
}

int cameraSession::GetCameraState() const
{
    if (m_strSourceName == fileCameraClose())
        return CAMERA_STATE_CLOSED;
    if (m_strSourceName == fileCameraMute())
        return CAMERA_STATE_MUTED;
    return CAMERA_STATE_NORMAL;
}

bool cameraSession::onDeviceChanged(unsigned int message, bool plugged)
{
    if (message != kHotplugMessage)
        return false;
    zizModuleTrace(6, VIDEOD_I, "Camera plug %s", plugged ? "in" : "out");
    return onResetCameraSource();
}

bool cameraSession::onTestHardwareCameraOpened()
{
    if (m_pRetrySource == nullptr)
    {
        m_host.stopRetryTimer();
        return true;
    }
    if (m_pRetrySource->Start() != 0)
        return true;
    m_host.stopRetryTimer();
    releaseSource(m_pRetrySource);
    m_strSourceName.clear();
    return onResetCameraSource();
}

bool cameraSession::SetRender(void* window, const chRect& rect, int z)
{
    int res = -1; // no call
    if (window != nullptr && window == m_preview.window())
    {
        m_preview.fetchRenderInfo(window, rect, z);
        if (m_pCameraSoruce != nullptr)
            res = m_pCameraSoruce->UpdatePreview(
                previewRecord(m_preview.record(), m_strCameraName.c_str()));
        if (res != 0)
            zizModuleTrace(4, VIDEOD_W, "Update preview failed");
        return res == 0;
    }
    if (m_preview.window() != nullptr)
    {
        if (m_pCameraSoruce != nullptr && (res = m_pCameraSoruce->RemovePreview(m_preview.window())) != 0)
            zizModuleTrace(4, VIDEOD_W, "Remove preview failed");
        m_preview.clearWindow();
    }
    if (window != nullptr)
    {
        res = -1;
        m_preview.fetchRenderInfo(window, rect, z);
        if (m_pCameraSoruce != nullptr)
            res = m_pCameraSoruce->AddPreview(previewRecord(m_preview.record(), m_strCameraName.c_str()));
        if (res != 0)
            zizModuleTrace(4, VIDEOD_W, "Add preview failed");
    }
    return res == 0;
}

void cameraSession::StopSession()
{
    if (!m_bStarted)
        return;
    m_bStarted = false;
    if (m_pCameraSoruce != nullptr)
    {
        SetRender(nullptr, chRect(), 0);
        releaseSource(m_pCameraSoruce);
    }
    dropRetrySource();
}
