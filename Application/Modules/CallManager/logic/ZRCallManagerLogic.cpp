#include "ZRCallManagerLogic.h"

#include "LogicInterface.h"
#include "LogicService.h"
#include "WindowLayer.h"
#include "ZRCallBridge.h"
#include "ZRCallWindowHooks.h"
#include "ZRVideoRenderSurface.h"
#include "contactInterface.h"

#include <QWidget>

#include <memory>

void installCallBridge()
{
    ZRCallBridge& b = ZRCallBridge::shared();
    b.isInitSucess = [] { return isInitSucess(); };
    b.makeCall = [](bool video, const char* url, int dialType) { return makeCall(0, video, url, dialType); };
    b.answer = [](int id) { return answer(id); };
    b.hangup = [](int id) { hangup(id); };
    b.getCallData = [](int id) { return getCallData(id); };
    b.isVideoTalking = [] { return isVideoTalking(); };
    b.getCallStatistics = [](int id) { return getCallStatistics(id); };
    b.mute = [] { return mute(); };
    b.umute = [] { return umute(); };
    b.muteVideo = [] { return muteVideo(); };
    b.unmuteVideo = [] { return unmuteVideo(); };
    b.getCameraState = [] { return getCameraState(); };
    b.setVolumn = [](int v) { setVolumn(v); };
    b.getVolumn = [] { return getVolumn(); };
    b.playFile = [](const char* path) { playFile(path); };
    b.stopPlayFile = [] { stopPlayFile(); };
    b.playDtmf = [](char key) { playDtmf(key); };
    b.sendDtmf = [](int id, char key) { sendDtmf(id, key); };
    b.getAudioInputDeviceList = [] { return getAudioInputDeviceList(); };
    b.getAudioOutputDeviceList = [] { return getAudioOutputDeviceList(); };
    b.getCameraList = [] { return getCameraList(); };
    b.setAudioInputDevice = [](const char* n) { return setAudioInputDevice(n); };
    b.setAudioOutputDevice = [](const char* n) { return setAudioOutputDevice(n); };
    b.switchCamera = [](const char* n) { switchCamera(n); };
    b.getAudioInputDeviceName = [] { return getAudioInputDeviceName(); };
    b.getAudioOutputDeviceName = [] { return getAudioOutputDeviceName(); };
    b.getCurrentCamera = [] { return getCurrentCamera(); };
    b.resetCamera = [] { resetCamera(); };
    b.videoEngineStatus = [](bool running) { videoEngineStatus(running); };
    // The views handed down are the in-call controller's video surface views,
    // given to the core as their SDK surfaces (what the video SDK draws into);
    // the core reads their bounds through the same handle.
    setNativeViewBoundsReader([](void* view, double* x, double* y, double* w, double* h) {
        int width = 0, height = 0;
        static_cast<webrtc::VideoRenderSurface*>(view)->GetSize(width, height);
        *x = 0;
        *y = 0;
        *w = width;
        *h = height;
        return true;
    });
    b.setLayout = [](void* view, int type) {
        if (webrtc::VideoRenderSurface* surface = ZRVideoSurfaceView::surfaceOf(view))
            setLayout(surface, 0, type);
    };
    b.observeCore = observeLogicCenter;
    installPhoneBookLookup();
}

void installPhoneBookLookup()
{
    ZRCallWindowHooks::shared().searchContactNameByNumber = [](const QString& number, bool cloud) {
        const std::optional<std::string> name = ::searchContactNameByNumber(number.toUtf8().constData(), cloud);
        return name ? QString::fromStdString(*name) : QString();
    };
}
