// The engine core: framework start and teardown, the bridge and its sound
// device, key tones, ring files, recordings, volumes, mute, level meters and
// devices.
#include "audio_engine_impl.h"

#include "audio_debug.h"

#include <paudio/pulse_audiodev.h>
#include <pj/log.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

audioEngineState gMediaInst;
const char* const audio_engine_version = "MAC_AUDIO_ENGINE_VERSION 00.00.00.01";

// The core's trace (the program links it from its interface library).
extern "C" int log_syslog(int level, const char* text, int length);

namespace
{
const char* const kSender = "audio_engine_impl";
constexpr unsigned kClockRate = 16000;
constexpr unsigned kChannels = 1;
constexpr unsigned kSlots = 8;
constexpr unsigned kSamplesPerFrame = 160;
constexpr unsigned kBits = 16;
constexpr int kLevelUnchanged = 128;

void teardown()
{
    if (gMediaInst.endpt != nullptr)
    {
        pjmedia_endpt_stop_threads(gMediaInst.endpt);
        if (gMediaInst.conf != nullptr)
            pjmedia_conf_destroy(gMediaInst.conf);
        pjmedia_endpt_destroy(gMediaInst.endpt);
    }
    if (gMediaInst.mediaPool != nullptr)
        pj_pool_release(gMediaInst.mediaPool);
    pjmedia_aud_subsys_shutdown();
    if (gMediaInst.cpReady)
        pj_caching_pool_destroy(&gMediaInst.cp);
    pj_shutdown();
    std::memset(&gMediaInst, 0, sizeof(gMediaInst));
}

// A tone generator on the bridge, connected to slot 0.
pj_status_t createToneChannel(pjmedia_port** port, unsigned* slot)
{
    pj_status_t status = pjmedia_tonegen_create(gMediaInst.mediaPool, kClockRate, kChannels, kSamplesPerFrame, kBits,
                                                0, port);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Unable to create tone port %d", status);
        return status;
    }
    status = pjmedia_conf_add_port(gMediaInst.conf, gMediaInst.mediaPool, *port, nullptr, slot);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Unable to add tone port to conference: %d", status);
        pjmedia_port_destroy(*port);
        *port = nullptr;
        return status;
    }
    return pjmedia_conf_connect_port(gMediaInst.conf, *slot, 0, 0);
}

void destroyToneChannel(pjmedia_port** port, unsigned slot)
{
    if (*port == nullptr)
        return;
    pjmedia_conf_disconnect_port(gMediaInst.conf, slot, 0);
    pjmedia_conf_remove_port(gMediaInst.conf, slot);
    pjmedia_port_destroy(*port);
    *port = nullptr;
}

// The media layer's log into the core's trace: its levels 1 and 2 are the
// trace's errors and warnings, 3 and 4 information, 5 and 6 debug and trace.
void toCoreTrace(int level, const char* data, int len)
{
    static const int kTraceLevel[] = {3, 3, 4, 6, 6, 7, 8};
    log_syslog(kTraceLevel[level < 0 ? 0 : (level > 6 ? 6 : level)], data, len);
}

// The sound-device driver: PulseAudio, or devices without hardware when no
// sound server answers (so calls still run on a machine without sound).
void registerSoundDriver()
{
    if (pjmedia_aud_subsys_init(&gMediaInst.cp.factory) != PJ_SUCCESS)
        return;
    if (pjmedia_aud_register_factory(&pjmedia_coreaudio_factory) == PJ_SUCCESS)
        return;
    audioDebugWarn(kSender, "no sound server, sound devices without hardware\r\n");
    pjmedia_aud_register_factory(&pjmedia_loopback_audio_factory);
}
} // namespace

void audioSysImplRegisterThread()
{
    if (pj_thread_is_registered())
        return;
    // Valid as long as the thread lives.
    thread_local pj_thread_desc desc;
    pj_thread_t* thread = nullptr;
    pj_thread_register("audio_engine", desc, &thread);
}

