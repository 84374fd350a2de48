#include "hub_doubles.h"

#include "CoreMessages.h"
#include "LogicNeighbours.h"
#include "QxsTalkApi.h"
#include "_QxsTalkRecordsApi.h"
#include "_TalkData.h"

neighbourDouble& neighbourDouble::get()
{
    static neighbourDouble s_double;
    return s_double;
}

void neighbourDouble::record(std::string strCall)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listCall.push_back(std::move(strCall));
}

std::vector<std::string> neighbourDouble::calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listCall;
}

std::vector<std::string> neighbourDouble::calls(const std::string& strPrefix)
{
    std::vector<std::string> list;
    for (const std::string& s : calls())
        if (s.compare(0, strPrefix.size(), strPrefix) == 0)
            list.push_back(s);
    return list;
}

void neighbourDouble::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listCall.clear();
    mapEncNego.clear();
    fnStartMediaStream = nullptr;
    fnOnCloudStop = nullptr;
    fnOnPbStart = nullptr;
    strPartlyRead.clear();
    nPartlyReadContacts = 0;
    bVideoReady = true;
    mapSession.clear();
    nCameraState = 0;
    strCurrentCamera.clear();
    listCamera.clear();
    nVolume = 0;
    mapAudioIdle.clear();
    listInputDevice.clear();
    listOutputDevice.clear();
    strInputDevice.clear();
    strOutputDevice.clear();
    nInputLevel = nOutputLevel = 0;
    bDeviceAccepted = true;
    bRecordStarts = true;
    listCloudAccount.clear();
    strCloudNumber.clear();
    strCloudError.clear();
    nCloudStatus = 0;
}

namespace
{
std::string argText(const chConstStringT<char>& str)
{
    return std::string(str.c_str(), str.length());
}
std::string argText(char c)
{
    return std::string(1, c);
}
template <class A> std::string argText(A value)
{
    return std::to_string(value);
}

template <class... A> void rec(const char* lpszName, A... args)
{
    std::string s = lpszName;
    ((s += " " + argText(args)), ...);
    neighbourDouble::get().record(s);
}

neighbourDouble& the()
{
    return neighbourDouble::get();
}

bool fillDevices(AudioDeviceNameList& list, const mediaNameList& names)
{
    for (const std::string& s : names)
        list.addDeviceName(s.c_str());
    return true;
}
} // namespace

void startVideo() { rec("startVideo"); }
void stopVideo() { rec("stopVideo"); }
void startAudio() { rec("startAudio"); }
void stopAudio() { rec("stopAudio"); }

MediaStart StartMediaStream(int idCall, bool bKeepAudio)
{
    rec("StartMediaStream", idCall, (int)bKeepAudio);
    if (neighbourDouble::get().fnStartMediaStream)
        return neighbourDouble::get().fnStartMediaStream(idCall);
    TalkAutoLock lock;
    return tk_getCallData(idCall) != nullptr ? MediaStart::Started : MediaStart::Failed;
}

bool StartEarlyMedia(int idCall)
{
    rec("StartEarlyMedia", idCall);
    TalkAutoLock lock;
    return tk_getCallData(idCall) != nullptr;
}

void UpdateCodecList(int idCall) { rec("UpdateCodecList", idCall); }

ShareInfo toShareInfo(int idCall, bool bAsSender)
{
    ShareInfo info;
    info.idCall = idCall;
    info.bAsSender = bAsSender;
    return info;
}

