#include "AudioService.h"

#include "zizTrace.h"
#include "zizTraceReport.h"

#include <cstring>

const char* const strServiceName = "AudioD";

namespace
{
audioService* g_pAudioService = nullptr;

AudioEngine* adapter()
{
    return AudioEngine::hasInstance() ? AudioEngine::getInstance() : nullptr;
}

// Replaces the message's extra data by the record and answers bResult.
template <class T> void replyRecord(msgObject& msg, bool bResult, const T& record)
{
    const int nBytes = byteof(record);
    msg.ResetExtraData(nBytes, nullptr);
    {
        chByteCollecter out(msg.GetExtraData(), nBytes);
        out << record;
    }
    msg.ReplyMessage(bResult ? 1 : 0);
}

void replyString(msgObject& msg, bool bResult, const chReferenceStringT<char>& str)
{
    const int nBytes = ::byteof(str);
    msg.ResetExtraData(nBytes, nullptr);
    {
        chByteCollecter out(msg.GetExtraData(), nBytes);
        out << str;
    }
    msg.ReplyMessage(bResult ? 1 : 0);
}
} // namespace

// ---- the guard layer -------------------------------------------------------

media::StartResult AudioD_AudioInterface::vmdStartAudioStream(int idCall, const media::AudioInfo& info)
{
    AudioEngine* p = adapter();
    return p != nullptr ? p->StartStream(idCall, info) : media::StartResult::Failed;
}
void AudioD_AudioInterface::vmdStopAudioStream(int idCall)
{
    if (AudioEngine* p = adapter())
        p->StopStream(idCall);
}
void AudioD_AudioInterface::vmdUpdateCodecList(int idCall, const media::AudioInfo& info)
{
    if (AudioEngine* p = adapter())
        p->UpdateCodecList(idCall, info);
}
bool AudioD_AudioInterface::vmdGetAudioSessionStatistics(int idCall, media::SessionInfo& info)
{
    AudioEngine* p = adapter();
    return p == nullptr || p->ReadSessionStatistics(idCall, info);
}
bool AudioD_AudioInterface::vmdSendDTMFKey(int idCall, char cKey, bool bFlag)
{
    AudioEngine* p = adapter();
    return p != nullptr && p->SendDTMFKey(idCall, cKey, bFlag);
}
int AudioD_AudioInterface::vmdGetAudioReceiveIdle(int idCall)
{
    AudioEngine* p = adapter();
    return p == nullptr ? -1 : p->ReceiveIdleMs(idCall);
}
bool AudioD_AudioInterface::vmdSetAudioHold(int, bool)
{
    return false;
}
bool AudioD_AudioInterface::vmdPlaySound(const chReferenceStringT<char>&, const chReferenceStringT<char>&)
{
    return false;
}
bool AudioD_AudioInterface::vmdPlayDTMFKey(char cKey)
{
    AudioEngine* p = adapter();
    return p != nullptr && p->PlayDTMF(cKey);
}
bool AudioD_AudioInterface::vmdStartRingPlay(const chReferenceStringT<char>& strPath, bool bFlag)
{
    AudioEngine* p = adapter();
    return p != nullptr && p->PlayRingFile(strPath, bFlag);
}
void AudioD_AudioInterface::vmdStopRingPlay()
{
    if (AudioEngine* p = adapter())
        p->StopPlayRing();
}
void AudioD_AudioInterface::vmdSetAudioMode(int nMode)
{
    if (AudioEngine* p = adapter())
        p->setAudioMode(nMode);
}
void AudioD_AudioInterface::vmdSetAudioMute(bool bMute)
{
    if (AudioEngine* p = adapter())
        p->SetMicMute(bMute);
}
void AudioD_AudioInterface::vmdSetVolumn(int nVolume)
{
    if (AudioEngine* p = adapter())
        p->SetVolumn(nVolume);
}
int AudioD_AudioInterface::vmdGetVolumn()
{
    AudioEngine* p = adapter();
    return p == nullptr ? -1 : p->GetVolumn();
}
void AudioD_AudioInterface::vmdSetAudioRunningStatus(bool bRunning)
{
    if (AudioEngine* p = adapter())
        p->SetAudioRunningStatus(bRunning);
}
bool AudioD_AudioInterface::vmdGetAudioInputDeviceList(media::AudioDeviceNameList& list)
{
    AudioEngine* p = adapter();
    return p != nullptr && p->GetAudioInputDeviceList(list);
}
bool AudioD_AudioInterface::vmdGetAudioOutputDeviceList(media::AudioDeviceNameList& list)
{
    AudioEngine* p = adapter();
    return p != nullptr && p->GetAudioOutputDeviceList(list);
}
bool AudioD_AudioInterface::vmdSetAudioInputDevice(const chReferenceStringT<char>& strName)
{
    AudioEngine* p = adapter();
    return p != nullptr && p->SetAudioInputDevice(strName);
}
bool AudioD_AudioInterface::vmdSetAudioOutputDevice(const chReferenceStringT<char>& strName)
{
    AudioEngine* p = adapter();
    return p != nullptr && p->SetAudioOutputDevice(strName);
}
bool AudioD_AudioInterface::vmdGetAudioInputDeviceName(chReferenceStringT<char>& strName)
{
    AudioEngine* p = adapter();
    return p != nullptr && p->GetAudioInputDeviceName(strName);
}
bool AudioD_AudioInterface::vmdGetAudioOutputDeviceName(chReferenceStringT<char>& strName)
{
    AudioEngine* p = adapter();
    return p != nullptr && p->GetAudioOutputDeviceName(strName);
}
bool AudioD_AudioInterface::vmdStartAudioInputRecord()
{
    AudioEngine* p = adapter();
    return p != nullptr && p->StartAudioInputRecord();
}
int AudioD_AudioInterface::vmdGetAudioInputDeviceVol()
{
    AudioEngine* p = adapter();
    return p == nullptr ? 0 : p->GetAudioInputDeviceVol();
}
void AudioD_AudioInterface::vmdStopAudioInputRecord()
{
    if (AudioEngine* p = adapter())
        p->StopAudioInputRecord();
}
int AudioD_AudioInterface::vmdGetAudioOutputDeviceVol()
{
    AudioEngine* p = adapter();
    return p == nullptr ? 0 : p->GetAudioOutputDeviceVol();
}

