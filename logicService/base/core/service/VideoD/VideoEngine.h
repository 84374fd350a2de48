#pragma once
// The video engine adapter between VideoD and the video SDK: the SDK engine,
// the main video and content-share streams of every call with their SDK
// sessions, render placement per window, and the camera session (its base).
// Everything runs on the VideoD thread except onVideoEngineEvent, which runs
// on SDK threads and only reaches the environment's posting and shared data.

#include <map>
#include <memory>
#include <string>

#include "CameraSession.h"
#include "MediaRecords.h"
#include "RenderPlacement.h"
#include "VideoStreamRecords.h"
#include "mediasdk/MediaSdk.h"

// What the adapter needs of the core beyond the camera session's host.
class videoEngineEnv : public cameraSessionHost
{
public:
    // "mediaGroup": PostGroupMessage / PostGroupMessageEx.
    virtual void postMedia(unsigned int message, uintptr_t wParam, intptr_t lParam, const void* extra,
                           int size) = 0;
    // The shared video data, each under the named-object lock.
    virtual void setMainStreamReceived(int callId, int width, int height) = 0;
    virtual void setShareReceived(int width, int height) = 0;
};

// SDK records from a stream's codecs and addresses.
bool toVideoCodec_send(const media::CodecInfo& codec, MediaVideoCodecInfo& out);
bool toVideoCodec_recv(const media::CodecInfo& codec, MediaVideoCodecInfo& out);
MediaTransportAddrInfo toTransportAddrInfo(const media::SocketInfo& socket);
media::StreamInfo toVideoStreamInfo(const VideoStatistics& statistics);
// One side of the codec array: the negotiated codec, then up to 31 of the
// list; false when a codec cannot be named for the SDK.
bool fillCodecSide(MediaVideoCodecSide& side, const media::CodecInfo& negotiated, const media::CodecInfoList& list, bool send,
                   const char* overflowTrace);

class VideoEngine;

// One SDK session of a call with its placement and its keys.
class videoSession
{
public:
    virtual ~videoSession() = default;
    bool SetRender(void* window, const chRect& rect, int z);
    int callId() const { return m_callId; }
    IVideoSessionApi* session() const { return m_session; }

protected:
    friend class VideoEngine;
    // Creates and initialises the session; false (nothing kept) on any failure.
    // NoEncryption: a direction's crypto text gives no usable suite and key
    // (the session is never opened in the clear then).
    media::StartResult Open(VideoEngine& engine, bool content, const MediaVideoCodecArray& codecs,
                            const media::SocketInfo& socket, const chReferenceStringT<char>& capset,
                            const chReferenceStringT<char>& rtcp, const chReferenceStringT<char>& keepAlive,
                            const chReferenceStringT<char>& sendKey, const chReferenceStringT<char>& recvKey);

    renderInfo m_render;
    int m_callId = 0;
    IVideoSessionApi* m_session = nullptr;
    VideoEngine* m_engine = nullptr;
    StreamKeyBuffers m_keys;
};

class videoStream : public videoSession
{
public:
    ~videoStream() override { StopStream(); }
    media::StartResult StartStream(VideoEngine& engine, const media::VideoInfo& info);
    void StopStream();
};

class shareStream : public videoSession
{
public:
    ~shareStream() override { DestroyStream(); }
    bool OpenStream(VideoEngine& engine, const media::ShareInfo& info, bool sender);
    bool StartStream(VideoEngine& engine, const media::ShareInfo& info, bool sender);
    void StopStream();
    void DestroyStream();
    bool sender() const { return m_bSender; }
    bool started() const { return m_bStarted; }

private:
    bool m_bSender = false;
    bool m_bStarted = false;
};

class VideoEngine : public cameraSession
{
public:
    explicit VideoEngine(videoEngineEnv& env) : cameraSession(env), m_env(env) {}
    ~VideoEngine() override;

    // SDK start-up, the private capability, the camera session and bandwidths;
    // false (and nothing running) when the SDK cannot start.
    bool Start(MediaEngineEventCallback callback);
    void Stop();
    IVideoCommunicationApi* sdkEngine() const { return m_pVideoEngine; }
    const MediaVideoPrivateCapacity& privateCapacity() const { return m_privateCapacity; }
    bool SetGlobalBandwidth(bool outgoing, uint64_t bitRate);

    IVideoSessionApi* CreateVideoChannel(int callId, bool content);
    void DestroyVideoChannel(IVideoSessionApi* session);

    media::StartResult StartStream(int callId, const media::VideoInfo& info);
    bool StopStream(int callId);
    bool CreateShareStream(int callId, const media::ShareInfo& info);
    bool StartShareStream(int callId, const media::ShareInfo& info, bool sender);
    bool StopShareStream(int callId);
    bool DestroyShareStream(int callId);
    bool SetShareWindow(unsigned long window, const media::ShareInfo& info);
    bool ReadSessionStatistics(int callId, media::SessionInfo& info);
    bool ResetVideoBitrate(int callId, bool main, int bitRate);
    // A receiver report of the call's sound, to its main video's send rate.
    bool UpdateVoiceReport(int callId, const MediaVoiceReport& report);
    bool ResetVideoEncodeParams(int callId, bool main, int width, int height, int frameRate);
    bool SendKeyFrame(int callId, bool main);
    IVideoSessionApi* getRuntimeChannel(int callId, bool main);

    bool SetLayout(const media::DisplayMonitor& display);
    bool addRenderByLayoutWindow(const media::LayoutWindow& lw, void* window);
    bool updateRenderByLayoutWindow(const media::LayoutWindow& lw, void* window);
    void removeRenderByLayoutWindow(const media::LayoutWindow& lw, void* window);
    // Re-places the renders of the stored window with the greatest handle.
    bool UpdateRenderAfterVideoStart();
    static const media::LayoutWindow* findSessionOnDispaly(const media::DisplayMonitor& display, int callId, media::LayoutType type);

    videoStream* findVideoStreamById(int callId);
    shareStream* findShareStreamById(int callId);
    // The camera session is the adapter itself.
    cameraSession* findCameraStream() { return this; }
    size_t videoStreamCount() const { return m_videoStreams.size(); }
    const std::map<unsigned long, media::DisplayMonitor>& displays() const { return m_displays; }
    IVideoCaptureSource* contentSource() const { return m_pContentSource; }

    // The SDK's event as "mediaGroup" messages and shared video data.
    static void onVideoEngineEvent(videoEngineEnv& env, int event, int streamType, int streamId, int size,
                                   const void* data);

    void releaseCaptureSource(IVideoCaptureSource*& source);

protected:
    IVideoCommunicationApi* cameraEngine() override { return m_pVideoEngine; }
    bool cameraStreamsRunning() override { return !m_videoStreams.empty(); }

private:
    void dropContentSource();

    videoEngineEnv& m_env;
    IVideoCommunicationApi* m_pVideoEngine = nullptr;
    bool m_bSdkStarted = false;
    MediaVideoPrivateCapacity m_privateCapacity;
    std::map<int, std::unique_ptr<videoStream>> m_videoStreams;
    std::map<int, std::unique_ptr<shareStream>> m_shareStreams;
    std::map<unsigned long, media::DisplayMonitor> m_displays;
    IVideoCaptureSource* m_pContentSource = nullptr;
};
