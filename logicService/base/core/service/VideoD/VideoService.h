#pragma once
// VideoD: the video service thread. Named commands from the media command
// client arrive as the named-service message and run here one at a time,
// through the guard layer VideoD_VideoInterface, on the engine adapter.

#include <memory>
#include <string>

#include "MediaRecords.h"
#include "Service.h"
#include "VideoEngine.h"
#include "_chMisc.h"

#define VIDEOD_SERVICE_NAME "VideoD"

class coreVideoEnv;

class videoService : public Service
{
public:
    videoService();
    ~videoService() override;
    bool AfterServiceStarted() override;
    void BeforeServiceStop() override;

    bool onServcieCommand(msgObject& msg);
    bool processCommand(msgObject& msg);
    // Paced: a switch to another camera at most every 500 ms.
    bool switchCamera(const std::string& name);

private:
    std::unique_ptr<chTimeout> m_timeOut;
    std::string m_strLastSwitch;
};

// The adapter while VideoD runs (null otherwise); on the VideoD thread only.
VideoEngine* videoEngineInstance();

class VideoD_VideoInterface
{
public:
    static bool vmdIsVideoReady();
    static media::StartResult vmdStartVideoStream(int callId, const media::VideoInfo& info);
    static void vmdStopVideoStream(int callId);
    static bool vmdOpenShareStream(int callId, const media::ShareInfo& info);
    static bool vmdStartShareRecv(int callId, const media::ShareInfo& info);
    static bool vmdStartShareSend(int callId, const media::ShareInfo& info, unsigned long window);
    static void vmdStopShareStream(int callId);
    static void vmdDestoryShareStream(int callId);
    static bool vmdStartShareAsSource(unsigned long window, int width, int height);
    static void vmdStopShareAsSource();
    static bool vmdSetLayout(const media::DisplayMonitor& display);
    static bool vmdGetVideoSessionStatistics(int callId, media::SessionInfo& info);
    static bool vmdSendKeyFrame(int callId, bool main);
    static bool vmdResetVideoBitrate(int callId, bool main, int bitRate);
    static bool vmdVoiceReport(int callId, const MediaVoiceReport& report);
    static bool vmdUpdateEncParams(int callId, bool main, int width, int height, int frameRate);
    static bool vmdSetVideoHold(int callId, bool hold);
    static int vmdGetCameraState();
    static bool vmdMuteVideoInput(bool mute);
    static bool vmdSetCameraClose(bool close);
    static bool vmdSetVideoRunningStatus(bool running);
    static void vmdSwitchCamera(const std::string& name);
    static bool vmdGetCurrentCamera(chReferenceStringT<char>& name);
    static void vmdResetCamera();
    static bool vmdUpdateCapturedOrientation(int angle);
};

Service* startvideoService(int hosted);
void stopvideoService();
void startVideo();
void stopVideo();