// ---- the service -----------------------------------------------------------

bool audioService::AfterServiceStarted()
{
    zizModuleTrace(9, "I:AudioD", "virtual bool audioService::AfterServiceStarted()");
    setNamedService(strServiceName, this, static_cast<msgMethod>(&audioService::onServcieCommand));
    AudioEngine::getInstance()->Start();
    return true;
}

void audioService::BeforeServiceStop()
{
    zizModuleTrace(9, "I:AudioD", "virtual void audioService::BeforeServiceStop()");
    setNamedService(strServiceName, nullptr, nullptr);
    AudioEngine::getInstance()->Stop();
    AudioEngine::releaseInstance();
}

bool audioService::onServcieCommand(msgObject& msg)
{
    typedef AudioD_AudioInterface api;
    chByteBrusher in(msg.GetExtraData(), msg.GetExtraSize());
    chReferenceStringT<char> strName;
    in >> strName;
    if (in.isBroken())
        return true;
    const char* name = strName.c_str();
    auto is = [name](const char* command) { return strcmp(name, command) == 0; };
    auto answer = [&msg](long lResult) { msg.ReplyMessage(lResult); };

    int idCall = 0;
    bool bFlag = false;
    char cKey = 0;
    int nValue = 0;
    if (is("vmdStartAudioStream"))
    {
        media::AudioInfo info;
        in >> idCall >> info;
        answer(long(in.isBroken() ? media::StartResult::Failed : api::vmdStartAudioStream(idCall, info)));
    }
    else if (is("vmdStopAudioStream"))
    {
        in >> idCall;
        if (!in.isBroken())
            api::vmdStopAudioStream(idCall);
    }
    else if (is("vmdUpdateCodecList"))
    {
        media::AudioInfo info;
        in >> idCall >> info;
        if (!in.isBroken())
            api::vmdUpdateCodecList(idCall, info);
    }
    else if (is("vmdGetAudioSessionStatistics"))
    {
        media::SessionInfo info;
        in >> idCall;
        const bool bResult = !in.isBroken() && api::vmdGetAudioSessionStatistics(idCall, info);
        replyRecord(msg, bResult, info);
    }
    else if (is("vmdSendDTMFKey"))
    {
        in >> idCall >> cKey >> bFlag;
        answer(!in.isBroken() && api::vmdSendDTMFKey(idCall, cKey, bFlag) ? 1 : 0);
    }
    else if (is("vmdGetAudioReceiveIdle"))
    {
        // One more than the idle time, so that 0, which a call that never
        // reached the service also gives, means no stream.
        in >> idCall;
        const int nIdle = in.isBroken() ? -1 : api::vmdGetAudioReceiveIdle(idCall);
        answer(nIdle < 0 ? 0 : long(nIdle) + 1);
    }
    else if (is("vmdSetAudioHold"))
    {
        in >> idCall >> bFlag;
        answer(api::vmdSetAudioHold(idCall, bFlag) ? 1 : 0);
    }
    else if (is("vmdPlaySound"))
    {
        chReferenceStringT<char> a, b;
        in >> a >> b;
        answer(api::vmdPlaySound(a, b) ? 1 : 0);
    }
    else if (is("vmdPlayDTMFKey"))
    {
        in >> cKey;
        answer(!in.isBroken() && api::vmdPlayDTMFKey(cKey) ? 1 : 0);
    }
    else if (is("vmdStartRingPlay"))
    {
        chReferenceStringT<char> strPath;
        in >> strPath >> bFlag;
        answer(!in.isBroken() && api::vmdStartRingPlay(strPath, bFlag) ? 1 : 0);
    }
    else if (is("vmdStopRingPlay"))
        api::vmdStopRingPlay();
    else if (is("vmdSetAudioMode"))
    {
        in >> nValue;
        api::vmdSetAudioMode(nValue);
    }
    else if (is("vmdSetAudioMute"))
    {
        in >> bFlag;
        if (!in.isBroken())
            api::vmdSetAudioMute(bFlag);
    }
    else if (is("vmdSetVolumn"))
    {
        in >> nValue;
        if (!in.isBroken())
            api::vmdSetVolumn(nValue);
    }
    else if (is("vmdGetVolumn"))
        answer(api::vmdGetVolumn());
    else if (is("vmdSetAudioRunningStatus"))
    {
        in >> bFlag;
        if (!in.isBroken())
            api::vmdSetAudioRunningStatus(bFlag);
    }
    else if (is("vmdGetAudioInputDeviceList") || is("vmdGetAudioOutputDeviceList"))
    {
        media::AudioDeviceNameList list;
        const bool bResult = is("vmdGetAudioInputDeviceList") ? api::vmdGetAudioInputDeviceList(list)
                                                              : api::vmdGetAudioOutputDeviceList(list);
        replyRecord(msg, bResult, list);
    }
    else if (is("vmdSetAudioInputDevice") || is("vmdSetAudioOutputDevice"))
    {
        chReferenceStringT<char> strDevice;
        in >> strDevice;
        const bool bResult = !in.isBroken() && (is("vmdSetAudioInputDevice") ? api::vmdSetAudioInputDevice(strDevice)
                                                                              : api::vmdSetAudioOutputDevice(strDevice));
        answer(bResult ? 1 : 0);
    }
    else if (is("vmdGetAudioInputDeviceName") || is("vmdGetAudioOutputDeviceName"))
    {
        chReferenceStringT<char> strDevice;
        const bool bResult = is("vmdGetAudioInputDeviceName") ? api::vmdGetAudioInputDeviceName(strDevice)
                                                              : api::vmdGetAudioOutputDeviceName(strDevice);
        replyString(msg, bResult, strDevice);
    }
    else if (is("vmdStartAudioInputRecord"))
        answer(api::vmdStartAudioInputRecord() ? 1 : 0);
    else if (is("vmdGetAudioInputDeviceVol"))
        answer(api::vmdGetAudioInputDeviceVol());
    else if (is("vmdStopAudioInputRecord"))
        api::vmdStopAudioInputRecord();
    else if (is("vmdGetAudioOutputDeviceVol"))
        answer(api::vmdGetAudioOutputDeviceVol());
    else
        zizOutputWarningString("Unknow rpc method:%s", name);
    return true;
}

Service* startaudioService(int hosted)
{
    if (g_pAudioService != nullptr)
        return g_pAudioService;
    g_pAudioService = new audioService;
    g_pAudioService->setupService(strServiceName, (hosted & 1) != 0);
    return g_pAudioService;
}

void stopaudioService()
{
    if (g_pAudioService == nullptr)
        return;
    g_pAudioService->cleanupService();
    delete g_pAudioService;
    g_pAudioService = nullptr;
}

void startAudio()
{
    startaudioService(0);
}

void stopAudio()
{
    stopaudioService();
}