void audioSysImplToneOn(pjmedia_port* port, char digit, short onMs, short offMs, short volume)
{
    if (port == nullptr)
        return;
    pjmedia_tone_digit tone{};
    tone.digit = digit;
    tone.on_msec = onMs;
    tone.off_msec = offMs;
    tone.volume = volume;
    pjmedia_tonegen_play_digits(port, 1, &tone, 0);
}

int audioSysImplInit()
{
    audioSysImplRegisterThread();
    if (gMediaInst.initialised)
        return AUDIO_ENGINE_OK;
    pj_status_t status = pj_init();
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Meida stack initialization error:%d\r\n", status);
        return AUDIO_ENGINE_EFAIL;
    }
    pj_log_set_level(5);
    pj_log_set_log_func(&toCoreTrace);
    audioDebugInf(kSender, "audio init start\r\n");
    std::memset(&gMediaInst, 0, sizeof(gMediaInst));
    pj_caching_pool_init(&gMediaInst.cp, nullptr, 0);
    gMediaInst.cpReady = true;
    registerSoundDriver();

    status = pjmedia_endpt_create(&gMediaInst.cp.factory, nullptr, 1, &gMediaInst.endpt);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "create endpt error:%d\r\n", status);
        teardown();
        return AUDIO_ENGINE_EFAIL;
    }
    gMediaInst.mediaPool = pj_pool_create(&gMediaInst.cp.factory, "mediaPool", 262144, 1, nullptr);
    if (gMediaInst.mediaPool == nullptr)
    {
        audioDebugError(kSender, "Unable to create media pool error:%d\r\n", 0);
        teardown();
        return AUDIO_ENGINE_EFAIL;
    }
    pjmedia_audio_codec_config codecs;
    pjmedia_audio_codec_config_default(&codecs);
    codecs.speex.quality = 5;
    codecs.speex.complexity = 2;
    codecs.ilbc.mode = 30;
    status = pjmedia_codec_register_audio_codecs(gMediaInst.endpt, &codecs);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Unable to register codec error:%d\r\n", status);
        teardown();
        return AUDIO_ENGINE_EFAIL;
    }
    // The sound device opens only while something needs it (audio_engine_device.cpp).
    status = pjmedia_conf_create(gMediaInst.mediaPool, kSlots, kClockRate, kChannels, kSamplesPerFrame, kBits,
                                 PJMEDIA_CONF_SMALL_FILTER | PJMEDIA_CONF_DEVICE_ON_DEMAND, &gMediaInst.conf);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Error creating conference bridge error:%d\r\n", status);
        teardown();
        return AUDIO_ENGINE_EFAIL;
    }
    if ((status = createToneChannel(&gMediaInst.tonePort, &gMediaInst.toneSlot)) != PJ_SUCCESS ||
        (status = createToneChannel(&gMediaInst.rxTonePort, &gMediaInst.rxToneSlot)) != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Error creating tone channel error:%d\r\n", status);
        teardown();
        return AUDIO_ENGINE_EFAIL;
    }
    gMediaInst.capLevelBeforeMute = kLevelUnchanged;
    gMediaInst.initialised = true;
    audioSysImplSoundStart();
    audioDebugInf(kSender, "audio engine init end! \r\n");
    return AUDIO_ENGINE_OK;
}

int audioSysImplDeinit()
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call engine deinit error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioSysImplRegisterThread();
    audioDebugInf(kSender, "audio engine deinit ! \r\n");
    // A stream, file, recording or meter left behind goes with the engine.
    audioSysImplDeleteStream();
    audioSysImplStopPlayFile();
    audioSysImplStopRecord();
    audioSysImplStopGetCapingVolLevel();
    audioSysImplTestDevStop();
    audioSysImplSoundStop();
    destroyToneChannel(&gMediaInst.rxTonePort, gMediaInst.rxToneSlot);
    destroyToneChannel(&gMediaInst.tonePort, gMediaInst.toneSlot);
    teardown();
    return AUDIO_ENGINE_OK;
}

