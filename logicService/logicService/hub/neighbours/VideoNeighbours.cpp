// What the core's bridge and LogicService thread call of VideoD
// (LogicNeighbours.h): the video media functions as named commands to the
// VideoD thread, and the stream functions that run AudioD's half and then
// VideoD's. The bridge's own value types (ShareInfo, SessionInfo, the name
// lists) are converted here; the stream records VideoD takes are media::.
#include <string>

#include "AudioNeighbours.h"
#include "VideoNeighbours.h"
#include "MediaAdapter.h"
#include "CoreMessages.h"
#include "MediaCommandClient.h"
#include "QxsTalkApi.h"
#include "TalkCalls.h"
#include "WindowLayer.h"
#include "zizTrace.h"

namespace
{
const char* const kTag = "I:VideoNeighbours";
const char* const kWarn = "W:VideoNeighbours";

int sizeOf()
{
    return 0;
}
template <class T, class... R> int sizeOf(const T& first, const R&... rest)
{
    return byteof(first) + sizeOf(rest...);
}
void pack(const chByteCollecter&) {}
template <class T, class... R> void pack(const chByteCollecter& out, const T& first, const R&... rest)
{
    out << first;
    pack(out, rest...);
}
// Packs the command (its name, then its arguments) and hands it to send.
template <class F, class... A> auto withCommand(F send, const char* name, const A&... args)
{
    const chConstStringT<char> strName(name);
    chByteCollecter out(sizeOf(strName, args...));
    pack(out, strName, args...);
    return send(out);
}

// VideoD's thread, or false while VideoD does not run.
bool openVideoD(chServiceSnap& snap)
{
    return snap.OpenService(chConstStringT<char>("VideoD"));
}

// The service's answer; `absent` while VideoD does not run.
template <class... A> long syncCall(long absent, const char* name, const A&... args)
{
    chServiceSnap snap;
    if (!openVideoD(snap))
    {
        zizModuleTrace(4, kWarn, "%s: VideoD does not run", name);
        return absent;
    }
    return withCommand([&](const chByteCollecter& out) { return snap.ServiceSyncCall(out); }, name, args...);
}
template <class... A> void postCall(const char* name, const A&... args)
{
    chServiceSnap snap;
    if (openVideoD(snap))
        withCommand([&](const chByteCollecter& out) { snap.ServiceASyncCall(out); }, name, args...);
    else
        zizModuleTrace(4, kWarn, "%s: VideoD does not run", name);
}
// Reads the record of a fetch; false (record unchanged) on a miss.
template <class T, class... A> bool fetch(T& record, const char* name, const A&... args)
{
    chServiceSnap snap;
    if (!openVideoD(snap))
        return false;
    return withCommand(
        [&](const chByteCollecter& out) { return mediaReadAnswer(snap.ServiceGetResult(out), record); }, name, args...);
}

// The call's content record built from the call record; the record the
// bridge holds says only which call and which side.
media::ShareInfo shareRecord(int idCall, const ShareInfo& info)
{
    return videod::toShareInfo(info.idCall >= 0 ? info.idCall : idCall, info.bAsSender);
}

void setVideoState(int idCall, MediaStreamStateE eState)
{
    talk::setStreamState(idCall, talk::Stream::Video, eState);
}

void copyStream(const media::StreamInfo& from, statisticsStream& to)
{
    to.strCodecName = from.m_strCodecName.c_str();
    to.nBitRate = from.m_nBandwidth;
    to.nRate = from.m_nRate;
    to.nResolution = int(from.m_dwResolution);
    to.nLossPercent = int(from.m_nLostPercent);
    to.nTotalLost = int(from.m_nTotalLost);
    to.nJitter = int(from.m_nJitter);
    to.strProfileName = from.m_strProfile.c_str();
}
} // namespace

// ---- the stream functions: AudioD's half, then VideoD's ------------------------------------------

media::StartResult mediaStartVideoStream(int idCall, const media::VideoInfo& info)
{
    const long result = syncCall(0, "vmdStartVideoStream", idCall, info);
    if (result == long(media::StartResult::Ok) || result == long(media::StartResult::NoEncryption))
        return media::StartResult(result);
    return media::StartResult::Failed;
}

void mediaStopVideoStream(int idCall)
{
    syncCall(0, "vmdStopVideoStream", idCall);
}

