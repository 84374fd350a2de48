#pragma once
// The engine implementation behind audio_engine_interface.h: the one engine
// state of the process, the bridge with the sound device on slot 0, tones,
// files, levels, devices (audio_engine_impl.cpp) and the call stream
// (audio_engine_stream.cpp).
#include "audio_engine_interface.h"

#include <pj/os.h>
#include <pj/pool.h>
#include <pjmedia.h>

struct audioEngineState
{
    pj_caching_pool cp;
    bool cpReady;
    pj_pool_t* mediaPool;
    pj_pool_t* filePool;
    pj_pool_t* streamPool;
    pj_pool_t* recordPool;
    pjmedia_endpt* endpt;
    pjmedia_conf* conf;
    pjmedia_port* filePort;
    unsigned fileSlot;
    pjmedia_port* recordPort;
    unsigned recordSlot;
    pjmedia_port* tonePort; // key sounds and in-band DTMF
    unsigned toneSlot;
    pjmedia_port* rxTonePort; // the peer's RFC 2833 digits, to the speaker only
    unsigned rxToneSlot;
    pjmedia_port* meterPort;
    unsigned meterSlot;
    pjmedia_transport* transport;
    pjmedia_stream* stream;
    pjmedia_port* streamPort;
    unsigned streamSlot;
    pjmedia_stream_info streamInfo;
    unsigned dtmfMode;
    int capLevelBeforeMute; // the microphone level to restore on unmute
    bool micMuted;
    bool initialised;
};

extern audioEngineState gMediaInst;
extern const char* const audio_engine_version;

void audioSysImplRegisterThread();
// A digit on a tone port: on/off milliseconds and volume.
void audioSysImplToneOn(pjmedia_port* port, char digit, short onMs, short offMs, short volume);

// What needs the bridge's sound device (audio_engine_device.cpp).
enum soundNeed : unsigned
{
    AUDIO_SOUND_STREAM = 1, // a call: microphone and speaker
    AUDIO_SOUND_METER = 2,  // the capture level meter: microphone and speaker
    AUDIO_SOUND_TEST = 4,   // the device test: microphone and speaker
    AUDIO_SOUND_FILE = 8    // a file playing: the speaker
};
// The device's closer starts with the engine and stops before its teardown
// (which then finds the device closed).
void audioSysImplSoundStart();
void audioSysImplSoundStop();
// A need comes or goes; the device opens at once for what comes.
void audioSysImplNeedSound(unsigned need, bool on);
// A short sound (a key tone) for ms milliseconds: the speaker opens at once.
void audioSysImplSoundFor(unsigned ms);

int audioSysImplInit();
int audioSysImplDeinit();
void audioSysImplPlayTone(char digit);
int audioSysImplStartPlayFile(const char* path);
void audioSysImplStopPlayFile();
int audioSysImplStartRecord(const char* path);
void audioSysImplStopRecord();
int audioSysImplMuteMic();
int audioSysImplUnmuteMic();
int audioSysImplCfgPlayVol(int volume);
int audioSysImplGetPlayVol(unsigned* out);
int audioSysImplGetCapVol(int* out);
int audioSysImplGetPlayingVolLevel(int* out);
int audioSysImplGetCapingVolLevel(int* out);
int audioSysImplStartGetCapingVolLevel();
int audioSysImplStopGetCapingVolLevel();
int audioSysImplTestDevStart();
int audioSysImplTestDevStop();
int audioSysImplGetInputDeviceList(audioDevList* list);
int audioSysImplGetOutputDeviceList(audioDevList* list);
int audioSysImplSetInputDevice(int devId);
int audioSysImplSetOutputDevice(int devId);
int audioSysImplGetUsingInputDevice(audioDevInUse* dev);
int audioSysImplGetUsingOutputDevice(audioDevInUse* dev);

int audioSysImplCreateStream(mediaCodecInf* codec, mediaTransInf* trans);
void audioSysImplDeleteStream();
int audioSysImplStartStream();
int audioSysImplStopStream();
int audioSysImplSendDTMF(char digit);
int audioSysImplGetStatistics(audioNetStatInfo* stat);
void audioSysImplSetReportObserver(audioReportObserver observer, void* user);
int audioSysImplGetReceiveIdle(uint32_t* ms);
int audioSysImplHoldSend(int held);
