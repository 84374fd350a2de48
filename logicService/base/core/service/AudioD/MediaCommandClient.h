#pragma once
// The core's way into the media services: each sender packs its command
// (its own name, then its arguments) and calls the service by name on the
// service's thread. The audio senders go to AudioD.
#include "MediaRecords.h"
#include "Service.h"

chServiceSnap* getAudioService();

media::StartResult vmdStartAudioStream(int idCall, const media::AudioInfo& info);
void vmdStopAudioStream(int idCall);
void vmdUpdateCodecList(int idCall, const media::AudioInfo& info);
msgResult vmdGetAudioSessionStatistics(int idCall);
bool vmdSendDTMFKey(int idCall, char cKey, bool bFlag);
int vmdGetAudioReceiveIdle(int idCall);
bool vmdSetAudioHold(int idCall, bool bHold);
bool vmdPlaySound(const chConstStringT<char>& a, const chConstStringT<char>& b);
bool vmdPlayDTMFKey(char cKey);
bool vmdStartRingPlay(const chConstStringT<char>& strPath, bool bFlag);
void vmdStopRingPlay();
void vmdSetAudioMode(int nMode);
void vmdSetAudioMute(bool bMute);
void vmdSetAudioRunningStatus(bool bRunning);
void vmdSetVolumn(int nVolume);
int vmdGetVolumn();
msgResult vmdGetAudioInputDeviceList();
msgResult vmdGetAudioOutputDeviceList();
bool vmdSetAudioInputDevice(const chConstStringT<char>& strName);
bool vmdSetAudioOutputDevice(const chConstStringT<char>& strName);
msgResult vmdGetAudioInputDeviceName();
msgResult vmdGetAudioOutputDeviceName();
bool vmdStartAudioInputRecord();
int vmdGetAudioInputDeviceVol();
void vmdStopAudioInputRecord();
int vmdGetAudioOutputDeviceVol();

// The stream functions of the core's media API (the rest are the bridge's
// neighbours, LogicNeighbours.h): START_OK when AudioD started the stream.
media::StartResult mediaStartAudioStream(int idCall, const media::AudioInfo& info);
void mediaStopAudioStream(int idCall);
void mediaUpdateCodecList(int idCall, const media::AudioInfo& info);

// Reads a record from a fetch's answer; false (record unchanged) unless the
// service answered 1 with a whole record.
template <class T> bool mediaReadAnswer(const msgResult& result, T& record)
{
    if (result.GetResult() != 1 || result.GetExtraData() == nullptr)
        return false;
    T value;
    chByteBrusher in(result.GetExtraData(), result.GetExtraSize());
    in >> value;
    if (in.isBroken())
        return false;
    record = value;
    return true;
}