void audioSysImplPlayTone(char digit)
{
    audioSysImplRegisterThread();
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call PlayTone error:%d\r\n!", 5);
        return;
    }
    audioSysImplSoundFor(150 + 50);
    audioSysImplToneOn(gMediaInst.tonePort, digit, 150, 50, 16384);
}

int audioSysImplStartPlayFile(const char* path)
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call StartPlayFile error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "audio play file  !\r\n");
    if (path == nullptr)
    {
        audioDebugWarn(kSender, "play file is null !\r\n");
        return AUDIO_ENGINE_ENULL;
    }
    if (gMediaInst.filePort != nullptr)
        audioSysImplStopPlayFile();
    gMediaInst.filePool = pj_pool_create(&gMediaInst.cp.factory, "filePool", 32768, 1, nullptr);
    if (gMediaInst.filePool == nullptr)
    {
        audioDebugError(kSender, "Unable to create filepool pool error:%d\r\n!", PJ_ENOMEM);
        return AUDIO_ENGINE_EFAIL;
    }
    pj_status_t status = pjmedia_wav_player_port_create(gMediaInst.filePool, path, 20, 0, 0, &gMediaInst.filePort);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Unable to create file port error:%d\r\n!", status);
        gMediaInst.filePort = nullptr;
    }
    else if ((status = pjmedia_conf_add_port(gMediaInst.conf, gMediaInst.filePool, gMediaInst.filePort, nullptr,
                                             &gMediaInst.fileSlot)) != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Unable to add file port to conference error:%d\r\n!", status);
        pjmedia_port_destroy(gMediaInst.filePort);
        gMediaInst.filePort = nullptr;
    }
    if (gMediaInst.filePort == nullptr)
    {
        pj_pool_release(gMediaInst.filePool);
        gMediaInst.filePool = nullptr;
        return AUDIO_ENGINE_EFAIL;
    }
    pjmedia_conf_connect_port(gMediaInst.conf, gMediaInst.fileSlot, 0, 0);
    audioSysImplNeedSound(AUDIO_SOUND_FILE, true);
    return AUDIO_ENGINE_OK;
}

void audioSysImplStopPlayFile()
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call StopPlayFile error:%d\r\n!", 5);
        return;
    }
    audioDebugInf(kSender, "audio stop play file  !\r\n");
    if (gMediaInst.filePort == nullptr)
        return;
    pjmedia_conf_disconnect_port(gMediaInst.conf, gMediaInst.fileSlot, 0);
    pjmedia_conf_remove_port(gMediaInst.conf, gMediaInst.fileSlot);
    pjmedia_port_destroy(gMediaInst.filePort);
    gMediaInst.filePort = nullptr;
    pj_pool_release(gMediaInst.filePool);
    gMediaInst.filePool = nullptr;
    audioSysImplNeedSound(AUDIO_SOUND_FILE, false);
}

int audioSysImplStartRecord(const char* path)
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call Record data error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "start audio record!\r\n");
    if (path == nullptr)
    {
        audioDebugInf(kSender, "record file name is null !\r\n");
        return AUDIO_ENGINE_ENULL;
    }
    if (gMediaInst.stream == nullptr)
    {
        audioDebugWarn(kSender, "audio record error, stream did not create!\r\n");
        return AUDIO_ENGINE_ENULL;
    }
    if (gMediaInst.recordPort != nullptr)
        audioSysImplStopRecord();
    gMediaInst.recordPool = pj_pool_create(&gMediaInst.cp.factory, "recordPool", 16384, 0, nullptr);
    if (gMediaInst.recordPool == nullptr)
    {
        audioDebugError(kSender, "Unable to create recordPool pool error:%d\r\n", PJ_ENOMEM);
        return AUDIO_ENGINE_EFAIL;
    }
    pj_status_t status = pjmedia_wav_writer_port_create(gMediaInst.recordPool, path, kClockRate, kChannels, 320, kBits,
                                                        0, 0, &gMediaInst.recordPort);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Unable to create record port error:%d\r\n", status);
        gMediaInst.recordPort = nullptr;
    }
    else if ((status = pjmedia_conf_add_port(gMediaInst.conf, gMediaInst.recordPool, gMediaInst.recordPort, nullptr,
                                             &gMediaInst.recordSlot)) != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Unable to add record port to conference error:%d\r\n", status);
        pjmedia_port_destroy(gMediaInst.recordPort);
        gMediaInst.recordPort = nullptr;
    }
    if (gMediaInst.recordPort == nullptr)
    {
        pj_pool_release(gMediaInst.recordPool);
        gMediaInst.recordPool = nullptr;
        return AUDIO_ENGINE_EFAIL;
    }
    pjmedia_conf_connect_port(gMediaInst.conf, 0, gMediaInst.recordSlot, 0);
    pjmedia_conf_connect_port(gMediaInst.conf, gMediaInst.streamSlot, gMediaInst.recordSlot, 0);
    return AUDIO_ENGINE_OK;
}

