// The flat interface: each function forwards to the implementation.
#include "audio_engine_impl.h"

int audioEngineInit(void) { return audioSysImplInit(); }
int audioEngineDeinit(void) { return audioSysImplDeinit(); }
int audioEngineCreateStream(mediaCodecInf* codec, mediaTransInf* trans) { return audioSysImplCreateStream(codec, trans); }
void audioEngineDeleteStream(void) { audioSysImplDeleteStream(); }
int audioEngineStartStream(void) { return audioSysImplStartStream(); }
int audioEngineStopStream(void) { return audioSysImplStopStream(); }
int audioEngineSendDTMF(char digit) { return audioSysImplSendDTMF(digit); }
void audioEnginePlayKeySound(char digit) { audioSysImplPlayTone(digit); }
int audioEngineStartPlayfile(const char* path) { return audioSysImplStartPlayFile(path); }
void audioEngineStopPlayfile(void) { audioSysImplStopPlayFile(); }
int audioEngineStartRecord(const char* path) { return audioSysImplStartRecord(path); }
void audioEngineStopRecord(void) { audioSysImplStopRecord(); }
int audioEngineMuteMic(void) { return audioSysImplMuteMic(); }
int audioEngineUnmuteMic(void) { return audioSysImplUnmuteMic(); }
int audioEngineCfgPlayVol(int volume) { return audioSysImplCfgPlayVol(volume); }
int audioEngineGetPlayVol(unsigned* volume) { return audioSysImplGetPlayVol(volume); }
int audioEngineGetCapVol(int* gain) { return audioSysImplGetCapVol(gain); }
int audioEngineGetStatistics(audioNetStatInfo* stat) { return audioSysImplGetStatistics(stat); }
void audioEngineSetReportObserver(audioReportObserver observer, void* user)
{
    audioSysImplSetReportObserver(observer, user);
}
int audioEngineGetReceiveIdle(uint32_t* ms) { return audioSysImplGetReceiveIdle(ms); }
int audioEngineHoldSend(int held) { return audioSysImplHoldSend(held); }
int audioEngineTestDevStart(void) { return audioSysImplTestDevStart(); }
int audioEngineTestDevStop(void) { return audioSysImplTestDevStop(); }
int audioEngineGetInputDeviceList(audioDevList* list) { return audioSysImplGetInputDeviceList(list); }
int audioEngineGetOutputDeviceList(audioDevList* list) { return audioSysImplGetOutputDeviceList(list); }
int audioEngineSetInputDevice(int devId) { return audioSysImplSetInputDevice(devId); }
int audioEngineSetOutputDevice(int devId) { return audioSysImplSetOutputDevice(devId); }
int audioEngineGetUsingInputDevice(audioDevInUse* dev) { return audioSysImplGetUsingInputDevice(dev); }
int audioEngineGetUsingOutputDevice(audioDevInUse* dev) { return audioSysImplGetUsingOutputDevice(dev); }
int audioEngineGetPlayingVolLevel(int* level) { return audioSysImplGetPlayingVolLevel(level); }
int audioEngineGetCapingVolLevel(int* level) { return audioSysImplGetCapingVolLevel(level); }
int audioEngineStartGetCapingVolLevel(void) { return audioSysImplStartGetCapingVolLevel(); }
int audioEngineStopGetCapingVolLevel(void) { return audioSysImplStopGetCapingVolLevel(); }
