// The entry points over the talk API, the call records and the media services.
#include "LogicInterface.h"

#include <algorithm>

#include "LogicLayout.h"
#include "LogicNeighbours.h"
#include "LogicService.h"
#include "LogicStatistics.h"
#include "QxsTalkApi.h"
#include "WindowLayer.h"
#include "ZIZRegistryHandle.h"
#include "_TalkData.h"
#include "zizTrace.h"

namespace
{
const char* const kTag = "I:LogicService";

bool ready()
{
    if (isInitSucess())
        return true;
    iLog("service not ready, skip!");
    return false;
}

const char* orEmpty(const char* lpsz)
{
    return lpsz == nullptr ? "" : lpsz;
}

std::string toText(const chReferenceStringT<char>& str)
{
    return std::string(str.c_str(), str.length());
}

bridgeText textOf(const talkString& str)
{
    return bridgeMakeText(std::string(str.c_str(), str.length()));
}

std::optional<std::vector<std::string>> deviceNames(bool (*fnGet)(AudioDeviceNameList&))
{
    if (!ready())
        return std::nullopt;
    AudioDeviceNameList list;
    fnGet(list);
    std::vector<std::string> names;
    list.getDeviceNameList(names);
    return names;
}

std::string deviceName(bool (*fnGet)(chReferenceStringT<char>&), const char* lpszFormat)
{
    if (!ready())
        return std::string();
    chReferenceStringT<char> strName;
    fnGet(strName);
    std::string strResult = toText(strName);
    iLog(lpszFormat, strResult.c_str());
    return strResult;
}

// Levels run from 0 to 128; anything else reads as 0.
int deviceLevel(int (*fnGet)(), const char* lpszFormat)
{
    if (!ready())
        return 0;
    int nLevel = fnGet();
    if (nLevel < 0 || nLevel > 128)
        nLevel = 0;
    iLog(lpszFormat, nLevel);
    return nLevel;
}

// How a digit leaves for the far end.
enum dtmfRoute
{
    DTMF_NONE,
    DTMF_SIGNALLING,             // in the call's signalling only
    DTMF_SIGNALLING_LOCAL_TONE,  // in the signalling, and the tone played here
    DTMF_RFC2833,                // a telephone event in the audio
    DTMF_INBAND,                 // a tone in the audio
};

// An H.323 call goes by the telephone-event payload negotiated for its audio
// send channel (128: none); any other call by the account's DTMF mode.
dtmfRoute routeOf(int nProtocol, uint8_t uSendPayload, int nDtmfMode)
{
    if (nProtocol == PROTOCOL_H323 || nProtocol == 3)
        return uSendPayload == 128 ? DTMF_SIGNALLING_LOCAL_TONE : DTMF_RFC2833;
    switch (nDtmfMode)
    {
    case 2:
        return DTMF_SIGNALLING;
    case 1:
        return DTMF_RFC2833;
    default:
        return DTMF_INBAND;
    }
}
} // namespace

int makeCall(int, bool bVideo, const char* lpszUrl, int nDialType)
{
    if (!ready())
        return -1;
    // A missing text dials nothing: the call manager answers that as an empty dial.
    return tk_makeCall(chConstStringT<char>(lpszUrl == nullptr ? "" : lpszUrl), bVideo, 0, nDialType);
}

bool answer(int idCall)
{
    if (!ready())
        return false;
    iLog("[Talk Interface] answer call, callid:%d", idCall);
    return tk_AnswerCall(idCall);
}

bool refuse(int idCall)
{
    if (!ready())
        return false;
    iLog("[Talk Interface] refuse call, callid:%d", idCall);
    tk_refuseCall(idCall, false);
    return true;
}

void hangup(int idCall)
{
    iLog("[Talk Interface] Hang up, callid:%d", idCall);
    tk_hangupCall(idCall, false);
}

bool isDndOn()
{
    return tk_isTalkDnd();
}

bool setDndOn()
{
    iLog("[Talk Interface] setDndOn.");
    tk_setTalkDnd(true);
    return true;
}

bool setDndOff()
{
    iLog("[Talk Interface] setDndOff.");
    tk_setTalkDnd(false);
    return true;
}

bool isHasTalk()
{
    return tk_hasCall();
}

bool isVideoTalking()
{
    return tk_getVideoStreamCount() > 0;
}