void audioSysImplStopRecord()
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call stop Record data error:%d\r\n!", 5);
        return;
    }
    audioDebugInf(kSender, "audio stop record!\r\n");
    if (gMediaInst.recordPort == nullptr)
        return;
    pjmedia_conf_disconnect_port(gMediaInst.conf, 0, gMediaInst.recordSlot);
    if (gMediaInst.streamPort != nullptr)
        pjmedia_conf_disconnect_port(gMediaInst.conf, gMediaInst.streamSlot, gMediaInst.recordSlot);
    pjmedia_conf_remove_port(gMediaInst.conf, gMediaInst.recordSlot);
    pjmedia_port_destroy(gMediaInst.recordPort);
    gMediaInst.recordPort = nullptr;
    pj_pool_release(gMediaInst.recordPool);
    gMediaInst.recordPool = nullptr;
}

int audioSysImplMuteMic()
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call Mute Mic error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "mute mic!\r\n");
    if (!gMediaInst.micMuted)
    {
        unsigned tx = 0, rx = kLevelUnchanged;
        pjmedia_conf_get_signal_level(gMediaInst.conf, 0, &tx, &rx);
        gMediaInst.capLevelBeforeMute = static_cast<int>(rx);
        gMediaInst.micMuted = true;
    }
    pjmedia_conf_adjust_rx_level(gMediaInst.conf, 0, -kLevelUnchanged);
    return AUDIO_ENGINE_OK;
}

int audioSysImplUnmuteMic()
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call unmute Mic error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "unmute mic!\r\n");
    // Back to the level the microphone had before the mute (not double).
    if (!gMediaInst.micMuted)
        return AUDIO_ENGINE_OK;
    gMediaInst.micMuted = false;
    const pj_status_t status =
        pjmedia_conf_adjust_rx_level(gMediaInst.conf, 0, gMediaInst.capLevelBeforeMute - kLevelUnchanged);
    return status == PJ_SUCCESS ? AUDIO_ENGINE_OK : status;
}

int audioSysImplCfgPlayVol(int volume)
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call set play volume error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "set play volume:%d\r\n", volume);
    volume = std::clamp(volume, 0, 512);
    const pj_status_t status = pjmedia_conf_adjust_tx_level(gMediaInst.conf, 0, volume - kLevelUnchanged);
    return status == PJ_SUCCESS ? AUDIO_ENGINE_OK : status;
}

int audioSysImplGetPlayVol(unsigned* out)
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call Get Play Volume error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "get current play volume!\r\n");
    if (out == nullptr)
        return AUDIO_ENGINE_ENULL;
    unsigned rx = 0;
    const pj_status_t status = pjmedia_conf_get_signal_level(gMediaInst.conf, 0, out, &rx);
    return status == PJ_SUCCESS ? AUDIO_ENGINE_OK : status;
}

