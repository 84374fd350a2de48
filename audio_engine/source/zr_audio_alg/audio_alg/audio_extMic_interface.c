/* Entry points of the voice-processing library and their argument checks. */
#include <stdint.h>
#include <stdio.h>

#include "audio_extMic_interface.h"
#include "source/mic/audio_alg_mms.h"
#include "source/mic/audio_alg_swm.h"

AEW_External_reset_t AEW_External_reset = NULL;
AEW_External_push_t AEW_External_push = NULL;
AEW_External_process_t AEW_External_process = NULL;

int32_t g_swmModuleInitFlag = 0;
int32_t g_swmPushStartFlag = 0;
int32_t g_mmsModuleInitFlag = 0;

/* Pointers are printed as numbers in the messages. */
#define PTR_NUM(p) ((int)(intptr_t)(p))

int audio_extMic_init(void)
{
    AEW_External_reset = exMic_swm_reset;
    AEW_External_push = exMic_swm_push;
    AEW_External_process = exMic_swm_process;
    printf("[AUDIO_ALG %d]audio_extMic_init\n", 0);
    return 0;
}

int audio_extMic_deInit(void)
{
    /* Both modules are disarmed: every entry point answers -1 until the next reset, as before the first.
     * The entry points stay set, so a late call is refused rather than made through a null pointer. */
    g_swmModuleInitFlag = 0;
    g_swmPushStartFlag = 0;
    g_mmsModuleInitFlag = 0;
    printf("[AUDIO_ALG %d]audio_extMic_deInit\n", 0);
    return 0;
}

int exMic_swm_reset(void* inst, int external_size, int framesize, int spktype)
{
    if (inst == NULL)
    {
        printf("[AUDIO_ALG %d]swm_reset: handle null\r\n", 0);
        return -1;
    }
    if ((unsigned)spktype > 2)
    {
        printf("[AUDIO_ALG %d]swm_reset: spk  parameter err:%d\r\n", 0, spktype);
        return -1;
    }
    /* The pipeline's work buffer holds at most SWM_MAX_BLOCK samples per block. */
    if (framesize <= 0 || framesize > SWM_MAX_BLOCK)
    {
        printf("[AUDIO_ALG %d]swm_reset: framesize parameter err:%d\r\n", 0, framesize);
        return -1;
    }
    /* Checked before the instance is touched, so a refusal leaves it and the module as they were. */
    const int aec = Apm_AexCheckConfig(framesize, SWM_AEC_TAIL, SWM_SAMPLE_RATE);
    if (aec != AEX_OK)
    {
        printf("[AUDIO_ALG %d]swm_reset: echo canceller refuses framesize:%d err:%d\r\n", 0, framesize, aec);
        return -1;
    }
    if (audioAlg_swmInit((swmObj*)inst, framesize, spktype) != AEX_OK)
    {
        return -1;
    }
    g_swmModuleInitFlag = 1;
    g_swmPushStartFlag = 0;
    printf("[AUDIO_ALG %d]swm_reset: parameter external_size%d framesize:%d,spktype %d\r\n", 0, external_size,
           framesize, spktype);
    return 0;
}

int exMic_swm_push(void* inst, void* header, const int16_t* near, int len)
{
    if (g_swmModuleInitFlag == 0)
    {
        printf("[AUDIO_ALG %d]error: swm module state is deinit!\r\n", 0);
        return -1;
    }
    if (inst == NULL || header == NULL || near == NULL || len == 0)
    {
        printf("[AUDIO_ALG %d]error: swm null pointer:%d,%d,%d,%d!\r\n", 0, PTR_NUM(inst), PTR_NUM(header),
               PTR_NUM(near), len);
        return -1;
    }
    g_swmPushStartFlag = 1;
    audioAlg_swm_putNearData((swmObj*)inst, (uint8_t*)header, near, len);
    return 0;
}