namespace
{
// The stream states of a call, -1 each when it is gone.
std::pair<int, int> streamStates(int idCall)
{
    const std::optional<talk::CallCopy> call = talk::callOf(idCall);
    return !call ? std::make_pair(-1, -1) : std::make_pair(int(call->video.state), int(call->audio.state));
}

void setAudioOpened(int idCall)
{
    talk::setStreamState(idCall, talk::Stream::Audio, MSS_OPENED);
}

// Stops and starts one stream of a call; a start that fails hangs the call up.
MediaStart restartVideo(int idCall, const media::VideoInfo& info, const char* lpszFailed)
{
    mediaStopVideoStream(idCall);
    const media::StartResult result = mediaStartVideoStream(idCall, info);
    if (result == media::StartResult::Ok)
    {
        setVideoState(idCall, MSS_OPENED);
        return MediaStart::Started;
    }
    zizModuleTrace(6, kTag, lpszFailed, idCall);
    if (result == media::StartResult::NoEncryption)
        zizModuleTrace(6, kTag, "callId[%d]: its video encryption could not be started", idCall);
    setVideoState(idCall, MSS_CLOSED);
    tk_hangupCallMediaFailed(idCall, result == media::StartResult::NoEncryption);
    return result == media::StartResult::NoEncryption ? MediaStart::NoEncryption : MediaStart::Failed;
}
MediaStart restartAudio(int idCall, const media::AudioInfo& info, const char* lpszFailed)
{
    mediaStopAudioStream(idCall);
    const media::StartResult result = mediaStartAudioStream(idCall, info);
    if (result == media::StartResult::Ok)
    {
        setAudioOpened(idCall);
        return MediaStart::Started;
    }
    zizModuleTrace(6, kTag, lpszFailed, idCall);
    if (result == media::StartResult::NoEncryption)
        zizModuleTrace(6, kTag, "callId[%d]: its audio encryption could not be started", idCall);
    tk_hangupCallMediaFailed(idCall, result == media::StartResult::NoEncryption);
    return result == media::StartResult::NoEncryption ? MediaStart::NoEncryption : MediaStart::Failed;
}
} // namespace

// A start that failed hung the call up: the caller hears it, so that a call
// that is gone is never announced as established.
MediaStart StartMediaStream(int idCall, bool bVideoOnly)
{
    bool bVideo = false, bAudio = false;
    media::VideoInfo video;
    media::AudioInfo audio;
    {
        const std::optional<talk::CallCopy> call = talk::callOf(idCall);
        if (!call)
        {
            zizModuleTrace(4, kWarn, "StartMediaStream call[%d] is null", idCall);
            return MediaStart::Failed;
        }
        bVideo = call->isTalking() && call->supportsVideo();
        bAudio = call->isTalking() && call->supportsAudio() && !bVideoOnly;
        zizModuleTrace(
            6, kTag,
            "StartMediaStream begin: callId[%d], VideoState[%d], AudioState[%d], bSupportVideo[%d], "
            "bSupportAudio[%d]",
            idCall, int(call->video.state), int(call->audio.state), int(bVideo), int(bAudio));
        if (bVideo)
            video = videod::toVideoInfo(*call);
        if (bAudio)
            audio = videod::toAudioInfo(*call);
    }
    MediaStart started = MediaStart::Started;
    if (bVideo)
        started = restartVideo(idCall, video, "mediaStartVideoStream failed, hangup call, callid:%d");
    if (bAudio)
    {
        const MediaStart audioStarted =
            restartAudio(idCall, audio, "mediaStartAudioStream failed,hangup call, callid:%d");
        if (audioStarted != MediaStart::Started && started != MediaStart::NoEncryption)
            started = audioStarted;
    }
    const auto [nVideoState, nAudioState] = streamStates(idCall);
    zizModuleTrace(6, kTag, "StartMediaStream end: callId[%d], VideoState[%d], AudioState[%d]", idCall, nVideoState,
                   nAudioState);
    return started;
}