int audioSysImplGetCapVol(int* out)
{
    if (!gMediaInst.initialised)
        return AUDIO_ENGINE_EINIT;
    audioDebugInf(kSender, "get current Cap volume!\r\n");
    if (out == nullptr)
        return AUDIO_ENGINE_ENULL;
    unsigned tx = 0, rx = 0;
    const pj_status_t status = pjmedia_conf_get_signal_level(gMediaInst.conf, 0, &tx, &rx);
    *out = static_cast<int>(rx);
    return status == PJ_SUCCESS ? AUDIO_ENGINE_OK : status;
}

int audioSysImplGetPlayingVolLevel(int* out)
{
    audioDebugInf(kSender, "get playing volume level!\r\n");
    if (gMediaInst.conf != nullptr && out != nullptr)
        *out = static_cast<int>(getPlayingVolLevel_Conf(gMediaInst.conf));
    return AUDIO_ENGINE_OK;
}

int audioSysImplGetCapingVolLevel(int* out)
{
    audioDebugInf(kSender, "get caping volume level!\r\n");
    if (gMediaInst.conf != nullptr && out != nullptr)
        *out = static_cast<int>(getCapingVolLevel_Conf(gMediaInst.conf));
    return AUDIO_ENGINE_OK;
}

int audioSysImplStartGetCapingVolLevel()
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call startGetCapingVolLevel error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "start get caping volume level!\r\n");
    if (gMediaInst.meterPort != nullptr)
        return AUDIO_ENGINE_OK;
    pj_status_t status = pjmedia_null_port_create(gMediaInst.mediaPool, kClockRate, kChannels, kSamplesPerFrame, kBits,
                                                  &gMediaInst.meterPort);
    if (status == PJ_SUCCESS)
        status = pjmedia_conf_add_port(gMediaInst.conf, gMediaInst.mediaPool, gMediaInst.meterPort, nullptr,
                                       &gMediaInst.meterSlot);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Unable to add null port to conference: %d", status);
        if (gMediaInst.meterPort != nullptr)
            pjmedia_port_destroy(gMediaInst.meterPort);
        gMediaInst.meterPort = nullptr;
        return AUDIO_ENGINE_EFAIL;
    }
    pjmedia_conf_connect_port(gMediaInst.conf, 0, gMediaInst.meterSlot, 0);
    audioSysImplNeedSound(AUDIO_SOUND_METER, true);
    return AUDIO_ENGINE_OK;
}

int audioSysImplStopGetCapingVolLevel()
{
    if (gMediaInst.conf == nullptr || gMediaInst.meterPort == nullptr)
        return AUDIO_ENGINE_OK;
    pjmedia_conf_disconnect_port(gMediaInst.conf, 0, gMediaInst.meterSlot);
    pjmedia_conf_remove_port(gMediaInst.conf, gMediaInst.meterSlot);
    pjmedia_port_destroy(gMediaInst.meterPort);
    gMediaInst.meterPort = nullptr;
    audioSysImplNeedSound(AUDIO_SOUND_METER, false);
    return AUDIO_ENGINE_OK;
}

int audioSysImplTestDevStart()
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call Start test dev data error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "audio loopback test start!\r\n");
    if (gMediaInst.stream == nullptr)
    {
        audioDebugInf(kSender, "audio device loop back test start !\r\n");
        pjmedia_conf_connect_port(gMediaInst.conf, 0, 0, 0);
    }
    audioSysImplNeedSound(AUDIO_SOUND_TEST, true);
    return AUDIO_ENGINE_OK;
}

int audioSysImplTestDevStop()
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call stop test dev data error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "audio loopback test stop!\r\n");
    if (gMediaInst.stream == nullptr)
    {
        audioDebugInf(kSender, "audio device loop back test stop !\r\n");
        pjmedia_conf_disconnect_port(gMediaInst.conf, 0, 0);
    }
    audioSysImplNeedSound(AUDIO_SOUND_TEST, false);
    return AUDIO_ENGINE_OK;
}

