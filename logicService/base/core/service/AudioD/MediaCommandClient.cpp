#include "MediaCommandClient.h"

#include <climits>

#include <mutex>

chServiceSnap* getAudioService()
{
    static std::once_flag s_once;
    static chServiceSnap* s_pSnap = nullptr;
    std::call_once(s_once, [] {
        static chServiceSnap s_snap;
        s_snap.OpenService("AudioD");
        s_pSnap = &s_snap;
    });
    return s_pSnap;
}

namespace
{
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

template <class... A> long syncCall(const char* lpszName, const A&... args)
{
    const chConstStringT<char> strName(lpszName);
    chByteCollecter out(sizeOf(strName, args...));
    pack(out, strName, args...);
    return getAudioService()->ServiceSyncCall(out);
}

template <class... A> msgResult resultCall(const char* lpszName, const A&... args)
{
    const chConstStringT<char> strName(lpszName);
    chByteCollecter out(sizeOf(strName, args...));
    pack(out, strName, args...);
    return getAudioService()->ServiceGetResult(out);
}
} // namespace

media::StartResult vmdStartAudioStream(int idCall, const media::AudioInfo& info)
{
    const long result = syncCall("vmdStartAudioStream", idCall, info);
    if (result == long(media::StartResult::Ok) || result == long(media::StartResult::NoEncryption))
        return media::StartResult(result);
    return media::StartResult::Failed;
}
void vmdStopAudioStream(int idCall)
{
    syncCall("vmdStopAudioStream", idCall);
}
void vmdUpdateCodecList(int idCall, const media::AudioInfo& info)
{
    syncCall("vmdUpdateCodecList", idCall, info);
}
msgResult vmdGetAudioSessionStatistics(int idCall)
{
    return resultCall("vmdGetAudioSessionStatistics", idCall);
}
bool vmdSendDTMFKey(int idCall, char cKey, bool bFlag)
{
    return syncCall("vmdSendDTMFKey", idCall, cKey, bFlag) == 1;
}
int vmdGetAudioReceiveIdle(int idCall)
{
    const long lAnswer = syncCall("vmdGetAudioReceiveIdle", idCall);
    return lAnswer <= 0 || lAnswer > long(INT_MAX) ? -1 : int(lAnswer - 1);
}
bool vmdSetAudioHold(int idCall, bool bHold)
{
    return syncCall("vmdSetAudioHold", idCall, bHold) == 1;
}
bool vmdPlaySound(const chConstStringT<char>& a, const chConstStringT<char>& b)
{
    return syncCall("vmdPlaySound", a, b) == 1;
}
bool vmdPlayDTMFKey(char cKey)
{
    return syncCall("vmdPlayDTMFKey", cKey) == 1;
}
bool vmdStartRingPlay(const chConstStringT<char>& strPath, bool bFlag)
{
    return syncCall("vmdStartRingPlay", strPath, bFlag) == 1;
}
void vmdStopRingPlay()
{
    syncCall("vmdStopRingPlay");
}
void vmdSetAudioMode(int nMode)
{
    syncCall("vmdSetAudioMode", nMode);
}
void vmdSetAudioMute(bool bMute)
{
    syncCall("vmdSetAudioMute", bMute);
}
void vmdSetAudioRunningStatus(bool bRunning)
{
    syncCall("vmdSetAudioRunningStatus", bRunning);
}
void vmdSetVolumn(int nVolume)
{
    syncCall("vmdSetVolumn", nVolume);
}
int vmdGetVolumn()
{
    return int(syncCall("vmdGetVolumn"));
}
msgResult vmdGetAudioInputDeviceList()
{
    return resultCall("vmdGetAudioInputDeviceList");
}
msgResult vmdGetAudioOutputDeviceList()
{
    return resultCall("vmdGetAudioOutputDeviceList");
}
bool vmdSetAudioInputDevice(const chConstStringT<char>& strName)
{
    return syncCall("vmdSetAudioInputDevice", strName) == 1;
}
bool vmdSetAudioOutputDevice(const chConstStringT<char>& strName)
{
    return syncCall("vmdSetAudioOutputDevice", strName) == 1;
}
msgResult vmdGetAudioInputDeviceName()
{
    return resultCall("vmdGetAudioInputDeviceName");
}
msgResult vmdGetAudioOutputDeviceName()
{
    return resultCall("vmdGetAudioOutputDeviceName");
}
bool vmdStartAudioInputRecord()
{
    return syncCall("vmdStartAudioInputRecord") == 1;
}
int vmdGetAudioInputDeviceVol()
{
    return int(syncCall("vmdGetAudioInputDeviceVol"));
}
void vmdStopAudioInputRecord()
{
    syncCall("vmdStopAudioInputRecord");
}
int vmdGetAudioOutputDeviceVol()
{
    return int(syncCall("vmdGetAudioOutputDeviceVol"));
}

media::StartResult mediaStartAudioStream(int idCall, const media::AudioInfo& info)
{
    return vmdStartAudioStream(idCall, info);
}
void mediaStopAudioStream(int idCall)
{
    vmdStopAudioStream(idCall);
}
void mediaUpdateCodecList(int idCall, const media::AudioInfo& info)
{
    vmdUpdateCodecList(idCall, info);
}