std::shared_ptr<TalkData> getCallData(int idCall)
{
    if (!ready())
        return nullptr;
    auto pData = std::make_shared<TalkData>();
    // The record changes on the TalkD thread: it is read whole under the talk lock.
    TalkAutoLock lock;
    const dataQxsCall* pCall = tk_getCallData(idCall);
    if (pCall == nullptr)
        return nullptr;
    pData->setM_iCallID(idCall);
    pData->setM_iCallState((int)pCall->m_eCallStatus);
    if (const dataQxsAccount* pAccount = pCall->m_pAccount.data())
        pData->setM_iAccountID(pAccount->m_idAccount);
    pData->setM_strRemoteUserName(textOf(pCall->m_strUserName));
    pData->setM_strRemoteDisplayName(textOf(pCall->m_strDisplayName));
    pData->setM_isTalking(pCall->isTalking());
    pData->setM_isVideoTalking(pCall->isVideoTalking());
    pData->setM_isAudioTalking(pCall->isAudioTalking());
    pData->setM_isCallEncrypt(pCall->isCallEncrypt());
    pData->setM_bMute(pCall->m_bFarMute);
    pData->setM_bHold(pCall->m_bRemoteHold);
    pData->setM_bDND(tk_isTalkDnd());
    return pData;
}

namespace
{
// A switch of the media services whose own answer is not reported.
template <class F> bool switchLogged(const char* lpszLine, F fnSwitch, bool bOn)
{
    if (!ready())
        return false;
    iLog("%s", lpszLine);
    fnSwitch(bOn);
    return true;
}
} // namespace

bool mute()
{
    return switchLogged("[Talk Interface] mute audio.", &mediaSetAudioMute, true);
}

bool umute()
{
    return switchLogged("[Talk Interface] umute audio.", &mediaSetAudioMute, false);
}

bool muteVideo()
{
    return switchLogged("[Video Interface] mute video.", &mediaMuteVideoInput, true);
}

bool unmuteVideo()
{
    return switchLogged("[Video Interface] unmute video.", &mediaMuteVideoInput, false);
}

bool setCameraClose(bool bClose)
{
    if (!ready())
        return false;
    iLog("[Talk Interface] setCameraClose[%d]", bClose ? 1 : 0);
    mediaSetCameraClose(bClose);
    return true;
}

int getCameraState()
{
    if (!ready())
        return 1;
    const int nState = mediaGetCameraState();
    iLog("[Video Interface] getCameraState:%d", nState);
    return nState;
}

void switchCamera(const char* lpszName)
{
    if (!ready())
        return;
    iLog("[Video Interface] switchCamera:%s", orEmpty(lpszName));
    mediaSwitchCamera(orEmpty(lpszName));
    iLog("[Video Interface] switchCamera finish");
}

std::vector<std::string> getCameraList()
{
    mediaNameList list;
    getCameraDeviceNameList(list);
    return list;
}

std::string getCurrentCamera()
{
    if (!ready())
        return std::string();
    chReferenceStringT<char> strCamera;
    mediaGetCurrentCamera(strCamera);
    std::string strName = toText(strCamera);
    // A camera unplugged since it was chosen is no camera.
    if (!strName.empty())
    {
        const std::vector<std::string> list = getCameraList();
        if (std::find(list.begin(), list.end(), strName) == list.end())
            strName.clear();
    }
    iLog("[Video Interface] getCurrentCamera:%s", strName.c_str());
    return strName;
}

void resetCamera()
{
    if (!ready())
        return;
    iLog("[Video Interface]resetCamera.");
    mediaResetCameraSource();
}

void setVolumn(int nVolume)
{
    if (!ready())
        return;
    iLog("setVolumn:%d", nVolume);
    mediaSetVolumn(nVolume);
}

int getVolumn()
{
    if (!ready())
        return 0;
    return std::max(mediaGetVolumn(), 0);
}

void setAudioMode(int nMode)
{
    if (!ready())
        return;
    iLog("setAudioMode:%d", nMode);
    mediaSetAudioMode(nMode);
}

void playFile(const char* lpszPath)
{
    if (ready())
        mediaStartRingPlay(orEmpty(lpszPath), true);
}

void stopPlayFile()
{
    if (!ready())
        return;
    iLog("stopPlayFile:");
    mediaStopRingPlay();
}

void playDtmf(char cKey)
{
    if (ready())
        mediaPlayDTMFTone(cKey);
}

void sendDtmf(int idCall, char cKey)
{
    if (!ready())
        return;
    const int nDtmfMode = chRegKey("account.ini", "1", "dtmf.type").GetIntValue(0);
    dtmfRoute eRoute = DTMF_NONE;
    {
        // The record lives and changes under the talk lock; the media
        // services are asked after it is released.
        TalkAutoLock lock;
        dataQxsCall* pCall = tk_getCallData(idCall);
        if (pCall == nullptr)
            return;
        eRoute = routeOf(pCall->getProtocol(), (uint8_t)pCall->m_streamAudio.channelSend.dtmfPayload, nDtmfMode);
        if (eRoute == DTMF_SIGNALLING || eRoute == DTMF_SIGNALLING_LOCAL_TONE)
        {
            if (pCall->m_pAccount.data() == nullptr)
            {
                zizModuleTrace(4, "W:LogicService", "sendDtmf: call %d has no account to signal through", idCall);
                return;
            }
            pCall->sendDTMF(cKey);
        }
    }
    if (eRoute == DTMF_SIGNALLING_LOCAL_TONE)
        mediaPlayDTMFTone(cKey);
    else if (eRoute == DTMF_RFC2833 || eRoute == DTMF_INBAND)
        mediaSendDTMFKey(idCall, cKey, eRoute == DTMF_RFC2833);
}