namespace
{
void fillDeviceList(audioDevList* list, bool input)
{
    list->devCount = 0;
    pjmedia_aud_dev_list devices{};
    if (!pjmedia_aud_subsys_is_initialized() || pjmedia_aud_get_device_list(&devices) != PJ_SUCCESS)
        return;
    for (unsigned i = 0; i < devices.devCount && list->devCount < AUDIO_ENGINE_MAX_DEVICES; ++i)
    {
        const pjmedia_aud_dev_entry& e = devices.devs[i];
        if ((input ? e.inputChannels : e.outputChannels) == 0)
            continue;
        audioDevInfo& out = list->devInfo[list->devCount];
        std::snprintf(out.devName, sizeof(out.devName), "%s", e.devName);
        out.devId = e.devId;
        out.inputChannels = e.inputChannels;
        out.outputChannels = e.outputChannels;
        if (pj_log_get_level() >= 4)
            audioDebugInf(kSender, " dev_id[%u] %u: %s  (in=%u, out=%u)", list->devCount, out.devId, out.devName,
                          out.inputChannels, out.outputChannels);
        ++list->devCount;
    }
}

// A sound port to choose devices for (its device open or not); without one
// a selection fails.
bool haveSoundStream()
{
    return gMediaInst.conf != nullptr && pjmedia_conf_get_snd_port(gMediaInst.conf) != nullptr;
}

int deviceResult(pj_status_t status)
{
    if (status == PJ_SUCCESS)
        return AUDIO_ENGINE_OK;
    // No sound stream to act on is "nothing there", anything else a failure.
    return status == PJMEDIA_EAUD_NOTREADY ? AUDIO_ENGINE_ENULL : AUDIO_ENGINE_EFAIL;
}
} // namespace

int audioSysImplGetInputDeviceList(audioDevList* list)
{
    audioDebugInf(kSender, "get audio input device list!\r\n");
    if (list == nullptr)
        return AUDIO_ENGINE_ENULL;
    fillDeviceList(list, true);
    return AUDIO_ENGINE_OK;
}

int audioSysImplGetOutputDeviceList(audioDevList* list)
{
    audioDebugInf(kSender, "get audio output device list!\r\n");
    if (list == nullptr)
        return AUDIO_ENGINE_ENULL;
    fillDeviceList(list, false);
    return AUDIO_ENGINE_OK;
}

int audioSysImplSetInputDevice(int devId)
{
    audioDebugInf(kSender, "set audio input device!\r\n");
    if (!haveSoundStream())
        return AUDIO_ENGINE_ENULL;
    return deviceResult(setInputDevice_Conf(devId, gMediaInst.conf));
}

int audioSysImplSetOutputDevice(int devId)
{
    audioDebugInf(kSender, "set audio output device!\r\n");
    if (!haveSoundStream())
        return AUDIO_ENGINE_ENULL;
    return deviceResult(setOutputDevice_Conf(devId, gMediaInst.conf));
}

int audioSysImplGetUsingInputDevice(audioDevInUse* dev)
{
    audioDebugInf(kSender, "get using input device!\r\n");
    if (dev == nullptr)
        return AUDIO_ENGINE_ENULL;
    if (gMediaInst.conf == nullptr)
        return AUDIO_ENGINE_OK;
    pjmedia_aud_dev_in_use inUse{};
    if (get_using_input_device_Conf(&inUse, gMediaInst.conf) == PJ_SUCCESS)
    {
        std::snprintf(dev->devName, sizeof(dev->devName), "%s", inUse.devName);
        dev->devId = inUse.devId;
    }
    return AUDIO_ENGINE_OK;
}

int audioSysImplGetUsingOutputDevice(audioDevInUse* dev)
{
    audioDebugInf(kSender, "get using output device!\r\n");
    if (dev == nullptr)
        return AUDIO_ENGINE_ENULL;
    if (gMediaInst.conf == nullptr)
        return AUDIO_ENGINE_OK;
    pjmedia_aud_dev_in_use inUse{};
    if (get_using_output_device_Conf(&inUse, gMediaInst.conf) == PJ_SUCCESS)
    {
        std::snprintf(dev->devName, sizeof(dev->devName), "%s", inUse.devName);
        dev->devId = inUse.devId;
    }
    return AUDIO_ENGINE_OK;
}
