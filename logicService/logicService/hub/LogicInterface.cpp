// The entry points over the talk API, the call records and the media services.
#include "LogicInterface.h"

#include <algorithm>

#include "LogicLayout.h"
#include "LogicNeighbours.h"
#include "LogicService.h"
#include "LogicStatistics.h"
#include "QxsTalkApi.h"
#include "TalkCalls.h"
#include "WindowLayer.h"
#include "ZIZRegistryHandle.h"
#include "_QxsAccountProfile.h"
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

bridgeText textOf(const std::string& str)
{
    return bridgeMakeText(str);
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
    DTMF_RFC2833_AND_SIGNALLING, // a telephone event and the signalling both
};

// An H.323 call goes by the telephone-event payload negotiated for its audio
// send channel (128: none); any other call by the account's DTMF mode.
dtmfRoute routeOf(int nProtocol, uint8_t uSendPayload, int nDtmfMode)
{
    if (nProtocol == PROTOCOL_H323 || nProtocol == 3)
        return uSendPayload == 128 ? DTMF_SIGNALLING_LOCAL_TONE : DTMF_RFC2833;
    switch (nDtmfMode)
    {
    case 3:
        return DTMF_RFC2833_AND_SIGNALLING;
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
    // TalkD changes the record on its own thread and hands out a copy of it.
    const std::optional<talk::CallCopy> call = talk::callOf(idCall);
    if (!call)
        return nullptr;
    auto pData = std::make_shared<TalkData>();
    pData->setM_iCallID(idCall);
    pData->setM_iCallState((int)call->status);
    if (call->account)
        pData->setM_iAccountID(call->account->id);
    pData->setM_strRemoteUserName(textOf(call->userName));
    pData->setM_strRemoteDisplayName(textOf(call->displayName));
    pData->setM_isTalking(call->isTalking());
    pData->setM_isVideoTalking(call->isVideoTalking());
    pData->setM_isAudioTalking(call->isAudioTalking());
    pData->setM_isCallEncrypt(call->encrypted);
    pData->setM_bMute(call->farMute);
    pData->setM_bHold(call->remoteHold);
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
    // An absent setting reads as the SIP stack reads it: telephone events.
    const int nDtmfMode = chRegKey("account.ini", "1", "dtmf.type").GetIntValue(1);
    const std::optional<talk::CallCopy> call = talk::callOf(idCall);
    if (!call)
        return;
    const dtmfRoute eRoute = routeOf(call->protocol, (uint8_t)call->audio.send.dtmfPayload, nDtmfMode);
    if ((eRoute == DTMF_SIGNALLING || eRoute == DTMF_SIGNALLING_LOCAL_TONE ||
         eRoute == DTMF_RFC2833_AND_SIGNALLING) &&
        !talk::sendSignalledDtmf(idCall, cKey))
    {
        zizModuleTrace(4, "W:LogicService", "sendDtmf: call %d has no account to signal through", idCall);
        return;
    }
    if (eRoute == DTMF_SIGNALLING_LOCAL_TONE)
        mediaPlayDTMFTone(cKey);
    else if (eRoute == DTMF_RFC2833 || eRoute == DTMF_INBAND || eRoute == DTMF_RFC2833_AND_SIGNALLING)
        mediaSendDTMFKey(idCall, cKey, eRoute != DTMF_INBAND);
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
    // From TalkD's copy of the call (it changes the record on its own thread).
    statisticsCall call;
    const std::optional<talk::CallCopy> copy = talk::callOf(idCall);
    if (!copy)
    {
        zizModuleTrace(7, kTag, "not found session:%d!", idCall);
        return nullptr;
    }
    const int idMediaCall = copy->idCall;
    call.iCallID = idCall;
    call.strName = copy->displayName;
    call.strNumber = copy->userName;
    call.strUserAgent = copy->userAgent;
    call.nProtocol = copy->protocol;
    call.bVideoTalking = copy->isVideoTalking();
    call.bShareOpened = copy->share.state == MSS_OPENED;
    call.bShareSender = call.bShareOpened && tk_isShareStreamAsSender();
    SessionInfo info;
    mediaGetSessionStatistics(idMediaCall, info);
    return buildCallStatistics(call, info.stream);
}

float getRatio(int layoutType)
{
    return (float)getRatio(talk::firstCallId(), layoutType);
}

void setLayout(void* pView, int, int layoutType)
{
    iLog("[Video Interface] setLayout: win:%p layouttype:%d", pView, layoutType);
    chRect bounds;
    GetWindowRect(pView, &bounds); // a missing view leaves the rectangle empty
    // Between calls the local picture is the whole idle view: it fills the
    // view instead of leaving black bands around a picture of its own shape
    // (the render scales it to the rectangle it is given).
    const bool idlePreview = layoutType == VIDEO_TYPE_CAMERA && talk::firstCallId() == -1;
    const chRect rect = fitVideoRect(bounds, idlePreview ? -1.0f : getRatio(layoutType));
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

namespace
{
bridgeText textOf(const chReferenceStringT<char>& str)
{
    return bridgeMakeText(toText(str));
}

chReferenceStringT<char> coreText(const bridgeText& text)
{
    return text == nullptr ? chReferenceStringT<char>() : chReferenceStringT<char>(text->c_str(), (int)text->size());
}

bool isPasswordMask(const char* lpsz)
{
    return lpsz != nullptr && strcmp(lpsz, TALK_PASSWORD_MASK) == 0;
}

// The registration state of the account, when there is one.
std::optional<int> stateOf(talk::Account eAccount)
{
    const std::optional<talk::AccountCopy> account = talk::accountOf(eAccount);
    if (!account)
        return std::nullopt;
    return account->regState;
}

bool isRegistered(talk::Account eAccount)
{
    const std::optional<talk::AccountCopy> account = talk::accountOf(eAccount);
    return account && account->registered();
}

CloudAccountHelper& cloud()
{
    return *CloudAccountHelper::getInstance();
}
} // namespace

std::shared_ptr<SipAccountProfile> getSipProfile(int nIndex)
{
    auto pProfile = std::make_shared<SipAccountProfile>();
    const std::optional<int> nState = stateOf(talk::Account::Sip);
    if (!nState)
    {
        zizTrace(7, "find sip account:%d state failed!.", nIndex);
        return nullptr;
    }
    tkSipAccountProfile record;
    if (!tk_fetchSipProfile(nIndex, record))
    {
        zizTrace(7, "find sip account%d failed!.", nIndex);
        return nullptr;
    }
    pProfile->setM_bEnable(record.m_bEnable);
    pProfile->setM_iState(*nState);
    pProfile->setM_strRegisterName(textOf(record.m_strAuthName));
    pProfile->setM_strUserName(textOf(record.m_strUserName));
    pProfile->setM_strDisplayName(textOf(record.m_strDisplayName));
    pProfile->setM_strAuthName(textOf(record.m_strAuthName));
    pProfile->setM_strPassword(textOf(record.m_strPassword));
    pProfile->setM_strServer(textOf(record.m_strServer));
    pProfile->setM_iPort(record.m_iPort);
    pProfile->setM_bEnableOutbound(record.m_bEnableOutbound);
    pProfile->setM_strOutboundServer(textOf(record.m_strOutboundServer));
    pProfile->setM_iOutboundPort(record.m_iOutboundPort);
    pProfile->setM_iTransPort(record.m_iTransPort);
    pProfile->setM_iServerExpires(record.m_iServerExpires);
    return pProfile;
}

void setSipProfile(int nIndex, const std::shared_ptr<SipAccountProfile>& pProfile)
{
    if (pProfile == nullptr)
        return;
    tkSipAccountProfile record;
    record.m_bEnable = pProfile->m_bEnable();
    record.m_iState = pProfile->m_iState();
    record.m_strUserName = coreText(pProfile->m_strUserName());
    record.m_strDisplayName = coreText(pProfile->m_strDisplayName());
    record.m_strAuthName = coreText(pProfile->m_strAuthName());
    record.m_strPassword = coreText(pProfile->m_strPassword());
    record.m_strServer = coreText(pProfile->m_strServer());
    record.m_iPort = pProfile->m_iPort();
    record.m_bEnableOutbound = pProfile->m_bEnableOutbound();
    record.m_strOutboundServer = coreText(pProfile->m_strOutboundServer());
    record.m_iOutboundPort = pProfile->m_iOutboundPort();
    record.m_iTransPort = pProfile->m_iTransPort();
    record.m_iServerExpires = pProfile->m_iServerExpires();
    tk_setSipProfile(nIndex, record);
}

std::shared_ptr<H323AccountProfile> getH323Profile(int)
{
    auto pProfile = std::make_shared<H323AccountProfile>();
    if (!stateOf(talk::Account::H323))
    {
        zizTrace(7, "get sip h323 account state failed!.");
        return nullptr;
    }
    tkH323AccountProfile record;
    if (!tk_fetchH323Profile(record))
    {
        zizTrace(7, "find h323 account failed!.");
        return nullptr;
    }
    pProfile->setM_bEnable(record.m_bEnable);
    pProfile->setM_iState(record.m_iState);
    pProfile->setM_strH323Name(textOf(record.m_strH323Name));
    pProfile->setM_strExtension(textOf(record.m_strExtension));
    pProfile->setM_strGatekeeperID(textOf(record.m_strGatekeeperID));
    pProfile->setM_bGatekeeperVerify(record.m_bGatekeeperVerify);
    pProfile->setM_strGatekeeperUsername(textOf(record.m_strGatekeeperUsername));
    pProfile->setM_strGatekeeperPassword(textOf(record.m_strGatekeeperPassword));
    pProfile->setM_GatekeeperServer1(textOf(record.m_GatekeeperServer1));
    pProfile->setM_GatekeeperServer1Port(record.m_GatekeeperServer1Port);
    pProfile->setM_GatekeeperServer2(textOf(record.m_GatekeeperServer2));
    pProfile->setM_GatekeeperServer2Port(record.m_GatekeeperServer2Port);
    pProfile->setM_bH460Active(record.m_bH460Active);
    pProfile->setM_GatekeeperType(record.m_GatekeeperType);
    return pProfile;
}

void setH323Profile(int, const std::shared_ptr<H323AccountProfile>& pProfile)
{
    if (pProfile == nullptr)
        return;
    tkH323AccountProfile record;
    record.m_bEnable = pProfile->m_bEnable();
    record.m_iState = pProfile->m_iState();
    record.m_strH323Name = coreText(pProfile->m_strH323Name());
    record.m_strExtension = coreText(pProfile->m_strExtension());
    record.m_strGatekeeperID = coreText(pProfile->m_strGatekeeperID());
    record.m_bGatekeeperVerify = pProfile->m_bGatekeeperVerify();
    record.m_strGatekeeperUsername = coreText(pProfile->m_strGatekeeperUsername());
    record.m_strGatekeeperPassword = coreText(pProfile->m_strGatekeeperPassword());
    record.m_GatekeeperServer1 = coreText(pProfile->m_GatekeeperServer1());
    record.m_GatekeeperServer1Port = pProfile->m_GatekeeperServer1Port();
    record.m_GatekeeperServer2 = coreText(pProfile->m_GatekeeperServer2());
    record.m_GatekeeperServer2Port = pProfile->m_GatekeeperServer2Port();
    record.m_bH460Active = pProfile->m_bH460Active();
    record.m_GatekeeperType = pProfile->m_GatekeeperType();
    tk_setH323Profile(record);
}

std::shared_ptr<CallFeatures> getCallFeatures()
{
    tkCallFeatures record;
    if (!tk_getCallFeatures(record))
    {
        zizTrace(7, "Get call features failed!");
        return nullptr;
    }
    auto pFeatures = std::make_shared<CallFeatures>();
    pFeatures->setM_strSiteName(textOf(record.m_strSiteName));
    pFeatures->setM_strCallType(textOf(record.m_strCallType));
    pFeatures->setM_iUplinkBandwidth(record.m_iUplinkBandwidth);
    pFeatures->setM_iDownlinkBandwidth(record.m_iDownlinkBandwidth);
    return pFeatures;
}

void setCallFeatures(const std::shared_ptr<CallFeatures>& pFeatures)
{
    if (pFeatures == nullptr)
        return;
    tkCallFeatures record;
    record.m_strSiteName = coreText(pFeatures->m_strSiteName());
    record.m_strCallType = coreText(pFeatures->m_strCallType());
    record.m_iUplinkBandwidth = pFeatures->m_iUplinkBandwidth();
    record.m_iDownlinkBandwidth = pFeatures->m_iDownlinkBandwidth();
    tk_setCallFeatures(record);
}

int getSipAccountState(int nIndex)
{
    if (!ready())
        return -1;
    if (nIndex != 0)
    {
        zizTrace(7, "not implementation account %d.", nIndex);
        return -1;
    }
    const std::optional<int> nState = stateOf(talk::Account::Sip);
    if (!nState)
    {
        zizTrace(7, "find account %d failed!", nIndex);
        return -1;
    }
    return *nState;
}

int getSipAccountFailReason(int nIndex)
{
    if (!ready() || nIndex != 0)
        return 0;
    const std::optional<talk::AccountCopy> account = talk::accountOf(talk::Account::Sip);
    return account && account->regState == 3 ? account->failReason : 0;
}

std::string getSipAccountFailDetail(int nIndex)
{
    if (!ready() || nIndex != 0)
        return std::string();
    const std::optional<talk::AccountCopy> account = talk::accountOf(talk::Account::Sip);
    return account && account->regState == 3 ? account->failDetail : std::string();
}

int getH323AccountFailReason(int)
{
    if (!ready())
        return 0;
    const std::optional<talk::AccountCopy> account = talk::accountOf(talk::Account::H323);
    return account && account->regState == 3 ? account->failReason : 0;
}

int getH323AccountState(int)
{
    if (!ready())
        return -1;
    const std::optional<int> nState = stateOf(talk::Account::H323);
    if (!nState)
    {
        zizTrace(7, "find h323 failed!");
        return -1;
    }
    return *nState;
}

bool isSipAccountRegister()
{
    return ready() && isRegistered(talk::Account::Sip);
}

bool isH323AccountRegister()
{
    return ready() && isRegistered(talk::Account::H323);
}

bool isCloudAccountRegister()
{
    return ready() && isRegistered(talk::Account::Cloud);
}

bool asyncLoginByPinCode(const char* lpszPin)
{
    return ready() && cloud().asyncLoginByPinCode(orEmpty(lpszPin));
}

bool asyncLoginByNumber(const char* lpszNumber, const char* lpszPassword, bool bRemember)
{
    if (!ready())
        return false;
    // The page shows a remembered password as the mask; logging in with it
    // means the password stored for the number.
    chReferenceStringT<char> strPassword(orEmpty(lpszPassword));
    if (isPasswordMask(lpszPassword))
        strPassword = cloud().getPasswordByNumber(orEmpty(lpszNumber));
    return cloud().asyncLoginByNumber(orEmpty(lpszNumber), strPassword, bRemember);
}

bool syncLastAccountState()
{
    return ready() && cloud().syncLastAccountState();
}

void cancelLogin()
{
    if (ready())
        cloud().cancelLogin();
}

std::optional<std::vector<std::string>> getNumberList()
{
    if (!ready())
        return std::nullopt;
    return cloud().getNumberList();
}

bool deleteAccountByNumber(const char* lpszNumber)
{
    return ready() && cloud().deleteAccountByNumber(orEmpty(lpszNumber));
}

std::optional<std::string> getCurrentNumber()
{
    if (!ready())
        return std::nullopt;
    return toText(cloud().getCurrentNumber());
}

int getCurrentStatus()
{
    return ready() ? cloud().getCurrentStatus() : 0;
}

std::optional<std::string> getPasswordByNumber(const char* lpszNumber)
{
    if (!ready())
        return std::nullopt;
    // The stored password never leaves the cloud account: the page learns
    // only that there is one.
    if (cloud().getPasswordByNumber(orEmpty(lpszNumber)).empty())
        return std::string();
    return std::string(TALK_PASSWORD_MASK);
}

std::optional<std::string> getLastErrorMsg()
{
    if (!ready())
        return std::nullopt;
    return toText(cloud().getLastErrorMsg());
}

void audioEngineStatus(bool bRunning)
{
    if (!ready())
        return;
    iLog("[audio Interface]SetAudioRunningStatus(%d).", bRunning ? 1 : 0);
    mediaSetAudioRunningStatus(bRunning);
}

void videoEngineStatus(bool bRunning)
{
    if (!ready())
        return;
    iLog("[video Interface]videoEngineStatus(%d).", bRunning ? 1 : 0);
    mediaSetVideoRunningStatus(bRunning);
}
