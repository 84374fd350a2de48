#pragma once
// AudioD: the core's audio service on a thread of its own named "AudioD".
// Commands come as named-service calls (the command name, then its
// arguments, packed by the media command client) and run one at a time on
// that thread, through the guard layer AudioD_AudioInterface into the
// stream adapter.
#include "AudioStreamAdapter.h"
#include "Service.h"

class audioService : public Service
{
public:
    bool AfterServiceStarted() override;
    void BeforeServiceStop() override;
    // The registered command handler; every message counts as handled.
    bool onServcieCommand(msgObject& msg);
};

// The service's name: its thread's and its command handler's.
extern const char* const strServiceName;

Service* startaudioService(int hosted);
void stopaudioService();
void startAudio();
void stopAudio();

// One operation per command: without an adapter each does nothing and gives
// the value the service answers then.
class AudioD_AudioInterface
{
public:
    static media::StartResult vmdStartAudioStream(int idCall, const media::AudioInfo& info);
    static void vmdStopAudioStream(int idCall);
    static void vmdUpdateCodecList(int idCall, const media::AudioInfo& info);
    static bool vmdGetAudioSessionStatistics(int idCall, media::SessionInfo& info);
    static bool vmdSendDTMFKey(int idCall, char cKey, bool bFlag);
    static int vmdGetAudioReceiveIdle(int idCall);
    static bool vmdSetAudioHold(int idCall, bool bHold);
    static bool vmdPlaySound(const chReferenceStringT<char>&, const chReferenceStringT<char>&);
    static bool vmdPlayDTMFKey(char cKey);
    static bool vmdStartRingPlay(const chReferenceStringT<char>& strPath, bool bFlag);
    static void vmdStopRingPlay();
    static void vmdSetAudioMode(int nMode);
    static void vmdSetAudioMute(bool bMute);
    static void vmdSetVolumn(int nVolume);
    static int vmdGetVolumn();
    static void vmdSetAudioRunningStatus(bool bRunning);
    static bool vmdGetAudioInputDeviceList(media::AudioDeviceNameList& list);
    static bool vmdGetAudioOutputDeviceList(media::AudioDeviceNameList& list);
    static bool vmdSetAudioInputDevice(const chReferenceStringT<char>& strName);
    static bool vmdSetAudioOutputDevice(const chReferenceStringT<char>& strName);
    static bool vmdGetAudioInputDeviceName(chReferenceStringT<char>& strName);
    static bool vmdGetAudioOutputDeviceName(chReferenceStringT<char>& strName);
    static bool vmdStartAudioInputRecord();
    static int vmdGetAudioInputDeviceVol();
    static void vmdStopAudioInputRecord();
    static int vmdGetAudioOutputDeviceVol();
};