// Nothing is sent before the answer: the far end's sound is only heard. A
// start that fails leaves the call as it is (the answer starts it again).
bool StartEarlyMedia(int idCall)
{
    media::AudioInfo audio;
    {
        const std::optional<talk::CallCopy> call = talk::callOf(idCall);
        if (!call || call->isTalking() || !call->supportsAudio())
            return false;
        audio = videod::toAudioInfo(*call);
    }
    audio.m_nSendHeld = 1;
    mediaStopAudioStream(idCall);
    if (mediaStartAudioStream(idCall, audio) != media::StartResult::Ok)
    {
        zizModuleTrace(4, kWarn, "early media of call[%d] not started", idCall);
        return false;
    }
    setAudioOpened(idCall);
    zizModuleTrace(6, kTag, "early media of call[%d] started", idCall);
    return true;
}

bool UpdateMediaStream(int idCall, int nWhich)
{
    bool bVideo = false, bAudio = false;
    media::VideoInfo video;
    media::AudioInfo audio;
    {
        const std::optional<talk::CallCopy> call = talk::callOf(idCall);
        if (!call)
        {
            zizModuleTrace(4, kWarn, "UpdateMediaStream call[%d] is null", idCall);
            return false;
        }
        bVideo = (nWhich == 0 || nWhich == 2) && call->supportsVideo();
        bAudio = (nWhich == 0 || nWhich == 1) && call->supportsAudio();
        if (bVideo)
            video = videod::toVideoInfo(*call);
        if (bAudio)
            audio = videod::toAudioInfo(*call);
    }
    if (bVideo &&
        restartVideo(idCall, video, "Update mediaStartVideoStream failed,hangup call") != MediaStart::Started)
        return false;
    if (bAudio &&
        restartAudio(idCall, audio, "Update mediaStartAudioStream failed,hangup call") != MediaStart::Started)
        return false;
    const auto [nVideoState, nAudioState] = streamStates(idCall);
    zizModuleTrace(6, kTag, "UpdateMediaStream end: callId[%d], VideoState[%d], AudioState[%d]", idCall, nVideoState,
                   nAudioState);
    return true;
}

void mediaDestroySession(int idCall)
{
    audioDestroySession(idCall);
    syncCall(0, "vmdStopVideoStream", idCall);
    syncCall(0, "vmdDestoryShareStream", idCall);
    setVideoState(idCall, MSS_CLOSED);
}

bool mediaGetSessionStatistics(int idCall, SessionInfo& info)
{
    audioGetSessionStatistics(idCall, info);
    media::SessionInfo session;
    if (fetch(session, "vmdGetVideoSessionStatistics", idCall))
    {
        copyStream(session.m_stream[media::SessionInfo::VIDEO_SEND], info.stream[STAT_VIDEO_SEND]);
        copyStream(session.m_stream[media::SessionInfo::VIDEO_RECV], info.stream[STAT_VIDEO_RECV]);
        copyStream(session.m_stream[media::SessionInfo::SHARE], info.stream[STAT_CONTENT]);
    }
    return true;
}

// ---- content sharing ---------------------------------------------------------------------------

ShareInfo toShareInfo(int idCall, bool bAsSender)
{
    ShareInfo info;
    info.idCall = idCall;
    info.bAsSender = bAsSender;
    return info;
}

void mediaOpenShareStream(int idCall, const ShareInfo& info)
{
    if (syncCall(0, "vmdOpenShareStream", idCall, shareRecord(idCall, info)) != 1)
        zizModuleTrace(4, kWarn, "mediaOpenShareStream call[%d] failed", idCall);
}
void mediaStartShareRecv(int idCall, const ShareInfo& info)
{
    if (syncCall(0, "vmdStartShareRecv", idCall, shareRecord(idCall, info)) != 1)
        zizModuleTrace(4, kWarn, "mediaStartShareRecv call[%d] failed", idCall);
}
void mediaStartShareSend(int idCall, const ShareInfo& info, unsigned long hWindow)
{
    if (syncCall(0, "vmdStartShareSend", idCall, shareRecord(idCall, info), hWindow) != 1)
        zizModuleTrace(4, kWarn, "mediaStartShareSend call[%d] failed", idCall);
}
void mediaStopShareStream(int idCall)
{
    postCall("vmdStopShareStream", idCall);
}
void mediaStartShareAsSource(unsigned long hWindow, int nWidth, int nHeight)
{
    if (syncCall(0, "vmdStartShareAsSource", hWindow, nWidth, nHeight) != 1)
        zizModuleTrace(4, kWarn, "mediaStartShareAsSource failed");
}
void mediaStopShareAsSource()
{
    postCall("vmdStopShareAsSource");
}