int exMic_swm_process(void* inst, int16_t* out, const int16_t* far, unsigned* status, int n)
{
    if (g_swmModuleInitFlag == 0)
    {
        printf("[AUDIO_ALG %d]error: swm module state is deinit!\r\n", 0);
        return -1;
    }
    if (inst == NULL || out == NULL || far == NULL || status == NULL || n != 160)
    {
        printf("[AUDIO_ALG %d]error: swm null pointer:%d,%d,%d,%d,%d!\r\n", 0, PTR_NUM(inst), PTR_NUM(out),
               PTR_NUM(far), PTR_NUM(status), n);
        return -1;
    }
    if (g_swmPushStartFlag == 1)
    {
        audioAlg_swmProcess((swmObj*)inst, out, far, status, n);
    }
    return 0;
}

int exMic_swm_echo_reset(void* inst)
{
    if (g_swmModuleInitFlag == 0 || inst == NULL)
    {
        return -1;
    }
    return audioAlg_swmEchoReset((swmObj*)inst) == AEX_OK ? 0 : -1;
}

int exMic_mms_reset(void* inst, int external_size, int framesize, int usage, int micnr, int spktype)
{
    if (inst == NULL)
    {
        printf("[AUDIO_ALG %d]mms_reset: handle null\r\n", 0);
        return -1;
    }
    if (usage != 0 && usage != 1)
    {
        printf("[AUDIO_ALG %d]mms_reset: usage parameter err:%d\r\n", 0, usage);
        return -1;
    }
    if ((unsigned)spktype > 2)
    {
        printf("[AUDIO_ALG %d]mms_reset: spk  parameter err:%d\r\n", 0, spktype);
        return -1;
    }
    /* The blocks go through 160-sample matrices. */
    if (framesize <= 0 || framesize > MMS_BLOCK)
    {
        printf("[AUDIO_ALG %d]mms_reset: framesize parameter err:%d\r\n", 0, framesize);
        return -1;
    }
    /* Checked before the instance is touched, so a refusal leaves it and the module as they were. */
    const int aec = Apm_AexCheckConfig(framesize, SWM_AEC_TAIL, SWM_SAMPLE_RATE);
    if (aec != AEX_OK)
    {
        printf("[AUDIO_ALG %d]mms_reset: echo canceller refuses framesize:%d err:%d\r\n", 0, framesize, aec);
        return -1;
    }
    if (audioAlg_mmsInit(audioAlg_mms_instance(inst), framesize, usage, spktype) != AEX_OK)
    {
        return -1;
    }
    g_mmsModuleInitFlag = 1;
    printf("[AUDIO_ALG %d]mms_reset:parameter external_size%d framesize:%d ,usage%d,micnr%d,spktype%d\n", 0,
           external_size, framesize, usage, micnr, spktype);
    return 0;
}

int exMic_mms_push(void* inst, void* header, const int16_t* data, int len, int reserved, int interleaved)
{
    if (g_mmsModuleInitFlag == 0)
    {
        printf("[AUDIO_ALG %d]error: mms module state is deinit!\r\n", 0);
        return -1;
    }
    if (inst == NULL || header == NULL || data == NULL || len == 0)
    {
        printf("[AUDIO_ALG %d]error: mms null pointer:%d,%d,%d,%d!\r\n", 0, PTR_NUM(inst), PTR_NUM(header),
               PTR_NUM(data), len);
        return -1;
    }
    audioAlg_mms_putNearData(audioAlg_mms_instance(inst), (uint8_t*)header, data, len, reserved, interleaved);
    return 0;
}

int exMic_mms_process(void* inst, int16_t* out, const int16_t* far, unsigned* status, int n)
{
    if (g_mmsModuleInitFlag == 0)
    {
        printf("[AUDIO_ALG %d]error: mms module state is deinit!\r\n", 0);
        return -1;
    }
    if (inst == NULL || out == NULL || far == NULL || status == NULL || n != 160)
    {
        printf("[AUDIO_ALG %d]error: mms null pointer:%d,%d,%d,%d,%d!\r\n", 0, PTR_NUM(inst), PTR_NUM(out),
               PTR_NUM(far), PTR_NUM(status), n);
        return -1;
    }
    audioAlg_mmsProcess(audioAlg_mms_instance(inst), out, far, status, n);
    return 0;
}
