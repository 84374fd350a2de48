/* The voice-processing library's entry points. The audio engine's echo backend calls the
 * library only through the three function pointers that audio_extMic_init sets:
 *
 *   AEW_External_reset(instance, external_size, framesize, spktype)  -> 0 / -1
 *   AEW_External_push(instance, 12-byte RTP-style header, near samples, count) -> 0 / -1
 *   AEW_External_process(instance, out frame, far frame, &status, count) -> 0 / -1
 *
 * The instance memory belongs to the caller and must hold audioAlg_swm_getObjSize() bytes
 * (the backend allocates 0xA0000). After a sound-device switch the backend resets the echo
 * canceller with exMic_swm_echo_reset(instance). */
#ifndef AUDIO_EXTMIC_INTERFACE_H
#define AUDIO_EXTMIC_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef int (*AEW_External_reset_t)(void* inst, int external_size, int framesize, int spktype);
    typedef int (*AEW_External_push_t)(void* inst, void* header, const int16_t* near, int len);
    typedef int (*AEW_External_process_t)(void* inst, int16_t* out, const int16_t* far, unsigned* status,
                                          int n);

    extern AEW_External_reset_t AEW_External_reset;
    extern AEW_External_push_t AEW_External_push;
    extern AEW_External_process_t AEW_External_process;

    extern int32_t g_swmModuleInitFlag;
    extern int32_t g_swmPushStartFlag;
    extern int32_t g_mmsModuleInitFlag;

    int audio_extMic_init(void);
    /* Disarms both pipelines: push, process and echo reset answer -1 until the next reset. */
    int audio_extMic_deInit(void);

    /* -1, with the instance and the module left as they were, for a null instance, a bad spktype or a
     * framesize the echo canceller does not serve (it serves 160-sample frames only). */
    int exMic_swm_reset(void* inst, int external_size, int framesize, int spktype);
    int exMic_swm_push(void* inst, void* header, const int16_t* near, int len);
    int exMic_swm_process(void* inst, int16_t* out, const int16_t* far, unsigned* status, int n);
    /* Resets the echo canceller of a single-mic instance; -1 before any reset, for a null instance or for an
     * instance whose canceller was never initialised. */
    int exMic_swm_echo_reset(void* inst);

    /* Multi-mic pipeline: the caller's memory must hold audioAlg_mms_getObjSize() + 16 bytes. Its reset
     * refuses (-1) what the single-mic reset refuses, and a usage other than 0 or 1. */
    int exMic_mms_reset(void* inst, int external_size, int framesize, int usage, int micnr, int spktype);
    int exMic_mms_push(void* inst, void* header, const int16_t* data, int len, int reserved, int interleaved);
    int exMic_mms_process(void* inst, int16_t* out, const int16_t* far, unsigned* status, int n);

#ifdef __cplusplus
}
#endif

#endif