// ---- the encoders --------------------------------------------------------------------------------

void mediaSendKeyFrame(int idCall, bool bMainStream)
{
    postCall("vmdSendKeyFrame", idCall, bMainStream);
}
void mediaResetVideoBitrate(int idCall, bool bMainStream, unsigned uBitrate)
{
    postCall("vmdResetVideoBitrate", idCall, bMainStream, int(uBitrate));
}
void mediaVoiceReport(int idCall, const MediaVoiceReportMsg& r)
{
    postCall("vmdVoiceReport", idCall, int(r.rttMs), int(r.jitterMs), int(r.fractionLost), int(r.highestSeq),
             int(r.cumulativeLost), int(r.sendRate), int(r.rxJitterMs));
}
void mediaUpdateEncParams(int idCall, bool bMainStream, int nWidth, int nHeight, int nFrameRate)
{
    postCall("vmdUpdateEncParams", idCall, bMainStream, nWidth, nHeight, nFrameRate);
}

// ---- the camera ----------------------------------------------------------------------------------

void mediaMuteVideoInput(bool bMute)
{
    postCall("vmdMuteVideoInput", bMute);
}
void mediaSetVideoRunningStatus(bool bRunning)
{
    postCall("vmdSetVideoRunningStatus", bRunning);
}
// -1 while VideoD does not run (no camera session).
int mediaGetCameraState()
{
    return int(syncCall(-1, "vmdGetCameraState"));
}
bool mediaGetCurrentCamera(chReferenceStringT<char>& strName)
{
    return fetch(strName, "vmdGetCurrentCamera");
}
bool mediaSetCameraClose(bool bClose)
{
    return syncCall(0, "vmdSetCameraClose", bClose) == 1;
}
bool mediaSwitchCamera(const chConstStringT<char>& strName)
{
    return syncCall(0, "vmdSwitchCamera", chReferenceStringT<char>(strName.c_str())) == 1;
}
bool mediaResetCameraSource()
{
    chServiceSnap snap;
    if (!openVideoD(snap))
        return false;
    withCommand([&](const chByteCollecter& out) { snap.ServiceASyncCall(out); }, "vmdResetCamera");
    return true;
}
void mediaUpdateCapturedOrientation(int nOrientation)
{
    postCall("vmdUpdateCapturedOrientation", nOrientation);
}
void getCameraDeviceNameList(mediaNameList& list)
{
    chObjList_reference<chReferenceStringT<char>> names;
    videod::getCameraDeviceNameList(names);
    for (auto it = names.begin(); it.hasData(); ++it)
        list.emplace_back((*it).c_str());
}

// ---- the display layout ----------------------------------------------------------------------------

void* toViewRef(void* pView, int, int)
{
    return pView;
}

bool mediaSetLayout(const media::DisplayMonitor& display)
{
    postCall("vmdSetLayout", display);
    return true;
}

bool media::DisplayMonitor::FlushDisplay() const
{
    return mediaSetLayout(*this);
}

void setDisplayLayout(void* pView, const chRect& rect, int layoutType)
{
    void* const window = toViewRef(pView, 0, layoutType);
    // VideoD takes a layout whose window rectangle is not empty; the
    // placements themselves are fractions of the bounds VideoD reads.
    chRect bounds;
    if (!GetWindowRect(window, &bounds) || bounds.Width() <= 0 || bounds.Height() <= 0)
        bounds = rect;
    media::DisplayMonitor display(reinterpret_cast<unsigned long>(window), bounds);
    switch (layoutType)
    {
    case VIDEO_TYPE_CAMERA:
        display.AddCameraLayout(rect, 0);
        break;
    case VIDEO_TYPE_CALL:
    {
        const int idCall = talk::firstCallId();
        if (idCall == -1)
        {
            zizModuleTrace(4, kWarn, "Talk end when ui relayout!");
            return;
        }
        display.AddVideoLayout(idCall, rect, 0);
        break;
    }
    case VIDEO_TYPE_SHARE_SEND:
        display.AddShareSendLayout(rect, 0);
        break;
    case VIDEO_TYPE_SHARE_RECV:
        display.AddShareRecvLayout(rect, 0);
        break;
    default:
        break;
    }
    display.FlushDisplay();
}