void mediaOpenShareStream(int idCall, const ShareInfo& info) { rec("mediaOpenShareStream", idCall, (int)info.bAsSender); }
void mediaStartShareRecv(int idCall, const ShareInfo& info) { rec("mediaStartShareRecv", idCall, (int)info.bAsSender); }
void mediaStartShareSend(int idCall, const ShareInfo& info, unsigned long hWindow)
{
    rec("mediaStartShareSend", idCall, (int)info.bAsSender, hWindow);
}
void mediaStopShareStream(int idCall) { rec("mediaStopShareStream", idCall); }
void mediaStartShareAsSource(unsigned long hWindow, int nWidth, int nHeight)
{
    rec("mediaStartShareAsSource", hWindow, nWidth, nHeight);
}
void mediaStopShareAsSource() { rec("mediaStopShareAsSource"); }
void mediaSendKeyFrame(int idCall, bool bMainStream) { rec("mediaSendKeyFrame", idCall, (int)bMainStream); }
void mediaResetVideoBitrate(int idCall, bool bMainStream, unsigned uBitrate)
{
    rec("mediaResetVideoBitrate", idCall, (int)bMainStream, uBitrate);
}
void mediaVoiceReport(int idCall, const MediaVoiceReportMsg& r)
{
    rec("mediaVoiceReport", idCall, int(r.fractionLost), int(r.highestSeq), int(r.rxJitterMs));
}
void mediaUpdateEncParams(int idCall, bool bMainStream, int nWidth, int nHeight, int nFrameRate)
{
    rec("mediaUpdateEncParams", idCall, (int)bMainStream, nWidth, nHeight, nFrameRate);
}
uint64_t getEncNegoResolutionById(int idCall)
{
    auto& map = neighbourDouble::get().mapEncNego;
    auto it = map.find(idCall);
    return it == map.end() ? 0 : it->second;
}
void mediaDestroySession(int idCall) { rec("mediaDestroySession", idCall); }
void mediaMuteVideoInput(bool bMute) { rec("mediaMuteVideoInput", (int)bMute); }
void mediaSetVideoRunningStatus(bool bRunning) { rec("mediaSetVideoRunningStatus", (int)bRunning); }

void pb_startService()
{
    rec("pb_startService");
    if (neighbourDouble::get().fnOnPbStart)
        neighbourDouble::get().fnOnPbStart();
}
bool pb_takePartlyReadFile(std::string* pPath, int* pContactsRead)
{
    neighbourDouble& d = neighbourDouble::get();
    if (d.strPartlyRead.empty())
        return false;
    *pPath = d.strPartlyRead;
    *pContactsRead = d.nPartlyReadContacts;
    d.strPartlyRead.clear();
    return true;
}
void pb_stopService() { rec("pb_stopService"); }
void cloud_startService() { rec("cloud_startService"); }
void cloud_stopService()
{
    rec("cloud_stopService");
    if (neighbourDouble::get().fnOnCloudStop)
        neighbourDouble::get().fnOnCloudStop();
}
void initChineseToMandarinLatin(const char* lpszPath) { neighbourDouble::get().record(std::string("initChineseToMandarinLatin ") + lpszPath); }

CallLogManager* CallLogManager::getInstance()
{
    rec("CallLogManager::getInstance");
    static CallLogManager s_manager;
    return &s_manager;
}
void CallLogManager::releaseInstance() { rec("CallLogManager::releaseInstance"); }

bool VideoD_VideoInterface::vmdIsVideoReady()
{
    return neighbourDouble::get().bVideoReady;
}

bool mediaGetSessionStatistics(int idCall, SessionInfo& info)
{
    rec("mediaGetSessionStatistics", idCall);
    auto& map = neighbourDouble::get().mapSession;
    auto it = map.find(idCall);
    if (it == map.end())
        return false;
    info = it->second;
    return true;
}

void setDisplayLayout(void* pView, const chRect& rect, int layoutType)
{
    rec("setDisplayLayout", (int)(pView != nullptr), rect.left, rect.top, rect.right, rect.bottom, layoutType);
}

void mediaUpdateCapturedOrientation(int nOrientation)
{
    rec("mediaUpdateCapturedOrientation", nOrientation);
}