std::optional<std::vector<std::string>> getAudioInputDeviceList()
{
    return deviceNames(&mediaGetAudioInputDeviceList);
}

std::optional<std::vector<std::string>> getAudioOutputDeviceList()
{
    return deviceNames(&mediaGetAudioOutputDeviceList);
}

bool setAudioInputDevice(const char* lpszName)
{
    if (!ready())
        return false;
    iLog("[Audio Interface] setAudioInputDevice[%s]", orEmpty(lpszName));
    return mediaSetAudioInputDevice(orEmpty(lpszName));
}

bool setAudioOutputDevice(const char* lpszName)
{
    if (!ready())
        return false;
    iLog("[Audio Interface] setAudioOutputDevice[%s]", orEmpty(lpszName));
    return mediaSetAudioOutputDevice(orEmpty(lpszName));
}

std::string getAudioInputDeviceName()
{
    return deviceName(&mediaGetAudioInputDeviceName, "[Audio Interface] getAudioInputDeviceName:%s");
}

std::string getAudioOutputDeviceName()
{
    return deviceName(&mediaGetAudioOutputDeviceName, "[Audio Interface] getAudioOutputDeviceName:%s");
}

bool startAudioInputRecord()
{
    return ready() && mediaStartAudioInputRecord();
}

void stopAudioInputRecord()
{
    if (ready())
        mediaStopAudioInputRecord();
}

int getAudioInputDeviceVol()
{
    return deviceLevel(&mediaGetAudioInputDeviceVol, "[Audio Interface] getAudioInputDeviceVol:%d");
}

int getAudioOutputDeviceVol()
{
    return deviceLevel(&mediaGetAudioOutputDeviceVol, "[Audio Interface] getAudioOutputDeviceVol:%d");
}

bool isSupportDataShare()
{
    return ready() && tk_supportDataShare();
}

bool startDataShare(unsigned long hHandle)
{
    return ready() && tk_startDataShare(hHandle);
}

bool updateDataShare(unsigned long hHandle)
{
    return ready() && tk_updateDataShare(hHandle);
}

void stopDataShare()
{
    if (ready())
        tk_stopDataShare();
}

std::shared_ptr<TalkStatistics> getCallStatistics(int idCall)
{
    if (!ready())
        return nullptr;
    if (!VideoD_VideoInterface::vmdIsVideoReady())
    {
        iLog("getCallStatistics: VideoD not ready, skip!");
        return nullptr;
    }
    // The record is read whole under the talk lock (TalkD changes it on its
    // own thread); the media services are asked after the lock is released.
    statisticsCall call;
    int idMediaCall = 0;
    {
        TalkAutoLock lock;
        const dataQxsCall* pCall = tk_getCallData(idCall);
        if (pCall == nullptr)
        {
            zizModuleTrace(7, kTag, "not found session:%d!", idCall);
            return nullptr;
        }
        idMediaCall = pCall->m_idCall;
        call.iCallID = idCall;
        call.strName = pCall->m_strDisplayName.c_str();
        call.strNumber = pCall->m_strUserName.c_str();
        call.strUserAgent = pCall->m_strUserAgent.c_str();
        call.nProtocol = pCall->getProtocol();
        call.bVideoTalking = pCall->isVideoTalking();
        call.bShareOpened = pCall->m_streamShare.eState == MSS_OPENED;
        call.bShareSender = call.bShareOpened && tk_isShareStreamAsSender();
    }
    SessionInfo info;
    mediaGetSessionStatistics(idMediaCall, info);
    return buildCallStatistics(call, info.stream);
}

float getRatio(int layoutType)
{
    int idCall = -1;
    {
        // The records stay alive only while the talk lock is held.
        TalkAutoLock lock;
        auto listCall = tk_snapCalls();
        if (!listCall.empty())
            idCall = listCall.front()->m_idCall;
    }
    return (float)getRatio(idCall, layoutType);
}

void setLayout(void* pView, int, int layoutType)
{
    iLog("[Video Interface] setLayout: win:%p layouttype:%d", pView, layoutType);
    chRect bounds;
    GetWindowRect(pView, &bounds); // a missing view leaves the rectangle empty
    const chRect rect = fitVideoRect(bounds, getRatio(layoutType));
    setDisplayLayout(pView, rect, layoutType);
    iLog("[Video Interface] setLayout finish");
}

void updateCaptureOrientation(int nOrientation)
{
    if (!ready())
        return;
    iLog("[Video Interface] updateCaptureOrientation:%d", nOrientation);
    mediaUpdateCapturedOrientation(nOrientation);
}