bool mediaSetAudioMute(bool bMute) { rec("mediaSetAudioMute", (int)bMute); return true; }
bool mediaSetVolumn(int nVolume) { rec("mediaSetVolumn", nVolume); return true; }
int mediaGetVolumn() { rec("mediaGetVolumn"); return the().nVolume; }
bool mediaSetAudioMode(int nMode) { rec("mediaSetAudioMode", nMode); return true; }
bool mediaStartRingPlay(const chConstStringT<char>& strPath, bool bRepeat)
{
    rec("mediaStartRingPlay", strPath, (int)bRepeat);
    return true;
}
bool mediaStopRingPlay() { rec("mediaStopRingPlay"); return true; }
bool mediaPlayDTMFTone(char cKey) { rec("mediaPlayDTMFTone", cKey); return true; }
int mediaGetAudioReceiveIdle(int idCall)
{
    rec("mediaGetAudioReceiveIdle", idCall);
    const auto& map = neighbourDouble::get().mapAudioIdle;
    const auto it = map.find(idCall);
    return it == map.end() ? -1 : it->second;
}
bool mediaSendDTMFKey(int idCall, char cKey, bool bRfc2833)
{
    rec("mediaSendDTMFKey", idCall, cKey, (int)bRfc2833);
    return true;
}
bool mediaSetAudioRunningStatus(bool bRunning) { rec("mediaSetAudioRunningStatus", (int)bRunning); return true; }
bool mediaGetAudioInputDeviceList(AudioDeviceNameList& list)
{
    rec("mediaGetAudioInputDeviceList");
    return fillDevices(list, the().listInputDevice);
}
bool mediaGetAudioOutputDeviceList(AudioDeviceNameList& list)
{
    rec("mediaGetAudioOutputDeviceList");
    return fillDevices(list, the().listOutputDevice);
}
bool mediaSetAudioInputDevice(const chConstStringT<char>& strName)
{
    rec("mediaSetAudioInputDevice", strName);
    return the().bDeviceAccepted;
}
bool mediaSetAudioOutputDevice(const chConstStringT<char>& strName)
{
    rec("mediaSetAudioOutputDevice", strName);
    return the().bDeviceAccepted;
}
bool mediaGetAudioInputDeviceName(chReferenceStringT<char>& strName)
{
    rec("mediaGetAudioInputDeviceName");
    strName = the().strInputDevice.c_str();
    return true;
}
bool mediaGetAudioOutputDeviceName(chReferenceStringT<char>& strName)
{
    rec("mediaGetAudioOutputDeviceName");
    strName = the().strOutputDevice.c_str();
    return true;
}
bool mediaStartAudioInputRecord() { rec("mediaStartAudioInputRecord"); return the().bRecordStarts; }
bool mediaStopAudioInputRecord() { rec("mediaStopAudioInputRecord"); return true; }
int mediaGetAudioInputDeviceVol() { rec("mediaGetAudioInputDeviceVol"); return the().nInputLevel; }
int mediaGetAudioOutputDeviceVol() { rec("mediaGetAudioOutputDeviceVol"); return the().nOutputLevel; }

int mediaGetCameraState() { rec("mediaGetCameraState"); return the().nCameraState; }
bool mediaGetCurrentCamera(chReferenceStringT<char>& strName)
{
    rec("mediaGetCurrentCamera");
    strName = the().strCurrentCamera.c_str();
    return true;
}
bool mediaSetCameraClose(bool bClose) { rec("mediaSetCameraClose", (int)bClose); return true; }
bool mediaSwitchCamera(const chConstStringT<char>& strName) { rec("mediaSwitchCamera", strName); return true; }
bool mediaResetCameraSource() { rec("mediaResetCameraSource"); return true; }
void getCameraDeviceNameList(mediaNameList& list)
{
    rec("getCameraDeviceNameList");
    list.insert(list.end(), the().listCamera.begin(), the().listCamera.end());
}

CloudAccountHelper* CloudAccountHelper::getInstance()
{
    static CloudAccountHelper s_helper;
    return &s_helper;
}
bool CloudAccountHelper::asyncLoginByPinCode(const chConstStringT<char>& strPin)
{
    rec("asyncLoginByPinCode", strPin);
    return true;
}
bool CloudAccountHelper::asyncLoginByNumber(const chConstStringT<char>& strNumber,
                                            const chConstStringT<char>& strPassword, bool bRemember)
{
    rec("asyncLoginByNumber", strNumber, strPassword, (int)bRemember);
    return true;
}
bool CloudAccountHelper::syncLastAccountState() { rec("syncLastAccountState"); return true; }
void CloudAccountHelper::cancelLogin() { rec("cancelLogin"); }
mediaNameList CloudAccountHelper::getNumberList()
{
    mediaNameList list;
    for (const auto& account : the().listCloudAccount)
        list.push_back(account.first);
    return list;
}
bool CloudAccountHelper::deleteAccountByNumber(const chConstStringT<char>& strNumber)
{
    rec("deleteAccountByNumber", strNumber);
    auto& list = the().listCloudAccount;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == argText(strNumber))
        {
            list.erase(it);
            return true;
        }
    return false;
}
chReferenceStringT<char> CloudAccountHelper::getCurrentNumber() { return the().strCloudNumber.c_str(); }
int CloudAccountHelper::getCurrentStatus() { return the().nCloudStatus; }
chReferenceStringT<char> CloudAccountHelper::getPasswordByNumber(const chConstStringT<char>& strNumber)
{
    for (const auto& account : the().listCloudAccount)
        if (!strNumber.empty() && account.first == argText(strNumber))
            return account.second.c_str();
    return chReferenceStringT<char>();
}
chReferenceStringT<char> CloudAccountHelper::getLastErrorMsg() { return the().strCloudError.c_str(); }
